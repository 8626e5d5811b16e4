// The cost of each domain for the two-layer example beside the steady state at
// the same distances, and beside what the accurate back-transform cannot avoid
// per evaluation: the layered solution with complex arguments and H0(1).

#include <benchmark/benchmark.h>

#include <complex>
#include <vector>

#include "model/BackTransform.h"
#include "model/DeriveModel.h"
#include "run/Library.h"

namespace nlayered {
namespace {

const Stack kTwoLayers = {{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, 0.02L, 1.4L, 20.0L}};

std::vector<long double> TenDistances() {
    std::vector<long double> rho;
    for (int k = 1; k <= 10; ++k) rho.push_back(3.0L * k);  // 3 ... 30 mm
    return rho;
}

void BM_SteadyState10(benchmark::State& state) {
    const std::vector<long double> rho = TenDistances();
    for (auto _ : state) benchmark::DoNotOptimize(ComputeReflectance(kTwoLayers, rho, 1));
}
BENCHMARK(BM_SteadyState10)->Unit(benchmark::kMillisecond);

void BM_FrequencyDomain10(benchmark::State& state) {
    const std::vector<long double> rho = TenDistances();
    for (auto _ : state) benchmark::DoNotOptimize(ComputeFrequencyDomainReflectance(kTwoLayers, rho, 100.0L, 1));
}
BENCHMARK(BM_FrequencyDomain10)->Unit(benchmark::kMillisecond);

void BM_MeanTime10(benchmark::State& state) {
    const std::vector<long double> rho = TenDistances();
    for (auto _ : state) benchmark::DoNotOptimize(ComputeMeanTime(kTwoLayers, rho, 1));
}
BENCHMARK(BM_MeanTime10)->Unit(benchmark::kMillisecond);

void BM_SpatialFrequency100(benchmark::State& state) {
    std::vector<long double> fx;
    for (int k = 0; k < 100; ++k) fx.push_back(0.005L * k);
    for (auto _ : state) benchmark::DoNotOptimize(ComputeSpatialFrequencyReflectance(kTwoLayers, fx));
}
BENCHMARK(BM_SpatialFrequency100)->Unit(benchmark::kMicrosecond);

// What one point of a path costs: the surface factor at a complex s, and H0(1).
void BM_ComplexSurfaceFactor(benchmark::State& state) {
    const LayeredStack stack = MergedStack(PrepareModel(kTwoLayers), Complex(0.0L, 0.002L));
    std::vector<Complex> alpha;
    Complex s(0.3L, 0.4L);
    for (auto _ : state) benchmark::DoNotOptimize(SurfaceFactorOf<Complex>(stack, s, alpha));
}
BENCHMARK(BM_ComplexSurfaceFactor);

void BM_HankelH0(benchmark::State& state) {
    const Complex z = std::polar(static_cast<long double>(state.range(0)), 1.0L);
    for (auto _ : state) benchmark::DoNotOptimize(HankelH0(z));
}
BENCHMARK(BM_HankelH0)->Arg(2)->Arg(10)->Arg(40);

}  // namespace
}  // namespace nlayered
