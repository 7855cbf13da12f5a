// libFuzzer target for tarn::parseProbes and ModelProbes::irradiance: points at every grid's
// corners, centre and just outside, and one taken from the input's last bytes.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "tarn/lightmap_probes.h"
#include "tests/models/fuzz/fuzz_check.h"

// Parses the input as a probe set, checks the sizes of its grids and cubes while gathering sample
// points, then asks for the irradiance at each point. A refused input ends the run once its error
// text is checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error = "stale";
  std::optional<tarn::ModelProbes> probes =
      tarn::parseProbes(std::span<const uint8_t>(data, size), &error);
  modelfuzz::require(probes.has_value() == error.empty(), "probes", "error text disagrees");
  if (!probes) return 0;
  modelfuzz::require(probes->serial > 0, "probes", "no serial");
  std::vector<tarn::Vec3> points;
  for (const tarn::ModelProbes::Grid& g : probes->grids) {
    const uint64_t n = uint64_t{g.counts[0]} * g.counts[1] * g.counts[2];
    // A 2 x 2 x 2 grid has n = 8, so it must hold 27 * 8 + 1 = 217 floats, one more than its
    // probes fill.
    modelfuzz::require(n >= 1 && n <= 65536 && g.coefficients.size() == 27 * n + 1, "probes",
                       "grid size");
    // Bits 0, 1 and 2 choose max over min on x, y and z: corner 5 is max x, min y, max z.
    for (int corner = 0; corner < 8; ++corner)
      points.push_back({corner & 1 ? g.max[0] : g.min[0], corner & 2 ? g.max[1] : g.min[1],
                        corner & 4 ? g.max[2] : g.min[2]});
    points.push_back(
        {(g.min[0] + g.max[0]) / 2, (g.min[1] + g.max[1]) / 2, (g.min[2] + g.max[2]) / 2});
    points.push_back({g.max[0] * 2 - g.min[0], g.max[1], g.max[2]});
  }
  for (const tarn::ModelProbes::Cube& c : probes->cubes)
    modelfuzz::require(c.texels.size() == 48ull * c.size * c.size, "probes", "cube texels");
  if (size >= 12) {
    // Raw bits, so the point may hold NaN or infinity.
    float p[3];
    std::memcpy(p, data + size - 12, 12);
    points.push_back({p[0], p[1], p[2]});
  }
  for (const tarn::Vec3& point : points) {
    std::array<float, 27> out;
    // A false return skips the point, since out starts uninitialised. Infinite results pass the
    // check below.
    if (!probes->irradiance(point, out)) continue;
    for (float x : out) modelfuzz::require(!std::isnan(x), "probes", "irradiance gave NaN");
  }
  return 0;
}
