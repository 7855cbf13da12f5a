// The Sequencer card: cells by beats per bar, the dot matrix's measures, letters, marks and
// empty steps, the playhead and lit step, dimming, bars in narrow cells, the step knobs' faces.
#include <cmath>
#include <vector>

#include "tests/editor/paint/sections/fixture.h"

namespace sections_test {
namespace {

// Packs codes (3 bits a step) or octave moves (2 bits a step) from step 0 on.
double packed(std::initializer_list<int> codes, int bits) {
  uint64_t v = 0;
  int s = 0;
  for (const int c : codes) v |= uint64_t(c) << (bits * s++);
  return double(v);
}

class StepsTest : public SectionsTest {
 protected:
  void bar(double beatsPerBar, double beat = NAN) {
    editor->timingKnown = std::isfinite(beat) || beatsPerBar != 4;
    editor->timing.beatsPerBar = beatsPerBar;
    editor->timing.beat = beat;
    editor->timing.transportBeat = 0;
  }
  void drawSteps() { draw([&] { editor->drawVowelSteps(canvas); }); }
  // The cells' screens: the kScreenBack boxes on the lane, left to right.
  std::vector<Rect> cells() const {
    std::vector<Rect> out;
    const Rect lane = editor::vowelStepsStrip;
    for (const Shape& s : canvas.shapes)
      if (kindOf(s) == ShapeKind::Box && !isCircle(s) && nearColor(fillOf(s), editor::kScreenBack) &&
          near(rectOf(s).y, lane.y) && near(rectOf(s).height, lane.height))
        out.push_back(rectOf(s));
    return out;
  }
  std::vector<const Shape*> dots(Color colour) const {
    std::vector<const Shape*> out;
    for (const Shape& s : canvas.shapes)
      if (isCircle(s) && nearColor(fillOf(s), colour)) out.push_back(&s);
    return out;
  }
  Color letter() const { return withAlpha(editor::kVioletLight, 0.75f); }
  Color lit() const {
    return withAlpha(Color::mix(editor::kVioletLight, {1, 1, 1, 1}, 0.7f), 1);
  }
};

TEST_F(StepsTest, CellsFollowTheBeatsPerBar) {
  const struct {
    double b;
    size_t cells;  // 0: one screen, no cells
  } cases[] = {{4, 16}, {3, 12}, {7, 28}, {3.5, 14}, {2.3, 10}, {8, 32}, {64, 256},
               {1e9, 0}, {NAN, 16}, {-2, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.b);
    bar(c.b);
    drawSteps();
    const auto got = cells();
    if (c.cells == 0) {  // the one screen over the lane
      ASSERT_EQ(got.size(), 1u);
      EXPECT_TRUE(nearRect(got[0], editor::vowelStepsStrip));
      continue;
    }
    ASSERT_EQ(got.size(), c.cells);
    if (c.b == 2.3) {
      EXPECT_LT(got.back().width, got.front().width);  // the last one narrower
    }
  }
}

TEST_F(StepsTest, DefaultCellHoldsANineByNineGridWithTheLetterAndMark) {
  bar(4);
  // Step 0: A an octave up; step 1 empty; step 2: code 6, drawn empty.
  editor->values[index(params::VowelSteps)] = packed({1, 0, 6}, 3);
  editor->values[index(params::VowelStepOctaves)] = packed({1}, 2);
  drawSteps();
  const auto got = cells();
  ASSERT_EQ(got.size(), 16u);
  EXPECT_NEAR(got[0].width, 32.625f, 1e-3f);
  const Rect c0 = got[0];
  const float Z = 3.625f, left = c0.x + (c0.width - 8 * Z) / 2;
  const float top = editor::vowelStepsStrip.y + (editor::vowelStepsStrip.height - 8 * Z) / 2;
  // Every dot of the first cell's grid: 81 plain ones at radius 0.372 Z.
  int grid = 0;
  const Color base = Color::mix(editor::kScreenBack, {1, 1, 1, 1}, 0.049f);
  for (const Shape* d : dots(base))
    if (centreOf(*d).x < c0.x + c0.width && near(radiusOf(*d), 0.372f * Z, 1e-4f)) ++grid;
  EXPECT_EQ(grid, 81);
  // The letter A: columns 2-6, rows 1-7 (no playhead: the "other" letter colour).
  const char* rows[] = {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"};
  int want = 0;
  for (const char* r : rows)
    for (int k = 0; k < 5; ++k) want += r[k] == '#';
  const auto letters = dots(letter());
  EXPECT_EQ(int(letters.size()), want);
  for (const Shape* d : letters) {
    const int col = int(std::lround((centreOf(*d).x - left) / Z));
    const int row = int(std::lround((centreOf(*d).y - top) / Z));
    ASSERT_TRUE(col >= 2 && col <= 6 && row >= 1 && row <= 7) << col << "," << row;
    EXPECT_EQ(rows[row - 1][col - 2], '#');
  }
  // The up mark: column 8, rows 1 and 2.
  const auto marks = dots(withAlpha(editor::kOrangeLight, 0.85f));
  ASSERT_EQ(marks.size(), 2u);
  for (const Shape* d : marks) EXPECT_NEAR(centreOf(*d).x, left + 8 * Z, 1e-3f);
  // Empty steps, codes 6 and 7 too: a centre dot each (fourteen of the sixteen).
  EXPECT_EQ(dots(withAlpha(editor::kVioletLight, 0.3f)).size(), 15u);
}

TEST_F(StepsTest, PlayheadLightsTheLastVowelWrappingBack) {
  // Vowels on steps 3 and 12; the playhead on step 1 lights step 12, wrapping back.
  editor->values[index(params::VowelSteps)] = packed({0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 5}, 3);
  bar(4, 0.3);
  drawSteps();
  const auto lights = dots(lit());
  ASSERT_FALSE(lights.empty());
  const auto got = cells();
  for (const Shape* d : lights) EXPECT_GT(centreOf(*d).x, got[12].x);
  const Color play = Color::mix(Color::mix(editor::kScreenBack, {1, 1, 1, 1}, 0.049f),
                                editor::kVioletLight, 0.14f);
  for (const Shape* d : dots(play)) {
    EXPECT_GT(centreOf(*d).x, got[1].x);
    EXPECT_LT(centreOf(*d).x, got[2].x);
  }
  EXPECT_EQ(dots(play).size(), 81u);

  // No vowels: no playhead while the host plays.
  editor->values[index(params::VowelSteps)] = 0;
  drawSteps();
  EXPECT_TRUE(dots(play).empty());
  // A beat that is not finite: none either.
  editor->values[index(params::VowelSteps)] = packed({1}, 3);
  bar(4, INFINITY);
  editor->timingKnown = true;
  drawSteps();
  EXPECT_TRUE(dots(play).empty());
}

TEST_F(StepsTest, BypassHalvesEverything) {
  editor->values[index(params::VowelSteps)] = packed({1}, 3);
  editor->values[index(params::VowelStepOctaves)] = packed({2}, 2);
  bar(4, 0.1);
  for (const params::ParamId off : {params::FormantBypass, params::VowelStepsBypass}) {
    editor->values[index(params::FormantBypass)] = 0;
    editor->values[index(params::VowelStepsBypass)] = 0;
    editor->values[index(off)] = 1;
    drawSteps();
    EXPECT_FALSE(dots(withAlpha(editor::kVioletLight, 0.75f * 0.5f)).empty());
    EXPECT_EQ(dots(withAlpha(editor::kTealLight, 0.85f * 0.5f)).size(), 2u);
    EXPECT_EQ(dots(withAlpha(editor::kVioletLight, 0.3f * 0.5f)).size(), 15u);
    EXPECT_TRUE(dots(lit()).empty());  // no playhead, no lit step
  }
}

TEST_F(StepsTest, NarrowCellsShowBarsByVowel) {
  bar(16);  // 64 cells about 10 wide: a dot pitch under 1
  editor->values[index(params::VowelSteps)] = packed({1, 5}, 3);
  drawSteps();
  const auto got = cells();
  ASSERT_EQ(got.size(), 64u);
  const float h = editor::vowelStepsStrip.height;
  std::vector<float> heights;
  for (const Shape& s : canvas.shapes)
    if (kindOf(s) == ShapeKind::Box && nearColor(fillOf(s), letter())) heights.push_back(rectOf(s).height);
  // Steps 0 and 1 and their repeats at 16 and 17, 32 and 33, 48 and 49.
  ASSERT_EQ(heights.size(), 8u);
  EXPECT_NEAR(heights[0], (h - 4) / 5, 1e-3f);
  EXPECT_NEAR(heights[1], h - 4, 1e-3f);
}

class StepKnobsTest : public StepsTest {
 protected:
  std::vector<const Shape*> pointers() const {
    std::vector<const Shape*> out;
    for (const Shape* s : ofKind(canvas, ShapeKind::Line)) out.push_back(s);
    return out;
  }
};

TEST_F(StepKnobsTest, FlatKnobsPointByOctaveAndFacesFollowDirection) {
  editor->values[index(params::VowelStepOctaves)] = packed({1, 2, 0}, 2);
  bar(4);
  draw([&] { editor->drawStepKnobs(canvas); });
  const auto lines = pointers();
  ASSERT_EQ(lines.size(), 16u);
  const auto angle = [](const Shape* s) {
    return std::atan2(lineTo(*s).x - lineFrom(*s).x, -(lineTo(*s).y - lineFrom(*s).y)) * 180 /
           3.14159265f;
  };
  EXPECT_NEAR(angle(lines[0]), 50, 1e-2f);
  EXPECT_NEAR(angle(lines[1]), -50, 1e-2f);
  EXPECT_NEAR(angle(lines[2]), 0, 1e-2f);

  // With the knob model: faces 19-21 written, and 22 for the hot step by its direction.
  editor->knobModelReady = true;
  editor->stepKnobDrag = 1;
  draw([&] { editor->drawStepKnobs(canvas); });
  EXPECT_FLOAT_EQ(editor->knobFaces[Editor::kStepFace - 1].angle, -50);
  EXPECT_FLOAT_EQ(editor->knobFaces[Editor::kStepFace].angle, 0);
  EXPECT_FLOAT_EQ(editor->knobFaces[Editor::kStepFace + 1].angle, 50);
  EXPECT_FLOAT_EQ(editor->knobFaces[Editor::kHotStepFace].angle, -50);
  EXPECT_EQ(editor->knobFaces[Editor::kHotStepFace].lit, 1);
  EXPECT_FLOAT_EQ(editor->knobFaces[Editor::kStepFace - 1].size, 8);
  editor->stepKnobDrag = -1;
  editor->knobModelReady = false;

  // Cells under 6.25 px: no knobs at all.
  bar(28);
  draw([&] { editor->drawStepKnobs(canvas); });
  EXPECT_TRUE(canvas.shapes.empty());
}

}  // namespace
}  // namespace sections_test
