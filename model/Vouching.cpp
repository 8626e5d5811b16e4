/*
 * Decides whether a back-transformed value may be reported, and words the refusal of one that may
 * not. The two functions share no state, and RefuseUnvouched throws whatever it is given, so the
 * test has to come before it.
 */
#include "model/Vouching.h"

#include "numerics/FloatingPoint.h"
#include "numerics/RunError.h"

namespace nlayered {

bool Vouched(long double size, long double error) {
    const long double bound = size >= 1e-12L ? 1e-9L : 1e-6L;
    // A size that is 0, negative or NaN fails here; at a size of 1e-3 the error may reach 1e-13.
    return size > 0.0L && 10.0L * error <= bound * size;
}

void RefuseUnvouched(const Wording& what, long double size, long double error) {
    ClearFloatingPointFlags();
    // A NaN in either argument also takes the second message.
    if (size > error) {
        const std::string relative = Decimal(error / size, 2);
        throw RunError(what.german + " lässt sich nicht verlässlich berechnen: der geschätzte relative Fehler beträgt " +
                           relative,
                       what.english + " cannot be computed reliably: the estimated relative error is " + relative);
    }
    // Appended piece by piece: GCC 12 warns falsely of overlap in "(" + string.
    std::string value = "(";
    value += Decimal(size, 3) + " ± " + Decimal(error, 2) + " 1/mm²)";
    throw RunError(what.german + " lässt sich nicht verlässlich berechnen: der Wert ist nicht von 0 zu unterscheiden " +
                       value,
                   what.english + " cannot be computed reliably: the value cannot be told from 0 " + value);
}

}  // namespace nlayered
