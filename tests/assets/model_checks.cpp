/*
 * Loads three embedded models and reduces their geometry to plain numbers in double precision, so
 * picture tests need no graphics device. Data runs from model vertices through positionOf, then
 * transform with a view-projection, after which the caller divides by w and scales to pixels for
 * Raster::fill. The mouth and name cameras take their framing from targetBounds, so a change in
 * how bounds are measured moves both. The parsed models are shared, read-only state, while each
 * Raster belongs to its caller.
 */
#include "tests/assets/model_checks.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "assets/models.h"

namespace quenz::test {

namespace {

// Meant to run once per model, from the static in each accessor below, since each call allocates a
// model that is not freed. A throw leaves that static uninitialised, so the next access parses
// again.
const tarn::Model& parsed(std::span<const uint8_t> bytes) {
  std::string error;
  std::optional<tarn::Model> model = tarn::parseModel(bytes, &error, false);
  if (!model) throw std::runtime_error("an embedded model does not parse: " + error);
  return *new tarn::Model(std::move(*model));  // lives as long as the test program
}

P3 sub(P3 a, P3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P3 cross(P3 a, P3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(P3 a, P3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The vector must not be zero: the division would give NaN.
P3 unit(P3 a) {
  const double l = std::sqrt(dot(a, a));
  return {a.x / l, a.y / l, a.z / l};
}

// Right-handed look-at: the camera looks down its -z.
Mat4 lookAt(P3 eye, P3 target, P3 up) {
  // `up` must not be parallel to the view direction, or the cross product is zero and the matrix
  // fills with NaN. u needs no scaling because s and f are already perpendicular unit vectors.
  const P3 f = unit(sub(target, eye)), s = unit(cross(f, up)), u = cross(s, f);
  return {s.x, u.x, -f.x, 0, s.y,          u.y,          -f.y,        0,
          s.z, u.z, -f.z, 0, -dot(s, eye), -dot(u, eye), dot(f, eye), 1};
}

// Reversed depth as the layer sets it: clip z = z_view * near / (far - near) + near * far /
// (far - near), clip w = -z_view, so the near plane lands on depth 1 and the far one on 0.
Mat4 reversedPerspective(double fovY, double aspect, double nearZ, double farZ) {
  // With near 8 and far 32, a point at view z = -8 gets clip z = -8/3 + 32/3 = 8 and w = 8, so
  // depth 1; at -32 the terms cancel to 0.
  const double f = 1.0 / std::tan(fovY / 2.0);
  return {f / aspect,
          0,
          0,
          0,
          0,
          f,
          0,
          0,
          0,
          0,
          nearZ / (farZ - nearZ),
          -1,
          0,
          0,
          nearZ * farZ / (farZ - nearZ),
          0};
}

struct Quat {
  double x, y, z, w;
};
// The product rotates by b first, then by a.
Quat times(Quat a, Quat b) {
  return {
      a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
      a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

}  // namespace

const tarn::Model& mouthModel() {
  static const tarn::Model& m = parsed(formant::kVowelMouthModel);
  return m;
}
const tarn::Model& knobModel() {
  static const tarn::Model& m = parsed(formant::kKnobModel);
  return m;
}
const tarn::Model& nameModel() {
  static const tarn::Model& m = parsed(formant::kNameModel);
  return m;
}

P3 positionOf(const tarn::Model& model, const tarn::ModelPrimitive& p, uint32_t v, int target) {
  const auto& q = model.vertices[p.firstVertex + v].position;
  P3 r{q[0], q[1], q[2]};
  if (target >= 0 && uint32_t(target) < p.targetCount) {
    // Deltas lie target after target, one per vertex: with 100 vertices, target 2 of vertex 5 is
    // at firstDelta + 205.
    const auto& d = model.morphDeltas[p.firstDelta + uint32_t(target) * p.vertexCount + v].position;
    r = {r.x + d[0], r.y + d[1], r.z + d[2]};
  }
  return r;
}

// The sum is not normalised again, so its length may differ from 1 once a delta is added.
P3 normalOf(const tarn::Model& model, const tarn::ModelPrimitive& p, uint32_t v, int target) {
  const auto& q = model.vertices[p.firstVertex + v].normal;
  P3 r{q[0], q[1], q[2]};
  if (target >= 0 && uint32_t(target) < p.targetCount) {
    const auto& d = model.morphDeltas[p.firstDelta + uint32_t(target) * p.vertexCount + v].normal;
    r = {r.x + d[0], r.y + d[1], r.z + d[2]};
  }
  return r;
}

// Reads the first mesh only, in its own space without node transforms, and throws if there is
// none. Where a primitive has targets, its unmorphed shape is not measured. Without vertices the
// box stays inverted.
std::array<P3, 2> targetBounds(const tarn::Model& model) {
  std::array<P3, 2> box{P3{1e30, 1e30, 1e30}, P3{-1e30, -1e30, -1e30}};
  const tarn::ModelMesh& mesh = model.meshes.at(0);
  for (uint32_t i = mesh.firstPrimitive; i < mesh.firstPrimitive + mesh.primitiveCount; ++i) {
    const tarn::ModelPrimitive& p = model.primitives[i];
    const int targets = std::max<int>(int(p.targetCount), 1);
    for (int t = 0; t < targets; ++t)
      for (uint32_t v = 0; v < p.vertexCount; ++v) {
        const P3 q = positionOf(model, p, v, p.targetCount ? t : -1);
        box[0] = {std::min(box[0].x, q.x), std::min(box[0].y, q.y), std::min(box[0].z, q.z)};
        box[1] = {std::max(box[1].x, q.x), std::max(box[1].y, q.y), std::max(box[1].z, q.z)};
      }
  }
  return box;
}

// Returns clip coordinates before the perspective division.
std::array<double, 4> transform(const Mat4& m, P3 p) {
  std::array<double, 4> r{};
  for (int row = 0; row < 4; ++row)
    r[row] = m[row] * p.x + m[4 + row] * p.y + m[8 + row] * p.z + m[12 + row];
  return r;
}

// The result applies b first, then a.
Mat4 multiply(const Mat4& a, const Mat4& b) {
  Mat4 r{};
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row)
      for (int k = 0; k < 4; ++k) r[c * 4 + row] += a[k * 4 + row] * b[c * 4 + k];
  return r;
}

Mat4 mouthCamera(const tarn::Model& mouth, double aspect) {
  const std::array<P3, 2> b = targetBounds(mouth);
  const double hx = (b[1].x - b[0].x) / 2, hy = (b[1].y - b[0].y) / 2;
  const double cx = (b[0].x + b[1].x) / 2, cy = (b[0].y + b[1].y) / 2;
  // Half the view height at distance 16 is the larger of the two needs, plus 4 %. For hx = 3, hy =
  // 1 and aspect 1.875, width decides: 3 / 1.875 = 1.6 gives 1.664 high and 3.12 wide.
  const double fov = 2.0 * std::atan(1.04 * std::max(hy, hx / aspect) / 16.0);
  return multiply(reversedPerspective(fov, aspect, 8.0, 32.0),
                  lookAt({cx, cy + 1.2, 16.0}, {cx, cy, 0.0}, {0, 1, 0}));
}

// World z from -10 to 10 maps to depth 0 to 1, larger z being nearer.
Mat4 knobCamera() {
  // clip x = x / 6, clip y = y / 6, clip z = 0.05 z + 0.5, clip w = 1.
  return {1.0 / 6, 0, 0, 0, 0, 1.0 / 6, 0, 0, 0, 0, 0.05, 0, 0, 0, 0.5, 1};
}

Mat4 nameCamera(const tarn::Model& name, double aspect) {
  const std::array<P3, 2> b = targetBounds(name);
  const double hx = (b[1].x - b[0].x) / 2, hy = (b[1].y - b[0].y) / 2;
  // Unlike the mouth's camera, which aims at z = 0, this one aims at the middle of the box in
  // depth too.
  const P3 c{(b[0].x + b[1].x) / 2, (b[0].y + b[1].y) / 2, (b[0].z + b[1].z) / 2};
  const double fov = 2.0 * std::atan(1.03 * std::max(hy, hx / aspect) / 12.0);
  return multiply(reversedPerspective(fov, aspect, 6.0, 24.0),
                  lookAt({c.x, c.y - 1.2, c.z + 12.0}, c, {0, 1, 0}));
}

Mat4 knobPlacement(double centreX, double centreY, double angleDegrees, double size) {
  const double pi = 3.14159265358979323846;
  // Both are half angles, as quaternions take them: the tilt is 14 degrees in all, and a positive
  // angle turns clockwise seen from +z.
  const double tilt = 7.0 * pi / 180.0, turn = -angleDegrees * pi / 180.0 / 2.0;
  const Quat q =
      times({-std::sin(tilt), 0, 0, std::cos(tilt)}, {0, 0, std::sin(turn), std::cos(turn)});
  const double x = q.x, y = q.y, z = q.z, w = q.w;
  // Stored column by column, ready for the column-major result.
  const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                       2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                       2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
  // 20 design units make one world unit, with y flipped and the area starting at y = 64: centre
  // (24, 88) lands at (-4.8, 4.8). Size does not scale this offset.
  const P3 t{centreX / 20.0 - 6.0, 6.0 - (centreY - 64.0) / 20.0, 0.0};
  return {r[0] * size, r[1] * size, r[2] * size, 0, r[3] * size, r[4] * size, r[5] * size, 0,
          r[6] * size, r[7] * size, r[8] * size, 0, t.x,         t.y,         t.z,         1};
}

Raster::Raster(int w, int h)
    : width(w), height(h), depth(size_t(w) * h, -1e300), label(size_t(w) * h, -1) {}

void Raster::fill(const std::array<P3, 3>& c, int what) {
  // Keeping the sign lets the weights below come out positive inside for either winding.
  const double area = (c[1].x - c[0].x) * (c[2].y - c[0].y) - (c[1].y - c[0].y) * (c[2].x - c[0].x);
  if (area == 0.0) return;
  const int x0 = std::max(0, int(std::floor(std::min({c[0].x, c[1].x, c[2].x}) - 0.5)));
  const int x1 = std::min(width - 1, int(std::ceil(std::max({c[0].x, c[1].x, c[2].x}))));
  const int y0 = std::max(0, int(std::floor(std::min({c[0].y, c[1].y, c[2].y}) - 0.5)));
  const int y1 = std::min(height - 1, int(std::ceil(std::max({c[0].y, c[1].y, c[2].y}))));
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      // For corners (0,0), (4,0), (0,4) the centre (0.5, 0.5) gets weights 0.75, 0.125 and 0.125.
      const double w0 = ((c[1].x - px) * (c[2].y - py) - (c[1].y - py) * (c[2].x - px)) / area;
      const double w1 = ((c[2].x - px) * (c[0].y - py) - (c[2].y - py) * (c[0].x - px)) / area;
      const double w2 = 1.0 - w0 - w1;
      if (w0 < 0.0 || w1 < 0.0 || w2 < 0.0) continue;
      const double z = w0 * c[0].z + w1 * c[1].z + w2 * c[2].z;
      const size_t i = size_t(y) * width + x;
      // On equal depth the earlier triangle keeps the pixel, so drawing order matters there.
      if (z > depth[i]) depth[i] = z, label[i] = what;
    }
}

// b needs at least as many values as a. Maps {1, 0.5} and {0.5, 0.5} give 1 / 1.5, about 0.67; two
// blank maps give 0, so they do not count as a match.
double intersectionOverUnion(std::span<const double> a, std::span<const double> b) {
  double both = 0.0, either = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    both += std::min(a[i], b[i]);
    either += std::max(a[i], b[i]);
  }
  return either > 0.0 ? both / either : 0.0;
}

}  // namespace quenz::test
