// The canvas's shape builders: each checks its input, records shapes through `add`, fills the
// fields of its kind (see ShapeKind in canvas.h) and hands paints to `setPaint`.
//
// Common rules: m = 2 / pixelScale() is two canvas pixels in local units; most quads grow by m on
// every side so that the shader can anti-alias the edge inside the quad. Fitted radii are raised
// to at least 0 and scaled down together until they fit their box. Writing into a culled shape has
// no effect, so each builder writes after `add` whatever it got, and finally lets `keepFinite` drop
// a shape whose fields overflowed.
#include <cstdint>
#include <limits>

#include "tarn/ui/canvas.h"
#include "tarn/ui/canvas_math.h"

namespace tarn::ui {

using detail::allFinite;
using detail::atLeastZero;
using detail::centreHalf;
using detail::finite;
using detail::fitRadii;
using detail::float4;
using detail::grow;
using detail::kRadiansPerDegree;

namespace {

constexpr Float4 kNoBox{0, 0, -1, -1};  // box2 without an inner box or mask
constexpr Color kTransparent{0, 0, 0, 0};
constexpr Color kWhite{1, 1, 1, 1};
constexpr float kPage = 256;  // texels per atlas page side

bool nonEmpty(Rect r) { return r.width > 0 && r.height > 0; }

Radii allCorners(float r) { return {r, r, r, r}; }

// Bounding box of a set of points.
Rect bounds(std::initializer_list<Point> points) {
  float minX = points.begin()->x, maxX = minX, minY = points.begin()->y, maxY = minY;
  for (Point p : points) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  return {minX, minY, maxX - minX, maxY - minY};
}

// The rounded-rectangle form shared by the gradient and one-colour builders: filled when
// lineWidth is 0, else the ring of that width. Radius and width are clamped to half the smaller
// side.
void roundedForm(Canvas& canvas, Rect rect, float radius, float lineWidth, const Paint& paint) {
  if (!nonEmpty(rect) || !allFinite(rect, radius, lineWidth)) return;
  const float half = std::min(rect.width, rect.height) / 2;
  radius = std::clamp(radius, 0.0f, half);
  lineWidth = std::clamp(lineWidth, 0.0f, half);
  if (lineWidth == 0) {
    canvas.box(rect, paint, allCorners(radius), {}, kTransparent);
    return;
  }
  canvas.ring(rect, paint, allCorners(radius), {lineWidth, lineWidth, lineWidth, lineWidth});
}

}  // namespace

void Canvas::rectangle(Rect rect, Color color) {
  if (!nonEmpty(rect) || !(color.alpha > 0) || !allFinite(rect, color)) return;
  Shape& shape = add(ShapeKind::Box, rect);
  shape.box = centreHalf(rect);
  shape.box2 = kNoBox;
  shape.fill = float4(color);
  shape.params = {0, 1, 0, 0};  // hard edges
  keepFinite(shape);
}

void Canvas::box(Rect rect, const Paint& paint, Radii radii, Insets border, Color borderColor) {
  if (!nonEmpty(rect) || !allFinite(rect, paint, radii, border, borderColor)) return;
  const bool hasBorder = borderColor.alpha > 0 && border != Insets{};
  const bool visible = paint.visible();
  if (!visible && !hasBorder) return;

  Shape& shape = add(ShapeKind::Box, grow(rect, 2 / pixelScale()));
  const Radii r = fitRadii(radii, rect.width, rect.height);
  shape.box = centreHalf(rect);
  shape.radii = float4(r);
  shape.box2 = kNoBox;
  if (hasBorder) {
    const float t = border.top, right = border.right, b = border.bottom, l = border.left;
    const Rect inner{rect.x + l, rect.y + t, rect.width - l - right, rect.height - t - b};
    if (nonEmpty(inner)) {
      shape.box2 = centreHalf(inner);
      shape.radii2 = {atLeastZero(r.topLeft - std::max(l, t)),
                      atLeastZero(r.topRight - std::max(right, t)),
                      atLeastZero(r.bottomRight - std::max(right, b)),
                      atLeastZero(r.bottomLeft - std::max(l, b))};
    }  // else the whole box is border
    shape.stroke = float4(borderColor);
  }
  setPaint(shape, visible ? paint : Paint(kTransparent), rect);
  keepFinite(shape);
}

void Canvas::ring(Rect rect, const Paint& paint, Radii radii, Insets widths) {
  if (!nonEmpty(rect) || widths == Insets{} || !paint.visible()) return;
  const size_t before = shapes.size();
  box(rect, paint, radii, widths, kWhite);
  if (shapes.size() == before) return;
  // The paint fills the band between the outer and the inner box instead of the inside.
  shapes.back().stroke = {};
  shapes.back().params = {1, 0, 0, 0};
}

void Canvas::roundedRectangle(Rect rect, float radius, float lineWidth, Color top, Color bottom) {
  roundedForm(*this, rect, radius, lineWidth, Paint::vertical(top, bottom));
}

void Canvas::smoothRoundedRectangle(Rect rect, float radius, Color color, float lineWidth) {
  roundedForm(*this, rect, radius, lineWidth, Paint(color));
}

void Canvas::shadow(Rect rect, float radius, float blur, Color color) {
  if (!(blur > 0) || !nonEmpty(rect) || !(color.alpha > 0)) return;
  if (!allFinite(rect, radius, blur, color)) return;
  const float sigma = blur / 2;
  Shape& shape = add(ShapeKind::Shadow, grow(rect, 4 * sigma));
  shape.box = centreHalf(rect);
  shape.radii =
      float4(allCorners(atLeastZero(std::min(radius, std::min(rect.width, rect.height) / 2))));
  shape.fill = float4(color);
  shape.params = {sigma, 0, 0, 0};
  keepFinite(shape);
}

void Canvas::boxShadow(Rect rect, Radii radii, const BoxShadow& shadow) {
  if (!nonEmpty(rect) || !(shadow.color.alpha > 0)) return;
  if (!allFinite(rect, radii, shadow.x, shadow.y, shadow.blur, shadow.spread, shadow.color)) return;
  const Radii r = fitRadii(radii, rect.width, rect.height);
  const float sigma = atLeastZero(shadow.blur) / 2;
  const float s = shadow.inset ? -shadow.spread : shadow.spread;
  const float w = rect.width + 2 * s, h = rect.height + 2 * s;
  if (!shadow.inset) {
    if (!(w > 0 && h > 0)) return;
    // Hidden under the box it shadows.
    if (sigma == 0 && shadow.x == 0 && shadow.y == 0 && shadow.spread <= 0) return;
  }
  const Rect cast{rect.x + shadow.x - s, rect.y + shadow.y - s, w, h};
  const float m = 2 / pixelScale();
  Shape& shape = add(ShapeKind::Shadow, shadow.inset ? grow(rect, m) : grow(cast, 3 * sigma + m));
  shape.box = centreHalf(cast);
  if (!(w > 0 && h > 0)) shape.box.z = shape.box.w = 0;
  auto spread = [&](float radius) { return radius > 0 && radius + s > 0 ? radius + s : 0; };
  shape.radii = {spread(r.topLeft), spread(r.topRight), spread(r.bottomRight),
                 spread(r.bottomLeft)};
  shape.box2 = centreHalf(rect);
  shape.radii2 = float4(r);
  shape.fill = float4(shadow.color);
  shape.params = {sigma, shadow.inset ? 2.0f : 1.0f, 0, 0};
  keepFinite(shape);
}

void Canvas::boxShadows(Rect rect, Radii radii, std::span<const BoxShadow> shadows) {
  // The last first, so that the first ends on top (the CSS order).
  for (size_t i = shadows.size(); i-- > 0;) boxShadow(rect, radii, shadows[i]);
}

void Canvas::speechBubble(Rect rect, float radius, float tailWidth, float tailHeight,
                          float outlineWidth, Color top, Color bottom) {
  if (!nonEmpty(rect) || !(tailWidth > 0) || !(tailHeight > 0)) return;
  if (!allFinite(rect, radius, tailWidth, tailHeight, outlineWidth, top, bottom)) return;
  radius = std::clamp(radius, 0.0f, std::min(rect.width, rect.height) / 2);
  const float m = 2 / pixelScale();
  Shape& shape = add(ShapeKind::SpeechBubble, {rect.x - m, rect.y - m, rect.width + 2 * m,
                                               rect.height + tailHeight + 2 * m});
  shape.box = centreHalf(rect);
  shape.radii = {radius, 0, 0, 0};
  shape.params = {std::min(rect.width / 2 - radius, tailWidth / 2), tailHeight,
                  atLeastZero(outlineWidth), 0};
  setPaint(shape, Paint::vertical(top, bottom), rect);
  keepFinite(shape);
}

void Canvas::line(Point a, Point b, float width, const Paint& paint, bool roundCaps) {
  if (!(width > 0) || !allFinite(a, b, width, paint) || !paint.visible()) return;
  if (a == b && !roundCaps) return;
  const float hw = width / 2;
  const Rect span = bounds({a, b});
  Shape& shape = add(ShapeKind::Line, grow(span, hw + 2 / pixelScale()));
  shape.box = {a.x, a.y, b.x, b.y};
  shape.params = {hw, roundCaps ? 1.0f : 0.0f, 0, 0};
  setPaint(shape, paint, grow(span, hw));
  keepFinite(shape);
}

void Canvas::polyline(std::span<const Point> points, float width, const Paint& paint, bool closed) {
  if (points.size() < 2) return;
  for (size_t i = 0; i + 1 < points.size(); ++i) line(points[i], points[i + 1], width, paint, true);
  if (closed && points.size() > 2) line(points.back(), points.front(), width, paint, true);
}

void Canvas::arc(Point centre, float radius, float width, float start, float sweep,
                 const Paint& paint, bool roundCaps) {
  if (!(radius > 0) || !(width > 0) || !(sweep > 0)) return;
  if (!allFinite(centre, radius, width, start, sweep, paint) || !paint.visible()) return;
  const float hw = width / 2;
  const float outer = radius + hw;
  const Rect full{centre.x - outer, centre.y - outer, 2 * outer, 2 * outer};
  // One turn is all an angle can say; reduced, the walk over the quarter points below is short
  // and the shader's angle stays precise.
  start = std::fmod(start, 360.0f);
  if (start < 0) start += 360;
  if (start >= 360) start = 0;

  Rect area = full;
  if (sweep < 360) {
    auto at = [&](float degrees) {
      const float r = degrees * kRadiansPerDegree;
      return Point{centre.x + radius * std::sin(r), centre.y - radius * std::cos(r)};
    };
    const float end = start + sweep;
    const Point a = at(start), b = at(end);
    float minX = std::min(a.x, b.x), maxX = std::max(a.x, b.x);
    float minY = std::min(a.y, b.y), maxY = std::max(a.y, b.y);
    // The extreme points (top, right, bottom, left) the arc passes, exactly.
    for (int k = int(std::ceil(start / 90)); float(k) * 90 <= end; ++k) {
      switch (k & 3) {
        case 0:
          minY = std::min(minY, centre.y - radius);
          break;
        case 1:
          maxX = std::max(maxX, centre.x + radius);
          break;
        case 2:
          maxY = std::max(maxY, centre.y + radius);
          break;
        default:
          minX = std::min(minX, centre.x - radius);
          break;
      }
    }
    area = grow({minX, minY, maxX - minX, maxY - minY}, hw);
  }
  Shape& shape = add(ShapeKind::Arc, grow(area, 2 / pixelScale()));
  shape.box = {centre.x, centre.y, radius, hw};
  shape.params = {start * kRadiansPerDegree, std::min(sweep, 360.0f) * kRadiansPerDegree,
                  roundCaps ? 1.0f : 0.0f, 0};
  setPaint(shape, paint, full);
  keepFinite(shape);
}

void Canvas::circle(Point centre, float radius, const Paint& paint) {
  box({centre.x - radius, centre.y - radius, 2 * radius, 2 * radius}, paint, allCorners(radius), {},
      kTransparent);
}

void Canvas::triangle(Point a, Point b, Point c, const Paint& paint) {
  if (!allFinite(a, b, c, paint) || !paint.visible()) return;
  const Rect area = bounds({a, b, c});
  Shape& shape = add(ShapeKind::Triangle, grow(area, 2 / pixelScale()));
  shape.box = {a.x, a.y, b.x, b.y};
  shape.box2 = {c.x, c.y, 0, 0};
  setPaint(shape, paint, area);
  keepFinite(shape);
}

void Canvas::cursor(Point hotspot, CursorIcon icon, const CursorStyle& style) {
  if (uint8_t(icon) > uint8_t(CursorIcon::TextBeam) || !(style.scale > 0)) return;
  if (!allFinite(hotspot, style.top, style.bottom, style.outline, style.outlineWidth, style.lip,
                 style.bevel, style.scale, style.shadowOffset, style.shadowBlur, style.shadow))
    return;
  const float k = style.scale;
  const float reach = std::max(std::fabs(style.shadowOffset.x), std::fabs(style.shadowOffset.y));
  const float g = (style.shadowBlur + style.outlineWidth + atLeastZero(style.lip) + reach) * k +
                  2 / pixelScale();
  // Icons span -16..24 icon units around the hotspot.
  Shape& shape = add(ShapeKind::Cursor, {hotspot.x - 16 * k - g, hotspot.y - 16 * k - g,
                                         40 * k + 2 * g, 40 * k + 2 * g});
  shape.box = {hotspot.x, hotspot.y, k, atLeastZero(style.outlineWidth)};
  shape.radii = float4(style.shadow);
  shape.box2 = {style.shadowOffset.x, style.shadowOffset.y, atLeastZero(style.shadowBlur),
                float(uint8_t(icon))};
  shape.radii2 = float4(style.bottom);
  shape.fill = float4(style.top);
  shape.stroke = float4(style.outline);
  shape.params = {atLeastZero(style.lip), atLeastZero(style.bevel), 0, 0};
  keepFinite(shape);
}

void Canvas::backdrop(Rect rect, Radii radii, const Backdrop& backdrop) {
  if (!nonEmpty(rect)) return;
  if (!allFinite(rect, radii, backdrop.blur, backdrop.saturation, backdrop.brightness)) return;
  Shape& shape = add(ShapeKind::Backdrop, grow(rect, 2 / pixelScale()));
  shape.box = centreHalf(rect);
  shape.radii = float4(fitRadii(radii, rect.width, rect.height));
  shape.params = {atLeastZero(backdrop.blur), atLeastZero(backdrop.saturation),
                  atLeastZero(backdrop.brightness), 0};
  keepFinite(shape);
}

void Canvas::preview(Rect rect, Color tint, bool premultiplied) {
  previewPart(rect, {0, 0, 1, 1}, tint, premultiplied);
}

void Canvas::previewPart(Rect rect, Rect source, Color tint, bool premultiplied) {
  if (!nonEmpty(rect) || !allFinite(rect, source, tint)) return;
  Shape& shape = add(ShapeKind::Preview, rect);
  shape.uv = detail::edges(source);
  shape.fill = float4(tint);
  shape.box2 = kNoBox;
  shape.params = {premultiplied ? 1.0f : 0.0f, 0, 0, 0};
  keepFinite(shape);
}

void Canvas::textureQuad(Rect rect, Rect uv, int layer, int atlas, TextureMode mode, Color tint,
                         Rect clamp) {
  if (!allFinite(rect, uv, tint, clamp)) return;
  Shape& shape = add(ShapeKind::Texture, rect);
  shape.uv = detail::edges(uv);
  shape.texture = {float(layer), float(atlas), float(uint8_t(mode)), 0};
  shape.fill = float4(tint);
  shape.box = detail::edges(clamp);
  shape.box2 = kNoBox;
  keepFinite(shape);
}

void Canvas::image(Rect rect, Image image, Color tint, bool alpha) {
  this->image(rect, image, ImageStyle{tint, {}, ImageFit::Stretch, TextureMode::Filtered, alpha});
}

void Canvas::image(Rect rect, Image image, const ImageStyle& style) {
  const Rect source = image.source;
  if (!nonEmpty(source) || image.layer < 0 || image.columns < 1 || !nonEmpty(rect)) return;
  if (!allFinite(rect, source, style.tint, style.radii)) return;

  Rect drawn = rect;  // where the (possibly cropped) source goes
  Rect cut = source;  // the part of the source drawn
  if (style.fit == ImageFit::Contain) {
    const float k = std::min(rect.width / source.width, rect.height / source.height);
    const float w = source.width * k, h = source.height * k;
    drawn = {rect.x + (rect.width - w) / 2, rect.y + (rect.height - h) / 2, w, h};
  } else if (style.fit == ImageFit::Cover) {
    const float k = std::max(rect.width / source.width, rect.height / source.height);
    const float w = rect.width / k, h = rect.height / k;
    cut = {source.x + (source.width - w) / 2, source.y + (source.height - h) / 2, w, h};
  }
  if (!nonEmpty(drawn) || !nonEmpty(cut) || !allFinite(drawn, cut)) return;

  // The cut runs along multiples of 256 texels; each piece lies in one page. A source spanning
  // more blocks than any atlas has pages is no picture, and would record without end.
  const double column0 = std::floor(double(cut.x) / kPage);
  const double column1 = std::ceil((double(cut.x) + cut.width) / kPage) - 1;
  const double row0 = std::floor(double(cut.y) / kPage);
  const double row1 = std::ceil((double(cut.y) + cut.height) / kPage) - 1;
  const double columns = column1 - column0 + 1, rows = row1 - row0 + 1;
  if (columns < 1 || rows < 1 || columns * rows > kMaxImageBlocks) return;

  const float mode = float(uint8_t(style.alpha ? TextureMode::NearestAlpha : style.mode));
  const bool masked = style.radii != Radii{};
  const Radii mask = fitRadii(style.radii, drawn.width, drawn.height);
  // Drawn position of a texel edge; neighbouring pieces share their edges exactly.
  auto drawnX = [&](float u) { return drawn.x + (u - cut.x) * (drawn.width / cut.width); };
  auto drawnY = [&](float v) { return drawn.y + (v - cut.y) * (drawn.height / cut.height); };

  // Counted steps: far from 0 a double may not move when 1 is added to it.
  for (int j = 0; j < int(rows); ++j) {
    for (int i = 0; i < int(columns); ++i) {
      const double row = row0 + j, column = column0 + i;
      const float blockX = float(column * kPage), blockY = float(row * kPage);
      const Rect piece = cut.intersect({blockX, blockY, kPage, kPage});
      if (!nonEmpty(piece)) continue;
      const float x0 = drawnX(piece.x), x1 = drawnX(piece.x + piece.width);
      const float y0 = drawnY(piece.y), y1 = drawnY(piece.y + piece.height);
      Shape& shape = add(ShapeKind::Texture, {x0, y0, x1 - x0, y1 - y0});
      shape.uv = {(piece.x - blockX) / kPage, (piece.y - blockY) / kPage,
                  (piece.x + piece.width - blockX) / kPage,
                  (piece.y + piece.height - blockY) / kPage};
      const double page = double(image.layer) + row * double(image.columns) + column;
      shape.texture = {float(page), float(image.atlas), mode, 0};
      shape.fill = float4(style.tint);
      shape.box = {0, 0, 1, 1};
      shape.box2 = kNoBox;
      if (masked && !shapes.empty() && &shape == &shapes.back()) {
        // Every piece carries the whole picture's mask, so the corners round once around it.
        shape.box2 = centreHalf(drawn);
        shape.radii2 = float4(mask);
      }
      keepFinite(shape);
    }
  }
}

void Canvas::icon(Rect rect, const IconAtlas& atlas, int index, Color tint, float weight) {
  if (index < 0 || atlas.firstPage < 0 || !(atlas.cell > 0)) return;
  if (!allFinite(rect, tint, weight, atlas.cell, atlas.range)) return;
  const double cell = atlas.cell;
  // Cells per row; bounded so that sub-texel cells cannot overflow the arithmetic below.
  const int64_t perRow = std::max<int64_t>(int64_t(std::min(256.0 / cell, double(1 << 20))), 1);
  const int64_t column = index % perRow;
  const int64_t row = (index / perRow) % perRow;
  const int64_t page = int64_t(atlas.firstPage) + index / (perRow * perRow);
  if (page > std::numeric_limits<int32_t>::max()) return;
  const float ox = float(double(column) * cell), oy = float(double(row) * cell);

  if (atlas.range <= 0) {  // bitmap icons
    this->image(rect, Image{int32_t(page), {ox, oy, atlas.cell, atlas.cell}, 1, atlas.atlas},
                ImageStyle{tint, {}, ImageFit::Stretch, TextureMode::Filtered, false});
    return;
  }
  // A distance-field icon; the edge shift moves the threshold by `weight` logical units.
  const float c = atlas.cell;
  const float edge = -(weight * c) / rect.width / (2 * atlas.range);
  Shape& shape = add(ShapeKind::Texture, rect);
  shape.uv = {ox / kPage, oy / kPage, ox / kPage + c / kPage, oy / kPage + c / kPage};
  shape.texture = {float(page), float(atlas.atlas), float(uint8_t(TextureMode::DistanceField)),
                   edge};
  shape.fill = float4(tint);
  // Half a texel inside the cell, so filtering never reads the neighbouring icon.
  const float left = (ox + 0.5f) / kPage, top = (oy + 0.5f) / kPage;
  shape.box = {left, top, left + (c - 1) / kPage, top + (c - 1) / kPage};
  shape.box2 = kNoBox;
  shape.params = {0, 0, 2 * atlas.range, 0};
  keepFinite(shape);
}

void Canvas::progress(Rect rect, float fraction, Color track, Color fill) {
  rectangle(rect, track);
  const float t = finite(fraction) && fraction >= 0 ? std::min(fraction, 1.0f) : 0.0f;
  rectangle({rect.x, rect.y, rect.width * t, rect.height}, fill);
}

}  // namespace tarn::ui
