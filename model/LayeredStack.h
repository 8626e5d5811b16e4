#pragma once
// The stack as the back-transforms of every domain see it: adjacent layers of
// one tissue merged, its source layer, and each layer's absorption with time
// in it; and its response at the top surface for real or complex spatial
// frequency and absorption. Private to model/.

#include <cmath>
#include <complex>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "model/MediumModel.h"
#include "model/SurfaceResponse.h"
#include "numerics/FloatingPoint.h"

namespace nlayered {

using Complex = std::complex<long double>;

inline constexpr long double kPi = 3.14159265358979323846264338327950288L;
// 1/(2 pi): the kernel of the inverse transform over the lateral plane.
inline constexpr long double kInverseTwoPi = 0.159154943091895335768883763372514362L;
// The speed of light in vacuum [mm/ns].
inline constexpr long double kSpeedOfLight = 299.792458L;

// The model with adjacent layers of one tissue merged, where its source lies,
// the bottom's extrapolation distance, and each layer's absorption with time
// in it.
struct LayeredStack {
    MediumModel model;
    std::int32_t sourceLayer = 1;
    long double zbBottom = 0.0L;
    std::vector<Complex> absorption;  // mua_i + shift n_i [1/mm]
};

// Adjacent layers of one tissue are one layer: the solution does not see the
// interface between them, and without it a source below a thin top layer of
// the same tissue is a source in the top layer again. `shift` is the
// frequency (i omega/c, omega in rad/ns) or Laplace variable (sigma/c) per
// unit of index, in 1/mm.
// `merge` false keeps every layer, for quantities that belong to the layers as
// the caller gave them.
LayeredStack MergedStack(const MediumModel& given, Complex shift = 0.0L, bool merge = true);

// F(s): the fluence and flux at the top surface, weighted with the Fresnel
// moments; the reflectance in the spatial-frequency domain. Real s and a real
// stack give a real value (T = long double); complex ones a complex one.
template <typename T>
T SurfaceResponseOf(const LayeredStack& stack, const T& s, std::vector<T>& alpha) {
    const MediumModel& m = stack.model;
    alpha.resize(static_cast<std::size_t>(m.layerCount));
    for (std::int32_t i = 0; i < m.layerCount; ++i) {
        if constexpr (std::is_same_v<T, long double>)
            alpha[i] = std::sqrt(s * s + stack.absorption[i].real() / m.D[i]);
        else
            alpha[i] = std::sqrt(s * s + stack.absorption[i] / m.D[i]);
    }
    CheckFloatingPoint(alpha);
    const TopSurfaceOf<T> top = TopSurfaceResponse<T>(m, alpha.data(), stack.sourceLayer, stack.zbBottom);
    T F = (1.0L - m.Rphi) * 0.25L * top.phi + (1.0L - m.RJ) * 0.5L * top.j;
    CheckFloatingPoint(F);
    return F;
}

// F(s) s/(2 pi), the integrand of the back-transform without its Bessel
// function.
template <typename T>
T SurfaceFactorOf(const LayeredStack& stack, const T& s, std::vector<T>& alpha) {
    T factor = SurfaceResponseOf<T>(stack, s, alpha) * s * kInverseTwoPi;
    CheckFloatingPoint(factor);
    return factor;
}

}  // namespace nlayered
