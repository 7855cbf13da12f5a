#pragma once
// What the text tests share: the embedded fonts loaded into atlases of their own, a counter of
// hb_shape calls (the test program interposes hb_shape), FreeType over the same bytes as the
// reference renderer, and a prebuilt font made up in memory.

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tarn/ui/font.h"
#include "tarn/ui/text.h"

namespace tarn::ui::test {

struct EmbeddedFont {
  const char* name;
  std::span<const uint8_t> bytes;
};
// The UI, title and logo fonts.
const std::vector<EmbeddedFont>& embeddedFonts();

// A loaded font that must load; a fresh atlas of `pages` pages unless one is given.
BitmapFont loadOrDie(std::span<const uint8_t> bytes, float size = 40, float range = 6,
                     std::shared_ptr<GlyphAtlas> atlas = nullptr, int pages = 8);

// hb_shape calls made in this process so far.
long shapeCalls();

// The editor's labels (the benchmark's list).
std::span<const char* const> labels();

// A face of FreeType over font bytes, unhinted.
class FreeTypeFace {
 public:
  explicit FreeTypeFace(std::span<const uint8_t> bytes);
  ~FreeTypeFace();
  FreeTypeFace(const FreeTypeFace&) = delete;
  FreeTypeFace& operator=(const FreeTypeFace&) = delete;
  FT_Face face() const { return face_; }
  FT_Library library() const { return library_; }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

// HarfBuzz over font bytes, scaled to font units: the reference shaper.
class HarfBuzzFont {
 public:
  explicit HarfBuzzFont(std::span<const uint8_t> bytes);
  ~HarfBuzzFont();
  HarfBuzzFont(const HarfBuzzFont&) = delete;
  HarfBuzzFont& operator=(const HarfBuzzFont&) = delete;
  hb_font_t* font() const { return font_; }
  float unitsPerEm() const { return upem_; }
  // hb_shape of the whole text in one direction, with the script HarfBuzz guesses.
  std::vector<ShapedGlyph> shape(std::string_view text, bool rtl, float size) const;

 private:
  hb_blob_t* blob_ = nullptr;
  hb_face_t* face_ = nullptr;
  hb_font_t* font_ = nullptr;
  float upem_ = 1000;
};

// A prebuilt font of 10-pixel cells: every code point 32..255 advances `advance` (1 + c % 7 by
// default), with ink from 2 to 8, cells laid out 16 to a row of the atlas.
BitmapFont prebuiltFont();

// Writes an 8-bit grey picture as PNG; false on failure.
bool writeGreyPng(const std::string& path, int width, int height, const uint8_t* grey);

}  // namespace tarn::ui::test
