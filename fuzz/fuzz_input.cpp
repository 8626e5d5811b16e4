// Any bytes as input.dat through the reader and the derivation of the model
// constants: either a model or a RunError, and a model that matches its N.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzSupport.h"
#include "numerics/FloatingPoint.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nlayered::SetFloatingPointMode();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nlayered::MediumModel model;
    try {
        model = nlayered::fuzz::ReadAndDerive(data, size);
    } catch (const nlayered::RunError&) {
        nlayered::SetFloatingPointMode();
        return 0;
    }
    const auto N = static_cast<std::size_t>(model.layerCount);
    if (model.layerCount < 1 || model.layerCount > nlayered::kMaxLayerCount || model.musp.size() != N ||
        model.mua.size() != N || model.n.size() != N || model.thickness.size() != N || model.D.size() != N) {
        std::fprintf(stderr, "model does not match N = %d\n", model.layerCount);
        std::abort();
    }
    return 0;
}
