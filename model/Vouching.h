#pragma once
// What a back-transform promises, and the refusal of a value it cannot vouch
// for, in German for the window and the runner and in English for the
// library's users. Private to model/.

#include <string>

namespace nlayered {

// Asked of every back-transform: 1e-12, three orders within what is reported.
inline constexpr long double kBackTransformTolerance = 1e-12L;

// What may be reported: ten times the estimate within 1e-9 of |R| where |R| is
// at least 1e-12 1/mm^2, within 1e-6 below.
bool Vouched(long double size, long double error);

// What a refusal names (the quantity and where it was asked for), in German
// for the window and the runner and in English for the library's users.
struct Wording {
    std::string german;
    std::string english;
};

// Refuses a value that cannot be vouched for: "<what> lässt sich nicht
// verlässlich berechnen: ..." with the estimated relative error, or the value
// and its error where it cannot be told from 0.
[[noreturn]] void RefuseUnvouched(const Wording& what, long double size, long double error);

}  // namespace nlayered
