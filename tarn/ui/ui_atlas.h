#pragma once
// The UI atlas file ("MOSAIK", versions '3' to '5'): up to two prebuilt bitmap fonts and a grid of
// icons drawn into 256 x 256 texel pages, so a user interface can draw text and icons without
// rasterising at run time. parseUiAtlas validates and reads it; bindUiAtlas also uploads the pages
// as a texture array and binds it to atlas slot 1 of a canvas renderer.
//
// Layout, little-endian throughout:
//   header (20 bytes)  "MOSAIK", version '3'..'5', 0, dataOffset u32, pageCount u32 (1..256),
//                      fontCount u32 (1 or 2)
//   metadata           fontCount font records, then the icon record; every field inside
//                      [20, dataOffset); floats finite
//     font record      firstPage, cellWidth, cellHeight, columns (u32); size, weight, baseline,
//                      ascent, descent, range (f32); glyphCount u32, then 16-byte glyphs (code
//                      point u32, advance, inkTop, inkBottom f32); kerningCount u32, then 12-byte
//                      pairs (left u32, right u32, adjustment f32)
//     icon record      firstPage u32, cell u32 (1..256), iconCount u32, range f32
//   pages              version 3: RGBA8 sRGB, 262,144 bytes a page; version 4: the 65,536
//                      distance bytes then the 65,536 coverage bytes; version 5: per page a u32
//                      length, a WebP picture of that length, padding to a multiple of 4. The
//                      file ends exactly after the last page.
//
// Every malformed file is rejected whole. All sizes are checked in 64-bit arithmetic, so no count
// or offset near 2^32 can wrap into an accepted file. There is no writer here.

#include <webgpu/webgpu.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tarn/ui/font.h"
#include "tarn/ui/types.h"

namespace tarn {
class CanvasRenderer;
}

namespace tarn::ui {

struct UiAtlas {
  UiAtlas();

  BitmapFont font;   // the first font
  BitmapFont font2;  // the second; a copy of the first in a file with one font
  IconAtlas icons;
  uint64_t dataOffset = 0;  // byte offset of the page data
  uint32_t pageCount = 0;
  uint32_t bytesPerTexel = 2;  // 4 (version 3, RGBA) or 2 (distance and coverage)
  // Version 5: (offset, length) of each page's compressed picture in the file.
  std::vector<std::pair<uint64_t, uint64_t>> pages;
};

// The atlas the file describes, its fonts and icons sampled from atlas slot `slot`; empty when
// any rule is broken.
std::optional<UiAtlas> parseUiAtlas(std::span<const uint8_t> bytes, int slot);

}  // namespace tarn::ui

namespace tarn {

// Parses with slot 1, uploads the pages into a new texture array (RG8Unorm for two bytes a texel,
// RGBA8UnormSrgb for four), binds it at the renderer's slot 1 and fills `atlas`. Returns the
// texture, owned by the caller; on failure null with "Invalid UI atlas", "Atlas exceeds the device
// texture-array limit", "Invalid UI atlas image" or "Tarn was built without WebP" in `error`,
// leaving `atlas` and the renderer's binding as they were.
WGPUTexture bindUiAtlas(WGPUDevice device, CanvasRenderer& renderer, std::span<const uint8_t> bytes,
                        ui::UiAtlas& atlas, std::string& error);

}  // namespace tarn
