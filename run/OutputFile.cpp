#include "run/OutputFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "numerics/CLocale.h"
#include "numerics/FloatingPoint.h"
#include "numerics/RunError.h"

namespace nlayered {

namespace {

constexpr std::size_t kFieldWidth = 23;

// The 23 characters of the field, written to out.
void WriteScientificField(char* out, long double value) {
    // A run checks every value before it writes it; a caller of the library
    // may not have, and an infinity or a NaN has no field.
    if (std::isnan(value)) throw RunError(kInvalidOperationMessage, kInvalidOperationMessageEnglish);
    if (std::isinf(value)) throw RunError(kOverflowMessage, kOverflowMessageEnglish);
    // printf rounds the mantissa correctly, carries into the next decade itself,
    // and writes the sign bit of -0 as well; only the exponent needs reshaping.
    char digits[64];
    const locale_t previous = uselocale(CLocale());
    std::snprintf(digits, sizeof digits, "%+.14Le", value);
    uselocale(previous);
    const char* e = std::strchr(digits, 'e');
    const int exponent = std::atoi(e + 1);
    out[0] = digits[0] == '-' ? '-' : ' ';
    std::memcpy(out + 1, digits + 1, 16);  // d.dddddddddddddd
    out[17] = 'E';
    out[18] = exponent < 0 ? '-' : '+';
    // Extended exponents stay below 10^4 (denormals reach 4951).
    int magnitude = exponent < 0 ? -exponent : exponent;
    for (int i = 22; i >= 19; --i, magnitude /= 10) out[i] = static_cast<char>('0' + magnitude % 10);
}

}  // namespace

std::string ScientificField(long double value) {
    // printf rounds in the thread's rounding mode; the caller's is not ours.
    const FloatingPointScope scope;
    std::string field(kFieldWidth, ' ');
    WriteScientificField(field.data(), value);
    return field;
}

std::string ReflectanceLine(long double rho, long double R) {
    const FloatingPointScope scope;
    std::string line(2 * kFieldWidth + 5, ' ');
    WriteScientificField(line.data(), rho);
    WriteScientificField(line.data() + kFieldWidth + 3, R);
    line[2 * kFieldWidth + 3] = '\r';
    line[2 * kFieldWidth + 4] = '\n';
    return line;
}

std::string ShortField(long double value) {
    const FloatingPointScope scope;
    char text[48];
    const locale_t previous = uselocale(CLocale());
    std::snprintf(text, sizeof text, "%.15Lg", value);
    uselocale(previous);
    return text;
}

}  // namespace nlayered
