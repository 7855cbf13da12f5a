// The robot display: its LED table for the base screen, a narrow one and a flat one, the sparkles'
// random stream, the face as drawn (eyes, the spectrum's columns) and the hint line over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "editor/paint/robot_and_stars.h"
#include "tarn/ui/text.h"
#include "tests/editor/paint/paint_fixture.h"

namespace paint_test {
namespace {

using editor::RobotLeds;

// LED (c, k) of a table: column c and row k counted from the screen's middle.
Point led(const RobotLeds& t, int c, int k) {
  const Rect s = t.rect;
  return {s.x + s.width / 2 + (float(c) + 0.5f) * t.pitch,
          s.y + s.height / 2 - (float(k) + 0.5f + 0.5465122f) * t.pitch};
}

TEST(RobotLeds, TheBaseScreenIsWideWithItsColumnsBesideTheFace) {
  const Rect screen{30, 66, 646, 100};  // the base theme's display screen
  const RobotLeds& t = editor::robotLeds(screen);
  EXPECT_FLOAT_EQ(t.pitch, 100.0f / 23);
  EXPECT_FLOAT_EQ(t.radius, t.pitch * 0.37209302f);
  // Columns -74..73, rows -12..10, row by row from the lowest.
  ASSERT_EQ(t.leds.size(), 148u * 23u);
  EXPECT_EQ(t.leds.front(), led(t, -74, -12));
  EXPECT_EQ(t.leds.back(), led(t, 73, 10));
  ASSERT_EQ(t.rows.size(), 23u);
  EXPECT_EQ(t.baseRow, 11);
  EXPECT_EQ(t.maxLevel, 11);
  EXPECT_TRUE(t.wide);
  // 16 columns over -74..-24 and 16 over 23..73: 3 apart, 2 LEDs wide, from -73 and from 24.
  ASSERT_EQ(t.columns.size(), 32u);
  for (size_t i = 0; i < 32; ++i) {
    const int first = i < 16 ? -73 + 3 * int(i) : 24 + 3 * int(i - 16);
    ASSERT_EQ(t.columns[i].size(), 2u) << i;
    EXPECT_FLOAT_EQ(t.columns[i][0], led(t, first, 0).x) << i;
    EXPECT_FLOAT_EQ(t.columns[i][1], led(t, first + 1, 0).x) << i;
  }
  // The eyes: the open set is the largest, the closed one a slit; the face keeps clear of the
  // columns.
  EXPECT_GT(t.eyes[0].size(), t.eyes[1].size());
  EXPECT_GT(t.eyes[1].size(), t.eyes[2].size());
  EXPECT_GT(t.eyes[2].size(), 0u);
  for (const auto& eyes : t.eyes)
    for (const Point& p : eyes) EXPECT_LT(std::abs(p.x - (30 + 323)), 23 * t.pitch);

  // The sparkles' stream, and so the first left sparkle: column -73 + floor(r 49) = -70, row
  // -11 + floor(r 21) = -2, a cross.
  editor::Mulberry32 random{0x7E57A5};
  EXPECT_EQ(random.next(), 267967249u);
  EXPECT_EQ(random.next(), 2032670327u);
  EXPECT_EQ(random.next(), 447353252u);
  ASSERT_EQ(t.sparkles.size(), 18u);  // nine a side
  EXPECT_EQ(t.sparkles[0].position, led(t, -70, -2));
  for (size_t i = 0; i < t.sparkles.size(); ++i) {
    const editor::Sparkle& s = t.sparkles[i];
    EXPECT_EQ(s.cross, i % 9 < 3) << i;
    EXPECT_TRUE(s.period >= 2.2 && s.period < 5.6 && s.phase >= 0 && s.phase < 1) << i;
    const bool left = i < 9;
    EXPECT_EQ(s.position.x < 30 + 323, left) << i;
    // Apart from the others of their side by more than three LEDs one way or the other.
    for (size_t j = left ? 0 : 9; j < i; ++j) {
      const float dc = std::abs(s.position.x - t.sparkles[j].position.x) / t.pitch;
      const float dk = std::abs(s.position.y - t.sparkles[j].position.y) / t.pitch;
      EXPECT_GT(std::max(dc, dk), 3.5f) << i << ", " << j;
    }
  }
  EXPECT_EQ(&editor::robotLeds(screen), &t);
  EXPECT_EQ(editor::robotLeds(screen).leds.data(), t.leds.data()) << "kept, not built again";
}

TEST(RobotLeds, ANarrowScreenSpreadsItsColumnsOverTheFaceAndAFlatOneHasNone) {
  struct Case {
    const char* what;
    Rect screen;
    float pitch;
    size_t leds, sparkles, columns;
  };
  // 443.72093 wide: pitch 10, columns -22..21, rows -20..18; the sides are too narrow for
  // sparkles. The flat screens' height makes the pitch 0.1 and 1/23: far too many.
  const Case cases[] = {
      {"width decides", {0, 0, 443.72093f, 400}, 10, 44 * 39, 0, 32},
      {"flat", {0, 0, 2000, 2.3f}, 0, 0, 0, 0},
      {"flatter", {0, 0, 100000, 1}, 0, 0, 0, 0},
      {"empty", {5, 5, 0, 100}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const RobotLeds& t = editor::robotLeds(c.screen);
    EXPECT_NEAR(t.pitch, c.pitch, 1e-4) << c.what;
    EXPECT_EQ(t.leds.size(), c.leds) << c.what;
    EXPECT_EQ(t.sparkles.size(), c.sparkles) << c.what;
    EXPECT_EQ(t.columns.size(), c.columns) << c.what;
    EXPECT_FALSE(t.wide) << c.what;
  }
  // Spread over the face: one LED each, from -16 (44 columns less 32, halved, past -22).
  const RobotLeds& t = editor::robotLeds({0, 0, 443.72093f, 400});
  ASSERT_EQ(t.columns.size(), 32u);
  EXPECT_FLOAT_EQ(t.columns[0][0], led(t, -16, 0).x);
  EXPECT_FLOAT_EQ(t.columns[31][0], led(t, 15, 0).x);
  // At most 65,536 LEDs: 2,848 columns of 23 rows are built, 2,850 are not.
  EXPECT_EQ(editor::robotLeds({0, 0, 12385.8f, 100}).leds.size(), 2848u * 23u);
  EXPECT_EQ(editor::robotLeds({0, 0, 12394.5f, 100}).leds.size(), 0u);
}

using RobotFace = PaintTest;

std::vector<Drawn> drawRobot(Editor& editor, Canvas& canvas) {
  canvas.reset(706, 830);
  editor.drawRobot(canvas);
  return drawn(canvas);
}

TEST_F(RobotFace, DimMatrixThenEyesThenSparkles) {
  const RobotLeds& t = editor::robotLeds(editor::displayScreen);
  const Color dim = Color::mix(editor::kScreenBack, {1, 1, 1, 1}, 0.049f);
  struct Case {
    float squash, eye, sparkle;
    size_t eyeSet;
  };
  for (const Case c : {Case{1, 1, 0, 0}, Case{2.6f, 0.5f, 0, 1}, Case{7, 0.25f, 0, 2},
                       Case{1, 0, 0, 0}, Case{1, 0, 0.8f, 0}}) {
    editor->robotEye = c.squash;
    editor->robotIdle = {c.eye, c.sparkle};
    editor->robotClock = 0;
    const std::vector<Drawn> shapes = drawRobot(*editor, canvas);
    const size_t eyes = c.eye > 0 ? t.eyes[c.eyeSet].size() : 0;
    ASSERT_GE(shapes.size(), t.leds.size() + eyes) << c.squash;
    for (size_t i = 0; i < t.leds.size(); ++i)
      ASSERT_TRUE(discOf(t.leds[i], t.radius, dim)(shapes[i])) << i;
    for (size_t i = 0; i < eyes; ++i) {
      ASSERT_TRUE(discOf(t.eyes[c.eyeSet][i], t.radius,
                         Color::hex(0xF4E0FC, c.eye))(shapes[t.leds.size() + i]))
          << c.squash << " " << i;
    }
    const size_t rest = shapes.size() - t.leds.size() - eyes;
    if (c.sparkle > 0) {
      // At clock 0 each sparkle's level is 0.84 v^3 + 0.16 with v from its phase.
      ASSERT_GE(rest, t.sparkles.size());
      const editor::Sparkle& s = t.sparkles[0];
      const double v = 0.5 * std::sin(2 * 3.141592653589793 * s.phase) + 0.5;
      const float level = float(0.84 * v * v * v + 0.16);
      EXPECT_NEAR(shapes[t.leds.size()].fill.alpha, level * c.sparkle, 1e-5);
      EXPECT_NEAR(shapes[t.leds.size()].rect.x + t.radius, s.position.x, 1e-3);
    } else {
      EXPECT_EQ(rest, 0u) << "silent output: no spectrum LED";
    }
  }
}

TEST_F(RobotFace, AFullColumnLightsBothWaysWithItsTipsOutermost) {
  const RobotLeds& t = editor::robotLeds(editor::displayScreen);
  editor->robotIdle = {0, 0};
  editor->outputBands.fill(-78);
  editor->outputBands[0] = 0;     // full: 2 maxLevel + 1 rows
  editor->outputBands[31] = -39;  // half: round(0.5 x 12) = 6 rows up, 5 down
  const std::vector<Drawn> shapes = drawRobot(*editor, canvas);
  const std::vector<Drawn> lit(shapes.begin() + long(t.leds.size()), shapes.end());
  ASSERT_EQ(lit.size(), 2u * (2 * 11 + 1) + 2u * (6 + 5));
  const auto at = [&](float x, int row) {
    return find(lit, discOf({x, t.rows[size_t(row)]}, t.radius, {0, 0, 0, -1}));
  };
  for (const float x : t.columns[0]) {
    for (int row = 0; row < 23; ++row) ASSERT_GE(at(x, row), 0) << row;
    const Color tip = lit[size_t(at(x, 22))].fill;
    EXPECT_TRUE(sameColour(lit[size_t(at(x, 0))].fill, tip));
    for (int row = 1; row < 22; ++row)
      EXPECT_FALSE(sameColour(lit[size_t(at(x, row))].fill, tip)) << row;
  }
  for (const float x : t.columns[31]) {
    for (int row = 0; row < 23; ++row) EXPECT_EQ(at(x, row) >= 0, row >= 6 && row <= 16) << row;
  }
}

using Hint = PaintTest;

// The hint's box: from x0 - 6 to 6 past the title or the keys, the keys cut at the screen's right
// margin and left out when the title reaches it.
TEST_F(Hint, KeysAreCutToTheMarginOrLeftOut) {
  ASSERT_TRUE(editor->uiFont);
  const Rect s = editor::displayScreen;
  const float x0 = s.x + 12, y = s.y + s.height - 22;
  const auto width = [&](const std::string& text) {
    return tarn::ui::measureText(text, *editor->uiFont, editor::smallTextSize);
  };
  const std::string longText(300, 'm');
  struct Case {
    std::string title, keys;
    float right;  // where the box ends; 0: no box
  };
  const float margin = s.x + s.width - 12;
  const Case cases[] = {
      {"Cutoff", "", x0 + width("Cutoff") + 6},
      {"Cutoff", "drag, double-click", x0 + width("Cutoff") + 10 + width("drag, double-click") + 6},
      {"Cutoff", longText, margin + 6},
      {longText, "drag", x0 + width(longText) + 6},
      {"", "drag", 0},
  };
  for (const Case& c : cases) {
    editor->hint = {c.title, c.keys};
    canvas.reset(706, 830);
    editor->drawHint(canvas);
    const std::vector<Drawn> shapes = drawn(canvas);
    const int box = find(shapes, [&](const Drawn& d) {
      return d.kind == ShapeKind::Box &&
             sameColour(d.fill, editor::withAlpha(editor::kScreenBack, 0.85f));
    });
    if (c.right == 0) {
      EXPECT_TRUE(shapes.empty());
      continue;
    }
    ASSERT_GE(box, 0) << c.title.size() << " " << c.keys;
    EXPECT_TRUE(same(shapes[size_t(box)].rect, {x0 - 6, y - 2, c.right - (x0 - 6), 19}, 1e-2f))
        << c.title.size() << " " << c.keys << ": " << show(shapes[size_t(box)].rect);
    const int faint = count(shapes, [](const Drawn& d) {
      return d.kind != ShapeKind::Box && sameColour(d.fill, editor::kHintFaintText);
    });
    EXPECT_EQ(faint > 0, !c.keys.empty() && c.title.size() < 50) << c.keys;
  }
}

}  // namespace
}  // namespace paint_test
