// The shared looks: a corner on whole device pixels, the pill's seat, the product's name by model,
// font and fade, the Formant card's dots (and cards too small or too large for them), and the About
// card with its logo and close cross.
#include <gtest/gtest.h>

#include <cmath>

#include "tarn/ui/text.h"
#include "tests/editor/paint/paint_fixture.h"

namespace paint_test {
namespace {

using Looks = PaintTest;

TEST_F(Looks, OnPixelsRoundsHalvesAwayFromZeroUnderATranslationOnly) {
  editor->setPixelScale(2);
  struct Case {
    tarn::ui::Affine transform;
    Rect in, out;
  };
  const Case cases[] = {
      // (10 + 0.25) 2 = 20.5 -> 21: 10.5 - 0.25; (5.1 + 0.1) 2 = 10.4 -> 10: 5 - 0.1.
      {{1, 0, 0, 1, 0.25f, 0.1f}, {10, 5.1f, 7, 3}, {10.25f, 4.9f, 7, 3}},
      {{1, 0, 0, 1, 0.25f, 0}, {-10.5f, -2.25f, 7, 3}, {-10.75f, -2.5f, 7, 3}},
      {{1, 0, 0, 1, 0, 0}, {3.2f, 3.3f, 1, 1}, {3, 3.5f, 1, 1}},
      {{1.5f, 0, 0, 1.5f, 0.25f, 0}, {10, 5.1f, 7, 3}, {10, 5.1f, 7, 3}},  // scaled: untouched
      {{1, 0.1f, 0, 1, 0, 0}, {10.3f, 5.1f, 7, 3}, {10.3f, 5.1f, 7, 3}},   // sheared: untouched
  };
  for (const Case& c : cases) {
    canvas.reset(706, 830);
    canvas.pushTransform(c.transform);
    EXPECT_TRUE(same(editor->onPixels(canvas, c.in), c.out, 1e-5f))
        << show(c.in) << " -> " << show(editor->onPixels(canvas, c.in));
  }
}

TEST_F(Looks, SeatPillReturnsTheRectShrunkByOne) {
  canvas.reset(706, 830);
  EXPECT_TRUE(same(editor::seatPill(canvas, {10, 10, 40, 20}, 10), {11, 11, 38, 18}));
  const std::vector<Drawn> shapes = drawn(canvas);
  ASSERT_EQ(shapes.size(), 3u);  // drop shadow, lip, seat
  EXPECT_EQ(shapes[0].kind, ShapeKind::Shadow);
  EXPECT_TRUE(shapes[1].ring);
  EXPECT_TRUE(boxOf({9.5f, 9.5f, 41, 21}, editor::kWellBack)(shapes[2]));
}

TEST_F(Looks, TheTitleByModelFadeFontAndComing) {
  struct Case {
    const char* what;
    bool model, coming, font;
    float fade, size;
    int previews;   // the model's picture drawn
    bool texts;     // glyphs drawn
    float opacity;  // the picture's
  };
  const float big = editor::titleTextSize * 1.6f;
  const Case cases[] = {
      {"model, faded out", true, false, true, 0, 0, 0, false, 0},
      {"model, half in", true, false, true, 0.5f, 0, 1, false, 0.5f},
      {"model, in", true, true, false, 1, 0, 1, false, 1},
      {"model, large", true, false, true, 1, big, 1, false, 1},
      {"font", false, false, true, 1, 0, 0, true, 0},
      {"font, models coming", false, true, true, 1, 0, 0, false, 0},
      {"neither", false, false, false, 1, 0, 0, false, 0},
  };
  const auto keptFont = editor->titleFont;
  for (const Case& c : cases) {
    editor->nameModelReady = c.model;
    editor->modelsComing = c.coming;
    editor->modelFade = c.fade;
    editor->titleFont = c.font ? keptFont : std::nullopt;
    canvas.reset(706, 830);
    editor->drawTitle(canvas, 40, 30, c.size);
    const std::vector<Drawn> shapes = drawn(canvas);
    EXPECT_EQ(count(shapes, [](const Drawn& d) { return d.kind == ShapeKind::Preview; }),
              c.previews)
        << c.what;
    EXPECT_EQ(count(shapes, [](const Drawn& d) { return d.kind == ShapeKind::Texture; }) > 0,
              c.texts)
        << c.what;
    if (c.previews == 1) {
      const Drawn& p = shapes.back();
      EXPECT_NEAR(p.opacity, c.opacity, 1e-6) << c.what;
      const float g = (c.size > 0 ? c.size / editor::titleTextSize : 1) * editor::kNameHeight;
      // The corner on whole pixels (scale 1); the large name from the picture's lower part.
      EXPECT_TRUE(
          same(p.rect, {std::round(40 - 0.125f * g), std::round(30 - 0.5f * g), 3 * g, g}, 1e-3f))
          << c.what << ": " << show(p.rect);
      const float top = c.size > editor::titleTextSize ? 304.0f / 368 : 0;
      EXPECT_NEAR(canvas.shapes.back().uv.y, top, 1e-6) << c.what;
    }
    if (c.texts) {
      // Violet with its outline, then pink fading in from the left over it.
      const int violet = find(shapes, [](const Drawn& d) {
        return d.kind == ShapeKind::Texture && sameColour(d.fill, editor::kNameViolet);
      });
      EXPECT_GE(violet, 0) << c.what;
      EXPECT_TRUE(sameColour(shapes.back().fill, editor::kNamePink)) << c.what;
    }
  }
}

// The dots of the Formant card: one lip and one hole each, mirrored about the ring's centre but
// for those the caption (left) or the switch (right) keep out, none within 128 of the centre.
TEST_F(Looks, FormantDotsAreMirroredOffTheCaptionAndSwitch) {
  canvas.reset(706, 830);
  editor::drawFormantDots(canvas);
  const std::vector<Drawn> shapes = drawn(canvas);
  ASSERT_GT(shapes.size(), 100u);
  ASSERT_EQ(shapes.size() % 2, 0u);
  const Point c = editor::ringCenter;
  const Rect card = editor::formantCard;
  std::vector<Point> holes;
  for (size_t i = 1; i < shapes.size(); i += 2) {
    const Rect& r = shapes[i].rect;
    holes.push_back({r.x + r.width / 2, r.y + r.height / 2});
    EXPECT_GT(std::hypot(holes.back().x - c.x, holes.back().y - c.y), 128);
    EXPECT_TRUE(r.width >= 1 - 1e-4f && r.width <= 3.2f + 1e-4f) << r.width;
  }
  int unmatched = 0;
  for (const Point& p : holes) {
    const bool mirrored = std::any_of(holes.begin(), holes.end(), [&](const Point& q) {
      return near(q.x, 2 * c.x - p.x, 1e-3f) && near(q.y, p.y, 1e-3f);
    });
    if (mirrored) continue;
    ++unmatched;
    EXPECT_LT(p.y, card.y + 40) << "only the header's caption and switch break the mirror";
  }
  EXPECT_GT(unmatched, 0);
}

TEST_F(Looks, CardsTooSmallOrHugeForTheDotsDrawNoneOrOnlyInside) {
  const Rect kept = editor::formantCard;
  const Point centre = editor::ringCenter;
  struct Case {
    Rect card;
    bool dots;
  };
  // far = hypot(w / 2, half the height): 134 and less leaves no room for the dots.
  for (const Case c : {Case{{253, 258, 200, 134}, false}, Case{{200, 200, 306, 250}, true},
                       Case{{-1e7f, -1e7f, 2e7f, 2e7f}, true}}) {
    editor::formantCard = c.card;
    editor::ringCenter = {c.card.x + c.card.width / 2, c.card.y + c.card.height / 2};
    canvas.reset(706, 830);
    editor::drawFormantDots(canvas);
    const std::vector<Drawn> shapes = drawn(canvas);
    EXPECT_EQ(!shapes.empty(), c.dots) << show(c.card);
    for (const Drawn& d : shapes) {
      ASSERT_TRUE(d.rect.x > -5 && d.rect.x < 711 && d.rect.y > -5 && d.rect.y < 835)
          << show(d.rect);
    }
  }
  editor::formantCard = kept;
  editor::ringCenter = centre;
}

// About: content top f = round(190 + (270 - 90.44) / 2 - 44) = 236; the name at 290, the version
// at 332, the logo centred at (353, 363), the close cross at (509, 209).
TEST_F(Looks, TheAboutCardsPlaces) {
  editor->setOverlay(true);
  canvas.reset(706, 830);
  editor->drawAbout(canvas);
  std::vector<Drawn> shapes = drawn(canvas);
  ASSERT_EQ(editor->labelRecords.size(), 2u);
  EXPECT_EQ(editor->labelRecords[0].second, "\"Version " QUENZ_VERSION "\"");
  EXPECT_TRUE(same(editor->labelRecords[0].first, {200, 332, 306, 18}));
  EXPECT_EQ(editor->labelRecords[1].second, "\"orvane audio\"");
  const Rect logo = editor->labelRecords[1].first;
  EXPECT_NEAR(logo.x, std::round(353 - logo.width / 2), 1e-4);
  EXPECT_NEAR(logo.y, 363 - 7.44f, 1e-4);
  EXPECT_NEAR(logo.height, 14.88f, 1e-4);
  for (const float sign : {-1.0f, 1.0f}) {
    EXPECT_GE(find(shapes,
                   [&](const Drawn& d) {
                     return d.kind == ShapeKind::Line &&
                            same(d.rect, {504.5f, 209 - 4.5f * sign, 513.5f, 209 + 4.5f * sign}) &&
                            sameColour(d.fill, editor::kDimText);
                   }),
              0)
        << sign;
  }
  // The name: its glyphs lie on the line y = 290.
  const int glyph = find(shapes, [](const Drawn& d) {
    return d.kind == ShapeKind::Texture && sameColour(d.fill, editor::kNameViolet);
  });
  ASSERT_GE(glyph, 0);
  const Rect g = shapes[size_t(glyph)].rect;
  EXPECT_LT(g.y, 290);
  EXPECT_GT(g.y + g.height, 290);

  // Without fonts the logo is the head alone: x0 = round(353 - 28.002666 / 2) = 339; its first
  // tab at (197, 8) x 0.016533334 from (339, 355.56).
  editor->uiFont.reset();
  editor->titleFont.reset();
  editor->logoFont.reset();
  editor->labelRecords.clear();
  canvas.reset(706, 830);
  editor->drawAbout(canvas);
  shapes = drawn(canvas);
  ASSERT_EQ(editor->labelRecords.size(), 2u);
  EXPECT_TRUE(same(editor->labelRecords[1].first, {339, 355.56f, 28.002666f, 14.88f}));
  const float k = 0.016533334f;
  EXPECT_GE(find(shapes,
                 [&](const Drawn& d) {
                   return d.kind == ShapeKind::Box &&
                          same(d.rect, {339 + 197 * k, 355.56f + 8 * k, 172 * k, 162 * k}, 1e-3f) &&
                          sameColour(d.fill, editor::kText);
                 }),
            0);
  EXPECT_EQ(count(shapes, [](const Drawn& d) { return d.kind == ShapeKind::Texture; }), 0);
}

}  // namespace
}  // namespace paint_test
