// The core as a library: a stack built from values gives the bytes a run writes
// for the same input.dat, from any number of threads at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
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

#ifdef NLAYERED_BATCH
// A system that refuses every further thread leaves the work to the caller:
// the same bytes, from the process's own thread alone.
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
