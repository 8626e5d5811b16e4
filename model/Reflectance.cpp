#include "model/Reflectance.h"

#include <specialfunctions.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/DeepSource.h"
#include "model/Gauss_weight.h"
#include "numerics/Elementary.h"
#include "numerics/FloatingPoint.h"
#include "numerics/GaussLegendre.h"
#include "numerics/RunError.h"

namespace nlayered {
namespace {

// 1/(2 pi), the extended value nearest to it: the kernel of the inverse
// transform over the lateral plane is s J0(s rho)/(2 pi).
constexpr long double C = 0.159154943091895335768883763372514362L;

// The integration is cut at thirty times the top layer's scattering.
constexpr long double kUpperLimitPerMusp = 30.0L;

// The corrections for the deeper boundaries to the fluence and the flux at the
// top surface, added to those of the source and its image (phi_s, j_s).
struct Corrections {
    long double phi_c;
    long double j_c;
};

// A stack without layers, or arrays shorter than the stack, would be read out
// of bounds: refused as a failed range check.
void RequireLayers(const MediumModel& model) {
    const std::int32_t N = model.layerCount;
    const auto holds = [N](const std::vector<long double>& perLayer) {
        return perLayer.size() >= static_cast<std::size_t>(N);
    };
    if (N < 1 || !holds(model.D) || !holds(model.thickness) || !holds(model.mua) || !holds(model.musp) ||
        !holds(model.n))
        throw RangeCheckError();
}

// One layer: both extrapolated boundaries lie zbTop beyond the slab. The two
// corrections are negative, as the exact one-layer solution has them and as
// the layered formulas give them for the slab cut into two identical layers
// with zbBottom = zbTop: a finite slab loses light through its bottom and
// reflects less than a half-space, never more.
Corrections SingleLayerCorrections(const MediumModel& model, long double alpha_1) {
    const long double D_1 = model.D[0];
    const long double z0 = model.z0;
    const long double zbTop = model.zbTop;
    const long double L = model.thickness[0] + 2.0L * zbTop;

    const long double sourceSinh = Sinh(alpha_1 * (z0 + zbTop));
    const Hyperbolic slab = SinhCosh(alpha_1 * L);
    const Hyperbolic extrapolated = SinhCosh(alpha_1 * zbTop);
    const long double slabGrowth = slab.exp * slab.sinh;
    const long double phi_c = -(extrapolated.sinh * sourceSinh / (slabGrowth * D_1 * alpha_1));
    const long double j_c = -(extrapolated.cosh * sourceSinh / slabGrowth);
    return {phi_c, j_c};
}

// Two layers or more: the pair (A, B) carries the bottom boundary up to the
// interface below layer 1 through the transfer relations of each middle layer
// (fluence continuous as G/n^2, flux continuous), and then meets the top
// layer's solution.
Corrections LayeredCorrections(const MediumModel& model, const std::vector<long double>& alpha) {
    const std::int32_t N = model.layerCount;
    const std::vector<long double>& D = model.D;
    const std::vector<long double>& d = model.thickness;
    const std::vector<long double>& n = model.n;

    // Layer i sits at position i - 1 of every per-layer array.
    const Hyperbolic bottom = SinhCosh(alpha[N - 1] * (d[N - 1] + model.zbBottom));
    long double A_N = bottom.sinh;
    long double B_N = bottom.cosh;
    CheckFloatingPoint(A_N, B_N);

    // The pair of the layer below, carried up one middle layer at a time.
    long double A = A_N;
    long double B = B_N;
    for (std::int32_t m = N - 1; m >= 2; --m) {
        const long double ratio = n[m] / n[m - 1];
        long double r_m = ratio * ratio;
        // Two zero indices give 0/0 here before the products below can
        // overflow; checked on its own so that the message names the first.
        CheckFloatingPoint(r_m);
        const long double k_m = D[m - 1] * alpha[m - 1];
        const long double k_below = D[m] * alpha[m];
        const Hyperbolic layer = SinhCosh(alpha[m - 1] * d[m - 1]);
        const long double cosh_ad = layer.cosh;
        const long double sinh_ad = layer.sinh;
        long double A_m = k_m * cosh_ad * A + r_m * k_below * sinh_ad * B;
        long double B_m = k_m * sinh_ad * A + r_m * k_below * cosh_ad * B;
        CheckFloatingPoint(A_m, B_m);
        A = A_m;
        B = B_m;
    }

    const long double alpha_1 = alpha[0];
    const long double z0 = model.z0;
    const long double zbTop = model.zbTop;
    const long double T = d[0] + zbTop;
    const long double k_1 = D[0] * alpha[0];
    const long double k_2 = D[1] * alpha[1];
    const long double n1sq = n[0] * n[0];
    const long double n2sq = n[1] * n[1];

    const Hyperbolic top = SinhCosh(alpha_1 * T);
    const Hyperbolic extrapolated = SinhCosh(alpha_1 * zbTop);
    const long double U = n1sq * k_1 * A - n2sq * k_2 * B;
    const long double V = n2sq * k_2 * B * top.sinh + n1sq * k_1 * A * top.cosh;
    const long double sourceSinh = Sinh(alpha_1 * (z0 + zbTop));
    const long double expT = top.exp;
    const long double P_phi = extrapolated.sinh * sourceSinh / (expT * k_1);
    const long double P_j = extrapolated.cosh * sourceSinh / expT;
    const long double phi_c = (U * P_phi) / V;
    const long double j_c = (U * P_j) / V;
    return {phi_c, j_c};
}

// Everything but J0, from the fluence phi and the flux j at the top surface.
// The order of the operations is part of the result: fluence term plus flux
// term, times C, times s.
long double SurfaceFactor(const MediumModel& model, long double phi, long double j, long double s) {
    long double factor = (((1.0L - model.Rphi) * 0.25L * phi) + ((1.0L - model.RJ) * 0.5L * j)) * C * s;
    CheckFloatingPoint(factor);
    return factor;
}

// A source below the top layer: its own solution gives the fluence and the
// flux at the top surface, weighted and scaled as for a source in the top layer.
long double DeepSourceFactor(const MediumModel& model, const std::vector<long double>& alpha, long double s) {
    const std::int32_t k = SourceLayer(model);
    // A source at or below the bottom has been refused with the model
    // constants; a model that bypassed them is out of range here.
    if (k < 2) throw RangeCheckError();
    const TopSurface top = DeepSourceTopSurface(model, alpha, k);
    return SurfaceFactor(model, top.phi, top.j, s);
}

}  // namespace

// Every intermediate is extended: near s_max the hyperbolic factors of a thick
// stack reach e^3000 and more, far beyond double. Faults are read from the
// status flags after each step, early enough that the first fault of an
// evaluation decides the message; the flags are clear on entry and on return.
long double IntegrandFactor(const MediumModel& model, long double s) {
    RequireLayers(model);
    const std::int32_t N = model.layerCount;

    // The decay constant of each layer in depth. The buffer is kept per thread:
    // a run evaluates this 960 times, a sweep of many stacks millions of times.
    thread_local std::vector<long double> alpha;
    alpha.resize(static_cast<std::size_t>(N));
    for (std::int32_t i = 0; i < N; ++i)
        alpha[i] = std::sqrt((s * s * model.D[i] + model.mua[i]) / model.D[i]);
    CheckFloatingPoint(alpha);

    // A top layer thinner than z0 puts the source into a deeper layer, where
    // the formulas below do not hold.
    if (model.z0 > model.thickness[0]) return DeepSourceFactor(model, alpha, s);

    // The source at z0 and its negative image at -(z0 + 2 zbTop).
    const long double alpha_1 = alpha[0];
    const long double D_1 = model.D[0];
    const long double z0 = model.z0;
    const long double zbTop = model.zbTop;
    const long double sourceDecay = Exp(-alpha_1 * z0);
    const long double imageDecay = Exp(-alpha_1 * (2.0L * zbTop + z0));
    long double phi_s = (sourceDecay - imageDecay) / (2.0L * D_1 * alpha_1);
    long double j_s = (imageDecay + sourceDecay) / 2.0L;
    CheckFloatingPoint(phi_s, j_s);

    // What the deeper boundaries change.
    Corrections corrections = (N == 1) ? SingleLayerCorrections(model, alpha_1) : LayeredCorrections(model, alpha);
    CheckFloatingPoint(corrections);
    const long double phi_c = corrections.phi_c;
    const long double j_c = corrections.j_c;

    return SurfaceFactor(model, phi_c + phi_s, j_c + j_s, s);
}

namespace {

// The C++ wrapper sets up and tears down an error state (and a setjmp) on
// every call, a quarter of the cost of J0 itself; the state is kept per thread
// instead. J0 has no error path, so it needs no jump target.
alglib_impl::ae_state* J0State() {
    struct State {
        alglib_impl::ae_state state;
        State() { alglib_impl::ae_state_init(&state); }
        ~State() { alglib_impl::ae_state_clear(&state); }
    };
    thread_local State workspace;
    return &workspace.state;
}

}  // namespace

double BesselJ0(double x) { return alglib_impl::besselj0(x, J0State()); }

ThreadBesselJ0::ThreadBesselJ0() : m_state(J0State()) {}

double ThreadBesselJ0::operator()(double x) const {
    return alglib_impl::besselj0(x, static_cast<alglib_impl::ae_state*>(m_state));
}

long double IntegrandFromFactor(long double factor, long double s, long double rho) {
    // The one double-precision call of the model.
    const double J0 = BesselJ0(static_cast<double>(s * rho));
    // ALGLIB squares its argument in double for the asymptotic series, which
    // raises the overflow flag above about 1.34e154 although J0 comes out finite
    // and right. A finite J0 means that nothing went wrong here (an s rho too
    // large for a double reaches ALGLIB as infinity and returns NaN, keeping its
    // flags for the check below), so whatever flags the call left are dropped.
    if (std::isfinite(J0) && RaisedFloatingPointFaults() != 0) ClearFloatingPointFlags();

    long double f = J0 * factor;
    CheckFloatingPoint(f);
    return f;
}

long double ReflectanceIntegrand(const MediumModel& model, long double s, long double rho) {
    return IntegrandFromFactor(IntegrandFactor(model, s), s, rho);
}

long double UpperIntegrationLimit(const MediumModel& model) { return model.musp[0] * kUpperLimitPerMusp; }

std::vector<long double> IntegrationPoints(long double s_max) {
    std::vector<long double> points;
    points.reserve(2 * GaussLegendre960.nodes.size());
    GaussLegendreSum(
        [&points](long double s) {
            points.push_back(s);
            return 0.0L;
        },
        0.0L, s_max, GaussLegendre960);
    return points;
}

long double ReflectanceAt(const MediumModel& model, long double rho) {
    RequireLayers(model);
    const long double s_max = UpperIntegrationLimit(model);
    long double R = GaussLegendreSum([&model, rho](long double s) { return ReflectanceIntegrand(model, s, rho); },
                                     0.0L, s_max, GaussLegendre960);
    CheckFloatingPoint(R);
    return R;
}

}  // namespace nlayered
