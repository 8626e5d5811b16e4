// A run of 1,000 distances three ways, side by side: the direct path (960
// integrand evaluations per distance, one core), the run's own sweep (one
// table of factors, then J0 and a sum per distance, on all cores), and the
// floor that the arithmetic sets (the 960 J0 values per distance alone, shared
// by all cores). Reproduce with: build/bench/nlayered-bench --benchmark_filter=Run
// (CPU time is the calling thread's; compare Time, the wall clock).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "model/SteadyFactorTable.h"
#include "model/Reflectance.h"
#include "numerics/FloatingPoint.h"
#include "numerics/Parallel.h"
#include "run/InputFile.h"
#include "model/MediumModel.h"
#include "run/Sweep.h"

namespace nlayered {
namespace {

constexpr std::int32_t kDistances = 1000;  // 0 to 29.97 mm in steps of 0.03 mm

MediumModel Example(bool tenLayers) {
    SetFloatingPointMode();
    MediumModel m;
    if (tenLayers) {
        m.layerCount = 10;
        for (int i = 0; i < 10; ++i) {
            m.musp.push_back(i % 2 ? 2.0L : 1.0L);
            m.mua.push_back(i % 2 ? 0.05L : 0.01L);
            m.n.push_back(i % 2 ? 1.33L : 1.4L);
            m.thickness.push_back(2.5L);
        }
    } else {  // the two-layer example of the README
        m.layerCount = 2;
        m.musp = {1.0L, 1.2L};
        m.mua = {0.01L, 0.02L};
        m.n = {1.4L, 1.4L};
        m.thickness = {5.0L, 20.0L};
    }
    m.D.resize(m.layerCount);
    DeriveModelConstants(m);
    return m;
}

// The grid 0, 0.03, ... of kDistances distances.
long double Rho(const MediumModel&, std::int32_t k) { return static_cast<long double>(k) * 0.03L; }

void BM_RunDirect(benchmark::State& state) {
    MediumModel m = Example(state.range(0) == 10);
    for (auto _ : state)
        for (std::int32_t k = 0; k < kDistances; ++k) {
            benchmark::DoNotOptimize(ReflectanceAt(m, Rho(m, k)));
        }
}

void BM_RunFast(benchmark::State& state) {
    MediumModel m = Example(state.range(0) == 10);
    for (auto _ : state)
        SweepDistances(
            m, kDistances, [&m](std::int64_t k) { return Rho(m, static_cast<std::int32_t>(k)); },
            [](const DistancePoint& p) { benchmark::DoNotOptimize(p.R); });
}

void BM_RunFloor(benchmark::State& state) {
    MediumModel m = Example(state.range(0) == 10);
    const SteadyFactorTable table = ComputeSteadyFactorTable(m);
    for (auto _ : state) {
        std::atomic<std::int32_t> next{0};
        RunOnAllCores([&] {
            const ThreadBesselJ0 J0;
            double sum = 0.0;
            for (std::int32_t k; (k = next.fetch_add(1)) < kDistances;) {
                const long double rho = Rho(m, k);
                for (const long double s : table.s) sum += J0(static_cast<double>(s * rho));
            }
            benchmark::DoNotOptimize(sum);
        });
    }
}

BENCHMARK(BM_RunDirect)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunFast)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunFloor)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace nlayered
