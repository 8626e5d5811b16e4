#pragma once
// Angular moments of the Fresnel reflectance at the boundary between a layer of
// index n and the outside (index 1), for light meeting it from inside.

#include "numerics/GaussLegendre.h"

namespace nlayered {

// The 480-point rule (its 240 positive nodes), 15 significant digits, held in
// extended precision. A constant table, in place before any code runs.
extern constinit const GaussLegendreRule<long double> GaussLegendre480;

// Rphi: the moment weighted with 2 sin(theta) cos(theta); RJ: the moment
// weighted with 3 sin(theta) cos^2(theta).
struct FresnelMomentPair {
    long double Rphi;
    long double RJ;
};

// The moments of index n; floating-point faults are left in the status flags
// for the caller's check.
FresnelMomentPair FresnelMoments(long double n);

}  // namespace nlayered
