// nlayered-batch: exactly one run in the working directory, as the first press
// of "Start!" in a fresh window would make it, for scripts and sweeps. Silent on
// success; on failure the error box's text on stderr, then its detail on a line
// of its own when there is one, and exit status 1. An empty grid is no failure,
// but a note on stderr says why it is empty.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "app/ErrorText.h"
#include "run/Library.h"
#include "run/Run.h"

namespace {

constexpr const char* kUsage =
    "Usage: nlayered-batch\n"
    "Reads input.dat in the working directory, writes reflectance.dat there.\n"
    "Takes no options; prints nothing on success (but a note on standard error\n"
    "when the grid holds no distance). On failure prints the message, and where\n"
    "the fault lies on a second line, on standard error and exits with status 1.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::int32_t runIndex = -1;
    nlayered::RunOutcome outcome;
    try {
        outcome = nlayered::PerformRun(nlayered::WorkingDirectoryName(), runIndex, [](std::int32_t, double, double) {});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", nlayered::ErrorBoxText(nlayered::ErrorMessage(error)).c_str());
        const std::string detail = nlayered::ErrorDetail(error);
        if (!detail.empty()) std::fprintf(stderr, "%s\n", detail.c_str());
        return 1;
    }
    if (outcome.count == 0) {
        const std::string note = nlayered::EmptyGridNote(outcome.input.grid);
        std::fprintf(stderr, "%s\n", note.c_str());
    }
    return 0;
}
