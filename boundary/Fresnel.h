#pragma once
// The effective reflection coefficient of a surface between a layer of index n
// and the outside.

namespace nlayered {

// (Rphi + RJ) / (2 - Rphi + RJ), from the moments FresnelMoments gives for n.
long double EffectiveReflection(long double n);

}  // namespace nlayered
