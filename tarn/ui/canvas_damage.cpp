// [SECTION] pixel rects and regions · texture changes · fingerprints and bounds · matching
#include "tarn/ui/canvas_damage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tarn {

namespace {

using ui::Float4;
using ui::Shape;
using ui::ShapeKind;

// Pixels an anti-aliased clip edge reaches past its rectangle, and pixels every bound keeps to
// spare for rounding.
constexpr float kClipReach = 1.5f;
constexpr int32_t kSpare = 1;
// Fraction of the preview texture added around a changed area: its filtering reaches that far.
constexpr float kPreviewReach = 0.01f;

// Odd, like the other multipliers here, so multiplying modulo 2^64 can be undone and loses no
// bits.
constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;

// For a fixed `word`, each step is reversible in `h`, so two states that differ stay different
// after taking in the same word. The rotation and multiply make the result depend on the order of
// the words.
uint64_t mix(uint64_t h, uint64_t word) {
  h ^= word * 0xFF51AFD7ED558CCDull;
  h = (h << 31) | (h >> 33);
  return h * kMul;
}

uint64_t finish(uint64_t h) {
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 29);
}

uint64_t mixRecords(uint64_t h, const Float4* records, size_t count) {
  static_assert(sizeof(Float4) == 16);
  for (size_t i = 0; i < count; ++i) {
    uint64_t words[2];
    std::memcpy(words, &records[i], sizeof words);
    h = mix(mix(h, words[0]), words[1]);
  }
  return h;
}

// The index a shape field holds, when it names records inside `data` (count of them).
bool names(float index, size_t count, size_t size, size_t& at) {
  // Written as a negation so that NaN fails too, and tested before the cast, which is undefined
  // for negative or huge floats. The last line keeps the whole run inside: index 10 with count 5
  // needs size 15, so size 14 is refused. `at` means something only when the result is true.
  if (!(index >= 0) || index >= float(size)) return false;
  at = size_t(index);
  return at + count <= size;
}

int32_t floorPixel(float v) {
  // The clamp comes before the cast because a float outside the int32_t range has no defined
  // conversion. With the spare pixel 10.2 becomes 9 here, and 20.3 becomes 22 in ceilPixel.
  return int32_t(std::max(-1e6f, std::min(1e6f, std::floor(v)))) - kSpare;
}
int32_t ceilPixel(float v) {
  return int32_t(std::max(-1e6f, std::min(1e6f, std::ceil(v)))) + kSpare;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] pixel rects and regions

PixelRect PixelRect::joined(const PixelRect& other) const {
  // An empty rect must not take part in the min and max: a default one at 0, 0 would stretch the
  // union to the origin.
  if (empty()) return other;
  if (other.empty()) return *this;
  return {std::min(x0, other.x0), std::min(y0, other.y0), std::max(x1, other.x1),
          std::max(y1, other.y1)};
}

void DamageRegion::limit(uint32_t width, uint32_t height) {
  width_ = width;
  height_ = height;
  count_ = 0;
}

// Between calls the stored rects are non-empty, inside the output, and no two overlap or share an
// edge. area(), whole() and the cost computation below rely on this. Before `limit` the output is
// 0 x 0, so everything is cut away.
void DamageRegion::add(PixelRect rect) {
  rect.x0 = std::max(rect.x0, 0);
  rect.y0 = std::max(rect.y0, 0);
  rect.x1 = std::min(rect.x1, int32_t(width_));
  rect.y1 = std::min(rect.y1, int32_t(height_));
  if (rect.empty()) return;
  // Swallow every rect it touches; what it swallows may reach others, so look again.
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < count_; ++i) {
      if (!rects_[i].touches(rect)) continue;
      rect = rect.joined(rects_[i]);
      // The last rect fills the gap, so slot i now holds one not yet tested, and the grown `rect`
      // may reach slots already passed. Hence the scan starts over.
      rects_[i] = rects_[--count_];
      merged = true;
      break;
    }
  }
  if (count_ < kMaxRects) {
    rects_[count_++] = rect;
    return;
  }
  // Full: of every pair among the rects and the new one, join the pair that adds the least area.
  size_t best = 0, other = kMaxRects;  // kMaxRects stands for `rect`
  uint64_t cost = std::numeric_limits<uint64_t>::max();
  auto at = [&](size_t i) -> const PixelRect& { return i == kMaxRects ? rect : rects_[i]; };
  for (size_t i = 0; i < count_; ++i) {
    for (size_t j = i + 1; j <= count_; ++j) {
      const size_t k = j == count_ ? kMaxRects : j;
      // Cannot wrap below zero: none of these rects overlap, so a union is at least as large as
      // its two parts. Two 10 x 10 rects with a 10-pixel gap between them in x cost 300 - 100 -
      // 100 = 100.
      const uint64_t grown = at(i).joined(at(k)).area() - at(i).area() - at(k).area();
      if (grown < cost) cost = grown, best = i, other = k;
    }
  }
  const PixelRect joined = at(best).joined(at(other));
  if (other == kMaxRects) {
    rects_[best] = rects_[--count_];
  } else {
    // Both were in the list: the new rect takes one slot once the joined pair leaves.
    const size_t high = std::max(best, other), low = std::min(best, other);
    // The higher slot goes first. With slots 3 and 31 of 32, removing 3 first would move rect 31
    // into it, keeping a rect that should leave and losing rect 30.
    rects_[high] = rects_[--count_];
    rects_[low] = rects_[--count_];
    rects_[count_++] = rect;
  }
  // Either branch leaves 31 rects, so this call finds a free slot and does not recurse further.
  add(joined);  // it may touch others now
}

uint64_t DamageRegion::area() const {
  uint64_t sum = 0;
  for (size_t i = 0; i < count_; ++i) sum += rects_[i].area();
  return sum;
}

bool DamageRegion::whole() const {
  // One comparison is enough, because pieces that together cover the output share edges and have
  // already merged.
  return count_ == 1 && rects_[0] == PixelRect{0, 0, int32_t(width_), int32_t(height_)};
}

// ---------------------------------------------------------------------------------------------
// [SECTION] texture changes

void TextureChanges::clear() {
  for (auto& slot : layers) slot.fill(0);
  preview.clear();
}

void TextureChanges::layerChanged(int slot, uint32_t layer) {
  if (slot < 0 || slot > 2) return;
  // Layer 300 is recorded as 255, bit 63 of word 3. The query clamps the same way, so a change in
  // one high layer reports all of them as changed.
  layer = std::min(layer, kLayers - 1);
  layers[size_t(slot)][layer / 64] |= uint64_t(1) << (layer % 64);
}

bool TextureChanges::layerChanged(int slot, uint32_t layer) const {
  if (slot < 0 || slot > 2) return false;
  layer = std::min(layer, kLayers - 1);
  return (layers[size_t(slot)][layer / 64] >> (layer % 64) & 1) != 0;
}

bool TextureChanges::any() const {
  for (const auto& slot : layers)
    for (uint64_t bits : slot)
      if (bits != 0) return true;
  return !preview.empty();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] fingerprints and bounds

uint64_t CanvasDamage::fingerprint(const ui::Canvas& canvas, size_t index) {
  Shape shape = canvas.shapes[index];
  const std::vector<Float4>& data = canvas.data;
  uint64_t h = 0x2545F4914F6CDD1Dull;
  size_t at = 0;
  // The records named, then the record itself with the names blanked.
  if (names(shape.placement.w, ui::Canvas::kClipRecords, data.size(), at))
    h = mixRecords(h, data.data() + at, ui::Canvas::kClipRecords);
  // A NaN or negative count gives 0, and the cap keeps the cast in range. Each stop takes two
  // records, so 3 stops hash 6.
  const size_t stops = shape.paint.z > 0 ? size_t(std::min(shape.paint.z, 64.0f)) : 0;
  if (stops > 0 && names(shape.paint.y, 2 * stops, data.size(), at))
    h = mixRecords(h, data.data() + at, 2 * stops);
  shape.placement.w = 0;
  shape.paint.y = 0;
  uint64_t words[sizeof(Shape) / 8];
  std::memcpy(words, &shape, sizeof(Shape));
  for (uint64_t word : words) h = mix(h, word);
  return finish(h);
}

PixelRect CanvasDamage::boundsOf(const ui::Canvas& canvas, size_t index, uint32_t width,
                                 uint32_t height) {
  const Shape& shape = canvas.shapes[index];
  const float sx = float(width) / canvas.width, sy = float(height) / canvas.height;
  const Float4& q = shape.quad;
  const Float4& t = shape.transform;
  const float x[2] = {q.x, q.x + q.z}, y[2] = {q.y, q.y + q.w};
  float minX = std::numeric_limits<float>::max(), minY = minX;
  float maxX = std::numeric_limits<float>::lowest(), maxY = maxX;
  // All four corners are needed, since under a rotation or shear any of them can be the extreme
  // one.
  for (float px : x) {
    for (float py : y) {
      const float cx = t.x * px + t.z * py + shape.placement.x;
      const float cy = t.y * px + t.w * py + shape.placement.y;
      minX = std::min(minX, cx), maxX = std::max(maxX, cx);
      minY = std::min(minY, cy), maxY = std::max(maxY, cy);
    }
  }
  minX *= sx, maxX *= sx, minY *= sy, maxY *= sy;
  size_t at = 0;
  if (names(shape.placement.w, 1, canvas.data.size(), at)) {
    const Float4& clip = canvas.data[at];  // left, top, right, bottom
    minX = std::max(minX, clip.x * sx - kClipReach);
    minY = std::max(minY, clip.y * sy - kClipReach);
    maxX = std::min(maxX, clip.z * sx + kClipReach);
    maxY = std::min(maxY, clip.w * sy + kClipReach);
  }
  if (!(minX <= maxX && minY <= maxY)) return {};
  return {floorPixel(minX), floorPixel(minY), ceilPixel(maxX), ceilPixel(maxY)};
}

bool CanvasDamage::samplesChanged(const Shape& shape, const TextureChanges& textures) const {
  const auto kind = ShapeKind(uint8_t(shape.placement.z));
  if (kind == ShapeKind::Texture) {
    const float layer = shape.texture.x, slot = shape.texture.y;
    // Rejects NaN and negatives before the unsigned cast; adding 0.5 then rounds to the nearest
    // index.
    if (!(layer >= 0) || !(slot >= 0)) return false;
    return textures.layerChanged(int(slot + 0.5f), uint32_t(layer + 0.5f));
  }
  if (kind == ShapeKind::Preview) {
    // A mirrored quad has its uv corners swapped, so they are sorted before the overlap test.
    const float left = std::min(shape.uv.x, shape.uv.z), right = std::max(shape.uv.x, shape.uv.z);
    const float top = std::min(shape.uv.y, shape.uv.w), bottom = std::max(shape.uv.y, shape.uv.w);
    for (const ui::Rect& area : textures.preview) {
      if (left < area.x + area.width + kPreviewReach && area.x - kPreviewReach < right &&
          top < area.y + area.height + kPreviewReach && area.y - kPreviewReach < bottom)
        return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] matching

void CanvasDamage::reset() {
  previous_.clear();
  known_ = false;
}

// `region` must already be limited to the same width and height, as `add` cuts to that size.
void CanvasDamage::compare(const ui::Canvas& canvas, const TextureChanges& textures, uint32_t width,
                           uint32_t height, DamageRegion& region) {
  current_.resize(canvas.shapes.size());
  const bool sampled = textures.any();
  for (size_t i = 0; i < canvas.shapes.size(); ++i) {
    Entry& entry = current_[i];
    entry.hash = fingerprint(canvas, i);
    entry.bounds = boundsOf(canvas, i, width, height);
    // The new bounds suffice: a shape whose record is unchanged has the same bounds as before, and
    // for a changed one `match` adds the old bounds as well.
    if (sampled && samplesChanged(canvas.shapes[i], textures)) region.add(entry.bounds);
  }
  if (!known_) {
    region.addAll();
  } else {
    match(region);
  }
  std::swap(previous_, current_);
  known_ = true;
}

void CanvasDamage::match(DamageRegion& region) {
  const std::vector<Entry>& before = previous_;
  const std::vector<Entry>& now = current_;
  size_t i = 0, j = 0, endBefore = before.size(), endNow = now.size();
  while (i < endBefore && j < endNow && before[i].hash == now[j].hash) ++i, ++j;
  // Stops at i and j so that no shape is matched twice: with A, A before and A now, the head takes
  // one pair and the other A counts as removed.
  while (endBefore > i && endNow > j && before[endBefore - 1].hash == now[endNow - 1].hash)
    --endBefore, --endNow;

  auto same = [&](size_t a, size_t b) {
    return a < endBefore && b < endNow && before[a].hash == now[b].hash;
  };
  while (i < endBefore && j < endNow) {
    if (before[i].hash == now[j].hash) {
      ++i, ++j;
      continue;
    }
    // The nearest place, by shapes skipped on both sides, where two shapes in a row agree again
    // (or one does at the end of either list).
    size_t skipBefore = 0, skipNow = 0;
    bool found = false;
    // For P B C Q before and R S B C T now, d = 3 with a = 1, b = 2 lines up B and C, so P, R and
    // S are damaged. Matches never cross, so of two shapes that swapped order one stays unmatched
    // and its area is redrawn.
    for (size_t d = 1; d <= 2 * kWindow && !found; ++d) {
      for (size_t a = 0; a <= d && !found; ++a) {
        const size_t b = d - a;
        if (a > kWindow || b > kWindow || !same(i + a, j + b)) continue;
        const bool last = i + a + 1 >= endBefore || j + b + 1 >= endNow;
        // Asking for two in a row avoids settling on a single repeated shape that happens to
        // agree.
        if (last || same(i + a + 1, j + b + 1)) {
          skipBefore = a, skipNow = b;
          found = true;
        }
      }
    }
    // Giving up here, rather than stepping on by one shape, bounds the work when the lists have
    // little in common; the loops below then add both remainders.
    if (!found) break;  // what is left counts as changed
    for (size_t k = 0; k < skipBefore; ++k) region.add(before[i + k].bounds);
    for (size_t k = 0; k < skipNow; ++k) region.add(now[j + k].bounds);
    i += skipBefore;
    j += skipNow;
  }
  for (; i < endBefore; ++i) region.add(before[i].bounds);
  for (; j < endNow; ++j) region.add(now[j].bounds);
}

}  // namespace tarn
