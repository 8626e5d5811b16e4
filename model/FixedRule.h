#pragma once
// The fixed rule's contract, for every sum that takes it: the steady state's
// 960 points (or the same to extended precision, or panels beyond them, or a
// Gauss-Legendre rule over any stretch) with their weights, the factors at
// every point on all cores with the first fault stopping them, J0 at the
// points of one distance, the sums, and what J0's and the factors' rounding
// leave in them. The tests of a sum's tail are the steady state's
// (model/SteadyFactorTable.h: FixedRuleTail, FixedRuleHolds).

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <vector>

#include "model/MediumModel.h"
#include "numerics/FloatingPoint.h"
#include "numerics/GaussLegendre.h"
#include "numerics/Parallel.h"

namespace nlayered {

// Points of s with their weights (the rule's times half the interval): the
// steady state's 960 (model/SteadyFactorTable.h) in its order, c + t_k then
// c - t_k, or another rule's in the same order.
struct FixedRule {
    long double s_max = 0.0L;  // the upper end of the points' interval
    std::vector<long double> s;
    std::vector<long double> weight;
    std::size_t outermost = 0;  // the point that stands for the factor at s_max
};

// The run's 960 points over (0, s_max).
FixedRule FixedRuleOf(const MediumModel& model);

// The same 960 points to extended precision, for the frequency domain: its
// sums cancel further than the steady state's table is written for.
FixedRule FineRuleOf(const MediumModel& model);

// The frequency domain's continuation of the 960 points beyond s_max, for the
// distances whose tail there is too large, by `reduction` at most.
FixedRule ExtensionOf(const MediumModel& model, long double s_max, long double reduction);

// `rule` over (a, b).
FixedRule RuleOver(long double a, long double b, const GaussLegendreRule<long double>& rule);

// What J0 in double precision leaves in a sum, relative to the sum of its
// terms' sizes |w f J0|: measured up to 7.5e-16 (against J0 to extended
// precision) where R has cancelled to 1e-5 of them and below. Hidden behind
// the tail beyond s_max as long as that had to be small; with the tail pushed
// out it can decide.
inline constexpr long double kBesselRounding = 1e-15L;

// What factors in double leave in a frequency-domain sum, relative to the
// same sizes: measured up to 1e-16 (against factors in extended precision, at
// 100 MHz to 3 GHz, in eight stacks, at every distance the 960 points
// resolve). Each factor alone is good to some 30 units of double's last
// place at most, where rounding the point to double moves e^(-s z0); such
// points hold little of a sum.
inline constexpr long double kFactorRounding = 5e-16L;

// The first point, in order, whose computation threw, and what it threw;
// flags raised before the computation began count as a fault at point 0.
struct FirstFault {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t index = kNone;
    std::exception_ptr error;
    explicit operator bool() const { return index != kNone; }
};

// compute(j) for every point j < count, on `threads` threads, each core
// taking chunks of points in turn. A core stops at its first fault, and no
// core starts a chunk beyond the earliest fault found so far, so that the
// first fault in order is the one returned whatever the number of cores (the
// design's hyperbolic functions overflow in a stack thick beyond their range;
// double faults where extended precision would not).
template <typename F>
FirstFault OnAllPoints(std::size_t count, unsigned threads, const F& compute) {
    FirstFault first;
    if (const int raised = RaisedFloatingPointFaults(); raised != 0) {
        first.index = 0;
        first.error = std::make_exception_ptr(FloatingPointFaultError(raised));
        SetFloatingPointMode();
        return first;
    }
    constexpr std::size_t kChunk = 16;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> earliest{FirstFault::kNone};
    std::mutex mutex;
    RunOnAllCores(
        [&] {
            for (;;) {
                const std::size_t begin = next.fetch_add(1) * kChunk;
                if (begin >= count || begin > earliest.load()) return;
                for (std::size_t j = begin; j < std::min(begin + kChunk, count); ++j) {
                    try {
                        compute(j);
                    } catch (...) {
                        const std::lock_guard<std::mutex> lock(mutex);
                        if (j < first.index) {
                            first.index = j;
                            first.error = std::current_exception();
                            earliest.store(j);
                        }
                        SetFloatingPointMode();
                        return;
                    }
                }
            }
        },
        threads);
    return first;
}

// factor(j) at every point into out, as OnAllPoints.
// False where any point faulted: then no distance takes the fixed rule,
// and the accurate path meets whatever fault is real on its own.
template <typename V, typename F>
bool FactorsOnAllCores(std::vector<V>& out, std::size_t count, unsigned threads, const F& factor) {
    out.assign(count, V(0.0L));
    return !OnAllPoints(count, threads, [&](std::size_t j) { out[j] = factor(j); });
}

// J0(s rho) at the rule's points, shared by every sum at one distance.
std::vector<long double> BesselValues(const FixedRule& rule, long double rho);

// The sum of w_j J_j part(factor_j) over the points.
template <typename V, typename Part>
auto FixedRuleSum(const FixedRule& rule, const std::vector<long double>& J, const V* factor, const Part& part) {
    decltype(part(factor[0])) S(0.0L);
    for (std::size_t j = 0; j < J.size(); ++j) S += rule.weight[j] * (J[j] * part(factor[j]));
    return S;
}
template <typename V, typename Part>
auto FixedRuleSum(const FixedRule& rule, const std::vector<long double>& J, const std::vector<V>& factor,
                  const Part& part) {
    return FixedRuleSum(rule, J, factor.data(), part);
}

}  // namespace nlayered
