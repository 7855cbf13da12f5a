// What a kept picture must redraw: regions of pixel rectangles, shape fingerprints and bounds, and
// the matching of one recording against the next.
#include "tarn/ui/canvas_damage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace tarn;
using namespace tarn::ui;

constexpr Color kRed{1, 0, 0, 1};
constexpr Color kBlue{0, 0, 1, 1};

std::vector<PixelRect> rectsOf(const DamageRegion& region) {
  return {region.rects().begin(), region.rects().end()};
}

// Shape `i`'s bounds on a width x height output, cut to it as a region cuts them.
PixelRect cutBounds(const Canvas& canvas, size_t i, int32_t width, int32_t height) {
  const PixelRect r = CanvasDamage::boundsOf(canvas, i, uint32_t(width), uint32_t(height));
  return {std::max(r.x0, 0), std::max(r.y0, 0), std::min(r.x1, width), std::min(r.y1, height)};
}

TEST(DamageRegion, MergesWhatTouchesCutsToTheOutputAndStaysWithinItsLimit) {
  DamageRegion region;
  region.limit(100, 100);
  region.add({10, 10, 20, 20});
  region.add({20, 12, 30, 18});  // shares an edge: one rect
  region.add({-5, 90, 5, 120});  // cut to the output
  region.add({50, 50, 50, 60});  // empty
  EXPECT_EQ(rectsOf(region),
            (std::vector<PixelRect>{{10, 10, 30, 20}, {0, 90, 5, 100}}));
  EXPECT_EQ(region.area(), 200u + 50u);
  // A rect joining two others swallows both.
  region.add({4, 15, 12, 95});
  EXPECT_EQ(rectsOf(region), (std::vector<PixelRect>{{0, 10, 30, 100}}));

  // Past the limit, the pair whose union adds the least area is joined; nothing is lost.
  region.limit(1000, 1000);
  for (int32_t i = 0; i < int32_t(DamageRegion::kMaxRects); ++i)
    region.add({i * 30, 0, i * 30 + 10, 10});
  ASSERT_EQ(region.rects().size(), DamageRegion::kMaxRects);
  region.add({0, 500, 10, 510});
  EXPECT_EQ(region.rects().size(), DamageRegion::kMaxRects);
  bool joined = false, kept = false;
  for (const PixelRect& r : region.rects()) {
    joined = joined || r == PixelRect{0, 0, 40, 10} || r.x1 - r.x0 == 40;
    kept = kept || r == PixelRect{0, 500, 10, 510};
  }
  EXPECT_TRUE(joined) << "two neighbours in the row became one";
  EXPECT_TRUE(kept);
  region.addAll();
  EXPECT_TRUE(region.whole());
}

TEST(CanvasDamage, FingerprintsFollowWhatIsDrawnNotWhereItsDataSits) {
  Canvas a, b;
  a.reset(100, 100);
  a.rectangle({10, 10, 20, 20}, kRed);
  a.box({40, 40, 20, 20}, Paint::vertical(kRed, kBlue), {4, 4, 4, 4});
  b.reset(100, 100);
  b.pushClip({0, 0, 50, 100});  // an extra clip state and shape before: every index moves
  b.rectangle({0, 0, 5, 5}, kBlue);
  b.popClip();
  b.rectangle({10, 10, 20, 20}, kRed);
  b.box({40, 40, 20, 20}, Paint::vertical(kRed, kBlue), {4, 4, 4, 4});
  EXPECT_EQ(CanvasDamage::fingerprint(a, 0), CanvasDamage::fingerprint(b, 1));
  EXPECT_EQ(CanvasDamage::fingerprint(a, 1), CanvasDamage::fingerprint(b, 2));

  Canvas c;  // the same shapes under another clip, or with other stops, differ
  c.reset(100, 100);
  c.pushClip({0, 0, 90, 90});
  c.rectangle({10, 10, 20, 20}, kRed);
  c.popClip();
  c.box({40, 40, 20, 20}, Paint::vertical(kRed, kRed), {4, 4, 4, 4});
  EXPECT_NE(CanvasDamage::fingerprint(a, 0), CanvasDamage::fingerprint(c, 0));
  EXPECT_NE(CanvasDamage::fingerprint(a, 1), CanvasDamage::fingerprint(c, 1));
}

TEST(CanvasDamage, BoundsCoverTheQuadOnTheOutputCutToItsClip) {
  Canvas canvas;
  canvas.reset(100, 100);
  canvas.rectangle({10, 10, 20, 20}, kRed);
  canvas.pushClip({0, 0, 15, 100});
  canvas.rectangle({10, 10, 20, 20}, kRed);
  canvas.popClip();
  canvas.pushTransform(Affine::translate(50, 50) * Affine::rotate(45));
  canvas.rectangle({-10, -10, 20, 20}, kRed);
  canvas.popTransform();
  // 2 pixels a unit; a pixel to spare on every side.
  const PixelRect plain = CanvasDamage::boundsOf(canvas, 0, 200, 200);
  EXPECT_LE(plain.x0, 20);
  EXPECT_LE(plain.y0, 20);
  EXPECT_GE(plain.x1, 60);
  EXPECT_GE(plain.y1, 60);
  EXPECT_GE(plain.x0, 17);
  EXPECT_LE(plain.x1, 63);
  const PixelRect clipped = CanvasDamage::boundsOf(canvas, 1, 200, 200);
  EXPECT_GE(clipped.x1, 30);  // the clip's edge at 30 px, its anti-aliasing beyond
  EXPECT_LE(clipped.x1, 34);
  const PixelRect turned = CanvasDamage::boundsOf(canvas, 2, 200, 200);
  EXPECT_LE(turned.x0, 100 - 29);  // the corners of a square turned 45 degrees reach 14.1 units
  EXPECT_GE(turned.x1, 100 + 29);
}

// A recording of `n` squares in a row, each 10 units wide; `colour(i)` picks each one's colour.
template <class F>
void squares(Canvas& canvas, int n, F colour) {
  canvas.reset(400, 100);
  for (int i = 0; i < n; ++i) canvas.rectangle({float(i) * 12, 0, 10, 10}, colour(i));
}

TEST(CanvasDamage, OnlyShapesThatChangedAppearOrWentAreRedrawn) {
  CanvasDamage damage;
  DamageRegion region;
  Canvas canvas;
  const TextureChanges none;
  auto compare = [&] {
    region.limit(400, 100);
    damage.compare(canvas, none, 400, 100, region);
    return rectsOf(region);
  };
  auto red = [](int) { return kRed; };
  squares(canvas, 30, red);
  compare();
  EXPECT_TRUE(region.whole()) << "the first recording is all new";
  squares(canvas, 30, red);
  EXPECT_TRUE(compare().empty()) << "the same recording again";

  // One square turns blue: its own pixels only.
  squares(canvas, 30, [](int i) { return i == 7 ? kBlue : kRed; });
  EXPECT_EQ(compare(), (std::vector<PixelRect>{cutBounds(canvas, 7, 400, 100)}));
  // A square comes in between 3 and 4, and the last goes: those two places.
  canvas.reset(400, 100);
  for (int i = 0; i < 30; ++i) {
    canvas.rectangle({float(i) * 12, 0, 10, 10}, i == 7 ? kBlue : kRed);
    if (i == 3) canvas.rectangle({40, 50, 10, 10}, kBlue);
  }
  const std::vector<PixelRect> inserted = compare();
  ASSERT_EQ(inserted.size(), 1u);
  EXPECT_EQ(inserted[0], cutBounds(canvas, 4, 400, 100));
  canvas.reset(400, 100);
  for (int i = 0; i < 29; ++i) {
    canvas.rectangle({float(i) * 12, 0, 10, 10}, i == 7 ? kBlue : kRed);
    if (i == 3) canvas.rectangle({40, 50, 10, 10}, kBlue);
  }
  const std::vector<PixelRect> removed = compare();
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_LE(removed[0].x0, 29 * 12);
  EXPECT_GE(removed[0].x1, 29 * 12 + 10);

  // A square that moves redraws where it was and where it is.
  canvas.reset(400, 100);
  for (int i = 0; i < 29; ++i) {
    canvas.rectangle({float(i) * 12, i == 20 ? 60.0f : 0.0f, 10, 10}, i == 7 ? kBlue : kRed);
    if (i == 3) canvas.rectangle({40, 50, 10, 10}, kBlue);
  }
  EXPECT_EQ(compare().size(), 2u);

  // After reset everything counts as new again.
  damage.reset();
  compare();
  EXPECT_TRUE(region.whole());
}

TEST(CanvasDamage, ShapesSamplingAChangedTextureAreaAreRedrawn) {
  Canvas canvas;
  canvas.reset(100, 100);
  canvas.textureQuad({0, 0, 10, 10}, {0, 0, 1, 1}, 0, 1, TextureMode::Filtered, kRed,
                     {0, 0, 1, 1});  // atlas slot 1, layer 0
  canvas.textureQuad({20, 0, 10, 10}, {0, 0, 1, 1}, 1, 1, TextureMode::Filtered, kRed,
                     {0, 0, 1, 1});  // slot 1, layer 1
  canvas.previewPart({40, 0, 10, 10}, {0, 0, 0.5f, 0.5f}, kRed);
  canvas.previewPart({60, 0, 10, 10}, {0.5f, 0.5f, 0.5f, 0.5f}, kRed);
  CanvasDamage damage;
  DamageRegion region;
  region.limit(100, 100);
  TextureChanges changes;
  damage.compare(canvas, changes, 100, 100, region);

  struct Case {
    const char* what;
    void (*change)(TextureChanges&);
    std::vector<size_t> shapes;  // the shapes whose bounds must be redrawn
  };
  const Case cases[] = {
      {"layer 0 of slot 1", [](TextureChanges& c) { c.layerChanged(1, 0); }, {0}},
      {"layer 0 of slot 0", [](TextureChanges& c) { c.layerChanged(0, 0); }, {}},
      {"both layers", [](TextureChanges& c) { c.layerChanged(1, 0), c.layerChanged(1, 1); },
       {0, 1}},
      {"the preview's top left", [](TextureChanges& c) { c.previewChanged({0.1f, 0.1f, 0.2f, 0.2f}); },
       {2}},
      {"the preview's bottom right", [](TextureChanges& c) { c.previewChanged({0.7f, 0.7f, 0.1f, 0.1f}); },
       {3}},
  };
  for (const Case& c : cases) {
    changes.clear();
    c.change(changes);
    region.limit(100, 100);
    damage.compare(canvas, changes, 100, 100, region);
    DamageRegion want;
    want.limit(100, 100);
    for (size_t shape : c.shapes) want.add(CanvasDamage::boundsOf(canvas, shape, 100, 100));
    EXPECT_EQ(rectsOf(region), rectsOf(want)) << c.what;
  }
}

}  // namespace
