// libFuzzer target for the BC7 codec. Byte 0 picks what to do, bytes 1 and 2 the sides (below
// 40, or near 2^32 so that the byte counts wrap); the rest are texels or blocks. Results must have
// their sizes, the encoder must write only modes 1 and 6 and encode every block as it would alone
// (so the four-lane grouping never mixes blocks), and the decoder must leave other modes zero.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tarn/bc7.h"
#include "tests/models/fuzz/fuzz_check.h"

namespace {

int modeOf(const uint8_t* block) {
  for (int m = 0; m < 8; ++m) {
    if ((block[0] >> m & 1) != 0) return m;
  }
  return 8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool huge = (data[0] & 4) != 0;
  const uint32_t width = huge ? 0xFFFFFFFFu - data[1] : data[1] % 40u;
  const uint32_t height = huge ? 0xFFFFFFFFu - data[2] : data[2] % 40u;
  // A copy of exactly the payload, so that a sanitizer sees any read past it.
  const std::vector<uint8_t> payload(data + 3, data + size);
  const uint64_t columns = (uint64_t(width) + 3) / 4, rows = (uint64_t(height) + 3) / 4;

  if (huge) {
    modelfuzz::require(tarn::encodeBc7(payload, width, height).empty(), "bc7", "huge encode");
    modelfuzz::require(tarn::decodeBc7(payload, width, height).empty(), "bc7", "huge decode");
    return 0;
  }

  if ((data[0] & 1) == 0) {
    const std::vector<uint8_t> blocks = tarn::encodeBc7(payload, width, height);
    modelfuzz::require(blocks.size() == columns * rows * 16, "bc7", "encoded size");
    const bool enough = width > 0 && height > 0 && payload.size() >= uint64_t(width) * height * 4;
    for (uint64_t b = 0; b < columns * rows; ++b) {
      const uint8_t* block = blocks.data() + b * 16;
      if (!enough) {
        modelfuzz::require(std::all_of(block, block + 16, [](uint8_t v) { return v == 0; }),
                           "bc7", "short input gives zero blocks");
        continue;
      }
      const int mode = modeOf(block);
      modelfuzz::require(mode == 1 || mode == 6, "bc7", "mode other than 1 or 6");
      if (b >= 24) continue;  // enough blocks to mix any group of four
      // The same block encoded alone, its edges repeated.
      std::vector<uint8_t> alone(64);
      const uint64_t bx = b % columns, by = b / columns;
      for (uint32_t t = 0; t < 16; ++t) {
        const uint64_t x = std::min<uint64_t>(bx * 4 + t % 4, width - 1);
        const uint64_t y = std::min<uint64_t>(by * 4 + t / 4, height - 1);
        std::memcpy(&alone[t * 4], &payload[(y * width + x) * 4], 4);
      }
      const std::vector<uint8_t> single = tarn::encodeBc7(alone, 4, 4);
      modelfuzz::require(std::equal(single.begin(), single.end(), block), "bc7",
                         "a block encodes differently beside others");
    }
    const std::vector<uint8_t> back = tarn::decodeBc7(blocks, width, height);
    modelfuzz::require(back.size() == uint64_t(width) * height * 4, "bc7", "decoded size");
  } else {
    const std::vector<uint8_t> texels = tarn::decodeBc7(payload, width, height);
    modelfuzz::require(texels.size() == uint64_t(width) * height * 4, "bc7", "decoded size");
    const bool enough = width > 0 && payload.size() >= columns * rows * 16;
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* texel = texels.data() + (uint64_t(y) * width + x) * 4;
        const int mode = enough ? modeOf(payload.data() + ((y / 4) * columns + x / 4) * 16) : 8;
        if (mode != 1 && mode != 6) {
          modelfuzz::require(std::all_of(texel, texel + 4, [](uint8_t v) { return v == 0; }),
                             "bc7", "other modes decode to zero");
        } else if (mode == 1) {
          modelfuzz::require(texel[3] == 255, "bc7", "mode 1 is opaque");
        }
      }
    }
  }
  return 0;
}
