#include "boundary/Fresnel.h"

#include "boundary/Fresnel_Integrale.h"

namespace nlayered {

long double EffectiveReflection(long double n) {
    long double Rphi = 0.0L, RJ = 0.0L;
    FresnelMoments(n, Rphi, RJ);
    return EffectiveReflectionFromMoments(Rphi, RJ);
}

long double EffectiveReflectionFromMoments(long double Rphi, long double RJ) {
    return (Rphi + RJ) / ((2.0L - Rphi) + RJ);
}

}  // namespace nlayered
