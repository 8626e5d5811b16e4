#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"

namespace nlayered {
namespace {

using testing::ReadFile;
using testing::ScratchDirectory;
using testing::WriteFile;

using testing::BatchOutcome;
using testing::RunBatch;

// Each case runs in a directory of its own below the scratch directory, so that
// the captured output lies outside it.
struct Folder {
    ScratchDirectory scratch;
    std::filesystem::path work = scratch.path() / "work";
    Folder() {
        std::filesystem::create_directory(work);
        std::filesystem::current_path(work);
    }
};

TEST(Batch, WritesTheExampleAndStaysSilent) {
    Folder folder;
    const std::string example = std::string(NLAYERED_SOURCE_DIR) + "/examples/two-layer/";
    WriteFile("input.dat", ReadFile(example + "input.dat"));
    const BatchOutcome o = RunBatch(folder.work);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    const std::string bytes = ReadFile("reflectance.dat");
    EXPECT_EQ(bytes.size(), 59u * 51u);
    // The reference output kept beside the example, made by this runner.
    EXPECT_EQ(bytes, ReadFile(example + "reflectance.dat"));
}

TEST(Batch, FailureGoesToStandardErrorAsTheErrorBoxShowsIt) {
    Folder folder;
    const BatchOutcome o = RunBatch(folder.work);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Datei nicht gefunden.\n");
    EXPECT_EQ(ReadFile("reflectance.dat"), "");
}

TEST(Batch, ReadOnlyResultFileIsRefused) {
    // File modes deny nothing to root, so the runner runs as an unprivileged user.
    Folder folder;
    WriteFile("input.dat", "1\n1\n0.01\n1.4\n10\n1\n1\n1\n");
    WriteFile("reflectance.dat", "earlier result\r\n");
    ::chmod("reflectance.dat", 0444);
    ::chmod(".", 0777);
    ::chmod("..", 0777);
    const BatchOutcome o = RunBatch(folder.work, "", testing::UnprivilegedBatchCommand());
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Dateizugriff verweigert.\n");
    EXPECT_EQ(ReadFile("reflectance.dat"), "earlier result\r\n");
}

TEST(Batch, TakesNoOptions) {
    Folder folder;
    WriteFile("input.dat", "garbage\n");
    const BatchOutcome help = RunBatch(folder.work, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: nlayered-batch"), std::string::npos);
    EXPECT_EQ(help.err, "");
    const BatchOutcome other = RunBatch(folder.work, "input.dat");
    EXPECT_EQ(other.status, 2);
    EXPECT_EQ(other.out, "");
    EXPECT_NE(other.err.find("Usage: nlayered-batch"), std::string::npos);
    // Neither performed a run.
    EXPECT_FALSE(std::filesystem::exists("reflectance.dat"));
}

}  // namespace
}  // namespace nlayered
