#include "numerics/RunError.h"

#include <new>

namespace nlayered {
namespace {

const char* const kOutOfMemoryMessage = "Zu wenig Arbeitsspeicher";

}  // namespace

std::string ErrorMessage(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return kOutOfMemoryMessage;
    return error.what();
}

std::string ErrorDetail(const std::exception& error) {
    const auto* runError = dynamic_cast<const RunError*>(&error);
    return runError != nullptr ? runError->detail() : std::string();
}

}  // namespace nlayered
