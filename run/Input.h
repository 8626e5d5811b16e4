#pragma once
// A layer stack and a distance grid as values: the whole content of input.dat.

#include "model/Stack.h"

namespace nlayered {

// The grid in input.dat's order: end, start, step [mm].
struct DistanceGrid {
    long double rhoEnd = 0.0L;
    long double rhoStart = 0.0L;
    long double rhoStep = 0.0L;
};

// The whole content of input.dat.
struct Input {
    Stack stack;
    DistanceGrid grid;
};

}  // namespace nlayered
