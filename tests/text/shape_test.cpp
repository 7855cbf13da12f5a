// The font source's shaping: against HarfBuzz called directly, runs across faces and scripts,
// control characters and malformed bytes, and the two-generation cache of shaped runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarn/ui/font_source.h"
#include "tests/text/fixtures.h"

namespace tarn::ui {
namespace {

using test::embeddedFonts;
using test::HarfBuzzFont;
using test::loadOrDie;
using test::shapeCalls;

std::vector<ShapedGlyph> shapeAll(const GlyphSource& source, std::string_view text, bool rtl) {
  std::vector<ShapedGlyph> out;
  source.shape(text, 0, text.size(), rtl, out);
  return out;
}

uint32_t faceOf(const ShapedGlyph& g) { return g.glyph >> GlyphSource::kGlyphIndexBits; }

void expectSameGlyphs(const std::vector<ShapedGlyph>& ours, const std::vector<ShapedGlyph>& theirs,
                      uint32_t face, const std::string& what) {
  ASSERT_EQ(ours.size(), theirs.size()) << what;
  for (size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(what + ", glyph " + std::to_string(i));
    EXPECT_EQ(ours[i].glyph, GlyphSource::glyphKey(face, theirs[i].glyph));
    EXPECT_EQ(ours[i].cluster, theirs[i].cluster);
    EXPECT_FLOAT_EQ(ours[i].advance, theirs[i].advance);
    EXPECT_FLOAT_EQ(ours[i].dx, theirs[i].dx);
    EXPECT_FLOAT_EQ(ours[i].dy, theirs[i].dy);
  }
}

// Single-face, single-script strings give what hb_shape gives: glyphs, byte clusters, advances
// and offsets scaled by size / units per em.
TEST(Shape, MatchesHarfBuzz) {
  struct Case {
    size_t font;  // index in embeddedFonts()
    const char* text;
    bool rtl;
  };
  const Case cases[] = {
      {0, "AVATAR WAVE Ta To Yo", false},                                   // kerning
      {0, "office ffi fl", false},                                          // ligatures
      {0, "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD9\x83", true},  // Arabic joining
      {0, "\xD7\xA9\xD7\x81\xD6\xB8\xD7\x9C\xD7\x95\xD6\xB9\xD7\x9D", true},  // Hebrew points
      {0, "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t \xE1\xBB\x9F \xC4\x91\xC3\xA2y", false},  // stacked
      {1, "Formant Choir", false},
      {1, "AVA Ty", false},
      {2, "quenz LFO 1/8T", false},
      {2, "To Wa", false},
  };
  for (const Case& c : cases) {
    const auto& embedded = embeddedFonts()[c.font];
    const BitmapFont font = loadOrDie(embedded.bytes, 40);
    const HarfBuzzFont reference(embedded.bytes);
    expectSameGlyphs(shapeAll(*font.source, c.text, c.rtl), reference.shape(c.text, c.rtl, 40), 0,
                     std::string(embedded.name) + ": " + c.text);
  }
  // The labels, in each font.
  for (const auto& embedded : embeddedFonts()) {
    const BitmapFont font = loadOrDie(embedded.bytes, 40);
    const HarfBuzzFont reference(embedded.bytes);
    for (const char* label : test::labels())
      expectSameGlyphs(shapeAll(*font.source, label, false), reference.shape(label, false, 40), 0,
                       std::string(embedded.name) + ": " + label);
  }
}

// A run cut out of an Arabic word keeps the forms its neighbours give it; the same bytes shaped
// alone take isolated forms.
TEST(Shape, RunCutFromArabicWordKeepsContext) {
  const BitmapFont font = loadOrDie(embeddedFonts()[0].bytes);
  const std::string word = "\xD8\xA8\xD8\xAD\xD8\xB1\xD8\xA8";  // four joining letters
  const std::vector<ShapedGlyph> whole = shapeAll(*font.source, word, true);
  std::vector<ShapedGlyph> middle;
  font.source->shape(word, 2, 6, true, middle);  // the second and third letters
  ASSERT_EQ(middle.size(), 2u);
  for (const ShapedGlyph& g : middle) {
    bool found = false;
    for (const ShapedGlyph& w : whole)
      if (w.cluster == g.cluster) {
        EXPECT_EQ(w.glyph, g.glyph) << "cluster " << g.cluster;
        found = true;
      }
    EXPECT_TRUE(found);
  }
  const std::string alone = word.substr(2, 4);
  const std::vector<ShapedGlyph> isolated = shapeAll(*font.source, alone, true);
  ASSERT_EQ(isolated.size(), 2u);
  EXPECT_TRUE(isolated[0].glyph != middle[0].glyph || isolated[1].glyph != middle[1].glyph);
}

// Quicksand first, DejaVu as its fallback: a grapheme goes whole to the first face that has all
// its visible code points; joiners never decide.
TEST(Shape, FallbackChoosesFacePerGrapheme) {
  BitmapFont title = loadOrDie(embeddedFonts()[1].bytes);
  const BitmapFont ui = loadOrDie(embeddedFonts()[0].bytes, 40, 6, title.source->atlas());
  const auto before = title.source;
  ASSERT_TRUE(addFallback(title, ui));
  EXPECT_NE(title.source, before);
  EXPECT_EQ(detail::faceCount(*title.source), 2u);
  EXPECT_EQ(detail::faceCount(*before), 1u);  // other copies keep the old source

  struct Case {
    const char* what;
    const char* text;
    bool rtl;
    std::vector<uint32_t> faces;  // per glyph, in visual order
  };
  const Case cases[] = {
      {"Latin stays in the title face", "ab", false, {0, 0}},
      {"Hebrew goes to the fallback", "\xD7\xA9\xD7\x9C", true, {1, 1}},
      // U+0330 is missing from Quicksand: 'a' and its mark both go to DejaVu.
      {"base and a mark the title face lacks", "b" "a\xCC\xB0" "c", false, {0, 1, 1, 0}},
      // U+200D is in neither rule: 'a', ZWJ and 'b' stay with Quicksand.
      {"joiner does not decide", "a\xE2\x80\x8D" "b", false, {0, 0, 0}},
      {"a lone joiner takes face 0", "\xE2\x80\x8D", false, {0}},
  };
  for (const Case& c : cases) {
    const std::vector<ShapedGlyph> glyphs = shapeAll(*title.source, c.text, c.rtl);
    std::vector<uint32_t> faces;
    for (const ShapedGlyph& g : glyphs) faces.push_back(faceOf(g));
    // HarfBuzz may drop or keep a zero-width joiner glyph; compare where it keeps them all.
    if (faces.size() == c.faces.size())
      EXPECT_EQ(faces, c.faces) << c.what;
    else
      for (uint32_t f : faces) EXPECT_EQ(f, c.faces.front()) << c.what;
  }

  // Latin then Hebrew right to left: two runs, shaped in reversed order, glyphs left to right.
  const std::string mixed = "ab \xD7\xA9\xD7\x9C";
  const std::vector<ShapedGlyph> glyphs = shapeAll(*title.source, mixed, true);
  ASSERT_FALSE(glyphs.empty());
  EXPECT_EQ(faceOf(glyphs.front()), 1u);  // the Hebrew run comes first, on the left
  EXPECT_EQ(faceOf(glyphs.back()), 0u);
}

// Control characters and malformed bytes shape as the face's '?', with its advance, so that
// widths match what is drawn.
TEST(Shape, ControlsAndMalformedBytesShowAsQuestionMarks) {
  const BitmapFont font = loadOrDie(embeddedFonts()[0].bytes);
  const std::vector<ShapedGlyph> question = shapeAll(*font.source, "?", false);
  ASSERT_EQ(question.size(), 1u);
  struct Case {
    const char* what;
    std::string text;
    std::vector<uint32_t> questionAt;  // clusters that must show '?'
  };
  const Case cases[] = {
      {"tab", "a\tb", {1}},
      {"line feed and DEL", std::string("a\n\x7F"), {1, 2}},
      {"C1 control", "a\xC2\x85", {1}},
      {"bad lead byte then '('", "\xC3(", {0}},
      {"overlong", "\xE0\x80\x80", {0, 1, 2}},
      {"NUL", std::string("x\0y", 3), {1}},
  };
  for (const Case& c : cases) {
    const std::vector<ShapedGlyph> glyphs = shapeAll(*font.source, c.text, false);
    for (uint32_t cluster : c.questionAt) {
      bool found = false;
      for (const ShapedGlyph& g : glyphs)
        if (g.cluster == cluster) {
          found = true;
          EXPECT_EQ(g.glyph, question[0].glyph) << c.what << " at " << cluster;
          EXPECT_FLOAT_EQ(g.advance, question[0].advance) << c.what;
        }
      EXPECT_TRUE(found) << c.what << ": no glyph at " << cluster;
    }
  }
  EXPECT_FLOAT_EQ(measureText("a\tb", font, 20), measureText("a?b", font, 20));
}

// Counting hb_shape: a repeated run shapes nothing; context within 20 bytes makes a new run;
// the 257th run starts a new generation, and a run of the previous generation comes back without
// shaping, while one two generations old is shaped again.
TEST(Shape, RunCache) {
  const BitmapFont font = loadOrDie(embeddedFonts()[0].bytes);
  const GlyphSource& source = *font.source;

  const std::string text = "prefix Cutoff suffix";
  std::vector<ShapedGlyph> first, again;
  long calls = shapeCalls();
  source.shape(text, 7, 13, false, first);
  EXPECT_EQ(shapeCalls() - calls, 1);
  source.shape(text, 7, 13, false, again);
  EXPECT_EQ(shapeCalls() - calls, 1);
  ASSERT_EQ(first.size(), again.size());
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].cluster, again[i].cluster);
  EXPECT_EQ(first[0].cluster, 7u);

  // The same bytes in another context shape anew, and so does the other direction; the same
  // run with the same 20 bytes either side hits at any offset.
  std::vector<ShapedGlyph> other;
  source.shape("prefiX Cutoff suffix", 7, 13, false, other);
  EXPECT_EQ(shapeCalls() - calls, 2);
  other.clear();
  source.shape(text, 7, 13, true, other);
  EXPECT_EQ(shapeCalls() - calls, 3);
  const std::string context = "0123456789abcdefghij" "Cutoff" "klmnopqrstuvwxyz0123";
  other.clear();
  source.shape(context, 20, 26, false, other);
  EXPECT_EQ(shapeCalls() - calls, 4);
  std::vector<ShapedGlyph> shifted;
  source.shape("ZZZZ" + context + "YYYY", 24, 30, false, shifted);
  EXPECT_EQ(shapeCalls() - calls, 4);
  ASSERT_EQ(shifted.size(), other.size());
  for (size_t i = 0; i < other.size(); ++i) EXPECT_EQ(shifted[i].cluster, other[i].cluster + 4);

  // Generations: 256 new runs fill `current` (3 are there already).
  const BitmapFont fresh = loadOrDie(embeddedFonts()[0].bytes);
  auto run = [&](int i) {
    std::vector<ShapedGlyph> out;
    const std::string s = "run " + std::to_string(i);
    fresh.source->shape(s, 0, s.size(), false, out);
  };
  calls = shapeCalls();
  for (int i = 0; i < 256; ++i) run(i);
  EXPECT_EQ(shapeCalls() - calls, 256);
  run(256);  // rotates: runs 0..255 become the previous generation
  EXPECT_EQ(shapeCalls() - calls, 257);
  run(0);  // back from the previous generation without shaping
  run(5);
  EXPECT_EQ(shapeCalls() - calls, 257);
  for (int i = 1000; i < 1253; ++i) run(i);  // current: 256, 0, 5 and 253 new = 256
  run(2000);                                 // rotates again: runs 1..255 but 5 are gone
  calls = shapeCalls();
  run(0);
  run(1000);
  EXPECT_EQ(shapeCalls() - calls, 0);
  run(1);
  EXPECT_EQ(shapeCalls() - calls, 1);

  // A frame of the editor's labels measured twice: the second frame shapes nothing.
  const BitmapFont labelsFont = loadOrDie(embeddedFonts()[0].bytes);
  for (const char* label : test::labels()) measureText(label, labelsFont, 13);
  calls = shapeCalls();
  for (const char* label : test::labels()) measureText(label, labelsFont, 13);
  EXPECT_EQ(shapeCalls() - calls, 0);
}

// Scripts decide runs: digits between two scripts join the run before them, and a text of spaces
// shapes as one run.
TEST(Shape, ScriptRuns) {
  const BitmapFont font = loadOrDie(embeddedFonts()[0].bytes);
  const long calls = shapeCalls();
  shapeAll(*font.source, "   ", false);
  EXPECT_EQ(shapeCalls() - calls, 1);
  shapeAll(*font.source, "abc 123 \xD0\xB0\xD0\xB1", false);  // Latin with digits, Cyrillic
  EXPECT_EQ(shapeCalls() - calls, 3);
  shapeAll(*font.source, "abc 123", false);
  EXPECT_EQ(shapeCalls() - calls, 4);
}

}  // namespace
}  // namespace tarn::ui
