// The engine's targets side by side, one thread, through the library as its
// callers use it: the two-layer example, the four-layer head (scalp, skull,
// a weakly scattering fluid layer, brain) and a three-layer skin stack whose
// source lies below its thin top layer. Each domain's ratio to its own
// steady state is what the targets are stated in (docs/performance.md).

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "run/Library.h"

namespace nlayered {
namespace {

const Stack kTwoLayers = {{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, 0.02L, 1.4L, 20.0L}};
const Stack kHead = {{1.9L, 0.018L, 1.4L, 3.0L}, {1.6L, 0.016L, 1.4L, 7.0L}, {0.3L, 0.004L, 1.4L, 2.0L},
                     {1.2L, 0.036L, 1.4L, 100.0L}};
const Stack kSkin = {{4.0L, 0.05L, 1.4L, 0.08L}, {2.0L, 0.02L, 1.4L, 1.5L}, {1.2L, 0.005L, 1.4L, 20.0L}};

const Stack& StackOf(const benchmark::State& state) {
    return state.range(0) == 4 ? kHead : state.range(0) == 3 ? kSkin : kTwoLayers;
}

// Ten distances: 3 ... 30 mm for the example, 3 ... 40 mm for the head and
// the skin.
std::vector<long double> Distances(const benchmark::State& state) {
    const long double last = state.range(0) == 2 ? 30.0L : 40.0L;
    std::vector<long double> rho;
    for (int k = 0; k < 10; ++k) rho.push_back(3.0L + (last - 3.0L) * k / 9.0L);
    return rho;
}

void BM_Steady(benchmark::State& state) {
    const std::vector<long double> rho = Distances(state);
    for (auto _ : state) benchmark::DoNotOptimize(ComputeReflectance(StackOf(state), rho, 1));
}
BENCHMARK(BM_Steady)->Arg(2)->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_FrequencyDomain100MHz(benchmark::State& state) {
    const std::vector<long double> rho = Distances(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(ComputeFrequencyDomainReflectance(StackOf(state), rho, 100.0L, 1));
}
BENCHMARK(BM_FrequencyDomain100MHz)->Arg(2)->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond);

// 100 times from 0.05 to 5 ns, log-spaced, at the same ten distances.
void BM_TimeDomainHundredTimes(benchmark::State& state) {
    const std::vector<long double> rho = Distances(state);
    std::vector<long double> t;
    for (int k = 0; k < 100; ++k) t.push_back(0.05L * std::pow(100.0L, k / 99.0L));
    for (auto _ : state) benchmark::DoNotOptimize(ComputeTimeResolvedReflectance(StackOf(state), rho, t, 1));
}
BENCHMARK(BM_TimeDomainHundredTimes)->Arg(2)->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond);

// The head at 30 mm: 500 times from 0 to 5 ns, against its steady state there.
void BM_HeadAt30mmSteady(benchmark::State& state) {
    const std::vector<long double> rho = {30.0L};
    for (auto _ : state) benchmark::DoNotOptimize(ComputeReflectance(kHead, rho, 1));
}
BENCHMARK(BM_HeadAt30mmSteady)->Unit(benchmark::kMillisecond);

void BM_HeadAt30mmFiveHundredTimes(benchmark::State& state) {
    const std::vector<long double> rho = {30.0L};
    std::vector<long double> t;
    for (int k = 0; k < 500; ++k) t.push_back(0.01L * k);
    for (auto _ : state) benchmark::DoNotOptimize(ComputeTimeResolvedReflectance(kHead, rho, t, 1));
}
BENCHMARK(BM_HeadAt30mmFiveHundredTimes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace nlayered
