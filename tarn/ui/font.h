#pragma once
// Fonts of the UI toolkit: plain copyable values that carry what measuring needs (pixel size,
// vertical metrics, advance and ink of code points below 256) and, for fonts made from font-file
// bytes, the glyph source that shapes runs with HarfBuzz and rasterises signed-distance glyphs
// into a glyph atlas on demand.
//
//   std::string error;
//   auto ui = tarn::ui::loadFont(bytes, {.size = 40, .range = 6, .atlas = atlas}, &error);
//   auto title = tarn::ui::loadFont(titleBytes, {.atlas = atlas}, &error);
//   if (title && ui) tarn::ui::addFallback(*title, *ui);  // what the title face lacks comes from
//   ui
//
// Copies of a font share its glyph source and so its caches and atlas. Prebuilt fonts (glyph
// images in the UI atlas file) fill the same structure without a source.
//
// [main-thread] everything here: a font with a source must not be used on two threads at once.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "tarn/ui/glyph_atlas.h"

namespace tarn::ui {

// The metrics of one character, in pixels at the font's size, y down. All zero: no glyph.
struct Glyph {
  float x = 0;  // top-left of the glyph's cell in its atlas, texels (prebuilt fonts)
  float y = 0;
  float width = 0;  // the cell's size in texels; loaded fonts: 0 and ascent + descent
  float height = 0;
  float advance = 0;    // horizontal advance
  float inkTop = 0;     // top of the ink, down from the line top
  float inkBottom = 0;  // bottom of the ink; not below inkTop: no ink
};

struct BitmapFont {
  int32_t page = -1;           // first texture layer of the glyph cells; -1: no font
  int32_t atlas = 0;           // canvas atlas slot: 0 or 1 prebuilt, 2 the run-time glyph atlas
  float size = 28;             // pixel size every metric is given at
  bool filtered = false;       // glyph images are sampled with filtering
  bool distanceField = false;  // glyph images are signed distance fields
  float range = 0;             // distance range in pixels at `size`; 0 for plain images
  float edge = 0;              // shift of the distance threshold when drawing
  float weight = 500;          // 1..1000 (400 regular, 700 bold)
  float baseline = 0;          // line top to baseline, pixels
  float ascent = 0;            // above the baseline, positive
  float descent = 0;           // below the baseline, positive
  std::array<Glyph, 256> glyphs{};  // code points 0..255
  std::map<uint32_t, Glyph> more;   // code points above 255 (prebuilt fonts)
  // Advance adjustment in pixels at `size` of the glyph pair (left << 32) | right; null: none.
  std::shared_ptr<const std::unordered_map<uint64_t, float>> kerning;
  std::shared_ptr<const GlyphSource> source;  // loaded fonts only
};

struct FontOptions {
  float size = 40;                    // pixel size of the metrics and the rasterised glyphs, 8..160
  float range = 6;                    // distance range of the glyphs, pixels, 1..size/2
  std::shared_ptr<GlyphAtlas> atlas;  // null: GlyphAtlas::shared()
  // The bytes outlive every copy of the font (a file embedded in the program): read in place, so
  // that only the tables shaping and rasterising use are ever touched.
  bool bytesOutlive = false;
};

// A font from font-file bytes (TrueType or OpenType, face 0); the bytes are copied unless
// `options.bytesOutlive`. No font, with
// "Malformed font" or "Font size or distance range out of bounds" in `error` when it is not null,
// when the bytes make no face with glyphs or the options are out of bounds.
std::optional<BitmapFont> loadFont(std::span<const uint8_t> bytes, const FontOptions& options,
                                   std::string* error);

// Gives `font` a new glyph source whose faces are its own followed by those of `fallback`, so
// characters missing from the first come from the second. Other copies of `font` keep the old
// source. False, leaving `font` alone, when either font is not a loaded one, the two place glyphs
// into different atlases, or the faces would number 256 or more.
bool addFallback(BitmapFont& font, const BitmapFont& fallback);

}  // namespace tarn::ui
