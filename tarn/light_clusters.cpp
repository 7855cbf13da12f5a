/*
 * Builds a bit mask of the lights that may touch each cell of the view, and maps points and
 * distances to those same cells. bin() stores the camera and the slicing before it sorts lights,
 * because slice() reads near and slicesPerEFold while the binning runs; slice(), cell() and
 * parameters() then answer for that last binning. A light becomes three inclusive ranges, of
 * columns, rows and slices, which are ANDed per cell at the end.
 */
#include "tarn/light_clusters.h"

#include <algorithm>
#include <cmath>

#include "tarn/model_records.h"

namespace tarn {

namespace {

constexpr uint32_t kColumns = gpu::kClusterColumns;
constexpr uint32_t kRows = gpu::kClusterRows;
constexpr uint32_t kSlices = gpu::kClusterSlices;
constexpr uint32_t kWords = gpu::kClusterWords;

// floor(v) as an index in [0, last]; NaN and everything below 0 give 0. The clamp happens in
// float: converting a float outside the integer's range is undefined.
uint32_t index(float v, uint32_t last) {
  v = std::floor(v);
  if (!(v >= 0.0f)) return 0;
  if (v >= float(last)) return last;
  return uint32_t(v);
}

struct Clip {
  float x, y, w;
};

Clip project(const Matrix4& m, float x, float y, float z) {
  return {m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
          m[3] * x + m[7] * y + m[11] * z + m[15]};
}

float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 minus(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

using Mask = std::array<uint32_t, kWords>;

}  // namespace

LightClusters::LightClusters() : words(size_t(gpu::kClusterCells) * kWords, 0u) {}

uint32_t LightClusters::slice(float distance) const {
  float d = std::max(distance, near);  // NaN stays NaN, which index() takes as 0
  // With near 0.1 and far 100, slicesPerEFold is 24 / ln 1000 = 3.474, so a distance of 2 gives
  // 3.474 * ln 20 = 10.4, slice 10.
  return index(slicesPerEFold * std::log(d / near), kSlices - 1);
}

uint32_t LightClusters::cell(Vec3 p) const {
  Clip c = project(viewProjection, p.x, p.y, p.z);
  // A point on or behind the eye's plane has a w of 0 or less; this floor prevents a division by
  // zero or a mirrored position, and index() clamps the large quotient.
  float w = std::max(c.w, 1e-6f);
  uint32_t column = index((c.x / w * 0.5f + 0.5f) * float(kColumns), kColumns - 1);
  uint32_t row = index((c.y / w * 0.5f + 0.5f) * float(kRows), kRows - 1);
  float d = dot(minus(p, eye), direction);
  return slice(d) * kColumns * kRows + row * kColumns + column;
}

std::array<std::array<float, 4>, 2> LightClusters::parameters() const {
  return {{{direction.x, direction.y, direction.z, near},
           {slicesPerEFold, float(kColumns), float(kRows), float(kSlices)}}};
}

void LightClusters::bin(const Matrix4& matrix, Vec3 eyePosition, Vec3 viewDirection,
                        float nearDistance, float far, std::span<const Sphere> spheres) {
  viewProjection = matrix;
  eye = eyePosition;
  direction = viewDirection;
  near = std::max(nearDistance, 0.001f);  // a NaN near becomes 0.001 too
  // A far at or below near still gives a ratio above 1, so the logarithm divided by is not 0.
  float farthest = std::max(far, near * 1.001f);
  slicesPerEFold = float(kSlices) / std::log(farthest / near);
  if (spheres.empty()) {
    std::fill(words.begin(), words.end(), 0u);
    return;
  }

  size_t n = std::min<size_t>(spheres.size(), gpu::kMaxLights);
  std::array<Mask, kColumns> columns{};
  std::array<Mask, kRows> rows{};
  std::array<Mask, kSlices> slices{};
  for (size_t i = 0; i < n; ++i) {
    const Sphere& sphere = spheres[i];
    const uint32_t word = uint32_t(i / 32), bit = 1u << (i % 32);
    auto set = [&](auto& masks, uint32_t from, uint32_t to) {
      for (uint32_t k = from; k <= to; ++k) masks[k][word] |= bit;
    };
    // Tested before the centre, so a directional light counts everywhere whatever its centre
    // holds.
    if (!(sphere.radius > 0.0f) || std::isinf(sphere.radius)) {
      set(columns, 0, kColumns - 1);
      set(rows, 0, kRows - 1);
      set(slices, 0, kSlices - 1);
      continue;
    }
    const Vec3 c = sphere.centre;
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z)) continue;
    const float r = sphere.radius * 1.02f + 0.01f;

    float minX = -1.0f, maxX = 1.0f, minY = -1.0f, maxY = 1.0f;
    bool whole = false;
    float lowX = INFINITY, highX = -INFINITY, lowY = INFINITY, highY = -INFINITY;
    for (int corner = 0; corner < 8 && !whole; ++corner) {
      Clip p = project(matrix, c.x + ((corner & 1) ? r : -r), c.y + ((corner & 2) ? r : -r),
                       c.z + ((corner & 4) ? r : -r));
      // A corner at or behind the eye's plane has no usable projection, so the light keeps the
      // full -1 to 1 range on both axes.
      if (p.w <= 0.0001f) {
        whole = true;
        break;
      }
      float x = p.x / p.w, y = p.y / p.w;
      lowX = std::min(lowX, x);
      highX = std::max(highX, x);
      lowY = std::min(lowY, y);
      highY = std::max(highY, y);
    }
    if (!whole) {
      minX = lowX;
      maxX = highX;
      minY = lowY;
      maxY = highY;
    }
    // The ranges below push each edge out by 0.02: a minX of -0.5 gives 3.84, column 3, where the
    // bare edge would start at column 4.
    if (maxX < -1.0f || maxY < -1.0f || minX > 1.0f || minY > 1.0f) continue;

    set(columns, index(((minX - 0.02f) * 0.5f + 0.5f) * float(kColumns), kColumns - 1),
        index(((maxX + 0.02f) * 0.5f + 0.5f) * float(kColumns), kColumns - 1));
    set(rows, index(((minY - 0.02f) * 0.5f + 0.5f) * float(kRows), kRows - 1),
        index(((maxY + 0.02f) * 0.5f + 0.5f) * float(kRows), kRows - 1));
    // Depth drops no light: slice() clamps, so a sphere wholly beyond far lands in the last slice.
    float d = dot(minus(c, eye), direction);
    set(slices, slice(d - r), slice(d + r));
  }

  // The loops run in the order cell() counts in, and overwrite every word, so old masks need no
  // clearing.
  uint32_t* out = words.data();
  for (uint32_t s = 0; s < kSlices; ++s) {
    for (uint32_t row = 0; row < kRows; ++row) {
      for (uint32_t column = 0; column < kColumns; ++column) {
        for (uint32_t w = 0; w < kWords; ++w) {
          *out++ = columns[column][w] & rows[row][w] & slices[s][w];
        }
      }
    }
  }
}

}  // namespace tarn
