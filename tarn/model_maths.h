#pragma once
// The small float maths the model renderer's frame preparation shares: column-major 4 x 4
// matrices, 3-vectors as arrays, boxes. Internal to tarn; nothing here allocates.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "tarn/model.h"

namespace tarn::maths {

using V3 = std::array<float, 3>;

inline constexpr Matrix4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

inline Matrix4 multiply(const Matrix4& a, const Matrix4& b) {
  Matrix4 out;
  for (int column = 0; column < 4; ++column) {
    const float b0 = b[column * 4], b1 = b[column * 4 + 1], b2 = b[column * 4 + 2],
                b3 = b[column * 4 + 3];
    for (int row = 0; row < 4; ++row) {
      out[column * 4 + row] = a[row] * b0 + a[4 + row] * b1 + a[8 + row] * b2 + a[12 + row] * b3;
    }
  }
  return out;
}

// m x (p, 1), xyz.
inline V3 point(const Matrix4& m, const V3& p) {
  return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12],
          m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
          m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
}

// m x (p, 1), all four.
inline std::array<float, 4> clip(const Matrix4& m, const V3& p) {
  return {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12],
          m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
          m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14],
          m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15]};
}

inline V3 add(const V3& a, const V3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline V3 scale(const V3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline float dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float length(const V3& a) { return std::sqrt(dot(a, a)); }
inline V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// `a` divided by its length; as it is when the length is 0 (or not a number).
inline V3 normalised(const V3& a) {
  const float l = length(a);
  return l > 0.0f ? V3{a[0] / l, a[1] / l, a[2] / l} : a;
}

// Determinant of the upper 3 x 3.
inline float determinant3(const Matrix4& m) {
  return m[0] * (m[5] * m[10] - m[9] * m[6]) - m[4] * (m[1] * m[10] - m[9] * m[2]) +
         m[8] * (m[1] * m[6] - m[5] * m[2]);
}

// The inverse transpose of the upper 3 x 3 as three columns (cofactors over the determinant,
// in double precision, so each element is the float nearest the exact value); the identity when
// the determinant is 0 or not a number.
inline std::array<V3, 3> normalMatrix(const Matrix4& m) {
  using D = std::array<double, 3>;
  const D x = {m[0], m[1], m[2]}, y = {m[4], m[5], m[6]}, z = {m[8], m[9], m[10]};
  auto cross = [](const D& a, const D& b) {
    return D{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  const D yz = cross(y, z), zx = cross(z, x), xy = cross(x, y);
  const double det = x[0] * yz[0] + x[1] * yz[1] + x[2] * yz[2];
  if (det == 0.0 || std::isnan(det)) return {V3{1, 0, 0}, V3{0, 1, 0}, V3{0, 0, 1}};
  auto column = [det](const D& c) {
    return V3{float(c[0] / det), float(c[1] / det), float(c[2] / det)};
  };
  return {column(yz), column(zx), column(xy)};
}

// An axis-aligned box; empty when min > max on some axis.
struct Box {
  V3 min{kInfinity, kInfinity, kInfinity};
  V3 max{-kInfinity, -kInfinity, -kInfinity};

  bool empty() const { return !(min[0] <= max[0] && min[1] <= max[1] && min[2] <= max[2]); }
  void join(const Box& other) {
    if (other.empty()) return;
    for (int k = 0; k < 3; ++k) {
      min[k] = std::fmin(min[k], other.min[k]);
      max[k] = std::fmax(max[k], other.max[k]);
    }
  }
  V3 centre() const {
    return {(min[0] + max[0]) * 0.5f, (min[1] + max[1]) * 0.5f, (min[2] + max[2]) * 0.5f};
  }
  V3 corner(int c) const {
    return {(c & 1) ? max[0] : min[0], (c & 2) ? max[1] : min[1], (c & 4) ? max[2] : min[2]};
  }
};

// The box of `box` under m: centre' = m x centre, half extent' = |m| x half extent. An empty
// box stays empty.
inline Box transformBox(const Matrix4& m, const Box& box) {
  if (box.empty()) return Box{};
  const V3 c = box.centre();
  const V3 h = {(box.max[0] - box.min[0]) * 0.5f, (box.max[1] - box.min[1]) * 0.5f,
                (box.max[2] - box.min[2]) * 0.5f};
  const V3 wc = point(m, c);
  Box out;
  for (int r = 0; r < 3; ++r) {
    const float wh =
        std::fabs(m[r]) * h[0] + std::fabs(m[4 + r]) * h[1] + std::fabs(m[8 + r]) * h[2];
    out.min[r] = wc[r] - wh;
    out.max[r] = wc[r] + wh;
  }
  return out;
}

// The six clip planes of a view-projection m in world space, each (normal, offset) with the
// inside where normal . p + offset >= 0: x >= -w, x <= w, y >= -w, y <= w, z >= 0, z <= w.
using Planes = std::array<std::array<float, 4>, 6>;
inline Planes clipPlanes(const Matrix4& m) {
  Planes planes;
  for (int k = 0; k < 4; ++k) {
    const float x = m[size_t(k) * 4], y = m[size_t(k) * 4 + 1], z = m[size_t(k) * 4 + 2],
                w = m[size_t(k) * 4 + 3];
    planes[0][size_t(k)] = w + x;
    planes[1][size_t(k)] = w - x;
    planes[2][size_t(k)] = w + y;
    planes[3][size_t(k)] = w - y;
    planes[4][size_t(k)] = z;
    planes[5][size_t(k)] = w - z;
  }
  return planes;
}

// Whether the eight corners of `box` lie outside one clip plane together: then nothing of the
// box can be seen through the view. The corner farthest inside a plane is the centre plus the
// half extent signed by the plane's normal, so one dot product per plane decides it. A box with
// a coordinate that is not a number is never outside.
inline bool outside(const Planes& planes, const Box& box) {
  const float cx = (box.min[0] + box.max[0]) * 0.5f, cy = (box.min[1] + box.max[1]) * 0.5f,
              cz = (box.min[2] + box.max[2]) * 0.5f;
  const float hx = (box.max[0] - box.min[0]) * 0.5f, hy = (box.max[1] - box.min[1]) * 0.5f,
              hz = (box.max[2] - box.min[2]) * 0.5f;
  for (const std::array<float, 4>& p : planes) {
    const float reach = p[0] * cx + p[1] * cy + p[2] * cz + p[3] + std::fabs(p[0]) * hx +
                        std::fabs(p[1]) * hy + std::fabs(p[2]) * hz;
    if (reach < 0.0f) return true;
  }
  return false;
}

// A float's bits reordered so that unsigned order follows the float order (-0 as 0).
inline uint32_t orderable(float x) {
  const uint32_t bits = std::bit_cast<uint32_t>(x + 0.0f);
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// Where a box lies against a view: wholly outside one plane, wholly inside all six, or across.
enum class Side { Outside, Inside, Across };
inline Side side(const Planes& planes, const Box& box) {
  const float cx = (box.min[0] + box.max[0]) * 0.5f, cy = (box.min[1] + box.max[1]) * 0.5f,
              cz = (box.min[2] + box.max[2]) * 0.5f;
  const float hx = (box.max[0] - box.min[0]) * 0.5f, hy = (box.max[1] - box.min[1]) * 0.5f,
              hz = (box.max[2] - box.min[2]) * 0.5f;
  bool inside = true;
  for (const std::array<float, 4>& p : planes) {
    const float centre = p[0] * cx + p[1] * cy + p[2] * cz + p[3];
    const float spread = std::fabs(p[0]) * hx + std::fabs(p[1]) * hy + std::fabs(p[2]) * hz;
    if (centre + spread < 0.0f) return Side::Outside;
    inside = inside && centre - spread >= 0.0f;
  }
  return inside ? Side::Inside : Side::Across;
}

}  // namespace tarn::maths
