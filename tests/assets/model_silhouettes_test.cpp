// The models' shapes against what the editor draws without them: the mouth in each vowel against
// the flat mouth's outline and opening, and the name's letters against FreeType's rendering of
// the same glyphs at the same spacing. Each side is rasterised on a fine grid and compared by
// intersection over union.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H
#include <gtest/gtest.h>
#include <hb.h>

#include <algorithm>
#include <cmath>

#include "assets/fonts.h"
#include "engine/formants.h"
#include "tests/assets/model_checks.h"

namespace quenz::test {
namespace {

// The flat mouth for a vowel position, in design pixels: half width A and half height B of the
// opening and the lips' thickness L, from the first two formants of the neighbouring vowels
// interpolated in the logarithm.
struct Flat {
  double a, b, l;
};
Flat flatMouth(double position) {
  const double p = 4.0 * std::clamp(position, 0.0, 1.0);
  const int i = std::min(int(std::floor(p)), 3);
  const double t = p - i;
  const auto& hz = formant::engine::kVowelHz;
  const double f1 = std::exp((1 - t) * std::log(hz[i][0]) + t * std::log(hz[i + 1][0]));
  const double f2 = std::exp((1 - t) * std::log(hz[i][1]) + t * std::log(hz[i + 1][1]));
  const double w = std::clamp(std::log(f2 / 800.0) / std::log(3.0), 0.0, 1.0);
  const double o = std::clamp((f1 - 250.0) / 510.0, 0.0, 1.0);
  return {14 + 26 * w, 2 + 17 * o, 5 + 3.5 * (1 - w)};
}

TEST(ModelSilhouettes, MouthMatchesTheFlatMouthInEveryVowel) {
  // Seen straight from the front, the mouth's centre at the origin, 10 design pixels a unit.
  // Its outline is everything it covers; its opening, where the inside or the tongue is the
  // nearest surface.
  const tarn::Model& mouth = mouthModel();
  const uint32_t inside = mouth.findMaterial("Mouth Inside"),
                 tongue = mouth.findMaterial("Mouth Tongue");
  const double step = 0.2;  // design pixels per raster pixel
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE("AEIOU"[k]);
    const Flat f = flatMouth(k / 4.0);
    const double x0 = -(f.a + f.l) - 2, y0 = -(f.b + 1.2 * f.l) - 2;  // y down, as drawn
    const int w = int(std::ceil(2 * (f.a + f.l + 2) / step));
    const int h = int(std::ceil((2 * f.b + 2.5 * f.l + 4) / step));
    Raster raster(w, h);
    for (const tarn::ModelPrimitive& p : mouth.primitives)
      for (uint32_t i = 0; i < p.indexCount; i += 3) {
        std::array<P3, 3> c;
        for (int j = 0; j < 3; ++j) {
          const P3 q = positionOf(mouth, p, mouth.indices[p.firstIndex + i + j] - p.firstVertex, k);
          c[j] = {(q.x * 10 - x0) / step, (-q.y * 10 - y0) / step, q.z};
        }
        raster.fill(c, p.material);
      }
    std::vector<double> outline(size_t(w) * h), opening(size_t(w) * h);
    std::vector<double> flatOutline(size_t(w) * h), flatOpening(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = size_t(y) * w + x;
        const int label = raster.at(x, y);
        outline[i] = label >= 0;
        opening[i] = label == int(inside) || label == int(tongue);
        const double px = x0 + (x + 0.5) * step, py = y0 + (y + 0.5) * step;
        const double u = px / (f.a + f.l), q = 1 - u * u;
        if (q > 0) {
          const double top = -(f.b + 1.2 * f.l) * std::pow(q, 0.8) +
                             0.6 * f.l * std::exp(-(u / 0.18) * (u / 0.18));
          const double bottom = (f.b + 1.3 * f.l) * std::pow(q, 0.9);
          flatOutline[i] = py >= top && py <= bottom;
        }
        flatOpening[i] = (px / f.a) * (px / f.a) + (py / f.b) * (py / f.b) <= 1.0;
      }
    EXPECT_GE(intersectionOverUnion(outline, flatOutline), 0.9);
    EXPECT_GE(intersectionOverUnion(opening, flatOpening), 0.8);
  }
}

TEST(ModelSilhouettes, NameLettersMatchTheTitleFontAtTheTitlesSpacing) {
  // FreeType renders the glyphs HarfBuzz picks for the name at 200 pixels an em, each placed at
  // its advance plus a tenth of an em; the letters' front faces are rasterised on the same grid
  // (4 x 4 samples a pixel), the two boxes of ink made to coincide.
  const double ppem = 200.0, pad = 4.0;
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(formant::kTitleFont.data()),
                                   unsigned(formant::kTitleFont.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  hb_face_t* hbFace = hb_face_create(blob, 0);
  hb_font_t* hbFont = hb_font_create(hbFace);
  const double upem = hb_face_get_upem(hbFace);
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, "quenz", -1, 0, -1);
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(hbFont, buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
  ASSERT_EQ(count, 5u);

  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face = nullptr;
  ASSERT_EQ(FT_New_Memory_Face(library, formant::kTitleFont.data(),
                               FT_Long(formant::kTitleFont.size()), 0, &face),
            0);
  ASSERT_EQ(FT_Set_Char_Size(face, 0, FT_F26Dot6(ppem * 64), 72, 72), 0);

  // Each glyph's outline at its place (26.6 pixels), and the box of all their ink.
  std::vector<FT_Outline> outlines(count);
  FT_BBox ink{1 << 30, 1 << 30, -(1 << 30), -(1 << 30)};
  double pen = 0.0;
  for (unsigned g = 0; g < count; ++g) {
    ASSERT_EQ(FT_Load_Glyph(face, infos[g].codepoint, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
    ASSERT_EQ(FT_Outline_New(library, face->glyph->outline.n_points,
                             face->glyph->outline.n_contours, &outlines[g]),
              0);
    FT_Outline_Copy(&face->glyph->outline, &outlines[g]);
    FT_Outline_Translate(&outlines[g],
                         FT_Pos(std::lround((pen + positions[g].x_offset) * ppem / upem * 64)), 0);
    FT_BBox box;
    FT_Outline_Get_BBox(&outlines[g], &box);
    ink = {std::min(ink.xMin, box.xMin), std::min(ink.yMin, box.yMin), std::max(ink.xMax, box.xMax),
           std::max(ink.yMax, box.yMax)};
    pen += positions[g].x_advance + 0.1 * upem;
  }
  const double inkW = (ink.xMax - ink.xMin) / 64.0, inkH = (ink.yMax - ink.yMin) / 64.0;
  const int w = int(std::ceil(inkW + 2 * pad)), h = int(std::ceil(inkH + 2 * pad));
  std::vector<double> glyphs(size_t(w) * h, 0.0);
  std::vector<unsigned char> pixels(size_t(w) * h);
  for (FT_Outline& outline : outlines) {
    FT_Outline_Translate(&outline, FT_Pos(pad * 64) - ink.xMin, FT_Pos(pad * 64) - ink.yMin);
    std::fill(pixels.begin(), pixels.end(), 0);
    FT_Bitmap bitmap{};
    bitmap.rows = unsigned(h), bitmap.width = unsigned(w), bitmap.pitch = w;
    bitmap.buffer = pixels.data(), bitmap.num_grays = 256, bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    ASSERT_EQ(FT_Outline_Get_Bitmap(library, &outline, &bitmap), 0);
    for (size_t i = 0; i < pixels.size(); ++i) glyphs[i] = std::max(glyphs[i], pixels[i] / 255.0);
    FT_Outline_Done(library, &outline);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  hb_buffer_destroy(buffer);
  hb_font_destroy(hbFont);
  hb_face_destroy(hbFace);
  hb_blob_destroy(blob);

  // The letters' front faces on the same grid, rows from the top.
  const tarn::Model& name = nameModel();
  const tarn::ModelPrimitive& letters =
      name.primitives[name.findMaterial("Name Letters") == 0 ? 0 : 1];
  double mx0 = 1e30, mx1 = -1e30, my0 = 1e30;
  for (uint32_t v = 0; v < letters.vertexCount; ++v) {
    const P3 q = positionOf(name, letters, v, -1);
    mx0 = std::min(mx0, q.x), mx1 = std::max(mx1, q.x), my0 = std::min(my0, q.y);
  }
  const double k = inkW / (mx1 - mx0);  // pixels per model unit
  const int n = 4;                      // samples per pixel across
  Raster raster(w * n, h * n);
  for (uint32_t i = 0; i < letters.indexCount; i += 3) {
    std::array<P3, 3> c;
    for (int j = 0; j < 3; ++j) {
      const P3 q = positionOf(name, letters,
                              name.indices[letters.firstIndex + i + j] - letters.firstVertex, -1);
      c[j] = {((q.x - mx0) * k + pad) * n, (h - ((q.y - my0) * k + pad)) * n, 0.0};
    }
    raster.fill(c, 0);
  }
  std::vector<double> faces(size_t(w) * h, 0.0);
  for (int y = 0; y < h * n; ++y)
    for (int x = 0; x < w * n; ++x)
      if (raster.at(x, y) == 0) faces[size_t(y / n) * w + x / n] += 1.0 / (n * n);
  EXPECT_GE(intersectionOverUnion(faces, glyphs), 0.97);
}

}  // namespace
}  // namespace quenz::test
