#include "model/Jacobian.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <queue>
#include <string>
#include <utility>

#include "boundary/Fresnel_Integrale.h"
#include "model/BackTransform.h"
#include "model/DeepSource.h"
#include "model/Domains.h"
#include "model/FrequencyTable.h"
#include "model/Gauss_weight.h"
#include "model/Jet.h"
#include "model/Reflectance.h"
#include "model/TimeDomain.h"
#include "numerics/FloatingPoint.h"
#include "numerics/GaussLegendre.h"
#include "numerics/Parallel.h"
#include "numerics/RunError.h"

namespace nlayered {
namespace {

constexpr int kMusp = 0, kMua = 1, kIndex = 2, kThickness = 3;

std::size_t ParameterCount(const MediumModel& model) {
    return static_cast<std::size_t>(model.layerCount) * kParametersPerLayer;
}

// What a relative change of each parameter is measured against: the
// derivatives' errors are judged in units of R per this much of it.
std::vector<long double> ParameterScales(const MediumModel& model) {
    std::vector<long double> scale(ParameterCount(model));
    for (std::int32_t i = 0; i < model.layerCount; ++i) {
        const long double coefficients = model.musp[i] + model.mua[i];
        scale[4 * i + kMusp] = coefficients;
        scale[4 * i + kMua] = coefficients;
        scale[4 * i + kIndex] = model.n[i] == 0.0L ? 1.4L : model.n[i];
        scale[4 * i + kThickness] = model.thickness[i] > 0.0L ? model.thickness[i] : 1.0L / coefficients;
    }
    return scale;
}

// ---------------------------------------------------------------------------
// The Fresnel moments' slopes in n, through the same 480-point rule as the
// moments themselves, its nodes moving with the critical angle.

struct Slope {
    long double v, d;
};
Slope operator+(Slope a, Slope b) { return {a.v + b.v, a.d + b.d}; }
Slope operator-(Slope a, Slope b) { return {a.v - b.v, a.d - b.d}; }
Slope operator*(Slope a, Slope b) { return {a.v * b.v, a.d * b.v + a.v * b.d}; }
Slope operator/(Slope a, Slope b) {
    const long double q = a.v / b.v;
    return {q, (a.d - q * b.d) / b.v};
}
Slope Constant(long double c) { return {c, 0.0L}; }
Slope Sin(Slope x) { return {std::sin(x.v), std::cos(x.v) * x.d}; }
Slope Cos(Slope x) { return {std::cos(x.v), -std::sin(x.v) * x.d}; }
Slope ArcSin(Slope x) { return {std::asin(x.v), x.d / std::sqrt(1.0L - x.v * x.v)}; }

Slope FresnelReflectanceSlope(Slope n, Slope theta) {
    const Slope cosTheta = Cos(theta);
    const Slope cosThetaT = Cos(ArcSin(n * Sin(theta)));
    const Slope pNum = n * cosThetaT - cosTheta;
    const Slope pDen = n * cosThetaT + cosTheta;
    const Slope sNum = n * cosTheta - cosThetaT;
    const Slope sDen = n * cosTheta + cosThetaT;
    const Slope half = Constant(0.5L);
    return half * (pNum * pNum) / (pDen * pDen) + half * (sNum * sNum) / (sDen * sDen);
}

struct MomentSlopes {
    long double Rphi, RJ;
};

// d Rphi/dn and d RJ/dn. At n = 1 the critical angle has no finite slope and
// the moments have a kink: NaN, as documented.
MomentSlopes ComputeMomentSlopes(long double index) {
    if (index == 1.0L) {
        const long double nan = std::numeric_limits<long double>::quiet_NaN();
        return {nan, nan};
    }
    const Slope n{index, 1.0L};
    const Slope thetaC = index > 1.0L ? ArcSin(Constant(1.0L) / n) : Constant(1.5707963267948966192564L);
    const Slope c = thetaC * Constant(0.5L);
    const auto& rule = GaussLegendre480;
    Slope Iphi = Constant(0.0L), IJ = Constant(0.0L);
    for (std::size_t k = 0; k < rule.nodes.size(); ++k) {
        const Slope t = c * Constant(rule.nodes[k]);
        const Slope w = Constant(rule.weights[k]);
        for (const Slope theta : {c + t, c - t}) {
            const Slope R = FresnelReflectanceSlope(n, theta);
            const Slope cs = Cos(theta), sn = Sin(theta);
            Iphi = Iphi + w * R * cs * Constant(2.0L) * sn;
            IJ = IJ + w * R * cs * cs * Constant(3.0L) * sn;
        }
    }
    Iphi = Iphi * c;
    IJ = IJ * c;
    const Slope sinC = Sin(thetaC), cosC = Cos(thetaC);
    const Slope Rphi = Iphi + Constant(1.0L) - sinC * sinC;
    const Slope RJ = cosC * cosC * cosC + IJ;
    return {Rphi.d, RJ.d};
}

// The slopes cost 960 Fresnel evaluations with their derivatives, far more
// than a spatial frequency or a node of a contour: the last few indices are
// kept per thread, as DeriveModel keeps the moments.
struct HeldSlopes {
    long double n;
    MomentSlopes slopes;
    FresnelMomentPair moments;
};

const HeldSlopes& SlopesHeld(long double index) {
    thread_local std::vector<HeldSlopes> held;
    for (const HeldSlopes& h : held)
        if (h.n == index) return h;
    HeldSlopes fresh{index, ComputeMomentSlopes(index), FresnelMoments(index)};
    ClearFloatingPointFlags();
    if (held.size() >= 4) held.erase(held.begin());
    held.push_back(fresh);
    return held.back();
}

MomentSlopes MomentSlopesOf(long double index) { return SlopesHeld(index).slopes; }

// ---------------------------------------------------------------------------
// The model's quantities as jets along directions first .. first + K - 1.

template <typename V, int K>
struct JetStack {
    using R = Jet<long double, K>;
    std::int32_t N = 0;
    std::int32_t k = 1;  // the source layer
    bool topIndexZero = false;
    // Real whatever the domain: only the absorption takes on time.
    std::vector<R> D, d, ratio;  // ratio[i] = (n_{i+1}/n_i)^2
    R z0, zbTop, zbBottom, wPhi, wJ;
    std::vector<Jet<V, K>> kappa2;  // (mua_i + shift n_i)/D_i
};

template <typename V, int K>
Jet<V, K> Widened(const Jet<long double, K>& x) {
    Jet<V, K> r;
    r.v = x.v;
    for (int c = 0; c < K; ++c) r.d[c] = x.d[c];
    return r;
}

template <typename V, int K>
JetStack<V, K> MakeJetStack(const MediumModel& m, std::size_t first, Complex shift,
                            const MomentSlopes& top, const MomentSlopes& bottom) {
    using J = Jet<long double, K>;
    const auto seeded = [first](long double value, std::size_t p) {
        J x(value);
        if (p >= first && p < first + K) x.d[p - first] = 1.0L;
        return x;
    };
    JetStack<V, K> s;
    const std::int32_t N = m.layerCount;
    s.N = N;
    s.k = SourceLayer(m);
    if (s.k < 1) throw RunError(kRangeCheckMessage);
    s.topIndexZero = m.n[0] == 0.0L;
    std::vector<J> musp, mua, n;
    for (std::int32_t i = 0; i < N; ++i) {
        musp.push_back(seeded(m.musp[i], 4 * i + kMusp));
        mua.push_back(seeded(m.mua[i], 4 * i + kMua));
        n.push_back(m.n[i] == 0.0L ? J(0.0L) : seeded(m.n[i], 4 * i + kIndex));
        s.d.push_back(seeded(m.thickness[i], 4 * i + kThickness));
        s.D.push_back(1.0L / (3.0L * musp[i]));
        // Time travels at c/n, and at c/1.4 for an index of 0.
        const J index = m.n[i] == 0.0L ? J(1.4L) : n[i];
        if constexpr (std::is_same_v<V, long double>) {
            s.kappa2.push_back((mua[i] + index * shift.real()) / s.D[i]);
        } else {
            Jet<V, K> absorption = Widened<V>(index);
            absorption *= shift;
            absorption += Widened<V>(mua[i]);
            s.kappa2.push_back(absorption / Widened<V>(s.D[i]));
        }
    }
    for (std::int32_t i = 0; i + 1 < N; ++i) {
        const J r = n[i + 1] / n[i];
        s.ratio.push_back(r * r);
    }
    s.z0 = 1.0L / (mua[0] + musp[0]);
    // Effective reflection and extrapolation distance of a surface from its
    // moments' values and slopes.
    const auto extrapolation = [&](std::int32_t i, long double Rphi, long double RJ, const MomentSlopes& slopes,
                                   J* wPhi, J* wJ) {
        J jRphi(Rphi), jRJ(RJ);
        if (m.n[i] != 0.0L)
            for (int c = 0; c < K; ++c) {
                jRphi.d[c] = slopes.Rphi * n[i].d[c];
                jRJ.d[c] = slopes.RJ * n[i].d[c];
            }
        const J Reff = (jRphi + jRJ) / ((2.0L - jRphi) + jRJ);
        const J A = (Reff + 1.0L) / (1.0L - Reff);
        if (wPhi) *wPhi = (1.0L - jRphi) * 0.25L;
        if (wJ) *wJ = (1.0L - jRJ) * 0.5L;
        return (2.0L * A) / (3.0L * musp[i]);
    };
    s.zbTop = extrapolation(0, m.Rphi, m.RJ, top, &s.wPhi, &s.wJ);
    if (N == 1) {
        s.zbBottom = s.zbTop;
    } else {
        // The bottom's moments themselves: the model keeps only its Reff.
        long double Rphi = 0.528985476868261L, RJ = 0.388782818429191L;
        if (m.n[N - 1] != 0.0L) {
            const FresnelMomentPair moments = SlopesHeld(m.n[N - 1]).moments;
            Rphi = moments.Rphi;
            RJ = moments.RJ;
        }
        s.zbBottom = extrapolation(N - 1, Rphi, RJ, bottom, nullptr, nullptr);
    }
    if (FaultRaisedBy(s.z0, s.zbTop, s.zbBottom)) ThrowOnFloatingPointFault();
    return s;
}

// A layer crossed as in TopSurfaceResponse, with every quantity a jet; the
// thickness and the index ratio are real.
template <typename V, int K>
struct JetCrossing {
    Jet<V, K> q, shrink;
};

template <typename V, int K>
JetCrossing<V, K> CrossLayer(const Jet<V, K>& num, const Jet<long double, K>& den, const Jet<V, K>& alpha,
                             const Jet<long double, K>& t) {
    const JetDecays<V, K> e = DecaysOf(2.0L * (alpha * t));
    const Jet<V, K> onePlus = 1.0L + e.full;
    const Jet<V, K> denominator = den * onePlus + num * e.oneMinus;
    return {(den * e.oneMinus + num * onePlus) / denominator, 2.0L * e.half / denominator};
}

template <typename V, int K>
Jet<V, K> Coth(const Jet<V, K>& x) {
    const JetDecays<V, K> e = DecaysOf(2.0L * x);
    return (1.0L + e.full) / e.oneMinus;
}

// F(s), the weighted fluence and flux at the top surface: the same solution as
// TopSurfaceResponse, every model quantity carrying its derivatives.
template <typename V, int K>
Jet<V, K> SurfaceJet(const JetStack<V, K>& m, const V& s, std::vector<Jet<V, K>>& alpha) {
    using J = Jet<V, K>;
    using R = Jet<long double, K>;
    const std::int32_t N = m.N, k = m.k;
    alpha.resize(static_cast<std::size_t>(N));
    const V s2 = s * s;
    for (std::int32_t i = 0; i < N; ++i) {
        J a = m.kappa2[i];
        a.v += s2;
        alpha[i] = JetSqrt(a);
    }
    CheckFloatingPoint(alpha);
    const auto& D = m.D;
    const auto& d = m.d;
    R zAbove(0.0L);
    for (std::int32_t i = 0; i < k - 1; ++i) zAbove += d[i];
    const R zBelow = zAbove + d[k - 1];
    const auto k_of = [&](std::int32_t i) { return alpha[i] * D[i]; };

    const J& alpha_1 = alpha[0];
    const R& t_1 = k == 1 ? m.z0 : d[0];
    const JetDecays<V, K> whole = DecaysOf(2.0L * (alpha_1 * (t_1 + m.zbTop)));
    const JetDecays<V, K> extrapolated = DecaysOf(2.0L * (alpha_1 * m.zbTop));
    const J decay_1 = JetExp(-(alpha_1 * t_1));
    const J inverseSinh = 1.0L / whole.oneMinus;
    J fluence = decay_1 * extrapolated.oneMinus * inverseSinh;
    J flux = decay_1 * (1.0L + extrapolated.full) * inverseSinh;
    J q = (1.0L + whole.full) * inverseSinh;
    CheckFloatingPoint(fluence, flux, q);
    for (std::int32_t i = 1; i <= k - 1; ++i) {
        const J flowIn = (k_of(i - 1) * q) / k_of(i);
        const JetCrossing<V, K> c = CrossLayer(flowIn, m.ratio[i - 1], alpha[i], i == k - 1 ? m.z0 - zAbove : d[i]);
        q = c.q;
        fluence *= c.shrink;
        flux *= c.shrink;
        CheckFloatingPoint(q, fluence, flux);
    }
    J p;
    if (k == N) {
        p = Coth(alpha[N - 1] * (zBelow - m.z0 + m.zbBottom));
    } else {
        p = Coth(alpha[N - 1] * (d[N - 1] + m.zbBottom));
        const R one(1.0L), zero(0.0L);
        for (std::int32_t i = N - 2; i >= k - 1; --i) {
            const R t = i == k - 1 ? zBelow - m.z0 : d[i];
            if (i == 0 && m.topIndexZero) {
                p = CrossLayer(k_of(1) * p / k_of(0), zero, alpha[0], t).q;
                continue;
            }
            p = CrossLayer((k_of(i + 1) * m.ratio[i] * p) / k_of(i), one, alpha[i], t).q;
        }
    }
    CheckFloatingPoint(p);
    const J atSource = 1.0L / (k_of(k - 1) * (q + p));
    const J phi = atSource * fluence;
    const J j = atSource * k_of(0) * flux;
    J F = phi * m.wPhi + j * m.wJ;
    CheckFloatingPoint(F);
    return F;
}

// ---------------------------------------------------------------------------
// Adaptive Gauss-Kronrod for a value with its derivatives, all judged by the
// largest: the same rule and splitting as Integrate.

template <typename W, int M>
struct Vec {
    std::array<W, M> c{};
    Vec& operator+=(const Vec& o) {
        for (int i = 0; i < M; ++i) c[i] += o.c[i];
        return *this;
    }
};
template <typename W, int M> Vec<W, M> operator+(Vec<W, M> a, const Vec<W, M>& b) { return a += b; }
template <typename W, int M> Vec<W, M> operator-(Vec<W, M> a, const Vec<W, M>& b) {
    for (int i = 0; i < M; ++i) a.c[i] -= b.c[i];
    return a;
}
template <typename W, int M> Vec<W, M> operator*(long double w, Vec<W, M> a) {
    for (int i = 0; i < M; ++i) a.c[i] *= w;
    return a;
}
template <typename W, int M>
struct VecPiece {
    long double a, b;
    Vec<W, M> value;
    std::array<long double, M> error, rounding;
};

template <typename W, int M, typename F>
VecPiece<W, M> KronrodVec(F& f, long double a, long double b) {
    using V = Vec<W, M>;
    const long double c = 0.5L * (a + b), h = 0.5L * (b - a);
    V values[15];
    values[7] = f(c);
    V kronrod = kKronrodWeights[7] * values[7];
    V gauss = kGaussWeights[3] * values[7];
    for (int k = 0; k < 7; ++k) {
        const long double x = h * kKronrodNodes[k];
        values[k] = f(c + x);
        values[14 - k] = f(c - x);
        kronrod += kKronrodWeights[k] * (values[k] + values[14 - k]);
        if (k % 2 == 1) gauss += kGaussWeights[k / 2] * (values[k] + values[14 - k]);
    }
    const V mean = 0.5L * kronrod;
    VecPiece<W, M> piece{a, b, h * kronrod, {}, {}};
    // Each component's own estimate, as Integrate forms it; sizes as
    // sqrt(norm), which spares hypot's care for a range these never reach.
    const auto size = [](const W& x) -> long double {
        if constexpr (std::is_same_v<W, long double>)
            return std::fabs(x);
        else
            return std::sqrt(std::norm(x));
    };
    for (int i = 0; i < M; ++i) {
        long double spread = kKronrodWeights[7] * size(values[7].c[i] - mean.c[i]);
        long double magnitude = kKronrodWeights[7] * size(values[7].c[i]);
        for (int k = 0; k < 7; ++k) {
            spread += kKronrodWeights[k] * (size(values[k].c[i] - mean.c[i]) + size(values[14 - k].c[i] - mean.c[i]));
            magnitude += kKronrodWeights[k] * (size(values[k].c[i]) + size(values[14 - k].c[i]));
        }
        spread *= std::fabs(h);
        long double e = size((kronrod.c[i] - gauss.c[i]) * h);
        if (spread != 0.0L && e != 0.0L) e = spread * std::min(1.0L, std::pow(200.0L * e / spread, 1.5L));
        piece.error[i] = e;
        piece.rounding[i] = (50.0L * kEpsilon + 1e-18L) * magnitude * std::fabs(h);
    }
    return piece;
}

template <typename W, int M>
struct VecPath {
    std::function<Vec<W, M>(long double)> f;
    std::vector<long double> breaks;
};

template <typename W, int M>
struct VecIntegral {
    Vec<W, M> value;
    std::array<long double, M> error{};  // each component's
};

// Splits the worst piece until every component meets the tolerance relative
// to the larger of itself and the value (component 0): a derivative far
// larger than R does not spend R's accuracy, and one all but 0 is held to R's
// size.
template <typename W, int M>
VecIntegral<W, M> IntegrateVec(std::vector<VecPath<W, M>>& paths, long double tolerance) {
    std::vector<std::pair<VecPiece<W, M>, std::size_t>> pieces;
    for (std::size_t p = 0; p < paths.size(); ++p)
        for (std::size_t i = 0; i + 1 < paths[p].breaks.size(); ++i)
            if (paths[p].breaks[i + 1] > paths[p].breaks[i])
                pieces.push_back({KronrodVec<W, M>(paths[p].f, paths[p].breaks[i], paths[p].breaks[i + 1]), p});
    const auto total = [&pieces] {
        VecIntegral<W, M> sum;
        std::array<long double, M> rounding{};
        for (const auto& [piece, path] : pieces) {
            sum.value += piece.value;
            for (int i = 0; i < M; ++i) {
                sum.error[i] += piece.error[i];
                rounding[i] += piece.rounding[i];
            }
        }
        return std::pair{sum, rounding};
    };
    for (int split = 0; split < 2000 && !pieces.empty(); ++split) {
        // Summed afresh each time: a few dozen pieces of a few components.
        const auto [sum, rounding] = total();
        std::array<long double, M> allowed{};
        bool met = true;
        for (int i = 0; i < M; ++i) {
            allowed[i] = tolerance * std::max(std::abs(sum.value.c[i]), std::abs(sum.value.c[0]));
            if (sum.error[i] > std::max(allowed[i], 0.1L * rounding[i])) met = false;
        }
        if (met) break;
        // The worst piece by the components' errors against what each may have.
        std::size_t worst = 0;
        long double worstRatio = -1.0L;
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            long double ratio = 0.0L;
            for (int i = 0; i < M; ++i)
                if (allowed[i] > 0.0L) ratio = std::max(ratio, pieces[k].first.error[i] / allowed[i]);
            if (ratio > worstRatio) {
                worstRatio = ratio;
                worst = k;
            }
        }
        const auto [piece, path] = pieces[worst];
        const long double middle = 0.5L * (piece.a + piece.b);
        if (!(middle > piece.a && middle < piece.b)) break;
        auto& f = paths[path].f;
        pieces[worst] = {KronrodVec<W, M>(f, piece.a, middle), path};
        pieces.push_back({KronrodVec<W, M>(f, middle, piece.b), path});
    }
    auto [sum, rounding] = total();
    for (int i = 0; i < M; ++i) sum.error[i] += rounding[i];
    return sum;
}

// ---------------------------------------------------------------------------
// The passes: all 4N directions in one where N <= 4, else in groups of 16.
// One pass costs the value's exponentials and square roots once, and one
// adaptive integration; each further direction only multiplications.

template <typename F>
void ForEachPass(std::size_t count, const F& pass) {
    for (std::size_t first = 0; first < count;) {
        const std::size_t left = count - first;
        if (left <= 4)
            pass(std::integral_constant<int, 4>{}, first);
        else if (left <= 8)
            pass(std::integral_constant<int, 8>{}, first);
        else if (left <= 12)
            pass(std::integral_constant<int, 12>{}, first);
        else
            pass(std::integral_constant<int, 16>{}, first);
        first += std::min<std::size_t>(left, 16);
    }
}

struct Slopes {
    MomentSlopes top, bottom;
};

Slopes SurfaceSlopes(const MediumModel& m) {
    Slopes s{{0.0L, 0.0L}, {0.0L, 0.0L}};
    if (m.n[0] != 0.0L) s.top = MomentSlopesOf(m.n[0]);
    if (m.layerCount > 1 && m.n[m.layerCount - 1] != 0.0L) s.bottom = MomentSlopesOf(m.n[m.layerCount - 1]);
    return s;
}

// The stack for the path's poles: merged, as the values see it.
struct PathStack {
    LayeredStack stack;
    long double kappa;
};

// "Die Ableitung der Reflexion <place> nach <parameter> der Schicht <i>".
[[noreturn]] void RefuseDerivative(const std::string& place, std::size_t p, long double size, long double error) {
    static const char* const kNames[] = {"musp", "mua", "n", "der Dicke"};
    RefuseUnvouched("Die Ableitung der Reflexion " + place + " nach " + kNames[p % 4] + " der Schicht " +
                        std::to_string(p / 4 + 1),
                    size, error);
}

// Value and 4N derivatives of one integration, the derivatives scaled back,
// with the error of each (of R, and of each derivative times its scale).
template <typename W>
struct Integrated {
    W R{};
    std::vector<W> J;
    long double errorR = 0.0L;
    std::vector<long double> error;  // of scale_p dR/dp
    std::vector<long double> scale;
};

// Refuses unless R and every derivative are vouched for, each against the
// larger of |R| and its own scaled size.
template <typename W>
void VouchFor(const Integrated<W>& result, const std::string& where) {
    const long double size = std::abs(result.R);
    if (!Vouched(size, result.errorR)) RefuseUnvouched("Die Reflexion " + where, size, result.errorR);
    for (std::size_t p = 0; p < result.J.size(); ++p) {
        const long double own = std::max(size, std::abs(result.J[p]) * result.scale[p]);
        if (!Vouched(own, result.error[p])) RefuseDerivative(where, p, own, result.error[p]);
    }
}

// Runs the passes of an integration whose integrand, for directions
// first .. first + K - 1, is built by `paths(jetStack, scale)`.
template <typename W, typename MakePaths>
Integrated<W> IntegratePasses(const MediumModel& m, Complex shift, const MakePaths& makePaths) {
    const std::size_t P = ParameterCount(m);
    const Slopes slopes = SurfaceSlopes(m);
    Integrated<W> out;
    out.scale = ParameterScales(m);
    out.J.assign(P, W(0.0L));
    out.error.assign(P, 0.0L);
    ForEachPass(P, [&](auto width, std::size_t first) {
        constexpr int K = decltype(width)::value;
        // Off the real axis even the steady state's integrand is complex.
        const JetStack<Complex, K> stack = MakeJetStack<Complex, K>(m, first, shift, slopes.top, slopes.bottom);
        std::array<long double, K> scales{};
        for (int c = 0; c < K; ++c) scales[c] = first + c < P ? out.scale[first + c] : 0.0L;
        auto paths = makePaths(stack, scales);
        const auto integral = IntegrateVec(paths, kBackTransformTolerance);
        ClearFloatingPointFlags();
        out.R = integral.value.c[0];
        out.errorR = std::max(out.errorR, integral.error[0]);
        for (int c = 0; c < K; ++c)
            if (first + c < P) {
                out.J[first + c] = integral.value.c[1 + c] / out.scale[first + c];
                out.error[first + c] = integral.error[1 + c];
            }
    });
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------

std::vector<long double> AccurateSteadyJacobian(const MediumModel& model, long double rho, long double* value) {
    const LayeredStack merged = MergedStack(model);
    const long double kappa = LowestPole(merged);
    const long double z0 = model.z0;
    rho = std::fabs(rho);
    const Integrated<long double> result = IntegratePasses<long double>(
        model, 0.0L, [&](const auto& stack, const auto& scales) {
            constexpr int K = std::tuple_size_v<std::remove_cvref_t<decltype(scales)>>;
            using JV = Complex;
            using Out = Vec<long double, K + 1>;
            std::vector<VecPath<long double, K + 1>> paths(1);
            auto integrand = [&stack, scales, alpha = std::vector<Jet<JV, K>>()](const Complex& s,
                                                                                      const Complex& kernel) mutable {
                const Jet<JV, K> F = SurfaceJet(stack, s, alpha);
                const Complex factor = s * kInverseTwoPi * kernel;
                Out out;
                out.c[0] = (F.v * factor).real();
                for (int c = 0; c < K; ++c) out.c[1 + c] = (F.d[c] * factor).real() * scales[c];
                return out;
            };
            if (rho == 0.0L) {
                paths[0].f = [integrand](long double s) mutable { return integrand(Complex(s), 1.0L); };
                paths[0].breaks = AxisBreaks(z0);
            } else {
                DiagonalPath diagonal = SteadyPath(kappa, rho, z0);
                paths[0].f = [integrand, diagonal, rho](long double t) mutable {
                    const Complex s = diagonal.At(t);
                    return integrand(s, HankelH0(s * rho) * diagonal.direction);
                };
                paths[0].breaks = std::move(diagonal.breaks);
            }
            return paths;
        });
    VouchFor(result, "im Abstand rho = " + Decimal(rho, 10) + " mm");
    if (value) *value = result.R;
    return result.J;
}

namespace {

// Where the poles of F lie with time in the absorption (as in Domains.cpp).
struct PoleBounds {
    long double height, slope;
};

PoleBounds BoundPoles(const LayeredStack& stack, long double kappa, Complex xi) {
    const MediumModel& m = stack.model;
    long double rMin = 0.0L, rMax = 0.0L;
    for (std::int32_t i = 0; i < m.layerCount; ++i) {
        const long double r = (m.n[i] == 0.0L ? 1.4L : m.n[i]) / (kSpeedOfLight * m.D[i]);
        rMin = i == 0 ? r : std::min(rMin, r);
        rMax = i == 0 ? r : std::max(rMax, r);
    }
    const long double A = kappa * kappa + xi.real() * (xi.real() >= 0.0L ? rMin : rMax);
    const long double Bmin = xi.imag() * rMin, Bmax = xi.imag() * rMax;
    return {std::sqrt(0.5L * (std::hypot(A, Bmin) + A)), std::tan(0.5L * std::atan2(Bmax, A))};
}

// The Laplace transform's value and 4N derivatives at xi (Im xi >= 0), on the
// paths of LaplaceDomainEstimate.
Integrated<Complex> LaplaceJacobian(const MediumModel& model, long double rho, Complex xi) {
    const Complex shift = xi / kSpeedOfLight;
    const LayeredStack merged = MergedStack(model, shift);
    const PoleBounds poles = BoundPoles(merged, LowestPole(merged), xi);
    const long double z0 = model.z0;
    rho = std::fabs(rho);
    Integrated<Complex> result = IntegratePasses<Complex>(model, shift, [&](const auto& stack, const auto& scales) {
        constexpr int K = std::tuple_size_v<std::remove_cvref_t<decltype(scales)>>;
        using Out = Vec<Complex, K + 1>;
        std::vector<VecPath<Complex, K + 1>> paths;
        auto integrand = [&stack, scales, alpha = std::vector<Jet<Complex, K>>()](
                                   const Complex& s, const Complex& kernel) mutable {
            const Jet<Complex, K> F = SurfaceJet(stack, s, alpha);
            const Complex factor = s * kInverseTwoPi * kernel;
            Out out;
            out.c[0] = F.v * factor;
            for (int c = 0; c < K; ++c) out.c[1 + c] = F.d[c] * factor * scales[c];
            return out;
        };
        if (rho == 0.0L) {
            const long double sEnd = 56.0L / z0;
            VecPath<Complex, K + 1> axis;
            axis.f = [integrand](long double s) mutable { return integrand(Complex(s), 1.0L); };
            axis.breaks = GeometricBreaks(std::min(sEnd, poles.height) / 64.0L, sEnd);
            paths.push_back(std::move(axis));
            return paths;
        }
        const Complex i(0.0L, 1.0L);
        const long double a = poles.height;
        const long double y1 = PathStart(a, rho);
        const long double lowerAngle =
            poles.slope > 0.0L ? std::min(kPi / 4.0L, 0.9L * std::atan((a - y1) / (a * poles.slope))) : kPi / 4.0L;
        const Complex up = std::polar(1.0L, kPi / 4.0L);
        const Complex down = std::polar(1.0L, -lowerAngle);
        const long double tUp = 62.0L / (rho * std::sin(kPi / 4.0L) + z0 * std::cos(kPi / 4.0L));
        const long double tDown = 62.0L / (rho * std::sin(lowerAngle) + z0 * std::cos(lowerAngle));
        VecPath<Complex, K + 1> upper, lower;
        upper.f = [integrand, y1, up, i, rho](long double t) mutable {
            const Complex s = i * y1 + t * up;
            return 0.5L * integrand(s, HankelH0(s * rho) * up);
        };
        lower.f = [integrand, y1, down, i, rho](long double t) mutable {
            const Complex s = -i * y1 + t * down;
            return 0.5L * integrand(s, std::conj(HankelH0(std::conj(s) * rho)) * down);
        };
        const long double finest = std::min(tUp, a - y1) / 16.0L;
        upper.breaks = GeometricBreaks(std::max(tUp / 1024.0L, finest), tUp);
        lower.breaks = GeometricBreaks(std::max(tDown / 1024.0L, finest), tDown);
        paths.push_back(std::move(upper));
        paths.push_back(std::move(lower));
        return paths;
    });
    return result;
}

}  // namespace

std::vector<Complex> FrequencyDomainJacobian(const MediumModel& model, long double rho, long double omega,
                                             Complex* value) {
    Integrated<Complex> result = LaplaceJacobian(model, rho, Complex(0.0L, std::fabs(omega)));
    VouchFor(result, "im Abstand rho = " + Decimal(rho, 10) + " mm bei der Kreisfrequenz " + Decimal(omega, 10) +
                         " rad/ns");
    // Negative frequencies are the conjugates.
    if (omega < 0.0L) {
        result.R = std::conj(result.R);
        for (Complex& j : result.J) j = std::conj(j);
    }
    if (value) *value = result.R;
    return result.J;
}

std::vector<long double> SpatialFrequencyJacobian(const MediumModel& model, std::span<const long double> fx,
                                                  std::vector<long double>* value) {
    const std::size_t P = ParameterCount(model);
    const Slopes slopes = SurfaceSlopes(model);
    std::vector<long double> J(fx.size() * P);
    if (value) value->resize(fx.size());
    ForEachPass(P, [&](auto width, std::size_t first) {
        constexpr int K = decltype(width)::value;
        // The model's jets once for all frequencies.
        const JetStack<long double, K> stack = MakeJetStack<long double, K>(model, first, 0.0L, slopes.top, slopes.bottom);
        std::vector<Jet<long double, K>> alpha;
        for (std::size_t k = 0; k < fx.size(); ++k) {
            const Jet<long double, K> F = SurfaceJet(stack, 2.0L * kPi * fx[k], alpha);
            if (value) (*value)[k] = F.v;
            for (int c = 0; c < K; ++c)
                if (first + c < P) J[k * P + first + c] = F.d[c];
        }
    });
    ClearFloatingPointFlags();
    return J;
}

std::vector<long double> TimeResolvedJacobian(const MediumModel& model, long double rho,
                                              std::span<const long double> t, unsigned threads,
                                              std::vector<long double>* value) {
    const std::size_t P = ParameterCount(model);
    const std::vector<long double> scale = ParameterScales(model);
    // Every component's inversion asks for the transform at the same nodes
    // (the contours follow from the scales alone; only windows taken again
    // add nodes): each node's value and derivatives are computed once and
    // kept.
    struct Node {
        std::vector<Complex> components;  // R, then the scaled derivatives
        std::vector<long double> errors;
    };
    std::map<std::pair<long double, long double>, Node> nodes;
    std::mutex mutex;
    // Each derivative is inverted as the transform of R + scale dR/dp, a
    // curve of R's size or more: the inversion then judges it against that
    // size, as the result is judged, and takes no window again for a
    // derivative that is all but 0 (the last layer's thickness, say). R's own
    // inverse is taken off again afterwards, its error added.
    const auto component = [&](std::size_t index) {
        return [&, index](Complex xi) -> ComplexValue {
            const std::pair key{xi.real(), xi.imag()};
            const auto of = [index](const Node& node) -> ComplexValue {
                if (index == 0) return {node.components[0], node.errors[0]};
                return {node.components[index] + node.components[0], node.errors[index] + node.errors[0]};
            };
            {
                std::lock_guard lock(mutex);
                if (const auto found = nodes.find(key); found != nodes.end()) return of(found->second);
            }
            const Integrated<Complex> result = LaplaceJacobian(model, rho, xi);
            Node node;
            node.components.push_back(result.R);
            node.errors.push_back(result.errorR);
            for (std::size_t p = 0; p < P; ++p) {
                node.components.push_back(result.J[p] * scale[p]);
                node.errors.push_back(result.error[p]);
            }
            std::lock_guard lock(mutex);
            return of(nodes.emplace(key, std::move(node)).first->second);
        };
    };
    const LaplaceInversionScales scales = TimeDomainScales(model, rho);
    std::vector<std::vector<TimeValue>> inverted;
    for (std::size_t index = 0; index <= P; ++index) {
        inverted.push_back(InvertLaplaceTransform(component(index), scales, t, threads));
        if (index > 0)
            for (std::size_t i = 0; i < t.size(); ++i) {
                inverted[index][i].R -= inverted[0][i].R;
                inverted[index][i].error += inverted[0][i].error;
            }
    }
    // Vouched for as the values are: 10 times the estimate within 1e-8 of the
    // larger of |R| and the scaled derivative at that time, or of 1e-8 of
    // their largest over the times where they are smaller.
    std::vector<long double> J(t.size() * P);
    for (std::size_t index = 0; index <= P; ++index) {
        const auto own = [&](std::size_t i) {
            return std::max(std::fabs(inverted[0][i].R), std::fabs(inverted[index][i].R));
        };
        long double peak = 0.0L;
        for (std::size_t i = 0; i < t.size(); ++i) peak = std::max(peak, own(i));
        for (std::size_t i = 0; i < t.size(); ++i) {
            const long double error = inverted[index][i].error;
            if (10.0L * error > 1e-8L * std::max(own(i), 1e-8L * peak)) {
                ClearFloatingPointFlags();
                const std::string place =
                    "im Abstand rho = " + Decimal(rho, 10) + " mm zur Zeit t = " + Decimal(t[i], 10) + " ns";
                if (index == 0) RefuseUnvouched("Die Reflexion " + place, own(i), error);
                RefuseDerivative(place, index - 1, own(i), error);
            }
        }
    }
    for (std::size_t i = 0; i < t.size(); ++i) {
        for (std::size_t p = 0; p < P; ++p) J[i * P + p] = inverted[1 + p][i].R / scale[p];
    }
    if (value) {
        value->resize(t.size());
        for (std::size_t i = 0; i < t.size(); ++i) (*value)[i] = inverted[0][i].R;
    }
    return J;
}

namespace {

// The fixed rule's factors F(s) s/(2 pi) and their derivatives at its 960
// points, in the rule's order: [point][0] the value, [point][1 + p] dR/dp's.
struct JetTable {
    std::vector<long double> s;
    std::vector<long double> factors;  // 960 x (1 + P)
    bool failed = false;
};

JetTable ComputeJetTable(const MediumModel& model, unsigned threads) {
    JetTable table;
    const std::size_t P = ParameterCount(model);
    const std::size_t width = 1 + P;
    table.s = IntegrationPoints(UpperIntegrationLimit(model));
    const std::size_t count = table.s.size();
    table.factors.assign(count * width, 0.0L);
    const Slopes slopes = SurfaceSlopes(model);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    ForEachPass(P, [&](auto passWidth, std::size_t first) {
        constexpr int K = decltype(passWidth)::value;
        const JetStack<long double, K> stack =
            MakeJetStack<long double, K>(model, first, 0.0L, slopes.top, slopes.bottom);
        next = 0;
        constexpr std::size_t kChunk = 16;
        RunOnAllCores(
            [&] {
                std::vector<Jet<long double, K>> alpha;
                for (;;) {
                    const std::size_t begin = next.fetch_add(1) * kChunk;
                    if (begin >= count || failed) return;
                    for (std::size_t j = begin; j < std::min(begin + kChunk, count); ++j) {
                        try {
                            const long double s = table.s[j];
                            const Jet<long double, K> F = SurfaceJet(stack, s, alpha);
                            const long double scale = s * kInverseTwoPi;
                            long double* row = &table.factors[j * width];
                            row[0] = F.v * scale;
                            for (int c = 0; c < K; ++c)
                                if (first + c < P) row[1 + first + c] = F.d[c] * scale;
                        } catch (...) {
                            // The accurate path decides, faults and all.
                            failed = true;
                            SetFloatingPointMode();
                            return;
                        }
                    }
                }
            },
            threads);
    });
    table.failed = failed;
    ClearFloatingPointFlags();
    return table;
}

// The fixed rule's value and derivatives at rho, or nothing where the rule
// cannot vouch for all of them: beyond musp_1 rho = 30, or where any
// component's tail beyond s_max (estimated as DesignSumHolds estimates the
// value's) exceeds 5e-10 of the largest component, each derivative scaled by
// its parameter's scale.
bool JacobianFromTable(const MediumModel& model, const JetTable& table, const std::vector<long double>& scale,
                       long double rho, long double* J) {
    const long double r = std::fabs(rho);
    if (table.failed || !(model.musp[0] * r <= 30.0L)) return false;
    const std::size_t P = scale.size();
    const std::size_t width = 1 + P;
    const std::size_t count = table.s.size();
    const ThreadBesselJ0 J0;
    std::vector<long double> sum(width, 0.0L);
    const GaussLegendreRule<double>& rule = GaussLegendre960;
    for (std::size_t k = 0; k < rule.nodes.size(); ++k) {
        const long double w = static_cast<long double>(rule.weights[k]);
        const long double upper = J0(static_cast<double>(table.s[2 * k] * r));
        const long double lower = J0(static_cast<double>(table.s[2 * k + 1] * r));
        const long double* a = &table.factors[2 * k * width];
        const long double* b = &table.factors[(2 * k + 1) * width];
        for (std::size_t c = 0; c < width; ++c) sum[c] += w * (upper * a[c] + lower * b[c]);
    }
    const long double half = 0.5L * UpperIntegrationLimit(model);
    long double size = 0.0L;
    for (std::size_t c = 0; c < width; ++c) {
        sum[c] *= half;
        size = std::max(size, std::fabs(sum[c]) * (c == 0 ? 1.0L : scale[c - 1]));
    }
    if (FaultRaisedBy(sum)) {
        ClearFloatingPointFlags();
        return false;
    }
    const long double s_max = UpperIntegrationLimit(model);
    const long double phase = kPi * s_max * r;
    const long double envelope = phase > 2.0L ? std::sqrt(2.0L / phase) : 1.0L;
    const long double reach = envelope / std::sqrt(model.z0 * model.z0 + r * r);
    const long double* last = &table.factors[(count - 2) * width];
    for (std::size_t c = 0; c < width; ++c) {
        const long double tail = std::fabs(last[c]) * (c == 0 ? 1.0L : scale[c - 1]) * reach;
        if (!(tail <= 5e-10L * size)) return false;
    }
    for (std::size_t p = 0; p < P; ++p) J[p] = sum[1 + p];
    return true;
}

}  // namespace

std::vector<long double> SteadyJacobian(const MediumModel& model, std::span<const long double> rho, unsigned threads) {
    const std::size_t P = ParameterCount(model);
    const std::vector<long double> scale = ParameterScales(model);
    const JetTable table = ComputeJetTable(model, threads);
    std::vector<long double> J(rho.size() * P);
    std::vector<std::exception_ptr> errors(rho.size());
    std::atomic<std::size_t> next{0};
    RunOnAllCores(
        [&] {
            for (std::size_t k; (k = next.fetch_add(1)) < rho.size();) {
                try {
                    if (!JacobianFromTable(model, table, scale, rho[k], &J[k * P])) {
                        const std::vector<long double> row = AccurateSteadyJacobian(model, rho[k]);
                        std::copy(row.begin(), row.end(), J.begin() + static_cast<std::ptrdiff_t>(k * P));
                    }
                } catch (...) {
                    errors[k] = std::current_exception();
                    SetFloatingPointMode();
                }
            }
        },
        threads);
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
    return J;
}

}  // namespace nlayered
