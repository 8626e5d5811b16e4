// The chart side of a run: PlotPoint for every distance, then the one hand-over
// to the curve and rescale after the run. Compare with BM_RunFast of
// nlayered-bench, the computation of 1,000 distances. Runs under Qt's
// offscreen platform: build/bench/nlayered-window-bench

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>

#include "app/window/TForm1.h"

namespace {

void BM_ChartSideOfARun(benchmark::State& state) {
    const int points = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        TForm1 window;
        state.ResumeTiming();
        for (int k = 0; k < points; ++k) window.PlotPoint(0, 0.03 * k, -2.0 - 0.2 * 0.03 * k);
        window.refreshChart();
    }
}

// A descending grid inserts every point at the front of its curve.
void BM_ChartSideOfADescendingRun(benchmark::State& state) {
    const int points = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        TForm1 window;
        state.ResumeTiming();
        for (int k = points; k-- > 0;) window.PlotPoint(0, 0.03 * k, -2.0 - 0.2 * 0.03 * k);
        window.refreshChart();
    }
}

BENCHMARK(BM_ChartSideOfARun)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartSideOfADescendingRun)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
