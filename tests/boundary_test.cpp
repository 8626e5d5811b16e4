#include <gtest/gtest.h>

#include <tuple>
#include <utility>

#include <cmath>
#include <string>

#include "boundary/Fresnel.h"
#include "boundary/Fresnel_Integrale.h"
#include "numerics/FloatingPoint.h"
#include "TestSupport.h"

namespace nlayered {
namespace {

std::pair<long double, long double> Moments(long double n) {
    const FresnelMomentPair moments = FresnelMoments(n);
    return {moments.Rphi, moments.RJ};
}

TEST(GaussLegendre480, StoredHalfOfTheRule) {
    // First and last node and weight as the 15-digit rule gives them.
    ASSERT_EQ(GaussLegendre480.nodes.size(), 240u);
    EXPECT_EQ(GaussLegendre480.nodes.front(), 0.00326907945583724L);
    EXPECT_EQ(GaussLegendre480.weights.front(), 0.00653813562070873L);
    EXPECT_EQ(GaussLegendre480.nodes.back(), 0.999987475819599L);
    EXPECT_NEAR(GaussLegendre480.weights.back(), 3.2141e-5L, 1e-9L);
    for (std::size_t k = 1; k < 240; ++k) {
        EXPECT_LT(GaussLegendre480.nodes[k - 1], GaussLegendre480.nodes[k]);
        EXPECT_GT(GaussLegendre480.weights[k - 1], GaussLegendre480.weights[k]);
    }
}

TEST(GaussLegendre480, EveryNodeAndWeightToFifteenDigits) {
    // The nodes next to 1, whose weights magnify any error in the node, are
    // the ones this guards.
    testing::ExpectRuleMatchesReference(GaussLegendre480, "gauss_legendre_480.txt");
}

TEST(FresnelMoments, IndexOfTissue) {
    // Reference values of n = 1.4 to 15 digits (they double as the defaults for
    // an index given as 0); the first output is the 2 sin cos moment, the larger.
    long double Rphi = 0.0L, RJ = 0.0L;
    std::tie(Rphi, RJ) = Moments(1.4L);
    EXPECT_NEAR(Rphi, 0.528985476868261L, 5e-15L);
    EXPECT_NEAR(RJ, 0.388782818429191L, 5e-15L);
    EXPECT_NEAR(EffectiveReflection(1.4L), 0.493477582093524L, 5e-15L);
    EXPECT_GT(Rphi, RJ);
}

TEST(FresnelMoments, MatchedIndexReflectsNothing) {
    long double Rphi = 1.0L, RJ = 1.0L;
    std::tie(Rphi, RJ) = Moments(1.0L);
    EXPECT_LT(std::fabs(Rphi), 1e-18L);
    EXPECT_LT(std::fabs(RJ), 1e-18L);
    EXPECT_LT(std::fabs(EffectiveReflection(1.0L)), 1e-18L);
}

TEST(FresnelMoments, BelowOneSmallAndPositive) {
    // No total reflection: the rule covers the quarter circle alone.
    for (long double n : {0.5L, 0.8L, 0.99L}) {
        SCOPED_TRACE(static_cast<double>(n));
        long double Rphi, RJ;
        std::tie(Rphi, RJ) = Moments(n);
        EXPECT_GT(Rphi, 0.0L);
        EXPECT_GT(RJ, 0.0L);
        EXPECT_LT(Rphi, 0.2L);
        EXPECT_LT(RJ, 0.2L);
    }
}

TEST(EffectiveReflection, RisesTowardsOneWithTheIndex) {
    long double previous = EffectiveReflection(1.0L);
    for (long double n : {1.1L, 1.33L, 1.4L, 2.0L, 5.0L, 100.0L, 1e6L}) {
        SCOPED_TRACE(static_cast<double>(n));
        const long double Reff = EffectiveReflection(n);
        EXPECT_GT(Reff, previous);
        EXPECT_LT(Reff, 1.0L);
        previous = Reff;
    }
    EXPECT_GT(previous, 0.99L);
}

TEST(EffectiveReflection, FormedFromTheMomentsOfTheSameIndex) {
    // The effective reflection (Haskell et al., J. Opt. Soc. Am. A 11, 2727
    // (1994)) is the one whose boundary coefficient (1 + Reff)/(1 - Reff)
    // equals (1 + RJ)/(1 - Rphi), the ratio of the partial-current boundary
    // condition. The first form magnifies the rounding of Reff by
    // 2 Reff/(1 - Reff^2), 7 for n = 2.5; measured differences stay below
    // 6.6e-19. And the same n gives the same bits, whatever was computed in
    // between.
    for (long double n : {0.7L, 1.33L, 1.4L, 2.5L}) {
        SCOPED_TRACE(static_cast<double>(n));
        long double Rphi, RJ;
        std::tie(Rphi, RJ) = Moments(n);
        const long double Reff = EffectiveReflection(n);
        const long double A = (1.0L + RJ) / (1.0L - Rphi);
        EXPECT_LT(std::fabs((1.0L + Reff) / (1.0L - Reff) - A) / A, 2e-18L);
        long double again1, again2;
        EffectiveReflection(3.0L);
        std::tie(again1, again2) = Moments(n);
        EXPECT_EQ(again1, Rphi);
        EXPECT_EQ(again2, RJ);
        EXPECT_EQ(EffectiveReflection(n), Reff);
        // Asked again at once, the pair comes back as computed the first time.
        std::tie(again1, again2) = Moments(n);
        EXPECT_EQ(again1, Rphi);
        EXPECT_EQ(again2, RJ);
    }
}

// An index whose moments fault faults at every call: a repeated index is
// served from what was computed before only when that raised nothing.
TEST(FresnelMoments, FaultsEveryTimeForTheSameIndex) {
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        SetFloatingPointMode();
        long double Rphi, RJ;
        std::tie(Rphi, RJ) = Moments(-1.0L);
        EXPECT_NE(RaisedFloatingPointFaults(), 0);
    }
    SetFloatingPointMode();
}

}  // namespace
}  // namespace nlayered
