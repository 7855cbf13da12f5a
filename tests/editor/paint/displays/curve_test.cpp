// The display's response curve, its nodes and the peak hint, against the engine's response
// computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "editor/paint/paint.h"
#include "editor/theme/keys.h"
#include "editor/theme/layout.h"
#include "engine/params.h"
#include "engine/response.h"
#include "tests/editor/paint/displays/shapes.h"
#include "tests/editor/fake_controller.h"

namespace displays_test {
namespace {

using editor::Editor;
namespace params = formant::params;

// Editor::values is ordered by parameter index, not by id, so an id has to pass through
// kParamIndices before it can subscript the array.
constexpr size_t index(params::ParamId id) { return size_t(params::kParamIndices[id]); }

// The rate is a plain field, so a test can change it between two strokes of the same editor and
// see whether the curve follows.
struct RateController : editor_test::FakeController {
  double rate = 44100;
  double sampleRate() override { return rate; }
};

class CurveTest : public ::testing::Test {
 protected:
  // Theme and robot are static state shared by every Editor in the process, hence the reset both
  // before and after each test. Tests below also overwrite displayScreen without putting it back
  // themselves.
  void SetUp() override {
    Editor::useTheme(0);
    Editor::showRobot(false);
  }
  void TearDown() override {
    Editor::useTheme(0);
    Editor::showRobot(false);
  }

  // The curve's stroke: its points, in order.
  std::vector<Point> stroke() {
    return curveStroke(editor, canvas);
  }
  // The y the curve's scale gives a level: +24 dB at the top, -36 at the bottom.
  static double yOf(double db) {
    // The scale covers 60 dB between 12 under the screen's top and 18 above its bottom. A level of
    // -6 dB is (24 + 6) / 60, halfway down; levels above 24 stay at the top and levels below -36
    // on the floor.
    const Rect s = editor::displayScreen;
    const double top = s.y + 12, bottom = s.y + s.height - 18;
    return top + (bottom - top) * (db < -36 ? 1 : (24 - std::min(db, 24.0)) / 60);
  }
  static double xOf(double hz) {
    const Rect s = editor::displayScreen;
    // Logarithmic from 20 Hz at the left edge to 20 kHz at the right, so about 632 Hz falls in the
    // middle. It undoes the 20 x 1000^(i / 479) spacing of the points.
    return s.x + s.width * std::log(hz / 20) / std::log(1000.0);
  }
  // The level at `hz` of the sound as the editor's Curve describes it, from the engine here.
  double levelAt(double hz) const {
    // The description is fetched anew on each call, so the level follows the values and rate set
    // at that moment; call it after changing them.
    const Editor::Curve c = editor.curve();
    const std::complex<double> h = formant::engine::response(
        c.coefficients, c.formantMix, c.mix, hz, c.sampleRate, c.mode, c.filterBypass, c.sub);
    // The 1e-6 floor, -120 dB, keeps a zero response from giving minus infinity; yOf puts it on
    // the bottom anyway.
    return 20 * std::log10(std::max(std::abs(h), 1e-6));
  }

  RateController controller;
  // The editor is built on the controller, so the controller must be declared before it and
  // outlive it.
  Editor editor{controller};
  Canvas canvas;
};

TEST_F(CurveTest, EveryPointLiesOnTheResponseUpToHalfTheRate) {
  editor.values[index(params::Cutoff)] = 0.45;
  editor.values[index(params::Resonance)] = 0.7;
  const struct {
    double rate;
    size_t points;
  } cases[] = {{44100, 480}, {48000, 480}, {32000, 0}, {96000, 480}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    controller.rate = c.rate;
    const std::vector<Point> points = stroke();
    size_t want = c.points;
    // A count of 0 asks for it to be worked out: for 32 kHz the last point not above 16 kHz is i =
    // 463, so 464 points are wanted. At 44.1 kHz half the rate is already past 20 kHz and all 480
    // remain.
    if (want == 0)
      while (20 * std::pow(1000.0, double(want) / 479) <= c.rate / 2) ++want;
    ASSERT_EQ(points.size(), want);
    for (size_t i = 0; i < points.size(); ++i) {
      const double hz = 20 * std::pow(1000.0, double(i) / 479);
      ASSERT_LE(hz, c.rate / 2);
      EXPECT_NEAR(points[i].x, xOf(hz), 1e-3) << i;
      EXPECT_NEAR(points[i].y, yOf(levelAt(hz)), 0.01) << i << " at " << hz << " Hz";
    }
  }
  // At 32 kHz the curve ends short of the screen's right edge, at the last point under 16 kHz.
  controller.rate = 32000;
  // The two bounds together place the last point within one step of 16 kHz: not past it, yet so
  // close that one more step would be.
  const std::vector<Point> points = stroke();
  EXPECT_LE(points.back().x, xOf(16000));
  EXPECT_GT(points.back().x, xOf(16000 / std::pow(1000.0, 1.0 / 479)));
}

TEST_F(CurveTest, FillStripsReachTheFloorUnderEachPair) {
  const std::vector<Point> points = stroke();
  std::vector<const Shape*> strips;
  // The canvas still holds everything the stroke's drawing recorded, so the fill is picked out by
  // its colour.
  for (const Shape* s : ofKind(canvas, ShapeKind::Line))
    if (nearColor(fillOf(*s), editor::kCurveFill)) strips.push_back(s);
  ASSERT_EQ(strips.size(), points.size() - 1);
  // The fill runs to the screen's real bottom edge, 18 below the floor of the curve's scale.
  const float floor = editor::displayScreen.y + editor::displayScreen.height;
  for (size_t i = 0; i < strips.size(); ++i) {
    const Point a = points[i], b = points[i + 1];
    // Each strip is a vertical line halfway between two neighbouring points and as wide as their
    // gap, so adjacent strips meet without overlapping. Round caps would stick out past both ends.
    EXPECT_TRUE(nearPoint(lineFrom(*strips[i]), {(a.x + b.x) / 2, (a.y + b.y) / 2}));
    EXPECT_TRUE(nearPoint(lineTo(*strips[i]), {(a.x + b.x) / 2, floor}));
    EXPECT_NEAR(lineWidth(*strips[i]), b.x - a.x, 1e-4);
    EXPECT_FALSE(roundCaps(*strips[i]));
  }
}

// The points are kept while nothing they hang on changes, and only then.
TEST_F(CurveTest, KeptPointsFollowTheSoundTheRateAndTheScreen) {
  const std::vector<Point> first = stroke();
  EXPECT_EQ(stroke(), first);
  editor.values[index(params::Cutoff)] = 0.3;
  const std::vector<Point> cut = stroke();
  EXPECT_NE(cut, first);
  // Being different from the first curve is not enough; a point at about 358 Hz must also match
  // the response for the new cutoff.
  EXPECT_NEAR(cut[200].y, yOf(levelAt(20 * std::pow(1000.0, 200.0 / 479))), 0.01);
  controller.rate = 96000;
  const std::vector<Point> faster = stroke();
  // Only the rate changed since the last stroke, so points kept from before would fail here.
  EXPECT_NEAR(faster[300].y, yOf(levelAt(20 * std::pow(1000.0, 300.0 / 479))), 0.01);
  editor::displayScreen.width -= 100;
  const std::vector<Point> narrower = stroke();
  // At 96 kHz all 480 points are drawn and the last stands for 20 kHz, so it must land on the
  // right edge of the narrowed screen.
  EXPECT_NEAR(narrower.back().x, editor::displayScreen.x + editor::displayScreen.width, 1e-3);
}

TEST_F(CurveTest, NodesSitAtTheFormantsOnTheCurveFadedUnderBypass) {
  // Vowel A without shift: the formants are the Formant knobs'.
  editor.values[index(params::Vowel)] = 0;
  editor.values[index(params::FormantShift)] = 0;
  const params::ParamId knobs[] = {params::Formant1, params::Formant2, params::Formant3};
  const Color colours[] = {editor::kPeak1Color, editor::kPeak2Color, editor::kPeak3Color};
  for (const bool bypass : {false, true}) {
    SCOPED_TRACE(bypass);
    editor.values[index(params::FormantBypass)] = bypass;
    editor.draggedNode = 1;
    canvas.reset(706, 830);
    editor.drawCurve(canvas);
    std::vector<const Shape*> discs;
    // Radius 6 is a node and 10 the halo, which separates them from other circles in the drawing.
    for (const Shape& s : canvas.shapes)
      if (isCircle(s) && (radiusOf(s) == 6 || radiusOf(s) == 10)) discs.push_back(&s);
    ASSERT_EQ(discs.size(), 4u) << "three nodes and the hovered one's halo";
    size_t at = 0;
    for (size_t k = 0; k < 3; ++k) {
      // The halo is recorded just before its own node, so node 1 takes two discs from the list.
      // Its alpha stays 0.25 with the bypass on, while the nodes fade to 0.35.
      if (k == 1) {
        EXPECT_EQ(radiusOf(*discs[at]), 10);
        EXPECT_TRUE(nearColor(fillOf(*discs[at++]), editor::withAlpha(colours[k], 0.25f)));
      }
      const Shape& node = *discs[at++];
      const double hz = editor.values[index(knobs[k])];
      EXPECT_NEAR(centreOf(node).x, xOf(hz), 0.05) << k;
      EXPECT_NEAR(centreOf(node).y, yOf(levelAt(hz)), 0.05) << k;
      EXPECT_TRUE(nearColor(fillOf(node), editor::withAlpha(colours[k], bypass ? 0.35f : 1)));
    }
  }
}

TEST_F(CurveTest, AScreenWithoutSizeDrawsNoCurve) {
  // Without width every point would share one x. Without height the scale would turn over, its
  // bottom at 66 - 18 = 48 lying above its top at 66 + 12 = 78.
  editor::displayScreen = {30, 66, 0, 100};
  EXPECT_TRUE(stroke().empty());
  editor::displayScreen = {30, 66, 646, 0};
  EXPECT_TRUE(stroke().empty());
}

TEST_F(CurveTest, PeakHintSpansTheFormantsBandUnderItsNode) {
  for (int node = 0; node < 3; ++node) {
    SCOPED_TRACE(node);
    editor.draggedNode = node;
    canvas.reset(706, 830);
    editor.drawPeakHint(canvas);
    const auto lines = ofKind(canvas, ShapeKind::Line);
    ASSERT_EQ(lines.size(), 3u);
    const Editor::Curve c = editor.curve();
    // Coefficients 3 to 5 hold tan(pi f / rate) for the three formants, and this inverts it: a
    // coefficient of 1 gives a quarter of the rate.
    const double f =
        c.sampleRate * std::atan(double(c.coefficients[size_t(3 + node)])) / std::numbers::pi;
    const double d = c.coefficients[6];
    const Rect s = editor::displayScreen;
    const auto hzAt = [&](float x) { return 20 * std::pow(1000.0, double(x - s.x) / s.width); };
    const double lo = hzAt(lineFrom(*lines[0]).x), hi = hzAt(lineTo(*lines[0]).x);
    // The edges lie evenly about f on the logarithmic axis, and their distance is d times f. With
    // f = 1000 and d = 0.1 they would be about 951 and 1051 Hz.
    EXPECT_NEAR(lo * hi / (f * f), 1, 1e-4);
    EXPECT_NEAR((hi - lo) / (d * f), 1, 1e-4);
    // A node on the scale's floor is 18 above the screen's bottom, so 12 below it is exactly the 6
    // that the cap leaves.
    const double y = std::min(yOf(levelAt(f)) + 12, double(s.y + s.height - 6));
    EXPECT_NEAR(lineFrom(*lines[0]).y, y, 1e-3);
    EXPECT_NEAR(lineFrom(*lines[1]).y, y - 3, 1e-3);
    EXPECT_NEAR(lineTo(*lines[2]).y, y + 3, 1e-3);
    EXPECT_NEAR(lineFrom(*lines[1]).x, lineFrom(*lines[0]).x, 1e-4);
    EXPECT_NEAR(lineFrom(*lines[2]).x, lineTo(*lines[0]).x, 1e-4);
  }
}

TEST_F(CurveTest, PeakHintHidesUnderMenusTheCardBackTheRobotAndAWire) {
  editor.draggedNode = 0;
  const struct {
    const char* name;
    // Plain function pointers suffice because no lambda captures anything; the robot's case
    // ignores the editor since that switch is static.
    void (*set)(Editor&, bool);
  } cases[] = {
      {"preset menu", [](Editor& e, bool on) { e.presetMenuOpen = on; }},
      {"settings menu", [](Editor& e, bool on) { e.settingsMenuOpen = on; }},
      {"card back", [](Editor& e, bool on) { e.cardBack = on; }},
      {"dial menu", [](Editor& e, bool on) { e.dialMenu.dial = on ? 3 : -1; }},
      {"robot", [](Editor&, bool on) { Editor::showRobot(on); }},
      {"wire", [](Editor& e, bool on) { e.wireSource = on ? 0 : -1; }},
      {"no node", [](Editor& e, bool on) { e.draggedNode = on ? -1 : 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(editor, true);
    canvas.reset(706, 830);
    editor.drawPeakHint(canvas);
    EXPECT_TRUE(canvas.shapes.empty());
    // Undoing the state and finding the three lines again shows that this state alone hid the
    // hint, and leaves the next case a clean start.
    c.set(editor, false);
    canvas.reset(706, 830);
    editor.drawPeakHint(canvas);
    EXPECT_EQ(canvas.shapes.size(), 3u);
  }
}

}  // namespace
}  // namespace displays_test
