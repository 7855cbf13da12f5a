// Text drawn into the canvas: the recorded glyph shapes and their placement records, the atlas
// rule, glyphs a full atlas refuses, glyphs a raster budget puts off, fit, shadows and outlines,
// page-row cuts of prebuilt images, textBlock, and a picture of the atlas pages after the
// editor's labels.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "tarn/ui/canvas.h"
#include "tests/text/fixtures.h"

namespace tarn::ui {
namespace {

using test::embeddedFonts;
using test::loadOrDie;
using namespace std::chrono_literals;

const Rect kLine{10, 20, 300, 40};

TextStyle sized(float size) {
  TextStyle style;
  style.size = size;
  return style;
}

size_t inkedGlyphs(const BitmapFont& font, std::string_view text) {
  TextLine line;
  shapeLine(text, font, sized(20), line);
  size_t n = 0;
  for (const LineGlyph& g : line.glyphs) n += font.source->place(g.glyph).uv.width > 0;
  return n;
}

// A loaded font's glyphs: one distance-field shape each, where its placement puts it, with a
// placement record; the canvas takes the font's atlas.
TEST(CanvasText, RecordsPlacedGlyphs) {
  const BitmapFont font = loadOrDie(embeddedFonts()[0].bytes);
  Canvas canvas;
  canvas.reset(400, 200);
  TextStyle style = sized(20);
  style.color = {1, 0.5f, 0.25f, 1};
  canvas.text(kLine, "Hi, Tq", font, style);
  ASSERT_EQ(canvas.shapes.size(), inkedGlyphs(font, "Hi, Tq"));  // the space draws nothing
  EXPECT_EQ(canvas.glyphAtlas, font.source->atlas());
  ASSERT_EQ(canvas.glyphSources.size(), 1u);
  EXPECT_EQ(canvas.glyphSources[0], font.source);
  ASSERT_EQ(canvas.placedGlyphs.size(), canvas.shapes.size());

  const float scale = 0.5f;  // 20 / 40
  TextLine line;
  shapeLine("Hi, Tq", font, style, line);
  size_t s = 0;
  for (const LineGlyph& g : line.glyphs) {
    const GlyphSource::Placed p = font.source->place(g.glyph);
    if (!(p.uv.width > 0)) continue;
    const Shape& shape = canvas.shapes[s];
    const Canvas::PlacedGlyph& record = canvas.placedGlyphs[s];
    SCOPED_TRACE("glyph " + std::to_string(s));
    EXPECT_EQ(shape.placement.z, float(ShapeKind::Texture));
    EXPECT_FLOAT_EQ(shape.quad.x, kLine.x + g.x + g.dx + p.left * scale);
    EXPECT_FLOAT_EQ(shape.quad.y, kLine.y + g.dy + font.baseline * scale + p.top * scale);
    EXPECT_FLOAT_EQ(shape.quad.z, p.uv.width * scale);
    EXPECT_FLOAT_EQ(shape.quad.w, p.uv.height * scale);
    EXPECT_EQ(shape.uv, (Float4{p.uv.x / 256, p.uv.y / 256, (p.uv.x + p.uv.width) / 256,
                                (p.uv.y + p.uv.height) / 256}));
    EXPECT_EQ(shape.box,
              (Float4{(p.uv.x + 0.5f) / 256, (p.uv.y + 0.5f) / 256,
                      (p.uv.x + p.uv.width - 0.5f) / 256, (p.uv.y + p.uv.height - 0.5f) / 256}));
    EXPECT_EQ(shape.box2, (Float4{0, 0, -1, -1}));
    EXPECT_EQ(shape.texture, (Float4{float(p.page), 2, float(TextureMode::DistanceField), 0}));
    EXPECT_EQ(shape.params, (Float4{0, 0, 12, 0}));  // twice the range
    EXPECT_EQ(shape.fill, (Float4{1, 0.5f, 0.25f, 1}));
    EXPECT_EQ(record.shape, s);
    EXPECT_EQ(record.source, 0u);
    EXPECT_EQ(record.glyph, g.glyph);
    EXPECT_EQ(record.missing, 0);
    EXPECT_EQ(record.generation, font.source->atlas()->generation);
    EXPECT_EQ(record.origin, (Point{p.uv.x, p.uv.y}));
    EXPECT_EQ(record.fill, style.color);
    ++s;
  }

  // Weight moves the edge: the font's 400 against 700 asked for.
  canvas.reset(400, 200);
  style.weight = 700;
  canvas.text(kLine, "H", font, style);
  ASSERT_EQ(canvas.shapes.size(), 1u);
  EXPECT_FLOAT_EQ(canvas.shapes[0].texture.w, (400 - 700) * 0.0003f);

  // Nothing for a missing font, sizes or widths that are not above 0.
  canvas.reset(400, 200);
  canvas.text(kLine, "H", BitmapFont{}, sized(20));
  canvas.text(kLine, "H", font, sized(0));
  canvas.text({0, 0, 0, 10}, "H", font, sized(20));
  BitmapFont zero = font;
  zero.size = 0;
  canvas.text(kLine, "H", zero, sized(20));
  EXPECT_TRUE(canvas.shapes.empty());
  EXPECT_FALSE(canvas.glyphAtlas);
}

// A canvas samples one glyph atlas: a loaded font of another atlas draws nothing until reset.
TEST(CanvasText, OneAtlasPerCanvas) {
  const BitmapFont first = loadOrDie(embeddedFonts()[0].bytes);
  const BitmapFont other = loadOrDie(embeddedFonts()[1].bytes);  // its own atlas
  Canvas canvas;
  canvas.reset(400, 200);
  canvas.text(kLine, "ab", first, sized(20));
  const size_t shapes = canvas.shapes.size();
  canvas.text(kLine, "ab", other, sized(20));
  EXPECT_EQ(canvas.shapes.size(), shapes);
  EXPECT_EQ(canvas.glyphSources.size(), 1u);
  canvas.text(kLine, "ab", test::prebuiltFont(), sized(20));  // prebuilt fonts always draw
  EXPECT_EQ(canvas.shapes.size(), shapes + 2);
  canvas.reset(400, 200);
  canvas.text(kLine, "ab", other, sized(20));
  EXPECT_EQ(canvas.glyphAtlas, other.source->atlas());
}

// Glyphs the full 8-page atlas refuses are recorded invisible and marked missing; once the atlas
// settles they are placed and shown.
TEST(CanvasText, RefusedGlyphsShowOncePlaced) {
  const auto atlas = std::make_shared<GlyphAtlas>(8);
  const BitmapFont font = loadOrDie(embeddedFonts()[0].bytes, 40, 6, atlas);
  int page;
  Rect rect;
  while (atlas->add(256, 256, std::vector<uint8_t>(2 * 256 * 256), page, rect)) {
  }
  ASSERT_TRUE(atlas->overflowed);
  ASSERT_EQ(atlas->pages.size(), 8u);

  Canvas canvas;
  canvas.reset(400, 200);
  TextStyle style = sized(20);
  style.color = {0, 1, 0, 1};
  canvas.text(kLine, "Hello", font, style);
  ASSERT_EQ(canvas.shapes.size(), 5u);  // recorded at their real size, hidden
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(canvas.shapes[i].fill, (Float4{0, 0, 0, 0}));
    EXPECT_EQ(canvas.placedGlyphs[i].missing, 1);
    EXPECT_EQ(canvas.placedGlyphs[i].fill, style.color);
    EXPECT_GT(canvas.shapes[i].quad.z, 0);
  }
  EXPECT_FALSE(canvas.placeGlyphs());  // same generation: nothing to do yet

  ASSERT_TRUE(atlas->settle(30));  // the first overflow clears at once
  EXPECT_TRUE(canvas.placeGlyphs());
  for (size_t i = 0; i < 5; ++i) {
    const Canvas::PlacedGlyph& record = canvas.placedGlyphs[i];
    const GlyphSource::Placed p = font.source->place(record.glyph);
    EXPECT_EQ(record.missing, 0);
    EXPECT_EQ(canvas.shapes[i].fill, (Float4{0, 1, 0, 1}));
    EXPECT_EQ(canvas.shapes[i].texture.x, float(p.page));
    EXPECT_FLOAT_EQ(canvas.shapes[i].uv.x, p.uv.x / 256);
    EXPECT_FLOAT_EQ(canvas.shapes[i].uv.w, (p.uv.y + p.uv.height) / 256);
  }
}

// Plain, shadowed (blurred) and outlined lines, all in view: the last two sample their glyphs with
// a margin around the image.
void drawSample(Canvas& canvas, const BitmapFont& font) {
  canvas.reset(400, 200);
  TextStyle style = sized(20);
  canvas.text({10, 10, 380, 30}, "Cutoff 1.2 kHz", font, style);
  style.shadowColor = {0, 0, 0, 0.5f};
  style.shadowY = 2;
  style.shadowBlur = 2.2f;
  canvas.text({10, 50, 380, 30}, "Resonance", font, style);
  style = sized(23);
  style.outline = 1.3f;
  canvas.text({10, 90, 380, 40}, "Quenz: formant Wq 0.75", font, style);
}

// Every float of every shape equal, no tolerance.
testing::AssertionResult sameShapes(const Canvas& got, const Canvas& want) {
  if (got.shapes.size() != want.shapes.size())
    return testing::AssertionFailure()
           << got.shapes.size() << " shapes, want " << want.shapes.size();
  struct Field {
    Float4 Shape::*member;
    const char* name;
  };
  constexpr Field kFields[] = {{&Shape::quad, "quad"},           {&Shape::transform, "transform"},
                               {&Shape::placement, "placement"}, {&Shape::box, "box"},
                               {&Shape::radii, "radii"},         {&Shape::box2, "box2"},
                               {&Shape::radii2, "radii2"},       {&Shape::fill, "fill"},
                               {&Shape::stroke, "stroke"},       {&Shape::paint, "paint"},
                               {&Shape::geometry, "geometry"},   {&Shape::uv, "uv"},
                               {&Shape::texture, "texture"},     {&Shape::params, "params"}};
  for (size_t i = 0; i < got.shapes.size(); ++i)
    for (const Field& f : kFields)
      if (!(got.shapes[i].*f.member == want.shapes[i].*f.member))
        return testing::AssertionFailure() << "shape " << i << " differs in " << f.name;
  return testing::AssertionSuccess();
}

// Under a spent budget every glyph is recorded where it goes but hidden; budgeted ticks then
// bring in one glyph each, either by placing the same recording again or by painting again, and
// end at exactly the unbudgeted recording and atlas.
TEST(CanvasText, BudgetedGlyphsComeLaterAndLandExactly) {
  const auto wantAtlas = std::make_shared<GlyphAtlas>(8);
  const BitmapFont wantFont = loadOrDie(embeddedFonts()[0].bytes, 40, 6, wantAtlas);
  Canvas want;
  drawSample(want, wantFont);
  ASSERT_FALSE(want.glyphsPending());
  std::set<uint32_t> distinct;
  for (const Canvas::PlacedGlyph& record : want.placedGlyphs) distinct.insert(record.glyph);

  for (const bool paintAgain : {false, true}) {
    SCOPED_TRACE(paintAgain ? "painting again" : "placing again");
    const auto atlas = std::make_shared<GlyphAtlas>(8);
    const BitmapFont font = loadOrDie(embeddedFonts()[0].bytes, 40, 6, atlas);
    Canvas canvas;
    {
      RasterBudget none(0ns);
      drawSample(canvas, font);
      EXPECT_FALSE(canvas.placeGlyphs());
      EXPECT_EQ(none.rasterised, 0u);
    }
    EXPECT_TRUE(atlas->pages.empty());
    ASSERT_EQ(canvas.shapes.size(), want.shapes.size());
    ASSERT_EQ(canvas.placedGlyphs.size(), want.placedGlyphs.size());
    for (size_t i = 0; i < canvas.shapes.size(); ++i) {
      SCOPED_TRACE("shape " + std::to_string(i));
      EXPECT_EQ(canvas.shapes[i].quad, want.shapes[i].quad);  // layout never waits for glyphs
      EXPECT_EQ(canvas.shapes[i].fill, (Float4{}));
      EXPECT_EQ(canvas.shapes[i].stroke, (Float4{}));
      EXPECT_EQ(canvas.placedGlyphs[i].missing, Canvas::PlacedGlyph::kDeferred);
    }
    EXPECT_TRUE(canvas.glyphsPending());
    EXPECT_FALSE(canvas.placeGlyphs());  // outside a budget they wait for the next one
    EXPECT_TRUE(canvas.glyphsPending());

    size_t ticks = 0;
    for (; canvas.glyphsPending() && ticks <= distinct.size(); ++ticks) {
      RasterBudget least(1ns);  // spent by the first glyph
      if (paintAgain) drawSample(canvas, font);
      canvas.placeGlyphs();
      EXPECT_EQ(least.rasterised, 1u);
    }
    EXPECT_FALSE(canvas.glyphsPending());
    EXPECT_EQ(ticks, distinct.size());
    EXPECT_TRUE(sameShapes(canvas, want));
    ASSERT_EQ(atlas->pages.size(), wantAtlas->pages.size());
    for (size_t i = 0; i < atlas->pages.size(); ++i)
      EXPECT_TRUE(atlas->pages[i].pixels == wantAtlas->pages[i].pixels) << "page " << i;
  }
}

// Shaping, measuring and layout never ask for a glyph's image: under a spent budget they answer
// what they answer without one.
TEST(CanvasText, MeasuringNeverWaitsForGlyphs) {
  const std::string text = "Formant shift: 3.5 st, Wq AV";
  TextOptions options;
  options.width = 120;
  options.size = 14;
  TextLine budgeted, unbudgeted;
  TextLayout budgetedLayout;
  float budgetedWidth = 0;
  {
    RasterBudget none(0ns);
    const BitmapFont font = loadOrDie(embeddedFonts()[1].bytes);
    shapeLine(text, font, sized(14), budgeted);
    budgetedWidth = measureText(text, font, 14);
    budgetedLayout = layoutText(text, font, options);
    EXPECT_EQ(none.deferred, 0u);
    EXPECT_EQ(font.source->atlas()->version, 0u);
  }
  const BitmapFont font = loadOrDie(embeddedFonts()[1].bytes);
  shapeLine(text, font, sized(14), unbudgeted);
  ASSERT_EQ(budgeted.glyphs.size(), unbudgeted.glyphs.size());
  for (size_t i = 0; i < budgeted.glyphs.size(); ++i) {
    EXPECT_EQ(budgeted.glyphs[i].glyph, unbudgeted.glyphs[i].glyph);
    EXPECT_EQ(budgeted.glyphs[i].x, unbudgeted.glyphs[i].x);
    EXPECT_EQ(budgeted.glyphs[i].advance, unbudgeted.glyphs[i].advance);
  }
  EXPECT_EQ(budgetedWidth, measureText(text, font, 14));
  EXPECT_EQ(budgetedLayout.lines, layoutText(text, font, options).lines);
  EXPECT_GT(budgetedLayout.lines.size(), 1u);
}

// A glyph put off by the budget and then refused by a full atlas is no longer pending: it waits
// for the atlas to clear, and budgeted passes do not rasterise it again meanwhile.
TEST(CanvasText, DeferredGlyphsMeetAFullAtlas) {
  const auto atlas = std::make_shared<GlyphAtlas>(1);
  const BitmapFont font = loadOrDie(embeddedFonts()[0].bytes, 40, 6, atlas);
  int page;
  Rect rect;
  while (atlas->add(256, 64, std::vector<uint8_t>(2 * 256 * 64), page, rect)) {
  }
  Canvas canvas;
  canvas.reset(400, 200);
  TextStyle style = sized(20);
  style.color = {0, 1, 0, 1};
  {
    RasterBudget none(0ns);
    canvas.text(kLine, "Hello", font, style);
  }
  ASSERT_EQ(canvas.shapes.size(), 5u);
  EXPECT_TRUE(canvas.glyphsPending());
  {
    RasterBudget ample(1h);
    EXPECT_FALSE(canvas.placeGlyphs());  // tried and refused: still hidden
    EXPECT_GT(ample.rasterised, 0u);
  }
  for (const Canvas::PlacedGlyph& record : canvas.placedGlyphs)
    EXPECT_EQ(record.missing, Canvas::PlacedGlyph::kRefused);
  EXPECT_FALSE(canvas.glyphsPending());
  {
    RasterBudget ample(1h);
    EXPECT_FALSE(canvas.placeGlyphs());
    EXPECT_EQ(ample.rasterised, 0u);
  }

  ASSERT_TRUE(atlas->settle(30));
  EXPECT_TRUE(canvas.placeGlyphs());
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(canvas.placedGlyphs[i].missing, 0);
    EXPECT_EQ(canvas.shapes[i].fill, (Float4{0, 1, 0, 1}));
  }
}

// Alignment, fit, shortening and vertical centring, on the prebuilt font (cells of 10 texels,
// advance 1 + c % 7 at size 10).
TEST(CanvasText, PlacementInTheRect) {
  const BitmapFont font = test::prebuiltFont();
  Canvas canvas;
  auto firstX = [&](std::string_view text, Rect rect, TextStyle style) {
    canvas.reset(1000, 1000);
    canvas.text(rect, text, font, style);
    return canvas.shapes.empty() ? -1.0f : canvas.shapes[0].quad.x;
  };
  const Rect rect{100, 100, 200, 30};
  TextStyle style = sized(20);
  const float width = measureText("abc", font, 20);
  EXPECT_FLOAT_EQ(firstX("abc", rect, style), 100);
  style.align = Align::Center;
  EXPECT_FLOAT_EQ(firstX("abc", rect, style), 100 + (200 - width) / 2);
  style.align = Align::Right;
  EXPECT_FLOAT_EQ(firstX("abc", rect, style), 300 - width);

  // Fit: a line twice the rect's width is squeezed to half and keeps every glyph; a narrow one
  // is stretched to the rect's width.
  const std::string longText = "abcabcabcabc";
  const float longWidth = measureText(longText, font, 20);
  const Rect half{100, 100, longWidth / 2, 30};
  style = sized(20);
  style.fit = true;
  canvas.reset(1000, 1000);
  canvas.text(half, longText, font, style);
  ASSERT_EQ(canvas.shapes.size(), longText.size());
  EXPECT_FLOAT_EQ(canvas.shapes.back().quad.x, 100 + canvas.textLine.glyphs.back().x * 0.5f);
  EXPECT_FLOAT_EQ(canvas.shapes[0].quad.z, 20 * 0.5f);  // a 10-texel cell at scale 2
  canvas.reset(1000, 1000);
  canvas.text(rect, "ab", font, style);
  EXPECT_FLOAT_EQ(canvas.shapes[1].quad.x,
                  100 + canvas.textLine.glyphs[1].x * 200 / measureText("ab", font, 20));
  // Without fit the long line is shortened to what fits with "...".
  style.fit = false;
  canvas.reset(1000, 1000);
  canvas.text(half, longText, font, style);
  EXPECT_LT(canvas.shapes.size(), longText.size());
  EXPECT_LE(canvas.textLine.width, half.width);
  EXPECT_EQ(canvas.textLine.glyphs.back().glyph, uint32_t('.'));

  // Middle: the ascent-descent band centred (ascent 8, descent 2, baseline 8 at size 10).
  style = sized(20);
  style.middle = 1;
  canvas.reset(1000, 1000);
  canvas.text(rect, "a", font, style);
  EXPECT_FLOAT_EQ(canvas.shapes[0].quad.y, 100 + 15 + ((8 - 2) / 2.0f - 8) * 2);
  // Caps uppercases what is drawn.
  style = sized(20);
  style.caps = 1;
  canvas.reset(1000, 1000);
  canvas.text(rect, "ab", font, style);
  EXPECT_EQ(canvas.textLine.glyphs[0].glyph, uint32_t('A'));
}

// Shadow and outline passes.
TEST(CanvasText, ShadowsAndOutlines) {
  const BitmapFont loaded = loadOrDie(embeddedFonts()[0].bytes);
  const BitmapFont plain = test::prebuiltFont();
  Canvas canvas;
  auto count = [&](const BitmapFont& font, const TextStyle& style) {
    canvas.reset(400, 200);
    canvas.text(kLine, "Ab", font, style);
    return canvas.shapes.size();
  };
  TextStyle style = sized(20);
  EXPECT_EQ(count(loaded, style), 2u);
  style.shadowColor = {0, 0, 0, 1};  // opaque but not offset or blurred: not drawn
  EXPECT_EQ(count(loaded, style), 2u);
  style.shadowY = 2;
  EXPECT_EQ(count(loaded, style), 4u);
  EXPECT_FLOAT_EQ(canvas.shapes[0].quad.y, canvas.shapes[2].quad.y + 2);
  EXPECT_EQ(canvas.shapes[0].fill, (Float4{0, 0, 0, 1}));
  style.shadowColor.alpha = 0;
  style.shadowBlur = 4;
  EXPECT_EQ(count(loaded, style), 2u);  // a transparent shadow is not drawn

  // An outline on a distance-field font: one extra pass drawn by the shader, with a margin.
  style = sized(20);
  style.outline = 2;
  style.outlineColor = {1, 0, 0, 1};
  EXPECT_EQ(count(loaded, style), 4u);
  const Shape& ring = canvas.shapes[0];
  const Shape& body = canvas.shapes[2];
  EXPECT_EQ(ring.fill, (Float4{0, 0, 0, 0}));
  EXPECT_EQ(ring.stroke, (Float4{1, 0, 0, 1}));
  EXPECT_FLOAT_EQ(ring.params.x, 2 / 0.5f);       // outline in texels
  EXPECT_FLOAT_EQ(ring.quad.x, body.quad.x - 4);  // margin: outline + 2
  EXPECT_FLOAT_EQ(ring.quad.z, body.quad.z + 8);
  EXPECT_FLOAT_EQ(ring.uv.x, body.uv.x - 4 / 0.5f / 256);
  // On a plain prebuilt font: eight offset copies under the text.
  EXPECT_EQ(count(plain, style), 18u);
  EXPECT_FLOAT_EQ(canvas.shapes[0].quad.x, canvas.shapes[16].quad.x - 2);
  EXPECT_EQ(canvas.shapes[0].fill, (Float4{1, 0, 0, 1}));
  EXPECT_EQ(canvas.shapes[0].texture.z, float(TextureMode::ClampedAlpha));
}

// A prebuilt image 300 texels high from row 200 spans two page rows: two shapes.
TEST(CanvasText, PrebuiltImageAcrossPageRows) {
  BitmapFont font = test::prebuiltFont();
  font.glyphs['x'] = {16, 200, 20, 300, 5, 0, 8};
  Canvas canvas;
  canvas.reset(1000, 1000);
  canvas.text({0, 0, 500, 900}, "x", font, sized(10));
  ASSERT_EQ(canvas.shapes.size(), 2u);
  const Shape& top = canvas.shapes[0];
  const Shape& bottom = canvas.shapes[1];
  EXPECT_EQ(top.texture.x, 3);  // the font's page
  EXPECT_EQ(bottom.texture.x, 4);
  EXPECT_FLOAT_EQ(top.uv.y, 200.0f / 256);
  EXPECT_FLOAT_EQ(top.uv.w, 1);
  EXPECT_FLOAT_EQ(bottom.uv.y, 0);
  EXPECT_FLOAT_EQ(bottom.uv.w, 244.0f / 256);
  EXPECT_FLOAT_EQ(top.quad.w, 56);
  EXPECT_FLOAT_EQ(bottom.quad.y, 56);
  EXPECT_FLOAT_EQ(bottom.quad.w, 244);
  EXPECT_EQ(top.texture.y, 1);  // the font's atlas slot
  EXPECT_TRUE(canvas.placedGlyphs.empty());
}

TEST(CanvasText, TextBlock) {
  const BitmapFont font = test::prebuiltFont();
  TextOptions options;
  options.width = 1000;
  options.size = 10;
  options.lineHeight = 10;
  const TextLayout layout = layoutText("a\nb\nc\nd\ne", font, options);
  Canvas canvas;
  canvas.reset(400, 400);
  canvas.textBlock({0, 0, 100, 25}, layout, font, Color{1, 1, 1, 1});
  ASSERT_EQ(canvas.shapes.size(), 3u);  // tops 0, 10, 20; the line at 30 is below the rect
  EXPECT_FLOAT_EQ(canvas.shapes[2].quad.y, 20);
  canvas.reset(400, 400);
  canvas.textBlock({0, 0, 100, 30}, layout, font, Color{1, 1, 1, 1});
  EXPECT_EQ(canvas.shapes.size(), 3u);  // a top at the bottom edge is not drawn

  // A right-to-left layout draws with its levels: the last letter leftmost.
  const BitmapFont loaded = loadOrDie(embeddedFonts()[0].bytes);
  options.size = 20;
  options.lineHeight = 0;
  const TextLayout hebrew = layoutText("\xD7\xA9\xD7\x9C", loaded, options);
  ASSERT_EQ(hebrew.directions[0], 2);
  canvas.reset(400, 400);
  canvas.textBlock({0, 0, 300, 100}, hebrew, loaded, Color{1, 1, 1, 1}, Align::Right);
  ASSERT_EQ(canvas.textLine.glyphs.size(), 2u);
  EXPECT_EQ(canvas.textLine.glyphs[0].byte, 2u);
  EXPECT_TRUE(canvas.textLevels.empty());
}

// Hostile numbers in rects, styles and a prebuilt font's table record nothing that is not finite
// and never reach an integer conversion out of range (the UndefinedBehaviorSanitizer check runs
// this too).
TEST(CanvasText, HostileNumbers) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const BitmapFont loaded = loadOrDie(embeddedFonts()[0].bytes);
  BitmapFont broken = test::prebuiltFont();
  broken.glyphs['a'] = {nan, 0, 10, 10, 5, 0, 8};
  broken.glyphs['b'] = {0, 1e30f, 10, 1e30f, 5, 0, 8};
  broken.glyphs['c'] = {-5, -300, 10, 10, inf, 0, 8};
  broken.glyphs['d'] = {0, 0, inf, 10, 5, 0, 8};
  const float values[] = {nan, inf, -inf, 1e30f, -1e30f, 0, 1e-30f};
  Canvas canvas;
  for (const BitmapFont* font : {&loaded, static_cast<const BitmapFont*>(&broken)}) {
    for (const float v : values) {
      canvas.reset(400, 200);
      const Rect rects[] = {{v, 0, 100, 20}, {0, v, 100, 20}, {0, 0, v, 20}, {0, 0, 100, v}};
      for (const Rect& r : rects) canvas.text(r, "abcd Hello", *font, sized(20));
      TextStyle style = sized(v);
      canvas.text(kLine, "abcd", *font, style);
      for (float TextStyle::*field : {&TextStyle::spacing, &TextStyle::outline, &TextStyle::shadowX,
                                      &TextStyle::shadowBlur, &TextStyle::weight}) {
        style = sized(20);
        style.shadowColor = {0, 0, 0, 1};
        style.*field = v;
        canvas.text(kLine, "abcd", *font, style);
        style.fit = true;
        canvas.text(kLine, "abcd", *font, style);
      }
      for (const Shape& shape : canvas.shapes) {
        const float* f = &shape.quad.x;
        for (size_t i = 0; i < sizeof(Shape) / sizeof(float); ++i)
          ASSERT_TRUE(std::isfinite(f[i])) << "value " << v << ", float " << i;
      }
    }
  }
  TextOptions options;
  options.width = 1e30f;
  options.size = 1e30f;
  const TextLayout huge = layoutText("abc def", loaded, options);  // every glyph near 1e30 wide
  EXPECT_FALSE(huge.lines.empty());
  EXPECT_LE(huge.lines.size(), 7u);
  EXPECT_TRUE(std::isfinite(huge.height));
}

// The editor's labels in its three fonts, drawn into one 8-page atlas as the editor does: the
// pages stay within the limit, and their two channels are written as pictures for the eye.
TEST(CanvasText, AtlasPagesAfterTheLabels) {
  const auto atlas = std::make_shared<GlyphAtlas>(8);
  std::vector<BitmapFont> fonts;
  for (const auto& embedded : embeddedFonts())
    fonts.push_back(loadOrDie(embedded.bytes, 40, 6, atlas));
  Canvas canvas;
  canvas.reset(706, 830);
  for (const BitmapFont& font : fonts) {
    float y = 0;
    for (const char* label : test::labels()) {
      canvas.text({0, y, 706, 16}, label, font, sized(13));
      y = y > 800 ? 0 : y + 16;
    }
  }
  EXPECT_FALSE(atlas->overflowed);
  EXPECT_LE(atlas->pages.size(), 8u);
  for (const Canvas::PlacedGlyph& record : canvas.placedGlyphs) EXPECT_EQ(record.missing, 0);

  const std::filesystem::path folder = QUENZ_TEXT_PICTURES;
  std::filesystem::create_directories(folder);
  for (size_t i = 0; i < atlas->pages.size(); ++i) {
    // Distance on the left, coverage on the right.
    std::vector<uint8_t> grey(512 * 256);
    const std::vector<uint8_t>& pixels = atlas->pages[i].pixels;
    for (size_t y = 0; y < 256; ++y)
      for (size_t x = 0; x < 256; ++x) {
        grey[y * 512 + x] = pixels[y * 512 + x * 2];
        grey[y * 512 + 256 + x] = pixels[y * 512 + x * 2 + 1];
      }
    const std::string path = (folder / ("atlas-page-" + std::to_string(i) + ".png")).string();
    EXPECT_TRUE(test::writeGreyPng(path, 512, 256, grey.data())) << path;
  }
}

}  // namespace
}  // namespace tarn::ui
