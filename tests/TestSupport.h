#pragma once
// Small helpers shared by the tests: a scratch working directory, whole-file
// reads and writes, a whole run of one input, the batch runner started as a
// script starts it, and a check of a RunError's exact text.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "model/MediumModel.h"
#include "numerics/GaussLegendre.h"
#include "numerics/RunError.h"
#include "run/Run.h"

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

// What one run of an input.dat leaves: reflectance.dat, the points handed to
// the chart, and the message of its error (empty: the run succeeded).
struct RunResult {
    std::string bytes;
    std::vector<std::pair<double, double>> points;
    std::string message;
};

// The first run of a window in a fresh directory that holds `input` as input.dat.
inline RunResult RunInput(const std::string& input) {
    RunResult result;
    ScratchDirectory dir;
    WriteFile("input.dat", input);
    std::int32_t runIndex = -1;
    try {
        PerformRun(dir.path(), runIndex,
                   [&result](std::int32_t, double x, double y) { result.points.emplace_back(x, y); });
    } catch (const RunError& error) {
        result.message = error.what();
    }
    result.bytes = ReadFile("reflectance.dat");
    return result;
}

#ifdef NLAYERED_BATCH
// The command that starts nlayered-batch as a user whom file modes bind. Root's
// file modes deny nothing, so as root the runner runs as the user nobody, from a
// copy in /tmp: the build tree may lie below a directory that nobody cannot
// enter.
// `uid` names the user: a test that limits the user's processes takes one that
// no other test runs as.
inline std::string UnprivilegedBatchCommand(int uid = 65534) {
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
    return "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) + " --clear-groups '" +
           copy.path.string() + "'";
}

struct BatchOutcome {
    int status;  // the exit status, -1 for a runner that did not exit
    std::string out, err;
};

// Runs `runner` with `arguments` in `dir`, as a script would, its standard
// output and error captured in files beside the directory so that the run finds
// only what the test put there. The directory is entered by name: a test may
// have removed and made it anew.
inline BatchOutcome RunBatch(const std::filesystem::path& dir, const std::string& arguments = "",
                             const std::string& runner = "'" NLAYERED_BATCH "'") {
    const std::filesystem::path out = dir.parent_path() / (dir.filename().string() + ".out");
    const std::filesystem::path err = dir.parent_path() / (dir.filename().string() + ".err");
    const std::string command = "cd '" + dir.string() + "' && " + runner + " " + arguments + " >'" + out.string() +
                                "' 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    BatchOutcome outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return outcome;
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
