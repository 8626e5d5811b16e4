// _nlayered_bench: what bench/python_bench.py measures the Python module
// against, kept out of the module itself. Built with the benchmarks.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "model/MediumModel.h"
#include "model/Reflectance.h"
#include "numerics/FloatingPoint.h"
#include "numerics/Parallel.h"
#include "run/Library.h"

namespace py = pybind11;

namespace nlayered {
namespace {

using Extended = py::array_t<long double, py::array::c_style | py::array::forcecast>;
using Clock = std::chrono::steady_clock;

// The floor of a sweep: the J0 values alone that `rows` rows at these
// distances need (960 per distance, at the points of the integration for
// this musp_1), spread over the cores as a sweep spreads its rows. Returns
// the wall time in seconds.
double J0Floor(long double musp1, const Extended& rho, std::int64_t rows, unsigned threads) {
    const FloatingPointScope scope;
    MediumModel model;
    model.musp = {musp1};
    const std::vector<long double> s = IntegrationPoints(UpperIntegrationLimit(model));
    std::vector<long double> distances(rho.data(), rho.data() + rho.size());
    py::gil_scoped_release release;
    const Clock::time_point start = Clock::now();
    std::atomic<std::int64_t> next{0};
    std::atomic<int> nonzero{0};
    RunOnAllCores(
        [&] {
            const ThreadBesselJ0 J0;
            double sum = 0.0;
            for (std::int64_t i; (i = next.fetch_add(1)) < rows;)
                for (const long double r : distances)
                    for (const long double x : s) sum += J0(static_cast<double>(x * r));
            // Keeps the calls: their sum is seen.
            nonzero += sum != 0.0;
        },
        threads);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The library's own time for one stack, each repetition timed alone: the
// arithmetic that nlayered.reflectance() wraps.
std::vector<double> TimeReflectance(const Extended& layers, const Extended& rho, unsigned threads, int repeats) {
    if (layers.ndim() != 2 || layers.shape(1) != 4) throw py::value_error("layers must be N rows of 4 values");
    Stack stack(static_cast<std::size_t>(layers.shape(0)));
    for (std::size_t i = 0; i < stack.size(); ++i) {
        const long double* v = layers.data() + 4 * i;
        stack[i] = {v[0], v[1], v[2], v[3]};
    }
    const std::vector<long double> distances(rho.data(), rho.data() + rho.size());
    std::vector<double> seconds;
    py::gil_scoped_release release;
    for (int k = 0; k < repeats; ++k) {
        const Clock::time_point start = Clock::now();
        const std::vector<long double> R = ComputeReflectance(stack, distances, threads);
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    return seconds;
}

}  // namespace
}  // namespace nlayered

PYBIND11_MODULE(_nlayered_bench, m) {
    using namespace nlayered;
    m.def("j0_floor", &J0Floor, py::arg("musp1"), py::arg("rho"), py::arg("rows"), py::arg("threads"));
    m.def("time_reflectance", &TimeReflectance, py::arg("layers"), py::arg("rho"), py::arg("threads"),
          py::arg("repeats"));
}
