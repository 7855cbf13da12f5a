// loadFont and addFallback: bounds and refusals, fields from byte-patched copies of a real font,
// and the metrics of code points 32..255 against FreeType reading the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include <freetype/ftoutln.h>

#include "tarn/ui/font_source.h"
#include "tarn/ui/text.h"
#include "tests/text/fixtures.h"

namespace tarn::ui {
namespace {

using test::embeddedFonts;
using test::loadOrDie;

using Bytes = std::vector<uint8_t>;

uint16_t read16(const Bytes& b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }
uint32_t read32(const Bytes& b, size_t at) { return uint32_t(read16(b, at)) << 16 | read16(b, at + 2); }
void write16(Bytes& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v >> 8);
  b[at + 1] = uint8_t(v);
}

// The table directory entry of `tag` in an sfnt file (its tag is at the returned offset, its
// data offset 8 bytes and its length 12 bytes further on); 0 when there is none.
size_t tableEntry(const Bytes& font, const char* tag) {
  const uint16_t count = read16(font, 4);
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = 12 + 16 * i;
    if (std::memcmp(&font[entry], tag, 4) == 0) return entry;
  }
  return 0;
}
size_t tableData(const Bytes& font, const char* tag) {
  const size_t entry = tableEntry(font, tag);
  return entry ? read32(font, entry + 8) : 0;
}

Bytes copyOf(std::span<const uint8_t> bytes) { return Bytes(bytes.begin(), bytes.end()); }

TEST(LoadFont, BoundsAndRefusals) {
  const Bytes ui = copyOf(embeddedFonts()[0].bytes);
  const Bytes garbage(12, 0x5A);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::span<const uint8_t> bytes;
    float size, range;
    const char* error;  // null: loads
  };
  const char* malformed = "Malformed font";
  const char* bounds = "Font size or distance range out of bounds";
  const Case cases[] = {
      {"11 bytes", std::span(ui).first(11), 40, 6, malformed},
      {"12 bytes of garbage", garbage, 40, 6, malformed},
      {"empty", {}, 40, 6, malformed},
      {"size 8", ui, 8, 4, nullptr},
      {"size 160", ui, 160, 6, nullptr},
      {"size 7.99", ui, 7.99f, 1, bounds},
      {"size 160.01", ui, 160.01f, 6, bounds},
      {"range size / 2", ui, 40, 20, nullptr},
      {"range 20.01 at 40", ui, 40, 20.01f, bounds},
      {"range 1", ui, 40, 1, nullptr},
      {"range 0.99", ui, 40, 0.99f, bounds},
      {"NaN size", ui, nan, 6, bounds},
      {"NaN range", ui, 40, nan, bounds},
      {"size checked before bytes are read", garbage, 200, 6, bounds},
  };
  for (const Case& c : cases) {
    FontOptions options;
    options.size = c.size;
    options.range = c.range;
    options.atlas = std::make_shared<GlyphAtlas>(1);
    std::string error = "untouched";
    const auto font = loadFont(c.bytes, options, &error);
    if (c.error) {
      EXPECT_FALSE(font) << c.what;
      EXPECT_EQ(error, c.error) << c.what;
      EXPECT_FALSE(loadFont(c.bytes, options, nullptr)) << c.what;  // no message wanted
    } else {
      EXPECT_TRUE(font) << c.what << ": " << error;
      EXPECT_EQ(error, "untouched") << c.what;
    }
  }
}

TEST(LoadFont, Fields) {
  const float weights[] = {400, 700, 700};  // DejaVu Sans Book, Quicksand Bold, Spartan Bold
  for (size_t i = 0; i < embeddedFonts().size(); ++i) {
    SCOPED_TRACE(embeddedFonts()[i].name);
    FontOptions options;  // size 40, range 6, the shared atlas
    const auto font = loadFont(embeddedFonts()[i].bytes, options, nullptr);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->page, 0);
    EXPECT_EQ(font->atlas, 2);
    EXPECT_EQ(font->size, 40);
    EXPECT_EQ(font->range, 6);
    EXPECT_TRUE(font->filtered);
    EXPECT_TRUE(font->distanceField);
    EXPECT_EQ(font->edge, 0);
    EXPECT_EQ(font->weight, weights[i]);
    EXPECT_GT(font->ascent, 0);
    EXPECT_EQ(font->baseline, font->ascent);
    EXPECT_TRUE(font->more.empty());
    EXPECT_FALSE(font->kerning);
    ASSERT_TRUE(font->source);
    EXPECT_EQ(font->source->atlas(), GlyphAtlas::shared());
    for (int c = 0; c < 32; ++c) {
      const Glyph& g = font->glyphs[size_t(c)];
      EXPECT_TRUE(g.advance == 0 && g.height == 0 && g.inkTop == 0 && g.inkBottom == 0) << c;
    }
    const Glyph& space = font->glyphs[' '];
    EXPECT_GT(space.advance, 0);
    EXPECT_EQ(space.inkTop, 0);
    EXPECT_EQ(space.inkBottom, 0);
    EXPECT_EQ(space.height, font->ascent + font->descent);
    EXPECT_EQ(space.width, 0);
  }
  // The default font: no font.
  const BitmapFont none;
  EXPECT_EQ(none.page, -1);
  EXPECT_EQ(none.size, 28);
  EXPECT_EQ(none.weight, 500);
  EXPECT_FALSE(none.source);
}

// Copied bytes are the font's own: the caller's buffer may change and go. Bytes that outlive the
// font are read in place and make the same font.
TEST(LoadFont, CopiedOrReadInPlace) {
  const std::span<const uint8_t> file = embeddedFonts()[0].bytes;
  Bytes buffer = copyOf(file);
  FontOptions options;
  const auto copied = loadFont(buffer, options, nullptr);
  std::fill(buffer.begin(), buffer.end(), uint8_t(0));
  buffer = Bytes();
  options.bytesOutlive = true;
  const auto inPlace = loadFont(file, options, nullptr);
  ASSERT_TRUE(copied && inPlace);
  for (const char* text : {"Cutoff", "AVA Wave", "fi ffl"}) {
    const float width = measureText(text, *inPlace, 13);
    EXPECT_GT(width, 0) << text;
    EXPECT_EQ(measureText(text, *copied, 13), width) << text;
  }
}

// Copies of a real font with a byte or two changed.
TEST(LoadFont, PatchedCopies) {
  const Bytes original = copyOf(embeddedFonts()[1].bytes);  // Quicksand: upem 1000, weight 700
  const size_t os2 = tableData(original, "OS/2");
  const size_t hhea = tableData(original, "hhea");
  const size_t head = tableData(original, "head");
  ASSERT_TRUE(os2 && hhea && head);
  const BitmapFont plain = loadOrDie(original);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> patch;
    float weight;
    bool fallbackMetrics;  // ascent 0.8 x size, descent 0.2 x size
    float unitsPerEm;      // what 'H' advances are scaled by
  };
  const Case cases[] = {
      {"as shipped", [](Bytes&) {}, 700, false, 1000},
      {"weight 0", [&](Bytes& b) { write16(b, os2 + 4, 0); }, 400, false, 1000},
      {"weight 1200", [&](Bytes& b) { write16(b, os2 + 4, 1200); }, 400, false, 1000},
      {"weight 1", [&](Bytes& b) { write16(b, os2 + 4, 1); }, 1, false, 1000},
      {"weight 1000", [&](Bytes& b) { write16(b, os2 + 4, 1000); }, 1000, false, 1000},
      // Renamed to a tag that keeps the directory sorted.
      {"no OS/2", [&](Bytes& b) { b[tableEntry(b, "OS/2") + 3] = '1'; }, 400, false, 1000},
      {"OS/2 of 4 bytes",
       [&](Bytes& b) { write16(b, tableEntry(b, "OS/2") + 14, 4); }, 400, false, 1000},
      {"zero ascender",
       [&](Bytes& b) {
         write16(b, hhea + 4, 0);
         write16(b, os2 + 68, 0);  // sTypoAscender, in case the face asks for typographic metrics
       },
       700, true, 1000},
      // HarfBuzz takes 1000 for a units-per-em value outside 16..16384.
      {"units per em 10", [&](Bytes& b) { write16(b, head + 18, 10); }, 700, false, 1000},
      {"units per em 2000", [&](Bytes& b) { write16(b, head + 18, 2000); }, 700, false, 2000},
  };
  for (const Case& c : cases) {
    Bytes bytes = original;
    c.patch(bytes);
    const BitmapFont font = loadOrDie(bytes, 40);
    EXPECT_EQ(font.weight, c.weight) << c.what;
    if (c.fallbackMetrics) {
      EXPECT_FLOAT_EQ(font.ascent, 32) << c.what;
      EXPECT_FLOAT_EQ(font.descent, 8) << c.what;
      EXPECT_FLOAT_EQ(font.baseline, 32) << c.what;
    }
    EXPECT_FLOAT_EQ(font.glyphs['H'].advance, plain.glyphs['H'].advance * 1000 / c.unitsPerEm)
        << c.what;
  }
}

// Advances and ink of 32..255 as FreeType reads them, unscaled and unhinted.
TEST(LoadFont, MetricsMatchFreeType) {
  for (const auto& embedded : embeddedFonts()) {
    SCOPED_TRACE(embedded.name);
    const BitmapFont font = loadOrDie(embedded.bytes, 37.5f);
    const test::FreeTypeFace ft(embedded.bytes);
    const FT_Face face = ft.face();
    const float scale = 37.5f / float(face->units_per_EM);
    EXPECT_NEAR(font.ascent, float(face->ascender) * scale, 1e-3);
    EXPECT_NEAR(font.descent, -float(face->descender) * scale, 1e-3);
    int compared = 0;
    for (FT_ULong c = 32; c < 256; ++c) {
      const Glyph& g = font.glyphs[c];
      const FT_UInt index = FT_Get_Char_Index(face, c);
      if (index == 0) {
        EXPECT_TRUE(g.advance == 0 && g.height == 0 && g.inkBottom == 0) << c;
        continue;
      }
      ASSERT_EQ(FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0);
      EXPECT_NEAR(g.advance, float(face->glyph->metrics.horiAdvance) * scale, 1e-3) << c;
      if (face->glyph->outline.n_points == 0) {
        EXPECT_EQ(g.inkTop, 0) << c;
        EXPECT_EQ(g.inkBottom, 0) << c;
      } else {
        FT_BBox box;
        FT_Outline_Get_CBox(&face->glyph->outline, &box);
        // One font unit of slack: HarfBuzz rounds CFF bounds outwards to whole units.
        EXPECT_NEAR(g.inkTop, font.baseline - float(box.yMax) * scale, 1.01 * scale) << c;
        EXPECT_NEAR(g.inkBottom, font.baseline - float(box.yMin) * scale, 1.01 * scale) << c;
      }
      ++compared;
    }
    EXPECT_GT(compared, 150);
  }
}

TEST(AddFallback, Refusals) {
  const auto atlas = std::make_shared<GlyphAtlas>(8);
  const BitmapFont ui = loadOrDie(embeddedFonts()[0].bytes, 40, 6, atlas);
  const BitmapFont title = loadOrDie(embeddedFonts()[1].bytes, 40, 6, atlas);
  const BitmapFont elsewhere = loadOrDie(embeddedFonts()[2].bytes);  // an atlas of its own
  const BitmapFont prebuilt = test::prebuiltFont();

  BitmapFont font = title;
  EXPECT_FALSE(addFallback(font, prebuilt));
  EXPECT_FALSE(addFallback(font, elsewhere));
  EXPECT_EQ(font.source, title.source);
  BitmapFont plain = prebuilt;
  EXPECT_FALSE(addFallback(plain, ui));
  EXPECT_FALSE(plain.source);

  // Faces double with each fallback onto itself: 128 + 128 reaches the limit, 128 + 127 does not.
  BitmapFont many = ui;
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(addFallback(many, many));
  ASSERT_EQ(detail::faceCount(*many.source), 128u);
  BitmapFont fewer = ui;
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(addFallback(fewer, fewer));  // 64
  BitmapFont more = many;
  EXPECT_FALSE(addFallback(more, many));
  EXPECT_EQ(more.source, many.source);
  for (int i = 0; i < 63; ++i) ASSERT_TRUE(addFallback(fewer, ui));  // 127
  EXPECT_TRUE(addFallback(more, fewer));
  EXPECT_EQ(detail::faceCount(*more.source), 255u);
}

}  // namespace
}  // namespace tarn::ui
