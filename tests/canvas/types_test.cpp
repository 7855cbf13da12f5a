/*
 * Checks the value types the canvas draws with: colour decoding and mixing, paint factories and
 * visibility, rectangle arithmetic, and affine transforms. Each test builds its own values and
 * shares no state with the others. Colour results go through f4 and near4 because decoding and
 * encoding round, while fields that are only stored or clamped are compared exactly. Out-of-range
 * and NaN arguments sit beside the ordinary ones, so the clamping rules are pinned down too.
 */
#include "tarn/ui/types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/canvas/float4_match.h"

namespace {

using canvas_test::f4;
using canvas_test::near4;
using tarn::ui::Affine;
using tarn::ui::Color;
using tarn::ui::GradientStop;
using tarn::ui::Paint;
using tarn::ui::Point;
using tarn::ui::Rect;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// sRGB 0.5 decoded: ((0.5 + 0.055) / 1.055)^2.4.
constexpr float kHalfDecoded = 0.2140411f;

TEST(Color, HexAndHslaDecodeSrgbAndClamp) {
  struct Case {
    const char* what;
    Color got;
    Color want;
  };
  const Case cases[] = {
      // White with alpha 2: alpha clamps to 1.
      {"hex white", Color::hex(0xFFFFFF, 2), {1, 1, 1, 1}},
      // 128/255 decoded: ((0.50196 + 0.055) / 1.055)^2.4 = 0.21586.
      {"hex grey", Color::hex(0x808080, 1), {0.2158605f, 0.2158605f, 0.2158605f, 1}},
      // Bytes 16, 32, 48 land in red, green, blue: 16/255 = 0.0627 decodes to 0.0051816.
      {"hex order", Color::hex(0x102030, -1), {0.0051815f, 0.0144438f, 0.0295568f, 0}},
      {"hex NaN alpha", Color::hex(0, kNaN), {0, 0, 0, 0}},
      // Hue -120 wraps to 240: pure blue.
      {"hsla -120", Color::hsla(-120, 100, 50, 1), {0, 0, 1, 1}},
      {"hsla 240", Color::hsla(240, 100, 50, 1), {0, 0, 1, 1}},
      {"hsla 600 = 240", Color::hsla(600, 100, 50, 1), {0, 0, 1, 1}},
      // No saturation: every channel is the lightness 0.5, decoded.
      {"hsla grey", Color::hsla(0, 0, 50, 1), {kHalfDecoded, kHalfDecoded, kHalfDecoded, 1}},
      // Green at lightness 25: A = 0.25, green = l + A = 0.5 encoded, red and blue l - A = 0.
      {"hsla dark green", Color::hsla(120, 100, 25, 0.5f), {0, kHalfDecoded, 0, 0.5f}},
      // Percentages clamp: lightness -10 is black, whatever the saturation.
      {"hsla clamped", Color::hsla(30, 150, -10, 3), {0, 0, 0, 1}},
  };
  // `what` is the only thing that tells the rows apart in a failure message, so a new row needs
  // its own text.
  for (const Case& c : cases) EXPECT_TRUE(near4(f4(c.got), f4(c.want))) << c.what;
}

// Mixing weights each encoded channel by its alpha, then divides by the mixed alpha. Red into
// clear green at 0.5 gives red 0.5, green 0 and alpha 0.5; dividing brings red back to 1. When
// both ends are transparent the mixed alpha is 0, and the result must be all zeros instead of 0/0.
TEST(Color, MixBlendsPremultipliedEncodedValues) {
  const Color red{1, 0, 0, 1}, clearGreen{0, 1, 0, 0}, blue{0, 0, 1, 1};
  const Color black{0, 0, 0, 1}, white{1, 1, 1, 1};
  struct Case {
    const char* what;
    Color got;
    Color want;
  };
  const Case cases[] = {
      // The transparent end contributes nothing but its alpha.
      {"into transparent", Color::mix(red, clearGreen, 0.5f), {1, 0, 0, 0.5f}},
      {"both transparent", Color::mix(clearGreen, Color{1, 0, 1, 0}, 0.5f), {0, 0, 0, 0}},
      {"both transparent, t < 0", Color::mix(clearGreen, clearGreen, -1), {0, 0, 0, 0}},
      {"t clamps above", Color::mix(red, blue, 2), blue},
      {"t clamps below", Color::mix(red, blue, -3), red},
      // Halfway between black and white in sRGB encoding is 0.5 encoded, not 0.5 linear.
      {"grey", Color::mix(black, white, 0.5f), {kHalfDecoded, kHalfDecoded, kHalfDecoded, 1}},
      {"NaN t is 0", Color::mix(red, blue, kNaN), red},
  };
  for (const Case& c : cases) EXPECT_TRUE(near4(f4(c.got), f4(c.want))) << c.what;
}

TEST(Paint, FactoriesKeepEightStopsAndTheirFields) {
  const Color red{1, 0, 0, 1}, blue{0, 0, 1, 1};
  // Two stops more than a paint holds. The first eight are kept in order, so index 7 is the blue
  // one at 0.7 and the last two are dropped.
  std::initializer_list<GradientStop> ten = {{red, 0},    {blue, 0.1f}, {red, 0.2f}, {blue, 0.3f},
                                             {red, 0.4f}, {blue, 0.5f}, {red, 0.6f}, {blue, 0.7f},
                                             {red, 0.8f}, {blue, 0.9f}};
  const Paint linear = Paint::linear(90, ten);
  EXPECT_EQ(linear.kind, Paint::Kind::Linear);
  EXPECT_EQ(linear.count, 8);
  EXPECT_EQ(linear.stops[7].offset, 0.7f);
  // The paint's plain colour is taken from the first stop; the radial paint below shows the same
  // with blue.
  EXPECT_EQ(linear.color, red);
  EXPECT_EQ(linear.angle, 90);

  // Equal ends need no gradient, so the factory returns a solid paint; different ends give a
  // linear one at 180 degrees.
  const Paint solid = Paint::vertical(red, red);
  EXPECT_EQ(solid.kind, Paint::Kind::Solid);
  EXPECT_EQ(solid.color, red);
  const Paint vertical = Paint::vertical(red, blue);
  EXPECT_EQ(vertical.kind, Paint::Kind::Linear);
  EXPECT_EQ(vertical.angle, 180);
  ASSERT_EQ(vertical.count, 2);
  EXPECT_EQ(vertical.stops[1].color, blue);
  EXPECT_LT(vertical.stops[0].offset, 0);  // placed automatically
  EXPECT_LT(vertical.stops[1].offset, 0);

  const Paint radial = Paint::radial({{blue, 0}}, 0.25f, 0.75f, true);
  EXPECT_EQ(radial.kind, Paint::Kind::Radial);
  EXPECT_EQ(radial.centerX, 0.25f);
  EXPECT_EQ(radial.centerY, 0.75f);
  EXPECT_TRUE(radial.circle);
  EXPECT_EQ(radial.color, blue);
  const Paint conic = Paint::conic({{red, 0}, {blue, 1}}, 45, 0.1f, 0.2f);
  EXPECT_EQ(conic.kind, Paint::Kind::Conic);
  EXPECT_EQ(conic.angle, 45);
  EXPECT_EQ(conic.centerY, 0.2f);

  // The asked cell of 0.1 is raised to 0.5, and NaN ends at the same value, so neither reaches the
  // paint as given.
  const Paint checker = Paint::checker(red, blue, 0.1f);
  EXPECT_EQ(checker.kind, Paint::Kind::Checker);
  EXPECT_EQ(checker.cell, 0.5f);
  EXPECT_EQ(checker.count, 2);
  EXPECT_EQ(checker.stops[0].offset, 0);
  EXPECT_EQ(checker.stops[1].offset, 1);
  EXPECT_EQ(Paint::checker(red, blue, kNaN).cell, 0.5f);

  // A colour is a solid paint with every other field at its default.
  const Paint fromColor = blue;
  EXPECT_EQ(fromColor.kind, Paint::Kind::Solid);
  EXPECT_EQ(fromColor.color, blue);
  EXPECT_EQ(fromColor.angle, 180);
  EXPECT_EQ(fromColor.count, 0);
}

TEST(Paint, VisibleLooksAtTheStopsInUse) {
  const Color clear{1, 1, 1, 0}, shown{1, 1, 1, 0.1f};
  // Copied below before its third stop is changed, so the two paints differ only in a slot that
  // `count` excludes.
  Paint hiddenGradient = Paint::linear(0, {{clear, 0}, {clear, 1}});
  Paint lastStopShows = Paint::linear(0, {{clear, 0}, {shown, 1}});
  Paint unusedStopShows = hiddenGradient;
  unusedStopShows.stops[2].color = shown;  // beyond count
  // With no stops the plain colour decides, so setting it is enough to make the gradient visible.
  Paint noStops = Paint::linear(0, {});
  noStops.color = shown;
  EXPECT_FALSE(hiddenGradient.visible());
  EXPECT_TRUE(lastStopShows.visible());
  EXPECT_FALSE(unusedStopShows.visible());
  EXPECT_TRUE(noStops.visible());
  EXPECT_FALSE(Paint(clear).visible());
  EXPECT_TRUE(Paint(shown).visible());
}

TEST(Rect, InsetAndIntersect) {
  const Rect r{5, 6, 15, 30};
  // The sides move in by 10 each: width 15 - 20 would be -5 and stops at 0, while height 30 - 20
  // leaves 10. A negative inset grows the rectangle instead.
  EXPECT_EQ(r.inset(10), (Rect{15, 16, 0, 10}));
  EXPECT_EQ(r.inset(-5), (Rect{0, 1, 25, 40}));
  // The rectangle spans x 5 to 20 and y 6 to 36, so the overlap runs from 10 to 20 and from 6 to
  // 10.
  EXPECT_EQ(r.intersect({10, 0, 100, 10}), (Rect{10, 6, 10, 4}));
  // Only emptiness is required here, in either dimension; the position of an empty intersection is
  // left open.
  const Rect apart = r.intersect({50, 50, 10, 10});
  EXPECT_TRUE(apart.width == 0 || apart.height == 0);
  EXPECT_EQ(r.intersect({0, 100, 40, 5}).height, 0);
}

TEST(Affine, ComposesRightToLeftAndTurnsClockwise) {
  const Point p{3, 4};
  // The point one unit right of the centre must land one unit below it, which is clockwise with y
  // pointing down. The small tolerance leaves room for rounding in the rotation.
  const Point turned = Affine::rotate(90, p).apply({p.x + 1, p.y});
  EXPECT_NEAR(turned.x, p.x, 1e-5f);
  EXPECT_NEAR(turned.y, p.y + 1, 1e-5f);
  // The scale applies first: (1, 0) -> (2, 0) -> (7, 0).
  EXPECT_EQ((Affine::translate(5, 0) * Affine::scale(2, Point{0, 0})).apply({1, 0}), (Point{7, 0}));
  EXPECT_EQ(Affine::scale(2, 3, p).apply(p), p);
  // Offsets from the centre are scaled: (4, 5) is (1, 1) away from (3, 4), becomes (2, 3), and
  // lands on (5, 7).
  EXPECT_EQ(Affine::scale(2, 3, p).apply({4, 5}), (Point{5, 7}));

  // The product equals applying one after the other, with every field in play.
  const Affine first{1.5f, 0.25f, -0.5f, 2, 3, -4}, second{0.5f, -1, 2, 0.75f, -6, 7};
  const Point q{1.25f, -2.5f};
  const Point both = (second * first).apply(q), chained = second.apply(first.apply(q));
  // The two routes round at different steps, so they are compared to within a few units in the
  // last place, not exactly.
  EXPECT_FLOAT_EQ(both.x, chained.x);
  EXPECT_FLOAT_EQ(both.y, chained.y);
  EXPECT_EQ(Affine{} * first, first);
}

}  // namespace
