#pragma once
// The fluence G(0) and the flux D_1 G'(0) at the top surface in the
// spatial-frequency domain, for a unit source in any layer, in a form that
// cannot overflow however thick the stack or high the frequency. Written once
// for real decay constants (the steady state on the real axis) and for complex
// ones (off the real axis, where the back-transform's path of integration runs),
// and swept in reverse for the derivatives with respect to every parameter.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "model/MediumModel.h"
#include "numerics/Elementary.h"
#include "numerics/FloatingPoint.h"

namespace nlayered {

// The real type whose precision T computes in: the back-transform's fast
// paths evaluate the solution in double, the rest in extended precision (and
// a dual number in that of its parts).
template <typename T>
struct PrecisionOf {
    using type = long double;
};
template <>
struct PrecisionOf<double> {
    using type = double;
};
template <>
struct PrecisionOf<std::complex<double>> {
    using type = double;
};
template <typename T>
using PrecisionOfT = typename PrecisionOf<T>::type;

template <typename T>
inline constexpr bool kIsComplex =
    std::is_same_v<T, std::complex<long double>> || std::is_same_v<T, std::complex<double>>;

template <typename T>
struct TopSurfaceOf {
    T phi;
    T j;
};

namespace surface_detail {

// sin and cos of one argument: in extended precision through SinCos, which
// spares the library's general argument reduction.
inline SineCosine SinCosOf(long double x) { return SinCos(x); }
inline SineCosine SinCosOf(double x) {
    double sine, cosine;
    ::sincos(x, &sine, &cosine);
    return {sine, cosine};
}

inline long double ExpOf(long double x) { return std::exp(x); }
inline double ExpOf(double x) { return std::exp(x); }
inline std::complex<long double> ExpOf(const std::complex<long double>& x) {
    // Below the extended range the phase does not matter; a thick layer's
    // alpha t would otherwise cost a long argument reduction for nothing.
    if (x.real() < -11500.0L) return 0.0L;
    if (!(x.real() < 11000.0L)) return std::exp(x);
    const SineCosine phase = SinCos(x.imag());
    const long double scale = std::exp(x.real());
    return {scale * static_cast<double>(phase.cos), scale * static_cast<double>(phase.sin)};
}
inline std::complex<double> ExpOf(const std::complex<double>& x) {
    if (x.real() < -750.0) return 0.0;
    // The library's complex exponential sorts out infinities and NaN first,
    // a third of its cost; those raise the flags the callers read anyway.
    if (!(x.real() < 700.0)) return std::exp(x);
    const double scale = std::exp(x.real());
    const auto phase = SinCosOf(x.imag());
    return {scale * static_cast<double>(phase.cos), scale * static_cast<double>(phase.sin)};
}

// 1 - e^(-x), exact to rounding also where x is small: low frequencies in
// weakly absorbing layers.
inline long double OneMinusExpOf(long double x) { return -std::expm1(-x); }
inline double OneMinusExpOf(double x) { return -std::expm1(-x); }
template <typename R>
std::complex<R> OneMinusExpOf(const std::complex<R>& x) {
    // e^(-a - ib) - 1 = (expm1(-a) cos b + cos b - 1) - i e^(-a) sin b, with
    // cos b - 1 = -2 sin^2(b/2) so that nothing cancels.
    const R a = x.real(), b = x.imag();
    // e^(-a) below 1e-20 of 1 changes nothing.
    if (a > R(46)) return R(1);
    const R half = std::sin(R(0.5) * b);
    const auto phase = SinCosOf(b);
    const R re = std::expm1(-a) * static_cast<R>(phase.cos) - R(2) * half * half;
    const R im = -std::exp(-a) * static_cast<R>(phase.sin);
    return {-re, -im};
}

// e^(-x/2), e^(-x) and 1 - e^(-x) for complex x = a + ib from one exponential,
// one expm1 and one sincos of b/2: the path of integration evaluates the
// layered solution at hundreds of complex points per distance, and these
// three make most of its cost.
template <typename R>
struct ComplexDecays {
    std::complex<R> half, full, oneMinus;
};

template <typename R>
ComplexDecays<R> DecaysOf(const std::complex<R>& x) {
    const R a = x.real(), b = R(0.5) * x.imag();
    if (a > R(46)) {
        // e^(-a) below 1e-20 of 1 changes nothing in 1 - e^(-x).
        if constexpr (std::is_same_v<R, double>) {
            // In double e^(-x) as the square of e^(-x/2): one exponential.
            const std::complex<R> half = ExpOf(R(-0.5) * x);
            return {half, half * half, R(1)};
        } else {
            return {ExpOf(R(-0.5) * x), ExpOf(-x), R(1)};
        }
    }
    const auto phase = SinCosOf(b);
    const R s = static_cast<R>(phase.sin), c = static_cast<R>(phase.cos);
    const R halfScale = std::exp(R(-0.5) * a);
    const std::complex<R> half(halfScale * c, -halfScale * s);
    const std::complex<R> full = half * half;
    // e^(-a - 2ib) - 1 = expm1(-a) cos 2b + (cos 2b - 1) - i e^(-a) sin 2b, with
    // cos 2b - 1 = -2 sin^2 b so that nothing cancels.
    const R sin2 = R(2) * s * c, cos2 = R(1) - R(2) * s * s;
    const R re = std::expm1(-a) * cos2 - R(2) * s * s;
    const R im = -halfScale * halfScale * sin2;
    return {half, full, {-re, -im}};
}

template <typename T>
struct Decays {
    T half, full, oneMinus;  // e^(-x/2), e^(-x), 1 - e^(-x)
};

// Those of x = 2 alpha t.
template <typename T>
Decays<T> DecaysAcross(const T& alpha, long double thickness) {
    using R = PrecisionOfT<T>;
    const R t = static_cast<R>(thickness);
    if constexpr (kIsComplex<T>) {
        const auto d = DecaysOf(R(2) * alpha * t);
        return {d.half, d.full, d.oneMinus};
    } else {
        const T decay = ExpOf(-alpha * t);
        return {decay, decay * decay, OneMinusExpOf(R(2) * alpha * t)};
    }
}

// The solution is built from the two homogeneous solutions that meet at the
// source: u, zero at the top extrapolated boundary, carried down, and w, zero at
// the bottom one, carried up. Each is tracked through its ratio
// q = (slope away from its boundary)/(alpha u), finite wherever the path of
// integration runs, and u through u(0)/u(z), a product of factors e^(-alpha t)
// and index ratios. So every exponential has an argument of negative real part:
// nothing overflows, and what falls below the extended range is lost as
// underflow, which is no fault.
//
// Within one layer, u = u_a (cosh(alpha t) + q_a sinh(alpha t)) at height t
// from its starting side a; with e = e^(-2 alpha t), em = 1 - e:
//   q(t) = (em + q_a (1 + e)) / ((1 + e) + q_a em),
//   u_a / u(t) = 2 e^(-alpha t) / ((1 + e) + q_a em).
// The layer is entered through an interface where u jumps by a factor: q_a is
// handed over as num/den with den that factor, and the shrink is taken from
// just before the jump. A bottom layer of index 0 makes the factor 0 on the way
// down (its G starts from 0 at its top), which this form carries without a
// division by it.
template <typename T>
struct Crossing {
    T q;       // the ratio at the far side
    T shrink;  // u just before the interface over u at the far side
};

// A crossing with what its reverse needs beside.
template <typename T>
struct KeptCrossing : Crossing<T> {
    Decays<T> e;
    T denominator;
};

template <typename T, bool kKeep = false>
std::conditional_t<kKeep, KeptCrossing<T>, Crossing<T>> CrossLayer(const T& num, const T& den, const T& alpha,
                                                                   long double thickness) {
    using R = PrecisionOfT<T>;
    const Decays<T> e = DecaysAcross(alpha, thickness);
    const T denominator = den * (R(1) + e.full) + num * e.oneMinus;
    const Crossing<T> c{Over(T(den * e.oneMinus + num * (R(1) + e.full)), denominator),
                        Over(T(R(2) * e.half), denominator)};
    if constexpr (kKeep)
        return {c, e, denominator};
    else
        return c;
}

// e^(-2x) and 1 - e^(-2x) (and, complex, e^(-x)) for x = alpha t.
template <typename T>
Decays<T> DoubledDecays(const T& x) {
    using R = PrecisionOfT<T>;
    if constexpr (kIsComplex<T>) {
        const auto d = DecaysOf(R(2) * x);
        return {d.half, d.full, d.oneMinus};
    } else {
        return {T(R(0)), ExpOf(R(-2) * x), OneMinusExpOf(R(2) * x)};
    }
}

// coth x for Re x > 0 from them.
template <typename T>
T CothOf(const Decays<T>& doubled) {
    using R = PrecisionOfT<T>;
    if constexpr (kIsComplex<T>) {
        return Over(T(R(1) + doubled.full), doubled.oneMinus);
    } else {
        return (R(1) + doubled.full) / doubled.oneMinus;
    }
}

}  // namespace surface_detail

// What one solution took and formed, kept where a caller asks for its
// derivatives: the reverse sweep (ReverseTopSurface) walks back through it.
// The vectors keep their room from one solution to the next.
template <typename T>
struct SurfaceRecord {
    using R = PrecisionOfT<T>;
    // One crossing of a layer: the ratio it started from, what CrossLayer
    // took and formed.
    struct Step {
        T in, num, den, alpha;
        R t = 0;
        surface_detail::Decays<T> e;
        T denominator, q, shrink;
    };
    const T* alpha = nullptr;  // the caller's, alpha_i at i - 1
    R t1 = 0, T1 = 0, zbTop = 0, bottomLength = 0;
    surface_detail::Decays<T> whole, extrapolated, bottom;
    T decay1;
    std::vector<Step> down, up;           // down[i], i = 1 .. k - 1; up[i], i = k - 1 .. N - 2
    std::vector<T> fluences, fluxes;      // before each crossing down
    T q, p, atSource, fluence, flux;
};

// The layer (1 = top) whose depth range (z_{k-1}, z_k] holds z0: a source on
// an interface belongs to the layer above. 0 when z0 lies on the bottom surface
// or below it, in a stack too thin for a diffusion solution.
std::int32_t SourceLayer(const MediumModel& model);

// G solves D_i (alpha_i^2 G - G'') = delta(z - z0) in each layer, G = 0 at
// -zbTop and at the bottom plus the bottom's extrapolation distance, with G/n^2
// and D G' continuous at every interface. With G = c_u u above the source and
// c_w w below, continuity at z0 and the jump D_k [G'] = -1 give
// G(z0) = 1 / (D_k alpha_k (q + p)), q and p the ratios of u and w at z0; the
// top surface follows from u(0)/u(z0). `alpha` holds alpha_i at position i - 1;
// k is the source layer. Floating-point faults throw RunError, at the step that
// raised them; with kCheckEachStep false the flags are left for the caller to
// read once after many evaluations (and to evaluate again, checking each step,
// where one was raised). With kRecord, `record` keeps what ReverseTopSurface
// needs.
template <typename T, bool kCheckEachStep = true, bool kRecord = false>
TopSurfaceOf<T> TopSurfaceResponse(const MediumModel& model, const T* alpha, std::int32_t k, long double zbBottom,
                                   SurfaceRecord<T>* record = nullptr) {
    const auto CheckFloatingPoint = [](auto&... computed) {
        if constexpr (kCheckEachStep) nlayered::CheckFloatingPoint(computed...);
    };
    using surface_detail::CothOf;
    using surface_detail::CrossLayer;
    using surface_detail::DoubledDecays;
    using surface_detail::ExpOf;
    const std::int32_t N = model.layerCount;
    const auto& D = model.D;
    const auto& d = model.thickness;
    const auto& n = model.n;
    const long double z0 = model.z0;
    // Layer i sits at position i - 1: the source layer at k - 1. Its interfaces
    // are summed as SourceLayer sums them, so that z0 lies strictly below the
    // upper one and not below the lower one.
    long double zAbove = 0.0L;
    for (std::int32_t i = 0; i < k - 1; ++i) zAbove += d[i];
    const long double zBelow = zAbove + d[k - 1];
    using R = PrecisionOfT<T>;
    const auto k_of = [&](std::int32_t i) { return static_cast<R>(D[i]) * alpha[i]; };
    // (n_{i+1}/n_i)^2: the factor by which G jumps going down through the
    // interface below layer i, since G/n^2 is continuous.
    const auto indexRatio = [&](std::int32_t i) {
        const long double ratio = n[i + 1] / n[i];
        return ratio * ratio;
    };
    const auto step = [&](std::vector<typename SurfaceRecord<T>::Step>& steps, std::int32_t i, const T& in,
                          const T& num, const T& den, long double t, const surface_detail::KeptCrossing<T>& c) {
        steps[i] = {in, num, den, alpha[i], static_cast<R>(t), c.e, c.denominator, c.q, c.shrink};
    };
    if constexpr (kRecord) {
        record->alpha = alpha;
        if (record->down.size() < static_cast<std::size_t>(N)) {
            record->down.resize(N);
            record->up.resize(N);
            record->fluences.resize(N);
            record->fluxes.resize(N);
        }
    }

    // Down from the top: u = sinh(alpha_1 (z + zbTop)) in layer 1, so
    // u(0)/u(t) = sinh(alpha_1 zbTop)/sinh(alpha_1 (t + zbTop)) and
    // u'(0)/(alpha_1 u(t)) = cosh(alpha_1 zbTop)/sinh(alpha_1 (t + zbTop)), t the
    // depth where layer 1 ends or, for a source in it, the source's depth.
    const T alpha_1 = alpha[0];
    const R zbTop = static_cast<R>(model.zbTop);
    const R t_1 = static_cast<R>(k == 1 ? z0 : d[0]);
    const R T_1 = static_cast<R>((k == 1 ? z0 : d[0]) + model.zbTop);
    const surface_detail::Decays<T> whole = DoubledDecays(T(alpha_1 * T_1));
    const surface_detail::Decays<T> extrapolated = DoubledDecays(T(alpha_1 * zbTop));
    const T sinhT = whole.oneMinus;
    // e^(-alpha t_1) = e^(-alpha T_1) e^(alpha zbTop) would grow: formed afresh.
    const T decay_1 = ExpOf(T(-alpha_1 * t_1));
    T fluence, flux, q;
    if constexpr (kIsComplex<T>) {
        fluence = Over(T(decay_1 * extrapolated.oneMinus), sinhT);
        flux = Over(T(decay_1 * (R(1) + extrapolated.full)), sinhT);
        q = Over(T(R(1) + whole.full), sinhT);
    } else {
        fluence = decay_1 * extrapolated.oneMinus / sinhT;
        flux = decay_1 * (R(1) + extrapolated.full) / sinhT;
        q = (R(1) + whole.full) / sinhT;
    }
    CheckFloatingPoint(fluence, flux, q);
    if constexpr (kRecord) {
        record->t1 = t_1;
        record->T1 = T_1;
        record->zbTop = zbTop;
        record->whole = whole;
        record->extrapolated = extrapolated;
        record->decay1 = decay_1;
    }
    for (std::int32_t i = 1; i <= k - 1; ++i) {
        R r = static_cast<R>(indexRatio(i - 1));
        T flowIn = Over(T(k_of(i - 1) * q), T(k_of(i)));
        CheckFloatingPoint(r, flowIn);
        const long double t = i == k - 1 ? z0 - zAbove : d[i];
        const auto c = CrossLayer<T, kRecord>(flowIn, T(r), alpha[i], t);
        if constexpr (kRecord) {
            step(record->down, i, q, flowIn, T(r), t, c);
            record->fluences[i - 1] = fluence;
            record->fluxes[i - 1] = flux;
        }
        q = c.q;
        fluence *= c.shrink;
        flux *= c.shrink;
        CheckFloatingPoint(q, fluence, flux);
    }

    // Up from the bottom: w = sinh(alpha_N (bottom + zbBottom - z)) in layer N.
    const long double bottomLength = k == N ? zBelow - z0 + zbBottom : d[N - 1] + zbBottom;
    const surface_detail::Decays<T> bottom = DoubledDecays(T(alpha[N - 1] * static_cast<R>(bottomLength)));
    T p = CothOf(bottom);
    CheckFloatingPoint(p);
    if constexpr (kRecord) {
        record->bottomLength = static_cast<R>(bottomLength);
        record->bottom = bottom;
    }
    for (std::int32_t i = N - 2; i >= k - 1; --i) {
        const long double t = i == k - 1 ? zBelow - z0 : d[i];
        T num, den;
        if (i == 0 && n[0] == 0.0L) {
            // A top layer of index 0 holds the source (one below it has
            // been refused): its G vanishes at its lower interface, and u's
            // jump is taken the other way round, as a factor of 0.
            const long double ratio = n[0] / n[1];
            num = Over(T(k_of(1) * p), T(k_of(0)));
            den = T(static_cast<R>(ratio * ratio));
        } else {
            R r = static_cast<R>(indexRatio(i));
            CheckFloatingPoint(r);
            num = Over(T(r * k_of(i + 1) * p), T(k_of(i)));
            den = T(R(1));
        }
        const auto c = CrossLayer<T, kRecord>(num, den, alpha[i], t);
        if constexpr (kRecord) step(record->up, i, p, num, den, t, c);
        p = c.q;
        CheckFloatingPoint(p);
    }

    const T atSource = Over(T(R(1)), T(k_of(k - 1) * (q + p)));
    T phi = atSource * fluence;
    T j = atSource * k_of(0) * flux;
    CheckFloatingPoint(phi, j);
    if constexpr (kRecord) {
        record->q = q;
        record->p = p;
        record->atSource = atSource;
        record->fluence = fluence;
        record->flux = flux;
    }
    return {phi, j};
}

// Where ReverseTopSurface puts the derivatives of a function of phi and j
// with respect to what the solution took, in an array of 4N + 2: each
// layer's alpha_i, D_i and thickness d_i, the index ratios (n_{i+1}/n_i)^2,
// z0 and the two extrapolation distances.
struct SurfaceAdjointsAt {
    std::size_t N;
    std::size_t alpha(std::size_t i) const { return i; }
    std::size_t D(std::size_t i) const { return N + i; }
    std::size_t d(std::size_t i) const { return 2 * N + i; }
    std::size_t ratio(std::size_t i) const { return 3 * N + i; }
    std::size_t z0() const { return 4 * N - 1; }
    std::size_t zbTop() const { return 4 * N; }
    std::size_t zbBottom() const { return 4 * N + 1; }
    std::size_t size() const { return 4 * N + 2; }
};

namespace surface_detail {

// The adjoint of x from those of e^(-x/2), e^(-x) and 1 - e^(-x).
template <typename T>
T DecaysAdjoint(const Decays<T>& e, const T& half, const T& full, const T& oneMinus) {
    using R = PrecisionOfT<T>;
    return -R(0.5) * half * e.half + (oneMinus - full) * e.full;
}

// From the adjoints of a crossing's q and shrink: those of its num, den,
// alpha and t.
template <typename T>
void CrossAdjoint(const typename SurfaceRecord<T>::Step& c, const T& qBar, const T& shrinkBar, T& numBar, T& denBar,
                  T& alphaBar, T& tBar) {
    using R = PrecisionOfT<T>;
    const T inverse = Over(T(R(1)), c.denominator);
    const T onePlus = R(1) + c.e.full;
    const T nBar = qBar * inverse;
    const T dBar = -(qBar * c.q + shrinkBar * c.shrink) * inverse;
    const T halfBar = R(2) * shrinkBar * inverse;
    denBar = nBar * c.e.oneMinus + dBar * onePlus;
    numBar = nBar * onePlus + dBar * c.e.oneMinus;
    const T oneMinusBar = nBar * c.den + dBar * c.num;
    const T onePlusBar = nBar * c.num + dBar * c.den;
    const T xBar = DecaysAdjoint(c.e, halfBar, onePlusBar, oneMinusBar);
    alphaBar = R(2) * c.t * xBar;
    tBar = R(2) * c.alpha * xBar;
}

}  // namespace surface_detail

// The solution of `model` with the source in layer k, recorded in `r`,
// swept in reverse: given the adjoints of phi and j, those of everything it
// took, into `out` (SurfaceAdjointsAt). One sweep serves every parameter,
// whatever the number of layers, at about the cost of the solution's own
// arithmetic beside its exponentials and square roots.
template <typename T>
void ReverseTopSurface(const MediumModel& model, std::int32_t k, const SurfaceRecord<T>& r, const T& phiBar,
                       const T& jBar, T* out) {
    using R = PrecisionOfT<T>;
    using surface_detail::CrossAdjoint;
    using surface_detail::DecaysAdjoint;
    const std::int32_t N = model.layerCount;
    const SurfaceAdjointsAt at{static_cast<std::size_t>(N)};
    const T zero = T(R(0));
    std::fill(out, out + at.size(), zero);
    T* const alphaBar = out + at.alpha(0);
    T* const dBar = out + at.d(0);
    T* const ratioBar = out + at.ratio(0);
    // kf_i = D_i alpha_i and its adjoint, kept where D_i's goes.
    const T* const alpha = r.alpha;
    const auto kf = [&](std::int32_t i) { return static_cast<R>(model.D[i]) * alpha[i]; };
    T* const kfBar = out + at.D(0);
    const auto ratio = [&](std::int32_t i) {
        const long double q = model.n[i + 1] / model.n[i];
        return static_cast<R>(q * q);
    };
    const bool topIndexZero = model.n[0] == 0.0L;
    T z0Bar = zero, zbTopBar = zero, zbBottomBar = zero, zAboveBar = zero, zBelowBar = zero;
    // A stretch's adjoint to what it is made of: in the source layer the part
    // below the source is zBelow - z0 and the part above it z0 - zAbove; any
    // other layer's stretch is its thickness.
    const auto belowSource = [&](std::int32_t i, const T& bar) {
        if (i == k - 1) {
            zBelowBar += bar;
            z0Bar -= bar;
        } else {
            dBar[i] += bar;
        }
    };
    const auto aboveSource = [&](std::int32_t i, const T& bar) {
        if (i == k - 1) {
            z0Bar += bar;
            zAboveBar -= bar;
        } else {
            dBar[i] += bar;
        }
    };

    // phi = atSource fluence, j = atSource kf_1 flux, atSource = 1/(kf_k (q + p)).
    const T kf1 = kf(0), kfk = kf(k - 1);
    const T atSourceBar = phiBar * r.fluence + jBar * kf1 * r.flux;
    T fluenceBar = phiBar * r.atSource;
    T fluxBar = jBar * r.atSource * kf1;
    kfBar[0] += jBar * r.atSource * r.flux;
    const T zBar = -atSourceBar * r.atSource * r.atSource;
    kfBar[k - 1] += zBar * (r.q + r.p);
    T qBar = zBar * kfk;
    T pBar = zBar * kfk;
    // Up the layers, undone from the source down.
    for (std::int32_t i = k - 1; i <= N - 2; ++i) {
        const auto& c = r.up[i];
        T numBar, denBar, aBar, tBar;
        CrossAdjoint<T>(c, pBar, zero, numBar, denBar, aBar, tBar);
        alphaBar[i] += aBar;
        belowSource(i, tBar);
        const T inKf = Over(T(R(1)), kf(i));
        const T kfAbove = kf(i + 1);
        if (i == 0 && topIndexZero) {
            kfBar[1] += numBar * c.in * inKf;
            pBar = numBar * kfAbove * inKf;
        } else {
            const R ratioHere = ratio(i);
            kfBar[i + 1] += numBar * ratioHere * c.in * inKf;
            ratioBar[i] += numBar * kfAbove * c.in * inKf;
            pBar = numBar * kfAbove * ratioHere * inKf;
        }
        kfBar[i] -= numBar * c.num * inKf;
    }
    {
        // p at the bottom: coth(alpha_N L).
        const T fullBar = Over(pBar, r.bottom.oneMinus);
        const T p0 = k == N ? r.p : r.up[N - 2].in;
        const T oneMinusBar = Over(T(-pBar * p0), r.bottom.oneMinus);
        const T xBar = DecaysAdjoint(r.bottom, zero, fullBar, oneMinusBar);
        alphaBar[N - 1] += R(2) * r.bottomLength * xBar;
        const T lengthBar = R(2) * alpha[N - 1] * xBar;
        zbBottomBar += lengthBar;
        belowSource(N - 1, lengthBar);
    }
    // Down the layers to the source, undone.
    for (std::int32_t i = k - 1; i >= 1; --i) {
        const auto& c = r.down[i];
        const T shrinkBar = fluenceBar * r.fluences[i - 1] + fluxBar * r.fluxes[i - 1];
        fluenceBar *= c.shrink;
        fluxBar *= c.shrink;
        T numBar, denBar, aBar, tBar;
        CrossAdjoint<T>(c, qBar, shrinkBar, numBar, denBar, aBar, tBar);
        alphaBar[i] += aBar;
        ratioBar[i - 1] += denBar;
        aboveSource(i, tBar);
        const T inKf = Over(T(R(1)), kf(i));
        kfBar[i - 1] += numBar * c.in * inKf;
        kfBar[i] -= numBar * c.num * inKf;
        qBar = numBar * kf(i - 1) * inKf;
    }
    {
        // The top layer from the extrapolated boundary: fluence, flux and q
        // over sinh(alpha_1 T_1), whose inverse is taken once here.
        const T inverseSinh = Over(T(R(1)), r.whole.oneMinus);
        const surface_detail::Decays<T>& W = r.whole;
        const surface_detail::Decays<T>& E = r.extrapolated;
        const T decayBar = fluenceBar * E.oneMinus * inverseSinh + fluxBar * (R(1) + E.full) * inverseSinh;
        const T eOneMinusBar = fluenceBar * r.decay1 * inverseSinh;
        const T eFullBar = fluxBar * r.decay1 * inverseSinh;
        const T inverseBar =
            fluenceBar * r.decay1 * E.oneMinus + fluxBar * r.decay1 * (R(1) + E.full) + qBar * (R(1) + W.full);
        const T wFullBar = qBar * inverseSinh;
        const T wOneMinusBar = -inverseBar * inverseSinh * inverseSinh;
        // W and E are the decays of 2 alpha_1 T_1 and 2 alpha_1 zbTop.
        const T xW = DecaysAdjoint(W, zero, wFullBar, wOneMinusBar);
        const T xE = DecaysAdjoint(E, zero, eFullBar, eOneMinusBar);
        alphaBar[0] += R(2) * r.T1 * xW + R(2) * r.zbTop * xE - decayBar * r.decay1 * r.t1;
        const T t1Bar = R(2) * alpha[0] * xW - decayBar * r.decay1 * alpha[0];
        zbTopBar += R(2) * alpha[0] * (xW + xE);
        if (k == 1)
            z0Bar += t1Bar;
        else
            dBar[0] += t1Bar;
    }
    zAboveBar += zBelowBar;
    dBar[k - 1] += zBelowBar;
    for (std::int32_t i = 0; i < k - 1; ++i) dBar[i] += zAboveBar;
    // kf's adjoint becomes D's.
    for (std::int32_t i = 0; i < N; ++i) {
        const T kfAdjoint = kfBar[i];
        alphaBar[i] += kfAdjoint * static_cast<R>(model.D[i]);
        kfBar[i] = kfAdjoint * alpha[i];
    }
    out[at.z0()] = z0Bar;
    out[at.zbTop()] = zbTopBar;
    out[at.zbBottom()] = zbBottomBar;
}

}  // namespace nlayered
