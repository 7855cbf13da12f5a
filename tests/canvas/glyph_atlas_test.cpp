#include "tarn/ui/glyph_atlas.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace {

using tarn::ui::GlyphAtlas;
using tarn::ui::RasterBudget;
using tarn::ui::Rect;
using namespace std::chrono_literals;

std::vector<uint8_t> image(int width, int height, uint8_t fill = 0) {
  return std::vector<uint8_t>(size_t(2 * width * height), fill);
}

// Adds a box that must be accepted and returns its page.
int addBox(GlyphAtlas& atlas, int width, int height) {
  int page = -2;
  Rect rect;
  EXPECT_TRUE(atlas.add(width, height, image(width, height), page, rect));
  return page;
}

TEST(GlyphAtlas, ShelfRule) {
  using Shelf = GlyphAtlas::Shelf;
  struct Case {
    const char* what;
    std::vector<Shelf> shelves;  // y, height, next free x
    int used;
    int width, height;
    bool fits;
    int x, y;
  };
  const Case cases[] = {
      // A 10-row box takes shelves 10 to 14 rows high (10 + 10/4 + 2).
      {"10 on 9", {{0, 9, 0}}, 9, 5, 10, true, 0, 9},
      {"10 on 10", {{0, 10, 7}}, 10, 5, 10, true, 7, 0},
      {"10 on 14", {{0, 14, 7}}, 14, 5, 10, true, 7, 0},
      {"10 on 15", {{0, 15, 7}}, 15, 5, 10, true, 0, 15},
      // A 1-row box takes 1 to 3 (1 + 0 + 2).
      {"1 on 3", {{0, 3, 4}}, 3, 2, 1, true, 4, 0},
      {"1 on 4", {{0, 4, 4}}, 4, 2, 1, true, 0, 4},
      // Equal heights: the earlier shelf. A lower fitting shelf beats an earlier taller one.
      {"equal heights", {{0, 12, 30}, {12, 12, 20}}, 24, 5, 10, true, 30, 0},
      {"lower shelf wins", {{0, 13, 30}, {13, 11, 20}}, 24, 5, 10, true, 20, 13},
      // 200 wide does not fit after column 100.
      {"too wide for shelf", {{0, 10, 100}}, 10, 200, 10, true, 0, 10},
      {"exactly to the edge", {{0, 10, 56}}, 10, 200, 10, true, 56, 0},
      // No shelf and no rows left.
      {"page full", {{0, 250, 256}}, 250, 5, 10, false, 0, 0},
      {"last rows", {{0, 246, 256}}, 246, 5, 10, true, 0, 246},
      {"whole page", {}, 0, 256, 256, true, 0, 0},
      {"too large", {}, 0, 257, 10, false, 0, 0},
      {"empty box", {}, 0, 0, 10, false, 0, 0},
  };
  for (const Case& c : cases) {
    GlyphAtlas::Page page;
    page.shelves = c.shelves;
    page.used = c.used;
    int x = -1, y = -1;
    ASSERT_EQ(GlyphAtlas::place(page, c.width, c.height, x, y), c.fits) << c.what;
    if (!c.fits) continue;
    EXPECT_EQ(x, c.x) << c.what;
    EXPECT_EQ(y, c.y) << c.what;
  }

  // A new shelf is exactly the box's height and takes its rows.
  GlyphAtlas::Page page;
  int x, y;
  ASSERT_TRUE(GlyphAtlas::place(page, 30, 12, x, y));
  ASSERT_EQ(page.shelves.size(), 1u);
  EXPECT_EQ(page.shelves[0].height, 12);
  EXPECT_EQ(page.shelves[0].x, 30);
  EXPECT_EQ(page.used, 12);
  EXPECT_TRUE(page.pixels.empty());  // place writes no pixels
}

TEST(GlyphAtlas, AddCopiesRowsAndCountsVersions) {
  GlyphAtlas atlas(4);
  addBox(atlas, 10, 20);  // shelf of 20 rows at the top; the next box of 3 x 2 opens one below
  const std::vector<uint8_t> pixels = {1, 2, 3, 4,  5,  6,  // row 0: three texels
                                       7, 8, 9, 10, 11, 12};
  int page = -2;
  Rect rect;
  ASSERT_TRUE(atlas.add(3, 2, pixels, page, rect));
  EXPECT_EQ(page, 0);
  EXPECT_EQ(rect, (Rect{0, 20, 3, 2}));
  const auto& texels = atlas.pages[0].pixels;
  ASSERT_EQ(texels.size(), 131072u);
  // Texel (x, y) starts at byte y·512 + x·2.
  EXPECT_EQ(texels[20 * 512 + 0], 1);
  EXPECT_EQ(texels[20 * 512 + 5], 6);
  EXPECT_EQ(texels[21 * 512 + 4], 11);
  EXPECT_EQ(texels[21 * 512 + 6], 0);  // right of the box
  EXPECT_EQ(texels[22 * 512 + 0], 0);  // below it
  EXPECT_EQ(atlas.version, 2u);
  EXPECT_EQ(atlas.pages[0].version, 2u);

  // Refusals leave everything as it was, `page` included.
  struct Refusal {
    int width, height;
    size_t bytes;
  };
  for (const Refusal& r : {Refusal{0, 4, 0}, Refusal{4, 257, 2 * 4 * 257}, Refusal{4, 4, 31}}) {
    page = 7;
    std::vector<uint8_t> wrong(r.bytes);
    EXPECT_FALSE(atlas.add(r.width, r.height, wrong, page, rect));
    EXPECT_EQ(page, 7);
  }
  EXPECT_EQ(atlas.version, 2u);
  EXPECT_FALSE(atlas.overflowed);
}

TEST(GlyphAtlas, OverflowsAtItsPageLimit) {
  GlyphAtlas atlas(2);
  EXPECT_EQ(addBox(atlas, 256, 256), 0);
  EXPECT_EQ(addBox(atlas, 200, 100), 1);
  EXPECT_EQ(addBox(atlas, 56, 100), 1);  // the same shelf, to its last column
  EXPECT_EQ(addBox(atlas, 40, 156), 1);  // rows 100..255
  int page = 5;
  Rect rect;
  const uint64_t version = atlas.version;
  EXPECT_FALSE(atlas.add(40, 10, image(40, 10), page, rect));
  EXPECT_EQ(page, -1);
  EXPECT_TRUE(atlas.overflowed);
  EXPECT_EQ(atlas.pages.size(), 2u);
  EXPECT_EQ(atlas.version, version);
}

TEST(GlyphAtlas, SettleClearsAnOverflowedAtlasAtMostEveryFramesCalls) {
  GlyphAtlas atlas(1);
  auto overflow = [&] {
    addBox(atlas, 256, 256);
    int page;
    Rect rect;
    EXPECT_FALSE(atlas.add(1, 1, image(1, 1), page, rect));
    EXPECT_TRUE(atlas.overflowed);
  };
  EXPECT_FALSE(atlas.settle(30));  // not overflowed: nothing to do
  EXPECT_EQ(atlas.framesSinceClear, -1);

  overflow();
  const uint64_t version = atlas.version;
  EXPECT_TRUE(atlas.settle(30));  // never cleared before: at once
  EXPECT_EQ(atlas.framesSinceClear, 0);
  EXPECT_EQ(atlas.generation, 1u);
  EXPECT_EQ(atlas.version, version + 1);
  EXPECT_TRUE(atlas.pages.empty());
  EXPECT_FALSE(atlas.overflowed);

  overflow();
  for (int call = 1; call < 30; ++call) EXPECT_FALSE(atlas.settle(30)) << call;
  EXPECT_TRUE(atlas.overflowed);
  EXPECT_TRUE(atlas.settle(30));  // the 30th call since the clear
  EXPECT_EQ(atlas.generation, 2u);

  // The count stops at its largest value.
  atlas.framesSinceClear = std::numeric_limits<int32_t>::max() - 1;
  atlas.settle(30);
  atlas.settle(30);
  EXPECT_EQ(atlas.framesSinceClear, std::numeric_limits<int32_t>::max());
  overflow();
  EXPECT_TRUE(atlas.settle(30));
}

TEST(GlyphAtlas, ClearCountsEvenWhenEmpty) {
  GlyphAtlas atlas(3);
  atlas.clear();
  EXPECT_EQ(atlas.version, 1u);
  EXPECT_EQ(atlas.generation, 1u);
  EXPECT_EQ(atlas.framesSinceClear, -1);
  EXPECT_EQ(atlas.maxPages, 3);

  const auto& shared = GlyphAtlas::shared();
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared, GlyphAtlas::shared());
  EXPECT_EQ(shared->maxPages, 64);
}

// Budgets are per thread and nest: time charged inside counts outside too, and an inner budget is
// spent once an outer one is. Zero is spent from the start.
TEST(RasterBudget, ScopesNestPerThread) {
  EXPECT_EQ(RasterBudget::current(), nullptr);
  {
    RasterBudget outer(5ms);
    EXPECT_EQ(RasterBudget::current(), &outer);
    EXPECT_FALSE(outer.spent());
    {
      RasterBudget inner(1h);
      EXPECT_EQ(RasterBudget::current(), &inner);
      inner.charge(4ms);
      EXPECT_FALSE(inner.spent());
      inner.charge(1ms);
      EXPECT_TRUE(inner.spent());
      EXPECT_EQ(inner.rasterised, 2u);
      EXPECT_EQ(outer.used, 5ms);
      std::thread([] { EXPECT_EQ(RasterBudget::current(), nullptr); }).join();
    }
    EXPECT_EQ(RasterBudget::current(), &outer);
    EXPECT_TRUE(outer.spent());
  }
  EXPECT_EQ(RasterBudget::current(), nullptr);
  const RasterBudget zero(0ns);
  EXPECT_TRUE(zero.spent());
}

}  // namespace
