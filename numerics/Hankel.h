#pragma once
// H0(1), the Hankel function of the first kind and order 0, for complex
// arguments in the upper half-plane: the kernel of the back-transform on paths
// that leave the real axis. In extended precision for the accurate paths and
// in double for the fast ones, each to a few units of its last place.

#include <complex>

namespace nlayered {

// H0(1)(z) for 0 <= arg z < pi, z != 0.
std::complex<long double> HankelH0(std::complex<long double> z);
std::complex<double> HankelH0(std::complex<double> z);

}  // namespace nlayered
