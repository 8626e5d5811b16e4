#pragma once
// The state of one run: the layer stack and distance grid read from input.dat,
// the constants derived from them, and the latest reflectance. Layer 1 (the top
// layer, which holds the source) is at position 0 of every per-layer array.
// Whoever runs the model owns it; the core keeps none of its own, so any number
// of threads may each work on their own model at once.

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
    long double rhoStart = 0.0L;         // the distance grid [mm]
    long double rhoEnd = 0.0L;
    long double rhoStep = 0.0L;
    long double reflectance = 0.0L;      // R of the latest distance [1/mm^2]
    long double ReffTop = 0.0L;
    long double ReffBottom = 0.0L;
    long double Rphi = 0.0L;             // Fresnel moments of the top surface
    long double RJ = 0.0L;
    long double rho = 0.0L;              // the current distance [mm]
    long double z0 = 0.0L;               // source depth [mm]
    long double Atop = 0.0L;
    long double Abottom = 0.0L;
    long double zbTop = 0.0L;            // extrapolation distances [mm]
    long double zbBottom = 0.0L;
};

}  // namespace nlayered
