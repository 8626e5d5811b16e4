#include "run/Library.h"

#include <cstdint>

#include "model/MediumModel.h"
#include "numerics/FloatingPoint.h"
#include "run/Grid.h"
#include "run/InputFile.h"
#include "run/OutputFile.h"
#include "run/Sweep.h"

namespace nlayered {

std::vector<long double> ComputeReflectance(const Stack& stack, std::span<const long double> rho,
                                            unsigned threads) {
    const FloatingPointScope scope;
    MediumModel model;
    PrepareModel(model, stack);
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
    return ReadInput(input);
}

}  // namespace nlayered
