#include "model/LayeredStack.h"

#include "model/DeepSource.h"
#include "numerics/RunError.h"

namespace nlayered {

// Adjacent layers of one tissue are one layer: the solution does not see the
// interface between them, and without it a source below a thin top layer of
// the same tissue is a source in the top layer again.
LayeredStack MergedStack(const MediumModel& given, Complex shift, bool merge) {
    LayeredStack stack;
    MediumModel& m = stack.model;
    m = given;
    m.D.clear();
    m.thickness.clear();
    m.mua.clear();
    m.musp.clear();
    m.n.clear();
    for (std::int32_t i = 0; i < given.layerCount; ++i) {
        const bool same = merge && !m.D.empty() && m.musp.back() == given.musp[i] && m.mua.back() == given.mua[i] &&
                          m.n.back() == given.n[i] && m.D.back() == given.D[i];
        if (same) {
            m.thickness.back() += given.thickness[i];
            continue;
        }
        m.D.push_back(given.D[i]);
        m.thickness.push_back(given.thickness[i]);
        m.mua.push_back(given.mua[i]);
        m.musp.push_back(given.musp[i]);
        m.n.push_back(given.n[i]);
    }
    m.layerCount = static_cast<std::int32_t>(m.D.size());
    // One layer has its top extrapolation distance at both surfaces.
    stack.zbBottom = given.layerCount == 1 ? given.zbTop : given.zbBottom;
    stack.sourceLayer = SourceLayer(m);
    // Time enters each layer as an absorption: shift times the layer's index,
    // the speed of light there being c/n (an index of 0, which selects the
    // boundary of n = 1.4, travels at that index too).
    stack.absorption.resize(m.mua.size());
    for (std::size_t i = 0; i < m.mua.size(); ++i)
        stack.absorption[i] = m.mua[i] + shift * (m.n[i] == 0.0L ? 1.4L : m.n[i]);
    // A source at or below the bottom has been refused with the model
    // constants; a model that bypassed them is out of range here.
    if (stack.sourceLayer < 1) throw RangeCheckError();
    return stack;
}

}  // namespace nlayered
