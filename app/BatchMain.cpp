// nlayered-batch: exactly one run in the working directory, as the first press
// of "Start!" in a fresh window would make it, for scripts and sweeps. Silent on
// success; on failure the error box's text on stderr and exit status 1.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

#include "app/ErrorText.h"
#include "model/MediumModel.h"
#include "numerics/FloatingPoint.h"
#include "run/Run.h"

namespace {

constexpr const char* kUsage =
    "Usage: nlayered-batch\n"
    "Reads input.dat in the working directory, writes reflectance.dat there.\n"
    "Takes no options; prints nothing on success. On failure prints the message\n"
    "on standard error and exits with status 1.\n";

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
    nlayered::SetFloatingPointMode();
    nlayered::MediumModel model;
    std::int32_t runIndex = -1;
    try {
        nlayered::PerformRun(nlayered::WorkingDirectoryName(), model, runIndex, [](std::int32_t, double, double) {});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", nlayered::ErrorBoxText(nlayered::ErrorMessage(error)).c_str());
        return 1;
    }
    return 0;
}
