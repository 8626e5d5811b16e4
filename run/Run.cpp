#include "run/Run.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "numerics/FloatingPoint.h"
#include "numerics/RunError.h"
#include "run/FileError.h"
#include "run/InputFile.h"
#include "run/MediumModel.h"
#include "run/OutputFile.h"
#include "run/Sweep.h"

namespace nlayered {
namespace {

// input.dat, open for the whole run. Closed on every path; a failing close at
// the end of a good run is reported, one during an error is not.
class InputFileHandle {
  public:
    InputFileHandle() {
        // Without O_NONBLOCK a FIFO without a writer would block the open for
        // good; a FIFO or a device cannot be a parameter file anyway, and an
        // endless one (/dev/zero) would keep the reader skipping forever.
        do {
            m_fd = ::open("input.dat", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        } while (m_fd < 0 && errno == EINTR);
        if (m_fd < 0) ThrowFileError(errno);
        struct stat status;
        int error = 0;
        if (::fstat(m_fd, &status) != 0)
            error = errno;
        else if (S_ISDIR(status.st_mode))
            error = EISDIR;
        else if (!S_ISREG(status.st_mode))
            error = EACCES;
        if (error != 0) {
            ::close(m_fd);
            m_fd = -1;
            ThrowFileError(error);
        }
    }
    ~InputFileHandle() {
        if (m_fd >= 0) ::close(m_fd);
    }
    InputFileHandle(const InputFileHandle&) = delete;
    InputFileHandle& operator=(const InputFileHandle&) = delete;
    int fd() const { return m_fd; }
    void Close() {
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0 && errno != EINTR) ThrowFileError(errno);
    }

  private:
    int m_fd = -1;
};

// reflectance.dat, written through a buffer. When a run fails part-way the
// destructor still writes out what was buffered, so every line completed before
// the failure reaches the file.
class ResultFile {
  public:
    ResultFile() {
        // A FIFO without a reader fails (ENXIO) instead of blocking the open
        // for good; once open, writes may wait for a reader that is there.
        do {
            m_fd = ::open("reflectance.dat", O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
        } while (m_fd < 0 && errno == EINTR);
        if (m_fd < 0) ThrowFileError(errno, /*creating=*/true);
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    }
    ~ResultFile() {
        if (m_fd < 0) return;
        WriteOut();
        ::close(m_fd);
    }
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    void Write(const std::string& line) {
        m_buffer += line;
        if (m_buffer.size() >= kBufferSize && WriteOut() != 0) ThrowFileError(m_error);
    }
    void Close() {
        const int fd = m_fd;
        m_fd = -1;
        const int writeError = WriteOut(fd);
        const int closeResult = ::close(fd);
        if (writeError != 0) ThrowFileError(writeError);
        if (closeResult != 0 && errno != EINTR) ThrowFileError(errno);
    }

  private:
    static constexpr std::size_t kBufferSize = 1 << 16;

    int WriteOut() { return WriteOut(m_fd); }
    // Writes the buffer; returns 0 or the system error number. What could not be
    // written is dropped, so a later attempt does not repeat the failure.
    int WriteOut(int fd) {
        std::size_t done = 0;
        m_error = 0;
        while (done < m_buffer.size()) {
            const ssize_t n = ::write(fd, m_buffer.data() + done, m_buffer.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                m_error = errno;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        m_buffer.clear();
        return m_error;
    }

    int m_fd = -1;
    int m_error = 0;
    std::string m_buffer;
};

// A grid beyond this many distances is refused before anything is computed: its
// points would not fit the chart's memory, and its run would take days.
constexpr long double kMaxDistanceCount = 10000000.0L;

// q rounded half to even. A step count beyond 32 bits is refused whichever
// way it points; so is a grid of more distances than the chart can hold.
std::int32_t StepCount(long double q) {
    if (q < -2147483648.5L)
        throw RunError("Ungültiges Abstandsraster: die Schrittzahl liegt außerhalb des 32-Bit-Bereichs");
    if (!(q < kMaxDistanceCount - 0.5L))
        throw RunError("Das Abstandsraster hat zu viele Abstände: höchstens 10000000 sind erlaubt");
    return static_cast<std::int32_t>(std::nearbyint(q));
}

// The working directory by name, as the last run (or the start) saw it. A
// directory removed while the window is open and then made anew under the
// same name is a new directory: the process would stay in the removed one,
// where no file can be created, for every later run.
std::string CurrentDirectoryName() {
    std::string name;
    if (char* current = ::getcwd(nullptr, 0)) {
        name = current;
        std::free(current);
    }
    return name;
}

std::string g_workingDirectory = CurrentDirectoryName();

void ReenterWorkingDirectory() {
    std::string name = CurrentDirectoryName();
    if (!name.empty()) {
        g_workingDirectory = std::move(name);
        return;
    }
    // If it is still gone, the run fails at its first file with the fitting
    // message; there is nothing to report here.
    if (!g_workingDirectory.empty()) {
        [[maybe_unused]] const int gone = ::chdir(g_workingDirectory.c_str());
    }
}

}  // namespace

void PerformRun(std::int32_t& runIndex, const PlotTarget& plotPoint) {
    ++runIndex;
    ReenterWorkingDirectory();
    ClearFloatingPointFlags();
    ResultFile result;
    InputFileHandle inputFile;
    MediumModel& model = Model;
    {
        InputText input(inputFile.fd());
        ReadInputFile(input, model);
    }
    DeriveModelConstants(model);
    long double q = (model.rhoEnd - model.rhoStart) / model.rhoStep;
    CheckFloatingPoint(q);
    const std::int32_t stepCount = StepCount(q);
    SweepDistances(model, stepCount, [&](const DistancePoint& point) {
        plotPoint(runIndex, point.x, point.y);
        // The chart is not ours: whatever it leaves in the flags is not the run's.
        ClearFloatingPointFlags();
        result.Write(point.line);
    });
    inputFile.Close();
    result.Close();
}

std::string ErrorBoxText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
        return message + ".";
    return message;
}

}  // namespace nlayered
