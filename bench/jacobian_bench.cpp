// What all 4N exact derivatives cost (J) beside the values alone (R), in every
// domain, for the two-layer example at the same distances, frequencies and
// times; one thread, so that the ratios are those of the work. Three and ten
// layers show how the cost grows with the layers.

#include <benchmark/benchmark.h>

#include <vector>

#include "run/Library.h"

namespace nlayered {
namespace {

// Times each computation in pairs of benchmarks, R for the values and J for the derivatives, so a
// J time divided by the R time of the same domain and argument is the price of the derivatives.
// The argument passes through StackOf to pick the stack, and the input lists are built before the
// timed loop, so only the library call and that lookup are measured. A pair stays comparable only
// while both halves keep the same inputs, thread count and unit. Each layer is given as musp, mua,
// n and thickness in mm.
const Stack kTwoLayers = {{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, 0.02L, 1.4L, 20.0L}};
const Stack kThreeLayers = {{1.5L, 0.02L, 1.4L, 3.0L}, {0.8L, 0.005L, 1.4L, 8.0L}, {1.2L, 0.02L, 1.4L, 40.0L}};

// Ten layers of alternating tissues, 40 derivatives.
Stack TenLayers() {
    Stack stack;
    // Even indices take the first tissue and odd ones the second, whose index of 1.37 against 1.4
    // puts a mismatch at each internal boundary, unlike the two- and three-layer stacks.
    for (int i = 0; i < 10; ++i)
        stack.push_back(i % 2 == 0 ? Layer{1.2L, 0.015L, 1.4L, 1.5L} : Layer{0.9L, 0.008L, 1.37L, 1.0L});
    // Replaces the last layer's 1.0 mm: the nine above add up to 5 * 1.5 + 4 * 1.0 = 11.5 mm, so
    // the stack is 51.5 mm deep.
    stack.back().thickness = 40.0L;
    return stack;
}
const Stack kTenLayers = TenLayers();

// Maps the benchmark's argument to a stack by reference, so the timed loop copies no layers here.
// Anything other than 10 or 3 gets two layers: a new Arg(5) would run, but measure kTwoLayers
// under the wrong label.
const Stack& StackOf(const benchmark::State& state) {
    return state.range(0) == 10 ? kTenLayers : state.range(0) == 3 ? kThreeLayers : kTwoLayers;
}

std::vector<long double> TenDistances() {
    std::vector<long double> rho;
    for (int k = 1; k <= 10; ++k) rho.push_back(3.0L * k);  // 3 ... 30 mm
    return rho;
}

// A fit's distances: 100 from 1 to 30 mm.
std::vector<long double> HundredDistances() {
    std::vector<long double> rho;
    // The last distance, at k = 99, is 1 + 0.29 * 99 = 29.71 mm.
    for (int k = 0; k < 100; ++k) rho.push_back(1.0L + 0.29L * k);
    return rho;
}

void BM_Derivatives_R_Steady10(benchmark::State& state) {
    const std::vector<long double> rho = TenDistances();
    // The final 1 is the thread count. DoNotOptimize keeps the result in use, so the compiler
    // can't drop the call.
    for (auto _ : state) benchmark::DoNotOptimize(ComputeReflectance(StackOf(state), rho, 1));
}
BENCHMARK(BM_Derivatives_R_Steady10)->Arg(2)->Arg(3)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_Derivatives_J_Steady10(benchmark::State& state) {
    const std::vector<long double> rho = TenDistances();
    for (auto _ : state) benchmark::DoNotOptimize(ComputeJacobian(StackOf(state), rho, 1));
}
BENCHMARK(BM_Derivatives_J_Steady10)->Arg(2)->Arg(3)->Arg(10)->Unit(benchmark::kMillisecond);

// Read beside the ten-distance run, this shows how much of the cost grows with the distances and
// how much is paid once per call.
void BM_Derivatives_R_Steady100(benchmark::State& state) {
    const std::vector<long double> rho = HundredDistances();
    for (auto _ : state) benchmark::DoNotOptimize(ComputeReflectance(StackOf(state), rho, 1));
}
BENCHMARK(BM_Derivatives_R_Steady100)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_Derivatives_J_Steady100(benchmark::State& state) {
    const std::vector<long double> rho = HundredDistances();
    for (auto _ : state) benchmark::DoNotOptimize(ComputeJacobian(StackOf(state), rho, 1));
}
BENCHMARK(BM_Derivatives_J_Steady100)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_Derivatives_R_FrequencyDomain10(benchmark::State& state) {
    const std::vector<long double> rho = TenDistances();
    // 100.0L is the modulation frequency in MHz; the J half must use the same one.
    for (auto _ : state) benchmark::DoNotOptimize(ComputeFrequencyDomainReflectance(StackOf(state), rho, 100.0L, 1));
}
BENCHMARK(BM_Derivatives_R_FrequencyDomain10)->Arg(2)->Arg(3)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_Derivatives_J_FrequencyDomain10(benchmark::State& state) {
    const std::vector<long double> rho = TenDistances();
    for (auto _ : state) benchmark::DoNotOptimize(ComputeFrequencyDomainJacobian(StackOf(state), rho, 100.0L, 1));
}
BENCHMARK(BM_Derivatives_J_FrequencyDomain10)->Arg(2)->Arg(3)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_Derivatives_R_SpatialFrequency100(benchmark::State& state) {
    std::vector<long double> fx;
    // Spatial frequencies run from 0 to 0.005 * 99 = 0.495, with zero included. This call takes no
    // thread count.
    for (int k = 0; k < 100; ++k) fx.push_back(0.005L * k);
    for (auto _ : state) benchmark::DoNotOptimize(ComputeSpatialFrequencyReflectance(StackOf(state), fx));
}
BENCHMARK(BM_Derivatives_R_SpatialFrequency100)->Arg(2)->Arg(3)->Arg(10)->Unit(benchmark::kMicrosecond);

void BM_Derivatives_J_SpatialFrequency100(benchmark::State& state) {
    std::vector<long double> fx;
    for (int k = 0; k < 100; ++k) fx.push_back(0.005L * k);
    for (auto _ : state) benchmark::DoNotOptimize(ComputeSpatialFrequencyJacobian(StackOf(state), fx));
}
BENCHMARK(BM_Derivatives_J_SpatialFrequency100)->Arg(2)->Arg(3)->Arg(10)->Unit(benchmark::kMicrosecond);

// A time-resolved curve at 20 mm: 20 times from 0.2 to 4 ns.
std::vector<long double> TwentyTimes() {
    std::vector<long double> t;
    // Counting from k = 1 leaves t = 0 out of the curve.
    for (int k = 1; k <= 20; ++k) t.push_back(0.2L * k);
    return t;
}

void BM_Derivatives_R_TimeDomain20(benchmark::State& state) {
    const std::vector<long double> rho = {20.0L}, t = TwentyTimes();
    for (auto _ : state) benchmark::DoNotOptimize(ComputeTimeResolvedReflectance(StackOf(state), rho, t, 1));
}
BENCHMARK(BM_Derivatives_R_TimeDomain20)->Arg(2)->Unit(benchmark::kMillisecond);

// Uses the same single distance and 20 times as its R half, so the ratio reflects the derivatives
// alone.
void BM_Derivatives_J_TimeDomain20(benchmark::State& state) {
    const std::vector<long double> rho = {20.0L}, t = TwentyTimes();
    for (auto _ : state) benchmark::DoNotOptimize(ComputeTimeResolvedJacobian(StackOf(state), rho, t, 1));
}
BENCHMARK(BM_Derivatives_J_TimeDomain20)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nlayered
