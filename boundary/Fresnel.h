#pragma once
// The effective reflection coefficient of a surface between a layer of index n
// and the outside.

namespace nlayered {

// (Rphi + RJ) / (2 - Rphi + RJ), from the moments FresnelMoments gives for n.
long double EffectiveReflection(long double n);

// The same from moments already at hand: a caller that needs the moments too
// computes them once.
long double EffectiveReflectionFromMoments(long double Rphi, long double RJ);

}  // namespace nlayered
