#pragma once
// A value with its derivatives along K directions at once: forward-mode
// differentiation of the model's quantities (D, z0, the extrapolation
// distances through the Fresnel moments, ...) with respect to the layers'
// parameters. V is long double or std::complex<long double>. Private to
// model/.

#include <array>
#include <cmath>
#include <complex>
#include <type_traits>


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

}  // namespace nlayered
