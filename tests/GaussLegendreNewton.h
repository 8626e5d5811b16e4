#pragma once
// The Gauss-Legendre rules computed from scratch, against which the tool's
// constant tables are checked: Newton's method on the Legendre recurrence in
// extended precision, each node and weight written to 15 significant digits
// and held as the Real nearest to that decimal, as the tables are.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <type_traits>
#include <vector>

#include "numerics/CLocale.h"
#include "numerics/GaussLegendre.h"

namespace nlayered::testing {

template <typename Real>
struct ComputedGaussLegendreRule {
    std::vector<Real> nodes;    // ascending, in (0, 1)
    std::vector<Real> weights;  // weights[k] belongs to nodes[k]
    GaussLegendreRule<Real> Rule() const { return {nodes, weights}; }
};

namespace newton {

// P_n(1 - u) and its derivative with respect to u. Working in u = 1 - x and
// carrying the differences d_j = P_j - P_{j-1} keeps the nodes next to 1 (where
// the weights amplify any error in the node some 10^5-fold) free of
// cancellation.
struct Legendre {
    long double P;
    long double dP_du;
};

inline Legendre EvaluateLegendreNearOne(int n, long double u) {
    long double p = 1.0L - u;
    long double d = -u;
    for (int j = 2; j <= n; ++j) {
        d = ((j - 1) * d - (2 * j - 1) * u * p) / j;
        p = p + d;
    }
    // P'(x) = n (x P_n - P_{n-1}) / (x^2 - 1), where x P_n - P_{n-1} = d_n - u P_n
    // and x^2 - 1 = -u (2 - u).
    const long double dP_dx = n * (d - u * p) / (-u * (2.0L - u));
    return {p, -dP_dx};
}

inline std::string FifteenDigits(long double v) {
    char text[40];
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

}  // namespace newton

// The positive half of the `order`-point rule (order even).
template <typename Real>
ComputedGaussLegendreRule<Real> ComputeGaussLegendreRule(int order) {
    using namespace newton;
    const int half = order / 2;
    ComputedGaussLegendreRule<Real> rule;
    rule.nodes.resize(half);
    rule.weights.resize(half);
    // Tricomi's estimate of the i-th largest zero, as u = 1 - x; Newton
    // converges from it in a handful of steps for every order used here.
    for (int i = 1; i <= half; ++i) {
        const long double theta = std::numbers::pi_v<long double> * (i - 0.25L) / (order + 0.5L);
        long double u = 2.0L * std::sin(theta / 2.0L) * std::sin(theta / 2.0L);
        for (int iteration = 0; iteration < 100; ++iteration) {
            const Legendre L = EvaluateLegendreNearOne(order, u);
            const long double du = L.P / L.dP_du;
            u -= du;
            if (std::fabs(du) <= 1e-19L * std::fabs(u)) break;
        }
        const Legendre L = EvaluateLegendreNearOne(order, u);
        const long double x = 1.0L - u;
        const long double w = 2.0L / (u * (2.0L - u) * L.dP_du * L.dP_du);
        // Zeros come out descending; the rule is stored ascending.
        rule.nodes[half - i] = ParseDecimal<Real>(FifteenDigits(x));
        rule.weights[half - i] = ParseDecimal<Real>(FifteenDigits(w));
    }
    return rule;
}

}  // namespace nlayered::testing
