/*
 * Parses and repairs decimal text without relying on the locale's separator. The parser gathers
 * digits into a whole-number mantissa and tracks a decimal exponent beside it, so rounding waits
 * for the final scaling. The separator fix learns the locale's form by printing 0.5, then patches
 * the caller's text; the two share no state.
 */
#include "engine/numbers.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace formant::numbers {
namespace {

constexpr int kMaxSignificant = 15;  // digits a double holds exactly
constexpr int kExponentCap = 10000;  // beyond this every double is 0 or infinite

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// 10^n for 1 <= n <= 22, exact: every power up to 10^22 is representable.
double exactPower(int n) {
  double p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

}  // namespace

double parse(const char* text, const char** end, bool allowComma) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;

  double m = 0;
  int significant = 0;
  std::int64_t exponent = 0;
  bool integerDigits = false;
  for (; isDigit(*p); ++p) {
    integerDigits = true;
    if (significant >= kMaxSignificant) {
      ++exponent;
      continue;
    }
    m = m * 10 + (*p - '0');
    if (m != 0) ++significant;
  }

  const bool separator = *p == '.' || (allowComma && *p == ',');
  if (!integerDigits && !(separator && isDigit(p[1]))) {
    if (end) *end = text;
    return 0;
  }
  if (separator) {
    for (++p; isDigit(*p); ++p) {
      if (significant >= kMaxSignificant) continue;
      m = m * 10 + (*p - '0');
      --exponent;
      // Leading zeros leave m at 0 and use up no digits: "0.00125" gives m = 125 and exponent -5.
      if (m != 0) ++significant;
    }
  }

  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    const bool negativeExponent = *q == '-';
    if (*q == '-' || *q == '+') ++q;
    // Without a digit here p stays on the 'e', so "3em" reads as 3 and ends at "em".
    if (isDigit(*q)) {
      std::int64_t e = 0;
      for (; isDigit(*q); ++q) {
        // Digits past the cap are still consumed, but e stays below 100000 and cannot overflow.
        if (e < kExponentCap) e = e * 10 + (*q - '0');
      }
      exponent += negativeExponent ? -e : e;
      p = q;
    }
  }
  if (end) *end = p;

  // Zero skips the scaling: for "0e999" it would be 0 times infinity, a NaN.
  if (m != 0 && exponent != 0) {
    // Within +-22 one exact power and one rounding: the same double strtod gives for a
    // mantissa below 2^53.
    if (exponent >= -22 && exponent <= -1) {
      // Negative powers of ten are inexact, so this divides: "0.25" is 25 / 100.
      m /= exactPower(static_cast<int>(-exponent));
    } else if (exponent >= 1 && exponent <= 22) {
      m *= exactPower(static_cast<int>(exponent));
    } else {
      m *= ::exp10(static_cast<double>(exponent));
    }
  }
  return negative ? -m : m;
}

void plainPoint(char* text) {
  char scratch[16];
  const int length = std::snprintf(scratch, sizeof scratch, "%.1f", 0.5);
  if (length < 3 || length > 15) return;
  scratch[length - 1] = '\0';  // "0<separator>5" -> "0<separator>"
  const char* separator = scratch + 1;
  const std::size_t separatorLength = std::strlen(separator);
  if (separatorLength == 0 || (separatorLength == 1 && separator[0] == '.')) return;

  char* found = std::strstr(text, separator);
  if (!found) return;
  *found = '.';
  // The extra byte carries the terminating NUL along.
  std::memmove(found + 1, found + separatorLength, std::strlen(found + separatorLength) + 1);
}

}  // namespace formant::numbers
