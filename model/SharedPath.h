#pragma once
// The back-transform at one complex absorption shift for many distances at
// once, the work shared: one path beside the poles serves every distance, the
// layered solution is evaluated once per point of it for all of them, and in
// double precision, eight times cheaper than extended. Each distance keeps its
// own estimate (the Kronrod rule against its Gauss rule, the rounding of the
// sum and of the evaluations); where double cannot vouch for 1e-12 of the
// value (a sum that cancels, a value below double's range, a floating-point
// fault) that distance is taken again by the accurate path in extended
// precision, and the better estimate is kept. The Laplace and frequency
// domains call this at every node.

#include <complex>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "model/BackTransform.h"
#include "model/Domains.h"
#include "model/MediumModel.h"

namespace nlayered {

// The stack as every node of a call sees it, prepared once: merged, with its
// source layer and the lowest pole of its steady state (which bounds the
// poles at every shift).
struct PreparedStack {
    LayeredStack merged;
    long double kappa = 0.0L;
};
PreparedStack PrepareStack(const MediumModel& model);

// The prepared stack with time in the absorption at xi, and the bounds on its
// poles there.
LayeredStack ShiftedStack(const PreparedStack& stack, std::complex<long double> xi);
PoleBounds PolesAt(const PreparedStack& prepared, const LayeredStack& shifted, std::complex<long double> xi);

using Fast = std::complex<double>;

// The stack at one shift as the solution in double needs it, and F(s) s/(2 pi)
// there; faults are left in the flags for the caller.
struct FastStack {
    const MediumModel* model;
    std::int32_t sourceLayer;
    long double zbBottom;
    std::vector<Fast> lift;  // each layer's absorption over its D
    double fluenceWeight, fluxWeight;
};
FastStack FastStackOf(const LayeredStack& stack);
Fast FastFactor(const FastStack& stack, const Fast& s, std::vector<Fast>& alpha);

// R(rho, xi) [1/mm^2] at every distance, Im xi >= 0, each with its estimate,
// without refusing. `enough`, where given, is an absolute error that suffices
// for each distance (a node of a contour whose weight in the inversion is
// small): double is kept where its estimate meets that or 1e-12 of the value,
// and the accurate path goes no further than that either.
std::vector<ComplexValue> LaplaceDomainEstimates(const PreparedStack& stack, std::span<const long double> rho,
                                                 std::complex<long double> xi,
                                                 std::span<const long double> enough = {});

// What the shared paths integrate: `count` numbers at each point s of the
// spatial-frequency plane, in double (the first one the value's, F(s) s/(2 pi),
// the others, say, its derivatives), each to be multiplied by the kernel of
// every distance. Floating-point faults are left in the flags.
struct FastIntegrand {
    std::size_t count;
    std::function<void(const std::complex<double>& s, std::complex<double>* numbers)> f;
};

// One number at one distance: its value with the estimate, whether double
// could tell it at all (`usable`: no fault, not below double's range), and
// whether the estimate vouches for 1e-12 of the larger of it and its
// distance's first number, or for what is enough.
struct PathValue {
    ComplexValue value;
    bool usable;
    bool vouched;
};

// Below this a value is too near double's range for its estimate to be
// trusted: the terms that matter (1e-17 of it and more) must keep all their
// digits, far from the denormals below 2e-308.
inline constexpr double kSmallestFast = 1e-200;

// What a path's sums say of one number: its value v and estimate e, `size`
// the magnitude its 1e-12 is taken of, `floor` what is enough for it (0:
// nothing but that), `faulted` a floating-point fault in the sums. Near
// double's range the estimate cannot see what underflowed: such a value is
// usable only where a floor accepts it with a tiny absolute amount more.
PathValue PathVerdict(const Complex& v, long double e, long double size, double floor, bool faulted);

// The totals over `pieces` pieces of a path of `width` numbers' values,
// estimates and roundings, each given per piece (value[piece * width +
// number], and so on).
void SumPieces(std::size_t pieces, std::size_t width, const std::vector<Fast>& value, const std::vector<double>& error,
               const std::vector<double>& rounding, std::vector<Fast>& total, std::vector<double>& totalError,
               std::vector<double>& totalRounding);

// Of `pieces` pieces of a path, each with `width` numbers' estimates
// (error[piece * width + number]), the one that weighs most against what
// some open number may still lose (target > 0), to be halved.
std::size_t WorstPiece(const std::vector<double>& error, const std::vector<double>& target, std::size_t pieces);

// The back-transform of every number at every distance rho > 0 (distance-
// major: distance j's numbers at j count ...), on paths beside the poles that
// `poles` bounds, shared by all distances, in double.
// `enough` as for LaplaceDomainEstimates, per number. `mirrored`: the lower
// path is the upper one's mirror image (a real stack at xi = 0, the steady
// state), and only the upper one is taken, its real part the value.
std::vector<PathValue> IntegrateOnSharedPaths(const PoleBounds& poles, long double z0,
                                                std::span<const long double> rho, const FastIntegrand& integrand,
                                                std::span<const long double> enough = {}, bool mirrored = false);

// How many distances that the fixed sums cannot vouch for take the accurate
// path together: groups in the order of the distances, the same whatever the
// number of cores, so that a call's values do not depend on it; eight share
// most of the path's cost and leave groups for the cores.
inline constexpr std::size_t kAccurateGroup = 8;

// The steady state's R(rho) for rho > 0 on the shared path in double, where
// its estimate vouches for 1e-12 of it; nothing otherwise. The distances of
// one call share the path's points.
std::optional<ComplexValue> FastSteadyValue(const PreparedStack& stack, long double rho);
std::vector<std::optional<ComplexValue>> FastSteadyValues(const PreparedStack& stack,
                                                          std::span<const long double> rho);

// The shared paths alone, in double, for every distance rho > 0: what
// LaplaceDomainEstimates keeps where `vouched`, for validation against
// independent values.
std::vector<PathValue> FastLaplaceValues(const PreparedStack& stack, std::span<const long double> rho,
                                         std::complex<long double> xi);

// The accurate path alone, in extended precision, for one distance.
ComplexValue AccurateLaplaceValue(const PreparedStack& stack, long double rho, std::complex<long double> xi);

}  // namespace nlayered
