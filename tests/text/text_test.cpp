// One line of text: decoding, uppercasing, tabular digits, kerning and spacing, bidi runs, carets
// and hits, measuring, ink centres and the shortened form with "...".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/count_allocations.h"
#include "tests/text/fixtures.h"

namespace tarn::ui {
namespace {

using test::embeddedFonts;
using test::loadOrDie;

TextStyle sized(float size) {
  TextStyle style;
  style.size = size;
  return style;
}

std::vector<uint32_t> glyphsOf(const TextLine& line) {
  std::vector<uint32_t> out;
  for (const LineGlyph& g : line.glyphs) out.push_back(g.glyph);
  return out;
}
std::vector<uint32_t> bytesOf(const TextLine& line) {
  std::vector<uint32_t> out;
  for (const LineGlyph& g : line.glyphs) out.push_back(g.byte);
  return out;
}

// Strict decoding on a prebuilt font, whose glyphs are the code points.
TEST(Text, DecodingShowsQuestionMarks) {
  const BitmapFont font = test::prebuiltFont();
  struct Case {
    const char* what;
    std::string text;
    std::vector<uint32_t> glyphs, bytes;
  };
  const Case cases[] = {
      {"bad lead then '('", "\xC3(", {'?', '('}, {0, 1}},
      {"overlong", "\xE0\x80\x80", {'?', '?', '?'}, {0, 1, 2}},
      {"tab", "a\tb", {'a', '?', 'b'}, {0, 1, 2}},
      {"C1 control, consumed whole", "\xC2\x85x", {'?', 'x'}, {0, 2}},
      {"surrogate", "\xED\xA0\x80", {'?', '?', '?'}, {0, 1, 2}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {'?', '?', '?', '?'}, {0, 1, 2, 3}},
      {"cut off", "a\xE2\x82", {'a', '?', '?'}, {0, 1, 2}},
      {"two-byte letter", "\xC3\xA9!", {0xE9, '!'}, {0, 2}},
      {"joiner is invisible", "a\xE2\x80\x8D" "b", {'a', 0, 'b'}, {0, 1, 4}},
  };
  for (const Case& c : cases) {
    TextLine line;
    shapeLine(c.text, font, sized(10), line);
    EXPECT_EQ(glyphsOf(line), c.glyphs) << c.what;
    EXPECT_EQ(bytesOf(line), c.bytes) << c.what;
  }
  // A code point above 255 missing from the map takes the advance of '?'; one below 256 without
  // a glyph has none.
  BitmapFont sparse = font;
  sparse.glyphs[0xE9] = {};
  EXPECT_EQ(measureText("\xE2\x82\xAC", sparse, 10), font.glyphs['?'].advance);
  EXPECT_EQ(measureText("\xC3\xA9", sparse, 10), 0);
}

TEST(Text, Uppercase) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"stra\xC3\x9F" "e", "STRA\xC3\x9F" "E"},  // ß stays
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},  // é
      {"\xC5\x93uvre", "\xC5\x92UVRE"},          // œ
      {"\xC3\xBF \xC3\xB7 \xC3\xBE", "\xC3\xBF \xC3\xB7 \xC3\x9E"},  // ÿ and ÷ stay, þ maps
      {"\xD0\xB0\xD0\xB1", "\xD0\xB0\xD0\xB1"},  // other scripts stay
      {"a\xC3(b\tc\x80", "A\xC3(B\tC\x80"},      // malformed and control bytes copied
  };
  for (const Case& c : cases) {
    std::string out;
    detail::uppercase(c.in, out);
    EXPECT_EQ(out, c.out) << c.in;
  }
  // Caps in a style uppercases before shaping and measuring.
  const BitmapFont font = test::prebuiltFont();
  TextStyle caps = sized(10);
  caps.caps = 1;
  TextLine line;
  shapeLine("ab", font, caps, line);
  EXPECT_EQ(glyphsOf(line), (std::vector<uint32_t>{'A', 'B'}));
  EXPECT_EQ(measureText("ab", font, caps), measureText("AB", font, 10));
}

// Tabular digits, kerning and letter spacing, on a prebuilt font at twice its size.
TEST(Text, TabularKerningSpacing) {
  BitmapFont font = test::prebuiltFont();  // advance of c: 1 + c % 7
  auto kerning = std::make_shared<std::unordered_map<uint64_t, float>>();
  (*kerning)[uint64_t('A') << 32 | 'V'] = -1.5f;
  (*kerning)[uint64_t('1') << 32 | '1'] = -0.5f;
  font.kerning = kerning;
  float widest = 0;
  for (char c = '0'; c <= '9'; ++c) widest = std::max(widest, font.glyphs[size_t(c)].advance);
  ASSERT_EQ(widest, 7);  // '0' and '7'

  TextStyle style = sized(20);  // scale 2
  TextLine line;
  shapeLine("AV", font, style, line);
  EXPECT_FLOAT_EQ(line.width, 2 * (font.glyphs['A'].advance + font.glyphs['V'].advance - 1.5f));
  EXPECT_FLOAT_EQ(line.glyphs[1].x, 2 * (font.glyphs['A'].advance - 1.5f));

  // '1' and '8' take the widest digit's advance, the '1' centred in it; digits do not kern.
  style.tabular = true;
  shapeLine("118", font, style, line);
  ASSERT_EQ(line.glyphs.size(), 3u);
  for (const LineGlyph& g : line.glyphs) EXPECT_FLOAT_EQ(g.advance, 2 * widest);
  EXPECT_FLOAT_EQ(line.glyphs[0].dx, (2 * widest - 2 * font.glyphs['1'].advance) / 2);
  EXPECT_FLOAT_EQ(line.width, 6 * widest);
  // A digit with a combining mark (two glyphs on one byte offset) keeps its own advance.
  const BitmapFont loaded = loadOrDie(embeddedFonts()[0].bytes);
  TextStyle tabular = sized(40);
  tabular.tabular = true;
  shapeLine("1\xCC\x81", loaded, tabular, line);
  ASSERT_EQ(line.glyphs.size(), 2u);
  EXPECT_EQ(line.glyphs[0].byte, line.glyphs[1].byte);
  EXPECT_FLOAT_EQ(line.glyphs[0].advance, loaded.glyphs['1'].advance);
  shapeLine("1", loaded, tabular, line);
  float loadedWidest = 0;
  for (char c = '0'; c <= '9'; ++c)
    loadedWidest = std::max(loadedWidest, loaded.glyphs[size_t(c)].advance);
  EXPECT_FLOAT_EQ(line.width, loadedWidest);

  // Letter spacing 2 after each cluster: 'ab' grows by 4; 'e' and a combining mark by 2.
  TextStyle spaced = sized(40);
  spaced.spacing = 2;
  EXPECT_FLOAT_EQ(measureText("ab", loaded, spaced), measureText("ab", loaded, 40) + 4);
  EXPECT_FLOAT_EQ(measureText("e\xCC\x81", loaded, spaced), measureText("e\xCC\x81", loaded, 40) + 2);
}

// Loaded fonts measure what HarfBuzz advances, scaled to the text size.
TEST(Text, WidthsAreHarfBuzzAdvances) {
  for (const auto& embedded : embeddedFonts()) {
    const BitmapFont font = loadOrDie(embedded.bytes);
    const test::HarfBuzzFont reference(embedded.bytes);
    for (const char* label : test::labels()) {
      float sum = 0;
      for (const ShapedGlyph& g : reference.shape(label, false, 13)) sum += g.advance;
      EXPECT_NEAR(measureText(label, font, 13), sum, 1e-3) << embedded.name << ": " << label;
    }
  }
}

// Carets and hits on a left-to-right, a right-to-left and a mixed line.
TEST(Text, CaretAndHit) {
  const BitmapFont font = loadOrDie(embeddedFonts()[0].bytes);
  TextLine line;
  shapeLine("abc", font, sized(20), line);
  EXPECT_EQ(line.caret(0), 0);
  EXPECT_FLOAT_EQ(line.caret(1), line.glyphs[1].x);
  EXPECT_FLOAT_EQ(line.caret(3), line.width);
  EXPECT_EQ(line.hit(-50, 3), 0u);
  EXPECT_EQ(line.hit(line.width + 50, 3), 3u);
  EXPECT_EQ(line.hit(line.glyphs[1].x + 0.1f, 3), 1u);
  EXPECT_EQ(line.hit(line.glyphs[1].x + line.glyphs[1].advance - 0.1f, 3), 2u);

  const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";  // four letters
  shapeLine(hebrew, font, sized(20), line);
  ASSERT_EQ(line.glyphs.size(), 4u);
  EXPECT_TRUE(line.glyphs[0].rtl);
  EXPECT_EQ(line.glyphs[0].byte, 6u);  // the last letter is on the left
  EXPECT_FLOAT_EQ(line.caret(0), line.width);
  EXPECT_FLOAT_EQ(line.caret(8), 0);
  EXPECT_EQ(line.hit(line.width + 50, 8), 0u);
  EXPECT_EQ(line.hit(-50, 8), 8u);

  // "ab " then Hebrew in a left-to-right paragraph: the Hebrew run sits right of the Latin.
  const std::string mixed = "ab \xD7\xA9\xD7\x9C";
  shapeLine(mixed, font, sized(20), line);
  ASSERT_EQ(line.glyphs.size(), 5u);
  EXPECT_FALSE(line.glyphs[0].rtl);
  EXPECT_TRUE(line.glyphs[3].rtl);
  EXPECT_EQ(line.glyphs[3].byte, 5u);
  EXPECT_FLOAT_EQ(line.caret(3), line.width);  // before the first Hebrew letter: its right edge
  EXPECT_EQ(line.caret(0), 0);
  TextLine empty;
  EXPECT_EQ(empty.caret(4), 0);
  EXPECT_EQ(empty.hit(4, 4), 0u);

  // Direction 2 turns a Latin line into one right-to-left paragraph.
  TextStyle rtl = sized(20);
  rtl.direction = Direction::RightToLeft;
  shapeLine("ab", font, rtl, line);
  EXPECT_FALSE(line.glyphs[0].rtl);  // Latin keeps its own direction inside
  EXPECT_FLOAT_EQ(line.caret(0), 0);
}

TEST(Text, InkCentre) {
  const BitmapFont font = loadOrDie(embeddedFonts()[0].bytes);
  const Glyph& h = font.glyphs['H'];
  const float centre = 13 * (h.inkTop + h.inkBottom) / 2 / 40;
  EXPECT_FLOAT_EQ(textInkCenter("xyz", font, 13), centre);
  EXPECT_FLOAT_EQ(textInkCenter("", font, 13), centre);
  EXPECT_FLOAT_EQ(textInkCenter("gq", font, 26), 2 * centre);
  // Without an 'H': the text's own ink, -1 when it has none.
  BitmapFont noH = test::prebuiltFont();  // ink 2..8 at size 10
  noH.glyphs['H'] = {};
  EXPECT_FLOAT_EQ(textInkCenter("ab", noH, 20), 10);
  EXPECT_EQ(textInkCenter("   ", noH, 20), -1);
  EXPECT_EQ(textInkCenter("", noH, 20), -1);
  BitmapFont none;
  none.size = 0;
  EXPECT_EQ(textInkCenter("ab", none, 20), -1);
}

// The shortened line: the longest grapheme prefix that fits with "...", never ending in a space.
TEST(Text, Ellipsize) {
  const BitmapFont loaded = loadOrDie(embeddedFonts()[0].bytes);
  const BitmapFont prebuilt = test::prebuiltFont();
  for (const BitmapFont* font : {&loaded, &prebuilt}) {
    const TextStyle style = sized(20);
    const std::string text = "Hello world";
    TextLine line, out;
    shapeLine(text, *font, style, line);
    const float dots = measureText("...", *font, style);
    const float hello = measureText("Hello", *font, style);
    std::string shortened;
    // Every width from "Hello ..." up to just under the whole line: never "Hello ...".
    for (float w = hello + dots; w < line.width; w += 0.5f) {
      detail::ellipsize(text, *font, style, line, w, shortened, out);
      EXPECT_EQ(shortened.find(" ..."), std::string::npos) << shortened;
      EXPECT_LE(out.width, w);
      EXPECT_FLOAT_EQ(out.width, measureText(shortened, *font, style));
    }
    detail::ellipsize(text, *font, style, line, hello + dots + 0.01f, shortened, out);
    EXPECT_EQ(shortened, "Hello...");
    detail::ellipsize(text, *font, style, line, line.width + dots, shortened, out);
    EXPECT_EQ(shortened, "Hello world...");
    // Too narrow for any prefix: the dots alone, and nothing below one dot.
    const float dot = measureText(".", *font, style);
    detail::ellipsize(text, *font, style, line, 2 * dot + 0.01f, shortened, out);
    EXPECT_EQ(shortened, "..");
    detail::ellipsize(text, *font, style, line, dot - 0.01f, shortened, out);
    EXPECT_EQ(shortened, "");
    EXPECT_TRUE(out.glyphs.empty());
    EXPECT_EQ(out.width, 0);
  }
  // Graphemes stay whole: "e" with its accent goes or stays together.
  const std::string accents = "e\xCC\x81" "e\xCC\x81" "e\xCC\x81" "e\xCC\x81";
  TextLine line, out;
  std::string shortened;
  shapeLine(accents, loaded, sized(20), line);
  detail::ellipsize(accents, loaded, sized(20), line, line.width - 1, shortened, out);
  EXPECT_EQ(shortened, "e\xCC\x81" "e\xCC\x81" "...");
}

// Steady use allocates nothing: measuring and shaping the labels a second time (fewer distinct
// runs than a cache generation holds).
TEST(Text, WarmMeasuringAllocatesNothing) {
  const BitmapFont font = loadOrDie(embeddedFonts()[0].bytes);
  TextLine line;
  TextStyle caps = sized(13);
  caps.caps = 1;
  auto frame = [&] {
    int i = 0;
    for (const char* label : test::labels()) {
      measureText(label, font, 13);
      if (++i < 60) measureText(label, font, caps);
      shapeLine(label, font, sized(11), line);
      textInkCenter(label, font, 13);
    }
  };
  frame();
  AllocationCount counted;
  frame();
  EXPECT_EQ(counted.made(), 0);
}

}  // namespace
}  // namespace tarn::ui
