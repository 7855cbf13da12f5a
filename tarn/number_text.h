#pragma once
// Locale-independent number text: every number is read and written with '.' as the decimal point,
// whatever locale the host application has set.
//
//   double x;
//   auto [end, ec] = tarn::fromChars(text.data(), text.data() + text.size(), x);
//   std::optional<double> gain = tarn::parseNumber("0.25");        // whole text or nothing
//   size_t at = 0;
//   std::optional<double> v = tarn::readNumber("[1.5e3]", ++at);  // JSON number grammar
//   char buffer[32];
//   auto [last, error] = tarn::toChars(buffer, buffer + 32, 0.1f);  // "0.1"
//   double d = tarn::shortest(0.1f);                                // 0.1, not 0.100000001490116
//
// All functions are [thread-safe] and never allocate for the texts they are usually given (short
// numbers); none of them throws.

#include <charconv>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tarn {

// Reads a decimal floating-point number at the start of [first, last), as the C library's strtod
// does in the "C" locale, except that leading white space, a leading '+' and hexadecimal numbers
// are not accepted ("0x1A" reads as the single digit 0). "inf", "infinity" and "nan" are read in
// any case. On overflow or underflow to zero the result is std::errc::result_out_of_range with the
// position after the number; a subnormal result is a success. `out` is changed only on success.
std::from_chars_result fromChars(const char* first, const char* last, double& out);

// The number that makes up all of `text`, finite. A text too small for a double reads as a zero
// of its sign; a text too large for one, or anything else, gives nothing.
std::optional<double> parseNumber(std::string_view text);

// Reads a number by the JSON grammar (-? (0 | [1-9][0-9]*) (.[0-9]+)? ([eE][+-]?[0-9]+)?) at
// `position` of `text` and moves `position` past it. A number too small for a double reads as a
// zero of its sign, one too large gives nothing. `position` moves only when a value is given.
std::optional<double> readNumber(std::string_view text, size_t& position);

// Writes the shortest "%g"-style text that reads back as exactly `x` ("nan", "inf", "-inf" for
// those), preferring the plain whole-number form when it is not longer (1000, not 1e+03). Returns
// std::errc::value_too_large with `last` when the text does not fit.
std::to_chars_result toChars(char* first, char* last, float x);

// The double that the shortest text of `x` stands for: shortest(0.1f) == 0.1. NaN and the
// infinities give 0.
double shortest(float x);

}  // namespace tarn
