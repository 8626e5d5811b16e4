#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <cmath>
#include <limits>
#include <fpu_control.h>
#include <vector>

#include "numerics/Cancellation.h"
#include "numerics/Elementary.h"
#include "numerics/FloatingPoint.h"
#include "numerics/GaussLegendre.h"
#include "numerics/Parallel.h"
#include "GaussLegendreNewton.h"
#include "TestSupport.h"

namespace nlayered {
namespace {

// Values the optimiser cannot see through, so the faults happen at run time.
long double Opaque(long double x) {
    volatile long double v = x;
    return v;
}

long double Fault(long double result) {
    CheckFloatingPoint(result);
    return result;
}

TEST(FloatingPoint, ModeIsExtendedRoundToNearest) {
    SetFloatingPointMode();
    fpu_control_t cw;
    _FPU_GETCW(cw);
    EXPECT_EQ(cw & (_FPU_EXTENDED | _FPU_DOUBLE | _FPU_SINGLE), _FPU_EXTENDED);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    // 1 + 2^-63 survives only with a 64-bit significand.
    EXPECT_NE(Opaque(1.0L) + Opaque(0x1p-63L), 1.0L);
}

TEST(FloatingPoint, FaultsBecomeTheirMessages) {
    SetFloatingPointMode();
    EXPECT_RUN_ERROR(Fault(Opaque(1.0L) / Opaque(0.0L)), "Gleitkommadivision durch Null");
    EXPECT_RUN_ERROR(Fault(Opaque(0.0L) / Opaque(0.0L)), "Ungültige Gleitkommaoperation");
    EXPECT_RUN_ERROR(Fault(std::sqrt(Opaque(-1.0L))), "Ungültige Gleitkommaoperation");
    EXPECT_RUN_ERROR(Fault(Opaque(1e4000L) * Opaque(1e4000L)), "Gleitkommaüberlauf");
    EXPECT_RUN_ERROR(Fault(Exp(Opaque(11356.53L))), "Gleitkommaüberlauf");
    EXPECT_RUN_ERROR(Fault(Sinh(Opaque(11357.0L))), "Gleitkommaüberlauf");
    EXPECT_RUN_ERROR(Fault(Cosh(Opaque(11357.0L))), "Gleitkommaüberlauf");
    EXPECT_RUN_ERROR(Fault(Log10(Opaque(0.0L))), "Gleitkommadivision durch Null");
    EXPECT_RUN_ERROR(Fault(Log10(Opaque(-1.0L))), "Ungültige Gleitkommaoperation");
    // Each error leaves the flags clear and the mode as set at start-up.
    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT & ~FE_INEXACT), 0);
}

TEST(FloatingPoint, UnderflowAndDenormalsAreNoError) {
    SetFloatingPointMode();
    EXPECT_EQ(Fault(Exp(Opaque(-20000.0L))), 0.0L);
    EXPECT_GT(Fault(Opaque(0x1p-16380L) * Opaque(0x1p-40L)), 0.0L);
    EXPECT_GT(Fault(Exp(Opaque(11356.52L))), 1e4932L);
}

// Once the flag is set no further item starts, on any thread, and the call
// ends with Cancelled even where an earlier item failed; without a scope the
// same work runs to its end.
TEST(Parallel, ACancelledLoopStartsNoFurtherItemAndEndsWithCancelled) {
    for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        std::atomic<bool> cancel{false};
        std::atomic<int> started{0};
        const auto work = [&](std::size_t k) {
            ++started;
            if (k == 0) throw RunError("Fehler", "error");
            if (k == 10) cancel.store(true);
        };
        {
            const CancellationScope scope(&cancel);
            EXPECT_THROW(ForEachIndex(100000, work, threads), Cancelled);
            // Alone, nothing after the item that set it; beside another
            // thread, whatever that one started before it saw the flag.
            if (threads == 1) {
                EXPECT_EQ(started.load(), 11);
            }
            EXPECT_LT(started.load(), 100000);
            EXPECT_THROW(RunOnAllCores([] {}, threads), Cancelled);
        }
        started = 0;
        EXPECT_THROW(ForEachIndex(100, work, threads), RunError);
        EXPECT_EQ(started.load(), 100);
    }
}

TEST(Elementary, AgreeWithTheStandardFunctions) {
    for (long double x : {-3.0L, -0.5L, 0.25L, 1.0L, 7.5L, 40.0L}) {
        SCOPED_TRACE(static_cast<double>(x));
        EXPECT_NEAR(Sinh(x) / std::sinh(x), 1.0L, 1e-17L);
        EXPECT_NEAR(Cosh(x) / std::cosh(x), 1.0L, 1e-18L);
    }
    for (long double x : {-1.0L, -0.3L, 0.0L, 0.5L, 0.999L, 1.0L}) EXPECT_NEAR(ArcSin(x), std::asin(x), 1e-18L);
    EXPECT_EQ(ArcSin(1.0L), 1.5707963267948966192564L);
    EXPECT_NEAR(Log10(1e-3L), -3.0L, 1e-18L);
    // Reduced by parts of pi/2: within a few units in the last place of the
    // library's values near multiples of pi/2 (where the reduction cancels),
    // at thousands of radians and beyond where the library takes over.
    const long double halfPi = 1.5707963267948966192313216916397514L;
    for (long double x : {0.0L, -0.7L, 0.785398L, halfPi, -halfPi, 3.0L * halfPi, 1e3L * halfPi, 1234.5678L,
                          -98765.4321L, 3e8L, 5e9L, 1e30L}) {
        SCOPED_TRACE(static_cast<double>(x));
        const SineCosine sc = SinCos(x);
        EXPECT_NEAR(sc.sin, std::sin(x), 4e-19L);
        EXPECT_NEAR(sc.cos, std::cos(x), 4e-19L);
    }
    const long double inf = std::numeric_limits<long double>::infinity();
    EXPECT_TRUE(std::isnan(SinCos(inf).sin) && std::isnan(SinCos(std::nanl("")).cos));
}

TEST(Elementary, TheFastSquareRootIsTheLibrarysOnEitherSideOfTheCut) {
    // Arguments from 1e-100 to 1e100 in size, at every angle, and on the
    // negative real axis from above and below (-0 picks the lower side).
    for (int e = -100; e <= 100; e += 25)
        for (int k = 0; k < 64; ++k) {
            const std::complex<double> w = std::polar(std::pow(10.0, e), -3.14159 + k * 6.28318 / 63.0);
            const std::complex<double> fast = SqrtOf(w), library = std::sqrt(w);
            EXPECT_LE(std::abs(fast - library), 4e-16 * std::abs(library)) << w;
        }
    for (const double b : {0.0, -0.0}) {
        const std::complex<double> w(-4.0, b);
        EXPECT_EQ(SqrtOf(w), std::sqrt(w));
    }
    EXPECT_EQ(SqrtOf({0.0, 0.0}), std::complex<double>(0.0, 0.0));
}

TEST(GaussLegendreSum, PairsInStoredOrderUpperPointFirst) {
    const double nodes[] = {0.25, 0.75};
    const double weights[] = {0.5, 0.5};
    const GaussLegendreRule<double> rule{nodes, weights};
    std::vector<long double> calls;
    const long double I = GaussLegendreSum(
        [&](long double s) {
            calls.push_back(s);
            return 1.0L;
        },
        0.0L, 8.0L, rule);
    EXPECT_EQ(calls, (std::vector<long double>{5.0L, 3.0L, 7.0L, 1.0L}));
    EXPECT_EQ(I, 8.0L);
}

TEST(GaussLegendreSum, IntegratesPolynomialsExactlyToRounding) {
    // A rule of order K integrates polynomials of degree 2K - 1; x^9 on [0, 2] is 102.4.
    const auto rule = testing::ComputeGaussLegendreRule<long double>(10);
    const long double I = GaussLegendreSum([](long double x) { return std::pow(x, 9); }, 0.0L, 2.0L, rule.Rule());
    EXPECT_NEAR(I / 102.4L, 1.0L, 1e-14L);
}

}  // namespace
}  // namespace nlayered
