// A source below the top layer (a top layer thinner than z0) and the stacks
// refused because they cannot be tissue. The layered solution is held against
// a direct numerical solve of its boundary-value problem, which shares nothing
// with it but the problem.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "DirectSolve.h"
#include "ModelStacks.h"
#include "TestSupport.h"
#include "model/Gauss_weight.h"
#include "model/Reflectance.h"
#include "numerics/FloatingPoint.h"
#include "numerics/GaussLegendre.h"
#include "run/InputFile.h"

namespace nlayered {
namespace {

using testing::DirectSolve;
using testing::ErrorFlags;
using testing::kC;
using testing::MakeModel;
using testing::Reflectance;
using testing::RelativeDifference;
using testing::TopSurface;
using testing::TopSurfaceFromIntegrand;

// Layer k (1 = top) holds z0 when z_{k-1} < z0 <= z_k.
int SourceLayerOf(const MediumModel& m) {
    long double top = 0.0L;
    for (int i = 0; i < m.layerCount; ++i) {
        if (m.z0 <= top + m.thickness[i])
            return i + 1;
        top += m.thickness[i];
    }
    return 0;
}

// Stacks whose source lies below the top layer, as users meet them.
struct DeepStack {
    const char* description;
    Stack layers;
};

const DeepStack kDeepStacks[] = {
    // z0 = 5.50 mm below a 0.801 mm top layer, in a 30 mm layer.
    {"weakly scattering top layer over a dense one", {{0.1729L, 0.00908L, 1.4L, 0.801L}, {0.802L, 0.01L, 1.4L, 30.0L}}},
    // z0 = 3.23 mm below 2 mm, with an index step.
    {"thick weakly scattering top layer", {{0.3L, 0.01L, 1.4L, 2.0L}, {1.2L, 0.02L, 1.33L, 20.0L}}},
    // z0 = 0.247 mm below a 0.08 mm epidermis, in the dermis.
    {"skin", {{4.0L, 0.05L, 1.4L, 0.08L}, {2.0L, 0.02L, 1.4L, 1.5L}, {1.2L, 0.005L, 1.4L, 20.0L}}},
    // z0 = 1.96 mm below 0.5 + 0.8 mm.
    {"source in the third layer", {{0.5L, 0.01L, 1.4L, 0.5L}, {2.0L, 0.05L, 1.33L, 0.8L}, {1.0L, 0.01L, 1.45L, 25.0L}}},
    // z0 = 0.990 mm below a 0.9 mm top layer: the two-layer example made thin.
    {"top layer just thinner than z0", {{1.0L, 0.01L, 1.4L, 0.9L}, {1.2L, 0.02L, 1.4L, 20.0L}}},
};

TEST(DeepSource, TopSurfaceSolvesTheBoundaryValueProblem) {
    // Stacks with index steps at every interface, the source in layer 1 (the
    // closed form of the top layer), 2 or 3. Measured differences stay below
    // 5e-19; the top layer's formulas, applied to the deeper sources here, miss
    // by 30 % and more.
    const Layer a{0.5L, 0.01L, 1.4L, 0.0L}, b{2.0L, 0.05L, 1.33L, 0.0L}, c{1.0L, 0.01L, 1.5L, 0.0L},
        e{0.7L, 0.002L, 1.38L, 0.0L}, f{1.5L, 0.03L, 1.45L, 0.0L};
    const auto with = [](Layer layer, long double d) {
        layer.thickness = d;
        return layer;
    };
    const struct {
        const char* description;
        int sourceLayer;
        Stack layers;
    } cases[] = {
        {"2 layers, source in 1", 1, {with(a, 3.0L), with(b, 10.0L)}},
        {"2 layers, source in 2", 2, {with(a, 1.0L), with(b, 10.0L)}},
        {"3 layers, source in 1", 1, {with(a, 2.5L), with(b, 1.0L), with(c, 8.0L)}},
        {"3 layers, source in 2", 2, {with(a, 1.0L), with(b, 2.0L), with(c, 8.0L)}},
        {"3 layers, source in 3", 3, {with(a, 0.5L), with(b, 0.8L), with(c, 8.0L)}},
        {"5 layers, source in 1", 1, {with(a, 2.5L), with(b, 0.6L), with(c, 1.0L), with(e, 3.0L), with(f, 10.0L)}},
        {"5 layers, source in 2", 2, {with(a, 1.2L), with(b, 1.0L), with(c, 1.0L), with(e, 3.0L), with(f, 10.0L)}},
        {"5 layers, source in 3", 3, {with(a, 0.6L), with(b, 0.7L), with(c, 1.0L), with(e, 3.0L), with(f, 10.0L)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const MediumModel m = MakeModel(c.layers);
        ASSERT_EQ(SourceLayerOf(m), c.sourceLayer);
        for (long double s : {0.01L, 1.0L, 5.0L}) {
            SCOPED_TRACE(static_cast<double>(s));
            const TopSurface closed = TopSurfaceFromIntegrand(m, s), direct = DirectSolve(m, s);
            EXPECT_LT(RelativeDifference(closed.phi, direct.phi), 1e-17L);
            EXPECT_LT(RelativeDifference(closed.j, direct.j), 1e-17L);
        }
    }
}

TEST(DeepSource, ReflectanceIsTheDirectSolutionsAndFalls) {
    // R(rho) from 0 to 30 mm against the integral of the direct solve at the
    // same 960 frequencies, its fluence and flux weighted as (1 - Rphi)/4 and
    // (1 - RJ)/2 (Kienle and Patterson, J. Opt. Soc. Am. A 14, 246 (1997)), and
    // R positive and falling with the distance.
    // Measured differences stay below 1.7e-15 (at 29 mm, where R is 1e-6 of
    // R(0)); the top layer's formulas gave some of these stacks negative R.
    for (const DeepStack& c : kDeepStacks) {
        SCOPED_TRACE(c.description);
        MediumModel m = MakeModel(c.layers);
        ASSERT_GT(SourceLayerOf(m), 1);
        std::vector<long double> factors;
        GaussLegendreSum(
            [&](long double s) {
                const TopSurface g = DirectSolve(m, s);
                factors.push_back(((1.0L - m.Rphi) * 0.25L * g.phi + (1.0L - m.RJ) * 0.5L * g.j) * kC * s);
                return 0.0L;
            },
            0.0L, UpperIntegrationLimit(m), GaussLegendre960);
        long double previous = INFINITY;
        for (int i = 0; i <= 60; ++i) {
            const long double rho = i * 0.5L;
            SCOPED_TRACE(static_cast<double>(rho));
            std::size_t j = 0;
            const long double direct =
                GaussLegendreSum([&](long double s) { return BesselJ0(static_cast<double>(s * rho)) * factors[j++]; },
                                 0.0L, UpperIntegrationLimit(m), GaussLegendre960);
            const long double R = Reflectance(m, rho);
            EXPECT_LT(RelativeDifference(R, direct), 1e-12L);
            EXPECT_GT(R, 0.0L);
            EXPECT_LT(R, previous);
            previous = R;
        }
    }
}

// The same stack cut differently: every split of one layer into two of the
// same tissue must leave the solution as it was.
struct DeepSplitCase {
    const char* description;
    Stack reference;
    Stack split;
};

const DeepSplitCase kDeepSplits[] = {
    // The top layer holds the source; cut above z0 = 0.990 mm, the source falls
    // into the second piece and the deep solution must give the top layer's.
    {"top layer cut above the source",
     {{1.0L, 0.01L, 1.4L, 5.0L}, {2.0L, 0.05L, 1.33L, 20.0L}},
     {{1.0L, 0.01L, 1.4L, 0.5L}, {1.0L, 0.01L, 1.4L, 4.5L}, {2.0L, 0.05L, 1.33L, 20.0L}}},
    {"skin: epidermis cut",
     kDeepStacks[2].layers,
     {{4.0L, 0.05L, 1.4L, 0.03L}, {4.0L, 0.05L, 1.4L, 0.05L}, {2.0L, 0.02L, 1.4L, 1.5L}, {1.2L, 0.005L, 1.4L, 20.0L}}},
    // z0 = 0.247 mm; the dermis starts at 0.08 mm.
    {"skin: dermis cut above the source",
     kDeepStacks[2].layers,
     {{4.0L, 0.05L, 1.4L, 0.08L}, {2.0L, 0.02L, 1.4L, 0.1L}, {2.0L, 0.02L, 1.4L, 1.4L}, {1.2L, 0.005L, 1.4L, 20.0L}}},
    {"skin: dermis cut below the source",
     kDeepStacks[2].layers,
     {{4.0L, 0.05L, 1.4L, 0.08L}, {2.0L, 0.02L, 1.4L, 0.5L}, {2.0L, 0.02L, 1.4L, 1.0L}, {1.2L, 0.005L, 1.4L, 20.0L}}},
    {"skin: subcutis cut",
     kDeepStacks[2].layers,
     {{4.0L, 0.05L, 1.4L, 0.08L}, {2.0L, 0.02L, 1.4L, 1.5L}, {1.2L, 0.005L, 1.4L, 5.0L}, {1.2L, 0.005L, 1.4L, 15.0L}}},
    // z0 = 1.96 mm in the third layer, which starts at 1.3 mm.
    {"third layer cut above the source",
     kDeepStacks[3].layers,
     {{0.5L, 0.01L, 1.4L, 0.5L}, {2.0L, 0.05L, 1.33L, 0.8L}, {1.0L, 0.01L, 1.45L, 0.3L}, {1.0L, 0.01L, 1.45L, 24.7L}}},
    {"third layer cut below the source",
     kDeepStacks[3].layers,
     {{0.5L, 0.01L, 1.4L, 0.5L}, {2.0L, 0.05L, 1.33L, 0.8L}, {1.0L, 0.01L, 1.45L, 1.0L}, {1.0L, 0.01L, 1.45L, 24.0L}}},
    {"second layer cut, above the source",
     kDeepStacks[3].layers,
     {{0.5L, 0.01L, 1.4L, 0.5L}, {2.0L, 0.05L, 1.33L, 0.3L}, {2.0L, 0.05L, 1.33L, 0.5L}, {1.0L, 0.01L, 1.45L, 25.0L}}},
};

TEST(DeepSource, SplittingALayerChangesNothing) {
    // At all 960 frequencies of the integral, and R itself on the scale of
    // R(0) (far from the source R is a sum of terms 1e8 times larger). Measured:
    // below 2.1e-18 and 1.1e-19.
    for (const DeepSplitCase& c : kDeepSplits) {
        SCOPED_TRACE(c.description);
        MediumModel reference = MakeModel(c.reference);
        MediumModel split = MakeModel(c.split);
        long double worst = 0.0L;
        GaussLegendreSum(
            [&](long double s) {
                const TopSurface a = TopSurfaceFromIntegrand(split, s), b = TopSurfaceFromIntegrand(reference, s);
                worst = std::fmax(worst, std::fmax(RelativeDifference(a.phi, b.phi), RelativeDifference(a.j, b.j)));
                return 0.0L;
            },
            0.0L, UpperIntegrationLimit(reference), GaussLegendre960);
        EXPECT_LT(worst, 2e-17L);
        const long double R0 = Reflectance(reference, 0.0L);
        for (long double rho : {0.0L, 1.0L, 5.0L, 15.0L, 30.0L}) {
            SCOPED_TRACE(static_cast<double>(rho));
            EXPECT_LT(std::fabs(Reflectance(split, rho) - Reflectance(reference, rho)) / R0, 1e-18L);
        }
    }
}

TEST(DeepSource, ContinuousWhereTheSourceCrossesAnInterface) {
    // The interface a hair above and below z0 against the source exactly on it
    // (which belongs to the layer above). An index ratio dropped at the
    // source's interface shows as 3e-2. Measured: below 2.1e-9,
    // what moving an interface by 1e-9 of its depth changes.
    struct Case {
        const char* description;
        Stack layers;
        std::size_t layer;  // whose thickness moves the interface onto z0
    };
    const Case cases[] = {
        {"below the top layer", {{1.0L, 0.01L, 1.4L, 0.0L}, {1.2L, 0.02L, 1.4L, 20.0L}}, 0},
        {"below the top layer, with an index step", {{1.0L, 0.01L, 1.4L, 0.0L}, {1.2L, 0.02L, 1.33L, 20.0L}}, 0},
        {"below the second layer",
         {{0.5L, 0.01L, 1.4L, 0.5L}, {2.0L, 0.05L, 1.33L, 0.0L}, {1.0L, 0.01L, 1.45L, 25.0L}},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        Stack layers = c.layers;
        const long double z0 = 1.0L / (layers[0].mua + layers[0].musp);
        long double above = 0.0L;
        for (std::size_t i = 0; i < c.layer; ++i)
            above += layers[i].thickness;
        layers[c.layer].thickness = z0 - above;
        MediumModel on = MakeModel(layers);
        layers[c.layer].thickness = z0 * (1.0L - 1e-9L) - above;
        MediumModel thinner = MakeModel(layers);
        ASSERT_EQ(SourceLayerOf(thinner), static_cast<int>(c.layer) + 2);
        layers[c.layer].thickness = z0 * (1.0L + 1e-9L) - above;
        MediumModel thicker = MakeModel(layers);
        ASSERT_EQ(SourceLayerOf(thicker), static_cast<int>(c.layer) + 1);
        for (long double rho : {0.0L, 1.0L, 5.0L, 15.0L, 30.0L}) {
            SCOPED_TRACE(static_cast<double>(rho));
            const long double R = Reflectance(on, rho);
            EXPECT_LT(RelativeDifference(Reflectance(thinner, rho), R), 1e-6L);
            EXPECT_LT(RelativeDifference(Reflectance(thicker, rho), R), 1e-6L);
        }
    }
}

// Stacks that cannot be tissue are refused with the model constants, before
// the first distance.
struct RefusalCase {
    const char* description;
    Stack layers;
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.description; }

const RefusalCase kRefusals[] = {
    // z0 = 1/(0.0045 + 0.165) mm = 5.8997 mm below 4.99 mm.
    {"three layers thinner than z0",
     {{0.165L, 0.0045L, 1.4L, 1.0L}, {1.0L, 0.01L, 1.4L, 1.99L}, {1.2L, 0.02L, 1.4L, 2.0L}},
     "Die Quelle liegt nicht im Schichtstapel: ihre Tiefe z0 = 1/(mua + musp) der Schicht 1 beträgt 5.89971 mm, "
     "der Stapel ist aber nur 4.99 mm dick"},
    {"one layer thinner than z0",
     {{1.0L, 0.01L, 1.4L, 0.5L}},
     "Die Quelle liegt nicht im Schichtstapel: ihre Tiefe z0 = 1/(mua + musp) der Schicht 1 beträgt 0.990099 mm, "
     "der Stapel ist aber nur 0.5 mm dick"},
    {"source on the bottom surface",
     {{1.0L, 0.0L, 1.4L, 0.25L}, {1.0L, 0.0L, 1.4L, 0.75L}},
     "Die Quelle liegt nicht im Schichtstapel: ihre Tiefe z0 = 1/(mua + musp) der Schicht 1 beträgt 1 mm, "
     "der Stapel ist aber nur 1 mm dick"},
    // 1e-12 mm short of z0 = 1/1.01 mm: as many digits as tell them apart.
    {"a hair thinner than z0",
     {{1.0L, 0.01L, 1.4L, 0.5L}, {1.0L, 0.01L, 1.4L, 1.0L / 1.01L - 0.5L - 1e-12L}},
     "Die Quelle liegt nicht im Schichtstapel: ihre Tiefe z0 = 1/(mua + musp) der Schicht 1 beträgt 0.990099009901 "
     "mm, der Stapel ist aber nur 0.9900990099 mm dick"},
    {"negative thickness of the top layer",
     {{1.0L, 0.01L, 1.4L, -5.0L}, {1.2L, 0.02L, 1.4L, 20.0L}},
     "Ungültige Dicke der Schicht 1: -5 mm; erlaubt sind Werte ab 0 mm"},
    {"negative thickness of the bottom layer",
     {{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, 0.02L, 1.4L, -0.01L}},
     "Ungültige Dicke der Schicht 2: -0.01 mm; erlaubt sind Werte ab 0 mm"},
    {"negative scattering in a middle layer",
     {{1.0L, 0.01L, 1.4L, 5.0L}, {-1.0L, 0.0L, 1.4L, 2.0L}, {1.2L, 0.02L, 1.4L, 20.0L}},
     "Ungültiger reduzierter Streukoeffizient der Schicht 2: -1 1/mm; erlaubt sind Werte über 0"},
    {"negative index of a middle layer",
     {{1.0L, 0.01L, 1.4L, 5.0L}, {1.0L, 0.01L, -1.33L, 2.0L}, {1.2L, 0.02L, 1.4L, 20.0L}},
     "Ungültiger Brechungsindex der Schicht 2: -1.33; erlaubt sind 0 (Standardwerte) und Werte über 0"},
    // Most negative indices of a surface layer already fail in the boundary
    // optics; this one passes them.
    {"negative index of the bottom layer",
     {{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, 0.02L, -0.01L, 20.0L}},
     "Ungültiger Brechungsindex der Schicht 2: -0.01; erlaubt sind 0 (Standardwerte) und Werte über 0"},
    // With the index 0, G vanishes at the bottom of the top layer.
    {"index 0 above a deep source",
     {{4.0L, 0.05L, 0.0L, 0.08L}, {2.0L, 0.02L, 1.4L, 20.0L}},
     "Schicht 1 braucht einen Brechungsindex über 0: die Quelle liegt mit z0 = 0.246914 mm darunter in Schicht 2, "
     "und der Index 0 ließe von dort kein Licht zur Oberfläche"},
    // The division by zero of the derivation comes first and keeps its message.
    {"no scattering at the bottom besides a negative thickness",
     {{1.0L, 0.01L, 1.4L, -5.0L}, {0.0L, 0.02L, 1.4L, 20.0L}},
     "Gleitkommadivision durch Null"},
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, EndsTheDerivationWithItsMessage) {
    const RefusalCase& c = GetParam();
    SetFloatingPointMode();
    EXPECT_RUN_ERROR(PrepareModel(c.layers), c.message);
    EXPECT_EQ(ErrorFlags(), 0);
}

INSTANTIATE_TEST_SUITE_P(ModelConstants, Refusal, ::testing::ValuesIn(kRefusals));

TEST(ModelConstants, NegativeAndZeroValuesGiveNumbersOrAMessage) {
    // Each value of a three-layer stack set to 0 and to -0.5 in turn, as a run
    // would meet it: the derivation, then R at 0, 10 and 30 mm. Where no message
    // ends the run, R must be a positive number; it used to reach -1e11 and
    // more with exit status 0. The README's input section gives the same table.
    constexpr const char* kNumbers = "";
    constexpr const char* kDivisionByZero = "Gleitkommadivision durch Null";
    constexpr const char* kInvalid = "Ungültige Gleitkommaoperation";
    const Stack base{{1.0L, 0.01L, 1.4L, 2.0L}, {2.0L, 0.05L, 1.33L, 3.0L}, {0.8L, 0.005L, 1.45L, 30.0L}};
    const struct {
        std::size_t layer;  // 0 = top
        long double Layer::*quantity;
        long double value;
        const char* outcome;
    } cases[] = {
        {0, &Layer::musp, 0.0L, kDivisionByZero},
        {1, &Layer::musp, 0.0L, kDivisionByZero},
        {2, &Layer::musp, 0.0L, kDivisionByZero},
        {0, &Layer::musp, -0.5L,
         "Ungültiger reduzierter Streukoeffizient der Schicht 1: -0.5 1/mm; erlaubt sind Werte über 0"},
        {1, &Layer::musp, -0.5L,
         "Ungültiger reduzierter Streukoeffizient der Schicht 2: -0.5 1/mm; erlaubt sind Werte über 0"},
        {2, &Layer::musp, -0.5L,
         "Ungültiger reduzierter Streukoeffizient der Schicht 3: -0.5 1/mm; erlaubt sind Werte über 0"},
        // mua_1 + musp_1 = 0 divides first.
        {0, &Layer::musp, -0.01L, kDivisionByZero},
        {0, &Layer::mua, 0.0L, kNumbers},
        {1, &Layer::mua, 0.0L, kNumbers},
        {2, &Layer::mua, 0.0L, kNumbers},
        {0, &Layer::mua, -0.5L, kInvalid},
        {1, &Layer::mua, -0.5L, kInvalid},
        {2, &Layer::mua, -0.5L, kInvalid},
        {0, &Layer::n, 0.0L, kNumbers},
        {1, &Layer::n, 0.0L, kDivisionByZero},
        {2, &Layer::n, 0.0L, kNumbers},
        {0, &Layer::n, -0.5L,
         "Ungültiger Brechungsindex der Schicht 1: -0.5; erlaubt sind 0 (Standardwerte) und Werte über 0"},
        {1, &Layer::n, -0.5L,
         "Ungültiger Brechungsindex der Schicht 2: -0.5; erlaubt sind 0 (Standardwerte) und Werte über 0"},
        {2, &Layer::n, -0.5L,
         "Ungültiger Brechungsindex der Schicht 3: -0.5; erlaubt sind 0 (Standardwerte) und Werte über 0"},
        // The boundary optics of the surface fail first.
        {0, &Layer::n, -1.4L, kInvalid},
        {2, &Layer::n, -1.0L, kDivisionByZero},
        // The source then lies in layer 2.
        {0, &Layer::thickness, 0.0L, kNumbers},
        {1, &Layer::thickness, 0.0L, kNumbers},
        {2, &Layer::thickness, 0.0L, kNumbers},
        {0, &Layer::thickness, -0.5L, "Ungültige Dicke der Schicht 1: -0.5 mm; erlaubt sind Werte ab 0 mm"},
        {1, &Layer::thickness, -0.5L, "Ungültige Dicke der Schicht 2: -0.5 mm; erlaubt sind Werte ab 0 mm"},
        {2, &Layer::thickness, -0.5L, "Ungültige Dicke der Schicht 3: -0.5 mm; erlaubt sind Werte ab 0 mm"},
    };
    for (const auto& c : cases) {
        Stack layers = base;
        layers[c.layer].*c.quantity = c.value;
        const char* name = c.quantity == &Layer::musp  ? "musp"
                           : c.quantity == &Layer::mua ? "mua"
                           : c.quantity == &Layer::n   ? "n"
                                                       : "thickness";
        SCOPED_TRACE("layer " + std::to_string(c.layer + 1) + ": " + name + " = " +
                     std::to_string(static_cast<double>(c.value)));
        std::string message;
        try {
            MediumModel m = MakeModel(layers);
            for (long double rho : {0.0L, 10.0L, 30.0L}) {
                const long double R = Reflectance(m, rho);
                EXPECT_TRUE(std::isfinite(R) && R > 0.0L)
                    << static_cast<double>(R) << " at " << static_cast<double>(rho);
            }
        } catch (const RunError& error) {
            message = error.what();
        }
        EXPECT_EQ(message, c.outcome);
    }
}

TEST(Batch, RefusesAStackThatCannotBeTissueBeforeTheFirstDistance) {
    // Through the runner, as a script meets it: the message as the error box
    // shows it, exit status 1, and reflectance.dat emptied as by any failed run.
    const struct {
        const char* description;
        std::string input;
        std::string err;
    } cases[] = {
        {"three layers 4.99 mm thick, z0 = 5.9 mm",
         "3\n0.165\n0.0045\n1.4\n1.0\n1.0\n0.01\n1.4\n1.99\n1.2\n0.02\n1.4\n2.0\n30\n1\n0.5\n",
         "Die Quelle liegt nicht im Schichtstapel: ihre Tiefe z0 = 1/(mua + musp) der Schicht 1 beträgt 5.89971 mm, "
         "der Stapel ist aber nur 4.99 mm dick.\n"},
        {"the two-layer example with a top layer of -5 mm", "2\n1.0\n0.01\n1.4\n-5\n1.2\n0.02\n1.4\n20\n30\n1\n0.5\n",
         "Ungültige Dicke der Schicht 1: -5 mm; erlaubt sind Werte ab 0 mm.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        testing::ScratchDirectory scratch;
        const std::filesystem::path work = scratch.path() / "work";
        std::filesystem::create_directory(work);
        testing::WriteFile(work / "input.dat", c.input);
        testing::WriteFile(work / "reflectance.dat", "earlier result\r\n");
        const testing::BatchOutcome outcome = testing::RunBatch(work);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(testing::ReadFile(work / "reflectance.dat"), "");
    }
}

}  // namespace
}  // namespace nlayered
