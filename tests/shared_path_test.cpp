// The accurate back-transform in double on shared paths: what it keeps
// against the half-space's closed form (which shares no arithmetic with it),
// and what it hands on to extended precision where its sums cancel.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "ModelStacks.h"
#include "model/DeriveModel.h"
#include "model/KernelPath.h"
#include "model/SharedPath.h"
#include "numerics/FloatingPoint.h"

namespace nlayered {
namespace {

using Complex = std::complex<long double>;
constexpr long double kC = 299.792458L;  // mm/ns

// The head: scalp, skull, a weakly scattering fluid layer, brain.
PreparedStack PreparedHead() {
    SetFloatingPointMode();
    return PrepareStack(PrepareModel(
        {{1.9L, 0.018L, 1.4L, 3.0L}, {1.6L, 0.016L, 1.4L, 7.0L}, {0.3L, 0.004L, 1.4L, 2.0L}, {1.2L, 0.036L, 1.4L, 100.0L}}));
}

// Over half-spaces of musp 0.5-10/mm and mua 0.001-0.3/mm, at the nodes
// `xisOf(mua)`: every value that `valuesOf(model, xi)` vouches for lies within
// its estimate of the closed form (which shares no arithmetic with it), and
// that estimate within 2e-12 of it. How many were vouched for, of how many.
struct Kept {
    std::size_t kept = 0, total = 0;
};
template <typename Nodes, typename Values>
Kept CheckedOnHalfSpaces(const std::vector<long double>& rho, const Nodes& xisOf, const Values& valuesOf) {
    Kept count;
    for (const long double musp : {0.5L, 2.0L, 10.0L})
        for (const long double mua : {0.001L, 0.02L, 0.3L}) {
            SetFloatingPointMode();
            const MediumModel m = testing::MakeModel({{musp, mua, 1.4L, 1e6L}});
            const auto values = valuesOf(m);
            for (const Complex& xi : xisOf(mua)) {
                const std::vector<PathValue> at = values(xi);
                for (std::size_t j = 0; j < rho.size(); ++j) {
                    ++count.total;
                    if (!at[j].vouched) continue;
                    ++count.kept;
                    const Complex exact = testing::HalfSpaceWithAbsorption(m, rho[j], mua + xi * 1.4L / kC);
                    EXPECT_LE(std::abs(at[j].value.R - exact), at[j].value.error + 1e-16L * std::abs(exact))
                        << "musp " << static_cast<double>(musp) << ", mua " << static_cast<double>(mua) << ", rho "
                        << static_cast<double>(rho[j]) << ", xi " << static_cast<double>(xi.real()) << "+"
                        << static_cast<double>(xi.imag()) << "i";
                    EXPECT_LE(at[j].value.error, 2e-12L * std::abs(at[j].value.R));
                }
            }
        }
    return count;
}

TEST(SharedPaths, WhatDoubleKeepsMeetsTheHalfSpaceWithinItsEstimate) {
    // Frequencies, and Laplace variables right of the singularities and off
    // the real axis to the left of them, as the contours ask.
    const std::vector<Complex> xis = {{0.0L, 0.63L}, {0.0L, 6.3L}, {5.0L, 0.0L},
                                      {50.0L, 30.0L}, {300.0L, 300.0L}, {-20.0L, 30.0L}};
    const std::vector<long double> rho = {0.5L, 3.0L, 15.0L, 40.0L};
    const Kept count = CheckedOnHalfSpaces(
        rho, [&xis](long double) { return xis; },
        [&rho](const MediumModel& m) {
            return [prepared = PrepareStack(m), &rho](const Complex& xi) { return FastLaplaceValues(prepared, rho, xi); };
        });
    // A half-space's sums cancel little: double serves most of them.
    EXPECT_GE(count.kept, count.total * 3 / 4) << count.kept << " of " << count.total;
}

TEST(SharedPaths, WhatDoubleCannotVouchForExtendedPrecisionTakesAgain) {
    // The head at 30 mm at nodes of its early contours: below the fluid
    // layer's guided mode the sums cancel beyond what double holds.
    const PreparedStack prepared = PreparedHead();
    const long double rho[1] = {30.0L};
    for (const Complex xi : {Complex(43.8L, 554.0L), Complex(197.7L, 0.0L)}) {
        SCOPED_TRACE(std::to_string(static_cast<double>(xi.real())) + "+" +
                     std::to_string(static_cast<double>(xi.imag())) + "i");
        const PathValue fast = FastLaplaceValues(prepared, rho, xi)[0];
        EXPECT_FALSE(fast.vouched);
        const ComplexValue accurate = AccurateLaplaceValue(prepared, rho[0], xi);
        const ComplexValue taken = LaplaceDomainEstimates(prepared, rho, xi)[0];
        // The better of the two estimates, and that value with it.
        const ComplexValue& better = accurate.error <= fast.value.error ? accurate : fast.value;
        EXPECT_EQ(taken.R, better.R);
        EXPECT_EQ(taken.error, better.error);
    }
}

TEST(SharedPaths, ANodeThatWeighsLittleIsKeptInDoubleToWhatSuffices) {
    // Off the vertex of an early contour a node's term weighs little against
    // the vertex's: told what absolute error suffices, double keeps it where
    // its estimate meets that, and the value lies within it of the extended
    // one. Told nothing, the same node goes to extended precision's best.
    const PreparedStack prepared = PreparedHead();
    const long double rho[1] = {30.0L};
    const Complex xi(43.8L, 554.0L);
    const PathValue fast = FastLaplaceValues(prepared, rho, xi)[0];
    ASSERT_TRUE(fast.usable);
    const ComplexValue accurate = AccurateLaplaceValue(prepared, rho[0], xi);
    ASSERT_LT(accurate.error, 0.01L * fast.value.error);
    const long double enough[1] = {4.0L * fast.value.error};
    const ComplexValue light = LaplaceDomainEstimates(prepared, rho, xi, enough)[0];
    EXPECT_LE(light.error, enough[0]);
    EXPECT_GT(light.error, 10.0L * accurate.error);  // double's, not extended precision's
    EXPECT_LE(std::abs(light.R - accurate.R), light.error + accurate.error);
    // A tenth of what double can do does not suffice: extended precision,
    // which in turn goes no further than that.
    const long double strict[1] = {0.1L * fast.value.error};
    const ComplexValue extended = LaplaceDomainEstimates(prepared, rho, xi, strict)[0];
    EXPECT_LE(extended.error, strict[0]);
    EXPECT_GT(extended.error, accurate.error);
    EXPECT_LE(std::abs(extended.R - accurate.R), extended.error + accurate.error);
}

// Nodes of late contours: the vertex of windows ending at 0.5 to 10 ns and
// nodes along them, where Im xi grows and Re xi falls far left of the shift.
std::vector<Complex> LateNodes(long double shift) {
    std::vector<Complex> nodes;
    for (const long double t1 : {0.5L, 2.0L, 10.0L}) {
        const long double mu = 7.85L / t1, alpha = 0.9L;
        for (const long double u : {0.0L, 0.6L, 1.5L, 3.0L, 4.4L})
            nodes.emplace_back(shift + mu * (1.0L - std::sin(alpha) * std::cosh(u)), mu * std::cos(alpha) * std::sinh(u));
    }
    return nodes;
}

TEST(KernelPath, WhatTheProductRuleKeepsMeetsTheHalfSpaceWithinItsEstimate) {
    const std::vector<long double> rho = {0.5L, 3.0L, 15.0L, 40.0L};
    const Kept count = CheckedOnHalfSpaces(
        // Right of the half-space's singularity at mua + xi n/c = 0.
        rho, [](long double mua) { return LateNodes(-0.9L * mua * kC / 1.4L); },
        [&rho](const MediumModel& m) {
            return [path = KernelPath(PrepareStack(m), rho)](const Complex& xi) { return path.RuleValues(xi); };
        });
    // Far out on the contours, and at the larger distances, the real axis's
    // sums cancel beyond 1e-12 (the paths beside the poles take those); the
    // rule keeps about half.
    EXPECT_GE(count.kept, count.total / 3) << count.kept << " of " << count.total;
}

TEST(KernelPath, OnTheHeadEveryValueIsWithinItsEstimateOfTheExtendedPaths) {
    // The head's late contours, against the accurate path in extended
    // precision (paths beside the poles, its own rule): what the product
    // rule keeps agrees within both estimates, and what it cannot keep the
    // paths of before take, each distance's better estimate kept.
    const PreparedStack prepared = PreparedHead();
    const std::vector<long double> rho = {2.0L, 10.0L, 30.0L};
    const KernelPath path(prepared, rho);
    std::size_t kept = 0;
    for (const Complex& xi : LateNodes(-4.8L)) {
        const std::vector<PathValue> rule = path.RuleValues(xi);
        const std::vector<ComplexValue> taken = path.Values(xi);
        for (std::size_t j = 0; j < rho.size(); ++j) {
            const ComplexValue accurate = AccurateLaplaceValue(prepared, rho[j], xi);
            SCOPED_TRACE(std::to_string(static_cast<double>(rho[j])) + " mm, xi " +
                         std::to_string(static_cast<double>(xi.real())) + "+" +
                         std::to_string(static_cast<double>(xi.imag())) + "i");
            EXPECT_LE(std::abs(taken[j].R - accurate.R), taken[j].error + accurate.error);
            if (rule[j].vouched) {
                ++kept;
                EXPECT_EQ(taken[j].R, rule[j].value.R);
                EXPECT_LE(std::abs(rule[j].value.R - accurate.R), rule[j].value.error + accurate.error);
            } else {
                EXPECT_LE(taken[j].error, std::max(rule[j].value.error, 1e-12L * std::abs(accurate.R)));
            }
        }
    }
    EXPECT_GT(kept, 0u);
}

}  // namespace
}  // namespace nlayered
