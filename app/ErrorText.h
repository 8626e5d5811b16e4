#pragma once
// The error box's text, which the batch runner prints on its standard error
// too: the message of the core's error (ErrorMessage) with its full stop.

#include <string>

namespace nlayered {

// A full stop is appended when the last character comes after "." in
// character-code order.
std::string ErrorBoxText(const std::string& message);

}  // namespace nlayered
