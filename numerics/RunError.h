#pragma once
// The one error type of the tool. Its text is the exact German message that the
// user sees in the error box (or on the batch runner's stderr), without the
// full stop that the box may append.

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace nlayered {

class RunError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;

    // `detail` says where the fault lies (a line and token of input.dat, a
    // file's full path). It goes beside the message, never into it: the message
    // stays the one the user knows.
    RunError(const std::string& message, std::string detail)
        : std::runtime_error(message), m_detail(std::make_shared<const std::string>(std::move(detail))) {}

    // Empty when the message says all there is.
    const std::string& detail() const noexcept { return m_detail ? *m_detail : kNoDetail; }

  private:
    inline static const std::string kNoDetail;
    // Shared, so that copying the error cannot throw.
    std::shared_ptr<const std::string> m_detail;
};

// The message of whatever escaped a computation: a RunError's own text, the
// run-time library's text for memory that could not be had ("Zu wenig
// Arbeitsspeicher"), and the text of anything else the system refused.
std::string ErrorMessage(const std::exception& error);

// Where the fault lies, when the error knows: a line and token of input.dat,
// a file's full path. Empty otherwise.
std::string ErrorDetail(const std::exception& error);

// A number for a message: as short as it reads back, or to `digits`
// significant digits; "." whatever the locale, as input.dat has it.
std::string Decimal(long double value, int digits = 0);

// A count or position outside what the arrays can hold: a negative N, or a
// model whose arrays are shorter than its stack.
inline constexpr const char* kRangeCheckMessage = "Fehler bei Bereichsprüfung";

}  // namespace nlayered
