#pragma once
// The time-resolved reflectance R(rho, t) [1/(mm^2 ns)]: the response at the
// surface to a pulse entering at t = 0, by numerical inversion of its Laplace
// transform (model/Domains.h) on hyperbolic contours in the left half-plane.
//
// The times are cut into windows, and all times of one window share one
// contour and so one set of 29 transform values. Before its peak R(t) behaves
// like e^(-A/t) with A = (rho^2 + z0^2)/(4 D_1 v_1): a contour serves a time
// well only where it passes near that time's saddle point, whose position
// moves like A/t^2, so the early windows span less than the late ones' factor
// of 10, and ever less as A/t grows. Every value comes with an estimate of its
// absolute error: the transform's own errors weighted as they enter the sum,
// the discretisation error from the rule with every other node left out, the
// truncation of the contour and the rounding of the sum. Times whose estimate
// misses 1e-9 of R(t) (or 1e-13 of the curve's peak, where R(t) is smaller)
// are taken again, twice at most, in narrower windows whose early contours
// pass further left of the saddle point: in a stack with a weakly scattering
// layer a mode guided in it puts poles close to the path there, and the
// transform's values cancel by up to 1e13, so that their own error, weighted
// by e^(xi t), outweighs what the nearer saddle saves.
//
// Far out in a tail that falls like a power of t (at small distances over
// thick stacks) R(t) is a small remainder of sums whose terms are of the
// transform's size, and the transform's own error estimate (1e-12 of it) no
// longer covers 1e-9 of R; there the values are held to 1e-12 of the peak.

#include <complex>
#include <functional>
#include <span>
#include <vector>

#include "model/Domains.h"
#include "model/MediumModel.h"
#include "numerics/Refusal.h"

namespace nlayered {

struct TimeValue {
    long double R;      // [1/(mm^2 ns)]
    long double error;  // estimated absolute error
};

// What the inversion needs to know of a transform besides its values: every
// singularity lies on the real axis at or left of `shift` [1/ns]; the inverse
// rises like e^(-arrival/t) at early times (`arrival` [ns] > 0), and no faster
// than e^(-arrivalBound/t).
struct LaplaceInversionScales {
    long double shift;
    long double arrival;
    long double arrivalBound;
};

// The inverse Laplace transform at the times t [ns] of a transform given at
// complex xi with Im xi >= 0 (the other half-plane holds the conjugates), with
// its value and error estimate, the transform of a real function. Times at or
// below 0 give 0 (no light has arrived), with no error, and so do times so
// early that R lies below e^-20000; a time that is no number is refused. The transform is called
// from up to `threads` threads at once (0: all cores) and must not depend on
// the order of the calls; the first call that throws, in the order of the
// contour, decides the error.
std::vector<TimeValue> InvertLaplaceTransform(const std::function<ComplexValue(std::complex<long double>)>& transform,
                                              const LaplaceInversionScales& scales, std::span<const long double> t,
                                              unsigned threads = 0);

// Several transforms inverted on the same contours: transforms(xi) gives the
// values of all `count` of them at xi (several distances, or a value and its
// derivatives with respect to parameters), and out[j][i] is the j-th inverse at
// t[i] with its estimate, each held to the aim above against its own largest
// value. The scales must hold for every one of them: the rightmost of the
// shifts and the smallest arrival bound. What does not fit them costs
// accuracy, and the estimates say how much: the arrival sets where the early
// contours pass, so the transform whose light arrives latest is served best;
// and late terms fall only as fast as the shared shift lets them, so a
// transform that dies away much faster than the others becomes a small
// remainder of its own terms there. A time that misses
// the aim for any transform is taken again for all, and each keeps the better
// of its values where it missed. Every node is asked once for all values, which
// is where sharing pays: a transform that computes its values at one xi
// together (one set of factors for several distances, dual numbers for
// derivatives) pays for each node once. With count 1 it is
// InvertLaplaceTransform, value for value.
//
// With `peaks`, each curve's peak, found among the times asked for where
// their largest value has smaller ones on either side; where it has not, and
// a value misses the aim against that largest one, or every time lies a
// factor of 10 or more from where the scales put the peak, from times around
// there as well (found among times 1.25 apart: up to a few per cent low).
// Otherwise the largest value asked for stands in for it, which can only make
// the aim stricter. Only values good to 1e-9 of themselves count. The aim
// above then holds against it: 1e-9 of R(t) or 1e-13 of the peak, whichever
// is larger. With `derivatives` P > 0 the transforms are a value R, then P
// scaled derivatives, then R plus each of them (2P + 1 in all): a derivative
// is held to the larger of its own size and R's, and may meet that directly
// or as the difference of the last and the first, whichever does (the
// difference serves a derivative that is all but 0, the direct one a
// derivative whose errors would add up with R's).
// The transforms' values at xi, as above, where `enough[j]` (if given) is an
// absolute error that suffices for the j-th: the inversion tells each node
// how little it weighs.
using LaplaceTransforms = std::function<std::vector<ComplexValue>(std::complex<long double> xi,
                                                                  std::span<const long double> enough)>;
struct CurvePeak {
    long double R;   // 0 where no value could be vouched for
    long double t;   // [ns]
    bool bracketed;  // found between two smaller values
};
std::vector<std::vector<TimeValue>> InvertLaplaceTransforms(
    const std::function<std::vector<ComplexValue>(std::complex<long double>)>& transforms, std::size_t count,
    const LaplaceInversionScales& scales, std::span<const long double> t, unsigned threads = 0,
    std::vector<CurvePeak>* peaks = nullptr, std::size_t derivatives = 0);
// `knownPeaks`, where given, is what each curve's peak is known to reach
// (from other times of the same curve): the aim holds against it wherever the
// times asked for find less, and no times around the peak are taken.
// `wanted`, where given, says which times each transform is wanted at
// ([transform][time]): the others' values are what a node's values give,
// not held to any aim, and a window no time of which wants a transform asks
// nothing of its values there (their `enough` is 1e300). So several
// distances share one inversion where each wants its own times.
using TimesWanted = std::vector<std::vector<bool>>;
std::vector<std::vector<TimeValue>> InvertLaplaceTransforms(const LaplaceTransforms& transforms, std::size_t count,
                                                            const LaplaceInversionScales& scales,
                                                            std::span<const long double> t, unsigned threads = 0,
                                                            std::vector<CurvePeak>* peaks = nullptr,
                                                            std::size_t derivatives = 0,
                                                            std::span<const long double> knownPeaks = {},
                                                            const TimesWanted* wanted = nullptr);

// The inverses from the curves' peak down to their first light: the times
// are taken in bands, first those near and after the peak, which say how
// large the curves get, then ever earlier ones held to that. Once a band
// holds a time before the first curve's peak at which `below` finds every
// value vouched to lie below what matters (the values at that time, the
// peaks so far), the curves rise like e^(-A/t) before it and every earlier
// time lies below it too: no earlier band is taken, and their values stay 0
// with `taken` false. On the head at 30 mm the first light's windows, whose
// sums cancel beyond double, cost seconds for values below 1e-12 of the peak.
using FirstLightBelow =
    std::function<bool(const std::vector<TimeValue>& at, const std::vector<CurvePeak>& peaks)>;
struct BandedInversion {
    std::vector<std::vector<TimeValue>> values;  // [transform][time]
    std::vector<CurvePeak> peaks;
    std::vector<bool> taken;
};
// `known`, where given, is what each curve's peak is known to reach (from
// other times of it): the descent holds every band to it from the first, or
// to a larger value its own times find.
BandedInversion InvertFromThePeakDown(const LaplaceTransforms& transforms, std::size_t count,
                                      const LaplaceInversionScales& scales, std::span<const long double> t,
                                      unsigned threads, std::size_t derivatives, const FirstLightBelow& below,
                                      std::span<const CurvePeak> known = {});

// The times at which some distance is late (Q = A/t up to 4, where a
// window's contour is the same whatever the distance, so that distances can
// share their nodes): their indices into t, which of them each distance
// wants ([distance][k]), and scales whose windows serve every distance. A
// distance takes part unless every time lies a factor of 10 or more from its
// peak (times in ps, say: its own inversion looks for the peak), or at
// rho = 0.
struct SharedLateTimes {
    std::vector<std::size_t> index;
    std::vector<long double> times;
    TimesWanted wanted;
    LaplaceInversionScales scales{};
};
SharedLateTimes LateTimesOf(std::span<const long double> rho, const std::vector<LaplaceInversionScales>& scales,
                            std::span<const long double> t);

// The scales of the model's reflectance at distance rho.
LaplaceInversionScales TimeDomainScales(const MediumModel& model, long double rho);
// The same for many distances, the stack's poles sought once.
std::vector<LaplaceInversionScales> TimeDomainScales(const MediumModel& model, std::span<const long double> rho);

// R(rho, t) with its error estimates, without refusing.
std::vector<TimeValue> TimeResolvedEstimate(const MediumModel& model, long double rho, std::span<const long double> t,
                                            unsigned threads = 0);

// R(rho, t) [1/(mm^2 ns)] at every time that can be vouched for: 10 times the
// estimate within 1e-8 of R(t) or 1e-12 of the curve's peak (or of a value
// below it, see above), whichever is larger. On the rising edge, before a time vouched to lie below
// 1e-12 of the peak, R is given as 0 (the edge rises with time). Every other
// value is NaN, refused with a message naming the distance and the time.
struct TimeCurve {
    std::vector<long double> R;
    std::vector<Refusal> refused;  // indices into t, ascending
    long double peak;              // the curve's peak as InvertLaplaceTransforms finds it [1/(mm^2 ns)]
    long double peakTime;          // [ns]
};
TimeCurve TimeResolvedCurve(const MediumModel& model, long double rho, std::span<const long double> t,
                            unsigned threads = 0);

// The curves of several distances at once: the times where a curve is late
// (Q = A/t up to 4) share their contours with every other distance's, each
// node's values taken for all distances together on one path
// (model/KernelPath.h); the earlier ones are each distance's own.
std::vector<TimeCurve> TimeCurves(const MediumModel& model, std::span<const long double> rho,
                                          std::span<const long double> t, unsigned threads = 0);

// The same, the first refusal thrown.
std::vector<long double> TimeResolvedReflectance(const MediumModel& model, long double rho,
                                                 std::span<const long double> t, unsigned threads = 0);

}  // namespace nlayered
