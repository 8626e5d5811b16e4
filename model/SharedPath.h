#pragma once
// The back-transform at one complex absorption shift for many distances at
// once, the work shared: one path beside the poles serves every distance, the
// layered solution is evaluated once per point of it for all of them, and in
// double precision, eight times cheaper than extended. Each distance keeps its
// own estimate (the Kronrod rule against its Gauss rule, the rounding of the
// sum and of the evaluations); where double cannot vouch for 1e-12 of the
// value (a sum that cancels, a value below double's range, a floating-point
// fault) that distance is taken again by the accurate path in extended
// precision, and the better estimate is kept. The Laplace and frequency
// domains call this at every node.

#include <complex>
#include <span>
#include <vector>

#include "model/BackTransform.h"
#include "model/Domains.h"
#include "model/MediumModel.h"

namespace nlayered {

// The stack as every node of a call sees it, prepared once: merged, with its
// source layer and the lowest pole of its steady state (which bounds the
// poles at every shift).
struct PreparedStack {
    LayeredStack merged;
    long double kappa = 0.0L;
};
PreparedStack PrepareStack(const MediumModel& model);

// R(rho, xi) [1/mm^2] at every distance, Im xi >= 0, each with its estimate,
// without refusing.
std::vector<ComplexValue> LaplaceDomainEstimates(const PreparedStack& stack, std::span<const long double> rho,
                                                 std::complex<long double> xi);

// The accurate path alone, in extended precision, for one distance.
ComplexValue AccurateLaplaceValue(const PreparedStack& stack, long double rho, std::complex<long double> xi);

}  // namespace nlayered
