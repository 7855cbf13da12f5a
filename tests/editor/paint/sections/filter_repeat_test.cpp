// The Filter card's Bite switch and mode pills, and the Repeat card's option pills, die and
// switch: which pill is chosen for a value, the pills' looks by hover and press, the teeth icon.
#include <algorithm>
#include <cmath>
#include <string>

#include "tests/editor/paint/sections/fixture.h"

namespace sections_test {
namespace {

// Sets parameter values, hover or press on the editor, paints one routine into the canvas, and
// reads the result back from the recorded shapes and labels. A state has to be set before the
// draw() that should show it, since draw() resets the canvas and clears the label records first.
// Shapes are recognised by place, size and colour, and the pointers to them lead into
// canvas.shapes, so they are used before the next paint.
class FilterRepeatTest : public SectionsTest {};

TEST_F(FilterRepeatTest, ModePillsChooseByRoundingAndClamp) {
  const struct {
    double value;
    // 1.5 rounds up to pill 2 and 0.49 down to pill 0, while 7 is held to the last pill. NaN has
    // no nearest pill and must still choose one, the first.
    int chosen;
  } cases[] = {{1.5, 2}, {-0.4, 0}, {7, 2}, {0.49, 0}, {1, 1}, {NAN, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    editor->values[index(params::FilterMode)] = c.value;
    draw([&] { editor->drawFilterModes(canvas); });
    for (int i = 0; i < 3; ++i) {
      const Rect rect = Editor::modeBounds(i);
      EXPECT_EQ(labelAt(rect), params::kFilterModeNames[size_t(i)]);
      // The face lies one unit inside the pill's bounds. faceAt takes the last box recorded there,
      // because whatever is painted later lies on top.
      const Shape* face = faceAt(rect.inset(1));
      ASSERT_NE(face, nullptr) << i;
      const bool chosen = i == c.chosen;
      EXPECT_TRUE(nearColor(fillOf(*face), chosen ? withAlpha(editor::kTeal, 0.16f) : editor::kPill))
          << i;
      EXPECT_TRUE(nearColor(strokeOf(*face),
                            chosen ? withAlpha(editor::kTeal, 0.85f) : editor::kPillEdge))
          << i;
      EXPECT_FLOAT_EQ(face->radii.x, 4);
    }
  }
}

TEST_F(FilterRepeatTest, BiteTeethKeepTheirMeasures) {
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on);
    editor->values[index(params::FilterBite)] = on ? 1 : 0;
    draw([&] { editor->drawFilterModes(canvas); });
    const Rect b = Editor::biteBounds();
    const Point c{b.x + b.width / 2, b.y + b.height / 2};
    // The icon is dark while the switch is on and faint while it is off. This colour is also what
    // tells its bars and teeth from the other shapes of the same paint.
    const Color icon = on ? withAlpha(editor::kWellBack, 0.85f) : editor::kFaintText;
    int bars = 0;
    for (const Shape& s : canvas.shapes) {
      if (kindOf(s) != ShapeKind::Box || !nearColor(fillOf(s), icon)) continue;
      const Rect r = rectOf(s);
      if (!near(r.width, 7.913043f) || !near(r.height, 0.7304348f)) continue;
      // 3.956522 is half the bar's width of 7.913043, so the bar is centred on the switch. The
      // corner radius below is likewise half the bar's height, which gives round ends.
      EXPECT_NEAR(r.x, c.x - 3.956522f, 1e-3f);
      EXPECT_NEAR(s.radii.x, 0.3652174f, 1e-4f);
      ++bars;
    }
    EXPECT_EQ(bars, 2);
    const auto teeth = ofKind(canvas, ShapeKind::Triangle);
    ASSERT_EQ(teeth.size(), 7u);
    for (const Shape* t : teeth) {
      // A tooth's base runs from box.x to box.z at height box.y, and box2 holds its tip.
      EXPECT_NEAR(t->box.z - t->box.x, 1.7652174f, 1e-4f);  // the base
      EXPECT_NEAR(std::fabs(t->box2.y - t->box.y), 1.8869563f, 1e-4f);  // the tip's reach
      EXPECT_TRUE(nearColor(fillOf(*t), icon));
    }
    // The upper four point down from the upper bar, the lower three up from the lower one.
    int down = 0;
    // Each comparison adds 0 or 1. As y grows downwards, a tip with the larger y points down; four
    // of the seven do, which leaves three pointing up.
    for (const Shape* t : teeth) down += t->box2.y > t->box.y;
    EXPECT_EQ(down, 4);
  }
}

TEST_F(FilterRepeatTest, RatePillsTripletAndPitchMode) {
  const struct {
    double rate, triplet, pitchMode;
    // The rate is rounded, then clamped: 2.5 gives pill 3, 4.6 rounds to 5 and is held to 4, and
    // -3 is held to 0. Triplet and Stretch switch on at exactly 0.5, so 0.49 and 0.4999 are still
    // off.
    int chosen;
    bool stretch;
  } cases[] = {{2.5, 0, 0.4999, 3, false},
               {4.6, 0.5, 0.5, 4, true},
               {-3, 1, 1, 0, true},
               {1, 0.49, 0, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    editor->values[index(params::RepeatRate)] = c.rate;
    editor->values[index(params::RepeatTriplet)] = c.triplet;
    editor->values[index(params::RepeatPitchMode)] = c.pitchMode;
    draw([&] { editor->drawRepeat(canvas); });
    const bool triplet = c.triplet >= 0.5;
    // Reads a pill as chosen by its faint orange fill. A missing face is reported by EXPECT_NE,
    // which lets the lambda go on, so the return tests the pointer again before using it;
    // ASSERT_NE cannot stand in a function that returns a value.
    const auto chosenAt = [&](Rect rect) {
      const Shape* face = faceAt(rect.inset(1));
      EXPECT_NE(face, nullptr);
      return face && nearColor(fillOf(*face), withAlpha(editor::kOrange, 0.16f));
    };
    for (int i = 0; i < 5; ++i) {
      // The triplet switch adds its T to all five rate labels, not just to the chosen one.
      EXPECT_EQ(labelAt(Editor::rateBounds(i)),
                std::string(params::kRateNames[size_t(i)]) + (triplet ? "T" : ""));
      EXPECT_EQ(chosenAt(Editor::rateBounds(i)), i == c.chosen) << i;
    }
    EXPECT_EQ(labelAt(Editor::repeatTripletBounds()), "Triplet");
    EXPECT_EQ(chosenAt(Editor::repeatTripletBounds()), triplet);
    EXPECT_EQ(chosenAt(Editor::repeatPitchModeBounds(0)), !c.stretch);
    EXPECT_EQ(chosenAt(Editor::repeatPitchModeBounds(1)), c.stretch);
    EXPECT_EQ(labelAt(Editor::repeatPitchModeBounds(1)), "Stretch");
  }
}

TEST_F(FilterRepeatTest, PillsLightOnHoverAloneAndTheDieAlsoWhenPressed) {
  const Rect pill = Editor::rateBounds(0), dice = Editor::repeatRandomizeBounds();
  // Rate 2 keeps pill 0 unchosen, as a chosen pill has an orange edge that would hide the change
  // from plain to hot.
  editor->values[index(params::RepeatRate)] = 2;
  const auto edgeAt = [&](Rect rect) { return strokeOf(*faceAt(rect.inset(1))); };
  // Edges on the Repeat card are expected at half strength. The chosen pill's 0.425 further down
  // is in the same way half of the 0.85 that the Filter pills use.
  const Color plain = withAlpha(editor::kPillEdge, 0.5f), hot = withAlpha(editor::kPillEdgeHot, 0.5f);

  draw([&] { editor->drawRepeat(canvas); });
  EXPECT_TRUE(nearColor(edgeAt(pill), plain));
  EXPECT_TRUE(nearColor(edgeAt(dice), plain));

  // Pressed but not hovered: the pill stays plain, the die lights.
  editor->controls.focusState(&editor->ratePills[0], true);
  draw([&] { editor->drawRepeat(canvas); });
  // Without proof that the press was registered, the plain edge checked next would say nothing
  // about pressed pills.
  ASSERT_NE(editor->controls.state(editor->ratePills[0]) & tarn::ui::Controls::kPressed, 0u);
  EXPECT_TRUE(nearColor(edgeAt(pill), plain));
  editor->controls.focusState(&editor->randomizeRepeatButton, true);
  draw([&] { editor->drawRepeat(canvas); });
  EXPECT_TRUE(nearColor(edgeAt(dice), hot));
  // The press is released here so that the checks below see hover alone.
  editor->controls.focusState(nullptr, false);

  // Hovered: the pill's edge turns hot, unless the pill is the chosen one.
  editor->controls.hovered = &editor->ratePills[0];
  draw([&] { editor->drawRepeat(canvas); });
  EXPECT_TRUE(nearColor(edgeAt(pill), hot));
  // Rate 0 makes the hovered pill the chosen one, and the orange edge must then win over the hot
  // one.
  editor->values[index(params::RepeatRate)] = 0;
  draw([&] { editor->drawRepeat(canvas); });
  EXPECT_TRUE(nearColor(edgeAt(pill), withAlpha(editor::kOrange, 0.425f)));
}

TEST_F(FilterRepeatTest, DieHasFivePipsInsideItsSquare) {
  draw([&] { editor->drawRepeat(canvas); });
  const Rect dice = Editor::repeatRandomizeBounds();
  const Point c{dice.x + dice.width / 2, dice.y + dice.height / 2};
  // The pips are 0.65 r in radius, about 0.642, and that size alone picks them out from the card's
  // other circles.
  const float r = 1.2f * 0.7f / 0.85f;
  int pips = 0;
  for (const Shape& s : canvas.shapes) {
    if (!isCircle(s) || !near(radiusOf(s), 0.65f * r, 1e-4f)) continue;
    const Point p = centreOf(s);
    // A pip is either level with the centre or 2.03 to one side, which is 2.9 x 0.7. With equal
    // distances across and down it can only sit at the centre or on a diagonal.
    EXPECT_TRUE(near(std::fabs(p.x - c.x), 0) || near(std::fabs(p.x - c.x), 2.03f));
    EXPECT_NEAR(std::fabs(p.x - c.x), std::fabs(p.y - c.y), 1e-4f);
    ++pips;
  }
  EXPECT_EQ(pips, 5);
}

// The header's Randomize button: 60 right of Undo, its die lit and an inner box while hovered
// or pressed.
TEST_F(FilterRepeatTest, HeaderRandomizeSitsBesideUndoAndLightsWhenHot) {
  draw([&] { editor->drawUndo(canvas); });
  // Undo's place is taken from its drawing, as the leftmost 26 wide box at y 17. The start value
  // is beyond any real position, so the assertion after the loop fails when no such box was
  // painted.
  float undo = 1e9f;
  for (const Shape& s : canvas.shapes) {
    const Rect r = rectOf(s);
    if (kindOf(s) == ShapeKind::Box && near(r.y, 17) && near(r.width, 26)) undo = std::min(undo, r.x);
  }
  ASSERT_LT(undo, 1e9f);
  const Rect box = editor->randomizeBounds();
  EXPECT_TRUE(nearRect(box, {undo + 60, 17, 26, 26}));
  const Point c{box.x + 13, box.y + 13};
  // The header's die is drawn at a scale of 0.85: a square of 11.05 a side, with pips of radius
  // 0.78.
  const float side = 13 * 0.85f, pip = 0.65f * 1.2f;
  // Unplaced, the control reads as disabled and never lights; list it where a bar would seat it.
  editor->controls.add(editor->randomizeButton, box);

  struct Case {
    const char* name;
    bool hover, press, hot;
  };
  for (const Case& k : {Case{"at rest", false, false, false}, Case{"hovered", true, false, true},
                        Case{"pressed", false, true, true}}) {
    SCOPED_TRACE(k.name);
    // Both hover and press are set anew for each case, to null where unused, so that nothing
    // carries over from the case before.
    editor->controls.hovered = k.hover ? &editor->randomizeButton : nullptr;
    editor->controls.focusState(k.press ? &editor->randomizeButton : nullptr, k.press);
    draw([&] { editor->drawRandomize(canvas); });
    const auto outer = boxesAt(box);
    ASSERT_EQ(outer.size(), 1u);
    EXPECT_TRUE(nearColor(strokeOf(*outer[0]), k.hot ? editor::kPillEdgeHot : editor::kPillEdge));
    // The inner box must be absent at rest, not just painted in another colour, so the count is
    // checked before its fill is read.
    const auto inner = boxesAt(box.inset(2));
    ASSERT_EQ(inner.size(), k.hot ? 1u : 0u);
    if (k.hot) EXPECT_TRUE(nearColor(fillOf(*inner[0]), editor::kButtonHot));

    const Color ink = k.hot ? editor::kText : editor::kDimText;
    const auto square = boxesAt({c.x - side / 2, c.y - side / 2, side, side});
    ASSERT_EQ(square.size(), 1u);
    EXPECT_TRUE(nearColor(fillOf(*square[0]), ink));
    int pips = 0;
    for (const Shape& s : canvas.shapes) {
      if (!isCircle(s) || !near(radiusOf(s), pip, 1e-4f)) continue;
      EXPECT_TRUE(nearColor(fillOf(s), ink));
      EXPECT_LE(std::fabs(centreOf(s).x - c.x), 2.9f * 0.85f + 1e-4f);
      ++pips;
    }
    EXPECT_EQ(pips, 5);
  }
  editor->controls.focusState(nullptr, false);
  editor->controls.hovered = nullptr;
}

}  // namespace
}  // namespace sections_test
