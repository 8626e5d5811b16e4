#pragma once
// The diffuse reflectance R(rho) of the layered medium: the diffusion equation
// solved in closed form in the spatial-frequency domain, transformed back to
// the distance rho by the fixed 960-point Gauss-Legendre rule over s in
// [0, 30 musp_1]. Floating-point faults end the run as RunError.

#include <vector>

#include "model/MediumModel.h"

namespace nlayered {

// The function of s whose integral is R(rho): J0(s rho) times IntegrandFactor.
long double ReflectanceIntegrand(const MediumModel& model, long double s, long double rho);

// What multiplies J0(s rho) in the integrand: the fluence and flux at the top
// surface weighted with the Fresnel moments, times s/(2 pi). It does not depend
// on rho, which is what allows it to be shared by all distances of a run.
long double IntegrandFactor(const MediumModel& model, long double s);

// The rest of the integrand once its factor for s is known: J0(s rho), from
// ALGLIB in double precision, times the factor.
long double IntegrandFromFactor(long double factor, long double s, long double rho);

// ALGLIB's J0, with its error state set up once per thread.
double BesselJ0(double x);

// The same J0 with the thread's ALGLIB state looked up once, for the loops
// that make hundreds of thousands of calls: in a shared library every look-up
// of a thread-local variable is a call of its own. Use it on the thread that
// made it.
class ThreadBesselJ0 {
  public:
    ThreadBesselJ0();
    double operator()(double x) const;

  private:
    void* m_state;
};

// s_max = 30 musp_1: the transform's infinite upper limit is cut there.
long double UpperIntegrationLimit(const MediumModel& model);

// The 960 values of s at which the integral up to s_max evaluates the
// integrand, exactly as it forms them and in its order.
std::vector<long double> IntegrationPoints(long double s_max);

// R(rho) by the fixed 960-point rule.
long double ReflectanceAt(const MediumModel& model, long double rho);

}  // namespace nlayered
