#include "run/Run.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "numerics/FloatingPoint.h"
#include "numerics/RunError.h"
#include "run/FileError.h"
#include "run/FileWriter.h"
#include "run/Grid.h"
#include "run/InputFile.h"
#include "run/OutputFile.h"
#include "model/DeriveModel.h"
#include "run/Sweep.h"

namespace nlayered {
namespace {

constexpr const char* kInputFileName = "input.dat";
constexpr const char* kResultFileName = "reflectance.dat";

// input.dat, open for the whole run. Closed on every path; a failing close at
// the end of a good run is reported, one during an error is not.
class InputFileHandle {
  public:
    InputFileHandle(int directory, std::string path) : m_path(std::move(path)) {
        // Without O_NONBLOCK a FIFO without a writer would block the open for
        // good; a FIFO or a device cannot be a parameter file anyway, and an
        // endless one (/dev/zero) would keep the reader skipping forever.
        do {
            m_fd = ::openat(directory, kInputFileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        } while (m_fd < 0 && errno == EINTR);
        if (m_fd < 0) ThrowFileError(errno, false, m_path);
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
            ThrowFileError(error, false, m_path);
        }
    }
    ~InputFileHandle() {
        if (m_fd >= 0) ::close(m_fd);
    }
    InputFileHandle(const InputFileHandle&) = delete;
    InputFileHandle& operator=(const InputFileHandle&) = delete;
    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }
    void Close() {
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0 && errno != EINTR) ThrowFileError(errno, false, m_path);
    }

  private:
    int m_fd = -1;
    std::string m_path;
};

// The run's directory, opened by name at every run: a directory removed while
// the window is open and made anew under the same name is the new one. Gone,
// it fails like a file in a directory that cannot be found.
class DirectoryHandle {
  public:
    explicit DirectoryHandle(const std::string& name) {
        do {
            m_fd = ::open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        } while (m_fd < 0 && errno == EINTR);
        // The first file the run would have made there is the one it names.
        if (m_fd < 0) {
            const int error = errno;  // before the path's allocation can touch it
            ThrowFileError(error, /*creating=*/true, PathInDirectory(name, kResultFileName));
        }
    }
    ~DirectoryHandle() { ::close(m_fd); }
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;
    int fd() const { return m_fd; }

  private:
    int m_fd = -1;
};

}  // namespace

std::string WorkingDirectoryName() {
    std::string name = ".";
    if (char* current = ::getcwd(nullptr, 0)) {
        name = current;
        std::free(current);
    }
    return name;
}

Input ReadRunInput(const std::string& directory) {
    const FloatingPointScope scope;
    const DirectoryHandle folder(directory);
    InputFileHandle inputFile(folder.fd(), PathInDirectory(directory, kInputFileName));
    Input input;
    {
        InputText text(inputFile.fd(), inputFile.path());
        input = ReadInputFile(text);
    }
    inputFile.Close();
    return input;
}

void WriteRunFile(const std::string& directory, const std::string& name, std::string_view bytes) {
    const DirectoryHandle folder(directory);
    FileWriter file(folder.fd(), name, PathInDirectory(directory, name));
    file.Write(bytes);
    file.Close();
}

RunOutcome PerformRun(const std::string& directory, std::int32_t& runIndex, const PlotTarget& plotPoint,
                      const RunProgress& progress, const ResultTarget& written, const InputTarget& inputRead) {
    const FloatingPointScope scope;
    ++runIndex;
    const DirectoryHandle folder(directory);
    FileWriter result(folder.fd(), kResultFileName, PathInDirectory(directory, kResultFileName));
    InputFileHandle inputFile(folder.fd(), PathInDirectory(directory, kInputFileName));
    RunOutcome outcome;
    {
        InputText text(inputFile.fd(), inputFile.path());
        outcome.input = ReadInputFile(text);
    }
    const Input& input = outcome.input;
    if (inputRead) {
        inputRead(input);
        SetFloatingPointMode();
    }
    const MediumModel model = PrepareModel(input.stack);
    outcome.count = DistanceCount(input.grid);
    SweepOptions options;
    if (progress) {
        options.progress = [&progress](std::int64_t done, std::int64_t total) {
            progress(done, total);
            // A window that repaints here may leave its flags behind, as the
            // chart does, or even change the mode.
            SetFloatingPointMode();
        };
    }
    SweepDistances(
        model, outcome.count, [&input](std::int64_t k) { return GridDistance(input.grid, k); },
        [&](const DistancePoint& point) {
            plotPoint(runIndex, point.x, point.y);
            result.Write(point.line);
            if (written) written(runIndex, point.rho, point.R);
            // The chart and the caller's record are not ours: whatever they
            // leave in the flags or the mode is not the run's.
            SetFloatingPointMode();
        },
        options);
    inputFile.Close();
    result.Close();
    return outcome;
}

}  // namespace nlayered
