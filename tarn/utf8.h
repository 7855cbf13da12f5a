#pragma once
// UTF-8 at the byte level, for the readers and writers that pass text through without decoding it
// (the UI toolkit's tarn/ui/unicode.h decodes):
//
//   std::string out;
//   tarn::appendUtf8(out, 0x1F600);          // four bytes
//   tarn::validUtf8(text);                   // well-formed throughout?
//   tarn::Utf8Step step = tarn::utf8Step(text, i);  // the sequence at byte i, or its broken start
//
// Well-formed means as Unicode defines it: no stray continuation bytes, no overlong forms, no
// surrogates, nothing past U+10FFFF. [thread-safe]; never reads past the text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarn {

// Appends `code` (at most U+10FFFF; a surrogate is written as its three bytes) as UTF-8.
inline void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The length of the sequence that `lead` starts (2 to 4), or 0 when it cannot start one (ASCII,
// a continuation byte, C0, C1, F5 to FF).
constexpr int utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `second` may follow `lead` (a lead of 2 to 4 bytes): the range it must be in rules out
// overlong forms, surrogates and values above U+10FFFF before the whole value is known.
constexpr bool utf8SecondByteFits(unsigned char lead, unsigned char second) {
  switch (lead) {
    case 0xE0:
      return second >= 0xA0 && second <= 0xBF;
    case 0xED:
      return second >= 0x80 && second <= 0x9F;
    case 0xF0:
      return second >= 0x90 && second <= 0xBF;
    case 0xF4:
      return second >= 0x80 && second <= 0x8F;
    default:
      return second >= 0x80 && second <= 0xBF;
  }
}

struct Utf8Step {
  size_t length = 0;  // bytes, at least 1
  bool valid = false;
};

// The bytes from `pos` (< text.size()): a whole well-formed sequence (ASCII included), or, when
// none starts there, its longest beginning that could still have become one, at least one byte
// (the "maximal subpart" that Unicode replaces with one U+FFFD).
constexpr Utf8Step utf8Step(std::string_view text, size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {1, true};
  const size_t length = static_cast<size_t>(utf8SequenceLength(lead));
  if (length == 0) return {1, false};
  size_t good = 1;
  while (good < length && pos + good < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos + good]);
    const bool fits = good == 1 ? utf8SecondByteFits(lead, byte) : (byte >= 0x80 && byte <= 0xBF);
    if (!fits) break;
    ++good;
  }
  return {good, good == length};
}

constexpr bool validUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const Utf8Step step = utf8Step(text, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

}  // namespace tarn
