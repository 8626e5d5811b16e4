#pragma once
// A layer stack and a distance grid as values: what input.dat describes, and
// what a program that uses the tool as a library builds itself.

#include <vector>

namespace nlayered {

// One layer, as four lines of input.dat give it.
struct Layer {
    long double musp = 0.0L;       // reduced scattering [1/mm]
    long double mua = 0.0L;        // absorption [1/mm]
    long double n = 0.0L;          // index relative to the outside; 0 selects the defaults of n = 1.4
    long double thickness = 0.0L;  // [mm]
};

// Top layer first; the top layer receives the beam.
using Stack = std::vector<Layer>;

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
