#include "model/DeriveModel.h"

#include <cmath>
#include <string>
#include <utility>

#include "boundary/Fresnel.h"
#include "boundary/Fresnel_Integrale.h"
#include "model/DeepSource.h"
#include "numerics/FloatingPoint.h"
#include "numerics/RunError.h"

namespace nlayered {
namespace {

// The values of a surface whose index is given as 0: what the boundary optics
// yield for n = 1.4, to 15 significant digits.

// Each derivation step is checked on its own, before its result is stored:
// the first failing step names the fault and leaves the model as far as it got.
long double Checked(long double v) {
    CheckFloatingPoint(v);
    return v;
}

// A sweep over many stacks of the same tissues asks for the same top and
// bottom indices again and again, and the moments cost more than the rest of
// preparing a stack. They are a function of n alone: the pairs of the last two
// indices are kept per thread and handed out again, the same bits as computing
// them afresh. Only a computation that raised no fault is kept, so every fault
// is met anew, and met here, where the step that needs the moments checks.
FresnelMomentPair MomentsOf(long double n) {
    struct Held {
        bool held = false;
        long double n;
        FresnelMomentPair moments;
    };
    thread_local Held last[2];
    for (const Held& h : last)
        if (h.held && h.n == n) return h.moments;
    const bool cleanBefore = RaisedFloatingPointFaults() == 0;
    FresnelMomentPair moments = FresnelMoments(n);
    if (cleanBefore && !FaultRaisedBy(moments)) {
        last[1] = last[0];
        last[0] = {true, n, moments};
    }
    CheckFloatingPoint(moments);
    return moments;
}

// Values that no layer of tissue can have but that the derivation lets
// through: they gave numbers without meaning, or none only by chance of the
// other values. Checked after the derivation, so that the divisions by zero it
// meets keep their messages, and before the first distance.
void RefuseImpossibleStack(const MediumModel& model) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(model.layerCount); ++i) {
        const std::string layer = std::to_string(i + 1);
        if (model.musp[i] < 0.0L)
            throw RunError("Ungültiger reduzierter Streukoeffizient der Schicht " + layer + ": " +
                               Decimal(model.musp[i]) + " 1/mm; erlaubt sind Werte über 0",
                           "Invalid reduced scattering coefficient of layer " + layer + ": " +
                               Decimal(model.musp[i]) + " 1/mm; values above 0 are allowed");
        // -0 selects the defaults like 0.
        if (model.n[i] < 0.0L)
            throw RunError("Ungültiger Brechungsindex der Schicht " + layer + ": " + Decimal(model.n[i]) +
                               "; erlaubt sind 0 (Standardwerte) und Werte über 0",
                           "Invalid refractive index of layer " + layer + ": " + Decimal(model.n[i]) +
                               "; 0 (the defaults) and values above 0 are allowed");
        if (model.thickness[i] < 0.0L)
            throw RunError("Ungültige Dicke der Schicht " + layer + ": " + Decimal(model.thickness[i]) +
                               " mm; erlaubt sind Werte ab 0 mm",
                           "Invalid thickness of layer " + layer + ": " + Decimal(model.thickness[i]) +
                               " mm; values from 0 mm are allowed");
    }
    // One transport mean free path below the surface is where the beam turns
    // into the diffusion source; a stack thinner than that has no diffusion
    // solution.
    const std::int32_t k = SourceLayer(model);
    if (k == 0) {
        long double total = 0.0L;
        for (std::size_t i = 0; i < static_cast<std::size_t>(model.layerCount); ++i) total += model.thickness[i];
        // Enough digits that the two numbers differ where they do.
        int digits = 6;
        while (digits < 21 && model.z0 != total && Decimal(model.z0, digits) == Decimal(total, digits)) ++digits;
        throw RunError("Die Quelle liegt nicht im Schichtstapel: ihre Tiefe z0 = 1/(mua + musp) der Schicht 1 "
                       "beträgt " + Decimal(model.z0, digits) + " mm, der Stapel ist aber nur " +
                           Decimal(total, digits) + " mm dick",
                       "The source does not lie within the stack: its depth z0 = 1/(mua + musp) of layer 1 is " +
                           Decimal(model.z0, digits) + " mm, but the stack is only " + Decimal(total, digits) +
                           " mm thick");
    }
    // With the index 0 the top layer's fluence vanishes at its lower interface
    // (G_1 n_2^2 = G_2 n_1^2): no light from a source below it would reach the
    // surface.
    if (k > 1 && model.n[0] == 0.0L)
        throw RunError("Schicht 1 braucht einen Brechungsindex über 0: die Quelle liegt mit z0 = " +
                           Decimal(model.z0, 6) + " mm darunter in Schicht " + std::to_string(k) +
                           ", und der Index 0 ließe von dort kein Licht zur Oberfläche",
                       "Layer 1 needs a refractive index above 0: the source lies below it at z0 = " +
                           Decimal(model.z0, 6) + " mm in layer " + std::to_string(k) +
                           ", and the index 0 would let no light from there reach the surface");
}

}  // namespace

RunError LayerCountError(long long N) {
    return RunError("Ungültige Schichtanzahl " + std::to_string(N) + ": erlaubt sind 1 bis " +
                        std::to_string(kMaxLayerCount) + " Schichten",
                    "Invalid number of layers " + std::to_string(N) + ": 1 to " + std::to_string(kMaxLayerCount) +
                        " layers are allowed");
}

MediumModel PrepareModel(const Stack& stack) {
    MediumModel model;
    // The same bounds as for a stack read from a file, whose reader admits no
    // infinity and no NaN either.
    if (stack.empty() || stack.size() > static_cast<std::size_t>(kMaxLayerCount))
        throw LayerCountError(static_cast<long long>(stack.size()));
    for (std::size_t i = 0; i < stack.size(); ++i) {
        const Layer& layer = stack[i];
        for (const auto& [name, value] : {std::pair{"musp", layer.musp}, std::pair{"mua", layer.mua},
                                          std::pair{"n", layer.n}, std::pair{"thickness", layer.thickness}})
            if (!std::isfinite(value))
                throw RunError("Ungültiger Wert " + std::string(name) + " = " + Decimal(value) + " der Schicht " +
                                   std::to_string(i + 1) + ": erlaubt sind nur endliche Zahlen",
                               "Invalid value " + std::string(name) + " = " + Decimal(value) + " of layer " +
                                   std::to_string(i + 1) + ": only finite numbers are allowed");
    }
    const std::size_t size = stack.size();
    model.layerCount = static_cast<std::int32_t>(size);
    model.thickness.resize(size);
    model.musp.resize(size);
    model.mua.resize(size);
    model.n.resize(size);
    model.D.assign(size, 0.0L);
    for (std::size_t i = 0; i < size; ++i) {
        model.musp[i] = stack[i].musp;
        model.mua[i] = stack[i].mua;
        model.n[i] = stack[i].n;
        model.thickness[i] = stack[i].thickness;
    }
    DeriveModelConstants(model);
    return model;
}

void DeriveModelConstants(MediumModel& model) {
    const std::size_t top = 0;
    const std::size_t bottom = static_cast<std::size_t>(model.layerCount) - 1;
    const auto check = [](long double x) { return Checked(x); };
    // -0 compares equal to 0 and selects the defaults too.
    // The top surface's moments serve its effective reflection too: they cost
    // 960 Fresnel evaluations, more than the rest of a short run's
    // preparation.
    if (model.n[top] != 0.0L) {
        const auto [Rphi, RJ] = MomentsOf(model.n[top]);
        model.ReffTop = EffectiveReflectionOf(Rphi, RJ, check);
        model.Rphi = Rphi;
        model.RJ = RJ;
    } else {
        model.ReffTop = kDefaultReff;
        model.Rphi = kDefaultRphi;
        model.RJ = kDefaultRJ;
    }
    model.Atop = BoundaryFactorOf(model.ReffTop, check);
    if (model.n[bottom] != 0.0L) {
        const FresnelMomentPair moments = MomentsOf(model.n[bottom]);
        model.ReffBottom = EffectiveReflectionOf(moments.Rphi, moments.RJ, check);
    } else {
        model.ReffBottom = kDefaultReff;
    }
    model.Abottom = BoundaryFactorOf(model.ReffBottom, check);
    model.zbTop = ExtrapolationDistanceOf(model.Atop, model.musp[top], check);
    model.zbBottom = ExtrapolationDistanceOf(model.Abottom, model.musp[bottom], check);
    model.z0 = SourceDepthOf(model.mua[top], model.musp[top], check);
    for (std::size_t i = 0; i < model.D.size(); ++i) model.D[i] = DiffusionCoefficientOf(model.musp[i], check);
    RefuseImpossibleStack(model);
}

}  // namespace nlayered
