// The chart side of a run: PlotPoint for every distance, then the one hand-over
// to the curve and rescale after the run. Compare with BM_RunFast of
// nlayered-bench, the computation of 1,000 distances. Runs under Qt's
// offscreen platform: build/bench/nlayered-window-bench

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>

#include "app/window/TForm1.h"

namespace {

// Ascending (second argument 0) or descending (1): a descending grid inserts
// every point at the front of its curve.
void BM_ChartSideOfARun(benchmark::State& state) {
    const int points = static_cast<int>(state.range(0));
    const bool descending = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        TForm1 window;
        state.ResumeTiming();
        for (int i = 0; i < points; ++i) {
            const int k = descending ? points - 1 - i : i;
            window.PlotPoint(0, 0.03 * k, -2.0 - 0.2 * 0.03 * k);
        }
        window.refreshChart();
    }
}

BENCHMARK(BM_ChartSideOfARun)->ArgsProduct({{1000, 20000}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
