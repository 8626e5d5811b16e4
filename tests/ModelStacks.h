#pragma once
// Layer stacks for the model tests, made into models as a run makes them, and
// the few quantities the model tests read back from a model.

#include <cfenv>
#include <cmath>
#include <complex>
#include <initializer_list>
#include <numbers>
#include <vector>

#include "model/MediumModel.h"
#include "model/Reflectance.h"
#include "numerics/FloatingPoint.h"
#include "run/InputFile.h"
#include "run/Input.h"

namespace nlayered::testing {

// 1/(2 pi) to 36 digits (mpmath, 40-digit arithmetic).
constexpr long double kC = 0.159154943091895335768883763372514362L;

inline long double RelativeDifference(long double a, long double b) { return std::fabs(a - b) / std::fabs(b); }

// The faults that end a run; underflow and inexact results are none.
inline int ErrorFlags() { return std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW); }

// The mode and clear flags of a run's start, then the model a run computes for
// `stack`.
inline MediumModel MakeModel(const Stack& stack) {
    SetFloatingPointMode();
    return PrepareModel(stack);
}

inline long double Reflectance(const MediumModel& model, long double rho) { return ReflectanceAt(model, rho); }

// The fluence G(0) and the flux D_1 G'(0) at the top surface, in the
// spatial-frequency domain.
struct TopSurface {
    long double phi;
    long double j;
};

// Read back from the integrand factor: Rphi = -3 and RJ = 1 give the fluence
// term the weight 1 and the flux term the weight 0, Rphi = 1 and RJ = -1 the
// other way round, so that the factor divided by C s is the fluence or the
// flux alone.
inline TopSurface TopSurfaceFromIntegrand(MediumModel model, long double s) {
    model.Rphi = -3.0L;
    model.RJ = 1.0L;
    const long double phi = IntegrandFactor(model, s) / (kC * s);
    model.Rphi = 1.0L;
    model.RJ = -1.0L;
    return {phi, IntegrandFactor(model, s) / (kC * s)};
}

// The diffusion reflectance of a semi-infinite medium of the model's top layer
// in closed form, in real space: the source at z0 and its negative image at
// -(z0 + 2 zbTop) (Farrell, Patterson and Wilson, Med. Phys. 19, 879 (1992)),
// fluence and flux weighted with the Fresnel moments as (1 - Rphi)/4 and
// (1 - RJ)/2 (Kienle and Patterson, J. Opt. Soc. Am. A 14, 246 (1997)). It
// shares no step with the model's transform of the layered solution.
inline long double SemiInfiniteReflectance(const MediumModel& m, long double rho) {
    const long double pi = std::numbers::pi_v<long double>;
    const long double D = m.D[0], z0 = m.z0, zb = m.zbTop;
    const long double mu = std::sqrt(m.mua[0] / D);
    const long double r1 = std::sqrt(z0 * z0 + rho * rho);
    const long double r2 = std::sqrt((z0 + 2.0L * zb) * (z0 + 2.0L * zb) + rho * rho);
    const long double F = (std::exp(-mu * r1) / r1 - std::exp(-mu * r2) / r2) / (4.0L * pi * D);
    const long double J = (z0 * (mu + 1.0L / r1) * std::exp(-mu * r1) / (r1 * r1) +
                           (z0 + 2.0L * zb) * (mu + 1.0L / r2) * std::exp(-mu * r2) / (r2 * r2)) /
                          (4.0L * pi);
    return (1.0L - m.Rphi) / 4.0L * F + (1.0L - m.RJ) / 2.0L * J;
}

// The same closed form with the absorption continued to a complex value (mua
// + xi n/c for the Laplace variable or the frequency): the half-space in the
// other domains.
inline std::complex<long double> HalfSpaceWithAbsorption(const MediumModel& m, long double rho,
                                                         std::complex<long double> mua) {
    const long double pi = std::numbers::pi_v<long double>;
    const long double D = m.D[0], z0 = m.z0, zb = m.zbTop;
    const std::complex<long double> mu = std::sqrt(mua / D);
    const long double r1 = std::hypot(z0, rho);
    const long double r2 = std::hypot(z0 + 2.0L * zb, rho);
    const std::complex<long double> F = (std::exp(-mu * r1) / r1 - std::exp(-mu * r2) / r2) / (4.0L * pi * D);
    const std::complex<long double> J = (z0 * (mu + 1.0L / r1) * std::exp(-mu * r1) / (r1 * r1) +
                                         (z0 + 2.0L * zb) * (mu + 1.0L / r2) * std::exp(-mu * r2) / (r2 * r2)) /
                                        (4.0L * pi);
    return (1.0L - m.Rphi) / 4.0L * F + (1.0L - m.RJ) / 2.0L * J;
}

// One layer cut into pieces of the given thicknesses.
inline Stack Split(const Layer& layer, const std::vector<long double>& thicknesses) {
    Stack layers;
    for (long double thickness : thicknesses) layers.push_back({layer.musp, layer.mua, layer.n, thickness});
    return layers;
}

// Stacks, each with other stacks that cut some of its layers into identical
// pieces: the splits take the paths of N = 2 (no recursion), N = 3 (one step),
// N = 4 (two steps) and N = 5, and must leave the solution unchanged.
struct SplitCase {
    const char* description;
    Stack reference;
    std::vector<Stack> splits;
};

inline std::vector<SplitCase> SplitCases() {
    const Layer top{1.0L, 0.01L, 1.4L, 0.0L};
    const Layer deep{2.0L, 0.05L, 1.33L, 0.0L};
    const Layer bottom{0.8L, 0.002L, 1.5L, 0.0L};
    const auto stack = [](std::initializer_list<Stack> parts) {
        Stack layers;
        for (const auto& part : parts) layers.insert(layers.end(), part.begin(), part.end());
        return layers;
    };
    return {
        {"12 mm of one tissue",
         Split(top, {3.0L, 9.0L}),
         {Split(top, {6.0L, 6.0L}), Split(top, {2.0L, 4.0L, 6.0L}), Split(top, {3.0L, 3.0L, 3.0L, 3.0L}),
          Split(top, {1.0L, 2.0L, 3.0L, 4.0L, 2.0L})}},
        {"two tissues, 5 mm over 20 mm",
         stack({Split(top, {5.0L}), Split(deep, {20.0L})}),
         {stack({Split(top, {2.0L, 3.0L}), Split(deep, {20.0L})}),
          stack({Split(top, {5.0L}), Split(deep, {8.0L, 12.0L})}),
          stack({Split(top, {2.0L, 3.0L}), Split(deep, {5.0L, 5.0L, 10.0L})})}},
        {"three tissues with different indices",
         stack({Split(top, {3.0L}), Split(deep, {4.0L}), Split(bottom, {10.0L})}),
         {stack({Split(top, {3.0L}), Split(deep, {1.0L, 3.0L}), Split(bottom, {10.0L})}),
          stack({Split(top, {1.5L, 1.5L}), Split(deep, {4.0L}), Split(bottom, {6.0L, 4.0L})})}},
    };
}

}  // namespace nlayered::testing
