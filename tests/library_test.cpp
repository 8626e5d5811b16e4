// The core as a library: a stack built from values gives the bytes a run writes
// for the same input.dat, from any number of threads at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "run/Library.h"
#include "TestSupport.h"

namespace nlayered {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::RunResult;
using testing::ScratchDirectory;
using testing::WriteFile;

// The lines the library computes for `input`, or its message.
RunResult ByLibrary(const std::string& input) {
    RunResult outcome;
    try {
        const Input parsed = ReadInput(input);
        // A run refuses the stack before it looks at the grid.
        ComputeReflectance(parsed.stack, {});
        const std::vector<long double> rho = GridDistances(parsed.grid);
        const std::vector<long double> R = ComputeReflectance(parsed.stack, rho);
        for (std::size_t k = 0; k < rho.size(); ++k) outcome.bytes += ReflectanceLine(rho[k], R[k]);
    } catch (const RunError& error) {
        outcome.message = error.what();
    }
    return outcome;
}

std::vector<fs::path> ExampleAndCorpusInputs() {
    std::vector<fs::path> files;
    const fs::path source(NLAYERED_SOURCE_DIR);
    for (const fs::directory_entry& entry : fs::directory_iterator(source / "examples"))
        if (fs::exists(entry.path() / "input.dat")) files.push_back(entry.path() / "input.dat");
    for (const fs::directory_entry& entry : fs::directory_iterator(source / "tests/corpus"))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(Library, SameBytesAndMessagesAsTheRun) {
    for (const fs::path& file : ExampleAndCorpusInputs()) {
        SCOPED_TRACE(file.string());
        const std::string input = ReadFile(file);
        if (!fuzz::IsTinyRun(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()) &&
            file.filename() != "input.dat")
            continue;
        const RunResult run = testing::RunInput(input);
        const RunResult library = ByLibrary(input);
        EXPECT_EQ(library.message, run.message);
        // A run that fails part-way keeps its first lines; the library returns
        // all or nothing.
        if (run.message.empty()) {
            EXPECT_EQ(library.bytes, run.bytes);
        }
    }
}

TEST(Library, ThreadsAtOnceEachGetTheirOwnStacksBytes) {
    const std::vector<Stack> stacks = {
        {{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, 0.02L, 1.4L, 20.0L}},
        {{1.0L, 0.01L, 1.4L, 10.0L}},
        {{1.5L, 0.01L, 1.4L, 0.5L}, {1.0L, 0.02L, 1.38L, 1.0L}, {2.0L, 0.03L, 1.4L, 2.0L}, {1.2L, 0.001L, 1.36L, 30.0L}},
        {{0.8L, 0.002L, 0.0L, 3.0L}, {2.0L, 0.05L, 1.33L, 4.0L}, {1.0L, 0.01L, 1.5L, 10.0L}},
    };
    const std::vector<long double> rho = GridDistances({30.0L, 0.0L, 0.25L});
    std::vector<std::vector<long double>> alone;
    for (const Stack& stack : stacks) alone.push_back(ComputeReflectance(stack, rho, 1));

    // Each stack twice at once, once spread over the pool and once on its own
    // thread, while the others run.
    std::vector<std::vector<long double>> together(2 * stacks.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < together.size(); ++i)
        threads.emplace_back([&, i] {
            SetFloatingPointMode();
            for (int repeat = 0; repeat < 3; ++repeat)
                together[i] = ComputeReflectance(stacks[i % stacks.size()], rho, i < stacks.size() ? 0 : 1);
        });
    for (std::thread& thread : threads) thread.join();
    for (std::size_t i = 0; i < together.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(together[i], alone[i % stacks.size()]);
    }
}

TEST(Library, RefusesWhatARunRefuses) {
    EXPECT_RUN_ERROR(ComputeReflectance({}, std::vector<long double>{1.0L}),
                     "Ungültige Schichtanzahl 0: erlaubt sind 1 bis 1000000 Schichten");
    EXPECT_RUN_ERROR(ComputeReflectance({{0.0L, 0.01L, 1.4L, 10.0L}}, std::vector<long double>{1.0L}),
                     "Gleitkommadivision durch Null");
    EXPECT_RUN_ERROR(GridDistances({10.0L, 0.0L, 0.0L}), "Gleitkommadivision durch Null");
    EXPECT_RUN_ERROR(ReadInput("1\n1,0\n"), "Ungültige numerische Eingabe");
    // A number beyond the extended range is refused as malformed, and its
    // conversion's overflow is not left behind for the next computation.
    SetFloatingPointMode();
    EXPECT_RUN_ERROR(ReadInput("1\n1e99999\n"), "Ungültige numerische Eingabe");
    EXPECT_EQ(RaisedFloatingPointFaults(), 0);
    // What input.dat cannot hold, a stack built in a program can: no number is
    // computed from it, and no line written of what is no number.
    EXPECT_RUN_ERROR(ComputeReflectance({{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, std::nanl(""), 1.4L, 20.0L}},
                                        std::vector<long double>{1.0L}),
                     "Ungültiger Wert mua = nan der Schicht 2: erlaubt sind nur endliche Zahlen");
    EXPECT_RUN_ERROR(ComputeReflectance({{1.0L, 0.01L, 1.4L, HUGE_VALL}}, std::vector<long double>{1.0L}),
                     "Ungültiger Wert thickness = inf der Schicht 1: erlaubt sind nur endliche Zahlen");
    EXPECT_RUN_ERROR(ReflectanceLine(1.0L, std::nanl("")), "Ungültige Gleitkommaoperation");
    EXPECT_RUN_ERROR(ReflectanceLine(-HUGE_VALL, 1.0L), "Gleitkommaüberlauf");
    EXPECT_TRUE(GridDistances({1.0L, 2.0L, 0.5L}).empty());
    EXPECT_TRUE(ComputeReflectance({{1.0L, 0.01L, 1.4L, 10.0L}}, std::vector<long double>{}).empty());
}

// Library users read the English message; the window and the runner show the
// German one, unchanged. Both name the same numbers, layers and places.
TEST(Library, EveryRefusalSaysItInEnglishToo) {
    const Stack head = {{1.0L, 0.01L, 1.4L, 5.0L}};
    const std::vector<long double> one = {1.0L};
    const struct {
        const char* name;
        std::function<void()> call;
        std::string german, english, detail;
        bool prefix;  // the messages end in an estimate that is not pinned here
    } cases[] = {
        {"malformed number", [] { ReadInput("1\n1,0\n"); }, "Ungültige numerische Eingabe", "Invalid numeric input",
         "Zeile 2: \"1,0\"", false},
        {"negative layer count", [] { ReadInput("-1\n"); }, "Fehler bei Bereichsprüfung", "Range check error", "",
         false},
        {"no layers", [] { ReadInput("0\n"); }, "Ungültige Schichtanzahl 0: erlaubt sind 1 bis 1000000 Schichten",
         "Invalid number of layers 0: 1 to 1000000 layers are allowed", "", false},
        {"no finite value", [&] { ComputeReflectance({{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, std::nanl(""), 1.4L, 2.0L}}, one); },
         "Ungültiger Wert mua = nan der Schicht 2: erlaubt sind nur endliche Zahlen",
         "Invalid value mua = nan of layer 2: only finite numbers are allowed", "", false},
        {"negative scattering", [&] { ComputeReflectance({{-1.0L, 0.01L, 1.4L, 5.0L}}, one); },
         "Ungültiger reduzierter Streukoeffizient der Schicht 1: -1 1/mm; erlaubt sind Werte über 0",
         "Invalid reduced scattering coefficient of layer 1: -1 1/mm; values above 0 are allowed", "", false},
        {"negative index",
         [&] {
             ComputeReflectance({{1.0L, 0.01L, 1.4L, 5.0L}, {1.0L, 0.01L, -1.33L, 2.0L}, {1.2L, 0.02L, 1.4L, 20.0L}},
                                one);
         },
         "Ungültiger Brechungsindex der Schicht 2: -1.33; erlaubt sind 0 (Standardwerte) und Werte über 0",
         "Invalid refractive index of layer 2: -1.33; 0 (the defaults) and values above 0 are allowed", "", false},
        {"negative thickness", [&] { ComputeReflectance({{1.0L, 0.01L, 1.4L, 5.0L}, {1.0L, 0.01L, 1.4L, -2.0L}}, one); },
         "Ungültige Dicke der Schicht 2: -2 mm; erlaubt sind Werte ab 0 mm",
         "Invalid thickness of layer 2: -2 mm; values from 0 mm are allowed", "", false},
        {"source below the stack", [&] { ComputeReflectance({{1.0L, 0.01L, 1.4L, 0.5L}}, one); },
         "Die Quelle liegt nicht im Schichtstapel: ihre Tiefe z0 = 1/(mua + musp) der Schicht 1 beträgt 0.990099 mm, "
         "der Stapel ist aber nur 0.5 mm dick",
         "The source does not lie within the stack: its depth z0 = 1/(mua + musp) of layer 1 is 0.990099 mm, but the "
         "stack is only 0.5 mm thick",
         "", false},
        {"division by zero", [&] { ComputeReflectance({{0.0L, 0.01L, 1.4L, 10.0L}}, one); },
         "Gleitkommadivision durch Null", "Floating-point division by zero", "", false},
        {"invalid operation", [] { ReflectanceLine(1.0L, std::nanl("")); }, "Ungültige Gleitkommaoperation",
         "Invalid floating-point operation", "", false},
        {"overflow", [] { ReflectanceLine(-HUGE_VALL, 1.0L); }, "Gleitkommaüberlauf", "Floating-point overflow", "",
         false},
        {"too many distances", [] { GridDistances({1e300L, 0.0L, 1e-300L}); },
         "Das Abstandsraster hat zu viele Abstände: höchstens 10000000 sind erlaubt",
         "The distance grid has too many distances: at most 10000000 are allowed", "", false},
        {"a time that is no number",
         [&] { ComputeTimeResolvedReflectance(head, one, std::vector<long double>{1.0L, std::nanl("")}); },
         "Die Zeit t = nan ns ist keine Zahl", "The time t = nan ns is not a number", "", false},
        // 1e-300 of the curve's start: nothing vouches for it at 1000 MHz.
        {"a value that cannot be vouched for",
         [] {
             ComputeFrequencyDomainReflectance({{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, 0.02L, 1.4L, 20.0L}},
                                               std::vector<long double>{3000.0L}, 1000.0L);
         },
         "Die Reflexion im Abstand rho = 3000 mm bei der Kreisfrequenz 6.283185307 rad/ns lässt sich nicht "
         "verlässlich berechnen: der geschätzte relative Fehler beträgt ",
         "The reflectance at the distance rho = 3000 mm at the angular frequency 6.283185307 rad/ns cannot be "
         "computed reliably: the estimated relative error is ",
         "", true},
        {"a value no number tells from 0",
         [] { ComputeReflectance({{1.0L, 0.01L, 1.4L, 10.0L}}, std::vector<long double>{1e6L}); },
         "Die Reflexion im Abstand rho = 1000000 mm lässt sich nicht verlässlich berechnen: der Wert ist nicht von 0 "
         "zu unterscheiden (0 ± 0 1/mm²)",
         "The reflectance at the distance rho = 1000000 mm cannot be computed reliably: the value cannot be told from "
         "0 (0 ± 0 1/mm²)",
         "", false},
        {"a directory that is not there", [] { WriteWholeFile("/nonexistent/reflectance.dat", "x"); },
         "Ungültiger Dateiname", "Invalid file name", "/nonexistent/reflectance.dat", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "no RunError";
        } catch (const RunError& error) {
            const RunError copy = error;  // the texts go with copies
            const std::string german = copy.what(), english = copy.english();
            EXPECT_EQ(c.prefix ? german.substr(0, c.german.size()) : german, c.german) << german;
            EXPECT_EQ(c.prefix ? english.substr(0, c.english.size()) : english, c.english) << english;
            // The same estimate after both.
            if (c.prefix) {
                EXPECT_EQ(german.substr(c.german.size()), english.substr(c.english.size()));
            }
            EXPECT_EQ(copy.detail(), c.detail);
            EXPECT_EQ(ErrorMessage(error), german);
            EXPECT_EQ(ErrorMessageEnglish(error), english);
        }
    }
    // Beyond the model's own errors.
    EXPECT_EQ(ErrorMessage(std::bad_alloc()), "Zu wenig Arbeitsspeicher");
    EXPECT_EQ(ErrorMessageEnglish(std::bad_alloc()), "Out of memory");
    EXPECT_EQ(ErrorMessageEnglish(std::runtime_error("other")), "other");
    // A front-end's own error without an English text says the German.
    EXPECT_STREQ(RunError("Listenindex").english(), "Listenindex");
}

#ifdef NLAYERED_BATCH
// A system that refuses every further thread leaves the work to the caller:
// the same bytes, from the process's own thread alone.
TEST(Library, DistancesThatShareTheAccuratePathGiveTheSameValuesOnAnyNumberOfCores) {
    // Beyond about 20 mm the head's fixed sums do not hold, and those
    // distances share the accurate path's points, eight at a time in their
    // order: the same values on one core as on all, and each within its
    // promise of itself computed alone.
    const Stack head = {{1.9L, 0.018L, 1.4L, 3.0L}, {1.6L, 0.016L, 1.4L, 7.0L}, {0.3L, 0.004L, 1.4L, 2.0L},
                        {1.2L, 0.036L, 1.4L, 100.0L}};
    std::vector<long double> rho;
    for (int k = 0; k < 30; ++k) rho.push_back(3.0L + 2.0L * k);
    const std::vector<long double> one = ComputeReflectance(head, rho, 1);
    EXPECT_EQ(ComputeReflectance(head, rho, 0), one);
    for (std::size_t k = 0; k < rho.size(); ++k) {
        const long double alone = ComputeReflectance(head, std::span(rho).subspan(k, 1), 1)[0];
        EXPECT_NEAR(one[k], alone, 1e-10L * alone) << rho[k] << " mm";
    }
}

TEST(Library, TimeDomainCallsSplitAtItsGroupsGiveTheValuesOfOneCall) {
    // The late times of the distances of one group share their contours'
    // nodes: one call of eleven distances gives what calls of the first
    // eight and the other three give, on any number of cores.
    const Stack two = {{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, 0.02L, 1.4L, 20.0L}};
    std::vector<long double> rho, t;
    for (int k = 0; k < 11; ++k) rho.push_back(3.0L + 3.0L * k);
    for (int k = 0; k < 30; ++k) t.push_back(0.05L * std::pow(100.0L, k / 29.0L));
    const std::vector<std::vector<long double>> all = ComputeTimeResolvedReflectance(two, rho, t, 0);
    EXPECT_EQ(ComputeTimeResolvedReflectance(two, rho, t, 1), all);
    const std::size_t split = kDistancesSharingContours;
    std::vector<std::vector<long double>> parts = ComputeTimeResolvedReflectance(two, std::span(rho).first(split), t, 2);
    for (std::vector<long double>& curve : ComputeTimeResolvedReflectance(two, std::span(rho).subspan(split), t, 1))
        parts.push_back(std::move(curve));
    EXPECT_EQ(parts, all);
}

TEST(Library, ARefusedValueCostsNoOther) {
    // At 1000 MHz nothing vouches for 3000 mm, where |R| is 1e-300 of the
    // curve's start: without a list the call fails there, with one the other
    // distances keep what they are alone, and the values of every domain
    // that refuse together are NaN together.
    const Stack stack = {{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, 0.02L, 1.4L, 20.0L}};
    const std::vector<long double> rho = {10.0L, 3000.0L, 20.0L};
    const std::string message =
        "Die Reflexion im Abstand rho = 3000 mm bei der Kreisfrequenz 6.283185307 rad/ns lässt sich nicht "
        "verlässlich berechnen: der geschätzte relative Fehler beträgt ";
    try {
        ComputeFrequencyDomainReflectance(stack, rho, 1000.0L);
        ADD_FAILURE() << "no refusal";
    } catch (const RunError& error) {
        EXPECT_EQ(std::string(error.what()).rfind(message, 0), 0u) << error.what();
    }
    std::vector<Refusal> refused;
    const auto R = ComputeFrequencyDomainReflectance(stack, rho, 1000.0L, 0, &refused);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].index, 1u);
    EXPECT_EQ(std::string(refused[0].error.what()).rfind(message, 0), 0u);
    EXPECT_TRUE(std::isnan(R[1].real()) && std::isnan(R[1].imag()));
    for (const std::size_t k : {0u, 2u})
        EXPECT_EQ(R[k], ComputeFrequencyDomainReflectance(stack, std::span(rho).subspan(k, 1), 1000.0L)[0]);

    std::vector<Refusal> rows;
    const auto J = ComputeFrequencyDomainJacobian(stack, rho, 1000.0L, 0, &rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].index, 1u);
    for (const auto& value : J[1]) EXPECT_TRUE(std::isnan(value.real()));
    EXPECT_EQ(J[2], ComputeFrequencyDomainJacobian(stack, std::span(rho).subspan(2, 1), 1000.0L)[0]);

    // A list that stays empty changes nothing.
    std::vector<Refusal> none;
    const std::vector<long double> near = {5.0L, 10.0L};
    EXPECT_EQ(ComputeReflectance(stack, near, 0, &none), ComputeReflectance(stack, near));
    EXPECT_TRUE(none.empty());
    // A stack refused as a whole is an error, not a list of refused values.
    EXPECT_RUN_ERROR(ComputeReflectance({{0.0L, 0.01L, 1.4L, 10.0L}}, near, 0, &none), "Gleitkommadivision durch Null");
    EXPECT_TRUE(none.empty());
}

TEST(Library, ARunWithoutThreadsWritesTheSameBytes) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user with a thread limit";
    ScratchDirectory dir;
    const fs::path example = fs::path(NLAYERED_SOURCE_DIR) / "examples/two-layer";
    WriteFile("input.dat", ReadFile(example / "input.dat"));
    fs::permissions(dir.path(), fs::perms::all);
    // A user of its own may have no process beyond the runner itself. (A leak
    // check at exit would need a thread of its own.)
    const std::string command = "ASAN_OPTIONS=detect_leaks=0 prlimit --nproc=1 " +
                                testing::UnprivilegedBatchCommand(65533) + " 2>err.txt";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile("err.txt");
    EXPECT_EQ(ReadFile("reflectance.dat"), ReadFile(example / "reflectance.dat"));
}
#endif

}  // namespace
}  // namespace nlayered
