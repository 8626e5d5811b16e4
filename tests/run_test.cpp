/*
 * Drives whole runs from text to result: each test writes input.dat, lets PerformRun work on it,
 * and compares the bytes of reflectance.dat, the plotted points and the run index with exact
 * expectations. Session carries the run index and the collected points from one run to the next,
 * so several runs can follow each other in one directory. A test creates its ScratchDirectory
 * before it writes a file or builds a Session, since the file names are relative and Session takes
 * the working directory's name when it is constructed. The first two tests need no run; they pin
 * the text formats that the later ones rely on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "model/Reflectance.h"
#include "numerics/Elementary.h"
#include "numerics/FloatingPoint.h"
#include "run/InputFile.h"
#include "model/MediumModel.h"
#include "run/OutputFile.h"
#include "run/Run.h"
#include "app/ErrorText.h"
#include "TestSupport.h"

namespace nlayered {
namespace {

using testing::ReadFile;
using testing::ScratchDirectory;
using testing::WriteFile;

struct Point {
    std::int32_t curve;
    double x, y;
};

// A window's worth of state for a sequence of runs in one directory.
struct Session {
    std::string directory = WorkingDirectoryName();
    // Starts one below the first curve: PerformRun advances it through the reference, so the first
    // run draws curve 0.
    std::int32_t runIndex = -1;
    // Never cleared between runs; a second run's points follow the first's.
    std::vector<Point> points;
    RunOutcome outcome;
    // If PerformRun throws, outcome keeps its earlier value, while the advanced runIndex and the
    // points already delivered stay. The failure test depends on both.
    void Run() {
        outcome = PerformRun(directory, runIndex,
                             [this](std::int32_t curve, double x, double y) { points.push_back({curve, x, y}); });
    }
};

// The text of input.dat for one layer: the layer count, then musp, mua, n and thickness, one value
// per line. The grid must bring its own three lines in the order end, start, step.
std::string OneLayer(const std::string& grid) { return "1\n1.0\n0.01\n1.4\n10\n" + grid; }

// Splits at CR LF only. A terminator at the very end adds no empty line, so "a\r\nb\r\n" gives two
// lines and an empty file gives none.
std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = bytes.find("\r\n", start);
        // An unterminated rest still counts as a line, so a cut-off last line shows up in the
        // counts.
        if (end == std::string::npos) {
            lines.push_back(bytes.substr(start));
            break;
        }
        lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

TEST(ScientificField, Table) {
    struct Case {
        const char* description;
        long double value;
        const char* field;
    };
    const Case cases[] = {
        {"zero", 0.0L, " 0.00000000000000E+0000"},
        {"distance 0.5", 0.5L, " 5.00000000000000E-0001"},
        {"reflectance 0.001", 0.001L, " 1.00000000000000E-0003"},
        {"negative", -2.5e-7L, "-2.50000000000000E-0007"},
        {"15 significant digits, rounded", 1.234567890123456789L, " 1.23456789012346E+0000"},
        {"fifteenth digit carries into a new decade", 9.999999999999999L, " 1.00000000000000E+0001"},
        {"largest exponent", 1.1e4932L, " 1.10000000000000E+4932"},
        {"smallest normal exponent", 3.4e-4932L, " 3.40000000000000E-4932"},
        {"denormal", 0x1p-16445L, " 3.64519953188247E-4951"},
        {"negative zero keeps its sign", -0.0L, "-0.00000000000000E+0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(ScientificField(c.value), c.field);
    }
    // Three separating blanks and the sign blank of a positive reflectance.
    EXPECT_EQ(ReflectanceLine(0.5L, 0.001L), " 5.00000000000000E-0001    1.00000000000000E-0003\r\n");
    // 51 bytes is the unit of the file sizes below: two fields of 23 characters, three blanks
    // between them, and CR LF.
    EXPECT_EQ(ReflectanceLine(0.5L, 0.001L).size(), 51u);
}

// The expected texts turn on the last character: letters and digits have codes above the full
// stop's 46 and gain one, whereas a closing parenthesis (41) or a full stop itself gains nothing.
TEST(ErrorBoxText, FullStopAfterCharactersBeyondThePoint) {
    EXPECT_EQ(ErrorBoxText("Datei nicht gefunden"), "Datei nicht gefunden.");
    EXPECT_EQ(ErrorBoxText("Gleitkommaüberlauf"), "Gleitkommaüberlauf.");
    EXPECT_EQ(ErrorBoxText("E/A-Fehler 28"), "E/A-Fehler 28.");
    EXPECT_EQ(ErrorBoxText("Listenindex überschreitet das Maximum (15)"),
              "Listenindex überschreitet das Maximum (15)");
    EXPECT_EQ(ErrorBoxText("Schon ein Satz."), "Schon ein Satz.");
}

// The distances of a grid as the lines of reflectance.dat give them.
TEST(Run, DistanceGrid) {
    struct Case {
        const char* description;
        const char* grid;  // end, start, step
        std::vector<long double> distances;
    };
    // The number of steps is q = (end - start) / step, rounded with ties to even, and both ends
    // count. For 14, 0, 4 q is 3.5, which becomes 4 and gives five distances up to 16; for 1, 2,
    // 0.5 q is -2 and no distance is left.
    const Case cases[] = {
        {"end equals start: one distance", "2\n2\n0.5\n", {2.0L}},
        {"q = 2.5 rounds to 2", "10\n0\n4\n", {0.0L, 4.0L, 8.0L}},
        {"q = 3.5 rounds to 4, beyond the end", "14\n0\n4\n", {0.0L, 4.0L, 8.0L, 12.0L, 16.0L}},
        {"10, 0, 3", "10\n0\n3\n", {0.0L, 3.0L, 6.0L, 9.0L}},
        {"descending", "0\n5\n-2.5\n", {5.0L, 2.5L, 0.0L}},
        {"end below start: nothing", "1\n2\n0.5\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        ScratchDirectory dir;
        WriteFile("input.dat", OneLayer(c.grid));
        Session session;
        session.Run();
        const std::vector<std::string> lines = Lines(ReadFile("reflectance.dat"));
        // Both counts are asserted, not just expected, because the loop below indexes both
        // vectors.
        ASSERT_EQ(lines.size(), c.distances.size());
        ASSERT_EQ(session.points.size(), c.distances.size());
        for (std::size_t k = 0; k < lines.size(); ++k) {
            // The first 23 characters are the distance field.
            EXPECT_EQ(lines[k].substr(0, 23), ScientificField(c.distances[k]));
            EXPECT_EQ(session.points[k].x, static_cast<double>(c.distances[k]));
        }
        EXPECT_EQ(session.runIndex, 0);
    }
}

TEST(Run, LinesAndPointsOfTheTwoLayerExample) {
    ScratchDirectory dir;
    // The example is copied, so the run writes its result beside the copy and leaves the source
    // tree alone.
    WriteFile("input.dat", ReadFile(std::string(NLAYERED_SOURCE_DIR) + "/examples/two-layer/input.dat"));
    Session session;
    session.Run();
    const std::string bytes = ReadFile("reflectance.dat");
    const std::vector<std::string> lines = Lines(bytes);
    // From 1 to 30 mm in steps of 0.5 there are 58 steps, hence 59 lines.
    ASSERT_EQ(bytes.size(), 59u * 51u);
    ASSERT_EQ(lines.size(), 59u);
    // Each point is the line's distance and log10 of its reflectance, the
    // reflectance recomputed directly from the stack the run read.
    const MediumModel m = PrepareModel(session.outcome.input.stack);
    for (std::size_t k = 0; k < 59; ++k) {
        // Multiplied out from k in extended precision rather than summed step by step, so that no
        // rounding accumulates and exact comparison is possible.
        const long double rho = static_cast<long double>(k) * 0.5L + 1.0L;
        const long double R = ReflectanceAt(m, rho);
        EXPECT_EQ(lines[k] + "\r\n", ReflectanceLine(rho, R));
        EXPECT_EQ(session.points[k].curve, 0);
        EXPECT_EQ(session.points[k].x, static_cast<double>(rho));
        // The logarithm is taken in extended precision and narrowed afterwards; narrowing R first
        // could change the last bit.
        EXPECT_EQ(session.points[k].y, static_cast<double>(Log10(std::fabs(R))));
    }
    EXPECT_EQ(session.outcome.count, 59);
    EXPECT_EQ(session.outcome.input.grid.rhoEnd, 30.0L);
}

TEST(Run, EveryRunRewritesTheFileAndUsesTheNextCurve) {
    ScratchDirectory dir;
    Session session;
    WriteFile("input.dat", OneLayer("3\n1\n1\n"));
    session.Run();
    WriteFile("input.dat", OneLayer("1\n1\n1\n"));
    session.Run();
    EXPECT_EQ(session.runIndex, 1);
    // The first run left three lines, so a single one shows that the file was replaced, not
    // appended to or partly overwritten.
    EXPECT_EQ(Lines(ReadFile("reflectance.dat")).size(), 1u);
    ASSERT_EQ(session.points.size(), 4u);
    // Points 0 to 2 belong to the first run; index 3 is the second run's only point.
    EXPECT_EQ(session.points[3].curve, 1);
}

TEST(Run, ResultTargetReceivesTheValuesOfEachLineWritten) {
    // What a window keeps beside its curve must be what the file holds, line
    // for line; a distance whose point the chart refuses gets neither.
    ScratchDirectory dir;
    WriteFile("input.dat", OneLayer("1\n3\n-1\n"));
    // An arbitrary start shows that the curve number follows the caller's index: 4 becomes 5.
    std::int32_t runIndex = 4;
    std::string lines;
    PerformRun(
        WorkingDirectoryName(), runIndex, [](std::int32_t, double, double) {}, {},
        [&](std::int32_t curve, long double rho, long double R) {
            EXPECT_EQ(curve, 5);
            lines += ReflectanceLine(rho, R);
        });
    EXPECT_EQ(lines.size(), 3u * 51u);
    EXPECT_EQ(lines, ReadFile("reflectance.dat"));

    // An error thrown by the point callback must leave PerformRun with its message intact, and
    // before the result callback has seen that distance.
    std::size_t received = 0;
    EXPECT_RUN_ERROR(PerformRun(
                         WorkingDirectoryName(), runIndex,
                         [](std::int32_t, double, double) { throw RunError("refused"); }, {},
                         [&](std::int32_t, long double, long double) { ++received; }),
                     "refused");
    EXPECT_EQ(received, 0u);
}

struct FailureCase {
    const char* description;
    std::string input;  // empty: no input.dat at all
    const char* message;
    // Complete lines in the file and points on the chart alike, since both are checked against
    // this number.
    std::size_t linesLeft;
};

TEST(Run, FailuresEndTheRunWithTheirMessage) {
    // Step 0 has two outcomes: 10/0 is a division by zero, 0/0 an invalid operation. The grid to
    // 1e7 in steps of 1 has 10000001 distances, just one above the limit.
    const FailureCase cases[] = {
        {"no input.dat", "", "Datei nicht gefunden", 0},
        {"step 0", OneLayer("10\n0\n0\n"), "Gleitkommadivision durch Null", 0},
        {"step 0 and end equal to start", OneLayer("3\n3\n0\n"), "Ungültige Gleitkommaoperation", 0},
        {"malformed grid value", OneLayer("10\n0\n1,0\n"), "Ungültige numerische Eingabe", 0},
        {"grid beyond 32 bits", OneLayer("1e10\n0\n1\n"),
         "Das Abstandsraster hat zu viele Abstände: höchstens 10000000 sind erlaubt", 0},
        {"grid beyond the chart's memory", OneLayer("1e7\n0\n1\n"),
         "Das Abstandsraster hat zu viele Abstände: höchstens 10000000 sind erlaubt", 0},
        // At 1e306 mm R is e^(-1e305): nothing can vouch for a value there, and
        // the second distance ends the run after the first one's line.
        {"failure at the second distance", OneLayer("1e307\n0\n1e306\n"),
         "Die Reflexion im Abstand rho = 1e+306 mm lässt sich nicht verlässlich berechnen: der Wert ist nicht "
         "von 0 zu unterscheiden (0 ± 0 1/mm²)",
         1},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.description);
        ScratchDirectory dir;
        // Old contents make it visible that a failed run empties the file too, even when input.dat
        // is missing.
        WriteFile("reflectance.dat", "old contents\r\n");
        if (!c.input.empty()) WriteFile("input.dat", c.input);
        Session session;
        EXPECT_RUN_ERROR(session.Run(), c.message);
        // A failed run uses up its curve number.
        EXPECT_EQ(session.runIndex, 0);
        const std::string bytes = ReadFile("reflectance.dat");
        EXPECT_EQ(bytes.size(), c.linesLeft * 51);
        EXPECT_EQ(session.points.size(), c.linesLeft);
        // The next run opens both files again and works.
        WriteFile("input.dat", OneLayer("1\n1\n1\n"));
        // The same session is used again, so anything the failure left behind would show here.
        session.Run();
        EXPECT_EQ(session.runIndex, 1);
        EXPECT_EQ(ReadFile("reflectance.dat").size(), 51u);
    }
}

}  // namespace
}  // namespace nlayered
