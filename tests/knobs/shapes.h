/*
 * Turns the shapes a canvas has recorded into plain values that a test can compare. Small readers
 * unpack the packed fields of one shape; the collecting functions walk the canvas with them and
 * return the matches in the order of canvas.shapes. The near functions then compare such values
 * within a tolerance and, on a mismatch, return a message holding both.
 */
#pragma once
// Reading a recorded canvas back in the terms the knob painters draw in: arcs (centre, radius,
// width, start and sweep in degrees), circles, boxes, lines, rings, shadows and preview parts.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "tarn/ui/canvas.h"

namespace knobs_test {

using tarn::ui::Canvas;
using tarn::ui::Color;
using tarn::ui::Point;
using tarn::ui::Rect;
using tarn::ui::Shape;
using tarn::ui::ShapeKind;

inline ShapeKind kindOf(const Shape& s) { return ShapeKind(uint8_t(s.placement.z)); }
inline Color fillOf(const Shape& s) { return {s.fill.x, s.fill.y, s.fill.z, s.fill.w}; }
inline bool solid(const Shape& s) { return s.paint.x == 0 || s.paint.z == 0; }
// The opacity of the state the shape was recorded under.
inline float opacityOf(const Canvas& canvas, const Shape& s) {
  // The shape carries an index into canvas.data, and the opacity is the x of the entry four places
  // on: a placement.w of 10 reads data[14].
  return canvas.data[size_t(s.placement.w) + 4].x;
}

struct ArcShape {
  Point centre;
  float radius, width, start, sweep;  // degrees; start in [0, 360)
  Color fill;
  bool solidPaint, roundCaps;
};
inline std::vector<ArcShape> arcsOf(const Canvas& canvas) {
  // Shapes hold angles in radians and half the line width, so a params.x of pi/2 becomes a start
  // of 90 and a box.w of 1.5 a width of 3.
  constexpr float k = 180 / std::numbers::pi_v<float>;
  std::vector<ArcShape> out;
  for (const Shape& s : canvas.shapes)
    if (kindOf(s) == ShapeKind::Arc)
      out.push_back({{s.box.x, s.box.y},
                     s.box.z,
                     2 * s.box.w,
                     s.params.x * k,
                     s.params.y * k,
                     fillOf(s),
                     solid(s),
                     s.params.z == 1});
  return out;
}

// A circle is a box whose four corners are rounded by half its side.
struct CircleShape {
  Point centre;
  float radius;
  Color fill;
};
inline std::vector<CircleShape> circlesOf(const Canvas& canvas) {
  std::vector<CircleShape> out;
  // box.z and box.w are half the width and half the height, so for a circle box.z is also the
  // radius.
  for (const Shape& s : canvas.shapes)
    if (kindOf(s) == ShapeKind::Box && std::fabs(s.box.z - s.box.w) < 1e-4f &&
        std::fabs(s.radii.x - s.box.z) < 1e-4f && s.box2.z < 0)
      out.push_back({{s.box.x, s.box.y}, s.box.z, fillOf(s)});
  return out;
}

inline Rect boxOf(const Shape& s) {
  // From centre and half sizes to corner and full sizes: (50, 40, 10, 5) becomes x 40, y 35, 20
  // wide, 10 high.
  return {s.box.x - s.box.z, s.box.y - s.box.w, 2 * s.box.z, 2 * s.box.w};
}

inline std::vector<const Shape*> ofKind(const Canvas& canvas, ShapeKind kind) {
  // The pointers lead into canvas.shapes, so use them before the canvas is painted again or
  // destroyed.
  std::vector<const Shape*> out;
  for (const Shape& s : canvas.shapes)
    if (kindOf(s) == kind) out.push_back(&s);
  return out;
}

// Angles compared round the circle.
inline bool sameAngle(float a, float b, float tolerance = 1e-3f) {
  // Whole turns drop out first, then the shorter way round counts: 359 and 1 give d = 358, and so
  // a distance of 2.
  const float d = std::fmod(std::fabs(a - b), 360.0f);
  return std::min(d, 360 - d) <= tolerance;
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
inline testing::AssertionResult nearPoint(Point got, Point want, float tolerance = 1e-3f) {
  if (std::fabs(got.x - want.x) <= tolerance && std::fabs(got.y - want.y) <= tolerance)
    return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "point (" << got.x << ", " << got.y << "), want (" << want.x << ", " << want.y << ")";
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

}  // namespace knobs_test
