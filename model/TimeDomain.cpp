#include "model/TimeDomain.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <limits>
#include <string>

#include "model/BackTransform.h"
#include "model/KernelPath.h"
#include "model/SharedPath.h"
#include "numerics/FloatingPoint.h"
#include "numerics/Hankel.h"
#include "numerics/Parallel.h"
#include "numerics/Quadrature.h"
#include "numerics/RunError.h"

namespace nlayered {
namespace {

// Nodes of the trapezoidal rule on each half of a contour, the vertex not
// counted. Even, so that every other node is the same rule with twice the step
// over the same stretch of the contour, which the error estimate compares.
constexpr int kNodes = 28;

// How far a window may reach beyond its first time. Late windows: a factor of
// 10. Early ones, where R(t) ~ e^(-Q) with Q = A/t: the best contour passes
// through the saddle point of the window's middle time, and there the
// integrand of a time t at the window's edge exceeds R(t) itself by about
// e^(Q (1 - 1/sqrt(ratio))^2). That is held near e^spread (3 to begin with),
// so that the transform's own errors (about 1e-12 of its size) stay well
// within what is reported.
struct Widths {
    long double lateRatio;
    long double spread;
    long double vertex;  // how far right of the shift the early vertex lies, as a share of the saddle's
};
constexpr Widths kFirstWidths = {10.0L, 3.0L, 1.0L};

long double WindowRatio(long double Q, const Widths& widths) {
    if (Q <= widths.spread) return widths.lateRatio;
    const long double root = 1.0L - std::sqrt(widths.spread / Q);
    return std::min(widths.lateRatio, 1.0L / (root * root));
}

// xi(u) = shift + mu (1 + sin(i u - alpha)), u = k h for k = 0 .. kNodes: the
// left branch of a hyperbola around the negative real axis, its vertex at
// shift + mu (1 - sin alpha). In the strip -alpha < Im u < pi/2 - alpha it
// sweeps the plane from the vertical line Re xi = shift + mu to the negative
// real axis, which is where a layered stack's transform is singular
// throughout (every mode of the depth problem has its branch point there); the
// rule's error falls like e^(-2 pi (pi/2 - alpha)/h) from that side and like
// e^(mu t - 2 pi alpha/h) from the other.
struct Contour {
    long double shift;
    long double mu;
    long double alpha;
    long double h;
};

// The contour of the window from t0 (where Q = A/t0) to t1. The parameters
// were chosen by measurement on transforms with known inverses: the
// half-space's closed forms, and the fluence and flux of plane waves in slabs
// and a two-layer stack (singular along the whole negative axis), with sources
// from 1 to 30 mm deep, against a saddle-point contour of many nodes. Over Q
// from 0.3 to 2000 every inverse was within 2e-10 of R (or of 1e-8 of its
// largest value in the window), and every estimate within 6e-10; the estimate
// of the discretisation error needs the rule with twice the step to be good
// to about 1e-5, which is what sets the number of nodes.
//
// Late windows (Q up to 4) want the vertex about 1.7/t1 right of the shift and
// alpha near 0.9. Early ones want the vertex near the saddle point of the
// window's geometric-mean time, Q/t1, and ever closer to it as Q grows (the
// sum spreads like e^(Q (sqrt(f) - 1)^2) for a vertex f times the saddle's),
// and a wider hyperbola (alpha down to 0.45). The stretch of u ends where
// e^(xi t0) has fallen to about e^-24 of the vertex's, or, early, beyond the
// saddle, whose width shrinks like 1/sqrt(Q).
Contour WindowContour(long double shift, long double Q, long double t0, long double t1, long double share) {
    const long double x = std::clamp(std::log10(Q / 4.0L), 0.0L, 1.0L);
    const long double alpha = 0.9L - 0.45L * x;
    const long double vertex = std::max(1.7L, share * (Q - 1.5L * std::sqrt(Q) - 0.5L));
    const long double muT1 = vertex / (1.0L - std::sin(alpha));
    const long double fallen = std::acosh((1.0L + 24.0L * t1 / (muT1 * t0)) / std::sin(alpha));
    const long double stretch = std::min(fallen, 11.0L / std::sqrt(Q));
    return {shift, muT1 / t1, alpha, stretch / kNodes};
}

struct Node {
    Complex xi;
    Complex weight;  // (h/pi) xi'(u), halved at the vertex
};

std::vector<Node> ContourNodes(const Contour& c) {
    std::vector<Node> nodes(kNodes + 1);
    const long double sinA = std::sin(c.alpha), cosA = std::cos(c.alpha);
    for (int k = 0; k <= kNodes; ++k) {
        const long double u = k * c.h;
        const long double ch = std::cosh(u), sh = std::sinh(u);
        nodes[k].xi = Complex(c.shift + c.mu * (1.0L - sinA * ch), c.mu * cosA * sh);
        // xi'(u) = i mu cos(i u - alpha)
        const Complex slope = Complex(0.0L, c.mu) * Complex(cosA * ch, sinA * sh);
        nodes[k].weight = slope * (c.h / kPi) * (k == 0 ? 0.5L : 1.0L);
    }
    return nodes;
}

struct Window {
    std::vector<std::size_t> times;  // indices into t, ascending in time
    Contour contour;
    std::size_t firstNode;  // into the batch of all windows' nodes
};

// Below e^-20000 not even the smallest denormal is left of R, whatever its
// prefactor: no light has arrived that the format could hold.
constexpr long double kNoLightYet = 20000.0L;

// One term w_k e^(xi_k t) R_k of the sum, formed without e^(xi t) itself: the
// early windows put the vertex so far right that it alone could overflow
// where R_k is correspondingly small.
struct Term {
    long double im;         // its imaginary part, what the sum adds up
    long double size;       // |w_k e^(xi_k t) R_k|
    long double inherited;  // |w_k e^(xi_k t)| times R_k's error estimate
};

// e^(logScale + i phase) as 2^exponent mantissa (mantissa in [1, 2)) times
// the phasor (re, im), which no logarithm of a term can overflow; a term is
// then formed from it with products and a binary scaling alone.
struct ScaledExp {
    long double mantissa = 0.0L;
    int exponent = 0;
    long double re = 0.0L, im = 0.0L;

    ScaledExp() = default;
    ScaledExp(long double logScale, long double phase) {
        constexpr long double kLn2 = 0.693147180559945309417232121458176568L;
        const long double whole = std::floor(logScale / kLn2);
        exponent = static_cast<int>(std::clamp(whole, -70000.0L, 70000.0L));
        mantissa = std::exp(logScale - whole * kLn2);
        re = std::cos(phase);
        im = std::sin(phase);
    }
    Term Of(const ComplexValue& value) const {
        const long double imaginary = re * value.R.imag() + im * value.R.real();
        return {std::ldexp(mantissa * imaginary, exponent), std::ldexp(mantissa * std::abs(value.R), exponent),
                std::ldexp(mantissa * value.error, exponent)};
    }
};

Term TermAt(const Node& node, const ComplexValue& value, long double t) {
    return ScaledExp(node.xi.real() * t + std::log(std::abs(node.weight)), node.xi.imag() * t + std::arg(node.weight))
        .Of(value);
}

// The sums of every window, with their estimates, for the times `order`
// (indices into t, ascending in time), all nodes evaluated at once; out[j] for
// the j-th of the transforms' values.
void InvertInWindows(const LaplaceTransforms& transforms, std::size_t count, const LaplaceInversionScales& scales,
                     std::span<const long double> t, const std::vector<std::size_t>& order, const Widths& widths,
                     unsigned threads, std::size_t derivatives, std::vector<std::vector<TimeValue>>& out,
                     const std::vector<std::vector<long double>>* toBeat = nullptr,
                     const std::vector<long double>* peaks = nullptr, const TimesWanted* wanted = nullptr) {
    std::vector<Window> windows;
    std::vector<Node> nodes;
    for (std::size_t next = 0; next < order.size();) {
        const long double t0 = t[order[next]];
        const long double Q = scales.arrival / t0;
        const long double t1 = t0 * WindowRatio(Q, widths);
        Window window;
        while (next < order.size() && t[order[next]] <= t1) window.times.push_back(order[next++]);
        window.contour = WindowContour(scales.shift, Q, t0, t1, widths.vertex);
        window.firstNode = nodes.size();
        const std::vector<Node> own = ContourNodes(window.contour);
        nodes.insert(nodes.end(), own.begin(), own.end());
        windows.push_back(std::move(window));
    }

    // Every node of every window on whichever core is free; each starts with
    // clear flags, so that a fault is charged to the node that raised it.
    // The vertices first: a term of the sum matters only against theirs, so
    // every other node need be no better than 1e-13 of its window's vertex
    // term at the window's first time, where the others weigh most against it
    // (all lie left of it). 28 such errors stay within 3e-12 of that term,
    // as 1e-12 of each value would keep them within 1e-12 of the terms' sum.
    // Where the curves' peaks are known, no node need be better than 1e-15
    // of the peak, weighted as it enters the sum at the window's time where
    // it weighs most: 29 such errors stay within 3e-14 of the peak, a third
    // of the least any time aims at. This is what lets a vertex whose value
    // cancels beyond any precision (the first light) stop early.
    std::vector<std::size_t> windowOf(nodes.size());
    for (std::size_t w = 0; w < windows.size(); ++w)
        for (int k = 0; k <= kNodes; ++k) windowOf[windows[w].firstNode + k] = w;
    // A transform that no time of a window wants needs nothing there.
    const auto unwanted = [&](std::size_t w, std::size_t j) {
        if (!wanted) return false;
        for (const std::size_t i : windows[w].times)
            if ((*wanted)[j][i]) return false;
        return true;
    };
    const auto peakFloor = [&](std::size_t k, std::size_t j) {
        if (unwanted(windowOf[k], j)) return 1e300L;
        if (!peaks || !((*peaks)[j] > 0.0L)) return 0.0L;
        const Window& window = windows[windowOf[k]];
        const long double time = nodes[k].xi.real() > 0.0L ? t[window.times.back()] : t[window.times.front()];
        const long double logEnough =
            std::log(1e-15L * (*peaks)[j]) - std::log(std::abs(nodes[k].weight)) - nodes[k].xi.real() * time;
        return logEnough > 690.0L ? 1e300L : std::exp(logEnough);
    };
    std::vector<std::vector<ComplexValue>> values(nodes.size());
    const auto evaluate = [&](std::size_t k, std::span<const long double> enough) {
        ClearFloatingPointFlags();
        std::vector<ComplexValue> value = transforms(nodes[k].xi, enough);
        if (value.size() != count)
            throw RunError("Die Laplace-Transformierte lieferte " + std::to_string(value.size()) + " statt " +
                               std::to_string(count) + " Werte",
                           "The Laplace transform gave " + std::to_string(value.size()) + " values instead of " +
                               std::to_string(count));
        for (ComplexValue& one : value) CheckFloatingPoint(one);
        values[k] = std::move(value);
    };
    ForEachIndex(
        windows.size(),
        [&](std::size_t w) {
            std::vector<long double> enough(count, 0.0L);
            for (std::size_t j = 0; j < count; ++j) enough[j] = peakFloor(windows[w].firstNode, j);
            evaluate(windows[w].firstNode, enough);
        },
        threads);
    // Taken again, a window is of use only where it can beat the estimate
    // its times have: the vertex's own error, weighted as it enters the sum,
    // is a part of every estimate the window can give. Where that part alone
    // reaches what is to be beaten at every time and for every transform (a
    // vertex whose value cancels beyond any precision, on the head's first
    // light), the window's other nodes are not taken.
    std::vector<bool> skipped(windows.size(), false);
    if (toBeat)
        for (std::size_t w = 0; w < windows.size(); ++w) {
            const Node& vertex = nodes[windows[w].firstNode];
            const std::vector<ComplexValue>& atVertex = values[windows[w].firstNode];
            bool useless = true;
            for (std::size_t j = 0; j < count && useless; ++j)
                for (const std::size_t i : windows[w].times)
                    if (TermAt(vertex, atVertex[j], t[i]).inherited < (*toBeat)[j][i]) {
                        useless = false;
                        break;
                    }
            skipped[w] = useless;
        }
    std::vector<std::size_t> others;
    for (std::size_t k = 0; k < nodes.size(); ++k)
        if (k != windows[windowOf[k]].firstNode && !skipped[windowOf[k]]) others.push_back(k);
    ForEachIndex(
        others.size(),
        [&](std::size_t index) {
            const std::size_t k = others[index];
            const Window& window = windows[windowOf[k]];
            const Node& vertex = nodes[window.firstNode];
            const std::vector<ComplexValue>& atVertex = values[window.firstNode];
            const long double first = t[window.times.front()];
            std::vector<long double> enough(count, 0.0L);
            for (std::size_t j = 0; j < count; ++j) {
                enough[j] = peakFloor(k, j);
                // Only a vertex value that holds its own size sets a floor.
                long double size = atVertex[j].error <= 0.1L * std::abs(atVertex[j].R) ? std::abs(atVertex[j].R) : 0.0L;
                if (derivatives > 0 && j > 0 && atVertex[0].error <= 0.1L * std::abs(atVertex[0].R))
                    size = std::max(size, std::abs(atVertex[0].R));
                if (!(size > 0.0L)) continue;
                const long double logEnough = std::log(1e-13L) + std::log(std::abs(vertex.weight)) + std::log(size) -
                                              std::log(std::abs(nodes[k].weight)) +
                                              (vertex.xi.real() - nodes[k].xi.real()) * first;
                enough[j] = std::max(enough[j], logEnough > 690.0L ? 1e300L : std::exp(logEnough));
            }
            evaluate(k, enough);
        },
        threads);

    std::vector<ScaledExp> factors;
    for (std::size_t w = 0; w < windows.size(); ++w) {
        const Window& window = windows[w];
        if (skipped[w]) {
            for (std::size_t j = 0; j < count; ++j)
                for (const std::size_t i : window.times)
                    out[j][i] = {0.0L, std::numeric_limits<long double>::infinity()};
            continue;
        }
        const Node* node = nodes.data() + window.firstNode;
        // w_k e^(xi_k t) at each node and time once for every transform, as
        // 2^exponent mantissa times a phasor: the transforms' terms are then
        // products, where each term's own logarithms, exponentials and sine
        // were a third of a Jacobian's time with its seventeen transforms.
        const std::size_t T = window.times.size();
        factors.resize(T * (kNodes + 1));
        for (int k = 0; k <= kNodes; ++k) {
            const long double logWeight = std::log(std::abs(node[k].weight));
            const long double argWeight = std::arg(node[k].weight);
            for (std::size_t n = 0; n < T; ++n) {
                const long double time = t[window.times[n]];
                factors[n * (kNodes + 1) + k] =
                    ScaledExp(node[k].xi.real() * time + logWeight, node[k].xi.imag() * time + argWeight);
            }
        }
        for (std::size_t j = 0; j < count; ++j)
            for (std::size_t n = 0; n < T; ++n) {
                const std::size_t i = window.times[n];
                long double sum = 0.0L, coarse = 0.0L, spread = 0.0L, inherited = 0.0L, last = 0.0L, previous = 0.0L;
                for (int k = 0; k <= kNodes; ++k) {
                    const Term term = factors[n * (kNodes + 1) + k].Of(values[window.firstNode + k][j]);
                    sum += term.im;
                    if (k % 2 == 0) coarse += term.im;
                    spread += term.size;
                    inherited += term.inherited;
                    if (k == kNodes - 1) previous = term.size;
                    if (k == kNodes) last = term.size;
                }
                // Every other node: the rule with twice the step; its weights
                // are twice as large, the vertex's included.
                coarse *= 2.0L;
                // The error of the trapezoidal rule falls like e^(-c/h), so
                // halving the step squares it relative to the integrand's size:
                // the fine rule's error is about the coarse one's squared over
                // the spread.
                const long double difference = std::fabs(sum - coarse);
                const long double discretisation = spread > 0.0L ? difference * (difference / spread) : 0.0L;
                // Beyond the last node the terms fall off faster than
                // geometrically: at most as their last ratio.
                const long double q = previous > 0.0L ? last / previous : 0.0L;
                const long double tail = q < 1.0L ? last * q / (1.0L - q) : kNodes * last;
                const long double rounding = 4.0L * (kNodes + 1) * kEpsilon * spread;
                out[j][i] = {sum, inherited + discretisation + tail + rounding};
            }
    }
    for (std::vector<TimeValue>& one : out) CheckFloatingPoint(one);
}

// What every value aims at: a tenth of what it promises, 1e-9 of R(t) or
// 1e-13 of its curve's peak, whichever is larger; the times that miss it for
// any of the transforms.
std::vector<std::size_t> Unmet(const std::vector<std::vector<TimeValue>>& out, const std::vector<long double>& peaks,
                               const std::vector<std::size_t>& order, std::size_t derivatives,
                               std::vector<std::vector<bool>>& missed, const TimesWanted* wanted = nullptr) {
    missed.assign(out.size(), std::vector<bool>(out.empty() ? 0 : out[0].size(), false));
    const auto sizeOf = [&](std::size_t j, std::size_t i) {
        return std::max(std::fabs(out[j][i].R), 1e-4L * peaks[j]);
    };
    if (derivatives == 0) {
        for (std::size_t j = 0; j < out.size(); ++j)
            for (const std::size_t i : order)
                if (out[j][i].error > 1e-9L * sizeOf(j, i)) missed[j][i] = true;
    } else {
        // R, then scale dR/dp, then R + scale dR/dp: a derivative is
        // vouched for against the larger of its size and R's, taken directly
        // or as the difference of the last two, whichever meets that.
        for (const std::size_t i : order) {
            if (out[0][i].error > 1e-9L * sizeOf(0, i)) missed[0][i] = true;
            for (std::size_t p = 1; p <= derivatives; ++p) {
                const long double aim = 1e-9L * std::max(sizeOf(p, i), sizeOf(0, i));
                const bool direct = out[p][i].error <= aim;
                const bool difference = out[derivatives + p][i].error + out[0][i].error <= aim;
                if (!direct && !difference) missed[p][i] = missed[derivatives + p][i] = true;
            }
        }
    }
    if (wanted)
        for (std::size_t j = 0; j < out.size(); ++j)
            for (const std::size_t i : order)
                if (!(*wanted)[j][i]) missed[j][i] = false;
    std::vector<std::size_t> unmet;
    for (const std::size_t i : order)
        for (std::size_t j = 0; j < out.size(); ++j)
            if (missed[j][i]) {
                unmet.push_back(i);
                break;
            }
    return unmet;
}

// A value good to 1e-9 of itself: only such a value says how large the curve
// gets. An early value that is all rounding may come out far larger than the
// whole curve, with an estimate to match.
bool HoldsItsOwnSize(const TimeValue& value) { return value.error <= 1e-9L * std::fabs(value.R); }

// The largest value of each curve that holds its own size, and where.
std::vector<CurvePeak> PeaksOf(const std::vector<std::vector<TimeValue>>& out, std::span<const long double> t,
                               const std::vector<std::size_t>& order, const TimesWanted* wanted = nullptr) {
    std::vector<CurvePeak> peaks(out.size(), CurvePeak{0.0L, 0.0L, false});
    for (std::size_t j = 0; j < out.size(); ++j) {
        std::size_t best = order.size(), first = order.size(), last = order.size();
        for (std::size_t k = 0; k < order.size(); ++k) {
            const TimeValue& value = out[j][order[k]];
            if (!HoldsItsOwnSize(value) || (wanted && !(*wanted)[j][order[k]])) continue;
            if (first == order.size()) first = k;
            last = k;
            if (best == order.size() || std::fabs(value.R) > std::fabs(out[j][order[best]].R)) best = k;
        }
        if (best == order.size()) continue;
        peaks[j].R = std::fabs(out[j][order[best]].R);
        peaks[j].t = t[order[best]];
        // A curve rises to one peak and falls away: a largest value with a
        // smaller one on either side has the peak between them.
        peaks[j].bracketed = best != first && best != last;
    }
    return peaks;
}

// The peak of e^(-A/t) t^(-5/2) e^(shift t), the half-space's curve that the
// scales describe.
long double PeakTime(const LaplaceInversionScales& scales) {
    const long double decay = std::max(0.0L, -scales.shift);
    return decay > 0.0L ? (std::sqrt(6.25L + 4.0L * decay * scales.arrival) - 2.5L) / (2.0L * decay)
                        : scales.arrival / 2.5L;
}

// Times around it, over a factor of 6 each way: a layered curve peaks
// within that. Two windows or so.
std::vector<long double> PeakProbes(const LaplaceInversionScales& scales) {
    const long double tPeak = PeakTime(scales);
    std::vector<long double> probes;
    for (int k = -8; k <= 8; ++k) probes.push_back(tPeak * std::pow(1.25L, static_cast<long double>(k)));
    return probes;
}

}  // namespace

std::vector<std::vector<TimeValue>> InvertLaplaceTransforms(
    const std::function<std::vector<ComplexValue>(std::complex<long double>)>& transforms, std::size_t count,
    const LaplaceInversionScales& scales, std::span<const long double> t, unsigned threads,
    std::vector<CurvePeak>* peaksOut, std::size_t derivatives) {
    return InvertLaplaceTransforms(
        [&transforms](std::complex<long double> xi, std::span<const long double>) { return transforms(xi); }, count,
        scales, t, threads, peaksOut, derivatives);
}

std::vector<std::vector<TimeValue>> InvertLaplaceTransforms(
    const LaplaceTransforms& transforms, std::size_t count,
    const LaplaceInversionScales& scales, std::span<const long double> t, unsigned threads,
    std::vector<CurvePeak>* peaksOut, std::size_t derivatives, std::span<const long double> knownPeaks,
    const TimesWanted* wanted) {
    std::vector<std::vector<TimeValue>> out(count, std::vector<TimeValue>(t.size(), TimeValue{0.0L, 0.0L}));
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (std::isnan(t[i]))
            throw RunError("Die Zeit t = " + Decimal(t[i], 10) + " ns ist keine Zahl",
                           "The time t = " + Decimal(t[i], 10) + " ns is not a number");
        if (t[i] > 0.0L && std::isfinite(t[i]) && scales.arrivalBound / t[i] <= kNoLightYet) order.push_back(i);
    }
    if (peaksOut) peaksOut->assign(count, CurvePeak{0.0L, 0.0L, false});
    if (count == 0) return out;
    std::stable_sort(order.begin(), order.end(), [&t](std::size_t a, std::size_t b) { return t[a] < t[b]; });
    std::vector<long double> known(knownPeaks.begin(), knownPeaks.end());
    known.resize(count, 0.0L);
    InvertInWindows(transforms, count, scales, t, order, kFirstWidths, threads, derivatives, out, nullptr,
                    knownPeaks.empty() ? nullptr : &known, wanted);

    // Each curve's peak, from its own times where they enclose it, or else
    // from times around where it should be as well, inverted apart so that
    // the times asked for keep their windows.
    std::vector<CurvePeak> peaks = PeaksOf(out, t, order, wanted);
    std::vector<long double> peakValues(count);
    const auto knownPeak = [&](std::size_t j) { return j < knownPeaks.size() ? knownPeaks[j] : 0.0L; };
    for (std::size_t j = 0; j < count; ++j) peakValues[j] = std::max(peaks[j].R, knownPeak(j));
    const bool enclosed =
        !knownPeaks.empty() ||
        std::all_of(peaks.begin(), peaks.end(), [](const CurvePeak& peak) { return peak.bracketed; });
    // The times asked for set a floor below the peak, which may only make
    // the aim stricter: they are enough unless a value misses the aim against
    // them, or they all lie a factor of 10 or more from where the peak should
    // be (times in ps, say), when a caller wants to know how far.
    const std::vector<long double> probes = PeakProbes(scales);
    const long double tPeak = probes[probes.size() / 2];
    const bool allFar = std::all_of(order.begin(), order.end(), [&](std::size_t i) {
        return t[i] > 10.0L * tPeak || t[i] < 0.1L * tPeak;
    });
    std::vector<std::vector<bool>> missedNow;
    if (peaksOut && !order.empty() && !enclosed &&
        (allFar || !Unmet(out, peakValues, order, derivatives, missedNow, wanted).empty())) {
        std::vector<std::size_t> probeOrder(probes.size());
        for (std::size_t i = 0; i < probes.size(); ++i) probeOrder[i] = i;
        std::vector<std::vector<TimeValue>> around(count, std::vector<TimeValue>(probes.size(), TimeValue{0.0L, 0.0L}));
        InvertInWindows(transforms, count, scales, probes, probeOrder, kFirstWidths, threads, derivatives, around);
        const std::vector<CurvePeak> more = PeaksOf(around, probes, probeOrder);
        for (std::size_t j = 0; j < count; ++j)
            if (!peaks[j].bracketed && more[j].R > peaks[j].R) peaks[j] = more[j];
        for (std::size_t j = 0; j < count; ++j) peakValues[j] = std::max(peaks[j].R, knownPeak(j));
    }

    // Times whose estimate misses the aim are taken again in narrower
    // windows, which shorten the contour (late) or hold the spread lower
    // (early); the better estimate is kept.
    Widths widths = kFirstWidths;
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::vector<bool>> missed;
        const std::vector<std::size_t> unmet = Unmet(out, peakValues, order, derivatives, missed, wanted);
        if (unmet.empty()) break;
        widths = {std::sqrt(widths.lateRatio), 0.5L * widths.spread, pass == 0 ? 0.5L : 0.35L};
        std::vector<std::vector<TimeValue>> again(count, std::vector<TimeValue>(t.size(), TimeValue{0.0L, 0.0L}));
        // What a value taken again must beat to be kept.
        std::vector<std::vector<long double>> toBeat(count, std::vector<long double>(t.size(), 0.0L));
        for (std::size_t j = 0; j < count; ++j)
            for (const std::size_t i : unmet)
                if (missed[j][i]) toBeat[j][i] = out[j][i].error;
        InvertInWindows(transforms, count, scales, t, unmet, widths, threads, derivatives, again, &toBeat,
                        &peakValues, wanted);
        // A transform keeps what it had where it met the aim.
        for (std::size_t j = 0; j < count; ++j)
            for (const std::size_t i : unmet)
                if (missed[j][i] && again[j][i].error < out[j][i].error) out[j][i] = again[j][i];
    }
    if (peaksOut) {
        // What the windows taken again added to the curves' own times.
        const std::vector<CurvePeak> own = PeaksOf(out, t, order, wanted);
        for (std::size_t j = 0; j < count; ++j)
            if (own[j].R > peaks[j].R) peaks[j] = own[j];
        *peaksOut = std::move(peaks);
    }
    return out;
}

BandedInversion InvertFromThePeakDown(const LaplaceTransforms& transforms, std::size_t count,
                                      const LaplaceInversionScales& scales, std::span<const long double> t,
                                      unsigned threads, std::size_t derivatives, const FirstLightBelow& below,
                                      std::span<const CurvePeak> known) {
    // First the times up to where the curve has risen to about a per cent
    // of its peak (Q = A/t up to 10), which say how large the curves get,
    // then ever earlier ones, held to those peaks, in bands that one window
    // each can serve (a band reaches down from its latest time t1 to the
    // earliest time whose window would reach t1), and that reach no more than
    // a little beyond where the curve should fall below 1e-12 of its peak,
    // that the descent stops soon after the floor: the head's earliest
    // windows cost most, and once the peak is known no node need be better
    // than it asks.
    constexpr long double kPeakBand = 10.0L;
    const auto early = [&](long double time) {
        return std::isfinite(time) && time > 0.0L && scales.arrival / time > kPeakBand;
    };
    const auto reach = [&](long double time) { return time * WindowRatio(scales.arrival / time, kFirstWidths); };
    std::vector<std::size_t> band, descending;
    for (std::size_t i = 0; i < t.size(); ++i) (early(t[i]) ? descending : band).push_back(i);
    std::stable_sort(descending.begin(), descending.end(), [&t](std::size_t a, std::size_t b) { return t[a] > t[b]; });
    // Early times that one window from them would serve with the whole first
    // band go with it: a band of their own would cost a window of its own.
    long double bandEnd = 0.0L;
    for (const std::size_t i : band)
        if (std::isfinite(t[i]) && t[i] > 0.0L) bandEnd = std::max(bandEnd, t[i]);
    std::size_t next = 0;
    while (bandEnd > 0.0L && next < descending.size() && reach(t[descending[next]]) >= bandEnd)
        band.push_back(descending[next++]);
    BandedInversion result{
        std::vector<std::vector<TimeValue>>(count, std::vector<TimeValue>(t.size(), TimeValue{0.0L, 0.0L})),
        std::vector<CurvePeak>(count, CurvePeak{0.0L, 0.0L, false}), std::vector<bool>(t.size(), false)};
    bool peaksFound = known.size() == count;
    if (peaksFound) result.peaks.assign(known.begin(), known.end());
    long double floorGuess = 0.0L;  // [ns], 0 while there is none
    for (;;) {
        if (!band.empty()) {
            std::vector<long double> times;
            for (const std::size_t i : band) times.push_back(t[i]);
            std::vector<long double> known(count);
            for (std::size_t j = 0; j < count; ++j) known[j] = result.peaks[j].R;
            std::vector<CurvePeak> peaks;
            const std::vector<std::vector<TimeValue>> inverted = InvertLaplaceTransforms(
                transforms, count, scales, times, threads, &peaks, derivatives,
                peaksFound ? std::span<const long double>(known) : std::span<const long double>());
            for (std::size_t j = 0; j < count; ++j)
                if (!peaksFound || peaks[j].R > result.peaks[j].R) result.peaks[j] = peaks[j];
            peaksFound = true;
            bool found = false;
            std::vector<TimeValue> at(count);
            long double earliest = 0.0L, atEarliest = 0.0L;
            for (std::size_t k = 0; k < band.size(); ++k) {
                for (std::size_t j = 0; j < count; ++j) at[j] = result.values[j][band[k]] = inverted[j][k];
                result.taken[band[k]] = true;
                if (times[k] > 0.0L && times[k] < result.peaks[0].t && below(at, result.peaks)) found = true;
                const TimeValue& R = inverted[0][k];
                if (times[k] > 0.0L && R.R > 0.0L && R.error < 0.1L * R.R && (earliest == 0.0L || times[k] < earliest)) {
                    earliest = times[k];
                    atEarliest = R.R;
                }
            }
            if (found) break;
            // Where R would reach the floor if it fell like e^(-Q) before
            // the band's earliest value it holds: a half-space's falls more
            // slowly (as Q^(5/2) e^(-Q)), and a layered stack's first light
            // may differ, so this is a guess, of where to look.
            const long double floor = 1e-12L * result.peaks[0].R;
            if (earliest > 0.0L && atEarliest > floor)
                floorGuess = scales.arrival / (scales.arrival / earliest + std::log(atEarliest / floor));
            else if (earliest > 0.0L)
                floorGuess = earliest;
        }
        if (next == descending.size()) break;
        const long double latest = t[descending[next]];
        // reach() grows with time: bisection in log t for reach(t) = latest.
        long double lowest = latest / kFirstWidths.lateRatio, highest = latest;
        for (int k = 0; k < 60 && highest > lowest * (1.0L + 1e-12L); ++k) {
            const long double middle = std::sqrt(lowest * highest);
            (reach(middle) >= latest ? highest : lowest) = middle;
        }
        // No more than 1.5 times beyond the guess, and near it or past it
        // in short steps (a time on a grid there is in): the descent should
        // stop there.
        if (floorGuess > 0.0L)
            highest = std::max(highest, (latest <= 1.5L * floorGuess ? latest / 1.25L : floorGuess / 1.5L) *
                                            (1.0L - 1e-9L));
        // What is left below a short step would be a window of its own for a
        // time or two: where this band's window, begun from the earliest of
        // them, serves them all, they go with it.
        const long double earliest = t[descending.back()];
        if (earliest >= highest / 1.25L && reach(earliest) >= latest) highest = earliest;
        band.clear();
        while (next < descending.size() && t[descending[next]] >= highest) band.push_back(descending[next++]);
    }
    return result;
}

std::vector<TimeValue> InvertLaplaceTransform(const std::function<ComplexValue(std::complex<long double>)>& transform,
                                              const LaplaceInversionScales& scales, std::span<const long double> t,
                                              unsigned threads) {
    return InvertLaplaceTransforms(
               [&transform](std::complex<long double> xi) { return std::vector<ComplexValue>{transform(xi)}; }, 1,
               scales, t, threads)[0];
}

namespace {

long double IndexOf(const MediumModel& model, std::int32_t i) { return model.n[i] == 0.0L ? 1.4L : model.n[i]; }

// The lowest eigenvalue of the depth problem with each layer's absorption
// mua_i + xi n_i/c, which may be negative: within each layer the problem is
// -u'' + (absorption_i/D_i) u = lambda u, and the interfaces do not see the
// absorption, so lifting every absorption_i/D_i by the same amount lifts
// lambda by it, and the lifted stack absorbs nowhere negatively.
long double LowestEigenvalue(const MediumModel& model, long double xi) {
    MediumModel lifted = model;
    long double lift = 0.0L;
    for (std::int32_t i = 0; i < model.layerCount; ++i) {
        lifted.mua[i] = model.mua[i] + xi * IndexOf(model, i) / kSpeedOfLight;
        lift = std::max(lift, -lifted.mua[i] / model.D[i]);
    }
    for (std::int32_t i = 0; i < model.layerCount; ++i)
        lifted.mua[i] = std::max(0.0L, lifted.mua[i] + lift * model.D[i]);
    const long double kappa = LowestPole(MergedStack(lifted));
    return kappa * kappa - lift;
}

}  // namespace

std::vector<LaplaceInversionScales> TimeDomainScales(const MediumModel& model, std::span<const long double> rho) {
    // The transform is singular where the depth problem, each layer's
    // absorption being mua_i + xi n_i/c, has the eigenvalue 0 (a pole of F
    // reaching s = 0), and further left. The eigenvalue grows with xi, at a
    // rate between the least and the largest r_i = n_i/(c D_i); at
    // xi_b = -min mua_i c/n_i every absorption is still non-negative and it is
    // kappa^2 >= 0, so it reaches 0 between xi_b - kappa^2/r_min and
    // xi_b - kappa^2/r_max. In a thick stack that is xi_b itself; in a thin one
    // the light lost through the bottom moves it well to the left, and with it
    // the rate at which R dies away late. The contour's focus goes there, so
    // that the late times' terms fall as fast as R itself.
    long double slowest = 0.0L, fastest = 0.0L, edge = 0.0L, rMin = 0.0L, rMax = 0.0L;
    for (std::int32_t i = 0; i < model.layerCount; ++i) {
        const long double n = IndexOf(model, i);
        const long double speed = kSpeedOfLight / n;
        const long double decay = model.mua[i] * speed;
        const long double r = n / (kSpeedOfLight * model.D[i]);
        edge = i == 0 ? -decay : std::max(edge, -decay);
        rMin = i == 0 ? r : std::min(rMin, r);
        rMax = std::max(rMax, r);
        const long double spreading = model.D[i] * speed;
        fastest = i == 0 ? spreading : std::max(fastest, spreading);
        if (i == 0) slowest = spreading;
    }
    const long double atEdge = LowestEigenvalue(model, edge);
    long double right = edge - atEdge / rMax;  // the eigenvalue is >= 0 here
    long double left = edge - atEdge / rMin;   // and <= 0 here
    for (int i = 0; i < 64 && right - left > 1e-12L * std::fabs(right); ++i) {
        const long double middle = 0.5L * (left + right);
        (LowestEigenvalue(model, middle) >= 0.0L ? right : left) = middle;
    }
    // The first light has crossed the top layer from the source: R rises like
    // e^(-r^2/(4 D_1 v_1 t)). No path at all arrives faster than a straight one
    // through the layer where light spreads fastest.
    // What depends on the distance is only how far the light has to go.
    std::vector<LaplaceInversionScales> scales;
    for (const long double r : rho) {
        const long double r2 = r * r + model.z0 * model.z0;
        scales.push_back({right, r2 / (4.0L * slowest), r2 / (4.0L * fastest)});
    }
    return scales;
}

LaplaceInversionScales TimeDomainScales(const MediumModel& model, long double rho) {
    const long double distance[1] = {rho};
    return TimeDomainScales(model, distance)[0];
}

std::vector<TimeValue> TimeResolvedEstimate(const MediumModel& model, long double rho, std::span<const long double> t,
                                            unsigned threads) {
    const PreparedStack prepared = PrepareStack(model);
    const long double distance[1] = {rho};
    return InvertLaplaceTransform(
        [&prepared, &distance](std::complex<long double> xi) {
            return LaplaceDomainEstimates(prepared, distance, xi)[0];
        },
        TimeDomainScales(model, rho), t, threads);
}

namespace {

// What a value promises: 1e-8 of R(t) or 1e-12 of the curve's peak, whichever
// is larger; it is returned where ten times its estimate stays within that.
bool Vouched(const TimeValue& value, long double peak) {
    return 10.0L * value.error <= std::max(1e-8L * std::fabs(value.R), 1e-12L * peak);
}

// A value vouched to lie below 1e-12 of the peak, with its estimate.
bool BelowTheFloor(const TimeValue& value, long double peak) {
    return std::fabs(value.R) + 10.0L * value.error <= 1e-12L * peak;
}

RunError Unvouched(long double rho, long double t, const TimeValue& value) {
    ClearFloatingPointFlags();
    const long double size = std::fabs(value.R);
    const bool distinct = size > value.error;
    const std::string relative = distinct ? Decimal(value.error / size, 2) : std::string();
    const std::string bounds = Decimal(value.R, 3) + " ± " + Decimal(value.error, 2) + " 1/(mm² ns))";
    const std::string where = Decimal(rho, 10) + " mm ";
    const std::string when = Decimal(t, 10) + " ns ";
    return RunError("Die Reflexion im Abstand rho = " + where + "zur Zeit t = " + when +
                        "lässt sich nicht verlässlich berechnen: " +
                        (distinct ? "der geschätzte relative Fehler beträgt " + relative
                                  : "der Wert ist nicht von 0 zu unterscheiden (" + bounds),
                    "The reflectance at the distance rho = " + where + "at the time t = " + when +
                        "cannot be computed reliably: " +
                        (distinct ? "the estimated relative error is " + relative
                                  : "the value cannot be told from 0 (" + bounds));
}

// What the late times' shared inversion left one distance: its values at
// the times it vouches for, and the largest of those it holds.
struct LateValues {
    std::vector<TimeValue> values;  // per time
    std::vector<bool> taken;        // vouched for there
    CurvePeak peak{0.0L, 0.0L, false};
};

// Up to where a curve's times are late: Q = A/t up to 4, where a window's
// contour is the same whatever the distance (its vertex 1.7/t1 right of the
// shift, alpha 0.9), so that every distance can share its nodes.
constexpr long double kLate = 4.0L;

// The times of every distance where it is late, inverted together on shared
// contours, each node's values on one KernelPath for all distances.
std::vector<LateValues> LateTimes(const PreparedStack& prepared, std::span<const long double> rho,
                                  const std::vector<LaplaceInversionScales>& scales, std::span<const long double> t,
                                  unsigned threads) {
    const std::size_t m = rho.size();
    std::vector<LateValues> late(m);
    for (LateValues& one : late) {
        one.values.assign(t.size(), TimeValue{0.0L, 0.0L});
        one.taken.assign(t.size(), false);
    }
    const SharedLateTimes shared = LateTimesOf(rho, scales, t);
    if (shared.index.empty()) return late;
    const std::vector<std::size_t>& index = shared.index;
    const std::vector<long double>& times = shared.times;
    const TimesWanted& wanted = shared.wanted;
    const KernelPath path(prepared, rho);
    const std::vector<std::vector<TimeValue>> inverted = InvertLaplaceTransforms(
        [&path](std::complex<long double> xi, std::span<const long double> enough) { return path.Values(xi, enough); },
        m, shared.scales, times, threads, nullptr, 0, {}, &wanted);
    for (std::size_t j = 0; j < m; ++j) {
        // The largest value that holds its own size, the peak if there are
        // such values on either side of it.
        std::size_t best = times.size(), first = times.size(), last = times.size();
        for (std::size_t k = 0; k < times.size(); ++k) {
            if (!wanted[j][k] || !HoldsItsOwnSize(inverted[j][k])) continue;
            if (first == times.size()) first = k;
            last = k;
            if (best == times.size() || std::fabs(inverted[j][k].R) > std::fabs(inverted[j][best].R)) best = k;
        }
        if (best == times.size()) continue;
        late[j].peak = {std::fabs(inverted[j][best].R), times[best], best != first && best != last};
        // Vouched for against that, which the peak can only exceed.
        for (std::size_t k = 0; k < times.size(); ++k)
            if (wanted[j][k] && Vouched(inverted[j][k], late[j].peak.R)) {
                late[j].values[index[k]] = inverted[j][k];
                late[j].taken[index[k]] = true;
            }
    }
    return late;
}

// One distance's curve: its late values as given, every other time from the
// peak down on its own contours.
TimeCurve CurveOf(const PreparedStack& prepared, long double rho, const LaplaceInversionScales& scales,
                  std::span<const long double> t, unsigned threads, const LateValues& late) {
    const long double distance[1] = {rho};
    const LaplaceTransforms transform = [&prepared, &distance](std::complex<long double> xi,
                                                              std::span<const long double> enough) {
        return LaplaceDomainEstimates(prepared, distance, xi, enough);
    };
    // The late values stand; the rest are taken as ever, held to the largest
    // late value at least (which is the peak where late times enclose it).
    std::vector<std::size_t> rest;
    std::vector<long double> restTimes;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (!late.taken[i]) {
            rest.push_back(i);
            restTimes.push_back(t[i]);
        }
    const std::vector<CurvePeak> known =
        late.peak.R > 0.0L ? std::vector<CurvePeak>{late.peak} : std::vector<CurvePeak>{};
    const BandedInversion banded = InvertFromThePeakDown(
        transform, 1, scales, restTimes, threads, 0,
        [](const std::vector<TimeValue>& at, const std::vector<CurvePeak>& peaks) {
            return Vouched(at[0], peaks[0].R) && BelowTheFloor(at[0], peaks[0].R);
        },
        known);
    std::vector<TimeValue> values = late.values;
    std::vector<bool> taken = late.taken;
    for (std::size_t k = 0; k < rest.size(); ++k) {
        values[rest[k]] = banded.values[0][k];
        taken[rest[k]] = banded.taken[k];
    }
    const CurvePeak best = banded.peaks[0];
    const long double peak = best.R;
    TimeCurve curve{std::vector<long double>(t.size()), {}, peak, best.t};

    // On the rising edge the curve grows with time: a value vouched to lie
    // below 1e-12 of the peak bounds every earlier one, which is then given
    // as 0, however badly the sums cancel there. Where the times asked
    // for hold no such value before one that is not vouched for, times
    // between the two are tried for one.
    long double floorTime = 0.0L;  // the latest such time found
    long double firstAbove = curve.peakTime;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (!taken[i] || !(t[i] < curve.peakTime) || !Vouched(values[i], peak)) continue;
        if (BelowTheFloor(values[i], peak)) floorTime = std::max(floorTime, t[i]);
    }
    long double latestUnvouched = 0.0L;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (t[i] < curve.peakTime && t[i] > floorTime && !Vouched(values[i], peak))
            latestUnvouched = std::max(latestUnvouched, t[i]);
    if (latestUnvouched > 0.0L) {
        for (std::size_t i = 0; i < t.size(); ++i)
            if (t[i] > latestUnvouched && t[i] < firstAbove && Vouched(values[i], peak)) firstAbove = t[i];
        std::vector<long double> between;
        constexpr int kTries = 8;
        for (int k = 0; k < kTries; ++k)
            between.push_back(latestUnvouched * std::pow(firstAbove / latestUnvouched, (k + 0.5L) / kTries));
        const long double known[1] = {peak};
        const std::vector<TimeValue> tried =
            InvertLaplaceTransforms(transform, 1, scales, between, threads, nullptr, 0, known)[0];
        for (std::size_t k = 0; k < between.size(); ++k)
            if (Vouched(tried[k], peak) && BelowTheFloor(tried[k], peak)) floorTime = std::max(floorTime, between[k]);
    }

    for (std::size_t i = 0; i < t.size(); ++i) {
        if (!taken[i] || t[i] < floorTime) {
            curve.R[i] = 0.0L;
        } else if (Vouched(values[i], peak)) {
            curve.R[i] = values[i].R;
        } else if (t[i] <= floorTime) {
            curve.R[i] = 0.0L;
        } else {
            curve.R[i] = std::numeric_limits<long double>::quiet_NaN();
            curve.refused.push_back({i, Unvouched(rho, t[i], values[i])});
        }
    }
    return curve;
}

}  // namespace

SharedLateTimes LateTimesOf(std::span<const long double> rho, const std::vector<LaplaceInversionScales>& scales,
                            std::span<const long double> t) {
    const std::size_t m = rho.size();
    SharedLateTimes shared;
    shared.wanted.assign(m, {});
    // A distance takes part unless every time lies a factor of 10 or more
    // from where the scales put its peak (times in ps, say): then its own
    // inversion looks for the peak around there, as ever. At rho = 0 the path
    // takes nothing itself.
    std::vector<bool> takesPart(m);
    for (std::size_t j = 0; j < m; ++j) {
        const long double tPeak = PeakTime(scales[j]);
        bool allFar = true;
        for (const long double time : t)
            if (std::isfinite(time) && time > 0.0L) allFar = allFar && (time > 10.0L * tPeak || time < 0.1L * tPeak);
        takesPart[j] = rho[j] != 0.0L && !allFar;
    }
    const auto isLate = [&](std::size_t j, long double time) {
        return takesPart[j] && scales[j].arrival / time <= kLate;
    };
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (!std::isfinite(t[i]) || !(t[i] > 0.0L)) continue;
        bool any = false;
        for (std::size_t j = 0; j < m; ++j) any = any || isLate(j, t[i]);
        if (!any) continue;
        shared.index.push_back(i);
        for (std::size_t j = 0; j < m; ++j) shared.wanted[j].push_back(isLate(j, t[i]));
    }
    if (shared.index.empty()) return shared;
    for (const std::size_t i : shared.index) shared.times.push_back(t[i]);
    // Windows shaped for the nearest distance, which are late windows for
    // every distance at the times it wants.
    shared.scales = scales[0];
    for (const LaplaceInversionScales& one : scales) {
        shared.scales.arrival = std::min(shared.scales.arrival, one.arrival);
        shared.scales.arrivalBound = std::min(shared.scales.arrivalBound, one.arrivalBound);
    }
    return shared;
}

std::vector<TimeCurve> TimeCurves(const MediumModel& model, std::span<const long double> rho,
                                          std::span<const long double> t, unsigned threads) {
    const PreparedStack prepared = PrepareStack(model);
    const std::vector<LaplaceInversionScales> scales = TimeDomainScales(model, rho);
    const std::vector<LateValues> late = LateTimes(prepared, rho, scales, t, threads);
    // The distances, and within each the transform's values along each
    // contour, are spread over the cores: a distance alone leaves cores idle
    // while each window's vertex is computed before its other nodes.
    std::vector<TimeCurve> curves(rho.size());
    ForEachIndex(
        rho.size(), [&](std::size_t j) { curves[j] = CurveOf(prepared, rho[j], scales[j], t, threads, late[j]); },
        threads);
    return curves;
}

TimeCurve TimeResolvedCurve(const MediumModel& model, long double rho, std::span<const long double> t,
                            unsigned threads) {
    const long double distance[1] = {rho};
    return std::move(TimeCurves(model, distance, t, threads)[0]);
}

std::vector<long double> TimeResolvedReflectance(const MediumModel& model, long double rho,
                                                 std::span<const long double> t, unsigned threads) {
    TimeCurve curve = TimeResolvedCurve(model, rho, t, threads);
    if (!curve.refused.empty()) throw curve.refused.front().error;
    return std::move(curve.R);
}

}  // namespace nlayered
