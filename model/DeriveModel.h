#pragma once
// Deriving the model of a stack: the boundary coefficients of both surfaces,
// the extrapolation distances, the source depth and the diffusion
// coefficients, and the refusal of stacks that no tissue can be. Every entry
// point that computes (a run, the library, the Python module) prepares its
// model here.

#include <cstdint>
#include <string>

#include "model/MediumModel.h"
#include "model/Stack.h"
#include "numerics/RunError.h"

namespace nlayered {

// More layers than this are refused before anything is allocated.
inline constexpr std::int32_t kMaxLayerCount = 1000000;

// "Ungültige Schichtanzahl N: ...", for a count outside 1 .. kMaxLayerCount.
RunError LayerCountError(long long N);

// Boundary coefficients, extrapolation distances, source depth and diffusion
// coefficients of a model whose layers are filled in.
void DeriveModelConstants(MediumModel& model);

// The model of a stack: its layers checked (finite values, a count within the
// bounds), filled in and derived.
MediumModel PrepareModel(const Stack& stack);

}  // namespace nlayered
