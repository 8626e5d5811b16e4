#include "model/BackTransform.h"

#include "numerics/RunError.h"

namespace nlayered {
namespace {

// Whether u, started from zero at the top extrapolated boundary with s^2 =
// -y^2, keeps its sign down to the bottom one. By Sturm's oscillation theorem
// it does exactly when y^2 lies below the lowest eigenvalue. u is tracked
// through q = u'/u; within a layer it is cosh/sinh or cos/sin.
bool KeepsItsSign(const LayeredStack& stack, long double y) {
    const MediumModel& m = stack.model;
    const std::int32_t N = m.layerCount;
    long double q = 0.0L;
    for (std::int32_t i = 0; i < N; ++i) {
        long double t = m.thickness[i];
        if (i == 0) t += m.zbTop;
        if (i == N - 1) t += stack.zbBottom;
        const bool start = i == 0;
        const long double a2 = m.mua[i] / m.D[i] - y * y;
        if (a2 > 0.0L) {
            const long double a = std::sqrt(a2);
            const long double th = std::tanh(a * t);
            if (start) {
                q = a / th;
            } else {
                if (q < -a && std::atanh(-a / q) <= a * t) return false;
                q = a * (th + q / a) / (1.0L + (q / a) * th);
            }
        } else if (a2 < 0.0L) {
            const long double b = std::sqrt(-a2);
            const long double phase = start ? kPi / 2.0L : std::atan(q / b);
            if (b * t >= kPi / 2.0L + phase) return false;
            q = -b * std::tan(b * t - phase);
        } else {
            if (start) {
                q = 1.0L / t;
            } else {
                if (q < 0.0L && -1.0L / q <= t) return false;
                q = q / (1.0L + q * t);
            }
        }
        if (i + 1 < N) {
            const long double ratio = m.n[i] / m.n[i + 1];
            q *= (m.D[i] / m.D[i + 1]) * ratio * ratio;
        }
    }
    return true;
}

}  // namespace

long double LowestPole(const LayeredStack& stack) {
    const MediumModel& m = stack.model;
    // Every eigenvalue lies at or above the smallest mua/D (the Rayleigh
    // quotient of the weighted depth problem): a bound that needs no search.
    long double lower = std::sqrt(m.mua[0] / m.D[0]);
    for (std::int32_t i = 1; i < m.layerCount; ++i) lower = std::min(lower, std::sqrt(m.mua[i] / m.D[i]));
    // The search needs interfaces that pass u on: an index of 0 makes one a
    // boundary of its own, and the bound is taken as it is.
    for (std::int32_t i = 0; i < m.layerCount; ++i)
        if (!(m.n[i] > 0.0L)) return lower;
    if (!KeepsItsSign(stack, lower)) return lower;
    long double total = m.zbTop + stack.zbBottom;
    for (const long double d : m.thickness) total += d;
    long double upper = std::max(2.0L * lower, kPi / total);
    for (int i = 0; i < 200 && KeepsItsSign(stack, upper); ++i) upper *= 2.0L;
    for (int i = 0; i < 100 && upper - lower > 1e-15L * upper; ++i) {
        const long double middle = 0.5L * (lower + upper);
        (KeepsItsSign(stack, middle) ? lower : upper) = middle;
    }
    return lower;
}

std::vector<long double> GeometricBreaks(long double finest, long double end) {
    std::vector<long double> breaks = {0.0L};
    for (long double b = end / 2.0L; b > finest; b /= 2.0L) breaks.push_back(b);
    breaks.push_back(end);
    std::sort(breaks.begin(), breaks.end());
    return breaks;
}

DiagonalPath SteadyPath(long double kappa, long double rho, long double z0) {
    const long double y1 = PathStart(kappa, rho);
    const long double tMax = 62.0L * std::sqrt(2.0L) / (rho + z0);
    return {y1, std::polar(1.0L, kPi / 4.0L),
            GeometricBreaks(std::max(tMax / 1024.0L, std::min(tMax, kappa - y1) / 16.0L), tMax)};
}

std::vector<long double> AxisBreaks(long double z0) {
    const long double sEnd = 56.0L / z0;
    return GeometricBreaks(sEnd / 4096.0L, sEnd);
}

PoleBounds BoundPoles(const LayeredStack& stack, long double kappa, Complex xi) {
    const MediumModel& m = stack.model;
    long double rMin = 0.0L, rMax = 0.0L;
    for (std::int32_t i = 0; i < m.layerCount; ++i) {
        const long double r = (m.n[i] == 0.0L ? 1.4L : m.n[i]) / (kSpeedOfLight * m.D[i]);
        rMin = i == 0 ? r : std::min(rMin, r);
        rMax = i == 0 ? r : std::max(rMax, r);
    }
    const long double A = kappa * kappa + xi.real() * (xi.real() >= 0.0L ? rMin : rMax);
    const long double Bmin = xi.imag() * rMin;
    const long double Bmax = xi.imag() * rMax;
    const long double height = std::sqrt(0.5L * (std::hypot(A, Bmin) + A));
    const long double slope = std::tan(0.5L * std::atan2(Bmax, A));
    return {height, slope};
}

PolePaths PathsBesidePoles(const PoleBounds& poles, long double rho, long double z0) {
    const long double a = poles.height;
    const long double y1 = PathStart(a, rho);
    const long double lowerAngle =
        poles.slope > 0.0L ? std::min(kPi / 4.0L, 0.9L * std::atan((a - y1) / (a * poles.slope))) : kPi / 4.0L;
    const long double tUp = 62.0L / (rho * std::sin(kPi / 4.0L) + z0 * std::cos(kPi / 4.0L));
    const long double tDown = 62.0L / (rho * std::sin(lowerAngle) + z0 * std::cos(lowerAngle));
    const long double finest = std::min(tUp, a - y1) / 16.0L;
    return {y1, std::polar(1.0L, kPi / 4.0L), std::polar(1.0L, -lowerAngle),
            GeometricBreaks(std::max(tUp / 1024.0L, finest), tUp),
            GeometricBreaks(std::max(tUp / 1024.0L, finest), tDown)};
}

}  // namespace nlayered
