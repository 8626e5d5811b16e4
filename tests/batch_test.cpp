/*
 * Runs the batch runner in a fresh working directory per case and checks what a script would see:
 * exit status, standard output, standard error and the bytes of the result files. A test first
 * builds a Folder, which also moves the test process into the work directory, so bare names such
 * as input.dat mean the runner's files. It then writes the input, calls RunBatch and compares. The
 * cases expect status 0 for a finished run, an empty grid or the help text, 1 for a failed run and
 * 2 for a refused command line. The frequency and time files are held against text built from the
 * library's own results.
 */
#include <gtest/gtest.h>

#include <complex>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "run/Library.h"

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
    // Must stay declared before work, whose initialiser calls scratch.path(); members are
    // initialised in the order of declaration.
    ScratchDirectory scratch;
    std::filesystem::path work = scratch.path() / "work";
    Folder() {
        std::filesystem::create_directory(work);
        // The current directory belongs to the whole process, so two Folders alive at once would
        // redirect each other's relative file names.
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
    // 59 lines of 51 bytes make 3009. A missing or cut line shows here as a plain number, before
    // the comparison of the contents.
    EXPECT_EQ(bytes.size(), 59u * 51u);
    // The reference output kept beside the example, made by this runner.
    EXPECT_EQ(bytes, ReadFile(example + "reflectance.dat"));
}

TEST(Batch, FailureGoesToStandardErrorAsTheErrorBoxShowsIt) {
    // The box's text on the first line, where the fault lies on the second.
    struct Case {
        const char* description;
        const char* input;  // nullptr: no input.dat at all
        std::string err;    // with <dir> for the working directory
    };
    // The comma case puts "0,02" on the seventh line (count, four values of layer 1, musp of layer
    // 2, then this), and the message quotes it without the unit behind it. The last case has a
    // step of 0, and its message has no second line.
    const Case cases[] = {
        {"no input.dat", nullptr, "Datei nicht gefunden.\n<dir>/input.dat\n"},
        {"decimal comma in layer 2's mua", "2\n1.0\n0.01\n1.4\n5\n1.2\n0,02 1/mm\n1.4\n20\n30\n1\n0.5\n",
         "Ungültige numerische Eingabe.\nZeile 7: \"0,02\"\n"},
        {"no detail to give", "1\n1\n0.01\n1.4\n10\n3\n1\n0\n", "Gleitkommadivision durch Null.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        Folder folder;
        if (c.input != nullptr) WriteFile("input.dat", c.input);
        std::string expected = c.err;
        // The scratch directory is known only at run time, so the placeholder, 5 characters long,
        // is filled in here; the texts without it stay as they are.
        if (const auto at = expected.find("<dir>"); at != std::string::npos)
            expected.replace(at, 5, std::filesystem::current_path().string());
        const BatchOutcome o = RunBatch(folder.work);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, expected);
        EXPECT_EQ(ReadFile("reflectance.dat"), "");
    }
}

TEST(Batch, EmptyGridIsNotedButNoFailure) {
    struct Case {
        const char* grid;  // end, start, step
        const char* err;
    };
    // In both grids the step leads away from the end: from 30 up by 0.5 never meets 1, from 1.25
    // down by 0.001 never meets 30. The note prints the step as a number again, so -1e-3 comes
    // back as -0.001.
    const Case cases[] = {
        {"1\n30\n0.5\n", "empty grid: end 1 mm below start 30 mm with a positive step (0.5 mm)\n"},
        {"30\n1.25\n-1e-3\n", "empty grid: end 30 mm above start 1.25 mm with a negative step (-0.001 mm)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grid);
        Folder folder;
        WriteFile("input.dat", std::string("1\n1\n0.01\n1.4\n10\n") + c.grid);
        const BatchOutcome o = RunBatch(folder.work);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(ReadFile("reflectance.dat"), "");
    }
}

TEST(Batch, ReadOnlyResultFileIsRefused) {
    // File modes deny nothing to root, so the runner runs as an unprivileged user.
    Folder folder;
    WriteFile("input.dat", "1\n1\n0.01\n1.4\n10\n1\n1\n1\n");
    // Written while the file still accepts it, and made read-only afterwards. The work directory
    // and its parent are opened to every user, so that the other user can get there and the file's
    // own mode is what refuses.
    WriteFile("reflectance.dat", "earlier result\r\n");
    ::chmod("reflectance.dat", 0444);
    ::chmod(".", 0777);
    ::chmod("..", 0777);
    const BatchOutcome o = RunBatch(folder.work, "", testing::UnprivilegedBatchCommand());
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Dateizugriff verweigert.\n" + std::filesystem::current_path().string() + "/reflectance.dat\n");
    // Unlike a run that fails in its calculation, a refused one leaves the earlier result in
    // place.
    EXPECT_EQ(ReadFile("reflectance.dat"), "earlier result\r\n");
}

TEST(Batch, RefusesOptionsItDoesNotKnow) {
    Folder folder;
    // Not a number, so a run that got as far as reading it could not end with status 0 or 2.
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
    // In turn: negative, not a number, beyond the range of long double, a unit attached, no value;
    // then for start, end, step: end before start, step 0, a part missing, and letters.
    for (const char* bad : {"--frequency -5", "--frequency nan", "--frequency 1e9999", "--frequency 100MHz",
                            "--frequency", "--time 1,0.5,0.1", "--time 0.1,1,0", "--time 0.1,1", "--time a,b,c"}) {
        SCOPED_TRACE(bad);
        const BatchOutcome refused = RunBatch(folder.work, bad);
        EXPECT_EQ(refused.status, 2);
        EXPECT_FALSE(std::filesystem::exists("reflectance_fd.dat"));
        EXPECT_FALSE(std::filesystem::exists("reflectance_td.dat"));
    }
}

TEST(Batch, TimeDomainFileHoldsTheLibrarysValues) {
    Folder folder;
    // The last three lines are end 20, start 10 and step 10, which give the distances 10 and 20
    // mm.
    WriteFile("input.dat", "2\n1.0\n0.01\n1.4\n5\n1.2\n0.02\n1.4\n20\n20\n10\n10\n");
    // Start, end and step in ns: 0.25, 0.75 and 1.25, with the end included.
    const BatchOutcome o = RunBatch(folder.work, "--time 0.25,1.25,0.5");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(std::filesystem::exists("reflectance.dat"));
    const std::vector<long double> rho = {10.0L, 20.0L}, t = {0.25L, 0.75L, 1.25L};
    const Stack stack = {{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, 0.02L, 1.4L, 20.0L}};
    const auto R = ComputeTimeResolvedReflectance(stack, rho, t);
    std::string expected = "# columns: rho [mm], t [ns], R [1/(mm^2 ns)]\r\n";
    // The distance is the outer loop, so the file lists all three times of 10 mm before those of
    // 20 mm, 6 lines in all.
    for (std::size_t k = 0; k < rho.size(); ++k)
        for (std::size_t j = 0; j < t.size(); ++j)
            expected += ScientificField(rho[k]) + "   " + ScientificField(t[j]) + "   " + ScientificField(R[k][j]) + "\r\n";
    EXPECT_EQ(ReadFile("reflectance_td.dat"), expected);
}

TEST(Batch, FrequencyDomainFileHoldsTheLibrarysValues) {
    Folder folder;
    WriteFile("input.dat", "2\n1.0\n0.01\n1.4\n5\n1.2\n0.02\n1.4\n20\n30\n5\n12.5\n");
    WriteFile("reflectance.dat", "earlier result\r\n");
    const BatchOutcome o = RunBatch(folder.work, "--frequency 100");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    // reflectance.dat is the steady state's and stays as it was.
    EXPECT_EQ(ReadFile("reflectance.dat"), "earlier result\r\n");
    const std::string text = ReadFile("reflectance_fd.dat");
    const std::string header =
        "# f = 100 MHz; columns: rho [mm], Re R [1/mm^2], Im R [1/mm^2], |R| [1/mm^2], phase lag -arg R [rad]\r\n";
    // Has to stop the test when it fails: the substr further down throws if the text is shorter
    // than the header.
    ASSERT_EQ(text.substr(0, header.size()), header);
    // End 30, start 5 and step 12.5 give 5, 17.5 and 30 mm.
    const std::vector<long double> rho = {5.0L, 17.5L, 30.0L};
    const Stack stack = {{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, 0.02L, 1.4L, 20.0L}};
    const auto R = ComputeFrequencyDomainReflectance(stack, rho, 100.0L);
    std::string lines;
    // The last column is the lag, so the sign of std::arg is turned; its range is that of
    // std::arg, within -pi to pi, with no unwrapping from one distance to the next.
    for (std::size_t k = 0; k < rho.size(); ++k)
        lines += ScientificField(rho[k]) + "   " + ScientificField(R[k].real()) + "   " + ScientificField(R[k].imag()) +
                 "   " + ScientificField(std::abs(R[k])) + "   " + ScientificField(-std::arg(R[k])) + "\r\n";
    EXPECT_EQ(text.substr(header.size()), lines);
}

TEST(Batch, DomainFilesKeepEveryValueTheModelVouchesFor) {
    // 10 mm and 3000 mm at 1000 MHz: the second is refused, written as nan,
    // named on stderr, and the run fails; the first is written as alone.
    Folder folder;
    WriteFile("input.dat", "2\n1.0\n0.01\n1.4\n5\n1.2\n0.02\n1.4\n20\n3000\n10\n2990\n");
    const BatchOutcome o = RunBatch(folder.work, "--frequency 1000");
    EXPECT_EQ(o.status, 1);
    // rfind with position 0 matches only at the start, so the message may go on after this text.
    // 1000 MHz is one cycle per ns, hence 2 pi = 6.283185307 rad/ns.
    EXPECT_EQ(o.err.rfind("Die Reflexion im Abstand rho = 3000 mm bei der Kreisfrequenz 6.283185307 rad/ns lässt "
                          "sich nicht verlässlich berechnen",
                          0),
              0u)
        << o.err;
    const std::string text = ReadFile("reflectance_fd.dat");
    const Stack stack = {{1.0L, 0.01L, 1.4L, 5.0L}, {1.2L, 0.02L, 1.4L, 20.0L}};
    // Asked for 10 mm alone, so that the refused distance has no part in the expected value.
    const auto R = ComputeFrequencyDomainReflectance(stack, std::vector<long double>{10.0L}, 1000.0L)[0];
    const std::string nan = std::string(20, ' ') + "nan";
    const std::string lines = ScientificField(10.0L) + "   " + ScientificField(R.real()) + "   " +
                              ScientificField(R.imag()) + "   " + ScientificField(std::abs(R)) + "   " +
                              ScientificField(-std::arg(R)) + "\r\n" + ScientificField(3000.0L) + "   " + nan +
                              "   " + nan + "   " + nan + "   " + nan + "\r\n";
    // Keeps the unsigned subtraction below from wrapping round; only the end of the file is
    // compared, so the header needs no copy here.
    ASSERT_GE(text.size(), lines.size());
    EXPECT_EQ(text.substr(text.size() - lines.size()), lines);
}

}  // namespace
}  // namespace nlayered
