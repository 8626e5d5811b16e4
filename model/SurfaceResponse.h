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
#include "numerics/FloatingPoint.h"

namespace nlayered {

template <typename T>
struct TopSurfaceOf {
    T phi;
    T j;
};

namespace surface_detail {

inline long double ExpOf(long double x) { return std::exp(x); }
inline std::complex<long double> ExpOf(const std::complex<long double>& x) {
    // Below the extended range the phase does not matter; a thick layer's
    // alpha t would otherwise cost a long argument reduction for nothing.
    if (x.real() < -11500.0L) return 0.0L;
    return std::exp(x);
}

// 1 - e^(-x), exact to rounding also where x is small: low frequencies in
// weakly absorbing layers.
inline long double OneMinusExpOf(long double x) { return -std::expm1(-x); }
inline std::complex<long double> OneMinusExpOf(const std::complex<long double>& x) {
    // e^(-a - ib) - 1 = (expm1(-a) cos b + cos b - 1) - i e^(-a) sin b, with
    // cos b - 1 = -2 sin^2(b/2) so that nothing cancels.
    const long double a = x.real(), b = x.imag();
    // e^(-a) below 1e-20 of 1 changes nothing.
    if (a > 46.0L) return 1.0L;
    const long double half = std::sin(0.5L * b);
    const long double re = std::expm1(-a) * std::cos(b) - 2.0L * half * half;
    const long double im = -std::exp(-a) * std::sin(b);
    return {-re, -im};
}

// e^(-x/2), e^(-x) and 1 - e^(-x) for complex x = a + ib from one exponential,
// one expm1 and one sincos of b/2: the path of integration evaluates the
// layered solution at hundreds of complex points per distance, and these
// three make most of its cost.
struct ComplexDecays {
    std::complex<long double> half, full, oneMinus;
};

inline ComplexDecays DecaysOf(const std::complex<long double>& x) {
    const long double a = x.real(), b = 0.5L * x.imag();
    if (a > 46.0L) {
        // e^(-a) below 1e-20 of 1 changes nothing in 1 - e^(-x).
        return {ExpOf(-0.5L * x), ExpOf(-x), 1.0L};
    }
    const long double s = std::sin(b), c = std::cos(b);
    const long double halfScale = std::exp(-0.5L * a);
    const std::complex<long double> half(halfScale * c, -halfScale * s);
    const std::complex<long double> full = half * half;
    // e^(-a - 2ib) - 1 = expm1(-a) cos 2b + (cos 2b - 1) - i e^(-a) sin 2b, with
    // cos 2b - 1 = -2 sin^2 b so that nothing cancels.
    const long double sin2 = 2.0L * s * c, cos2 = 1.0L - 2.0L * s * s;
    const long double re = std::expm1(-a) * cos2 - 2.0L * s * s;
    const long double im = -halfScale * halfScale * sin2;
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
Crossing<T> CrossLayer(const T& num, const T& den, const T& alpha, long double t) {
    T decay, e, em;
    if constexpr (std::is_same_v<T, std::complex<long double>>) {
        const ComplexDecays d = DecaysOf(2.0L * alpha * t);
        decay = d.half;
        e = d.full;
        em = d.oneMinus;
    } else {
        decay = ExpOf(-alpha * t);
        e = decay * decay;
        em = OneMinusExpOf(2.0L * alpha * t);
    }
    const T denominator = den * (1.0L + e) + num * em;
    return {(den * em + num * (1.0L + e)) / denominator, 2.0L * decay / denominator};
}

// coth x for Re x > 0, from the decaying exponential alone.
template <typename T>
T Coth(const T& x) {
    if constexpr (std::is_same_v<T, std::complex<long double>>) {
        const ComplexDecays d = DecaysOf(2.0L * x);
        return (1.0L + d.full) / d.oneMinus;
    } else {
        return (1.0L + ExpOf(-2.0L * x)) / OneMinusExpOf(2.0L * x);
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
    const auto k_of = [&](std::int32_t i) { return D[i] * alpha[i]; };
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
    const long double zbTop = model.zbTop;
    const long double t_1 = k == 1 ? z0 : d[0];
    const long double T_1 = t_1 + zbTop;
    T sinhT, decay_1, fluence, flux, q;
    if constexpr (std::is_same_v<T, std::complex<long double>>) {
        const surface_detail::ComplexDecays whole = surface_detail::DecaysOf(2.0L * alpha_1 * T_1);
        const surface_detail::ComplexDecays extrapolated = surface_detail::DecaysOf(2.0L * alpha_1 * zbTop);
        sinhT = whole.oneMinus;
        // e^(-alpha t_1) = e^(-alpha T_1) e^(alpha zbTop) would grow: formed afresh.
        decay_1 = ExpOf(-alpha_1 * t_1);
        fluence = decay_1 * extrapolated.oneMinus / sinhT;
        flux = decay_1 * (1.0L + extrapolated.full) / sinhT;
        q = (1.0L + whole.full) / sinhT;
    } else {
        sinhT = OneMinusExpOf(2.0L * alpha_1 * T_1);
        decay_1 = ExpOf(-alpha_1 * t_1);
        fluence = decay_1 * OneMinusExpOf(2.0L * alpha_1 * zbTop) / sinhT;
        flux = decay_1 * (1.0L + ExpOf(-2.0L * alpha_1 * zbTop)) / sinhT;
        q = (1.0L + ExpOf(-2.0L * alpha_1 * T_1)) / sinhT;
    }
    CheckFloatingPoint(fluence, flux, q);
    for (std::int32_t i = 1; i <= k - 1; ++i) {
        long double r = indexRatio(i - 1);
        T flowIn = (k_of(i - 1) * q) / k_of(i);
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
        p = Coth<T>(alpha[N - 1] * (zBelow - z0 + zbBottom));
        CheckFloatingPoint(p);
    } else {
        p = Coth<T>(alpha[N - 1] * (d[N - 1] + zbBottom));
        CheckFloatingPoint(p);
        for (std::int32_t i = N - 2; i >= k - 1; --i) {
            const long double t = i == k - 1 ? zBelow - z0 : d[i];
            if (i == 0 && n[0] == 0.0L) {
                // A top layer of index 0 holds the source (one below it has
                // been refused): its G vanishes at its lower interface, and u's
                // jump is taken the other way round, as a factor of 0.
                const long double ratio = n[0] / n[1];
                p = CrossLayer<T>(k_of(1) * p / k_of(0), T(ratio * ratio), alpha[0], t).q;
                CheckFloatingPoint(p);
                continue;
            }
            long double r = indexRatio(i);
            CheckFloatingPoint(r);
            p = CrossLayer<T>((r * k_of(i + 1) * p) / k_of(i), T(1.0L), alpha[i], t).q;
            CheckFloatingPoint(p);
        }
    }

    const T atSource = 1.0L / (k_of(k - 1) * (q + p));
    T phi = atSource * fluence;
    T j = atSource * k_of(0) * flux;
    CheckFloatingPoint(phi, j);
    return {phi, j};
}

}  // namespace nlayered
