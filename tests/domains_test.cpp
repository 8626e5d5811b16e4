// The frequency and spatial-frequency domains and the mean time of flight,
// held against the half-space's closed forms (the steady state's with the
// absorption made complex, and the source and its image in the Fourier
// domain), against the steady state where they must meet it, and against
// themselves under splitting a layer.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "ModelStacks.h"
#include "TestSupport.h"
#include "model/Domains.h"
#include "run/Library.h"

namespace nlayered {
namespace {

using Complex = std::complex<long double>;
using testing::MakeModel;

constexpr long double kPi = std::numbers::pi_v<long double>;
constexpr long double kC = 299.792458L;  // mm/ns

// The half-space with the absorption mua + xi n/c: the steady state's closed
// form continued analytically.
Complex HalfSpace(const MediumModel& m, long double rho, Complex mua) {
    return testing::HalfSpaceWithAbsorption(m, rho, mua);
}

TEST(FrequencyDomain, HalfSpaceAcrossScatteringAbsorptionDistanceAndFrequency) {
    const long double n = 1.4L;
    for (const long double musp : {0.5L, 2.0L, 10.0L, 20.0L})
        for (const long double mua : {0.001L, 0.02L, 0.3L})
            for (const long double rho : {0.0L, 0.5L, 3.0L, 15.0L, 40.0L, 90.0L})
                for (const long double MHz : {50.0L, 200.0L, 1000.0L}) {
                    SCOPED_TRACE("musp " + std::to_string(static_cast<double>(musp)) + ", mua " +
                                 std::to_string(static_cast<double>(mua)) + ", rho " +
                                 std::to_string(static_cast<double>(rho)) + ", " +
                                 std::to_string(static_cast<double>(MHz)) + " MHz");
                    const MediumModel m = MakeModel({{musp, mua, n, 1e6L}});
                    const long double omega = 2.0L * kPi * MHz * 1e-3L;
                    const Complex exact = HalfSpace(m, rho, Complex(mua, omega * n / kC));
                    if (std::abs(exact) < 1e-15L) continue;
                    const ComplexValue fd = FrequencyDomainEstimate(m, rho, omega);
                    EXPECT_LT(std::abs(fd.R - exact), 1e-10L * std::abs(exact));
                }
}

TEST(FrequencyDomain, SharedSumsOfAllDistancesMeetTheHalfSpacesClosedForms) {
    // All distances of a call share one set of complex factors at the steady
    // state's 960 points (continued beyond s_max where a distance's tail is
    // too large), and those it cannot vouch for the accurate path's points;
    // what the a-priori test keeps must hold to 1e-10 like the accurate path,
    // and the mean time's dual factors to 1e-9.
    const long double n = 1.4L, h = 1e-30L;
    const std::vector<long double> rho = {0.0L, 0.5L, 2.0L, 5.0L, 10.0L, 20.0L, 40.0L};
    std::size_t kept = 0;
    for (const long double musp : {0.5L, 2.0L, 10.0L})
        for (const long double mua : {0.001L, 0.02L, 0.3L}) {
            SCOPED_TRACE("musp " + std::to_string(static_cast<double>(musp)) + ", mua " +
                         std::to_string(static_cast<double>(mua)));
            // Deep enough that the bottom is below 1e-12 of R at every
            // distance, thin enough for the design's hyperbolic functions.
            const long double T = 40.0L / std::sqrt(3.0L * mua * musp) + 50.0L;
            const MediumModel m = MakeModel({{musp, mua, n, T}});
            for (const long double MHz : {50.0L, 1000.0L}) {
                const long double omega = 2.0L * kPi * MHz * 1e-3L;
                const std::vector<ComplexValue> fd = FrequencyDomainEstimates(m, rho, omega, 1);
                // The distances that take the accurate path share its points
                // in groups that do not depend on the number of cores.
                const std::vector<ComplexValue> allCores = FrequencyDomainEstimates(m, rho, omega, 0);
                for (std::size_t k = 0; k < rho.size(); ++k) EXPECT_EQ(allCores[k].R, fd[k].R);
                for (std::size_t k = 0; k < rho.size(); ++k) {
                    const Complex exact = HalfSpace(m, rho[k], Complex(mua, omega * n / kC));
                    if (std::abs(exact) < 1e-15L) continue;
                    EXPECT_LT(std::abs(fd[k].R - exact), 1e-10L * std::abs(exact)) << static_cast<double>(rho[k]);
                    if (fd[k].error == kFixedRuleError * std::abs(fd[k].R)) {
                        // A shared sum's estimate is the bound measured for it.
                        EXPECT_LE(std::abs(fd[k].R - exact), fd[k].error);
                        ++kept;
                    }
                }
            }
            const std::vector<long double> mean = MeanTimesOfFlight(m, rho, 1);
            for (std::size_t k = 0; k < rho.size(); ++k) {
                const Complex R = HalfSpace(m, rho[k], Complex(mua, h));
                if (R.real() < 1e-12L) continue;
                const long double exact = -(n / kC) * (R.imag() / h) / R.real();
                EXPECT_LT(std::fabs(mean[k] - exact), 1e-9L * exact) << static_cast<double>(rho[k]);
            }
        }
    // The shared sums did take most of these values.
    EXPECT_GT(kept, 9 * 2 * rho.size() / 2);
}

TEST(FrequencyDomain, SharedSumsReachBeyondTheSteadyStatesLimitWhereTheTailAsksForIt) {
    // At 20-30 mm in this tissue the integrand beyond s_max still holds
    // 2e-11 to 1e-9 of R: the sums are continued past s_max rather than
    // handed to the accurate path, and still meet the closed form to well
    // within 1e-10.
    const long double n = 1.4L, musp = 1.0L, mua = 0.01L;
    const MediumModel m = MakeModel({{musp, mua, n, 300.0L}});
    struct Case {
        long double MHz;
        std::vector<long double> rho;
    };
    for (const Case& c : {Case{100.0L, {20.0L, 24.0L, 27.0L, 30.0L}}, Case{1000.0L, {20.0L, 24.0L, 27.0L}}}) {
        const long double omega = 2.0L * kPi * c.MHz * 1e-3L;
        const std::vector<ComplexValue> fd = FrequencyDomainEstimates(m, c.rho, omega, 1);
        for (std::size_t k = 0; k < c.rho.size(); ++k) {
            SCOPED_TRACE(std::to_string(static_cast<double>(c.rho[k])) + " mm, " +
                         std::to_string(static_cast<double>(c.MHz)) + " MHz");
            const Complex exact = HalfSpace(m, c.rho[k], Complex(mua, omega * n / kC));
            EXPECT_EQ(fd[k].error, kFixedRuleError * std::abs(fd[k].R));
            EXPECT_LT(std::abs(fd[k].R - exact), 5e-11L * std::abs(exact));
        }
    }
}

TEST(FrequencyDomain, MeetsTheSteadyStateAtZeroFrequencyAndIsItsOwnConjugate) {
    const std::vector<Stack> stacks = {
        {{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, 0.02L, 1.4L, 20.0L}},
        {{4.0L, 0.05L, 1.4L, 0.08L}, {2.0L, 0.02L, 1.45L, 1.5L}, {1.2L, 0.005L, 1.38L, 20.0L}},
        {{1.9L, 0.018L, 1.4L, 3.0L}, {1.6L, 0.016L, 1.4L, 7.0L}, {0.24L, 0.004L, 1.33L, 2.0L}, {2.2L, 0.036L, 1.4L, 200.0L}},
    };
    const std::vector<long double> rho = {0.0L, 2.0L, 10.0L, 30.0L, 60.0L};
    for (const Stack& stack : stacks) {
        const std::vector<long double> steady = ComputeReflectance(stack, rho);
        const std::vector<Complex> zero = ComputeFrequencyDomainReflectance(stack, rho, 0.0L);
        const std::vector<Complex> up = ComputeFrequencyDomainReflectance(stack, rho, 140.0L);
        const std::vector<Complex> down = ComputeFrequencyDomainReflectance(stack, rho, -140.0L);
        for (std::size_t k = 0; k < rho.size(); ++k) {
            SCOPED_TRACE(static_cast<double>(rho[k]));
            // Zero frequency is the steady state, the run's own values.
            EXPECT_EQ(zero[k], Complex(steady[k]));
            // And the limit of small ones, whose imaginary part is -omega
            // times the mean time: the run keeps the fixed rule's bytes where
            // they hold to 5e-10.
            const Complex small = ComputeFrequencyDomainReflectance(stack, {&rho[k], 1}, 1e-6L)[0];
            EXPECT_LT(std::fabs(small.real() - steady[k]), 1e-9L * steady[k]);
            EXPECT_EQ(down[k], std::conj(up[k]));
            EXPECT_LT(std::abs(up[k]), steady[k]);
        }
    }
}

TEST(MeanTime, HalfSpaceFromTheClosedFormsDerivative) {
    // -(n/c) dR/dmua / R with z0 held: the closed form differentiated by a
    // complex step, exact to rounding.
    const long double n = 1.4L, h = 1e-30L;
    for (const long double musp : {0.5L, 2.0L, 10.0L})
        for (const long double mua : {0.001L, 0.02L, 0.3L})
            for (const long double rho : {0.0L, 1.0L, 10.0L, 40.0L}) {
                const MediumModel m = MakeModel({{musp, mua, n, 1e6L}});
                const Complex R = HalfSpace(m, rho, Complex(mua, h));
                if (R.real() < 1e-12L) continue;
                const long double exact = -(n / kC) * (R.imag() / h) / R.real();
                EXPECT_LT(std::fabs(MeanTimeOfFlight(m, rho) - exact), 1e-10L * exact)
                    << static_cast<double>(musp) << " " << static_cast<double>(mua) << " " << static_cast<double>(rho);
            }
}

TEST(MeanTime, IsTheFrequencyDomainsPhaseSlopeAtZero) {
    // -arg R(omega)/omega tends to the mean time as omega -> 0, with an error
    // of order omega^2: at 1 kHz (omega = 6.3e-6/ns) far below 1e-8.
    const Stack stack = {{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, 0.02L, 1.33L, 20.0L}};
    const std::vector<long double> rho = {3.0L, 12.0L, 25.0L};
    const std::vector<long double> t = ComputeMeanTime(stack, rho);
    const std::vector<Complex> R = ComputeFrequencyDomainReflectance(stack, rho, 1e-3L);
    for (std::size_t k = 0; k < rho.size(); ++k)
        EXPECT_LT(std::fabs(-std::arg(R[k]) / (2.0L * kPi * 1e-6L) - t[k]), 1e-8L * t[k]) << k;
}

TEST(PartialPathlengths, WeightedByTheLayersSpeedsAddUpToTheMeanTime) {
    // sum n_i L_i / c is the mean time of flight, an identity of the model with
    // the source held; layers of different indices make the weights differ.
    const std::vector<Stack> stacks = {
        {{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, 0.02L, 1.33L, 20.0L}},
        {{4.0L, 0.05L, 1.45L, 0.08L}, {2.0L, 0.02L, 1.38L, 1.5L}, {1.2L, 0.005L, 1.4L, 20.0L}},
        {{1.9L, 0.018L, 1.4L, 3.0L}, {1.6L, 0.016L, 1.5L, 7.0L}, {0.24L, 0.004L, 1.33L, 2.0L}, {2.2L, 0.036L, 1.4L, 200.0L}},
    };
    const std::vector<long double> rho = {0.0L, 5.0L, 20.0L, 40.0L};
    for (const Stack& stack : stacks) {
        const auto L = ComputePartialPathlengths(stack, rho);
        const auto t = ComputeMeanTime(stack, rho);
        for (std::size_t k = 0; k < rho.size(); ++k) {
            long double weighted = 0.0L;
            for (std::size_t i = 0; i < stack.size(); ++i) {
                EXPECT_GT(L[k][i], 0.0L);
                weighted += stack[i].n * L[k][i] / kC;
            }
            EXPECT_LT(std::fabs(weighted - t[k]), 1e-10L * t[k]) << stack.size() << " layers, rho " << k;
        }
    }
}

TEST(PartialPathlengths, OfOneTissueCutInLayersAddUpToTheWholePath) {
    // Cut into layers, one tissue's pathlengths add up to the path of the
    // whole, c <t>/n.
    const Stack cut = {{1.0L, 0.01L, 1.4L, 2.0L}, {1.0L, 0.01L, 1.4L, 3.0L}, {1.0L, 0.01L, 1.4L, 1e6L}};
    const std::vector<long double> rho = {2.0L, 10.0L, 30.0L};
    const auto L = ComputePartialPathlengths(cut, rho);
    const auto t = ComputeMeanTime(cut, rho);
    for (std::size_t k = 0; k < rho.size(); ++k) {
        const long double total = L[k][0] + L[k][1] + L[k][2];
        EXPECT_LT(std::fabs(total - kC * t[k] / 1.4L), 1e-10L * total) << k;
        // Farther from the source, more of the path lies deep.
        if (k > 0) {
            EXPECT_GT(L[k][2] / total, L[k - 1][2] / (L[k - 1][0] + L[k - 1][1] + L[k - 1][2]));
        }
    }
}

TEST(SpatialFrequency, HalfSpaceIsTheSourceAndItsImage) {
    for (const long double musp : {0.5L, 2.0L, 10.0L})
        for (const long double mua : {0.001L, 0.05L, 1.0L}) {
            const MediumModel m = MakeModel({{musp, mua, 1.33L, 1e6L}});
            const long double D = m.D[0], z0 = m.z0, zb = m.zbTop;
            for (const long double fx : {0.0L, 0.01L, 0.1L, 0.5L, 2.0L}) {
                const long double alpha = std::sqrt(4.0L * kPi * kPi * fx * fx + mua / D);
                const long double source = std::exp(-alpha * z0), image = std::exp(-alpha * (z0 + 2.0L * zb));
                const long double exact = (1.0L - m.Rphi) / 4.0L * (source - image) / (2.0L * D * alpha) +
                                          (1.0L - m.RJ) / 2.0L * (source + image) / 2.0L;
                EXPECT_LT(std::fabs(SpatialFrequencyReflectance(m, fx) - exact), 1e-13L * exact)
                    << static_cast<double>(fx);
            }
        }
}

TEST(SpatialFrequency, ACallsFrequenciesAreEachOnesOwnValuesAndFaults) {
    // A call reads the flags once at its end; its values are still those of
    // each frequency alone, and a fault is still the first frequency's own.
    const MediumModel m = MakeModel({{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, 0.02L, 1.4L, 20.0L}});
    const std::vector<long double> fx = {0.0L, 0.01L, 0.1L, 0.5L, 3.0L};
    const std::vector<long double> R = SpatialFrequencyReflectances(m, fx);
    for (std::size_t k = 0; k < fx.size(); ++k) EXPECT_EQ(R[k], SpatialFrequencyReflectance(m, fx[k])) << k;
    std::string alone;
    try {
        SpatialFrequencyReflectance(m, 1e3000L);
    } catch (const RunError& error) {
        alone = error.what();
    }
    ASSERT_FALSE(alone.empty());
    EXPECT_RUN_ERROR(SpatialFrequencyReflectances(m, std::vector<long double>{0.1L, 1e3000L, 0.2L}), alone);
}

TEST(Domains, SplittingALayerChangesNothing) {
    const Stack whole = {{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, 0.02L, 1.33L, 20.0L}};
    const Stack split = {{1.0L, 0.01L, 1.4L, 2.0L}, {1.0L, 0.01L, 1.4L, 3.0L}, {1.2L, 0.02L, 1.33L, 12.0L},
                         {1.2L, 0.02L, 1.33L, 8.0L}};
    const std::vector<long double> rho = {0.0L, 4.0L, 20.0L, 45.0L};
    const std::vector<long double> fx = {0.0L, 0.05L, 0.3L};
    const auto fdWhole = ComputeFrequencyDomainReflectance(whole, rho, 300.0L);
    const auto fdSplit = ComputeFrequencyDomainReflectance(split, rho, 300.0L);
    const auto tWhole = ComputeMeanTime(whole, rho);
    const auto tSplit = ComputeMeanTime(split, rho);
    for (std::size_t k = 0; k < rho.size(); ++k) {
        EXPECT_LT(std::abs(fdWhole[k] - fdSplit[k]), 1e-12L * std::abs(fdWhole[k])) << k;
        EXPECT_LT(std::fabs(tWhole[k] - tSplit[k]), 1e-12L * tWhole[k]) << k;
    }
    const auto sfdWhole = ComputeSpatialFrequencyReflectance(whole, fx);
    const auto sfdSplit = ComputeSpatialFrequencyReflectance(split, fx);
    for (std::size_t k = 0; k < fx.size(); ++k) EXPECT_LT(std::fabs(sfdWhole[k] - sfdSplit[k]), 1e-15L) << k;
}

TEST(Domains, RefuseWhatTheSteadyStateRefuses) {
    const Stack noScattering = {{0.0L, 0.01L, 1.4L, 10.0L}};
    EXPECT_RUN_ERROR(ComputeFrequencyDomainReflectance(noScattering, std::vector<long double>{1.0L}, 100.0L),
                     "Gleitkommadivision durch Null");
    EXPECT_RUN_ERROR(ComputeSpatialFrequencyReflectance(noScattering, std::vector<long double>{0.1L}),
                     "Gleitkommadivision durch Null");
    EXPECT_RUN_ERROR(ComputeMeanTime(noScattering, std::vector<long double>{1.0L}), "Gleitkommadivision durch Null");
}

}  // namespace
}  // namespace nlayered
