// The canvas's recording: state stacks, add with culling, paints, append and glyph re-placement.
// The shape builders are in canvas_shapes.cpp.
#include "tarn/ui/canvas.h"

#include <array>
#include <bit>
#include <cfloat>

#include "tarn/ui/canvas_math.h"

namespace tarn::ui {

using detail::allFinite;
using detail::atLeastZero;
using detail::edges;
using detail::finite;
using detail::float4;

namespace {

// The shape `add` hands out when it culls: builders write into it without effect.
Shape& placeholder() {
  thread_local Shape shape;
  shape = Shape{};
  return shape;
}

// The whole-canvas clip: the base of the clip stack.
Canvas::Clip wholeCanvas(float width, float height) {
  return {{0, 0, width, height}, {0, 0, width, height}, {}, {}};
}

// Bounding box of rect's corners mapped through t (canvas units); non-finite when any is.
Rect mappedBounds(const Affine& t, Rect r) {
  const Point corners[4] = {
      t.apply({r.x, r.y}),
      t.apply({r.x + r.width, r.y}),
      t.apply({r.x, r.y + r.height}),
      t.apply({r.x + r.width, r.y + r.height}),
  };
  float minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
  for (int i = 1; i < 4; ++i) {
    minX = std::min(minX, corners[i].x);
    maxX = std::max(maxX, corners[i].x);
    minY = std::min(minY, corners[i].y);
    maxY = std::max(maxY, corners[i].y);
  }
  // A NaN corner can hide from min and max; carry it into the result.
  for (const Point& p : corners)
    if (!finite(p)) return {NAN, NAN, NAN, NAN};
  return {minX, minY, maxX - minX, maxY - minY};
}

float determinantScale(const Affine& t) {
  return std::sqrt(std::max(std::fabs(t.a * t.d - t.b * t.c), 1e-12f));
}

// True when every float of the shape is finite: a float is not when its exponent bits are all
// set, and adding one to such an exponent carries into the sign bit.
bool finiteShape(const Shape& shape) {
  const auto bits = std::bit_cast<std::array<uint32_t, sizeof(Shape) / 4>>(shape);
  uint32_t carry = 0;
  for (uint32_t b : bits) carry |= (b & 0x7F800000u) + 0x00800000u;
  return (carry & 0x80000000u) == 0;
}

// A product of filter factors: a non-finite factor counts as no filtering, and the product stays
// a finite float.
float filterProduct(float factor, float current) {
  const float f = finite(factor) ? atLeastZero(factor) : 1.0f;
  return std::min(f * current, FLT_MAX);
}

}  // namespace

Canvas::Canvas() {
  reset(1, 1);
  version = 0;
}

void Canvas::reset(float w, float h) {
  width = finite(w) && w > 1 ? w : 1;
  height = finite(h) && h > 1 ? h : 1;
  shapes.clear();
  data.clear();
  clips.assign(1, wholeCanvas(width, height));
  transforms.assign(1, Affine{});
  opacities.assign(1, 1.0f);
  filters.assign(1, Filter{});
  clipState = -1;
  backdrops = 0;
  glyphAtlas.reset();
  placedGlyphs.clear();
  glyphSources.clear();
  ++version;
}

void Canvas::prepare(size_t shapeCount, size_t dataCount, size_t glyphCount) {
  // Growing to the size writes every element; clearing keeps the capacity.
  const auto room = [](auto& records, size_t count) {
    if (records.capacity() >= count) return;
    records.clear();
    records.resize(count);
  };
  room(shapes, shapeCount);
  room(data, std::min(dataCount, kMaxDataRecords));
  room(placedGlyphs, glyphCount);
  reset(width, height);
}

Shape& Canvas::add(ShapeKind kind, Rect quad) {
  static const Affine kIdentity;
  const Affine& t = transforms.empty() ? kIdentity : transforms.back();
  const float opacity = opacities.empty() ? 1.0f : opacities.back();
  if (!(quad.width > 0 && quad.height > 0 && opacity > 0)) return placeholder();

  // Bounds of the mapped corners. Every number of the quad and the transform reaches a corner,
  // so the corners are all finite exactly when the shape can be drawn.
  const float x0 = quad.x, y0 = quad.y, x1 = quad.x + quad.width, y1 = quad.y + quad.height;
  float minX, maxX, minY, maxY, nan;
  if (t.b == 0 && t.c == 0) {  // no rotation or shear: two corners say it all
    const float ax = t.a * x0 + t.tx, bx = t.a * x1 + t.tx;
    const float ay = t.d * y0 + t.ty, by = t.d * y1 + t.ty;
    minX = std::min(ax, bx), maxX = std::max(ax, bx);
    minY = std::min(ay, by), maxY = std::max(ay, by);
    nan = (ax - ax) + (bx - bx) + (ay - ay) + (by - by);
  } else {
    const Point c[4] = {t.apply({x0, y0}), t.apply({x1, y0}), t.apply({x0, y1}), t.apply({x1, y1})};
    minX = maxX = c[0].x;
    minY = maxY = c[0].y;
    nan = 0;
    for (const Point& p : c) {
      minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
      nan += (p.x - p.x) + (p.y - p.y);
    }
  }
  if (nan != 0) return placeholder();  // x - x is NaN for an infinite or NaN x

  const Clip* top = clips.empty() ? nullptr : &clips.back();
  const Rect c = top ? top->bounds : Rect{0, 0, width, height};
  if (!(minX < c.x + c.width && minY < c.y + c.height && maxX > c.x && maxY > c.y && c.width > 0 &&
        c.height > 0))
    return placeholder();

  addedData_ = data.size();
  addedClipState_ = clipState;
  if (clipState < 0) {
    if (data.size() + kClipRecords > kMaxDataRecords) return placeholder();
    clipState = int32_t(data.size());
    const Clip clip = top ? *top : wholeCanvas(width, height);
    const Filter filter = filters.empty() ? Filter{} : filters.back();
    data.push_back(edges(clip.bounds));
    data.push_back(edges(clip.round));
    data.push_back(float4(clip.radii));
    data.push_back({clip.feather.top, clip.feather.right, clip.feather.bottom, clip.feather.left});
    data.push_back({opacity, filter.brightness, filter.saturation, 0});
  }
  static constexpr Shape kDefault{};
  Shape& shape = shapes.emplace_back(kDefault);  // a copy: cheaper than clearing 224 bytes
  shape.quad = {quad.x, quad.y, quad.width, quad.height};
  shape.transform = {t.a, t.b, t.c, t.d};
  shape.placement = {t.tx, t.ty, float(kind), float(clipState)};
  if (kind == ShapeKind::Backdrop) ++backdrops;
  ++version;
  return shape;
}

void Canvas::keepFinite(Shape& shape) {
  if (shapes.empty() || &shape != &shapes.back() || finiteShape(shape)) return;
  if (shape.placement.z == float(ShapeKind::Backdrop)) --backdrops;
  shapes.pop_back();
  data.resize(addedData_);
  clipState = addedClipState_;
  --version;
}

void Canvas::setPaint(Shape& shape, const Paint& paint, Rect box) {
  shape.fill = float4(paint.color);
  shape.paint = {};
  const int count = std::min<int>(paint.count, Paint::kMaxStops);
  if (paint.kind == Paint::Kind::Solid || count == 0 || shapes.empty() || &shape != &shapes.back())
    return;

  // Automatic (negative) offsets: the ends go to 0 and 1, a run between two placed stops is
  // spread evenly, and no stop comes before the previous one.
  float offsets[Paint::kMaxStops];
  for (int i = 0; i < count; ++i) offsets[i] = paint.stops[i].offset;
  if (offsets[0] < 0) offsets[0] = 0;
  if (offsets[count - 1] < 0) offsets[count - 1] = std::max(offsets[0], 1.0f);
  for (int i = 1; i < count; ++i) {
    if (offsets[i] >= 0) {
      offsets[i] = std::max(offsets[i], offsets[i - 1]);
      continue;
    }
    int j = i + 1;
    while (offsets[j] < 0) ++j;  // the last offset is not negative
    const float p = offsets[i - 1];
    const float e = std::max(offsets[j], p);
    for (int m = i; m < j; ++m) offsets[m] = p + (e - p) * float(m - i + 1) / float(j - i + 1);
    i = j - 1;
  }

  const float x = box.x, y = box.y, w = box.width, h = box.height;
  Float4 geometry;
  switch (paint.kind) {
    case Paint::Kind::Linear: {
      // The CSS gradient line: through the centre, long enough that its ends' perpendiculars
      // touch the box's corners.
      const float r = paint.angle * detail::kRadiansPerDegree;
      const float s = std::sin(r), co = std::cos(r);
      const float l = (std::fabs(w * s) + std::fabs(h * co)) / 2;
      const float cx = x + w / 2, cy = y + h / 2;
      geometry = {cx - l * s, cy + l * co, cx + l * s, cy - l * co};
      break;
    }
    case Paint::Kind::Radial: {
      const float cx = x + w * paint.centerX, cy = y + h * paint.centerY;
      const float dx = std::max(cx - x, x + w - cx);
      const float dy = std::max(cy - y, y + h - cy);
      if (paint.circle) {
        const float r = std::hypot(dx, dy);
        geometry = {cx, cy, r, r};
      } else {
        geometry = {cx, cy, dx * 1.4142135f, dy * 1.4142135f};  // the ellipse through the corner
      }
      break;
    }
    case Paint::Kind::Conic:
      geometry = {x + w * paint.centerX, y + h * paint.centerY,
                  paint.angle * detail::kRadiansPerDegree, 0};
      break;
    default:
      geometry = {x, y, paint.cell, 0};
      break;
  }

  // A gradient that is not all finite numbers stays solid, and so does one whose stops could not
  // be addressed.
  if (!allFinite(geometry.x, geometry.y, geometry.z, geometry.w)) return;
  for (int i = 0; i < count; ++i)
    if (!allFinite(paint.stops[i].color, offsets[i])) return;
  const size_t first = data.size();
  if (first + 2 * size_t(count) > kMaxDataRecords) return;

  for (int i = 0; i < count; ++i) {
    const Color c = paint.stops[i].color;
    const float a = std::clamp(c.alpha, 0.0f, 1.0f);
    auto encoded = [&](float v) { return linearToSrgb(std::clamp(v, 0.0f, 1.0f)) * a; };
    data.push_back({encoded(c.red), encoded(c.green), encoded(c.blue), a});
    data.push_back({offsets[i], 0, 0, 0});
  }
  shape.paint = {float(paint.kind), float(first), float(count), 0};
  shape.geometry = geometry;
}

void Canvas::pushClip(Rect rect, Radii radii, Insets feather) {
  const Affine t = transforms.empty() ? Affine{} : transforms.back();
  const Clip parent = clips.empty() ? wholeCanvas(width, height) : clips.back();
  clipState = -1;
  const Rect b = mappedBounds(t, rect);
  const float s = determinantScale(t);
  Clip clip{b.intersect(parent.bounds), parent.round, parent.radii, parent.feather};
  const bool rounded = radii != Radii{} || feather != Insets{};
  if (rounded) {
    clip.round = b;
    clip.radii = detail::fitRadii(
        {radii.topLeft * s, radii.topRight * s, radii.bottomRight * s, radii.bottomLeft * s},
        b.width, b.height);
    clip.feather = {feather.top * s, feather.right * s, feather.bottom * s, feather.left * s};
  }
  // A clip that is not all finite numbers shows nothing: everything drawn under it is culled.
  if (!allFinite(b, radii, feather, s) || !allFinite(clip.radii, clip.feather))
    clip = {{parent.bounds.x, parent.bounds.y, 0, 0}, parent.round, parent.radii, parent.feather};
  clips.push_back(clip);
}

void Canvas::popClip() {
  if (clips.size() < 2) return;
  clips.pop_back();
  clipState = -1;
}

void Canvas::pushTransform(const Affine& local) {
  transforms.push_back((transforms.empty() ? Affine{} : transforms.back()) * local);
}

void Canvas::popTransform() {
  if (transforms.size() > 1) transforms.pop_back();
}

void Canvas::pushOpacity(float opacity) {
  const float current = opacities.empty() ? 1.0f : opacities.back();
  opacities.push_back((opacity > 0 ? std::min(opacity, 1.0f) : 0.0f) * current);
  clipState = -1;
}

void Canvas::popOpacity() {
  if (opacities.size() < 2) return;
  opacities.pop_back();
  clipState = -1;
}

void Canvas::pushFilter(Filter filter) {
  const Filter current = filters.empty() ? Filter{} : filters.back();
  filters.push_back({filterProduct(filter.brightness, current.brightness),
                     filterProduct(filter.saturation, current.saturation)});
  clipState = -1;
}

void Canvas::popFilter() {
  if (filters.size() < 2) return;
  filters.pop_back();
  clipState = -1;
}

float Canvas::pixelScale() const {
  return determinantScale(transforms.empty() ? Affine{} : transforms.back());
}

void Canvas::append(const Canvas& other) {
  // Sizes first and copies by index throughout: `other` may be this canvas, growing as it goes.
  const size_t base = data.size();
  const size_t otherData = other.data.size();
  const size_t otherShapes = other.shapes.size();
  const size_t otherGlyphs = other.placedGlyphs.size();
  const size_t otherSources = other.glyphSources.size();

  data.reserve(base + otherData);
  for (size_t i = 0; i < otherData; ++i) data.push_back(other.data[i]);

  const bool atlasesDiffer = glyphAtlas && other.glyphAtlas && glyphAtlas != other.glyphAtlas;
  if (!glyphAtlas) glyphAtlas = other.glyphAtlas;
  const size_t sourceBase = glyphSources.size();
  if (!atlasesDiffer)
    for (size_t i = 0; i < otherSources; ++i) glyphSources.push_back(other.glyphSources[i]);

  shapes.reserve(shapes.size() + otherShapes);
  size_t g = 0;
  for (size_t i = 0; i < otherShapes; ++i) {
    Shape shape = other.shapes[i];
    bool keep = true;
    if (atlasesDiffer && shape.placement.z == float(ShapeKind::Texture) && shape.texture.y == 2)
      keep = false;  // a run-time glyph of the other atlas: this canvas cannot sample it
    const size_t clip = base + size_t(shape.placement.w);
    if (clip + kClipRecords > kMaxDataRecords) keep = false;
    if (keep) {
      shape.placement.w = float(clip);
      if (shape.paint.x != 0) {
        const size_t stops = base + size_t(shape.paint.y);
        if (stops + 2 * size_t(shape.paint.z) <= kMaxDataRecords)
          shape.paint.y = float(stops);
        else
          shape.paint = {};  // stops out of reach: solid in the first stop's colour
      }
    }
    while (g < otherGlyphs && other.placedGlyphs[g].shape < i) ++g;
    for (; g < otherGlyphs && other.placedGlyphs[g].shape == i; ++g) {
      if (!keep || atlasesDiffer) continue;
      PlacedGlyph record = other.placedGlyphs[g];
      record.shape = uint32_t(shapes.size());
      record.source += uint32_t(sourceBase);
      placedGlyphs.push_back(record);
    }
    if (!keep) continue;
    if (shape.placement.z == float(ShapeKind::Backdrop)) ++backdrops;
    shapes.push_back(shape);
  }
  ++version;
}

bool Canvas::placeGlyphs() {
  const bool budgeted = RasterBudget::current() != nullptr;
  bool changed = false;
  for (PlacedGlyph& record : placedGlyphs) {
    if (record.source >= glyphSources.size() || record.shape >= shapes.size()) continue;
    const GlyphSource* source = glyphSources[record.source].get();
    if (!source || !source->atlas()) continue;
    const uint64_t generation = source->atlas()->generation;
    const bool moved = generation != record.generation;
    if (!moved && !(budgeted && record.missing == PlacedGlyph::kDeferred)) continue;
    record.generation = generation;
    const GlyphSource::Placed placed = source->place(record.glyph);
    Shape& shape = shapes[record.shape];
    if (placed.page < 0) {
      if (moved || record.missing == 0) changed = true;
      shape.fill = {};
      shape.stroke = {};
      record.missing = placed.deferred ? PlacedGlyph::kDeferred : PlacedGlyph::kRefused;
      continue;
    }
    // A glyph recorded without a place has its origin at (0, 0), so these sums give exactly the
    // coordinates recording it in place gives (glyphPass adds the same terms in the same order).
    const float dx = (placed.uv.x - record.origin.x) / GlyphAtlas::kPageSize;
    const float dy = (placed.uv.y - record.origin.y) / GlyphAtlas::kPageSize;
    shape.uv = {shape.uv.x + dx, shape.uv.y + dy, shape.uv.z + dx, shape.uv.w + dy};
    shape.box = {shape.box.x + dx, shape.box.y + dy, shape.box.z + dx, shape.box.w + dy};
    shape.texture.x = float(placed.page);
    shape.fill = float4(record.fill);
    shape.stroke = float4(record.stroke);
    record.origin = {placed.uv.x, placed.uv.y};
    record.missing = 0;
    changed = true;
  }
  if (changed) ++version;
  return changed;
}

bool Canvas::glyphsPending() const {
  for (const PlacedGlyph& record : placedGlyphs)
    if (record.missing == PlacedGlyph::kDeferred) return true;
  return false;
}

}  // namespace tarn::ui
