// layoutText: paragraphs and line ends, break choice, splitting inside words, line limits, bidi
// paragraphs and unusable options.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "bench/text/editor_labels.h"
#include "tests/text/fixtures.h"

namespace tarn::ui {
namespace {

using test::embeddedFonts;
using test::loadOrDie;
using Lines = std::vector<std::string>;

TextOptions options(float width, float size = 10) {
  TextOptions o;
  o.width = width;
  o.size = size;
  return o;
}

// The prebuilt font at size 10 (one pixel per unit): 'a' 7, 'b' 1, 'c' 2, ' ' 5, '.' 5, and
// U+0301 takes the advance of '?', 1.
TEST(Layout, Cases) {
  const BitmapFont font = test::prebuiltFont();
  const float wide = 1000;
  struct Case {
    const char* what;
    std::string text;
    TextOptions options;
    Lines lines;
    bool truncated;
  };
  auto limited = [](float width, uint32_t maxLines) {
    TextOptions o = options(width);
    o.maxLines = maxLines;
    return o;
  };
  const Case cases[] = {
      {"line feed ends with an empty line", "a\n", options(wide), {"a", ""}, false},
      {"CR LF is one break", "a\r\nb", options(wide), {"a", "b"}, false},
      {"lone CR", "a\rb", options(wide), {"a", "b"}, false},
      {"NEL", "a\xC2\x85" "b", options(wide), {"a", "b"}, false},
      {"VT and FF", "a\vb\fc", options(wide), {"a", "b", "c"}, false},
      {"two line feeds", "a\n\nb", options(wide), {"a", "", "b"}, false},
      {"tab lays out as a space", "a\tb", options(wide), {"a b"}, false},
      {"spaces around are dropped", "   ab  ", options(wide), {"ab"}, false},
      {"spaces only", "    ", options(wide), {""}, false},
      // "aa bb" is 7+7+5+1+1 = 21 wide; "aa bb cc" 30.
      {"greedy break", "aa bb cc", options(21), {"aa bb", "cc"}, false},
      {"spaces at the break stay out", "aa bb    cc", options(24), {"aa bb", "cc"}, false},
      // "abcabc" is 30 wide: split between graphemes, at least one to a line.
      {"word split", "abcabc", options(12), {"abc", "abc"}, false},
      {"accents stay on their letter", "a\xCC\x81" "a\xCC\x81" "a\xCC\x81", options(16),
       {"a\xCC\x81" "a\xCC\x81", "a\xCC\x81"}, false},
      // 'a' alone (7) is wider than 6: each 'a' still makes a line, then shortened to "."
      {"grapheme wider than the width", "aaa", options(6), {".", ".", "."}, true},
      {"line limit", "a\nb\nc", limited(wide, 2), {"a", "b..."}, true},
      {"line limit, shortened", "a\nbbbbbb\nc", limited(18, 2), {"a", "bbb..."}, true},
      {"line limit, only dots fit", "a\nbbbbbb\nc", limited(13, 2), {"a", ".."}, true},
      {"line limit above the count", "a\nb", limited(wide, 3), {"a", "b"}, false},
  };
  for (const Case& c : cases) {
    const TextLayout layout = layoutText(c.text, font, c.options);
    EXPECT_EQ(layout.lines, c.lines) << c.what;
    EXPECT_EQ(layout.truncated, c.truncated) << c.what;
    EXPECT_EQ(layout.directions.size(), layout.lines.size()) << c.what;
    EXPECT_EQ(layout.levels.size(), layout.lines.size()) << c.what;
    EXPECT_FLOAT_EQ(layout.height, layout.lineHeight * float(layout.lines.size())) << c.what;
    float widest = 0;
    for (const std::string& line : layout.lines) widest = std::max(widest, measureText(line, font, 10));
    EXPECT_FLOAT_EQ(layout.width, widest) << c.what;
  }
}

TEST(Layout, Options) {
  const BitmapFont font = test::prebuiltFont();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  TextOptions o = options(100, 20);
  TextLayout layout = layoutText("a", font, o);
  EXPECT_FLOAT_EQ(layout.lineHeight, 24);  // 0 means 1.2 x size
  EXPECT_FLOAT_EQ(layout.size, 20);
  o.lineHeight = 30;
  o.spacing = 1.5f;
  o.tabular = true;
  o.caps = 1;
  layout = layoutText("ab", font, o);
  EXPECT_EQ(layout.lines, Lines{"AB"});
  EXPECT_FLOAT_EQ(layout.lineHeight, 30);
  EXPECT_FLOAT_EQ(layout.spacing, 1.5f);
  EXPECT_TRUE(layout.tabular);
  EXPECT_FLOAT_EQ(layout.width, 2 * (font.glyphs['A'].advance + font.glyphs['B'].advance) + 3);

  struct Unusable {
    const char* what;
    std::string text;
    float width, size, lineHeight, spacing;
  };
  const Unusable cases[] = {
      {"empty text", "", 100, 10, 0, 0},      {"width 0", "a", 0, 10, 0, 0},
      {"width NaN", "a", nan, 10, 0, 0},      {"width infinite", "a", inf, 10, 0, 0},
      {"size 0", "a", 100, 0, 0, 0},          {"size NaN", "a", 100, nan, 0, 0},
      {"line height NaN", "a", 100, 10, nan, 0}, {"spacing infinite", "a", 100, 10, 0, inf},
  };
  for (const Unusable& c : cases) {
    TextOptions bad = options(c.width, c.size);
    bad.lineHeight = c.lineHeight;
    bad.spacing = c.spacing;
    const TextLayout empty = layoutText(c.text, font, bad);
    EXPECT_TRUE(empty.lines.empty()) << c.what;
    EXPECT_EQ(empty.height, 0) << c.what;
    EXPECT_EQ(empty.lineHeight, 0) << c.what;
  }
}

// Right-to-left paragraphs keep direction 2 and a level per code point on every line that was
// not shortened; a left-to-right paragraph beside it has direction 1 and no levels.
TEST(Layout, BidiParagraphs) {
  const BitmapFont font = loadOrDie(embeddedFonts()[0].bytes);
  const std::string hebrew =
      "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D 123 "
      "\xD7\x98\xD7\x95\xD7\x91 \xD7\x9E\xD7\x90\xD7\x95\xD7\x93";
  TextOptions o = options(60, 14);
  const TextLayout layout = layoutText(hebrew + "\nplain words here", font, o);
  ASSERT_GE(layout.lines.size(), 3u);
  size_t i = 0;
  for (; i < layout.lines.size() && layout.directions[i] == 2; ++i) {
    size_t codePoints = 0;
    for (size_t pos = 0; pos < layout.lines[i].size();) {
      readCodePoint(layout.lines[i], pos);
      ++codePoints;
    }
    EXPECT_EQ(layout.levels[i].size(), codePoints) << i;
    for (uint8_t level : layout.levels[i]) EXPECT_GE(level, 1) << i;
    EXPECT_LE(measureText(layout.lines[i], font, 14), 60.001f) << i;
  }
  EXPECT_GE(i, 2u);
  ASSERT_LT(i, layout.lines.size());
  EXPECT_EQ(layout.directions[i], 1);
  EXPECT_TRUE(layout.levels[i].empty());
  EXPECT_FALSE(layout.truncated);

  // A shortened right-to-left line loses its levels but keeps its direction.
  o.maxLines = 1;
  const TextLayout one = layoutText(hebrew, font, o);
  ASSERT_EQ(one.lines.size(), 1u);
  EXPECT_TRUE(one.truncated);
  EXPECT_EQ(one.directions[0], 2);
  EXPECT_TRUE(one.levels[0].empty());
  EXPECT_NE(one.lines[0].find("..."), std::string::npos);
}

// The help paragraph at several widths on the UI font: every line fits, breaks fall on spaces,
// and the lines give back the words in order.
TEST(Layout, HelpParagraph) {
  const BitmapFont font = loadOrDie(embeddedFonts()[0].bytes);
  const std::string text(bench::kHelpParagraph);
  for (const float width : {200.0f, 400.0f, 800.0f}) {
    const TextLayout layout = layoutText(text, font, options(width, 13));
    ASSERT_GT(layout.lines.size(), 1u);
    std::string joined;
    float widest = 0;
    for (const std::string& line : layout.lines) {
      const float w = measureText(line, font, 13);
      EXPECT_LE(w, width) << line;
      widest = std::max(widest, w);
      if (!joined.empty()) joined += ' ';
      joined += line;
      EXPECT_NE(line.front(), ' ');
      EXPECT_NE(line.back(), ' ');
    }
    EXPECT_EQ(joined, text) << width;
    EXPECT_FLOAT_EQ(layout.width, widest);
    // Greedy: the next line's first word would not have fitted on the line before.
    for (size_t i = 0; i + 1 < layout.lines.size(); ++i) {
      const std::string next = layout.lines[i + 1].substr(0, layout.lines[i + 1].find(' '));
      EXPECT_GT(measureText(layout.lines[i] + " " + next, font, 13), width) << layout.lines[i];
    }
  }
}

}  // namespace
}  // namespace tarn::ui
