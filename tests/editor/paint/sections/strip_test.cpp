// The Repeat card's strip: its grid, slots and repeats, muted slots, level bars and playhead for
// hand-worked timings, including none, a heard beat just before the host's bar start and a bar of
// a quarter million beats.
#include <cmath>
#include <vector>

#include "tests/editor/paint/sections/fixture.h"

namespace sections_test {
namespace {

// Drives Editor::drawRepeatStrip with hand-set timing, parameters and scope columns, then reads
// back the recorded shapes. Nothing in a shape says what it stands for, so the helpers sort them
// by geometry: full-height lines by width and colour, slot boxes by their lane at the bottom,
// level bars by their 2.2 line width. Tests write the editor's state first, draw, and then query.
// The shape pointers the helpers return point into the canvas, so fetch them again after each
// draw.
class StripTest : public SectionsTest {
 protected:
  void SetUp() override {
    SectionsTest::SetUp();
    const Rect card = editor::repeatCard;
    box = {card.x + editor::kCardPadding, card.y + editor::kLowerScreensTop,
           editor::kRepeatCardWidth - 2 * editor::kCardPadding, editor::kRepeatStripHeight};
    editor->values[index(params::RepeatRate)] = 2;  // a slot a beat long
  }
  // Marks the timing as known, so a test that wants the strip without timing leaves this out.
  // `barStart` is the bar start the host reports, which may lie after the beat being heard.
  void heard(double beat, double barStart, double beatsPerBar = 4) {
    editor->timingKnown = true;
    editor->timing.beat = beat;
    editor->timing.transportBeat = barStart;
    editor->timing.beatsPerBar = beatsPerBar;
    editor->timing.tempo = 120;
  }
  void drawStrip() { draw([&] { editor->drawRepeatStrip(canvas); }); }

  // Lines spanning the box from top to bottom in `colour`'s hue.
  std::vector<const Shape*> verticals(Color colour, float width) const {
    std::vector<const Shape*> out;
    for (const Shape* s : ofKind(canvas, ShapeKind::Line)) {
      const Color c = fillOf(*s);
      if (near(lineWidth(*s), width) && near(lineFrom(*s).y, box.y) &&
          near(lineTo(*s).y, box.y + box.height) && nearColor({c.red, c.green, c.blue, 1},
                                                              withAlpha(colour, 1)))
        out.push_back(s);
    }
    return out;
  }
  // The slot lane's boxes, left to right as drawn.
  std::vector<const Shape*> slots() const {
    std::vector<const Shape*> out;
    for (const Shape& s : canvas.shapes)
      if (kindOf(s) == ShapeKind::Box && near(rectOf(s).y, box.y + box.height - 11) &&
          near(rectOf(s).height, 7))
        out.push_back(&s);
    return out;
  }
  std::vector<const Shape*> levelBars() const {
    std::vector<const Shape*> out;
    for (const Shape* s : ofKind(canvas, ShapeKind::Line))
      if (near(lineWidth(*s), 2.2f)) out.push_back(s);
    return out;
  }
  // Maps a beat counted from the bar's start to x: 0 is the box's left edge and `b` its right, so
  // beat 2.5 of 4 falls at five eighths of the width.
  float xAt(double beatInBar, double b = 4) const { return float(box.x + box.width * beatInBar / b); }

  Rect box;
};

TEST_F(StripTest, WithoutTimingTheBarStartsAtZeroWithNoPlayheadOrLevels) {
  editor->values[index(params::Repeat)] = 1;
  editor->lastScopeCount = 133;
  editor->scopePosition = 132;
  // Levels are loud on purpose: an absence of bars must come from the missing timing, not from
  // silence.
  for (auto& c : editor->scope) c.level = 0.5f;
  editor->timing.beatsPerBar = -3;  // not used without timing, and 4 anyway
  drawStrip();
  const auto grid = verticals(editor::kRepeatGrid, 1);
  ASSERT_EQ(grid.size(), 4u);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(lineFrom(*grid[size_t(k)]).x, xAt(k), 1e-3f);
  EXPECT_TRUE(verticals(editor::kRepeatPlayhead, 1.5f).empty());
  EXPECT_TRUE(levelBars().empty());
  EXPECT_EQ(slots().size(), 32u);  // each beat's slice and seven repeats at the defaults
}

TEST_F(StripTest, RepeatOffDrawsOnlyTheGridAndADimPlayhead) {
  heard(2.5, 0);
  // The slots come and go with Repeat while the grid stays, and the playhead's alpha halves from
  // 0.9 to 0.45 when it is off.
  for (const double repeat : {0.0, 1.0}) {
    editor->values[index(params::Repeat)] = repeat;
    drawStrip();
    EXPECT_EQ(verticals(editor::kRepeatGrid, 1).size(), 4u);
    EXPECT_EQ(slots().empty(), repeat == 0);
    const auto head = verticals(editor::kRepeatPlayhead, 1.5f);
    ASSERT_EQ(head.size(), 1u);
    EXPECT_NEAR(lineFrom(*head[0]).x, xAt(2.5), 1e-3f);
    EXPECT_NEAR(fillOf(*head[0]).alpha, repeat == 0 ? 0.45f : 0.9f, 1e-4f);
  }
}

TEST_F(StripTest, MutedSlotsAreGreyAtTheirShareOfAlpha) {
  heard(3.5, 0);
  editor->values[index(params::Repeat)] = 1;
  editor->values[index(params::RepeatChance)] = 1;
  // Slices 12..23 rest: the second beat's slot is muted.
  editor->values[index(params::RepeatPattern)] = double(((uint64_t{1} << 12) - 1) << 12);
  drawStrip();
  const Color o = editor::kOrange;
  // Luminance weights for linear red, green and blue: a muted slot keeps the orange's brightness
  // and loses its hue.
  const float grey = 0.2126f * o.red + 0.7152f * o.green + 0.0722f * o.blue;
  int muted = 0, plain = 0;
  for (const Shape* s : slots()) {
    const Color c = fillOf(*s);
    const float x = rectOf(*s).x;
    // Boxes are inset by half a pixel, so the muted beat's first box starts just after xAt(1) and
    // the next beat's just after xAt(2); strict bounds split them.
    if (x > xAt(1) && x < xAt(2)) {
      EXPECT_TRUE(nearColor({c.red, c.green, c.blue, 1}, {grey, grey, grey, 1}));
      // Alpha is checked only on the first box of a slot, the slice itself: 0.9 of the orange's,
      // times 0.45 when muted.
      if (near(x, xAt(1) + 0.5f)) {
        EXPECT_NEAR(c.alpha, o.alpha * 0.9f * 0.45f, 1e-4f);
      }
      ++muted;
    } else {
      EXPECT_TRUE(nearColor({c.red, c.green, c.blue, 1}, withAlpha(o, 1)));
      if (near(x, xAt(0) + 0.5f)) {
        EXPECT_NEAR(c.alpha, o.alpha * 0.9f, 1e-4f);
      }
      ++plain;
    }
  }
  EXPECT_GT(muted, 0);
  EXPECT_GT(plain, 0);
}

TEST_F(StripTest, TwoRepeatsLongerThanHalfTheSlotStopAtItsEnd) {
  heard(3.5, 0);
  editor->values[index(params::Repeat)] = 1;
  editor->values[index(params::RepeatRate)] = 0;  // 1/16: a quarter beat
  editor->values[index(params::RepeatCount)] = 2;
  editor->values[index(params::RepeatSize)] = 0.2;  // held to 0.8 of the slot: 0.2 beats
  drawStrip();
  const auto lane = slots();
  ASSERT_GE(lane.size(), 2u);
  // The first slot: its slice [0, 0.2) and one repeat cut at 0.25.
  EXPECT_NEAR(rectOf(*lane[0]).x, xAt(0) + 0.5f, 1e-3f);
  EXPECT_NEAR(rectOf(*lane[0]).x + rectOf(*lane[0]).width, xAt(0.2) - 0.5f, 1e-3f);
  // The repeat starts where the slice ends, at 0.2, and at full length would run to 0.4; the
  // slot's end cuts it to 0.05 beats. The half-pixel insets leave a one-pixel gap between the two.
  EXPECT_NEAR(rectOf(*lane[1]).x, xAt(0.2) + 0.5f, 1e-3f);
  EXPECT_NEAR(rectOf(*lane[1]).x + rectOf(*lane[1]).width, xAt(0.25) - 0.5f, 1e-3f);
  EXPECT_EQ(lane.size(), 32u);  // sixteen slots, each a slice and one repeat
}

TEST_F(StripTest, BeatJustBeforeTheHostsBarStartKeepsThePlayheadAtTheRightEnd) {
  // The heard beat lags the host, which has already moved on to the bar starting at 4. The strip
  // must show the bar from 0 to 4, with the playhead at 3.99 rather than wrapped to the left edge.
  heard(3.99, 4);
  drawStrip();
  const auto head = verticals(editor::kRepeatPlayhead, 1.5f);
  ASSERT_EQ(head.size(), 1u);
  EXPECT_NEAR(lineFrom(*head[0]).x, xAt(3.99), 1e-3f);
  EXPECT_EQ(verticals(editor::kRepeatGrid, 1).size(), 4u);  // one bar walked, not two
}

TEST_F(StripTest, HugeOrBrokenTimingsRecordABoundedFrame) {
  editor->values[index(params::Repeat)] = 1;
  editor->lastScopeCount = 133;
  editor->scopePosition = 132;
  const struct {
    double beat, barStart, beatsPerBar;
    bool playhead;
  } cases[] = {{100000, 0, 262140, true},
               {NAN, 0, 4, false},
               {1, INFINITY, 4, false},
               {1, 0, INFINITY, true},
               {1e300, 0, 4, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.beatsPerBar);
    heard(c.beat, c.barStart, c.beatsPerBar);
    drawStrip();
    // With 262140 beats in the bar, even one shape a beat would go far past this limit.
    EXPECT_LT(canvas.shapes.size(), 1500u);
    EXPECT_EQ(verticals(editor::kRepeatPlayhead, 1.5f).size(), c.playhead ? 1u : 0u);
  }
}

TEST_F(StripTest, LevelBarsStandWhereAndHowTheirColumnsWereHeard) {
  heard(2, 0);
  editor->values[index(params::Repeat)] = 1;
  editor->lastScopeCount = 1000;
  editor->scopePosition = 999;  // the newest column heard
  for (auto& c : editor->scope) c = {0, false};
  // The scope runs oldest first and ends at index 132, so with 1000 columns counted scope[n] is
  // column 867 + n. The three set here cover the flagged colour, a level above 1 and a level of
  // exactly 1; the rest are silent.
  editor->scope[132] = {0.5f, true};
  editor->scope[131] = {2, false};
  editor->scope[130] = {1, false};
  drawStrip();
  const auto bars = levelBars();
  ASSERT_EQ(bars.size(), 60u);  // a bar of four beats is 60 columns
  // The bars' area starts 4 below the box's top and ends 15 above its bottom, 4 clear of the slot
  // lane. Bars grow both ways from its middle, and a full one covers three quarters of its height.
  const float h = box.height, mid = box.y + 4 + (h - 19) / 2;
  const float full = (h - 19) * 0.375f;
  // Half heights follow level to the power 0.7, capped at level 1, so 2 stands no taller than 1
  // but turns pink. Silence still draws a half height of 1.
  const struct {
    size_t n;
    float half;
    Color colour;
  } want[] = {{132, full * std::pow(0.5f, 0.7f), editor::kOrange},
              {131, full, editor::kPink},
              {130, full, editor::kRepeatPlayed},
              {100, 1, editor::kRepeatPlayed}};
  for (const auto& w : want) {
    SCOPED_TRACE(w.n);
    // Age in beats at the column's centre, a column being 1/15 beat. Column 132 is half a column
    // old, 0.033 beats, and stands at 1.967. Column 100 is 32.5 columns old, 2.167 beats, so 2 -
    // 2.167 + 4 wraps it to 3.833, right of the playhead.
    const double age = (8.0 / 120) * (1000 - (867 + double(w.n) + 0.5));
    const float x = xAt(std::fmod(2 - age + 4, 4));
    const Shape* bar = nullptr;
    for (const Shape* s : bars)
      if (near(lineFrom(*s).x, x)) bar = s;
    ASSERT_NE(bar, nullptr);
    EXPECT_NEAR(lineFrom(*bar).y, mid - w.half, 1e-3f);
    EXPECT_NEAR(lineTo(*bar).y, mid + w.half, 1e-3f);
    const Color c = fillOf(*bar);
    EXPECT_TRUE(nearColor({c.red, c.green, c.blue, 1}, withAlpha(w.colour, 1)));
    // Bars fade with age, from 0.45 of the colour's alpha when new towards 0.35 of that a whole
    // bar back; column 100 comes to about 0.29.
    EXPECT_NEAR(c.alpha, w.colour.alpha * float((0.35 + 0.65 * (1 - age / 4)) * 0.45), 1e-4f);
    EXPECT_TRUE(roundCaps(*bar));
  }
}

}  // namespace
}  // namespace sections_test
