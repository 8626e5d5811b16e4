/*
 * Checks how the bytes of input.dat become a layer stack and a distance grid, and how a stack
 * becomes the constants of the model. The reading tests write exact bytes into a scratch directory
 * and hand the reader an open descriptor, mostly through ReadText, so that line splitting, number
 * conversion and system errors take the real path. Tables pair accepted files with their values
 * and refused ones with their message. The model tests use PrepareModel where the derivation
 * succeeds; where it must fail they run DeriveModelConstants on a model from FilledModel, because
 * only a model the test owns still shows the partial results after the throw.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "boundary/Fresnel.h"
#include "boundary/Fresnel_Integrale.h"
#include "numerics/FloatingPoint.h"
#include "run/InputFile.h"
#include "ModelStacks.h"
#include "TestSupport.h"

namespace nlayered {
namespace {

using testing::RelativeDifference;
using testing::ScratchDirectory;
using testing::WriteFile;

// Reads `bytes` as input.dat through the real file path.
Input ReadText(const std::string& bytes) {
    // The relative name below resolves inside this directory, so it has to be made before the file
    // is written.
    ScratchDirectory dir;
    WriteFile("input.dat", bytes);
    const int fd = ::open("input.dat", O_RDONLY);
    // ASSERT_GE would need a function returning void; a failed open is therefore only recorded,
    // and the read goes on with descriptor -1.
    EXPECT_GE(fd, 0);
    InputText input(fd);
    try {
        // Held in a local so that the descriptor can be closed before the return; a throw closes
        // it in the handler instead.
        Input read = ReadInputFile(input);
        ::close(fd);
        return read;
    } catch (...) {
        ::close(fd);
        // Rethrown unchanged: the callers compare the message and the detail of the original
        // error.
        throw;
    }
}

// What PrepareModel fills in before it derives: the layers, and D sized for
// the derivation to fill.
MediumModel FilledModel(const Stack& stack) {
    MediumModel m;
    m.layerCount = static_cast<std::int32_t>(stack.size());
    for (const Layer& layer : stack) {
        m.musp.push_back(layer.musp);
        m.mua.push_back(layer.mua);
        m.n.push_back(layer.n);
        m.thickness.push_back(layer.thickness);
    }
    // The zeros also mark what a failed derivation never reached, which the tests of failing
    // divisions rely on.
    m.D.assign(stack.size(), 0.0L);
    return m;
}

// Twelve lines: the layer count, then musp, mua, n and thickness for each layer, then the end,
// start and step of the grid. MalformedValueNamesItsLineAndToken cuts off the last four bytes, so
// the text must go on ending in a three-character step and its line feed.
const std::string kTwoLayers = "2\n1.0\n0.01\n1.4\n5\n1.2\n0.02\n1.4\n20\n30\n1\n0.5\n";

TEST(InputFile, ReadsTheTwoLayerExample) {
    const Input read = ReadText(kTwoLayers);
    ASSERT_EQ(read.stack.size(), 2u);
    const Layer& top = read.stack[0];
    const Layer& bottom = read.stack[1];
    EXPECT_EQ((std::vector<long double>{top.musp, top.mua, top.n, top.thickness}),
              (std::vector<long double>{1.0L, 0.01L, 1.4L, 5.0L}));
    EXPECT_EQ((std::vector<long double>{bottom.musp, bottom.mua, bottom.n, bottom.thickness}),
              (std::vector<long double>{1.2L, 0.02L, 1.4L, 20.0L}));
    EXPECT_EQ(read.grid.rhoEnd, 30.0L);
    EXPECT_EQ(read.grid.rhoStart, 1.0L);
    EXPECT_EQ(read.grid.rhoStep, 0.5L);
}

// Whole files as people and programs write them. Expected values are what the
// reading rules give: one value per line, first token only, missing values 0.
struct FileCase {
    const char* description;
    std::string bytes;
    // The expected size of the stack; of the layers themselves only the first is compared.
    std::int32_t N;
    long double musp1, mua1, n1, d1, rhoEnd, rhoStart, rhoStep;
};

// The strings with Ctrl-Z are joined with + because a hexadecimal escape takes in every hex digit
// after it, so the following 1 or 7 would become part of it. In the row with 31 zeros the 1 is
// byte 32, the last one kept, and "junk" falls away. In the last row the layers take 1 2 3 4 and 5
// 6 7 0, which leaves zeros for the grid. An exponent too small for the type reads as 0, while one
// too large is refused in kRefusedCases.
const FileCase kFileCases[] = {
    {"remarks after numbers, blank lines, tabs, CRLF",
     "1   layers\r\n\r\n  \t\r\n1.0 [1/mm]\r\n\t0.01\tmua\r\n1.4\r\n5 mm\r\n30\r\n1\r\n0.5\r\n", 1, 1.0L, 0.01L,
     1.4L, 5.0L, 30.0L, 1.0L, 0.5L},
    {"four numbers on one line give only the first", "1\n1.0 0.01 1.4 5\n2\n3\n4\n5\n6\n7\n", 1, 1.0L, 2.0L, 3.0L,
     4.0L, 5.0L, 6.0L, 7.0L},
    {"Ctrl-Z ends the text", std::string("1\n1.0\n0.01\n\x1a") + "1.4\n5\n30\n1\n0.5\n", 1, 1.0L, 0.01L, 0.0L, 0.0L,
     0.0L, 0.0L, 0.0L},
    {"Ctrl-Z inside a token ends it", std::string("1\n2.5\x1a") + "7\n", 1, 2.5L, 0.0L, 0.0L, 0.0L, 0.0L, 0.0L, 0.0L},
    {"carriage returns alone end no line", "1\r1.0\r0.01\r1.4\r5\r", 1, 0.0L, 0.0L, 0.0L, 0.0L, 0.0L, 0.0L, 0.0L},
    {"a short file reads zeros", "1\n2\n0.1\n", 1, 2.0L, 0.1L, 0.0L, 0.0L, 0.0L, 0.0L, 0.0L},
    {"no final line feed", "1\n1\n2\n3\n4\n5\n6\n7", 1, 1.0L, 2.0L, 3.0L, 4.0L, 5.0L, 6.0L, 7.0L},
    {"hexadecimal N", "$1\n1\n2\n3\n4\n5\n6\n7\n", 1, 1.0L, 2.0L, 3.0L, 4.0L, 5.0L, 6.0L, 7.0L},
    {"hexadecimal N with 0x", "0x01\n1\n2\n3\n4\n5\n6\n7\n", 1, 1.0L, 2.0L, 3.0L, 4.0L, 5.0L, 6.0L, 7.0L},
    {"real forms without digits read 0, signs and exponents",
     "+1\n.\nE5\n-.5e1\n+1.e+2\n1e-99999\n-0\n12.5E-1\n", 1, 0.0L, 0.0L, -5.0L, 100.0L, 0.0L, -0.0L, 1.25L},
    {"an integer token is cut at 32 bytes", std::string(31, '0') + "1junk\n1\n2\n3\n4\n5\n6\n7\n", 1, 1.0L, 2.0L, 3.0L,
     4.0L, 5.0L, 6.0L, 7.0L},
    {"a real token is cut at 64 bytes", "1\n" + std::string(63, '0') + "3x\n2\n3\n4\n5\n6\n7\n", 1, 3.0L, 2.0L, 3.0L,
     4.0L, 5.0L, 6.0L, 7.0L},
    {"N larger than the layers present takes the grid as layer values", "2\n1\n2\n3\n4\n5\n6\n7\n", 2, 1.0L, 2.0L,
     3.0L, 4.0L, 0.0L, 0.0L, 0.0L},
};

TEST(InputFile, ReadingRules) {
    for (const FileCase& c : kFileCases) {
        SCOPED_TRACE(c.description);
        const Input read = ReadText(c.bytes);
        // Fatal, because the next lines index the first layer; every row has N of at least 1.
        ASSERT_EQ(read.stack.size(), static_cast<std::size_t>(c.N));
        EXPECT_EQ(read.stack[0].musp, c.musp1);
        EXPECT_EQ(read.stack[0].mua, c.mua1);
        EXPECT_EQ(read.stack[0].n, c.n1);
        EXPECT_EQ(read.stack[0].thickness, c.d1);
        EXPECT_EQ(read.grid.rhoEnd, c.rhoEnd);
        EXPECT_EQ(read.grid.rhoStart, c.rhoStart);
        EXPECT_EQ(read.grid.rhoStep, c.rhoStep);
        // -0 and 0 compare equal, so the sign needs its own check; the row with "-0" has it in the
        // place of rhoStart.
        EXPECT_EQ(std::signbit(read.grid.rhoStart), std::signbit(c.rhoStart));
    }
}

// Catches a conversion that passes through double: there 0.1 already departs from 0.1L at about
// the 17th digit.
TEST(InputFile, ConversionIsCorrectlyRounded) {
    // 0.1 has no finite binary form; the nearest extended value is the literal's.
    const Layer layer = ReadText("1\n0.1\n0.3\n1.33\n1e-3\n").stack.at(0);
    EXPECT_EQ(layer.musp, 0.1L);
    EXPECT_EQ(layer.mua, 0.3L);
    EXPECT_EQ(layer.n, 1.33L);
    EXPECT_EQ(layer.thickness, 1e-3L);
}

struct RefusedCase {
    const char* description;
    std::string bytes;
    const char* message;
};

// Three stages refuse a file. Text that is no number, or does not fit 32 bits, fails in the
// conversion; a negative N fails the range check, as does $FFFFFFFF, which is -1 in 32 bits; 0 and
// counts above 1000000 get the message that names the count. An empty file belongs to the last
// group because a missing value reads as 0. The byte-order mark is a literal of its own so that
// its last escape does not take in the 1.
const RefusedCase kRefusedCases[] = {
    {"byte-order mark", "\xEF\xBB\xBF" "1\n", "Ungültige numerische Eingabe"},
    {"N written as a real", "2.0\n", "Ungültige numerische Eingabe"},
    {"N beyond 32 bits", "2147483648\n", "Ungültige numerische Eingabe"},
    {"lone sign", "-\n", "Ungültige numerische Eingabe"},
    {"signed hexadecimal", "-$2\n", "Ungültige numerische Eingabe"},
    {"hexadecimal beyond 32 bits", "$100000000\n", "Ungültige numerische Eingabe"},
    {"bad hexadecimal digit", "0x1G\n", "Ungültige numerische Eingabe"},
    {"decimal comma", "1\n1,0\n", "Ungültige numerische Eingabe"},
    {"unit attached", "1\n1.0mm\n", "Ungültige numerische Eingabe"},
    {"exponent without digits", "1\n1e\n", "Ungültige numerische Eingabe"},
    {"real beyond the extended range", "1\n1e99999\n", "Ungültige numerische Eingabe"},
    {"two points", "1\n1.0.0\n", "Ungültige numerische Eingabe"},
    {"negative N", "-1\n", "Fehler bei Bereichsprüfung"},
    {"hexadecimal that is negative as 32 bits", "$FFFFFFFF\n", "Fehler bei Bereichsprüfung"},
    {"smallest N", "-2147483648\n", "Fehler bei Bereichsprüfung"},
    {"empty file", "", "Ungültige Schichtanzahl 0: erlaubt sind 1 bis 1000000 Schichten"},
    {"largest N fails at once",
     "2147483647\n", "Ungültige Schichtanzahl 2147483647: erlaubt sind 1 bis 1000000 Schichten"},
};

TEST(InputFile, RefusedFiles) {
    for (const RefusedCase& c : kRefusedCases) {
        SCOPED_TRACE(c.description);
        EXPECT_RUN_ERROR(ReadText(c.bytes), c.message);
    }
}

TEST(InputFile, MalformedValueNamesItsLineAndToken) {
    // The message stays the one the user knows; the detail says where.
    struct Case {
        const char* description;
        std::string bytes;
        std::string detail;
    };
    const Case cases[] = {
        {"N", "2.0 layers\n", "Zeile 1: \"2.0\""},
        {"after blank lines and remarks", "\n\n  1 layer\n1.0 musp\n\t0,01 mua\n", "Zeile 5: \"0,01\""},
        // A carriage return alone ends no line.
        {"after CR LF and a lone CR", "1\r\n1.0\r0.5\n1e\n", "Zeile 3: \"1e\""},
        {"grid value", kTwoLayers.substr(0, kTwoLayers.size() - 4) + "0.5mm\n", "Zeile 12: \"0.5mm\""},
        {"token longer than the bytes kept", "1\n7," + std::string(70, '7') + "\n",
         "Zeile 2: \"7," + std::string(62, '7') + "…\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        // Caught by hand because the detail is compared as well as the message.
        try {
            ReadText(c.bytes);
            // Without this a file that is wrongly accepted would pass the test unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const RunError& error) {
            EXPECT_EQ(std::string(error.what()), "Ungültige numerische Eingabe");
            EXPECT_EQ(error.detail(), c.detail);
        }
    }
}

TEST(InputFile, MalformedValueIsRaisedAfterItsLineIsSkipped) {
    ScratchDirectory dir;
    WriteFile("input.dat", "1,0 remark\n7\n");
    const int fd = ::open("input.dat", O_RDONLY);
    InputText input(fd);
    EXPECT_RUN_ERROR(ReadReal(input), "Ungültige numerische Eingabe");
    // Had the error left the rest of its line unread, this call would meet "remark" instead of 7.
    EXPECT_EQ(ReadReal(input), 7.0L);
    ::close(fd);
}

TEST(InputFile, ReadFailureCarriesTheSystemError) {
    // A descriptor open for writing only fails with EBADF, which has no message
    // of its own.
    ScratchDirectory dir;
    const int fd = ::open("input.dat", O_WRONLY | O_CREAT, 0644);
    InputText input(fd);
    // EBADF is 9 on Linux. A failed read must not pass for the end of the file, which would give
    // the value 0.
    EXPECT_RUN_ERROR(ReadInteger(input), "E/A-Fehler 9");
    ::close(fd);
}

TEST(ModelConstants, TwoLayerStack) {
    const MediumModel m = PrepareModel({{1.0L, 0.01L, 1.4L, 1.0L}, {1.2L, 0.02L, 1.33L, 1.0L}});
    const auto [Rphi, RJ] = FresnelMoments(1.4L);
    EXPECT_EQ(m.Rphi, Rphi);
    EXPECT_EQ(m.RJ, RJ);
    EXPECT_EQ(m.ReffTop, EffectiveReflection(1.4L));
    EXPECT_EQ(m.ReffBottom, EffectiveReflection(1.33L));
    // The boundary coefficients straight from the moments, A = (1 + RJ)/(1 -
    // Rphi), and the extrapolation distances zb = 2 A D with D = 1/3 mm and
    // 1/3.6 mm (Haskell et al., J. Opt. Soc. Am. A 11, 2727 (1994)), where the
    // derivation goes through Reff and musp. Measured: one unit in the last
    // place apart, below 9e-20.
    const auto [RphiBottom, RJBottom] = FresnelMoments(1.33L);
    // With Reff = (Rphi + RJ)/(2 - Rphi + RJ), the form (1 + Reff)/(1 - Reff) reduces to this one,
    // so the two routes differ by rounding alone and are compared with a tolerance.
    const long double Atop = (1.0L + RJ) / (1.0L - Rphi);
    const long double Abottom = (1.0L + RJBottom) / (1.0L - RphiBottom);
    EXPECT_LT(RelativeDifference(m.Atop, Atop), 3e-19L);
    EXPECT_LT(RelativeDifference(m.Abottom, Abottom), 3e-19L);
    EXPECT_LT(RelativeDifference(m.zbTop, 2.0L * Atop * (1.0L / 3.0L)), 3e-19L);
    EXPECT_LT(RelativeDifference(m.zbBottom, 2.0L * Abottom * (1.0L / 3.6L)), 3e-19L);
    // musp 1/mm and mua 0.01/mm: z0 = 1/1.01 mm, D = 1/3 mm.
    EXPECT_EQ(m.z0, 1.0L / 1.01L);
    // D comes from musp alone, 1/(3 * 1.0) and 1/(3 * 1.2); mua enters z0 but not D.
    EXPECT_EQ(m.D[0], 1.0L / 3.0L);
    EXPECT_EQ(m.D[1], 1.0L / 3.6L);
}

TEST(ModelConstants, IndexZeroSelectsTheDefaults) {
    for (long double zero : {0.0L, -0.0L}) {
        SCOPED_TRACE(std::signbit(zero) ? "-0" : "0");
        const MediumModel m = PrepareModel({{1.0L, 0.01L, zero, 1.0L}, {1.0L, 0.01L, zero, 1.0L}});
        // The three defaults belong together: (0.528985 + 0.388783)/(2 - 0.528985 + 0.388783) =
        // 0.493478, the value of ReffTop. Changing one of them alone breaks that relation.
        EXPECT_EQ(m.ReffTop, 0.493477582093524L);
        EXPECT_EQ(m.Rphi, 0.528985476868261L);
        EXPECT_EQ(m.RJ, 0.388782818429191L);
        EXPECT_EQ(m.ReffBottom, 0.493477582093524L);
        // A = (1 + Reff)/(1 - Reff) and zb = 2 A/(3 musp) of the extended value
        // of 0.493477582093524, to 30 digits (mpmath, 300 bits): A is the
        // extended value nearest to it, zbTop, rounded twice, one unit in the
        // last place (1.1e-19) below.
        EXPECT_EQ(m.Atop, 2.94849256280948816453066055616L);
        // Between 1 and 2 neighbouring extended values lie 2^-63, about 1.1e-19, apart, so the
        // tolerance admits two such steps.
        EXPECT_NEAR(m.zbTop, 1.96566170853965877635377370411L, 2.2e-19L);
    }
}

// A single layer is both the first and the last, so both surfaces take the same index and the same
// musp, and the results must agree to the last bit.
TEST(ModelConstants, OneLayerUsesItsIndexForBothSurfaces) {
    const MediumModel m = PrepareModel({{2.0L, 0.1L, 1.33L, 1.0L}});
    EXPECT_EQ(m.ReffBottom, m.ReffTop);
    EXPECT_EQ(m.Abottom, m.Atop);
    EXPECT_EQ(m.zbBottom, m.zbTop);
}

// Each division is its own step; the first that fails ends the derivation, and
// what was derived before it stays in the model.
TEST(ModelConstants, FirstFailingDivisionEndsTheDerivation) {
    {
        SCOPED_TRACE("musp of the bottom layer 0");
        // The bottom musp of 0 would fail in D as well; that zbTop is set and zbBottom is not
        // shows that the extrapolation distances come first, the top one before the bottom one.
        MediumModel m = FilledModel({{1.0L, 0.01L, 1.4L, 1.0L}, {0.0L, 0.01L, 1.4L, 1.0L}});
        EXPECT_RUN_ERROR(DeriveModelConstants(m), "Gleitkommadivision durch Null");
        EXPECT_NE(m.zbTop, 0.0L);
        EXPECT_EQ(m.zbBottom, 0.0L);
    }
    {
        SCOPED_TRACE("musp + mua of the top layer 0");
        // The sum 1.0 + -1.0 is exactly 0 while musp itself is not, so both extrapolation
        // distances succeed and z0 is the first to fail.
        MediumModel m = FilledModel({{1.0L, -1.0L, 1.4L, 1.0L}, {1.0L, 0.01L, 1.4L, 1.0L}});
        EXPECT_RUN_ERROR(DeriveModelConstants(m), "Gleitkommadivision durch Null");
        EXPECT_NE(m.zbBottom, 0.0L);
        EXPECT_EQ(m.z0, 0.0L);
    }
    {
        SCOPED_TRACE("musp of a middle layer 0");
        // The extrapolation distances use only the outer layers, so a middle musp of 0 gets as far
        // as D[1]. D[0] is then filled and D[2] still holds the zero from FilledModel.
        MediumModel m =
            FilledModel({{1.0L, 0.01L, 1.4L, 1.0L}, {0.0L, 0.01L, 1.4L, 1.0L}, {1.0L, 0.01L, 1.4L, 1.0L}});
        EXPECT_RUN_ERROR(DeriveModelConstants(m), "Gleitkommadivision durch Null");
        EXPECT_NE(m.D[0], 0.0L);
        EXPECT_EQ(m.D[2], 0.0L);
    }
    {
        SCOPED_TRACE("an index of 1 reflects nothing: fine; the next run starts clean");
        // This runs after three failed derivations in the same test, so an error state left behind
        // by one of them would show up here.
        const MediumModel m = PrepareModel({{1.0L, 0.01L, 1.0L, 1.0L}});
        // Reff is bounded rather than compared with 0, which leaves room for rounding in its
        // computation.
        EXPECT_LT(std::fabs(m.ReffTop), 1e-18L);
    }
}

}  // namespace
}  // namespace nlayered
