/*
 * Turns a caught exception into display text by testing its dynamic type, and formats numbers for
 * such messages.
 */
#include "numerics/RunError.h"

#include <charconv>
#include <new>

namespace nlayered {
namespace {

const char* const kOutOfMemoryMessage = "Zu wenig Arbeitsspeicher";
const char* const kOutOfMemoryMessageEnglish = "Out of memory";

}  // namespace

std::string ErrorMessage(const std::exception& error) {
    // Matches types derived from bad_alloc too, such as bad_array_new_length, whose what() is the
    // library's own wording.
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return kOutOfMemoryMessage;
    return error.what();
}

std::string ErrorMessageEnglish(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return kOutOfMemoryMessageEnglish;
    if (const auto* runError = dynamic_cast<const RunError*>(&error)) return runError->english();
    return error.what();
}

std::string Decimal(long double value, int digits) {
    char text[64];
    // With 1234.5, digits 2 gives "1.2e+03"; zero or less gives the shortest round-trip text,
    // "1234.5".
    const std::to_chars_result end =
        digits > 0 ? std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits)
                   : std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating null, so end.ptr marks where the text stops.
    return std::string(text, end.ptr);
}

std::string ErrorDetail(const std::exception& error) {
    const auto* runError = dynamic_cast<const RunError*>(&error);
    return runError != nullptr ? runError->detail() : std::string();
}

}  // namespace nlayered
