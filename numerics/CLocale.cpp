#include "numerics/CLocale.h"

namespace nlayered {

// Builds the "C" locale once, on the first call, and keeps it.
locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

}  // namespace nlayered
