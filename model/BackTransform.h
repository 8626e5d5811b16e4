#pragma once
// What the accurate back-transforms of every domain share: the stack as they
// see it, the weighted fluence and flux at the top surface for real or complex
// spatial frequency and absorption, the stack's lowest decay constant and the
// bounds on its poles, the paths beside them, and the refusal of what cannot
// be vouched for. Private to model/.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <queue>
#include <string>
#include <type_traits>
#include <tuple>
#include <utility>
#include <vector>

#include "model/MediumModel.h"
#include "model/SurfaceResponse.h"
#include "numerics/FloatingPoint.h"
#include "numerics/Hankel.h"
#include "numerics/Quadrature.h"
#include "numerics/RunError.h"

namespace nlayered {

using Complex = std::complex<long double>;

inline constexpr long double kPi = 3.14159265358979323846264338327950288L;
// 1/(2 pi): the kernel of the inverse transform over the lateral plane.
inline constexpr long double kInverseTwoPi = 0.159154943091895335768883763372514362L;
// The speed of light in vacuum [mm/ns].
inline constexpr long double kSpeedOfLight = 299.792458L;

// The model with adjacent layers of one tissue merged, where its source lies,
// the bottom's extrapolation distance, and each layer's absorption with time
// in it.
struct LayeredStack {
    MediumModel model;
    std::int32_t sourceLayer = 1;
    long double zbBottom = 0.0L;
    std::vector<Complex> absorption;  // mua_i + shift n_i [1/mm]
};

// Adjacent layers of one tissue are one layer: the solution does not see the
// interface between them, and without it a source below a thin top layer of
// the same tissue is a source in the top layer again. `shift` is the
// frequency (i omega/c, omega in rad/ns) or Laplace variable (sigma/c) per
// unit of index, in 1/mm.
// `merge` false keeps every layer, for quantities that belong to the layers as
// the caller gave them.
LayeredStack MergedStack(const MediumModel& given, Complex shift = 0.0L, bool merge = true);

// F(s): the fluence and flux at the top surface, weighted with the Fresnel
// moments; the reflectance in the spatial-frequency domain. Real s and a real
// stack give a real value (T = long double); complex ones a complex one.
template <typename T>
T SurfaceResponseOf(const LayeredStack& stack, const T& s, std::vector<T>& alpha) {
    const MediumModel& m = stack.model;
    alpha.resize(static_cast<std::size_t>(m.layerCount));
    for (std::int32_t i = 0; i < m.layerCount; ++i) {
        if constexpr (std::is_same_v<T, long double>)
            alpha[i] = std::sqrt(s * s + stack.absorption[i].real() / m.D[i]);
        else
            alpha[i] = std::sqrt(s * s + stack.absorption[i] / m.D[i]);
    }
    CheckFloatingPoint(alpha);
    const TopSurfaceOf<T> top = TopSurfaceResponse<T>(m, alpha.data(), stack.sourceLayer, stack.zbBottom);
    T F = (1.0L - m.Rphi) * 0.25L * top.phi + (1.0L - m.RJ) * 0.5L * top.j;
    CheckFloatingPoint(F);
    return F;
}

// F(s) s/(2 pi), the integrand of the back-transform without its Bessel
// function.
template <typename T>
T SurfaceFactorOf(const LayeredStack& stack, const T& s, std::vector<T>& alpha) {
    T factor = SurfaceResponseOf<T>(stack, s, alpha) * s * kInverseTwoPi;
    CheckFloatingPoint(factor);
    return factor;
}

// kappa_1: the square root of the lowest eigenvalue of the steady state's depth
// problem. Every pole of F lies at |Im s| >= kappa_1, with time in the
// absorption too (it adds to the eigenvalues' imaginary parts only).
long double LowestPole(const LayeredStack& stack);

// Where the poles of F can lie with time in the absorption. The depth
// problem's eigenvalues lambda_m (s^2 = -lambda_m at a pole) have, by their
// Rayleigh quotients, a real part of at least kappa_1^2 + Re(xi) r and an
// imaginary part between Im(xi) r_min and Im(xi) r_max, r_i = n_i/(c D_i) the
// rate at which layer i's absorption over its D moves with xi. A pole
// i sqrt(lambda) then lies at a height of at least `height`, and at most
// `slope` times its height off the imaginary axis.
struct PoleBounds {
    long double height;
    long double slope;
};
PoleBounds BoundPoles(const LayeredStack& stack, long double kappa, Complex xi);

// Asked of every back-transform: 1e-12, three orders within what is reported.
inline constexpr long double kBackTransformTolerance = 1e-12L;

// What may be reported: ten times the estimate within 1e-9 of |R| where |R| is
// at least 1e-12 1/mm^2, within 1e-6 below.
bool Vouched(long double size, long double error);

// What a refusal names (the quantity and where it was asked for), in German
// for the window and the runner and in English for the library's users.
struct Wording {
    std::string german;
    std::string english;
};

// Refuses a value that cannot be vouched for: "<what> lässt sich nicht
// verlässlich berechnen: ..." with the estimated relative error, or the value
// and its error where it cannot be told from 0.
[[noreturn]] void RefuseUnvouched(const Wording& what, long double size, long double error);

// Where a path leaves the imaginary axis below a pole at height `height`:
// within 2/rho of it, so that nothing cancels beyond e^2, and at half its
// height at most, away from it.
inline long double PathStart(long double height, long double rho) {
    return height - std::min(2.0L / rho, 0.5L * height);
}

// Geometric cuts from `finest` up to `end`, with 0 and `end`: the integrand
// along a path turns fastest near its start.
std::vector<long double> GeometricBreaks(long double finest, long double end);

// The two paths of a distance rho > 0 with time in the absorption (Im xi >= 0,
// the poles in the second and fourth quadrants within `poles`'s bounds):
// J0 = (H0(1) + H0(2))/2, the first half out from i y1 at 45 degrees into the
// first quadrant, which holds no pole, the second from -i y1 into the fourth,
// below its poles; the stretches of the imaginary axis cancel, F being even in
// s. Each runs to where the kernel and F have fallen by e^-62.
struct PolePaths {
    long double y1;
    Complex up, down;  // the directions
    std::vector<long double> upperBreaks, lowerBreaks;
    Complex Upper(long double t) const { return Complex(0.0L, y1) + t * up; }
    Complex Lower(long double t) const { return Complex(0.0L, -y1) + t * down; }
};
PolePaths PathsBesidePoles(const PoleBounds& poles, long double rho, long double z0);

// The steady state's path for a distance rho > 0: from i y1 below the lowest
// pole kappa out at 45 degrees, s(t) = i y1 + t direction, up to where H0(1)
// (falling like e^(-t rho/sqrt 2)) and F (like e^(-t z0/sqrt 2)) have fallen by
// e^-62.
struct DiagonalPath {
    long double y1;
    Complex direction;
    std::vector<long double> breaks;
    Complex At(long double t) const { return Complex(0.0L, y1) + t * direction; }
};
DiagonalPath SteadyPath(long double kappa, long double rho, long double z0);

// The real axis for rho = 0, where J0 = 1 and the integrand is gone by
// s z0 = 56.
std::vector<long double> AxisBreaks(long double z0);

}  // namespace nlayered
