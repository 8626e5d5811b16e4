#pragma once
// The fluence G(0) and the flux D_1 G'(0) at the top surface in the
// spatial-frequency domain, for a unit source in any layer, in a form that
// cannot overflow however thick the stack or high the frequency. Written once
// for real decay constants (the steady state on the real axis) and for complex
// ones (off the real axis, where the back-transform's path of integration runs).

#include <cmath>
#include <complex>
#include <cstdint>
#include <type_traits>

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

template <typename T>
Crossing<T> CrossLayer(const T& num, const T& den, const T& alpha, long double thickness) {
    using R = PrecisionOfT<T>;
    const R t = static_cast<R>(thickness);
    T decay, e, em;
    if constexpr (kIsComplex<T>) {
        const auto d = DecaysOf(R(2) * alpha * t);
        decay = d.half;
        e = d.full;
        em = d.oneMinus;
    } else {
        decay = ExpOf(-alpha * t);
        e = decay * decay;
        em = OneMinusExpOf(R(2) * alpha * t);
    }
    const T denominator = den * (R(1) + e) + num * em;
    return {Over(T(den * em + num * (R(1) + e)), denominator), Over(T(R(2) * decay), denominator)};
}

// coth x for Re x > 0, from the decaying exponential alone.
template <typename T>
T Coth(const T& x) {
    using R = PrecisionOfT<T>;
    if constexpr (kIsComplex<T>) {
        const auto d = DecaysOf(R(2) * x);
        return Over(T(R(1) + d.full), d.oneMinus);
    } else {
        return (R(1) + ExpOf(R(-2) * x)) / OneMinusExpOf(R(2) * x);
    }
}

}  // namespace surface_detail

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
// where one was raised).
template <typename T, bool kCheckEachStep = true>
TopSurfaceOf<T> TopSurfaceResponse(const MediumModel& model, const T* alpha, std::int32_t k,
                                   long double zbBottom) {
    const auto CheckFloatingPoint = [](auto&... computed) {
        if constexpr (kCheckEachStep) nlayered::CheckFloatingPoint(computed...);
    };
    using surface_detail::CrossLayer;
    using surface_detail::Coth;
    using surface_detail::ExpOf;
    using surface_detail::OneMinusExpOf;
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

    // Down from the top: u = sinh(alpha_1 (z + zbTop)) in layer 1, so
    // u(0)/u(t) = sinh(alpha_1 zbTop)/sinh(alpha_1 (t + zbTop)) and
    // u'(0)/(alpha_1 u(t)) = cosh(alpha_1 zbTop)/sinh(alpha_1 (t + zbTop)), t the
    // depth where layer 1 ends or, for a source in it, the source's depth.
    const T alpha_1 = alpha[0];
    const R zbTop = static_cast<R>(model.zbTop);
    const R t_1 = static_cast<R>(k == 1 ? z0 : d[0]);
    const R T_1 = static_cast<R>((k == 1 ? z0 : d[0]) + model.zbTop);
    T sinhT, decay_1, fluence, flux, q;
    if constexpr (kIsComplex<T>) {
        const auto whole = surface_detail::DecaysOf(R(2) * alpha_1 * T_1);
        const auto extrapolated = surface_detail::DecaysOf(R(2) * alpha_1 * zbTop);
        sinhT = whole.oneMinus;
        // e^(-alpha t_1) = e^(-alpha T_1) e^(alpha zbTop) would grow: formed afresh.
        decay_1 = ExpOf(-alpha_1 * t_1);
        fluence = Over(T(decay_1 * extrapolated.oneMinus), sinhT);
        flux = Over(T(decay_1 * (R(1) + extrapolated.full)), sinhT);
        q = Over(T(R(1) + whole.full), sinhT);
    } else {
        sinhT = OneMinusExpOf(R(2) * alpha_1 * T_1);
        decay_1 = ExpOf(-alpha_1 * t_1);
        fluence = decay_1 * OneMinusExpOf(R(2) * alpha_1 * zbTop) / sinhT;
        flux = decay_1 * (R(1) + ExpOf(R(-2) * alpha_1 * zbTop)) / sinhT;
        q = (R(1) + ExpOf(R(-2) * alpha_1 * T_1)) / sinhT;
    }
    CheckFloatingPoint(fluence, flux, q);
    for (std::int32_t i = 1; i <= k - 1; ++i) {
        R r = static_cast<R>(indexRatio(i - 1));
        T flowIn = Over(T(k_of(i - 1) * q), T(k_of(i)));
        CheckFloatingPoint(r, flowIn);
        const auto c = CrossLayer<T>(flowIn, T(r), alpha[i], i == k - 1 ? z0 - zAbove : d[i]);
        q = c.q;
        fluence *= c.shrink;
        flux *= c.shrink;
        CheckFloatingPoint(q, fluence, flux);
    }

    // Up from the bottom: w = sinh(alpha_N (bottom + zbBottom - z)) in layer N.
    T p;
    if (k == N) {
        p = Coth<T>(alpha[N - 1] * static_cast<R>(zBelow - z0 + zbBottom));
        CheckFloatingPoint(p);
    } else {
        p = Coth<T>(alpha[N - 1] * static_cast<R>(d[N - 1] + zbBottom));
        CheckFloatingPoint(p);
        for (std::int32_t i = N - 2; i >= k - 1; --i) {
            const long double t = i == k - 1 ? zBelow - z0 : d[i];
            if (i == 0 && n[0] == 0.0L) {
                // A top layer of index 0 holds the source (one below it has
                // been refused): its G vanishes at its lower interface, and u's
                // jump is taken the other way round, as a factor of 0.
                const long double ratio = n[0] / n[1];
                p = CrossLayer<T>(Over(T(k_of(1) * p), T(k_of(0))), T(static_cast<R>(ratio * ratio)), alpha[0], t).q;
                CheckFloatingPoint(p);
                continue;
            }
            R r = static_cast<R>(indexRatio(i));
            CheckFloatingPoint(r);
            p = CrossLayer<T>(Over(T(r * k_of(i + 1) * p), T(k_of(i))), T(R(1)), alpha[i], t).q;
            CheckFloatingPoint(p);
        }
    }

    const T atSource = Over(T(R(1)), T(k_of(k - 1) * (q + p)));
    T phi = atSource * fluence;
    T j = atSource * k_of(0) * flux;
    CheckFloatingPoint(phi, j);
    return {phi, j};
}

}  // namespace nlayered
