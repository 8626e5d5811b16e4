#pragma once
// Exact derivatives of the reflectance with respect to every layer's
// parameters, in every domain, for fitting: what run/Library.h computes, and
// with it dR/dp for the 4N parameters, layer i (top = 1) at columns
// 4 (i - 1) + 0 .. 3 in the order musp, mua, n, thickness. The derivatives are
// carried through the solution itself (forward mode, exact to rounding) and
// integrated along the same paths as the values, with their own error
// estimates: each is within 1e-9 (time domain 1e-8) of max(|R|, scale |dR/dp|)
// per unit of its parameter's scale (musp + mua of the layer for both
// coefficients, the index (1.4 for 0), the thickness or else the layer's
// transport mean free path), or refused.
//
// The source depth z0 = 1/(mua_1 + musp_1) moves with the top layer's
// coefficients. A source exactly on an interface belongs to the layer above;
// there the thickness columns of the layers above and at it, and the columns
// of mua_1 and musp_1, are the one-sided derivatives from the side where it
// stays in that layer (growing thickness, growing coefficients). An index of 0
// (the defaults of 1.4) is no index to vary: its column is 0. The top's and
// the bottom's index at exactly 1 have no derivative (the moments have a kink
// there): that column is NaN. Adjacent layers of one tissue keep their own
// columns.
//
// Same threading, floating-point and refusal contract as run/Library.h: with a
// list, a distance (time domain: a distance at a time) whose row cannot be
// vouched for is NaN throughout, its index that of the row.

#include <complex>
#include <span>
#include <vector>

#include "numerics/Refusal.h"
#include "run/Input.h"

namespace nlayered {

// dR/dp [1/mm^2 per unit of p] at each distance: one row of 4N per rho.
std::vector<std::vector<long double>> ComputeJacobian(const Stack& stack, std::span<const long double> rho,
                                                      unsigned threads = 0, std::vector<Refusal>* refused = nullptr);

// The frequency domain at f [MHz]: one row of 4N complex derivatives per rho.
// f = 0 is the steady state's.
std::vector<std::vector<std::complex<long double>>> ComputeFrequencyDomainJacobian(const Stack& stack,
                                                                                   std::span<const long double> rho,
                                                                                   long double frequency,
                                                                                   unsigned threads = 0,
                                                                                   std::vector<Refusal>* refused = nullptr);

// The time domain: [rho][t] a row of 4N derivatives [1/(mm^2 ns) per unit of
// p]. Times at or below 0 give 0. With `wanted` (4N flags in the row's order)
// only the columns flagged are computed, the others are NaN. `R`, if given,
// gets [rho][t] the values of the same inversion (NaN where a row is
// refused): a fit that needs both pays for one.
std::vector<std::vector<std::vector<long double>>> ComputeTimeResolvedJacobian(
    const Stack& stack, std::span<const long double> rho, std::span<const long double> t, unsigned threads = 0,
    std::vector<Refusal>* refused = nullptr, std::span<const bool> wanted = {},
    std::vector<std::vector<long double>>* R = nullptr);

// The spatial-frequency domain: one row of 4N per fx [1/mm].
std::vector<std::vector<long double>> ComputeSpatialFrequencyJacobian(const Stack& stack,
                                                                      std::span<const long double> fx,
                                                                      std::vector<Refusal>* refused = nullptr);

}  // namespace nlayered
