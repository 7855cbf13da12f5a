// The shape builders: one golden table of calls and the fields they must write, worked out by hand
// from the builders' formulas (the arithmetic beside each row), and a sweep of hostile numbers.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "tarn/ui/canvas.h"
#include "tests/canvas/float4_match.h"

namespace {

using canvas_test::f4;
using canvas_test::near4;
using namespace tarn::ui;

// Hand-computed rows and extreme numbers both go through the same path: a call draws on a reset
// Canvas, and the test then reads back the Shape records and the data array that the call filled.
// A golden row holds the call as a function and names the fields to compare by pointer to member,
// so one loop serves the whole table. The sweep instead feeds 35 floats into a long run of draw
// and state calls, first with good values, then with one slot replaced, then with random mixes,
// and asks only that the recorded floats are finite. The last test bounds the work that huge
// sources and angles can cause.
constexpr Color kRed{1, 0, 0, 1};
constexpr Color kGreen{0, 1, 0, 1};
constexpr Color kBlue{0, 0, 1, 1};
// The alpha must stay above zero: a fully transparent colour records no shape, as the "rectangle,
// transparent" row shows, and the shadow rows would then have nothing to compare.
constexpr Color kShade{0, 0, 0, 0.5f};
constexpr Float4 kNone{0, 0, -1, -1};  // box2 without inner box or mask

using Field = Float4 Shape::*;

// `shape` indexes canvas.shapes in recording order. The loop in GoldenFields does not check it
// against the size by itself, so it must be below the row's `shapes` count, which is asserted
// first.
struct Expect {
  size_t shape;
  Field field;
  Float4 value;
};

// `shapes` is the exact number of records the call must leave, and 0 means the call draws nothing.
// `fields` may be partial: a field that is not listed is not compared, and an empty list leaves
// only the count to check, as in "progress, -1".
struct Golden {
  const char* what;
  std::function<void(Canvas&)> draw;
  size_t shapes;
  std::vector<Expect> fields;
};

// Gives a failure message a readable field name, since a pointer to member does not print as one.
// A field missing from the table still gets compared and merely prints as "?".
const char* fieldName(Field field) {
  // Pointers to data members can be compared for equality but have no order, so the names sit in a
  // plain list that is searched from the front rather than in a sorted map.
  static const std::pair<Field, const char*> names[] = {
      {&Shape::quad, "quad"},           {&Shape::transform, "transform"},
      {&Shape::placement, "placement"}, {&Shape::box, "box"},
      {&Shape::radii, "radii"},         {&Shape::box2, "box2"},
      {&Shape::radii2, "radii2"},       {&Shape::fill, "fill"},
      {&Shape::stroke, "stroke"},       {&Shape::paint, "paint"},
      {&Shape::geometry, "geometry"},   {&Shape::uv, "uv"},
      {&Shape::texture, "texture"},     {&Shape::params, "params"}};
  for (const auto& [f, name] : names)
    if (f == field) return name;
  return "?";
}

// The four colours all differ because the cursor row expects them in four separate fields: top in
// fill, bottom in radii2, outline in stroke and shadow in radii. Two of them swapped would fail
// the row.
CursorStyle cursorStyle() {
  CursorStyle style;
  style.top = kRed;
  style.bottom = kBlue;
  style.outline = kGreen;
  style.outlineWidth = 1;
  style.lip = 2;
  style.bevel = 1;
  // A scale other than 1 exposes a size that misses it. The reach of 4 + 1 + 2 + 3 = 10 becomes
  // 20, and the 2 pixels of margin are added after scaling, which gives the 22 in the cursor row.
  style.scale = 2;
  // The larger part of the offset is negative, yet the cursor row counts a reach of 3, so the quad
  // has to grow by the size of the offset and not by its signed value.
  style.shadowOffset = {1, -3};
  style.shadowBlur = 4;
  style.shadow = kShade;
  return style;
}

// Every row draws on a 400 x 400 canvas without transform: m, two canvas pixels, is 2.
const std::vector<Golden>& goldenRows() {
  // Built once, on the first call. Rows do not depend on each other, because each is drawn on its
  // own canvas. That also fixes the data offsets in the paint fields: stops start at 5 only while
  // the clip record at 0..4 is the sole thing stored before them.
  static const std::vector<Golden> rows = {
      // Hard edges, quad not grown; box = centre (10 + 15, 20 + 20) and half size.
      {"rectangle",
       [](Canvas& c) { c.rectangle({10, 20, 30, 40}, kRed); },
       1,
       {{0, &Shape::quad, {10, 20, 30, 40}},
        {0, &Shape::placement, {0, 0, 0, 0}},
        {0, &Shape::box, {25, 40, 15, 20}},
        {0, &Shape::box2, kNone},
        {0, &Shape::fill, f4(kRed)},
        {0, &Shape::params, {0, 1, 0, 0}}}},
      {"rectangle, transparent", [](Canvas& c) { c.rectangle({10, 20, 30, 40}, {1, 0, 0, 0}); }, 0, {}},

      // Radii 30 + 30 > 40 high: factor 40/60, so 20 each. Quad grown by 2.
      {"box, radii fitted",
       [](Canvas& c) { c.box({0, 0, 100, 40}, kGreen, {30, 30, 30, 30}); },
       1,
       {{0, &Shape::quad, {-2, -2, 104, 44}},
        {0, &Shape::box, {50, 20, 50, 20}},
        {0, &Shape::radii, {20, 20, 20, 20}},
        {0, &Shape::box2, kNone},
        {0, &Shape::fill, f4(kGreen)},
        {0, &Shape::stroke, {}},
        {0, &Shape::paint, {}}}},
      // Border T2 R3 B4 L5: inner (5, 2, 60-5-3, 30-2-4) = (5, 2, 52, 24), centre (31, 14).
      // Inner radii: 10 - max(5, 2), 10 - max(3, 2), 10 - max(3, 4), 10 - max(5, 4).
      {"box, transparent paint with a border",
       [](Canvas& c) { c.box({0, 0, 60, 30}, Color{}, {10, 10, 10, 10}, {2, 3, 4, 5}, kBlue); },
       1,
       {{0, &Shape::box, {30, 15, 30, 15}},
        {0, &Shape::radii, {10, 10, 10, 10}},
        {0, &Shape::box2, {31, 14, 26, 12}},
        {0, &Shape::radii2, {5, 7, 6, 5}},
        {0, &Shape::stroke, f4(kBlue)},
        {0, &Shape::fill, {0, 0, 0, 0}}}},
      // Border 50 on 60 x 60 leaves no inner box: all border.
      {"box, all border",
       [](Canvas& c) { c.box({0, 0, 60, 60}, kGreen, {}, {50, 50, 50, 50}, kBlue); },
       1,
       {{0, &Shape::box2, kNone}, {0, &Shape::stroke, f4(kBlue)}, {0, &Shape::fill, f4(kGreen)}}},
      {"box, nothing to show", [](Canvas& c) { c.box({0, 0, 10, 10}, Color{1, 1, 1, 0}); }, 0, {}},

      // The band between the boxes: inner (2, 2, 36, 16), radii 6 - 2.
      {"ring",
       [](Canvas& c) { c.ring({0, 0, 40, 20}, kGreen, {6, 6, 6, 6}, {2, 2, 2, 2}); },
       1,
       {{0, &Shape::box, {20, 10, 20, 10}},
        {0, &Shape::box2, {20, 10, 18, 8}},
        {0, &Shape::radii2, {4, 4, 4, 4}},
        {0, &Shape::stroke, {}},
        {0, &Shape::fill, f4(kGreen)},
        {0, &Shape::params, {1, 0, 0, 0}}}},
      {"ring, no widths", [](Canvas& c) { c.ring({0, 0, 40, 20}, kGreen, {}, {}); }, 0, {}},
      // Line width 100 clamps to 10 (half of 20): the inner box (10, 10, 20, 0) is empty.
      {"roundedRectangle, outline wider than the box",
       [](Canvas& c) { c.roundedRectangle({0, 0, 40, 20}, 4, 100, kRed, kRed); },
       1,
       {{0, &Shape::radii, {4, 4, 4, 4}},
        {0, &Shape::box2, kNone},
        {0, &Shape::stroke, {}},
        {0, &Shape::params, {1, 0, 0, 0}},
        {0, &Shape::paint, {}}}},
      // Vertical gradient: linear 180 over the rect, the line from (20, 0) down to (20, 20).
      // Data: clip record at 0..4, stops from 5.
      {"roundedRectangle, filled gradient",
       [](Canvas& c) { c.roundedRectangle({0, 0, 40, 20}, 4, 0, kRed, kBlue); },
       1,
       {{0, &Shape::quad, {-2, -2, 44, 24}},
        {0, &Shape::params, {}},
        {0, &Shape::fill, f4(kRed)},
        {0, &Shape::paint, {1, 5, 2, 0}},
        {0, &Shape::geometry, {20, 0, 20, 20}}}},
      {"smoothRoundedRectangle, radius clamped to 10",
       [](Canvas& c) { c.smoothRoundedRectangle({0, 0, 40, 20}, 30, kRed); },
       1,
       {{0, &Shape::radii, {10, 10, 10, 10}}, {0, &Shape::box2, kNone}}},
      {"smoothRoundedRectangle, transparent outline",
       [](Canvas& c) { c.smoothRoundedRectangle({0, 0, 40, 20}, 3, {1, 0, 0, 0}, 2); }, 0, {}},

      // σ = 3; the quad grows by 4σ = 12.
      {"shadow",
       [](Canvas& c) { c.shadow({10, 10, 20, 20}, 4, 6, kShade); },
       1,
       {{0, &Shape::quad, {-2, -2, 44, 44}},
        {0, &Shape::placement, {0, 0, 1, 0}},
        {0, &Shape::box, {20, 20, 10, 10}},
        {0, &Shape::radii, {4, 4, 4, 4}},
        {0, &Shape::fill, f4(kShade)},
        {0, &Shape::params, {3, 0, 0, 0}}}},
      {"shadow, radius at most half the side",
       [](Canvas& c) { c.shadow({10, 10, 20, 20}, 50, 6, kShade); },
       1,
       {{0, &Shape::radii, {10, 10, 10, 10}}}},
      // σ 4, s 3: shadow rect (0+2-3, 0+4-3, 106, 56) = (-1, 1, 106, 56), centre (52, 29);
      // quad = that grown by 3σ + 2 = 14. Radii 10 + 3.
      {"boxShadow, outer",
       [](Canvas& c) { c.boxShadow({0, 0, 100, 50}, {10, 10, 10, 10}, {2, 4, 8, 3, kShade, false}); },
       1,
       {{0, &Shape::quad, {-15, -13, 134, 84}},
        {0, &Shape::box, {52, 29, 53, 28}},
        {0, &Shape::radii, {13, 13, 13, 13}},
        {0, &Shape::box2, {50, 25, 50, 25}},
        {0, &Shape::radii2, {10, 10, 10, 10}},
        {0, &Shape::fill, f4(kShade)},
        {0, &Shape::params, {4, 1, 0, 0}}}},
      // Inset spread 30 on a 50-high box: s = -30, 40 x -10, so a box of zero size at (50, 25).
      {"boxShadow, inset spread beyond half the box",
       [](Canvas& c) { c.boxShadow({0, 0, 100, 50}, {10, 10, 10, 10}, {0, 0, 4, 30, kShade, true}); },
       1,
       {{0, &Shape::quad, {-2, -2, 104, 54}},
        {0, &Shape::box, {50, 25, 0, 0}},
        {0, &Shape::radii, {0, 0, 0, 0}},
        {0, &Shape::box2, {50, 25, 50, 25}},
        {0, &Shape::params, {2, 2, 0, 0}}}},
      {"boxShadow, hidden under its box",
       [](Canvas& c) { c.boxShadow({0, 0, 100, 50}, {}, {0, 0, 0, 0, kShade, false}); }, 0, {}},
      {"boxShadow, the same inset",
       [](Canvas& c) { c.boxShadow({0, 0, 100, 50}, {}, {0, 0, 0, 0, kShade, true}); },
       1,
       {{0, &Shape::params, {0, 2, 0, 0}}}},
      {"boxShadows, the first on top",
       [](Canvas& c) {
         // The first entry must end up on top, and later shapes cover earlier ones, so the list is
         // recorded from its end: blue, the second entry, becomes shape 0 and red becomes shape 1.
         const BoxShadow list[] = {{0, 0, 2, 0, kRed, false}, {0, 0, 4, 0, kBlue, false}};
         c.boxShadows({0, 0, 100, 50}, {}, list);
       },
       2,
       {{0, &Shape::fill, f4(kBlue)}, {1, &Shape::fill, f4(kRed)}}},

      // Radius clamps to 20; the tail's half width is min(50 - 20, 30/2).
      {"speechBubble",
       [](Canvas& c) { c.speechBubble({0, 0, 100, 40}, 50, 30, 10, -1, kRed, kRed); },
       1,
       {{0, &Shape::quad, {-2, -2, 104, 54}},
        {0, &Shape::placement, {0, 0, 4, 0}},
        {0, &Shape::box, {50, 20, 50, 20}},
        {0, &Shape::radii, {20, 0, 0, 0}},
        {0, &Shape::params, {15, 10, 0, 0}},
        {0, &Shape::fill, f4(kRed)}}},

      // Bounds (10, 10, 40, 20) grown by hw + m = 4.
      {"line",
       [](Canvas& c) { c.line({10, 10}, {50, 30}, 4, kRed); },
       1,
       {{0, &Shape::quad, {6, 6, 48, 28}},
        {0, &Shape::placement, {0, 0, 5, 0}},
        {0, &Shape::box, {10, 10, 50, 30}},
        {0, &Shape::params, {2, 0, 0, 0}}}},
      // The gradient spans the bounds grown by hw: (8, 8, 44, 4); at 90 degrees from x 8 to 52.
      {"line, gradient",
       [](Canvas& c) { c.line({10, 10}, {50, 10}, 4, Paint::linear(90, {{kRed, 0}, {kBlue, 1}})); },
       1,
       {{0, &Shape::quad, {6, 6, 48, 8}}, {0, &Shape::geometry, {8, 10, 52, 10}}}},
      {"line, a dot without round caps", [](Canvas& c) { c.line({5, 5}, {5, 5}, 2, kRed); }, 0, {}},
      {"line, a dot with round caps",
       [](Canvas& c) { c.line({5, 5}, {5, 5}, 2, kRed, true); },
       1,
       {{0, &Shape::quad, {2, 2, 6, 6}}, {0, &Shape::params, {1, 1, 0, 0}}}},
      {"polyline, two points closed",
       [](Canvas& c) {
         // Closing two points would only draw the same segment back again, so one shape is
         // expected and not two. The 1 in params.y is the round cap flag, the same value as in the
         // row for a dot with round caps.
         const Point points[] = {{0, 0}, {10, 0}};
         c.polyline(points, 2, kRed, true);
       },
       1,
       {{0, &Shape::params, {1, 1, 0, 0}}}},
      {"polyline, three points closed",
       [](Canvas& c) {
         // Three points give two segments and closing adds the third, so shape 2 must run from the
         // last point (10, 10) back to the first (0, 0).
         const Point points[] = {{0, 0}, {10, 0}, {10, 10}};
         c.polyline(points, 2, kRed, true);
       },
       3,
       {{2, &Shape::box, {10, 10, 0, 0}}}},

      // From 350 over 20: the ends at 350 and 10 degrees, (100 ∓ 50 sin 10, 100 - 50 cos 10) =
      // (91.3176 / 108.6824, 50.7596), and the top (100, 50) at 360. Grown by hw 5 and m 2.
      // Angles 350 and 20 in radians at 0.017453292 per degree.
      {"arc, across the top",
       [](Canvas& c) { c.arc({100, 100}, 50, 10, 350, 20, kRed); },
       1,
       {{0, &Shape::quad, {84.3176f, 43, 31.3648f, 14.7596f}},
        {0, &Shape::placement, {0, 0, 6, 0}},
        {0, &Shape::box, {100, 100, 50, 5}},
        {0, &Shape::params, {6.1086522f, 0.34906584f, 0, 0}}}},
      // Sweep 400: 2π stored, the full box (45, 45, 110, 110) grown by 2.
      {"arc, more than a turn",
       [](Canvas& c) { c.arc({100, 100}, 50, 10, 0, 400, kRed, true); },
       1,
       {{0, &Shape::quad, {43, 43, 114, 114}}, {0, &Shape::params, {0, 6.2831852f, 1, 0}}}},
      // Start -90 is 270: from the left point (50, 100) to the top (100, 50), grown by 7. The
      // radial paint spans the full box: centre (100, 100), radii 55·√2.
      {"arc, negative start",
       [](Canvas& c) { c.arc({100, 100}, 50, 10, -90, 90, Paint::radial({{kRed, 0}, {kBlue, 1}})); },
       1,
       {{0, &Shape::quad, {43, 43, 64, 64}},
        {0, &Shape::params, {4.712389f, 1.5707963f, 0, 0}},
        {0, &Shape::paint, {2, 5, 2, 0}},
        {0, &Shape::geometry, {100, 100, 77.78175f, 77.78175f}}}},
      {"arc, no sweep", [](Canvas& c) { c.arc({100, 100}, 50, 10, 0, 0, kRed); }, 0, {}},

      {"circle",
       [](Canvas& c) { c.circle({50, 50}, 10, kRed); },
       1,
       {{0, &Shape::quad, {38, 38, 24, 24}},
        {0, &Shape::box, {50, 50, 10, 10}},
        {0, &Shape::radii, {10, 10, 10, 10}},
        {0, &Shape::box2, kNone}}},
      {"triangle",
       [](Canvas& c) { c.triangle({0, 0}, {40, 0}, {20, 30}, kRed); },
       1,
       {{0, &Shape::quad, {-2, -2, 44, 34}},
        {0, &Shape::placement, {0, 0, 7, 0}},
        {0, &Shape::box, {0, 0, 40, 0}},
        {0, &Shape::box2, {20, 30, 0, 0}}}},

      // k 2; g = (blur 4 + outline 1 + lip 2 + reach 3)·2 + 2 = 22; quad from 100 - 32 - 22,
      // side 80 + 44.
      {"cursor",
       [](Canvas& c) { c.cursor({100, 100}, CursorIcon::ClosedHand, cursorStyle()); },
       1,
       {{0, &Shape::quad, {46, 46, 124, 124}},
        {0, &Shape::placement, {0, 0, 9, 0}},
        {0, &Shape::box, {100, 100, 2, 1}},
        {0, &Shape::radii, f4(kShade)},
        {0, &Shape::box2, {1, -3, 4, 3}},
        {0, &Shape::radii2, f4(kBlue)},
        {0, &Shape::fill, f4(kRed)},
        {0, &Shape::stroke, f4(kGreen)},
        {0, &Shape::params, {2, 1, 0, 0}}}},
      {"cursor, no such icon",
       [](Canvas& c) { c.cursor({100, 100}, CursorIcon(7), cursorStyle()); }, 0, {}},

      // Radii 40 + 40 across 50: factor 50/80, so 25.
      {"backdrop",
       [](Canvas& c) { c.backdrop({0, 0, 100, 50}, {40, 40, 40, 40}, {12, -1, 1.2f}); },
       1,
       {{0, &Shape::quad, {-2, -2, 104, 54}},
        {0, &Shape::placement, {0, 0, 8, 0}},
        {0, &Shape::box, {50, 25, 50, 25}},
        {0, &Shape::radii, {25, 25, 25, 25}},
        {0, &Shape::params, {12, 0, 1.2f, 0}}}},
      {"preview",
       [](Canvas& c) { c.preview({0, 0, 10, 10}, kRed, true); },
       1,
       {{0, &Shape::quad, {0, 0, 10, 10}},
        {0, &Shape::placement, {0, 0, 3, 0}},
        {0, &Shape::uv, {0, 0, 1, 1}},
        {0, &Shape::box2, kNone},
        {0, &Shape::fill, f4(kRed)},
        {0, &Shape::params, {1, 0, 0, 0}}}},
      {"previewPart",
       [](Canvas& c) { c.previewPart({0, 0, 10, 10}, {0.25f, 0.5f, 0.5f, 0.25f}, kRed); },
       1,
       {{0, &Shape::uv, {0.25f, 0.5f, 0.75f, 0.75f}}, {0, &Shape::params, {0, 0, 0, 0}}}},
      {"textureQuad",
       [](Canvas& c) {
         // Both texture rects go in as origin and size but are stored as two corners: 0.1 + 0.3 =
         // 0.4 and 0.2 + 0.4 = 0.6 for uv, and 0.15 + 0.2 = 0.35 and 0.25 + 0.3 = 0.55 for the
         // clamp in box.
         c.textureQuad({0, 0, 10, 10}, {0.1f, 0.2f, 0.3f, 0.4f}, 3, 1, TextureMode::DistanceField,
                       kRed, {0.15f, 0.25f, 0.2f, 0.3f});
       },
       1,
       {{0, &Shape::quad, {0, 0, 10, 10}},
        {0, &Shape::placement, {0, 0, 2, 0}},
        {0, &Shape::uv, {0.1f, 0.2f, 0.4f, 0.6f}},
        {0, &Shape::texture, {3, 1, 4, 0}},
        {0, &Shape::box, {0.15f, 0.25f, 0.35f, 0.55f}},
        {0, &Shape::box2, kNone}}},

      // Contain: k = min(100/512, 100/256), drawn 100 x 50 at y 25; blocks 0 and 1 of row 0 on
      // pages 5 and 6; coverage only (mode 2); each piece carries the whole picture's mask.
      {"image, contain across two pages",
       [](Canvas& c) {
         // The scale is the smaller ratio, 100/512, so the height is 256 · 100/512 = 50 and the
         // space above it (100 - 50)/2 = 25. Both pieces need the mask of the whole picture,
         // centre (50, 50) and half size (50, 25). With a mask of its own each piece would also
         // round its corners at the seam, x = 50.
         c.image({0, 0, 100, 100}, Image{5, {0, 0, 512, 256}, 2, 0},
                 ImageStyle{kRed, {10, 10, 10, 10}, ImageFit::Contain, TextureMode::Filtered, true});
       },
       2,
       {{0, &Shape::quad, {0, 25, 50, 50}},
        {0, &Shape::uv, {0, 0, 1, 1}},
        {0, &Shape::texture, {5, 0, 2, 0}},
        {0, &Shape::box, {0, 0, 1, 1}},
        {0, &Shape::box2, {50, 50, 50, 25}},
        {0, &Shape::radii2, {10, 10, 10, 10}},
        {0, &Shape::fill, f4(kRed)},
        {1, &Shape::quad, {50, 25, 50, 50}},
        {1, &Shape::texture, {6, 0, 2, 0}},
        {1, &Shape::box2, {50, 50, 50, 25}}}},
      // Cover: k = 100/256, the source cropped to 256 x 256 from x 128: half of each block.
      {"image, cover",
       [](Canvas& c) {
         // Here the larger ratio wins, 100/256, so 100 units show 256 texels and (512 - 256)/2 =
         // 128 are cropped on each side. The first block is therefore sampled from 128/256 = 0.5
         // to 1 and the second from 0 to 0.5.
         c.image({0, 0, 100, 100}, Image{0, {0, 0, 512, 256}, 1, 1},
                 ImageStyle{kRed, {}, ImageFit::Cover, TextureMode::Nearest, false});
       },
       2,
       {{0, &Shape::quad, {0, 0, 50, 100}},
        {0, &Shape::uv, {0.5f, 0, 1, 1}},
        {0, &Shape::texture, {0, 1, 1, 0}},
        {0, &Shape::box2, kNone},
        {1, &Shape::quad, {50, 0, 50, 100}},
        {1, &Shape::uv, {0, 0, 0.5f, 1}},
        {1, &Shape::texture, {1, 1, 1, 0}}}},
      // Rows 200..299 cut at 256: 56 rows on page 0, 44 on page 0 + 1·3 columns.
      {"image, across a page row",
       [](Canvas& c) { c.image({0, 0, 100, 100}, Image{0, {0, 200, 100, 100}, 3, 0}, kRed); },
       2,
       {{0, &Shape::quad, {0, 0, 100, 56}},
        {0, &Shape::uv, {0, 0.78125f, 0.390625f, 1}},
        {0, &Shape::texture, {0, 0, 0, 0}},
        {1, &Shape::quad, {0, 56, 100, 44}},
        {1, &Shape::uv, {0, 0, 0.390625f, 0.171875f}},
        {1, &Shape::texture, {3, 0, 0, 0}}}},
      {"image, no columns",
       [](Canvas& c) { c.image({0, 0, 100, 100}, Image{0, {0, 0, 10, 10}, 0, 0}, kRed); }, 0, {}},

      // Cell 48: 5 to a row, 25 to a page; index 27 is page 2 + 1, column 2, row 0: origin
      // (96, 0). Edge = -(1·48)/24/(2·4) = -0.25. Clamp half a texel inside: 96.5/256 to
      // 96.5/256 + 47/256.
      {"icon, distance field",
       [](Canvas& c) { c.icon({0, 0, 24, 24}, IconAtlas{2, 1, 48, 4}, 27, kRed, 1); },
       1,
       {{0, &Shape::quad, {0, 0, 24, 24}},
        {0, &Shape::placement, {0, 0, 2, 0}},
        {0, &Shape::uv, {0.375f, 0, 0.5625f, 0.1875f}},
        {0, &Shape::texture, {3, 1, 4, -0.25f}},
        {0, &Shape::box, {0.376953125f, 0.001953125f, 0.560546875f, 0.185546875f}},
        {0, &Shape::box2, kNone},
        {0, &Shape::fill, f4(kRed)},
        {0, &Shape::params, {0, 0, 8, 0}}}},
      {"icon, bitmap",
       [](Canvas& c) { c.icon({0, 0, 24, 24}, IconAtlas{2, 1, 48, 0}, 27, kRed); },
       1,
       {{0, &Shape::quad, {0, 0, 24, 24}},
        {0, &Shape::uv, {0.375f, 0, 0.5625f, 0.1875f}},
        {0, &Shape::texture, {3, 1, 0, 0}},
        {0, &Shape::box, {0, 0, 1, 1}}}},
      {"icon, no pages", [](Canvas& c) { c.icon({0, 0, 24, 24}, IconAtlas{}, 0, kRed); }, 0, {}},

      {"progress, NaN",
       [](Canvas& c) { c.progress({0, 0, 100, 10}, NAN, kShade, kRed); },
       1,
       {{0, &Shape::fill, f4(kShade)}, {0, &Shape::params, {0, 1, 0, 0}}}},
      {"progress, -1", [](Canvas& c) { c.progress({0, 0, 100, 10}, -1, kShade, kRed); }, 1, {}},
      {"progress, a quarter",
       [](Canvas& c) { c.progress({0, 0, 100, 10}, 0.25f, kShade, kRed); },
       2,
       {{1, &Shape::quad, {0, 0, 25, 10}},
        {1, &Shape::box, {12.5f, 5, 12.5f, 5}},
        {1, &Shape::fill, f4(kRed)}}},
      {"progress, beyond full",
       [](Canvas& c) { c.progress({0, 0, 100, 10}, 2, kShade, kRed); },
       2,
       {{1, &Shape::quad, {0, 0, 100, 10}}}},
  };
  return rows;
}

// Runs the rows in table order. A mismatch in a field is reported and the loop goes on, while a
// wrong shape count ends the test at that row.
TEST(ShapeBuilders, GoldenFields) {
  for (const Golden& row : goldenRows()) {
    // A new canvas for each row keeps shapes, clip state and data offsets from carrying over,
    // which the expected indices rely on.
    Canvas canvas;
    canvas.reset(400, 400);
    row.draw(canvas);
    // This has to be an ASSERT: the loop below indexes canvas.shapes with numbers that are valid
    // only if the count is right.
    ASSERT_EQ(canvas.shapes.size(), row.shapes) << row.what;
    for (const Expect& e : row.fields)
      EXPECT_TRUE(near4(canvas.shapes[e.shape].*e.field, e.value))
          << row.what << ", shape " << e.shape << ", " << fieldName(e.field);
    // Every shape of one state shares the one clip-state record.
    for (const Shape& shape : canvas.shapes) EXPECT_EQ(shape.placement.w, 0) << row.what;
  }
}

// The margin is fixed in canvas pixels while quads are stored in local units, so it has to be
// divided by the scale in force. The golden table cannot show this, since it draws without a
// transform.
TEST(ShapeBuilders, QuadsGrowByTwoCanvasPixelsUnderAScale) {
  // Under a scale of 4, two canvas pixels are half a local unit.
  Canvas canvas;
  canvas.reset(400, 400);
  // Must come before the draw calls, since a shape takes the transform in force when it is
  // recorded. It needs no pop, as the canvas is dropped at the end of the test.
  canvas.pushTransform(Affine::scale(4));
  canvas.box({10, 10, 20, 20}, kRed);
  canvas.line({10, 10}, {30, 10}, 2, kRed);
  ASSERT_EQ(canvas.shapes.size(), 2u);
  // The margin is 2/4 = 0.5 local units, so the box starts at 10 - 0.5 = 9.5 and its side is 20 +
  // 2 · 0.5 = 21.
  EXPECT_TRUE(near4(canvas.shapes[0].quad, {9.5f, 9.5f, 21, 21}));
  // The line adds its half width of 1 to the margin, 1.5 on each side: it starts at 10 - 1.5 =
  // 8.5, and its bounds of 20 x 0 become 23 x 3.
  EXPECT_TRUE(near4(canvas.shapes[1].quad, {8.5f, 8.5f, 23, 3}));
  EXPECT_TRUE(near4(canvas.shapes[0].transform, {4, 0, 0, 4}));
}

// ---------------------------------------------------------------------------------------------
// Hostile numbers

constexpr size_t kValues = 35;

// Calls every builder and state operation with arguments taken from `v`.
void drawEverything(Canvas& c, const std::array<float, kValues>& v) {
  // The slot numbers here and the groups in `good` below describe one layout. Moving a slot in one
  // place without the other would give the calls values that are no longer known to draw.
  const Rect r{v[0], v[1], v[2], v[3]};
  const Color col{v[4], v[5], v[6], v[7]};
  const Radii radii{v[8], v[9], v[10], v[11]};
  const Insets insets{v[12], v[13], v[14], v[15]};
  // These four are reused as radius, width, blur, angle, offset and source size, so one bad slot
  // reaches many formulas in different roles.
  const float a = v[16], b = v[17], e = v[18], f = v[19];
  const Point p{v[20], v[21]}, q{v[22], v[23]};
  const Paint linear = Paint::linear(v[24], {{col, v[25]}, {kBlue, v[26]}});
  const Paint radial = Paint::radial({{kRed, v[25]}, {col, -1}, {kBlue, -1}}, v[27], v[28], true);
  const Paint conic = Paint::conic({{kRed, -1}, {col, v[26]}}, v[24], v[27], v[28]);
  const Paint checker = Paint::checker(col, kBlue, a);
  const Affine transform{v[29], v[30], v[31], v[32], v[33], v[34]};
  CursorStyle style;
  style.top = style.bottom = style.outline = style.shadow = col;
  style.outlineWidth = a;
  style.lip = b;
  style.bevel = e;
  // With the good b of 3 the scale is 1. The divisions by 12 further down do the same for a, so
  // that progress and opacity start at 1 while still following the slot into extreme values.
  style.scale = b / 3;
  style.shadowOffset = {a, b};
  style.shadowBlur = e;
  // The same numbers go in once as an outer and once as an inset shadow, because spread is applied
  // with the opposite sign in the two cases.
  const BoxShadow shadows[] = {{a, b, e, f, col, false}, {a, b, e, f, col, true}};
  const Point points[] = {p, q, {a, b}};

  // The first pass draws without a transform. The push at its end stays in force, so the second
  // pass repeats the calls under v[29] to v[34]. The push that ends the second pass has no shapes
  // under it but still adds a transform, which the count of 3 in the sweep includes.
  for (int pass = 0; pass < 2; ++pass) {
    c.rectangle(r, col);
    c.box(r, linear, radii, insets, col);
    c.box(r, conic, radii);
    c.ring(r, radial, radii, insets);
    c.roundedRectangle(r, a, b, col, kBlue);
    c.smoothRoundedRectangle(r, a, col, b);
    c.shadow(r, a, b, col);
    c.boxShadows(r, radii, shadows);
    c.speechBubble(r, a, b, e, f, col, kBlue);
    c.line(p, q, a, linear, true);
    c.polyline(points, b, radial, true);
    c.arc(p, a, b, e, f, checker, true);
    // The same slots in other roles than in the call above: e is now the radius, f the start and a
    // the sweep, so an extreme value in one slot meets the angle code as well as the size code.
    c.arc(q, e, b, f, a, linear, false);
    c.circle(p, a, radial);
    c.triangle(p, q, {a, b}, linear);
    c.cursor(p, CursorIcon::Arrow, style);
    c.backdrop(r, radii, {a, b, e});
    c.preview(r, col);
    c.previewPart(r, {a, b, e, f}, col);
    c.textureQuad(r, {a, b, e, f}, 1, 2, TextureMode::Filtered, col, {a, b, e, f});
    c.image(r, Image{1, {a, b, e, f}, 2, 0}, col);
    // Contain and Cover both divide the target size by the source size, so an e or f of 0 or 1e-30
    // gives them an infinite or huge scale.
    c.image(r, Image{0, {a, b, e, f}, 1, 0}, ImageStyle{col, radii, ImageFit::Contain});
    c.image(r, Image{0, {a, b, e, f}, 1, 0}, ImageStyle{col, radii, ImageFit::Cover});
    // The cell size e and the distance range b both act as divisors, in the number of cells to a
    // row and in the edge shift. The next call sets the range to 0 and so takes the bitmap path,
    // which has no edge shift.
    c.icon(r, IconAtlas{0, 1, e, b}, 5, col, a);
    c.icon(r, IconAtlas{0, 1, e, 0}, 7, col, a);
    c.progress(r, a / 12, col, kBlue);
    // Clip, opacity and filter are nested so that the circle below is recorded under all three,
    // and they are popped in reverse order. The sweep counts the clips afterwards, so each push
    // here needs its pop even when its arguments are unusable.
    c.pushClip(r, radii, insets);
    c.pushOpacity(a / 12);
    c.pushFilter({a, b});
    c.circle(q, e, col);
    c.popFilter();
    c.popOpacity();
    c.popClip();
    c.pushTransform(transform);  // the second pass draws everything under it
  }
}

// Looks at shapes and data only, not at the transform or clip lists. A canvas with nothing in it
// passes, so a caller that wants proof of drawing has to check the shape count too. The 56 is 14
// fields of four floats, and bit_cast compiles only for equal sizes, so adding a field to Shape
// means changing this number.
bool allFinite(const Canvas& canvas) {
  for (const Shape& shape : canvas.shapes)
    for (float value : std::bit_cast<std::array<float, 56>>(shape))
      if (!std::isfinite(value)) return false;
  // Clip records and gradient stops live here and not in the shapes, so a bad stop offset or clip
  // radius would show up only in this loop.
  for (const Float4& record : canvas.data)
    for (float value : {record.x, record.y, record.z, record.w})
      if (!std::isfinite(value)) return false;
  return true;
}

// Goes from sure to wild: the good set must draw, then each slot in turn takes each extreme value,
// then many slots change at once to reach combinations the single changes cannot.
TEST(ShapeBuilders, HostileNumbersRecordOnlyFiniteFloats) {
  // Values with which every call draws.
  const std::array<float, kValues> good = {
      10,   20,   120,   80,              // rect
      0.8f, 0.4f, 0.2f,  0.9f,            // colour
      6,    8,    10,    12,              // radii
      2,    3,    4,     5,               // insets
      12,   3,    30,    200,             // a, b, e, f
      60,   60,   150,   90,              // points
      45,   0.1f, 0.9f,  0.3f, 0.6f,      // gradient angle, offsets, centre
      1.5f, 0.2f, -0.1f, 1.2f, 5,    7};  // transform
  {
    Canvas canvas;
    canvas.reset(400, 400);
    drawEverything(canvas, good);
    ASSERT_GE(canvas.shapes.size(), 50u);  // so the sweep below has something to lose
    ASSERT_TRUE(allFinite(canvas));
  }
  // Each value breaks arithmetic in its own way: NaN fails ordinary comparisons, so a test such as
  // x <= 0 lets it pass; 1e30 is finite but its square is not; FLT_MAX overflows when doubled;
  // 1e-30 squared becomes 0; -5 is a negative size; and 0 is a divisor.
  const float hostile[] = {NAN,     INFINITY, -INFINITY, 1e30f,  -1e30f,
                           FLT_MAX, -FLT_MAX, -5,        1e-30f, 0};
  Canvas canvas;
  // One slot at a time, 35 · 10 = 350 recordings, so a failure names the slot and the value that
  // caused it.
  for (size_t k = 0; k < kValues; ++k) {
    for (float value : hostile) {
      std::array<float, kValues> v = good;
      v[k] = value;
      // The canvas is reused, so reset has to drop the two transforms the previous round left
      // pushed. If they stayed, the count below would grow past 3.
      canvas.reset(400, 400);
      drawEverything(canvas, v);
      EXPECT_TRUE(allFinite(canvas)) << "value " << k << " = " << value;
      // The starting transform plus one push for each pass. It holds for extreme matrices too: a
      // push that skipped its entry would leave later pops out of step.
      EXPECT_EQ(canvas.transforms.size(), 3u);
      // Only the starting clip is left, so a clip with unusable numbers must still be pushed and
      // popped as a pair.
      EXPECT_EQ(canvas.clips.size(), 1u);
    }
  }
  // Several at once, mixed with small and huge ordinary numbers (a fixed seed: the same mixes on
  // every run).
  const float ordinary[] = {0.5f, 3, 256, 1e6f, -1e6f, 1e20f};
  // The standard fixes the output of mt19937 for a given seed. The draws below use a plain
  // remainder because the library's distributions may differ between implementations, which would
  // change the mixes.
  std::mt19937 random(7);
  for (int mix = 0; mix < 2000; ++mix) {
    std::array<float, kValues> v = good;
    for (float& value : v) {
      // Of 16 outcomes, 0 to 2 give a hostile value, 3 to 5 an ordinary one, and the other ten
      // keep the good value. That is about 35 · 3/16, or 6 to 7, hostile slots in a mix, which
      // leaves enough good ones for shapes to be drawn.
      const uint32_t pick = random() % 16;
      if (pick < 3)
        value = hostile[random() % std::size(hostile)];
      else if (pick < 6)
        value = ordinary[random() % std::size(ordinary)];
    }
    canvas.reset(400, 400);
    drawEverything(canvas, v);
    // Stops at the first bad mix. To replay that mix, the loop has to run from the start, because
    // each mix continues the same random sequence.
    ASSERT_TRUE(allFinite(canvas)) << "mix " << mix;
  }
}

// Loops whose length follows the input would not fail here but run practically forever, so
// reaching the checks at all is part of the test.
TEST(ShapeBuilders, HugeImagesAndAnglesReturnAtOnce) {
  Canvas canvas;
  canvas.reset(400, 400);
  // A source of 1e30 texels would be cut into more pieces than any atlas has pages.
  canvas.image({0, 0, 100, 100}, Image{0, {0, 0, 1e30f, 1e30f}, 1, 0}, kRed);
  // Large in one direction only: a single row of blocks, but about 1e30/256 columns.
  canvas.image({0, 0, 100, 100}, Image{0, {0, 0, 1e30f, 10}, 1, 0}, kRed);
  // In float 256 + 1e-30 is still 256, so the source starts and ends at the same column. The
  // number of pieces is zero while the rows are about 4e27, so a limit on the product alone would
  // still let a loop over the rows run.
  canvas.image({0, 0, 100, 100}, Image{0, {256, 0, 1e-30f, 1e30f}, 1, 0}, kRed);  // no column
  EXPECT_TRUE(canvas.shapes.empty());
  // 2048 blocks still draw: a 2048-page strip.
  canvas.image({0, 0, 100, 100}, Image{0, {0, 0, 2048 * 256, 10}, 2048, 0}, kRed);
  // The width is 2048 · 256 texels and the height of 10 fits one row, so there is one piece for
  // each block and none may be dropped at this size.
  EXPECT_EQ(canvas.shapes.size(), 2048u);
  EXPECT_EQ(canvas.shapes.back().texture.x, 2047);

  // A start far beyond a turn is the same angle reduced.
  canvas.reset(400, 400);
  // The start is 1474910, which a float holds exactly, so taking off whole turns leaves exactly
  // 350. The quad must then match the "arc, across the top" row.
  canvas.arc({100, 100}, 50, 10, 360.0f * 4096 + 350, 20, kRed);
  ASSERT_EQ(canvas.shapes.size(), 1u);
  EXPECT_TRUE(near4(canvas.shapes[0].quad, {84.3176f, 43, 31.3648f, 14.7596f}));
  EXPECT_NEAR(canvas.shapes[0].params.x, 6.1086522f, 1e-4f);
  // Neighbouring floats near 1e30 lie far more than a turn apart, so no particular angle can be
  // expected. The arc must still be recorded, as the second shape because the canvas was not
  // reset.
  canvas.arc({100, 100}, 50, 10, 1e30f, 20, kRed);
  EXPECT_EQ(canvas.shapes.size(), 2u);
}

}  // namespace
