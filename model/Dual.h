#pragma once
// Forward-mode derivatives through the layered solution: a value and its
// derivative along one direction of the parameters, carried through the same
// arithmetic as the value alone, so that the derivative is exact to rounding
// rather than a difference quotient.

#include <cmath>
#include <complex>

#include "model/SurfaceResponse.h"

namespace nlayered {

template <typename V>
struct Dual {
    V v;  // the value
    V d;  // its derivative

    Dual() : v(0.0L), d(0.0L) {}
    Dual(const V& value, const V& derivative) : v(value), d(derivative) {}
    // A constant: its derivative is 0.
    Dual(long double value) : v(value), d(0.0L) {}  // NOLINT: constants mix freely

    Dual& operator+=(const Dual& o) { v += o.v; d += o.d; return *this; }
    Dual& operator-=(const Dual& o) { v -= o.v; d -= o.d; return *this; }
    Dual& operator*=(const Dual& o) { d = d * o.v + v * o.d; v *= o.v; return *this; }
    Dual& operator/=(const Dual& o) { const V q = v / o.v; d = (d - q * o.d) / o.v; v = q; return *this; }
};

template <typename V> Dual<V> operator-(const Dual<V>& a) { return {-a.v, -a.d}; }
template <typename V> Dual<V> operator+(Dual<V> a, const Dual<V>& b) { return a += b; }
template <typename V> Dual<V> operator-(Dual<V> a, const Dual<V>& b) { return a -= b; }
template <typename V> Dual<V> operator*(Dual<V> a, const Dual<V>& b) { return a *= b; }
template <typename V> Dual<V> operator/(Dual<V> a, const Dual<V>& b) { return a /= b; }
template <typename V> Dual<V> operator+(long double a, const Dual<V>& b) { return {a + b.v, b.d}; }
template <typename V> Dual<V> operator+(const Dual<V>& a, long double b) { return {a.v + b, a.d}; }
template <typename V> Dual<V> operator-(long double a, const Dual<V>& b) { return {a - b.v, -b.d}; }
template <typename V> Dual<V> operator-(const Dual<V>& a, long double b) { return {a.v - b, a.d}; }
template <typename V> Dual<V> operator*(long double a, const Dual<V>& b) { return {a * b.v, a * b.d}; }
template <typename V> Dual<V> operator*(const Dual<V>& a, long double b) { return {a.v * b, a.d * b}; }
template <typename V> Dual<V> operator/(const Dual<V>& a, long double b) { return {a.v / b, a.d / b}; }
template <typename V> Dual<V> operator/(long double a, const Dual<V>& b) {
    const V q = a / b.v;
    return {q, -q * b.d / b.v};
}

template <typename V> Dual<V> ExpOf(const Dual<V>& x) {
    const V e = surface_detail::ExpOf(x.v);
    return {e, e * x.d};
}

template <typename V> Dual<V> OneMinusExpOf(const Dual<V>& x) {
    return {surface_detail::OneMinusExpOf(x.v), surface_detail::ExpOf(-x.v) * x.d};
}

template <typename V> Dual<V> sqrt(const Dual<V>& x) {
    const V r = std::sqrt(x.v);
    return {r, x.d / (2.0L * r)};
}

}  // namespace nlayered
