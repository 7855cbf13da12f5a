/*
 * Turns lightmap and probe files into checked records, and blends light coefficients for a point
 * from the probe grids. Both parsers test sizes against the bytes present before they allocate or
 * copy, and give back either a whole record or nothing, with the reason in the caller's error
 * string. irradiance() works on the grids a parse produced or on ones built by hand: it picks one
 * grid, then mixes the eight probes around the point.
 */
#include "tarn/lightmap_probes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "tarn/model_streams.h"

namespace tarn {

namespace {

template <typename T>
T load(const uint8_t* at) {
  // Copying through memcpy lets a value start at any byte offset, where a pointer cast would need
  // alignment.
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

// Atomic, so parses on several threads still draw different serials. The first one handed out is
// 1, which leaves 0 unused by parsed probes.
std::atomic<uint64_t> probeSerials{0};

// Reads little-endian values front to back; the caller tests `left()` before each read.
struct Cursor {
  std::span<const uint8_t> bytes;
  size_t pos = 0;

  // Holds only while pos is within the bytes; past the end the unsigned difference would wrap to a
  // huge count.
  size_t left() const { return bytes.size() - pos; }
  uint32_t u32() {
    uint32_t v = load<uint32_t>(bytes.data() + pos);
    pos += 4;
    return v;
  }
  float f32() {
    float v = load<float>(bytes.data() + pos);
    pos += 4;
    return v;
  }
  // Braced initialisers are evaluated left to right, so the three reads happen in x, y, z order.
  std::array<float, 3> vec3() { return {f32(), f32(), f32()}; }
};

bool validBox(const std::array<float, 3>& min, const std::array<float, 3>& max) {
  // NaN would slip through the min > max test below, so finiteness comes first. Equal bounds pass:
  // a box may be flat.
  if (!finite(min) || !finite(max)) return false;
  for (int a = 0; a < 3; ++a)
    if (min[a] > max[a]) return false;
  return true;
}

template <typename Record>
std::optional<Record> failWith(std::string* error, const char* message) {
  if (error) *error = message;
  return std::nullopt;
}

}  // namespace

std::optional<ModelLightmap> parseLightmap(std::span<const uint8_t> bytes,
                                           std::optional<size_t> vertexCount, std::string* error) {
  auto fail = [&](const char* message) { return failWith<ModelLightmap>(error, message); };
  if (bytes.size() < 24 || std::memcmp(bytes.data(), "TARNLMP1", 8) != 0)
    return fail("Not a TARNLMP1 lightmap");
  // Counts are widened to 64 bits so that the size arithmetic below cannot wrap.
  const uint64_t vertices = load<uint32_t>(bytes.data() + 8);
  const uint64_t size = load<uint32_t>(bytes.data() + 12);
  const float range = load<float>(bytes.data() + 16);
  const uint32_t flags = load<uint32_t>(bytes.data() + 20);
  if (vertexCount && *vertexCount != vertices) return fail("The lightmap is for another model");
  if (size < 1 || size > 8192 || !(range > 0.0f) || !std::isfinite(range))
    return fail("The lightmap's size or range is out of bounds");
  const uint64_t texelBytes = 8 * size * size;
  // The exact match comes before any allocation, so a header cannot ask for more memory than the
  // file backs. For 4 vertices and size 2 it is 24 + 32 + 32 = 88 bytes.
  if (bytes.size() != 24 + 8 * vertices + texelBytes)
    return fail("The lightmap's size does not match its header");
  ModelLightmap lightmap;
  lightmap.size = static_cast<uint32_t>(size);
  lightmap.range = range;
  lightmap.holdsIndirect = flags & 1;
  lightmap.uvs.resize(static_cast<size_t>(2 * vertices));
  if (!lightmap.uvs.empty())
    std::memcpy(lightmap.uvs.data(), bytes.data() + 24, lightmap.uvs.size() * 4);
  if (!finite(lightmap.uvs)) return fail("A lightmap UV is not finite");
  const uint8_t* image = bytes.data() + 24 + 8 * vertices;
  lightmap.texels.assign(image, image + texelBytes);
  if (error) error->clear();
  return lightmap;
}

std::optional<ModelProbes> parseProbes(std::span<const uint8_t> bytes, std::string* error) {
  auto fail = [&](const char* message) { return failWith<ModelProbes>(error, message); };
  if (bytes.size() < 16 || std::memcmp(bytes.data(), "TARNPRB1", 8) != 0)
    return fail("Not a TARNPRB1 probes file");
  Cursor in{bytes, 8};
  const uint32_t gridCount = in.u32();
  const uint32_t cubeCount = in.u32();
  // Bounded before the resizes below, which trust these counts ahead of any record being read.
  if (gridCount > 64 || cubeCount > 64) return fail("Too many probe grids or cubes");
  ModelProbes probes;
  probes.grids.resize(gridCount);
  probes.cubes.resize(cubeCount);

  for (ModelProbes::Grid& grid : probes.grids) {
    const char* const shortBox = "A probe grid is cut short or has no box";
    if (in.left() < 24) return fail(shortBox);
    grid.min = in.vec3();
    grid.max = in.vec3();
    if (!validBox(grid.min, grid.max) || in.left() < 12) return fail(shortBox);
    for (uint32_t& c : grid.counts) c = in.u32();
    // Each count is bounded before the product is formed, so the product cannot wrap.
    uint64_t probeCount = 1;
    for (uint32_t c : grid.counts) {
      if (c == 0 || c > 65536) return fail("A probe grid's size is out of bounds");
      probeCount *= c;
    }
    if (probeCount > 65536) return fail("A probe grid's size is out of bounds");
    if (in.left() < 108 * probeCount) return fail("A probe grid's coefficients are cut short");
    // A probe has 27 floats, 108 bytes: a 2 x 3 x 4 grid takes 2592 bytes and 649 floats here. The
    // one extra float stays 0 and irradiance() never reads it.
    grid.coefficients.resize(static_cast<size_t>(27 * probeCount + 1), 0.0f);
    std::memcpy(grid.coefficients.data(), bytes.data() + in.pos, 108 * probeCount);
    in.pos += 108 * probeCount;
    if (!finite(grid.coefficients)) return fail("A probe coefficient is not finite");
  }

  for (ModelProbes::Cube& cube : probes.cubes) {
    const char* const shortBox = "A reflection cube is cut short or has no box";
    if (in.left() < 12) return fail(shortBox);
    cube.position = in.vec3();
    if (in.left() < 24) return fail(shortBox);
    cube.min = in.vec3();
    cube.max = in.vec3();
    if (!validBox(cube.min, cube.max) || in.left() < 4) return fail(shortBox);
    cube.fade = in.f32();
    if (in.left() < 4) return fail(shortBox);
    cube.size = in.u32();
    if (!std::isfinite(cube.fade) || cube.fade < 0.0f || !finite(cube.position))
      return fail("A reflection cube's place is not finite");
    // A power of two shares no bit with the number below it: 64 & 63 is 0, but 96 & 95 is 64. Zero
    // would pass that test, hence its own check.
    if (cube.size == 0 || cube.size > 2048 || (cube.size & (cube.size - 1)) != 0)
      return fail("A reflection cube's size is not a power of two");
    // Six faces of 8 bytes a texel make 48, so a cube of size 16 takes 12288 bytes.
    const uint64_t faceBytes = 48 * uint64_t{cube.size} * cube.size;
    if (in.left() < faceBytes) return fail("A reflection cube's faces are cut short");
    cube.texels.assign(bytes.data() + in.pos, bytes.data() + in.pos + faceBytes);
    in.pos += faceBytes;
  }

  if (in.left() != 0) return fail("The probes file has bytes past its probes");
  // Drawn only after every check has passed, so a refused file uses up no serial. Relaxed order is
  // enough because only uniqueness matters.
  probes.serial = probeSerials.fetch_add(1, std::memory_order_relaxed) + 1;
  if (error) error->clear();
  return probes;
}

// Returns false, with `out` untouched, when the point is not finite or no usable grid reaches it.
bool ModelProbes::irradiance(Vec3 point, std::array<float, 27>& out) const {
  const float p[3] = {point.x, point.y, point.z};
  if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
  const Grid* best = nullptr;
  float bestVolume = 0.0f;
  for (const Grid& grid : grids) {
    // A parsed grid always has its coefficients; one made by hand is skipped unless it has too.
    uint64_t probeCount = 1;
    // A count above 65536 zeroes the product and so skips the grid; the rest multiply to at most
    // 2^48, which fits.
    for (uint32_t c : grid.counts) probeCount *= c <= 65536 ? c : 0;
    if (probeCount == 0 || grid.coefficients.size() < 27 * probeCount) continue;
    bool inside = true;
    float volume = 1.0f;
    for (int a = 0; a < 3; ++a) {
      const float extent = grid.max[a] - grid.min[a];
      // Probes sit at the centres of equal cells, and a grid reaches half a cell beyond its box on
      // each side.
      const float half = extent / static_cast<float>(grid.counts[a]) * 0.5f;
      inside &= p[a] >= grid.min[a] - half && p[a] <= grid.max[a] + half;
      volume *= extent;
    }
    // The smallest box wins, so a fine grid nested in a coarse one takes over; on equal volumes
    // the earlier grid stays.
    if (inside && (!best || volume < bestVolume)) {
      best = &grid;
      bestVolume = volume;
    }
  }
  if (!best) return false;

  uint32_t low[3], high[3];
  float fraction[3];
  for (int a = 0; a < 3; ++a) {
    const float extent = best->max[a] - best->min[a];
    const float count = static_cast<float>(best->counts[a]);
    float t = 0.0f;
    // For a box from 0 to 8 with 4 probes, a point at 3.5 gives 3.5 / 8 * 4 - 0.5 = 1.25: probes 1
    // and 2, with a fraction of 0.25. A flat axis keeps t at 0.
    if (extent > 0.0f) {
      // A box wider than the largest float has an infinite extent, and a point far in it then
      // gives inf / inf: such a NaN clamps to 0 like anything below the first probe.
      const float x = std::fma((p[a] - best->min[a]) / extent, count, -0.5f);
      t = x > 0.0f ? std::min(x, count - 1.0f) : 0.0f;
    }
    low[a] = static_cast<uint32_t>(t);
    fraction[a] = t - static_cast<float>(low[a]);
    // At the last probe both ends are the same index, which keeps the reads inside the grid.
    high[a] = std::min(best->counts[a] - 1, low[a] + 1);
  }
  out.fill(0.0f);
  const uint32_t nx = best->counts[0], ny = best->counts[1];
  // Bit a of `corner` picks the upper or lower probe on axis a; the eight weights sum to 1 up to
  // rounding.
  for (int corner = 0; corner < 8; ++corner) {
    float weight = 1.0f;
    uint32_t at[3];
    for (int a = 0; a < 3; ++a) {
      const bool upper = (corner >> a) & 1;
      weight *= upper ? fraction[a] : 1.0f - fraction[a];
      at[a] = upper ? high[a] : low[a];
    }
    if (!(weight > 0.0f)) continue;
    // Probes are stored with x running fastest, then y, then z: in a 4 x 3 x 2 grid, probe (1, 2,
    // 1) is (1 * 3 + 2) * 4 + 1 = 21.
    const size_t probe = (size_t{at[2]} * ny + at[1]) * nx + at[0];
    const float* c = best->coefficients.data() + 27 * probe;
    for (int k = 0; k < 27; ++k) out[k] += weight * c[k];
  }
  return true;
}

}  // namespace tarn
