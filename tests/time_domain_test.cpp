// The time domain against the half-space's closed form in time, against the
// exact inverse of closed-form transforms far into the early times, and, for
// layered stacks, against what any curve must satisfy: its integral over time
// is the steady state, its first moment the mean time of flight, and cutting a
// layer in two changes nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "ModelStacks.h"
#include "TestSupport.h"
#include "model/AccurateReflectance.h"
#include "model/Domains.h"
#include "model/TimeDomain.h"

namespace nlayered {
namespace {

using Complex = std::complex<long double>;
using testing::MakeModel;

constexpr long double kPi = std::numbers::pi_v<long double>;
constexpr long double kC = 299.792458L;  // mm/ns

// The half-space's reflectance in time: a point source at z0 and its negative
// image at -(z0 + 2 zb) in an infinite medium, with v = c/n,
//   phi(t) = v (4 pi D v t)^(-3/2) e^(-mua v t) [e^(-r1^2/(4Dvt)) - e^(-r2^2/(4Dvt))],
//   j(t) = D dphi/dz at the surface
//        = (4 pi D v)^(-3/2) t^(-5/2) e^(-mua v t) [z0 e^(-r1^2/(4Dvt)) + (z0 + 2 zb) e^(-r2^2/(4Dvt))]/2,
// weighted as the steady state weights them. Over t its Laplace transform is
// the steady state's closed form with mua -> mua + xi/v.
long double HalfSpaceInTime(const MediumModel& m, long double rho, long double t) {
    const long double D = m.D[0], z0 = m.z0, zb = m.zbTop, v = kC / m.n[0];
    const long double r1 = z0 * z0 + rho * rho;
    const long double r2 = (z0 + 2.0L * zb) * (z0 + 2.0L * zb) + rho * rho;
    const long double spread = 4.0L * D * v * t;
    const long double source = std::exp(-r1 / spread - m.mua[0] * v * t);
    const long double image = std::exp(-r2 / spread - m.mua[0] * v * t);
    const long double scale = std::pow(kPi * spread, -1.5L);
    const long double phi = v * scale * (source - image);
    const long double j = scale / (2.0L * t) * (z0 * source + (z0 + 2.0L * zb) * image);
    return (1.0L - m.Rphi) / 4.0L * phi + (1.0L - m.RJ) / 2.0L * j;
}

// Its transform at complex xi, the steady state's closed form continued.
Complex HalfSpaceTransform(const MediumModel& m, long double rho, Complex xi) {
    return testing::HalfSpaceWithAbsorption(m, rho, m.mua[0] + xi * m.n[0] / kC);
}

std::vector<long double> LogSpaced(long double from, long double to, int count) {
    std::vector<long double> t;
    for (int k = 0; k < count; ++k) t.push_back(from * std::pow(to / from, k / (count - 1.0L)));
    return t;
}

std::string Describe(long double musp, long double mua, long double rho) {
    return "musp " + std::to_string(static_cast<double>(musp)) + ", mua " + std::to_string(static_cast<double>(mua)) +
           ", rho " + std::to_string(static_cast<double>(rho));
}

TEST(TimeDomain, HalfSpaceFollowsTheClosedFormAndItsErrorEstimate) {
    // Within 1e-8 of R(t), or of 1e-8 of the curve's peak where R(t) is
    // smaller, and never farther off than the estimate says.
    struct Case {
        long double musp, mua, rho;
    };
    const Case cases[] = {
        {0.5L, 0.001L, 5.0L}, {1.0L, 0.01L, 20.0L}, {2.0L, 0.02L, 40.0L}, {10.0L, 0.1L, 5.0L},
        {10.0L, 0.001L, 15.0L}, {0.5L, 0.1L, 40.0L}, {3.0L, 0.03L, 10.0L},
    };
    const std::vector<long double> t = LogSpaced(0.01L, 5.0L, 50);
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.musp, c.mua, c.rho));
        const MediumModel m = MakeModel({{c.musp, c.mua, 1.4L, 1e6L}});
        const std::vector<TimeValue> R = TimeResolvedEstimate(m, c.rho, t);
        long double peak = 0.0L;
        for (const long double time : t) peak = std::max(peak, HalfSpaceInTime(m, c.rho, time));
        for (std::size_t k = 0; k < t.size(); ++k) {
            const long double exact = HalfSpaceInTime(m, c.rho, t[k]);
            const long double off = std::fabs(R[k].R - exact);
            EXPECT_LT(off, 1e-8L * std::max(exact, 1e-8L * peak)) << static_cast<double>(t[k]) << " ns";
            EXPECT_LE(off, R[k].error) << static_cast<double>(t[k]) << " ns";
        }
    }
}

TEST(TimeDomain, InvertsExactTransformsFromTheFirstLightOn) {
    // The inversion alone, fed the half-space's exact transform: from times at
    // which R is e^-2000 of its size at the peak (each window a few percent
    // wide) to the tail, relative to R itself throughout.
    const MediumModel m = MakeModel({{1.0L, 0.01L, 1.4L, 1e6L}});
    for (const long double rho : {2.0L, 30.0L}) {
        SCOPED_TRACE(static_cast<double>(rho));
        const LaplaceInversionScales scales = TimeDomainScales(m, rho);
        const std::vector<long double> t = LogSpaced(scales.arrival / 2000.0L, 8.0L, 80);
        const std::vector<TimeValue> R = InvertLaplaceTransform(
            [&](Complex xi) { return ComplexValue{HalfSpaceTransform(m, rho, xi), 0.0L}; }, scales, t);
        for (std::size_t k = 0; k < t.size(); ++k) {
            const long double exact = HalfSpaceInTime(m, rho, t[k]);
            EXPECT_LT(std::fabs(R[k].R - exact), 1e-9L * exact) << static_cast<double>(t[k]) << " ns";
        }
    }
}

TEST(TimeDomain, InvertsSeveralTransformsOnSharedContours) {
    // Two absorptions of one half-space (the second's curve is the first's
    // times e^(-(mua_2 - mua_1) v t)) inverted at once on the contours of the
    // scales both share: each within 1e-9 of its curve (or of 1e-8 of its
    // peak, where the second has fallen below that).
    const MediumModel m = MakeModel({{1.0L, 0.01L, 1.4L, 1e6L}});
    const long double rho = 15.0L, extra = 0.005L, v = kC / 1.4L;
    const LaplaceInversionScales scales = TimeDomainScales(m, rho);
    const std::vector<long double> t = LogSpaced(scales.arrival / 200.0L, 8.0L, 60);
    const std::vector<std::vector<TimeValue>> R = InvertLaplaceTransforms(
        [&](Complex xi) {
            const Complex absorption = m.mua[0] + extra + xi * m.n[0] / kC;
            return std::vector<ComplexValue>{{HalfSpaceTransform(m, rho, xi), 0.0L},
                                             {testing::HalfSpaceWithAbsorption(m, rho, absorption), 0.0L}};
        },
        2, scales, t);
    ASSERT_EQ(R.size(), 2u);
    long double peak = 0.0L;
    for (const long double time : t)
        peak = std::max(peak, HalfSpaceInTime(m, rho, time) * std::exp(-extra * v * time));
    for (std::size_t k = 0; k < t.size(); ++k) {
        SCOPED_TRACE(static_cast<double>(t[k]));
        const long double exact = HalfSpaceInTime(m, rho, t[k]);
        EXPECT_LT(std::fabs(R[0][k].R - exact), 1e-9L * exact);
        const long double damped = exact * std::exp(-extra * v * t[k]);
        EXPECT_LT(std::fabs(R[1][k].R - damped), 1e-9L * std::max(damped, 1e-8L * peak));
    }
}

TEST(TimeDomain, TheTailFarBelowThePeakIsKeptWithinItsShareOfThePeak) {
    // Far out in the half-space's tail R(t) ~ t^(-5/2) sits on the transform's
    // value near its singularity, which the sum must cancel: the transform's
    // own error estimate, 1e-12 of its size, no longer vouches for 1e-8 of R
    // at 10 ns. It vouches for 1e-12 of the curve's peak, which lies before
    // the times asked for and is found all the same.
    const MediumModel m = MakeModel({{0.5L, 0.001L, 1.4L, 1e6L}});
    const std::vector<long double> tail = {0.5L, 10.0L};
    const TimeCurve curve = TimeResolvedCurve(m, 5.0L, tail);
    EXPECT_TRUE(curve.refused.empty());
    const std::vector<long double> fine = LogSpaced(0.01L, 1.0L, 400);
    long double peak = 0.0L;
    for (const long double time : fine) peak = std::max(peak, HalfSpaceInTime(m, 5.0L, time));
    // Found among times 1.25 apart: a little below it, never above.
    EXPECT_LE(curve.peak, peak * (1.0L + 1e-9L));
    EXPECT_GT(curve.peak, 0.95L * peak);
    for (std::size_t k = 0; k < tail.size(); ++k) {
        const long double exact = HalfSpaceInTime(m, 5.0L, tail[k]);
        EXPECT_LT(std::fabs(curve.R[k] - exact), std::max(1e-8L * exact, 1e-12L * peak)) << tail[k];
    }
}

TEST(TimeDomain, TheHeadsRisingEdgeFromTheFirstInstant) {
    // Scalp, skull, a weakly scattering fluid layer and the brain: below the
    // fluid layer's guided mode the transform cancels by up to 1e13 on the
    // early contours, which are taken again further left. Every time from 0
    // on is kept, none lies below 0 by more than 1e-12 of the peak, and the
    // edge rises wherever it is above that.
    const MediumModel m =
        MakeModel({{1.9L, 0.018L, 1.4L, 3.0L}, {1.6L, 0.016L, 1.4L, 7.0L}, {0.3L, 0.004L, 1.4L, 2.0L},
                   {1.2L, 0.036L, 1.4L, 100.0L}});
    std::vector<long double> t;
    for (int k = 0; k <= 40; ++k) t.push_back(0.025L * k);
    const TimeCurve curve = TimeResolvedCurve(m, 30.0L, t);
    EXPECT_TRUE(curve.refused.empty());
    EXPECT_GT(curve.peakTime, 0.8L);
    EXPECT_LT(curve.peakTime, 1.0L);
    const long double floor = 1e-12L * curve.peak;
    long double last = 0.0L;
    for (std::size_t k = 0; k < t.size(); ++k) {
        SCOPED_TRACE(static_cast<double>(t[k]));
        EXPECT_GT(curve.R[k], -floor);
        if (curve.R[k] > floor && t[k] < 0.9L * curve.peakTime) {
            EXPECT_GT(curve.R[k], last);
            last = curve.R[k];
        }
    }
}

TEST(TimeDomain, ACurveFromTheFirstInstantKeepsItsPromiseAtEveryTime) {
    // The curve is taken from its peak down to the first light, and times
    // before one vouched to lie below 1e-12 of the peak are given as 0: every
    // value, 0 or not, lies within 1e-8 of R(t) or 1e-12 of the peak.
    for (const long double rho : {20.0L, 30.0L}) {
        SCOPED_TRACE(static_cast<double>(rho));
        const MediumModel m = MakeModel({{1.0L, 0.01L, 1.4L, 1e6L}});
        std::vector<long double> t;
        for (int k = 0; k <= 600; ++k) t.push_back(0.005L * k);
        const TimeCurve curve = TimeResolvedCurve(m, rho, t);
        EXPECT_TRUE(curve.refused.empty());
        long double peak = 0.0L;
        for (const long double time : t) peak = std::max(peak, HalfSpaceInTime(m, rho, time));
        std::size_t zeros = 0;
        for (std::size_t k = 1; k < t.size(); ++k) {
            const long double exact = HalfSpaceInTime(m, rho, t[k]);
            EXPECT_LE(std::fabs(curve.R[k] - exact), std::max(1e-8L * exact, 1e-12L * peak)) << t[k] << " ns";
            if (curve.R[k] == 0.0L) ++zeros;
        }
        EXPECT_GT(zeros, 0u);  // the first light lies below the floor on this grid
    }
}

TEST(TimeDomain, DistancesSharingTheLateContoursKeepTheirPromiseAndDoNotMissTheirPeak) {
    // The late times of every distance are inverted on shared contours, the
    // peak enclosed there or not (at 40 mm it lies before the late times
    // begin, at 2 mm before the first time asked for); every value, 0 or not,
    // lies within 1e-8 of R(t) or 1e-12 of the peak, and the peak found is
    // the largest value asked for where the times enclose it.
    const std::vector<long double> rho = {0.0L, 2.0L, 10.0L, 25.0L, 40.0L};
    const std::vector<long double> t = LogSpaced(0.02L, 5.0L, 60);
    for (const auto& [musp, mua] : {std::pair{1.0L, 0.01L}, std::pair{2.0L, 0.05L}}) {
        const MediumModel m = MakeModel({{musp, mua, 1.4L, 1e6L}});
        const std::vector<TimeCurve> curves = TimeCurves(m, rho, t);
        for (std::size_t j = 0; j < rho.size(); ++j) {
            SCOPED_TRACE(Describe(musp, mua, rho[j]));
            EXPECT_TRUE(curves[j].refused.empty());
            long double peak = 0.0L, peakTime = 0.0L;
            for (const long double time : LogSpaced(1e-6L, 5.0L, 20000))
                if (HalfSpaceInTime(m, rho[j], time) > peak) {
                    peak = HalfSpaceInTime(m, rho[j], time);
                    peakTime = time;
                }
            // Where the times enclose the peak, it is the largest of them.
            long double largest = 0.0L;
            for (const long double time : t) largest = std::max(largest, HalfSpaceInTime(m, rho[j], time));
            if (peakTime > t.front() && peakTime < t.back()) {
                EXPECT_NEAR(curves[j].peak, largest, 1e-8L * largest);
            }
            EXPECT_LE(curves[j].peak, peak * (1.0L + 1e-8L));
            for (std::size_t k = 0; k < t.size(); ++k) {
                const long double exact = HalfSpaceInTime(m, rho[j], t[k]);
                EXPECT_LE(std::fabs(curves[j].R[k] - exact), std::max(1e-8L * exact, 1e-12L * peak))
                    << static_cast<double>(t[k]) << " ns";
            }
        }
    }
}

TEST(TimeDomain, ALayeredCurveIsTheSameWithOtherDistancesAsAlone) {
    // Within what each promises, though the shared contours' nodes are taken
    // for all distances at once.
    const MediumModel m = MakeModel({{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, 0.02L, 1.4L, 20.0L}});
    const std::vector<long double> rho = {3.0L, 12.0L, 30.0L};
    const std::vector<long double> t = LogSpaced(0.05L, 5.0L, 40);
    const std::vector<TimeCurve> together = TimeCurves(m, rho, t);
    for (std::size_t j = 0; j < rho.size(); ++j) {
        const TimeCurve alone = TimeResolvedCurve(m, rho[j], t);
        EXPECT_TRUE(alone.refused.empty());
        EXPECT_TRUE(together[j].refused.empty());
        for (std::size_t k = 0; k < t.size(); ++k)
            EXPECT_LE(std::fabs(together[j].R[k] - alone.R[k]), 2e-8L * std::max(alone.R[k], 1e-4L * alone.peak))
                << static_cast<double>(rho[j]) << " mm, " << static_cast<double>(t[k]) << " ns";
    }
}

// Quadrature over all times of R(t) and t R(t): t = e^x, and the trapezoidal
// rule in x, whose integrand dies off faster than exponentially at both ends
// (like e^(-A/t) and e^(-sigma t)) and is analytic for |Im x| < pi/2, so that
// a step of 0.2 leaves an error of about e^(-pi^2/0.2).
struct Moments {
    long double integral;
    long double mean;
};

Moments TimeMoments(const MediumModel& m, long double rho, long double from, long double to) {
    constexpr long double h = 0.2L;
    std::vector<long double> t;
    for (long double x = std::log(from); x <= std::log(to); x += h) t.push_back(std::exp(x));
    const std::vector<long double> R = TimeResolvedReflectance(m, rho, t);
    long double zeroth = 0.0L, first = 0.0L;
    for (std::size_t k = 0; k < t.size(); ++k) {
        zeroth += h * t[k] * R[k];
        first += h * t[k] * t[k] * R[k];
    }
    // The ends must hold nothing of either sum.
    EXPECT_LT(t.front() * t.front() * R.front(), 1e-12L * first);
    EXPECT_LT(t.back() * t.back() * R.back(), 1e-12L * first);
    return {zeroth, first / zeroth};
}

TEST(TimeDomain, LayeredCurvesAddUpToTheSteadyStateAndTheMeanTime) {
    // The integral over time is the transform at xi = 0, the steady state,
    // here from the accurate back-transform on the real axis; the mean time
    // from the derivative with respect to the absorption.
    const std::vector<Stack> stacks = {
        {{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, 0.02L, 1.4L, 20.0L}},
        {{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, 0.02L, 1.33L, 20.0L}},
        {{2.0L, 0.005L, 1.4L, 3.0L}, {0.6L, 0.02L, 1.4L, 10.0L}},
    };
    for (const Stack& stack : stacks) {
        const MediumModel m = MakeModel(stack);
        for (const long double rho : {3.0L, 12.0L, 30.0L}) {
            SCOPED_TRACE(std::to_string(stack.size()) + " layers, rho " + std::to_string(static_cast<double>(rho)));
            const LaplaceInversionScales scales = TimeDomainScales(m, rho);
            // From e^-60 of the first light to where e^(shift t) is e^-60.
            const Moments moments = TimeMoments(m, rho, scales.arrivalBound / 60.0L, -60.0L / scales.shift);
            const long double steady = AccurateReflectanceAt(m, rho);
            EXPECT_LT(std::fabs(moments.integral - steady), 1e-8L * steady);
            const long double mean = MeanTimeOfFlight(m, rho);
            EXPECT_LT(std::fabs(moments.mean - mean), 1e-8L * mean);
        }
    }
}

TEST(TimeDomain, CuttingALayerChangesNothing) {
    const MediumModel whole = MakeModel({{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, 0.02L, 1.33L, 20.0L}});
    const MediumModel cut = MakeModel({{1.0L, 0.01L, 1.4L, 2.0L},
                                       {1.0L, 0.01L, 1.4L, 3.0L},
                                       {1.2L, 0.02L, 1.33L, 12.0L},
                                       {1.2L, 0.02L, 1.33L, 8.0L}});
    const std::vector<long double> t = LogSpaced(0.05L, 5.0L, 30);
    for (const long double rho : {0.0L, 15.0L}) {
        const std::vector<long double> a = TimeResolvedReflectance(whole, rho, t);
        const std::vector<long double> b = TimeResolvedReflectance(cut, rho, t);
        for (std::size_t k = 0; k < t.size(); ++k) EXPECT_LT(std::fabs(a[k] - b[k]), 1e-12L * a[k]) << k;
    }
}

TEST(TimeDomain, NothingArrivesBeforeTheLightCanAndTheOrderOfTheTimesDoesNotMatter) {
    const MediumModel m = MakeModel({{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, 0.02L, 1.4L, 20.0L}});
    const long double inf = std::numeric_limits<long double>::infinity();
    // Before the pulse, at its start, and 1e-7 ns after it, when no light can
    // have covered 10 mm: R is below e^-1000000.
    const std::vector<long double> none = {-1.0L, -0.0L, 0.0L, 1e-7L, -inf};
    for (const TimeValue& value : TimeResolvedEstimate(m, 10.0L, none)) {
        EXPECT_EQ(value.R, 0.0L);
        EXPECT_EQ(value.error, 0.0L);
    }
    const std::vector<long double> forward = {0.0L, 0.1L, 0.3L, 0.3L, 1.0L, 4.0L};
    const std::vector<long double> backward(forward.rbegin(), forward.rend());
    const std::vector<long double> a = TimeResolvedReflectance(m, 10.0L, forward);
    const std::vector<long double> b = TimeResolvedReflectance(m, 10.0L, backward);
    for (std::size_t k = 0; k < forward.size(); ++k) EXPECT_EQ(a[k], b[forward.size() - 1 - k]) << k;
    EXPECT_EQ(a[2], a[3]);
    EXPECT_RUN_ERROR(TimeResolvedReflectance(m, 10.0L, std::vector<long double>{1.0L, std::nanl("")}),
                     "Die Zeit t = nan ns ist keine Zahl");
}

}  // namespace
}  // namespace nlayered
