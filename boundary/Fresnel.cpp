/*
 * Integrates the Fresnel moments of n, then reduces them to one coefficient.
 */
#include "boundary/Fresnel.h"

#include "boundary/Fresnel_Integrale.h"

namespace nlayered {

long double EffectiveReflection(long double n) {
    const FresnelMomentPair moments = FresnelMoments(n);
    return EffectiveReflectionFromMoments(moments.Rphi, moments.RJ);
}

// The identity check returns the quotient unexamined; moments 1 and 1 give 2/2 = 1.
long double EffectiveReflectionFromMoments(long double Rphi, long double RJ) {
    return EffectiveReflectionOf(Rphi, RJ, [](long double x) { return x; });
}

}  // namespace nlayered
