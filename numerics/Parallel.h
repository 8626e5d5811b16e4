#pragma once
// Work shared by the cores of the machine for the span of one call. The threads
// come from one pool for the whole process, started at the first call that
// needs them; the caller's thread always takes part, so work gets done even
// when the system refuses to start a thread or every pool thread is busy with
// another caller's work.

#include <cstddef>
#include <functional>

namespace nlayered {

// How many threads RunOnAllCores uses, the caller's included.
unsigned CoreCount();

// Runs work() on the caller's thread and on up to threads - 1 pool threads
// (threads = 0: CoreCount()), and returns once every one of them has finished.
// The work pulls its items from shared counters and must not throw; a pool
// thread that has not started on it by the time the caller's share is done is
// not waited for. On a pool thread each call's work starts in the tool's
// floating-point mode with clear flags, whatever earlier work left there; on
// the caller's thread it runs in the caller's mode. Pool threads work under
// the caller's cancellation flag (numerics/Cancellation.h); a call that is
// already cancelled throws Cancelled before it starts. Calls may come from any
// thread, also from inside work.
void RunOnAllCores(const std::function<void()>& work, unsigned threads = 0);

// work(k) for k = 0 .. count - 1 through RunOnAllCores. An item that throws
// stops none of the others, and the thread takes up the tool's floating-point
// mode again; once all are done, the error of the first item that threw, in
// the order of k, is thrown, so that the outcome does not depend on which core
// came first. Once the call is cancelled no further item is started, and
// Cancelled is thrown instead of any error.
void ForEachIndex(std::size_t count, const std::function<void(std::size_t)>& work, unsigned threads = 0);

}  // namespace nlayered
