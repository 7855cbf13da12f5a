#pragma once
// The clustered light grid: 16 columns x 16 rows across the screen and 24 slices in depth,
// spaced logarithmically; each of its 6144 cells holds a 256-bit mask, one bit per light, so that
// the model shader loops only over the lights that may reach its pixel.
//
//   tarn::LightClusters clusters;                         // allocates the words once
//   clusters.bin(viewProjection, eye, forward, 0.1f, 100.0f, spheres);
//   queueWrite(clusterBuffer, clusters.words);            // cell k's 8 words at k * 8
//   auto [view, grid] = clusters.parameters();            // the frame uniform's two vectors
//
// Cells: column c (0-15, left to right in normalised device x), row r (0-15, bottom to top),
// slice s (0-23, near to far); cell = (s * 16 + r) * 16 + c. Light i is bit i % 32 of word i / 32.
// The binning is separable: a light's columns, rows and slices are found independently and a
// cell's mask is the AND of its column's, row's and slice's. That may keep a light in a few cells
// its sphere misses (the corners of its box), never the reverse; the shader's range test removes
// the excess. Every float is clamped before it becomes an index, so any input (NaN, infinities,
// huge values) lands in a cell or is left out, never indexes outside the grid.
// [main-thread] like the renderer that owns it; allocates nothing after construction.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tarn/model.h"

namespace tarn {

struct LightClusters {
  // A light's reach. A radius of 0 or less, or not a number, reaches everywhere (a directional
  // light); a light whose centre is not finite, with a positive radius, reaches nowhere.
  struct Sphere {
    Vec3 centre;
    float radius = 0.0f;  // metres
  };

  std::vector<uint32_t> words;        // 6144 cells x 8 words, allocated once, never resized
  Matrix4 viewProjection{};           // of the last binning, column-major
  Vec3 eye;                           // camera position
  Vec3 direction{0.0f, 0.0f, -1.0f};  // unit view direction
  float near = 1.0f;                  // distance along `direction` where slice 0 begins
  float slicesPerEFold = 1.0f;        // slices per factor e of distance

  LightClusters();

  // Stores the camera, recomputes the slicing and rebuilds every mask from the first 256 spheres.
  void bin(const Matrix4& viewProjection, Vec3 eye, Vec3 direction, float near, float far,
           std::span<const Sphere> spheres);
  // The slice of a distance along the view direction (0 for NaN, 23 beyond the last).
  uint32_t slice(float distance) const;
  // The cell of a world point.
  uint32_t cell(Vec3 point) const;
  // (direction x, y, z, near) and (slicesPerEFold, 16, 16, 24).
  std::array<std::array<float, 4>, 2> parameters() const;
};

}  // namespace tarn
