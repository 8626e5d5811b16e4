#pragma once
// A value with its derivatives along K directions at once: forward-mode
// differentiation of the layered solution for several parameters in one pass,
// so that the exponentials, square roots and divisions, which make most of
// its cost, are taken once for all of them. V is long double or
// std::complex<long double>. Private to model/.

#include <array>
#include <cmath>
#include <complex>
#include <type_traits>

#include "model/SurfaceResponse.h"

namespace nlayered {

template <typename V, int K>
struct Jet {
    V v;
    std::array<V, K> d;

    Jet() : v(0.0L) { d.fill(V(0.0L)); }
    Jet(const V& value) : v(value) { d.fill(V(0.0L)); }  // NOLINT: constants mix freely
    template <typename S>
        requires(!std::is_same_v<S, V> && std::is_arithmetic_v<S>)
    Jet(S value) : v(static_cast<long double>(value)) {  // NOLINT
        d.fill(V(0.0L));
    }

    Jet& operator+=(const Jet& o) {
        v += o.v;
        for (int i = 0; i < K; ++i) d[i] += o.d[i];
        return *this;
    }
    Jet& operator-=(const Jet& o) {
        v -= o.v;
        for (int i = 0; i < K; ++i) d[i] -= o.d[i];
        return *this;
    }
    Jet& operator*=(const Jet& o) {
        for (int i = 0; i < K; ++i) d[i] = d[i] * o.v + v * o.d[i];
        v *= o.v;
        return *this;
    }
    Jet& operator/=(const Jet& o) {
        // One division, the rest multiplications.
        const V inverse = V(1.0L) / o.v;
        const V q = v * inverse;
        for (int i = 0; i < K; ++i) d[i] = (d[i] - q * o.d[i]) * inverse;
        v = q;
        return *this;
    }
    Jet& operator*=(const V& c) {
        v *= c;
        for (int i = 0; i < K; ++i) d[i] *= c;
        return *this;
    }
};

template <typename V, int K>
Jet<V, K> operator-(const Jet<V, K>& a) {
    Jet<V, K> r;
    r.v = -a.v;
    for (int i = 0; i < K; ++i) r.d[i] = -a.d[i];
    return r;
}
template <typename V, int K> Jet<V, K> operator+(Jet<V, K> a, const Jet<V, K>& b) { return a += b; }
template <typename V, int K> Jet<V, K> operator-(Jet<V, K> a, const Jet<V, K>& b) { return a -= b; }
template <typename V, int K> Jet<V, K> operator*(Jet<V, K> a, const Jet<V, K>& b) { return a *= b; }
template <typename V, int K> Jet<V, K> operator/(Jet<V, K> a, const Jet<V, K>& b) { return a /= b; }

// With constants: long double, or V itself.
template <typename V, int K> Jet<V, K> operator*(Jet<V, K> a, long double c) { return a *= V(c); }
template <typename V, int K> Jet<V, K> operator*(long double c, Jet<V, K> a) { return a *= V(c); }
template <typename V, int K> Jet<V, K> operator+(Jet<V, K> a, long double c) { a.v += c; return a; }
template <typename V, int K> Jet<V, K> operator+(long double c, Jet<V, K> a) { a.v += c; return a; }
template <typename V, int K> Jet<V, K> operator-(Jet<V, K> a, long double c) { a.v -= c; return a; }
template <typename V, int K> Jet<V, K> operator-(long double c, const Jet<V, K>& a) {
    Jet<V, K> r = -a;
    r.v += c;
    return r;
}
template <typename V, int K> Jet<V, K> operator/(const Jet<V, K>& a, long double c) { return a * (1.0L / c); }
template <typename V, int K> Jet<V, K> operator/(long double c, const Jet<V, K>& a) {
    Jet<V, K> r;
    r.v = V(c) / a.v;
    const V slope = -r.v / a.v;
    for (int i = 0; i < K; ++i) r.d[i] = slope * a.d[i];
    return r;
}

// A complex jet with a real one: the model's lengths, coefficients and
// indices are real in every domain, and a complex times a real number costs
// half a complex product.
template <int K> using ComplexJet = Jet<std::complex<long double>, K>;
template <int K> using RealJet = Jet<long double, K>;

template <int K> ComplexJet<K> operator*(const ComplexJet<K>& a, const RealJet<K>& b) {
    ComplexJet<K> r;
    r.v = a.v * b.v;
    for (int i = 0; i < K; ++i) r.d[i] = a.d[i] * b.v + a.v * b.d[i];
    return r;
}
template <int K> ComplexJet<K> operator*(const RealJet<K>& a, const ComplexJet<K>& b) { return b * a; }
template <int K> ComplexJet<K> operator+(ComplexJet<K> a, const RealJet<K>& b) {
    a.v += b.v;
    for (int i = 0; i < K; ++i) a.d[i] += b.d[i];
    return a;
}
template <int K> ComplexJet<K> operator+(const RealJet<K>& a, const ComplexJet<K>& b) { return b + a; }

// A value whose derivatives are `slope` times those of x.
template <typename V, int K>
Jet<V, K> Chain(const V& value, const V& slope, const Jet<V, K>& x) {
    Jet<V, K> r;
    r.v = value;
    for (int i = 0; i < K; ++i) r.d[i] = slope * x.d[i];
    return r;
}

template <typename V, int K> Jet<V, K> JetExp(const Jet<V, K>& x) {
    const V e = surface_detail::ExpOf(x.v);
    return Chain(e, e, x);
}

template <typename V, int K> Jet<V, K> JetSqrt(const Jet<V, K>& x) {
    const V r = std::sqrt(x.v);
    return Chain(r, V(0.5L) / r, x);
}

// e^(-x/2), e^(-x) and 1 - e^(-x), from the value's own overflow-free forms.
template <typename V, int K>
struct JetDecays {
    Jet<V, K> half, full, oneMinus;
};

template <typename V, int K> JetDecays<V, K> DecaysOf(const Jet<V, K>& x) {
    V half, full, oneMinus;
    if constexpr (std::is_same_v<V, long double>) {
        half = surface_detail::ExpOf(-0.5L * x.v);
        full = half * half;
        oneMinus = surface_detail::OneMinusExpOf(x.v);
    } else {
        const surface_detail::ComplexDecays d = surface_detail::DecaysOf(x.v);
        half = d.half;
        full = d.full;
        oneMinus = d.oneMinus;
    }
    return {Chain(half, V(-0.5L) * half, x), Chain(full, -full, x), Chain(oneMinus, full, x)};
}

}  // namespace nlayered
