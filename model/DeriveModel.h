#pragma once
// Deriving the model of a stack: the boundary coefficients of both surfaces,
// the extrapolation distances, the source depth and the diffusion
// coefficients, and the refusal of stacks that no tissue can be. Every entry
// point that computes (a run, the library, the Python module) prepares its
// model here.

#include <cstdint>
#include <string>

#include "boundary/Fresnel.h"
#include "model/MediumModel.h"
#include "model/Stack.h"
#include "numerics/RunError.h"

namespace nlayered {

// More layers than this are refused before anything is allocated.
inline constexpr std::int32_t kMaxLayerCount = 1000000;

// "Ungültige Schichtanzahl N: ...", for a count outside 1 .. kMaxLayerCount.
RunError LayerCountError(long long N);

// The Fresnel moments and the effective reflection of a surface given the
// index 0: those of n = 1.4.
inline constexpr long double kDefaultRphi = 0.528985476868261L;
inline constexpr long double kDefaultRJ = 0.388782818429191L;
inline constexpr long double kDefaultReff = 0.493477582093524L;

// The derivation itself, for the values (long double) and for their
// derivatives alike (model/Jet.h, in model/Jacobian.cpp): `check` is applied to
// every step's result, which for the values ends a run at the step that
// faulted, with its message.
template <typename T, typename Check>
T BoundaryFactorOf(const T& Reff, const Check& check) {
    return check((Reff + 1.0L) / (1.0L - Reff));
}

// The extrapolation distance [mm] from a surface's boundary factor A.
template <typename T, typename Check>
T ExtrapolationDistanceOf(const T& A, const T& musp, const Check& check) {
    return check((2.0L * A) / (3.0L * musp));
}

template <typename T, typename Check>
T DiffusionCoefficientOf(const T& musp, const Check& check) {
    return check(1.0L / (3.0L * musp));
}

template <typename T, typename Check>
T SourceDepthOf(const T& mua, const T& musp, const Check& check) {
    return check(1.0L / (mua + musp));
}

// Boundary coefficients, extrapolation distances, source depth and diffusion
// coefficients of a model whose layers are filled in.
void DeriveModelConstants(MediumModel& model);

// The model of a stack: its layers checked (finite values, a count within the
// bounds), filled in and derived.
MediumModel PrepareModel(const Stack& stack);

}  // namespace nlayered
