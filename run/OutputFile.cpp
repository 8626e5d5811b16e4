#include "run/OutputFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "numerics/CLocale.h"

namespace nlayered {

std::string ScientificField(long double value) {
    // printf rounds the mantissa correctly, carries into the next decade itself,
    // and writes the sign bit of -0 as well; only the exponent needs reshaping.
    char digits[64];
    const locale_t previous = uselocale(CLocale());
    std::snprintf(digits, sizeof digits, "%+.14Le", value);
    uselocale(previous);
    const char* e = std::strchr(digits, 'e');
    const int exponent = std::atoi(e + 1);
    char field[32];
    std::snprintf(field, sizeof field, "%c%.16sE%c%04d", digits[0] == '-' ? '-' : ' ', digits + 1,
                  exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
    return field;
}

std::string ReflectanceLine(long double rho, long double R) {
    return ScientificField(rho) + "   " + ScientificField(R) + "\r\n";
}

std::string ShortField(long double value) {
    char text[48];
    const locale_t previous = uselocale(CLocale());
    std::snprintf(text, sizeof text, "%.15Lg", value);
    uselocale(previous);
    return text;
}

}  // namespace nlayered
