#pragma once
// The model of one stack: its layers and the constants derived from them, fixed
// once prepared (model/DeriveModel.h). Layer 1 (the top layer, which holds the
// source) is at position 0 of every per-layer array. Whoever computes owns it;
// the core keeps none of its own, so any number of threads may each work on
// their own model at once. Private to the core: front-ends hand over a Stack.

#include <cstdint>
#include <vector>

namespace nlayered {

struct MediumModel {
    std::int32_t layerCount = 0;
    std::vector<long double> D;          // diffusion coefficient 1/(3 musp) [mm]
    std::vector<long double> thickness;  // [mm], the last layer's included
    std::vector<long double> mua;        // absorption [1/mm]
    std::vector<long double> musp;       // reduced scattering [1/mm]
    std::vector<long double> n;          // index relative to the outside (1)
    long double ReffTop = 0.0L;
    long double ReffBottom = 0.0L;
    long double Rphi = 0.0L;             // Fresnel moments of the top surface
    long double RJ = 0.0L;
    long double z0 = 0.0L;               // source depth [mm]
    long double Atop = 0.0L;
    long double Abottom = 0.0L;
    long double zbTop = 0.0L;            // extrapolation distances [mm]
    long double zbBottom = 0.0L;
};

}  // namespace nlayered
