#include "numerics/FloatingPoint.h"

#include <cfenv>
#include <fpu_control.h>

namespace nlayered {
namespace {

constexpr int kFaultFlags = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

}  // namespace

void SetFloatingPointMode() {
    // FE_DFL_ENV alone restores rounding and masks, but the x87 precision
    // control must be stated: the whole model relies on the 64-bit significand.
    std::fesetenv(FE_DFL_ENV);
    fpu_control_t cw = _FPU_DEFAULT;
    cw = (cw & ~static_cast<fpu_control_t>(_FPU_EXTENDED | _FPU_DOUBLE | _FPU_SINGLE)) | _FPU_EXTENDED;
    cw = (cw & ~static_cast<fpu_control_t>(_FPU_RC_NEAREST | _FPU_RC_DOWN | _FPU_RC_UP | _FPU_RC_ZERO)) |
         _FPU_RC_NEAREST;
    _FPU_SETCW(cw);
    std::feclearexcept(FE_ALL_EXCEPT);
}

void ClearFloatingPointFlags() {
    asm volatile("" ::: "memory");
    std::feclearexcept(FE_ALL_EXCEPT);
}

int RaisedFloatingPointFaults() { return std::fetestexcept(kFaultFlags); }

RunError FloatingPointFaultError(int raised) {
    if (raised & FE_DIVBYZERO) return RunError(kDivisionByZeroMessage);
    if (raised & FE_OVERFLOW) return RunError(kOverflowMessage);
    return RunError(kInvalidOperationMessage);
}

void ThrowOnFloatingPointFault() {
    const int raised = RaisedFloatingPointFaults();
    if (raised == 0) return;
    SetFloatingPointMode();
    throw FloatingPointFaultError(raised);
}

}  // namespace nlayered
