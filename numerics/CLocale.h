#pragma once
// Number text in files is independent of the user's locale (the window's
// toolkit adopts it at start-up): conversions go through the "C" locale.

#include <locale.h>

namespace nlayered {

locale_t CLocale();

}  // namespace nlayered
