#pragma once
// Gauss-Legendre quadrature with a stored symmetric rule.
//
// Only the positive half of a rule is held: K nodes in ascending order and their
// weights. The summation order is part of every result the tool writes, so it is
// fixed here once for both rules: pairs in stored order, the upper point of a
// pair evaluated first, everything accumulated in extended precision.

#include <cstddef>
#include <span>
#include <vector>

namespace nlayered {

template <typename Real>
struct GaussLegendreRule {
    std::vector<Real> nodes;    // ascending, in (0, 1)
    std::vector<Real> weights;  // weights[k] belongs to nodes[k]
};

// Integral of f from a to b. Nodes and weights held as double are widened exactly.
template <typename Real, typename F>
long double GaussLegendreSum(F&& f, long double a, long double b, const GaussLegendreRule<Real>& rule) {
    const long double c = (a + b) * 0.5L;
    const long double d = (b - a) * 0.5L;
    long double S = 0.0L;
    const std::size_t K = rule.nodes.size();
    for (std::size_t k = 0; k < K; ++k) {
        const long double t = d * static_cast<long double>(rule.nodes[k]);
        const long double upper = f(c + t);
        const long double lower = f(c - t);
        S = S + static_cast<long double>(rule.weights[k]) * (upper + lower);
    }
    return d * S;
}

// The positive half of the `order`-point rule (order even). Each node and weight
// is found in extended precision by Newton's method on the Legendre recurrence,
// written to 15 significant decimal digits (the precision in which the tool's
// rules are defined) and held as the Real nearest to that decimal.
template <typename Real>
GaussLegendreRule<Real> ComputeGaussLegendreRule(int order);

extern template GaussLegendreRule<double> ComputeGaussLegendreRule<double>(int);
extern template GaussLegendreRule<long double> ComputeGaussLegendreRule<long double>(int);

}  // namespace nlayered
