#pragma once
// The reflectance of a whole run from one table. The integrand is J0(s rho)
// times a factor of s and the model alone, and every distance of a run is
// integrated at the same 960 values of s; so the factors are computed once per
// run and each distance costs 960 J0 values and a sum, bit-identical to
// ReflectanceAt, faults and their messages included.
//
// That sum is right only where its 960 points resolve J0(s rho) and where the
// integrand has died away by s_max = 30 musp_1 against R itself; RunReflectance
// keeps it there and takes the accurate back-transform elsewhere.

#include <cstddef>
#include <exception>
#include <vector>

#include "model/MediumModel.h"

namespace nlayered {

// The steady state's table of spatial-frequency factors: the integrand's
// part that does not depend on the distance, at the 960 points of s.
struct SteadyFactorTable {
    long double s_max = 0.0L;
    // In the order in which the integration evaluates them: c + t_k, then
    // c - t_k, for k = 1 .. 480.
    std::vector<long double> s;
    std::vector<long double> factor;
    // The first point whose factor failed, and its error; a distance that
    // reaches this point fails with it, as the direct evaluation would.
    std::size_t faultIndex = kNoFault;
    std::exception_ptr fault;
    // The design's hyperbolic functions overflowed: the stack is thick beyond
    // their range, and every distance takes the accurate back-transform, whose
    // form cannot overflow.
    bool overflowed = false;
    const MediumModel* model = nullptr;

    static constexpr std::size_t kNoFault = static_cast<std::size_t>(-1);
};

// All 960 factors, on `threads` threads (0: all cores).
SteadyFactorTable ComputeSteadyFactorTable(const MediumModel& model, unsigned threads = 0);

// R(rho), the value ReflectanceAt would store; throws what it would throw.
long double ReflectanceFromTable(const SteadyFactorTable& table, long double rho);

// Whether the 960-point sum R for rho can be taken as it is, without looking
// at the accurate value: musp_1 rho at most 30, where the rule resolves J0 with
// a wide margin, and the integrand's tail beyond s_max estimated below 5e-10 of
// R. Measured against the accurate back-transform over 17,000 distances of one-
// to three-layer stacks (musp 0.5-20/mm, mua 0.001-1/mm, indices 1-2, sources
// in the top layer and below it), a sum kept by this test is within 5.5e-10 of
// the exact integral, and never more than 1.5 times the estimated tail off.
// The two-layer example's sum is off by up to 3.2e-10, at 30 mm.
bool DesignSumHolds(const SteadyFactorTable& table, long double rho, long double R);

// The same test for any sum over the 960 points whose factor falls off in s as
// the steady state's does: `last` the size of the factor at the outermost
// point, `size` that of the sum. The derivatives along the absorption use it
// with their differentiated factors.
bool FixedRuleHolds(const MediumModel& model, long double s_max, long double last, long double rho, long double size);

// The test's estimate of the tail beyond s_max on its own, absolute; the
// frequency domain weighs it against its own bound, at s_max and at the end of
// the panels that continue its sums beyond.
long double FixedRuleTail(const MediumModel& model, long double s_max, long double last, long double rho);

// R(rho) of a run: the 960-point sum where it holds or where it agrees with
// the accurate value to 5e-10, half of the 1e-9 that every reported value
// keeps (so that a run writes the bytes it always wrote wherever those were
// right), the accurate value elsewhere.
long double RunReflectance(const SteadyFactorTable& table, long double rho);

// The steps of RunReflectance, for callers that take the accurate values of
// several distances at once: the 960-point sum and whether it holds on its
// own, and the run's value from the sum and the accurate value.
struct DesignSum {
    long double R;
    bool holds;
};
DesignSum DesignReflectance(const SteadyFactorTable& table, long double rho);
long double RunReflectanceFrom(long double design, long double accurate);

}  // namespace nlayered
