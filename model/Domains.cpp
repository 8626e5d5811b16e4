#include "model/Domains.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "model/BackTransform.h"
#include "model/Dual.h"
#include "model/FixedRule.h"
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

// The error allowed to a frequency-domain sum relative to |R|: the error of a
// kept sum is close to its estimate, and the values are held to 1e-10.
constexpr long double kFrequencyDomainBound = 5e-11L;

// value(k) for every distance on `threads` threads; the first distance that
// failed, in order, decides the error.
template <typename T, typename F>
std::vector<T> EachDistance(std::size_t count, unsigned threads, const F& value) {
    std::vector<T> out(count);
    ForEachIndex(count, [&](std::size_t k) { out[k] = value(k); }, threads);
    return out;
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
