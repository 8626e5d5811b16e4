#include "model/Gauss_weight.h"

namespace nlayered {

// Computed rather than tabulated: Newton's method on the Legendre recurrence
// in extended precision takes a few milliseconds and cannot mistype a digit.
const GaussLegendreRule<double> GaussLegendre960 = ComputeGaussLegendreRule<double>(960);

}  // namespace nlayered
