// Any bytes as input.dat for a whole run in a scratch working directory, on
// stacks and grids small enough for a fuzzing iteration: the run ends or fails
// with its message, and leaves one well-formed line per plotted point.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "fuzz/FuzzSupport.h"
#include "numerics/FloatingPoint.h"

namespace {

std::string g_workingDirectory;

void RemoveWorkingDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(g_workingDirectory, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nlayered::SetFloatingPointMode();
    char pattern[] = "/tmp/nlayered-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr || ::chdir(pattern) != 0) std::abort();
    g_workingDirectory = pattern;
    std::atexit(RemoveWorkingDirectory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!nlayered::fuzz::IsTinyRun(data, size)) return -1;  // keep it out of the corpus
    const nlayered::fuzz::FuzzedRun outcome = nlayered::fuzz::RunOn(data, size);
    if (const auto fault = nlayered::fuzz::CheckRunOutcome(outcome)) {
        std::fprintf(stderr, "%s\n", fault->c_str());
        std::abort();
    }
    return 0;
}
