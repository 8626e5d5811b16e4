#pragma once
// The module Gauss_weight: the 960-point Gauss-Legendre rule with which the
// reflectance integral over spatial frequency is taken (ReflectanceAt).

#include "numerics/GaussLegendre.h"

namespace nlayered {

// The 480 positive nodes of the 960-point rule, ascending, with their weights,
// to 15 significant digits held as the nearest doubles. A constant table, in
// place before any code runs.
extern constinit const GaussLegendreRule<double> GaussLegendre960;

}  // namespace nlayered
