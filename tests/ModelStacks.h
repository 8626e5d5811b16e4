#pragma once
// Layer stacks for the model tests, filled and derived as a run fills and
// derives them (ReadInputFile's array sizes, then DeriveModelConstants).

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "numerics/FloatingPoint.h"
#include "run/InputFile.h"
#include "model/MediumModel.h"

namespace nlayered::testing {

struct Layer {
    long double musp;  // [1/mm]
    long double mua;   // [1/mm]
    long double n;
    long double d;     // thickness [mm]
};

// The mode and clear flags of a run's start, then the model of `layers`.
inline MediumModel MakeModel(const std::vector<Layer>& layers) {
    SetFloatingPointMode();
    MediumModel model;
    model.layerCount = static_cast<std::int32_t>(layers.size());
    for (const Layer& layer : layers) {
        model.thickness.push_back(layer.d);
        model.musp.push_back(layer.musp);
        model.mua.push_back(layer.mua);
        model.n.push_back(layer.n);
    }
    model.D.resize(layers.size());
    DeriveModelConstants(model);
    return model;
}

// One layer cut into pieces of the given thicknesses.
inline std::vector<Layer> Split(const Layer& layer, const std::vector<long double>& thicknesses) {
    std::vector<Layer> layers;
    for (long double d : thicknesses) layers.push_back({layer.musp, layer.mua, layer.n, d});
    return layers;
}

// Stacks, each with other stacks that cut some of its layers into identical
// pieces: the splits take the paths of N = 2 (no recursion), N = 3 (one step),
// N = 4 (two steps) and N = 5, and must leave the solution unchanged.
struct SplitCase {
    const char* description;
    std::vector<Layer> reference;
    std::vector<std::vector<Layer>> splits;
};

inline std::vector<SplitCase> SplitCases() {
    const Layer top{1.0L, 0.01L, 1.4L, 0.0L};
    const Layer deep{2.0L, 0.05L, 1.33L, 0.0L};
    const Layer bottom{0.8L, 0.002L, 1.5L, 0.0L};
    const auto stack = [](std::initializer_list<std::vector<Layer>> parts) {
        std::vector<Layer> layers;
        for (const auto& part : parts) layers.insert(layers.end(), part.begin(), part.end());
        return layers;
    };
    return {
        {"12 mm of one tissue",
         Split(top, {3.0L, 9.0L}),
         {Split(top, {6.0L, 6.0L}), Split(top, {2.0L, 4.0L, 6.0L}), Split(top, {3.0L, 3.0L, 3.0L, 3.0L}),
          Split(top, {1.0L, 2.0L, 3.0L, 4.0L, 2.0L})}},
        {"two tissues, 5 mm over 20 mm",
         stack({Split(top, {5.0L}), Split(deep, {20.0L})}),
         {stack({Split(top, {2.0L, 3.0L}), Split(deep, {20.0L})}),
          stack({Split(top, {5.0L}), Split(deep, {8.0L, 12.0L})}),
          stack({Split(top, {2.0L, 3.0L}), Split(deep, {5.0L, 5.0L, 10.0L})})}},
        {"three tissues with different indices",
         stack({Split(top, {3.0L}), Split(deep, {4.0L}), Split(bottom, {10.0L})}),
         {stack({Split(top, {3.0L}), Split(deep, {1.0L, 3.0L}), Split(bottom, {10.0L})}),
          stack({Split(top, {1.5L, 1.5L}), Split(deep, {4.0L}), Split(bottom, {6.0L, 4.0L})})}},
    };
}

}  // namespace nlayered::testing
