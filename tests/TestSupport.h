#pragma once
// Small helpers shared by the tests: a scratch working directory, whole-file
// reads and writes, and a check of a RunError's exact text.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "numerics/GaussLegendre.h"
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

#ifdef NLAYERED_BATCH
// The command that starts nlayered-batch as a user whom file modes bind. Root's
// file modes deny nothing, so as root the runner runs as the user nobody, from a
// copy in /tmp: the build tree may lie below a directory that nobody cannot
// enter.
inline std::string UnprivilegedBatchCommand() {
    if (::geteuid() != 0) return "'" NLAYERED_BATCH "'";
    struct Copy {
        std::filesystem::path path = "/tmp/nlayered-batch-" + std::to_string(::getpid());
        Copy() {
            std::filesystem::copy_file(NLAYERED_BATCH, path, std::filesystem::copy_options::overwrite_existing);
            std::filesystem::permissions(path, std::filesystem::perms(0755));
        }
        ~Copy() {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    };
    static const Copy copy;
    return "setpriv --reuid=65534 --regid=65534 --clear-groups '" + copy.path.string() + "'";
}
#endif

// Checks every node and weight of a stored rule against a reference file of
// 25-digit values (node and weight per line, largest node first, computed with
// mpmath at 40 digits): each must be the Real nearest to the reference written
// to 15 significant digits.
template <typename Real>
void ExpectRuleMatchesReference(const GaussLegendreRule<Real>& rule, const std::string& file) {
    std::ifstream in(std::string(NLAYERED_SOURCE_DIR) + "/tests/data/" + file);
    const auto fifteen = [](const std::string& decimal) {
        char text[40];
        std::snprintf(text, sizeof text, "%.14Le", std::strtold(decimal.c_str(), nullptr));
        return static_cast<Real>(std::strtold(text, nullptr));
    };
    std::string x, w;
    for (std::size_t k = rule.nodes.size(); k-- > 0;) {
        ASSERT_TRUE(in >> x >> w) << file;
        EXPECT_EQ(rule.nodes[k], fifteen(x)) << k;
        EXPECT_EQ(rule.weights[k], fifteen(w)) << k;
    }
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
