#pragma once
// The back-transform to a distance where the fixed 960-point rule cannot be
// trusted: at large distances, where it no longer resolves J0(s rho) or where
// R has fallen far below the integrand's size, and for stacks so thick that
// the closed-form solution's hyperbolic functions overflow.
//
// R(rho) = 1/(2 pi) integral over s from 0 to infinity of s F(s) J0(s rho),
// with F(s) the weighted fluence and flux at the top surface. F depends on s^2
// alone and its only singularities are poles on the imaginary axis, at
// s = i kappa_m with kappa_m^2 the eigenvalues of the stack's depth problem.
// With J0 = Re H0(1) for real arguments, the integral is the real part of the
// same integral with H0(1), whose path may leave the real axis into the first
// quadrant, where H0(1)(s rho) decays like e^(-rho Im s). The path goes up the
// imaginary axis to i y1, just below the lowest pole, and from there out at 45
// degrees: the stretch of the imaginary axis adds no real part (F is real
// there and s H0(1)(s rho) ds imaginary), and on the rest the integrand is of
// the size of e^(-y1 rho) while R is of the size of e^(-kappa_1 rho), so that
// nothing cancels however small R is, and nothing oscillates.
// The path is integrated by adaptive Gauss-Kronrod with an error estimate; a
// value that the estimate cannot vouch for is refused, never returned.


#include <span>
#include <vector>

#include "model/MediumModel.h"

namespace nlayered {

struct AccurateValue {
    long double R;
    long double error;  // estimated absolute error [1/mm^2]
};

// R(rho) with its error estimate. Throws RunError on floating-point faults
// (with the design's messages) and when the estimate exceeds what may be
// reported: 1e-9 relative for R of at least 1e-12 1/mm^2, 1e-6 below.
long double AccurateReflectanceAt(const MediumModel& model, long double rho);

// The same without the refusal, for tests and measurements.
AccurateValue AccurateReflectanceEstimate(const MediumModel& model, long double rho);

// Several distances at once, each with its estimate: the path in double is
// shared by all of them (its points' solution evaluated once for every
// distance), and each distance it cannot vouch for is taken on its own in
// extended precision. A distance computed alone may differ from a joint
// call's in the last digits, well within its estimate.
std::vector<AccurateValue> AccurateReflectanceEstimates(const MediumModel& model, std::span<const long double> rho);

// The refusal of AccurateReflectanceAt for a value whose estimate exceeds
// what may be reported; the value where it may be.
long double VouchedReflectance(long double rho, const AccurateValue& value);

// kappa_1, the square root of the lowest eigenvalue: R(rho) falls like
// e^(-kappa_1 rho) at large distances.
long double LowestDecayConstant(const MediumModel& model);


}  // namespace nlayered
