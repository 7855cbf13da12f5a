// The glyph rasteriser: coverage and signed distance against FreeType's renderers on the printable
// Latin-1 of the three fonts, exact answers for rectangles, the distance transform against brute
// force, shrinking, and the placement answers.
#include <gtest/gtest.h>

#include <freetype/ftmodapi.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tarn/ui/font_raster.h"
#include "tests/text/fixtures.h"

namespace tarn::ui {
namespace {

using test::embeddedFonts;
using test::loadOrDie;

// The glyph key of one character, shaped alone.
uint32_t glyphOf(const BitmapFont& font, std::string_view character) {
  std::vector<ShapedGlyph> glyphs;
  font.source->shape(character, 0, character.size(), false, glyphs);
  return glyphs.empty() ? 0 : glyphs[0].glyph;
}

std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s.push_back(char(c));
  } else {
    s.push_back(char(0xC0 | (c >> 6)));
    s.push_back(char(0x80 | (c & 0x3F)));
  }
  return s;
}

// A picture in pixels around the pen: value(x, y) with y down from the baseline.
struct Picture {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<float> values;
  float outside = 0;
  float at(int x, int y) const {
    x -= left;
    y -= top;
    if (x < 0 || y < 0 || x >= width || y >= height) return outside;
    return values[size_t(y) * size_t(width) + size_t(x)];
  }
};

// One channel of a placed glyph, as 0..255 (`channel` 1, coverage) or as a distance in pixels
// (`channel` 0, positive inside).
Picture ours(const BitmapFont& font, const GlyphSource::Placed& p, int channel) {
  Picture picture{int(p.left), int(p.top), int(p.uv.width), int(p.uv.height), {}, 0};
  const GlyphAtlas::Page& page = font.source->atlas()->pages[size_t(p.page)];
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const uint8_t byte = page.pixels[size_t(p.uv.y + float(y)) * GlyphAtlas::kRowBytes +
                                       size_t(p.uv.x + float(x)) * 2 + size_t(channel)];
      picture.values.push_back(channel == 1 ? float(byte)
                                            : (float(byte) / 255 - 0.5f) * 2 * font.range);
    }
  if (channel == 0) picture.outside = -font.range;
  return picture;
}

// FreeType's rendering of the same glyph, unhinted at the same pixel size.
Picture freeType(const test::FreeTypeFace& ft, uint32_t index, float size, FT_Render_Mode mode,
                 float range) {
  Picture picture;
  FT_Face face = ft.face();
  EXPECT_EQ(FT_Set_Char_Size(face, 0, FT_F26Dot6(size * 64), 72, 72), 0);
  EXPECT_EQ(FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
  if (FT_Render_Glyph(face->glyph, mode) != 0) {
    ADD_FAILURE() << "FreeType did not render glyph " << index;
    return picture;
  }
  const FT_Bitmap& bitmap = face->glyph->bitmap;
  picture.left = face->glyph->bitmap_left;
  picture.top = -face->glyph->bitmap_top;
  picture.width = int(bitmap.width);
  picture.height = int(bitmap.rows);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const uint8_t byte = bitmap.buffer[y * bitmap.pitch + x];
      picture.values.push_back(mode == FT_RENDER_MODE_SDF ? (float(byte) - 128) / 128 * range
                                                          : float(byte));
    }
  if (mode == FT_RENDER_MODE_SDF) picture.outside = -range;
  return picture;
}

struct Agreement {
  double sum = 0;  // of |difference| over the counted pixels
  long counted = 0;
  long close = 0;  // within the tolerance
  double mean() const { return counted ? sum / double(counted) : 0; }
  double closeShare() const { return counted ? double(close) / double(counted) : 1; }
};

// Compares over the union of both boxes the pixels `counts` accepts.
template <typename Counts>
void compare(const Picture& a, const Picture& b, float tolerance, Counts counts, Agreement& out) {
  const int x0 = std::min(a.left, b.left), y0 = std::min(a.top, b.top);
  const int x1 = std::max(a.left + a.width, b.left + b.width);
  const int y1 = std::max(a.top + a.height, b.top + b.height);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const float va = a.at(x, y), vb = b.at(x, y);
      if (!counts(va, vb)) continue;
      const float d = std::fabs(va - vb);
      out.sum += d;
      ++out.counted;
      if (d <= tolerance) ++out.close;
    }
}

// Printable Latin-1: coverage against FT_RENDER_MODE_NORMAL and distance against
// FT_RENDER_MODE_SDF with the spread set to the range, aligned by the placement's left and top
// and FreeType's bitmap_left and bitmap_top.
TEST(Raster, MatchesFreeType) {
  constexpr float kSize = 40, kRange = 6;
  for (const auto& embedded : embeddedFonts()) {
    SCOPED_TRACE(embedded.name);
    const BitmapFont font = loadOrDie(embedded.bytes, kSize, kRange, nullptr, 64);
    const test::FreeTypeFace ft(embedded.bytes);
    FT_Int spread = FT_Int(kRange);
    ASSERT_EQ(FT_Property_Set(ft.library(), "sdf", "spread", &spread), 0);
    Agreement coverage, distance;
    int glyphs = 0;
    for (char32_t c = 0x21; c <= 0xFF; ++c) {
      if (c >= 0x7F && c <= 0xA0) continue;
      const uint32_t key = glyphOf(font, utf8(c));
      if ((key & GlyphSource::kGlyphIndexMask) == 0) continue;  // not in the font
      const GlyphSource::Placed p = font.source->place(key);
      if (p.page < 0) continue;  // no outline (the soft hyphen may be empty)
      ++glyphs;
      const uint32_t index = key & GlyphSource::kGlyphIndexMask;
      compare(ours(font, p, 1), freeType(ft, index, kSize, FT_RENDER_MODE_NORMAL, kRange), 4,
              [](float, float) { return true; }, coverage);
      compare(ours(font, p, 0), freeType(ft, index, kSize, FT_RENDER_MODE_SDF, kRange), 0.5f,
              [&](float, float b) { return std::fabs(b) < kRange - 0.5f; }, distance);
    }
    EXPECT_GT(glyphs, 180);
    // Coverage over every pixel of both boxes, in levels of 255; distance where FreeType puts the
    // pixel within +-(range - 0.5) of the edge.
    EXPECT_LE(coverage.mean(), 0.5) << coverage.counted << " pixels";
    EXPECT_GE(coverage.closeShare(), 0.97);
    EXPECT_GE(distance.closeShare(), 0.999) << "mean " << distance.mean() << " px";
    std::printf("%s: coverage mean %.3f levels, %.4f within 4; distance mean %.3f px, %.5f "
                "within 0.5 px\n",
                embedded.name, coverage.mean(), coverage.closeShare(), distance.mean(),
                distance.closeShare());
  }
}

// Signed distance from p to the rectangle, positive inside.
double rectDistance(double px, double py, double x0, double y0, double x1, double y1) {
  const double dx = std::max({x0 - px, 0.0, px - x1}), dy = std::max({y0 - py, 0.0, py - y1});
  if (dx > 0 || dy > 0) return -std::hypot(dx, dy);
  return std::min({px - x0, x1 - px, py - y0, y1 - py});
}

// DejaVu's '.', '-', 'I', 'l' and '|' are rectangles: at fractional sizes each texel's coverage
// is its pixel's overlap with the rectangle (within one level) and its distance the mean distance
// of its 16 subsample centres (within 0.25 px); the box is the ink's whole pixels padded by
// ceil(range) + 1.
TEST(Raster, RectanglesAreExact) {
  const test::HarfBuzzFont reference(embeddedFonts()[0].bytes);
  for (const float size : {23.3f, 37.7f, 40.0f, 101.9f}) {
    for (const float range : {2.5f, 6.0f}) {
      const BitmapFont font = loadOrDie(embeddedFonts()[0].bytes, size, range);
      for (const char* c : {".", "-", "I", "l", "|"}) {
        SCOPED_TRACE(std::string(c) + " at " + std::to_string(size) + ", range " +
                     std::to_string(range));
        const uint32_t key = glyphOf(font, c);
        hb_glyph_extents_t e;
        ASSERT_TRUE(hb_font_get_glyph_extents(reference.font(), key & 0xFFFFFF, &e));
        const double s = double(size) / reference.unitsPerEm();
        const double x0 = s * e.x_bearing, x1 = s * (e.x_bearing + e.width);
        const double y0 = -s * e.y_bearing, y1 = -s * (e.y_bearing + e.height);  // y down
        const GlyphSource::Placed p = font.source->place(key);
        ASSERT_GE(p.page, 0);
        const int pad = int(std::ceil(range)) + 1;
        EXPECT_EQ(p.left, std::floor(x0) - pad);
        EXPECT_EQ(p.top, std::floor(y0) - pad);
        EXPECT_EQ(p.uv.width, std::ceil(x1) - std::floor(x0) + 2 * pad);
        EXPECT_EQ(p.uv.height, std::ceil(y1) - std::floor(y0) + 2 * pad);
        EXPECT_EQ(p.scale, 1);
        const Picture cover = ours(font, p, 1), dist = ours(font, p, 0);
        int coverageOff = 0, distanceOff = 0;
        for (int y = 0; y < cover.height; ++y)
          for (int x = 0; x < cover.width; ++x) {
            const double px = p.left + x, py = p.top + y;
            const double overlap = std::max(0.0, std::min(px + 1, x1) - std::max(px, x0)) *
                                   std::max(0.0, std::min(py + 1, y1) - std::max(py, y0));
            if (std::fabs(cover.at(int(px), int(py)) - 255 * overlap) > 1) ++coverageOff;
            double mean = 0;
            for (int j = 0; j < 4; ++j)
              for (int i = 0; i < 4; ++i)
                mean += rectDistance(px + (i + 0.5) / 4, py + (j + 0.5) / 4, x0, y0, x1, y1);
            mean = std::clamp(mean / 16, -double(range), double(range));
            if (std::fabs(dist.at(int(px), int(py)) - mean) > 0.25) ++distanceOff;
          }
        EXPECT_EQ(coverageOff, 0);
        EXPECT_EQ(distanceOff, 0);
        // The box's corners lie at least `range` outside: distance byte 0. Deep inside the
        // tall bar: 255 and full coverage.
        EXPECT_EQ(dist.values.front(), -range);
        EXPECT_EQ(cover.values.front(), 0);
      }
    }
  }
  // A bar wide enough for its middle to lie `range` inside.
  const BitmapFont big = loadOrDie(embeddedFonts()[0].bytes, 160, 2);
  const GlyphSource::Placed p = big.source->place(glyphOf(big, "I"));
  const GlyphAtlas::Page& page = big.source->atlas()->pages[size_t(p.page)];
  const size_t middle = size_t(p.uv.y + p.uv.height / 2) * GlyphAtlas::kRowBytes +
                        size_t(p.uv.x + p.uv.width / 2) * 2;
  EXPECT_EQ(page.pixels[middle], 255);
  EXPECT_EQ(page.pixels[middle + 1], 255);
}

// The transform against the minimum over every cell, on random grids of far cells and seeds:
// glyph-like seeds of at most a quarter (the rows' shortcut), larger values (the envelope
// throughout), none at all; lines of one cell included.
TEST(Raster, DistanceTransformMatchesBruteForce) {
  std::mt19937 random(7);
  detail::Distances distances;
  const double far = detail::Distances::kFar;
  const int shapes[][2] = {{1, 1}, {1, 9}, {9, 1}, {7, 13}, {32, 17}, {40, 40}, {3, 64}};
  for (const auto& shape : shapes) {
    const int w = shape[0], h = shape[1];
    for (int trial = 0; trial < 5; ++trial) {
      std::vector<double> grid(size_t(w) * size_t(h));
      const double largest = trial < 2 ? 0.25 : 2;
      for (double& v : grid) {
        const int kind = int(random() % 8);
        v = kind == 0 ? 0 : kind == 1 ? largest * double(random() % 1001) / 1000 : far;
      }
      if (trial == 4) std::fill(grid.begin(), grid.end(), far);  // no seed at all
      std::vector<double> expected(grid.size());
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          double best = 1e300;
          for (int v = 0; v < h; ++v)
            for (int u = 0; u < w; ++u)
              best = std::min(best, double((x - u) * (x - u) + (y - v) * (y - v)) +
                                        grid[size_t(v) * size_t(w) + size_t(u)]);
          expected[size_t(y) * size_t(w) + size_t(x)] = best;
        }
      distances.transform(grid, w, h);
      for (size_t i = 0; i < grid.size(); ++i)
        ASSERT_NEAR(grid[i], expected[i], 1e-9 * std::max(1.0, expected[i]))
            << w << " x " << h << " trial " << trial << " cell " << i;
    }
  }
}

// Raster::line on a square: whole cells inside, the area of the cut cells, and edges beyond the
// raster clipped to it.
TEST(Raster, CoverageOfASquare) {
  detail::Raster raster(8, 8);
  const float x0 = 1.5f, y0 = 2.25f, x1 = 6.25f, y1 = 7;
  raster.line(x0, y0, x1, y0);
  raster.line(x1, y0, x1, y1);
  raster.line(x1, y1, x0, y1);
  raster.line(x0, y1, x0, y0);
  // A second square sticking out left and below: clipped into the first column and last row.
  raster.line(-3, 7.5f, 1, 7.5f);
  raster.line(1, 7.5f, 1, 12);
  raster.line(1, 12, -3, 12);
  raster.line(-3, 12, -3, 7.5f);
  std::vector<float> cells;
  raster.coverage(cells);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      auto overlap = [&](float a0, float b0, float a1, float b1) {
        return std::max(0.0f, std::min(float(x + 1), a1) - std::max(float(x), a0)) *
               std::max(0.0f, std::min(float(y + 1), b1) - std::max(float(y), b0));
      };
      const float expected = overlap(x0, y0, x1, y1) + overlap(0, 7.5f, 1, 8);
      EXPECT_NEAR(cells[size_t(y * 8 + x)], expected, 1.0 / 255) << x << ", " << y;
    }
}

// A glyph too large for a page is rasterised smaller: 'W' at size 160 with range 80 needs a
// shrink factor of at least 1.05 and then fits, with as much ink as FreeType's at its size.
TEST(Raster, ShrinksGlyphsTooLargeForAPage) {
  const BitmapFont font = loadOrDie(embeddedFonts()[0].bytes, 160, 80);
  const uint32_t key = glyphOf(font, "W");
  const GlyphSource::Placed p = font.source->place(key);
  ASSERT_GE(p.page, 0);
  EXPECT_GE(p.scale, 1.05f);
  EXPECT_LE(p.uv.width, 256);
  EXPECT_LE(p.uv.height, 256);
  double ink = 0;
  for (float v : ours(font, p, 1).values) ink += v;
  const test::FreeTypeFace ft(embeddedFonts()[0].bytes);
  double reference = 0;
  for (float v : freeType(ft, key & 0xFFFFFF, 160, FT_RENDER_MODE_NORMAL, 0).values) reference += v;
  EXPECT_NEAR(ink * p.scale * p.scale / reference, 1, 0.02);
  // Its box in source pixels still holds the whole 'W' around the pen.
  const Glyph& w = font.glyphs['W'];
  EXPECT_LE(p.top * p.scale, w.inkTop - font.baseline);
  EXPECT_GE((p.top + p.uv.height) * p.scale, w.inkBottom - font.baseline);
}

// What place answers besides a placement: nothing to draw, a refusal with the box's size, and
// placements that follow the atlas's generation.
TEST(Raster, PlaceAnswers) {
  const auto atlas = std::make_shared<GlyphAtlas>(1);
  const BitmapFont font = loadOrDie(embeddedFonts()[0].bytes, 40, 6, atlas);
  const GlyphSource::Placed none{};
  auto isEmpty = [&](const GlyphSource::Placed& p) {
    return p.page == none.page && p.uv == none.uv && p.left == 0 && p.top == 0 && p.scale == 1;
  };
  EXPECT_TRUE(isEmpty(font.source->place(glyphOf(font, " "))));
  EXPECT_TRUE(isEmpty(font.source->place(GlyphSource::glyphKey(1, 36))));  // no face 1
  EXPECT_TRUE(isEmpty(font.source->place(GlyphSource::glyphKey(0, 0xFFFFFF))));

  const uint32_t a = glyphOf(font, "a");
  const GlyphSource::Placed first = font.source->place(a);
  ASSERT_EQ(first.page, 0);
  const uint64_t version = atlas->version;
  const GlyphSource::Placed again = font.source->place(a);
  EXPECT_EQ(again.uv, first.uv);
  EXPECT_EQ(atlas->version, version);  // placed once per generation

  // Fill the page; the next glyph is refused with its size, and placed after a clear.
  int page;
  Rect rect;
  while (atlas->add(256, 64, std::vector<uint8_t>(2 * 256 * 64), page, rect)) {
  }
  ASSERT_TRUE(atlas->overflowed);
  const uint32_t b = glyphOf(font, "b");
  const GlyphSource::Placed refused = font.source->place(b);
  EXPECT_EQ(refused.page, -1);
  EXPECT_EQ(refused.uv.x, 0);
  EXPECT_EQ(refused.uv.y, 0);
  EXPECT_GT(refused.uv.width, 14);
  EXPECT_GT(refused.uv.height, 14);
  atlas->clear();
  const GlyphSource::Placed placed = font.source->place(b);
  EXPECT_EQ(placed.page, 0);
  EXPECT_EQ(placed.uv.width, refused.uv.width);
  EXPECT_EQ(placed.left, refused.left);
  EXPECT_EQ(font.source->place(a).page, 0);  // placed again in the new generation
  EXPECT_EQ(atlas->pages.size(), 1u);
}

}  // namespace
}  // namespace tarn::ui
