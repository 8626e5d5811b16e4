#pragma once
// A layer stack as a value: what input.dat describes, and what a program that
// uses the tool as a library builds itself.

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

}  // namespace nlayered
