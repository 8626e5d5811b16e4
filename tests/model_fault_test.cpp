// The floating-point faults that ordinary input can reach end the computation
// with their messages. These are meant to run in the optimised build, where the compiler
// is free to move arithmetic and only the checks pin it down.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModelStacks.h"
#include "TestSupport.h"
#include "model/Reflectance.h"
#include "numerics/FloatingPoint.h"

namespace nlayered {
namespace {

using testing::ErrorFlags;
using testing::MakeModel;

constexpr const char* kOverflow = "Gleitkommaüberlauf";
constexpr const char* kDivisionByZero = "Gleitkommadivision durch Null";
constexpr const char* kInvalid = "Ungültige Gleitkommaoperation";

struct FaultCase {
    std::string description;
    Stack layers;
    std::string message;
};

// Test listings name a case by its description rather than by its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.description; }

class ReflectanceAtFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ReflectanceAtFault, EndsWithItsMessage) {
    const FaultCase& c = GetParam();
    const MediumModel m = MakeModel(c.layers);
    EXPECT_RUN_ERROR(ReflectanceAt(m, 2.0L), c.message);
    // The error restored the mode and cleared the flags: the next run is clean.
    EXPECT_EQ(ErrorFlags(), 0);
    const MediumModel next = MakeModel({{1.0L, 0.01L, 1.4L, 10.0L}});
    EXPECT_GT(ReflectanceAt(next, 2.0L), 0.0L);
}

// Thresholds with musp_1 = 1/mm, so that s reaches nearly 30/mm
// and alpha_i >= s; zbTop = zbBottom = 1.97 mm for n = 1.4 and for n = 0.
const FaultCase kReflectanceAtFaults[] = {
    // alpha_1 (d_1 + 2 zbTop) = 30 * 203.9 = 6118 > 5678.
    {"OneLayerOf200mmOverflows", {{1.0L, 0.01L, 1.4L, 200.0L}}, kOverflow},
    // alpha_1 T + alpha_2 (d_2 + zbBottom) = 30 * 403.9 = 12118 > 11356, in V.
    {"TwoLayersOf200mmOverflow", {{1.0L, 0.01L, 1.4L, 200.0L}, {1.0L, 0.01L, 1.4L, 200.0L}}, kOverflow},
    // The chain alone reaches 30 * 402 = 12060 at its last step, m = 2.
    {"FiveLayersOf100mmOverflowInTheChain",
     {{1.0L, 0.01L, 1.4L, 100.0L}, {1.0L, 0.01L, 1.4L, 100.0L}, {1.0L, 0.01L, 1.4L, 100.0L},
      {1.0L, 0.01L, 1.4L, 100.0L}, {1.0L, 0.01L, 1.4L, 100.0L}},
     kOverflow},
    // r_2 = (n_3 / n_2)^2 = (1.4 / 0)^2.
    {"IndexZeroInTheMiddleLayerOfThree",
     {{1.0L, 0.01L, 1.4L, 5.0L}, {1.0L, 0.01L, 0.0L, 5.0L}, {1.0L, 0.01L, 1.4L, 5.0L}},
     kDivisionByZero},
    // r_3 in the first step, m = 3, of four layers.
    {"IndexZeroInLayerThreeOfFour",
     {{1.0L, 0.01L, 1.4L, 5.0L}, {1.0L, 0.01L, 1.4L, 5.0L}, {1.0L, 0.01L, 0.0L, 5.0L}, {1.0L, 0.01L, 1.4L, 5.0L}},
     kDivisionByZero},
    // r_2 in the second step, m = 2, of four layers.
    {"IndexZeroInLayerTwoOfFour",
     {{1.0L, 0.01L, 1.4L, 5.0L}, {1.0L, 0.01L, 0.0L, 5.0L}, {1.0L, 0.01L, 1.4L, 5.0L}, {1.0L, 0.01L, 1.4L, 5.0L}},
     kDivisionByZero},
    // r_2 = (0 / 0)^2; the bottom layer's index 0 takes the default boundary.
    {"IndexZeroInTheMiddleLayerAndTheOneBelow",
     {{1.0L, 0.01L, 1.4L, 5.0L}, {1.0L, 0.01L, 0.0L, 5.0L}, {1.0L, 0.01L, 0.0L, 5.0L}},
     kInvalid},
    // U = V = 0 where the top layer meets the rest: 0/0.
    {"IndexZeroInBothLayersOfTwo", {{1.0L, 0.01L, 0.0L, 5.0L}, {1.0L, 0.01L, 0.0L, 5.0L}}, kInvalid},
    // With three layers the chain comes first: r_2 = (1.4 / 0)^2.
    {"IndexZeroInTheTopTwoLayersOfThree",
     {{1.0L, 0.01L, 0.0L, 5.0L}, {1.0L, 0.01L, 0.0L, 5.0L}, {1.0L, 0.01L, 1.4L, 5.0L}},
     kDivisionByZero},
    // s^2 D_1 + mua_1 < 0 for s^2 < 1.5: the square root of the decay constant.
    {"NegativeAbsorptionInTheTopLayer", {{1.0L, -0.5L, 1.4L, 10.0L}}, kInvalid},
    {"NegativeAbsorptionInTheSecondLayer", {{1.0L, 0.01L, 1.4L, 5.0L}, {1.0L, -0.5L, 1.4L, 10.0L}}, kInvalid},
};

INSTANTIATE_TEST_SUITE_P(Model, ReflectanceAtFault, ::testing::ValuesIn(kReflectanceAtFaults),
                         [](const auto& info) { return info.param.description; });

TEST(ReflectanceAt, ThickStacksBelowTheOverflowLimitsCompute) {
    // 30 * (180 + 3.9) = 5518 < 5678 for one layer; 30 * (2 * 185 + 3.9) = 11218
    // < 11356 for two.
    for (const auto& layers : {Stack{{1.0L, 0.01L, 1.4L, 180.0L}},
                               Stack{{1.0L, 0.01L, 1.4L, 185.0L}, {1.0L, 0.01L, 1.4L, 185.0L}}}) {
        SCOPED_TRACE(std::to_string(layers.size()) + " layers");
        const MediumModel m = MakeModel(layers);
        EXPECT_GT(ReflectanceAt(m, 2.0L), 0.0L);
        EXPECT_EQ(ErrorFlags(), 0);
    }
}

TEST(ReflectanceIntegrand, FirstFaultOfAStepDecidesTheMessage) {
    // At s = 29.9 the step m = 3 meets r_3 = (0/0)^2 first and then products
    // of e^6039 and e^5980, which overflow: the invalid operation is reported.
    const MediumModel zeroThenOverflow = MakeModel(
        {{1.0L, 0.01L, 1.4L, 1.0L}, {1.0L, 0.01L, 1.4L, 1.0L},
         {1.0L, 0.01L, 0.0L, 200.0L}, {1.0L, 0.01L, 0.0L, 200.0L}});
    EXPECT_RUN_ERROR(IntegrandFactor(zeroThenOverflow, 29.9L), kInvalid);
    // The overflow at m = 3 comes before the division by zero at m = 2.
    const MediumModel overflowThenZero = MakeModel(
        {{1.0L, 0.01L, 1.4L, 1.0L}, {1.0L, 0.01L, 0.0L, 1.0L},
         {1.0L, 0.01L, 1.4L, 200.0L}, {1.0L, 0.01L, 1.4L, 200.0L}});
    EXPECT_RUN_ERROR(IntegrandFactor(overflowThenZero, 29.9L), kOverflow);
    EXPECT_EQ(ErrorFlags(), 0);
}

TEST(ReflectanceIntegrand, ZeroFrequencyWithoutAbsorptionIsInvalid) {
    // alpha_1 = 0 makes phi_s 0/0; the integration never asks for s = 0.
    const MediumModel m = MakeModel({{1.0L, 0.0L, 1.4L, 10.0L}});
    EXPECT_RUN_ERROR(ReflectanceIntegrand(m, 0.0L, 1.0L), kInvalid);
}

TEST(ReflectanceIntegrand, DistanceTooLargeForADoubleOverflows) {
    // s rho = 2e309 does not fit the double that J0 takes.
    const MediumModel m = MakeModel({{1.0L, 0.01L, 1.4L, 10.0L}});
    EXPECT_RUN_ERROR(ReflectanceIntegrand(m, 20.0L, 1e308L), kOverflow);
    EXPECT_EQ(ErrorFlags(), 0);
}

TEST(ReflectanceAt, StackWithoutLayersIsRefused) {
    // No layer 1 to read: refused like an index out of range.
    SetFloatingPointMode();
    MediumModel m;
    EXPECT_RUN_ERROR(ReflectanceAt(m, 1.0L), "Fehler bei Bereichsprüfung");
    EXPECT_RUN_ERROR(ReflectanceIntegrand(m, 1.0L, 1.0L), "Fehler bei Bereichsprüfung");
}

}  // namespace
}  // namespace nlayered
