#include "model/AccurateReflectance.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "model/BackTransform.h"
#include "model/SharedPath.h"
#include "numerics/FloatingPoint.h"
#include "numerics/Hankel.h"
#include "numerics/Quadrature.h"
#include "numerics/RunError.h"

namespace nlayered {

long double LowestDecayConstant(const MediumModel& model) { return LowestPole(MergedStack(model)); }

namespace {

// The path in extended precision, for a distance the path in double could not
// vouch for.
AccurateValue ExtendedEstimate(const PreparedStack& prepared, long double rho) {
    const LayeredStack& stack = prepared.merged;
    const long double z0 = stack.model.z0;
    std::vector<long double> realAlpha;
    std::vector<Complex> complexAlpha;
    std::vector<Path<long double>> path(1);
    if (rho == 0.0L) {
        // J0(0) = 1: the integrand is F(s) s/(2 pi) itself, and positive.
        path[0].f = [&](long double s) { return SurfaceFactorOf<long double>(stack, s, realAlpha); };
        path[0].breaks = AxisBreaks(z0);
    } else {
        DiagonalPath diagonal = SteadyPath(prepared.kappa, rho, z0);
        path[0].f = [&, diagonal](long double t) {
            const Complex s = diagonal.At(t);
            return (SurfaceFactorOf<Complex>(stack, s, complexAlpha) * HankelH0(s * rho) * diagonal.direction).real();
        };
        path[0].breaks = std::move(diagonal.breaks);
    }
    const Integral<long double> result = Integrate(path, kBackTransformTolerance);
    return {result.value, result.error};
}

}  // namespace

std::vector<AccurateValue> AccurateReflectanceEstimates(const MediumModel& model, std::span<const long double> rho) {
    const PreparedStack prepared = PrepareStack(model);
    std::vector<AccurateValue> out(rho.size());
    std::vector<bool> done(rho.size(), false);
    // J0 is even: the distance's sign does not matter. The same path in
    // double where its estimate vouches for it, eight times cheaper and its
    // points shared; extended precision where the sum cancels. A fault
    // already raised (the model's, in preparing it) is left for the path in
    // extended precision to report as it always has; the fast path's own
    // faults only send the distance there.
    if (RaisedFloatingPointFaults() == 0) {
        std::vector<std::size_t> positive;
        std::vector<long double> distances;
        for (std::size_t k = 0; k < rho.size(); ++k)
            if (rho[k] != 0.0L) {
                positive.push_back(k);
                distances.push_back(std::fabs(rho[k]));
            }
        const std::vector<std::optional<ComplexValue>> fast = FastSteadyValues(prepared, distances);
        ClearFloatingPointFlags();
        for (std::size_t i = 0; i < positive.size(); ++i)
            if (fast[i]) {
                out[positive[i]] = {fast[i]->R.real(), fast[i]->error};
                done[positive[i]] = true;
            }
    }
    for (std::size_t k = 0; k < rho.size(); ++k)
        if (!done[k]) out[k] = ExtendedEstimate(prepared, std::fabs(rho[k]));
    return out;
}

AccurateValue AccurateReflectanceEstimate(const MediumModel& model, long double rho) {
    const long double distance[1] = {rho};
    return AccurateReflectanceEstimates(model, distance)[0];
}

long double VouchedReflectance(long double rho, const AccurateValue& value) {
    ClearFloatingPointFlags();
    if (!Vouched(value.R, value.error))
        RefuseUnvouched({"Die Reflexion im Abstand rho = " + Decimal(rho, 10) + " mm",
                         "The reflectance at the distance rho = " + Decimal(rho, 10) + " mm"},
                        value.R, value.error);
    return value.R;
}

long double AccurateReflectanceAt(const MediumModel& model, long double rho) {
    return VouchedReflectance(rho, AccurateReflectanceEstimate(model, rho));
}

}  // namespace nlayered
