// ReflectanceIntegrand and IntegrandFactor: the closed-form solution
// checked against identities that hold whatever the implementation, chiefly
// that cutting a layer into identical pieces changes nothing, and against the
// direct solve of its boundary-value problem.

#include <gtest/gtest.h>

#include <specialfunctions.h>

#include <cfenv>
#include <cmath>
#include <string>
#include <vector>

#include "DirectSolve.h"
#include "ModelStacks.h"
#include "TestSupport.h"
#include "model/Gauss_weight.h"
#include "model/Reflectance.h"
#include "numerics/FloatingPoint.h"

namespace nlayered {
namespace {

using testing::DirectSolve;
using testing::ErrorFlags;
using testing::MakeModel;
using testing::RelativeDifference;
using testing::Split;
using testing::SplitCase;
using testing::SplitCases;
using testing::TopSurface;
using testing::TopSurfaceFromIntegrand;

// The 960 values of s at which ReflectanceAt evaluates for this musp_1.
std::vector<long double> IntegrationPoints(long double musp_1) {
    const long double c = musp_1 * 30.0L * 0.5L;
    std::vector<long double> points;
    for (double x : GaussLegendre960.nodes) {
        points.push_back(c + c * x);
        points.push_back(c - c * x);
    }
    return points;
}

const Layer kTissue{1.0L, 0.01L, 1.4L, 0.0L};
const Stack kThreeTissues{{1.0L, 0.01L, 1.4L, 5.0L}, {2.0L, 0.05L, 1.4L, 20.0L}, {1.0L, 0.02L, 1.33L, 3.0L}};

TEST(ReflectanceIntegrand, OneLayerEqualsItsSplitIntoTwoIdenticalLayers) {
    // The one-layer corrections, with their sign, against the layered formulas
    // for the same slab: identical layers get zbBottom = zbTop from
    // DeriveModelConstants. Measured differences stay below 5e-19 (a few units in the last
    // place); the tolerance is 1e-17, where a wrong sign shows as 1e-1 and more.
    const struct {
        const char* description;
        long double d;
        std::vector<long double> pieces;
    } cases[] = {
        {"thin slab", 2.0L, {1.0L, 1.0L}},
        {"10 mm, unequal pieces", 10.0L, {4.0L, 6.0L}},
        {"thick slab", 40.0L, {30.0L, 10.0L}},
        {"top piece thinner than the source depth", 10.0L, {0.5L, 9.5L}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const MediumModel one = MakeModel({{kTissue.musp, kTissue.mua, kTissue.n, c.d}});
        const MediumModel two = MakeModel(Split(kTissue, c.pieces));
        ASSERT_EQ(two.zbBottom, one.zbTop);
        long double worstFluence = 0.0L, worstFlux = 0.0L;
        for (long double s : IntegrationPoints(kTissue.musp)) {
            const TopSurface a = TopSurfaceFromIntegrand(one, s), b = TopSurfaceFromIntegrand(two, s);
            worstFluence = std::fmax(worstFluence, RelativeDifference(a.phi, b.phi));
            worstFlux = std::fmax(worstFlux, RelativeDifference(a.j, b.j));
        }
        EXPECT_LT(worstFluence, 1e-17L);
        EXPECT_LT(worstFlux, 1e-17L);
    }
}

TEST(ReflectanceIntegrand, OneLayerCorrectionsAreNegative) {
    // A finite slab loses light through its bottom: fluence and flux at the top
    // lie below those of the half-space of the same tissue, by 3.8e-11 (s =
    // 2/mm) to 8.5e-2 here. The half-space is the direct solve of 300 mm, whose
    // bottom changes the top by about e^(-2 alpha (300 mm + zb - z0)) < 1e-45
    // (alpha >= 0.173/mm); it meets the source and its image in closed form to
    // 1.3e-19.
    const MediumModel slab = MakeModel({{kTissue.musp, kTissue.mua, kTissue.n, 5.0L}});
    const MediumModel halfSpace = MakeModel({{kTissue.musp, kTissue.mua, kTissue.n, 300.0L}});
    for (long double s : {0.001L, 0.1L, 0.5L, 1.0L, 2.0L}) {
        SCOPED_TRACE(static_cast<double>(s));
        const TopSurface reference = DirectSolve(halfSpace, s);
        const TopSurface top = TopSurfaceFromIntegrand(slab, s);
        EXPECT_LT(top.phi, reference.phi * (1.0L - 1e-15L));
        EXPECT_LT(top.j, reference.j * (1.0L - 1e-15L));
    }
}

TEST(ReflectanceIntegrand, SplitsOfOneStackAgree) {
    // Splitting any layer of an N >= 2 stack into two layers of the
    // same D, mua and n leaves phi_c and j_c unchanged up to rounding. The
    // splits take the paths of N = 2 (no recursion), N = 3 (one step), N = 4
    // (two steps) and N = 5. Measured differences stay below 2.1e-19.
    for (const SplitCase& c : SplitCases()) {
        SCOPED_TRACE(c.description);
        const MediumModel reference = MakeModel(c.reference);
        for (const auto& split : c.splits) {
            SCOPED_TRACE(std::to_string(split.size()) + " layers");
            const MediumModel other = MakeModel(split);
            long double worst = 0.0L;
            for (long double s : IntegrationPoints(reference.musp[0])) {
                const TopSurface a = TopSurfaceFromIntegrand(other, s), b = TopSurfaceFromIntegrand(reference, s);
                worst = std::fmax(worst, std::fmax(RelativeDifference(a.phi, b.phi), RelativeDifference(a.j, b.j)));
            }
            EXPECT_LT(worst, 2e-17L);
        }
    }
}

TEST(ReflectanceIntegrand, TopIndexZeroCutsTheTopLayerOffTheRest) {
    // With n_1 = 0 the continuity of G/n^2 holds G at 0 below the top layer:
    // the top surface sees a slab between two zeros of G, whatever lies below.
    // Against the direct solve of the same stack; measured differences stay
    // below 1e-18.
    for (const auto& layers : {Stack{{1.0L, 0.01L, 0.0L, 3.0L}, {1.5L, 0.03L, 1.4L, 10.0L}},
                               Stack{{1.0L, 0.01L, 0.0L, 3.0L}, {1.5L, 0.03L, 1.4L, 4.0L},
                                     {0.7L, 0.02L, 1.33L, 6.0L}}}) {
        SCOPED_TRACE(std::to_string(layers.size()) + " layers");
        const MediumModel m = MakeModel(layers);
        for (long double s : {0.01L, 0.3L, 1.0L, 4.0L, 12.0L, 29.0L}) {
            SCOPED_TRACE(static_cast<double>(s));
            const TopSurface top = TopSurfaceFromIntegrand(m, s), direct = DirectSolve(m, s);
            EXPECT_LT(RelativeDifference(top.phi, direct.phi), 1e-17L);
            EXPECT_LT(RelativeDifference(top.j, direct.j), 1e-17L);
        }
    }
}

TEST(ReflectanceIntegrand, IsJ0TimesTheFactorOfS) {
    // The product order (J0 times the rest) is what lets the factor
    // be shared by all distances without changing a bit; rho = 0 gives J0 = 1.
    const MediumModel m = MakeModel(kThreeTissues);
    for (long double s : IntegrationPoints(1.0L)) {
        EXPECT_EQ(ReflectanceIntegrand(m, s, 0.0L), IntegrandFactor(m, s));
        for (long double rho : {0.3L, 1.0L, 7.25L, 30.0L}) {
            const long double J0 = alglib::besselj0(static_cast<double>(s * rho));
            EXPECT_EQ(ReflectanceIntegrand(m, s, rho), J0 * IntegrandFactor(m, s));
        }
    }
}

TEST(ReflectanceIntegrand, NoAbsorptionIsHarmlessAboveZeroFrequency) {
    // mua = 0 makes alpha = s, which is no fault for s > 0.
    const Layer clear{1.0L, 0.0L, 1.4L, 0.0L};
    for (const auto& layers : {Split(clear, {10.0L}), Split(clear, {2.0L, 8.0L}), Split(clear, {2.0L, 3.0L, 5.0L})}) {
        SCOPED_TRACE(std::to_string(layers.size()) + " layers");
        const MediumModel m = MakeModel(layers);
        for (long double s : {1e-6L, 0.01L, 1.0L, 29.99L}) EXPECT_GT(IntegrandFactor(m, s), 0.0L);
    }
}

TEST(ReflectanceIntegrand, LeavesTheErrorFlagsClear) {
    const MediumModel m = MakeModel(kThreeTissues);
    for (long double s : IntegrationPoints(1.0L)) ReflectanceIntegrand(m, s, 3.0L);
    EXPECT_EQ(ErrorFlags(), 0);
}

TEST(ReflectanceIntegrand, AlglibsOverflowForHugeArgumentsIsNoFault) {
    // ALGLIB squares its argument in double and so raises the overflow flag
    // above about 1.34e154 while returning the right, finite J0. That is not a
    // fault of the model: the value comes through and the flags stay clear.
    const MediumModel m = MakeModel({{1.0L, 0.01L, 1.4L, 10.0L}});
    const long double s = 20.0L, rho = 1e160L;
    const long double J0 = alglib::besselj0(static_cast<double>(s * rho));
    ClearFloatingPointFlags();
    long double f = 0.0L;
    EXPECT_NO_THROW(f = ReflectanceIntegrand(m, s, rho));
    EXPECT_EQ(f, J0 * IntegrandFactor(m, s));
    EXPECT_NE(f, 0.0L);
    EXPECT_EQ(ErrorFlags(), 0);
}

TEST(ReflectanceIntegrand, UnderflowIsNoError) {
    // The image term exp(-alpha_1 (2 zbTop + z0)) drops below the smallest
    // normal extended value (about e^-11355.1) while every product stays finite:
    // a 1 mm top layer without absorption (alpha_1 = s, z0 = 1 mm, so the source
    // lies in it) over a thin, strongly scattering layer whose extrapolation
    // distance is short.
    const MediumModel m = MakeModel({{1.0L, 0.0L, 1.4L, 1.0L}, {1e4L, 0.0L, 1.4L, 0.01L}});
    const long double s = 11356.0L / (2.0L * m.zbTop + m.z0);
    ClearFloatingPointFlags();
    long double factor = 0.0L;
    EXPECT_NO_THROW(factor = IntegrandFactor(m, s));
    EXPECT_TRUE(std::isfinite(factor));
    EXPECT_NE(std::fetestexcept(FE_UNDERFLOW), 0);
    EXPECT_EQ(ErrorFlags(), 0);
}

}  // namespace
}  // namespace nlayered
