#pragma once
// Reading a recorded canvas back in the terms the painters draw in: a shape's kind, a box's (or a
// circle's) rect, centre and radius, a line's ends, width and caps, a paint's colour, gradient
// stops and opacity, the glyphs inside a label's box; and gtest checks that print what they got.
// Header only; a test area's own readers pull these into its namespace:
//
//   namespace displays_test { using namespace quenz::test; }

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "tarn/ui/canvas.h"

namespace quenz::test {

using tarn::ui::Canvas;
using tarn::ui::Color;
using tarn::ui::Point;
using tarn::ui::Rect;
using tarn::ui::Shape;
using tarn::ui::ShapeKind;

inline ShapeKind kindOf(const Shape& s) { return ShapeKind(uint8_t(s.placement.z)); }

// A box's (and a circle's) rect, from the recorded centre and half size.
inline Rect rectOf(const Shape& s) {
  return {s.box.x - s.box.z, s.box.y - s.box.w, 2 * s.box.z, 2 * s.box.w};
}
inline Point centreOf(const Shape& s) { return {s.box.x, s.box.y}; }
// A circle is a box whose four corners are rounded by half its side.
inline bool isCircle(const Shape& s) {
  return kindOf(s) == ShapeKind::Box && std::fabs(s.box.z - s.box.w) < 1e-4f &&
         std::fabs(s.radii.x - s.box.z) < 1e-4f && s.box2.z < 0;
}
inline float radiusOf(const Shape& s) { return s.box.z; }
inline Point lineFrom(const Shape& s) { return {s.box.x, s.box.y}; }
inline Point lineTo(const Shape& s) { return {s.box.z, s.box.w}; }
inline float lineWidth(const Shape& s) { return 2 * s.params.x; }
inline bool roundCaps(const Shape& s) { return s.params.y == 1; }
inline Color fillOf(const Shape& s) { return {s.fill.x, s.fill.y, s.fill.z, s.fill.w}; }
inline Color strokeOf(const Shape& s) { return {s.stroke.x, s.stroke.y, s.stroke.z, s.stroke.w}; }
inline bool solid(const Shape& s) { return s.paint.x == 0 || s.paint.z == 0; }

// One gradient stop as recorded: its alpha and offset.
struct Stop {
  float alpha, offset;
};
inline std::vector<Stop> stopsOf(const Canvas& canvas, const Shape& s) {
  std::vector<Stop> stops;
  for (int i = 0; i < int(s.paint.z); ++i) {
    const size_t at = size_t(s.paint.y) + 2 * size_t(i);
    stops.push_back({canvas.data[at].w, canvas.data[at + 1].x});
  }
  return stops;
}

inline std::vector<const Shape*> ofKind(const Canvas& canvas, ShapeKind kind) {
  std::vector<const Shape*> out;
  for (const Shape& s : canvas.shapes)
    if (kindOf(s) == kind) out.push_back(&s);
  return out;
}

// The opacity the shape was recorded under (pushOpacity), from its clip-state record.
inline float opacityOf(const Canvas& canvas, const Shape& s) {
  return canvas.data[size_t(s.placement.w) + 4].x;
}

// The colours of the glyphs whose quads are centred inside `rect` (a label's box).
inline std::vector<Color> inkIn(const Canvas& canvas, Rect rect, float* opacity = nullptr) {
  std::vector<Color> out;
  for (const Shape& s : canvas.shapes) {
    if (kindOf(s) != ShapeKind::Texture) continue;
    const float x = s.placement.x + s.quad.x + s.quad.z / 2;
    const float y = s.placement.y + s.quad.y + s.quad.w / 2;
    if (x >= rect.x && x <= rect.x + rect.width && y >= rect.y && y <= rect.y + rect.height) {
      out.push_back(fillOf(s));
      if (opacity) *opacity = opacityOf(canvas, s);
    }
  }
  return out;
}

inline testing::AssertionResult nearColor(Color got, Color want, float tolerance = 1e-4f) {
  const float g[4] = {got.red, got.green, got.blue, got.alpha};
  const float w[4] = {want.red, want.green, want.blue, want.alpha};
  for (int i = 0; i < 4; ++i)
    if (!(std::fabs(g[i] - w[i]) <= tolerance))
      return testing::AssertionFailure()
             << "colour (" << g[0] << ", " << g[1] << ", " << g[2] << ", " << g[3] << "), want ("
             << w[0] << ", " << w[1] << ", " << w[2] << ", " << w[3] << ")";
  return testing::AssertionSuccess();
}
inline testing::AssertionResult nearRect(Rect got, Rect want, float tolerance = 1e-3f) {
  if (std::fabs(got.x - want.x) <= tolerance && std::fabs(got.y - want.y) <= tolerance &&
      std::fabs(got.width - want.width) <= tolerance &&
      std::fabs(got.height - want.height) <= tolerance)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "rect (" << got.x << ", " << got.y << ", " << got.width
                                     << ", " << got.height << "), want (" << want.x << ", "
                                     << want.y << ", " << want.width << ", " << want.height << ")";
}
inline testing::AssertionResult nearPoint(Point got, Point want, float tolerance = 1e-3f) {
  if (std::fabs(got.x - want.x) <= tolerance && std::fabs(got.y - want.y) <= tolerance)
    return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "point (" << got.x << ", " << got.y << "), want (" << want.x << ", " << want.y << ")";
}

}  // namespace quenz::test
