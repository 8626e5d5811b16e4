#pragma once
// Elementary functions in extended precision, shaped so that their faults are
// those the model's error handling expects: the hyperbolic functions go through
// one exponential, so they overflow exactly when e^x does (x above about
// 11356.52), and log10 of 0 is a division by zero, of a negative number an
// invalid operation.

#include <cmath>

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

inline long double ArcSin(long double x) { return std::atan2(x, std::sqrt(1.0L - x * x)); }

inline long double Log10(long double x) {
    constexpr long double kLog10Of2 = 0.301029995663981195213738894724493027L;
    return kLog10Of2 * std::log2(x);
}

}  // namespace nlayered
