#pragma once
// WebP pictures. This build has no WebP decoder: the three entry points say so, and every reader
// that meets a WebP picture reports "Tarn was built without WebP" (a model's IMGS layers, a UI
// atlas's compressed pages).

#include <cstdint>
#include <span>

namespace tarn {

// [thread-safe] Whether `image` is a WebP picture of exactly width x height. False in this build.
bool checkWebp(std::span<const uint8_t> image, uint32_t width, uint32_t height);

// [thread-safe] Decodes `image`, a WebP picture of exactly width x height, into `rgba` (4 bytes a
// texel, rows in order; at least width * height * 4 bytes). False, `rgba` untouched, in this build.
bool decodeWebp(std::span<const uint8_t> image, uint32_t width, uint32_t height,
                std::span<uint8_t> rgba);

// [thread-safe] Whether a WebP decoder is built in: false.
bool canDecodeWebp();

}  // namespace tarn
