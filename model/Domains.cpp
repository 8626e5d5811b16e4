#include "model/Domains.h"

#include <atomic>
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "model/BackTransform.h"
#include "model/Dual.h"
#include "model/Gauss_weight.h"
#include "model/GaussLegendre960Fine.h"
#include "model/Reflectance.h"
#include "model/SharedPath.h"
#include "model/SteadyFactorTable.h"
#include "numerics/Cancellation.h"
#include "numerics/FloatingPoint.h"
#include "numerics/Hankel.h"
#include "numerics/Parallel.h"
#include "numerics/Quadrature.h"
#include "numerics/RunError.h"

namespace nlayered {

ComplexValue LaplaceDomainEstimate(const MediumModel& model, long double rho, std::complex<long double> xi) {
    const long double distance[1] = {rho};
    return LaplaceDomainEstimates(PrepareStack(model), distance, xi)[0];
}

ComplexValue FrequencyDomainEstimate(const MediumModel& model, long double rho, long double omega) {
    // Negative frequencies are the conjugates: R(-omega) = conj R(omega).
    const ComplexValue value = LaplaceDomainEstimate(model, rho, Complex(0.0L, std::fabs(omega)));
    return {omega < 0.0L ? std::conj(value.R) : value.R, value.error};
}

std::complex<long double> FrequencyDomainReflectanceAt(const MediumModel& model, long double rho,
                                                       long double omega) {
    const ComplexValue value = FrequencyDomainEstimate(model, rho, omega);
    ClearFloatingPointFlags();
    if (!Vouched(std::abs(value.R), value.error))
        RefuseUnvouched({"Die Reflexion im Abstand rho = " + Decimal(rho, 10) + " mm bei der Kreisfrequenz " +
                             Decimal(omega, 10) + " rad/ns",
                         "The reflectance at the distance rho = " + Decimal(rho, 10) + " mm at the angular frequency " +
                             Decimal(omega, 10) + " rad/ns"},
                        std::abs(value.R), value.error);
    return value.R;
}

long double SpatialFrequencyReflectance(const MediumModel& model, long double fx) {
    const LayeredStack stack = MergedStack(model);
    std::vector<long double> alpha;
    return SurfaceResponseOf<long double>(stack, 2.0L * kPi * fx, alpha);
}

std::vector<long double> SpatialFrequencyReflectances(const MediumModel& model, std::span<const long double> fx) {
    // Merging the stack costs more than the response at one frequency, and
    // reading the flags after every step of it a sixth of that: the flags are
    // read once at the end, and only where one was raised is every frequency
    // taken again step by step, so that the first fault decides as it would.
    const LayeredStack stack = MergedStack(model);
    const MediumModel& m = stack.model;
    std::vector<long double> alpha(static_cast<std::size_t>(m.layerCount));
    std::vector<long double> R(fx.size());
    if (RaisedFloatingPointFaults() == 0) {
        for (std::size_t k = 0; k < fx.size(); ++k) {
            ThrowIfCancelled();
            const long double s = 2.0L * kPi * fx[k];
            for (std::int32_t i = 0; i < m.layerCount; ++i)
                alpha[i] = std::sqrt(s * s + stack.absorption[i].real() / m.D[i]);
            const TopSurfaceOf<long double> top =
                TopSurfaceResponse<long double, false>(m, alpha.data(), stack.sourceLayer, stack.zbBottom);
            R[k] = (1.0L - m.Rphi) * 0.25L * top.phi + (1.0L - m.RJ) * 0.5L * top.j;
        }
        if (!FaultRaisedBy(R)) return R;
        ClearFloatingPointFlags();
    }
    for (std::size_t k = 0; k < fx.size(); ++k) {
        ThrowIfCancelled();
        R[k] = SurfaceResponseOf<long double>(stack, 2.0L * kPi * fx[k], alpha);
    }
    return R;
}

namespace {

// Points of s with their weights (the rule's times half the interval): the
// steady state's 960 (model/SteadyFactorTable.h) in its order, c + t_k then
// c - t_k, or the frequency domain's panels beyond them.
struct FixedRule {
    long double s_max = 0.0L;  // the upper end of the points' interval
    std::vector<long double> s;
    std::vector<long double> weight;
    std::size_t outermost = 0;  // the point that stands for the factor at s_max
};

FixedRule FixedRuleOf(const MediumModel& model) {
    FixedRule rule;
    rule.s_max = UpperIntegrationLimit(model);
    rule.s = IntegrationPoints(rule.s_max);
    const long double d = 0.5L * rule.s_max;
    rule.weight.resize(rule.s.size());
    for (std::size_t k = 0; k < GaussLegendre960.weights.size(); ++k)
        rule.weight[2 * k] = rule.weight[2 * k + 1] = d * static_cast<long double>(GaussLegendre960.weights[k]);
    // The upper one of the outermost pair.
    rule.outermost = rule.s.size() - 2;
    return rule;
}

// The same 960 points to extended precision, for the frequency domain: its
// sums cancel further than the steady state's table is written for.
FixedRule FineRuleOf(const MediumModel& model) {
    FixedRule rule;
    rule.s_max = UpperIntegrationLimit(model);
    const long double d = 0.5L * rule.s_max;
    for (std::size_t k = 0; k < GaussLegendre960Fine.nodes.size(); ++k) {
        const long double t = d * GaussLegendre960Fine.nodes[k];
        rule.s.insert(rule.s.end(), {d + t, d - t});
        rule.weight.insert(rule.weight.end(), 2, d * GaussLegendre960Fine.weights[k]);
    }
    rule.outermost = rule.s.size() - 2;
    return rule;
}

// The frequency domain's continuation of the 960 points beyond s_max, for the
// distances whose tail there is too large, by `reduction` at most: panels of
// the 7-point Gauss rule, each q periods of J0(s rho) long at the farthest
// distance the 960 points resolve (musp_1 rho = 30). There the rule is good to
// about 2e-15 (q pi)^14 of the panel's share, and the panels' sum is about
// `reduction` times the bound, so q is held where that error stays below a
// tenth of the bound: 2 periods for a reduction up to 100, 1.1 at 1e6. The
// integrand falls like e^(-s z0) beyond s_max, so the tail shrinks by
// `reduction` after ln(reduction)/z0, and by e after another 1/z0 against the
// slow growth of its factor s; the panels end at 15 musp_1 beyond s_max at the
// latest.
FixedRule ExtensionOf(const MediumModel& model, long double s_max, long double reduction) {
    const long double periods =
        std::min(2.0L, std::pow(0.1L / (2e-15L * std::max(reduction, 1.0L)), 1.0L / 14.0L) / kPi);
    const long double width = periods * 2.0L * kPi * model.musp[0] / 30.0L;
    const long double reach =
        std::min(15.0L * model.musp[0], (std::log(std::max(reduction, 1.0L)) + 1.0L) / model.z0);
    const std::size_t panels = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(reach / width)));
    FixedRule rule;
    rule.s_max = s_max + static_cast<long double>(panels) * width;
    const long double d = 0.5L * width;
    for (std::size_t p = 0; p < panels; ++p) {
        const long double c = s_max + (static_cast<long double>(p) + 0.5L) * width;
        for (std::size_t k = 0; k < 3; ++k) {
            const long double t = d * kKronrodNodes[2 * k + 1];
            rule.s.insert(rule.s.end(), {c + t, c - t});
            rule.weight.insert(rule.weight.end(), 2, d * kGaussWeights[k]);
        }
        rule.s.push_back(c);
        rule.weight.push_back(d * kGaussWeights[3]);
    }
    rule.outermost = rule.s.size() - 7;
    return rule;
}

// The error allowed to a frequency-domain sum relative to |R|: the error of a
// kept sum is close to its estimate, and the values are held to 1e-10.
constexpr long double kFrequencyDomainBound = 5e-11L;

// What J0 in double precision leaves in a sum, relative to the sum of its
// terms' sizes |w f J0|: measured up to 7.5e-16 (against J0 to extended
// precision) where R has cancelled to 1e-5 of them and below. Hidden behind
// the tail beyond s_max as long as that had to be small; with the tail pushed
// out it can decide.
constexpr long double kBesselRounding = 1e-15L;

// What the factors in double leave in a frequency-domain sum, relative to the
// same sizes: measured up to 1e-16 (against factors in extended precision, at
// 100 MHz to 3 GHz, in eight stacks, at every distance the 960 points
// resolve). Each factor alone is good to some 30 units of double's last
// place at most, where rounding the point to double moves e^(-s z0); such
// points hold little of a sum.
constexpr long double kFactorRounding = 5e-16L;

// factor(j) at every point, on `threads` threads. False where any point raised
// a fault (the design's hyperbolic functions overflow in a stack thick beyond
// their range): then no distance takes the fixed rule, and the accurate path,
// which cannot overflow, meets whatever fault is real on its own.
template <typename V, typename F>
bool FactorsOnAllCores(std::vector<V>& out, std::size_t count, unsigned threads, const F& factor) {
    if (RaisedFloatingPointFaults() != 0) return false;
    out.assign(count, V(0.0L));
    constexpr std::size_t kChunk = 16;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    RunOnAllCores(
        [&] {
            for (std::size_t begin; (begin = next.fetch_add(kChunk)) < count && !failed.load();) {
                for (std::size_t j = begin; j < std::min(begin + kChunk, count); ++j) {
                    try {
                        out[j] = factor(j);
                    } catch (...) {
                        failed.store(true);
                        SetFloatingPointMode();
                        return;
                    }
                }
            }
        },
        threads);
    return !failed.load();
}

// value(k) for every distance on `threads` threads; the first distance that
// failed, in order, decides the error.
template <typename T, typename F>
std::vector<T> EachDistance(std::size_t count, unsigned threads, const F& value) {
    std::vector<T> out(count);
    ForEachIndex(count, [&](std::size_t k) { out[k] = value(k); }, threads);
    return out;
}

// J0(s rho) at the 960 points, shared by every sum at one distance.
std::vector<long double> BesselValues(const FixedRule& rule, long double rho) {
    const ThreadBesselJ0 J0;
    std::vector<long double> J(rule.s.size());
    for (std::size_t j = 0; j < J.size(); ++j) J[j] = J0(static_cast<double>(rule.s[j] * rho));
    return J;
}

template <typename V, typename Part>
auto FixedRuleSum(const FixedRule& rule, const std::vector<long double>& J, const std::vector<V>& factor,
                  const Part& part) {
    decltype(part(factor[0])) S(0.0L);
    for (std::size_t j = 0; j < J.size(); ++j) S += rule.weight[j] * (J[j] * part(factor[j]));
    return S;
}

}  // namespace

namespace {

struct SharedValue {
    ComplexValue value;
    bool shared;  // the 960-point sum, whose estimate is the bound measured for it
};

std::vector<SharedValue> FrequencyDomainValues(const MediumModel& model, std::span<const long double> rho,
                                               long double omega, unsigned threads) {
    const LayeredStack stack = MergedStack(model, Complex(0.0L, std::fabs(omega)) / kSpeedOfLight);
    const FastStack fastStack = FastStackOf(stack);
    // The factors in double: an eighth of extended precision's cost, with
    // their relative error (kFactorRounding) far within what a sum may lose.
    // Where double's range does not hold them, extended precision takes all.
    const auto factorsOn = [&](const FixedRule& rule, std::vector<Complex>& factor) {
        bool usable = FactorsOnAllCores(factor, rule.s.size(), threads, [&](std::size_t j) {
            thread_local std::vector<Fast> alpha;
            Fast f = FastFactor(fastStack, Fast(static_cast<double>(rule.s[j])), alpha);
            CheckFloatingPoint(f);
            return Complex(f.real(), f.imag());
        });
        ClearFloatingPointFlags();
        if (!usable) {
            usable = FactorsOnAllCores(factor, rule.s.size(), threads, [&](std::size_t j) {
                std::vector<Complex> alpha;
                return SurfaceFactorOf<Complex>(stack, Complex(rule.s[j]), alpha);
            });
            ClearFloatingPointFlags();
        }
        return usable;
    };
    const auto sumAt = [](const FixedRule& rule, const std::vector<Complex>& factor, long double r) {
        return FixedRuleSum(rule, BesselValues(rule, r), factor, [](const Complex& f) { return f; });
    };
    const FixedRule rule = FineRuleOf(model);
    std::vector<Complex> factor;
    const bool usable = factorsOn(rule, factor);
    const long double last = usable ? std::abs(factor[rule.outermost]) : 0.0L;
    std::vector<long double> size(usable ? factor.size() : 0);
    for (std::size_t j = 0; j < size.size(); ++j) size[j] = rule.weight[j] * std::abs(factor[j]);

    // The sum below s_max at every distance the 960 points resolve and where
    // J0's rounding leaves room for the tail; a distance whose tail beyond
    // s_max is too large waits for the extension, with the factor by which its
    // tail must shrink.
    struct Partial {
        Complex R;
        long double excess;    // 0: kept; infinite: the accurate path
        long double rounding;  // J0's in R
    };
    constexpr long double kAccurate = std::numeric_limits<long double>::infinity();
    const std::vector<Partial> partial = EachDistance<Partial>(rho.size(), threads, [&](std::size_t k) {
        if (!usable || !(model.musp[0] * std::fabs(rho[k]) <= 30.0L)) return Partial{0.0L, kAccurate, 0.0L};
        const std::vector<long double> J = BesselValues(rule, rho[k]);
        Complex R = FixedRuleSum(rule, J, factor, [](const Complex& f) { return f; });
        if (FaultRaisedBy(R)) {
            ClearFloatingPointFlags();
            return Partial{0.0L, kAccurate, 0.0L};
        }
        long double terms = 0.0L;
        for (std::size_t j = 0; j < J.size(); ++j) terms += size[j] * std::fabs(J[j]);
        const long double rounding = (kBesselRounding + kFactorRounding) * terms;
        const long double room = kFrequencyDomainBound * std::abs(R) - rounding;
        if (!(room > 0.0L)) return Partial{0.0L, kAccurate, 0.0L};
        const long double excess = FixedRuleTail(model, rule.s_max, last, rho[k]) / room;
        return Partial{R, excess <= 1.0L ? 0.0L : excess, rounding};
    });

    // The extension's factors, only where some distance needs them, as far
    // out as the largest excess asks.
    long double reduction = 0.0L;
    for (const Partial& p : partial)
        if (p.excess != kAccurate) reduction = std::max(reduction, p.excess);
    FixedRule extension;
    std::vector<Complex> extensionFactor;
    bool extended = false;
    if (reduction > 0.0L) {
        extension = ExtensionOf(model, rule.s_max, reduction);
        extended = factorsOn(extension, extensionFactor);
    }
    const long double extensionLast = extended ? std::abs(extensionFactor[extension.outermost]) : 0.0L;

    // The stack as the accurate path sees it, prepared before the distances
    // are spread over the cores, and only if some distance needs it.
    bool accurate = false;
    for (std::size_t k = 0; k < rho.size(); ++k)
        accurate = accurate || partial[k].excess != 0.0L;
    std::optional<PreparedStack> prepared;
    if (accurate) prepared = PrepareStack(model);
    std::vector<char> kept(rho.size(), 0);  // written from every core: no packed bits
    std::vector<SharedValue> out = EachDistance<SharedValue>(rho.size(), threads, [&](std::size_t k) {
        Complex R = partial[k].R;
        bool vouched = partial[k].excess == 0.0L;
        if (!vouched && partial[k].excess != kAccurate && extended) {
            R += sumAt(extension, extensionFactor, rho[k]);
            vouched = !FaultRaisedBy(R) && FixedRuleTail(model, extension.s_max, extensionLast, rho[k]) <=
                                               kFrequencyDomainBound * std::abs(R) - partial[k].rounding;
            ClearFloatingPointFlags();
        }
        kept[k] = vouched ? 1 : 0;
        return SharedValue{{omega < 0.0L ? std::conj(R) : R, kFixedRuleError * std::abs(R)}, true};
    });
    // The distances the shared sums cannot vouch for take the accurate path,
    // which shares its points between them, in groups (kAccurateGroup)
    // spread over the cores: six of the head's distances at 20-40 mm cost a
    // third of what they cost one by one.
    std::vector<std::size_t> rest;
    for (std::size_t k = 0; k < rho.size(); ++k)
        if (!kept[k]) rest.push_back(k);
    constexpr std::size_t kGroup = kAccurateGroup;
    ForEachIndex(
        (rest.size() + kGroup - 1) / kGroup,
        [&](std::size_t g) {
            const std::size_t first = g * kGroup, last = std::min(rest.size(), first + kGroup);
            std::vector<long double> distances;
            for (std::size_t i = first; i < last; ++i) distances.push_back(rho[rest[i]]);
            const std::vector<ComplexValue> values =
                LaplaceDomainEstimates(*prepared, distances, Complex(0.0L, std::fabs(omega)));
            // Negative frequencies are the conjugates.
            for (std::size_t i = first; i < last; ++i) {
                const ComplexValue& value = values[i - first];
                out[rest[i]] = SharedValue{{omega < 0.0L ? std::conj(value.R) : value.R, value.error}, false};
            }
        },
        threads);
    return out;
}

}  // namespace

std::vector<ComplexValue> FrequencyDomainEstimates(const MediumModel& model, std::span<const long double> rho,
                                                   long double omega, unsigned threads) {
    const std::vector<SharedValue> values = FrequencyDomainValues(model, rho, omega, threads);
    std::vector<ComplexValue> out(values.size());
    for (std::size_t k = 0; k < values.size(); ++k) out[k] = values[k].value;
    return out;
}

std::vector<std::complex<long double>> FrequencyDomainReflectance(const MediumModel& model,
                                                                  std::span<const long double> rho, long double omega,
                                                                  unsigned threads) {
    const std::vector<SharedValue> values = FrequencyDomainValues(model, rho, omega, threads);
    std::vector<Complex> R(values.size());
    for (std::size_t k = 0; k < values.size(); ++k) {
        // A shared sum's estimate is the bound measured for it, not an
        // estimate of its own, and needs no margin of ten.
        const ComplexValue& value = values[k].value;
        if (!values[k].shared && !Vouched(std::abs(value.R), value.error))
            RefuseUnvouched({"Die Reflexion im Abstand rho = " + Decimal(rho[k], 10) + " mm bei der Kreisfrequenz " +
                                 Decimal(omega, 10) + " rad/ns",
                             "The reflectance at the distance rho = " + Decimal(rho[k], 10) +
                                 " mm at the angular frequency " + Decimal(omega, 10) + " rad/ns"},
                            std::abs(value.R), value.error);
        R[k] = value.R;
    }
    return R;
}

namespace {

// R and its derivative along a direction of the layers' absorptions,
// direction[i] = d(absorption_i)/d(parameter), carried through the same
// solution as dual numbers and integrated along the steady state's path.
struct AbsorptionSlope {
    long double R;
    long double dR;
    long double error;  // of R, and of dR in units of R/scale
};

AbsorptionSlope AbsorptionDerivative(const LayeredStack& stack, long double kappa, long double rho,
                                     const std::vector<long double>& direction, long double scale) {
    const MediumModel& m = stack.model;
    const long double z0 = m.z0;
    rho = std::fabs(rho);
    std::vector<Dual<Complex>> alpha(static_cast<std::size_t>(m.layerCount));
    const auto factor = [&](const Complex& s) {
        for (std::int32_t k = 0; k < m.layerCount; ++k) {
            const Complex a = std::sqrt(s * s + stack.absorption[k] / m.D[k]);
            alpha[k] = {a, direction[k] / (m.D[k] * 2.0L * a)};
        }
        const TopSurfaceOf<Dual<Complex>> top =
            TopSurfaceResponse<Dual<Complex>>(m, alpha.data(), stack.sourceLayer, stack.zbBottom);
        Dual<Complex> F = (1.0L - m.Rphi) * 0.25L * top.phi + (1.0L - m.RJ) * 0.5L * top.j;
        F = F * Dual<Complex>(s * kInverseTwoPi, 0.0L);
        CheckFloatingPoint(F);
        return F;
    };
    // Value and derivative as the real and imaginary parts of one integrand:
    // each is real on the real axis, so the real part of each path integral is
    // what counts, and the tolerance holds for the larger; `scale` brings the
    // derivative near R's size.
    std::vector<Path<Complex>> paths(1);
    if (rho == 0.0L) {
        paths[0].f = [&](long double s) {
            const Dual<Complex> F = factor(Complex(s));
            return Complex(F.v.real(), F.d.real() / scale);
        };
        paths[0].breaks = AxisBreaks(z0);
    } else {
        DiagonalPath diagonal = SteadyPath(kappa, rho, z0);
        paths[0].f = [&, diagonal](long double t) {
            const Complex s = diagonal.At(t);
            const Dual<Complex> F = factor(s);
            const Complex kernel = HankelH0(s * rho) * diagonal.direction;
            return Complex((F.v * kernel).real(), (F.d * kernel).real() / scale);
        };
        paths[0].breaks = std::move(diagonal.breaks);
    }
    const Integral<Complex> result = Integrate(paths, kBackTransformTolerance);
    ClearFloatingPointFlags();
    return {result.value.real(), result.value.imag() * scale, result.error};
}

}  // namespace

long double MeanTimeOfFlight(const MediumModel& model, long double rho) {
    // -dR/dsigma / R: each layer's absorption grows with the Laplace variable
    // as n_i/c.
    const LayeredStack stack = MergedStack(model);
    std::vector<long double> direction(stack.model.n.size());
    for (std::size_t i = 0; i < direction.size(); ++i)
        direction[i] = (stack.model.n[i] == 0.0L ? 1.4L : stack.model.n[i]) / kSpeedOfLight;
    const AbsorptionSlope slope =
        AbsorptionDerivative(stack, LowestPole(stack), rho, direction, std::fabs(rho) + stack.model.z0);
    // Vouched for to 1e-9 where R is.
    if (!Vouched(slope.R, slope.error))
        RefuseUnvouched({"Die mittlere Laufzeit im Abstand rho = " + Decimal(rho, 10) + " mm",
                         "The mean time of flight at the distance rho = " + Decimal(rho, 10) + " mm"},
                        slope.R, slope.error);
    return -slope.dR / slope.R;
}

namespace {

// F s/(2 pi) and its derivative along `direction` at a real s, the steady
// state's factor carried as dual numbers.
Dual<long double> DualSurfaceFactor(const LayeredStack& stack, long double s,
                                    const std::vector<long double>& direction) {
    const MediumModel& m = stack.model;
    std::vector<Dual<long double>> alpha(static_cast<std::size_t>(m.layerCount));
    for (std::int32_t k = 0; k < m.layerCount; ++k) {
        const long double a = std::sqrt(s * s + stack.absorption[k].real() / m.D[k]);
        alpha[k] = {a, direction[k] / (m.D[k] * 2.0L * a)};
    }
    const TopSurfaceOf<Dual<long double>> top =
        TopSurfaceResponse<Dual<long double>>(m, alpha.data(), stack.sourceLayer, stack.zbBottom);
    Dual<long double> F = (1.0L - m.Rphi) * 0.25L * top.phi + (1.0L - m.RJ) * 0.5L * top.j;
    F = F * (s * kInverseTwoPi);
    CheckFloatingPoint(F.v, F.d);
    return F;
}

// The factors along every direction at the 960 points; false as for
// FactorsOnAllCores.
bool DualFactors(const LayeredStack& stack, const FixedRule& rule,
                 const std::vector<std::vector<long double>>& directions, unsigned threads,
                 std::vector<std::vector<Dual<long double>>>& factors) {
    factors.resize(directions.size());
    for (std::size_t i = 0; i < directions.size(); ++i)
        if (!FactorsOnAllCores(factors[i], rule.s.size(), threads,
                               [&](std::size_t j) { return DualSurfaceFactor(stack, rule.s[j], directions[i]); }))
            return false;
    return true;
}

// R and the derivatives along each direction at rho, where the fixed rule
// vouches for every one of them.
bool FixedRuleSlopes(const MediumModel& model, const FixedRule& rule,
                     const std::vector<std::vector<Dual<long double>>>& factors, long double rho, long double& R,
                     std::vector<long double>& dR) {
    const std::vector<long double> J = BesselValues(rule, rho);
    const auto value = [](const Dual<long double>& f) { return f.v; };
    const auto slope = [](const Dual<long double>& f) { return f.d; };
    R = FixedRuleSum(rule, J, factors[0], value);
    bool holds = !FaultRaisedBy(R) && FixedRuleHolds(model, rule.s_max, factors[0][rule.outermost].v, rho, R);
    dR.resize(factors.size());
    for (std::size_t i = 0; i < factors.size() && holds; ++i) {
        dR[i] = FixedRuleSum(rule, J, factors[i], slope);
        holds = !FaultRaisedBy(dR[i]) &&
                FixedRuleHolds(model, rule.s_max, factors[i][rule.outermost].d, rho, dR[i]);
    }
    ClearFloatingPointFlags();
    return holds;
}

}  // namespace

std::vector<long double> MeanTimesOfFlight(const MediumModel& model, std::span<const long double> rho,
                                           unsigned threads) {
    const LayeredStack stack = MergedStack(model);
    std::vector<std::vector<long double>> direction(1, std::vector<long double>(stack.model.n.size()));
    for (std::size_t i = 0; i < direction[0].size(); ++i)
        direction[0][i] = (stack.model.n[i] == 0.0L ? 1.4L : stack.model.n[i]) / kSpeedOfLight;
    const FixedRule rule = FixedRuleOf(model);
    std::vector<std::vector<Dual<long double>>> factors;
    const bool usable = DualFactors(stack, rule, direction, threads, factors);
    ClearFloatingPointFlags();
    return EachDistance<long double>(rho.size(), threads, [&](std::size_t k) {
        long double R = 0.0L;
        std::vector<long double> dR;
        if (usable && FixedRuleSlopes(model, rule, factors, rho[k], R, dR)) return -dR[0] / R;
        return MeanTimeOfFlight(model, rho[k]);
    });
}

std::vector<std::vector<long double>> PartialPathlengthsAt(const MediumModel& model, std::span<const long double> rho,
                                                           unsigned threads) {
    const LayeredStack stack = MergedStack(model, 0.0L, false);
    const std::size_t N = stack.model.mua.size();
    std::vector<std::vector<long double>> directions(N, std::vector<long double>(N, 0.0L));
    for (std::size_t j = 0; j < N; ++j) directions[j][j] = 1.0L;
    const FixedRule rule = FixedRuleOf(model);
    std::vector<std::vector<Dual<long double>>> factors;
    const bool usable = DualFactors(stack, rule, directions, threads, factors);
    ClearFloatingPointFlags();
    return EachDistance<std::vector<long double>>(rho.size(), threads, [&](std::size_t k) {
        long double R = 0.0L;
        std::vector<long double> dR;
        if (usable && FixedRuleSlopes(model, rule, factors, rho[k], R, dR)) {
            for (long double& slope : dR) slope = -slope / R;
            return dR;
        }
        return PartialPathlengths(model, rho[k]);
    });
}

std::vector<long double> PartialPathlengths(const MediumModel& model, long double rho) {
    // The layers as given, not merged: each keeps its own share.
    const LayeredStack stack = MergedStack(model, 0.0L, false);
    const std::size_t N = stack.model.mua.size();
    std::vector<long double> L(N);
    std::vector<long double> direction(N, 0.0L);
    // The same poles, and so the same path, for every layer's derivative.
    const long double kappa = LowestPole(stack);
    for (std::size_t j = 0; j < N; ++j) {
        direction.assign(N, 0.0L);
        direction[j] = 1.0L;
        const AbsorptionSlope slope =
            AbsorptionDerivative(stack, kappa, rho, direction, std::fabs(rho) + stack.model.z0);
        if (!Vouched(slope.R, slope.error))
            RefuseUnvouched({"Die Weglänge in Schicht " + std::to_string(j + 1) + " im Abstand rho = " +
                                 Decimal(rho, 10) + " mm",
                             "The path length in layer " + std::to_string(j + 1) + " at the distance rho = " +
                                 Decimal(rho, 10) + " mm"},
                            slope.R, slope.error);
        L[j] = -slope.dR / slope.R;
    }
    return L;
}

}  // namespace nlayered
