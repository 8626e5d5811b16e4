#pragma once
// The same stacks in the other domains that instruments measure. Time enters
// each layer as an absorption, mua_i + xi n_i/c with c = 299.792458 mm/ns: xi =
// i omega for the frequency domain (omega in rad/ns) and the Laplace variable
// for the time domain.
//
// - Frequency domain: R(rho, omega), the Fourier transform of the time-resolved
//   reflectance, R(omega) = integral of R(t) e^(-i omega t) dt [1/mm^2], by the
//   accurate back-transform with complex absorption, or, for all distances of
//   a call at once, by the steady state's 960 points where they hold.
// - Spatial-frequency domain: the two-dimensional Fourier transform of R(rho)
//   over the surface at spatial frequency fx [1/mm], which is F(2 pi fx)
//   itself: no back-transform at all.
// - The mean time of flight [ns], -R'(0)/R at zero frequency, from the exact
//   derivative of the solution with respect to the absorption, likewise.

#include <complex>
#include <span>
#include <vector>

#include "model/MediumModel.h"

namespace nlayered {

struct ComplexValue {
    std::complex<long double> R;
    long double error;  // estimated absolute error
};

// The Laplace transform of the time-resolved reflectance, R(rho, xi) =
// integral of R(t) e^(-xi t) dt [1/mm^2], at a complex xi [1/ns] with
// Im xi >= 0 (the other half are the conjugates), with its error estimate,
// without refusing. xi = i omega is the frequency domain.
ComplexValue LaplaceDomainEstimate(const MediumModel& model, long double rho, std::complex<long double> xi);

// R(rho, omega) with its error estimate, without refusing.
ComplexValue FrequencyDomainEstimate(const MediumModel& model, long double rho, long double omega);

// R(rho, omega); refuses a value the estimate cannot vouch for (1e-9 of |R|
// where |R| >= 1e-12 1/mm^2, 1e-6 below), naming the distance.
std::complex<long double> FrequencyDomainReflectanceAt(const MediumModel& model, long double rho,
                                                       long double omega);

// R(rho, omega) at every distance of a call, with error estimates, without
// refusing. All distances share the steady state's 960 points of s
// (model/SteadyFactorTable.h, held to extended precision), at which the complex
// factor is computed once. A distance takes that sum where FixedRuleTail's
// estimate of the tail beyond s_max and J0's rounding together stay below
// 5e-11 of |R|; where only the tail is too large, the sum continues over
// panels beyond s_max shared by all distances (their factors computed once,
// and only when some distance needs them) and the same test is made at their
// end; elsewhere the accurate back-transform. The shared sums kept are within
// kFixedRuleError of |R| (measured against the accurate path), which is their
// estimate. `threads` as for RunOnAllCores.
std::vector<ComplexValue> FrequencyDomainEstimates(const MediumModel& model, std::span<const long double> rho,
                                                   long double omega, unsigned threads = 0);

// What the shared sums kept are reported to be off by, relative to the value:
// the largest error measured (nlayered-fixed-rule-map 300, 5.2e-11 over 4,792
// values) with room to spare.
inline constexpr long double kFixedRuleError = 1e-10L;

// The same with every value refused that FrequencyDomainReflectanceAt would
// refuse; the first distance in order decides.
std::vector<std::complex<long double>> FrequencyDomainReflectance(const MediumModel& model,
                                                                  std::span<const long double> rho, long double omega,
                                                                  unsigned threads = 0);

// The reflectance at spatial frequency fx [1/mm]: dimensionless, fx = 0 the
// total diffuse reflectance.
long double SpatialFrequencyReflectance(const MediumModel& model, long double fx);

// The mean time of flight of the light detected at rho [ns].
long double MeanTimeOfFlight(const MediumModel& model, long double rho);

// The same at every distance of a call, from the 960 shared points where
// FixedRuleHolds vouches for both R and its derivative, by MeanTimeOfFlight
// elsewhere.
std::vector<long double> MeanTimesOfFlight(const MediumModel& model, std::span<const long double> rho,
                                           unsigned threads = 0);

// R at every spatial frequency of a call: the stack merged once.
std::vector<long double> SpatialFrequencyReflectances(const MediumModel& model, std::span<const long double> fx);

// The mean path [mm] in each layer (as given, top first) of the light detected
// at rho: -d ln R/d mua_i with the source held at its depth z0 (the model puts
// it at 1/(mua_1 + musp_1), but moving it is no path of light). With the
// layers' speeds c/n_i, sum n_i L_i / c is the mean time of flight.
std::vector<long double> PartialPathlengths(const MediumModel& model, long double rho);

// The same at every distance of a call, from the 960 shared points where
// FixedRuleHolds vouches for R and every layer's derivative, by
// PartialPathlengths elsewhere.
std::vector<std::vector<long double>> PartialPathlengthsAt(const MediumModel& model, std::span<const long double> rho,
                                                           unsigned threads = 0);

}  // namespace nlayered
