#pragma once
// Small helpers shared by the tests: a scratch working directory, whole-file
// reads and writes, and a check of a RunError's exact text.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "numerics/RunError.h"

namespace nlayered::testing {

// A fresh directory that is also the working directory while the object lives.
class ScratchDirectory {
  public:
    ScratchDirectory() {
        char pattern[] = "/tmp/nlayered-test-XXXXXX";
        m_path = ::mkdtemp(pattern);
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_path);
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
    std::filesystem::path m_previous;
};

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace nlayered::testing

// Expects `statement` to throw RunError with exactly `message`.
#define EXPECT_RUN_ERROR(statement, message)                                         \
    do {                                                                             \
        try {                                                                        \
            statement;                                                               \
            ADD_FAILURE() << "no RunError from " #statement;                         \
        } catch (const ::nlayered::RunError& error) {                                \
            EXPECT_EQ(std::string(error.what()), std::string(message)) << #statement; \
        }                                                                            \
    } while (false)
