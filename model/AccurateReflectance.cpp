#include "model/AccurateReflectance.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "model/BackTransform.h"
#include "model/SharedPath.h"
#include "numerics/FloatingPoint.h"
#include "numerics/RunError.h"

namespace nlayered {

long double LowestDecayConstant(const MediumModel& model) { return LowestPole(MergedStack(model)); }

AccurateValue AccurateReflectanceEstimate(const MediumModel& model, long double rho) {
    const PreparedStack prepared = PrepareStack(model);
    const LayeredStack& stack = prepared.merged;
    const long double kappa = prepared.kappa;
    const long double z0 = stack.model.z0;
    // J0 is even: the distance's sign does not matter.
    rho = std::fabs(rho);
    // The same path in double where its estimate vouches for it: eight times
    // cheaper; extended precision where the sum cancels.
    // A fault already raised (the model's, in preparing it) is left for the
    // path below to report as it always has; the fast path's own faults only
    // send the distance there.
    if (rho > 0.0L && RaisedFloatingPointFaults() == 0) {
        const std::optional<ComplexValue> fast = FastSteadyValue(prepared, rho);
        ClearFloatingPointFlags();
        if (fast) return {fast->R.real(), fast->error};
    }
    std::vector<long double> realAlpha;
    std::vector<Complex> complexAlpha;
    std::vector<Path<long double>> path(1);
    if (rho == 0.0L) {
        // J0(0) = 1: the integrand is F(s) s/(2 pi) itself, and positive.
        path[0].f = [&](long double s) { return SurfaceFactorOf<long double>(stack, s, realAlpha); };
        path[0].breaks = AxisBreaks(z0);
    } else {
        DiagonalPath diagonal = SteadyPath(kappa, rho, z0);
        path[0].f = [&, diagonal](long double t) {
            const Complex s = diagonal.At(t);
            return (SurfaceFactorOf<Complex>(stack, s, complexAlpha) * HankelH0(s * rho) * diagonal.direction).real();
        };
        path[0].breaks = std::move(diagonal.breaks);
    }
    const Integral<long double> result = Integrate(path, kBackTransformTolerance);
    return {result.value, result.error};
}

long double AccurateReflectanceAt(const MediumModel& model, long double rho) {
    const AccurateValue value = AccurateReflectanceEstimate(model, rho);
    ClearFloatingPointFlags();
    if (!Vouched(value.R, value.error))
        RefuseUnvouched({"Die Reflexion im Abstand rho = " + Decimal(rho, 10) + " mm",
                         "The reflectance at the distance rho = " + Decimal(rho, 10) + " mm"},
                        value.R, value.error);
    return value.R;
}

}  // namespace nlayered
