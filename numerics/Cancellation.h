#pragma once
// Stopping a long call from outside: a front-end that lets its user interrupt
// (the Python module on Ctrl-C) owns a flag and installs it for the span of
// one call; the call looks at it between items of its work and, once the flag
// is set, ends with Cancelled instead of a result.
//
// The flag is the caller's, never the library's: CancellationScope puts a
// pointer to it in a thread_local slot of the calling thread for the scope's
// lifetime and puts back whatever was there before (scopes nest), and the
// pool threads that share a call's work take up the caller's flag for the span
// of that work (numerics/Parallel). Without a scope nothing is ever
// cancelled, and nothing outlives the call.

#include <atomic>
#include <exception>

namespace nlayered {

// What a cancelled call throws. Deliberately no RunError: a cancelled call
// has refused nothing, and a caller that keeps each value's refusal must not
// take it for one.
class Cancelled : public std::exception {
  public:
    const char* what() const noexcept override { return "The computation was cancelled"; }
};

// Installs `flag` (which must outlive the scope) as the calling thread's
// cancellation flag; nullptr installs none.
class CancellationScope {
  public:
    explicit CancellationScope(const std::atomic<bool>* flag) noexcept;
    ~CancellationScope();
    CancellationScope(const CancellationScope&) = delete;
    CancellationScope& operator=(const CancellationScope&) = delete;

  private:
    const std::atomic<bool>* m_previous;
};

// The calling thread's flag, or nullptr.
const std::atomic<bool>* CancellationFlag() noexcept;

// Whether the calling thread's call has been asked to stop.
bool CancellationRequested() noexcept;

// Throws Cancelled when the calling thread's call has been asked to stop.
void ThrowIfCancelled();

}  // namespace nlayered
