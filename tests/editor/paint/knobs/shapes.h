#pragma once
// Reading a recorded canvas back in the terms the knob painters draw in: arcs (centre, radius,
// width, start and sweep in degrees) and circles, on top of the shared readers of
// tests/support/shapes.h (boxes, lines, paints, opacity).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "tests/support/shapes.h"

namespace knobs_test {

using namespace quenz::test;

struct ArcShape {
  Point centre;
  float radius, width, start, sweep;  // degrees; start in [0, 360)
  Color fill;
  bool solidPaint, roundCaps;
};
inline std::vector<ArcShape> arcsOf(const Canvas& canvas) {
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

struct CircleShape {
  Point centre;
  float radius;
  Color fill;
};
inline std::vector<CircleShape> circlesOf(const Canvas& canvas) {
  std::vector<CircleShape> out;
  for (const Shape& s : canvas.shapes)
    if (isCircle(s)) out.push_back({centreOf(s), radiusOf(s), fillOf(s)});
  return out;
}

// Angles compared round the circle.
inline bool sameAngle(float a, float b, float tolerance = 1e-3f) {
  const float d = std::fmod(std::fabs(a - b), 360.0f);
  return std::min(d, 360 - d) <= tolerance;
}

}  // namespace knobs_test
