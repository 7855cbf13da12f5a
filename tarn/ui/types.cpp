/*
 * Implements the arithmetic behind the drawing value types: rectangle geometry, sRGB conversion,
 * gradient paints and affine matrices. The functions depend only on their arguments and share no
 * state, so call order is free. Colour builders compute sRGB-encoded channels and pass them
 * through srgbToLinear, while mix also goes the other way to blend in the encoded form. The
 * gradient factories let one helper copy the stops, then set the fields of their own kind.
 */
#include "tarn/ui/types.h"

#include <algorithm>
#include <cmath>

namespace tarn::ui {

namespace {

// NaN counts as the low end, so a bad number clamps to a safe value instead of spreading.
float clampTo(float v, float lo, float hi) { return v > lo ? (v < hi ? v : hi) : lo; }

// With no stops, count stays 0 and color keeps its default opaque white, which is what visible()
// then tests.
Paint gradient(Paint::Kind kind, std::initializer_list<GradientStop> stops) {
  Paint paint;
  paint.kind = kind;
  for (const GradientStop& stop : stops) {
    if (paint.count == Paint::kMaxStops) break;
    paint.stops[paint.count++] = stop;
  }
  if (paint.count > 0) paint.color = paint.stops[0].color;
  return paint;
}

}  // namespace

// The corner moves by d even when the size collapses: a rect 10 wide inset by 6 starts 6 further
// right with width 0.
Rect Rect::inset(float d) const {
  return {x + d, y + d, std::max(width - 2 * d, 0.0f), std::max(height - 2 * d, 0.0f)};
}

Rect Rect::intersect(Rect other) const {
  const float left = std::max(x, other.x);
  const float top = std::max(y, other.y);
  const float right = std::min(x + width, other.x + other.width);
  const float bottom = std::min(y + height, other.y + other.height);
  return {left, top, std::max(right - left, 0.0f), std::max(bottom - top, 0.0f)};
}

float srgbToLinear(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float linearToSrgb(float c) {
  return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f;
}

Color Color::hex(unsigned rgb, float alpha) {
  auto channel = [&](int shift) { return srgbToLinear(float((rgb >> shift) & 0xFF) / 255.0f); };
  return {channel(16), channel(8), channel(0), clampTo(alpha, 0, 1)};
}

Color Color::hsla(float hue, float saturation, float lightness, float alpha) {
  // An infinite or NaN hue would turn every channel into NaN in the wrap below.
  if (!std::isfinite(hue)) hue = 0;
  const float h = (hue - 360.0f * std::floor(hue / 360.0f)) / 30.0f;  // [0, 12]
  const float s = clampTo(saturation / 100.0f, 0, 1);
  const float l = clampTo(lightness / 100.0f, 0, 1);
  const float a = s * std::min(l, 1 - l);
  // Hue 0, saturation 100, lightness 50 gives a = 0.5; n = 0 yields 0.5 + 0.5 = 1, while n = 8 and
  // n = 4 yield 0, which is pure red.
  auto channel = [&](float n) {
    const float k = std::fmod(n + h, 12.0f);
    return srgbToLinear(l - a * std::max(-1.0f, std::min({k - 3, 9 - k, 1.0f})));
  };
  return {channel(0), channel(8), channel(4), clampTo(alpha, 0, 1)};
}

Color Color::mix(Color from, Color to, float t) {
  t = clampTo(t, 0, 1);
  const float m = from.alpha + (to.alpha - from.alpha) * t;
  // Written as a negation so that a NaN alpha also ends here, before the division by m.
  if (!(m > 0)) return {0, 0, 0, 0};
  auto channel = [&](float c1, float c2) {
    const float e1 = linearToSrgb(clampTo(c1, 0, 1));
    const float e2 = linearToSrgb(clampTo(c2, 0, 1));
    return srgbToLinear((e1 * from.alpha * (1 - t) + e2 * to.alpha * t) / m);
  };
  return {channel(from.red, to.red), channel(from.green, to.green), channel(from.blue, to.blue), m};
}

Paint Paint::linear(float angle, std::initializer_list<GradientStop> stops) {
  Paint paint = gradient(Kind::Linear, stops);
  paint.angle = angle;
  return paint;
}

Paint Paint::vertical(Color top, Color bottom) {
  if (top == bottom) return Paint(top);
  return linear(180, {{top, -1}, {bottom, -1}});
}

Paint Paint::radial(std::initializer_list<GradientStop> stops, float centerX, float centerY,
                    bool circle) {
  Paint paint = gradient(Kind::Radial, stops);
  paint.centerX = centerX;
  paint.centerY = centerY;
  paint.circle = circle;
  return paint;
}

Paint Paint::conic(std::initializer_list<GradientStop> stops, float angle, float centerX,
                   float centerY) {
  Paint paint = gradient(Kind::Conic, stops);
  paint.angle = angle;
  paint.centerX = centerX;
  paint.centerY = centerY;
  return paint;
}

Paint Paint::checker(Color a, Color b, float cell) {
  Paint paint = gradient(Kind::Checker, {{a, 0}, {b, 1}});
  // The comparison is false for NaN, so a bad cell size becomes 0.5 too.
  paint.cell = cell > 0.5f ? cell : 0.5f;
  return paint;
}

bool Paint::visible() const {
  // count is a public byte that can hold up to 255, so it is capped before it indexes stops.
  const int used = std::min<int>(count, kMaxStops);
  if (kind == Kind::Solid || used == 0) return color.alpha > 0;
  for (int i = 0; i < used; ++i)
    if (stops[i].color.alpha > 0) return true;
  return false;
}

// Order matters: translate(10, 0) * scale(2) takes x = 3 to 16, the reverse product takes it to
// 26.
Affine Affine::operator*(const Affine& o) const {
  return {a * o.a + c * o.b, b * o.a + d * o.b,        a * o.c + c * o.d,
          b * o.c + d * o.d, tx + a * o.tx + c * o.ty, ty + b * o.tx + d * o.ty};
}

Affine Affine::scale(float s, Point about) { return scale(s, s, about); }

// The translation keeps `about` fixed: doubling about x = 10 gives tx = -10, so 10 stays and 12
// goes to 14.
Affine Affine::scale(float sx, float sy, Point about) {
  return {sx, 0, 0, sy, about.x - sx * about.x, about.y - sy * about.y};
}

Affine Affine::rotate(float degrees, Point p) {
  const float r = degrees * 0.017453292f;
  const float co = std::cos(r);
  const float si = std::sin(r);
  return {co, si, -si, co, p.x - co * p.x + si * p.y, p.y - si * p.x - co * p.y};
}

}  // namespace tarn::ui
