// The knob and slider painters with the base theme: what each records for hand-worked values,
// ranges, markers, drop highlights, thumbs, labels, value texts and knob faces.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "editor/editor_internal.h"
#include "editor/paint/paint.h"
#include "editor/theme/layout.h"
#include "engine/params.h"
#include "engine/value_text.h"
#include "tests/editor/fake_controller.h"
#include "tests/editor/paint/knobs/shapes.h"

namespace knobs_test {
namespace {

using editor::Editor;
using namespace editor::knob_rows;
using editor::withAlpha;
namespace params = formant::params;

// Degrees per radian, so an angle in degrees is divided by it before it goes to sin or cos.
constexpr float kDegrees = 180 / std::numbers::pi_v<float>;
// These are parameter indices, for `values` and `gestureParam`, not knob rows. A row has to go
// through `kKnobParam` first to become one.
constexpr int kCutoff = 0, kMixParam = params::kParamIndices[params::Mix];

// Angles run clockwise from straight up, since y grows downward: 0 gives (c.x, c.y - r) and 90
// gives (c.x + r, c.y). A dial position t turns into the angle 270 t - 135, so 0 lies at the lower
// left, 0.5 at the top and 1 at the lower right.
Point around(Point c, float r, float degrees) {
  return {c.x + r * std::sin(degrees / kDegrees), c.y - r * std::cos(degrees / kDegrees)};
}

// Each test gets a new editor and calls single painters into a canvas, then reads back the
// recorded shapes; nothing is rasterised. The shapes carry no names, so the helpers pick them out
// by radius, width and colour, and two parts sharing those would be confused.
class KnobsTest : public ::testing::Test {
 protected:
  // The theme is set through a static call and outlives a single editor, so it is chosen anew for
  // each test before the editor is built and before any colour is compared.
  void SetUp() override {
    Editor::useTheme(0);
    editor = editor_test::makeEditor(host);
    canvas.reset(706, 830);
  }

  // Knob row `row`'s value at t of its range (t may lie outside 0..1).
  void place(int row, double t) {
    // The value is written straight into `values` in the parameter's own units and is not clamped
    // here. With t = 1.7 it lies above the maximum, which is how the tests check that the painters
    // do the clamping.
    const int p = Editor::kKnobParam[size_t(row)];
    const params::ParamDef& def = params::kParams[size_t(p)];
    editor->values[size_t(p)] = def.min + t * (def.max - def.min);
  }
  // Depths are parameters of their own, stored as fractions of the target's range: 0.3 reaches 30
  // % of the way. The ceiling row has none, so it must not be passed here.
  void depths(int row, double lfo, double env) {
    editor->values[size_t(Editor::lfoIndex(row))] = lfo;
    editor->values[size_t(Editor::envIndex(row))] = env;
  }
  // The canvas is emptied first, so it holds one painter's shapes and counts can be exact.
  // Pointers into `canvas.shapes` last only until the next draw. `labelRecords` is not emptied
  // here; tests that count labels after more than one draw clear it themselves.
  template <typename F>
  const Canvas& draw(F&& painter) {
    canvas.reset(706, 830);
    painter();
    return canvas;
  }
  // The arcs of radius r (within 0.01).
  std::vector<ArcShape> arcsAt(float r) const {
    // A knob's arcs share a centre and differ in radius. For the large knob the track is at 24.5,
    // its glow at 23, the LFO's range at 29.5 and the envelope's at 32.5. Matches keep the order
    // they were recorded in, which some tests rely on.
    std::vector<ArcShape> out;
    for (const ArcShape& a : arcsOf(canvas))
      if (std::fabs(a.radius - r) < 0.01f) out.push_back(a);
    return out;
  }
  // The radius tells the parts apart: 20 or 12.5 for a knob's disc, 4.7 for its modulation marker,
  // 3 or 2.2 for its dot. The tolerance is tighter than for arcs.
  std::vector<CircleShape> circlesOfRadius(float r) const {
    std::vector<CircleShape> out;
    for (const CircleShape& c : circlesOf(canvas))
      if (std::fabs(c.radius - r) < 1e-3f) out.push_back(c);
    return out;
  }

  // The editor is built on this host, so the host is declared first: members are destroyed in
  // reverse order and the editor goes before it.
  editor_test::FakeController host;
  std::unique_ptr<Editor> editor;
  Canvas canvas;
};

// ---- Knobs ------------------------------------------------------------------------------------

TEST_F(KnobsTest, KnobDialsByRowAndValue) {
  // The value's place in its range: below and past the range give the nearer end.
  const struct {
    double t;
    float position;
  } values[] = {{0, 0}, {0.5, 0.5}, {1.7, 1}, {-0.4, 0}};
  // Row 0 is the large knob, 1 and 2 are small teal ones, and 17 is small and green, so both sizes
  // and both colours are covered.
  for (const int row : {0, 1, 2, 17}) {
    const bool large = row == 0;
    const float disc = large ? 20 : 12.5f, track = large ? 24.5f : 16.5f;
    const Color colour = row == 17 ? editor::kGreen : editor::kTeal;
    const Point c = Editor::knobCenter(row);
    for (const auto& v : values) {
      SCOPED_TRACE(testing::Message() << "row " << row << " t " << v.t);
      place(row, v.t);
      draw([&] { editor->drawKnob(canvas, row); });
      std::vector<ArcShape> value;
      int grooves = 0;
      for (const ArcShape& a : arcsAt(track)) {
        // The value arc lies on the same radius as the ring's own arcs, so it is known by its
        // width, solid paint and colour together. Whatever else is found there has to span the
        // full dial, from -135 over 270 degrees.
        if (a.width == editor::kTrackWidth && a.solidPaint && nearColor(a.fill, colour)) {
          value.push_back(a);
        } else {
          EXPECT_TRUE(sameAngle(a.start, -135) && std::fabs(a.sweep - 270) < 1e-3f) << "the ring";
          ++grooves;
        }
      }
      EXPECT_EQ(grooves, 2) << "the ring's edge and groove";
      ASSERT_EQ(arcsAt(track - 1.5f).size(), 1u) << "the ring's glow";
      EXPECT_FALSE(arcsAt(track - 1.5f)[0].solidPaint);
      if (v.position == 0) {
        EXPECT_TRUE(value.empty()) << "no value arc at 0";
      } else {
        ASSERT_EQ(value.size(), 1u);
        EXPECT_TRUE(sameAngle(value[0].start, -135));
        // Position 0.5 gives a sweep of 135 degrees. The value at t = 1.7 is held to position 1
        // and gives 270, not 459.
        EXPECT_NEAR(value[0].sweep, 270 * v.position, 1e-3);
        EXPECT_TRUE(value[0].roundCaps);
      }
      ASSERT_EQ(circlesOfRadius(disc).size(), 1u);
      EXPECT_TRUE(nearColor(circlesOfRadius(disc)[0].fill, editor::kDisc));
      const auto dot = circlesOfRadius(large ? 3 : 2.2f);
      ASSERT_EQ(dot.size(), 1u);
      // The dot sits at 0.6 of the disc's radius, 12 for the large knob and 7.5 for a small one,
      // at the angle where the value arc ends. At position 0.5 that is straight above the centre.
      EXPECT_TRUE(nearPoint(dot[0].centre, around(c, 0.6f * disc, 270 * v.position - 135)));
      EXPECT_TRUE(nearColor(dot[0].fill, colour));
    }
  }
}

// A quarter is the angle 270 x 0.25 - 135 = -67.5. From (91, 302) at radius 12 that gives x = 91 -
// 11.09 and y = 302 - 4.59. The screenshot test samples this same point for teal, so a change of
// the dial's geometry has to be carried into both.
TEST_F(KnobsTest, CutoffAtAQuarterHasItsDotWhereThePictureExpectsIt) {
  place(0, 0.25);
  draw([&] { editor->drawKnob(canvas, 0); });
  EXPECT_TRUE(nearPoint(Editor::knobCenter(kCutoffRow), {91, 302}));
  const auto dot = circlesOfRadius(3);
  ASSERT_EQ(dot.size(), 1u);
  EXPECT_TRUE(nearPoint(dot[0].centre, {79.91f, 297.41f}, 0.01f));
}

TEST_F(KnobsTest, KnobRangesAndTheMarker) {
  const struct {
    int row;
    double v, lfo, env;
    // The LFO swings both ways, so its range is v - depth to v + depth, while the envelope goes
    // one way, from v to v + depth. Both are cut to 0..1. In the first case 0.9 with depth 0.3
    // gives 0.6..1.2, cut to 0.6..1: an arc from 27 degrees over 108. In the last case 1.4 is held
    // to 1 before the depth is applied; otherwise the LFO's range would be 1.15..1.65 and vanish.
    float lfoFrom, lfoTo, envFrom, envTo;  // positions; from == to: no range
  } cases[] = {
      {0, 0.9, 0.3, 0, 0.6f, 1, 0, 0},          // clamped at the end
      {1, 0.5, 0, -0.4, 0, 0, 0.1f, 0.5f},      // an envelope going down: v - 0.4 .. v
      {2, 0.2, 0.5, 0.5, 0, 0.7f, 0.2f, 0.7f},  // both
      {2, 1.4, 0.25, 0.1, 0.75f, 1, 0, 0},      // past the range: the envelope's range is empty
  };
  for (const bool revealed : {false, true}) {
    for (const auto& k : cases) {
      SCOPED_TRACE(testing::Message() << "row " << k.row << " revealed " << revealed);
      place(k.row, k.v);
      depths(k.row, k.lfo, k.env);
      // Editing one of the knob's depths reveals its ranges: 2 wide and opaque instead of 1.2 wide
      // at 0.8 alpha. Both ranges are affected, although only the LFO's depth is edited here.
      editor->gestureParam = revealed ? Editor::lfoIndex(k.row) : -1;
      // These stand for what the two sources put out at the moment. They move the marker but not
      // the ranges, which show the whole reach of a depth.
      editor->shownLfo = 0.5f;
      editor->shownEnv = -0.25f;
      draw([&] { editor->drawKnob(canvas, k.row); });
      const float R = k.row == 0 ? 24.5f : 16.5f;
      const Point c = Editor::knobCenter(k.row);
      const auto expect = [&](float r, float from, float to, Color colour) {
        const auto arcs = arcsAt(r);
        // An empty range must record no arc at all, not one with a sweep of zero.
        if (from == to) {
          EXPECT_TRUE(arcs.empty()) << "radius " << r;
          return;
        }
        ASSERT_EQ(arcs.size(), 1u) << "radius " << r;
        EXPECT_TRUE(sameAngle(arcs[0].start, -135 + 270 * from));
        EXPECT_NEAR(arcs[0].sweep, 270 * (to - from), 1e-3);
        EXPECT_FLOAT_EQ(arcs[0].width, revealed ? 2 : 1.2f);
        EXPECT_TRUE(nearColor(arcs[0].fill, withAlpha(colour, revealed ? 1 : 0.8f)));
      };
      expect(R + 5, k.lfoFrom, k.lfoTo, editor::kGold);
      expect(R + 8, k.envFrom, k.envTo, editor::kPink);
      // The marker sits on the track at the modulated position (the value alone while edited).
      const auto marker = circlesOfRadius(4.7f);
      ASSERT_EQ(marker.size(), 1u);
      // The expected place comes from the editor's own function, so this checks only that the
      // marker follows it. The worked number after the loops checks the function itself.
      const float drawn = editor->drawnPosition(k.row);
      EXPECT_TRUE(nearPoint(marker[0].centre, around(c, R, 270 * drawn - 135)));
    }
  }
  // Row 2 at 0.2 with both depths, not edited: 0.2 + 0.5 x 0.5 - 0.25 x 0.5.
  editor->gestureParam = -1;
  // The source outputs of 0.5 and -0.25 are still set from the loop, and the sum depends on them.
  place(2, 0.2);
  depths(2, 0.5, 0.5);
  EXPECT_NEAR(editor->drawnPosition(kDriveRow), 0.325f, 1e-6);
}

TEST_F(KnobsTest, TheCeilingKnobNeverShowsModulation) {
  place(17, 0.5);
  depths(0, 0.5, 0.5);  // another row's depths change nothing here
  // A wire held right over the knob is the strongest case for a highlight, and still none may
  // appear, because the ceiling is no modulation target.
  editor->wireSource = 1;
  editor->wireEnd = Editor::knobCenter(kCeilingRow);
  draw([&] { editor->drawKnob(canvas, 17); });
  EXPECT_TRUE(arcsAt(16.5f + 5).empty());
  EXPECT_TRUE(arcsAt(16.5f + 8).empty());
  EXPECT_TRUE(circlesOfRadius(4.7f).empty()) << "no marker";
  // The envelope's wire is still being dragged, so a highlight on Mix would show up at this
  // offset.
  draw([&] { editor->drawMixKnob(canvas); });
  EXPECT_TRUE(arcsAt(16.5f + 8).empty()) << "nor does Mix";
}

TEST_F(KnobsTest, RowsOutsideTheTablesDrawNothing) {
  for (const int row : {-1, 18, 99}) {
    draw([&] { editor->drawKnob(canvas, row); });
    EXPECT_TRUE(canvas.shapes.empty()) << row;
  }
  // The list mixes rows outside the table with rows such as 0, 2 and 17 that belong to the knob
  // painter. The slider painter has to refuse those as well, not just check the bounds.
  for (const int row : {-1, 0, 2, 4, 5, 7, 17, 18}) {
    draw([&] { editor->drawSlider(canvas, row); });
    EXPECT_TRUE(canvas.shapes.empty()) << row;
  }
  for (const int face : {-1, 23}) {
    draw([&] { editor->drawFace(canvas, face, {100, 100}, true, 0.5f, editor::kTeal, false); });
    EXPECT_TRUE(canvas.shapes.empty()) << face;
  }
}

// ---- The dragged wire
// -----------------------------------------------------------------------------

TEST_F(KnobsTest, ADraggedWireHighlightsEveryTargetAndMoreTheOneUnderIt) {
  // Source 0 is the LFO, in gold on the inner ring, and 1 is the envelope, in pink on the outer
  // one. These are the same rings that carry their ranges.
  for (const int source : {1, 0}) {
    SCOPED_TRACE(source);
    const float offset = source == 0 ? 5 : 8;
    const Color wire = source == 0 ? editor::kGold : editor::kPink;
    editor->wireSource = source;
    editor->wireEnd = Editor::knobCenter(kResonanceRow);  // Res is the drop target
    ASSERT_EQ(editor->dropTarget(), kResonanceRow);
    for (const int row : {0, 1, 2}) {
      const float R = row == 0 ? 24.5f : 16.5f;
      const bool drop = row == 1;
      draw([&] { editor->drawKnob(canvas, row); });
      const auto ring = arcsAt(R + offset);
      ASSERT_EQ(ring.size(), 1u) << row;
      // The highlight goes all the way round, unlike the 270 degrees of the track. No depth is set
      // in this test, so no range shares the radius and the count of one holds.
      EXPECT_FLOAT_EQ(ring[0].sweep, 360);
      EXPECT_FLOAT_EQ(ring[0].width, drop ? 2.5f : 1.5f);
      EXPECT_TRUE(nearColor(ring[0].fill, withAlpha(wire, drop ? 0.95f : 0.3f)));
    }
    // Formant's arcs: the whole arc at offset 6 or 9.
    draw([&] { editor->drawSlider(canvas, 10); });
    // The formant arcs keep their rings one unit further out than the knobs do, at 6 and 9 instead
    // of 5 and 8. Res is still the drop target, so this arc gets only the faint highlight.
    const auto arc = arcsAt(editor::kArcRadius + (source == 0 ? 6 : 9));
    ASSERT_EQ(arc.size(), 1u);
    EXPECT_TRUE(sameAngle(arc[0].start, -40));
    EXPECT_NEAR(arc[0].sweep, 80, 1e-3);
    EXPECT_TRUE(nearColor(arc[0].fill, withAlpha(wire, 0.3f)));
    // Repeat's sliders: a ring round the track.
    editor->wireEnd = Editor::sliderPoint(kRepeatDecayRow, 0.5f);
    // Checked before drawing, because the bright and faint expectations below mean nothing if the
    // wire's end misses the Decay slider.
    ASSERT_EQ(editor->dropTarget(), kRepeatDecayRow);
    for (const int row : {13, 14}) {
      draw([&] { editor->drawSlider(canvas, row); });
      const Shape* ring = nullptr;
      for (const Shape& s : canvas.shapes)
        if (kindOf(s) == ShapeKind::Box && s.params.x == 1) ring = &s;
      ASSERT_NE(ring, nullptr) << row;
      // The sliders stand side by side from row 11 on, each a width plus a gap after the one
      // before. Row 11 begins at 28 and row 12 at 96.4, a step of 68.4, so row 13 begins at 164.8.
      const float x0 =
          editor::repeatSliderRow.left +
          float(row - 11) * (editor::repeatSliderRow.width + editor::repeatSliderRow.gap);
      EXPECT_TRUE(nearRect(rectOf(*ring), {x0 - 6, 643 - 6, 50 + 12, 4 + 12}));
      EXPECT_FLOAT_EQ(ring->radii.x, 7);
      // `box` and `box2` hold the half sizes of the outer and inner outlines, so their difference
      // is the ring's thickness on one side.
      EXPECT_NEAR(ring->box.z - ring->box2.z, row == 14 ? 2 : 1, 1e-4) << "the ring's width";
      EXPECT_TRUE(nearColor(fillOf(*ring), withAlpha(wire, row == 14 ? 0.95f : 0.3f)));
    }
  }
}

TEST_F(KnobsTest, WhileTheEnvelopesWireIsDraggedItsRangesAreFullAndTheLfosCalm) {
  place(0, 0.5);
  depths(0, 0.2, 0.3);
  editor->wireSource = 1;
  editor->wireEnd = {5, 5};  // over nothing
  draw([&] { editor->drawKnob(canvas, 0); });
  // The value 0.5 with an envelope depth of 0.3 gives a range from the top over 81 degrees. The
  // highlight lies on the same radius, so this list has two entries, the range recorded first.
  // Swapping the two in the painter would make the checks on `env[0]` look at the wrong arc.
  const auto lfo = arcsAt(24.5f + 5), env = arcsAt(24.5f + 8);
  ASSERT_EQ(lfo.size(), 1u);
  EXPECT_FLOAT_EQ(lfo[0].width, 1.2f);
  EXPECT_TRUE(nearColor(lfo[0].fill, withAlpha(editor::kGold, 0.8f)));
  ASSERT_EQ(env.size(), 2u) << "the range and the highlight";
  EXPECT_FLOAT_EQ(env[0].width, 2);
  EXPECT_TRUE(nearColor(env[0].fill, editor::kPink));
  // Revealed (the knob edited), the LFO's range is full too.
  editor->gestureParam = Editor::kKnobParam[kCutoffRow];
  // Here the knob's own parameter is edited, not a depth, and that reveals both ranges too.
  draw([&] { editor->drawKnob(canvas, 0); });
  EXPECT_FLOAT_EQ(arcsAt(24.5f + 5)[0].width, 2);
}

// ---- Sliders ----------------------------------------------------------------------------------

TEST_F(KnobsTest, RepeatSlidersTrackFillAndThumb) {
  const Color orange = editor::kOrange;
  // A fill is 3 high, and `box.w` is half the height, hence 1.5. That keeps the 4 high track out,
  // and the colour keeps out other boxes of the same height.
  const auto fills = [&] {
    std::vector<Rect> out;
    for (const Shape& s : canvas.shapes)
      if (kindOf(s) == ShapeKind::Box && s.box.w == 1.5f && nearColor(fillOf(s), orange))
        out.push_back(rectOf(s));
    return out;
  };
  // Size at its maximum: the track, the fill from the left and the thumb at the right end.
  place(12, 1);
  draw([&] { editor->drawSlider(canvas, 12); });
  bool track = false;
  for (const Shape& s : canvas.shapes)
    track = track || (kindOf(s) == ShapeKind::Box && nearRect(rectOf(s), {96.4f, 643, 50, 4}));
  EXPECT_TRUE(track);
  ASSERT_EQ(fills().size(), 1u);
  EXPECT_TRUE(nearRect(fills()[0], {96.4f, 643.5f, 50, 3}));
  ASSERT_EQ(circlesOfRadius(6.5f).size(), 1u);
  // The track runs from 96.4 for 50 units, so its end is at 146.4, and its middle line is at 643 +
  // 2. The screenshot test samples this point too.
  EXPECT_TRUE(nearPoint(circlesOfRadius(6.5f)[0].centre, {146.4f, 645}));
  EXPECT_TRUE(nearColor(circlesOfRadius(6.5f)[0].fill, editor::kDisc));
  ASSERT_EQ(circlesOfRadius(4.7f).size(), 1u);
  EXPECT_TRUE(nearColor(circlesOfRadius(4.7f)[0].fill, editor::kOrangeLight));
  EXPECT_TRUE(circlesOfRadius(9.5f).empty()) << "no halo while not hot";
  // Editing the slider's parameter makes it hot, which adds the halo round the thumb.
  editor->gestureParam = Editor::kKnobParam[kRepeatSizeRow];
  draw([&] { editor->drawSlider(canvas, 12); });
  ASSERT_EQ(circlesOfRadius(9.5f).size(), 1u);
  EXPECT_TRUE(nearColor(circlesOfRadius(9.5f)[0].fill, withAlpha(orange, 0.25f)));
  // The same slider is drawn again in the cases below, so the edit ends here to keep them in the
  // calm state.
  editor->gestureParam = -1;

  // Fills of half a pixel or less are not drawn; Pitch fills from its middle.
  const float x11 = 28;
  // Pitch starts at 28 and is 50 wide, so its middle is at 53. At t = 0.2 the value lies at 38,
  // and the fill runs from there to the middle, 15 wide. The rectangle always begins at the
  // smaller x, whichever way the value goes.
  const struct {
    int row;
    double t;
    bool fill;
    Rect rect;
  } cases[] = {
      {12, 0.004, false, {}},                       // 0.2 px
      {12, 0.012, true, {96.4f, 643.5f, 0.6f, 3}},  // 0.6 px
      {11, 0.5, false, {}},                         // 0 semitones
      {11, 0.505, false, {}},                       // 0.25 px
      {11, 1, true, {x11 + 25, 643.5f, 25, 3}},     // up
      {11, 0.2, true, {x11 + 10, 643.5f, 15, 3}},   // down
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "row " << k.row << " t " << k.t);
    place(k.row, k.t);
    draw([&] { editor->drawSlider(canvas, k.row); });
    const auto f = fills();
    ASSERT_EQ(f.size(), k.fill ? 1u : 0u);
    if (k.fill) EXPECT_TRUE(nearRect(f[0], k.rect));
  }
  // Pitch's centre tick.
  bool tick = false;
  // The canvas still holds the last case, which is a Pitch drawing. If a case for another row were
  // added at the end, the tick would not be found.
  for (const Shape& s : canvas.shapes)
    tick =
        tick || (kindOf(s) == ShapeKind::Line && nearPoint({s.box.x, s.box.y}, {x11 + 25, 638}) &&
                 nearPoint({s.box.z, s.box.w}, {x11 + 25, 641}) &&
                 nearColor(fillOf(s), editor::kFaintText));
  EXPECT_TRUE(tick);
}

TEST_F(KnobsTest, RepeatSliderModulationBars) {
  const float x = 96.4f;  // Size's track
  // At 0.5 on a track 50 wide the value lies at x + 25. An LFO depth of 0.2 reaches 10 units to
  // both sides, from 15 to 35; an envelope depth of -0.3 reaches 15 to the left only. In the last
  // case 0.9 would end at 70 and is cut at the track's end.
  const struct {
    double lfo, env;
    int lines;
    Point lfoFrom, lfoTo, envFrom, envTo;
  } cases[] = {
      {0.2, -0.3, 2, {x + 15, 651}, {x + 35, 651}, {x + 10, 654}, {x + 25, 654}},
      {0.004, 0, 0, {}, {}, {}, {}},  // 0.4 px
      {0, 0.9, 1, {}, {}, {x + 25, 654}, {x + 50, 654}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.lfo << " " << k.env);
    place(12, 0.5);
    depths(12, k.lfo, k.env);
    draw([&] { editor->drawSlider(canvas, 12); });
    std::vector<const Shape*> lines;
    for (const Shape& s : canvas.shapes)
      if (kindOf(s) == ShapeKind::Line) lines.push_back(&s);
    ASSERT_EQ(int(lines.size()), k.lines);
    for (const Shape* s : lines) {
      // The LFO's bar lies at y 651 and the envelope's at 654, so a limit of 652 tells them apart
      // whatever order they are drawn in.
      const bool lfo = s->box.y < 652;
      EXPECT_TRUE(nearPoint({s->box.x, s->box.y}, lfo ? k.lfoFrom : k.envFrom));
      EXPECT_TRUE(nearPoint({s->box.z, s->box.w}, lfo ? k.lfoTo : k.envTo));
      // `params.x` holds half the line's width.
      EXPECT_FLOAT_EQ(2 * s->params.x, 1.2f);
      EXPECT_TRUE(nearColor(fillOf(*s), withAlpha(lfo ? editor::kGold : editor::kPink, 0.8f)));
    }
  }
}

TEST_F(KnobsTest, FormantArcsValueRangesTicksAndThumbs) {
  // The sign of `sweep` gives the direction in which the value grows. Q goes from 126 back to 54
  // degrees. `beside` marks the arcs whose value is measured from the middle, Shift and Gain, and
  // only those carry a centre tick.
  const struct {
    int row;
    float start, sweep;
    bool beside;
  } arcs[] = {{10, -40, 80, true}, {3, 234, 72, false}, {8, 126, -72, false}, {9, 208, -56, true}};
  const Point centre = editor::ringCenter;
  const float r = editor::kArcRadius;
  for (const auto& a : arcs) {
    for (const float v : {0.0f, 0.5f, 1.0f}) {
      SCOPED_TRACE(testing::Message() << "row " << a.row << " v " << v);
      place(a.row, v);
      draw([&] { editor->drawSlider(canvas, a.row); });
      // The groove with its well, from the smaller angle.
      int wells = 0;
      for (const ArcShape& s : arcsAt(r)) {
        if (s.width == 8) {
          ++wells;
          // Recorded arcs have a positive sweep, so one that grows backwards starts at its far
          // end: Q's groove starts at 54 and sweeps 72.
          EXPECT_TRUE(sameAngle(s.start, std::min(a.start, a.start + a.sweep)));
          EXPECT_NEAR(s.sweep, std::abs(a.sweep), 1e-3);
        }
      }
      EXPECT_EQ(wells, 1);
      std::vector<ArcShape> value;
      for (const ArcShape& s : arcsAt(r))
        if (s.width == 3) value.push_back(s);
      const float from = a.beside ? 0.5f : 0;
      // The value arc spans from its origin to v. For Gain at 1 that is from 180 to 152 degrees,
      // recorded as starting at 152 with a sweep of 28. For Shift at 0.5 both ends meet and
      // nothing may be drawn.
      const float pa = a.start + a.sweep * std::min(from, v),
                  pb = a.start + a.sweep * std::max(from, v);
      if (std::abs(pb - pa) <= 0.3f) {
        EXPECT_TRUE(value.empty());
      } else {
        ASSERT_EQ(value.size(), 1u);
        EXPECT_TRUE(sameAngle(value[0].start, std::min(pa, pb)));
        EXPECT_NEAR(value[0].sweep, std::abs(pb - pa), 1e-3);
        EXPECT_TRUE(nearColor(value[0].fill, editor::kViolet));
      }
      int ticks = 0;
      for (const Shape& s : canvas.shapes)
        if (kindOf(s) == ShapeKind::Line) {
          ++ticks;
          const float m = a.start + a.sweep / 2;
          EXPECT_TRUE(nearPoint({s.box.x, s.box.y}, around(centre, r - 9, m)));
          EXPECT_TRUE(nearPoint({s.box.z, s.box.w}, around(centre, r - 5, m)));
        }
      EXPECT_EQ(ticks, a.beside ? 1 : 0);
      ASSERT_EQ(circlesOfRadius(7.5f).size(), 1u);
      // This compares with the function that places the thumb for the rest of the editor, so it
      // shows agreement only; the fixed point after the loops pins the actual place.
      EXPECT_TRUE(nearPoint(circlesOfRadius(7.5f)[0].centre, Editor::sliderPoint(a.row, v)));
    }
  }
  place(3, 1);
  draw([&] { editor->drawSlider(canvas, 3); });
  EXPECT_TRUE(nearPoint(circlesOfRadius(5.7f)[0].centre, {273.72f, 267.4f}, 0.01f))
      << "Formant Mix's thumb at its maximum";
  EXPECT_TRUE(nearColor(circlesOfRadius(5.7f)[0].fill, editor::kVioletLight));
}

TEST_F(KnobsTest, FormantArcRangesOnlyPastAThirdOfADegree) {
  place(10, 0.5);
  // Shift's arc is 80 degrees long. The LFO's range reaches both ways, so 0.0015 covers 2 x 0.0015
  // x 80 = 0.24 degrees and is dropped, while 0.002 covers 0.32 and is drawn. The envelope reaches
  // one way and needs twice the depth for the same length.
  const struct {
    double lfo, env;
    size_t lfoArcs, envArcs;
  } cases[] = {
      {0.0015, 0, 0, 0},  // 0.24 degrees
      {0.002, 0, 1, 0},   // 0.32
      {0, 0.003, 0, 0},   // 0.24
      {0, -0.004, 0, 1},  // 0.32
  };
  for (const auto& k : cases) {
    depths(10, k.lfo, k.env);
    draw([&] { editor->drawSlider(canvas, 10); });
    EXPECT_EQ(arcsAt(editor::kArcRadius + 6).size(), k.lfoArcs) << k.lfo;
    EXPECT_EQ(arcsAt(editor::kArcRadius + 9).size(), k.envArcs) << k.env;
  }
}

TEST_F(KnobsTest, ShiftIsNotHotWhileAnotherParameterIsEdited) {
  // Labels go into `labelRecords` as a box and a quoted text while this is on. The label tests
  // read them there instead of recognising glyphs.
  editor->overlayOn = true;
  editor->hoveredFormantPart = kFormantShiftRow;
  draw([&] { editor->drawSlider(canvas, 10); });
  EXPECT_EQ(circlesOfRadius(10.5f).size(), 1u) << "hovered: the halo";
  ASSERT_EQ(editor->labelRecords.size(), 1u);
  EXPECT_NE(editor->labelRecords[0].second, "\"Shift\"") << "and its value";
  editor->labelRecords.clear();
  // The pointer stays over Shift; only the edit of Cutoff is new. It must take away both the halo
  // and the value text, so that a drag passing over another control does not light it up.
  editor->gestureParam = kCutoff;
  draw([&] { editor->drawSlider(canvas, 10); });
  EXPECT_TRUE(circlesOfRadius(10.5f).empty());
  ASSERT_EQ(editor->labelRecords.size(), 1u);
  EXPECT_EQ(editor->labelRecords[0].second, "\"Shift\"");
}

TEST_F(KnobsTest, FormantArcLabelsBesideLeftAndRight) {
  editor->overlayOn = true;
  const Point c = editor::ringCenter;
  const float reach = editor::arcReach;
  const struct {
    int row;
    const char* name;
    float m;
    // The 80 wide box is centred on q above and below the ring (-40), ends at q on the left side
    // (-80) and begins at q on the right (0). The text therefore always grows away from the ring.
    float dx;  // the box's left from q.x
  } cases[] = {{10, "Shift", 0, -40}, {3, "Mix", 270, -80}, {8, "Q", 90, 0}, {9, "Gain", 180, -40}};
  for (const auto& k : cases) {
    editor->labelRecords.clear();
    draw([&] { editor->drawSlider(canvas, k.row); });
    const Point q = around(c, reach, k.m);
    ASSERT_EQ(editor->labelRecords.size(), 1u);
    EXPECT_EQ(editor->labelRecords[0].second, std::string("\"") + k.name + "\"");
    EXPECT_TRUE(nearRect(editor->labelRecords[0].first, {q.x + k.dx, q.y - 7.5f, 80, 15}))
        << k.name;
  }
  // Hot: the value in a 13-high box.
  editor->labelRecords.clear();
  editor->gestureParam = Editor::kKnobParam[kFormantQRow];
  draw([&] { editor->drawSlider(canvas, 8); });
  const Point q = around(c, reach, 90);
  EXPECT_TRUE(nearRect(editor->labelRecords[0].first, {q.x, q.y - 6.5f, 80, 13}));
}

// ---- Labels and value texts
// -----------------------------------------------------------------------

TEST_F(KnobsTest, ValueTexts) {
  const auto text = [&](int row, Color& colour, bool& handle) {
    // The buffer is left unset and then read up to its terminator, so `valueText` has to write one
    // even for a row it refuses.
    std::array<char, 32> buffer;
    handle = editor->valueText(row, buffer.data(), buffer.size(), colour);
    return std::string(buffer.data());
  };
  // The expected text comes from the shared formatter, so these checks follow a change of the
  // parameter's format without being edited.
  const auto plain = [&](int row) {
    const int p = Editor::kKnobParam[size_t(row)];
    std::array<char, 32> buffer;
    params::formatParam(params::kParams[size_t(p)].id, editor->values[size_t(p)], buffer.data(),
                        buffer.size(), false);
    return std::string(buffer.data());
  };
  const struct {
    int row;
    double lfo, env;
    // A depth being edited speaks even at 0, as "off". The envelope's text carries a sign because
    // its direction matters; the LFO swings both ways and shows none.
    int edited;        // 0 none, 1 the LFO depth, 2 the envelope depth
    const char* want;  // null: the plain value
    Color colour;
  } cases[] = {
      {0, 0, 0, 1, "lfo off", editor::kGoldLight},
      {0, 0.25, 0, 1, "lfo 25%", editor::kGoldLight},
      {1, 0, -0.4, 2, "env -40%", editor::kPinkLight},
      {1, 0, 0.4, 2, "env +40%", editor::kPinkLight},
      {12, 0.5, 0, 2, "env off", editor::kPinkLight},
      {2, 0.3, -0.2, 0, nullptr, editor::kValueText},  // nothing speaks
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.row);
    depths(k.row, k.lfo, k.env);
    editor->gestureParam = k.edited == 1   ? Editor::lfoIndex(k.row)
                           : k.edited == 2 ? Editor::envIndex(k.row)
                                           : -1;
    Color colour;
    bool handle = false;
    EXPECT_EQ(text(k.row, colour, handle), k.want ? k.want : plain(k.row));
    EXPECT_EQ(handle, k.want != nullptr);
    EXPECT_TRUE(nearColor(colour, k.colour));
  }
  editor->gestureParam = -1;

  // A hovered handle speaks while its depth is set; with both depths 0 the value shows.
  depths(2, 0.3, 0);
  editor->layout();
  editor->controls.hovered = &editor->lfoHandles[kDriveRow];
  Color colour;
  bool handle = false;
  EXPECT_EQ(text(2, colour, handle), "lfo 30%");
  // The pointer is still on the handle and only the depth has changed. A silent result therefore
  // comes from the zero depth, not from a lost hover.
  depths(2, 0, 0);
  EXPECT_EQ(text(2, colour, handle), plain(2));
  EXPECT_FALSE(handle);
  EXPECT_TRUE(nearColor(colour, editor::kValueText));

  EXPECT_EQ(text(17, colour, handle), plain(17)) << "the ceiling has no depths";
  for (const int row : {-1, 18}) {
    EXPECT_EQ(text(row, colour, handle), "");
    EXPECT_FALSE(handle);
  }
  // Four characters leave room for three and the terminator, so a longer text must be cut without
  // writing past the end.
  std::array<char, 4> small;
  editor->valueText(kCutoffRow, small.data(), small.size(), colour);
  EXPECT_EQ(std::string(small.data()).size(), 3u) << "cut to the buffer";
}

TEST_F(KnobsTest, KnobLabelsStayInsideTheirCard) {
  editor->overlayOn = true;
  const Rect f = editor::filterCard;
  const float s = editor::valueTextSize, small = editor::smallValueTextSize;
  const float n = editor::nameTextSize;
  const std::string longName(60, 'x');
  const struct {
    Point centre;
    bool large, showValue;
    const char* text;
    // Half the text's width is estimated as 0.3 x size x letters: 1.2 sizes for "1234" and 1.5 for
    // "Drive". The centre is kept that far plus 4 units from the card's sides. With 60 letters the
    // left limit passes the right one, and the left one wins, so the start of the text stays in
    // view.
    float x;  // the box's centre
  } cases[] = {
      {{f.x + 4, f.y + 100}, true, true, "1234", f.x + 4 + 1.2f * s},
      {{f.x + 4, f.y + 100}, false, true, "1234", f.x + 4 + 1.2f * small},
      {{f.x + 4, f.y + 100}, false, false, "Drive", f.x + 4 + 1.5f * n},
      {{f.x + f.width - 4, f.y + 100}, true, true, "1234", f.x + f.width - 4 - 1.2f * s},
      {{f.x + 75, f.y + 100}, true, true, "1234", f.x + 75},  // room enough
      {{f.x, f.y + 100}, true, true, "1234", f.x},            // on the edge: no card
      {{5, 5}, false, true, "1234", 5},                       // in no card
      {{f.x + 75, f.y + 100}, false, false, longName.c_str(), f.x + 4 + 0.3f * n * 60},  // lo>=hi
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    editor->labelRecords.clear();
    // A colour used by no theme entry checked here, so a match shows that the caller's colour was
    // passed on.
    const Color colour{0.2f, 0.9f, 0.4f, 1};
    draw([&] {
      editor->drawKnobLabel(canvas, k.centre, k.large, k.text, k.text, k.showValue, colour);
    });
    ASSERT_EQ(editor->labelRecords.size(), 1u);
    // The label's middle lies 41 below a large knob's centre and 33 below a small one's. Only x is
    // ever moved to fit the card.
    const float y = k.centre.y + (k.large ? 41 : 33);
    EXPECT_TRUE(nearRect(editor->labelRecords[0].first, {k.x - 40, y - 7.5f, 80, 15}, 1e-3f));
    // The glyphs in the value's colour, or the name's.
    const auto glyphs = ofKind(canvas, ShapeKind::Texture);
    ASSERT_FALSE(glyphs.empty());
    EXPECT_TRUE(nearColor(fillOf(*glyphs[0]), k.showValue ? colour : editor::kNameColor));
  }
}

TEST_F(KnobsTest, KnobsShowTheirValueWhileHotAndTheHandlesTextWhileItSpeaks) {
  editor->overlayOn = true;
  const auto shown = [&](int row) {
    editor->labelRecords.clear();
    draw([&] { editor->drawKnob(canvas, row); });
    // `at` throws when no label was recorded, which fails the test instead of reading past the
    // end. The canvas keeps this draw's glyphs for the colour checks that follow.
    return editor->labelRecords.at(0).second;
  };
  place(2, 0.5);
  EXPECT_EQ(shown(2), "\"Drive\"");
  editor->gestureParam = Editor::kKnobParam[kDriveRow];
  EXPECT_NE(shown(2), "\"Drive\"");
  const auto glyphs = ofKind(canvas, ShapeKind::Texture);
  ASSERT_FALSE(glyphs.empty());
  EXPECT_TRUE(nearColor(fillOf(*glyphs[0]), editor::kTealLight)) << "the light colour while hot";
  depths(2, 0, -0.4);
  // Editing the envelope's depth makes its handle speak, and its text and colour replace the
  // knob's own.
  editor->gestureParam = Editor::envIndex(kDriveRow);
  EXPECT_EQ(shown(2), "\"env -40%\"");
  const auto pink = ofKind(canvas, ShapeKind::Texture);
  ASSERT_FALSE(pink.empty());
  EXPECT_TRUE(nearColor(fillOf(*pink[0]), editor::kPinkLight));
}

TEST_F(KnobsTest, TheMixKnobShowsItsPercentageOnlyWhileHot) {
  editor->overlayOn = true;
  editor->values[size_t(kMixParam)] = 0.42;
  draw([&] { editor->drawMixKnob(canvas); });
  ASSERT_EQ(editor->labelRecords.size(), 1u);
  EXPECT_EQ(editor->labelRecords[0].second, "\"Mix\"");
  const auto value = arcsAt(16.5f);
  bool arc = false;
  // The ring shares this radius, so the value arc is picked out by width, length and colour. At
  // 0.42 it sweeps 113.4 degrees.
  for (const ArcShape& a : value)
    arc = arc || (a.width == editor::kTrackWidth && std::fabs(a.sweep - 270 * 0.42f) < 1e-3f &&
                  nearColor(a.fill, editor::kGreen));
  EXPECT_TRUE(arc);
  editor->labelRecords.clear();
  editor->gestureParam = kMixParam;
  draw([&] { editor->drawMixKnob(canvas); });
  EXPECT_EQ(editor->labelRecords.at(0).second, "\"42%\"");
  const auto glyphs = ofKind(canvas, ShapeKind::Texture);
  ASSERT_FALSE(glyphs.empty());
  EXPECT_TRUE(nearColor(fillOf(*glyphs[0]), editor::kGreenLight));
}

// ---- Knob faces
// -------------------------------------------------------------------------------------

TEST_F(KnobsTest, FacesFlatComingAndFromTheModel) {
  const Point c{91, 302};
  const float disc = 20;
  const struct {
    const char* name;
    // A flat face is expected only with no model and none on the way. While models are coming,
    // neither face is drawn; a knob model that is ready is shown even if others are still coming.
    bool model, coming;
    float fade;
    bool flat, cap;
  } cases[] = {
      {"flat", false, false, 1, true, false},
      {"coming", false, true, 1, false, false},
      {"model", true, false, 1, false, true},
      {"model fading in", true, false, 0.5f, false, true},
      {"model not yet faded in", true, false, 0, false, false},
      {"model while more are coming", true, true, 1, false, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    editor->knobModelReady = k.model;
    editor->modelsComing = k.coming;
    editor->modelFade = k.fade;
    // Clearing the record first makes what is read below the work of this draw and not of the case
    // before.
    editor->knobFaces[kVowelRow] = Editor::KnobFace();
    draw([&] { editor->drawFace(canvas, kVowelRow, c, true, 0.25f, editor::kTeal, true); });
    EXPECT_EQ(circlesOfRadius(disc).size(), k.flat ? 1u : 0u);
    if (k.flat) EXPECT_TRUE(nearColor(circlesOfRadius(disc)[0].fill, editor::kDiscHot));
    const auto caps = ofKind(canvas, ShapeKind::Preview);
    const auto shadows = ofKind(canvas, ShapeKind::Shadow);
    ASSERT_EQ(caps.size(), k.cap ? 1u : 0u);
    ASSERT_EQ(shadows.size(), k.cap ? 1u : 0u);
    const Editor::KnobFace& face = editor->knobFaces[kVowelRow];
    // The face is requested from the model as soon as it is ready, even at fade 0 where no cap is
    // drawn yet. The canvas and this record therefore differ in that case.
    EXPECT_EQ(face.shown, k.model ? 1 : 0);
    if (k.model) {
      EXPECT_FLOAT_EQ(face.angle, -67.5f);
      EXPECT_EQ(face.color, (std::array<float, 4>{editor::kTeal.red, editor::kTeal.green,
                                                  editor::kTeal.blue, editor::kTeal.alpha}));
      EXPECT_EQ(face.large, 1);
      EXPECT_EQ(face.lit, 1);
      EXPECT_EQ(face.size, 0);
    }
    if (!k.cap) continue;
    const Shape& shadow = *shadows[0];
    EXPECT_TRUE(nearColor(fillOf(shadow), withAlpha(editor::kDropShadow, 0.65f)));
    EXPECT_TRUE(nearPoint({shadow.box.x, shadow.box.y}, {c.x, c.y + 0.15f * disc}));
    // The shape stores sigma, which is half the blur: 0.4 x 20 = 8 gives 4.
    EXPECT_FLOAT_EQ(shadow.params.x, 0.2f * disc) << "blur 0.4 disc";
    EXPECT_FLOAT_EQ(shadow.radii.x, disc);
    EXPECT_FLOAT_EQ(opacityOf(canvas, shadow), k.fade);
    const Shape& cap = *caps[0];
    EXPECT_FLOAT_EQ(opacityOf(canvas, cap), k.fade);
    // The cap is a 48 unit square centred on the knob, so it begins at 91 - 24 and 302 - 24. It is
    // larger than the disc of radius 20.
    EXPECT_TRUE(nearRect({cap.quad.x, cap.quad.y, cap.quad.z, cap.quad.w}, {67, 278, 48, 48}));
    // Face 4's cell of the 240 x 368 picture: (192, 64).
    EXPECT_TRUE(nearRect({cap.uv.x, cap.uv.y, cap.uv.z - cap.uv.x, cap.uv.w - cap.uv.y},
                         {192.0f / 240, 64.0f / 368, 48.0f / 240, 48.0f / 368}, 1e-6f));
  }
}

TEST_F(KnobsTest, TheCapSitsOnWholeDevicePixelsUnderATranslation) {
  editor->knobModelReady = true;
  editor->modelFade = 1;
  const Point c{91.13f, 302.37f};
  for (const float scale : {1.2f, 2.4f}) {
    SCOPED_TRACE(scale);
    editor->setPixelScale(scale);
    // The helper `draw` would not do here, because its reset comes right before the painter and
    // leaves no place to push the transform.
    canvas.reset(706, 830);
    canvas.pushTransform(tarn::ui::Affine::translate(3.3f, 7.7f));
    editor->drawFace(canvas, Editor::kMixFace, c, false, 0.5f, editor::kGreen, false);
    const auto caps = ofKind(canvas, ShapeKind::Preview);
    ASSERT_EQ(caps.size(), 1u);
    const Shape& cap = *caps[0];
    // A translation is kept in `placement`, apart from the quad, so both count toward the device
    // position. At scale 1.2 the cap would fall at (67.13 + 3.3) x 1.2 = 84.516 and is moved to
    // 85, which makes `quad.x` about 67.53.
    const float x = (cap.quad.x + cap.placement.x) * scale,
                y = (cap.quad.y + cap.placement.y) * scale;
    EXPECT_NEAR(x, std::round(x), 2e-3);
    EXPECT_NEAR(y, std::round(y), 2e-3);
    // Rounding moves the cap by at most half a device pixel, which is 0.5 / scale in design units.
    // Its size must stay 48, or the picture would be resampled.
    EXPECT_NEAR(cap.quad.x, c.x - 24, 0.5f / scale);
    EXPECT_FLOAT_EQ(cap.quad.z, 48);
  }
  // Under a scale the cap is left where it falls.
  canvas.reset(706, 830);
  // The pixel scale set in the loop is still in force, so only the pushed scale explains why no
  // rounding happens here.
  canvas.pushTransform(tarn::ui::Affine::scale(1.5f, 1.5f, {0, 0}));
  editor->drawFace(canvas, Editor::kMixFace, c, false, 0.5f, editor::kGreen, false);
  const Shape& cap = *ofKind(canvas, ShapeKind::Preview).at(0);
  EXPECT_FLOAT_EQ(cap.quad.x, c.x - 24);
  EXPECT_FLOAT_EQ(cap.quad.y, c.y - 24);
}

TEST_F(KnobsTest, APaintShowsTheFacesOfTheKnobsItDrawsTheSameEachTime) {
  editor->knobModelReady = true;
  for (int row = 0; row < Editor::kTargetRows; ++row) depths(row, 0.3, -0.2);
  // Row 5 is not drawn by this paint, so its flag has to be cleared by the paint itself; otherwise
  // the model picture would keep a face nobody shows.
  editor->knobFaces[5].shown = 1;  // left from an earlier frame
  editor->paint(canvas, 706, 830);
  const auto first = editor->knobFaces;
  for (int i = 0; i <= 18; ++i) {
    const bool drawn = i <= 2 || i == 17 || i == 18;
    EXPECT_EQ(first[size_t(i)].shown, drawn ? 1 : 0) << i;
  }
  EXPECT_EQ(first[0].large, 1);
  EXPECT_EQ(first[1].large, 0);
  // Copies, because the second paint records into the same canvas.
  const std::vector<Shape> shapes = canvas.shapes;
  const std::vector<tarn::ui::Float4> data = canvas.data;
  editor->paint(canvas, 706, 830);
  EXPECT_TRUE(editor->knobFaces == first) << "an unchanged frame writes the same faces";
  // And records the same canvas.
  ASSERT_EQ(canvas.shapes.size(), shapes.size());
  for (size_t i = 0; i < shapes.size(); ++i) {
    // The fields are compared one by one, so a field added to `Shape` is not checked until it is
    // added here.
    const Shape &a = shapes[i], &b = canvas.shapes[i];
    const bool same = a.quad == b.quad && a.transform == b.transform &&
                      a.placement == b.placement && a.box == b.box && a.radii == b.radii &&
                      a.box2 == b.box2 && a.radii2 == b.radii2 && a.fill == b.fill &&
                      a.stroke == b.stroke && a.paint == b.paint && a.geometry == b.geometry &&
                      a.uv == b.uv && a.texture == b.texture && a.params == b.params;
    ASSERT_TRUE(same) << "shape " << i;
  }
  // The canvas keeps some of its values in this separate list, so two equal sets of shapes do not
  // yet prove an equal drawing.
  EXPECT_TRUE(canvas.data == data);
}

}  // namespace
}  // namespace knobs_test
