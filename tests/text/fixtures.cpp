/*
 * Gives the text tests real fonts loaded through loadFont, the same bytes opened directly by
 * FreeType and HarfBuzz to compare against, and a made-up font whose numbers can be worked out by
 * hand. The hb_shape defined here feeds the counter that shapeCalls reads, and HarfBuzzFont::shape
 * passes through it too. Load failures are reported to GoogleTest without throwing, so a test
 * carries on with an empty font or a null face.
 */
#include "tests/text/fixtures.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <cstdio>

#include "assets/fonts.h"
#include "bench/text/editor_labels.h"

// Counts every hb_shape of the process, tarn_ui's included, then shapes with HarfBuzz's own.
namespace {
std::atomic<long> hbShapeCalls{0};
}
extern "C" void hb_shape(hb_font_t* font, hb_buffer_t* buffer, const hb_feature_t* features,
                         unsigned int count) {
  using Shape = void (*)(hb_font_t*, hb_buffer_t*, const hb_feature_t*, unsigned int);
  // RTLD_NEXT finds the definition after this one in library search order; calling hb_shape by
  // name would recurse. The static runs the lookup once.
  static const auto real = reinterpret_cast<Shape>(dlsym(RTLD_NEXT, "hb_shape"));
  ++hbShapeCalls;
  real(font, buffer, features, count);
}

namespace tarn::ui::test {

const std::vector<EmbeddedFont>& embeddedFonts() {
  static const std::vector<EmbeddedFont> fonts{{"DejaVuSans", formant::kUiFont},
                                               {"Quicksand-Bold", formant::kTitleFont},
                                               {"LeagueSpartan-Bold", formant::kLogoFont}};
  return fonts;
}

BitmapFont loadOrDie(std::span<const uint8_t> bytes, float size, float range,
                     std::shared_ptr<GlyphAtlas> atlas, int pages) {
  FontOptions options;
  options.size = size;
  options.range = range;
  // `pages` counts only when no atlas is passed in.
  options.atlas = atlas ? std::move(atlas) : std::make_shared<GlyphAtlas>(pages);
  std::string error;
  auto font = loadFont(bytes, options, &error);
  if (!font) {
    ADD_FAILURE() << "font did not load: " << error;
    return {};
  }
  return *font;
}

// The count is never reset, so compare readings taken before and after the code being measured.
long shapeCalls() { return hbShapeCalls.load(); }

std::span<const char* const> labels() { return bench::kEditorLabels; }

FreeTypeFace::FreeTypeFace(std::span<const uint8_t> bytes) {
  if (FT_Init_FreeType(&library_) != 0) {
    ADD_FAILURE() << "FreeType did not start";
    return;
  }
  // FreeType reads the bytes in place, so they must outlive this object.
  if (FT_New_Memory_Face(library_, bytes.data(), FT_Long(bytes.size()), 0, &face_) != 0)
    ADD_FAILURE() << "FreeType did not open the font";
}

FreeTypeFace::~FreeTypeFace() {
  // The face goes before the library that owns it; either may be null after a failed constructor.
  if (face_) FT_Done_Face(face_);
  if (library_) FT_Done_FreeType(library_);
}

HarfBuzzFont::HarfBuzzFont(std::span<const uint8_t> bytes) {
  blob_ = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), unsigned(bytes.size()),
                         HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  face_ = hb_face_create(blob_, 0);
  font_ = hb_font_create(face_);
  const unsigned upem = hb_face_get_upem(face_);
  upem_ = float(upem);
  // With the scale equal to units per em, positions come out in font units, and shape converts
  // them by size / upem_: 500 units of 1000 at size 14 give 7 pixels.
  hb_font_set_scale(font_, int(upem), int(upem));
}

HarfBuzzFont::~HarfBuzzFont() {
  hb_font_destroy(font_);
  hb_face_destroy(face_);
  hb_blob_destroy(blob_);
}

std::vector<ShapedGlyph> HarfBuzzFont::shape(std::string_view text, bool rtl, float size) const {
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, text.data(), int(text.size()), 0, int(text.size()));
  hb_buffer_guess_segment_properties(buffer);
  // Overrides the guessed direction, while the guessed script stays.
  hb_buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_set_language(buffer, hb_language_get_default());
  hb_shape(font_, buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, nullptr);
  const float scale = size / upem_;
  std::vector<ShapedGlyph> out;
  // HarfBuzz's y grows upwards, hence the negated offset. `info` and `pos` belong to the buffer,
  // so they are copied out before it is destroyed.
  for (unsigned i = 0; i < count; ++i)
    out.push_back({info[i].codepoint, info[i].cluster, float(pos[i].x_advance) * scale,
                   float(pos[i].x_offset) * scale, -(float(pos[i].y_offset) * scale)});
  hb_buffer_destroy(buffer);
  return out;
}

BitmapFont prebuiltFont() {
  BitmapFont font;
  font.page = 3;
  font.atlas = 1;
  font.size = 10;
  font.filtered = true;
  font.baseline = 8;
  font.ascent = 8;
  font.descent = 2;
  // For 'a' (97) the cell is at x = 1 * 10, y = 6 * 10, and the advance is 1 + 97 % 7 = 7.
  for (int c = 32; c < 256; ++c) {
    Glyph& g = font.glyphs[size_t(c)];
    g.x = float((c % 16) * 10);
    g.y = float((c / 16) * 10);
    g.width = 10;
    g.height = 10;
    g.advance = float(1 + c % 7);
    // The space keeps its advance of 5 but has no ink.
    if (c != ' ') {
      g.inkTop = 2;
      g.inkBottom = 8;
    }
  }
  return font;
}

bool writeGreyPng(const std::string& path, int width, int height, const uint8_t* grey) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // A libpng error jumps back here with a nonzero value, which makes `ok` false and skips to the
  // cleanup.
  bool ok = png && info && setjmp(png_jmpbuf(png)) == 0;
  if (ok) {
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, grey + size_t(y) * size_t(width));
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // fclose comes first so that the file is closed even after a failure, and an error flushing the
  // last bytes also returns false.
  return std::fclose(file) == 0 && ok;
}

}  // namespace tarn::ui::test
