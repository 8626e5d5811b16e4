#pragma once
// The distances of a run, computed on all cores and handed out in grid order.

#include <cstdint>
#include <functional>
#include <string>

#include "model/MediumModel.h"

namespace nlayered {

// What one distance gives.
struct DistancePoint {
    long double rho;
    long double R;
    double x, y;       // the chart's point: rho and log10 |R| in double
    std::string line;  // its line of reflectance.dat
};

struct SweepOptions {
    // Whether each distance also gets its chart point and its line, as in a
    // run; without them a distance yields only rho and R, and a reflectance of
    // 0 is a value like any other.
    bool pointsAndLines = true;
    // How many threads share the distances (0: all cores).
    unsigned threads = 0;
    // Called on the calling thread with the distances emitted so far and the
    // total, every block of distances.
    std::function<void(std::int64_t done, std::int64_t total)> progress;
};

// Computes distances k = 0 .. count - 1 at rho = rhoAt(k) (which must be safe
// to call from any thread, and is checked for floating-point faults) and calls
// emit for each in order, exactly as a sequential sweep would: the first
// distance that fails ends the sweep with its error, after the distances before
// it were emitted. The factors of the integrand are computed once, before the
// first distance.
void SweepDistances(const MediumModel& model, std::int64_t count, const std::function<long double(std::int64_t)>& rhoAt,
                    const std::function<void(const DistancePoint&)>& emit, const SweepOptions& options = {});

}  // namespace nlayered
