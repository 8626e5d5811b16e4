#pragma once
// Gauss-Legendre quadrature with a stored symmetric rule.
//
// Only the positive half of a rule is held: K nodes in ascending order and their
// weights. The summation order is part of every result the tool writes, so it is
// fixed here once for both rules: pairs in stored order, the upper point of a
// pair evaluated first, everything accumulated in extended precision.

#include <array>
#include <cstddef>
#include <span>

namespace nlayered {

// A view of a rule's two arrays, which must outlive it; the tool's own rules
// are constant tables.
template <typename Real>
struct GaussLegendreRule {
    std::span<const Real> nodes;    // ascending, in (0, 1)
    std::span<const Real> weights;  // weights[k] belongs to nodes[k]
};

// A rule's two arrays, split at compile time from a table written one node and
// its weight to a line.
template <typename Real, std::size_t K>
struct GaussLegendreArrays {
    std::array<Real, K> nodes;
    std::array<Real, K> weights;

    constexpr explicit GaussLegendreArrays(const Real (&pairs)[K][2]) : nodes{}, weights{} {
        for (std::size_t k = 0; k < K; ++k) {
            nodes[k] = pairs[k][0];
            weights[k] = pairs[k][1];
        }
    }
    constexpr GaussLegendreRule<Real> Rule() const { return {nodes, weights}; }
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

}  // namespace nlayered
