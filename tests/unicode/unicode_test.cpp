// Edge cases of the UTF-8 decoder, the property lookups and the bidi, grapheme and line-break
// algorithms. The conformance files (unicode_conformance_test.cpp) cover the rules at large.

#include "tarn/ui/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarn/ui/unicode_data.h"
#include "tests/engine/count_allocations.h"
#include "tests/unicode/utf8.h"

namespace tarn::ui {
namespace {

using test::utf8;

constexpr char32_t kAlef = 0x05D0, kBet = 0x05D1;  // Hebrew letters (R)
constexpr char32_t kLRE = 0x202A, kRLE = 0x202B, kFSI = 0x2068, kPDI = 0x2069;

TEST(ReadCodePoint, DecodesStrictlyOneByteOnAFault) {
  struct Step {
    char32_t c;
    size_t pos;  // after the call
  };
  struct Case {
    std::string bytes;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"\xC3\xA9", {{0xE9, 2}}},
      {"A\xF0\x9F\x98\x80", {{'A', 1}, {0x1F600, 5}}},
      {"\xEF\xBF\xBF", {{0xFFFF, 3}}},
      {"\xC0\xAF", {{'?', 1}, {'?', 2}}},                              // overlong
      {"\xED\xA0\x80", {{'?', 1}, {'?', 2}, {'?', 3}}},                // surrogate
      {"\xF4\x90\x80\x80", {{'?', 1}, {'?', 2}, {'?', 3}, {'?', 4}}},  // above U+10FFFF
      {"\x80", {{'?', 1}}},                                            // lone continuation
      {"\xF5\x80", {{'?', 1}, {'?', 2}}},                              // never a lead byte
      {"\xE2\x82", {{'?', 1}, {'?', 2}}},                              // cut off by the end
      {"\xE2(\xA9", {{'?', 1}, {'(', 2}, {'?', 3}}},                   // bad continuation
      {"\t\n\x7F", {{'?', 1}, {'?', 2}, {'?', 3}}},                    // controls
      {"\xC2\x85x", {{'?', 2}, {'x', 3}}},                             // C1 control, whole sequence
  };
  for (const Case& c : cases) {
    size_t pos = 0;
    std::vector<std::pair<char32_t, size_t>> got, expected;
    while (pos < c.bytes.size()) {
      char32_t cp = readCodePoint(c.bytes, pos);
      got.emplace_back(cp, pos);
    }
    for (const Step& s : c.steps) expected.emplace_back(s.c, s.pos);
    EXPECT_EQ(got, expected) << testing::PrintToString(c.bytes);
  }
}

TEST(UnicodeProperties, ClassesMirrorsAndInvisibles) {
  EXPECT_EQ(bidiClass(0x1FAEA), static_cast<int>(BidiClass::ON));  // new in Unicode 17.0
  EXPECT_EQ(bidiClass(0x0897), static_cast<int>(BidiClass::NSM));
  EXPECT_EQ(bidiClass(0x0660), static_cast<int>(BidiClass::AN));
  EXPECT_EQ(bidiClass(0x05FF), static_cast<int>(BidiClass::R));  // unassigned, Hebrew block
  EXPECT_EQ(bidiClass(0x10FFFF), static_cast<int>(BidiClass::BN));
  EXPECT_EQ(bidiClass(0xFFFFFFFF), bidiClass(0x10FFFF));  // past the range

  EXPECT_EQ(mirrored(U'('), U')');
  EXPECT_EQ(mirrored(U'»'), U'«');
  EXPECT_EQ(mirrored(U'a'), U'a');
  // Every pair is listed both ways, and every bracket pair is a mirror pair.
  for (const auto& [c, mirror] : unicode_data::mirrors) {
    EXPECT_EQ(mirrored(mirror), c) << std::hex << uint32_t{c};
  }
  for (const auto& [open, close] : unicode_data::brackets) {
    EXPECT_EQ(mirrored(open), close) << std::hex << uint32_t{open};
    EXPECT_EQ(bidiClass(open), static_cast<int>(BidiClass::ON));
  }

  for (char32_t c : {0x034F, 0x200D, 0x200F, 0x202E, 0x2066, 0xFE0F, 0xE01EF}) {
    EXPECT_TRUE(invisible(c)) << std::hex << uint32_t{c};
  }
  for (char32_t c : {0x200B, 0x2010, 0x2065, 0xFE10, 0xE01F0, 0x20}) {
    EXPECT_FALSE(invisible(c)) << std::hex << uint32_t{c};
  }
}

TEST(NeedsBidi, OnlyRightToLeftOrArabicNumbers) {
  const std::pair<std::u32string, bool> cases[] = {
      {U"Latin text, 42!", false},
      {U"Ελληνικά и кириллица", false},
      {U"中文テキスト 😀👍🏽", false},
      {U"abc \u202A def \u2066", false},  // LRE, LRI
      {U"abc \u05D0", true},              // one Hebrew letter
      {U"\u0627", true},                  // Arabic letter
      {U"\u0661", true},                  // Arabic-Indic digit (AN)
      {U"x\u202Ey", true},                // RLO
      {U"x\u2068y", true},                // FSI
      {U"", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(needsBidi(text), expected) << utf8(std::vector<char32_t>(text.begin(), text.end()));
  }
}

std::vector<uint8_t> levelsOf(std::span<const char32_t> text, Direction direction,
                              uint8_t* paragraphLevel = nullptr) {
  BidiParagraph p = resolveBidi(text, direction);
  if (paragraphLevel) *paragraphLevel = p.level;
  EXPECT_EQ(p.levels.size(), text.size());
  return p.levels;
}

TEST(ResolveBidi, ParagraphLevelsAndNumbers) {
  uint8_t level = 9;
  EXPECT_EQ(levelsOf(std::u32string_view(U"abc"), Direction::Auto, &level),
            (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(level, 0);

  // Hebrew word, space, digits: the digits sit one level up inside the right-to-left text.
  std::u32string hebrew = {kAlef, kBet, U' ', U'1', U'2', U'3'};
  EXPECT_EQ(levelsOf(hebrew, Direction::Auto, &level), (std::vector<uint8_t>{1, 1, 1, 2, 2, 2}));
  EXPECT_EQ(level, 1);

  // Auto skips isolates when it looks for the first strong character.
  std::u32string isolated = {0x2067, kAlef, kPDI, U'a'};
  levelsOf(isolated, Direction::Auto, &level);
  EXPECT_EQ(level, 0);
  levelsOf(std::u32string_view(U"123 !"), Direction::Auto, &level);
  EXPECT_EQ(level, 0);
  levelsOf(std::u32string_view(U"abc"), Direction::RightToLeft, &level);
  EXPECT_EQ(level, 1);

  BidiParagraph empty = resolveBidi({}, Direction::RightToLeft);
  EXPECT_EQ(empty.level, 1);
  EXPECT_TRUE(empty.levels.empty());
}

TEST(ResolveBidi, IsolatesAndDepthLimit) {
  // An FSI whose content starts right to left isolates at an odd level.
  std::u32string fsi = {U'a', kFSI, kAlef, U'b', kPDI, U'c'};
  EXPECT_EQ(levelsOf(fsi, Direction::LeftToRight), (std::vector<uint8_t>{0, 0, 1, 2, 0, 0}));

  // Each LRE raises the level by two: the 62nd reaches 124, the 63rd would need 126 and, like
  // any after it, does nothing; an RLE still fits at 125.
  auto nested = [](int lre, std::u32string tail) {
    std::u32string text(static_cast<size_t>(lre), kLRE);
    return text + tail;
  };
  EXPECT_EQ(levelsOf(nested(61, U"a"), Direction::LeftToRight).back(), 122);
  EXPECT_EQ(levelsOf(nested(62, U"a"), Direction::LeftToRight).back(), 124);
  EXPECT_EQ(levelsOf(nested(63, U"a"), Direction::LeftToRight).back(), 124);
  EXPECT_EQ(levelsOf(nested(80, U"a"), Direction::LeftToRight).back(), 124);
  EXPECT_EQ(levelsOf(nested(62, {kRLE, kAlef}), Direction::LeftToRight).back(), 125);
  // Removed characters at the start take the level of the first kept one.
  EXPECT_EQ(levelsOf(nested(2, U"a"), Direction::LeftToRight), (std::vector<uint8_t>{4, 4, 4}));
}

TEST(ResolveBidi, BracketPairs) {
  // In a right-to-left paragraph the parentheses between and around Latin letters are L; as
  // plain neutrals the closing one would take the paragraph's direction before the end.
  EXPECT_EQ(levelsOf(std::u32string_view(U"a(b)"), Direction::RightToLeft),
            (std::vector<uint8_t>{2, 2, 2, 2}));
  // A bracket pair compares U+2329 and U+3009 as one pair; nonspacing marks follow a bracket.
  EXPECT_EQ(levelsOf(std::u32string_view(U"a\u2329b\u3009\u0301"), Direction::RightToLeft),
            (std::vector<uint8_t>{2, 2, 2, 2, 2}));
  // Pairing stops at the 64th unclosed opening bracket of a sequence.
  auto opened = [](size_t count) { return U"a" + std::u32string(count, U'(') + U"b)"; };
  EXPECT_EQ(levelsOf(opened(63), Direction::RightToLeft).back(), 2);
  EXPECT_EQ(levelsOf(opened(64), Direction::RightToLeft).back(), 1);
}

TEST(LineLevels, SeparatorsAndTrailingWhiteSpaceTakeTheParagraphLevel) {
  struct Case {
    std::u32string text;
    Direction direction;
    size_t first, end;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      // Trailing spaces of an embedded left-to-right stretch in a right-to-left paragraph.
      {{kLRE, U'a', U' ', U' '}, Direction::RightToLeft, 0, 4, {2, 2, 1, 1}},
      // A tab between Hebrew letters.
      {{kAlef, U'\t', kBet}, Direction::LeftToRight, 0, 3, {1, 0, 1}},
      // A line that ends inside the paragraph: its last space is trailing for that line only.
      {{U'a', U' ', kAlef, U' ', kBet, U' ', U'c'}, Direction::LeftToRight, 0, 4, {0, 0, 1, 0}},
      {{U'a', U' ', kAlef, U' ', kBet, U' ', U'c'}, Direction::LeftToRight, 2, 5, {1, 1, 1}},
      // Spaces before a tab, and an end past the paragraph.
      {{kAlef, U' ', U' ', U'\t', kBet}, Direction::LeftToRight, 0, 99, {1, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    BidiParagraph p = resolveBidi(c.text, c.direction);
    std::vector<uint8_t> out;
    lineLevels(c.text, p, c.first, c.end, out);
    EXPECT_EQ(out, c.expected) << utf8(std::vector<char32_t>(c.text.begin(), c.text.end()));
  }
}

TEST(VisualRuns, RunsLeftToRight) {
  auto runs = [](std::vector<uint8_t> levels, size_t offset) {
    std::vector<BidiRun> out = {{7, 8, 9}};  // cleared first
    visualRuns(levels, offset, out);
    std::vector<std::tuple<size_t, size_t, int>> flat;
    for (const BidiRun& r : out) flat.emplace_back(r.start, r.end, r.level);
    return flat;
  };
  using R = std::vector<std::tuple<size_t, size_t, int>>;
  EXPECT_EQ(runs({0, 0, 1, 1, 0}, 0), (R{{0, 2, 0}, {2, 4, 1}, {4, 5, 0}}));
  EXPECT_EQ(runs({1, 1, 2, 2, 1}, 10), (R{{14, 15, 1}, {12, 14, 2}, {10, 12, 1}}));
  EXPECT_EQ(runs({0, 2, 2, 0}, 0), (R{{0, 1, 0}, {1, 3, 2}, {3, 4, 0}}));  // nothing odd
  EXPECT_EQ(runs({1, 3, 2, 1}, 0), (R{{3, 4, 1}, {1, 2, 3}, {2, 3, 2}, {0, 1, 1}}));
  EXPECT_EQ(runs({}, 0), R{});
}

TEST(Graphemes, ClusterBoundaries) {
  struct Case {
    std::string text;
    std::vector<size_t> boundaries;  // after the start
  };
  const Case cases[] = {
      {"ab", {1, 2}},
      {"\r\n\n", {2, 3}},                                         // CR LF, then LF
      {"e\xCC\x81x", {3, 4}},                                     // e + combining acute
      {utf8({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}), {18}},  // family joined by ZWJ
      {utf8({0x1F1E9, 0x1F1EA, 0x1F1EB, 0x1F1F7}), {8, 16}},      // two flags
      {utf8({0x1F1E9, 0x1F1EA, 0x1F1EB}), {8, 12}},
      {utf8({0x0915, 0x094D, 0x0937}), {9}},  // Devanagari conjunct
      {utf8({0x0915, 0x094D, 0x200D, 0x0937, 0x0915}), {12, 15}},
      {utf8({0x1100, 0x1161, 0x11A8}), {9}},  // Hangul L V T
      {utf8({0x1F44D, 0x1F3FD}), {8}},        // emoji and skin tone
      {"a\x80\x80"
       "b",
       {1, 2, 3, 4}},         // malformed bytes
      {"a\xE2\x82", {1, 3}},  // cut off: runs to the end
      {"\xE2\x82(", {1, 2, 3}},
      {"\xCC\x81", {2}},           // mark at the start
      {"a\t\xCC\x81", {1, 2, 4}},  // control, then mark
  };
  for (const Case& c : cases) {
    std::vector<size_t> forward;
    for (size_t pos = 0; pos < c.text.size();) forward.push_back(pos = nextGrapheme(c.text, pos));
    EXPECT_EQ(forward, c.boundaries) << testing::PrintToString(c.text);
  }
  EXPECT_EQ(nextGrapheme("ab", 2), 2u);
  EXPECT_EQ(nextGrapheme("ab", 99), 2u);
}

TEST(Graphemes, PreviousBoundary) {
  std::string text = "a" + utf8({0x1F468, 0x200D, 0x1F469}) + "b";  // 1 + 11 + 1 bytes
  EXPECT_EQ(previousGrapheme(text, 0), 0u);
  EXPECT_EQ(previousGrapheme(text, 1), 0u);
  EXPECT_EQ(previousGrapheme(text, 5), 1u);  // inside the first emoji
  EXPECT_EQ(previousGrapheme(text, 12), 1u);
  EXPECT_EQ(previousGrapheme(text, 13), 12u);
  EXPECT_EQ(previousGrapheme(text, 99), 12u);
  EXPECT_EQ(previousGrapheme("", 3), 0u);
}

TEST(LineBreaks, Opportunities) {
  using enum LineBreak;
  struct Case {
    std::u32string text;
    std::vector<LineBreak> expected;
  };
  const Case cases[] = {
      {U"a b", {Prohibited, Prohibited, Allowed, Mandatory}},
      {U"a\nb", {Prohibited, Prohibited, Mandatory, Mandatory}},
      {U"a\r\nb", {Prohibited, Prohibited, Prohibited, Mandatory, Mandatory}},
      {U"a \u0301b", {Prohibited, Prohibited, Allowed, Prohibited, Mandatory}},  // mark as AL
      {U"a\u0301 b", {Prohibited, Prohibited, Prohibited, Allowed, Mandatory}},
      {U"(12)", {Prohibited, Prohibited, Prohibited, Prohibited, Mandatory}},
      {U"100% x", {Prohibited, Prohibited, Prohibited, Prohibited, Prohibited, Allowed, Mandatory}},
      {U"中文", {Prohibited, Allowed, Mandatory}},
      {U"a-b", {Prohibited, Prohibited, Allowed, Mandatory}},
      {U"-1", {Prohibited, Prohibited, Mandatory}},
      {U"a\u200Bb", {Prohibited, Prohibited, Allowed, Mandatory}},  // zero-width space
      {U"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7",
       {Prohibited, Prohibited, Allowed, Prohibited, Mandatory}},
      {U"", {Mandatory}},
  };
  std::vector<LineBreak> out;
  for (const Case& c : cases) {
    lineBreaks(c.text, out);
    EXPECT_EQ(out, c.expected) << utf8(std::vector<char32_t>(c.text.begin(), c.text.end()));
  }
}

// Once the per-thread scratch has grown, the calls allocate nothing but their result vectors.
TEST(UnicodeAllocations, SteadyStateAllocatesOnlyResults) {
  std::u32string text = U"abc \u05D0\u05D1 (12) \u2067x[y]\u2069 \u202Bz\u202C \U0001F468\u200D";
  for (int i = 0; i < 6; ++i) text += text;
  const std::string bytes = utf8(std::vector<char32_t>(text.begin(), text.end()));
  std::vector<LineBreak> breaks;
  std::vector<uint8_t> levels;
  std::vector<BidiRun> runs;
  auto everything = [&] {
    BidiParagraph para = resolveBidi(text, Direction::Auto);
    lineLevels(text, para, 0, text.size(), levels);
    visualRuns(levels, 0, runs);
    lineBreaks(text, breaks);
    size_t clusters = 0;
    for (size_t pos = 0; pos < bytes.size(); pos = nextGrapheme(bytes, pos)) ++clusters;
    EXPECT_EQ(previousGrapheme(bytes, bytes.size()), bytes.size() - 7);  // the man and the ZWJ
    return clusters + needsBidi(text);
  };
  everything();

  AllocationCount counted;
  everything();
  EXPECT_EQ(counted.made(), 1);  // the paragraph's levels
}

}  // namespace
}  // namespace tarn::ui
