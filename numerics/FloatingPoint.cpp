#include "numerics/FloatingPoint.h"

#include <cfenv>
#include <fpu_control.h>

#include "numerics/RunError.h"

namespace nlayered {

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

void ThrowOnFloatingPointFault() {
    const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    if (raised == 0) return;
    SetFloatingPointMode();
    if (raised & FE_DIVBYZERO) throw RunError(kDivisionByZeroMessage);
    if (raised & FE_OVERFLOW) throw RunError(kOverflowMessage);
    throw RunError(kInvalidOperationMessage);
}

}  // namespace nlayered
