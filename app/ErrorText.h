#pragma once
// What the user reads when a run fails, in the window's error box and on the
// batch runner's standard error alike.

#include <exception>
#include <string>

namespace nlayered {

// The message of whatever escaped a run: a RunError's own text, the run-time
// library's text for memory that could not be had, and the text of anything
// else the system refused.
std::string ErrorMessage(const std::exception& error);

// Where the fault lies, when the error knows: a line and token of input.dat,
// a file's full path. Empty otherwise.
std::string ErrorDetail(const std::exception& error);

// The text as the error box shows it: a full stop is appended when the last
// character comes after "." in character-code order.
std::string ErrorBoxText(const std::string& message);

}  // namespace nlayered
