// nlayered-batch: exactly one run in the working directory, as the first press
// of "Start!" in a fresh window would make it, for scripts and sweeps. Silent on
// success; on failure the error box's text on stderr, then its detail on a line
// of its own when there is one, and exit status 1. An empty grid is no failure,
// but a note on stderr says why it is empty. With --frequency, the same stack
// and grid in the frequency domain, into reflectance_fd.dat instead.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "app/ErrorText.h"
#include "run/Library.h"
#include "run/Run.h"

namespace {

constexpr const char* kUsage =
    "Usage: nlayered-batch [--frequency MHZ | --time FIRST,LAST,STEP]\n"
    "Reads input.dat in the working directory, writes reflectance.dat there.\n"
    "Prints nothing on success (but a note on standard error when the grid\n"
    "holds no distance). On failure prints the message, and where the fault\n"
    "lies on a second line, on standard error and exits with status 1.\n"
    "\n"
    "  --frequency MHZ  the frequency domain at the modulation frequency MHZ\n"
    "                   [MHz]: writes reflectance_fd.dat instead, a header line\n"
    "                   naming the columns, then per distance rho [mm], Re R,\n"
    "                   Im R, |R| [1/mm^2] and the phase lag -arg R [rad].\n"
    "  --time FIRST,LAST,STEP\n"
    "                   the time domain at the times FIRST, FIRST + STEP, ...\n"
    "                   up to LAST [ns]: writes reflectance_td.dat instead, a\n"
    "                   header line naming the columns, then per distance and\n"
    "                   time rho [mm], t [ns] and R [1/(mm^2 ns)].\n"
    "  In both domains a value that cannot be vouched for is written as nan,\n"
    "  its message goes to standard error, and the exit status is 1; every\n"
    "  other value is written as computed.\n";

// A frequency as written on the command line: a finite number, 0 or more.
bool ParseFrequency(const char* text, long double& value) {
    const char* end = text + std::strlen(text);
    double parsed = 0.0;
    const std::from_chars_result result = std::from_chars(text, end, parsed);
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(parsed) || parsed < 0.0) return false;
    value = nlayered::ReadDecimal(std::string_view(text, static_cast<std::size_t>(end - text)));
    return true;
}

// FIRST,LAST,STEP as the times FIRST + k STEP up to LAST (half a step's
// tolerance), STEP > 0; empty when it is no such grid.
std::vector<long double> ParseTimes(const char* text) {
    long double values[3];
    const char* at = text;
    for (int k = 0; k < 3; ++k) {
        const char* end = std::strchr(at, k < 2 ? ',' : '\0');
        if (end == nullptr) return {};
        char* stop = nullptr;
        const std::string field(at, end);
        if (field.empty()) return {};
        const long double v = std::strtold(field.c_str(), &stop);
        if (*stop != '\0' || !std::isfinite(v)) return {};
        values[k] = v;
        at = end + 1;
    }
    const long double first = values[0], last = values[1], step = values[2];
    if (!(step > 0.0L) || last < first || (last - first) / step > 1e6L) return {};
    std::vector<long double> t;
    for (long double k = 0.0L; first + k * step <= last + 0.5L * step; k += 1.0L) t.push_back(first + k * step);
    return t;
}

// A value of a domain file: "nan" in the field's width where it was refused.
std::string Field(long double value) {
    if (std::isnan(value)) return std::string(20, ' ') + "nan";
    return nlayered::ScientificField(value);
}

std::string TimeDomainFile(const nlayered::Input& input, const std::vector<long double>& t,
                           std::vector<nlayered::Refusal>& refused) {
    const std::vector<long double> rho = nlayered::GridDistances(input.grid);
    const std::vector<std::vector<long double>> R =
        nlayered::ComputeTimeResolvedReflectance(input.stack, rho, t, 0, &refused);
    std::string text = "# columns: rho [mm], t [ns], R [1/(mm^2 ns)]\r\n";
    for (std::size_t k = 0; k < rho.size(); ++k)
        for (std::size_t j = 0; j < t.size(); ++j)
            text += nlayered::ScientificField(rho[k]) + "   " + nlayered::ScientificField(t[j]) + "   " +
                    Field(R[k][j]) + "\r\n";
    return text;
}

std::string FrequencyDomainFile(const nlayered::Input& input, long double frequency, const char* frequencyText,
                                std::vector<nlayered::Refusal>& refused) {
    const std::vector<long double> rho = nlayered::GridDistances(input.grid);
    const std::vector<std::complex<long double>> R =
        nlayered::ComputeFrequencyDomainReflectance(input.stack, rho, frequency, 0, &refused);
    std::string text = std::string("# f = ") + frequencyText +
                       " MHz; columns: rho [mm], Re R [1/mm^2], Im R [1/mm^2], |R| [1/mm^2], phase lag -arg R "
                       "[rad]\r\n";
    for (std::size_t k = 0; k < rho.size(); ++k) {
        text += nlayered::ScientificField(rho[k]) + "   " + Field(R[k].real()) + "   " + Field(R[k].imag()) + "   " +
                Field(std::abs(R[k])) + "   " + Field(-std::arg(R[k])) + "\r\n";
    }
    return text;
}

void Report(const std::exception& error) {
    std::fprintf(stderr, "%s\n", nlayered::ErrorBoxText(nlayered::ErrorMessage(error)).c_str());
    const std::string detail = nlayered::ErrorDetail(error);
    if (!detail.empty()) std::fprintf(stderr, "%s\n", detail.c_str());
}

int Fail(const std::exception& error) {
    Report(error);
    return 1;
}

// The domain files keep every value that can be vouched for: a refused one is
// written as nan, its message goes to stderr, and the run fails.
int Refused(const std::vector<nlayered::Refusal>& refused) {
    for (const nlayered::Refusal& refusal : refused) Report(refusal.error);
    return refused.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--frequency") == 0) {
        long double frequency = 0.0L;
        if (!ParseFrequency(argv[2], frequency)) {
            std::fprintf(stderr, "nlayered-batch: --frequency wants a finite number of MHz, 0 or more, not \"%s\"\n",
                         argv[2]);
            return 2;
        }
        try {
            const std::string directory = nlayered::WorkingDirectoryName();
            const nlayered::Input input = nlayered::ReadRunInput(directory);
            std::vector<nlayered::Refusal> refused;
            nlayered::WriteRunFile(directory, "reflectance_fd.dat",
                                   FrequencyDomainFile(input, frequency, argv[2], refused));
            return Refused(refused);
        } catch (const std::exception& error) {
            return Fail(error);
        }
    }
    if (argc == 3 && std::strcmp(argv[1], "--time") == 0) {
        const std::vector<long double> t = ParseTimes(argv[2]);
        if (t.empty()) {
            std::fprintf(stderr,
                         "nlayered-batch: --time wants FIRST,LAST,STEP in ns with LAST >= FIRST and STEP > 0, not \"%s\"\n",
                         argv[2]);
            return 2;
        }
        try {
            const std::string directory = nlayered::WorkingDirectoryName();
            const nlayered::Input input = nlayered::ReadRunInput(directory);
            std::vector<nlayered::Refusal> refused;
            nlayered::WriteRunFile(directory, "reflectance_td.dat", TimeDomainFile(input, t, refused));
            return Refused(refused);
        } catch (const std::exception& error) {
            return Fail(error);
        }
    }
    if (argc > 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::int32_t runIndex = -1;
    nlayered::RunOutcome outcome;
    try {
        outcome = nlayered::PerformRun(nlayered::WorkingDirectoryName(), runIndex, [](std::int32_t, double, double) {});
    } catch (const std::exception& error) {
        return Fail(error);
    }
    if (outcome.count == 0) {
        const std::string note = nlayered::EmptyGridNote(outcome.input.grid);
        std::fprintf(stderr, "%s\n", note.c_str());
    }
    return 0;
}
