#pragma once
// Adaptive Gauss-Kronrod integration with an error estimate, for real or
// complex integrands on paths given by a real parameter: one number at each
// point, or a value with its derivatives (several numbers, each held to the
// larger of its own size and the value's). It knows nothing of tissue.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <functional>
#include <queue>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

namespace nlayered {

inline constexpr long double kEpsilon = 1.0842021724855044340e-19L;  // 2^-63

// Gauss-Kronrod with 10 and 21 points (QUADPACK's qk21), in double: the fast
// paths' rule. Its 21 points per piece resolve what the 15-point rule of the
// extended path needs half again as many pieces for. Nodes on the positive
// half, descending, the centre last.
inline constexpr double kNodes21[11] = {0.995657163025808080735527280689003, 0.973906528517171720077964012084452,
                                 0.930157491355708226001207180059508, 0.865063366688984510732096688423493,
                                 0.780817726586416897063717578345042, 0.679409568299024406234327365114874,
                                 0.562757134668604683339000099272694, 0.433395394129247190799265943165784,
                                 0.294392862701460198131126603103866, 0.148874338981631210884826001129720,
                                 0.0};
inline constexpr double kKronrod21[11] = {0.011694638867371874278064396062192, 0.032558162307964727478818972459390,
                                   0.054755896574351996031381300244580, 0.075039674810919952767043140916190,
                                   0.093125454583697605535065465083366, 0.109387158802297641899210590325805,
                                   0.123491976262065851077600525452120, 0.134709217311473325928054001771707,
                                   0.142775938577060080797094273138717, 0.147739104901338491374841515972068,
                                   0.149445554002916905664936468389821};
// The 10-point Gauss rule on the odd nodes.
inline constexpr double kGauss10[5] = {0.066671344308688137593568809893332, 0.149451349150580593145776339657697,
                                0.219086362515982043995534934228163, 0.269266719309996355091226921569469,
                                0.295524224714752870173892994651338};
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
// relative to the whole, or an absolute error that suffices (`enough`), or the
// budget is spent; the estimate says how far it got.
template <typename V>
Integral<V> Integrate(std::vector<Path<V>>& paths, long double relativeTolerance, long double enough = 0.0L) {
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
        if (sum.error <= std::max({relativeTolerance * std::abs(sum.value), 0.1L * rounding, enough})) break;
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

// ---------------------------------------------------------------------------
// Adaptive Gauss-Kronrod for a value with its derivatives, M numbers at each
// point: the same rule, estimates and splitting as Integrate, for each number.

// A path whose function writes the M numbers at a point of it.
template <typename W>
struct VecPath {
    std::function<void(long double, W*)> f;
    std::vector<long double> breaks;
};

template <typename W>
struct VecPiece {
    long double a, b;
    std::vector<W> value;
    std::vector<long double> error, rounding;
};

template <typename W>
VecPiece<W> KronrodVec(VecPath<W>& path, std::size_t M, long double a, long double b) {
    const long double c = 0.5L * (a + b), h = 0.5L * (b - a);
    thread_local std::vector<W> buffer;
    buffer.resize(15 * M);
    W* const values = buffer.data();
    path.f(c, values + 7 * M);
    for (int k = 0; k < 7; ++k) {
        const long double x = h * kKronrodNodes[k];
        path.f(c + x, values + k * M);
        path.f(c - x, values + (14 - k) * M);
    }
    // Sizes as sqrt(norm), which spares hypot's care for a range these never
    // reach.
    const auto size = [](const W& x) -> long double {
        if constexpr (std::is_same_v<W, long double>)
            return std::fabs(x);
        else
            return std::sqrt(std::norm(x));
    };
    VecPiece<W> piece{a, b, std::vector<W>(M), std::vector<long double>(M), std::vector<long double>(M)};
    for (std::size_t i = 0; i < M; ++i) {
        const auto at = [&](int k) -> const W& { return values[k * M + i]; };
        W kronrod = kKronrodWeights[7] * at(7);
        W gauss = kGaussWeights[3] * at(7);
        for (int k = 0; k < 7; ++k) {
            kronrod += kKronrodWeights[k] * (at(k) + at(14 - k));
            if (k % 2 == 1) gauss += kGaussWeights[k / 2] * (at(k) + at(14 - k));
        }
        const W mean = 0.5L * kronrod;
        long double spread = kKronrodWeights[7] * size(at(7) - mean);
        long double magnitude = kKronrodWeights[7] * size(at(7));
        for (int k = 0; k < 7; ++k) {
            spread += kKronrodWeights[k] * (size(at(k) - mean) + size(at(14 - k) - mean));
            magnitude += kKronrodWeights[k] * (size(at(k)) + size(at(14 - k)));
        }
        spread *= std::fabs(h);
        long double e = size((kronrod - gauss) * h);
        if (spread != 0.0L && e != 0.0L) e = spread * std::min(1.0L, std::pow(200.0L * e / spread, 1.5L));
        piece.value[i] = h * kronrod;
        piece.error[i] = e;
        piece.rounding[i] = (50.0L * kEpsilon + 1e-18L) * magnitude * std::fabs(h);
    }
    return piece;
}

template <typename W>
struct VecIntegral {
    std::vector<W> value;
    std::vector<long double> error;  // each number's
};

// Splits the worst piece until every number meets the tolerance relative to
// the larger of itself and the value (number 0), or the absolute error that
// suffices for it (`enough`, where given): a derivative far larger than R
// does not spend R's accuracy, and one all but 0 is held to R's size.
template <typename W>
VecIntegral<W> IntegrateVec(std::vector<VecPath<W>>& paths, std::size_t M, long double tolerance,
                            std::span<const long double> enough = {}) {
    std::vector<std::pair<VecPiece<W>, std::size_t>> pieces;
    for (std::size_t p = 0; p < paths.size(); ++p)
        for (std::size_t i = 0; i + 1 < paths[p].breaks.size(); ++i)
            if (paths[p].breaks[i + 1] > paths[p].breaks[i])
                pieces.push_back({KronrodVec<W>(paths[p], M, paths[p].breaks[i], paths[p].breaks[i + 1]), p});
    const auto total = [&pieces, M] {
        VecIntegral<W> sum{std::vector<W>(M, W(0.0L)), std::vector<long double>(M, 0.0L)};
        std::vector<long double> rounding(M, 0.0L);
        for (const auto& [piece, path] : pieces)
            for (std::size_t i = 0; i < M; ++i) {
                sum.value[i] += piece.value[i];
                sum.error[i] += piece.error[i];
                rounding[i] += piece.rounding[i];
            }
        return std::pair{sum, rounding};
    };
    // Running totals, kept up to date as pieces are split (a value that
    // cancels beyond the arithmetic can take the whole budget of splits,
    // and summing afresh each time made that quadratic), and summed afresh
    // at the end so that their rounding cannot build up.
    auto [sum, rounding] = total();
    const auto change = [&](const VecPiece<W>& piece, long double sign) {
        for (std::size_t i = 0; i < M; ++i) {
            sum.value[i] += sign * piece.value[i];
            sum.error[i] += sign * piece.error[i];
            rounding[i] += sign * piece.rounding[i];
        }
    };
    std::vector<long double> allowed(M);
    for (int split = 0; split < 2000 && !pieces.empty(); ++split) {
        bool met = true;
        for (std::size_t i = 0; i < M; ++i) {
            allowed[i] = tolerance * std::max(std::abs(sum.value[i]), std::abs(sum.value[0]));
            const long double floor = i < enough.size() ? enough[i] : 0.0L;
            if (sum.error[i] > std::max({allowed[i], 0.1L * rounding[i], floor})) met = false;
            allowed[i] = std::max(allowed[i], floor);
        }
        if (met) break;
        // The worst piece by the numbers' errors against what each may have.
        std::size_t worst = 0;
        long double worstRatio = -1.0L;
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            long double ratio = 0.0L;
            for (std::size_t i = 0; i < M; ++i)
                if (allowed[i] > 0.0L) ratio = std::max(ratio, pieces[k].first.error[i] / allowed[i]);
            if (ratio > worstRatio) {
                worstRatio = ratio;
                worst = k;
            }
        }
        const long double a = pieces[worst].first.a, b = pieces[worst].first.b;
        const std::size_t path = pieces[worst].second;
        const long double middle = 0.5L * (a + b);
        if (!(middle > a && middle < b)) break;
        change(pieces[worst].first, -1.0L);
        pieces[worst] = {KronrodVec<W>(paths[path], M, a, middle), path};
        pieces.push_back({KronrodVec<W>(paths[path], M, middle, b), path});
        change(pieces[worst].first, 1.0L);
        change(pieces.back().first, 1.0L);
    }
    std::tie(sum, rounding) = total();
    for (std::size_t i = 0; i < M; ++i) sum.error[i] += rounding[i];
    return sum;
}

}  // namespace nlayered
