// The cost of the model: one evaluation of the integrand (and of its factor of
// J0 alone, what a cache over the distances would save), one distance, and the
// Bessel function ALGLIB contributes to every evaluation.

#include <benchmark/benchmark.h>

#include <specialfunctions.h>

#include <cstdint>
#include <vector>

#include "model/Gauss_weight.h"
#include "model/Reflectance.h"
#include "numerics/FloatingPoint.h"
#include "run/InputFile.h"
#include "model/MediumModel.h"

namespace nlayered {
namespace {

// N layers alternating between two tissues, 25 mm in all, so that no stack
// comes near the overflow limits and only N changes the work.
MediumModel Stack(std::int32_t N) {
    SetFloatingPointMode();
    MediumModel model;
    model.layerCount = N;
    for (std::int32_t i = 0; i < N; ++i) {
        const bool top = i % 2 == 0;
        model.thickness.push_back(25.0L / N);
        model.musp.push_back(top ? 1.0L : 2.0L);
        model.mua.push_back(top ? 0.01L : 0.05L);
        model.n.push_back(top ? 1.4L : 1.33L);
    }
    model.D.resize(N);
    DeriveModelConstants(model);
    return model;
}

std::vector<long double> IntegrationPoints(const MediumModel& model) {
    return nlayered::IntegrationPoints(UpperIntegrationLimit(model));
}

void BM_ReflectanceIntegrand(benchmark::State& state) {
    const MediumModel model = Stack(static_cast<std::int32_t>(state.range(0)));
    const std::vector<long double> points = IntegrationPoints(model);
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReflectanceIntegrand(model, points[k], 5.0L));
        k = (k + 1) % points.size();
    }
}
BENCHMARK(BM_ReflectanceIntegrand)->Arg(1)->Arg(2)->Arg(5)->Arg(20);

void BM_IntegrandFactor(benchmark::State& state) {
    const MediumModel model = Stack(static_cast<std::int32_t>(state.range(0)));
    const std::vector<long double> points = IntegrationPoints(model);
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(IntegrandFactor(model, points[k]));
        k = (k + 1) % points.size();
    }
}
BENCHMARK(BM_IntegrandFactor)->Arg(1)->Arg(2)->Arg(5)->Arg(20);

// The same stacks with the top layer cut to 0.5 mm, thinner than z0 = 0.99 mm:
// the source lies in layer 2 and takes its own solution.
void BM_IntegrandFactorDeepSource(benchmark::State& state) {
    MediumModel model = Stack(static_cast<std::int32_t>(state.range(0)));
    model.thickness[0] = 0.5L;
    const std::vector<long double> points = IntegrationPoints(model);
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(IntegrandFactor(model, points[k]));
        k = (k + 1) % points.size();
    }
}
BENCHMARK(BM_IntegrandFactorDeepSource)->Arg(2)->Arg(5)->Arg(20);

void BM_ReflectanceAt(benchmark::State& state) {
    MediumModel model = Stack(static_cast<std::int32_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReflectanceAt(model, 5.0L));
    }
}
BENCHMARK(BM_ReflectanceAt)->Arg(1)->Arg(2)->Arg(5)->Arg(20)->Unit(benchmark::kMicrosecond);

// Arguments s rho over the range of a run: s up to 30/mm, rho up to 30 mm.
void BM_BesselJ0(benchmark::State& state) {
    std::vector<double> arguments;
    for (int i = 0; i < 960; ++i) arguments.push_back(i * (900.0 / 960.0));
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(alglib::besselj0(arguments[k]));
        k = (k + 1) % arguments.size();
    }
}
BENCHMARK(BM_BesselJ0);

// One flag check: an evaluation makes five (N = 1) or six, plus two per step
// of the chain.
void BM_CheckFloatingPoint(benchmark::State& state) {
    SetFloatingPointMode();
    long double value = 1.0L;
    for (auto _ : state) CheckFloatingPoint(value);
}
BENCHMARK(BM_CheckFloatingPoint);

}  // namespace
}  // namespace nlayered
