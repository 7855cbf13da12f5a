// libFuzzer target for the stream filter and the compact record decoders. The first byte picks
// the record size (2, 4, 8, 16 or 32 bytes); the rest are byte planes. The vector unfiltering must
// equal the scalar rule, in one go or in two pieces, filtering must give the planes back, and
// decoding must follow the rules.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tarn/model_streams.h"
#include "tests/models/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t recordBytes = size_t{2} << (data[0] % 5);
  const size_t count = (size - 1) / recordBytes;
  // A copy of exactly the planes, so that a sanitizer sees any read past them.
  std::vector<uint8_t> planes(data + 1, data + 1 + count * recordBytes);
  std::vector<uint8_t> vector(planes.size()), scalar(planes.size()), again(planes.size());
  tarn::unfilterStream(planes.data(), count, recordBytes, vector.data());
  tarn::unfilterStreamScalar(planes.data(), count, recordBytes, scalar.data());
  modelfuzz::require(vector == scalar, "streams", "vector and scalar unfiltering differ");
  // Two pieces, split where the input says, give the whole.
  std::vector<uint8_t> pieces(planes.size());
  uint16_t running[16] = {};
  const size_t split = count == 0 ? 0 : data[size - 1] % (count + 1);
  tarn::unfilterRecords(planes.data(), count, recordBytes, 0, split, running, pieces.data());
  tarn::unfilterRecords(planes.data(), count, recordBytes, split, count - split, running,
                        pieces.data() + split * recordBytes);
  modelfuzz::require(pieces == vector, "streams", "pieces differ from the whole");
  tarn::filterStream(vector.data(), count, recordBytes, again.data());
  modelfuzz::require(again == planes, "streams", "filtering does not give the planes back");

  switch (recordBytes) {
    case 32: {
      std::vector<tarn::ModelVertex> vertices;
      bool finite = tarn::decodeVertices(vector.data(), count, vertices);
      bool expected = true;
      for (size_t i = 0; i < count; ++i) {
        const tarn::ModelVertex& v = vertices[i];
        expected &= std::isfinite(v.position[0]) && std::isfinite(v.position[1]) &&
                    std::isfinite(v.position[2]) && std::isfinite(v.uv[0]) &&
                    std::isfinite(v.uv[1]);
        int16_t ox, oy;
        std::memcpy(&ox, vector.data() + 32 * i + 12, 2);
        std::memcpy(&oy, vector.data() + 32 * i + 14, 2);
        modelfuzz::require(v.normal == tarn::decodeOctahedral(ox, oy), "streams", "normal differs");
        const float s =
            v.normal[0] * v.normal[0] + v.normal[1] * v.normal[1] + v.normal[2] * v.normal[2];
        modelfuzz::require(std::fabs(s - 1.0f) < 1e-5f, "streams", "normal not unit");
        for (float c : v.color)
          modelfuzz::require(c >= 0.0f && c <= 1.0f, "streams", "colour range");
      }
      modelfuzz::require(vertices.size() == count && finite == expected, "streams",
                         "vertex finiteness");
      break;
    }
    case 16: {
      std::vector<tarn::ModelSkinVertex> skins;
      tarn::decodeSkins(vector.data(), count, skins);
      modelfuzz::require(skins.size() == count, "streams", "skin count");
      break;
    }
    case 8: {
      std::vector<tarn::ModelSurfaceVertex> surfaces;
      tarn::decodeSurfaces(vector.data(), count, surfaces);
      for (const tarn::ModelSurfaceVertex& s : surfaces)
        for (float t : s.tangent)
          modelfuzz::require(t >= -1.0f && t <= 1.0f, "streams", "tangent range");
      break;
    }
    case 2: {
      std::vector<uint32_t> wide;
      tarn::widenIndices(vector.data(), count, wide);
      for (size_t i = 0; i < count; ++i)
        modelfuzz::require(wide[i] == (uint32_t{vector[2 * i]} | uint32_t{vector[2 * i + 1]} << 8),
                           "streams", "widened index");
      break;
    }
  }
  return 0;
}
