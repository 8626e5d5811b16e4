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
#include "run/Grid.h"
#include "run/InputFile.h"
#include "run/OutputFile.h"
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

// reflectance.dat, written through a buffer. When a run fails part-way the
// destructor still writes out what was buffered, so every line completed before
// the failure reaches the file.
class ResultFile {
  public:
    ResultFile(int directory, std::string path) : m_path(std::move(path)) {
        // A FIFO without a reader fails (ENXIO) instead of blocking the open
        // for good; once open, writes may wait for a reader that is there.
        do {
            m_fd = ::openat(directory, kResultFileName, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
        } while (m_fd < 0 && errno == EINTR);
        if (m_fd < 0) ThrowFileError(errno, /*creating=*/true, m_path);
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
        if (m_buffer.size() >= kBufferSize && WriteOut() != 0) ThrowFileError(m_error, false, m_path);
    }
    void Close() {
        const int fd = m_fd;
        m_fd = -1;
        const int writeError = WriteOut(fd);
        const int closeResult = ::close(fd);
        if (writeError != 0) ThrowFileError(writeError, false, m_path);
        if (closeResult != 0 && errno != EINTR) ThrowFileError(errno, false, m_path);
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

std::int64_t PerformRun(const std::string& directory, MediumModel& model, std::int32_t& runIndex,
                        const PlotTarget& plotPoint, const RunProgress& progress, const ResultTarget& written) {
    const FloatingPointScope scope;
    ++runIndex;
    const DirectoryHandle folder(directory);
    ResultFile result(folder.fd(), PathInDirectory(directory, kResultFileName));
    InputFileHandle inputFile(folder.fd(), PathInDirectory(directory, kInputFileName));
    Input input;
    {
        InputText text(inputFile.fd(), inputFile.path());
        input = ReadInput(text);
    }
    model.rhoEnd = input.grid.rhoEnd;
    model.rhoStart = input.grid.rhoStart;
    model.rhoStep = input.grid.rhoStep;
    PrepareModel(model, input.stack);
    const std::int64_t count = DistanceCount(input.grid);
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
        model, count, [&input](std::int64_t k) { return GridDistance(input.grid, k); },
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
    return count;
}

}  // namespace nlayered
