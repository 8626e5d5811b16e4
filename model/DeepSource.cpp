#include "model/DeepSource.h"

#include "model/SurfaceResponse.h"
#include "numerics/FloatingPoint.h"

namespace nlayered {

std::int32_t SourceLayer(const MediumModel& model) {
    std::int32_t k = 0;
    long double bottom = 0.0L;
    for (std::int32_t i = 0; i < model.layerCount; ++i) {
        bottom += model.thickness[i];
        if (k == 0 && model.z0 <= bottom)
            k = i + 1;
    }
    // On the bottom surface is outside too: the stack is no thicker than z0.
    return model.z0 < bottom ? k : 0;
}

TopSurface DeepSourceTopSurface(const MediumModel& model, const std::vector<long double>& alpha, std::int32_t k) {
    // The flags read once: the same arithmetic, a twentieth of the run's
    // table cheaper. Where one was raised, the evaluation is taken again with
    // a check after each step, so that the first fault decides the message.
    TopSurfaceOf<long double> top = TopSurfaceResponse<long double, false>(model, alpha.data(), k, model.zbBottom);
    if (FaultRaisedBy(top.phi, top.j)) {
        // The flags are clear on entry: what is raised now is this
        // evaluation's own.
        ClearFloatingPointFlags();
        top = TopSurfaceResponse<long double, true>(model, alpha.data(), k, model.zbBottom);
    }
    return {top.phi, top.j};
}

}  // namespace nlayered
