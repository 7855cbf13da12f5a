// Card and control geometry with the base theme: the places as a table, the Formant card's
// hit-tests over angles and radii, and the invariants that tie drawing to hit-testing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "editor/theme/layout.h"
#include "tests/editor/fake_controller.h"

namespace editor_test {
namespace {

using editor::Editor;
using namespace editor::knob_rows;
using tarn::ui::Point;
using tarn::ui::Rect;

// Stands for a broken coordinate or length; comparisons with it are false, so code that tests
// ranges can let it slip through.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The point at angle a (degrees clockwise from 12 o'clock) and radius r round the ring.
Point onRing(double degrees, double radius) {
  // The sine gives x and the negated cosine y, because the angle starts at 12 o'clock and y grows
  // downwards. With the centre at (353, 325), 90 degrees and radius 98 give (451, 325), which is 3
  // o'clock.
  const double a = degrees * std::numbers::pi / 180;
  return {float(editor::ringCenter.x + radius * std::sin(a)),
          float(editor::ringCenter.y - radius * std::cos(a))};
}

// Edges count as inside, so a handle that touches the border of its box passes.
bool inside(const Rect& r, Point p) {
  return p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
}

class GeometryTest : public ::testing::Test {
 protected:
  // The theme is shared by the process and the geometry depends on it, so each test sets theme 0
  // before it reads a place.
  void SetUp() override { Editor::useTheme(0); }
};

TEST_F(GeometryTest, PlacesWithTheBaseTheme) {
  // The expected numbers are written out and not worked out from the layout's constants, so a
  // changed constant shows up here. Some tie together: a 4 beat pattern has 16 cells of 650 / 16 =
  // 40.625 px, and the 16 px knob centred under the first starts at 28 + 20.3125 - 8 = 40.3125.
  const struct {
    const char* name;
    Rect got, base;
  } rects[] = {
      {"displayBounds", Editor::displayBounds(), {30, 66, 646, 100}},
      {"formantCardBounds", Editor::formantCardBounds(), {176, 190, 354, 270}},
      {"stepsCardBounds", Editor::stepsCardBounds(), {16, 698, 674, 116}},
      {"vowelStepsBounds", Editor::vowelStepsBounds(), {28, 738, 650, 36}},
      {"vowelStepKnobsBounds", Editor::vowelStepKnobsBounds(), {28, 784, 650, 20}},
      {"lfoTileBounds", Editor::lfoTileBounds(), {454, 510, 107, 164}},
      {"repeatStripBounds", Editor::repeatStripBounds(), {28, 510, 392, 72}},
      {"vowelBoxBounds", Editor::vowelBoxBounds(), {271.5f, 243.5f, 163, 163}},
      {"mouthModelBounds", Editor::mouthModelBounds(), {293, 293, 120, 64}},
      {"weeQuenzCardBounds", Editor::weeQuenzCardBounds(), {16, 158, 674, 566}},
      {"aboutBounds", Editor::aboutBounds(), {176, 219, 354, 206}},
      {"filterBypassBounds", Editor::filterBypassBounds(), {132, 197, 26, 24}},
      {"formantBypassBounds", Editor::formantBypassBounds(), {496, 197, 26, 24}},
      {"repeatBounds", Editor::repeatBounds(), {398, 477, 26, 24}},
      {"vowelStepsBypassBounds", Editor::vowelStepsBypassBounds(), {656, 705, 26, 24}},
      {"limiterBounds", Editor::limiterBounds(), {618, 197, 64, 24}},
      {"aboutCloseBounds", Editor::aboutCloseBounds(), {496, 196, 26, 26}},
      {"bypassBounds", Editor::bypassBounds(), {602, 18, 78, 24}},
      {"modeBounds(0)", Editor::modeBounds(0), {47, 235, 26, 18}},
      {"modeBounds(2)", Editor::modeBounds(2), {109, 235, 26, 18}},
      {"biteBounds", Editor::biteBounds(), {84, 360, 14, 14}},
      {"subBounds", Editor::subBounds(), {608, 364, 14, 14}},
      {"outputFaderBounds", Editor::outputFaderBounds(), {598, 241, 30, 104}},
      {"rateBounds(0)", Editor::rateBounds(0), {28, 594, 49.4f, 18}},
      {"rateBounds(4)", Editor::rateBounds(4), {28 + 4 * 54.4f, 594, 49.4f, 18}},
      {"repeatTripletBounds", Editor::repeatTripletBounds(), {307, 594, 54, 18}},
      {"repeatReverseBounds", Editor::repeatReverseBounds(), {366, 594, 54, 18}},
      {"repeatPitchModeBounds(0)", Editor::repeatPitchModeBounds(0), {303, 479, 36, 20}},
      {"repeatPitchModeBounds(1)", Editor::repeatPitchModeBounds(1), {344, 479, 48, 20}},
      {"repeatRandomizeBounds", Editor::repeatRandomizeBounds(), {273, 479, 20, 20}},
      {"vowelStepBounds(0, 4)", Editor::vowelStepBounds(0, 4), {28, 741, 40.625f, 30}},
      {"vowelStepKnobBounds(0, 4)", Editor::vowelStepKnobBounds(0, 4), {40.3125f, 786, 16, 16}},
      {"vowelGlideBounds", Editor::vowelGlideBounds(), {574, 707, 76, 20}},
      {"lfoRateArrowBounds(0)", Editor::lfoRateArrowBounds(0), {462, 642, 20, 22}},
      {"lfoRateArrowBounds(1)", Editor::lfoRateArrowBounds(1), {533, 642, 20, 22}},
      {"themeMenuBounds", Editor::themeMenuBounds(), {20, 58, 150, 291}},
      {"hintsSwitchBounds", Editor::hintsSwitchBounds(), {24, 225, 142, 22}},
      {"oversamplingBounds(0)", Editor::oversamplingBounds(0), {34, 280, 38, 22}},
      {"oversamplingBounds(2)", Editor::oversamplingBounds(2), {118, 280, 38, 22}},
      {"aboutRowBounds", Editor::aboutRowBounds(), {24, 317, 142, 22}},
      {"updateRowBounds", Editor::updateRowBounds(), {24, 339, 142, 22}},
      {"resizeGripBounds", Editor::resizeGripBounds(), {690, 814, 16, 16}},
      {"sliderBounds(kRepeatPitchRow)", Editor::sliderBounds(kRepeatPitchRow), {20, 626, 66, 46}},
      {"sliderBounds(kRepeatMixRow)", Editor::sliderBounds(kRepeatMixRow),
       {20 + 5 * 68.4f, 626, 66, 46}},
      {"sliderBounds(kCutoffRow)", Editor::sliderBounds(kCutoffRow), {}},
      {"sliderBounds(kVowelRow)", Editor::sliderBounds(kVowelRow), {}},
  };
  for (const auto& r : rects) {
    // Names the row of the table in a failure, which the four comparisons alone would not do.
    SCOPED_TRACE(r.name);
    // The places are sums and products of floats, so they are compared within a thousandth of a
    // pixel.
    EXPECT_NEAR(r.got.x, r.base.x, 1e-3);
    EXPECT_NEAR(r.got.y, r.base.y, 1e-3);
    EXPECT_NEAR(r.got.width, r.base.width, 1e-3);
    EXPECT_NEAR(r.got.height, r.base.height, 1e-3);
  }
  // Centres and handles are checked apart from the boxes, since drawing and dragging start from
  // these points.
  const struct {
    const char* name;
    Point got, base;
  } points[] = {
      {"mixCenter", Editor::mixCenter(), {589, 395}},
      {"meterCenter", Editor::meterCenter(), {654, 293}},
      {"lfoSourceCenter", Editor::lfoSourceCenter(), {547, 528}},
      {"envSourceCenter", Editor::envSourceCenter(), {664, 528}},
      {"lfoRateCenter", Editor::lfoRateCenter(), {507.5f, 653}},
      {"envCenter", Editor::envCenter(), {624.5f, 653}},
      {"knobCenter(kCutoffRow)", Editor::knobCenter(kCutoffRow), {91, 302}},
      {"knobCenter(kResonanceRow)", Editor::knobCenter(kResonanceRow), {65, 395}},
      {"knobCenter(kDriveRow)", Editor::knobCenter(kDriveRow), {117, 395}},
      {"knobCenter(kCeilingRow)", Editor::knobCenter(kCeilingRow), {641, 395}},
      {"knobCenter(kVowelRow)", Editor::knobCenter(kVowelRow), {353, 325}},
      {"knobCenter(kRepeatPitchRow)", Editor::knobCenter(kRepeatPitchRow), {53, 645}},
      {"knobCenter(kFormantShiftRow): Shift's middle, 12 o'clock",
       Editor::knobCenter(kFormantShiftRow), {353, 325 - 98}},
      {"vowelTrackPoint(0.5): I at the bottom", Editor::vowelTrackPoint(0.5f), {353, 325 + 62.5f}},
      {"vowelLetterCenter(2)", Editor::vowelLetterCenter(2), {353, 325 + 71.5f}},
      {"lfoHandleCenter(kCutoffRow)", Editor::lfoHandleCenter(kCutoffRow), {84.5f, 329.5f}},
      {"envHandleCenter(kResonanceRow)", Editor::envHandleCenter(kResonanceRow), {71.5f, 415}},
      {"envHandleCenter(kRepeatPitchRow)", Editor::envHandleCenter(kRepeatPitchRow), {59.5f, 631}},
      {"lfoHandleCenter(kFormantShiftRow)", Editor::lfoHandleCenter(kFormantShiftRow), {387, 209}},
      {"envHandleCenter(kFormantGainRow)", Editor::envHandleCenter(kFormantGainRow), {400, 441}},
  };
  for (const auto& p : points) {
    SCOPED_TRACE(p.name);
    EXPECT_NEAR(p.got.x, p.base.x, 1e-3);
    EXPECT_NEAR(p.got.y, p.base.y, 1e-3);
  }
  // The fader is linear: 60 units take 89 px, so 6 units above 0 lie 6 * 89 / 60 = 8.9 px higher.
  // The function goes on past the top, so a caller that needs a limit has to apply it.
  EXPECT_FLOAT_EQ(Editor::outputFaderY(0), 248.5f);
  EXPECT_FLOAT_EQ(Editor::outputFaderY(-60), 248.5f + 89);
  EXPECT_FLOAT_EQ(Editor::outputFaderY(6), 248.5f - 8.9f) << "not clamped";
  EXPECT_EQ(Editor::vowelTravel(), 120);
  // 2.75 px of width for each px of name height: 27 * 2.75 = 74.25.
  EXPECT_EQ(editor::nameLetters(27), 74.25f);
  // The nodes sit on the display at their parameters' default frequencies.
  for (int row = 5; row <= 7; ++row) {
    // x depends on the default frequency and is only held to the display, from 30 to 30 + 646 =
    // 676. y is fixed at the display's middle, 66 + 100 / 2 = 116.
    const Point node = Editor::knobCenter(row);
    EXPECT_GT(node.x, 30);
    EXPECT_LT(node.x, 676);
    EXPECT_EQ(node.y, 116);
  }
  // Vowel's handles sit 6.5 px of the letter circle either side of 12 o'clock.
  const Point lfo = Editor::lfoHandleCenter(kVowelRow), env = Editor::envHandleCenter(kVowelRow);
  // An arc length divided by its radius is the angle in radians: 6.5 / 71.5 is about 0.091, which
  // puts the LFO handle near x = 346.5 and the envelope handle near 359.5, mirrored about the
  // ring's centre.
  EXPECT_NEAR(lfo.x, 353 - 71.5 * std::sin(6.5 / 71.5), 1e-3);
  EXPECT_NEAR(env.x, 353 + 71.5 * std::sin(6.5 / 71.5), 1e-3);
  EXPECT_NEAR(lfo.y, 325 - 71.5 * std::cos(6.5 / 71.5), 1e-3);
}

TEST_F(GeometryTest, FormantPartsByAngleAndRadius) {
  // 20 / 98 is about 0.204 radians, or 11.7 degrees.
  const double beforeMix = 20 / 98.0 * 180 / std::numbers::pi;  // 20 px of arc on the arc radius
  // The cases stand just inside and just outside each limit. By radius, the ring takes hits up to
  // 2 px beyond its edge, then comes a gap, then the arcs' band from 86 to 110, 12 px either side
  // of the arc at 98. By angle, the reach past an arc's end differs: 5 degrees past Shift's end
  // still hits, while Mix and Q reach 20 px of arc before their start, where their handles sit.
  const struct {
    const char* what;
    Point p;
    int part;
  } cases[] = {
      {"the ring's centre", {353, 325}, kVowelRow},
      {"2 px beyond the ring", onRing(100, 83.49), kVowelRow},
      {"in the gap", onRing(100, 84.5), -1},
      {"just before the arcs' band", onRing(0, 85.9), -1},
      {"the band's inner edge", onRing(0, 86), kFormantShiftRow},
      {"the band's outer edge", onRing(0, 110), kFormantShiftRow},
      {"beyond the band", onRing(0, 110.5), -1},
      {"12 o'clock", onRing(0, 98), kFormantShiftRow},
      {"Shift 5 degrees past its end", onRing(44.99, 98), kFormantShiftRow},
      {"Shift 6 degrees past its end, short of Q", onRing(46, 98), -1},
      {"3 o'clock", onRing(90, 98), kFormantQRow},
      {"Q's start", onRing(126, 98), kFormantQRow},
      {"Q 20 px of arc before its start", onRing(126 + beforeMix, 98), kFormantQRow},
      {"6 o'clock", onRing(180, 98), kFormantGainRow},
      {"Gain 5 degrees before its start", onRing(212.99, 98), kFormantGainRow},
      {"between Gain and Mix", onRing(214.5, 98), -1},
      {"9 o'clock", onRing(270, 98), kFormantMixRow},
      {"20 px of arc before Mix's start", onRing(234 - beforeMix, 98), kFormantMixRow},
      {"8 degrees past Mix's end", onRing(314, 98), -1},
      {"20 px past Mix's end: Shift's window", onRing(306 + beforeMix, 98), kFormantShiftRow},
      {"far away", {0, 0}, -1},
      {"NaN", {kNaN, 300}, -1},
  };
  // The part is compared by row, with -1 for no part. A NaN coordinate must give -1 and not fall
  // through to some row.
  for (const auto& c : cases) EXPECT_EQ(Editor::formantPartAt(c.p), c.part) << c.what;
}

TEST_F(GeometryTest, HitTestsAgreeWithWhatIsDrawn) {
  // Every point of an arc or the ring's track hit-tests as its own row.
  for (int row : {kFormantMixRow, kVowelRow, kFormantQRow, kFormantGainRow, kFormantShiftRow}) {
    // 101 points with both ends included, where a limit that is slightly too tight would show
    // first.
    for (int i = 0; i <= 100; ++i) {
      const float t = float(i) / 100;
      // ASSERT ends the test at the first miss; one wrong limit could otherwise print hundreds of
      // failures.
      ASSERT_EQ(Editor::formantPartAt(Editor::sliderPoint(row, t)), row) << row << " at " << t;
    }
  }
  // The handles of the arcs whose handles sit before their start are inside their boxes; those
  // beside the top and bottom arcs are in their strips; the boxes hold their whole arc.
  for (int row : {kFormantMixRow, kFormantQRow}) {
    // For these two arcs the box has to cover the handles as well as the arc, so a pointer on a
    // handle is also within the slider's bounds.
    const Rect box = Editor::sliderBounds(row);
    EXPECT_TRUE(inside(box, Editor::lfoHandleCenter(row))) << row;
    EXPECT_TRUE(inside(box, Editor::envHandleCenter(row))) << row;
  }
  for (int row : {kFormantMixRow, kFormantQRow, kFormantGainRow, kFormantShiftRow, kRepeatPitchRow,
                  kRepeatMixRow}) {
    const Rect box = Editor::sliderBounds(row);
    // Both ends and the middle are tried, since an arc bulges and its middle can leave a box that
    // holds both ends.
    for (float t : {0.0f, 0.5f, 1.0f})
      EXPECT_TRUE(inside(box, Editor::sliderPoint(row, t))) << row << " at " << t;
  }
  for (int row : {kFormantGainRow, kFormantShiftRow}) {
    // besideArcAt covers the strips that hold the handles of the top and bottom arcs, and returns
    // the row of the arc beside the point.
    EXPECT_EQ(Editor::besideArcAt(Editor::lfoHandleCenter(row)), row);
    EXPECT_EQ(Editor::besideArcAt(Editor::envHandleCenter(row)), row);
  }
  // The ring's centre lies in neither strip, so there is no row to return.
  EXPECT_EQ(Editor::besideArcAt({353, 325}), -1);
  // Repeat's handles sit above their slider's middle; the sliders run left to right.
  for (int row = kRepeatPitchRow; row <= kRepeatMixRow; ++row) {
    // A position of 2 is past the end and has to give the same point as 1, so the distance is the
    // slider's full length of 50 px and not 100.
    const Point low = Editor::sliderPoint(row, 0), high = Editor::sliderPoint(row, 2);
    EXPECT_FLOAT_EQ(high.x - low.x, 50) << "t is clamped";
    EXPECT_TRUE(inside(Editor::sliderBounds(row), Editor::lfoHandleCenter(row)));
  }
}

TEST_F(GeometryTest, StepCellsTileTheLane) {
  const Rect lane = Editor::vowelStepsBounds();
  // Four cells for each beat: 3.5 beats give 14. Zero, negative, infinite and NaN lengths fall
  // back to the 16 cells of a 4 beat pattern, so a host that reports no usable length still gets a
  // lane.
  const struct {
    double beats;
    int steps;  // cells of width above 0
  } cases[] = {{4, 16}, {3, 12}, {3.5, 14}, {7, 28}, {0, 16}, {kNaN, 16}, {-2, 16},
               {std::numeric_limits<double>::infinity(), 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.beats);
    float x = lane.x;
    int shown = 0;
    // Runs past the cells in use on purpose: the steps beyond the pattern must still have a place,
    // with no width, at the lane's right end.
    for (int i = 0; i < 48; ++i) {
      const Rect cell = Editor::vowelStepBounds(i, c.beats);
      // Each cell is compared with the end of the one before, so a gap or an overlap shows at the
      // cell where it begins.
      EXPECT_NEAR(cell.x, x, 1e-3) << "cell " << i << " starts where the last ended";
      x = cell.x + cell.width;
      if (cell.width > 0) ++shown;
      EXPECT_EQ(cell.y, 741);
      EXPECT_EQ(cell.height, 30);
    }
    // After the last cell the running x must be the lane's right edge; rounding must not leave a
    // strip uncovered.
    EXPECT_NEAR(x, lane.x + lane.width, 1e-3);
    EXPECT_EQ(shown, c.steps);
    // Equal cells, and the knob under a cell sits in its middle.
    const float width = Editor::vowelStepBounds(0, c.beats).width;
    // The last cell in use is as wide as the first, so no remainder is pushed into it.
    EXPECT_NEAR(Editor::vowelStepBounds(c.steps - 1, c.beats).width, width, 1e-3);
    const Rect knob = Editor::vowelStepKnobBounds(1, c.beats);
    // Cell 1 has its middle one and a half widths from the lane's left edge: for 4 beats, 28 + 1.5
    // * 40.625 = 88.9375.
    EXPECT_NEAR(knob.x + knob.width / 2, lane.x + 1.5f * width, 1e-3);
  }
  // Cells narrower than 6.25 px get no knob; the strip's last collapsed steps neither.
  EXPECT_EQ(Editor::vowelStepKnobBounds(0, 650.0 / 6.25 / 4 * 1.01), Rect{});
  // 650 / 6.25 is 104 cells, or 26 beats. One percent fewer beats makes the cells a little wider
  // than 6.25 px and the knob appears; one percent more, in the line above, makes them narrower
  // and it is gone.
  EXPECT_GT(Editor::vowelStepKnobBounds(0, 650.0 / 6.25 / 4 * 0.99).width, 0);
  // 3 beats have 12 steps, so step 13 has no width and gets an empty rectangle.
  EXPECT_EQ(Editor::vowelStepKnobBounds(13, 3), Rect{});
}

TEST_F(GeometryTest, CameraNote) {
  FakeController host;
  auto editor = makeEditor(host);
  using State = editor::EditorController::CameraState;
  // The note depends on the camera's state and, while it runs (3), on whether there is a shape:
  // without one the numbers are ignored, even when they are set. A state outside the known ones,
  // such as 7, gives no note.
  const struct {
    State state;
    const char* note;
  } cases[] = {
      {{0, false, 0, 0}, ""},
      {{1, false, 0, 0}, "Vowel follows your mouth"},
      {{2, false, 0, 0}, "Starting"},
      {{3, false, 0.5f, 0.5f}, "No face in view"},
      {{3, true, 0.425f, 0.375f}, "Open 43  Wide 38"},  // halves away from zero
      {{3, true, 0.124f, -0.125f}, "Open 12  Wide -13"},
      {{3, true, kNaN, std::numeric_limits<float>::infinity()}, "Open 0  Wide 0"},
      {{4, false, 0, 0}, "Not allowed by Linux"},
      {{5, false, 0, 0}, "No camera found"},
      {{6, false, 0, 0}, "Stopped. Turn off and on"},
      {{7, false, 0, 0}, ""},
  };
  for (const auto& c : cases) {
    // Set on the editor directly, without follow(), so only the wording is tested and not how the
    // state gets there.
    editor->cameraState = c.state;
    EXPECT_EQ(editor->cameraNote(), c.note) << c.state.state;
  }
  // The camera row follows the update row when there is one.
  EXPECT_EQ(editor->cameraRowBounds(), (Rect{24, 348, 142, 22}));
  // Set in by 10 px on both sides of the row: 24 + 10 = 34 and 142 - 20 = 122.
  EXPECT_EQ(editor->cameraNoteBounds(), (Rect{34, 367, 122, 15}));
  editor->newerVersion = "1.1";
  // The update row takes 22 px, so the camera row moves from 348 to 370 and does not cover it.
  EXPECT_EQ(editor->cameraRowBounds(), (Rect{24, 370, 142, 22}));
}

TEST_F(GeometryTest, TheNameButtonIsAsWideAsTheName) {
  FakeController host;
  auto editor = makeEditor(host);
  // The width is measured with the title font, which making the editor loads; without it the first
  // half would test the fallback.
  ASSERT_TRUE(editor->titleFont.has_value());
  const Rect withFont = Editor::themeButtonBounds();
  EXPECT_EQ(withFont.x, 20);
  EXPECT_EQ(withFont.y, 12);
  EXPECT_EQ(withFont.height, 38);
  // The button is at least as wide as the name's letters at their normal height, 74.25 px, plus 16
  // px. It may be wider when the measured title is.
  EXPECT_GE(withFont.width, 74.25f + 16);
  // A small name: the measured title decides, or 60 px without the title font.
  const float height = editor::kNameHeight;
  // The height can be changed for the whole process. At 8 the letters take only 8 * 2.75 = 22 px,
  // so some other width has to decide.
  editor::kNameHeight = 8;
  const float measured = Editor::themeButtonBounds().width;
  // More than 22 + 16 means that the measured title and not the letters set the width.
  EXPECT_GT(measured, 22 + 16);
  editor.reset();
  Editor::releaseFont();
  // With the font released there is nothing to measure, and 60 px stands in because it is more
  // than the letters' 22.
  EXPECT_EQ(Editor::themeButtonBounds().width, 60 + 16);
  // Put back for the other tests, which share the value. At this height the letters' 74.25 px
  // exceed the 60 and decide again, even without a font.
  editor::kNameHeight = height;
  EXPECT_EQ(Editor::themeButtonBounds().width, 74.25f + 16);
}

}  // namespace
}  // namespace editor_test
