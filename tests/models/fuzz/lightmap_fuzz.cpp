// libFuzzer target for tarn::parseLightmap, with and without the model's vertex count.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "tarn/lightmap_probes.h"
#include "tests/models/fuzz/fuzz_check.h"

namespace {

// Parses the bytes against one expected vertex count and checks that the result, the error text
// and the field limits fit together. The entry point runs it three times on the same input: with
// no count, with the count read from bytes 8 to 11, and with one more than that.
void check(std::span<const uint8_t> bytes, std::optional<size_t> vertices) {
  // Starts non-empty, so a successful parse has to clear it.
  std::string error = "stale";
  std::optional<tarn::ModelLightmap> lightmap = tarn::parseLightmap(bytes, vertices, &error);
  modelfuzz::require(lightmap.has_value() == error.empty(), "lightmap", "error text disagrees");
  if (!lightmap) return;
  const uint64_t s = lightmap->size;
  modelfuzz::require(s >= 1 && s <= 8192, "lightmap", "size out of bounds");
  modelfuzz::require(lightmap->range > 0 && std::isfinite(lightmap->range), "lightmap", "range");
  modelfuzz::require(lightmap->texels.size() == 8 * s * s, "lightmap", "texel bytes");
  modelfuzz::require(!vertices || lightmap->uvs.size() == 2 * *vertices, "lightmap", "uv count");
  for (float uv : lightmap->uvs) modelfuzz::require(std::isfinite(uv), "lightmap", "uv not finite");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  check(bytes, std::nullopt);
  uint32_t declared = 0;
  if (size >= 12) std::memcpy(&declared, data + 8, 4);
  check(bytes, declared);
  // Widened before adding, so where size_t has 64 bits 0xFFFFFFFF becomes 4294967296 instead of
  // wrapping to 0.
  check(bytes, size_t{declared} + 1);
  return 0;
}
