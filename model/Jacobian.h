#pragma once
// Exact derivatives of the reflectance with respect to every layer's four
// parameters, in every domain: the layered solution differentiated in reverse
// at each spatial frequency (the model's own quantities forward, with
// model/Jet.h), and the derivatives integrated along the same paths as the
// values, so that each is that of the exact integral and comes with its own
// error estimate.
//
// Parameter p = 4 (i - 1) + c for layer i (1 = top), c = 0 musp, 1 mua, 2 n,
// 3 thickness. What depends on what:
// - D_i and the decay constants alpha_i on musp_i and mua_i (and, with time in
//   the absorption, on n_i through xi n_i/c);
// - the source depth z0 = 1/(mua_1 + musp_1) on both of the top layer's
//   coefficients: the source moves with them;
// - the top surface's Fresnel moments, and through them its effective
//   reflection and zbTop, on n_1 (and zbTop on musp_1); the bottom's zbBottom
//   on n_N and musp_N (a single layer has zbTop at both surfaces);
// - the interface conditions on the ratios of adjacent indices.
// The layers are taken as given, not merged: two adjacent layers of one tissue
// each keep their own columns.
//
// Conventions where the derivative is not two-sided or not defined:
// - A source on an interface belongs to the layer above (SourceLayer). The
//   solution is then differentiated with the source kept in that layer, which
//   is the derivative for growing thicknesses above and at the source and for
//   growing mua_1 and musp_1 (z0 moving up): one-sided, from that side.
// - An index given as 0 selects the boundary values of n = 1.4 and is no
//   index to vary: its column is 0.
// - At n = 1 the critical angle's derivative is infinite, while the moments
//   have one-sided slopes from above (2 for Rphi, 0 for RJ): those are used.
// - The last layer's thickness is what the solution uses: the bottom boundary
//   sits below it, so its column is what that gives (small, not 0, for a thick
//   last layer).
//
// Every derivative is vouched for like the values: its estimated error times
// its parameter's scale (musp_i + mua_i for the coefficients, n_i for the index
// (1.4 for 0), the thickness itself or else the layer's transport mean free
// path) within 1e-9 (time domain: 1e-8) of max(|R|, scale |dR/dp|), or it is
// refused.

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "model/MediumModel.h"

namespace nlayered {

inline constexpr int kParametersPerLayer = 4;

// dR/dp at each distance, rho.size() x 4N row-major, on `threads` threads
// (0: all cores). The fixed 960-point rule with derivative factors where it
// holds for the value and every column (carried on beyond s_max by 480 more
// points where the derivatives need it), the accurate back-transform
// otherwise.
std::vector<long double> SteadyJacobian(const MediumModel& model, std::span<const long double> rho,
                                        unsigned threads);

// dR/dp at one distance by the accurate back-transform alone (rho >= 0),
// without the fixed rule; with its value (the accurate one).
std::vector<long double> AccurateSteadyJacobian(const MediumModel& model, long double rho, long double* R = nullptr);

// The frequency domain at omega [rad/ns] at one distance by the accurate
// back-transform alone: 4N complex derivatives; `R` gets the value of the same
// integration if given.
std::vector<std::complex<long double>> FrequencyDomainJacobian(const MediumModel& model, long double rho,
                                                               long double omega,
                                                               std::complex<long double>* R = nullptr);

// The frequency domain at omega [rad/ns] for every distance of a call,
// rho.size() x 4N row-major, on `threads` threads (0: all cores): the steady
// state's way with complex factors (time in the absorption), the fixed rule
// where it holds for the value and every column, FrequencyDomainJacobian
// otherwise. `shared`, if given, tells which distances took the fixed rule.
std::vector<std::complex<long double>> FrequencyDomainJacobians(const MediumModel& model,
                                                                std::span<const long double> rho, long double omega,
                                                                unsigned threads,
                                                                std::vector<bool>* shared = nullptr);

// The spatial-frequency domain: 4N derivatives of F(2 pi fx) at each fx
// [1/mm], fx.size() x 4N row-major; `R` gets the values if given.
std::vector<long double> SpatialFrequencyJacobian(const MediumModel& model, std::span<const long double> fx,
                                                  std::vector<long double>* R = nullptr);

// The time domain at distance rho: t.size() x 4N derivatives, row-major; `R`
// gets the values of the same inversion if given. With `wanted` (4N flags, in
// the columns' order) only the columns flagged are computed and the others
// are NaN: a fit with few free parameters pays for those alone.
std::vector<long double> TimeResolvedJacobian(const MediumModel& model, long double rho,
                                              std::span<const long double> t, unsigned threads,
                                              std::vector<long double>* R = nullptr,
                                              std::span<const bool> wanted = {});

}  // namespace nlayered
