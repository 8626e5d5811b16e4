// The back-transform where the fixed rule cannot be trusted: far from the
// source, for thick stacks and for everything the rule leaves between. Held
// against the half-space's closed form, against the boundary-value problem
// solved directly and integrated on the real axis, and against ALGLIB's
// Bessel functions; none of them shares a step with the path in the complex
// plane.

#include <gtest/gtest.h>

#include <specialfunctions.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "DirectSolve.h"
#include "model/AccurateReflectance.h"
#include "model/BackTransform.h"
#include "model/Gauss_weight.h"
#include "ModelStacks.h"
#include "numerics/GaussLegendre.h"
#include "numerics/Hankel.h"
#include "run/Library.h"
#include "TestSupport.h"

namespace nlayered {
namespace {

using testing::MakeModel;
using testing::RelativeDifference;
using testing::SemiInfiniteReflectance;

// What may be reported: 1e-9 relative where R is at least 1e-12 1/mm^2, 1e-6
// down to 1e-15, and below that 1e-6 or a refusal.
long double Allowed(long double exact) { return exact >= 1e-12L ? 1e-9L : 1e-6L; }

// One distance as a run computes it: a value, or the message that refuses it.
struct Outcome {
    long double R = 0.0L;
    std::string refusal;
};

Outcome RunAt(const Stack& stack, long double rho) {
    Outcome out;
    try {
        out.R = ComputeReflectance(stack, std::vector<long double>{rho}, 1).at(0);
    } catch (const RunError& error) {
        out.refusal = error.what();
    }
    return out;
}

TEST(RunReflectance, HalfSpaceAcrossScatteringAbsorptionAndDistance) {
    // One tissue 10^6 mm deep is a half-space; cut into layers, or under a top
    // layer thinner than z0 (the source then lies in the second layer), it
    // still is.
    for (const long double musp : {0.5L, 1.0L, 2.0L, 5.0L, 10.0L, 20.0L})
        for (const long double mua : {0.001L, 0.01L, 0.1L, 1.0L}) {
            const long double z0 = 1.0L / (mua + musp);
            const Layer tissue{musp, mua, 1.4L, 0.0L};
            const auto layer = [&tissue](long double d) { return Layer{tissue.musp, tissue.mua, tissue.n, d}; };
            const std::vector<std::pair<const char*, Stack>> stacks = {
                {"one layer", {layer(1e6L)}},
                {"split", {layer(2.0L), layer(7.0L), layer(1e6L)}},
                {"source below a thin top layer", {layer(z0 / 3.0L), layer(1e6L)}},
            };
            const MediumModel model = MakeModel({layer(1e6L)});
            for (const auto& [name, stack] : stacks)
                for (const long double rho : {0.5L, 1.0L, 2.0L, 5.0L, 10.0L, 20.0L, 30.0L, 50.0L, 70.0L, 100.0L}) {
                    SCOPED_TRACE(std::string(name) + ", musp " + std::to_string(static_cast<double>(musp)) +
                                 ", mua " + std::to_string(static_cast<double>(mua)) + ", rho " +
                                 std::to_string(static_cast<double>(rho)));
                    const long double exact = SemiInfiniteReflectance(model, rho);
                    const Outcome run = RunAt(stack, rho);
                    if (!run.refusal.empty()) {
                        EXPECT_LT(exact, 1e-15L) << run.refusal;
                        continue;
                    }
                    EXPECT_GT(run.R, 0.0L);
                    EXPECT_LE(RelativeDifference(run.R, exact), Allowed(exact)) << static_cast<double>(exact);
                }
        }
}

// R(rho) of a stack from its boundary-value problem solved directly at every
// s, integrated on the real axis with the 960-point rule on panels of at most
// 40 half periods of J0, up to s = 60/z0.
long double RealAxisReflectance(const MediumModel& m, long double rho) {
    const long double sEnd = 60.0L / m.z0;
    const int panels = 8 + static_cast<int>(sEnd * rho / (40.0L * std::numbers::pi_v<long double>));
    const long double width = sEnd / panels;
    long double R = 0.0L;
    for (int p = 0; p < panels; ++p)
        R += GaussLegendreSum(
            [&](long double s) {
                const testing::TopSurface top = testing::DirectSolve(m, s);
                const long double F = (1.0L - m.Rphi) * 0.25L * top.phi + (1.0L - m.RJ) * 0.5L * top.j;
                return F * s * testing::kC * alglib::besselj0(static_cast<double>(s * rho));
            },
            p * width, (p + 1) * width, GaussLegendre960);
    return R;
}

TEST(AccurateBackTransform, LayeredStacksAgreeWithTheDirectSolveOnTheRealAxis) {
    const std::vector<std::pair<const char*, Stack>> stacks = {
        {"one slab", {{1.0L, 0.01L, 1.4L, 10.0L}}},
        {"index steps", {{1.0L, 0.01L, 1.4L, 2.0L}, {2.0L, 0.05L, 1.33L, 3.0L}, {0.8L, 0.005L, 1.5L, 30.0L}}},
        {"source below a 0.08 mm epidermis",
         {{4.0L, 0.05L, 1.4L, 0.08L}, {2.0L, 0.02L, 1.45L, 1.5L}, {1.2L, 0.005L, 1.38L, 20.0L}}},
        {"top layer of index 0", {{0.8L, 0.002L, 0.0L, 3.0L}, {2.0L, 0.05L, 1.33L, 4.0L}, {1.0L, 0.01L, 1.5L, 10.0L}}},
        {"clear layer under an absorbing one", {{1.5L, 0.2L, 1.4L, 3.0L}, {0.3L, 0.001L, 1.4L, 40.0L}}},
    };
    for (const auto& [name, stack] : stacks) {
        const MediumModel m = MakeModel(stack);
        for (const long double rho : {0.0L, 3.0L, 12.0L, 25.0L}) {
            SCOPED_TRACE(std::string(name) + ", rho " + std::to_string(static_cast<double>(rho)));
            const long double reference = RealAxisReflectance(m, rho);
            const AccurateValue accurate = AccurateReflectanceEstimate(m, rho);
            // The reference's own floor: double-precision J0 over an integrand
            // of the size of R(0) leaves about 1e-17 1/mm^2.
            EXPECT_LT(std::fabs(accurate.R - reference), 1e-9L * reference + 1e-17L);
            // The estimate is of the right size: not far below the true error's
            // scale, nor so large that a good value would be refused.
            EXPECT_LT(accurate.error, 1e-11L * accurate.R);
        }
    }
}

TEST(ThickStacks, ComputeForEveryDepthAndEqualTheHalfSpace) {
    const Layer tissue{1.0L, 0.01L, 1.4L, 0.0L};
    const auto layer = [&tissue](long double d) { return Layer{tissue.musp, tissue.mua, tissue.n, d}; };
    const MediumModel halfSpace = MakeModel({layer(1e6L)});
    const std::vector<long double> rho = GridDistances({40.0L, 0.0L, 2.0L});
    const std::vector<std::pair<const char*, Stack>> oneTissue = {
        {"400 mm below 5 mm", {layer(5.0L), layer(400.0L)}},
        {"1000 mm below 5 mm", {layer(5.0L), layer(1000.0L)}},
        {"10^6 mm below 5 mm", {layer(5.0L), layer(1e6L)}},
        {"one layer of 10,000 mm", {layer(1e4L)}},
        {"10^6 mm in every layer", {layer(1e6L), layer(1e6L), layer(1e6L)}},
    };
    for (const auto& [name, stack] : oneTissue) {
        SCOPED_TRACE(name);
        const std::vector<long double> R = ComputeReflectance(stack, rho);
        for (std::size_t k = 0; k < rho.size(); ++k)
            EXPECT_LT(RelativeDifference(R[k], SemiInfiniteReflectance(halfSpace, rho[k])), 1e-12L) << k;
    }
    // A source below a thin top layer takes a form that never overflowed: the
    // fixed rule's bytes stay where they hold, which is to 1e-9 and not 1e-12.
    const std::vector<long double> deep = ComputeReflectance({layer(0.3L), layer(1e6L)}, rho);
    for (std::size_t k = 0; k < rho.size(); ++k)
        EXPECT_LT(RelativeDifference(deep[k], SemiInfiniteReflectance(halfSpace, rho[k])), 1e-9L) << k;

    // A head: scalp, skull, cerebrospinal fluid and a brain deep enough to be a
    // half-space; whether 200 mm or 1000 mm deep changes nothing the surface
    // sees within 40 mm.
    const auto head = [](long double brain) {
        return Stack{{1.9L, 0.018L, 1.4L, 3.0L},
                     {1.6L, 0.016L, 1.4L, 7.0L},
                     {0.24L, 0.004L, 1.33L, 2.0L},
                     {2.2L, 0.036L, 1.4L, brain}};
    };
    const std::vector<long double> R200 = ComputeReflectance(head(200.0L), rho);
    const std::vector<long double> R1000 = ComputeReflectance(head(1000.0L), rho);
    for (std::size_t k = 0; k < rho.size(); ++k) {
        EXPECT_LT(RelativeDifference(R200[k], R1000[k]), 1e-12L) << k;
        if (k > 0) {
            EXPECT_LT(R200[k], R200[k - 1]) << k;
        }
    }
}

TEST(AccurateBackTransform, RefusesWhatItCannotVouchForAndNamesTheDistance) {
    // At 10^6 mm R is e^(-170000): no extended number tells it from 0.
    EXPECT_RUN_ERROR(ComputeReflectance({{1.0L, 0.01L, 1.4L, 10.0L}}, std::vector<long double>{5.0L, 1e6L}),
                     "Die Reflexion im Abstand rho = 1000000 mm lässt sich nicht verlässlich berechnen: der Wert ist "
                     "nicht von 0 zu unterscheiden (0 ± 0 1/mm²)");
    // A negative absorption keeps the design's message on the accurate path too.
    EXPECT_RUN_ERROR(ComputeReflectance({{1.0L, 0.01L, 1.4L, 5.0L}, {1.0L, -0.5L, 1.4L, 1e6L}},
                                        std::vector<long double>{5.0L}),
                     "Ungültige Gleitkommaoperation");
}

TEST(LowestDecayConstant, OfOneSlabIsItsFirstMode) {
    // Zero at both extrapolated boundaries: kappa^2 = mua/D + (pi/(d + 2 zb))^2.
    for (const long double d : {1.0L, 4.0L, 50.0L}) {
        const MediumModel m = MakeModel({{1.3L, 0.02L, 1.4L, d}});
        const long double L = d + 2.0L * m.zbTop;
        const long double pi = std::numbers::pi_v<long double>;
        const long double expected = std::sqrt(m.mua[0] / m.D[0] + (pi / L) * (pi / L));
        EXPECT_LT(RelativeDifference(LowestDecayConstant(m), expected), 1e-13L) << static_cast<double>(d);
    }
}

TEST(HankelH0, AgreesWithAlglibsK0AndTheIntegralOverCosh) {
    using Complex = std::complex<long double>;
    const long double pi = std::numbers::pi_v<long double>;
    // On the imaginary axis H0(1)(iy) = -(2i/pi) K0(y): the series below 5, the
    // integral from 5 to 17 and the asymptotic series beyond.
    for (const double y : {0.5, 4.9, 5.1, 10.0, 16.9, 17.1, 60.0}) {
        const Complex h = HankelH0(Complex(0.0L, y));
        const long double K0 = alglib::besselk0(y);
        EXPECT_LT(std::abs(h - Complex(0.0L, -2.0L / pi * K0)), 3e-15L * K0) << y;
    }
    // At 45 degrees, where the path of integration runs, against
    // H0(1)(z) = -(2i/pi) K0(-iz), K0(w) the integral of e^(-w cosh t) over t
    // from 0 to infinity, summed here by the 960-point rule on short panels.
    const Complex direction = std::polar(1.0L, pi / 4.0L);
    for (const long double r : {1.0L, 4.5L, 5.5L, 10.0L, 16.5L, 17.5L, 40.0L}) {
        const Complex z = r * direction;
        const Complex w(z.imag(), -z.real());
        long double re = 0.0L, im = 0.0L;
        for (int p = 0; p < 16; ++p) {
            const auto part = [&](bool real) {
                return GaussLegendreSum(
                    [&](long double t) {
                        const Complex e = std::exp(-w * std::cosh(t));
                        return real ? e.real() : e.imag();
                    },
                    0.5L * p, 0.5L * (p + 1), GaussLegendre960);
            };
            re += part(true);
            im += part(false);
        }
        const Complex expected = Complex(0.0L, -2.0L / pi) * Complex(re, im);
        EXPECT_LT(std::abs(HankelH0(z) - expected), 1e-17L + 1e-16L * std::abs(expected)) << static_cast<double>(r);
        // The fast paths' double precision: to a few units of its last place.
        const std::complex<double> fast = HankelH0(std::complex<double>(z));
        EXPECT_LT(std::abs(Complex(fast) - expected), 1e-14L * std::abs(expected)) << static_cast<double>(r);
    }
    // Double on the imaginary axis, where H0 is smallest against the terms
    // that form it, at the ends of each form's range.
    for (const double y : {0.5, 1.9, 2.1, 4.9, 10.0, 16.9, 17.1, 60.0}) {
        const std::complex<double> h = HankelH0(std::complex<double>(0.0, y));
        const double K0 = alglib::besselk0(y);
        EXPECT_LT(std::abs(h - std::complex<double>(0.0, -2.0 / std::numbers::pi * K0)), 1e-14 * K0) << y;
    }
}

}  // namespace
}  // namespace nlayered
