#include "model/DeepSource.h"

#include <cmath>

#include "numerics/Elementary.h"
#include "numerics/FloatingPoint.h"

namespace nlayered {
namespace {

// The solution is built from the two homogeneous solutions that meet at the
// source: u, zero at the top extrapolated boundary, carried down, and w, zero at
// the bottom one, carried up. Each is tracked through its ratio
// q = (slope away from its boundary)/(alpha u), which is positive and finite,
// and u through u(0)/u(z), a product of factors e^(-alpha t) and index ratios.
// So every exponential has a negative argument: nothing overflows, however
// thick the stack or high the frequency, and what falls below the extended
// range is lost as underflow, which is no fault.
//
// Within one layer, u = u_a (cosh(alpha t) + q_a sinh(alpha t)) at height t
// from its starting side a; with e = e^(-2 alpha t), em = 1 - e:
//   q(t) = (em + q_a (1 + e)) / ((1 + e) + q_a em),
//   u_a / u(t) = 2 e^(-alpha t) / ((1 + e) + q_a em).
// The layer is entered through an interface where u jumps by a factor: q_a is
// handed over as num/den with den that factor, and the shrink is taken from
// just before the jump. A bottom layer of index 0 makes the factor 0 on the way
// down (its G starts from 0 at its top), which this form carries without a
// division by it.
struct Crossing {
    long double q;       // the ratio at the far side
    long double shrink;  // u just before the interface over u at the far side
};

Crossing CrossLayer(long double num, long double den, long double alpha, long double t) {
    const long double decay = Exp(-alpha * t);
    const long double e = decay * decay;
    // expm1 keeps 1 - e exact to rounding where alpha t is small: low
    // frequencies in weakly absorbing layers.
    const long double em = -std::expm1(-2.0L * alpha * t);
    const long double denominator = den * (1.0L + e) + num * em;
    return {(den * em + num * (1.0L + e)) / denominator, 2.0L * decay / denominator};
}

// coth x for x > 0, from the decaying exponential alone.
long double Coth(long double x) { return (1.0L + Exp(-2.0L * x)) / -std::expm1(-2.0L * x); }

// (n_{i+1}/n_i)^2 in the numbering of the arrays: the factor by which G jumps
// going down through the interface below layer i, since G/n^2 is continuous.
long double IndexRatio(const std::vector<long double>& n, std::int32_t i) {
    const long double ratio = n[i + 1] / n[i];
    return ratio * ratio;
}

}  // namespace

std::int32_t SourceLayer(const MediumModel& model) {
    std::int32_t k = 0;
    long double bottom = 0.0L;
    for (std::int32_t i = 0; i < model.layerCount; ++i) {
        bottom += model.thickness[i];
        if (k == 0 && model.z0 <= bottom)
            k = i + 1;
    }
    // On the bottom surface is outside too: the stack is no thicker than z0.
    return model.z0 < bottom ? k : 0;
}

// G solves D_i (alpha_i^2 G - G'') = delta(z - z0) in each layer, G = 0 at
// -zbTop and at the bottom plus zbBottom, with G/n^2 and D G' continuous at
// every interface. With G = c_u u above the source and c_w w below, continuity
// at z0 and the jump D_k [G'] = -1 give G(z0) = 1 / (D_k alpha_k (q + p)), q
// and p the ratios of u and w at z0; the top surface follows from u(0)/u(z0).
TopSurface DeepSourceTopSurface(const MediumModel& model, const std::vector<long double>& alpha, std::int32_t k) {
    const std::int32_t N = model.layerCount;
    const std::vector<long double>& D = model.D;
    const std::vector<long double>& d = model.thickness;
    const std::vector<long double>& n = model.n;
    const long double z0 = model.z0;
    // Layer i sits at position i - 1: the source layer at k - 1. Its interfaces
    // are summed as SourceLayer sums them, so that z0 lies strictly below the
    // upper one and not below the lower one.
    long double zAbove = 0.0L;
    for (std::int32_t i = 0; i < k - 1; ++i)
        zAbove += d[i];
    const long double zBelow = zAbove + d[k - 1];
    const auto k_of = [&](std::int32_t i) { return D[i] * alpha[i]; };

    // Down from the top: u = sinh(alpha_1 (z + zbTop)) in layer 1, so
    // u(0)/u(d_1) = sinh(alpha_1 zbTop)/sinh(alpha_1 T) and
    // u'(0)/(alpha_1 u(d_1)) = cosh(alpha_1 zbTop)/sinh(alpha_1 T).
    const long double alpha_1 = alpha[0];
    const long double zbTop = model.zbTop;
    const long double T = d[0] + zbTop;
    const long double sinhT = -std::expm1(-2.0L * alpha_1 * T);
    const long double decay_1 = Exp(-alpha_1 * d[0]);
    long double fluence = decay_1 * -std::expm1(-2.0L * alpha_1 * zbTop) / sinhT;
    long double flux = decay_1 * (1.0L + Exp(-2.0L * alpha_1 * zbTop)) / sinhT;
    long double q = (1.0L + Exp(-2.0L * alpha_1 * T)) / sinhT;
    CheckFloatingPoint(fluence, flux, q);
    for (std::int32_t i = 1; i <= k - 1; ++i) {
        long double r = IndexRatio(n, i - 1);
        long double flowIn = (k_of(i - 1) * q) / k_of(i);
        CheckFloatingPoint(r, flowIn);
        const Crossing c = CrossLayer(flowIn, r, alpha[i], i == k - 1 ? z0 - zAbove : d[i]);
        q = c.q;
        fluence *= c.shrink;
        flux *= c.shrink;
        CheckFloatingPoint(q, fluence, flux);
    }

    // Up from the bottom: w = sinh(alpha_N (bottom + zbBottom - z)) in layer N.
    long double p;
    if (k == N) {
        p = Coth(alpha[N - 1] * (zBelow - z0 + model.zbBottom));
        CheckFloatingPoint(p);
    } else {
        p = Coth(alpha[N - 1] * (d[N - 1] + model.zbBottom));
        CheckFloatingPoint(p);
        for (std::int32_t i = N - 2; i >= k - 1; --i) {
            long double r = IndexRatio(n, i);
            CheckFloatingPoint(r);
            p = CrossLayer((r * k_of(i + 1) * p) / k_of(i), 1.0L, alpha[i], i == k - 1 ? zBelow - z0 : d[i]).q;
            CheckFloatingPoint(p);
        }
    }

    const long double atSource = 1.0L / (k_of(k - 1) * (q + p));
    long double phi = atSource * fluence;
    long double j = atSource * k_of(0) * flux;
    CheckFloatingPoint(phi, j);
    return {phi, j};
}

}  // namespace nlayered
