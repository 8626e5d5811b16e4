#pragma once
// What the accurate back-transforms of every domain share: the stack as they
// see it, the weighted fluence and flux at the top surface for real or complex
// spatial frequency and absorption, the stack's lowest decay constant, H0(1)
// for complex arguments, and adaptive Gauss-Kronrod integration with an error
// estimate. Private to model/.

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
#include "numerics/RunError.h"

namespace nlayered {

using Complex = std::complex<long double>;

inline constexpr long double kPi = 3.14159265358979323846264338327950288L;
// 1/(2 pi): the kernel of the inverse transform over the lateral plane.
inline constexpr long double kInverseTwoPi = 0.159154943091895335768883763372514362L;
inline constexpr long double kEpsilon = 1.0842021724855044340e-19L;  // 2^-63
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

// ---------------------------------------------------------------------------
// Adaptive Gauss-Kronrod (7 and 15 points) for real or complex integrands.

inline constexpr long double kKronrodNodes[8] = {
    0.991455371120812639206854697526329L, 0.949107912342758524526189684047851L,
    0.864864423359769072789712788640926L, 0.741531185599394439863864773280788L,
    0.586087235467691130294144845693013L, 0.405845151377397166906606412076961L,
    0.207784955007898467600689403773245L, 0.0L};
inline constexpr long double kKronrodWeights[8] = {
    0.022935322010529224963732008058970L, 0.063092092629978553290700663189204L,
    0.104790010322250183839876322541518L, 0.140653259715525918745189590510238L,
    0.169004726639267902826583426598550L, 0.190350578064785409913256402421014L,
    0.204432940075298892414161999234649L, 0.209482141084727828012999174891714L};
// The 7-point Gauss rule on the odd Kronrod nodes (1, 3, 5, and the centre).
inline constexpr long double kGaussWeights[4] = {
    0.129484966168869693270611432679082L, 0.279705391489276667901467771423780L,
    0.381830050505118944950369775488975L, 0.417959183673469387755102040816327L};

template <typename V>
struct Piece {
    long double a, b;
    V value;
    long double error;     // of the rule: shrinks as the piece is split
    long double rounding;  // of the sum and the evaluations: does not
    bool operator<(const Piece& other) const { return error < other.error; }
};

template <typename V, typename F>
Piece<V> KronrodPiece(F& f, long double a, long double b, long double evaluationError) {
    const long double c = 0.5L * (a + b);
    const long double h = 0.5L * (b - a);
    const V fc = f(c);
    V kronrod = kKronrodWeights[7] * fc;
    V gauss = kGaussWeights[3] * fc;
    long double magnitude = kKronrodWeights[7] * std::abs(fc);
    V values[15];
    values[7] = fc;
    for (int k = 0; k < 7; ++k) {
        const long double x = h * kKronrodNodes[k];
        const V upper = f(c + x);
        const V lower = f(c - x);
        values[k] = upper;
        values[14 - k] = lower;
        kronrod += kKronrodWeights[k] * (upper + lower);
        magnitude += kKronrodWeights[k] * (std::abs(upper) + std::abs(lower));
        if (k % 2 == 1) gauss += kGaussWeights[k / 2] * (upper + lower);
    }
    // QUADPACK's estimate: the difference of the two rules, scaled down where
    // it is small against the integrand's variation about its mean.
    const V mean = 0.5L * kronrod;
    long double spread = kKronrodWeights[7] * std::abs(fc - mean);
    for (int k = 0; k < 7; ++k)
        spread += kKronrodWeights[k] * (std::abs(values[k] - mean) + std::abs(values[14 - k] - mean));
    spread *= std::fabs(h);
    long double error = std::abs((kronrod - gauss) * h);
    if (spread != 0.0L && error != 0.0L) error = spread * std::min(1.0L, std::pow(200.0L * error / spread, 1.5L));
    magnitude *= std::fabs(h);
    // Rounding in the sum, and the evaluations' own error.
    return {a, b, kronrod * h, error, (50.0L * kEpsilon + evaluationError) * magnitude};
}

template <typename V>
struct Integral {
    V value = V(0.0L);
    long double error = 0.0L;
};

// A path as a function of its parameter, the points where it is cut into
// pieces to begin with, and the error of one evaluation relative to the
// integrand's size.
template <typename V>
struct Path {
    std::function<V(long double)> f;
    std::vector<long double> breaks;
    long double evaluationError = 1e-18L;
};

// Splits the worst piece of any path until the estimate meets the tolerance
// relative to the whole, or the budget is spent; the estimate says how far it
// got.
template <typename V>
Integral<V> Integrate(std::vector<Path<V>>& paths, long double relativeTolerance) {
    struct Tagged {
        Piece<V> piece;
        std::size_t path;
        bool operator<(const Tagged& other) const { return piece < other.piece; }
    };
    std::priority_queue<Tagged> pieces;
    for (std::size_t p = 0; p < paths.size(); ++p)
        for (std::size_t i = 0; i + 1 < paths[p].breaks.size(); ++i)
            if (paths[p].breaks[i + 1] > paths[p].breaks[i])
                pieces.push({KronrodPiece<V>(paths[p].f, paths[p].breaks[i], paths[p].breaks[i + 1],
                                             paths[p].evaluationError),
                             p});
    const auto total = [&pieces] {
        Integral<V> sum;
        long double rounding = 0.0L;
        auto copy = pieces;
        while (!copy.empty()) {
            sum.value += copy.top().piece.value;
            sum.error += copy.top().piece.error;
            rounding += copy.top().piece.rounding;
            copy.pop();
        }
        return std::pair{sum, rounding};
    };
    auto [sum, rounding] = total();
    constexpr int kMaxSplits = 2000;
    for (int split = 0; split < kMaxSplits && !pieces.empty(); ++split) {
        // Splitting cannot go below the rounding of the sum and the
        // evaluations' own error.
        if (sum.error <= std::max(relativeTolerance * std::abs(sum.value), 0.1L * rounding)) break;
        const Tagged worst = pieces.top();
        const long double middle = 0.5L * (worst.piece.a + worst.piece.b);
        // A piece too short to split further keeps its estimate.
        if (!(middle > worst.piece.a && middle < worst.piece.b)) break;
        pieces.pop();
        Path<V>& path = paths[worst.path];
        const Piece<V> left = KronrodPiece<V>(path.f, worst.piece.a, middle, path.evaluationError);
        const Piece<V> right = KronrodPiece<V>(path.f, middle, worst.piece.b, path.evaluationError);
        pieces.push({left, worst.path});
        pieces.push({right, worst.path});
        sum.value += left.value + right.value - worst.piece.value;
        sum.error += left.error + right.error - worst.piece.error;
        rounding += left.rounding + right.rounding - worst.piece.rounding;
    }
    // Summed afresh so that rounding in the running totals cannot build up.
    std::tie(sum, rounding) = total();
    sum.error += rounding;
    return sum;
}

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
