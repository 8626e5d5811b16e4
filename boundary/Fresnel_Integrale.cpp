#include "boundary/Fresnel_Integrale.h"

#include <cmath>

#include "numerics/Elementary.h"

namespace nlayered {

const GaussLegendreRule<long double> GaussLegendre480 = ComputeGaussLegendreRule<long double>(480);

namespace {

constexpr long double n0 = 1.0L;  // the outside medium
constexpr long double kHalfPi = 1.5707963267948966192564L;

// Beyond the critical angle the reflection is total. Below 1 there is none, and
// the rule covers the whole quarter circle.
long double CriticalAngle(long double n) {
    if (n >= 1.0L) return ArcSin(1.0L / n);
    return kHalfPi;
}

// Unpolarised Fresnel reflectance at the internal angle theta, 0 < theta < thetaC.
long double FresnelReflectance(long double n, long double theta) {
    const long double cosTheta = std::cos(theta);
    const long double thetaT = ArcSin(n * std::sin(theta) / n0);
    const long double cosThetaT = std::cos(thetaT);
    const long double pNum = n * cosThetaT - n0 * cosTheta;
    const long double pDen = n * cosThetaT + n0 * cosTheta;
    const long double Rp = (pNum * pNum) / (pDen * pDen);
    const long double sNum = n * cosTheta - n0 * cosThetaT;
    const long double sDen = n * cosTheta + n0 * cosThetaT;
    const long double Rs = (sNum * sNum) / (sDen * sDen);
    return Rp / 2.0L + Rs / 2.0L;
}

}  // namespace

void FresnelMoments(long double n, long double& Rphi, long double& RJ) {
    const long double thetaC = CriticalAngle(n);
    const auto fphi = [n](long double theta) {
        return FresnelReflectance(n, theta) * (std::cos(theta) * 2.0L * std::sin(theta));
    };
    const auto fJ = [n](long double theta) {
        const long double c = std::cos(theta);
        return FresnelReflectance(n, theta) * (c * c * 3.0L * std::sin(theta));
    };
    const long double Iphi = GaussLegendreSum(fphi, 0.0L, thetaC, GaussLegendre480);
    const long double IJ = GaussLegendreSum(fJ, 0.0L, thetaC, GaussLegendre480);
    // The angles from thetaC to pi/2 reflect totally; their share of each moment
    // is added in closed form.
    const long double sinC = std::sin(thetaC);
    const long double cosC = std::cos(thetaC);
    Rphi = (Iphi + 1.0L) - sinC * sinC;
    RJ = cosC * (cosC * cosC) + IJ;
}

}  // namespace nlayered
