#pragma once
// Layer stacks for the model tests, filled and derived as a run fills and
// derives them (ReadInputFile's array sizes, then DeriveModelConstants).

#include <cstdint>
#include <vector>

#include "numerics/FloatingPoint.h"
#include "run/InputFile.h"
#include "run/MediumModel.h"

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

}  // namespace nlayered::testing
