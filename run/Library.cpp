#include "run/Library.h"

#include <cstdint>

#include <atomic>
#include <exception>

#include "boundary/Fresnel.h"
#include "boundary/Fresnel_Integrale.h"
#include "model/DeriveModel.h"
#include "model/Domains.h"
#include "model/TimeDomain.h"
#include "numerics/FloatingPoint.h"
#include "numerics/Parallel.h"
#include "run/InputFile.h"
#include "run/Sweep.h"

namespace nlayered {

std::vector<long double> ComputeReflectance(const Stack& stack, std::span<const long double> rho,
                                            unsigned threads) {
    const FloatingPointScope scope;
    const MediumModel model = PrepareModel(stack);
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

namespace {

constexpr long double kTwoPi = 6.28318530717958647692528676655900577L;

}  // namespace

std::vector<std::complex<long double>> ComputeFrequencyDomainReflectance(const Stack& stack,
                                                                         std::span<const long double> rho,
                                                                         long double frequency, unsigned threads) {
    const FloatingPointScope scope;
    if (frequency == 0.0L) {
        // The steady state itself, the run's own values.
        const std::vector<long double> R = ComputeReflectance(stack, rho, threads);
        return std::vector<std::complex<long double>>(R.begin(), R.end());
    }
    const MediumModel model = PrepareModel(stack);
    // MHz to rad/ns.
    const long double omega = kTwoPi * frequency * 1e-3L;
    return FrequencyDomainReflectance(model, rho, omega, threads);
}

std::vector<long double> ComputeSpatialFrequencyReflectance(const Stack& stack, std::span<const long double> fx) {
    const FloatingPointScope scope;
    const MediumModel model = PrepareModel(stack);
    return SpatialFrequencyReflectances(model, fx);
}

std::vector<std::vector<long double>> ComputeTimeResolvedReflectance(const Stack& stack,
                                                                     std::span<const long double> rho,
                                                                     std::span<const long double> t,
                                                                     unsigned threads) {
    const FloatingPointScope scope;
    const MediumModel model = PrepareModel(stack);
    std::vector<std::vector<long double>> R;
    R.reserve(rho.size());
    // The transform's values along each contour are spread over the cores.
    for (const long double distance : rho) R.push_back(TimeResolvedReflectance(model, distance, t, threads));
    return R;
}

std::vector<long double> ComputeMeanTime(const Stack& stack, std::span<const long double> rho, unsigned threads) {
    const FloatingPointScope scope;
    const MediumModel model = PrepareModel(stack);
    return MeanTimesOfFlight(model, rho, threads);
}

std::vector<std::vector<long double>> ComputePartialPathlengths(const Stack& stack, std::span<const long double> rho,
                                                                unsigned threads) {
    const FloatingPointScope scope;
    const MediumModel model = PrepareModel(stack);
    return PartialPathlengthsAt(model, rho, threads);
}

Input ReadInput(std::string_view text) {
    const FloatingPointScope scope;
    InputText input(text);
    return ReadInputFile(input);
}

BoundaryOptics SurfaceOptics(long double n) {
    const FloatingPointScope scope;
    FresnelMomentPair moments = FresnelMoments(n);
    long double Reff = EffectiveReflectionFromMoments(moments.Rphi, moments.RJ);
    CheckFloatingPoint(moments, Reff);
    return {moments.Rphi, moments.RJ, Reff};
}

long double ReadDecimal(std::string_view text) {
    const FloatingPointScope scope;
    InputText input(text);
    return ReadReal(input);
}

void ForEachOnAllCores(std::int64_t count, const std::function<void(std::int64_t)>& work, unsigned threads) {
    std::atomic<std::int64_t> next{0};
    RunOnAllCores(
        [&] {
            for (std::int64_t i; (i = next.fetch_add(1)) < count;) work(i);
        },
        threads);
}

}  // namespace nlayered
