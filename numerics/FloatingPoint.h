#pragma once
// Floating-point mode and fault detection.
//
// The tool computes with the x87 extended format (64-bit significand), rounding
// to nearest. Invalid operation, division by zero and overflow are errors that
// end a run; underflow, denormals and inexact results are not. Faults are found
// from the sticky status flags: a computation clears them (or relies on the last
// check having left them clear), computes, and calls CheckFloatingPoint with the
// values it produced, which pins those values as computed before the flags are
// read, so the optimiser cannot sink the arithmetic past the check.

namespace nlayered {

inline constexpr const char* kInvalidOperationMessage = "Ungültige Gleitkommaoperation";
inline constexpr const char* kDivisionByZeroMessage = "Gleitkommadivision durch Null";
inline constexpr const char* kOverflowMessage = "Gleitkommaüberlauf";

// Sets round-to-nearest, 64-bit significand, all exceptions masked, flags clear.
void SetFloatingPointMode();

// Clears the error flags without touching the mode.
void ClearFloatingPointFlags();

// Throws RunError when an error flag is set, after restoring the mode so that
// the next run starts clean. When one step raised several flags, division by
// zero and overflow are reported before the invalid operation that their
// infinities typically cause further on.
void ThrowOnFloatingPointFault();

// Forces x to have been computed into memory at this point of the program.
template <typename T>
inline void PinComputed(T& x) {
    asm volatile("" : "+m"(x));
}

template <typename... T>
inline void CheckFloatingPoint(T&... computed) {
    (PinComputed(computed), ...);
    asm volatile("" ::: "memory");
    ThrowOnFloatingPointFault();
}

}  // namespace nlayered
