#pragma once
// Work shared by every core of the machine for the span of one call: the
// caller's thread takes part, and every thread started here is joined before
// the call returns, so nothing outlives it.

#include <functional>

namespace nlayered {

// How many threads RunOnAllCores uses, the caller's included.
unsigned CoreCount();

// Runs work() once on each of CoreCount() threads and waits for all of them.
// The work pulls its items from shared counters and must not throw. Each thread
// starts in the tool's floating-point mode with clear flags.
void RunOnAllCores(const std::function<void()>& work);

}  // namespace nlayered
