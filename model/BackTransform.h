#pragma once
// Where the poles of the surface response can lie, and the paths of the
// accurate back-transforms beside them. Private to model/.

#include <algorithm>
#include <complex>
#include <vector>

#include "model/LayeredStack.h"
#include "model/Vouching.h"

namespace nlayered {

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
