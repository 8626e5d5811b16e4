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

}  // namespace nlayered
