#pragma once
// Floating-point mode and fault detection.
//
// The tool computes with the x87 extended format (64-bit significand), rounding
// to nearest. Invalid operation, division by zero and overflow are errors that
// end a run; underflow, denormals and inexact results are not. Faults are found
// from the sticky status flags: a computation clears them (or relies on the last
// check having left them clear), computes, and then asks with the values it
// produced, which pins those values as computed before the flags are read, so
// the optimiser cannot sink the arithmetic past the check.

#include "numerics/RunError.h"

namespace nlayered {

inline constexpr const char* kInvalidOperationMessage = "Ungültige Gleitkommaoperation";
inline constexpr const char* kDivisionByZeroMessage = "Gleitkommadivision durch Null";
inline constexpr const char* kOverflowMessage = "Gleitkommaüberlauf";
inline constexpr const char* kInvalidOperationMessageEnglish = "Invalid floating-point operation";
inline constexpr const char* kDivisionByZeroMessageEnglish = "Floating-point division by zero";
inline constexpr const char* kOverflowMessageEnglish = "Floating-point overflow";

// Sets round-to-nearest, 64-bit significand, all exceptions masked, flags clear.
void SetFloatingPointMode();

// The tool's mode for the span of one call into the library, on the thread
// that makes it. The caller's thread may compute in another precision or
// rounding, or keep flags of its own; the library's values must not depend on
// that, and the caller must find its thread as it left it. Construction saves
// the caller's whole state (the x87 environment with its control word and
// sticky flags, and the MXCSR with the SSE mode and flags) and sets the tool's
// mode with clear flags; destruction, on return or by an exception, puts back
// exactly the caller's mode and flags, so that the flags the library raised
// itself do not leak out. Scopes nest.
class FloatingPointScope {
  public:
    FloatingPointScope();
    ~FloatingPointScope();
    FloatingPointScope(const FloatingPointScope&) = delete;
    FloatingPointScope& operator=(const FloatingPointScope&) = delete;

  private:
    unsigned char m_x87Environment[28];
    unsigned int m_mxcsr;
};

// Clears the error flags without touching the mode.
void ClearFloatingPointFlags();

// The error flags (invalid, division by zero, overflow) raised since they were
// last cleared; 0 when there are none.
int RaisedFloatingPointFaults();

// The error for a set of raised flags. When one step raised several, division
// by zero and overflow are reported before the invalid operation that their
// infinities typically cause further on.
RunError FloatingPointFaultError(int raised);

// Throws RunError when an error flag is set, after restoring the mode so that
// the next run starts clean.
void ThrowOnFloatingPointFault();

// Forces the values to have been computed into memory at this point of the
// program, before any flag is read after it.
template <typename... T>
inline void PinComputed(T&... computed) {
    (..., [](auto& x) { asm volatile("" : "+m"(x)); }(computed));
    asm volatile("" ::: "memory");
}

// Whether computing these values raised an error flag.
template <typename... T>
inline bool FaultRaisedBy(T&... computed) {
    PinComputed(computed...);
    return RaisedFloatingPointFaults() != 0;
}

// Throws the error of the first fault raised while computing these values.
template <typename... T>
inline void CheckFloatingPoint(T&... computed) {
    PinComputed(computed...);
    ThrowOnFloatingPointFault();
}

}  // namespace nlayered
