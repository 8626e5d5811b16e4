#include "run/FileWriter.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "run/FileError.h"

namespace nlayered {
namespace {

constexpr std::size_t kBufferSize = 1 << 16;

}  // namespace

FileWriter::FileWriter(int directory, const std::string& name, std::string path) : m_path(std::move(path)) {
    // A FIFO without a reader fails (ENXIO) instead of blocking the open for
    // good; once open, writes may wait for a reader that is there.
    do {
        m_fd = ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) ThrowFileError(errno, /*creating=*/true, m_path);
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
}

FileWriter::~FileWriter() {
    if (m_fd < 0) return;
    WriteOut(m_fd);
    ::close(m_fd);
}

void FileWriter::Write(std::string_view bytes) {
    m_buffer += bytes;
    if (m_buffer.size() < kBufferSize) return;
    if (const int error = WriteOut(m_fd); error != 0) ThrowFileError(error, false, m_path);
}

void FileWriter::Close() {
    const int fd = m_fd;
    m_fd = -1;
    const int writeError = WriteOut(fd);
    const int closeResult = ::close(fd);
    if (writeError != 0) ThrowFileError(writeError, false, m_path);
    if (closeResult != 0 && errno != EINTR) ThrowFileError(errno, false, m_path);
}

// Writes the buffer; returns 0 or the system error number. What could not be
// written is dropped, so a later attempt does not repeat the failure.
int FileWriter::WriteOut(int fd) {
    std::size_t done = 0;
    int error = 0;
    while (done < m_buffer.size()) {
        const ssize_t n = ::write(fd, m_buffer.data() + done, m_buffer.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    m_buffer.clear();
    return error;
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
    FileWriter file(AT_FDCWD, path, path);
    file.Write(bytes);
    file.Close();
}

}  // namespace nlayered
