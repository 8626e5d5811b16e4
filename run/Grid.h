#pragma once
// The distances of a grid: stepCount = (end - start) / step rounded half to
// even, and distance k = k step + start, formed afresh for every k.

#include <cstdint>
#include <string>
#include <vector>

#include "run/Input.h"

namespace nlayered {

// stepCount + 1, or 0 when stepCount is negative (the grid is empty). Throws the
// run's error when the step count faults or is out of bounds.
std::int64_t DistanceCount(const DistanceGrid& grid);

// Distance k of the grid; its faults are for the caller to check.
long double GridDistance(const DistanceGrid& grid, std::int64_t k);

// Every distance of the grid, in order.
std::vector<long double> GridDistances(const DistanceGrid& grid);

// Why a grid of no distance is empty, for a run that otherwise says nothing:
// its end lies below its start with a positive step, or above it with a
// negative one. One line, in the words the window and the batch runner share.
std::string EmptyGridNote(const DistanceGrid& grid);

}  // namespace nlayered
