/*
 * Parses a binary UI atlas into font metrics, kerning and an icon grid, and uploads its 256 x 256
 * pages as one array texture. The parser checks the header, then the extent of the page data, then
 * the metadata lying between them, which readFont consumes in sequence through a bounds-checked
 * reader. Binding parses first and relies on those checks when it indexes the raw bytes. It then
 * converts the pages to the texture's layout according to the version byte, uploads them and hands
 * a view to the renderer. The caller's atlas is replaced only after all of this.
 */
#include "tarn/ui/ui_atlas.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "tarn/gpu.h"
#include "tarn/ui/canvas_renderer.h"
#include "tarn/webp.h"

namespace tarn::ui {

namespace {

constexpr uint64_t kPageTexels = 256 * 256;
constexpr uint32_t kMaxPages = 256;
// These ceilings bound the tables before anything is looped over or reserved from a count in the
// file.
constexpr uint32_t kMaxGlyphs = 65536;
constexpr uint32_t kMaxKerning = 1048576;

// Reads little-endian fields from [position, end); every read checks that it fits.
struct Reader {
  std::span<const uint8_t> bytes;
  uint64_t position = 0;
  uint64_t end = 0;
  // Sticky: after one failure reads return 0 and the position stays put, so callers can read
  // several fields and test once.
  bool ok = true;

  // Compares against the remaining length instead of adding, so a huge count cannot overflow;
  // position <= end comes first because the unsigned difference would wrap.
  bool has(uint64_t count) const { return ok && position <= end && count <= end - position; }

  uint32_t u32() {
    if (!has(4)) {
      ok = false;
      return 0;
    }
    const uint8_t* p = bytes.data() + position;
    position += 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  // A finite float; a non-finite one breaks the file.
  float f32() {
    const uint32_t bits = u32();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) ok = false;
    return value;
  }
};

// Rounds up: 100 glyphs in 8 columns take 13 rows. b must not be 0, which both callers ensure
// beforehand.
uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Leaves the reader just past the kerning table, where the next font or the icon block begins. On
// failure `font` may be half filled; the parser then discards the whole atlas.
bool readFont(Reader& in, uint32_t pageCount, int slot, BitmapFont& font) {
  const uint32_t firstPage = in.u32();
  const uint32_t cellWidth = in.u32();
  const uint32_t cellHeight = in.u32();
  const uint32_t columns = in.u32();
  // A cell height below 4 would wrap the unsigned cellHeight - 4 used for the glyph height. The
  // width product is taken in 64 bits, and a row of cells must fit one page's width.
  if (!in.ok || firstPage >= pageCount || cellWidth == 0 || cellHeight < 4 || columns == 0 ||
      uint64_t(cellWidth) * columns > 256)
    return false;
  font = BitmapFont{};
  font.page = int32_t(firstPage);
  font.atlas = slot;
  font.size = in.f32();
  font.weight = in.f32();
  font.baseline = in.f32();
  font.ascent = in.f32();
  font.descent = in.f32();
  font.range = in.f32();
  if (!in.ok || !(font.size > 0)) return false;
  font.filtered = font.distanceField = font.range > 0;
  font.edge = 0;

  const uint32_t glyphCount = in.u32();
  if (!in.ok || glyphCount > kMaxGlyphs) return false;
  // All rows must fit the pages from firstPage on: 13 rows of 32 texels are 416, so they need two
  // pages.
  if (ceilDiv(glyphCount, columns) * cellHeight > uint64_t(pageCount - firstPage) * 256)
    return false;
  // Each glyph record is 16 bytes; a truncated table is refused before the loop starts.
  if (!in.has(uint64_t(glyphCount) * 16)) return false;
  for (uint32_t j = 0; j < glyphCount; ++j) {
    const uint32_t code = in.u32();
    Glyph glyph;
    glyph.advance = in.f32();
    glyph.inkTop = in.f32();
    glyph.inkBottom = in.f32();
    if (!in.ok || code < 0x20 || code > 0x10FFFF || glyph.advance < 0 ||
        glyph.advance > float(cellWidth))
      return false;
    // Glyph 50 in 8 columns of 64-texel-high cells is column 2, row 6, so y = 384: 128 texels into
    // the font's second page.
    glyph.x = float(uint64_t(j % columns) * cellWidth);
    glyph.y = float(uint64_t(j / columns) * cellHeight);  // counted down through the pages
    glyph.width = float(cellWidth);
    glyph.height = float(cellHeight - 4);
    if (code <= 255) {
      font.glyphs[code] = glyph;
    } else {
      font.more[code] = glyph;
    }
  }

  const uint32_t kerningCount = in.u32();
  if (!in.ok || kerningCount > kMaxKerning || !in.has(uint64_t(kerningCount) * 12)) return false;
  if (kerningCount > 0) {
    auto pairs = std::make_shared<std::unordered_map<uint64_t, float>>();
    pairs->reserve(kerningCount);
    for (uint32_t k = 0; k < kerningCount; ++k) {
      // Both halves are 64-bit so that the left code can be shifted into the high 32 bits of the
      // key; a repeated pair keeps its last adjustment.
      const uint64_t left = in.u32();
      const uint64_t right = in.u32();
      const float adjustment = in.f32();
      (*pairs)[left << 32 | right] = adjustment;
    }
    // The length was checked up front, so only a non-finite adjustment can have cleared ok; one
    // test after the loop covers them all.
    if (!in.ok) return false;
    font.kerning = std::move(pairs);
  }
  return true;
}

}  // namespace

// Starts without usable pages: -1 marks the icons as absent, and font2 is copied once font has its
// defaults.
UiAtlas::UiAtlas() {
  font.page = -1;
  font.size = 28;
  font.weight = 500;
  font2 = font;
  icons = IconAtlas{-1, 1, 64, 0};
}

// Returns nothing at the first inconsistency. The layout is 8 identifying bytes, three 32-bit
// fields, metadata from byte 20 to dataOffset, then page data to the end. Pages are only located
// here, not decoded; `slot` is recorded in the fonts and the icons.
std::optional<UiAtlas> parseUiAtlas(std::span<const uint8_t> bytes, int slot) {
  const uint64_t size = bytes.size();
  if (size < 20 || std::memcmp(bytes.data(), "MOSAIK", 6) != 0) return std::nullopt;
  const uint8_t version = bytes[6];
  if (version < '3' || version > '5' || bytes[7] != 0) return std::nullopt;
  Reader header{bytes, 8, 20};
  const uint64_t dataOffset = header.u32();
  const uint32_t pageCount = header.u32();
  const uint32_t fontCount = header.u32();
  if (dataOffset < 20 || dataOffset % 4 != 0 || dataOffset > size) return std::nullopt;
  if (pageCount < 1 || pageCount > kMaxPages || fontCount < 1 || fontCount > 2) return std::nullopt;

  UiAtlas atlas;
  atlas.dataOffset = dataOffset;
  atlas.pageCount = pageCount;
  atlas.bytesPerTexel = version == '3' ? 4 : 2;
  // Here each page is a 32-bit length, its data and padding to a multiple of 4. A block at 100
  // with length 10 has data from 104 to 114, and the next starts at 116. The walk must finish
  // exactly at the end of the input.
  if (version == '5') {
    uint64_t at = dataOffset;
    for (uint32_t i = 0; i < pageCount; ++i) {
      Reader block{bytes, at, size};
      const uint64_t length = block.u32();
      if (!block.ok || length > size - block.position) return std::nullopt;
      atlas.pages.emplace_back(block.position, length);
      at = block.position + length;
      const uint64_t padded = (at + 3) / 4 * 4;
      if (padded > size) return std::nullopt;
      at = padded;
    }
    if (at != size) return std::nullopt;
  } else if (size - dataOffset != uint64_t(pageCount) * kPageTexels * atlas.bytesPerTexel) {
    // Pages of fixed size must fill the rest exactly; one page at 2 bytes per texel is 131072
    // bytes.
    return std::nullopt;
  }

  // Ending at dataOffset keeps the metadata from running into the page data.
  Reader meta{bytes, 20, dataOffset};
  if (!readFont(meta, pageCount, slot, atlas.font)) return std::nullopt;
  if (fontCount == 2) {
    if (!readFont(meta, pageCount, slot, atlas.font2)) return std::nullopt;
  } else {
    // With a single font, font2 mirrors it, so either can be used without checking the count.
    atlas.font2 = atlas.font;
  }
  const uint32_t firstPage = meta.u32();
  const uint32_t cell = meta.u32();
  const uint32_t iconCount = meta.u32();
  const float range = meta.f32();
  if (!meta.ok || firstPage >= pageCount || cell < 1 || cell > 256) return std::nullopt;
  // Cells of 64 texels give 4 x 4 = 16 icons a page, so 20 icons from page 3 need pages 3 and 4 to
  // exist. The cell check above keeps this from being 0.
  const uint64_t perPage = uint64_t(256 / cell) * (256 / cell);
  if (firstPage + ceilDiv(iconCount, perPage) > pageCount) return std::nullopt;
  atlas.icons = IconAtlas{int32_t(firstPage), slot, float(cell), range};
  return atlas;
}

}  // namespace tarn::ui

namespace tarn {

namespace {
constexpr size_t kPageTexelCount = 256 * 256;
}  // namespace

// The failure paths set `error`, return null and leave `atlas` and the renderer untouched, because
// they all come before the texture is created. On success the caller receives the texture, which
// is not released here.
WGPUTexture bindUiAtlas(WGPUDevice device, CanvasRenderer& renderer, std::span<const uint8_t> bytes,
                        ui::UiAtlas& atlas, std::string& error) {
  // Slot 1 must match the index given to bindAtlas below, since the fonts and icons carry it.
  std::optional<ui::UiAtlas> parsed = ui::parseUiAtlas(bytes, 1);
  if (!parsed) {
    error = "Invalid UI atlas";
    return nullptr;
  }
  WGPULimits limits = WGPU_LIMITS_INIT;
  if (device == nullptr || wgpuDeviceGetLimits(device, &limits) != WGPUStatus_Success ||
      limits.maxTextureArrayLayers < parsed->pageCount) {
    error = "Atlas exceeds the device texture-array limit";
    return nullptr;
  }

  // Texel data of every page, as the texture stores it.
  const uint32_t texelBytes = parsed->bytesPerTexel;
  const size_t pageBytes = size_t(kPageTexelCount) * texelBytes;
  std::vector<uint8_t> texels;
  // Views either the input itself or `texels`, which is declared out here so that it outlives the
  // conversion branches until the upload.
  std::span<const uint8_t> upload;
  const uint8_t version = bytes[6];
  if (version == '3') {
    upload = bytes.subspan(size_t(parsed->dataOffset));
  } else {
    texels.resize(pageBytes * parsed->pageCount);
    if (version == '4') {
      for (uint32_t page = 0; page < parsed->pageCount; ++page) {
        // Each page stores its first channel for all texels, then its second. Texel 5 joins bytes
        // 5 and 65541 into output bytes 10 and 11.
        const uint8_t* planes = bytes.data() + parsed->dataOffset + page * pageBytes;
        uint8_t* out = texels.data() + page * pageBytes;
        for (size_t i = 0; i < kPageTexelCount; ++i) {
          out[2 * i] = planes[i];
          out[2 * i + 1] = planes[kPageTexelCount + i];
        }
      }
    } else {
      std::vector<uint8_t> rgba(kPageTexelCount * 4);
      for (uint32_t page = 0; page < parsed->pageCount; ++page) {
        const auto [offset, length] = parsed->pages[page];
        if (!decodeWebp(bytes.subspan(size_t(offset), size_t(length)), 256, 256, rgba)) {
          error = canDecodeWebp() ? "Invalid UI atlas image" : "Tarn was built without WebP";
          return nullptr;
        }
        uint8_t* out = texels.data() + page * pageBytes;
        for (size_t i = 0; i < kPageTexelCount; ++i) {
          // Keeps red and alpha of each decoded pixel and drops green and blue: pixel 3 takes
          // bytes 12 and 15.
          out[2 * i] = rgba[4 * i];
          out[2 * i + 1] = rgba[4 * i + 3];
        }
      }
    }
    upload = texels;
  }

  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.label = toView("UI atlas");
  desc.size = {256, 256, parsed->pageCount};
  // The sRGB format makes sampling return linear colour for four-byte texels; two-byte texels are
  // read as plain fractions.
  desc.format = texelBytes == 2 ? WGPUTextureFormat_RG8Unorm : WGPUTextureFormat_RGBA8UnormSrgb;
  desc.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
  WGPUTexture texture = wgpuDeviceCreateTexture(device, &desc);
  WGPUQueue queue = wgpuDeviceGetQueue(device);
  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = texture;
  WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
  layout.bytesPerRow = 256 * texelBytes;
  layout.rowsPerImage = 256;
  WGPUExtent3D extent = {256, 256, parsed->pageCount};
  wgpuQueueWriteTexture(queue, &destination, upload.data(), pageBytes * parsed->pageCount, &layout,
                        &extent);
  release(queue);

  WGPUTextureViewDescriptor viewDesc = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
  // Set explicitly because the default view of a one-page texture would be plain 2D, not an array.
  viewDesc.dimension = WGPUTextureViewDimension_2DArray;
  WGPUTextureView view = wgpuTextureCreateView(texture, &viewDesc);
  renderer.bindAtlas(view, 1, texelBytes == 2);
  release(view);
  atlas = std::move(*parsed);
  return texture;
}

}  // namespace tarn
