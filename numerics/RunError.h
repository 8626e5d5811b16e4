#pragma once
// The one error type of the tool. Its text is the exact German message that the
// user sees in the error box (or on the batch runner's stderr), without the
// full stop that the box may append. Beside it goes the same message in
// English, for programs that use the library (and the Python module's users),
// built from the same parts: the numbers, distances and layers of the German.

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace nlayered {

class RunError : public std::runtime_error {
  public:
    // A message without an English text: english() gives the German. Every
    // error the core raises has both; this is for front-ends' own errors.
    explicit RunError(const std::string& german) : std::runtime_error(german) {}
    explicit RunError(const char* german) : std::runtime_error(german) {}

    RunError(const std::string& german, std::string english)
        : std::runtime_error(german), m_extra(std::make_shared<const Extra>(Extra{std::move(english), {}})) {}

    // `detail` says where the fault lies (a line and token of input.dat, a
    // file's full path). It goes beside the message, never into it: the message
    // stays the one the user knows.
    RunError(const std::string& german, std::string english, std::string detail)
        : std::runtime_error(german),
          m_extra(std::make_shared<const Extra>(Extra{std::move(english), std::move(detail)})) {}

    // The message in English; the German (what()) where none was given.
    const char* english() const noexcept { return m_extra ? m_extra->english.c_str() : what(); }

    // Empty when the message says all there is.
    const std::string& detail() const noexcept { return m_extra ? m_extra->detail : kNoDetail; }

  private:
    struct Extra {
        std::string english;
        std::string detail;
    };
    inline static const std::string kNoDetail;
    // Shared, so that copying the error cannot throw.
    std::shared_ptr<const Extra> m_extra;
};

// The message of whatever escaped a computation: a RunError's own text, the
// run-time library's text for memory that could not be had ("Zu wenig
// Arbeitsspeicher"), and the text of anything else the system refused.
std::string ErrorMessage(const std::exception& error);

// The same in English, for front-ends that speak it: a RunError's english(),
// "Out of memory", and the text of anything else.
std::string ErrorMessageEnglish(const std::exception& error);

// Where the fault lies, when the error knows: a line and token of input.dat,
// a file's full path. Empty otherwise.
std::string ErrorDetail(const std::exception& error);

// A number for a message: as short as it reads back, or to `digits`
// significant digits; "." whatever the locale, as input.dat has it.
std::string Decimal(long double value, int digits = 0);

// A count or position outside what the arrays can hold: a negative N, or a
// model whose arrays are shorter than its stack.
inline constexpr const char* kRangeCheckMessage = "Fehler bei Bereichsprüfung";
inline constexpr const char* kRangeCheckMessageEnglish = "Range check error";

// The error of a count or position outside what the arrays can hold.
inline RunError RangeCheckError() { return RunError(kRangeCheckMessage, kRangeCheckMessageEnglish); }

}  // namespace nlayered
