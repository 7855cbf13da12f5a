// The screens' well and glass and the modulation marker: what each records, with the base theme.
#include <gtest/gtest.h>

#include "editor/paint/paint.h"
#include "editor/theme/keys.h"
#include "engine/params.h"
#include "tests/editor/paint/displays/shapes.h"
#include "tests/editor/fake_controller.h"

namespace displays_test {
namespace {

using editor::Editor;
using namespace editor::knob_rows;

// The expected colours are theme keys, so the theme is chosen before anything is drawn or
// compared.
class ScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Editor::useTheme(0);
    canvas.reset(706, 830);
  }
  Canvas canvas;
};

// Black at a given alpha. Mixing a colour towards black of its own alpha darkens it without
// changing how see-through it is.
Color black(float alpha) { return {0, 0, 0, alpha}; }

TEST_F(ScreensTest, SinkScreenDarkensItsThreeColoursByAClampedAmount) {
  const Rect screen{100, 50, 200, 80};
  // `used` is `darken` held to 0..1: -0.5 acts as 0 and 3 as 1.
  const struct { float darken, used; } cases[] = {{0, 0}, {0.4f, 0.4f}, {1, 1}, {-0.5f, 0}, {3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.darken);
    canvas.reset(706, 830);
    editor::sinkScreen(canvas, screen, 5, 2.5f, 8, c.darken);
    ASSERT_EQ(canvas.shapes.size(), 2u);
    // The order matters: the well is recorded first, so the face lies over it and leaves a rim
    // showing.
    const Shape& well = canvas.shapes[0];
    const Shape& face = canvas.shapes[1];
    // The well reaches 2.5 past the screen on each side: 100 - 2.5 = 97.5 across, and 200 + 5 =
    // 205 wide.
    EXPECT_TRUE(nearRect(rectOf(well), {97.5f, 47.5f, 205, 85}));
    EXPECT_EQ(well.radii.x, 8);
    EXPECT_TRUE(nearColor(fillOf(well),
                          Color::mix(editor::kWellBack, black(editor::kWellBack.alpha), c.used)));
    EXPECT_TRUE(nearRect(rectOf(face), screen));
    EXPECT_EQ(face.radii.x, 5);
    EXPECT_TRUE(nearColor(
        fillOf(face), Color::mix(editor::kScreenBack, black(editor::kScreenBack.alpha), c.used)));
    EXPECT_TRUE(nearColor(
        strokeOf(face), Color::mix(editor::kScreenEdge, black(editor::kScreenEdge.alpha), c.used)));
    // `box2` holds a centre and half sizes, turned back here into a corner and full sizes. It is
    // the inside of the edge: {101, 51, 198, 78} for this screen.
    EXPECT_TRUE(nearRect(Rect{face.box2.x - face.box2.z, face.box2.y - face.box2.w, 2 * face.box2.z,
                              2 * face.box2.w},
                         screen.inset(1)))
        << "a one-unit edge";
  }
}

TEST_F(ScreensTest, ShadeScreenInsetsThreeShadesAndLightsTheBottomEdgeInTheMiddle) {
  const Rect screen{100, 50, 200, 80};
  const Color glow = editor::withAlpha(editor::kTeal, 0.8f);
  editor::shadeScreen(canvas, screen, 6, glow);
  const auto shades = ofKind(canvas, ShapeKind::Shadow);
  ASSERT_EQ(shades.size(), 3u);
  for (const Shape* s : shades) {
    // In a recorded shadow `params.y` of 2 marks an inset one, and `params.x` is half the blur.
    EXPECT_EQ(s->params.y, 2) << "inset";
    EXPECT_EQ(s->radii2.x, 6);
  }
  // The canvas records a list of shadows last first, so that the first lies on top.
  EXPECT_TRUE(nearColor(fillOf(*shades[2]), editor::kScreenLight));
  // The shadow's offset is the distance between the centres of its two boxes.
  EXPECT_EQ(shades[2]->box.y - shades[2]->box2.y, 1) << "one down, sharp";
  EXPECT_EQ(shades[2]->params.x, 0);
  EXPECT_TRUE(nearColor(fillOf(*shades[1]), editor::withAlpha(editor::kScreenLight, 0.7f)));
  EXPECT_EQ(shades[1]->box.y - shades[1]->box2.y, 3);
  EXPECT_EQ(shades[1]->params.x, 2) << "blur 4";
  EXPECT_TRUE(nearColor(fillOf(*shades[0]), editor::withAlpha(editor::kScreenShade, 0.6f)));
  EXPECT_EQ(shades[0]->params.x, 3) << "blur 6";

  const auto boxes = ofKind(canvas, ShapeKind::Box);
  ASSERT_EQ(boxes.size(), 1u);
  // The lit edge is the screen's last unit of height: 50 + 80 - 1 = 129.
  EXPECT_TRUE(nearRect(rectOf(*boxes[0]), {100, 129, 200, 1}));
  const auto stops = stopsOf(canvas, *boxes[0]);
  // Each pair is alpha, then offset. The light peaks at the glow's own 0.8 in the middle and falls
  // off evenly to nothing at both corners.
  const Stop want[] = {{0, 0},         {0.2f, 0.17f}, {0.34f, 0.35f}, {0.8f, 0.5f},
                       {0.34f, 0.65f}, {0.2f, 0.83f}, {0, 1}};
  ASSERT_EQ(stops.size(), std::size(want));
  for (size_t i = 0; i < stops.size(); ++i) {
    EXPECT_NEAR(stops[i].alpha, want[i].alpha, 1e-6) << i;
    EXPECT_NEAR(stops[i].offset, want[i].offset, 1e-6) << i;
  }
  // The gradient's start and end share one y, and the start lies left of the end.
  EXPECT_NEAR(boxes[0]->geometry.y, boxes[0]->geometry.w, 1e-4) << "left to right";
  EXPECT_LT(boxes[0]->geometry.x, boxes[0]->geometry.z);
}

// A marker needs a row with a modulation target and a depth that isn't zero, whatever its sign.
// The dot's colour names the source: gold for the LFO, pink for the envelope, the title colour for
// both. The last three rows are tried with both depths set, so only the row can be what stops the
// marker.
TEST_F(ScreensTest, MarkerOnlyForModulatedTargetRows) {
  editor_test::FakeController controller;
  Editor editor(controller);
  const int cutoffLfo = editor.lfoIndex(kCutoffRow), cutoffEnv = editor.envIndex(kCutoffRow);
  const struct {
    const char* name;
    int row;
    double lfo, env;
    bool drawn;
    Color dot;
  } cases[] = {
      {"no depth", 0, 0, 0, false, {}},
      {"LFO", 0, 0.3, 0, true, editor::kGoldLight},
      {"envelope", 0, 0, 0.4, true, editor::kPinkLight},
      {"negative envelope", 0, 0, -0.4, true, editor::kPinkLight},
      {"both", 0, 0.3, -0.2, true, editor::kTitle},
      {"the ceiling row has no target", 17, 0.3, 0.4, false, {}},
      {"past the table", 18, 0.3, 0.4, false, {}},
      {"before the table", -1, 0.3, 0.4, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both depths are written for each case because the editor is shared between them.
    editor.values[size_t(cutoffLfo)] = c.lfo;
    editor.values[size_t(cutoffEnv)] = c.env;
    canvas.reset(706, 830);
    editor.drawMarker(canvas, {200, 100}, c.row);
    if (!c.drawn) {
      // Without a marker not even the backing disc is recorded.
      EXPECT_TRUE(canvas.shapes.empty());
      continue;
    }
    // The backing disc comes first and the dot on top, which leaves a background-coloured rim of
    // 4.7 - 3.2 = 1.5 around the dot.
    ASSERT_EQ(canvas.shapes.size(), 2u);
    EXPECT_TRUE(isCircle(canvas.shapes[0]) && isCircle(canvas.shapes[1]));
    EXPECT_TRUE(nearPoint(centreOf(canvas.shapes[1]), {200, 100}));
    EXPECT_FLOAT_EQ(radiusOf(canvas.shapes[0]), 4.7f);
    EXPECT_TRUE(nearColor(fillOf(canvas.shapes[0]), editor::kBackground));
    EXPECT_FLOAT_EQ(radiusOf(canvas.shapes[1]), 3.2f);
    EXPECT_TRUE(nearColor(fillOf(canvas.shapes[1]), c.dot));
  }
}

}  // namespace
}  // namespace displays_test
