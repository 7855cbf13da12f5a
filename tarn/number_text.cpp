#include "tarn/number_text.h"

#include <locale.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// std::from_chars and std::to_chars are exact (correctly rounded) and never look at the locale;
// strtod_l and strtof_l with the "C" locale are used for the cases the standard functions report
// differently from the C library: results out of range (the C library also gives the value it
// rounded to, which tells overflow from underflow, and counts subnormals as success).

namespace tarn {

namespace {

locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

// A terminated copy of a short text, on the stack when it fits.
class Terminated {
 public:
  Terminated(const char* first, const char* last) {
    size_t size = static_cast<size_t>(last - first);
    if (size < sizeof(small_)) {
      std::memcpy(small_, first, size);
      small_[size] = '\0';
      text_ = small_;
    } else {
      large_.assign(first, size);
      text_ = large_.c_str();
    }
  }
  const char* c_str() const { return text_; }

 private:
  char small_[128];
  std::string large_;
  const char* text_;
};

bool isReaderSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The outcome of reading a decimal number, keeping the reader's own result when it is out of range
// (an infinity for an overflow, a zero for an underflow).
struct Decimal {
  const char* end;
  std::errc ec;
  double value;
};

Decimal readDecimal(const char* first, const char* last) {
  if (first == last || isReaderSpace(*first) || *first == '+') {
    return {first, std::errc::invalid_argument, 0.0};
  }
  const char* p = first;
  bool negative = *p == '-';
  if (negative) ++p;
  if (last - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    return {p + 1, std::errc{}, negative ? -0.0 : 0.0};
  }

  double value = 0.0;
  std::from_chars_result fast = std::from_chars(first, last, value);
  if (fast.ec == std::errc{}) return {fast.ptr, std::errc{}, value};

  Terminated text(first, last);
  const int savedErrno = errno;
  errno = 0;
  char* end = nullptr;
  value = strtod_l(text.c_str(), &end, cLocale());
  const bool rangeError = errno == ERANGE;
  errno = savedErrno;
  if (end == text.c_str()) return {first, std::errc::invalid_argument, 0.0};
  const char* stop = first + (end - text.c_str());
  if (rangeError && (std::isinf(value) || value == 0.0)) {
    return {stop, std::errc::result_out_of_range, value};
  }
  return {stop, std::errc{}, value};
}

// The value of a read that should cover exactly [first, last): a finite number, or a signed zero
// for a number too small for a double. An overflow, a partial read or a non-finite value give none.
std::optional<double> wholeValue(const Decimal& read, const char* first, const char* last) {
  if (read.end != last) return std::nullopt;
  if (read.ec == std::errc{}) {
    if (!std::isfinite(read.value)) return std::nullopt;
    return read.value;
  }
  if (read.ec == std::errc::result_out_of_range && read.value == 0.0) {
    return *first == '-' ? -0.0 : 0.0;
  }
  return std::nullopt;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::from_chars_result fromChars(const char* first, const char* last, double& out) {
  Decimal read = readDecimal(first, last);
  if (read.ec == std::errc{}) out = read.value;
  return {read.end, read.ec};
}

std::optional<double> parseNumber(std::string_view text) {
  const char* first = text.data();
  const char* last = first + text.size();
  return wholeValue(readDecimal(first, last), first, last);
}

std::optional<double> readNumber(std::string_view text, size_t& position) {
  if (position > text.size()) return std::nullopt;
  const char* first = text.data() + position;
  const char* last = text.data() + text.size();
  const char* p = first;
  bool negative = p != last && *p == '-';
  if (negative) ++p;
  if (p == last || !isDigit(*p)) return std::nullopt;
  const char* digits = p;
  if (*p == '0') {
    ++p;
  } else {
    while (p != last && isDigit(*p)) ++p;
  }
  const char* integerEnd = p;
  if (p != last && *p == '.') {
    ++p;
    if (p == last || !isDigit(*p)) return std::nullopt;
    while (p != last && isDigit(*p)) ++p;
  }
  if (p != last && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != last && (*p == '+' || *p == '-')) ++p;
    if (p == last || !isDigit(*p)) return std::nullopt;
    while (p != last && isDigit(*p)) ++p;
  }

  // Plain integers of up to 15 digits are exact in a double; most numbers in JSON are such.
  if (p == integerEnd && integerEnd - digits <= 15) {
    int64_t whole = 0;
    for (const char* d = digits; d != integerEnd; ++d) whole = whole * 10 + (*d - '0');
    double value = static_cast<double>(whole);
    position += static_cast<size_t>(p - first);
    return negative ? -value : value;
  }

  std::optional<double> value = wholeValue(readDecimal(first, p), first, p);
  if (value) position += static_cast<size_t>(p - first);
  return value;
}

std::to_chars_result toChars(char* first, char* last, float x) {
  const double wide = x;
  char* end = first;
  for (int precision = 1; precision <= 9; ++precision) {
    std::to_chars_result written =
        std::to_chars(first, last, wide, std::chars_format::general, precision);
    if (written.ec != std::errc{}) return {last, std::errc::value_too_large};
    end = written.ptr;
    if (!std::isfinite(x)) break;
    Terminated text(first, end);
    if (strtof_l(text.c_str(), nullptr, cLocale()) == x) break;
  }
  if (std::isfinite(x) && std::trunc(x) == x) {
    char plain[64];
    std::to_chars_result written =
        std::to_chars(plain, plain + sizeof(plain), wide, std::chars_format::fixed, 0);
    if (written.ec == std::errc{} && written.ptr - plain <= end - first) {
      end = std::copy(plain, written.ptr, first);
    }
  }
  return {end, std::errc{}};
}

double shortest(float x) {
  if (!std::isfinite(x)) return 0.0;
  char text[32];
  std::to_chars_result written = toChars(text, text + sizeof(text), x);
  if (written.ec != std::errc{}) return x;
  std::optional<double> value = wholeValue(readDecimal(text, written.ptr), text, written.ptr);
  return value ? *value : static_cast<double>(x);
}

}  // namespace tarn
