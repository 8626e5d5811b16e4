// nlayered._core: the library's computations over numpy arrays of extended
// values. The package around it (python/nlayered) turns what a caller passes
// into these arrays and checks shapes and finiteness first, so that this side
// only has to compute; the checks here guard against a caller that bypasses
// the package.
//
// The library computes in the tool's floating-point mode and gives the
// interpreter's thread back its own mode and flags, whatever numpy or another
// extension keeps there; every entry point releases the GIL while it computes. Long
// computations look for a pending signal about every tenth of a second on the
// calling thread, so that Ctrl-C ends them.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <complex>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "run/Library.h"

namespace py = pybind11;

namespace nlayered {
namespace {

using Extended = py::array_t<long double, py::array::c_style | py::array::forcecast>;
using Offsets = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
using Clock = std::chrono::steady_clock;

constexpr auto kSignalInterval = std::chrono::milliseconds(100);
// Distances per call of the library in reflectance(): each block pays the
// factors of the integrand again (about a millisecond), and lasts about a
// second on two cores, so that Ctrl-C is heard between blocks.
constexpr std::size_t kDistanceBlock = 1 << 16;

// Whether a signal handler has raised a Python error; only the main thread
// handles signals, everywhere else this is false. Needs the GIL.
bool SignalPending() { return PyErr_CheckSignals() != 0; }

// Asks for the GIL at most every kSignalInterval, on the thread that made it.
class SignalWatch {
  public:
    // Called from any thread of the computation, without the GIL; true once a
    // signal handler has raised (the error stays set for the caller to throw).
    bool Interrupted() {
        if (m_interrupted.load(std::memory_order_relaxed)) return true;
        if (std::this_thread::get_id() != m_caller) return false;
        const Clock::time_point now = Clock::now();
        if (now < m_nextCheck) return false;
        m_nextCheck = now + kSignalInterval;
        py::gil_scoped_acquire gil;
        if (SignalPending()) m_interrupted.store(true);
        return m_interrupted.load();
    }
    bool interrupted() const { return m_interrupted.load(); }

  private:
    const std::thread::id m_caller = std::this_thread::get_id();
    Clock::time_point m_nextCheck = Clock::now() + kSignalInterval;
    std::atomic<bool> m_interrupted{false};
};

Stack StackFrom(const long double* values, std::size_t layerCount) {
    Stack stack(layerCount);
    for (std::size_t i = 0; i < layerCount; ++i)
        stack[i] = {values[4 * i], values[4 * i + 1], values[4 * i + 2], values[4 * i + 3]};
    return stack;
}

Stack StackArgument(const Extended& layers) {
    if (layers.ndim() != 2 || layers.shape(1) != 4)
        throw py::value_error("layers must be an array of N rows of 4 values");
    return StackFrom(layers.data(), static_cast<std::size_t>(layers.shape(0)));
}

// The values refused in a call that keeps the others, as (index, message)
// pairs for the package to warn of, raise or return.
py::list RefusalList(const std::vector<Refusal>& refused) {
    py::list list;
    for (const Refusal& refusal : refused)
        list.append(py::make_tuple(refusal.index, py::str(ErrorMessage(refusal.error))));
    return list;
}

// What a binding returns: the values alone, or with keep the values and the
// refused ones' list.
template <typename Array>
py::object WithRefusals(Array values, const std::vector<Refusal>& refused, bool keep) {
    if (!keep) return std::move(values);
    return py::make_tuple(std::move(values), RefusalList(refused));
}

Extended ToArray(const std::vector<long double>& values) {
    Extended array(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), array.mutable_data());
    return array;
}

py::object Reflectance(const Extended& layers, const Extended& rho, unsigned threads, bool keep) {
    const Stack stack = StackArgument(layers);
    const std::vector<long double> distances(rho.data(), rho.data() + rho.size());
    Extended R(static_cast<py::ssize_t>(distances.size()));
    long double* out = R.mutable_data();
    // The first block runs even without distances: the stack is refused then
    // as in a run, before any distance.
    std::size_t first = 0;
    std::vector<Refusal> refused;
    do {
        const std::size_t count = std::min(kDistanceBlock, distances.size() - first);
        std::vector<long double> part;
        std::vector<Refusal> own;
        {
            py::gil_scoped_release release;
            part = ComputeReflectance(stack, std::span(distances).subspan(first, count), threads,
                                      keep ? &own : nullptr);
        }
        for (Refusal& refusal : own) refused.push_back({first + refusal.index, std::move(refusal.error)});
        std::copy(part.begin(), part.end(), out + first);
        first += count;
        if (SignalPending()) throw py::error_already_set();
    } while (first < distances.size());
    return WithRefusals(std::move(R), refused, keep);
}

// Rows of stacks, one per parameter set, spread over the cores: each row is one
// stack computed on one thread, as the row's own call of the library would
// compute it alone. A failing row leaves its row NaN and its message.
py::tuple Sweep(const Extended& values, const Offsets& offsets, const Extended& rho, unsigned threads) {
    if (offsets.ndim() != 1 || offsets.size() < 1) throw py::value_error("offsets must hold M + 1 positions");
    const std::int64_t M = offsets.size() - 1;
    // A copy: the checks below must hold for what the threads read later,
    // while the GIL is released and another Python thread may write the array.
    const std::vector<std::int64_t> offsetCopy(offsets.data(), offsets.data() + offsets.size());
    const std::int64_t* offset = offsetCopy.data();
    for (std::int64_t i = 0; i < M; ++i)
        if (offset[i] < 0 || offset[i + 1] < offset[i] || (offset[i + 1] - offset[i]) % 4 != 0)
            throw py::value_error("offsets must rise by whole layers of 4 values");
    if (offset[0] != 0 || offset[M] != values.size()) throw py::value_error("offsets must span the values");
    const std::vector<long double> distances(rho.data(), rho.data() + rho.size());
    const auto K = static_cast<std::int64_t>(distances.size());

    Extended R({M, K});
    long double* out = R.mutable_data();
    const long double* table = values.data();
    std::vector<std::optional<std::string>> messages(static_cast<std::size_t>(M));
    SignalWatch watch;
    {
        py::gil_scoped_release release;
        ForEachOnAllCores(
            M,
            [&](std::int64_t i) {
                if (watch.Interrupted()) return;
                long double* row = out + i * K;
                try {
                    const Stack stack =
                        StackFrom(table + offset[i], static_cast<std::size_t>(offset[i + 1] - offset[i]) / 4);
                    const std::vector<long double> r = ComputeReflectance(stack, distances, 1);
                    std::copy(r.begin(), r.end(), row);
                } catch (const std::exception& error) {
                    std::fill(row, row + K, std::numeric_limits<long double>::quiet_NaN());
                    messages[static_cast<std::size_t>(i)] = ErrorMessage(error);
                }
            },
            threads);
    }
    if (watch.interrupted()) throw py::error_already_set();
    py::list messageList(M);
    for (std::int64_t i = 0; i < M; ++i) {
        const auto& message = messages[static_cast<std::size_t>(i)];
        messageList[static_cast<std::size_t>(i)] = message ? py::object(py::str(*message)) : py::none();
    }
    return py::make_tuple(R, messageList);
}

py::tuple ReadInputText(const py::bytes& data) {
    const Input input = ReadInput(std::string_view(data));
    Extended layers({static_cast<py::ssize_t>(input.stack.size()), py::ssize_t{4}});
    long double* out = layers.mutable_data();
    for (const Layer& layer : input.stack) {
        *out++ = layer.musp;
        *out++ = layer.mua;
        *out++ = layer.n;
        *out++ = layer.thickness;
    }
    return py::make_tuple(layers, ToArray({input.grid.rhoEnd, input.grid.rhoStart, input.grid.rhoStep}));
}

Extended Grid(const Extended& grid) {
    if (grid.size() != 3) throw py::value_error("a grid is end, start and step");
    return ToArray(GridDistances({grid.data()[0], grid.data()[1], grid.data()[2]}));
}

py::bytes ReflectanceLines(const Extended& rho, const Extended& R) {
    if (rho.size() != R.size()) throw py::value_error("rho and R must have the same length");
    std::string text;
    text.reserve(static_cast<std::size_t>(rho.size()) * 51);
    for (py::ssize_t k = 0; k < rho.size(); ++k) {
        if (!std::isfinite(rho.data()[k]) || !std::isfinite(R.data()[k]))
            throw py::value_error("rho and R must be finite");
        text += ReflectanceLine(rho.data()[k], R.data()[k]);
    }
    return py::bytes(text);
}

// Doubles taken as the decimal numbers they print as (the shortest text that
// reads back as the same double), read as input.dat's reader reads that text:
// 0.01 from Python is then the 0.01 of input.dat, not the double's binary
// neighbour widened.
Extended FromDecimal(const py::array_t<double, py::array::c_style | py::array::forcecast>& values) {
    Extended out(values.size());
    long double* result = out.mutable_data();
    for (py::ssize_t k = 0; k < values.size(); ++k) {
        const double x = values.data()[k];
        if (!std::isfinite(x)) {
            result[k] = x;
            continue;
        }
        char text[64];
        const std::to_chars_result end = std::to_chars(text, text + sizeof text, x);
        result[k] = ReadDecimal(std::string_view(text, static_cast<std::size_t>(end.ptr - text)));
    }
    return out;
}

// The boundary optics of a surface between a layer of index n and the outside:
// Rphi, RJ and Reff.
Extended BoundaryOpticsOf(const Extended& n) {
    if (n.size() != 1) throw py::value_error("one index at a time");
    const BoundaryOptics optics = SurfaceOptics(n.data()[0]);
    return ToArray({optics.Rphi, optics.RJ, optics.Reff});
}

using ComplexExtended = py::array_t<std::complex<long double>, py::array::c_style>;

py::object ReflectanceFD(const Extended& layers, const Extended& rho, long double frequency, unsigned threads,
                         bool keep) {
    const Stack stack = StackArgument(layers);
    const std::vector<long double> distances(rho.data(), rho.data() + rho.size());
    std::vector<std::complex<long double>> R;
    std::vector<Refusal> refused;
    {
        py::gil_scoped_release release;
        R = ComputeFrequencyDomainReflectance(stack, distances, frequency, threads, keep ? &refused : nullptr);
    }
    ComplexExtended out(static_cast<py::ssize_t>(R.size()));
    std::copy(R.begin(), R.end(), out.mutable_data());
    return WithRefusals(std::move(out), refused, keep);
}

py::object ReflectanceSFD(const Extended& layers, const Extended& fx, bool keep) {
    const Stack stack = StackArgument(layers);
    const std::vector<long double> frequencies(fx.data(), fx.data() + fx.size());
    std::vector<Refusal> refused;
    const std::vector<long double> R =
        ComputeSpatialFrequencyReflectance(stack, frequencies, keep ? &refused : nullptr);
    return WithRefusals(ToArray(R), refused, keep);
}

// With keep, also each curve's peak and its time, for the package's check
// that the times asked for are not all far below it.
py::object ReflectanceTD(const Extended& layers, const Extended& rho, const Extended& t, unsigned threads,
                         bool keep) {
    const Stack stack = StackArgument(layers);
    const std::vector<long double> distances(rho.data(), rho.data() + rho.size());
    const std::vector<long double> times(t.data(), t.data() + t.size());
    TimeResolvedCurves curves;
    {
        py::gil_scoped_release release;
        curves = ComputeTimeResolvedCurves(stack, distances, times, threads);
    }
    if (!keep && !curves.refused.empty()) throw curves.refused.front().error;
    Extended out({static_cast<py::ssize_t>(distances.size()), static_cast<py::ssize_t>(times.size())});
    long double* data = out.mutable_data();
    for (const std::vector<long double>& row : curves.R) data = std::copy(row.begin(), row.end(), data);
    if (!keep) return std::move(out);
    return py::make_tuple(std::move(out), RefusalList(curves.refused), ToArray(curves.peak), ToArray(curves.peakTime));
}

py::object MeanTime(const Extended& layers, const Extended& rho, unsigned threads, bool keep) {
    const Stack stack = StackArgument(layers);
    const std::vector<long double> distances(rho.data(), rho.data() + rho.size());
    std::vector<long double> t;
    std::vector<Refusal> refused;
    {
        py::gil_scoped_release release;
        t = ComputeMeanTime(stack, distances, threads, keep ? &refused : nullptr);
    }
    return WithRefusals(ToArray(t), refused, keep);
}

py::object Pathlengths(const Extended& layers, const Extended& rho, unsigned threads, bool keep) {
    const Stack stack = StackArgument(layers);
    const std::vector<long double> distances(rho.data(), rho.data() + rho.size());
    std::vector<std::vector<long double>> L;
    std::vector<Refusal> refused;
    {
        py::gil_scoped_release release;
        L = ComputePartialPathlengths(stack, distances, threads, keep ? &refused : nullptr);
    }
    Extended out({static_cast<py::ssize_t>(distances.size()), static_cast<py::ssize_t>(stack.size())});
    long double* data = out.mutable_data();
    for (const std::vector<long double>& row : L) data = std::copy(row.begin(), row.end(), data);
    return WithRefusals(std::move(out), refused, keep);
}

// The derivatives of each domain: rows of 4N (musp, mua, n, thickness per
// layer), shaped by the Python front.
template <typename T, typename Out>
Out RowsToArray(const std::vector<std::vector<T>>& rows, std::size_t width) {
    Out out({static_cast<py::ssize_t>(rows.size()), static_cast<py::ssize_t>(width)});
    T* data = out.mutable_data();
    for (const std::vector<T>& row : rows) data = std::copy(row.begin(), row.end(), data);
    return out;
}

py::object JacobianSteady(const Extended& layers, const Extended& rho, unsigned threads, bool keep) {
    const Stack stack = StackArgument(layers);
    const std::vector<long double> distances(rho.data(), rho.data() + rho.size());
    std::vector<std::vector<long double>> J;
    std::vector<Refusal> refused;
    {
        py::gil_scoped_release release;
        J = ComputeJacobian(stack, distances, threads, keep ? &refused : nullptr);
    }
    return WithRefusals(RowsToArray<long double, Extended>(J, 4 * stack.size()), refused, keep);
}

py::object JacobianFD(const Extended& layers, const Extended& rho, long double frequency, unsigned threads,
                      bool keep) {
    const Stack stack = StackArgument(layers);
    const std::vector<long double> distances(rho.data(), rho.data() + rho.size());
    std::vector<std::vector<std::complex<long double>>> J;
    std::vector<Refusal> refused;
    {
        py::gil_scoped_release release;
        J = ComputeFrequencyDomainJacobian(stack, distances, frequency, threads, keep ? &refused : nullptr);
    }
    return WithRefusals(RowsToArray<std::complex<long double>, ComplexExtended>(J, 4 * stack.size()), refused,
                        keep);
}

py::object JacobianSFD(const Extended& layers, const Extended& fx, bool keep) {
    const Stack stack = StackArgument(layers);
    const std::vector<long double> frequencies(fx.data(), fx.data() + fx.size());
    std::vector<Refusal> refused;
    const auto J = ComputeSpatialFrequencyJacobian(stack, frequencies, keep ? &refused : nullptr);
    return WithRefusals(RowsToArray<long double, Extended>(J, 4 * stack.size()), refused, keep);
}

py::object JacobianTD(const Extended& layers, const Extended& rho, const Extended& t, unsigned threads, bool keep) {
    const Stack stack = StackArgument(layers);
    const std::vector<long double> distances(rho.data(), rho.data() + rho.size());
    const std::vector<long double> times(t.data(), t.data() + t.size());
    std::vector<std::vector<std::vector<long double>>> J;
    std::vector<Refusal> refused;
    {
        py::gil_scoped_release release;
        J = ComputeTimeResolvedJacobian(stack, distances, times, threads, keep ? &refused : nullptr);
    }
    const std::size_t width = 4 * stack.size();
    Extended out({static_cast<py::ssize_t>(distances.size()), static_cast<py::ssize_t>(times.size()),
                  static_cast<py::ssize_t>(width)});
    long double* data = out.mutable_data();
    for (const auto& perTime : J)
        for (const std::vector<long double>& row : perTime) data = std::copy(row.begin(), row.end(), data);
    return WithRefusals(std::move(out), refused, keep);
}

// The whole of `data` as the file at `path`, as a run writes its
// reflectance.dat: never blocking on the open, written fully, closed, and any
// failure the run's own message with the path as its detail.
void WriteFile(const std::string& path, const py::bytes& data) {
    const std::string bytes = data;
    py::gil_scoped_release release;
    WriteWholeFile(path, bytes);
}

}  // namespace
}  // namespace nlayered

PYBIND11_MODULE(_core, m) {
    using namespace nlayered;
    m.doc() = "The computations of nlayered over numpy arrays of numpy.longdouble; use the package nlayered.";
    // The model's refusals with its own message.
    // Its `detail` says where the fault lies (a line and token of input.dat, a
    // file's path), as the error box's details and the runner's second line do.
    static py::exception<RunError> runError(m, "RunError", PyExc_RuntimeError);
    runError.attr("detail") = py::str("");
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) std::rethrow_exception(raised);
        } catch (const RunError& error) {
            py::object instance = py::reinterpret_borrow<py::object>(runError.ptr())(py::str(error.what()));
            // The token is input.dat's bytes, which need not be UTF-8.
            const std::string& detail = error.detail();
            instance.attr("detail") = py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(
                detail.data(), static_cast<Py_ssize_t>(detail.size()), "backslashreplace"));
            PyErr_SetObject(runError.ptr(), instance.ptr());
        }
    });
    m.def("reflectance", &Reflectance, py::arg("layers"), py::arg("rho"), py::arg("threads"), py::arg("keep") = false);
    m.def("sweep", &Sweep, py::arg("values"), py::arg("offsets"), py::arg("rho"), py::arg("threads"));
    m.def("read_input", &ReadInputText, py::arg("data"));
    m.def("grid", &Grid, py::arg("grid"));
    m.def("reflectance_lines", &ReflectanceLines, py::arg("rho"), py::arg("R"));
    m.def("from_decimal", &FromDecimal, py::arg("values"));
    m.def("core_count", [] { return CoreCount(); });
    m.def("boundary_optics", &BoundaryOpticsOf, py::arg("n"));
    m.def("write_file", &WriteFile, py::arg("path"), py::arg("data"));
    // keep: the values that can be vouched for kept, with the refused ones'
    // (index, message) list beside them.
    m.def("reflectance_fd", &ReflectanceFD, py::arg("layers"), py::arg("rho"), py::arg("frequency"),
          py::arg("threads"), py::arg("keep") = false);
    m.def("reflectance_sfd", &ReflectanceSFD, py::arg("layers"), py::arg("fx"), py::arg("keep") = false);
    m.def("reflectance_td", &ReflectanceTD, py::arg("layers"), py::arg("rho"), py::arg("t"), py::arg("threads"),
          py::arg("keep") = false);
    m.def("mean_time", &MeanTime, py::arg("layers"), py::arg("rho"), py::arg("threads"), py::arg("keep") = false);
    m.def("partial_pathlengths", &Pathlengths, py::arg("layers"), py::arg("rho"), py::arg("threads"),
          py::arg("keep") = false);
    m.def("jacobian", &JacobianSteady, py::arg("layers"), py::arg("rho"), py::arg("threads"), py::arg("keep") = false);
    m.def("jacobian_fd", &JacobianFD, py::arg("layers"), py::arg("rho"), py::arg("frequency"), py::arg("threads"),
          py::arg("keep") = false);
    m.def("jacobian_sfd", &JacobianSFD, py::arg("layers"), py::arg("fx"), py::arg("keep") = false);
    m.def("jacobian_td", &JacobianTD, py::arg("layers"), py::arg("rho"), py::arg("t"), py::arg("threads"),
          py::arg("keep") = false);
}
