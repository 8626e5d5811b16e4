#include "model/SharedPath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "model/SurfaceResponse.h"
#include "numerics/Elementary.h"
#include "numerics/FloatingPoint.h"
#include "numerics/Hankel.h"
#include "numerics/Quadrature.h"

namespace nlayered {
FastStack FastStackOf(const LayeredStack& stack) {
    const MediumModel& m = stack.model;
    FastStack fast{&m, stack.sourceLayer, stack.zbBottom, {}, 0.0, 0.0};
    for (std::int32_t i = 0; i < m.layerCount; ++i) fast.lift.push_back(Fast(stack.absorption[i] / m.D[i]));
    fast.fluenceWeight = static_cast<double>((1.0L - m.Rphi) * 0.25L);
    fast.fluxWeight = static_cast<double>((1.0L - m.RJ) * 0.5L);
    return fast;
}

Fast FastFactor(const FastStack& stack, const Fast& s, std::vector<Fast>& alpha) {
    const std::size_t N = stack.lift.size();
    alpha.resize(N);
    const Fast s2 = s * s;
    for (std::size_t i = 0; i < N; ++i) alpha[i] = SqrtOf(s2 + stack.lift[i]);
    const TopSurfaceOf<Fast> top =
        TopSurfaceResponse<Fast, false>(*stack.model, alpha.data(), stack.sourceLayer, stack.zbBottom);
    constexpr double kInverseTwoPiDouble = 0.15915494309189533577;
    return (stack.fluenceWeight * top.phi + stack.fluxWeight * top.j) * s * kInverseTwoPiDouble;
}

namespace {

// |z| for the estimates: hypot's care for the last bit costs more than the
// solution's arithmetic, and plain squares would underflow long before the
// values do.
double Size(const Fast& z) {
    const double a = std::fabs(z.real()), b = std::fabs(z.imag());
    const double large = std::max(a, b);
    if (large == 0.0) return 0.0;
    const double ratio = std::min(a, b) / large;
    return large * std::sqrt(1.0 + ratio * ratio);
}

// Rounding in a sum of terms, and a solution's own error, relative to the
// sizes involved: the extended path's 50 and 10 units of its last place,
// carried over to double.
constexpr double kSumRounding = 50.0 * DBL_EPSILON;
constexpr double kEvaluationError = 10.0 * DBL_EPSILON;

// The two paths shared by the distances from `nearest` to `farthest`, as the
// accurate path's (model/BackTransform.h) but for the lower one: that path
// must stay right of the cone in which the fourth quadrant's poles can lie,
// and a straight line from -i y1 does so only at a shallow angle when the
// cone is wide, where its kernel falls slowly and oscillates throughout. It
// runs level instead, below every pole, to where the cone's edge lies at the
// poles' least height, and turns down there beside the edge. Both leave the
// axis as close to the pole as the farthest distance wants, and run as far as
// the nearest one's kernel needs.
struct SharedPaths {
    double y1;
    Fast up;              // the upper path's direction
    double corner;        // the lower path's level stretch
    Fast down;            // its direction beyond
    std::vector<double> upperBreaks, lowerBreaks;

    Fast At(int path, double t) const {
        if (path == 0) return Fast(0.0, y1) + t * up;
        return t <= corner ? Fast(t, -y1) : Fast(corner, -y1) + (t - corner) * down;
    }
    Fast Direction(int path, double t) const { return path == 0 ? up : (t < corner ? Fast(1.0) : down); }
};

// Cuts halving from `end` down to `finest`, shifted by `offset`: the
// integrand turns fastest near a stretch's start.
std::vector<double> Breaks(double finest, double end, double offset = 0.0) {
    std::vector<double> inner;
    for (double b = end / 2.0; b > finest; b /= 2.0) inner.push_back(offset + b);
    std::vector<double> breaks = {offset};
    breaks.insert(breaks.end(), inner.rbegin(), inner.rend());
    breaks.push_back(offset + end);
    return breaks;
}

SharedPaths PathsFor(const PoleBounds& poles, long double nearest, long double farthest, long double z0) {
    const long double a = poles.height;
    const long double y1 = PathStart(a, farthest);
    const long double upAngle = kPi / 4.0L;
    const long double downAngle = poles.slope > 0.0L ? std::min(kPi / 4.0L, 0.9L * std::atan(1.0L / poles.slope))
                                                     : kPi / 4.0L;
    const auto reach = [&](long double rho, long double angle) {
        return 62.0L / (rho * std::sin(angle) + z0 * std::cos(angle));
    };
    SharedPaths paths;
    paths.y1 = static_cast<double>(y1);
    paths.up = Fast(std::polar(1.0L, upAngle));
    paths.down = Fast(std::polar(1.0L, -downAngle));
    paths.corner = static_cast<double>(poles.slope * a);
    const long double tFar = reach(farthest, upAngle);
    // The first piece as long as the distance to the pole, which is where
    // the integrand turns fastest; the adaptive rule splits it where that
    // is too coarse, and starting from fewer pieces costs a third less.
    const double finest = static_cast<double>(std::max(tFar / 64.0L, std::min(tFar, a - y1)));
    paths.upperBreaks = Breaks(finest, static_cast<double>(reach(nearest, upAngle)));
    // Level: the kernel keeps its size there, and F falls as it goes right.
    const double level = paths.corner;
    const double beyond = static_cast<double>(reach(nearest, downAngle));
    if (level > 0.0) {
        paths.lowerBreaks = Breaks(std::min(finest, level / 16.0), level);
        const std::vector<double> more = Breaks(std::min(finest * 16.0, beyond / 64.0), beyond, level);
        paths.lowerBreaks.insert(paths.lowerBreaks.end(), more.begin() + 1, more.end());
    } else {
        paths.lowerBreaks = Breaks(finest, beyond);
    }
    return paths;
}

// One piece of a path and, for every distance and number, the integrand's
// Kronrod sum over it with its estimate.
struct PieceOf {
    int path;
    double a, b;
};

constexpr int kPoints = 21;

struct Shared {
    const SharedPaths& paths;
    const std::vector<double>& rho;
    const FastIntegrand& integrand;

    // Values (Kronrod), errors and roundings on [a, b], distance-major: the
    // M numbers of distance j at j M .. j M + M - 1.
    void Evaluate(const PieceOf& piece, Fast* value, double* error, double* rounding) const {
        const std::size_t M = integrand.count;
        const double c = 0.5 * (piece.a + piece.b), h = 0.5 * (piece.b - piece.a);
        thread_local std::vector<Fast> numbers;
        numbers.resize(kPoints * M);
        // Point k < 10 at c + h x_k, 10 at c, k > 10 at c - h x_(20 - k).
        Fast s[kPoints], f[kPoints], kernel[kPoints];
        const bool up = piece.path == 0;
        // A piece lies on one stretch of its path: the corner is a break.
        const Fast direction = paths.Direction(piece.path, c);
        for (int k = 0; k < kPoints; ++k) {
            const double x = k < 10 ? h * kNodes21[k] : (k == 10 ? 0.0 : -h * kNodes21[20 - k]);
            s[k] = paths.At(piece.path, c + x);
            integrand.f(s[k], &numbers[k * M]);
        }
        for (std::size_t j = 0; j < rho.size(); ++j) {
            for (int k = 0; k < kPoints; ++k)
                // H0(2)(z) = conj(H0(1)(conj z)) on the lower path.
                kernel[k] = (up ? HankelH0(s[k] * rho[j]) : std::conj(HankelH0(std::conj(s[k]) * rho[j]))) * direction;
            for (std::size_t q = 0; q < M; ++q) {
                for (int k = 0; k < kPoints; ++k) f[k] = numbers[k * M + q] * kernel[k];
                Fast kronrod = kKronrod21[10] * f[10];
                Fast gauss = 0.0;
                double magnitude = kKronrod21[10] * Size(f[10]);
                for (int k = 0; k < 10; ++k) {
                    kronrod += kKronrod21[k] * (f[k] + f[20 - k]);
                    magnitude += kKronrod21[k] * (Size(f[k]) + Size(f[20 - k]));
                    if (k % 2 == 1) gauss += kGauss10[k / 2] * (f[k] + f[20 - k]);
                }
                // QUADPACK's estimate, as the extended path makes it.
                const Fast mean = 0.5 * kronrod;
                double spread = kKronrod21[10] * Size(f[10] - mean);
                for (int k = 0; k < 10; ++k) spread += kKronrod21[k] * (Size(f[k] - mean) + Size(f[20 - k] - mean));
                spread *= std::fabs(h);
                double e = Size((kronrod - gauss) * h);
                if (spread != 0.0 && e != 0.0) e = spread * std::min(1.0, std::pow(200.0 * e / spread, 1.5));
                const std::size_t at = j * M + q;
                value[at] = kronrod * h;
                error[at] = e;
                rounding[at] = (kSumRounding + kEvaluationError) * magnitude * std::fabs(h);
            }
        }
    }
};


constexpr int kMaxSplits = 400;

}  // namespace

std::vector<PathValue> IntegrateOnSharedPaths(const PoleBounds& poles, long double z0,
                                                std::span<const long double> rho, const FastIntegrand& integrand,
                                                std::span<const long double> enough, bool mirrored) {
    const std::size_t m = rho.size(), M = integrand.count, width = m * M;
    std::vector<double> floor(width, 0.0);
    for (std::size_t c = 0; c < width && c < enough.size(); ++c)
        floor[c] = static_cast<double>(std::min(enough[c], 1e300L));
    std::vector<PathValue> out(width);
    if (m == 0) return out;
    long double nearest = std::fabs(rho[0]), farthest = nearest;
    std::vector<double> distances;
    for (const long double r : rho) {
        nearest = std::min(nearest, std::fabs(r));
        farthest = std::max(farthest, std::fabs(r));
        distances.push_back(static_cast<double>(std::fabs(r)));
    }
    const SharedPaths paths = PathsFor(poles, nearest, farthest, z0);
    const Shared shared{paths, distances, integrand};

    std::vector<PieceOf> pieces;
    std::vector<Fast> value;
    std::vector<double> error, rounding;
    const auto add = [&](const PieceOf& piece) {
        pieces.push_back(piece);
        value.resize(pieces.size() * width);
        error.resize(pieces.size() * width);
        rounding.resize(pieces.size() * width);
        const std::size_t at = (pieces.size() - 1) * width;
        shared.Evaluate(piece, &value[at], &error[at], &rounding[at]);
    };
    ClearFloatingPointFlags();
    for (int path = 0; path < (mirrored ? 1 : 2); ++path) {
        const std::vector<double>& breaks = path == 0 ? paths.upperBreaks : paths.lowerBreaks;
        for (std::size_t i = 0; i + 1 < breaks.size(); ++i)
            if (breaks[i + 1] > breaks[i]) add({path, breaks[i], breaks[i + 1]});
    }
    std::vector<Fast> total(width);
    std::vector<double> totalError(width), totalRounding(width), target(width), aim(width), relative(width);
    const auto sum = [&] {
        SumPieces(pieces.size(), width, value, error, rounding, total, totalError, totalRounding);
        // Each number is held to 1e-12 of the larger of itself and its
        // distance's first number (the value): a derivative far larger than
        // R does not spend R's accuracy, and one all but 0 is held to R's size.
        for (std::size_t c = 0; c < width; ++c)
            aim[c] = static_cast<double>(kBackTransformTolerance) *
                     (mirrored ? std::max(std::fabs(total[c].real()), std::fabs(total[c - c % M].real()))
                               : std::max(std::abs(total[c]), std::abs(total[c - c % M])));
        for (std::size_t c = 0; c < width; ++c) relative[c] = aim[c];
        for (std::size_t c = 0; c < width; ++c) aim[c] = std::max(aim[c], floor[c]);
    };
    for (int split = 0; split <= kMaxSplits; ++split) {
        sum();
        // Splitting cannot go below the rounding of the sum and the
        // evaluations' own error.
        bool open = false;
        for (std::size_t c = 0; c < width; ++c) {
            const double tolerance = std::max(aim[c], 0.1 * totalRounding[c]);
            target[c] = totalError[c] > tolerance ? std::max(tolerance, kSmallestFast) : 0.0;
            open = open || target[c] > 0.0;
        }
        if (!open || split == kMaxSplits) break;
        const std::size_t worst = WorstPiece(error, target, pieces.size());
        const PieceOf piece = pieces[worst];
        const double middle = 0.5 * (piece.a + piece.b);
        if (!(middle > piece.a && middle < piece.b)) break;
        // The worst piece becomes the left half in place, the right half is
        // added.
        pieces[worst].b = middle;
        shared.Evaluate(pieces[worst], &value[worst * width], &error[worst * width], &rounding[worst * width]);
        add({piece.path, middle, piece.b});
    }
    const bool faulted = FaultRaisedBy(total, totalError, totalRounding);
    ClearFloatingPointFlags();
    for (std::size_t c = 0; c < width; ++c) {
        // J0 = (H0(1) + H0(2))/2: half the sum of the two paths, or the real
        // part of the one whose mirror image is the other.
        const long double half = mirrored ? 1.0L : 0.5L;
        const Complex v = mirrored ? Complex(total[c].real()) : half * Complex(total[c].real(), total[c].imag());
        const long double e = half * (static_cast<long double>(totalError[c]) + totalRounding[c]);
        const long double size = half * static_cast<long double>(relative[c]) / kBackTransformTolerance;
        out[c] = PathVerdict(v, e, size, floor[c], faulted);
    }
    return out;
}

PathValue PathVerdict(const Complex& v, long double e, long double size, double floor, bool faulted) {
    const bool inRange = size > kSmallestFast;
    const bool usable = !faulted && std::isfinite(e) && std::isfinite(std::abs(v));
    const bool relativeMet = inRange && e <= 2.0L * kBackTransformTolerance * size;
    const bool floorMet = e + (inRange ? 0.0L : 1e-190L) <= floor;
    return {{v, e}, usable && (inRange || floorMet), usable && (relativeMet || floorMet)};
}

void SumPieces(std::size_t pieces, std::size_t width, const std::vector<Fast>& value, const std::vector<double>& error,
               const std::vector<double>& rounding, std::vector<Fast>& total, std::vector<double>& totalError,
               std::vector<double>& totalRounding) {
    total.assign(width, Fast(0.0));
    totalError.assign(width, 0.0);
    totalRounding.assign(width, 0.0);
    for (std::size_t p = 0; p < pieces; ++p)
        for (std::size_t c = 0; c < width; ++c) {
            total[c] += value[p * width + c];
            totalError[c] += error[p * width + c];
            totalRounding[c] += rounding[p * width + c];
        }
}

std::size_t WorstPiece(const std::vector<double>& error, const std::vector<double>& target, std::size_t pieces) {
    const std::size_t width = target.size();
    std::size_t worst = 0;
    double worstShare = -1.0;
    for (std::size_t p = 0; p < pieces; ++p)
        for (std::size_t c = 0; c < width; ++c)
            if (target[c] > 0.0 && error[p * width + c] / target[c] > worstShare) {
                worstShare = error[p * width + c] / target[c];
                worst = p;
            }
    return worst;
}

PreparedStack PrepareStack(const MediumModel& model) {
    PreparedStack prepared;
    prepared.merged = MergedStack(model);
    prepared.kappa = LowestPole(prepared.merged);
    // A model that faults here (a negative absorption) faults at every node:
    // reported once, with the design's message, before any node is taken.
    CheckFloatingPoint(prepared.kappa);
    return prepared;
}

PoleBounds PolesAt(const PreparedStack& prepared, const LayeredStack& shifted, Complex xi) {
    return BoundPoles(shifted, prepared.kappa, xi);
}

LayeredStack ShiftedStack(const PreparedStack& prepared, Complex xi) {
    LayeredStack stack = prepared.merged;
    const Complex shift = xi / kSpeedOfLight;
    for (std::size_t i = 0; i < stack.absorption.size(); ++i) {
        const long double n = stack.model.n[i];
        stack.absorption[i] = stack.model.mua[i] + shift * (n == 0.0L ? 1.4L : n);
    }
    return stack;
}

namespace {

ComplexValue AccurateValue(const LayeredStack& stack, const PoleBounds& poles, long double rho,
                           long double enough = 0.0L) {
    const long double z0 = stack.model.z0;
    std::vector<Complex> alpha;
    std::vector<Path<Complex>> paths;
    if (rho == 0.0L) {
        const long double sEnd = 56.0L / z0;
        Path<Complex> axis;
        axis.f = [&](long double s) { return SurfaceFactorOf<Complex>(stack, Complex(s), alpha); };
        axis.breaks = GeometricBreaks(std::min(sEnd, poles.height) / 64.0L, sEnd);
        paths.push_back(std::move(axis));
        const Integral<Complex> result = Integrate(paths, kBackTransformTolerance, enough);
        return {result.value, result.error};
    }
    const PolePaths beside = PathsBesidePoles(poles, rho, z0);
    Path<Complex> upper, lower;
    upper.f = [&](long double t) {
        const Complex s = beside.Upper(t);
        return SurfaceFactorOf<Complex>(stack, s, alpha) * HankelH0(s * rho) * beside.up;
    };
    lower.f = [&](long double t) {
        const Complex s = beside.Lower(t);
        // H0(2)(z) = conj(H0(1)(conj z)).
        return SurfaceFactorOf<Complex>(stack, s, alpha) * std::conj(HankelH0(std::conj(s) * rho)) * beside.down;
    };
    upper.breaks = beside.upperBreaks;
    lower.breaks = beside.lowerBreaks;
    paths.push_back(std::move(upper));
    paths.push_back(std::move(lower));
    // Both paths' sum is twice the value.
    const Integral<Complex> result = Integrate(paths, kBackTransformTolerance, 2.0L * enough);
    return {0.5L * result.value, 0.5L * result.error};
}

// The value's integrand, F(s) s/(2 pi), on the shared paths in double.
std::vector<PathValue> FastValues(const LayeredStack& stack, const PoleBounds& poles, std::span<const long double> rho,
                                  std::span<const long double> enough = {}, bool mirrored = false) {
    const FastStack fastStack = FastStackOf(stack);
    const FastIntegrand integrand{1, [&fastStack, alpha = std::vector<Fast>()](const Fast& s, Fast* out) mutable {
                                      out[0] = FastFactor(fastStack, s, alpha);
                                  }};
    return IntegrateOnSharedPaths(poles, stack.model.z0, rho, integrand, enough, mirrored);
}

}  // namespace

ComplexValue AccurateLaplaceValue(const PreparedStack& prepared, long double rho, Complex xi) {
    const LayeredStack stack = ShiftedStack(prepared, xi);
    return AccurateValue(stack, BoundPoles(stack, prepared.kappa, xi), std::fabs(rho));
}

std::vector<PathValue> FastLaplaceValues(const PreparedStack& prepared, std::span<const long double> rho,
                                         Complex xi) {
    const LayeredStack stack = ShiftedStack(prepared, xi);
    return FastValues(stack, BoundPoles(stack, prepared.kappa, xi), rho);
}

std::optional<ComplexValue> FastSteadyValue(const PreparedStack& prepared, long double rho) {
    const long double distance[1] = {rho};
    return FastSteadyValues(prepared, distance)[0];
}

std::vector<std::optional<ComplexValue>> FastSteadyValues(const PreparedStack& prepared,
                                                          std::span<const long double> rho) {
    const LayeredStack& stack = prepared.merged;
    std::vector<long double> distances;
    for (const long double r : rho) distances.push_back(std::fabs(r));
    std::vector<std::optional<ComplexValue>> out(rho.size());
    if (rho.empty()) return out;
    const std::vector<PathValue> values =
        FastValues(stack, BoundPoles(stack, prepared.kappa, 0.0L), distances, {}, true);
    for (std::size_t k = 0; k < rho.size(); ++k)
        if (values[k].vouched) out[k] = values[k].value;
    return out;
}

std::vector<ComplexValue> LaplaceDomainEstimates(const PreparedStack& prepared, std::span<const long double> rho,
                                                 Complex xi, std::span<const long double> enough) {
    const LayeredStack stack = ShiftedStack(prepared, xi);
    const PoleBounds poles = BoundPoles(stack, prepared.kappa, xi);
    std::vector<ComplexValue> out(rho.size());
    std::vector<std::size_t> fast;  // the distances the shared paths take
    std::vector<long double> distances, floors;
    for (std::size_t j = 0; j < rho.size(); ++j)
        if (rho[j] != 0.0L) {
            fast.push_back(j);
            distances.push_back(rho[j]);
            floors.push_back(j < enough.size() ? enough[j] : 0.0L);
        }
    const std::vector<PathValue> shared = fast.empty() ? std::vector<PathValue>() : FastValues(stack, poles, distances, floors);
    std::vector<bool> done(rho.size(), false), candidate(rho.size(), false);
    for (std::size_t i = 0; i < fast.size(); ++i) {
        const std::size_t j = fast[i];
        // Otherwise a candidate, kept where the accurate path does no better.
        candidate[j] = shared[i].usable;
        done[j] = shared[i].vouched;
        if (candidate[j]) out[j] = shared[i].value;
    }
    for (std::size_t j = 0; j < rho.size(); ++j) {
        if (done[j]) continue;
        const ComplexValue accurate =
            AccurateValue(stack, poles, std::fabs(rho[j]), j < enough.size() ? enough[j] : 0.0L);
        if (!candidate[j] || accurate.error <= out[j].error) out[j] = accurate;
    }
    return out;
}

}  // namespace nlayered
