// The constant Gauss-Legendre tables against the rules recomputed by Newton's
// method: a mistyped or mis-rounded digit on any line shows here.

#include <gtest/gtest.h>

#include "GaussLegendreNewton.h"
#include "boundary/Fresnel_Integrale.h"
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

}  // namespace
}  // namespace nlayered
