#pragma once
// The distances of a run, computed on all cores and handed out in grid order.

#include <cstdint>
#include <functional>
#include <string>

#include "run/MediumModel.h"

namespace nlayered {

// What one distance of the grid gives.
struct DistancePoint {
    long double rho;
    long double R;
    double x, y;       // the chart's point: rho and log10 |R| in double
    std::string line;  // its line of reflectance.dat
};

// Computes distance k = 0 .. stepCount (rho = k rhoStep + rhoStart) and calls
// emit for each in grid order, exactly as a sequential sweep would: the first
// distance that fails ends the sweep with its error, after the distances
// before it were emitted. The factors of the integrand are computed once, when
// the first distance is. Writes rho and reflectance of the model as each
// distance is emitted.
void SweepDistances(MediumModel& model, std::int32_t stepCount, const std::function<void(const DistancePoint&)>& emit);

}  // namespace nlayered
