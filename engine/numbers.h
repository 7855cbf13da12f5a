#pragma once
// Number text that reads the same in every locale.
//
// The C library's strtod and printf follow the process locale, which a host may set to one whose
// decimal separator is ',' or a multi-byte character. Parameter texts always show '.', and typed
// numbers accept '.' or ','. Both functions are pure apart from reading the current locale,
// allocate nothing and may be called from any thread, the audio thread included.

namespace formant::numbers {

// Reads a decimal number: blanks and tabs, an optional sign, digits with '.' (or ',' when
// `allowComma`) as decimal point (".5" reads too), an optional exponent "e" or "E" with a sign.
// At most 15 significant digits are kept; further integer digits only scale the value. `*end`
// (when `end` is not null) receives the first character not read, or `text` itself when no
// number was found, and then the result is 0.
double parse(const char* text, const char** end, bool allowComma);

// Turns the first occurrence of the current locale's decimal separator in `text` (NUL-terminated,
// changed in place) into '.'. Separators of several bytes shrink to one, moving the rest left.
void plainPoint(char* text);

}  // namespace formant::numbers
