/*
 * Computes the positive nodes of a Gauss-Legendre rule and their weights. Newton's method refines
 * each zero of the Legendre polynomial in extended precision, the weight follows from the
 * derivative there, and both are rounded to 15 significant digits through text before they are
 * stored as Real.
 */
#include "numerics/GaussLegendre.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>

#include "numerics/CLocale.h"

namespace nlayered {
namespace {

struct Legendre {
    long double P;       // P_n(x)
    long double dP;      // P_n'(x)
};

Legendre EvaluateLegendre(int n, long double x) {
    long double p0 = 1.0L, p1 = x;
    for (int j = 2; j <= n; ++j) {
        const long double p2 = ((2 * j - 1) * x * p1 - (j - 1) * p0) / j;
        p0 = p1;
        p1 = p2;
    }
    // Divides by zero at x = ±1; the zeros sought lie strictly between.
    return {p1, n * (x * p1 - p0) / (x * x - 1.0L)};
}

std::string FifteenDigits(long double v) {
    char text[40];
    // uselocale switches the calling thread alone, and the previous locale must be put back before
    // returning.
    const locale_t previous = uselocale(CLocale());
    std::snprintf(text, sizeof text, "%.14Le", v);
    uselocale(previous);
    return text;
}

template <typename Real>
Real ParseDecimal(const std::string& text) {
    if constexpr (std::is_same_v<Real, double>)
        return strtod_l(text.c_str(), nullptr, CLocale());
    else
        return strtold_l(text.c_str(), nullptr, CLocale());
}

}  // namespace

template <typename Real>
GaussLegendreRule<Real> ComputeGaussLegendreRule(int order) {
    // Only the positive half is kept; an odd order's node at 0 is left out.
    const int half = order / 2;
    GaussLegendreRule<Real> rule;
    rule.nodes.resize(half);
    rule.weights.resize(half);
    // Tricomi's estimate of the i-th largest zero; Newton converges from it in a
    // handful of steps for every order used here.
    for (int i = 1; i <= half; ++i) {
        long double x = std::cos(std::numbers::pi_v<long double> * (i - 0.25L) / (order + 0.5L));
        for (int iteration = 0; iteration < 100; ++iteration) {
            const Legendre L = EvaluateLegendre(order, x);
            const long double dx = L.P / L.dP;
            x -= dx;
            if (std::fabs(dx) <= 1e-19L * std::fabs(x)) break;
        }
        // x has moved since the last evaluation, so the derivative is taken anew. For order 2, x =
        // 0.57735 and dP = 1.73205 give w = 1.
        const Legendre L = EvaluateLegendre(order, x);
        const long double w = 2.0L / ((1.0L - x * x) * L.dP * L.dP);
        // Zeros come out descending; the rule is stored ascending.
        rule.nodes[half - i] = ParseDecimal<Real>(FifteenDigits(x));
        rule.weights[half - i] = ParseDecimal<Real>(FifteenDigits(w));
    }
    return rule;
}

template GaussLegendreRule<double> ComputeGaussLegendreRule<double>(int);
template GaussLegendreRule<long double> ComputeGaussLegendreRule<long double>(int);

}  // namespace nlayered
