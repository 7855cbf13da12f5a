#pragma once
// Small helpers shared by the canvas's recording and its shape builders (not a public header).

#include <algorithm>
#include <cmath>

#include "tarn/ui/canvas.h"

namespace tarn::ui::detail {

// π/180 as the float the shader and the builders agree on.
inline constexpr float kRadiansPerDegree = 0.017453292f;

inline bool finite(float v) { return std::isfinite(v); }
inline bool finite(Point p) { return finite(p.x) && finite(p.y); }
inline bool finite(Rect r) {
  return finite(r.x) && finite(r.y) && finite(r.width) && finite(r.height);
}
inline bool finite(Color c) {
  return finite(c.red) && finite(c.green) && finite(c.blue) && finite(c.alpha);
}
inline bool finite(Radii r) {
  return finite(r.topLeft) && finite(r.topRight) && finite(r.bottomRight) && finite(r.bottomLeft);
}
inline bool finite(Insets i) {
  return finite(i.top) && finite(i.right) && finite(i.bottom) && finite(i.left);
}
inline bool finite(const Affine& t) {
  return finite(t.a) && finite(t.b) && finite(t.c) && finite(t.d) && finite(t.tx) && finite(t.ty);
}
// A paint's colour and, for a gradient, its geometry fields and the stops in use.
inline bool finite(const Paint& p) {
  if (!finite(p.color)) return false;
  if (p.kind == Paint::Kind::Solid) return true;
  if (!(finite(p.angle) && finite(p.centerX) && finite(p.centerY) && finite(p.cell))) return false;
  const int used = std::min<int>(p.count, Paint::kMaxStops);
  for (int i = 0; i < used; ++i)
    if (!finite(p.stops[i].color) || !finite(p.stops[i].offset)) return false;
  return true;
}
template <typename... T>
bool allFinite(const T&... values) {
  return (finite(values) && ...);
}

// At least 0; NaN becomes 0.
inline float atLeastZero(float v) { return v > 0 ? v : 0; }

inline Float4 float4(Color c) { return {c.red, c.green, c.blue, c.alpha}; }
inline Float4 float4(Radii r) { return {r.topLeft, r.topRight, r.bottomRight, r.bottomLeft}; }
inline Float4 edges(Rect r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }
inline Float4 centreHalf(Rect r) {
  return {r.x + r.width / 2, r.y + r.height / 2, r.width / 2, r.height / 2};
}
inline Rect grow(Rect r, float m) { return {r.x - m, r.y - m, r.width + 2 * m, r.height + 2 * m}; }

// Radii raised to at least 0, then scaled down together (the CSS rule) until the two radii of
// every edge of a width x height box fit along it. Worked in double so that huge radii cannot
// overflow their sums.
inline Radii fitRadii(Radii r, float width, float height) {
  const double r0 = atLeastZero(r.topLeft), r1 = atLeastZero(r.topRight);
  const double r2 = atLeastZero(r.bottomRight), r3 = atLeastZero(r.bottomLeft);
  double f = 1;
  auto edge = [&](double length, double sum) {
    if (sum > length) f = std::min(f, length / sum);
  };
  edge(width, r0 + r1);
  edge(width, r3 + r2);
  edge(height, r0 + r3);
  edge(height, r1 + r2);
  return {float(r0 * f), float(r1 * f), float(r2 * f), float(r3 * f)};
}

}  // namespace tarn::ui::detail
