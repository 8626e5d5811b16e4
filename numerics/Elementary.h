#pragma once
// Elementary functions in extended precision, shaped so that their faults are
// those the model's error handling expects: the hyperbolic functions go through
// one exponential, so they overflow exactly when e^x does (x above about
// 11356.52), and log10 of 0 is a division by zero, of a negative number an
// invalid operation.

#include <cmath>
#include <complex>

namespace nlayered {

inline long double Exp(long double x) { return std::exp(x); }

inline long double Sinh(long double x) {
    const long double h = Exp(x) * 0.5L;
    return h - 0.25L / h;
}

inline long double Cosh(long double x) {
    const long double h = Exp(x) * 0.5L;
    return h + 0.25L / h;
}

// sinh x and cosh x of one exponential, e^x: the same values as Sinh and Cosh,
// for the price of one of them.
struct Hyperbolic {
    long double exp;
    long double sinh;
    long double cosh;
};

inline Hyperbolic SinhCosh(long double x) {
    const long double e = Exp(x);
    const long double h = e * 0.5L;
    return {e, h - 0.25L / h, h + 0.25L / h};
}

// sin x and cos x. The C library reduces every argument of its extended sine
// and cosine beyond pi/4 with its general routine for any size of argument,
// about 150 ns a call; the layered solution's phases, up to thousands of
// radians, are reduced here by pi/2 in three parts (the first two short
// enough that k times them is exact for |k| < 2^32), to within a few units in
// the last place of the reduced argument, and only arguments within pi/4
// reach the library. Beyond 1e9, and for infinities and NaN, the library
// itself.
struct SineCosine {
    long double sin;
    long double cos;
};

inline SineCosine SinCos(long double x) {
    if (!(std::fabs(x) < 1e9L)) return {std::sin(x), std::cos(x)};
    constexpr long double kTwoOverPi = 0.636619772367581343075535053490057448L;
    constexpr long double kPart1 = 0x1.921fb544p+0L;
    constexpr long double kPart2 = 0x1.0b4611ap-34L;
    constexpr long double kPart3 = 8.3337429185208783282958644685340386e-20L;
    // The nearest integer, by the sum's own rounding (nearbyint saves and
    // restores the whole floating-point environment, which costs more than
    // the rest); in another rounding mode a neighbour, which the library's
    // reduction of an r beyond pi/4 then mends.
    constexpr long double kRound = 0x1.8p63L;
    const long double k = (x * kTwoOverPi + kRound) - kRound;
    const long double r = ((x - k * kPart1) - k * kPart2) - k * kPart3;
    const long double s = std::sin(r), c = std::cos(r);
    switch (static_cast<long long>(k) & 3) {
        case 0: return {s, c};
        case 1: return {c, -s};
        case 2: return {-s, -c};
        default: return {-c, s};
    }
}

inline long double ArcSin(long double x) { return std::atan2(x, std::sqrt(1.0L - x * x)); }

inline long double Log10(long double x) {
    constexpr long double kLog10Of2 = 0.301029995663981195213738894724493027L;
    return kLog10Of2 * std::log2(x);
}

// a / b as the language divides, but for complex double: there Smith's
// quotient, without libgcc's rescaling of operands near the format's ends,
// which costs as much as the rest of a step of the layered solution. The
// paths in double never come near those ends without raising a flag, and a
// raised flag sends the value to extended precision.
template <typename T>
inline T Over(const T& a, const T& b) {
    return a / b;
}
inline std::complex<double> Over(const std::complex<double>& a, const std::complex<double>& b) {
    const double c = b.real(), d = b.imag();
    if (std::fabs(c) >= std::fabs(d)) {
        const double r = d / c, denominator = c + d * r;
        return {(a.real() + a.imag() * r) / denominator, (a.imag() - a.real() * r) / denominator};
    }
    const double r = c / d, denominator = c * r + d;
    return {(a.real() * r + a.imag()) / denominator, (a.imag() * r - a.real()) / denominator};
}

// The principal square root as the library takes it, but for complex double:
// there one for arguments whose parts' squares stay within double's range, as
// the fast paths' arguments do: the library's guards the whole range by
// scaling, at three times the cost, and this one gives the same to a few
// units of the last place. Beyond that range a fault is raised (overflow, or
// division by zero where the squares underflow to 0), which the fast paths'
// callers see, and 0 gives 0.
template <typename T>
inline T SqrtOf(const T& w) {
    return std::sqrt(w);
}
inline std::complex<double> SqrtOf(const std::complex<double>& w) {
    const double a = w.real(), b = w.imag();
    if (a == 0.0 && b == 0.0) return {0.0, b};
    const double r = std::sqrt(a * a + b * b);
    if (a >= 0.0) {
        const double re = std::sqrt(0.5 * (r + a));
        return {re, b / (2.0 * re)};
    }
    const double im = std::copysign(std::sqrt(0.5 * (r - a)), b);
    return {b / (2.0 * im), im};
}

}  // namespace nlayered
