#pragma once
// What must be drawn again when a canvas is recorded anew: the pixels where the new recording may
// differ from the one drawn last, so that a frame kept from before needs only those redrawn.
//
//   tarn::CanvasDamage damage;                // one per canvas drawn into a kept picture
//   tarn::DamageRegion region;
//   damage.compare(canvas, changes, width, height, region);   // every frame, then draw `region`
//
// CanvasDamage remembers one 64-bit fingerprint and the pixel bounds of every shape drawn last.
// A shape's fingerprint covers its record and the data records it reads (its clip state and its
// gradient stops), not where those sit in the data, so a shape recorded again unchanged after
// others grew or shrank still matches. The old and new lists are matched in order (a common
// head and tail, then a bounded search that skips inserted, removed or changed shapes); every
// shape left unmatched on either side, and every new shape sampling a texture area that changed
// (TextureChanges), adds its bounds. Outside those bounds every pixel is covered by the same
// shapes in the same order as before, so it keeps its value.
//
// DamageRegion: at most kMaxRects pixel rectangles. Overlapping or touching rectangles merge;
// past the limit the two whose union grows the area least merge.
//
// Bounds are conservative: the shape's quad through its transform, cut to its clip grown by the
// clip's anti-aliasing, in pixels of a width x height output rounded outward with a pixel to
// spare. The output is the canvas stretched over the whole target (the canvas renderer's identity
// view transform). [main-thread] like the canvas itself.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tarn/ui/canvas.h"
#include "tarn/ui/types.h"

namespace tarn {

// Pixels x0 <= x < x1, y0 <= y < y1.
struct PixelRect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  bool empty() const { return x1 <= x0 || y1 <= y0; }
  uint64_t area() const { return empty() ? 0 : uint64_t(x1 - x0) * uint64_t(y1 - y0); }
  // Overlapping, or sharing an edge.
  bool touches(const PixelRect& other) const {
    return x0 <= other.x1 && other.x0 <= x1 && y0 <= other.y1 && other.y0 <= y1;
  }
  bool overlaps(const PixelRect& other) const {
    return x0 < other.x1 && other.x0 < x1 && y0 < other.y1 && other.y0 < y1;
  }
  PixelRect joined(const PixelRect& other) const;
  bool operator==(const PixelRect&) const = default;
};

class DamageRegion {
 public:
  static constexpr size_t kMaxRects = 32;

  void clear() { count_ = 0; }
  // Adds `rect` cut to the output (set by `limit`); an empty rect adds nothing.
  void add(PixelRect rect);
  // The output's size in pixels; rects are cut to it. Clears the region.
  void limit(uint32_t width, uint32_t height);
  // The whole output.
  void addAll() { add({0, 0, int32_t(width_), int32_t(height_)}); }

  std::span<const PixelRect> rects() const { return {rects_.data(), count_}; }
  bool empty() const { return count_ == 0; }
  uint64_t area() const;
  // Whether the region is the whole output.
  bool whole() const;

 private:
  std::array<PixelRect, kMaxRects> rects_{};
  size_t count_ = 0;
  uint32_t width_ = 0, height_ = 0;
};

// Texture contents a canvas samples that changed since the last frame, besides the canvas itself.
struct TextureChanges {
  static constexpr uint32_t kLayers = 256;  // layers told apart; those above count with the last
  // Layers of atlas slots 0 and 1 and glyph pages of slot 2 whose texels changed.
  std::array<std::array<uint64_t, kLayers / 64>, 3> layers{};
  // Areas of the preview texture whose texels changed, in fractions of its size (0 to 1).
  std::vector<ui::Rect> preview;

  void clear();
  void layerChanged(int slot, uint32_t layer);
  bool layerChanged(int slot, uint32_t layer) const;
  void previewChanged(ui::Rect area) { preview.push_back(area); }
  bool any() const;
};

class CanvasDamage {
 public:
  // Shapes searched past a difference for the old and new lists to agree again.
  static constexpr size_t kWindow = 48;

  // Forgets the last recording: the next compare finds every shape new.
  void reset();
  // Adds to `region` the pixels of a width x height output where `canvas` may differ from the
  // recording compared last (with the same output size), then remembers `canvas`.
  void compare(const ui::Canvas& canvas, const TextureChanges& textures, uint32_t width,
               uint32_t height, DamageRegion& region);

  // Shapes of the remembered recording; the pixel bounds of shape `i`.
  size_t shapes() const { return previous_.size(); }
  PixelRect bounds(size_t i) const { return previous_[i].bounds; }

  // A shape's fingerprint: its record with its data indices replaced by the records they name.
  static uint64_t fingerprint(const ui::Canvas& canvas, size_t shape);
  // Its pixels on a width x height output.
  static PixelRect boundsOf(const ui::Canvas& canvas, size_t shape, uint32_t width,
                            uint32_t height);

 private:
  struct Entry {
    uint64_t hash = 0;
    PixelRect bounds;
  };
  void match(DamageRegion& region);
  bool samplesChanged(const ui::Shape& shape, const TextureChanges& textures) const;

  std::vector<Entry> previous_, current_;
  bool known_ = false;  // previous_ holds a recording
};

}  // namespace tarn
