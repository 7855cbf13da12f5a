// Caret movement against ICU (72, Unicode 15): stepping a text field's caret visits exactly ICU's
// grapheme boundaries, Left and Right follow ICU's paragraph direction, the caret's x runs
// against the bytes in right-to-left text, and every pointer position lands on a boundary.
#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/ubidi.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/controls/fixtures.h"

namespace tarn::ui::test {
namespace {

// ICU's extended grapheme cluster boundaries as UTF-8 byte offsets, 0 and the end included.
std::vector<size_t> icuBoundaries(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  UText* ut = utext_openUTF8(nullptr, text.data(), int64_t(text.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  it->setText(ut, status);
  std::vector<size_t> out;
  for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next())
    out.push_back(size_t(b));
  utext_close(ut);
  return out;
}

// ICU's direction of the first strong character; none reads as left to right.
bool icuRightToLeft(const std::string& text) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  return ubidi_getBaseDirection(u.getBuffer(), u.length()) == UBIDI_RTL;
}

const std::string kTexts[] = {
    "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",                          // שלום
    "\xD7\xA9\xD6\xB8\xD7\x81\xD7\x9C\xD7\x95\xD6\xB9\xD7\x9D",  // שָׁלוֹם, with points
    "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7",                  // مرحبا
    "\xD9\x85\xD9\x8E\xD8\xB1\xD9\x92\xD8\xAD\xD9\x8E\xD8\xA8\xD9\x8B\xD8\xA7",  // with harakat
    "hello",
    "e\xCC\x81le\xCC\x80ve a\xCC\x8A\xCC\x81",           // combining marks, two on one letter
    "abc \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",              // Latin first
    "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D abc",              // Hebrew first
    "123 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",              // digits are weak: Hebrew decides
    "2024",                                              // no strong character
    "\xD9\xA1\xD9\xA2\xD9\xA3",                          // Arabic-Indic digits only
    "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 42 abc",           // Arabic, digits, Latin
    "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB",  // a flag and a lone indicator
    "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB x",    // a ZWJ sequence
};

struct Field {
  Controls ui;
  Control field;
  explicit Field(const std::string& text) {
    field.kind = ControlKind::TextField;
    field.text = text;
    ui.begin(800, 100, uiFont());
    ui.add(field, {20, 0, 700, 40});
    ui.end();
    ui.focus(&field);
  }
};

TEST(ControlsBidi, StepsVisitIcuBoundariesInTheTextsDirection) {
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text);
    const std::vector<size_t> expected = icuBoundaries(text);
    const bool rtl = icuRightToLeft(text);
    Field f(text);
    // Forward from 0 is Left in right-to-left text, Right otherwise.
    const Key forward = rtl ? Key::Left : Key::Right;
    const Key backward = rtl ? Key::Right : Key::Left;
    std::vector<size_t> seen{f.field.caret};
    for (size_t i = 0; i < text.size() + 1 && f.field.caret < text.size(); ++i) {
      ASSERT_TRUE(f.ui.key(forward, true, false, false));
      seen.push_back(f.field.caret);
    }
    EXPECT_EQ(seen, expected);
    std::vector<size_t> back{f.field.caret};
    for (size_t i = 0; i < text.size() + 1 && f.field.caret > 0; ++i) {
      f.ui.key(backward, true, false, false);
      back.insert(back.begin(), f.field.caret);
    }
    EXPECT_EQ(back, expected);
  }
}

TEST(ControlsBidi, HebrewLeftVisitsEachLetter) {
  Field f("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D");
  std::vector<size_t> seen{0};
  float lastX = f.ui.caretX(f.field);
  for (int i = 0; i < 4; ++i) {
    f.ui.key(Key::Left, true, false, false);
    seen.push_back(f.field.caret);
    const float x = f.ui.caretX(f.field);
    EXPECT_LT(x, lastX) << "the caret's x falls as it moves forward through the bytes";
    lastX = x;
  }
  EXPECT_EQ(seen, (std::vector<size_t>{0, 2, 4, 6, 8}));
}

TEST(ControlsBidi, CaretXFallsForwardThroughRightToLeftText) {
  for (const std::string& text : {kTexts[0], kTexts[1], kTexts[2], kTexts[3]}) {
    SCOPED_TRACE(text);
    Field f(text);
    float lastX = 1e9f;
    for (size_t b : icuBoundaries(text)) {
      f.field.caret = f.field.anchor = b;
      const float x = f.ui.caretX(f.field);
      EXPECT_LT(x, lastX) << "at byte " << b;
      lastX = x;
    }
  }
}

TEST(ControlsBidi, EveryHalfOfEveryGlyphHitsABoundary) {
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text);
    const std::vector<size_t> boundaries = icuBoundaries(text);
    const std::set<size_t> allowed(boundaries.begin(), boundaries.end());
    Field f(text);
    const Controls::Item& item = *f.ui.item(&f.field);
    TextStyle style;
    style.size = f.field.textSize;
    TextLine line;
    shapeLine(text, f.ui.font, style, line);
    ASSERT_FALSE(line.glyphs.empty());
    const float left = item.rect.x + f.field.textInset - f.field.textScroll;
    for (const LineGlyph& g : line.glyphs)
      for (float part : {0.25f, 0.75f}) {
        const size_t at = f.ui.caretAt(item, left + g.x + part * g.advance);
        EXPECT_TRUE(allowed.count(at)) << "glyph at byte " << g.byte << " gives " << at;
      }
  }
}

}  // namespace
}  // namespace tarn::ui::test
