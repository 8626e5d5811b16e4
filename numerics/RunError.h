#pragma once
// The one error type of the tool. Its text is the exact German message that the
// user sees in the error box (or on the batch runner's stderr), without the
// full stop that the box may append.

#include <stdexcept>

namespace nlayered {

class RunError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A count or position outside what the arrays can hold: a negative N, or a
// model whose arrays are shorter than its stack.
inline constexpr const char* kRangeCheckMessage = "Fehler bei Bereichsprüfung";

}  // namespace nlayered
