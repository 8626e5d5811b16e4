// The floor of a whole run as a process: a program that makes only the J0
// calls of a run (960 per distance, at the run's own points and distances) on
// every core, and nothing else. scripts/process-bench.sh sets nlayered-batch
// beside it. Usage: nlayered-j0-floor DIR (reads DIR/input.dat's grid and
// musp_1 as a run does).

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "model/SteadyFactorTable.h"
#include "model/MediumModel.h"
#include "model/Gauss_weight.h"
#include "model/Reflectance.h"
#include "numerics/FloatingPoint.h"
#include "numerics/Parallel.h"
#include "run/Grid.h"
#include "run/Library.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("Usage: nlayered-j0-floor DIR\n", stderr);
        return 2;
    }
    nlayered::SetFloatingPointMode();
    std::ifstream file(std::string(argv[1]) + "/input.dat", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const nlayered::Input input = nlayered::ReadInput(text);
    const std::vector<long double> rho = nlayered::GridDistances(input.grid);
    // The 960 points of the integration depend on musp_1 alone.
    nlayered::MediumModel model;
    model.musp = {input.stack.at(0).musp};
    const std::vector<long double> s = nlayered::IntegrationPoints(nlayered::UpperIntegrationLimit(model));
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> checksum{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < nlayered::CoreCount(); ++t)
        threads.emplace_back([&] {
            const nlayered::ThreadBesselJ0 J0;
            double sum = 0.0;
            for (std::size_t k; (k = next.fetch_add(1)) < rho.size();)
                for (const long double x : s) sum += J0(static_cast<double>(x * rho[k]));
            checksum += static_cast<std::uint64_t>(sum != 0.0);
        });
    for (std::thread& thread : threads) thread.join();
    return checksum.load() > nlayered::CoreCount() ? 1 : 0;
}
