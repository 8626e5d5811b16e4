#pragma once
// Angular moments of the Fresnel reflectance at the boundary between a layer of
// index n and the outside (index 1), for light meeting it from inside.

#include <cmath>

#include "numerics/Elementary.h"
#include "numerics/GaussLegendre.h"

namespace nlayered {

// The 480-point rule (its 240 positive nodes), 15 significant digits, held in
// extended precision. A constant table, in place before any code runs.
extern constinit const GaussLegendreRule<long double> GaussLegendre480;

// Rphi: the moment weighted with 2 sin(theta) cos(theta); RJ: the moment
// weighted with 3 sin(theta) cos^2(theta).
struct FresnelMomentPair {
    long double Rphi;
    long double RJ;
};

template <typename T>
struct FresnelMomentsOf {
    T Rphi, RJ;
};

namespace fresnel_detail {

inline long double ValueOf(long double x) { return x; }

constexpr long double n0 = 1.0L;  // the outside medium
constexpr long double kHalfPi = 1.5707963267948966192564L;

// Unpolarised Fresnel reflectance at the internal angle theta, 0 < theta < thetaC.
template <typename T>
T FresnelReflectance(const T& n, const T& theta) {
    using std::cos;
    using std::sin;
    const T cosTheta = cos(theta);
    const T thetaT = ArcSin(n * sin(theta) / T(n0));
    const T cosThetaT = cos(thetaT);
    const T pNum = n * cosThetaT - T(n0) * cosTheta;
    const T pDen = n * cosThetaT + T(n0) * cosTheta;
    const T Rp = (pNum * pNum) / (pDen * pDen);
    const T sNum = n * cosTheta - T(n0) * cosThetaT;
    const T sDen = n * cosTheta + T(n0) * cosThetaT;
    const T Rs = (sNum * sNum) / (sDen * sDen);
    return Rp / T(2.0L) + Rs / T(2.0L);
}

}  // namespace fresnel_detail

// The moments for any type that carries the index's arithmetic (extended
// precision, or a value with its slope for the derivatives), by the 480-point
// rule between 0 and the critical angle; cos, sin and ArcSin are found for T
// where T is declared.
template <typename T>
FresnelMomentsOf<T> FresnelMomentsAt(const T& n) {
    using fresnel_detail::FresnelReflectance;
    using fresnel_detail::ValueOf;
    using std::cos;
    using std::sin;
    // Beyond the critical angle the reflection is total. Below 1 there is
    // none, and the rule covers the whole quarter circle.
    const T thetaC = ValueOf(n) >= 1.0L ? ArcSin(T(1.0L) / n) : T(fresnel_detail::kHalfPi);
    const T half = thetaC * T(0.5L);  // the rule's centre and half-width
    T Sphi = T(0.0L), SJ = T(0.0L);
    const GaussLegendreRule<long double>& rule = GaussLegendre480;
    for (std::size_t k = 0; k < rule.nodes.size(); ++k) {
        const T t = half * T(rule.nodes[k]);
        const T upper = half + t, lower = half - t;
        const T Ru = FresnelReflectance(n, upper), Rl = FresnelReflectance(n, lower);
        const T cu = cos(upper), cl = cos(lower);
        const T su = sin(upper), sl = sin(lower);
        const T w = T(rule.weights[k]);
        Sphi = Sphi + w * (Ru * (cu * T(2.0L) * su) + Rl * (cl * T(2.0L) * sl));
        SJ = SJ + w * (Ru * (cu * cu * T(3.0L) * su) + Rl * (cl * cl * T(3.0L) * sl));
    }
    const T Iphi = half * Sphi, IJ = half * SJ;
    // The angles from thetaC to pi/2 reflect totally; their share of each moment
    // is added in closed form.
    const T sinC = sin(thetaC);
    const T cosC = cos(thetaC);
    return {(Iphi + T(1.0L)) - sinC * sinC, cosC * (cosC * cosC) + IJ};
}

// The moments of index n; floating-point faults are left in the status flags
// for the caller's check.
FresnelMomentPair FresnelMoments(long double n);

}  // namespace nlayered
