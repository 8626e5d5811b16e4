// The cost of each domain for the two-layer example beside the steady state at
// the same distances, and beside what each cannot avoid: the frequency domain
// and the mean time share the steady state's 960 points, so their floor is 960
// layered solutions with complex (or dual) arguments and 960 J0 values a
// distance; R(fx) is one real layered solution a frequency and the model's
// preparation. Where the fixed rule does not hold, a distance costs the
// accurate back-transform: a few hundred layered solutions with complex
// arguments and as many H0(1).

#include <benchmark/benchmark.h>

#include <complex>
#include <vector>

#include "model/BackTransform.h"
#include "model/DeriveModel.h"
#include "model/Domains.h"
#include "model/Dual.h"
#include "model/Reflectance.h"
#include "numerics/FloatingPoint.h"
#include "numerics/Hankel.h"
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

void BM_PartialPathlengths10(benchmark::State& state) {
    const std::vector<long double> rho = TenDistances();
    for (auto _ : state) benchmark::DoNotOptimize(ComputePartialPathlengths(kTwoLayers, rho, 1));
}
BENCHMARK(BM_PartialPathlengths10)->Unit(benchmark::kMillisecond);

// The accurate path at one distance, which a distance beyond the fixed rule's
// reach pays.
void BM_FrequencyDomainAccurate(benchmark::State& state) {
    SetFloatingPointMode();
    const MediumModel model = PrepareModel(kTwoLayers);
    for (auto _ : state) benchmark::DoNotOptimize(FrequencyDomainEstimate(model, 15.0L, 0.2L * kPi));
}
BENCHMARK(BM_FrequencyDomainAccurate)->Unit(benchmark::kMillisecond);

// The floors of the shared sums: the factors at the 960 points (complex for the
// frequency domain, dual for the mean time), and 960 J0 values at each of 10
// distances.
void BM_Floor960ComplexFactors(benchmark::State& state) {
    SetFloatingPointMode();
    const MediumModel model = PrepareModel(kTwoLayers);
    const LayeredStack stack = MergedStack(model, Complex(0.0L, 0.2L * kPi) / kSpeedOfLight);
    const std::vector<long double> s = IntegrationPoints(UpperIntegrationLimit(model));
    std::vector<Complex> alpha;
    for (auto _ : state)
        for (const long double point : s) benchmark::DoNotOptimize(SurfaceFactorOf<Complex>(stack, Complex(point), alpha));
}
BENCHMARK(BM_Floor960ComplexFactors)->Unit(benchmark::kMillisecond);

void BM_Floor960DualFactors(benchmark::State& state) {
    SetFloatingPointMode();
    const MediumModel model = PrepareModel(kTwoLayers);
    const LayeredStack stack = MergedStack(model);
    const std::vector<long double> s = IntegrationPoints(UpperIntegrationLimit(model));
    std::vector<Dual<long double>> alpha(2);
    for (auto _ : state)
        for (const long double point : s) {
            for (int k = 0; k < 2; ++k) {
                const long double a = std::sqrt(point * point + stack.model.mua[k] / stack.model.D[k]);
                alpha[k] = {a, 1.0L / (stack.model.D[k] * 2.0L * a)};
            }
            benchmark::DoNotOptimize(TopSurfaceResponse<Dual<long double>>(stack.model, alpha.data(),
                                                                           stack.sourceLayer, stack.zbBottom));
        }
}
BENCHMARK(BM_Floor960DualFactors)->Unit(benchmark::kMillisecond);

void BM_Floor960J0TenDistances(benchmark::State& state) {
    SetFloatingPointMode();
    const MediumModel model = PrepareModel(kTwoLayers);
    const std::vector<long double> s = IntegrationPoints(UpperIntegrationLimit(model));
    const std::vector<long double> rho = TenDistances();
    const ThreadBesselJ0 J0;
    for (auto _ : state)
        for (const long double r : rho)
            for (const long double point : s) benchmark::DoNotOptimize(J0(static_cast<double>(point * r)));
}
BENCHMARK(BM_Floor960J0TenDistances)->Unit(benchmark::kMillisecond);

// R(fx)'s parts: preparing the model, with the boundary optics held from the
// last call (as every iteration of BM_SpatialFrequency100 finds them) and
// computed afresh (three indices in turn, one more than the thread holds), and
// 100 layered solutions on their own.
void BM_PrepareModel(benchmark::State& state) {
    const bool fresh = state.range(0) == 1;
    Stack stacks[3] = {kTwoLayers, kTwoLayers, kTwoLayers};
    stacks[1][0].n = stacks[1][1].n = 1.37L;
    stacks[2][0].n = stacks[2][1].n = 1.45L;
    SetFloatingPointMode();
    int k = 0;
    for (auto _ : state) benchmark::DoNotOptimize(PrepareModel(stacks[fresh ? k++ % 3 : 0]));
}
BENCHMARK(BM_PrepareModel)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SpatialFrequencySolutions100(benchmark::State& state) {
    SetFloatingPointMode();
    const MediumModel model = PrepareModel(kTwoLayers);
    std::vector<long double> fx;
    for (int k = 0; k < 100; ++k) fx.push_back(0.005L * k);
    for (auto _ : state) benchmark::DoNotOptimize(SpatialFrequencyReflectances(model, fx));
}
BENCHMARK(BM_SpatialFrequencySolutions100)->Unit(benchmark::kMicrosecond);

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
