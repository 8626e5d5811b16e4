#pragma once
// The source below the top layer. z0 = 1/(mua_1 + musp_1) is one transport
// mean free path of the top layer, and a top layer thinner than that (a thin
// epidermis, say) puts the source into a deeper layer. The top-layer formulas
// do not continue there; this solves the same boundary-value problem for a
// unit source in layer k > 1.

#include <cstdint>
#include <vector>

#include "model/MediumModel.h"

namespace nlayered {

// The layer (1 = top) whose depth range (z_{k-1}, z_k] holds z0: a source on
// an interface belongs to the layer above. 0 when z0 lies on the bottom surface
// or below it, in a stack too thin for a diffusion solution.
std::int32_t SourceLayer(const MediumModel& model);

// The top surface's fluence G(0) and flux D_1 G'(0) in the spatial-frequency
// domain for the source in layer k >= 2, given the decay constants alpha_i of
// the frequency. Throws RunError on a floating-point fault.
struct TopSurface {
    long double phi;
    long double j;
};
TopSurface DeepSourceTopSurface(const MediumModel& model, const std::vector<long double>& alpha, std::int32_t k);

}  // namespace nlayered
