#include "run/Grid.h"

#include <cmath>

#include "numerics/FloatingPoint.h"
#include "numerics/RunError.h"
#include "run/OutputFile.h"

namespace nlayered {
namespace {

// A grid beyond this many distances is refused before anything is computed: its
// points would not fit the chart's memory, and its run would take days.
constexpr long double kMaxDistanceCount = 10000000.0L;

}  // namespace

std::int64_t DistanceCount(const DistanceGrid& grid) {
    long double q = (grid.rhoEnd - grid.rhoStart) / grid.rhoStep;
    CheckFloatingPoint(q);
    // q rounded half to even. A step count beyond 32 bits is refused whichever
    // way it points; so is a grid of more distances than the chart can hold.
    if (q < -2147483648.5L)
        throw RunError("Ungültiges Abstandsraster: die Schrittzahl liegt außerhalb des 32-Bit-Bereichs",
                       "Invalid distance grid: the number of steps lies outside the 32-bit range");
    if (!(q < kMaxDistanceCount - 0.5L))
        throw RunError("Das Abstandsraster hat zu viele Abstände: höchstens 10000000 sind erlaubt",
                       "The distance grid has too many distances: at most 10000000 are allowed");
    const auto stepCount = static_cast<std::int32_t>(std::nearbyint(q));
    return stepCount < 0 ? 0 : std::int64_t{stepCount} + 1;
}

long double GridDistance(const DistanceGrid& grid, std::int64_t k) {
    return static_cast<long double>(k) * grid.rhoStep + grid.rhoStart;
}

std::vector<long double> GridDistances(const DistanceGrid& grid) {
    const FloatingPointScope scope;
    const std::int64_t count = DistanceCount(grid);
    std::vector<long double> rho(static_cast<std::size_t>(count));
    for (std::int64_t k = 0; k < count; ++k) {
        long double r = GridDistance(grid, k);
        CheckFloatingPoint(r);
        rho[static_cast<std::size_t>(k)] = r;
    }
    return rho;
}

std::string EmptyGridNote(const DistanceGrid& grid) {
    // Short enough for the window's status line; the words are input.dat's.
    const bool ascending = grid.rhoStep > 0.0L;
    return "empty grid: end " + ShortField(grid.rhoEnd) + " mm " + (ascending ? "below" : "above") + " start " +
           ShortField(grid.rhoStart) + " mm with a " + (ascending ? "positive" : "negative") + " step (" +
           ShortField(grid.rhoStep) + " mm)";
}

}  // namespace nlayered
