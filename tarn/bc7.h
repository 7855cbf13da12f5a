#pragma once
// A small BC7 codec for RGBA8 images, written for speed over quality. The encoder writes only two
// of BC7's eight modes: mode 6 (one subset, RGBA endpoints of 7 bits plus a p-bit each, 4-bit
// indices) and, for opaque blocks that mode 6 fits badly, mode 1 (two subsets from the 64
// standard partitions, RGB endpoints of 6 bits plus one p-bit per subset, 3-bit indices). Each
// block's endpoints come from a principal-axis fit with at most one least-squares refinement; the
// partition of mode 1 is chosen by a closed-form estimate over all 64 before any fit.
//
//   std::vector<uint8_t> blocks = tarn::encodeBc7(rgba, width, height);  // 16 bytes a 4 x 4 block
//   std::vector<uint8_t> back = tarn::decodeBc7(blocks, width, height);  // width * height * 4
//
// Blocks run row by row, left to right, each in BC7's little-endian bit order. Texels beyond the
// image's right and bottom edges repeat the last column and row. The decoder reads modes 1 and 6;
// any other mode decodes to zero texels.
//
// Both functions are [thread-safe] pure functions. A size that cannot be held in memory, an empty
// image, or a span shorter than the image gives all-zero bytes (or nothing, when even the result's
// size cannot be held); neither reads outside its span.

#include <cstdint>
#include <span>
#include <vector>

namespace tarn {

// ceil(width / 4) * ceil(height / 4) * 16 bytes.
std::vector<uint8_t> encodeBc7(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);
// width * height * 4 bytes of RGBA8.
std::vector<uint8_t> decodeBc7(std::span<const uint8_t> blocks, uint32_t width, uint32_t height);

}  // namespace tarn
