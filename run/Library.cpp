/*
 * Most calls here take the same path: enter the floating-point scope, derive the model once from
 * the stack, then give the positions to a solver through EachDistanceVouched, which either lets a
 * refusal end the call or puts NaN in its place. The time domain differs, because its solver
 * returns refusals with each curve and they are renumbered here for the flat result. The model is
 * derived outside the vouched call, so a refused stack throws even when the caller keeps a list.
 */
#include "run/Library.h"

#include <cstdint>

#include <atomic>
#include <limits>
#include <exception>

#include "boundary/Fresnel.h"
#include "boundary/Fresnel_Integrale.h"
#include "model/DeriveModel.h"
#include "model/Domains.h"
#include "model/TimeDomain.h"
#include "numerics/FloatingPoint.h"
#include "numerics/Parallel.h"
#include "run/InputFile.h"
#include "run/KeepVouched.h"
#include "run/Sweep.h"

namespace nlayered {

namespace {

// Points are stored in order of arrival through next, without a lock, so R[k] belongs to rho[k]
// only if the sweep delivers them one at a time and in ascending order. When distances are retried
// singly, each call starts again with its own next at 0.
std::vector<long double> SteadyState(const MediumModel& model, std::span<const long double> rho, unsigned threads) {
    std::vector<long double> R(rho.size());
    std::size_t next = 0;
    SweepOptions options;
    options.pointsAndLines = false;
    options.threads = threads;
    SweepDistances(
        model, static_cast<std::int64_t>(rho.size()), [rho](std::int64_t k) { return rho[static_cast<std::size_t>(k)]; },
        [&R, &next](const DistancePoint& point) { R[next++] = point.R; }, options);
    return R;
}

constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();

// For example, 100 MHz is 0.1 cycles per ns, which makes omega about 0.628 rad/ns.
constexpr long double kTwoPi = 6.28318530717958647692528676655900577L;

}  // namespace

std::vector<long double> ComputeReflectance(const Stack& stack, std::span<const long double> rho, unsigned threads,
                                            std::vector<Refusal>* refused) {
    const FloatingPointScope scope;
    const MediumModel model = PrepareModel(stack);
    return EachDistanceVouched(
        rho, [&](std::span<const long double> part) { return SteadyState(model, part, threads); }, kNaN, refused);
}

std::vector<std::complex<long double>> ComputeFrequencyDomainReflectance(const Stack& stack,
                                                                         std::span<const long double> rho,
                                                                         long double frequency, unsigned threads,
                                                                         std::vector<Refusal>* refused) {
    const FloatingPointScope scope;
    if (frequency == 0.0L) {
        // The steady state itself, the run's own values.
        const std::vector<long double> R = ComputeReflectance(stack, rho, threads, refused);
        // The imaginary parts become 0, so a refused distance reads as NaN + 0i here, while the
        // path below sets both parts to NaN.
        return std::vector<std::complex<long double>>(R.begin(), R.end());
    }
    const MediumModel model = PrepareModel(stack);
    // MHz to rad/ns.
    const long double omega = kTwoPi * frequency * 1e-3L;
    return EachDistanceVouched(
        rho, [&](std::span<const long double> part) { return FrequencyDomainReflectance(model, part, omega, threads); },
        std::complex<long double>(kNaN, kNaN), refused);
}

std::vector<long double> ComputeSpatialFrequencyReflectance(const Stack& stack, std::span<const long double> fx,
                                                            std::vector<Refusal>* refused) {
    const FloatingPointScope scope;
    const MediumModel model = PrepareModel(stack);
    // Refusals carry the position in fx, which takes the place of the distances.
    return EachDistanceVouched(
        fx, [&](std::span<const long double> part) { return SpatialFrequencyReflectances(model, part); }, kNaN,
        refused);
}

TimeResolvedCurves ComputeTimeResolvedCurves(const Stack& stack, std::span<const long double> rho,
                                             std::span<const long double> t, unsigned threads) {
    const FloatingPointScope scope;
    const MediumModel model = PrepareModel(stack);
    TimeResolvedCurves curves;
    std::vector<TimeCurve> each;
    // Groups start at fixed multiples, and the last one may be short: 20 distances give groups of
    // 8, 8 and 4. Appending them in order keeps each[k] the curve of rho[k].
    for (std::size_t first = 0; first < rho.size(); first += kDistancesSharingContours) {
        std::vector<TimeCurve> group =
            TimeCurves(model, rho.subspan(first, std::min(kDistancesSharingContours, rho.size() - first)), t, threads);
        for (TimeCurve& curve : group) each.push_back(std::move(curve));
    }
    for (std::size_t k = 0; k < rho.size(); ++k) {
        TimeCurve& curve = each[k];
        // A curve counts its refusals by time alone. With 5 times, the refusal at time 2 of
        // distance 3 gets index 3 * 5 + 2 = 17.
        for (Refusal& refusal : curve.refused)
            curves.refused.push_back({k * t.size() + refusal.index, std::move(refusal.error)});
        curves.R.push_back(std::move(curve.R));
        curves.peak.push_back(curve.peak);
        curves.peakTime.push_back(curve.peakTime);
    }
    return curves;
}

std::vector<std::vector<long double>> ComputeTimeResolvedReflectance(const Stack& stack,
                                                                     std::span<const long double> rho,
                                                                     std::span<const long double> t, unsigned threads,
                                                                     std::vector<Refusal>* refused) {
    TimeResolvedCurves curves = ComputeTimeResolvedCurves(stack, rho, t, threads);
    // All curves are finished before the first refusal is passed on, so a call without a list
    // fails only after the whole computation.
    for (Refusal& refusal : curves.refused) Refuse(refused, refusal.index, std::move(refusal.error));
    // A member is not moved implicitly on return; without the move all rows would be copied.
    return std::move(curves.R);
}

std::vector<long double> ComputeMeanTime(const Stack& stack, std::span<const long double> rho, unsigned threads,
                                         std::vector<Refusal>* refused) {
    const FloatingPointScope scope;
    const MediumModel model = PrepareModel(stack);
    return EachDistanceVouched(
        rho, [&](std::span<const long double> part) { return MeanTimesOfFlight(model, part, threads); }, kNaN,
        refused);
}

std::vector<std::vector<long double>> ComputePartialPathlengths(const Stack& stack, std::span<const long double> rho,
                                                                unsigned threads, std::vector<Refusal>* refused) {
    const FloatingPointScope scope;
    const MediumModel model = PrepareModel(stack);
    // A refused distance loses its whole row, which still has one NaN per layer so that it can be
    // indexed like the others.
    return EachDistanceVouched(
        rho, [&](std::span<const long double> part) { return PartialPathlengthsAt(model, part, threads); },
        std::vector<long double>(stack.size(), kNaN), refused);
}

// Empty text reads as a layer count of 0 and so raises LayerCountError instead of giving an empty
// stack.
Input ReadInput(std::string_view text) {
    const FloatingPointScope scope;
    InputText input(text);
    return ReadInputFile(input);
}

BoundaryOptics SurfaceOptics(long double n) {
    const FloatingPointScope scope;
    FresnelMomentPair moments = FresnelMoments(n);
    long double Reff = EffectiveReflectionFromMoments(moments.Rphi, moments.RJ);
    // The check has to come before the scope ends, since the caller's own flags are put back then.
    CheckFloatingPoint(moments, Reff);
    return {moments.Rphi, moments.RJ, Reff};
}

// Only the first token counts: " 1.5 mm" gives 1.5, blank text gives 0, and "1,5" raises the
// malformed-number error.
long double ReadDecimal(std::string_view text) {
    const FloatingPointScope scope;
    InputText input(text);
    return ReadReal(input);
}

void ForEachOnAllCores(std::int64_t count, const std::function<void(std::int64_t)>& work, unsigned threads) {
    std::atomic<std::int64_t> next{0};
    RunOnAllCores(
        [&] {
            // Each index is drawn exactly once, and a thread stops at its first draw of count or
            // more. With count 3 and two threads, the draws 0, 1 and 2 do work, and 3 and 4 end
            // the loops. A count of 0 or less does no work. The counter and work are captured by
            // reference, so the threads must be done before this function returns.
            for (std::int64_t i; (i = next.fetch_add(1)) < count;) work(i);
        },
        threads);
}

}  // namespace nlayered
