// nlayered_mex: the library's computations for Octave and MATLAB, one gateway
// for both. It uses the MEX API of mex.h alone, so that Octave's
// `mkoctfile --mex` and MATLAB's `mex` build it from this source; the package
// +nlayered around it carries the names and the help, and hands every argument
// through unchanged: the checks are all here, where they cost nothing beside
// the computation.
//
// Conventions, those of the Python module: a stack is an N×4 array of musp,
// mua, n and thickness per layer, top first; doubles are taken as the decimal
// numbers they print as, read by input.dat's reader, so that 0.01 typed here
// is the 0.01 of an input.dat and of Python, bit for bit; results are the
// extended values correctly rounded to double.
//
// Errors leave through ThrowAsMatlabError alone, and only after every C++
// object of the call is gone: MATLAB's mexErrMsgIdAndTxt does not unwind C++
// frames.

#include "mex.h"

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <charconv>
#include <chrono>
#include <cmath>
#include <complex>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run/Library.h"

#if defined(HAVE_OCTAVE)
// Octave's SIGINT handler sets this flag, and the interpreter acts on it at
// its next check; a MEX function has no documented way to ask. The symbol is
// liboctave's own (declared in Octave's quit.h, outside the MEX API), and it is
// resolved against the running Octave when the MEX file is loaded.
extern "C" volatile sig_atomic_t octave_signal_caught;
#elif defined(NLAYERED_MATLAB_INTERRUPT)
// MATLAB's undocumented test for a pending Ctrl-C, in its libut (link with
// -lut). Opt-in: it is no part of the documented MEX API.
extern "C" bool utIsInterruptPending(void);
#endif

namespace nlayered {
namespace {

using Clock = std::chrono::steady_clock;

// An error with its MATLAB identifier.
class MatlabError : public std::runtime_error {
  public:
    MatlabError(std::string id, const std::string& message) : std::runtime_error(message), m_id(std::move(id)) {}
    const std::string& id() const { return m_id; }

  private:
    std::string m_id;
};

[[noreturn]] void BadInput(const std::string& message) { throw MatlabError("nlayered:badInput", message); }

// A file that could not be opened, read or written.
[[noreturn]] void FileFailure(const std::string& message) { throw MatlabError("nlayered:fileError", message); }

// The model's text of an error in English, as library users get it, with
// where it lies when the error knows.
std::string ModelText(const std::exception& error) {
    std::string text = ErrorMessageEnglish(error);
    const std::string detail = ErrorDetail(error);
    if (!detail.empty()) text += " (" + detail + ")";
    return text;
}

struct ErrorText {
    std::string id;
    std::string message;
};

// The one mapping of whatever a call raised to MATLAB's identifier and text.
ErrorText ThrowAsMatlabError(const std::exception& error) {
    if (const auto* matlab = dynamic_cast<const MatlabError*>(&error)) return {matlab->id(), matlab->what()};
    if (dynamic_cast<const RunError*>(&error) != nullptr) return {"nlayered:refused", ModelText(error)};
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr)
        return {"nlayered:outOfMemory", "not enough memory for this call (" + ErrorMessage(error) + ")"};
    return {"nlayered:error", ErrorMessage(error)};
}

// Ctrl-C: between blocks of a long computation. A block already running ends
// first; the library itself has no hook to stop inside one.
bool InterruptPending() {
#if defined(HAVE_OCTAVE)
    return octave_signal_caught != 0;
#elif defined(NLAYERED_MATLAB_INTERRUPT)
    return utIsInterruptPending();
#else
    return false;
#endif
}

void StopIfInterrupted() {
    if (InterruptPending()) throw MatlabError("nlayered:interrupted", "interrupted by Ctrl-C");
}

// ---------------------------------------------------------------- arguments

std::string DimsText(const mxArray* array) {
    const mwSize* dims = mxGetDimensions(array);
    std::string text;
    for (mwSize d = 0; d < static_cast<mwSize>(mxGetNumberOfDimensions(array)); ++d) {
        if (d > 0) text.push_back('x');
        text.append(std::to_string(static_cast<unsigned long long>(dims[d])));
    }
    return text;
}

std::string NumberText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
    char text[64];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end.ptr);
}

// Doubles taken as the decimal numbers they print as (the shortest text that
// reads back as the same double), read as input.dat's reader reads that text,
// as the Python module takes its floats.
long double FromDecimal(double value) {
    char text[64];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return ReadDecimal(std::string_view(text, static_cast<std::size_t>(end.ptr - text)));
}

// A real numeric array's values as extended ones: doubles by their decimals,
// single precision and integers exactly.
struct Numbers {
    std::vector<long double> values;
    std::vector<mwSize> dims;
    std::size_t count() const { return values.size(); }
};

enum class Sign { Any, NonNegative };

void CheckNumeric(const mxArray* array, const std::string& what) {
    if (mxIsSparse(array)) BadInput(what + " must be a full array of real numbers, not a sparse one");
    if (!mxIsNumeric(array)) BadInput(what + " must be real numbers, not " + mxGetClassName(array));
    if (mxIsComplex(array)) BadInput(what + " must be real numbers, not complex numbers");
}

template <typename T>
void Widen(const void* data, std::size_t count, std::vector<double>& out) {
    const T* values = static_cast<const T*>(data);
    for (std::size_t k = 0; k < count; ++k) out[k] = static_cast<double>(values[k]);
}

// The array's values as doubles for the checks, and whether they were doubles.
std::vector<double> AsDoubles(const mxArray* array) {
    const std::size_t count = mxGetNumberOfElements(array);
    std::vector<double> out(count);
    const void* data = mxGetData(array);
    switch (mxGetClassID(array)) {
        case mxDOUBLE_CLASS: Widen<double>(data, count, out); break;
        case mxSINGLE_CLASS: Widen<float>(data, count, out); break;
        case mxINT8_CLASS: Widen<std::int8_t>(data, count, out); break;
        case mxUINT8_CLASS: Widen<std::uint8_t>(data, count, out); break;
        case mxINT16_CLASS: Widen<std::int16_t>(data, count, out); break;
        case mxUINT16_CLASS: Widen<std::uint16_t>(data, count, out); break;
        case mxINT32_CLASS: Widen<std::int32_t>(data, count, out); break;
        case mxUINT32_CLASS: Widen<std::uint32_t>(data, count, out); break;
        default: break;  // 64-bit integers: read below, exactly
    }
    return out;
}

Numbers ReadNumbers(const mxArray* array, const std::string& what, Sign sign);

// An extended value as two doubles, hi = the value rounded and lo = the rest,
// hi + lo exact: what the option 'extended' gives, taken back as it is.
bool IsPair(const mxArray* array) {
    return mxIsStruct(array) && mxGetNumberOfElements(array) == 1 && mxGetFieldNumber(array, "hi") >= 0 &&
           mxGetFieldNumber(array, "lo") >= 0;
}

// The array whose size a value has: a pair's hi.
const mxArray* ShapeOf(const mxArray* array) { return IsPair(array) ? mxGetField(array, 0, "hi") : array; }

Numbers ReadPair(const mxArray* array, const std::string& what, Sign sign) {
    const mxArray* hi = mxGetField(array, 0, "hi");
    const mxArray* lo = mxGetField(array, 0, "lo");
    if (hi == nullptr || lo == nullptr || !mxIsDouble(hi) || !mxIsDouble(lo) || mxIsComplex(hi) || mxIsComplex(lo) ||
        mxIsSparse(hi) || mxIsSparse(lo) || mxGetNumberOfElements(hi) != mxGetNumberOfElements(lo))
        BadInput(what + ": an extended value's hi and lo must be real double arrays of one size");
    Numbers numbers;
    const mwSize* dims = mxGetDimensions(hi);
    numbers.dims.assign(dims, dims + mxGetNumberOfDimensions(hi));
    const double* h = static_cast<const double*>(mxGetData(hi));
    const double* l = static_cast<const double*>(mxGetData(lo));
    numbers.values.resize(mxGetNumberOfElements(hi));
    for (std::size_t k = 0; k < numbers.values.size(); ++k) {
        if (!std::isfinite(h[k]) || !std::isfinite(l[k]))
            BadInput(what + " must be finite; " + what + "(" + std::to_string(k + 1) + ") is " +
                     NumberText(std::isfinite(h[k]) ? l[k] : h[k]));
        numbers.values[k] = static_cast<long double>(h[k]) + static_cast<long double>(l[k]);
        if (sign == Sign::NonNegative && numbers.values[k] < 0)
            BadInput(what + " must not be negative; " + what + "(" + std::to_string(k + 1) + ") is " +
                     Decimal(numbers.values[k]));
    }
    return numbers;
}

Numbers ReadNumbers(const mxArray* array, const std::string& what, Sign sign) {
    if (IsPair(array)) return ReadPair(array, what, sign);
    CheckNumeric(array, what);
    Numbers numbers;
    const mwSize* dims = mxGetDimensions(array);
    numbers.dims.assign(dims, dims + mxGetNumberOfDimensions(array));
    const std::size_t count = mxGetNumberOfElements(array);
    numbers.values.resize(count);
    const mxClassID id = mxGetClassID(array);
    if (id == mxINT64_CLASS || id == mxUINT64_CLASS) {
        // Exact in the extended significand; a double would round them.
        for (std::size_t k = 0; k < count; ++k) {
            const long double v = id == mxINT64_CLASS ? static_cast<long double>(static_cast<const std::int64_t*>(mxGetData(array))[k])
                                                      : static_cast<long double>(static_cast<const std::uint64_t*>(mxGetData(array))[k]);
            if (sign == Sign::NonNegative && v < 0)
                BadInput(what + " must not be negative; " + what + "(" + std::to_string(k + 1) + ") is " +
                         Decimal(v));
            numbers.values[k] = v;
        }
        return numbers;
    }
    const std::vector<double> values = AsDoubles(array);
    for (std::size_t k = 0; k < count; ++k) {
        if (!std::isfinite(values[k]))
            BadInput(what + " must be finite; " + what + "(" + std::to_string(k + 1) + ") is " + NumberText(values[k]));
        if (sign == Sign::NonNegative && values[k] < 0)
            BadInput(what + " must not be negative; " + what + "(" + std::to_string(k + 1) + ") is " +
                     NumberText(values[k]));
    }
    if (id == mxDOUBLE_CLASS) {
        for (std::size_t k = 0; k < count; ++k) numbers.values[k] = FromDecimal(values[k]);
    } else {
        for (std::size_t k = 0; k < count; ++k) numbers.values[k] = values[k];
    }
    return numbers;
}

long double ReadScalar(const mxArray* array, const std::string& what) {
    if (!IsPair(array)) CheckNumeric(array, what);
    if (mxGetNumberOfElements(ShapeOf(array)) != 1)
        BadInput(what + " must be a single number, not an array of size " + DimsText(ShapeOf(array)));
    return ReadNumbers(array, what, Sign::Any).values[0];
}

constexpr const char* kParameters[] = {"musp", "mua", "n", "thickness"};

Stack ReadStack(const mxArray* array) {
    const bool pair = IsPair(array);
    if (!pair) CheckNumeric(array, "layers");
    const mxArray* shape = ShapeOf(array);
    const std::size_t count = mxGetNumberOfElements(shape);
    const mwSize* dims = mxGetDimensions(shape);
    if (count == 0 && mxGetNumberOfDimensions(shape) <= 2) return Stack();
    if (mxGetNumberOfDimensions(shape) != 2 || dims[1] != 4)
        BadInput("layers must be N layers of 4 values (musp, mua, n, thickness), one row per layer, not an array "
                 "of size " + DimsText(shape));
    const std::size_t N = dims[0];
    const std::vector<double> values = AsDoubles(shape);
    if (mxGetClassID(shape) != mxINT64_CLASS && mxGetClassID(shape) != mxUINT64_CLASS)
        for (std::size_t p = 0; p < 4; ++p)
            for (std::size_t i = 0; i < N; ++i)
                if (!std::isfinite(values[i + N * p]))
                    BadInput("layers: layer " + std::to_string(i + 1) + " " + kParameters[p] + " is " +
                             NumberText(values[i + N * p]) + "; every value must be finite");
    const std::vector<long double> x = ReadNumbers(array, "layers", Sign::Any).values;
    Stack stack(N);
    for (std::size_t i = 0; i < N; ++i) stack[i] = {x[i], x[i + N], x[i + 2 * N], x[i + 3 * N]};
    return stack;
}

std::string ReadText(const mxArray* array, const std::string& what) {
    if (!mxIsChar(array) || (mxGetM(array) > 1 && mxGetNumberOfElements(array) > 0))
        BadInput(what + " must be a character vector");
    char* text = mxArrayToString(array);
    if (text == nullptr) BadInput(what + " must be a character vector");
    std::string out(text);
    mxFree(text);
    return out;
}

// ------------------------------------------------------------------ options

enum class ErrorMode { Warn, Raise, Return };

struct Options {
    ErrorMode errors = ErrorMode::Warn;
    unsigned threads = 0;  // all cores
    bool extended = false;
};

// Which options a computation takes besides 'errors'.
enum : unsigned { kThreads = 1, kExtended = 2, kNoErrors = 4 };

// Name-value pairs after the positional arguments: 'errors' and, where the
// computation spreads over cores, 'threads'.
Options ReadOptions(int nrhs, const mxArray* prhs[], int first, unsigned allowed) {
    const bool threaded = (allowed & kThreads) != 0;
    Options options;
    if ((nrhs - first) % 2 != 0) BadInput("options must come in name-value pairs");
    for (int k = first; k < nrhs; k += 2) {
        const std::string name = ReadText(prhs[k], "an option's name");
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower == "extended" && (allowed & kExtended)) {
            const mxArray* value = prhs[k + 1];
            if ((!mxIsLogical(value) && !mxIsNumeric(value)) || mxGetNumberOfElements(value) != 1)
                BadInput("extended must be true or false");
            options.extended = mxGetScalar(value) != 0;
        } else if (lower == "errors" && !(allowed & kNoErrors)) {
            const std::string value = mxIsChar(prhs[k + 1]) ? ReadText(prhs[k + 1], "errors") : std::string("?");
            if (value == "warn") options.errors = ErrorMode::Warn;
            else if (value == "raise") options.errors = ErrorMode::Raise;
            else if (value == "return") options.errors = ErrorMode::Return;
            else BadInput("errors must be 'warn', 'raise' or 'return'");
        } else if (lower == "threads" && threaded) {
            const mxArray* value = prhs[k + 1];
            if (!mxIsNumeric(value) || mxIsComplex(value) || mxGetNumberOfElements(value) != 1)
                BadInput("threads must be a whole number of at least 1");
            const double n = mxGetScalar(value);
            if (!(n >= 1) || n != std::floor(n)) BadInput("threads must be a whole number of at least 1, not " + NumberText(n));
            options.threads = static_cast<unsigned>(std::min(n, 1024.0));
        } else {
            std::string known = (allowed & kNoErrors) ? "" : "'errors'";
            if (threaded) known += std::string(known.empty() ? "" : ", ") + "'threads'";
            if (allowed & kExtended) known += std::string(known.empty() ? "" : ", ") + "'extended'";
            BadInput("unknown option '" + name + "'" + (known.empty() ? " (none taken)" : " (options: " + known + ")"));
        }
    }
    return options;
}

// ----------------------------------------------------------------- results

mxArray* RealArray(const std::vector<mwSize>& dims) {
    return mxCreateNumericArray(dims.size(), dims.data(), mxDOUBLE_CLASS, mxREAL);
}

double* Real(mxArray* array) { return static_cast<double*>(mxGetData(array)); }

// Extended values as doubles, or with 'extended' as the pair {hi, lo} whose
// sum is each value exactly.
mxArray* ValuesOut(const std::vector<long double>& values, const std::vector<mwSize>& dims, bool extended) {
    mxArray* hi = RealArray(dims);
    std::transform(values.begin(), values.end(), Real(hi), [](long double v) { return static_cast<double>(v); });
    if (!extended) return hi;
    mxArray* lo = RealArray(dims);
    for (std::size_t k = 0; k < values.size(); ++k)
        Real(lo)[k] = static_cast<double>(values[k] - static_cast<long double>(Real(hi)[k]));
    const char* fields[] = {"hi", "lo"};
    mxArray* pair = mxCreateStructMatrix(1, 1, 2, fields);
    mxSetField(pair, 0, "hi", hi);
    mxSetField(pair, 0, "lo", lo);
    return pair;
}

// Complex results in whichever layout this build of the API has.
class ComplexOut {
  public:
    explicit ComplexOut(const std::vector<mwSize>& dims)
        : m_array(mxCreateNumericArray(dims.size(), dims.data(), mxDOUBLE_CLASS, mxCOMPLEX)) {}
    void Set(std::size_t k, std::complex<long double> value) {
#if MX_HAS_INTERLEAVED_COMPLEX
        mxComplexDouble* data = mxGetComplexDoubles(m_array);
        data[k].real = static_cast<double>(value.real());
        data[k].imag = static_cast<double>(value.imag());
#else
        mxGetPr(m_array)[k] = static_cast<double>(value.real());
        mxGetPi(m_array)[k] = static_cast<double>(value.imag());
#endif
    }
    mxArray* release() { return m_array; }

  private:
    mxArray* m_array;
};

// A vector's size as one dimension for a result that appends another.
std::size_t Count(const std::vector<mwSize>& dims) {
    std::size_t count = 1;
    for (mwSize d : dims) count *= d;
    return count;
}

// A vector (or a single value, or nothing): at most one dimension other than 1.
bool IsVector(const std::vector<mwSize>& dims) {
    return Count(dims) == 0 || std::count_if(dims.begin(), dims.end(), [](mwSize d) { return d != 1; }) <= 1;
}

// A Jacobian's size: the value's size and then the 4N parameters, a vector's
// values down the first dimension.
std::vector<mwSize> JacobianDims(const std::vector<mwSize>& valueDims, std::size_t width) {
    std::vector<mwSize> dims;
    if (IsVector(valueDims)) dims = {static_cast<mwSize>(Count(valueDims))};
    else dims = valueDims;
    dims.push_back(width);
    return dims;
}

// --------------------------------------------------------------- refusals

// The text of a refused value's error, as the caller reads it.
std::string RefusalText(const RunError& error) { return ModelText(error); }

// The refused values of a call, each at its place in the MATLAB result: the
// linear index (from 1) into the values (R, or the rows of a Jacobian or of
// pathlengths, which are refused whole), and the subscripts in that array's
// size for the messages.
class Refusals {
  public:
    explicit Refusals(ErrorMode mode) : m_mode(mode) {}

    // Where the library puts them: a list, so that every value it can vouch
    // for is kept and a refused one is NaN; none when the first one is to be
    // raised, so that it ends the call at once (keeping the others would take
    // each distance of a joint call that refuses again on its own first).
    std::vector<Refusal>* Sink() {
        m_sink.clear();
        return m_mode == ErrorMode::Raise ? nullptr : &m_sink;
    }
    // The sink's refusals, their index in the call mapped to the linear index
    // (from 0) into the values of size `dims`.
    template <typename Map>
    void Take(const std::vector<mwSize>& dims, Map map) {
        m_dims = dims;
        for (const Refusal& refusal : m_sink) m_list.push_back({map(refusal.index), RefusalText(refusal.error)});
        m_sink.clear();
    }

    // As the caller asked with 'errors': the first refused value raised, one
    // warning, or the list as a further output (else nullptr).
    mxArray* Settle(std::vector<std::pair<std::string, std::string>>& warnings) {
        std::sort(m_list.begin(), m_list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        if (m_list.empty() && m_mode != ErrorMode::Return) return nullptr;
        if (m_mode == ErrorMode::Raise) throw MatlabError("nlayered:refused", m_list[0].second);
        if (m_mode == ErrorMode::Warn) {
            const bool many = m_list.size() > 1;
            warnings.push_back(
                {"nlayered:refused", std::to_string(m_list.size()) + (many ? " values" : " value") +
                                         " could not be vouched for and " + (many ? "are" : "is") +
                                         " NaN; the first at " + Subscripts(m_list[0].first) + ": " +
                                         m_list[0].second +
                                         ". 'errors','return' gives each one's message, 'errors','raise' raises"});
            return nullptr;
        }
        const char* fields[] = {"index", "message"};
        mxArray* out = mxCreateStructMatrix(m_list.size(), 1, 2, fields);
        for (std::size_t k = 0; k < m_list.size(); ++k) {
            mxSetField(out, k, "index", mxCreateDoubleScalar(static_cast<double>(m_list[k].first + 1)));
            mxSetField(out, k, "message", mxCreateString(m_list[k].second.c_str()));
        }
        return out;
    }

  private:
    // "(k)" for a vector, "(k,j)" and so on otherwise, from 1.
    std::string Subscripts(std::size_t linear) const {
        std::size_t big = 0;
        for (mwSize d : m_dims) big += d != 1 ? 1 : 0;
        if (big <= 1) return "(" + std::to_string(linear + 1) + ")";
        std::string text = "(";
        for (std::size_t d = 0; d < m_dims.size(); ++d) {
            const auto size = static_cast<std::size_t>(m_dims[d]);
            if (d > 0) text.push_back(',');
            text.append(std::to_string(linear % size + 1));
            linear /= size;
        }
        return text + ")";
    }

    ErrorMode m_mode;
    std::vector<Refusal> m_sink;
    std::vector<mwSize> m_dims;
    std::vector<std::pair<std::size_t, std::string>> m_list;
};

// -------------------------------------------------------------- computation

// work(first, count) over [0, total) in blocks, looking for Ctrl-C between
// them: the first `initial` items at once, then blocks grown or shrunk to
// last about a quarter of a second, never below `least`. The first block
// runs even for no items, so that the library refuses a stack as a run does,
// before any distance.
template <typename Work>
void InBlocks(std::size_t total, std::size_t initial, Work work, std::size_t least = 1) {
    std::size_t first = 0;
    std::size_t block = std::max<std::size_t>(initial, least);
    do {
        const std::size_t count = std::min(block, total - first);
        const Clock::time_point start = Clock::now();
        work(first, count);
        first += count;
        StopIfInterrupted();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (count == block) {
            if (seconds < 0.1) block *= 2;
            else if (seconds > 0.5 && block > least) block /= 2;
        }
    } while (first < total);
}

// Distances of the steady state per first block: one call for every usual
// curve, where the factors of the integrand are paid once.
constexpr std::size_t kSteadyBlock = 4096;

std::vector<mwSize> Dims(std::initializer_list<std::size_t> sizes) {
    return std::vector<mwSize>(sizes.begin(), sizes.end());
}

using Warnings = std::vector<std::pair<std::string, std::string>>;  // identifier, text

struct Call {
    int nlhs;
    mxArray** plhs;
    int nrhs;
    const mxArray** prhs;  // after the command
    std::string name;
    Warnings warnings;     // issued after the call, when every object is gone

    // The positional arguments, named in the message when any is missing.
    void Arguments(int count, const char* names) const {
        if (nrhs < count) BadInput(name + " needs " + std::to_string(count) + " arguments (" + names + ")");
    }
    void Outputs(int most) const {
        if (nlhs > most) BadInput(name + " gives at most " + std::to_string(most) + " outputs");
    }
    // The list of refused values, when 'errors','return' made one, as output k.
    void Settle(Refusals& refusals, int k) {
        if (mxArray* list = refusals.Settle(warnings)) plhs[k] = list;
    }
};

std::size_t Same(std::size_t index) { return index; }

// R at distances, one value each, in the shape of rho; refused values NaN.
mxArray* SteadyReflectance(const Stack& stack, const Numbers& rho, unsigned threads, Refusals& refusals,
                           bool extended = false) {
    std::vector<long double> R(rho.count());
    InBlocks(rho.count(), kSteadyBlock, [&](std::size_t first, std::size_t count) {
        const std::vector<long double> part =
            ComputeReflectance(stack, std::span(rho.values).subspan(first, count), threads, refusals.Sink());
        std::copy(part.begin(), part.end(), R.begin() + static_cast<std::ptrdiff_t>(first));
        refusals.Take(rho.dims, [first](std::size_t index) { return first + index; });
    });
    return ValuesOut(R, rho.dims, extended);
}

void Reflectance(Call& call) {
    call.Arguments(2, "layers, rho");
    call.Outputs(2);
    const Stack stack = ReadStack(call.prhs[0]);
    const Numbers rho = ReadNumbers(call.prhs[1], "rho", Sign::Any);
    const Options options = ReadOptions(call.nrhs, call.prhs, 2, kThreads | kExtended);
    Refusals refusals(options.errors);
    call.plhs[0] = SteadyReflectance(stack, rho, options.threads, refusals, options.extended);
    call.Settle(refusals, 1);
}

// rho and f broadcast as MATLAB's implicit expansion does.
std::vector<mwSize> Broadcast(const Numbers& a, const Numbers& b) {
    const std::size_t n = std::max(a.dims.size(), b.dims.size());
    std::vector<mwSize> dims(n);
    for (std::size_t d = 0; d < n; ++d) {
        const mwSize x = d < a.dims.size() ? a.dims[d] : 1;
        const mwSize y = d < b.dims.size() ? b.dims[d] : 1;
        if (x != y && x != 1 && y != 1)
            BadInput("rho and f_MHz must have compatible sizes (each dimension equal, or 1 in one of them)");
        dims[d] = x == 1 ? y : x;
    }
    return dims;
}

// The source index of broadcast element k of an array of `dims`.
std::size_t BroadcastIndex(std::size_t k, const std::vector<mwSize>& out, const std::vector<mwSize>& dims) {
    std::size_t index = 0, stride = 1;
    for (std::size_t d = 0; d < out.size(); ++d) {
        const std::size_t i = k % out[d];
        k /= out[d];
        const mwSize size = d < dims.size() ? dims[d] : 1;
        if (size != 1) index += i * stride;
        stride *= size;
    }
    return index;
}

// Per frequency, the broadcast positions that have it, in order: one call of
// the library each, as the Python module groups them.
struct FrequencyGroups {
    std::vector<mwSize> dims;
    std::map<long double, std::vector<std::size_t>> positions;
    std::vector<long double> rho;  // at each broadcast position
};

FrequencyGroups GroupByFrequency(const Numbers& rho, const Numbers& f) {
    FrequencyGroups groups;
    groups.dims = Broadcast(rho, f);
    const std::size_t total = Count(groups.dims);
    groups.rho.resize(total);
    for (std::size_t k = 0; k < total; ++k) {
        groups.rho[k] = rho.values[BroadcastIndex(k, groups.dims, rho.dims)];
        groups.positions[f.values[BroadcastIndex(k, groups.dims, f.dims)]].push_back(k);
    }
    return groups;
}

std::vector<long double> Pick(const std::vector<long double>& values, const std::vector<std::size_t>& at) {
    std::vector<long double> out(at.size());
    for (std::size_t k = 0; k < at.size(); ++k) out[k] = values[at[k]];
    return out;
}

mxArray* FrequencyReflectance(const Stack& stack, const FrequencyGroups& groups, unsigned threads,
                              Refusals& refusals) {
    ComplexOut out(groups.dims);
    if (groups.positions.empty()) ComputeFrequencyDomainReflectance(stack, {}, 0.0L, threads);
    for (const auto& [f, at] : groups.positions) {
        const std::vector<std::complex<long double>> R =
            ComputeFrequencyDomainReflectance(stack, Pick(groups.rho, at), f, threads, refusals.Sink());
        for (std::size_t k = 0; k < at.size(); ++k) out.Set(at[k], R[k]);
        refusals.Take(groups.dims, [&at](std::size_t index) { return at[index]; });
        StopIfInterrupted();
    }
    return out.release();
}

void ReflectanceFD(Call& call) {
    call.Arguments(3, "layers, rho, f_MHz");
    call.Outputs(2);
    const Stack stack = ReadStack(call.prhs[0]);
    const Numbers rho = ReadNumbers(call.prhs[1], "rho", Sign::NonNegative);
    const Numbers f = ReadNumbers(call.prhs[2], "f_MHz", Sign::NonNegative);
    const Options options = ReadOptions(call.nrhs, call.prhs, 3, kThreads);
    const FrequencyGroups groups = GroupByFrequency(rho, f);
    Refusals refusals(options.errors);
    call.plhs[0] = FrequencyReflectance(stack, groups, options.threads, refusals);
    call.Settle(refusals, 1);
}

// The linear index into numel(rho)×numel(t) of the library's flat (distance,
// time) index within a block of distances from `first`.
struct TimeIndex {
    std::size_t first, K, T;
    std::size_t operator()(std::size_t index) const { return first + index / T + K * (index % T); }
};

// numel(rho) × numel(t), one distance per call of the library as the library
// itself walks them, so that Ctrl-C is heard between distances. Warns, as the
// Python module does, when every time at every distance lies below 1e-12 of
// the curve's peak: most often times in ps, not ns.
mxArray* TimeResolved(const Stack& stack, const Numbers& rho, const Numbers& t, unsigned threads,
                      Refusals& refusals, Warnings& warnings) {
    const std::size_t K = rho.count(), T = t.count();
    mxArray* out = RealArray(Dims({K, T}));
    double* R = Real(out);
    bool allBelow = K > 0 && T > 0;
    std::size_t highest = 0;
    long double highestPeak = -1.0L, highestTime = 0.0L;
    const auto block = [&](std::size_t first, std::size_t count) {
        TimeResolvedCurves curves =
            ComputeTimeResolvedCurves(stack, std::span(rho.values).subspan(first, count), t.values, threads);
        for (std::size_t k = 0; k < count; ++k) {
            if (!(curves.peak[k] > 0)) allBelow = false;
            if (curves.peak[k] > highestPeak) {
                highestPeak = curves.peak[k];
                highestTime = curves.peakTime[k];
                highest = first + k;
            }
            for (std::size_t j = 0; j < T; ++j) {
                const long double value = curves.R[k][j];
                R[first + k + K * j] = static_cast<double>(value);
                if (!std::isnan(value) && std::fabs(value) >= 1e-12L * curves.peak[k]) allBelow = false;
            }
        }
        *refusals.Sink() = std::move(curves.refused);
        refusals.Take(Dims({K, T}), TimeIndex{first, K, T});
    };
    // In the library's groups, whose values a call of all distances gives.
    InBlocks(K, kDistancesSharingContours, block, kDistancesSharingContours);
    if (allBelow) {
        const auto [low, high] = std::minmax_element(t.values.begin(), t.values.end());
        warnings.push_back({"nlayered:timesBelowPeak",
                            "every time asked for lies where R is below 1e-12 of its peak (at rho = " +
                                Decimal(rho.values[highest], 6) + " mm the peak is near t = " +
                                Decimal(highestTime, 3) + " ns, times asked for " + Decimal(*low, 6) + " to " +
                                Decimal(*high, 6) + "); t is in ns"});
    }
    return out;
}

void ReflectanceTD(Call& call) {
    call.Arguments(3, "layers, rho, t_ns");
    call.Outputs(2);
    const Stack stack = ReadStack(call.prhs[0]);
    const Numbers rho = ReadNumbers(call.prhs[1], "rho", Sign::NonNegative);
    const Numbers t = ReadNumbers(call.prhs[2], "t_ns", Sign::Any);
    const Options options = ReadOptions(call.nrhs, call.prhs, 3, kThreads);
    Refusals refusals(options.errors);
    call.plhs[0] = TimeResolved(stack, rho, t, options.threads, refusals, call.warnings);
    call.Settle(refusals, 1);
}

mxArray* SpatialFrequency(const Stack& stack, const Numbers& fx, Refusals& refusals) {
    mxArray* out = RealArray(fx.dims);
    const std::vector<long double> R = ComputeSpatialFrequencyReflectance(stack, fx.values, refusals.Sink());
    refusals.Take(fx.dims, Same);
    std::transform(R.begin(), R.end(), Real(out), [](long double r) { return static_cast<double>(r); });
    return out;
}

void ReflectanceSFD(Call& call) {
    call.Arguments(2, "layers, fx");
    call.Outputs(2);
    const Stack stack = ReadStack(call.prhs[0]);
    const Numbers fx = ReadNumbers(call.prhs[1], "fx", Sign::NonNegative);
    const Options options = ReadOptions(call.nrhs, call.prhs, 2, 0);
    Refusals refusals(options.errors);
    call.plhs[0] = SpatialFrequency(stack, fx, refusals);
    call.Settle(refusals, 1);
}

void MeanTime(Call& call) {
    call.Arguments(2, "layers, rho");
    call.Outputs(2);
    const Stack stack = ReadStack(call.prhs[0]);
    const Numbers rho = ReadNumbers(call.prhs[1], "rho", Sign::NonNegative);
    const Options options = ReadOptions(call.nrhs, call.prhs, 2, kThreads);
    Refusals refusals(options.errors);
    mxArray* out = RealArray(rho.dims);
    const std::vector<long double> t = ComputeMeanTime(stack, rho.values, options.threads, refusals.Sink());
    refusals.Take(rho.dims, Same);
    std::transform(t.begin(), t.end(), Real(out), [](long double v) { return static_cast<double>(v); });
    call.plhs[0] = out;
    call.Settle(refusals, 1);
}

// Rows of the library (one per value, `width` columns) into a MATLAB array
// whose first dimension runs over the values.
template <typename Rows>
void ColumnsOf(const Rows& rows, std::size_t width, double* out) {
    const std::size_t count = rows.size();
    for (std::size_t k = 0; k < count; ++k)
        for (std::size_t c = 0; c < width; ++c) out[k + count * c] = static_cast<double>(rows[k][c]);
}

void PartialPathlengths(Call& call) {
    call.Arguments(2, "layers, rho");
    call.Outputs(2);
    const Stack stack = ReadStack(call.prhs[0]);
    const Numbers rho = ReadNumbers(call.prhs[1], "rho", Sign::NonNegative);
    const Options options = ReadOptions(call.nrhs, call.prhs, 2, kThreads);
    Refusals refusals(options.errors);
    const auto L = ComputePartialPathlengths(stack, rho.values, options.threads, refusals.Sink());
    refusals.Take(Dims({rho.count()}), Same);
    mxArray* out = RealArray(Dims({rho.count(), stack.size()}));
    ColumnsOf(L, stack.size(), Real(out));
    call.plhs[0] = out;
    call.Settle(refusals, 1);
}

// A Jacobian's R, as the value's own function gives it; its refusals are
// those of the Jacobian's rows already, as in the Python module.
struct Unlisted {
    Refusals refusals{ErrorMode::Return};
};

void Jacobian(Call& call) {
    call.Arguments(2, "layers, rho");
    call.Outputs(3);
    const Stack stack = ReadStack(call.prhs[0]);
    const Numbers rho = ReadNumbers(call.prhs[1], "rho", Sign::NonNegative);
    const Options options = ReadOptions(call.nrhs, call.prhs, 2, kThreads);
    Refusals refusals(options.errors);
    const std::size_t width = 4 * stack.size();
    const auto J = ComputeJacobian(stack, rho.values, options.threads, refusals.Sink());
    refusals.Take(rho.dims, Same);
    mxArray* out = RealArray(JacobianDims(rho.dims, width));
    ColumnsOf(J, width, Real(out));
    call.plhs[0] = out;
    Unlisted value;
    if (call.nlhs > 1) call.plhs[1] = SteadyReflectance(stack, rho, options.threads, value.refusals);
    call.Settle(refusals, 2);
}

void JacobianFD(Call& call) {
    call.Arguments(3, "layers, rho, f_MHz");
    call.Outputs(3);
    const Stack stack = ReadStack(call.prhs[0]);
    const Numbers rho = ReadNumbers(call.prhs[1], "rho", Sign::NonNegative);
    const Numbers f = ReadNumbers(call.prhs[2], "f_MHz", Sign::NonNegative);
    const Options options = ReadOptions(call.nrhs, call.prhs, 3, kThreads);
    const FrequencyGroups groups = GroupByFrequency(rho, f);
    Refusals refusals(options.errors);
    const std::size_t width = 4 * stack.size(), total = groups.rho.size();
    ComplexOut out(JacobianDims(groups.dims, width));
    if (groups.positions.empty()) ComputeFrequencyDomainJacobian(stack, {}, 0.0L, options.threads);
    for (const auto& [frequency, at] : groups.positions) {
        const auto J =
            ComputeFrequencyDomainJacobian(stack, Pick(groups.rho, at), frequency, options.threads, refusals.Sink());
        for (std::size_t k = 0; k < at.size(); ++k)
            for (std::size_t c = 0; c < width; ++c) out.Set(at[k] + total * c, J[k][c]);
        refusals.Take(groups.dims, [&at](std::size_t index) { return at[index]; });
        StopIfInterrupted();
    }
    call.plhs[0] = out.release();
    Unlisted value;
    if (call.nlhs > 1) call.plhs[1] = FrequencyReflectance(stack, groups, options.threads, value.refusals);
    call.Settle(refusals, 2);
}

void JacobianTD(Call& call) {
    call.Arguments(3, "layers, rho, t_ns");
    call.Outputs(3);
    const Stack stack = ReadStack(call.prhs[0]);
    const Numbers rho = ReadNumbers(call.prhs[1], "rho", Sign::NonNegative);
    const Numbers t = ReadNumbers(call.prhs[2], "t_ns", Sign::Any);
    const Options options = ReadOptions(call.nrhs, call.prhs, 3, kThreads);
    Refusals refusals(options.errors);
    const std::size_t width = 4 * stack.size(), K = rho.count(), T = t.count();
    mxArray* out = RealArray(Dims({K, T, width}));
    double* J = Real(out);
    InBlocks(K, 1, [&](std::size_t first, std::size_t count) {
        const auto part = ComputeTimeResolvedJacobian(stack, std::span(rho.values).subspan(first, count), t.values,
                                                      options.threads, refusals.Sink());
        for (std::size_t k = 0; k < count; ++k)
            for (std::size_t j = 0; j < T; ++j)
                for (std::size_t c = 0; c < width; ++c)
                    J[first + k + K * (j + T * c)] = static_cast<double>(part[k][j][c]);
        refusals.Take(Dims({K, T}), TimeIndex{first, K, T});
    });
    call.plhs[0] = out;
    Unlisted value;
    if (call.nlhs > 1) call.plhs[1] = TimeResolved(stack, rho, t, options.threads, value.refusals, call.warnings);
    call.Settle(refusals, 2);
}

void JacobianSFD(Call& call) {
    call.Arguments(2, "layers, fx");
    call.Outputs(3);
    const Stack stack = ReadStack(call.prhs[0]);
    const Numbers fx = ReadNumbers(call.prhs[1], "fx", Sign::NonNegative);
    const Options options = ReadOptions(call.nrhs, call.prhs, 2, 0);
    Refusals refusals(options.errors);
    const std::size_t width = 4 * stack.size();
    const auto J = ComputeSpatialFrequencyJacobian(stack, fx.values, refusals.Sink());
    refusals.Take(fx.dims, Same);
    mxArray* out = RealArray(JacobianDims(fx.dims, width));
    ColumnsOf(J, width, Real(out));
    call.plhs[0] = out;
    Unlisted value;
    if (call.nlhs > 1) call.plhs[1] = SpatialFrequency(stack, fx, value.refusals);
    call.Settle(refusals, 2);
}

// ------------------------------------------------------------------- files

// The bytes of an input.dat, opened as the Python module opens it: never
// blocking on a FIFO, and only an ordinary file.
std::string ReadWholeFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) FileFailure(path + ": " + std::strerror(errno));
    struct FdCloser {
        int fd;
        ~FdCloser() { close(fd); }
    } closer{fd};
    struct stat status {};
    if (fstat(fd, &status) != 0) FileFailure(path + ": " + std::strerror(errno));
    if (S_ISDIR(status.st_mode)) FileFailure(path + ": " + std::strerror(EISDIR));
    if (!S_ISREG(status.st_mode)) FileFailure(path + ": not an ordinary file");
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) FileFailure(path + ": " + std::strerror(errno));
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

void ReadInputFile(Call& call) {
    call.Arguments(1, "path");
    call.Outputs(1);
    const std::string path = ReadText(call.prhs[0], "path");
    const Options options = ReadOptions(call.nrhs, call.prhs, 1, kExtended | kNoErrors);
    const Input input = ReadInput(ReadWholeFile(path));
    const std::size_t N = input.stack.size();
    std::vector<long double> values(4 * N);
    for (std::size_t i = 0; i < N; ++i) {
        const Layer& layer = input.stack[i];
        values[i] = layer.musp;
        values[i + N] = layer.mua;
        values[i + 2 * N] = layer.n;
        values[i + 3 * N] = layer.thickness;
    }
    mxArray* layers = ValuesOut(values, Dims({N, 4}), options.extended);
    const char* gridFields[] = {"end", "start", "step"};
    mxArray* grid = mxCreateStructMatrix(1, 1, 3, gridFields);
    mxSetField(grid, 0, "end", ValuesOut({input.grid.rhoEnd}, Dims({1, 1}), options.extended));
    mxSetField(grid, 0, "start", ValuesOut({input.grid.rhoStart}, Dims({1, 1}), options.extended));
    mxSetField(grid, 0, "step", ValuesOut({input.grid.rhoStep}, Dims({1, 1}), options.extended));
    const char* fields[] = {"layers", "grid"};
    mxArray* out = mxCreateStructMatrix(1, 1, 2, fields);
    mxSetField(out, 0, "layers", layers);
    mxSetField(out, 0, "grid", grid);
    call.plhs[0] = out;
}

void GridOf(Call& call) {
    call.Arguments(3, "end, start, step");
    call.Outputs(1);
    const DistanceGrid grid{ReadScalar(call.prhs[0], "end"), ReadScalar(call.prhs[1], "start"),
                            ReadScalar(call.prhs[2], "step")};
    const Options options = ReadOptions(call.nrhs, call.prhs, 3, kExtended | kNoErrors);
    const std::vector<long double> rho = GridDistances(grid);
    call.plhs[0] = ValuesOut(rho, Dims({rho.size(), 1}), options.extended);
}

void WriteReflectance(Call& call) {
    call.Arguments(3, "path, rho, R");
    call.Outputs(0);
    if (call.nrhs > 3) BadInput("write_reflectance takes three arguments: path, rho and R");
    const std::string path = ReadText(call.prhs[0], "path");
    const Numbers rho = ReadNumbers(call.prhs[1], "rho", Sign::Any);
    const Numbers R = ReadNumbers(call.prhs[2], "R", Sign::Any);
    if (R.count() != rho.count())
        BadInput("rho and R must have as many values, not " + std::to_string(rho.count()) + " and " +
                 std::to_string(R.count()));
    std::string text;
    text.reserve(rho.count() * 51);
    for (std::size_t k = 0; k < rho.count(); ++k) text += ReflectanceLine(rho.values[k], R.values[k]);
    try {
        WriteWholeFile(path, text);
    } catch (const RunError& error) {
        FileFailure(ModelText(error));
    }
}

// ------------------------------------------------------------------- entry

struct Command {
    const char* name;
    void (*run)(Call&);
};

constexpr Command kCommands[] = {
    {"reflectance", Reflectance},
    {"reflectance_fd", ReflectanceFD},
    {"reflectance_td", ReflectanceTD},
    {"reflectance_sfd", ReflectanceSFD},
    {"mean_time", MeanTime},
    {"partial_pathlengths", PartialPathlengths},
    {"jacobian", Jacobian},
    {"jacobian_fd", JacobianFD},
    {"jacobian_td", JacobianTD},
    {"jacobian_sfd", JacobianSFD},
    {"read_input", ReadInputFile},
    {"grid", GridOf},
    {"write_reflectance", WriteReflectance},
};

// The caller's floating-point environment (x87 and SSE, mode and flags), put
// back on the way out: the library restores it around its own calls, and this
// does so around the conversions here.
class CallerEnvironment {
  public:
    CallerEnvironment() { fegetenv(&m_environment); }
    ~CallerEnvironment() { fesetenv(&m_environment); }
    CallerEnvironment(const CallerEnvironment&) = delete;
    CallerEnvironment& operator=(const CallerEnvironment&) = delete;

  private:
    fenv_t m_environment;
};

// Runs the call; what it raises comes back as MATLAB's identifier and text,
// its warnings as `warnings`. Outputs made before a failure are destroyed, and
// so are those made for outputs the caller did not ask for.
bool Run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], ErrorText& error, Warnings& warnings) {
    const CallerEnvironment environment;
    // plhs has room for one value even when nlhs is 0 (it becomes ans).
    const std::size_t wanted = static_cast<std::size_t>(std::max(nlhs, 1));
    std::vector<mxArray*> outputs(std::max<std::size_t>(wanted, 3), nullptr);
    try {
        if (nrhs < 1 || !mxIsChar(prhs[0])) BadInput("nlayered_mex: the first argument names the computation");
        const std::string name = ReadText(prhs[0], "the computation's name");
        const Command* command = nullptr;
        for (const Command& c : kCommands)
            if (name == c.name) command = &c;
        if (command == nullptr) BadInput("nlayered_mex: no computation named '" + name + "'");
        Call call{nlhs, outputs.data(), nrhs - 1, prhs + 1, name, {}};
        command->run(call);
        warnings = std::move(call.warnings);
    } catch (const std::exception& raised) {
        error = ThrowAsMatlabError(raised);
        for (mxArray* made : outputs)
            if (made != nullptr) mxDestroyArray(made);
        return false;
    }
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        if (k < wanted) plhs[k] = outputs[k];
        else if (outputs[k] != nullptr) mxDestroyArray(outputs[k]);
    }
    return true;
}

}  // namespace
}  // namespace nlayered

namespace {

// error(id, '%s', text) or warning(id, '%s', text) of the interpreter itself:
// Octave's mexErrMsgIdAndTxt would put "nlayered_mex: " before the text,
// which names no function the caller called. Only the fixed buffers of
// mexFunction are alive here.
void RaiseInInterpreter(const char* function, const char* id, const char* text) {
    mxArray* arguments[3] = {mxCreateString(id), mxCreateString("%s"), mxCreateString(text)};
    mexCallMATLAB(0, nullptr, 3, arguments, function);
    for (mxArray* argument : arguments) mxDestroyArray(argument);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    // Fixed buffers: after the call's objects are gone, nothing here needs a
    // destructor when MATLAB leaves by its own unwinding.
    constexpr int kMostWarnings = 2;
    static char id[64];
    static char message[4096];
    static char warningId[kMostWarnings][64];
    static char warning[kMostWarnings][4096];
    bool failed = false;
    int warned = 0;
    {
        nlayered::ErrorText error;
        nlayered::Warnings warnings;
        failed = !nlayered::Run(nlhs, plhs, nrhs, prhs, error, warnings);
        if (failed) {
            std::snprintf(id, sizeof id, "%s", error.id.c_str());
            std::snprintf(message, sizeof message, "%s", error.message.c_str());
        }
        for (const auto& [warningIdText, text] : warnings) {
            if (warned == kMostWarnings) break;
            std::snprintf(warningId[warned], sizeof warningId[warned], "%s", warningIdText.c_str());
            std::snprintf(warning[warned], sizeof warning[warned], "%s", text.c_str());
            ++warned;
        }
    }
    if (failed) {
        RaiseInInterpreter("error", id, message);
        mexErrMsgIdAndTxt(id, "%s", message);  // only if error() came back
    }
    for (int k = 0; k < warned; ++k) RaiseInInterpreter("warning", warningId[k], warning[k]);
}
