// Hostile input files, faults of the file system and the bounds on what one run
// may ask of memory. Whatever arrives, a run ends or fails with its message,
// leaves reflectance.dat in a known state, and the next run works again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "numerics/FloatingPoint.h"
#include "model/MediumModel.h"
#include "run/Run.h"
#include "app/ErrorText.h"
#include "TestSupport.h"

namespace nlayered {
namespace {

namespace fs = std::filesystem;
using testing::BatchOutcome;
using testing::ReadFile;
using testing::ScratchDirectory;
using testing::WriteFile;

// One layer and the distances 1 and 2 mm: two lines.
const std::string kGoodInput = "1\n1.0\n0.01\n1.4\n10\n2\n1\n1\n";
constexpr std::size_t kGoodResultSize = 2 * 51;
const std::string kEarlierResult = "earlier result\r\n";

// The inputs kept in tests/corpus: the fuzz targets start from them, and here
// they run through the reader and, where the run stays small, a whole run.
TEST(Corpus, EveryInputEndsInAModelOrItsMessage) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(NLAYERED_SOURCE_DIR) / "tests/corpus"))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string bytes = ReadFile(file);
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        try {
            const MediumModel model = fuzz::ReadAndDerive(data, bytes.size());
            EXPECT_GE(model.layerCount, 1);
            EXPECT_EQ(model.D.size(), static_cast<std::size_t>(model.layerCount));
        } catch (const RunError& error) {
            EXPECT_NE(std::string(error.what()), "");
        }
        SetFloatingPointMode();
        if (!fuzz::IsTinyRun(data, bytes.size())) continue;
        ScratchDirectory dir;
        if (const auto fault = fuzz::CheckRunOutcome(fuzz::RunOn(data, bytes.size()))) ADD_FAILURE() << *fault;
    }
}

// A fault is caused in a working directory that holds a good input.dat and an
// earlier reflectance.dat, the run fails with `message` and names `file` in
// its detail, `left` checks what became of reflectance.dat, and after `repair`
// the next run works.
struct FaultCase {
    const char* description;
    void (*cause)(const fs::path& dir);
    const char* message;
    const char* file;
    void (*left)(const fs::path& dir);
    void (*repair)(const fs::path& dir);
    // File modes deny nothing to root: such a case runs through the batch
    // runner as an unprivileged user.
    bool unprivileged;
    // The points the failed run had handed to the chart; they stay there.
    std::size_t pointsPlotted = 0;
};

void RestoreInput(const fs::path& dir) {
    fs::remove_all(dir / "input.dat");
    WriteFile(dir / "input.dat", kGoodInput);
}
void RemoveResult(const fs::path& dir) { fs::remove_all(dir / "reflectance.dat"); }
void LeftEmpty(const fs::path& dir) { EXPECT_EQ(ReadFile(dir / "reflectance.dat"), ""); }

const FaultCase kFaults[] = {
    {"reflectance.dat a directory",
     [](const fs::path& dir) {
         RemoveResult(dir);
         fs::create_directory(dir / "reflectance.dat");
         WriteFile(dir / "reflectance.dat/kept", "x");
     },
     "Dateizugriff verweigert", "reflectance.dat",
     [](const fs::path& dir) { EXPECT_EQ(ReadFile(dir / "reflectance.dat/kept"), "x"); }, RemoveResult, false},
    {"input.dat a directory",
     [](const fs::path& dir) {
         fs::remove(dir / "input.dat");
         fs::create_directory(dir / "input.dat");
     },
     "Dateizugriff verweigert", "input.dat", LeftEmpty, RestoreInput, false},
    // Opening it would wait for a writer for good.
    {"input.dat a FIFO without a writer",
     [](const fs::path& dir) {
         fs::remove(dir / "input.dat");
         ASSERT_EQ(::mkfifo((dir / "input.dat").c_str(), 0644), 0);
     },
     "Dateizugriff verweigert", "input.dat", LeftEmpty, RestoreInput, false},
    // Reading it would skip NUL bytes for good.
    {"input.dat endless",
     [](const fs::path& dir) {
         fs::remove(dir / "input.dat");
         fs::create_symlink("/dev/zero", dir / "input.dat");
     },
     "Dateizugriff verweigert", "input.dat", LeftEmpty, RestoreInput, false},
    {"reflectance.dat a FIFO without a reader",
     [](const fs::path& dir) {
         RemoveResult(dir);
         ASSERT_EQ(::mkfifo((dir / "reflectance.dat").c_str(), 0666), 0);
     },
     "E/A-Fehler 6", "reflectance.dat",
     [](const fs::path& dir) { EXPECT_TRUE(fs::is_fifo(dir / "reflectance.dat")); }, RemoveResult, false},
    // The lines are buffered: the failure comes at the close, after the sweep.
    {"full disk",
     [](const fs::path& dir) {
         RemoveResult(dir);
         fs::create_symlink("/dev/full", dir / "reflectance.dat");
     },
     "E/A-Fehler 28", "reflectance.dat",
     [](const fs::path& dir) { EXPECT_EQ(fs::read_symlink(dir / "reflectance.dat"), "/dev/full"); }, RemoveResult,
     false, 2},
    // Made anew under the same name, it is the working directory again.
    {"working directory removed", [](const fs::path& dir) { fs::remove_all(dir); }, "Ungültiger Dateiname",
     "reflectance.dat",
     [](const fs::path& dir) { EXPECT_FALSE(fs::exists(dir)); },
     [](const fs::path& dir) {
         fs::create_directory(dir);
         RestoreInput(dir);
     },
     false},
    {"reflectance.dat read-only",
     [](const fs::path& dir) { fs::permissions(dir / "reflectance.dat", fs::perms(0444)); },
     "Dateizugriff verweigert", "reflectance.dat",
     [](const fs::path& dir) { EXPECT_EQ(ReadFile(dir / "reflectance.dat"), kEarlierResult); },
     [](const fs::path& dir) { fs::permissions(dir / "reflectance.dat", fs::perms(0666)); }, true},
    {"input.dat unreadable", [](const fs::path& dir) { fs::permissions(dir / "input.dat", fs::perms(0)); },
     "Dateizugriff verweigert", "input.dat", LeftEmpty,
     [](const fs::path& dir) { fs::permissions(dir / "input.dat", fs::perms(0644)); }, true},
    {"working directory read-only",
     [](const fs::path& dir) {
         RemoveResult(dir);
         fs::permissions(dir, fs::perms(0555));
     },
     "Dateizugriff verweigert", "reflectance.dat",
     [](const fs::path& dir) { EXPECT_FALSE(fs::exists(dir / "reflectance.dat")); },
     [](const fs::path& dir) { fs::permissions(dir, fs::perms(0777)); }, true},
};

void PrepareCase(const fs::path& dir) {
    RestoreInput(dir);
    RemoveResult(dir);
    WriteFile(dir / "reflectance.dat", kEarlierResult);
    fs::permissions(dir / "reflectance.dat", fs::perms(0666));
}

std::size_t OpenDescriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// One window meets every fault in turn: each run uses up its curve, and
// nothing of a failed run (an open file, the floating-point mode) stays behind
// to trouble the next.
TEST(FileSystemFault, OneWindowMeetsEachFaultAndCarriesOn) {
    ScratchDirectory scratch;
    const fs::path dir = scratch.path();
    const std::size_t descriptors = OpenDescriptors();
    std::int32_t runIndex = -1;
    std::int32_t runs = 0;
    std::size_t points = 0;
    const PlotTarget plot = [&points](std::int32_t, double, double) { ++points; };
    for (const FaultCase& c : kFaults) {
        if (c.unprivileged) continue;
        SCOPED_TRACE(c.description);
        runs += 2;
        PrepareCase(dir);
        c.cause(dir);
        points = 0;
        try {
            PerformRun(dir, runIndex, plot);
            ADD_FAILURE() << "no error";
        } catch (const RunError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
            EXPECT_EQ(error.detail(), (dir / c.file).string());
        }
        EXPECT_EQ(points, c.pointsPlotted);
        c.left(dir);
        c.repair(dir);
        points = 0;
        PerformRun(dir, runIndex, plot);
        EXPECT_EQ(points, 2u);
        EXPECT_EQ(ReadFile(dir / "reflectance.dat").size(), kGoodResultSize);
    }
    EXPECT_EQ(runIndex, runs - 1);
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

// Runs nlayered-batch in `dir` as an unprivileged user.
BatchOutcome UnprivilegedBatch(const fs::path& dir) {
    return testing::RunBatch(dir, "", "timeout 60 " + testing::UnprivilegedBatchCommand());
}

TEST(FileSystemFault, DeniedAccessHasItsMessageAndTheNextRunWorks) {
    ScratchDirectory scratch;
    const fs::path dir = scratch.path();
    fs::permissions(dir, fs::perms(0777));
    for (const FaultCase& c : kFaults) {
        if (!c.unprivileged) continue;
        SCOPED_TRACE(c.description);
        PrepareCase(dir);
        c.cause(dir);
        const BatchOutcome failed = UnprivilegedBatch(dir);
        EXPECT_EQ(failed.status, 1);
        // The message as the box shows it, then the file's full path.
        EXPECT_EQ(failed.err, ErrorBoxText(c.message) + "\n" + (dir / c.file).string() + "\n");
        c.left(dir);
        c.repair(dir);
        const BatchOutcome next = UnprivilegedBatch(dir);
        EXPECT_EQ(next.status, 0);
        EXPECT_EQ(next.err, "");
        EXPECT_EQ(ReadFile(dir / "reflectance.dat").size(), kGoodResultSize);
    }
}

struct BoundCase {
    const char* description;
    std::string input;
    const char* message;  // nullptr: the run succeeds
};

// Runs each case in a fresh directory over an earlier reflectance.dat: every
// case here fails or ends before its first distance and leaves the file empty.
void ExpectBoundCases(const std::vector<BoundCase>& cases) {
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.description);
        ScratchDirectory dir;
        WriteFile("reflectance.dat", kEarlierResult);
        WriteFile("input.dat", c.input);
        std::int32_t runIndex = -1;
        std::size_t points = 0;
        const PlotTarget plot = [&points](std::int32_t, double, double) { ++points; };
        if (c.message != nullptr)
            EXPECT_RUN_ERROR(PerformRun(dir.path(), runIndex, plot), c.message);
        else
            PerformRun(dir.path(), runIndex, plot);
        EXPECT_EQ(points, 0u);
        EXPECT_EQ(ReadFile("reflectance.dat"), "");
    }
}

// The chart holds every point of a run; a grid it cannot hold is refused before
// the first distance, and the bound lies exactly at 10,000,000 distances.
TEST(ResourceBound, AtMostTenMillionDistances) {
    const std::string layer = "1\n1.0\n0.01\n1.4\n10\n";
    ExpectBoundCases({
        // From 6e306 mm on, s*rho no longer fits the double that J0 takes, so
        // the first distance fails: proof that the grid itself passed.
        {"10,000,000 distances pass", layer + "1.6999999e307\n7e306\n1e300\n", "Gleitkommaüberlauf"},
        {"10,000,001 distances are refused", layer + "1.7e307\n7e306\n1e300\n",
         "Das Abstandsraster hat zu viele Abstände: höchstens 10000000 sind erlaubt"},
        {"step count beyond 32 bits", layer + "1e300\n0\n1\n",
         "Das Abstandsraster hat zu viele Abstände: höchstens 10000000 sind erlaubt"},
        // Any step count beyond 32 bits is refused, downwards too; just within
        // them the end below the start is an empty sweep.
        {"step count below 32 bits", layer + "-1e300\n0\n1\n",
         "Ungültiges Abstandsraster: die Schrittzahl liegt außerhalb des 32-Bit-Bereichs"},
        {"lowest step count", layer + "-2147483648\n0\n1\n", nullptr},
    });
}

TEST(ResourceBound, AtMostOneMillionLayers) {
    ExpectBoundCases({
        // The arrays of the largest stack are made; its zeros then fail.
        {"1,000,000 layers pass", "1000000\n", "Gleitkommadivision durch Null"},
        {"1,000,001 layers are refused", "1000001\n",
         "Ungültige Schichtanzahl 1000001: erlaubt sind 1 bis 1000000 Schichten"},
    });
}

}  // namespace
}  // namespace nlayered
