// The Output card's meters and readouts, the dragged wire and the resize grip: what each records
// with the base theme.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

#include "editor/paint/paint.h"
#include "editor/theme/keys.h"
#include "editor/theme/layout.h"
#include "engine/params.h"
#include "tests/editor/paint/displays/shapes.h"
#include "tests/editor/fake_controller.h"

namespace displays_test {
namespace {

using editor::Editor;
namespace params = formant::params;

// Both are subscripts into Editor::values. The same index, as an int, is what gestureParam holds
// while a parameter is being changed.
constexpr size_t kLimiter = params::kParamIndices[params::Limiter];
constexpr size_t kOutputLevel = params::kParamIndices[params::OutputLevel];

class MetersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Editor::useTheme(0);
    editor.setOverlay(true);
    editor.cardGlows[4] = 1;  // the Output card hovered: readings shown
    // -60 is the bottom of the meters' scale, so a test starts with empty columns and sets just
    // the channels it looks at.
    editor.channelPeaks = {-60, -60, -60, -60};
    editor.heldPeaks = {-60, -60};
  }
  // Besides the theme itself this follows a test that overwrites kLevelInset, a global the drawing
  // reads.
  void TearDown() override { Editor::useTheme(0); }

  void draw() {
    canvas.reset(706, 830);
    // labelAt returns the first match, so labels left from an earlier draw would hide the new
    // ones.
    editor.labelRecords.clear();
    editor.drawMeters(canvas);
  }
  // The text of the label recorded in exactly `rect`; "" when none.
  std::string labelAt(Rect rect) const {
    // The recorded text carries one extra character at each end, which is cut off here before
    // comparing.
    for (const auto& [r, text] : editor.labelRecords)
      if (nearRect(r, rect, 1e-3f)) return text.substr(1, text.size() - 2);
    return "";
  }
  // The bar box drawn inside column `x` (the inner width of a meter 9 wide).
  const Shape* barIn(float x, float width) const {
    // Only x and width are compared, with y and height set to 0 on both sides, so a bar of any
    // height is found. Column 566 with an inset of 1.5 looks for a box at 567.5, 6 wide; the 9
    // wide screen behind it does not match.
    for (const Shape& s : canvas.shapes)
      if (kindOf(s) == ShapeKind::Box &&
          nearRect(Rect{rectOf(s).x, 0, rectOf(s).width, 0},
                   {x + editor::kLevelInset, 0, width - 2 * editor::kLevelInset, 0}))
        return &s;
    return nullptr;
  }

  editor_test::FakeController controller;
  Editor editor{controller};
  Canvas canvas;
};

TEST_F(MetersTest, LevelColumnsFillFromTheBottomByThePeak) {
  // Inner column: 248.5 to 337.5, 89 high.
  const struct {
    float peak;
    // The height is 89 x (peak + 60) / 60, so -6.02 dB gives about 80.1. Peaks over 0 stop at the
    // full 89, and minus infinity and NaN must draw no bar at all.
    float height;  // 0: no bar
    // Pink begins just below 0 dB: -0.04, which the readout rounds to 0.0, is already pink while
    // -0.2 is still green.
    bool pink;
  } cases[] = {{-60, 0, false},
               {-6.02f, 89 * 53.98f / 60, false},
               {-0.2f, 89 * 59.8f / 60, false},
               {-0.04f, 89 * 59.96f / 60, true},
               {3, 89, true},
               {-59.8f, 0, false},  // 0.3 high: under half a unit, no bar
               {-INFINITY, 0, false},
               {NAN, 0, false}};
  const float columns[] = {566, 579, 602, 615};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peak);
    for (size_t k = 0; k < 4; ++k) {
      // The other channels go back to silence each time, so a peak drawn in the wrong column shows
      // up as a missing bar.
      editor.channelPeaks = {-60, -60, -60, -60};
      editor.channelPeaks[k] = c.peak;
      draw();
      // The expected rectangles use the literal column positions, so the test stops here if the
      // theme places them elsewhere.
      ASSERT_FLOAT_EQ(editor::levelColumns[k], columns[k]);
      // The sunk screen: the well grown by 1.5, the screen itself.
      bool screen = false;
      for (const Shape& s : canvas.shapes)
        screen = screen || (nearRect(rectOf(s), {columns[k], 247, 9, 92}) &&
                            nearColor(fillOf(s), editor::kScreenBack));
      EXPECT_TRUE(screen) << k;
      const Shape* bar = barIn(columns[k], 9);
      if (c.height == 0) {
        EXPECT_EQ(bar, nullptr) << k;
        continue;
      }
      ASSERT_NE(bar, nullptr) << k;
      // The bottom stays at 337.5 while the top moves with the peak. Corners are rounded by 1.5,
      // or by half the height for bars lower than 3.
      EXPECT_TRUE(
          nearRect(rectOf(*bar), {columns[k] + 1.5f, 337.5f - c.height, 6, c.height}, 2e-3f));
      EXPECT_TRUE(nearColor(fillOf(*bar), c.pink ? editor::kPink : editor::kGreen));
      EXPECT_FLOAT_EQ(bar->radii.x, std::min(c.height / 2, 1.5f));
    }
  }
}

TEST_F(MetersTest, ReductionFillsFromTheTopOnlyWithTheLimiterOn) {
  editor.shownReduction = 6;
  editor.values[kLimiter] = 1;
  draw();
  const Shape* bar = barIn(editor::reductionMeterX, editor::reductionMeterWidth);
  ASSERT_NE(bar, nullptr);
  // The reduction scale is 12 dB, so 6 dB fills half of 89, hanging from the inner top at 248.5.
  EXPECT_TRUE(nearRect(rectOf(*bar), {editor::reductionMeterX + 1.5f, 248.5f, 6, 44.5f}));
  EXPECT_TRUE(nearColor(fillOf(*bar), editor::kPink));

  // shownReduction is still 6, so the missing bar is due to the switch alone.
  editor.values[kLimiter] = 0;
  draw();
  EXPECT_EQ(barIn(editor::reductionMeterX, editor::reductionMeterWidth), nullptr);
}

TEST_F(MetersTest, BarCornersStayWithinTheGlassForAnyInset) {
  const struct {
    // The first peak works out to a bar 2 high, whose radius is limited to half of that. An inset
    // of 3 leaves a bar 3 wide and one of 4 a bar 1 wide, both with square corners.
    float inset, peak, radius;
  } cases[] = {{1.5f, -60 + 60 * 2 / 89.0f, 1}, {1.5f, -30, 1.5f}, {4, -30, 0}, {3, -30, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inset);
    // barIn reads the same global, so its search narrows along with the bar.
    editor::kLevelInset = c.inset;
    editor.channelPeaks[0] = c.peak;
    draw();
    const Shape* bar = barIn(editor::levelColumns[0], 9);
    ASSERT_NE(bar, nullptr) << "an inset above 3 still shows the bar";
    EXPECT_NEAR(bar->radii.x, c.radius, 1e-4);
  }
}

TEST_F(MetersTest, OutputLevelMarkerAndItsLineWhileActive) {
  editor.values[kOutputLevel] = -36;
  draw();
  const auto triangles = ofKind(canvas, ShapeKind::Triangle);
  ASSERT_EQ(triangles.size(), 1u);
  const float x = 615 + 9;
  // -36 dB is 24 of the 60 dB above the floor: 337.5 - 89 x 24 / 60 = 301.9. The marker stands
  // just right of the last column, whose edge is 615 + 9.
  EXPECT_TRUE(nearPoint({triangles[0]->box.x, triangles[0]->box.y}, {x + 1.5f, 301.9f}));
  EXPECT_NEAR(fillOf(*triangles[0]).alpha, 0.45f, 1e-6);
  EXPECT_EQ(labelAt({602 + 11.0f - 16, editor::meterNameY - 7, 32, 14}), "out");

  editor.gestureParam = int(kOutputLevel);
  draw();
  EXPECT_NEAR(fillOf(*ofKind(canvas, ShapeKind::Triangle)[0]).alpha, 0.9f, 1e-6);
  bool line = false;
  for (const Shape& s : canvas.shapes)
    line = line || (nearRect(rectOf(s), {602, 301.9f - 0.75f, x - 602, 1.5f}) &&
                    nearColor(fillOf(s), editor::withAlpha(editor::kMeterLine, 0.9f)));
  EXPECT_TRUE(line);
  // The value takes the place of the name "out" and has a wider label, 44 instead of 32, around
  // the same centre.
  EXPECT_EQ(labelAt({602 + 11.0f - 22, editor::meterNameY - 7, 44, 14}), "-36.0 dB");
}

// The readouts' texts and colours, also where the locale writes a decimal comma.
TEST_F(MetersTest, ReadoutsTextsAndColours) {
  const float inputX = 566 + 11.0f, reductionX = editor::reductionMeterX + 4.5f - 18;
  const Rect inputReadout{inputX - 18, editor::meterReadoutY - 6, 36, 12};
  const Rect reductionReadout{reductionX, editor::meterReadoutY - 6, 36, 12};
  const struct {
    // -0.04 must lose its minus sign when rounded to 0.0, and it takes the light pink of a peak
    // over 0. At -60 and below the readout gives -inf, not a number.
    float held;
    const char* text;
    Color colour;
  } peaks[] = {{0.3f, "+0.3", editor::kPinkLight}, {-0.04f, "0.0", editor::kPinkLight},
               {-0.2f, "-0.2", editor::kText},     {-12.34f, "-12.3", editor::kText},
               {-60, "-inf", editor::kText},       {-75, "-inf", editor::kText}};
  const struct {
    bool on;
    // "off" wins over any reduction still held, here 5. A reduction is written as a negative
    // number, and one that rounds to 0.0 keeps the plain text colour.
    float reduction;
    const char* text;
    Color colour;
  } reductions[] = {{false, 5, "off", editor::kFaintText},
                    {true, 0.04f, "0.0", editor::kText},
                    {true, 3.2f, "-3.2", editor::kPinkLight}};
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    SCOPED_TRACE(locale);
    // setlocale returns null when the system lacks the locale. That is reported as a failure,
    // since carrying on would only test the previous locale twice.
    if (!std::setlocale(LC_NUMERIC, locale)) {
      ADD_FAILURE() << "locale " << locale << " missing";
      continue;
    }
    for (const auto& p : peaks) {
      editor.heldPeaks[0] = p.held;
      draw();
      EXPECT_EQ(labelAt(inputReadout), p.text) << p.held;
      for (const Color& ink : inkIn(canvas, inputReadout)) EXPECT_TRUE(nearColor(ink, p.colour));
      // The colour loop passes when it finds no ink, so this makes sure the text was really drawn.
      EXPECT_FALSE(inkIn(canvas, inputReadout).empty());
    }
    for (const auto& r : reductions) {
      editor.values[kLimiter] = r.on;
      editor.shownReduction = r.reduction;
      draw();
      EXPECT_EQ(labelAt(reductionReadout), r.text);
      for (const Color& ink : inkIn(canvas, reductionReadout))
        EXPECT_TRUE(nearColor(ink, r.colour));
    }
  }
  // The locale belongs to the whole process, so it is put back for the tests that run after this
  // one.
  std::setlocale(LC_NUMERIC, "C");
}

TEST_F(MetersTest, ReadingsFadeWithTheCardButStayWhileAnOutputValueIsPressed) {
  const Rect outputReadout{602 + 11.0f - 18, editor::meterReadoutY - 6, 36, 12};
  editor.heldPeaks[1] = -3;
  editor.cardGlows[4] = 0;
  draw();
  EXPECT_EQ(editor.meterReadings(), 0);
  EXPECT_EQ(labelAt(outputReadout), "");
  EXPECT_EQ(labelAt({602 + 11.0f - 16, editor::meterNameY - 7, 32, 14}), "out") << "names stay";
  EXPECT_EQ(labelAt({editor::reductionMeterX + 4.5f - 18, editor::meterNameY - 7, 36, 14}), "gr");

  for (const int param : {15, 16, 54}) {
    // The card's glow is still 0, so the full reading of 1 comes from the press on one of these
    // indices.
    editor.pressing = true;
    editor.gestureParam = param;
    EXPECT_EQ(editor.meterReadings(), 1) << param;
  }
  // A press on an index outside the list leaves the reading at the glow's 0.
  editor.gestureParam = 17;
  EXPECT_EQ(editor.meterReadings(), 0);
  editor.pressing = false;
  editor.gestureParam = 54;
  EXPECT_EQ(editor.meterReadings(), 0) << "a wheel or typed edit is no press";

  editor.cardGlows[4] = 0.4f;
  draw();
  // With nothing pressed the reading equals the glow, and it becomes the opacity of the readout's
  // ink.
  EXPECT_EQ(editor.meterReadings(), 0.4f);
  EXPECT_EQ(labelAt(outputReadout), "-3.0");
  float opacity = 0;
  ASSERT_FALSE(inkIn(canvas, outputReadout, &opacity).empty());
  EXPECT_NEAR(opacity, 0.4f, 1e-6);
}

TEST_F(MetersTest, GripOnlyWhenResizableAndItsScaleWhileDragged) {
  const Rect readout{638, 814, 50, 16};
  const struct {
    // The percentage is relative to a scale of 1.2: 2.4 shows as 200%, and the 64% puts the
    // smallest scale at about 0.77.
    float scale;
    const char* text;
  } cases[] = {{Editor::kMinScale, "64%"}, {1.2f, "100%"}, {2.4f, "200%"}};
  for (const auto& c : cases) {
    editor.view = Editor::viewSizeAt(c.scale);
    editor.gripDragging = true;
    canvas.reset(706, 830);
    editor.labelRecords.clear();
    editor.drawResizeGrip(canvas);
    EXPECT_EQ(labelAt(readout), c.text);
    const auto lines = ofKind(canvas, ShapeKind::Line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(nearPoint(lineFrom(*lines[2]), {693, 826}));
    EXPECT_TRUE(nearPoint(lineTo(*lines[2]), {702, 817}));
    EXPECT_TRUE(nearColor(fillOf(*lines[0]), editor::kValueText));
  }
  // Without a drag the three lines stay in another colour and the readout goes; with a host that
  // does not allow resizing, below, nothing is drawn.
  editor.gripDragging = false;
  canvas.reset(706, 830);
  editor.labelRecords.clear();
  editor.drawResizeGrip(canvas);
  EXPECT_EQ(labelAt(readout), "");
  EXPECT_TRUE(nearColor(fillOf(*ofKind(canvas, ShapeKind::Line)[0]), editor::kPillEdgeHot));

  controller.resizable = false;
  canvas.reset(706, 830);
  editor.drawResizeGrip(canvas);
  EXPECT_TRUE(canvas.shapes.empty());
}

// Uniform Catmull-Rom points reproduce a parabola exactly away from the wire's two ends.
TEST_F(MetersTest, LaidWireFollowsItsPointsAndThePlugComesFirst) {
  for (size_t i = 0; i < 24; ++i) {
    const float u = float(i);
    // The points are evenly spaced, 10 apart in x, on a parabola with its turning point at u = 11,
    // so the right y can be computed for every x between them.
    editor.wire.curve[i] = {300 + 10 * u, 500 + 0.5f * (u - 11) * (u - 11)};
  }
  editor.wireSource = 0;
  editor.wireEnd = editor.wire.curve[23];
  editor.wire.laid = false;
  canvas.reset(706, 830);
  editor.drawDrag(canvas);
  EXPECT_TRUE(ofKind(canvas, ShapeKind::Line).empty()) << "the plug alone before the wire lies";
  EXPECT_EQ(ofKind(canvas, ShapeKind::Shadow).size(), 1u);
  EXPECT_EQ(ofKind(canvas, ShapeKind::Box).size(), 9u) << "the plug and four pins, two each";

  editor.wire.laid = true;
  canvas.reset(706, 830);
  editor.drawDrag(canvas);
  const auto lines = ofKind(canvas, ShapeKind::Line);
  // 24 points make 23 segments of 3 steps each, 69 lines per polyline. They are recorded one after
  // the other: shadow from 0, wire from 69, highlight from 138.
  ASSERT_EQ(lines.size(), 3u * 69) << "three polylines through 70 points";
  const Shape* const wire = lines[69];
  EXPECT_TRUE(nearColor(fillOf(*wire), editor::withAlpha(editor::kGold, 0.9f)));
  EXPECT_EQ(lineWidth(*wire), 3);
  EXPECT_TRUE(nearPoint(lineFrom(*wire), editor.wire.curve[0]));
  EXPECT_TRUE(nearPoint(lineTo(*lines[137]), editor.wire.curve[23]));
  // Steps before 3 and after 66 belong to the first and last segment, where a neighbouring point
  // is missing on one side and the parabola need not be met.
  for (size_t k = 3; k < 66; ++k) {
    const Point p = lineFrom(*lines[69 + k]);
    // u is recovered from the drawn x, and must advance by a third per line; the y is then checked
    // against the parabola at that u.
    const float u = (p.x - 300) / 10;
    EXPECT_NEAR(u, float(k) / 3, 1e-3) << k;
    EXPECT_NEAR(p.y, 500 + 0.5f * (u - 11) * (u - 11), 2e-3) << k;
    EXPECT_NEAR(lineFrom(*lines[k]).y, p.y + 3, 1e-3) << "the shadow";
    EXPECT_NEAR(lineFrom(*lines[138 + k]).y, p.y - 0.6f, 1e-3) << "the highlight";
  }
  editor.wireSource = 1;
  canvas.reset(706, 830);
  editor.drawDrag(canvas);
  EXPECT_TRUE(nearColor(fillOf(*ofKind(canvas, ShapeKind::Line)[69]),
                        editor::withAlpha(editor::kPink, 0.9f)));
  // The wire is still laid, yet with no source neither it nor the plug is drawn.
  editor.wireSource = -1;
  canvas.reset(706, 830);
  editor.drawDrag(canvas);
  EXPECT_TRUE(canvas.shapes.empty());
}

}  // namespace
}  // namespace displays_test
