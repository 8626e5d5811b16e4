#pragma once
// The effective reflection coefficient of a surface between a layer of index n
// and the outside.

namespace nlayered {

// (Rphi + RJ) / (2 - Rphi + RJ), from the moments FresnelMoments gives for n.
long double EffectiveReflection(long double n);

// The same from moments already at hand: a caller that needs the moments too
// computes them once.
long double EffectiveReflectionFromMoments(long double Rphi, long double RJ);

// The formula itself, for values and for their derivatives alike (jets in
// model/Jacobian.cpp); `check` is applied to the result.
template <typename T, typename Check>
T EffectiveReflectionOf(const T& Rphi, const T& RJ, const Check& check) {
    return check((Rphi + RJ) / ((2.0L - Rphi) + RJ));
}

}  // namespace nlayered
