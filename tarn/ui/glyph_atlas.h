#pragma once
// Rasterised glyphs in CPU memory, and the interface through which text reaches a font.
//
// GlyphAtlas: a growing list of 256 x 256 pages of two-byte texels (signed distance, coverage),
// filled by shelf packing. It never evicts single glyphs: when every page is full and the page
// limit is reached it refuses further glyphs and marks itself overflowed; the next `settle` that
// finds enough frames since the previous clear drops every page and starts a new generation, and
// whoever cached a placement notices the generation and places its glyphs again.
//
//   auto atlas = std::make_shared<GlyphAtlas>(8);      // always held by a shared pointer
//   int page; Rect box;
//   if (atlas->add(w, h, texels, page, box)) ...       // box in texels of `page`
//   atlas->settle(30);                                 // once per frame, by the canvas scene
//
// GlyphSource: a font's shaping and glyph placement (the font source implements it). A glyph key
// holds the glyph index in its face in the low 24 bits and the face's index in the source in the
// high 8 bits.
//
// RasterBudget: while one is alive on a thread, placing a glyph that is not rasterised yet costs
// time from it; once it is spent, such glyphs come back unplaced and marked deferred (a canvas
// records them hidden and places them on a later budgeted pass). Shaping and measuring never
// rasterise, so a deferred glyph changes no layout.
//
//   {
//     RasterBudget budget(std::chrono::milliseconds(8));
//     editor.paint(canvas, w, h);
//     canvas.placeGlyphs();                              // uses what the paint left
//   }
//   if (canvas.glyphsPending()) ...                      // paint again next frame
//
// [main-thread] everything here; only the first construction of `shared()` is thread-safe.
// RasterBudget is per thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "tarn/ui/types.h"

namespace tarn::ui {

class GlyphAtlas {
 public:
  static constexpr int kPageSize = 256;                      // texels per side
  static constexpr int kTexelBytes = 2;                      // distance, coverage
  static constexpr int kRowBytes = kPageSize * kTexelBytes;  // 512
  static constexpr int kPageBytes = kRowBytes * kPageSize;   // 131,072
  static constexpr int kSharedPages = 64;                    // page limit of shared()

  struct Shelf {
    int32_t y = 0;       // top row
    int32_t height = 0;  // rows, fixed when opened
    int32_t x = 0;       // next free column
  };

  struct Page {
    std::vector<uint8_t> pixels;  // kPageBytes: texel (x, y) at y·512 + x·2; zero when new
    std::vector<Shelf> shelves;   // in the order they were opened
    int32_t used = 0;             // rows taken by shelves from the top
    uint64_t version = 0;         // the atlas version after the last add into this page
  };

  explicit GlyphAtlas(int32_t maxPages) : maxPages(maxPages) {}

  int32_t maxPages;               // page limit
  std::vector<Page> pages;        // a page's index is its texture layer
  uint64_t version = 0;           // +1 on every successful add and every clear
  uint64_t generation = 0;        // +1 on every clear
  bool overflowed = false;        // an add found every page full at the page limit
  int32_t framesSinceClear = -1;  // settle calls since its last clear; -1 before the first

  // The process-wide atlas of kSharedPages pages, made on first use.
  static const std::shared_ptr<GlyphAtlas>& shared();

  // Finds room for a width x height box on `page` by the shelf rule: the fitting shelf (height h
  // to h + h/4 + 2, room for the width) of smallest height, earliest first; else a new shelf of
  // height h below the used rows. Writes no pixels. False when the page has no room or the box is
  // not 1..256 on each side.
  static bool place(Page& page, int width, int height, int& x, int& y);

  // Stores a width x height image (2·width·height bytes, rows top to bottom) on the first page
  // with room, or on a new page. False, touching nothing, when a side is outside 1..256 or the
  // span has the wrong length; false with `overflowed` set when every page is full at the limit.
  bool add(int width, int height, std::span<const uint8_t> pixels, int& page, Rect& rect);

  // Drops every page; version and generation go up by one. framesSinceClear is kept.
  void clear();

  // Once per frame: clears an overflowed atlas when at least `frames` calls have passed since the
  // previous clear (at once before the first). True when it cleared.
  bool settle(unsigned frames);
};

// A time budget for rasterising glyphs on the calling thread, for as long as it lives. Only the
// time spent rasterising counts, so a budget above zero always lets the first glyph through and
// the rest of a frame's work never starves text; a glyph's rasterising is not cut short, so the
// budget may be overrun by one glyph. Scopes nest: time counts against every enclosing one, and
// the innermost is spent as soon as any of them is.
class RasterBudget {
 public:
  explicit RasterBudget(std::chrono::nanoseconds budget);
  ~RasterBudget();
  RasterBudget(const RasterBudget&) = delete;
  RasterBudget& operator=(const RasterBudget&) = delete;

  // The innermost scope alive on this thread; null when none.
  static RasterBudget* current();

  // True when this scope or an enclosing one has no time left for another glyph.
  bool spent() const;
  // Counts `time` spent rasterising one glyph against this scope and those enclosing it.
  void charge(std::chrono::nanoseconds time);
  // Counts a glyph put off because the budget was spent.
  void defer() { ++deferred; }

  std::chrono::nanoseconds budget;   // as given; zero or less defers every new glyph
  std::chrono::nanoseconds used{0};  // rasterising charged so far
  uint32_t rasterised = 0;           // glyphs charged
  uint32_t deferred = 0;             // glyphs put off

 private:
  RasterBudget* outer_;  // the scope this one nests in; null at the outermost
};

// One glyph from shaping. Lengths are pixels at the source's size.
struct ShapedGlyph {
  uint32_t glyph = 0;    // glyph key
  uint32_t cluster = 0;  // byte offset of its character cluster in the text
  float advance = 0;
  float dx = 0;  // offset from the pen
  float dy = 0;  // y down
};

class GlyphSource {
 public:
  static constexpr uint32_t kGlyphIndexBits = 24;
  static constexpr uint32_t kGlyphIndexMask = (1u << kGlyphIndexBits) - 1;
  static constexpr uint32_t glyphKey(uint32_t face, uint32_t index) {
    return (face << kGlyphIndexBits) | (index & kGlyphIndexMask);
  }

  // Where a glyph's image is. A glyph the atlas refused, or one put off by a spent RasterBudget,
  // has page -1 and uv (0, 0, width, height) with its real size and its real left, top and
  // scale, so a caller can keep a slot of the right size and place it later.
  struct Placed {
    int32_t page = -1;      // -1: not in the atlas
    Rect uv;                // the image's box in the page, texels
    float left = 0;         // box's left edge from the pen, rasterised pixels
    float top = 0;          // box's top edge from the baseline, y down (negative above)
    float scale = 1;        // source pixels per rasterised pixel (below 1 for a shrunk glyph)
    bool deferred = false;  // page -1 because a RasterBudget was spent: not rasterised yet
  };

  virtual ~GlyphSource() = default;
  // Shapes bytes [start, end) of `text` (the whole text is context) and appends the glyphs to
  // `out` in visual order, left to right.
  virtual void shape(std::string_view text, size_t start, size_t end, bool rtl,
                     std::vector<ShapedGlyph>& out) const = 0;
  // Makes sure the glyph is in the atlas and says where. A glyph not rasterised yet is put off
  // (deferred) when this thread's RasterBudget is spent.
  virtual Placed place(uint32_t glyph) const = 0;
  // The atlas `place` puts glyphs into.
  virtual const std::shared_ptr<GlyphAtlas>& atlas() const = 0;
};

}  // namespace tarn::ui
