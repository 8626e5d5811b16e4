#include "numerics/FloatingPoint.h"

#include <cfenv>
#include <fpu_control.h>
#include <xmmintrin.h>

namespace nlayered {
namespace {

constexpr int kFaultFlags = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// The control word of the tool's mode: all exceptions masked, 64-bit
// significand, round to nearest.
constexpr fpu_control_t kToolControlWord =
    (_FPU_DEFAULT & ~static_cast<fpu_control_t>(_FPU_EXTENDED | _FPU_DOUBLE | _FPU_SINGLE | _FPU_RC_NEAREST |
                                                 _FPU_RC_DOWN | _FPU_RC_UP | _FPU_RC_ZERO)) |
    _FPU_EXTENDED | _FPU_RC_NEAREST;
// The MXCSR of the tool's mode: the C library's default, which masks every
// exception, rounds to nearest and keeps denormals (no flush to zero).
constexpr unsigned int kToolMxcsr = 0x1f80;

}  // namespace

// The whole mode is stated, not only what differs from the default: the caller
// may have changed any of it, and the model relies on the 64-bit significand.
// The instructions themselves instead of fesetenv and feclearexcept, which
// store and reload the whole x87 environment: this runs at every call into the
// library and after every point a run hands to the window.
void SetFloatingPointMode() {
    const fpu_control_t cw = kToolControlWord;
    asm volatile("fnclex\n\tfldcw %0" : : "m"(cw) : "memory");
    _mm_setcsr(kToolMxcsr);
}

// Not inlined, also not by link-time optimisation: at a call the x87 register
// stack is empty, so the environment restored below describes the same empty
// stack as when it was saved. (fnstenv masks every x87 exception as it saves;
// the tool's mode set next masks them anyway.)
[[gnu::noinline]] FloatingPointScope::FloatingPointScope() {
    asm volatile("fnstenv %0" : "=m"(m_x87Environment) : : "memory");
    m_mxcsr = _mm_getcsr();
    SetFloatingPointMode();
}

[[gnu::noinline]] FloatingPointScope::~FloatingPointScope() {
    asm volatile("fldenv %0" : : "m"(m_x87Environment) : "memory");
    _mm_setcsr(m_mxcsr);
}

void ClearFloatingPointFlags() {
    asm volatile("" ::: "memory");
    std::feclearexcept(FE_ALL_EXCEPT);
}

int RaisedFloatingPointFaults() { return std::fetestexcept(kFaultFlags); }

RunError FloatingPointFaultError(int raised) {
    if (raised & FE_DIVBYZERO) return RunError(kDivisionByZeroMessage, kDivisionByZeroMessageEnglish);
    if (raised & FE_OVERFLOW) return RunError(kOverflowMessage, kOverflowMessageEnglish);
    return RunError(kInvalidOperationMessage, kInvalidOperationMessageEnglish);
}

void ThrowOnFloatingPointFault() {
    const int raised = RaisedFloatingPointFaults();
    if (raised == 0) return;
    SetFloatingPointMode();
    throw FloatingPointFaultError(raised);
}

}  // namespace nlayered
