#pragma once
// The 960-point Gauss-Legendre rule to the full extended precision, for sums
// that cancel too far for the steady state's table (model/Gauss_weight.h):
// its 15 digits leave some 8e-16 of the sum of the terms' sizes, which is
// 1e-10 of R once R has cancelled to 1e-5 of them (the frequency domain's far
// distances). The same nodes to within that, so it resolves what the steady
// state's rule resolves.

#include "numerics/GaussLegendre.h"

namespace nlayered {

// The 480 positive nodes, ascending, with their weights, to 22 significant
// digits held as the nearest long doubles. A constant table, in place before
// any code runs.
extern constinit const GaussLegendreRule<long double> GaussLegendre960Fine;

}  // namespace nlayered
