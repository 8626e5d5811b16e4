#pragma once
// nlayered as a library: the diffuse reflectance R(rho) [1/mm^2] of a stack of
// plane-parallel turbid layers, for programs that build their stacks
// themselves, sweep parameters or fit measurements. The values are those a run
// writes to reflectance.dat for the same stack and distances, bit for bit.
//
// Every function may be called from any number of threads at once; nothing is
// shared between calls but the process's thread pool. Each computes in the
// tool's own floating-point mode whatever precision, rounding or flags the
// calling thread has, and hands the thread back exactly the mode and the flags
// it had, also when it fails. Errors are RunError with the message a run would
// show.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "numerics/RunError.h"
#include "run/Stack.h"

namespace nlayered {

// R at each distance rho [mm], in the given order. `threads` share the
// distances (0: all cores; 1: the calling thread alone, for callers that
// spread many stacks over the cores themselves). The first distance that
// fails, in order, decides the error.
std::vector<long double> ComputeReflectance(const Stack& stack, std::span<const long double> rho,
                                            unsigned threads = 0);

// The stack and grid of input.dat's bytes, by the file's rules.
Input ReadInput(std::string_view text);

// The distances a run walks for this grid (none for an empty grid).
std::vector<long double> GridDistances(const DistanceGrid& grid);

// The line of reflectance.dat for one distance, CR LF included.
std::string ReflectanceLine(long double rho, long double R);

}  // namespace nlayered
