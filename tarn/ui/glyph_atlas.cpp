/*
 * Packs glyph images into atlas pages and tracks how much rasterising time a thread may still
 * spend. `add` finds room through `place`, copies the texels in and stamps the page with the new
 * atlas version. When no page can be added it only marks the atlas overflowed; a later `settle`
 * does the clearing. Budgets form a per-thread chain from the innermost scope outwards.
 */
#include "tarn/ui/glyph_atlas.h"

#include <cstring>
#include <limits>

namespace tarn::ui {

namespace {

thread_local RasterBudget* innermostBudget = nullptr;

}  // namespace

RasterBudget::RasterBudget(std::chrono::nanoseconds budget)
    : budget(budget), outer_(innermostBudget) {
  // Scopes must end in reverse order of construction, on the same thread, because the destructor
  // puts back the outer scope saved here.
  innermostBudget = this;
}

RasterBudget::~RasterBudget() { innermostBudget = outer_; }

RasterBudget* RasterBudget::current() { return innermostBudget; }

bool RasterBudget::spent() const {
  for (const RasterBudget* scope = this; scope; scope = scope->outer_)
    if (scope->used >= scope->budget) return true;
  return false;
}

void RasterBudget::charge(std::chrono::nanoseconds time) {
  ++rasterised;
  // Time reaches every enclosing scope, but the glyph count above rises only on this one.
  for (RasterBudget* scope = this; scope; scope = scope->outer_) scope->used += time;
}

const std::shared_ptr<GlyphAtlas>& GlyphAtlas::shared() {
  static const std::shared_ptr<GlyphAtlas> atlas = std::make_shared<GlyphAtlas>(kSharedPages);
  return atlas;
}

bool GlyphAtlas::place(Page& page, int width, int height, int& x, int& y) {
  if (width < 1 || width > kPageSize || height < 1 || height > kPageSize) return false;
  // A shelf takes boxes from its own height down to about four fifths of it, so short glyphs do
  // not waste a tall shelf and tall ones do not open a shelf per glyph.
  const int tallest = height + height / 4 + 2;
  Shelf* best = nullptr;
  for (Shelf& shelf : page.shelves) {
    // A box 20 high accepts shelves of 20 to 27 rows (20 + 5 + 2).
    if (shelf.height < height || shelf.height > tallest || shelf.x + width > kPageSize) continue;
    if (!best || shelf.height < best->height) best = &shelf;
  }
  if (!best) {
    if (page.used + height > kPageSize) return false;
    page.shelves.push_back({page.used, height, 0});
    page.used += height;
    best = &page.shelves.back();
  }
  x = best->x;
  y = best->y;
  best->x += width;
  return true;
}

bool GlyphAtlas::add(int width, int height, std::span<const uint8_t> pixels, int& page,
                     Rect& rect) {
  if (width < 1 || width > kPageSize || height < 1 || height > kPageSize) return false;
  if (pixels.size() != size_t(kTexelBytes) * size_t(width) * size_t(height)) return false;
  page = -1;
  int x = 0, y = 0;
  int index = 0;
  for (; index < int(pages.size()); ++index)
    if (place(pages[index], width, height, x, y)) break;
  if (index == int(pages.size())) {
    if (int(pages.size()) >= maxPages) {
      overflowed = true;
      return false;
    }
    pages.push_back({std::vector<uint8_t>(kPageBytes, 0), {}, 0, 0});
    place(pages.back(), width, height, x, y);  // an empty page takes any box up to 256 x 256
  }
  // Taken only after the push above, which may move the pages in memory.
  Page& target = pages[index];
  const size_t rowBytes = size_t(kTexelBytes) * size_t(width);
  for (int r = 0; r < height; ++r)
    std::memcpy(target.pixels.data() + size_t(y + r) * kRowBytes + size_t(x) * kTexelBytes,
                pixels.data() + size_t(r) * rowBytes, rowBytes);
  target.version = ++version;
  page = index;
  rect = {float(x), float(y), float(width), float(height)};
  return true;
}

void GlyphAtlas::clear() {
  pages.clear();
  overflowed = false;
  // Counts on instead of restarting, so a new page never repeats the version of a dropped page
  // with the same index.
  ++version;
  ++generation;
}

bool GlyphAtlas::settle(unsigned frames) {
  if (framesSinceClear >= 0 && framesSinceClear < std::numeric_limits<int32_t>::max())
    ++framesSinceClear;
  // Before the first clear, -1 converts to the largest uint32_t, so any `frames` is met.
  if (static_cast<uint32_t>(framesSinceClear) >= frames && overflowed) {
    clear();
    framesSinceClear = 0;
    return true;
  }
  return false;
}

}  // namespace tarn::ui
