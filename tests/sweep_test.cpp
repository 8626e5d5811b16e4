// The run computes its distances from one table of integrand factors, on all
// cores. Where the fixed rule holds, what it writes and plots must be byte for
// byte what the direct, sequential evaluation (ReflectanceAt at every distance)
// gives, failures included.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include "model/SteadyFactorTable.h"
#include "model/Reflectance.h"
#include "numerics/Elementary.h"
#include "numerics/FloatingPoint.h"
#include "numerics/RunError.h"
#include "run/InputFile.h"
#include "run/OutputFile.h"
#include "ModelStacks.h"
#include "TestSupport.h"

namespace nlayered {
namespace {

using testing::RunResult;
using testing::ScratchDirectory;
using testing::WriteFile;

// The run as it was first written: one ReflectanceAt per distance, in order.
RunResult DirectRun(const std::string& input) {
    // Declared outside the try block so that the lines and points gathered before a failure are
    // returned together with its message.
    RunResult r;
    try {
        ScratchDirectory dir;
        WriteFile("input.dat", input);
        Input input;
        {
            const int fd = ::open("input.dat", O_RDONLY);
            InputText text(fd);
            input = ReadInputFile(text);
            ::close(fd);
        }
        const MediumModel m = PrepareModel(input.stack);
        const DistanceGrid& grid = input.grid;
        // Checked before the conversion, because an infinity or NaN has no 32-bit integer value.
        // Inputs passed here must also keep q within 32 bits; those below give 40, 8, 10 and 1.
        long double q = (grid.rhoEnd - grid.rhoStart) / grid.rhoStep;
        CheckFloatingPoint(q);
        // Ties go to the even neighbour in the default rounding mode. The loop includes stepCount,
        // so q = 40 means 41 distances, and a negative count means none.
        const auto stepCount = static_cast<std::int32_t>(std::nearbyint(q));
        for (std::int32_t k = 0; k <= stepCount; ++k) {
            // Product first, then sum: the comparison is bit for bit, so another order of
            // operations could already make it fail.
            long double rho = static_cast<long double>(k) * grid.rhoStep + grid.rhoStart;
            CheckFloatingPoint(rho);
            const long double R = ReflectanceAt(m, rho);
            long double y = Log10(std::fabs(R));
            double xd = static_cast<double>(rho), yd = static_cast<double>(y);
            // The narrowed values are checked as well, since a number that fits a long double can
            // overflow a double. This comes before anything is recorded, so a failing distance
            // leaves neither point nor line.
            CheckFloatingPoint(y, xd, yd);
            r.points.emplace_back(xd, yd);
            r.bytes += ReflectanceLine(rho, R);
        }
    } catch (const RunError& error) {
        r.message = error.what();
    }
    return r;
}

// Takes text, not numbers, so the values reach the input reader exactly as spelled. The caller
// puts the layer count in front and the grid behind.
std::string Layer(const char* musp, const char* mua, const char* n, const char* d) {
    return std::string(musp) + "\n" + mua + "\n" + n + "\n" + d + "\n";
}

TEST(Sweep, SameBytesAsTheDirectEvaluation) {
    const std::string grid = "20\n0\n0.5\n";
    struct Case {
        const char* description;
        std::string input;
    };
    // The count in front must match the number of Layer calls. The source cases fit a depth of
    // 1/(musp + mua) of the top layer: 1/(0.1729 + 0.00908) is about 5.5 mm, which is 4.7 mm below
    // a top layer of 0.801 mm. In the refused case the depth is about 4.8 mm, but the stack is
    // only 3 mm thick.
    const Case cases[] = {
        {"one layer", "1\n" + Layer("1", "0.01", "1.4", "10") + grid},
        {"two layers", "2\n" + Layer("1", "0.01", "1.4", "5") + Layer("1.2", "0.02", "1.4", "20") + grid},
        {"three layers", "3\n" + Layer("1", "0.01", "1.4", "2") + Layer("2", "0.05", "1.33", "3") +
                             Layer("0.8", "0.005", "1.45", "30") + grid},
        {"six layers", "6\n" + Layer("1.5", "0.01", "1.4", "0.1") + Layer("1", "0.02", "1.38", "1") +
                           Layer("2", "0.03", "1.4", "2") + Layer("1.2", "0.001", "1.36", "0.5") +
                           Layer("0.9", "0.05", "1.41", "4") + Layer("1", "0.01", "0", "50") + grid},
        {"source in the second layer: a 0.08 mm epidermis",
         "3\n" + Layer("4", "0.05", "1.4", "0.08") + Layer("2", "0.02", "1.4", "1.5") +
             Layer("1.2", "0.005", "1.4", "20") + grid},
        {"source in the third layer", "3\n" + Layer("0.5", "0.01", "1.4", "0.5") + Layer("2", "0.05", "1.33", "0.8") +
                                          Layer("1", "0.01", "1.45", "25") + grid},
        {"source 4.7 mm below a weakly scattering top layer",
         "2\n" + Layer("0.1729", "0.00908", "1.4", "0.801") + Layer("0.802", "0.01", "1.4", "30") + grid},
        {"refused: the stack is thinner than z0",
         "2\n" + Layer("0.2", "0.01", "1.4", "1") + Layer("1", "0.01", "1.4", "2") + grid},
        {"descending grid", "1\n" + Layer("1", "0.01", "1.4", "10") + "0\n12\n-1.5\n"},
        {"fails at the first distance: negative absorption below the top",
         "2\n" + Layer("1", "0.01", "1.4", "5") + Layer("1", "-0.5", "1.4", "20") + grid},
        {"fails at the first distance: index 0 in a middle layer",
         "3\n" + Layer("1", "0.01", "1.4", "5") + Layer("1", "0.01", "0", "5") + Layer("1", "0.01", "1.4", "5") +
             grid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        const RunResult direct = DirectRun(c.input);
        const RunResult fast = testing::RunInput(c.input);
        // Two runs that fail alike compare equal, so these checks cannot tell whether a case fails
        // for the reason its description gives.
        EXPECT_EQ(fast.message, direct.message);
        EXPECT_EQ(fast.bytes, direct.bytes);
        EXPECT_EQ(fast.points, direct.points);
    }
}

TEST(Sweep, FailureCasesReallyFail) {
    // Guards the table above: the failing inputs must fail where they claim to.
    const RunResult partWay = DirectRun("1\n" + Layer("1", "0.01", "1.4", "10") + "1e307\n0\n1e306\n");
    EXPECT_EQ(partWay.message, "Gleitkommaüberlauf");
    // Distances 0 to 5e306 each leave a line of 51 bytes; the seventh, 6e306, ends the run.
    EXPECT_EQ(partWay.bytes.size(), 6u * 51u);
    const RunResult thick = DirectRun("2\n" + Layer("10", "0.01", "1.4", "30") + Layer("10", "0.01", "1.4", "30") +
                                   "1\n0\n1\n");
    EXPECT_EQ(thick.message, "Gleitkommaüberlauf");
    const RunResult thin =
        DirectRun("2\n" + Layer("0.2", "0.01", "1.4", "1") + Layer("1", "0.01", "1.4", "2") + "1\n0\n1\n");
    // With a start position of 0, rfind can match only at the beginning, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(thin.message.rfind("Die Quelle liegt nicht im Schichtstapel", 0), 0u);
    // The refusal comes before the first line.
    EXPECT_EQ(thin.bytes, "");
}

TEST(SteadyFactorTable, FactorsAreTheDirectOnesAndFaultsAreKeptInOrder) {
    // A middle index of 0 over another 0: 0/0 at every s.
    const SteadyFactorTable bad = ComputeSteadyFactorTable(
        testing::MakeModel({{1.0L, 0.01L, 1.4L, 1.0L}, {1.0L, 0.01L, 0.0L, 1.0L}, {1.0L, 0.01L, 0.0L, 1.0L}}));
    // Building the table does not throw; it records the index of the fault, here the very first
    // node. The error surfaces only when a reflectance is asked for.
    EXPECT_EQ(bad.faultIndex, 0u);
    EXPECT_RUN_ERROR(ReflectanceFromTable(bad, 1.0L), "Ungültige Gleitkommaoperation");

    MediumModel m =
        testing::MakeModel({{1.0L, 0.01L, 1.4L, 1.0L}, {1.0L, 0.01L, 1.33L, 1.0L}, {1.0L, 0.01L, 1.4L, 1.0L}});
    const SteadyFactorTable good = ComputeSteadyFactorTable(m);
    // Asserted first, as are the 960 nodes, because the loop below indexes both arrays and
    // compares every factor.
    ASSERT_EQ(good.faultIndex, SteadyFactorTable::kNoFault);
    ASSERT_EQ(good.s.size(), 960u);
    // The factor depends on the model and s but not on rho, which is why one table can serve every
    // distance. Equality is exact, because a different last bit could change the bytes written.
    for (std::size_t j = 0; j < 960; ++j) EXPECT_EQ(good.factor[j], IntegrandFactor(m, good.s[j])) << j;
    // The sum over the table must match the direct evaluation bit for bit too, including at
    // distance 0.
    for (long double rho : {0.0L, 0.3L, 7.0L, 29.5L}) EXPECT_EQ(ReflectanceFromTable(good, rho), ReflectanceAt(m, rho));
}

}  // namespace
}  // namespace nlayered
