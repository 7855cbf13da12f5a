#pragma once
// The baked companions of models: a model's lightmap (TARNLMP1) and a scene's irradiance probe
// grids and reflection cubes (TARNPRB1).
//
//   std::string error;
//   std::optional<tarn::ModelLightmap> lightmap =
//       tarn::parseLightmap(bytes, model.vertices.size(), &error);
//   std::optional<tarn::ModelProbes> probes = tarn::parseProbes(bytes, &error);
//   std::array<float, 27> sh;
//   if (probes->irradiance({x, y, z}, sh)) ...  // nine RGB coefficients of irradiance / pi
//
// TARNLMP1: "TARNLMP1", u32 vertex count V, u32 size S (1 to 8192), f32 range (positive, finite),
// u32 flags (bit 0: holds the indirect light), V pairs of f32 u, v, then the RGBA8 image, S wide
// and 2S high; the file ends there.
// TARNPRB1: "TARNPRB1", u32 grid count (at most 64), u32 cube count (at most 64), then the grids
// (f32 x 3 min, f32 x 3 max, u32 nx, ny, nz, 27 f32 per probe) and the cubes (f32 x 3 position,
// min, max, f32 fade, u32 size, six faces of size x size RGBA16F texels), back to back; the file
// ends after the last cube.
//
// Both readers test every value before use and give a complete record or one message. The
// readers and `irradiance` are [thread-safe]; probe serials come from one process-wide counter.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarn/model.h"

namespace tarn {

struct ModelLightmap {
  uint32_t size = 0;           // texels per side, 1 to 8192
  float range = 1.0f;          // positive: the scale of the baked light
  bool holdsIndirect = false;  // the indirect light is baked in too: no ambient beside it
  std::vector<float> uvs;      // u, v per model vertex; below 0 is off the lightmap
  // RGBA8, size wide and 2 * size high. Upper half: baked light, rgb * alpha * range. Lower half:
  // red and green the numbers (1 to 255, 0 none) of the two baked lights whose highlights matter
  // most at the texel, blue 1 where a face covers it.
  std::vector<uint8_t> texels;
};

struct ModelProbes {
  struct Grid {
    std::array<float, 3> min{0.0f, 0.0f, 0.0f};  // min <= max on every axis
    std::array<float, 3> max{0.0f, 0.0f, 0.0f};
    std::array<uint32_t, 3> counts{1, 1, 1};  // probes along x, y, z; product at most 65536
    // 27 per probe (nine RGB coefficients of irradiance / pi in the basis 1, x, y, z, xy, yz,
    // xz, 3y^2 - 1, x^2 - z^2), probe (ix, iy, iz) at (iz * ny + iy) * nx + ix, standing at the
    // centre of its cell; then one 0 so that every probe reads as groups of four floats.
    std::vector<float> coefficients;
  };
  struct Cube {
    std::array<float, 3> position{0.0f, 0.0f, 0.0f};  // where it was captured
    std::array<float, 3> min{0.0f, 0.0f, 0.0f};       // the box it reflects
    std::array<float, 3> max{0.0f, 0.0f, 0.0f};
    float fade = 0.0f;  // >= 0: distance over which the reflection fades in from the faces
    uint32_t size = 1;  // a power of two, 1 to 2048, texels per face side
    std::vector<uint8_t> texels;  // six faces of size x size, four 16-bit floats RGBA each
  };

  std::vector<Grid> grids;
  std::vector<Cube> cubes;
  uint64_t serial = 0;  // unique to the parse within the process

  // The coefficients at `point`, trilinear between the probes of the smallest grid whose box,
  // grown by half a cell, holds it; false when none does or the point is not finite.
  bool irradiance(Vec3 point, std::array<float, 27>& out) const;
};

// With `vertexCount` given, the lightmap must be for a model of that many vertices.
std::optional<ModelLightmap> parseLightmap(std::span<const uint8_t> bytes,
                                           std::optional<size_t> vertexCount, std::string* error);

std::optional<ModelProbes> parseProbes(std::span<const uint8_t> bytes, std::string* error);

}  // namespace tarn
