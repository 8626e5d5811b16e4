// The cost of the time domain for the two-layer example: a curve of 100 times
// from 0.05 to 5 ns at each of 10 distances from 5 to 30 mm, beside the steady
// state at the same distances, and what bounds it: the number of Laplace-domain
// values the contours ask for and the cost of one. The same curves inverted
// with all ten distances on one set of contours show what sharing the nodes
// would save once a transform can give all distances' values at a node
// together; with every distance's value taken by its own back-transform it
// saves nothing.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <vector>

#include "model/DeriveModel.h"
#include "run/Library.h"
#include "model/Domains.h"
#include "model/TimeDomain.h"
#include "numerics/FloatingPoint.h"

namespace nlayered {
namespace {

const Stack kTwoLayers = {{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, 0.02L, 1.4L, 20.0L}};

MediumModel TwoLayers() {
    SetFloatingPointMode();
    return PrepareModel(kTwoLayers);
}

std::vector<long double> HundredTimes() {
    std::vector<long double> t;
    for (int k = 0; k < 100; ++k) t.push_back(0.05L * std::pow(100.0L, k / 99.0L));
    return t;
}

// Ten distances, 5 ... 30 mm, one after the other on `threads` threads (1: the
// caller's alone, 0: every core), with the number of transform values taken.
void BM_TimeDomainTenDistances(benchmark::State& state) {
    const MediumModel model = TwoLayers();
    const std::vector<long double> t = HundredTimes();
    const unsigned threads = static_cast<unsigned>(state.range(0));
    std::atomic<long> evaluations{0};
    for (auto _ : state) {
        for (int k = 0; k < 10; ++k) {
            const long double rho = 5.0L + 25.0L * k / 9.0L;
            benchmark::DoNotOptimize(InvertLaplaceTransform(
                [&](std::complex<long double> xi) {
                    evaluations.fetch_add(1, std::memory_order_relaxed);
                    return LaplaceDomainEstimate(model, rho, xi);
                },
                TimeDomainScales(model, rho), t, threads));
        }
    }
    state.counters["transforms"] =
        benchmark::Counter(static_cast<double>(evaluations.load()) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_TimeDomainTenDistances)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SteadyStateTenDistances(benchmark::State& state) {
    std::vector<long double> rho;
    for (int k = 0; k < 10; ++k) rho.push_back(5.0L + 25.0L * k / 9.0L);
    for (auto _ : state) benchmark::DoNotOptimize(ComputeReflectance(kTwoLayers, rho, 1));
}
BENCHMARK(BM_SteadyStateTenDistances)->Unit(benchmark::kMillisecond);

// The ten distances on the contours of the farthest (its light arrives last),
// each node asked once for all ten values; the counter is the number of nodes.
void BM_TimeDomainTenDistancesSharedContours(benchmark::State& state) {
    const MediumModel model = TwoLayers();
    const std::vector<long double> t = HundredTimes();
    std::vector<long double> rho;
    for (int k = 0; k < 10; ++k) rho.push_back(5.0L + 25.0L * k / 9.0L);
    LaplaceInversionScales scales = TimeDomainScales(model, rho.back());
    scales.arrivalBound = TimeDomainScales(model, rho.front()).arrivalBound;
    std::atomic<long> nodes{0};
    for (auto _ : state)
        benchmark::DoNotOptimize(InvertLaplaceTransforms(
            [&](std::complex<long double> xi) {
                nodes.fetch_add(1, std::memory_order_relaxed);
                std::vector<ComplexValue> values;
                for (const long double r : rho) values.push_back(LaplaceDomainEstimate(model, r, xi));
                return values;
            },
            rho.size(), scales, t, static_cast<unsigned>(state.range(0))));
    state.counters["nodes"] =
        benchmark::Counter(static_cast<double>(nodes.load()) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_TimeDomainTenDistancesSharedContours)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// One curve at a near, a middle and a far distance: the far ones need more
// windows before the peak.
void BM_TimeDomainOneDistance(benchmark::State& state) {
    const MediumModel model = TwoLayers();
    const std::vector<long double> t = HundredTimes();
    const long double rho = static_cast<long double>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(TimeResolvedReflectance(model, rho, t, 1));
}
BENCHMARK(BM_TimeDomainOneDistance)->Arg(5)->Arg(15)->Arg(30)->Unit(benchmark::kMillisecond);

// A window of 20 times after the peak at 15 mm (0.5 to 2.4 ns): its largest
// value lies at its first time, so the peak is not enclosed, yet every value
// is vouched for against it and no time beyond the window is taken.
void BM_TimeDomainWindowAfterThePeak(benchmark::State& state) {
    const MediumModel model = TwoLayers();
    std::vector<long double> t;
    for (int k = 0; k < 20; ++k) t.push_back(0.5L + 0.1L * k);
    for (auto _ : state) benchmark::DoNotOptimize(TimeResolvedReflectance(model, 15.0L, t, 1));
}
BENCHMARK(BM_TimeDomainWindowAfterThePeak)->Unit(benchmark::kMillisecond);

// The four-layer head from the pulse on, every 10 ps to 2 ns, at 10 and 30
// mm: below the weakly scattering fluid layer's guided mode the early
// contours are taken again further left, which is what its first light costs.
void BM_TimeDomainHeadFromThePulse(benchmark::State& state) {
    SetFloatingPointMode();
    const MediumModel model = PrepareModel(
        {{1.9L, 0.018L, 1.4L, 3.0L}, {1.6L, 0.016L, 1.4L, 7.0L}, {0.3L, 0.004L, 1.4L, 2.0L}, {1.2L, 0.036L, 1.4L, 100.0L}});
    std::vector<long double> t;
    for (int k = 0; k <= 200; ++k) t.push_back(0.01L * k);
    const long double rho = static_cast<long double>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(TimeResolvedReflectance(model, rho, t, 1));
}
BENCHMARK(BM_TimeDomainHeadFromThePulse)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(1);

// One Laplace-domain value at a node of a late and of an early contour, each
// two adaptive path integrals: the unit the curves are paid in.
void BM_LaplaceDomainValue(benchmark::State& state) {
    const MediumModel model = TwoLayers();
    const std::complex<long double> xi = state.range(0) == 0 ? std::complex<long double>(-20.0L, 6.0L)
                                                             : std::complex<long double>(400.0L, 300.0L);
    for (auto _ : state) benchmark::DoNotOptimize(LaplaceDomainEstimate(model, 20.0L, xi));
}
BENCHMARK(BM_LaplaceDomainValue)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nlayered
