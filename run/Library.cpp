#include "run/Library.h"

#include <cstdint>

#include <atomic>

#include "boundary/Fresnel.h"
#include "boundary/Fresnel_Integrale.h"
#include "model/DeriveModel.h"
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
