// Text on the canvas: one line (`text`), a laid-out paragraph (`textBlock`), and the glyph shapes
// of a shaped line (`drawGlyphs`), one texture shape per glyph and pass.
#include <algorithm>
#include <cmath>

#include "tarn/ui/canvas.h"
#include "tarn/ui/canvas_math.h"

namespace tarn::ui {

using detail::float4;

namespace {

constexpr float kPage = float(GlyphAtlas::kPageSize);
// Glyph images of prebuilt fonts lie within the pages an atlas slot can hold.
constexpr float kAtlasRows = float(Canvas::kMaxImageBlocks) * kPage;

Color color(const Float4& v) { return {v.x, v.y, v.z, v.w}; }

}  // namespace

// Shapes the string into textLine, then draws from that shared line: first the shadow, so it lies
// underneath, then the text. The negated comparisons also turn away NaN sizes and widths. A later
// call to text or textBlock overwrites textLine, textUpper and textLevels.
void Canvas::text(Rect rect, std::string_view str, const BitmapFont& font, const TextStyle& style) {
  if (font.page < 0 || !(font.size > 0) || !(style.size > 0) || !(rect.width > 0)) return;
  if (font.source) {
    // A canvas works with one glyph atlas. The first loaded font sets it, and text in a font from
    // a different atlas is not drawn.
    const std::shared_ptr<GlyphAtlas>& atlas = font.source->atlas();
    if (glyphAtlas && glyphAtlas != atlas) return;
    glyphAtlas = atlas;
  }
  // str now views textUpper, so that buffer must stay untouched until both drawGlyphs calls are
  // done.
  if (style.caps == 1) {
    detail::uppercase(str, textUpper);
    str = textUpper;
  }
  detail::shapeText(str, font, style, textLine, textLevels);
  if (!style.fit && textLine.width > rect.width)
    str = detail::shorten(str, font, style, textLine, rect.width);
  // A shadow with neither offset nor blur would lie exactly under the text, so it is skipped.
  if (style.shadowColor.alpha > 0 &&
      (style.shadowX != 0 || style.shadowY != 0 || style.shadowBlur != 0))
    drawGlyphs({rect.x + style.shadowX, rect.y + style.shadowY, rect.width, rect.height}, str, font,
               style, true);
  drawGlyphs(rect, str, font, style, false);
}

void Canvas::text(Rect rect, std::string_view str, const BitmapFont& font, float size, Color color,
                  Align align, bool fit) {
  TextStyle style;
  style.size = size;
  style.color = color;
  style.align = align;
  style.fit = fit;
  text(rect, str, font, style);
}

void Canvas::textBlock(Rect rect, const TextLayout& layout, const BitmapFont& font,
                       TextStyle style) {
  // The lines were broken at the layout's own size, spacing and digit setting, so these replace
  // the caller's values; otherwise the drawn widths would not match the breaks.
  style.size = layout.size;
  style.spacing = layout.spacing;
  style.tabular = layout.tabular;
  style.caps = 0;  // the layout's text is already uppercased
  pushClip(rect);
  float y = rect.y;
  // Stops at the first line that starts at or below the bottom edge. A line that only begins
  // inside the rect is still drawn, and the clip cuts it.
  for (size_t i = 0; i < layout.lines.size() && y < rect.y + rect.height; ++i) {
    if (i < layout.directions.size() && layout.directions[i] <= uint8_t(Direction::RightToLeft))
      style.direction = Direction(layout.directions[i]);
    if (i < layout.levels.size()) textLevels = layout.levels[i];
    text({rect.x, y, rect.width, layout.lineHeight}, layout.lines[i], font, style);
    // Cleared after each line, so the levels do not leak into the next line or into a later plain
    // text call.
    textLevels = {};
    y += layout.lineHeight;
  }
  popClip();
}

void Canvas::textBlock(Rect rect, const TextLayout& layout, const BitmapFont& font, Color color,
                       Align align) {
  TextStyle style;
  style.color = color;
  style.align = align;
  textBlock(rect, layout, font, style);
}

// Places and clips the line already held in textLine; str serves only to find the ink centre.
// Glyph positions stay in unsqueezed pixels and are scaled by squeeze in glyphPass.
void Canvas::drawGlyphs(Rect rect, std::string_view str, const BitmapFont& font,
                        const TextStyle& style, bool shadow) {
  if (!(font.size > 0)) return;
  if (font.source) {
    const std::shared_ptr<GlyphAtlas>& atlas = font.source->atlas();
    if (glyphAtlas && glyphAtlas != atlas) return;
    glyphAtlas = atlas;
  }
  const float scale = style.size / font.size;
  const float lineWidth = textLine.width;
  // Fitting works in both directions: a 125 px line in a 100 px rect gets 0.8, a 50 px line gets
  // 2. A zero-width line keeps 1, which avoids the division.
  const float squeeze = style.fit && lineWidth > 0 ? rect.width / lineWidth : 1;
  const float align = style.align == Align::Center ? 0.5f : style.align == Align::Right ? 1 : 0;
  // Without fit, a 60 px line in a 100 px rect starts 20 px in when centred and 40 px in when
  // right-aligned. With fit the free width is 0, so alignment has no effect.
  const float x0 = rect.x + (rect.width - squeeze * lineWidth) * align;

  float y0 = rect.y;
  if (style.middle == 1) {
    // Height 30, ascent 12, descent 4, baseline 14 and scale 1 give y0 = 15 + (4 - 14) = 5. The
    // baseline then lies at 19 and the band runs from 7 to 23, centred on 15.
    if (font.ascent > 0) {
      // The ascent-descent band centred in the rect.
      y0 = rect.y + rect.height / 2 + ((font.ascent - font.descent) / 2 - font.baseline) * scale;
    } else {
      // A negative centre falls back to centring a box as high as the text size, since font.size *
      // scale equals style.size.
      const float centre = textInkCenter(str, font, style.size);
      y0 = centre >= 0 ? rect.y + rect.height / 2 - centre
                       : rect.y + (rect.height - font.size * scale) / 2;
    }
  }

  // Outlines and blur reach outside the rect; a centred line may too.
  const float reach = style.outline + (shadow ? style.shadowBlur * 1.25f : 0);
  if (style.middle == 1 || reach > 0) {
    // Sideways the clip grows only for an outline or blur, and by 1 px more than the margin
    // glyphPass puts around distance-field glyphs.
    const float pad = reach > 0 ? reach + 3 : 0;
    const float top = std::min(y0, rect.y) - reach - 1;
    const float bottom =
        std::max(rect.y + rect.height, y0 + scale * font.glyphs['H'].height) + reach + 1;
    pushClip({rect.x - pad, top, rect.width + 2 * pad, bottom - top});
  } else {
    pushClip(rect);
  }

  const Color fill = shadow ? style.shadowColor : style.color;
  const bool sdf = font.distanceField && font.range > 0;
  // A heavier style lowers the edge: weight 700 on a font of weight 400 shifts it by -300 * 0.0003
  // = -0.09. A weight of 0 keeps the font's own edge.
  const float edge =
      style.weight > 0 ? font.edge + (font.weight - style.weight) * 0.0003f : font.edge;
  const Point origin{x0, y0};
  const float outline = style.outline;
  if (sdf) {
    if (shadow) {
      glyphPass({0, 0, fill, outline, fill, style.shadowBlur * 1.25f}, font, origin, scale, squeeze,
                sdf, edge);
    } else {
      // The outline pass covers the whole line before the fill pass starts, so a glyph's outline
      // cannot cover its neighbour's fill.
      if (outline > 0)
        glyphPass({0, 0, Color{}, outline, style.outlineColor, 0}, font, origin, scale, squeeze,
                  sdf, edge);
      glyphPass({0, 0, fill, 0, Color{}, 0}, font, origin, scale, squeeze, sdf, edge);
    }
  } else {
    if (outline > 0) {
      const Color ring = shadow ? style.shadowColor : style.outlineColor;
      // 0.7 is close to 1/√2, which keeps the diagonal copies about as far out as the straight
      // ones: an outline of 2 gives (1.4, 1.4), a distance of 1.98.
      const float d = 0.7f * outline;
      const Point offsets[8] = {{-outline, 0}, {outline, 0}, {0, -outline}, {0, outline},
                                {-d, -d},      {d, -d},      {-d, d},       {d, d}};
      for (const Point& o : offsets)
        glyphPass({o.x, o.y, ring, 0, Color{}, 0}, font, origin, scale, squeeze, sdf, edge);
    }
    glyphPass({0, 0, fill, 0, Color{}, 0}, font, origin, scale, squeeze, sdf, edge);
  }
  popClip();
}

void Canvas::glyphPass(const GlyphPass& pass, const BitmapFont& font, Point origin, float scale,
                       float squeeze, bool sdf, float edge) {
  // A margin around distance-field glyphs for the outline and blur to spread into.
  const float m = sdf && (pass.outline > 0 || pass.blur > 0) ? pass.outline + pass.blur + 2 : 0;
  const auto mode = float(sdf             ? TextureMode::DistanceField
                          : font.filtered ? TextureMode::ClampedAlpha
                                          : TextureMode::NearestAlpha);
  for (const LineGlyph& g : textLine.glyphs) {
    Rect image;
    float k, xo, yo;
    int layer, slot;
    uint8_t missing = 0;
    if (font.source) {
      const GlyphSource::Placed p = font.source->place(g.glyph);
      // A glyph without a page but with a known image size goes on: it is recorded below as
      // missing, so that it can be placed later. One without a size has nothing to reserve.
      if (p.page < 0 && !(p.uv.width > 0)) continue;
      k = scale * p.scale;
      image = p.uv;
      layer = std::max(p.page, 0);
      slot = 2;
      if (p.page < 0) missing = p.deferred ? PlacedGlyph::kDeferred : PlacedGlyph::kRefused;
      xo = g.x + g.dx + p.left * k;
      yo = g.dy + font.baseline * scale + p.top * k;
    } else {
      if (g.glyph == 0) continue;
      // Characters the prebuilt font lacks are drawn as a question mark.
      const Glyph* entry = &font.glyphs['?'];
      if (g.glyph < 256) {
        entry = &font.glyphs[g.glyph];
      } else if (auto it = font.more.find(g.glyph); it != font.more.end()) {
        entry = &it->second;
      }
      k = scale;
      image = {entry->x, entry->y, entry->width, entry->height};
      layer = font.page;
      slot = font.atlas;
      xo = g.x + g.dx;
      yo = g.dy;
    }
    if (!(image.width > 0 && image.height > 0)) continue;
    const float sx = image.x, sy = image.y, sw = image.width, sh = image.height;
    // Also bounds the row loop below, and keeps layer + r within the pages of the atlas slot.
    if (!(sx >= 0 && sy >= 0 && sx + sw <= kPage && sy + sh <= kAtlasRows)) continue;

    // Cut at page rows: an image of a prebuilt atlas may run on into the page below.
    const int firstRow = int(sy / kPage);
    // With a page size of 1024, an image at sy 1000 and 40 high gives two quads: 24 rows from the
    // first page and 16 from the next. Only the first gets the top margin and only the last the
    // bottom one, so no gap opens between them.
    for (int r = firstRow; kPage * float(r) < sy + sh; ++r) {
      const float rowTop = kPage * float(r);
      const float n = std::max(sy, rowTop);
      const float o = std::min(rowTop + kPage, sy + sh) - n;
      if (!(o > 0)) continue;
      const float mt = r == firstRow ? m : 0;
      const float mb = rowTop + kPage >= sy + sh ? m : 0;
      const Rect quad{origin.x + pass.dx + xo * squeeze - m,
                      origin.y + pass.dy + yo + (n - sy) * k - mt, sw * k * squeeze + 2 * m,
                      o * k + mt + mb};
      const size_t before = shapes.size();
      Shape& shape = add(ShapeKind::Texture, quad);
      if (shapes.size() == before) continue;  // culled
      // The image's far edges as its near edge plus its size, so that placeGlyphs, adding a
      // place to a glyph recorded without one, arrives at exactly these numbers.
      const float mu = m / (k * squeeze) / kPage;
      // Relative to the page, because the layer already selects it.
      const float v = (n - rowTop) / kPage;
      shape.uv = {sx / kPage - mu, v - mt / k / kPage, sx / kPage + (sw / kPage + mu),
                  v + (o / kPage + mb / k / kPage)};
      shape.texture = {float(layer + r), float(slot), mode, 0};
      shape.fill = float4(pass.fill);
      // Centres of the image's outermost texels: columns 10 to 17 give 10.5 and 17.5. Bilinear
      // samples kept inside this box mix in nothing from neighbouring glyphs.
      shape.box = {(sx + 0.5f) / kPage, (n - rowTop + 0.5f) / kPage, (sx + sw - 0.5f) / kPage,
                   (n - rowTop + o - 0.5f) / kPage};
      shape.box2 = {0, 0, -1, -1};
      if (sdf) {
        shape.texture.w = edge;
        // Outline and blur are turned from pixels into atlas texels: 2 px at k = 0.5 are 4 texels.
        shape.params = {pass.outline / k, pass.blur / k, 2 * font.range, 0};
        shape.stroke = float4(pass.outlineColor);
      }
      keepFinite(shape);
      // keepFinite may have taken the shape away again, and a record must not point at an index
      // that holds no such shape.
      if (shapes.size() == before) continue;
      if (!font.source || !glyphAtlas) continue;

      // Loaded fonts: a record to place the glyph again when the atlas changes.
      uint32_t source = 0;
      while (source < glyphSources.size() && glyphSources[source] != font.source) ++source;
      if (source == glyphSources.size()) glyphSources.push_back(font.source);
      placedGlyphs.push_back({uint32_t(before),
                              source,
                              g.glyph,
                              missing,
                              glyphAtlas->generation,
                              {sx, sy},
                              color(shape.fill),
                              color(shape.stroke)});
      if (missing != 0) {
        shape.fill = {};
        shape.stroke = {};
      }
    }
  }
}

}  // namespace tarn::ui
