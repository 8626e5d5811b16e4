// The exact derivatives of every domain against differences of the 80-bit
// values themselves: central differences with one Richardson step, and
// one-sided ones where the source sits on an interface.

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <complex>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "model/AccurateReflectance.h"
#include "model/DeriveModel.h"
#include "model/Jacobian.h"
#include "numerics/FloatingPoint.h"
#include "run/Library.h"

namespace nlayered {
namespace {

using Complex = std::complex<long double>;

long double& Parameter(Stack& stack, std::size_t p) {
    Layer& layer = stack[p / 4];
    switch (p % 4) {
        case 0: return layer.musp;
        case 1: return layer.mua;
        case 2: return layer.n;
        default: return layer.thickness;
    }
}

// The scale against which a derivative's error is judged, as the library
// judges its own: R per the parameter's size.
long double ScaleOf(const Stack& stack, std::size_t p) {
    const Layer& layer = stack[p / 4];
    switch (p % 4) {
        case 0:
        case 1: return layer.musp + layer.mua;
        case 2: return layer.n;
        default: return layer.thickness;
    }
}

// dR/dp from values of R alone: central differences of steps h and h/2
// combined to fourth order, or (oneSided) forward differences of second order
// combined to third.
template <typename V>
std::vector<V> Differences(const Stack& stack, std::size_t p, bool oneSided,
                           const std::function<std::vector<V>(const Stack&)>& values) {
    // A step of the parameter's own size: R varies like sqrt(mua) where the
    // absorption is weak, and a step of the coefficients' joint scale would
    // spoil the differences.
    const long double own = std::fabs(Parameter(const_cast<Stack&>(stack), p));
    const long double h = 1e-3L * (own > 0.0L ? own : ScaleOf(stack, p));
    const auto at = [&](long double step) {
        Stack moved = stack;
        Parameter(moved, p) += step;
        return values(moved);
    };
    const auto estimate = [&](long double step) {
        std::vector<V> d;
        if (oneSided) {
            const std::vector<V> r0 = values(stack), r1 = at(step), r2 = at(2.0L * step);
            for (std::size_t i = 0; i < r0.size(); ++i)
                d.push_back((-3.0L * r0[i] + 4.0L * r1[i] - r2[i]) / (2.0L * step));
        } else {
            const std::vector<V> up = at(step), down = at(-step);
            for (std::size_t i = 0; i < up.size(); ++i) d.push_back((up[i] - down[i]) / (2.0L * step));
        }
        return d;
    };
    const std::vector<V> coarse = estimate(h), fine = estimate(0.5L * h);
    // Both leave an error of order h^2.
    std::vector<V> d;
    for (std::size_t i = 0; i < coarse.size(); ++i) d.push_back((4.0L * fine[i] - coarse[i]) / 3.0L);
    return d;
}

// Every column (or those marked one-sided, from above) against differences,
// within 1e-7 of max(|dR/dp|, |R|/scale).
template <typename V>
void ExpectDerivatives(const Stack& stack, const std::vector<V>& R, const std::vector<std::vector<V>>& J,
                       const std::function<std::vector<V>(const Stack&)>& values,
                       const std::vector<std::size_t>& oneSided = {}) {
    for (std::size_t p = 0; p < 4 * stack.size(); ++p) {
        // An index of 0 selects the defaults: no index to vary, its column 0.
        if (p % 4 == 2 && stack[p / 4].n == 0.0L) {
            for (std::size_t i = 0; i < R.size(); ++i) EXPECT_EQ(std::abs(J[i][p]), 0.0L);
            continue;
        }
        const bool side = std::find(oneSided.begin(), oneSided.end(), p) != oneSided.end();
        const std::vector<V> d = Differences<V>(stack, p, side, values);
        for (std::size_t i = 0; i < R.size(); ++i) {
            const long double bound = 1e-7L * std::max(std::abs(J[i][p]), std::abs(R[i]) / ScaleOf(stack, p));
            EXPECT_LE(std::abs(J[i][p] - d[i]), bound)
                << "parameter " << p << " (layer " << p / 4 + 1 << ", column " << p % 4 << "), row " << i
                << ": exact " << static_cast<double>(std::abs(J[i][p])) << ", differences "
                << static_cast<double>(std::abs(d[i]));
        }
    }
}

struct Case {
    std::string name;
    Stack stack;
    std::vector<std::size_t> oneSided;  // columns taken from above
};

// A two-layer head-like stack, the source in the top layer; a thin top layer
// that puts the source into layer 2 of 3, with three different indices, and
// into the last of 2; a single slab (zbTop at both surfaces); a source
// exactly on the interface below layer 1 (z0 = 1/(0.0625 + 0.9375) = 1 = d_1,
// exactly), where the thickness of layer 1 and the top's coefficients only
// have derivatives from one side; a top index of 0, whose interface the
// solution crosses the other way round; and five layers.
std::vector<Case> Cases() {
    return {
        {"two layers", {{1.0L, 0.01L, 1.4L, 6.0L}, {1.2L, 0.02L, 1.33L, 40.0L}}, {}},
        {"source in layer 2", {{2.0L, 0.05L, 1.5L, 0.3L}, {0.8L, 0.01L, 1.37L, 3.0L}, {1.1L, 0.03L, 1.45L, 50.0L}}, {}},
        {"one slab", {{0.9L, 0.02L, 1.45L, 8.0L}}, {}},
        {"source in the last layer", {{2.0L, 0.05L, 1.5L, 0.3L}, {0.8L, 0.01L, 1.37L, 30.0L}}, {}},
        {"source on the interface", {{0.9375L, 0.0625L, 1.4L, 1.0L}, {1.3L, 0.02L, 1.38L, 30.0L}}, {0, 1, 3}},
        {"the defaults' index 0 on top", {{1.0L, 0.01L, 0.0L, 6.0L}, {1.2L, 0.02L, 1.33L, 40.0L}}, {}},
        {"five layers",
         {{1.5L, 0.02L, 1.4L, 0.4L}, {0.9L, 0.01L, 1.37L, 2.0L}, {1.1L, 0.015L, 1.45L, 3.0L},
          {0.5L, 0.002L, 1.33L, 2.0L}, {1.2L, 0.02L, 1.4L, 40.0L}},
         {}},
    };
}

TEST(Jacobian, SteadyStateAgainstDifferences) {
    // 0 on the axis, 5 mm by the fixed rule, 40 mm by the accurate path. The
    // differences are those of the exact integral: the run's values take the
    // fixed rule wherever it is within 5e-10, which is smooth enough for R
    // but not for differences of R.
    const std::vector<long double> rho = {0.0L, 5.0L, 40.0L};
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const auto values = [&](const Stack& s) {
            const MediumModel model = PrepareModel(s);
            std::vector<long double> R;
            for (const long double r : rho) R.push_back(AccurateReflectanceAt(model, r));
            return R;
        };
        ExpectDerivatives<long double>(c.stack, values(c.stack), ComputeJacobian(c.stack, rho), values, c.oneSided);
    }
}

// A thin, strongly absorbing top layer over a strongly scattering one: the
// derivative along mua_2 is a thousand times R there, and the fixed rule's
// tail, small against that column, is not against R and the column of musp_1.
TEST(Jacobian, TheFixedRuleHoldsEachColumnToItsOwnSize) {
    const Stack stack = {{6.14738L, 0.567031L, 1.84676L, 0.304357L}, {16.8365L, 0.0139813L, 1.26731L, 4.72314L}};
    const std::vector<long double> rho = {4.5923L};
    const auto values = [&](const Stack& s) {
        return std::vector<long double>{AccurateReflectanceAt(PrepareModel(s), rho[0])};
    };
    ExpectDerivatives<long double>(stack, values(stack), ComputeJacobian(stack, rho), values);
}

TEST(Jacobian, SpatialFrequencyAgainstDifferences) {
    const std::vector<long double> fx = {0.0L, 0.1L, 0.5L};
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const auto values = [&](const Stack& s) { return ComputeSpatialFrequencyReflectance(s, fx); };
        ExpectDerivatives<long double>(c.stack, values(c.stack), ComputeSpatialFrequencyJacobian(c.stack, fx), values,
                                       c.oneSided);
    }
}

TEST(Jacobian, FrequencyDomainAgainstDifferences) {
    // 0 and 10 mm by the fixed rule's sums (as the values), 40 mm (musp_1 rho
    // above 30) by the accurate path.
    const std::vector<long double> rho = {0.0L, 10.0L, 40.0L};
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        for (const long double f : {200.0L, -200.0L}) {
            const auto values = [&](const Stack& s) { return ComputeFrequencyDomainReflectance(s, rho, f); };
            ExpectDerivatives<Complex>(c.stack, values(c.stack), ComputeFrequencyDomainJacobian(c.stack, rho, f),
                                       values, c.oneSided);
        }
    }
}

// Where the frequency domain's derivatives come from the fixed rule's sums,
// every column against the accurate path's at the same distance, within 1e-9
// of max(|dR/dp|, |R|/scale): the rule's own tests are what vouch for them.
TEST(Jacobian, FrequencyDomainSharedSumsAgainstTheAccuratePath) {
    const std::vector<long double> rho = {0.0L, 2.0L, 8.0L, 20.0L, 40.0L};
    // The model's own entries, in the mode and with the flags the library
    // would give them.
    const FloatingPointScope scope;
    std::size_t sharedCount = 0;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const MediumModel model = PrepareModel(c.stack);
        for (const long double omega : {0.3L, 2.5L, -1.2L}) {
            std::vector<bool> shared;
            const std::vector<Complex> J = FrequencyDomainJacobians(model, rho, omega, 0, &shared);
            const std::size_t P = 4 * c.stack.size();
            // musp_1 rho above 30: beyond what the rule resolves.
            EXPECT_FALSE(shared.back());
            for (std::size_t k = 0; k < rho.size(); ++k) {
                if (!shared[k]) continue;
                ++sharedCount;
                Complex R;
                const std::vector<Complex> accurate = FrequencyDomainJacobian(model, rho[k], omega, &R);
                for (std::size_t p = 0; p < P; ++p) {
                    const Complex a = accurate[p], b = J[k * P + p];
                    if (std::isnan(a.real())) {
                        EXPECT_TRUE(std::isnan(b.real()));
                        continue;
                    }
                    const long double scale = ScaleOf(c.stack, p);
                    if (scale == 0.0L) continue;  // the defaults' index, 0 on both
                    const long double bound = 1e-9L * std::max(std::abs(a), std::abs(R) / scale);
                    EXPECT_LE(std::abs(a - b), bound) << "rho " << static_cast<double>(rho[k]) << ", omega "
                                                      << static_cast<double>(omega) << ", column " << p;
                }
            }
        }
    }
    // Most of the table's distances below 30 mean free paths.
    EXPECT_GE(sharedCount, 40u);
}

// Beyond the fixed rule's reach the distances of a call share one path in
// double, eight at a time: each row as it is computed alone, within 1e-9 of
// max(|dR/dp|, |R|/scale), in the steady state and the frequency domain, on
// the head (scalp, skull, fluid, brain) whose ten such distances make a group
// of eight and one of two.
TEST(Jacobian, DistancesBeyondTheRuleTogetherAsAlone) {
    const Stack head = {{1.9L, 0.018L, 1.4L, 3.0L}, {1.6L, 0.016L, 1.4L, 7.0L}, {0.3L, 0.004L, 1.4L, 2.0L},
                        {1.2L, 0.036L, 1.4L, 100.0L}};
    std::vector<long double> rho;
    for (int k = 0; k < 10; ++k) rho.push_back(17.0L + 2.5L * k);
    const std::vector<long double> R = ComputeReflectance(head, rho);
    const std::size_t P = 4 * head.size();
    const auto check = [&](std::size_t k, std::size_t p, std::complex<long double> together,
                           std::complex<long double> alone) {
        const long double bound = 1e-9L * std::max(std::abs(alone), R[k] / ScaleOf(head, p));
        EXPECT_LE(std::abs(together - alone), bound)
            << "rho " << static_cast<double>(rho[k]) << ", column " << p;
    };
    const std::vector<std::vector<long double>> steady = ComputeJacobian(head, rho);
    const std::vector<std::vector<Complex>> fd = ComputeFrequencyDomainJacobian(head, rho, 100.0L);
    for (std::size_t k = 0; k < rho.size(); ++k) {
        const std::vector<long double> one = {rho[k]};
        const std::vector<long double> steadyAlone = ComputeJacobian(head, one)[0];
        const std::vector<Complex> fdAlone = ComputeFrequencyDomainJacobian(head, one, 100.0L)[0];
        for (std::size_t p = 0; p < P; ++p) {
            check(k, p, steady[k][p], steadyAlone[p]);
            check(k, p, fd[k][p], fdAlone[p]);
        }
    }
}

TEST(Jacobian, TimeDomainAgainstDifferences) {
    const std::vector<long double> rho = {15.0L};
    const std::vector<long double> t = {0.3L, 1.0L, 3.0L};
    // The source on the interface: the one-sided columns too.
    for (const Case& c : {Cases()[4]}) {
        SCOPED_TRACE(c.name);
        const auto values = [&](const Stack& s) { return ComputeTimeResolvedReflectance(s, rho, t)[0]; };
        const std::vector<std::vector<long double>> J = ComputeTimeResolvedJacobian(c.stack, rho, t)[0];
        ExpectDerivatives<long double>(c.stack, values(c.stack), J, values, c.oneSided);
    }
}

TEST(Jacobian, TimeDomainVouchesForEveryColumnOfAFitsWindow) {
    // A fit's first guess of the two-layer example at 25 mm, on the fit's
    // delays from 0.01 to 2.065 ns: taken as the difference of two inverses,
    // each meeting its own aim, a derivative missed its own at 1.09 ns (n of
    // layer 2, 1.5e-9), which sent every fit from there to differences of its
    // own.
    const Stack stack = {{1.0L, 0.011L, 1.4L, 5.0L}, {1.1L, 0.018L, 1.4L, 20.0L}};
    const std::vector<long double> rho = {25.0L};
    std::vector<long double> t;
    for (int k = 0; k < 138; ++k) t.push_back(0.01L + 0.015L * k);
    // Without a list: the first refusal would end the call.
    std::vector<std::vector<std::vector<long double>>> all;
    try {
        all = ComputeTimeResolvedJacobian(stack, rho, t);
    } catch (const RunError& error) {
        ADD_FAILURE() << error.what();
    }
    // The fit's free columns alone (mua1, mua2, musp2): within what each
    // promises of the whole Jacobian's, the others NaN.
    const bool wanted[8] = {false, true, false, false, true, true, false, false};
    const auto some = ComputeTimeResolvedJacobian(stack, rho, t, 0, nullptr, wanted);
    ASSERT_EQ(all.size(), 1u);
    for (std::size_t p = 0; p < 8; ++p) {
        long double largest = 0.0L;
        for (const auto& row : all[0]) largest = std::max(largest, std::fabs(row[p]));
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (!wanted[p]) {
                EXPECT_TRUE(std::isnan(some[0][i][p]));
                continue;
            }
            EXPECT_NEAR(some[0][i][p], all[0][i][p], 1e-7L * largest) << p << " at " << t[i] << " ns";
        }
    }
    // A derivative all but 0 at a time: the last layer's thickness of a
    // three-layer stack at 20 mm, 0.25 ns, which inverted on its own is a
    // small remainder of its terms.
    const Stack three = {{0.9L, 0.008L, 1.33L, 2.0L}, {1.5L, 0.03L, 1.4L, 3.5L}, {1.1L, 0.015L, 1.45L, 40.0L}};
    const std::vector<long double> far = {20.0L}, early = {0.25L, 0.5L, 1.0L, 1.5L};
    try {
        ComputeTimeResolvedJacobian(three, far, early);
    } catch (const RunError& error) {
        ADD_FAILURE() << error.what();
    }
}

// A layer cut in two of the same tissue is the same stack: varying a
// coefficient or the index of both parts is varying the whole layer's, and
// either part's thickness is the whole one's. An independent check of the
// layers kept apart, the source in the cut layer and below it.
TEST(Jacobian, ALayerCutInTwoSharesItsDerivatives) {
    const Layer top = {1.0L, 0.01L, 1.4L, 6.0L}, bottom = {1.2L, 0.02L, 1.33L, 40.0L};
    const std::vector<long double> rho = {3.0L, 12.0L};
    const std::vector<long double> fx = {0.0L, 0.2L};
    struct Cut {
        std::string name;
        Stack whole, cut;
        std::size_t layer;  // the cut layer's position in `whole`; its parts at layer, layer + 1
    };
    Layer firstPart = top, secondPart = top;
    firstPart.thickness = 0.5L;  // the source (z0 = 0.99 mm) in the second part
    secondPart.thickness = 5.5L;
    Layer bottomA = bottom, bottomB = bottom;
    bottomA.thickness = 15.0L;
    bottomB.thickness = 25.0L;
    const std::vector<Cut> cuts = {
        {"the top layer, source below the cut", {top, bottom}, {firstPart, secondPart, bottom}, 0},
        {"the bottom layer", {top, bottom}, {top, bottomA, bottomB}, 1},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.name);
        const auto check = [&](const std::vector<std::vector<long double>>& whole,
                               const std::vector<std::vector<long double>>& cut, const std::vector<long double>& R) {
            for (std::size_t i = 0; i < whole.size(); ++i) {
                const auto near = [&](long double a, long double b, std::size_t p) {
                    EXPECT_NEAR(static_cast<double>(a), static_cast<double>(b),
                                static_cast<double>(1e-9L * std::max(std::fabs(b), R[i] / ScaleOf(c.whole, p))))
                        << "row " << i << ", column " << p;
                };
                const std::size_t w = 4 * c.layer, a = 4 * c.layer, b = 4 * (c.layer + 1);
                for (std::size_t q = 0; q < 3; ++q) near(cut[i][a + q] + cut[i][b + q], whole[i][w + q], w + q);
                near(cut[i][a + 3], whole[i][w + 3], w + 3);
                near(cut[i][b + 3], whole[i][w + 3], w + 3);
                // The layers outside the cut are untouched.
                for (std::size_t p = 0; p < whole[i].size(); ++p) {
                    if (p / 4 == c.layer) continue;
                    near(cut[i][p / 4 > c.layer ? p + 4 : p], whole[i][p], p);
                }
            }
        };
        check(ComputeJacobian(c.whole, rho), ComputeJacobian(c.cut, rho), ComputeReflectance(c.whole, rho));
        check(ComputeSpatialFrequencyJacobian(c.whole, fx), ComputeSpatialFrequencyJacobian(c.cut, fx),
              ComputeSpatialFrequencyReflectance(c.whole, fx));
    }
}

// An index of 0 selects the defaults and is no index to vary; the top's index
// at exactly 1 has no derivative (the moments have a kink there).
TEST(Jacobian, IndexColumnsOfTheDefaultsAndOfAMatchedSurface) {
    const std::vector<long double> fx = {0.1L};
    const Stack defaults = {{1.0L, 0.01L, 0.0L, 6.0L}, {1.2L, 0.02L, 1.4L, 10.0L}, {1.1L, 0.015L, 0.0L, 40.0L}};
    const std::vector<long double> J = ComputeSpatialFrequencyJacobian(defaults, fx)[0];
    EXPECT_EQ(J[2], 0.0L);
    EXPECT_EQ(J[10], 0.0L);
    EXPECT_NE(J[1], 0.0L);
    // Two neighbours of index 0 have no ratio at their interface: the values
    // are refused, and so are their derivatives, with the same message.
    const Stack unmatched = {{1.0L, 0.01L, 0.0L, 6.0L}, {1.2L, 0.02L, 0.0L, 40.0L}};
    std::string message;
    try {
        ComputeSpatialFrequencyReflectance(unmatched, fx);
    } catch (const RunError& error) {
        message = error.what();
    }
    EXPECT_FALSE(message.empty());
    try {
        ComputeSpatialFrequencyJacobian(unmatched, fx);
        ADD_FAILURE() << "derivatives of a refused value";
    } catch (const RunError& error) {
        EXPECT_EQ(error.what(), message);
    }
    const Stack matched = {{1.0L, 0.01L, 1.0L, 6.0L}, {1.2L, 0.02L, 1.4L, 40.0L}};
    const std::vector<long double> K = ComputeJacobian(matched, std::vector<long double>{5.0L})[0];
    EXPECT_TRUE(std::isnan(K[2]));
    for (const std::size_t p : {0, 1, 3, 4, 5, 6, 7}) EXPECT_TRUE(std::isfinite(K[p])) << p;
}

}  // namespace
}  // namespace nlayered
