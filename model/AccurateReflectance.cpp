#include "model/AccurateReflectance.h"

#include <specialfunctions.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <queue>
#include <tuple>
#include <utility>
#include <string>
#include <vector>

#include "model/SurfaceResponse.h"
#include "numerics/FloatingPoint.h"
#include "numerics/RunError.h"

namespace nlayered {
namespace {

using Complex = std::complex<long double>;

constexpr long double kPi = 3.14159265358979323846264338327950288L;
// 1/(2 pi): the kernel of the inverse transform over the lateral plane.
constexpr long double kInverseTwoPi = 0.159154943091895335768883763372514362L;
constexpr long double kEpsilon = 1.0842021724855044340e-19L;  // 2^-63

// ---------------------------------------------------------------------------
// The stack as the accurate path sees it.

// Adjacent layers of one tissue are one layer: the solution does not see the
// interface between them, and without it a source below a thin top layer of
// the same tissue is a source in the top layer again.
struct Stack {
    MediumModel model;
    std::int32_t sourceLayer = 1;
    long double zbBottom = 0.0L;  // the bottom's extrapolation distance
};

Stack MergedStack(const MediumModel& given) {
    Stack stack;
    MediumModel& m = stack.model;
    m = given;
    m.D.clear();
    m.thickness.clear();
    m.mua.clear();
    m.musp.clear();
    m.n.clear();
    for (std::int32_t i = 0; i < given.layerCount; ++i) {
        const bool same = !m.D.empty() && m.musp.back() == given.musp[i] && m.mua.back() == given.mua[i] &&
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
    // A source at or below the bottom has been refused with the model
    // constants; a model that bypassed them is out of range here.
    if (stack.sourceLayer < 1) throw RunError(kRangeCheckMessage);
    return stack;
}

// F(s) s / (2 pi): the integrand without its Bessel function.
template <typename T>
T SurfaceFactorOf(const Stack& stack, const T& s, std::vector<T>& alpha) {
    const MediumModel& m = stack.model;
    alpha.resize(static_cast<std::size_t>(m.layerCount));
    for (std::int32_t i = 0; i < m.layerCount; ++i) alpha[i] = std::sqrt(s * s + m.mua[i] / m.D[i]);
    CheckFloatingPoint(alpha);
    const TopSurfaceOf<T> top = TopSurfaceResponse<T>(m, alpha.data(), stack.sourceLayer, stack.zbBottom);
    T factor = ((1.0L - m.Rphi) * 0.25L * top.phi + (1.0L - m.RJ) * 0.5L * top.j) * s * kInverseTwoPi;
    CheckFloatingPoint(factor);
    return factor;
}

// ---------------------------------------------------------------------------
// The lowest pole.

// Whether u, started from zero at the top extrapolated boundary with s^2 =
// -y^2, keeps its sign down to the bottom one. By Sturm's oscillation theorem
// it does exactly when y^2 lies below the lowest eigenvalue. u is tracked
// through q = u'/u; within a layer it is cosh/sinh or cos/sin.
bool KeepsItsSign(const Stack& stack, long double y) {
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

long double LowestPole(const Stack& stack) {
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

// ---------------------------------------------------------------------------
// Adaptive Gauss-Kronrod (7 and 15 points).

constexpr long double kKronrodNodes[8] = {
    0.991455371120812639206854697526329L, 0.949107912342758524526189684047851L,
    0.864864423359769072789712788640926L, 0.741531185599394439863864773280788L,
    0.586087235467691130294144845693013L, 0.405845151377397166906606412076961L,
    0.207784955007898467600689403773245L, 0.0L};
constexpr long double kKronrodWeights[8] = {
    0.022935322010529224963732008058970L, 0.063092092629978553290700663189204L,
    0.104790010322250183839876322541518L, 0.140653259715525918745189590510238L,
    0.169004726639267902826583426598550L, 0.190350578064785409913256402421014L,
    0.204432940075298892414161999234649L, 0.209482141084727828012999174891714L};
// The 7-point Gauss rule on the odd Kronrod nodes (1, 3, 5, and the centre).
constexpr long double kGaussWeights[4] = {
    0.129484966168869693270611432679082L, 0.279705391489276667901467771423780L,
    0.381830050505118944950369775488975L, 0.417959183673469387755102040816327L};

struct Piece {
    long double a, b;
    long double value;
    long double error;      // of the rule: shrinks as the piece is split
    long double rounding;   // of the sum and the evaluations: does not
    bool operator<(const Piece& other) const { return error < other.error; }
};

template <typename F>
Piece KronrodPiece(F& f, long double a, long double b, long double evaluationError) {
    const long double c = 0.5L * (a + b);
    const long double h = 0.5L * (b - a);
    const long double fc = f(c);
    long double kronrod = kKronrodWeights[7] * fc;
    long double gauss = kGaussWeights[3] * fc;
    long double magnitude = kKronrodWeights[7] * std::fabs(fc);
    long double values[15];
    values[7] = fc;
    for (int k = 0; k < 7; ++k) {
        const long double x = h * kKronrodNodes[k];
        const long double upper = f(c + x);
        const long double lower = f(c - x);
        values[k] = upper;
        values[14 - k] = lower;
        kronrod += kKronrodWeights[k] * (upper + lower);
        magnitude += kKronrodWeights[k] * (std::fabs(upper) + std::fabs(lower));
        if (k % 2 == 1) gauss += kGaussWeights[k / 2] * (upper + lower);
    }
    // QUADPACK's estimate: the difference of the two rules, scaled down where
    // it is small against the integrand's variation about its mean.
    const long double mean = 0.5L * kronrod;
    long double spread = kKronrodWeights[7] * std::fabs(fc - mean);
    for (int k = 0; k < 7; ++k)
        spread += kKronrodWeights[k] * (std::fabs(values[k] - mean) + std::fabs(values[14 - k] - mean));
    spread *= std::fabs(h);
    long double error = std::fabs((kronrod - gauss) * h);
    if (spread != 0.0L && error != 0.0L) error = spread * std::min(1.0L, std::pow(200.0L * error / spread, 1.5L));
    magnitude *= std::fabs(h);
    // Rounding in the sum, and the evaluations' own error.
    return {a, b, kronrod * h, error, (50.0L * kEpsilon + evaluationError) * magnitude};
}

struct Integral {
    long double value = 0.0L;
    long double error = 0.0L;
};

// The path as a function of its parameter, the points where it is cut into
// pieces to begin with, and the error of one evaluation relative to the
// integrand's size.
struct Path {
    std::function<long double(long double)> f;
    std::vector<long double> breaks;
    long double evaluationError = 1e-18L;
};

// Splits the worst piece until the estimate meets the tolerance relative to
// the whole, or the budget is spent; the estimate says how far it got.
Integral Integrate(Path& path, long double relativeTolerance) {
    std::priority_queue<Piece> pieces;
    for (std::size_t i = 0; i + 1 < path.breaks.size(); ++i)
        if (path.breaks[i + 1] > path.breaks[i])
            pieces.push(KronrodPiece(path.f, path.breaks[i], path.breaks[i + 1], path.evaluationError));
    const auto total = [&pieces] {
        Integral sum;
        long double rounding = 0.0L;
        auto copy = pieces;
        while (!copy.empty()) {
            sum.value += copy.top().value;
            sum.error += copy.top().error;
            rounding += copy.top().rounding;
            copy.pop();
        }
        return std::pair{sum, rounding};
    };
    auto [sum, rounding] = total();
    constexpr int kMaxSplits = 2000;
    for (int split = 0; split < kMaxSplits && !pieces.empty(); ++split) {
        // Splitting cannot go below the rounding of the sum and the
        // evaluations' own error.
        if (sum.error <= std::max(relativeTolerance * std::fabs(sum.value), 0.1L * rounding)) break;
        const Piece worst = pieces.top();
        const long double middle = 0.5L * (worst.a + worst.b);
        // A piece too short to split further keeps its estimate.
        if (!(middle > worst.a && middle < worst.b)) break;
        pieces.pop();
        const Piece left = KronrodPiece(path.f, worst.a, middle, path.evaluationError);
        const Piece right = KronrodPiece(path.f, middle, worst.b, path.evaluationError);
        pieces.push(left);
        pieces.push(right);
        sum.value += left.value + right.value - worst.value;
        sum.error += left.error + right.error - worst.error;
        rounding += left.rounding + right.rounding - worst.rounding;
    }
    // Summed afresh so that rounding in the running totals cannot build up.
    std::tie(sum, rounding) = total();
    sum.error += rounding;
    return sum;
}

// ---------------------------------------------------------------------------
// The Hankel function.

// H0(1)(z) ~ sqrt(2/(pi z)) e^(i(z - pi/4)) sum_k i^k a_k / z^k, with
// a_k = (-1)^k (1^2 3^2 ... (2k-1)^2) / (k! 8^k); the series is cut at its
// smallest term, about e^(-2|z|) of the sum: 2e-15 from |z| = 17 on.
Complex HankelAsymptotic(const Complex& z) {
    Complex term = 1.0L;
    Complex sum = 1.0L;
    const Complex step = Complex(0.0L, -1.0L) / (8.0L * z);
    long double previous = 1.0L;  // |term|^2
    for (int k = 1; k < 200; ++k) {
        const long double odd = 2.0L * k - 1.0L;
        const Complex next = term * step * (odd * odd / k);
        const long double size = std::norm(next);
        if (size >= previous) break;
        term = next;
        sum += term;
        previous = size;
        if (size < 1e-48L * std::norm(sum)) break;
    }
    return std::sqrt(2.0L / (kPi * z)) * std::exp(Complex(0.0L, 1.0L) * (z - kPi / 4.0L)) * sum;
}

// H0(1) = J0 + i Y0 from their power series, for |z| up to 5, where no term
// exceeds H0(1) by more than 10^4:
//   J0 = sum_k t_k, t_k = (-z^2/4)^k / (k!)^2,
//   Y0 = (2/pi) ((ln(z/2) + gamma) J0 - sum_k H_k t_k), H_k = 1 + 1/2 + ... + 1/k.
Complex HankelSeries(const Complex& z) {
    constexpr long double kEulerGamma = 0.577215664901532860606512090082402431L;
    const Complex quarter = -0.25L * z * z;
    Complex term = 1.0L;
    Complex J0 = 1.0L;
    Complex harmonicSum = 0.0L;
    long double harmonic = 0.0L;
    for (int k = 1; k < 100; ++k) {
        term *= quarter / static_cast<long double>(k * k);
        harmonic += 1.0L / k;
        J0 += term;
        harmonicSum += harmonic * term;
        if (std::norm(term) * harmonic * harmonic < 1e-48L * std::norm(J0)) break;
    }
    const Complex Y0 = (2.0L / kPi) * ((std::log(0.5L * z) + kEulerGamma) * J0 - harmonicSum);
    return J0 + Complex(0.0L, 1.0L) * Y0;
}

// H0(1)(z) = (2/(i pi)) K0(-i z), and K0(w), the integral of e^(-w cosh t)
// over t from 0 to infinity, taken along the path on which w (cosh t - 1) =
// |w| x^2 is real: with psi = arg w,
//   K0(w) = 2 e^(-w) e^(-i psi/2) integral over x from 0 to infinity of
//           e^(-|w| x^2) / sqrt(x^2 e^(-i psi) + 2).
// Nothing oscillates there; the trapezoidal rule converges like e^(-2 pi a/h),
// a >= 1 the distance of the root's branch points from the real axis.
Complex HankelIntegral(const Complex& z) {
    const Complex w(z.imag(), -z.real());
    const long double size = std::abs(w);
    const long double psi = std::arg(w);
    const Complex turn = std::polar(1.0L, -psi);
    constexpr long double h = 0.12L;
    Complex sum = 0.5L / std::sqrt(Complex(2.0L, 0.0L));
    for (int m = 1; m < 10000; ++m) {
        const long double x = m * h;
        const long double weight = std::exp(-size * x * x);
        sum += weight / std::sqrt(x * x * turn + 2.0L);
        if (size * x * x > 62.0L) break;
    }
    const Complex K0 = 2.0L * h * std::exp(-w) * std::polar(1.0L, -0.5L * psi) * sum;
    return Complex(0.0L, -2.0L / kPi) * K0;
}

// ---------------------------------------------------------------------------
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

}  // namespace

std::complex<long double> HankelH0(std::complex<long double> z) {
    const long double size = std::abs(z);
    if (size >= 17.0L) return HankelAsymptotic(z);
    return size >= 5.0L ? HankelIntegral(z) : HankelSeries(z);
}

long double LowestDecayConstant(const MediumModel& model) { return LowestPole(MergedStack(model)); }

AccurateValue AccurateReflectanceEstimate(const MediumModel& model, long double rho) {
    const Stack stack = MergedStack(model);
    const long double kappa = LowestPole(stack);
    const long double z0 = stack.model.z0;
    // J0 is even: the distance's sign does not matter.
    rho = std::fabs(rho);
    // Asked for 1e-12, three orders within what is reported.
    constexpr long double kTolerance = 1e-12L;
    std::vector<long double> realAlpha;
    std::vector<Complex> complexAlpha;
    const Complex i(0.0L, 1.0L);
    Path path;
    if (rho == 0.0L) {
        // J0(0) = 1: the integrand is F(s) s/(2 pi) itself, positive, and gone
        // by s z0 = 56.
        const long double sEnd = 56.0L / z0;
        path.f = [&](long double s) { return SurfaceFactorOf<long double>(stack, s, realAlpha); };
        path.breaks = {0.0L};
        for (long double b = sEnd / 4096.0L; b < sEnd; b *= 2.0L) path.breaks.push_back(b);
        path.breaks.push_back(sEnd);
    } else {
        // From i y1 below the lowest pole, out at 45 degrees. The integrand
        // there is of the size of e^(-y1 rho) and R of e^(-kappa rho): y1 is
        // kept within 2/rho of kappa, so that nothing cancels beyond e^2, and
        // at kappa/2 at most, away from the pole. Along the path H0(1) falls
        // like e^(-t rho/sqrt 2) and F like e^(-t z0/sqrt 2).
        const long double y1 = kappa - std::min(2.0L / rho, 0.5L * kappa);
        const Complex direction = std::polar(1.0L, kPi / 4.0L);
        const long double tMax = 62.0L * std::sqrt(2.0L) / (rho + z0);
        path.f = [&, y1, direction](long double t) {
            const Complex s = i * y1 + t * direction;
            return (SurfaceFactorOf<Complex>(stack, s, complexAlpha) * HankelH0(s * rho) * direction).real();
        };
        path.breaks = {0.0L};
        const long double finest = std::max(tMax / 1024.0L, std::min(tMax, kappa - y1) / 16.0L);
        for (long double b = tMax / 2.0L; b > finest; b /= 2.0L) path.breaks.push_back(b);
        path.breaks.push_back(tMax);
        std::sort(path.breaks.begin(), path.breaks.end());
    }
    const Integral result = Integrate(path, kTolerance);
    return {result.value, result.error};
}

long double AccurateReflectanceAt(const MediumModel& model, long double rho) {
    const AccurateValue value = AccurateReflectanceEstimate(model, rho);
    ClearFloatingPointFlags();
    // Ten times the estimate must stay within what may be reported.
    const long double bound = value.R >= 1e-12L ? 1e-9L : 1e-6L;
    if (!(value.R > 0.0L) || !(10.0L * value.error <= bound * value.R)) RefuseValue(rho, value);
    return value.R;
}

}  // namespace nlayered
