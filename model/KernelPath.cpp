#include "model/KernelPath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include "model/BackTransform.h"
#include "model/Reflectance.h"
#include "numerics/FloatingPoint.h"
#include "numerics/Hankel.h"
#include "numerics/Quadrature.h"

namespace nlayered {
namespace {

// A panel's Chebyshev points of the second kind, cos(j pi/16), j = 0 .. 16;
// the coarse rule's are every other one.
constexpr int kIntervals = 16;
constexpr int kPoints = kIntervals + 1;
constexpr int kCoarsePoints = kIntervals / 2 + 1;

struct ChebyshevPoints {
    double x[kPoints];
    ChebyshevPoints() {
        for (int j = 0; j < kPoints; ++j) x[j] = std::cos(j * 3.14159265358979323846 / kIntervals);
    }
};
const ChebyshevPoints& Points() {
    static const ChebyshevPoints points;
    return points;
}

// The Lagrange basis through `count` Chebyshev points of the second kind
// (every `stride`-th of the fine ones) at u, by the barycentric formula, whose
// weights there are (-1)^j, halved at both ends.
void Basis(int stride, int count, double u, double* l) {
    const double* x = Points().x;
    double total = 0.0;
    for (int j = 0; j < count; ++j) {
        const double difference = u - x[j * stride];
        if (difference == 0.0) {
            std::fill(l, l + count, 0.0);
            l[j] = 1.0;
            return;
        }
        const double w = (j % 2 == 0 ? 1.0 : -1.0) * (j == 0 || j == count - 1 ? 0.5 : 1.0);
        l[j] = w / difference;
        total += l[j];
    }
    for (int j = 0; j < count; ++j) l[j] /= total;
}

enum PathOf { kAxis = 0, kUp = 1, kDown = 2 };

const Fast kUpward(0.70710678118654752440, 0.70710678118654752440);
const Fast kDownward(0.70710678118654752440, -0.70710678118654752440);

Fast PointOn(int path, double kc, double t) {
    if (path == kAxis) return Fast(t);
    return Fast(kc) + t * (path == kUp ? kUpward : kDownward);
}

// The kernel times ds/dt: J0 on the axis, half of H0(1) on the upper ray and
// of H0(2)(z) = conj(H0(1)(conj z)) on the lower one.
Fast KernelAt(int path, const Fast& s, double rho) {
    if (path == kAxis) {
        const double J0 = BesselJ0(s.real() * rho);
        return Fast(J0);
    }
    if (path == kUp) return 0.5 * HankelH0(s * rho) * kUpward;
    return 0.5 * std::conj(HankelH0(std::conj(s) * rho)) * kDownward;
}

// The kernel's integrals against the fine and the coarse basis on one panel,
// for every distance: fine[j * 17 + i], coarse[j * 9 + i].
struct PanelWeights {
    std::vector<Fast> fine, coarse;
    std::vector<double> fineSize;  // |fine|
};

// Beyond e^-75 of its start a ray's kernel adds nothing that matters (the
// paths of the accurate back-transform end at e^-62), and H0 would soon
// underflow.
constexpr double kRayDecay = 75.0;

PanelWeights WeightsOf(int path, double kc, double a, double b, const std::vector<double>& rho) {
    PanelWeights w;
    const std::size_t m = rho.size();
    w.fine.assign(m * kPoints, Fast(0.0));
    w.coarse.assign(m * kCoarsePoints, Fast(0.0));
    w.fineSize.assign(m * kPoints, 0.0);
    const double c = 0.5 * (a + b), h = 0.5 * (b - a);
    double fine[kPoints], coarse[kCoarsePoints];
    for (std::size_t j = 0; j < m; ++j) {
        // At rho = 0 the rays' kernel is singular: such a distance is left
        // to LaplaceDomainEstimates.
        if (rho[j] == 0.0) continue;
        // Pieces of at most 1.5 radians of the kernel's phase (or decay),
        // each by the 21-point Kronrod rule, exact for the basis (degree
        // 16) times the kernel's Taylor polynomial of degree 15 there.
        const int pieces = std::max(1, static_cast<int>(std::ceil(2.0 * h * rho[j] / 1.5)));
        const double width = 2.0 / pieces;
        for (int p = 0; p < pieces; ++p) {
            const double u0 = -1.0 + p * width;
            // How far the ray's kernel has fallen at the piece's start.
            if (path != kAxis && rho[j] * (c + h * u0) * 0.70710678118654752440 > kRayDecay) break;
            const double uc = u0 + 0.5 * width, uh = 0.5 * width;
            for (int k = 0; k < 21; ++k) {
                const double x = k < 10 ? kNodes21[k] : (k == 10 ? 0.0 : -kNodes21[20 - k]);
                const double u = uc + uh * x;
                const double weight = kKronrod21[k <= 10 ? k : 20 - k] * uh * h;
                const Fast K = KernelAt(path, PointOn(path, kc, c + h * u), rho[j]) * weight;
                Basis(1, kPoints, u, fine);
                Basis(2, kCoarsePoints, u, coarse);
                for (int i = 0; i < kPoints; ++i) w.fine[j * kPoints + i] += fine[i] * K;
                for (int i = 0; i < kCoarsePoints; ++i) w.coarse[j * kCoarsePoints + i] += coarse[i] * K;
            }
        }
        for (int i = 0; i < kPoints; ++i) w.fineSize[j * kPoints + i] = std::abs(w.fine[j * kPoints + i]);
    }
    return w;
}

struct Panel {
    int path;
    double a, b;
};

// Rounding in the sum of the terms and F's own error, relative to the
// terms' size: as on the shared paths.
constexpr double kRounding = 60.0 * DBL_EPSILON;
constexpr int kMaxPanels = 96;

}  // namespace

struct KernelPath::Shared {
    PreparedStack stack;
    std::vector<double> rho;
    double z0 = 1.0, rayLength = 1.0;
    long double rMin = 0.0L, rMax = 0.0L;
    mutable std::mutex mutex;
    mutable std::map<std::tuple<int, double, double, double>, std::shared_ptr<const PanelWeights>> weights;

    std::shared_ptr<const PanelWeights> WeightsFor(int path, double kc, double a, double b) const {
        const auto key = std::make_tuple(path, path == kAxis ? 0.0 : kc, a, b);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            const auto found = weights.find(key);
            if (found != weights.end()) return found->second;
        }
        auto made = std::make_shared<const PanelWeights>(WeightsOf(path, kc, a, b, rho));
        const std::lock_guard<std::mutex> lock(mutex);
        return weights.emplace(key, std::move(made)).first->second;
    }

    // Where every pole of the fourth quadrant lies left of: the depth
    // problem's eigenvalues lambda have a real part of at least A and an
    // imaginary part of at most B (model/BackTransform.h), and a pole
    // -i sqrt(lambda) lies sqrt((|lambda| - Re lambda)/2) off the imaginary
    // axis, which is largest at Re lambda = A, Im lambda = B.
    double Reach(Complex xi) const {
        const long double A = stack.kappa * stack.kappa + xi.real() * (xi.real() >= 0.0L ? rMin : rMax);
        const long double B = std::max(0.0L, xi.imag()) * rMax;
        return static_cast<double>(std::sqrt(0.5L * (std::hypot(A, B) - A)));
    }
};

KernelPath::KernelPath(const PreparedStack& stack, std::span<const long double> rho)
    : m_shared(std::make_shared<Shared>()) {
    Shared& shared = *m_shared;
    shared.stack = stack;
    const MediumModel& m = stack.merged.model;
    shared.z0 = static_cast<double>(m.z0);
    double nearest = 0.0;
    for (const long double r : rho) {
        shared.rho.push_back(static_cast<double>(std::fabs(r)));
        if (r != 0.0L) nearest = nearest == 0.0 ? shared.rho.back() : std::min(nearest, shared.rho.back());
    }
    for (std::int32_t i = 0; i < m.layerCount; ++i) {
        const long double r = (m.n[i] == 0.0L ? 1.4L : m.n[i]) / (kSpeedOfLight * m.D[i]);
        shared.rMin = i == 0 ? r : std::min(shared.rMin, r);
        shared.rMax = i == 0 ? r : std::max(shared.rMax, r);
    }
    // The rays run until the nearest distance's kernel and F have fallen by
    // e^-62, as the accurate paths do, on a power of 2 times z0.
    const double length = nearest > 0.0 ? 62.0 * 1.41421356237309504880 / (nearest + shared.z0) : shared.z0;
    shared.rayLength = shared.z0 * std::exp2(std::ceil(std::log2(length / shared.z0)));
}

std::vector<PathValue> KernelPath::RuleValues(Complex xi, std::span<const long double> enough) const {
    const Shared& shared = *m_shared;
    const std::size_t m = shared.rho.size();
    std::vector<PathValue> out(m);
    if (m == 0) return out;
    const double kc = shared.z0 * std::exp2(std::ceil(std::log2(
                                      std::max(1.5 * shared.Reach(xi), 3.0 / shared.z0) / shared.z0)));
    std::vector<Panel> panels;
    for (int k = 4; k >= 1; --k) panels.push_back({kAxis, k == 4 ? 0.0 : kc / std::exp2(k + 1), kc / std::exp2(k)});
    panels.push_back({kAxis, kc / 2.0, kc});
    for (const int path : {kUp, kDown}) {
        panels.push_back({path, 0.0, shared.rayLength / 32.0});
        for (int k = 5; k >= 1; --k)
            panels.push_back({path, shared.rayLength / std::exp2(k), shared.rayLength / std::exp2(k - 1)});
    }

    // The solution in double keeps a pointer into the shifted stack.
    const LayeredStack shifted = ShiftedStack(shared.stack, xi);
    const FastStack fast = FastStackOf(shifted);
    std::vector<Fast> alpha;
    // Per panel and distance: the fine rule, its estimate, its rounding.
    std::vector<Fast> value;
    std::vector<double> error, rounding;
    const auto evaluate = [&](std::size_t p) {
        const Panel& panel = panels[p];
        const std::shared_ptr<const PanelWeights> w = shared.WeightsFor(panel.path, kc, panel.a, panel.b);
        const double c = 0.5 * (panel.a + panel.b), h = 0.5 * (panel.b - panel.a);
        Fast G[kPoints];
        double size[kPoints];
        for (int i = 0; i < kPoints; ++i) {
            G[i] = FastFactor(fast, PointOn(panel.path, kc, c + h * Points().x[i]), alpha);
            size[i] = std::abs(G[i]);
        }
        value.resize(panels.size() * m);
        error.resize(panels.size() * m);
        rounding.resize(panels.size() * m);
        for (std::size_t j = 0; j < m; ++j) {
            Fast fine = 0.0, coarse = 0.0;
            double terms = 0.0;
            for (int i = 0; i < kPoints; ++i) {
                fine += w->fine[j * kPoints + i] * G[i];
                terms += w->fineSize[j * kPoints + i] * size[i];
            }
            for (int i = 0; i < kCoarsePoints; ++i) coarse += w->coarse[j * kCoarsePoints + i] * G[2 * i];
            // The interpolation error falls geometrically with the degree:
            // the fine rule's is about the coarse one's squared over the
            // terms' size, taken 1e4 times larger to be safe (with 1e1
            // it fell short by up to 5 times on the late contours of three
            // stacks, with 1e2 by none).
            const double difference = std::abs(fine - coarse);
            const double e = terms > 0.0 ? difference * std::min(1.0, 1e4 * difference / terms) : difference;
            value[p * m + j] = fine;
            error[p * m + j] = e;
            rounding[p * m + j] = kRounding * terms;
        }
    };
    ClearFloatingPointFlags();
    for (std::size_t p = 0; p < panels.size(); ++p) evaluate(p);

    std::vector<Fast> total(m);
    std::vector<double> totalError(m), totalRounding(m), target(m), floor(m, 0.0);
    for (std::size_t j = 0; j < m && j < enough.size(); ++j) floor[j] = static_cast<double>(std::min(enough[j], 1e300L));
    for (;;) {
        SumPieces(panels.size(), m, value, error, rounding, total, totalError, totalRounding);
        bool open = false;
        for (std::size_t j = 0; j < m; ++j) {
            const double aim = std::max(static_cast<double>(kBackTransformTolerance) * std::abs(total[j]), floor[j]);
            const double tolerance = std::max(aim, 0.1 * totalRounding[j]);
            target[j] = shared.rho[j] > 0.0 && totalError[j] > tolerance ? std::max(tolerance, kSmallestFast) : 0.0;
            open = open || target[j] > 0.0;
        }
        if (!open || panels.size() >= kMaxPanels) break;
        const std::size_t worst = WorstPiece(error, target, panels.size());
        const Panel half = panels[worst];
        const double middle = 0.5 * (half.a + half.b);
        if (!(middle > half.a && middle < half.b)) break;
        panels[worst].b = middle;
        panels.push_back({half.path, middle, half.b});
        evaluate(worst);
        evaluate(panels.size() - 1);
    }
    const bool faulted = FaultRaisedBy(total, totalError, totalRounding);
    ClearFloatingPointFlags();
    for (std::size_t j = 0; j < m; ++j) {
        const Complex v(total[j].real(), total[j].imag());
        const long double e = static_cast<long double>(totalError[j]) + totalRounding[j];
        // At rho = 0 the rule tells nothing.
        out[j] = PathVerdict(v, e, std::abs(v), floor[j], faulted || shared.rho[j] == 0.0);
    }
    return out;
}

std::vector<ComplexValue> KernelPath::Values(Complex xi, std::span<const long double> enough) const {
    const std::vector<PathValue> rule = RuleValues(xi, enough);
    std::vector<ComplexValue> out(rule.size());
    std::vector<std::size_t> again;
    std::vector<long double> distances, floors;
    for (std::size_t j = 0; j < rule.size(); ++j) {
        out[j] = rule[j].value;
        if (rule[j].vouched) continue;
        // Nothing asked of a distance (no time of the window wants it, or
        // the node's weight in the sum is below any size): what the rule
        // gave, or 0 where it could not tell.
        if (j < enough.size() && enough[j] >= 1e300L) {
            if (!rule[j].usable) out[j] = {0.0L, 0.0L};
            continue;
        }
        again.push_back(j);
        distances.push_back(m_shared->rho[j]);
        floors.push_back(j < enough.size() ? enough[j] : 0.0L);
    }
    if (again.empty()) return out;
    const std::vector<ComplexValue> other = LaplaceDomainEstimates(m_shared->stack, distances, xi, floors);
    for (std::size_t k = 0; k < again.size(); ++k) {
        const std::size_t j = again[k];
        if (!rule[j].usable || other[k].error <= out[j].error) out[j] = other[k];
    }
    return out;
}

}  // namespace nlayered
