// nlayered._core: the library's computations over numpy arrays of extended
// values. The package around it (python/nlayered) turns what a caller passes
// into these arrays and checks shapes and finiteness first, so that this side
// only has to compute; the checks here guard against a caller that bypasses
// the package.
//
// The library computes in the tool's floating-point mode and gives the
// interpreter's thread back its own mode and flags, whatever numpy or another
// extension keeps there. Every computation runs with the GIL released and ends
// within a fraction of a second of Ctrl-C (Interruptible).
//
// Errors: the library's RunError becomes nlayered.RunError, whose text is the
// English message, with the German one of the window and nlayered-batch as
// `german` and where the fault lies as `detail`.

#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <complex>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "numerics/Cancellation.h"
#include "run/Library.h"

namespace py = pybind11;

namespace nlayered {
namespace {

using Extended = py::array_t<long double, py::array::c_style | py::array::forcecast>;
using Offsets = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// How often a waiting call looks for a signal: with the time the computation
// takes to stop (one item of its work, some 10 ms at most), Ctrl-C is heard
// well within 0.2 s.
constexpr auto kSignalSlice = std::chrono::milliseconds(25);

// The interpreter's main thread, the only one on which signal handlers run.
unsigned long g_mainThread = 0;

// The thread that computes the main thread's calls, kept for the life of the
// process like the library's pool: a thread started for each call would pay
// its start and, more, the per-thread caches of the model (the boundary
// optics of the last indices seen), some 0.5 ms a call.
class CallThread {
  public:
    // Starts task() there; false when no thread can be had.
    bool Start(const std::function<void()>& task) {
        const std::lock_guard lock(m_mutex);
        if (!m_started) {
            try {
                std::thread([this] { Serve(); }).detach();
            } catch (const std::system_error&) {
                return false;
            }
            m_started = true;
        }
        m_task = &task;
        m_done = false;
        m_wake.notify_one();
        return true;
    }

    // True once the task has finished, after waiting up to `slice` for it.
    bool WaitFor(std::chrono::milliseconds slice) {
        std::unique_lock lock(m_mutex);
        return m_finished.wait_for(lock, slice, [this] { return m_done; });
    }

  private:
    [[noreturn]] void Serve() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_task != nullptr; });
            const std::function<void()>* task = std::exchange(m_task, nullptr);
            lock.unlock();
            (*task)();
            lock.lock();
            m_done = true;
            // Outside the lock, so that the waiting thread does not wake only
            // to wait for it.
            lock.unlock();
            m_finished.notify_one();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake, m_finished;
    const std::function<void()>* m_task = nullptr;
    bool m_done = false;
    bool m_started = false;
};

// Never freed: its thread waits for work until the process ends. A child made
// by fork() has no thread of its parent but the one that forked, which is its
// main thread now, and gets a CallThread of its own.
CallThread* g_callThread = nullptr;
// Whether the main thread is waiting for a call already: a signal handler
// that computes while it waits computes on the main thread itself.
bool g_callThreadBusy = false;

// Runs compute(), which must not touch Python objects, with the GIL released,
// so that other Python threads run meanwhile and Ctrl-C ends it. On the main
// thread the computation runs on the CallThread under a cancellation flag,
// while this one waits and looks for signals every kSignalSlice; when a
// handler raises (Ctrl-C: KeyboardInterrupt), the flag stops the computation
// at its next item, and once it has stopped the handler's error is raised and
// its result, or error, dropped. The library computes there as everywhere, in
// the tool's mode from each entry point's own scope, and the interpreter's
// thread computes nothing, so its mode and flags stay as they were. On other
// threads, where no handler runs, compute() runs on the calling thread itself.
template <typename Compute>
std::invoke_result_t<Compute&> Interruptible(Compute&& compute) {
    using Result = std::invoke_result_t<Compute&>;
    static_assert(!std::is_void_v<Result>);
    if (PyThread_get_thread_ident() != g_mainThread || g_callThreadBusy) {
        py::gil_scoped_release release;
        return compute();
    }
    std::atomic<bool> cancel{false};
    std::optional<Result> result;
    std::exception_ptr error;
    const std::function<void()> task = [&] {
        try {
            const CancellationScope scope(&cancel);
            result.emplace(compute());
        } catch (...) {
            error = std::current_exception();
        }
    };
    bool signalled = false;
    struct Busy {
        Busy() { g_callThreadBusy = true; }
        ~Busy() { g_callThreadBusy = false; }
    };
    {
        const Busy busy;
        py::gil_scoped_release release;
        if (!g_callThread->Start(task)) {
            // No thread to be had: computed here, and heard only at its end.
            task();
        } else {
            while (!g_callThread->WaitFor(kSignalSlice)) {
                if (signalled) continue;
                py::gil_scoped_acquire gil;
                // The handler's error stays set for the raise below.
                signalled = PyErr_CheckSignals() != 0;
                if (signalled) cancel.store(true);
            }
        }
    }
    if (signalled) throw py::error_already_set();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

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

// The values refused in a call that keeps the others, as (index, English
// message, German message) for the package to warn of, raise or return.
py::list RefusalList(const std::vector<Refusal>& refused) {
    py::list list;
    for (const Refusal& refusal : refused)
        list.append(py::make_tuple(refusal.index, py::str(ErrorMessageEnglish(refusal.error)),
                                   py::str(ErrorMessage(refusal.error))));
    return list;
}

// What a binding returns: the values alone, or with keep the values and the
// refused ones' list.
template <typename Array>
py::object WithRefusals(Array values, const std::vector<Refusal>& refused, bool keep) {
    if (!keep) return values;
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
    std::vector<Refusal> refused;
    const std::vector<long double> values =
        Interruptible([&] { return ComputeReflectance(stack, distances, threads, keep ? &refused : nullptr); });
    std::copy(values.begin(), values.end(), R.mutable_data());
    return WithRefusals(std::move(R), refused, keep);
}

// Rows of stacks, one per parameter set, spread over the cores: each row is one
// stack computed on one thread, as the row's own call of the library would
// compute it alone. A failing row leaves its row NaN and its message, in
// English and in German.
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
    struct Message {
        std::string english;
        std::string german;
    };
    std::vector<std::optional<Message>> messages(static_cast<std::size_t>(M));
    Interruptible([&] {
        ForEachOnAllCores(
            M,
            [&](std::int64_t i) {
                if (CancellationRequested()) return;
                long double* row = out + i * K;
                try {
                    const Stack stack =
                        StackFrom(table + offset[i], static_cast<std::size_t>(offset[i + 1] - offset[i]) / 4);
                    const std::vector<long double> r = ComputeReflectance(stack, distances, 1);
                    std::copy(r.begin(), r.end(), row);
                } catch (const Cancelled&) {
                    // The whole sweep ends, with no row's message.
                } catch (const std::exception& error) {
                    std::fill(row, row + K, std::numeric_limits<long double>::quiet_NaN());
                    messages[static_cast<std::size_t>(i)] = Message{ErrorMessageEnglish(error), ErrorMessage(error)};
                }
            },
            threads);
        ThrowIfCancelled();
        return true;
    });
    py::list english(M), german(M);
    for (std::int64_t i = 0; i < M; ++i) {
        const auto& message = messages[static_cast<std::size_t>(i)];
        english[static_cast<std::size_t>(i)] = message ? py::object(py::str(message->english)) : py::none();
        german[static_cast<std::size_t>(i)] = message ? py::object(py::str(message->german)) : py::none();
    }
    return py::make_tuple(R, english, german);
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
    R = Interruptible([&] {
        return ComputeFrequencyDomainReflectance(stack, distances, frequency, threads, keep ? &refused : nullptr);
    });
    ComplexExtended out(static_cast<py::ssize_t>(R.size()));
    std::copy(R.begin(), R.end(), out.mutable_data());
    return WithRefusals(std::move(out), refused, keep);
}

py::object ReflectanceSFD(const Extended& layers, const Extended& fx, bool keep) {
    const Stack stack = StackArgument(layers);
    const std::vector<long double> frequencies(fx.data(), fx.data() + fx.size());
    std::vector<Refusal> refused;
    const std::vector<long double> R = Interruptible(
        [&] { return ComputeSpatialFrequencyReflectance(stack, frequencies, keep ? &refused : nullptr); });
    return WithRefusals(ToArray(R), refused, keep);
}

// With keep, also each curve's peak and its time, for the package's check
// that the times asked for are not all far below it.
py::object ReflectanceTD(const Extended& layers, const Extended& rho, const Extended& t, unsigned threads,
                         bool keep) {
    const Stack stack = StackArgument(layers);
    const std::vector<long double> distances(rho.data(), rho.data() + rho.size());
    const std::vector<long double> times(t.data(), t.data() + t.size());
    const TimeResolvedCurves curves =
        Interruptible([&] { return ComputeTimeResolvedCurves(stack, distances, times, threads); });
    if (!keep && !curves.refused.empty()) throw curves.refused.front().error;
    Extended out({static_cast<py::ssize_t>(distances.size()), static_cast<py::ssize_t>(times.size())});
    long double* data = out.mutable_data();
    for (const std::vector<long double>& row : curves.R) data = std::copy(row.begin(), row.end(), data);
    if (!keep) return out;
    return py::make_tuple(std::move(out), RefusalList(curves.refused), ToArray(curves.peak), ToArray(curves.peakTime));
}

py::object MeanTime(const Extended& layers, const Extended& rho, unsigned threads, bool keep) {
    const Stack stack = StackArgument(layers);
    const std::vector<long double> distances(rho.data(), rho.data() + rho.size());
    std::vector<long double> t;
    std::vector<Refusal> refused;
    t = Interruptible([&] { return ComputeMeanTime(stack, distances, threads, keep ? &refused : nullptr); });
    return WithRefusals(ToArray(t), refused, keep);
}

py::object Pathlengths(const Extended& layers, const Extended& rho, unsigned threads, bool keep) {
    const Stack stack = StackArgument(layers);
    const std::vector<long double> distances(rho.data(), rho.data() + rho.size());
    std::vector<std::vector<long double>> L;
    std::vector<Refusal> refused;
    L = Interruptible([&] { return ComputePartialPathlengths(stack, distances, threads, keep ? &refused : nullptr); });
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
    J = Interruptible([&] { return ComputeJacobian(stack, distances, threads, keep ? &refused : nullptr); });
    return WithRefusals(RowsToArray<long double, Extended>(J, 4 * stack.size()), refused, keep);
}

py::object JacobianFD(const Extended& layers, const Extended& rho, long double frequency, unsigned threads,
                      bool keep) {
    const Stack stack = StackArgument(layers);
    const std::vector<long double> distances(rho.data(), rho.data() + rho.size());
    std::vector<std::vector<std::complex<long double>>> J;
    std::vector<Refusal> refused;
    J = Interruptible([&] {
        return ComputeFrequencyDomainJacobian(stack, distances, frequency, threads, keep ? &refused : nullptr);
    });
    return WithRefusals(RowsToArray<std::complex<long double>, ComplexExtended>(J, 4 * stack.size()), refused,
                        keep);
}

py::object JacobianSFD(const Extended& layers, const Extended& fx, bool keep) {
    const Stack stack = StackArgument(layers);
    const std::vector<long double> frequencies(fx.data(), fx.data() + fx.size());
    std::vector<Refusal> refused;
    const auto J =
        Interruptible([&] { return ComputeSpatialFrequencyJacobian(stack, frequencies, keep ? &refused : nullptr); });
    return WithRefusals(RowsToArray<long double, Extended>(J, 4 * stack.size()), refused, keep);
}

py::object JacobianTD(const Extended& layers, const Extended& rho, const Extended& t, unsigned threads, bool keep,
                      const std::vector<bool>& wanted, bool withValue) {
    const Stack stack = StackArgument(layers);
    const std::vector<long double> distances(rho.data(), rho.data() + rho.size());
    const std::vector<long double> times(t.data(), t.data() + t.size());
    if (!wanted.empty() && wanted.size() != 4 * stack.size())
        throw py::value_error("wanted must hold one flag per column, 4 per layer");
    // std::vector<bool> holds no array of bool to span.
    const std::unique_ptr<bool[]> flags(new bool[wanted.size() + 1]);
    std::copy(wanted.begin(), wanted.end(), flags.get());
    std::vector<std::vector<std::vector<long double>>> J;
    std::vector<std::vector<long double>> values;
    std::vector<Refusal> refused;
    J = Interruptible([&] {
        return ComputeTimeResolvedJacobian(stack, distances, times, threads, keep ? &refused : nullptr,
                                           std::span<const bool>(flags.get(), wanted.size()),
                                           withValue ? &values : nullptr);
    });
    const std::size_t width = 4 * stack.size();
    Extended out({static_cast<py::ssize_t>(distances.size()), static_cast<py::ssize_t>(times.size()),
                  static_cast<py::ssize_t>(width)});
    long double* data = out.mutable_data();
    for (const auto& perTime : J)
        for (const std::vector<long double>& row : perTime) data = std::copy(row.begin(), row.end(), data);
    if (!withValue) return WithRefusals(std::move(out), refused, keep);
    // The values of the same inversion, (distances, times), beside J.
    Extended R({static_cast<py::ssize_t>(distances.size()), static_cast<py::ssize_t>(times.size())});
    long double* at = R.mutable_data();
    for (const std::vector<long double>& perDistance : values) at = std::copy(perDistance.begin(), perDistance.end(), at);
    return WithRefusals(py::make_tuple(std::move(out), std::move(R)), refused, keep);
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
    g_mainThread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    g_callThread = new CallThread;
    ::pthread_atfork(nullptr, nullptr, [] {
        g_mainThread = PyThread_get_thread_ident();
        g_callThread = new CallThread;
        g_callThreadBusy = false;
    });
    // The model's refusals: str() is the English message, `german` the
    // window's and nlayered-batch's, and `detail` says where the fault lies (a
    // line and token of input.dat, a file's path), as the error box's details
    // and the runner's second line do. Pickled with all three (a Dask worker's
    // error reaches the client whole): an exception's attributes travel in its
    // __dict__, and the message in its args.
    py::exec(R"(
class RunError(RuntimeError):
    def __init__(self, message, german=None, detail=""):
        super().__init__(message)
        self.german = message if german is None else german
        self.detail = detail
)",
             m.attr("__dict__"));
    // Held for the life of the process (never released at its end, when the
    // interpreter is gone).
    static const py::handle runError = py::object(m.attr("RunError")).release();
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised) std::rethrow_exception(raised);
        } catch (const RunError& error) {
            // The token is input.dat's bytes, which need not be UTF-8.
            const std::string& detail = error.detail();
            const py::object instance =
                runError(py::str(error.english()), py::str(error.what()),
                         py::reinterpret_steal<py::str>(PyUnicode_DecodeUTF8(
                             detail.data(), static_cast<Py_ssize_t>(detail.size()), "backslashreplace")));
            PyErr_SetObject(runError.ptr(), instance.ptr());
        } catch (const Cancelled&) {
            // Only a cancellation flag set on a signal stops a call, and then
            // the signal's own error is raised; this is the fallback.
            PyErr_SetNone(PyExc_KeyboardInterrupt);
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
          py::arg("keep") = false, py::arg("wanted") = std::vector<bool>(), py::arg("with_value") = false);
}
