// The constant Gauss-Legendre tables against the rules recomputed by Newton's
// method: a mistyped or mis-rounded digit on any line shows here.

#include <gtest/gtest.h>

#include <cmath>

#include "GaussLegendreNewton.h"
#include "boundary/Fresnel_Integrale.h"
#include "model/GaussLegendre960Fine.h"
#include "model/Gauss_weight.h"
#include "numerics/GaussLegendre.h"

namespace nlayered {
namespace {

template <typename Real>
void ExpectTableIsTheComputedRule(const GaussLegendreRule<Real>& table, int order) {
    const testing::ComputedGaussLegendreRule<Real> computed = testing::ComputeGaussLegendreRule<Real>(order);
    ASSERT_EQ(table.nodes.size(), computed.nodes.size());
    ASSERT_EQ(table.weights.size(), computed.weights.size());
    for (std::size_t k = 0; k < computed.nodes.size(); ++k) {
        EXPECT_EQ(table.nodes[k], computed.nodes[k]) << k;
        EXPECT_EQ(table.weights[k], computed.weights[k]) << k;
    }
}

TEST(GaussLegendreTables, HoldExactlyTheRulesNewtonsMethodGives) {
    {
        SCOPED_TRACE("GaussLegendre960");
        ExpectTableIsTheComputedRule(GaussLegendre960, 960);
    }
    {
        SCOPED_TRACE("GaussLegendre480");
        ExpectTableIsTheComputedRule(GaussLegendre480, 480);
    }
}

TEST(GaussLegendreTables, TheFineRuleHoldsTheZerosAndWeightsToExtendedPrecision) {
    // Each node a zero of P_960 to within an ulp or two, each weight
    // 2 / ((1 - x^2) P'(x)^2) to 1e-17 as far as the recomputation can tell,
    // and the steady state's 15-digit table the same rule.
    const GaussLegendreRule<long double>& fine = GaussLegendre960Fine;
    ASSERT_EQ(fine.nodes.size(), 480u);
    long double total = 0.0L;
    for (std::size_t k = 0; k < fine.nodes.size(); ++k) {
        SCOPED_TRACE(k);
        const long double x = fine.nodes[k];
        const testing::newton::Legendre p = testing::newton::EvaluateLegendreNearOne(960, 1.0L - x);
        EXPECT_LT(std::fabs(p.P / p.dP_du), 3e-19L);
        const long double weight = 2.0L / ((1.0L - x * x) * p.dP_du * p.dP_du);
        // Next to 1 the recomputed weight moves with the node's last bit as
        // 1/(1 - x).
        EXPECT_LT(std::fabs(fine.weights[k] - weight), (1e-17L + 1e-19L / (1.0L - x)) * weight);
        EXPECT_LT(std::fabs(fine.nodes[k] - GaussLegendre960.nodes[k]), 5e-15L * x);
        EXPECT_LT(std::fabs(fine.weights[k] - GaussLegendre960.weights[k]), 5e-15L * weight);
        total += fine.weights[k];
    }
    EXPECT_LT(std::fabs(total - 1.0L), 1e-18L);
}

}  // namespace
}  // namespace nlayered
