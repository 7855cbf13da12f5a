// The display's sonogram lines and spectrum bars: what they record with the base theme.
#include <gtest/gtest.h>

#include <cmath>

#include "editor/paint/paint.h"
#include "editor/theme/keys.h"
#include "editor/theme/layout.h"
#include "tests/editor/paint/displays/shapes.h"
#include "tests/editor/fake_controller.h"

namespace displays_test {
namespace {

using editor::Editor;

// The tests draw into a recording canvas and check the shapes left on it. Some overwrite theme
// globals such as displayScreen and the output ramp, so the base theme is set both before and
// after each test. Bands at -120 dB draw nothing, which leaves only the bars a test raises.
class SpectrumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Editor::useTheme(0);
    editor.inputBands.fill(-120);
    editor.outputBands.fill(-120);
  }
  void TearDown() override { Editor::useTheme(0); }
  void drawSpectrum() {
    // A test may draw several times, so the canvas is emptied first to keep earlier shapes out of
    // the counts.
    canvas.reset(706, 830);
    editor.drawSpectrum(canvas);
  }
  // Members are built in declaration order and the editor is constructed from the controller, so
  // the controller must come first.
  editor_test::FakeController controller;
  Editor editor{controller};
  Canvas canvas;
};

TEST_F(SpectrumTest, SonogramLinesOneASecondOnTheRowsAndThreeReceding) {
  const Rect s = editor::displayScreen;  // (30, 66, 646, 100)
  const float cx = s.x + s.width / 2, bottom = s.y + s.height;
  const struct {
    uint64_t rows;
    float phase;
    double first;  // the nearest line's row depth
  } cases[] = {
      {0, 0, 0},  // the first rows: nothing to wrap below 0
      {2, 0.5f, 0},
      {3, 0.25f, 0.25},
      {65, 0.5f, 2.5},
      {123, 0, 0},
      {(uint64_t{1} << 40) + 3, 0.75f, std::fmod(double(uint64_t{1} << 40), 60) + 0.75},
  };
  // The depth is rows - 3 + phase, held at 0 or above, modulo 60: 65 rows at phase 0.5 give 62.5,
  // so 2.5. The count near 2^40 gives 16.75, a fraction that arithmetic in float would lose.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    editor.sonogram.rowsWritten = c.rows;
    editor.sonogram.phase = c.phase;
    canvas.reset(706, 830);
    editor.drawSonogram(canvas);
    ASSERT_EQ(kindOf(canvas.shapes[0]), ShapeKind::Texture);
    const auto lines = ofKind(canvas, ShapeKind::Line);
    int seconds = 0;
    // The picture is 252 rows deep: a first line at 0 makes five lines, the last at 240, but one
    // at 16.75 makes only four.
    for (double g = c.first; g < 252; g += 60) ++seconds;
    ASSERT_EQ(lines.size(), size_t(3 + seconds));
    const float q[] = {0.23299f, 0.56632334f, 0.89965665f};
    for (size_t i = 0; i < 3; ++i) {
      const float front = s.x + q[i] * s.width;
      EXPECT_TRUE(nearPoint(lineFrom(*lines[i]), {front, bottom}));
      EXPECT_TRUE(nearPoint(lineTo(*lines[i]), {cx + 0.55f * (front - cx), s.y}));
      EXPECT_NEAR(fillOf(*lines[i]).alpha, 0.07f, 1e-6);
    }
    for (int k = 0; k < seconds; ++k) {
      // Depth d runs from 0 at the front to 1 at the back, and the division crowds far lines
      // together. At row 120, d = 0.476: the line stands 69.4 units up, is 507.6 wide and has
      // alpha 0.053.
      const double d = (c.first + 60 * k) / 252;
      const Shape& line = *lines[size_t(3 + k)];
      const double y = bottom - s.height * d / (0.4 + 0.6 * d);
      EXPECT_NEAR(lineFrom(line).y, y, 2e-3) << k;
      EXPECT_NEAR(lineTo(line).y, y, 2e-3) << k;
      EXPECT_NEAR(lineTo(line).x - lineFrom(line).x, s.width * (1 - 0.45 * d), 2e-3) << k;
      EXPECT_NEAR(fillOf(line).alpha, 0.14 * std::pow(1 - d, 1.5), 1e-5) << k;
      EXPECT_TRUE(roundCaps(line));
    }
  }
}

TEST_F(SpectrumTest, BarsStandOnTheFloorByLevelAndSkipUnderOneUnit) {
  const Rect s = editor::displayScreen;
  // Levels from -78 to 0 dB map onto 90 units, and louder ones stay at full height. -77 dB gives
  // 90 / 78 = 1.15 units and is drawn; -77.2 dB gives 0.92 and is not.
  const float full = s.height - 10, bw = s.width / 32;
  const struct {
    int band;
    float db;
    float height;  // 0: not drawn
  } cases[] = {{0, 0, full},    {5, 12, full}, {10, -39, full / 2}, {31, -77, full / 78},
               {20, -77.2f, 0}, {15, -120, 0}, {16, NAN, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.band);
    editor.inputBands.fill(-120);
    editor.inputBands[size_t(c.band)] = c.db;
    drawSpectrum();
    if (c.height == 0) {
      EXPECT_TRUE(canvas.shapes.empty());
      continue;
    }
    ASSERT_EQ(canvas.shapes.size(), 1u);
    const float x = s.x + s.width * (float(c.band) + 0.5f) / 32;
    EXPECT_TRUE(nearRect(rectOf(canvas.shapes[0]),
                         {x - bw / 2, s.y + s.height - c.height, bw, c.height}, 2e-3f));
    EXPECT_NEAR(fillOf(canvas.shapes[0]).alpha, 1, 1e-6);
  }
}

// The ramp's hue goes the short way round: from 350 through 0 to 10 degrees.
TEST_F(SpectrumTest, BarColoursFollowTheRampAcrossTheScreenTheShortWayRound) {
  editor::kSpectrumOutput[0] = {350, 40, 50};
  editor::kSpectrumOutput[1] = {10, 80, 70};
  editor::kSpectrumOutput[7] = {200, 50, 50};
  editor::kSpectrumOutput[8] = {100, 50, 30};
  // The input bands stay silent, so the 32 shapes are the output bars and a shape's index is its
  // band. Colour goes by the band's centre across eight segments, not by level.
  editor.outputBands.fill(0);
  drawSpectrum();
  ASSERT_EQ(canvas.shapes.size(), 32u);
  const struct {
    int band;
    Color colour;
  } cases[] = {
      // across 1.5 / 32: t = 0.375 of the first segment.
      {1, Color::hsla(357.5f, 55, 57.5f, 0.7f)},
      // across 31.5 / 32: t = 0.875 of the last, 100 degrees back from 200.
      {31, Color::hsla(112.5f, 50, 32.5f, 0.7f)},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(nearColor(fillOf(canvas.shapes[size_t(c.band)]), c.colour));
}

TEST_F(SpectrumTest, OverTheSonogramBarsFadeAndOutputBarsGetCaps) {
  editor.inputBands[3] = -10;
  editor.outputBands[3] = -20;
  editor.outputBands[4] = -77.5f;  // under a unit: no bar, no cap
  editor.gpuEffects = true;
  editor.sonogram.shown = true;
  drawSpectrum();
  // The shapes come as input bar, output bar, cap. The two levels differ, 78.5 against 66.9 units
  // high, so the cap's position shows which bar it belongs to.
  ASSERT_EQ(canvas.shapes.size(), 3u);
  EXPECT_NEAR(opacityOf(canvas, canvas.shapes[0]), 0.32f, 1e-6);
  EXPECT_NEAR(opacityOf(canvas, canvas.shapes[1]), 0.32f, 1e-6);
  const Shape& cap = canvas.shapes[2];
  EXPECT_EQ(opacityOf(canvas, cap), 1);
  EXPECT_EQ(rectOf(cap).height, 2);
  EXPECT_NEAR(rectOf(cap).y, rectOf(canvas.shapes[1]).y, 1e-4) << "on the output bar's top";
  EXPECT_NEAR(fillOf(cap).alpha, 0.9f, 1e-6);

  editor.sonogram.shown = false;
  drawSpectrum();
  EXPECT_EQ(canvas.shapes.size(), 2u) << "no caps without the sonogram";
}

TEST_F(SpectrumTest, AScreenWithoutWidthOrHeightShowsNoBars) {
  // At 0 dB every bar would have full height, so an empty canvas can only come from the screen's
  // size.
  editor.inputBands.fill(0);
  for (const Rect screen : {Rect{30, 66, 0, 100}, Rect{30, 66, 646, 0}, Rect{30, 66, -4, -4}}) {
    editor::displayScreen = screen;
    drawSpectrum();
    EXPECT_TRUE(canvas.shapes.empty());
  }
}

}  // namespace
}  // namespace displays_test
