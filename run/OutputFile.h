#pragma once
// reflectance.dat: one 51-byte line per distance, rho and R in 23-character
// scientific fields separated by three blanks, ending in CR LF.

#include <string>

namespace nlayered {

// Sign (blank or "-"), 15 significant digits as d.dddddddddddddd, "E", the
// exponent's sign and four exponent digits. An infinity or a NaN is refused
// with the floating-point message it stands for.
std::string ScientificField(long double value);

// The whole line for one distance, CR LF included.
std::string ReflectanceLine(long double rho, long double R);

// Up to 15 significant digits without trailing zeros ("0.01", "1.4", "20",
// "1e-05"): a value read from input.dat shown as it most likely stood there.
std::string ShortField(long double value);

}  // namespace nlayered
