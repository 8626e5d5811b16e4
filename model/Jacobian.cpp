#include "model/Jacobian.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "boundary/Fresnel_Integrale.h"
#include "model/BackTransform.h"
#include "model/DeepSource.h"
#include "model/DeriveModel.h"
#include "model/FixedRule.h"
#include "model/Gauss_weight.h"
#include "model/Jet.h"
#include "model/Reflectance.h"
#include "model/SharedPath.h"
#include "model/SteadyFactorTable.h"
#include "model/TimeDomain.h"
#include "numerics/Cancellation.h"
#include "numerics/Elementary.h"
#include "numerics/FloatingPoint.h"
#include "numerics/GaussLegendre.h"
#include "numerics/Hankel.h"
#include "numerics/Parallel.h"
#include "numerics/Quadrature.h"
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
// The Fresnel moments' slopes in n, through the moments' own rule and
// formulas (boundary/Fresnel_Integrale.h), its nodes moving with the
// critical angle.

struct Slope {
    long double v = 0.0L, d = 0.0L;
    Slope() = default;
    Slope(long double value, long double slope = 0.0L) : v(value), d(slope) {}  // NOLINT: constants mix freely
};
Slope operator+(Slope a, Slope b) { return {a.v + b.v, a.d + b.d}; }
Slope operator-(Slope a, Slope b) { return {a.v - b.v, a.d - b.d}; }
Slope operator*(Slope a, Slope b) { return {a.v * b.v, a.d * b.v + a.v * b.d}; }
Slope operator/(Slope a, Slope b) {
    const long double q = a.v / b.v;
    return {q, (a.d - q * b.d) / b.v};
}
Slope sin(Slope x) { return {std::sin(x.v), std::cos(x.v) * x.d}; }
Slope cos(Slope x) { return {std::cos(x.v), -std::sin(x.v) * x.d}; }
Slope ArcSin(Slope x) { return {nlayered::ArcSin(x.v), x.d / std::sqrt(1.0L - x.v * x.v)}; }
long double ValueOf(Slope x) { return x.v; }

struct MomentSlopes {
    long double Rphi, RJ;
};

// d Rphi/dn and d RJ/dn. At n = 1 the critical angle has no finite slope and
// the moments have a kink: 0 here, to keep NaN out of the integrations, and
// the column is marked NaN at the end (MarkKinks).
MomentSlopes ComputeMomentSlopes(long double index) {
    if (index == 1.0L) return {0.0L, 0.0L};
    const FresnelMomentsOf<Slope> moments = FresnelMomentsAt(Slope(index, 1.0L));
    return {moments.Rphi.d, moments.RJ.d};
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
    // The constants from the model's own derivation (model/DeriveModel.h),
    // carried as jets; the values were checked when the model was derived.
    const auto same = [](const J& x) { return x; };
    JetStack<V, K> s;
    const std::int32_t N = m.layerCount;
    s.N = N;
    s.k = SourceLayer(m);
    if (s.k < 1) throw RangeCheckError();
    s.topIndexZero = m.n[0] == 0.0L;
    std::vector<J> musp, mua, n;
    for (std::int32_t i = 0; i < N; ++i) {
        musp.push_back(seeded(m.musp[i], 4 * i + kMusp));
        mua.push_back(seeded(m.mua[i], 4 * i + kMua));
        n.push_back(m.n[i] == 0.0L ? J(0.0L) : seeded(m.n[i], 4 * i + kIndex));
        s.d.push_back(seeded(m.thickness[i], 4 * i + kThickness));
        s.D.push_back(DiffusionCoefficientOf(musp[i], same));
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
        // A top index of 0 crosses its interface the other way round (see
        // TopSurfaceResponse): its ratio is never formed.
        if (i == 0 && s.topIndexZero) {
            s.ratio.push_back(J(0.0L));
            continue;
        }
        const J r = n[i + 1] / n[i];
        s.ratio.push_back(r * r);
    }
    s.z0 = SourceDepthOf(mua[0], musp[0], same);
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
        if (wPhi) *wPhi = (1.0L - jRphi) * 0.25L;
        if (wJ) *wJ = (1.0L - jRJ) * 0.5L;
        return ExtrapolationDistanceOf(BoundaryFactorOf(EffectiveReflectionOf(jRphi, jRJ, same), same), musp[i], same);
    };
    s.zbTop = extrapolation(0, m.Rphi, m.RJ, top, &s.wPhi, &s.wJ);
    if (N == 1) {
        s.zbBottom = s.zbTop;
    } else {
        // The bottom's moments themselves: the model keeps only its Reff.
        long double Rphi = kDefaultRphi, RJ = kDefaultRJ;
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

// ---------------------------------------------------------------------------
// The directions in groups of at most 16: the jets' width, and the number of
// derivatives one integration carries beside the value (N <= 4: all at once).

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

// The index columns of a surface at n = 1, which has no derivative there: NaN
// in every row of 4N.
template <typename T>
void MarkKinks(const MediumModel& m, std::vector<T>& J) {
    const std::size_t P = ParameterCount(m);
    const std::size_t bottom = 4 * static_cast<std::size_t>(m.layerCount - 1) + kIndex;
    for (std::size_t row = 0; row + P <= J.size(); row += P) {
        if (m.n[0] == 1.0L) J[row + kIndex] = std::numeric_limits<long double>::quiet_NaN();
        if (m.n[m.layerCount - 1] == 1.0L) J[row + bottom] = std::numeric_limits<long double>::quiet_NaN();
    }
}

Slopes SurfaceSlopes(const MediumModel& m) {
    Slopes s{{0.0L, 0.0L}, {0.0L, 0.0L}};
    if (m.n[0] != 0.0L) s.top = MomentSlopesOf(m.n[0]);
    if (m.layerCount > 1 && m.n[m.layerCount - 1] != 0.0L) s.bottom = MomentSlopesOf(m.n[m.layerCount - 1]);
    return s;
}

// ---------------------------------------------------------------------------
// The values' solution differentiated in reverse (ReverseTopSurface): one
// sweep back through the layers gives dF with respect to each of the model's
// quantities (the decay constants' kappa_i^2, D_i, d_i, the index ratios, z0,
// the extrapolation distances and the moments' weights), whatever the number
// of layers, and their own derivatives with respect to the 4N parameters,
// which do not depend on s, are few per parameter. The jets above give those
// once per model.

// The quantities' values, and for each parameter the quantities it moves with
// their slopes. Quantity indices: the reverse sweep's (SurfaceAdjointsAt), with
// kappa2 in alpha's place, then wPhi and wJ.
template <typename V>
struct AdjointStack {
    using R = PrecisionOfT<V>;
    const MediumModel* model = nullptr;  // what the solution takes, as the values' solution does
    std::int32_t N = 0, k = 1;
    long double zbBottom = 0.0L;
    std::vector<V> kappa2;
    R wPhi = 0, wJ = 0;
    struct Term {
        std::uint32_t quantity;
        V slope;
    };
    std::vector<std::vector<Term>> terms;  // per parameter
};

template <typename V>
AdjointStack<V> MakeAdjointStack(const MediumModel& m, Complex shift, const Slopes& slopes) {
    AdjointStack<V> a;
    const std::size_t P = ParameterCount(m);
    a.terms.resize(P);
    ForEachPass(P, [&](auto width, std::size_t first) {
        constexpr int K = decltype(width)::value;
        const JetStack<V, K> s = MakeJetStack<V, K>(m, first, shift, slopes.top, slopes.bottom);
        const std::int32_t N = s.N;
        const auto add = [&](std::size_t quantity, const auto& jet) {
            for (int c = 0; c < K; ++c)
                if (first + c < P && jet.d[c] != 0.0L)
                    a.terms[first + c].push_back({static_cast<std::uint32_t>(quantity), V(jet.d[c])});
        };
        const SurfaceAdjointsAt at{static_cast<std::size_t>(N)};
        for (std::int32_t i = 0; i < N; ++i) {
            add(at.alpha(i), s.kappa2[i]);
            add(at.D(i), s.D[i]);
            add(at.d(i), s.d[i]);
            if (i + 1 < N) add(at.ratio(i), s.ratio[i]);
        }
        add(at.z0(), s.z0);
        add(at.zbTop(), s.zbTop);
        add(at.zbBottom(), s.zbBottom);
        add(at.size(), s.wPhi);
        add(at.size() + 1, s.wJ);
        if (first == 0) {
            a.model = &m;
            a.N = N;
            a.k = s.k;
            a.zbBottom = N == 1 ? m.zbTop : m.zbBottom;
            for (std::int32_t i = 0; i < N; ++i) a.kappa2.push_back(s.kappa2[i].v);
            a.wPhi = s.wPhi.v;
            a.wJ = s.wJ.v;
        }
    });
    return a;
}

// F(s), and dF/dp for every parameter into dF (P values): the values'
// own solution, recorded, and swept back once.
template <typename V>
V SurfaceAdjoint(const AdjointStack<V>& m, const V& s, V* dF) {
    using R = PrecisionOfT<V>;
    const std::int32_t N = m.N;
    thread_local std::vector<V> alpha, quantityBar;
    thread_local SurfaceRecord<V> record;
    alpha.resize(N);
    const V s2 = s * s;
    for (std::int32_t i = 0; i < N; ++i) alpha[i] = SqrtOf(V(s2 + m.kappa2[i]));
    CheckFloatingPoint(alpha);
    // The flags read once, as the values' own evaluations read them: where
    // one was raised, the solution is taken again step by step, so that the
    // first fault decides the message.
    TopSurfaceOf<V> top = TopSurfaceResponse<V, false, true>(*m.model, alpha.data(), m.k, m.zbBottom, &record);
    if (FaultRaisedBy(top.phi, top.j)) {
        ClearFloatingPointFlags();
        top = TopSurfaceResponse<V, true, true>(*m.model, alpha.data(), m.k, m.zbBottom, &record);
    }
    V F = top.phi * m.wPhi + top.j * m.wJ;
    CheckFloatingPoint(F);
    const SurfaceAdjointsAt at{static_cast<std::size_t>(N)};
    quantityBar.resize(at.size() + 2);
    ReverseTopSurface(*m.model, m.k, record, V(m.wPhi), V(m.wJ), quantityBar.data());
    for (std::int32_t i = 0; i < N; ++i) quantityBar[at.alpha(i)] /= R(2) * alpha[i];  // kappa2's
    quantityBar[at.size()] = top.phi;
    quantityBar[at.size() + 1] = top.j;
    for (std::size_t p = 0; p < m.terms.size(); ++p) {
        V sum = R(0);
        for (const auto& term : m.terms[p]) sum += quantityBar[term.quantity] * term.slope;
        dF[p] = sum;
    }
    CheckFloatingPoint(F);
    return F;
}

// "Die Ableitung der Reflexion <place> nach <parameter> der Schicht <i>".
[[noreturn]] void RefuseDerivative(const Wording& place, std::size_t p, long double size, long double error) {
    static const char* const kNames[] = {"musp", "mua", "n", "der Dicke"};
    static const char* const kEnglishNames[] = {"musp", "mua", "n", "the thickness"};
    const std::string layer = std::to_string(p / 4 + 1);
    RefuseUnvouched({"Die Ableitung der Reflexion " + place.german + " nach " + kNames[p % 4] + " der Schicht " + layer,
                     "The derivative of the reflectance " + place.english + " with respect to " +
                         kEnglishNames[p % 4] + " of layer " + layer},
                    size, error);
}

// "im Abstand rho = <rho> mm", with `more` after it (a frequency, a time).
Wording AtDistance(long double rho, const Wording& more = {}) {
    return {"im Abstand rho = " + Decimal(rho, 10) + " mm" + more.german,
            "at the distance rho = " + Decimal(rho, 10) + " mm" + more.english};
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
void VouchFor(const Integrated<W>& result, const Wording& where) {
    const long double size = std::abs(result.R);
    if (!Vouched(size, result.errorR))
        RefuseUnvouched({"Die Reflexion " + where.german, "The reflectance " + where.english}, size, result.errorR);
    for (std::size_t p = 0; p < result.J.size(); ++p) {
        const long double own = std::max(size, std::abs(result.J[p]) * result.scale[p]);
        if (!Vouched(own, result.error[p])) RefuseDerivative(where, p, own, result.error[p]);
    }
}

// Runs the integration whose integrand, the value and the scaled derivatives
// at each point, is built by `makePaths(stack, scales)`.
template <typename W, typename MakePaths>
Integrated<W> IntegrateAll(const MediumModel& m, Complex shift, const MakePaths& makePaths,
                           std::span<const long double> enough = {}) {
    const std::size_t P = ParameterCount(m);
    Integrated<W> out;
    out.scale = ParameterScales(m);
    // Off the real axis even the steady state's integrand is complex.
    const AdjointStack<Complex> stack = MakeAdjointStack<Complex>(m, shift, SurfaceSlopes(m));
    std::vector<VecPath<W>> paths = makePaths(stack, out.scale);
    const VecIntegral<W> integral = IntegrateVec(paths, P + 1, kBackTransformTolerance, enough);
    ClearFloatingPointFlags();
    out.R = integral.value[0];
    out.errorR = integral.error[0];
    for (std::size_t p = 0; p < P; ++p) {
        out.J.push_back(integral.value[1 + p] / out.scale[p]);
        out.error.push_back(integral.error[1 + p]);
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------

namespace {

// The Laplace transform's value and 4N derivatives at xi (Im xi >= 0), on the
// paths of LaplaceDomainEstimate.
using Fast = std::complex<double>;

// The same stack in double, for the shared paths.
AdjointStack<Fast> Narrowed(const AdjointStack<Complex>& given) {
    AdjointStack<Fast> a;
    a.model = given.model;
    a.N = given.N;
    a.k = given.k;
    a.zbBottom = given.zbBottom;
    for (const Complex& x : given.kappa2) a.kappa2.push_back(Fast(x));
    a.wPhi = static_cast<double>(given.wPhi);
    a.wJ = static_cast<double>(given.wJ);
    a.terms.resize(given.terms.size());
    for (std::size_t p = 0; p < given.terms.size(); ++p)
        for (const auto& term : given.terms[p]) a.terms[p].push_back({term.quantity, Fast(term.slope)});
    return a;
}

// The values and derivatives at every distance rho > 0 in double on the
// shared paths, their points shared by all: each distance's where every one
// of its numbers is vouched for there, nothing where the accurate path must
// take them.
std::vector<std::optional<Integrated<Complex>>> FastLaplaceJacobians(const MediumModel& model, const PoleBounds& poles,
                                                                    std::span<const long double> rho, Complex shift,
                                                                    std::span<const long double> enough = {},
                                                                    bool mirrored = false) {
    const std::size_t P = ParameterCount(model);
    std::vector<std::optional<Integrated<Complex>>> out(rho.size());
    const std::vector<long double> scale = ParameterScales(model);
    const AdjointStack<Fast> stack = Narrowed(MakeAdjointStack<Complex>(model, shift, SurfaceSlopes(model)));
    std::vector<double> scales;
    for (const long double one : scale) scales.push_back(static_cast<double>(one));
    const FastIntegrand integrand{
        P + 1, [&stack, &scales, dF = std::vector<Fast>(P)](const Fast& s, Fast* numbers) mutable {
            const Fast factor = s * 0.15915494309189533577;
            numbers[0] = SurfaceAdjoint(stack, s, dF.data()) * factor;
            for (std::size_t p = 0; p < dF.size(); ++p) numbers[1 + p] = dF[p] * factor * scales[p];
        }};
    std::vector<PathValue> values;
    try {
        values = IntegrateOnSharedPaths(poles, model.z0, rho, integrand, enough, mirrored);
    } catch (const RunError&) {
        // A fault in double, which the accurate path takes again in its own
        // precision (and raises again if it is the model's).
        ClearFloatingPointFlags();
        return out;
    }
    for (std::size_t j = 0; j < rho.size(); ++j) {
        const PathValue* own = &values[j * (P + 1)];
        bool vouched = true;
        for (std::size_t c = 0; c <= P; ++c) vouched = vouched && own[c].vouched;
        if (!vouched) continue;
        Integrated<Complex> one;
        one.scale = scale;
        one.R = own[0].value.R;
        one.errorR = own[0].value.error;
        for (std::size_t p = 0; p < P; ++p) {
            one.J.push_back(own[1 + p].value.R / scale[p]);
            one.error.push_back(own[1 + p].value.error);
        }
        out[j] = std::move(one);
    }
    return out;
}

// The value and derivatives in double on the shared paths, where every one
// of them is vouched for there; false where the accurate path must take them.
bool FastLaplaceJacobian(const MediumModel& model, const PoleBounds& poles, long double rho, Complex shift,
                         std::span<const long double> enough, Integrated<Complex>& out, bool mirrored = false) {
    const long double distance[1] = {rho};
    std::optional<Integrated<Complex>> one =
        std::move(FastLaplaceJacobians(model, poles, distance, shift, enough, mirrored)[0]);
    if (!one) return false;
    out = std::move(*one);
    return true;
}

Integrated<Complex> LaplaceJacobian(const MediumModel& model, const PreparedStack& prepared, long double rho,
                                    Complex xi, std::span<const long double> enough = {}) {
    const Complex shift = xi / kSpeedOfLight;
    const PoleBounds poles = PolesAt(prepared, ShiftedStack(prepared, xi), xi);
    const long double z0 = model.z0;
    rho = std::fabs(rho);
    if (rho > 0.0L) {
        Integrated<Complex> fast;
        if (FastLaplaceJacobian(model, poles, rho, shift, enough, fast)) return fast;
    }
    const auto makePaths = [&](const AdjointStack<Complex>& stack, const std::vector<long double>& scales) {
        std::vector<VecPath<Complex>> paths;
        auto integrand = [&stack, &scales, dF = std::vector<Complex>(scales.size())](
                             const Complex& s, const Complex& kernel, Complex* out) mutable {
            const Complex F = SurfaceAdjoint(stack, s, dF.data());
            const Complex factor = s * kInverseTwoPi * kernel;
            out[0] = F * factor;
            for (std::size_t p = 0; p < dF.size(); ++p) out[1 + p] = dF[p] * factor * scales[p];
        };
        if (rho == 0.0L) {
            const long double sEnd = 56.0L / z0;
            VecPath<Complex> axis;
            axis.f = [integrand](long double s, Complex* out) mutable { integrand(Complex(s), 1.0L, out); };
            axis.breaks = GeometricBreaks(std::min(sEnd, poles.height) / 64.0L, sEnd);
            paths.push_back(std::move(axis));
            return paths;
        }
        const PolePaths beside = PathsBesidePoles(poles, rho, z0);
        VecPath<Complex> upper, lower;
        upper.f = [integrand, beside, rho](long double t, Complex* out) mutable {
            const Complex s = beside.Upper(t);
            integrand(s, 0.5L * HankelH0(s * rho) * beside.up, out);
        };
        lower.f = [integrand, beside, rho](long double t, Complex* out) mutable {
            const Complex s = beside.Lower(t);
            integrand(s, 0.5L * std::conj(HankelH0(std::conj(s) * rho)) * beside.down, out);
        };
        upper.breaks = beside.upperBreaks;
        lower.breaks = beside.lowerBreaks;
        paths.push_back(std::move(upper));
        paths.push_back(std::move(lower));
        return paths;
    };
    return IntegrateAll<Complex>(model, shift, makePaths, enough);
}

}  // namespace

std::vector<long double> AccurateSteadyJacobian(const MediumModel& model, long double rho, long double* value) {
    const LayeredStack merged = MergedStack(model);
    const long double kappa = LowestPole(merged);
    const long double z0 = model.z0;
    rho = std::fabs(rho);
    // The shared path in double, where it vouches for the value and every
    // derivative, as the values themselves are taken: its lower half the
    // mirror image of its upper one in a real stack.
    if (rho > 0.0L && RaisedFloatingPointFaults() == 0) {
        Integrated<Complex> fast;
        if (FastLaplaceJacobian(model, BoundPoles(merged, kappa, 0.0L), rho, 0.0L, {}, fast, true)) {
            std::vector<long double> J;
            for (const Complex& j : fast.J) J.push_back(j.real());
            if (value) *value = fast.R.real();
            MarkKinks(model, J);
            return J;
        }
    }
    const Integrated<long double> result = IntegrateAll<long double>(
        model, 0.0L, [&](const AdjointStack<Complex>& stack, const std::vector<long double>& scales) {
            std::vector<VecPath<long double>> paths(1);
            auto integrand = [&stack, &scales, dF = std::vector<Complex>(scales.size())](
                                 const Complex& s, const Complex& kernel, long double* out) mutable {
                const Complex F = SurfaceAdjoint(stack, s, dF.data());
                const Complex factor = s * kInverseTwoPi * kernel;
                out[0] = (F * factor).real();
                for (std::size_t p = 0; p < dF.size(); ++p) out[1 + p] = (dF[p] * factor).real() * scales[p];
            };
            if (rho == 0.0L) {
                paths[0].f = [integrand](long double s, long double* out) mutable {
                    integrand(Complex(s), 1.0L, out);
                };
                paths[0].breaks = AxisBreaks(z0);
            } else {
                DiagonalPath diagonal = SteadyPath(kappa, rho, z0);
                paths[0].f = [integrand, diagonal, rho](long double t, long double* out) mutable {
                    const Complex s = diagonal.At(t);
                    integrand(s, HankelH0(s * rho) * diagonal.direction, out);
                };
                paths[0].breaks = std::move(diagonal.breaks);
            }
            return paths;
        });
    VouchFor(result, AtDistance(rho));
    if (value) *value = result.R;
    std::vector<long double> J = result.J;
    MarkKinks(model, J);
    return J;
}

std::vector<Complex> FrequencyDomainJacobian(const MediumModel& model, long double rho, long double omega,
                                             Complex* value) {
    Integrated<Complex> result = LaplaceJacobian(model, PrepareStack(model), rho, Complex(0.0L, std::fabs(omega)));
    VouchFor(result, AtDistance(rho, {" bei der Kreisfrequenz " + Decimal(omega, 10) + " rad/ns",
                                      " at the angular frequency " + Decimal(omega, 10) + " rad/ns"}));
    // Negative frequencies are the conjugates.
    if (omega < 0.0L) {
        result.R = std::conj(result.R);
        for (Complex& j : result.J) j = std::conj(j);
    }
    if (value) *value = result.R;
    MarkKinks(model, result.J);
    return result.J;
}

std::vector<long double> SpatialFrequencyJacobian(const MediumModel& model, std::span<const long double> fx,
                                                  std::vector<long double>* value) {
    const std::size_t P = ParameterCount(model);
    const Slopes slopes = SurfaceSlopes(model);
    std::vector<long double> J(fx.size() * P);
    if (value) value->resize(fx.size());
    // The model's quantities and slopes once for all frequencies.
    const AdjointStack<long double> stack = MakeAdjointStack<long double>(model, 0.0L, slopes);
    for (std::size_t k = 0; k < fx.size(); ++k) {
        ThrowIfCancelled();
        const long double F = SurfaceAdjoint(stack, 2.0L * kPi * fx[k], &J[k * P]);
        if (value) (*value)[k] = F;
    }
    ClearFloatingPointFlags();
    MarkKinks(model, J);
    return J;
}

namespace {

// The columns asked for (all where `wanted` is empty).
std::vector<std::size_t> ColumnsOf(std::size_t P, std::span<const bool> wanted) {
    std::vector<std::size_t> columns;
    for (std::size_t p = 0; p < P; ++p)
        if (wanted.empty() || (p < wanted.size() && wanted[p])) columns.push_back(p);
    return columns;
}

// From the peak down to the first light, no further than a time where R and
// every derivative are vouched to lie below 1e-12 of their peaks, and R
// below 1e-14 of its own: on the rising edge each derivative is R times
// about Q = A/t, and R falls like e^(-Q) before it, so every earlier one lies
// below 1e-12 of its peak and is given as 0.
FirstLightBelow BelowForColumns(std::size_t C) {
    return [C](const std::vector<TimeValue>& at, const std::vector<CurvePeak>& peaks) {
        if (std::fabs(at[0].R) > 1e-14L * peaks[0].R || 10.0L * at[0].error + std::fabs(at[0].R) > 1e-12L * peaks[0].R)
            return false;
        for (std::size_t c = 1; c <= C; ++c) {
            const long double error = std::min(at[c].error, at[C + c].error + at[0].error);
            if (10.0L * error + std::fabs(at[c].R) > 1e-12L * std::max(peaks[0].R, peaks[c].R)) return false;
        }
        return true;
    };
}

// Whether R and each derivative at one time are vouched for against the
// peaks given (of R, then of each scaled derivative): 10 times the estimate
// within 1e-8 of the larger of |R| and the derivative there, or within
// 1e-12 of the larger of R's peak and the derivative's; a derivative taken
// directly or as the difference of R + scale dR/dp and R, whichever is
// better.
bool VouchedAt(const std::vector<std::vector<TimeValue>>& inverted, std::size_t i, std::size_t C,
               const std::vector<long double>& peaks) {
    const TimeValue& R = inverted[0][i];
    if (10.0L * R.error > std::max(1e-8L * std::fabs(R.R), 1e-12L * peaks[0])) return false;
    for (std::size_t c = 1; c <= C; ++c) {
        const long double error = std::min(inverted[c][i].error, inverted[C + c][i].error + R.error);
        const long double own = std::max(std::fabs(R.R), std::fabs(inverted[c][i].R));
        if (10.0L * error > std::max(1e-8L * own, 1e-12L * std::max(peaks[0], peaks[c]))) return false;
    }
    return true;
}

}  // namespace

std::vector<long double> TimeResolvedJacobian(const MediumModel& model, long double rho,
                                              std::span<const long double> t, unsigned threads,
                                              std::vector<long double>* value, std::span<const bool> wanted) {
    const std::size_t P = ParameterCount(model);
    const std::vector<long double> scale = ParameterScales(model);
    // The columns asked for, C of them; the others are NaN.
    const std::vector<std::size_t> columns = ColumnsOf(P, wanted);
    const std::size_t C = columns.size(), G = 2 * C + 1;
    // The value, each scaled derivative scale dR/dp, and R plus each, on the
    // same contours, each node's value and derivatives computed at once. A
    // derivative is taken directly or as the difference of R + scale dR/dp
    // and R, whichever estimate is smaller: the direct one does not add R's
    // errors to its own; the difference serves a derivative that is all but
    // 0 at a time (the last layer's thickness early on), whose own curve is
    // then a small remainder of its terms while R + scale dR/dp is R's.
    const PreparedStack prepared = PrepareStack(model);
    const LaplaceTransforms components = [&](Complex xi, std::span<const long double> enough) {
        // `enough` is in the scaled derivatives' units, as the numbers are;
        // R + scale dR/dp asks for what R does. A column not asked for needs
        // nothing.
        std::vector<long double> own(P + 1, 0.0L);
        for (std::size_t p = 0; p < P; ++p) own[1 + p] = 1e300L;
        if (!enough.empty()) own[0] = enough[0];
        for (std::size_t c = 0; c < C; ++c) own[1 + columns[c]] = enough.empty() ? 0.0L : enough[1 + c];
        const Integrated<Complex> result = LaplaceJacobian(model, prepared, rho, xi, own);
        std::vector<ComplexValue> values;
        values.push_back({result.R, result.errorR});
        for (const std::size_t p : columns) values.push_back({result.J[p] * scale[p], result.error[p]});
        for (const std::size_t p : columns)
            values.push_back({result.R + result.J[p] * scale[p], result.errorR + result.error[p]});
        return values;
    };
    const LaplaceInversionScales scales = TimeDomainScales(model, rho);
    std::vector<std::vector<TimeValue>> inverted(G, std::vector<TimeValue>(t.size(), TimeValue{0.0L, 0.0L}));

    // Where every time is late (Q up to 4), they are taken on one set of
    // windows, as the curves take theirs: the bands from the peak down would
    // start windows of their own within them, two and a half times the nodes
    // at 3 mm. The values vouched for there against the largest of them
    // stand, and the rest, if any, are held to those peaks. Where some times
    // are early, a late pass of their own cost more than it saved (up to
    // twice the time at 9-30 mm), and the bands take every time as before.
    const long double distance[1] = {rho};
    const SharedLateTimes late = LateTimesOf(distance, {scales}, t);
    std::size_t positive = 0;
    for (const long double time : t) positive += std::isfinite(time) && time > 0.0L ? 1 : 0;
    std::vector<bool> stands(t.size(), false);
    std::vector<CurvePeak> known(G, CurvePeak{0.0L, 0.0L, false});
    if (!late.index.empty() && late.index.size() == positive) {
        const std::vector<std::vector<TimeValue>> values =
            InvertLaplaceTransforms(components, G, late.scales, late.times, threads, nullptr, C);
        std::vector<long double> peaks(G, 0.0L);
        for (std::size_t q = 0; q < G; ++q)
            for (std::size_t k = 0; k < late.times.size(); ++k)
                if (values[q][k].error <= 1e-9L * std::fabs(values[q][k].R) && std::fabs(values[q][k].R) > known[q].R)
                    known[q] = {std::fabs(values[q][k].R), late.times[k], false};
        for (std::size_t q = 0; q < G; ++q) peaks[q] = known[q].R;
        for (std::size_t k = 0; k < late.times.size(); ++k) {
            if (!VouchedAt(values, k, C, peaks)) continue;
            stands[late.index[k]] = true;
            for (std::size_t q = 0; q < G; ++q) inverted[q][late.index[k]] = values[q][k];
        }
    }
    std::vector<std::size_t> rest;
    std::vector<long double> restTimes;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (!stands[i]) {
            rest.push_back(i);
            restTimes.push_back(t[i]);
        }
    // R's peak over all times, asked for or not, as the values are held to.
    const BandedInversion banded =
        InvertFromThePeakDown(components, G, scales, restTimes, threads, C, BelowForColumns(C),
                              known[0].R > 0.0L ? std::span<const CurvePeak>(known) : std::span<const CurvePeak>());
    for (std::size_t q = 0; q < G; ++q)
        for (std::size_t k = 0; k < rest.size(); ++k) inverted[q][rest[k]] = banded.values[q][k];
    const long double peakOfR = std::max(banded.peaks[0].R, known[0].R);

    for (std::size_t c = 1; c <= C; ++c)
        for (std::size_t i = 0; i < t.size(); ++i) {
            const TimeValue difference = {inverted[C + c][i].R - inverted[0][i].R,
                                          inverted[C + c][i].error + inverted[0][i].error};
            if (difference.error < inverted[c][i].error) inverted[c][i] = difference;
        }
    // Vouched for as the values are: 10 times the estimate within 1e-8 of the
    // larger of |R| and the scaled derivative at that time, or within 1e-12 of
    // the larger of R's peak and their largest over the times asked for.
    std::vector<long double> J(t.size() * P, std::numeric_limits<long double>::quiet_NaN());
    for (std::size_t index = 0; index <= C; ++index) {
        const auto own = [&](std::size_t i) {
            return std::max(std::fabs(inverted[0][i].R), std::fabs(inverted[index][i].R));
        };
        long double peak = peakOfR;
        for (std::size_t i = 0; i < t.size(); ++i) peak = std::max(peak, own(i));
        for (std::size_t i = 0; i < t.size(); ++i) {
            const long double error = inverted[index][i].error;
            if (10.0L * error > std::max(1e-8L * own(i), 1e-12L * peak)) {
                ClearFloatingPointFlags();
                const Wording place = AtDistance(
                    rho, {" zur Zeit t = " + Decimal(t[i], 10) + " ns", " at the time t = " + Decimal(t[i], 10) + " ns"});
                if (index == 0)
                    RefuseUnvouched({"Die Reflexion " + place.german, "The reflectance " + place.english}, own(i), error);
                RefuseDerivative(place, columns[index - 1], own(i), error);
            }
        }
    }
    for (std::size_t i = 0; i < t.size(); ++i)
        for (std::size_t c = 0; c < C; ++c) J[i * P + columns[c]] = inverted[1 + c][i].R / scale[columns[c]];
    if (value) {
        value->resize(t.size());
        for (std::size_t i = 0; i < t.size(); ++i) (*value)[i] = inverted[0][i].R;
    }
    MarkKinks(model, J);
    return J;
}

namespace {

// The factors F(s) s/(2 pi) and their derivatives at a fixed rule's points
// (model/FixedRule.h), in the order the rule sums them: [0][point] the value,
// [1 + p][point] the derivatives along each parameter, each column's points
// together, as the sums take them. Real in the steady state, complex with
// time in the absorption (the frequency domain): the points are real either
// way, and so is J0.
template <typename V>
struct RuleTable {
    FixedRule rule;
    std::vector<V> factors;
    std::vector<long double> magnitude;  // each column's integral of |factor|, about
    bool failed = false;
};

// The factors computed on `stack` (W: V itself, or complex double for
// complex V, an eighth of extended precision's cost) and kept as V.
template <typename V, typename W>
RuleTable<V> ComputeRuleTable(const MediumModel& model, const AdjointStack<W>& stack, const FixedRule& rule,
                              unsigned threads) {
    RuleTable<V> table;
    table.rule = rule;
    const std::size_t P = ParameterCount(model);
    const std::size_t width = 1 + P;
    const std::size_t count = rule.s.size();
    table.factors.assign(count * width, V(0.0L));
    table.failed = static_cast<bool>(OnAllPoints(count, threads, [&](std::size_t j) {
        thread_local std::vector<W> dF;
        dF.resize(P);
        const long double s = rule.s[j];
        W F;
        if constexpr (std::is_same_v<W, V>) {
            F = SurfaceAdjoint(stack, W(s), dF.data());
        } else {
            // Double's range may not hold what extended precision's does: a
            // fault sends the table there.
            ClearFloatingPointFlags();
            F = SurfaceAdjoint(stack, W(static_cast<double>(s)), dF.data());
            CheckFloatingPoint(F, dF);
        }
        const long double scale = s * kInverseTwoPi;
        table.factors[j] = V(F) * scale;
        for (std::size_t p = 0; p < P; ++p) table.factors[(1 + p) * count + j] = V(dF[p]) * scale;
    }));
    // The accurate path decides where a point faulted, faults and all.
    if (table.failed) return table;
    table.magnitude.assign(width, 0.0L);
    // Sizes for the rounding test alone: the square root of the norm where it
    // is finite, without hypot's care for the last bit.
    const auto size = [](const V& x) {
        if constexpr (std::is_same_v<V, Complex>) {
            const long double n = std::norm(x);
            return std::isfinite(n) ? std::sqrt(n) : std::abs(x);
        } else {
            return std::fabs(x);
        }
    };
    for (std::size_t c = 0; c < width; ++c)
        for (std::size_t j = 0; j < count; ++j)
            table.magnitude[c] += rule.weight[j] * size(table.factors[c * count + j]);
    ClearFloatingPointFlags();
    return table;
}

// The steady state's table as the run computes it; the frequency domain's
// factors in double, which leave its sums within a tenth of J0's rounding,
// and in extended precision where double's range does not hold them.
template <typename V>
RuleTable<V> TableOf(const MediumModel& model, const AdjointStack<V>& stack, const FixedRule& rule,
                     unsigned threads) {
    if constexpr (std::is_same_v<V, Complex>) {
        RuleTable<V> fast = ComputeRuleTable<V>(model, Narrowed(stack), rule, threads);
        if (!fast.failed) return fast;
        ClearFloatingPointFlags();
    }
    return ComputeRuleTable<V>(model, stack, rule, threads);
}

// The rule's sums at rho, each column's.
template <typename V>
std::vector<V> RuleSums(const RuleTable<V>& table, long double r) {
    const std::size_t points = table.rule.s.size();
    const std::size_t width = table.factors.size() / points;
    // Each point's weight times J0 first, then one column at a time: its sum
    // stays in a register, where a sum per column kept in memory across the
    // points cost an extended-precision store and load per term, and its
    // points lie together.
    thread_local std::vector<long double> weighted;
    weighted = BesselValues(table.rule, r);
    for (std::size_t j = 0; j < points; ++j) weighted[j] *= table.rule.weight[j];
    std::vector<V> sum(width, V(0.0L));
    for (std::size_t c = 0; c < width; ++c) {
        const V* f = &table.factors[c * points];
        if constexpr (std::is_same_v<V, long double>) {
            long double S = 0.0L;
            for (std::size_t j = 0; j < points; ++j) S += weighted[j] * f[j];
            sum[c] = S;
        } else {
            long double re = 0.0L, im = 0.0L;
            for (std::size_t j = 0; j < points; ++j) {
                re += weighted[j] * f[j].real();
                im += weighted[j] * f[j].imag();
            }
            sum[c] = V(re, im);
        }
    }
    return sum;
}

// Whether what lies beyond the table's end is within 5e-10 of the larger of
// |R| and each column's own size (derivatives scaled by their parameters'
// scales, and never judged against a larger column): the run's own estimate
// of the value's tail (FixedRuleTail) from the outermost point's factors, by
// their moduli where they are complex.
template <typename V>
bool TailsWithin(const MediumModel& model, const RuleTable<V>& table, const std::vector<V>& sum,
                 const std::vector<long double>& scale, long double r) {
    const std::size_t points = table.rule.s.size();
    for (std::size_t c = 0; c < sum.size(); ++c) {
        const long double unit = c == 0 ? 1.0L : scale[c - 1];
        const long double size = std::max(std::abs(sum[0]), std::abs(sum[c]) * unit);
        const long double last = std::abs(table.factors[c * points + table.rule.outermost]) * unit;
        if (!(FixedRuleTail(model, table.rule.s_max, last, r) <= 5e-10L * size)) return false;
    }
    return true;
}

// Whether the sums can be told from the rounding of J0 (kBesselRounding of
// the terms' sizes, which also covers the factors in double five times): a
// sum that cancels by more than 5e5 is left to the accurate path.
template <typename V>
bool AboveRounding(const RuleTable<V>& table, const std::vector<V>& sum, const std::vector<long double>& scale) {
    for (std::size_t c = 0; c < sum.size(); ++c) {
        const long double unit = c == 0 ? 1.0L : scale[c - 1];
        const long double size = std::max(std::abs(sum[0]), std::abs(sum[c]) * unit);
        if (!(kBesselRounding * table.magnitude[c] * unit <= 5e-10L * size)) return false;
    }
    return true;
}

// dR/dp at every distance of a call, rho.size() x 4N, from the stack's
// factors on the run's rule where its tests vouch for the value and every
// column, and from accurate(rho) (a row of 4N) elsewhere. `shared`, if given,
// tells which distances took the rule.
// `fastRows`, given some distances rho > 0, gives the rows it can vouch for
// on a path whose points they share (nothing for the others), and accurate(rho)
// takes the rest, one at a time.
template <typename V, typename FastRows, typename AccurateRow>
std::vector<V> SharedRuleJacobian(const MediumModel& model, const AdjointStack<V>& stack,
                                  std::span<const long double> rho, unsigned threads, const FastRows& fastRows,
                                  const AccurateRow& accurate, std::vector<bool>* shared) {
    const std::size_t P = ParameterCount(model);
    const std::vector<long double> scale = ParameterScales(model);
    // The run's rule up to s_max = 30 musp_1, where it resolves J0 (musp_1 rho
    // <= 30). The derivatives along the source's depth fall more slowly with s
    // than R, by a factor s: where their part beyond s_max counts (at most
    // 1e-7 of R or so), a second rule of 480 points carries them on to where
    // e^(-s z0) has fallen by e^-20 more, at about five points to a period of
    // J0 (musp_1 rho <= 30).
    const long double s_max = UpperIntegrationLimit(model);
    const RuleTable<V> main = TableOf<V>(model, stack, FixedRuleOf(model), threads);
    enum class Way { Rule, Tail, Accurate };
    std::vector<Way> way(rho.size(), Way::Accurate);
    std::vector<std::vector<V>> sums(rho.size());
    std::vector<V> J(rho.size() * P);
    const auto each = [&](const std::function<void(std::size_t)>& work) { ForEachIndex(rho.size(), work, threads); };
    each([&](std::size_t k) {
        const long double r = std::fabs(rho[k]);
        if (main.failed || !(model.musp[0] * r <= 30.0L)) return;
        sums[k] = RuleSums(main, r);
        if (FaultRaisedBy(sums[k])) {
            ClearFloatingPointFlags();
            return;
        }
        if (!AboveRounding(main, sums[k], scale)) return;
        // R itself as the run keeps it: the rule's own tail test on the value
        // column alone, the one measured against the accurate values.
        const std::vector<V> value = {sums[k][0]};
        if (!TailsWithin(model, main, value, {}, r)) return;
        way[k] = TailsWithin(model, main, sums[k], scale, r) ? Way::Rule : Way::Tail;
    });
    if (std::find(way.begin(), way.end(), Way::Tail) != way.end()) {
        const RuleTable<V> tail =
            TableOf<V>(model, stack, RuleOver(s_max, s_max + 20.0L / model.z0, GaussLegendre480), threads);
        each([&](std::size_t k) {
            if (way[k] != Way::Tail) return;
            way[k] = Way::Accurate;
            if (tail.failed) return;
            const long double r = std::fabs(rho[k]);
            std::vector<V> more = RuleSums(tail, r);
            if (FaultRaisedBy(more)) {
                ClearFloatingPointFlags();
                return;
            }
            for (std::size_t c = 0; c < more.size(); ++c) sums[k][c] += more[c];
            if (TailsWithin(model, tail, sums[k], scale, r)) way[k] = Way::Rule;
        });
    }
    each([&](std::size_t k) {
        if (way[k] == Way::Rule)
            std::copy(sums[k].begin() + 1, sums[k].end(), J.begin() + static_cast<std::ptrdiff_t>(k * P));
    });
    // The others in groups (kAccurateGroup) in the order of the distances,
    // whatever the number of cores, so that a call's values do not depend on
    // it; a distance the group's path cannot vouch for is taken alone.
    std::vector<std::size_t> rest;
    for (std::size_t k = 0; k < rho.size(); ++k)
        if (way[k] != Way::Rule) rest.push_back(k);
    ForEachIndex(
        (rest.size() + kAccurateGroup - 1) / kAccurateGroup,
        [&](std::size_t g) {
            const std::size_t first = g * kAccurateGroup, last = std::min(rest.size(), first + kAccurateGroup);
            std::vector<std::size_t> positive;
            std::vector<long double> distances;
            for (std::size_t i = first; i < last; ++i)
                if (rho[rest[i]] != 0.0L) {
                    positive.push_back(rest[i]);
                    distances.push_back(std::fabs(rho[rest[i]]));
                }
            std::vector<std::optional<std::vector<V>>> rows =
                distances.empty() ? std::vector<std::optional<std::vector<V>>>() : fastRows(distances);
            std::vector<bool> done(rho.size(), false);
            for (std::size_t i = 0; i < positive.size(); ++i)
                if (rows[i]) {
                    std::copy(rows[i]->begin(), rows[i]->end(),
                              J.begin() + static_cast<std::ptrdiff_t>(positive[i] * P));
                    done[positive[i]] = true;
                }
            for (std::size_t i = first; i < last; ++i) {
                const std::size_t k = rest[i];
                if (done[k]) continue;
                const std::vector<V> row = accurate(rho[k]);
                std::copy(row.begin(), row.end(), J.begin() + static_cast<std::ptrdiff_t>(k * P));
            }
        },
        threads);
    if (shared) {
        shared->resize(rho.size());
        for (std::size_t k = 0; k < rho.size(); ++k) (*shared)[k] = way[k] == Way::Rule;
    }
    MarkKinks(model, J);
    return J;
}

}  // namespace

std::vector<long double> SteadyJacobian(const MediumModel& model, std::span<const long double> rho, unsigned threads) {
    const AdjointStack<long double> stack = MakeAdjointStack<long double>(model, 0.0L, SurfaceSlopes(model));
    // The poles' bounds once, and only where some distance needs them. The
    // shared path is mirrored in a real stack: its values are real.
    std::once_flag once;
    PoleBounds poles{};
    const auto fastRows = [&](std::span<const long double> r) {
        std::vector<std::optional<std::vector<long double>>> rows(r.size());
        if (RaisedFloatingPointFaults() != 0) return rows;
        std::call_once(once, [&] {
            const LayeredStack merged = MergedStack(model);
            poles = BoundPoles(merged, LowestPole(merged), 0.0L);
        });
        const auto fast = FastLaplaceJacobians(model, poles, r, 0.0L, {}, true);
        for (std::size_t i = 0; i < r.size(); ++i)
            if (fast[i]) {
                rows[i].emplace();
                for (const Complex& j : fast[i]->J) rows[i]->push_back(j.real());
            }
        return rows;
    };
    return SharedRuleJacobian(
        model, stack, rho, threads, fastRows, [&](long double r) { return AccurateSteadyJacobian(model, r); },
        nullptr);
}

std::vector<Complex> FrequencyDomainJacobians(const MediumModel& model, std::span<const long double> rho,
                                              long double omega, unsigned threads, std::vector<bool>* shared) {
    // The rule's sums at |omega|, conjugated with the accurate rows for a
    // negative frequency.
    const long double w = std::fabs(omega);
    const AdjointStack<Complex> stack =
        MakeAdjointStack<Complex>(model, Complex(0.0L, w) / kSpeedOfLight, SurfaceSlopes(model));
    // The poles' bounds once, and only where some distance needs them.
    const Complex xi(0.0L, w);
    std::once_flag once;
    PoleBounds poles{};
    const auto fastRows = [&](std::span<const long double> r) {
        std::call_once(once, [&] {
            const PreparedStack prepared = PrepareStack(model);
            poles = PolesAt(prepared, ShiftedStack(prepared, xi), xi);
        });
        std::vector<std::optional<std::vector<Complex>>> rows(r.size());
        const auto fast = FastLaplaceJacobians(model, poles, r, xi / kSpeedOfLight);
        for (std::size_t i = 0; i < r.size(); ++i)
            if (fast[i]) rows[i] = fast[i]->J;
        return rows;
    };
    std::vector<Complex> J = SharedRuleJacobian(
        model, stack, rho, threads, fastRows, [&](long double r) { return FrequencyDomainJacobian(model, r, w); },
        shared);
    if (omega < 0.0L)
        for (Complex& j : J) j = std::conj(j);
    return J;
}

}  // namespace nlayered
