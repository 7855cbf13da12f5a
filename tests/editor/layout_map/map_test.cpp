// The layout map drawn on the GPU and read back: per built-in theme, the panel shows kBackground
// and a card away from every hit region kCard (8-bit sRGB, within 1); in views wider or taller
// than the design the empty bands are equal and where Editor::fitView puts them; the Bypass
// button's region covers its rect mapped into the view, to within a pixel. The pictures are
// written for the eye.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "editor/layout_map.h"
#include "editor/theme/layout.h"
#include "tools/layout-map/map_render.h"
#include "tools/layout-map/scenes.h"

namespace {

using editor::Editor;
using layout_map::Picture;
using tarn::ui::Color;
using tarn::ui::Rect;

// One renderer, built on the first call and shared by the tests after that, so GPU setup is paid
// once. SetUp checks that it is ready before a test draws with it.
layout_map::MapRenderer& gpu() {
  static layout_map::MapRenderer renderer;
  return renderer;
}

// A picture that can't be written fails the test but doesn't stop it, so the pixel checks that
// follow still run.
void keep(const Picture& picture, const std::string& name) {
  EXPECT_TRUE(layout_map::writePng(picture, std::string(QUENZ_PICTURES_DIR) + "/" + name + ".png"));
}

// Linear light to an 8-bit sRGB value, clamped first so a colour outside 0 to 1 can't leave the
// byte range. 0.002 takes the straight part: 12.92 * 0.002 * 255 = 6.59, so 7; 0.5 takes the power
// curve and gives 188.
int encoded(float linear) {
  const double c = std::clamp(double(linear), 0.0, 1.0);
  const double e = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
  return int(std::lround(e * 255));
}
// One channel of a packed colour that is already 8-bit, so no curve is applied: 0x123456 with
// shift 8 gives 0x34.
int encoded(uint32_t rgb, int shift) { return int(rgb >> shift) & 255; }

::testing::AssertionResult pixelIs(const Picture& p, uint32_t x, uint32_t y, Color want) {
  const uint8_t* px = p.at(x, y);
  const int expected[3] = {encoded(want.red), encoded(want.green), encoded(want.blue)};
  for (int c = 0; c < 3; ++c) {
    // One step of difference per channel allows for rounding on the GPU. Alpha isn't compared.
    if (std::abs(int(px[c]) - expected[c]) > 1)
      return ::testing::AssertionFailure()
             << "pixel (" << x << ", " << y << ") is " << int(px[0]) << " " << int(px[1]) << " "
             << int(px[2]) << ", not " << expected[0] << " " << expected[1] << " " << expected[2];
  }
  return ::testing::AssertionSuccess();
}

bool sameRgb(const uint8_t* a, const uint8_t* b) {
  return std::abs(a[0] - b[0]) <= 1 && std::abs(a[1] - b[1]) <= 1 && std::abs(a[2] - b[2]) <= 1;
}

// A positive margin grows the rect, a negative one shrinks it: for x from 0 to 100, a margin of -2
// accepts 2 to 98.
bool inside(const Rect& r, float x, float y, float margin) {
  return x >= r.x - margin && x <= r.x + r.width + margin && y >= r.y - margin &&
         y <= r.y + r.height + margin;
}

const std::vector<Rect>& cards() {
  static std::vector<Rect> all;
  // Filled again on each call, so rects that change with the theme are not kept from an earlier
  // scene.
  all = {editor::displayBezel, editor::filterCard,     editor::formantCard, editor::outputCard,
         editor::repeatCard,   editor::modulationCard, editor::stepsCard};
  return all;
}

class LayoutMap : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so nothing draws on a renderer that
  // isn't ready.
  void SetUp() override { ASSERT_TRUE(gpu().ready()) << gpu().error(); }
  void TearDown() override {
    // Theme and robot are static state of Editor and outlive the scene's editor; without this the
    // next test would start in the last scene's look.
    Editor::useTheme(Editor::defaultTheme());
    Editor::showRobot(true);
  }
};

TEST_F(LayoutMap, PanelAndCardsInEveryTheme) {
  for (const layout_map::MapScene& scene : layout_map::mapScenes()) {
    // Scenes with a negative theme belong to EveryLayerIsDrawn below.
    if (scene.theme < 0) continue;
    SCOPED_TRACE(scene.name);
    layout_map::MapController controller;
    auto editor = layout_map::editorFor(scene, controller);
    const Picture picture = gpu().render(*editor, 847, 996);
    ASSERT_FALSE(picture.empty());
    keep(picture, scene.name);
    const Editor::Fit fit = Editor::fitView(847, 996);
    // Every point of a grid over the design that no control's region comes near shows the panel,
    // or the card under it away from the card's rounded corners.
    int panel = 0, card = 0;
    for (float y = 3; y < editor::kDesignHeight - 3; y += 7) {
      for (float x = 3; x < editor::kDesignWidth - 3; x += 7) {
        bool near = false;
        // The 3-unit margin also rejects points just outside a region, where its blended edge
        // could tint the pixel.
        for (const auto& item : editor->controls.items) near = near || inside(item.rect, x, y, 3);
        if (near) continue;
        const Rect* under = nullptr;
        bool edge = false;
        for (const Rect& r : cards()) {
          // Three outcomes per card: farther out than 2 units, it doesn't matter; deeper in than
          // the corner radius plus 2, it is the card under the point; in between, the point is on
          // the border and is dropped, even if another card holds it.
          if (inside(r, x, y, 2)) {
            const float in = editor::kCardRadius + 2;
            if (inside(r, x, y, -in))
              under = &r;
            else
              edge = true;
          }
        }
        if (edge) continue;
        // The same mapping as the drawing: scale, then offset. The cast picks the pixel that
        // contains the point.
        const uint32_t px = uint32_t(x * fit.scale + fit.x), py = uint32_t(y * fit.scale + fit.y);
        if (under) {
          ++card;
          // Fatal, so a wrong colour is reported once and not for every later grid point.
          ASSERT_TRUE(pixelIs(picture, px, py, editor::kCard)) << "card at " << x << ", " << y;
        } else {
          ++panel;
          ASSERT_TRUE(pixelIs(picture, px, py, editor::kBackground))
              << "panel at " << x << ", " << y;
        }
      }
    }
    // Without these counts the test would pass even if the filters above had skipped every point.
    EXPECT_GT(panel, 50);
    EXPECT_GT(card, 50);
  }
}

// The first and last pixel along a line that is not the band colour.
struct Span {
  // Both stay -1 when the whole line has the band colour.
  int first = -1, last = -1;
};
// `at` is the fixed coordinate: the row when horizontal, the column otherwise. Band-coloured
// pixels inside the design don't end the run, since only the outermost other pixels count.
Span designAlong(const Picture& p, bool horizontal, uint32_t at) {
  const uint8_t band[3] = {uint8_t(encoded(editor::kMapBands, 16)),
                           uint8_t(encoded(editor::kMapBands, 8)),
                           uint8_t(encoded(editor::kMapBands, 0))};
  Span run;
  const uint32_t n = horizontal ? p.width : p.height;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* px = horizontal ? p.at(i, at) : p.at(at, i);
    if (sameRgb(px, band)) continue;
    if (run.first < 0) run.first = int(i);
    run.last = int(i);
  }
  return run;
}

TEST_F(LayoutMap, EmptyBandsBesideAndAboveTheDesign) {
  layout_map::MapController controller;
  const layout_map::MapScene scene{"main", -1, nullptr};
  auto editor = layout_map::editorFor(scene, controller);
  const struct {
    uint32_t width, height;
    bool wide;
  } views[] = {{1200, 996, true}, {847, 1400, false}};
  for (const auto& v : views) {
    SCOPED_TRACE(std::to_string(v.width) + " x " + std::to_string(v.height));
    const Picture picture = gpu().render(*editor, v.width, v.height);
    ASSERT_FALSE(picture.empty());
    keep(picture, "bands-" + std::to_string(v.width) + "x" + std::to_string(v.height));
    const Editor::Fit fit = Editor::fitView(float(v.width), float(v.height));
    // The design's length in pixels along the axis that has the bands.
    const float designSide = (v.wide ? editor::kDesignWidth : editor::kDesignHeight) * fit.scale;
    const float offset = v.wide ? fit.x : fit.y;
    // Lines through the panel's margin beside the cards, where the design starts with the panel.
    const Span run = v.wide ? designAlong(picture, true, uint32_t(fit.y + 8 * fit.scale))
                            : designAlong(picture, false, uint32_t(fit.x + 8 * fit.scale));
    const int side = int(v.wide ? v.width : v.height);
    // run.last is inclusive, hence the -1: in a 1200-wide view, a run from 176 to 1023 leaves 176
    // before and 1199 - 1023 = 176 after.
    const int before = run.first, after = side - 1 - run.last;
    EXPECT_NEAR(before, offset, 1);
    EXPECT_NEAR(run.last + 1, offset + designSide, 1);
    EXPECT_LE(std::abs(before - after), 1) << "equal bands";
    // Shows that there are bands at all; a line with no design on it would give -1 here.
    EXPECT_GT(before, 100);
  }
}

TEST_F(LayoutMap, TheBypassButtonCoversItsMappedRect) {
  layout_map::MapController controller;
  const layout_map::MapScene scene{"main", 0, nullptr};
  auto editor = layout_map::editorFor(scene, controller);
  // A view near the design's own shape, a wider one, a taller one and a smaller one, so both scale
  // and offset vary.
  for (const auto& [w, h] : {std::pair{847u, 996u}, {1200u, 996u}, {847u, 1400u}, {600u, 700u}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const Picture picture = gpu().render(*editor, w, h);
    ASSERT_FALSE(picture.empty());
    const Editor::Fit fit = Editor::fitView(float(w), float(h));
    const Rect b = Editor::bypassBounds();
    const float left = b.x * fit.scale + fit.x, right = (b.x + b.width) * fit.scale + fit.x;
    const float top = b.y * fit.scale + fit.y, bottom = (b.y + b.height) * fit.scale + fit.y;
    // Along the middle lines, the region that is not the panel's colour.
    const Color panel = editor::kBackground;
    const auto notPanel = [&](uint32_t x, uint32_t y) { return !pixelIs(picture, x, y, panel); };
    const uint32_t midY = uint32_t((top + bottom) / 2), midX = uint32_t((left + right) / 2);
    // Starts at the button's middle and walks outward while the next pixel isn't panel-coloured.
    // The four ends are the last pixels inside the region, which is why the right and bottom
    // checks add 1.
    int x0 = int(midX), x1 = int(midX), y0 = int(midY), y1 = int(midY);
    while (x0 > 0 && notPanel(uint32_t(x0 - 1), midY)) --x0;
    while (x1 + 1 < int(w) && notPanel(uint32_t(x1 + 1), midY)) ++x1;
    while (y0 > 0 && notPanel(midX, uint32_t(y0 - 1))) --y0;
    while (y1 + 1 < int(h) && notPanel(midX, uint32_t(y1 + 1))) ++y1;
    EXPECT_NEAR(x0, left, 1);
    EXPECT_NEAR(x1 + 1, right, 1);
    EXPECT_NEAR(y0, top, 1);
    EXPECT_NEAR(y1 + 1, bottom, 1);
  }
}

TEST_F(LayoutMap, EveryLayerIsDrawn) {
  for (const layout_map::MapScene& scene : layout_map::mapScenes()) {
    if (scene.theme >= 0) continue;
    SCOPED_TRACE(scene.name);
    layout_map::MapController controller;
    auto editor = layout_map::editorFor(scene, controller);
    const Picture picture = gpu().render(*editor, 847, 996);
    ASSERT_FALSE(picture.empty());
    keep(picture, scene.name);
    // A backdrop veils the whole design: no pixel of the bare panel shows.
    const Editor::Fit fit = Editor::fitView(847, 996);
    // Tested near the corner where the panel grid above also starts; a difference of more than 1
    // in one channel is enough to count as veiled.
    EXPECT_FALSE(
        pixelIs(picture, uint32_t(3 * fit.scale), uint32_t(3 * fit.scale), editor::kBackground))
        << "veiled";
  }
}

}  // namespace
