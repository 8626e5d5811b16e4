#pragma once
// Writing a file the way every file of the tool is written: created or
// emptied without ever blocking on the open (a FIFO without a reader fails
// instead of hanging the window), written fully, closed, and every failure
// raised with the design's message and the file's full path as its detail.

#include <string>
#include <string_view>

namespace nlayered {

class FileWriter {
  public:
    // Opens `name` relative to the open directory `directory` (AT_FDCWD for
    // the working directory); `path` is the file's full path for messages.
    FileWriter(int directory, const std::string& name, std::string path);
    // Writes out what is buffered, so that every line completed before a
    // failure elsewhere reaches the file; errors here are not reported.
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Buffered; a full buffer is written out, and a failure raised.
    void Write(std::string_view bytes);
    // Writes out the rest and closes; raises the first failure.
    void Close();

  private:
    int WriteOut(int fd);

    int m_fd = -1;
    std::string m_buffer;
    std::string m_path;
};

// The whole of `bytes` as the file at `path` (created or emptied).
void WriteWholeFile(const std::string& path, std::string_view bytes);

}  // namespace nlayered
