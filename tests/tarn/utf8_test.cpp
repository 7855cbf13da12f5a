/*
 * Checks UTF-8 stepping, validation and encoding against each other. The first test fixes the
 * length and validity of one step for each byte sequence, then puts the same bytes to the
 * whole-string validator; the second encodes code points and hands the results to that validator.
 */
#include "tarn/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The edges of each sequence length, and each way a sequence can break: the JSON reader, the
// assistant's text cleaning and the HTTPS POST's header checks all stand on these answers.
TEST(Utf8, StepsAndValidity) {
  struct Case {
    const char* name;
    std::string text;
    size_t length;  // of the first step
    bool valid;
  };
  // A broken step covers the bytes that could still begin a character, at least one: E0 cannot be
  // followed by 80, so it gives 1, while F0 9F 8E cut by "x" gives 3.
  const Case cases[] = {
      {"ASCII", "a", 1, true},
      {"NUL", std::string(1, '\0'), 1, true},
      {"U+0080", "\xC2\x80", 2, true},
      {"U+07FF", "\xDF\xBF", 2, true},
      {"U+0800", "\xE0\xA0\x80", 3, true},
      {"U+D7FF", "\xED\x9F\xBF", 3, true},
      {"U+E000", "\xEE\x80\x80", 3, true},
      {"U+FFFF", "\xEF\xBF\xBF", 3, true},
      {"U+10000", "\xF0\x90\x80\x80", 4, true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", 4, true},
      {"stray continuation", "\x80", 1, false},
      {"overlong two", "\xC0\xAF", 1, false},
      {"overlong three", "\xE0\x80\xAF", 1, false},
      {"overlong four", "\xF0\x80\x80\xAF", 1, false},
      {"surrogate", "\xED\xA0\x80", 1, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 1, false},
      {"F5 lead", "\xF5\x80\x80\x80", 1, false},
      {"FF", "\xFF", 1, false},
      {"cut at the end", "\xE2\x82", 2, false},
      {"cut by ASCII", "\xF0\x9F\x8Ex", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tarn::Utf8Step step = tarn::utf8Step(c.text, 0);
    EXPECT_EQ(step.length, c.length);
    EXPECT_EQ(step.valid, c.valid);
    EXPECT_EQ(tarn::validUtf8(c.text), c.valid);
    // Text on both sides shows that an error is found past the start.
    EXPECT_EQ(tarn::validUtf8("ok " + c.text + " ok"), c.valid);
  }
  EXPECT_TRUE(tarn::validUtf8(""));
}

TEST(Utf8, AppendWritesWhatValidityAccepts) {
  // The jump from D7FF to E000 skips the surrogates, which UTF-8 cannot encode.
  for (uint32_t code : {0x0u, 0x41u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFDu,
                        0xFFFFu, 0x10000u, 0x1F600u, 0x10FFFFu}) {
    std::string out;
    tarn::appendUtf8(out, code);
    const size_t expected = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    EXPECT_EQ(out.size(), expected) << std::hex << code;
    EXPECT_TRUE(tarn::validUtf8(out)) << std::hex << code;
  }
  std::string smile;
  tarn::appendUtf8(smile, 0x1F600);
  // Validity alone would accept a wrong but well-formed character, so the bytes are compared.
  EXPECT_EQ(smile, "\xF0\x9F\x98\x80");
}

}  // namespace
