// The library's entry points compute in the tool's own arithmetic whatever
// mode the calling thread is in, and hand the caller back its mode and its
// sticky flags exactly: a program that computes in double precision, rounds
// toward zero or keeps flags of its own gets the bytes of a run and loses
// nothing of its state.

#include <gtest/gtest.h>

#include <atomic>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <fpu_control.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <xmmintrin.h>

#include "numerics/Cancellation.h"
#include "numerics/FloatingPoint.h"
#include "run/Library.h"
#include "TestSupport.h"

namespace nlayered {
namespace {

// Everything of a thread's arithmetic state that a call could change.
struct ArithmeticState {
    unsigned short controlWord;  // x87: precision, rounding, masks
    unsigned short x87Flags;     // x87 sticky flags
    unsigned int mxcsr;          // SSE: rounding, masks, FTZ/DAZ and sticky flags

    // Compares all three words, so one sticky flag left behind by a call is enough to fail a test.
    bool operator==(const ArithmeticState&) const = default;
};

// Reads the state without altering it. The x87 status word also holds condition codes and the
// stack top, which ordinary code changes all the time, so it is cut down to the exception flags.
// MXCSR has no such bits and is kept whole.
ArithmeticState CurrentState() {
    ArithmeticState state;
    fpu_control_t cw;
    _FPU_GETCW(cw);
    unsigned short status;
    asm volatile("fnstsw %0" : "=m"(status));
    state.controlWord = static_cast<unsigned short>(cw);
    state.x87Flags = static_cast<unsigned short>(status & FE_ALL_EXCEPT);
    state.mxcsr = _mm_getcsr();
    return state;
}

// GoogleTest finds this by its name and prints both states in hexadecimal when a comparison fails.
void PrintTo(const ArithmeticState& state, std::ostream* out) {
    *out << std::hex << "{control word 0x" << state.controlWord << ", x87 flags 0x" << state.x87Flags
         << ", MXCSR 0x" << state.mxcsr << "}";
}

// How a caller may have set up its thread.
struct CallerMode {
    const char* name;
    unsigned short controlWord;
    unsigned int mxcsr;
    int raised;  // flags the caller raised before the call
};

// All six SSE exceptions masked, rounding to nearest, no flags set.
constexpr unsigned int kSseDefault = 0x1f80;
// Bits 13 and 14 of MXCSR select the rounding: both set is toward zero, bit 14 alone is upward.
constexpr unsigned int kSseTowardZero = 0x6000;
constexpr unsigned int kSseUpward = 0x4000;
constexpr unsigned int kSseFlushToZero = 0x8040;  // FTZ and DAZ

// In the x87 control word bits 8 and 9 hold the precision and bits 10 and 11 the rounding. So
// 0x027f is 53 bits to nearest, 0x0f7f is 64 bits toward zero, and 0x087f is 24 bits upward. The
// low six bits are set in each, which masks the exceptions: raising a flag does not trap.
const CallerMode kCallerModes[] = {
    {"53-bit precision", 0x027f, kSseDefault, 0},
    {"rounding toward zero", 0x0f7f, kSseDefault | kSseTowardZero, 0},
    {"24-bit precision, rounding upward, denormals flushed", 0x087f, kSseDefault | kSseUpward | kSseFlushToZero, 0},
    {"division by zero and underflow raised", 0x037f, kSseDefault, FE_DIVBYZERO | FE_UNDERFLOW},
    {"53-bit precision, invalid and inexact raised", 0x027f, kSseDefault, FE_INVALID | FE_INEXACT},
};

// Puts the calling thread, and no other, into the given mode. The flags are raised last, because
// writing MXCSR replaces its sticky flags along with its mode.
void EnterCallerMode(const CallerMode& mode) {
    SetFloatingPointMode();
    fpu_control_t cw = mode.controlWord;
    _FPU_SETCW(cw);
    _mm_setcsr(mode.mxcsr);
    std::feraiseexcept(mode.raised);
}

// An x87 long double has 10 bytes of value, stored first, followed by padding whose content is
// arbitrary; only the value is copied. Comparing bytes also tells 0 from -0, which == would not.
std::string Bits(const std::vector<long double>& values) {
    std::string bytes;
    for (const long double& value : values) bytes.append(reinterpret_cast<const char*>(&value), 10);
    return bytes;
}

const Stack kTwoLayers = {{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, 0.02L, 1.4L, 20.0L}};
// End, start and step, in the order of the last three lines of input.dat.
const DistanceGrid kGrid = {30.0L, 0.1L, 0.1L};
// The same stack and grid as input.dat; 300 distances.
const std::string kInputText = "2\n1.0\n0.01\n1.4\n5\n1.2\n0.02\n1.4\n20\n30\n0.1\n0.1\n";

struct Entry {
    const char* name;
    // Results of different types are all turned into a string, so one comparison serves every
    // entry.
    std::function<std::string()> call;  // the result's bytes
};

// Called in the tool's mode.
std::vector<Entry> Entries() {
    // The distances and R are worked out here, in the tool's mode, and captured by value. The
    // lambdas outlive this function, and an entry that needs them then runs only its own call in
    // the foreign mode.
    const std::vector<long double> rho = GridDistances(kGrid);
    const std::vector<long double> R = ComputeReflectance(kTwoLayers, rho, 1);
    return {
        {"ComputeReflectance, 1 thread", [rho] { return Bits(ComputeReflectance(kTwoLayers, rho, 1)); }},
        {"ComputeReflectance, 2 threads", [rho] { return Bits(ComputeReflectance(kTwoLayers, rho, 2)); }},
        {"GridDistances", [] { return Bits(GridDistances(kGrid)); }},
        {"ReadInput",
         [] {
             const Input input = ReadInput(kInputText);
             std::vector<long double> values = {input.grid.rhoEnd, input.grid.rhoStart, input.grid.rhoStep};
             for (const Layer& layer : input.stack)
                 values.insert(values.end(), {layer.musp, layer.mua, layer.n, layer.thickness});
             return Bits(values);
         }},
        {"ReflectanceLine",
         [rho, R] {
             std::string lines;
             for (std::size_t k = 0; k < rho.size(); ++k) lines += ReflectanceLine(rho[k], R[k]);
             return lines;
         }},
        {"PerformRun", [] { return testing::RunInput(kInputText).bytes; }},
    };
}

class CallerModeTest : public ::testing::Test {
  protected:
    // The mode belongs to the thread, and the tests share one; without the reset a test that stops
    // early would hand its mode to the next.
    void SetUp() override { SetFloatingPointMode(); }
    void TearDown() override { SetFloatingPointMode(); }
};

TEST_F(CallerModeTest, EveryEntryGivesTheToolsBitsAndLeavesTheCallersStateAsItWas) {
    for (const Entry& entry : Entries()) {
        SetFloatingPointMode();
        const std::string expected = entry.call();
        // Two empty strings would be equal and the comparisons below would prove nothing.
        ASSERT_FALSE(expected.empty()) << entry.name;
        for (const CallerMode& mode : kCallerModes) {
            SCOPED_TRACE(std::string(entry.name) + " from a caller with " + mode.name);
            EnterCallerMode(mode);
            const ArithmeticState before = CurrentState();
            const std::string result = entry.call();
            const ArithmeticState after = CurrentState();
            // Back in the tool's mode before anything else is computed or checked, but after the
            // state was taken, which this would overwrite.
            SetFloatingPointMode();
            // Not EXPECT_EQ, which would print both strings, here often raw binary, on failure.
            EXPECT_TRUE(result == expected);
            EXPECT_EQ(after, before);
        }
    }
}

TEST_F(CallerModeTest, AFailingCallGivesTheCallersStateBackAndNoneOfItsFlags) {
    // One layer whose musp is 0, the same fault that the direct calls below provoke with their
    // stack.
    const std::string divisionStack = "1\n0\n0.01\n1.4\n10\n30\n1\n0.5\n";
    const struct {
        const char* name;
        std::function<void()> call;
        const char* message;
    } failures[] = {
        {"ComputeReflectance, 1 thread",
         [] { ComputeReflectance({{0.0L, 0.01L, 1.4L, 10.0L}}, std::vector<long double>{1.0L, 2.0L}, 1); },
         kDivisionByZeroMessage},
        {"ComputeReflectance, 2 threads",
         [] { ComputeReflectance({{0.0L, 0.01L, 1.4L, 10.0L}}, std::vector<long double>{1.0L, 2.0L}, 2); },
         kDivisionByZeroMessage},
        {"GridDistances", [] { GridDistances({10.0L, 0.0L, 0.0L}); }, kDivisionByZeroMessage},
        // The conversion overflows before the number is refused as malformed.
        {"ReadInput", [] { ReadInput("1\n1e99999\n"); }, "Ungültige numerische Eingabe"},
        {"ReflectanceLine", [] { ReflectanceLine(1.0L, std::nanl("")); }, kInvalidOperationMessage},
        {"PerformRun",
         [&divisionStack] {
             // RunInput hands the failure back as text; throwing it again lets PerformRun pass
             // through the same catch as the others.
             const testing::RunResult run = testing::RunInput(divisionStack);
             if (!run.message.empty()) throw RunError(run.message);
         },
         kDivisionByZeroMessage},
    };
    // The first caller already has overflow raised: it must neither lose that flag nor have it
    // taken for a fault of the call. The second has none, so any flag that leaks out of the
    // failing call shows.
    const CallerMode callers[] = {
        {"53-bit precision and overflow raised", 0x027f, kSseDefault, FE_OVERFLOW},
        {"rounding toward zero and no flags", 0x0f7f, kSseDefault | kSseTowardZero, 0},
    };
    for (const auto& failure : failures) {
        for (const CallerMode& mode : callers) {
            SCOPED_TRACE(std::string(failure.name) + " from a caller with " + mode.name);
            EnterCallerMode(mode);
            const ArithmeticState before = CurrentState();
            // Stays in place if the call returns normally, and the comparison with the expected
            // message then fails with a readable text.
            std::string message = "no RunError";
            try {
                failure.call();
            } catch (const RunError& error) {
                message = error.what();
            }
            const ArithmeticState after = CurrentState();
            SetFloatingPointMode();
            EXPECT_EQ(message, failure.message);
            EXPECT_EQ(after, before);
        }
    }
}

// A window that repaints from the run's targets may come back in another mode
// and with flags of its drawing.
TEST_F(CallerModeTest, TargetsThatChangeTheModeDoNotChangeTheRun) {
    const std::string expected = testing::RunInput(kInputText).bytes;
    testing::ScratchDirectory dir;
    testing::WriteFile("input.dat", kInputText);
    // Were the run to go on in this mode, its digits would come out in 53 bits rounded toward
    // zero; were it to take the raised flag for its own, it would report a division by zero that
    // never happened.
    const auto drawing = [] { EnterCallerMode({"drawing", 0x027f, kSseDefault | kSseTowardZero, FE_DIVBYZERO}); };
    std::int32_t runIndex = -1;
    EnterCallerMode(kCallerModes[0]);
    // The drawing mode differs from this one, so the comparison at the end also catches a run that
    // returns with what the last target left behind.
    const ArithmeticState before = CurrentState();
    PerformRun(
        dir.path(), runIndex, [&](std::int32_t, double, double) { drawing(); },
        [&](std::int64_t, std::int64_t) { drawing(); }, [&](std::int32_t, long double, long double) { drawing(); });
    const ArithmeticState after = CurrentState();
    SetFloatingPointMode();
    EXPECT_TRUE(testing::ReadFile("reflectance.dat") == expected);
    EXPECT_EQ(after, before);
}

TEST_F(CallerModeTest, ThreadsInDifferentModesAtOnceEachGetTheToolsBits) {
    const std::vector<long double> rho = GridDistances(kGrid);
    const std::vector<long double> expected = ComputeReflectance(kTwoLayers, rho, 1);
    constexpr std::size_t kCallers = std::size(kCallerModes);
    // Two threads for each of the 5 modes: indices 0 to 4 call with 1 thread, 5 to 9 with 2. Index
    // 7, for example, takes mode 2 and computes with 2 threads. The vectors have their full size
    // before any thread starts, and each thread writes only its own elements, so no lock is
    // needed.
    std::vector<std::vector<long double>> results(2 * kCallers);
    std::vector<ArithmeticState> before(results.size()), after(results.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            // Has to happen inside the new thread, since the mode is a property of the thread that
            // sets it.
            EnterCallerMode(kCallerModes[i % kCallers]);
            before[i] = CurrentState();
            // Repeated so that the calls of different threads overlap for longer; the last result
            // is the one compared, while the state is compared across all three.
            for (int repeat = 0; repeat < 3; ++repeat)
                results[i] = ComputeReflectance(kTwoLayers, rho, i < kCallers ? 1 : 2);
            after[i] = CurrentState();
        });
    // The results may be read only after every thread has been joined.
    for (std::thread& thread : threads) thread.join();
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(std::string(kCallerModes[i % kCallers].name) + (i < kCallers ? ", 1 thread" : ", 2 threads"));
        EXPECT_TRUE(Bits(results[i]) == Bits(expected));
        EXPECT_EQ(after[i], before[i]);
    }
}

// A front-end that lets its user stop a long call (the Python module on
// Ctrl-C) sets its flag: the call ends with Cancelled, never a RunError that a
// caller could take for a refusal, and hands the caller's state back as every
// failure does. The pool then serves the next call as before.
TEST_F(CallerModeTest, ACancelledCallEndsWithCancelledAndGivesTheCallersStateBack) {
    const Stack head = {{1.9L, 0.018L, 1.4L, 3.0L},
                        {1.6L, 0.016L, 1.4L, 7.0L},
                        {0.3L, 0.004L, 1.4L, 2.0L},
                        {1.2L, 0.036L, 1.4L, 100.0L}};
    std::vector<long double> t(300);
    // 300 times evenly spaced from 0.3 ns to 0.3 + 4.7 = 5 ns.
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = 0.3L + 4.7L * static_cast<long double>(i) / 299.0L;
    // Seconds of work for each call.
    const std::vector<long double> rho = {20.0L, 25.0L, 30.0L, 35.0L, 40.0L};
    std::vector<long double> many(2000), more(20000), fx(100000);
    for (std::size_t k = 0; k < many.size(); ++k) many[k] = 1.0L + 0.03L * static_cast<long double>(k);
    for (std::size_t k = 0; k < more.size(); ++k) more[k] = 1.0L + 0.003L * static_cast<long double>(k);
    for (std::size_t k = 0; k < fx.size(); ++k) fx[k] = 1e-5L * static_cast<long double>(k);
    // The order matters: the second half of the test picks the first four by index to stop them
    // while they run.
    const struct {
        const char* name;
        std::function<void()> call;
    } calls[] = {
        {"ComputeTimeResolvedReflectance, 2 threads", [&] { ComputeTimeResolvedReflectance(head, rho, t, 2); }},
        {"ComputeTimeResolvedReflectance, 1 thread", [&] { ComputeTimeResolvedReflectance(head, rho, t, 1); }},
        {"ComputeTimeResolvedJacobian", [&] { ComputeTimeResolvedJacobian(head, rho, t, 2); }},
        {"ComputeReflectance", [&] { ComputeReflectance(head, more, 2); }},
        {"ComputeFrequencyDomainReflectance", [&] { ComputeFrequencyDomainReflectance(head, many, 100.0L, 2); }},
        {"ComputeMeanTime", [&] { ComputeMeanTime(head, many, 2); }},
        {"ComputePartialPathlengths", [&] { ComputePartialPathlengths(head, many, 2); }},
        {"ComputeJacobian", [&] { ComputeJacobian(head, many, 2); }},
        {"ComputeFrequencyDomainJacobian", [&] { ComputeFrequencyDomainJacobian(head, many, 100.0L, 2); }},
        {"ComputeSpatialFrequencyReflectance", [&] { ComputeSpatialFrequencyReflectance(head, fx); }},
        {"ComputeSpatialFrequencyJacobian", [&] { ComputeSpatialFrequencyJacobian(head, fx); }},
    };
    const std::vector<long double> shortTimes = {0.5L, 1.0L, 2.0L}, thirty = {30.0L};
    // Taken before anything is cancelled, as the measure for the same call after each stop.
    const std::string expected = Bits(ComputeTimeResolvedReflectance(head, thirty, shortTimes, 2)[0]);
    // Expects the call to end with Cancelled and the caller's state to be unchanged. The outcome
    // is empty only for Cancelled; a normal return or another exception leaves a text that the
    // failure message shows. Cancelled is caught first, so that the general handler cannot take
    // it.
    const auto expectCancelled = [](const std::function<void()>& call, const CallerMode& mode) {
        EnterCallerMode(mode);
        const ArithmeticState before = CurrentState();
        std::string outcome = "no Cancelled";
        try {
            call();
        } catch (const Cancelled&) {
            outcome.clear();
        } catch (const std::exception& error) {
            outcome = error.what();
        }
        const ArithmeticState after = CurrentState();
        SetFloatingPointMode();
        EXPECT_EQ(outcome, "");
        EXPECT_EQ(after, before);
    };
    for (const auto& entry : calls) {
        // Rounding toward zero without flags, and 53-bit precision with invalid and inexact
        // raised: one shows added flags, the other lost ones.
        for (const CallerMode& mode : {kCallerModes[1], kCallerModes[4]}) {
            SCOPED_TRACE(std::string(entry.name) + " from a caller with " + mode.name);
            // Set before the call: nothing long starts.
            std::atomic<bool> cancel{true};
            // Declared after the flag it points to, and therefore gone before the flag is.
            const CancellationScope scope(&cancel);
            expectCancelled(entry.call, mode);
        }
    }
    // Set while the call runs, from another thread, as the module's waiting
    // thread sets it.
    for (const std::size_t i : {0, 1, 2, 3}) {
        SCOPED_TRACE(std::string(calls[i].name) + ", stopped while it runs");
        std::atomic<bool> cancel{false};
        std::thread stopper([&cancel] {
            // Long enough for the call to be under way, short against the seconds it would need. A
            // call that finished sooner would return normally and fail the check.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            cancel.store(true);
        });
        {
            // The inner block ends the scope before the calculation below; with the flag still set
            // and in force, that one would be cancelled as well.
            const CancellationScope scope(&cancel);
            expectCancelled(calls[i].call, kCallerModes[4]);
        }
        // The thread holds a reference to cancel, so it must have ended before cancel goes out of
        // scope.
        stopper.join();
        // The call after a stop must give the same bits as before, which shows that nothing of the
        // abandoned work is left in its result.
        EXPECT_TRUE(Bits(ComputeTimeResolvedReflectance(head, thirty, shortTimes, 2)[0]) == expected);
    }
    // Every scope has withdrawn its flag, so no later call on this thread can see a pointer to a
    // flag that no longer exists.
    EXPECT_EQ(CancellationFlag(), nullptr);
}

}  // namespace
}  // namespace nlayered
