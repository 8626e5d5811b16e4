#include "model/AccurateReflectance.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "model/BackTransform.h"
#include "numerics/FloatingPoint.h"
#include "numerics/RunError.h"

namespace nlayered {
namespace {

// Asked for 1e-12, three orders within what is reported.
constexpr long double kTolerance = 1e-12L;

// The message of a value that cannot be vouched for.

std::string Decimal(long double value, int digits) {
    char text[64];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
    return std::string(text, end.ptr);
}

[[noreturn]] void RefuseValue(long double rho, const AccurateValue& value) {
    const bool positive = value.R > 0.0L && value.error < value.R;
    std::string estimate = positive ? "der geschätzte relative Fehler beträgt " + Decimal(value.error / value.R, 2)
                                    : "der Wert ist nicht von 0 zu unterscheiden (" + Decimal(value.R, 3) + " ± " +
                                          Decimal(value.error, 2) + " 1/mm²)";
    ClearFloatingPointFlags();
    throw RunError("Die Reflexion im Abstand rho = " + Decimal(rho, 10) +
                   " mm lässt sich nicht verlässlich berechnen: " + estimate);
}


// What may be reported: ten times the estimate within 1e-9 of |R| where |R| is
// at least 1e-12 1/mm^2, within 1e-6 below.
bool Vouched(long double size, long double error) {
    const long double bound = size >= 1e-12L ? 1e-9L : 1e-6L;
    return size > 0.0L && 10.0L * error <= bound * size;
}

// Where the path leaves the imaginary axis: within 2/rho of the lowest pole,
// so that nothing cancels beyond e^2, and at kappa/2 at most, away from it.
long double PathStart(long double kappa, long double rho) { return kappa - std::min(2.0L / rho, 0.5L * kappa); }

}  // namespace

long double LowestDecayConstant(const MediumModel& model) { return LowestPole(MergedStack(model)); }

AccurateValue AccurateReflectanceEstimate(const MediumModel& model, long double rho) {
    const LayeredStack stack = MergedStack(model);
    const long double kappa = LowestPole(stack);
    const long double z0 = stack.model.z0;
    // J0 is even: the distance's sign does not matter.
    rho = std::fabs(rho);
    std::vector<long double> realAlpha;
    std::vector<Complex> complexAlpha;
    const Complex i(0.0L, 1.0L);
    std::vector<Path<long double>> path(1);
    if (rho == 0.0L) {
        // J0(0) = 1: the integrand is F(s) s/(2 pi) itself, positive, and gone
        // by s z0 = 56.
        const long double sEnd = 56.0L / z0;
        path[0].f = [&](long double s) { return SurfaceFactorOf<long double>(stack, s, realAlpha); };
        path[0].breaks = GeometricBreaks(sEnd / 4096.0L, sEnd);
    } else {
        // From i y1 below the lowest pole, out at 45 degrees. Along the path
        // H0(1) falls like e^(-t rho/sqrt 2) and F like e^(-t z0/sqrt 2).
        const long double y1 = PathStart(kappa, rho);
        const Complex direction = std::polar(1.0L, kPi / 4.0L);
        const long double tMax = 62.0L * std::sqrt(2.0L) / (rho + z0);
        path[0].f = [&, y1, direction](long double t) {
            const Complex s = i * y1 + t * direction;
            return (SurfaceFactorOf<Complex>(stack, s, complexAlpha) * HankelH0(s * rho) * direction).real();
        };
        path[0].breaks = GeometricBreaks(std::max(tMax / 1024.0L, std::min(tMax, kappa - y1) / 16.0L), tMax);
    }
    const Integral<long double> result = Integrate(path, kTolerance);
    return {result.value, result.error};
}

long double AccurateReflectanceAt(const MediumModel& model, long double rho) {
    const AccurateValue value = AccurateReflectanceEstimate(model, rho);
    ClearFloatingPointFlags();
    if (!Vouched(value.R, value.error)) RefuseValue(rho, value);
    return value.R;
}

}  // namespace nlayered
