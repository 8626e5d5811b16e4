// GaussLegendre960 and ReflectanceAt: the rule, the 960 points at
// which the integral evaluates, and the reflectance against closed forms.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "ModelStacks.h"
#include "TestSupport.h"
#include "model/Gauss_weight.h"
#include "model/Reflectance.h"
#include "numerics/GaussLegendre.h"

namespace nlayered {
namespace {

using testing::MakeModel;
using testing::Reflectance;
using testing::RelativeDifference;
using testing::SemiInfiniteReflectance;
using testing::Split;
using testing::SplitCase;
using testing::SplitCases;

const Layer kTissue{1.0L, 0.01L, 1.4L, 0.0L};

TEST(GaussLegendre960, EveryNodeAndWeightToFifteenDigits) {
    // The nodes next to 1, whose weights magnify any error in the node, are
    // the ones this guards.
    testing::ExpectRuleMatchesReference(GaussLegendre960, "gauss_legendre_960.txt");
}

TEST(GaussLegendre960, HoldsThePositiveHalfOfThe960PointRule) {
    const auto& rule = GaussLegendre960;
    ASSERT_EQ(rule.nodes.size(), 480u);
    ASSERT_EQ(rule.weights.size(), 480u);
    // The smallest and largest positive zeros of P_960 and their weights, from
    // 40-digit Newton iteration on the Legendre recurrence (mpmath), written to
    // 15 significant digits: x_1 = 0.00163539345526055144..., w_1 =
    // 0.00327078399459784810..., x_480 = 0.99999686568849052981...,
    // w_480 = 8.04365129336540784...e-6.
    EXPECT_EQ(rule.nodes.front(), 1.63539345526055e-3);
    EXPECT_EQ(rule.weights.front(), 3.27078399459785e-3);
    EXPECT_EQ(rule.nodes.back(), 9.99996865688491e-1);
    EXPECT_EQ(rule.weights.back(), 8.04365129336541e-6);
    for (std::size_t k = 1; k < 480; ++k) {
        EXPECT_LT(rule.nodes[k - 1], rule.nodes[k]) << k;
        EXPECT_GT(rule.weights[k - 1], rule.weights[k]) << k;
    }
    EXPECT_GT(rule.nodes.front(), 0.0);
    EXPECT_LT(rule.nodes.back(), 1.0);
    // The weights of the whole rule add up to 2, those of the positive half to
    // 1; 480 weights rounded to 15 digits keep that to about 1e-15.
    long double sum = 0.0L;
    for (double w : rule.weights) sum += w;
    EXPECT_NEAR(sum, 1.0L, 2e-15L);
}

TEST(ReflectanceAt, EvaluatesThe960PointsInPairs) {
    // GaussLegendreSum with GaussLegendre960 over [0, 30 musp_1], with an
    // integrand that records where it is called. Each point against
    // s_max (1 +- x_k)/2 rounded once, as fmal gives it. With musp_1 = 1 and
    // 2/mm, s_max x_k/2 has at most 57 bits and the point must be exactly
    // that. With 0.37/mm the product is rounded too: the point may lie half an
    // ulp of s_max/2 (the product) and half an ulp of s_max (the sum) from the
    // exact value, the reference half an ulp of s_max. Measured: 0 and 0, and
    // 1 ulp of s_max.
    const struct {
        long double musp_1;
        long double ulps;  // of s_max
    } cases[] = {{1.0L, 0.0L}, {2.0L, 0.0L}, {0.37L, 1.25L}};
    for (const auto& [musp_1, ulps] : cases) {
        SCOPED_TRACE(static_cast<double>(musp_1));
        const long double s_max = musp_1 * 30.0L;
        std::vector<long double> calls;
        GaussLegendreSum([&calls](long double s) { calls.push_back(s); return 0.0L; }, 0.0L, s_max, GaussLegendre960);
        ASSERT_EQ(calls.size(), 960u);
        const long double half = s_max * 0.5L;
        const long double tolerance = ulps * (std::nextafter(s_max, INFINITY) - s_max);
        for (std::size_t k = 0; k < 480; ++k) {
            const long double x = GaussLegendre960.nodes[k];
            EXPECT_LE(std::fabs(calls[2 * k] - std::fma(half, x, half)), tolerance) << k;
            EXPECT_LE(std::fabs(calls[2 * k + 1] - std::fma(half, -x, half)), tolerance) << k;
        }
        for (long double s : calls) {
            EXPECT_GT(s, 0.0L);
            EXPECT_LT(s, s_max);
        }
        // The lowest point is (1 - x_480)/2 s_max = 1.5671557547e-6 s_max (the
        // mpmath zero above), the highest the same distance below s_max.
        EXPECT_NEAR(calls[959] / s_max, 1.5671557547e-6L, 1e-15L);
        EXPECT_NEAR((s_max - calls[958]) / s_max, 1.5671557547e-6L, 1e-15L);
    }
    // With musp_1 = 1/mm the innermost pair lies at 15 (1 +- x_1).
    std::vector<long double> calls;
    GaussLegendreSum([&calls](long double s) { calls.push_back(s); return 0.0L; }, 0.0L, 30.0L, GaussLegendre960);
    EXPECT_NEAR(calls[0], 15.0L * (1.0L + 1.63539345526055e-3L), 1e-17L);
    EXPECT_NEAR(calls[1], 15.0L * (1.0L - 1.63539345526055e-3L), 1e-17L);
}

TEST(ReflectanceAt, IsTheGaussLegendreSumOfTheIntegrand) {
    MediumModel m = MakeModel({{1.0L, 0.01L, 1.4L, 5.0L}, {2.0L, 0.05L, 1.4L, 20.0L}});
    for (long double rho : {0.0L, 1.0L, 12.5L}) {
        const long double expected = GaussLegendreSum(
            [&m, rho](long double s) { return ReflectanceIntegrand(m, s, rho); }, 0.0L, 30.0L, GaussLegendre960);
        EXPECT_EQ(Reflectance(m, rho), expected);
    }
}

TEST(ReflectanceAt, RuleIntegratesConstantAndLinearFunctions) {
    // The constant 1 gives s_max, s gives s_max^2/2, to 4e-15
    // relative (nodes and weights carry 15 digits).
    for (long double s_max : {30.0L, 60.0L, 11.1L}) {
        SCOPED_TRACE(static_cast<double>(s_max));
        const long double one = GaussLegendreSum([](long double) { return 1.0L; }, 0.0L, s_max, GaussLegendre960);
        const long double s = GaussLegendreSum([](long double s) { return s; }, 0.0L, s_max, GaussLegendre960);
        EXPECT_LT(RelativeDifference(one, s_max), 4e-15L);
        EXPECT_LT(RelativeDifference(s, s_max * s_max / 2.0L), 4e-15L);
    }
}

TEST(ReflectanceAt, SameDistanceStoresIdenticalValues) {
    MediumModel m = MakeModel({{1.0L, 0.01L, 1.4L, 5.0L}, {2.0L, 0.05L, 1.4L, 20.0L}});
    const long double first = Reflectance(m, 3.0L);
    Reflectance(m, 17.0L);
    EXPECT_EQ(Reflectance(m, 3.0L), first);
    EXPECT_EQ(Reflectance(m, 3.0L), first);
}

TEST(ReflectanceAt, DeepStackIsTheSemiInfiniteMedium) {
    // 100 mm of one tissue in two layers against the
    // closed form of the semi-infinite medium, to 1e-11 up to 10 mm and 2e-10
    // up to 30 mm. Measured: 2.4e-12 and 1.6e-10.
    MediumModel m = MakeModel(Split(kTissue, {50.0L, 50.0L}));
    for (int i = 0; i <= 120; ++i) {
        const long double rho = i * 0.25L;
        SCOPED_TRACE(static_cast<double>(rho));
        const long double tolerance = rho <= 10.0L ? 1e-11L : 2e-10L;
        EXPECT_LT(RelativeDifference(Reflectance(m, rho), SemiInfiniteReflectance(m, rho)), tolerance);
    }
}

// Far from the source R is a sum of terms up to 1e8 times larger than itself,
// so that rounding is measured against R(0), the scale of those terms.
long double DifferenceOnTheScaleOfR0(MediumModel& a, MediumModel& b, long double rho) {
    const long double difference = std::fabs(Reflectance(a, rho) - Reflectance(b, rho));
    return difference / Reflectance(b, 0.0L);
}

TEST(ReflectanceAt, OneLayerEqualsItsSplitIntoTwoIdenticalLayers) {
    // The sign of the one-layer corrections, over the whole integral. Measured differences
    // stay below 1e-19 of R(0); a wrong sign makes 6e-4 (10 mm) to 4e-2 (2 mm).
    for (long double d : {2.0L, 10.0L}) {
        SCOPED_TRACE(static_cast<double>(d));
        MediumModel one = MakeModel({{kTissue.musp, kTissue.mua, kTissue.n, d}});
        MediumModel two = MakeModel(Split(kTissue, {d * 0.25L, d * 0.75L}));
        for (long double rho = 0.0L; rho <= 30.0L; rho += 1.5L) {
            SCOPED_TRACE(static_cast<double>(rho));
            EXPECT_LT(DifferenceOnTheScaleOfR0(one, two, rho), 1e-18L);
        }
    }
}

TEST(ReflectanceAt, SplitsOfOneStackAgree) {
    // Cutting a layer into identical pieces changes nothing. Measured
    // differences stay below 1e-19 of R(0).
    for (const SplitCase& c : SplitCases()) {
        SCOPED_TRACE(c.description);
        MediumModel reference = MakeModel(c.reference);
        for (const auto& split : c.splits) {
            SCOPED_TRACE(std::to_string(split.size()) + " layers");
            MediumModel other = MakeModel(split);
            for (long double rho = 0.0L; rho <= 30.0L; rho += 2.5L) {
                SCOPED_TRACE(static_cast<double>(rho));
                EXPECT_LT(DifferenceOnTheScaleOfR0(other, reference, rho), 1e-18L);
            }
        }
    }
}

TEST(ReflectanceAt, FiniteSlabReflectsLessThanTheHalfSpace) {
    // Light leaving through the bottom is missing at the top, the more so the
    // farther from the source: a 10 mm slab against the semi-infinite closed
    // form of the same tissue. A reference run gives the ratios 0.9997 at 0 mm,
    // 0.954 at 10 mm and 0.45 at 30 mm.
    MediumModel slab = MakeModel({{kTissue.musp, kTissue.mua, kTissue.n, 10.0L}});
    long double previousRatio = 1.0L;
    for (long double rho = 0.0L; rho <= 30.0L; rho += 2.0L) {
        SCOPED_TRACE(static_cast<double>(rho));
        const long double ratio = Reflectance(slab, rho) / SemiInfiniteReflectance(slab, rho);
        EXPECT_LT(ratio, previousRatio);
        EXPECT_GT(ratio, 0.0L);
        previousRatio = ratio;
    }
}

TEST(ReflectanceAt, DenserSecondLayerLowersTheFarReflectance) {
    // 5 mm of tissue over 20 mm that absorbs and scatters
    // more. Near the source the light has not reached the second layer: within
    // 5e-4 of the semi-infinite first layer up to 1 mm (reference run: 0.99984
    // at 0 mm, 0.99961 at 1 mm). Far away it has, and less comes back (0.85 at
    // 10 mm, 0.12 at 30 mm), the less the farther.
    MediumModel m = MakeModel({{1.0L, 0.01L, 1.4L, 5.0L}, {2.0L, 0.05L, 1.4L, 20.0L}});
    for (long double rho : {0.0L, 0.5L, 1.0L}) {
        SCOPED_TRACE(static_cast<double>(rho));
        EXPECT_LT(RelativeDifference(Reflectance(m, rho), SemiInfiniteReflectance(m, rho)), 5e-4L);
    }
    long double previousRatio = 0.9L;
    for (long double rho : {10.0L, 15.0L, 20.0L, 25.0L, 30.0L}) {
        SCOPED_TRACE(static_cast<double>(rho));
        const long double ratio = Reflectance(m, rho) / SemiInfiniteReflectance(m, rho);
        EXPECT_LT(ratio, previousRatio);
        previousRatio = ratio;
    }
}

}  // namespace
}  // namespace nlayered
