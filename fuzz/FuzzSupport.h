#pragma once
// What the fuzz targets and the replay of tests/corpus share: handing bytes to
// the reader without touching the file system, the bound that keeps a whole
// run on one input short, and the checks of what a run leaves behind.

#include <fpu_control.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "numerics/FloatingPoint.h"
#include "numerics/RunError.h"
#include "run/InputFile.h"
#include "model/MediumModel.h"
#include "run/Run.h"

namespace nlayered::fuzz {

// An anonymous in-memory file holding the bytes, positioned at its start, so
// that the reader takes them through its ordinary read() path.
class MemoryFile {
  public:
    MemoryFile(const std::uint8_t* data, std::size_t size) : m_fd(::memfd_create("input.dat", MFD_CLOEXEC)) {
        if (m_fd < 0) return;
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::write(m_fd, data + done, size - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::lseek(m_fd, 0, SEEK_SET);
    }
    ~MemoryFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    int fd() const { return m_fd; }

  private:
    int m_fd;
};

// The preparation steps of a run on these bytes as input.dat. Throws RunError.
inline MediumModel ReadAndDerive(const std::uint8_t* data, std::size_t size) {
    MemoryFile file(data, size);
    if (file.fd() < 0) std::abort();
    Input read;
    {
        InputText input(file.fd());
        read = ReadInputFile(input);
    }
    return PrepareModel(read.stack);
}

// A run fuzzed on every input must stay within milliseconds: each distance
// costs 960 evaluations of a stack of N layers. Larger stacks and grids are
// left out (they exercise nothing the small ones do not), except the grids the
// run refuses itself, which cost nothing.
inline constexpr std::int32_t kTinyLayerCount = 4;
inline constexpr long double kTinyStepCount = 4.0L;     // 5 distances
inline constexpr long double kRefusedStepCount = 1e7L;  // the run's own bound

inline bool IsTinyRun(const std::uint8_t* data, std::size_t size) {
    bool tiny = true;
    try {
        MemoryFile file(data, size);
        InputText input(file.fd());
        const Input read = ReadInputFile(input);
        // A grid value that faults makes the run fail before its first distance.
        const long double q = (read.grid.rhoEnd - read.grid.rhoStart) / read.grid.rhoStep;
        tiny = read.stack.size() <= static_cast<std::size_t>(kTinyLayerCount) &&
               !(q > kTinyStepCount + 0.5L && q < kRefusedStepCount - 0.5L);
    } catch (const RunError&) {
        // The run fails at the same value, before any distance.
    }
    SetFloatingPointMode();
    return tiny;
}

struct FuzzedRun {
    std::optional<std::string> error;  // the RunError's message, if the run failed
    std::size_t points = 0;            // handed to the chart
    std::string result;                // reflectance.dat afterwards
};

// One run in the working directory on these bytes as input.dat.
inline FuzzedRun RunOn(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream input("input.dat", std::ios::binary | std::ios::trunc);
        input.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    FuzzedRun outcome;
    std::int32_t runIndex = -1;
    try {
        PerformRun(".", runIndex, [&outcome](std::int32_t, double, double) { ++outcome.points; });
    } catch (const RunError& error) {
        outcome.error = error.what();
    }
    std::ifstream result("reflectance.dat", std::ios::binary);
    outcome.result.assign(std::istreambuf_iterator<char>(result), std::istreambuf_iterator<char>());
    return outcome;
}

inline bool IsField(const std::string& line, std::size_t at) {
    const auto digit = [&](std::size_t i) { return line[at + i] >= '0' && line[at + i] <= '9'; };
    if (line[at] != ' ' && line[at] != '-') return false;
    if (!digit(1) || line[at + 2] != '.' || line[at + 17] != 'E') return false;
    for (std::size_t i = 3; i < 17; ++i)
        if (!digit(i)) return false;
    if (line[at + 18] != '+' && line[at + 18] != '-') return false;
    return digit(19) && digit(20) && digit(21) && digit(22);
}

// What every run must leave, whatever its input: a message when it failed, and
// for every point handed to the chart exactly one well-formed 51-byte line
// (a failure never comes between the point and its line on a working disk).
// Returns what is wrong, or nothing.
inline std::optional<std::string> CheckRunOutcome(const FuzzedRun& outcome) {
    if (outcome.error && outcome.error->empty()) return "a RunError without a message";
    if (outcome.result.size() != outcome.points * 51)
        return std::to_string(outcome.points) + " points but " + std::to_string(outcome.result.size()) +
               " bytes in reflectance.dat";
    for (std::size_t at = 0; at < outcome.result.size(); at += 51) {
        const std::string line = outcome.result.substr(at, 51);
        if (!IsField(line, 0) || line.compare(23, 3, "   ") != 0 || !IsField(line, 26) ||
            line.compare(49, 2, "\r\n") != 0)
            return "malformed line: " + line;
    }
    // A failed run restores the floating-point mode; the next run relies on it.
    fpu_control_t cw;
    _FPU_GETCW(cw);
    if ((cw & (_FPU_EXTENDED | _FPU_DOUBLE | _FPU_SINGLE)) != _FPU_EXTENDED ||
        (cw & (_FPU_RC_NEAREST | _FPU_RC_DOWN | _FPU_RC_UP | _FPU_RC_ZERO)) != _FPU_RC_NEAREST)
        return "floating-point mode left changed";
    return std::nullopt;
}

}  // namespace nlayered::fuzz
