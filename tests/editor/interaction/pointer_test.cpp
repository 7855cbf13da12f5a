// Pointer dispatch: event scripts at layout points against the controller's call log, the mirror
// and the editor's state. The depth-handle click, the reset gesture, the fine drag, the wire's drop,
// the peak nodes' ties, the grip, the hover state and the queries of what lies under a point.
#include <cmath>
#include <limits>

#include "tests/editor/interaction/support.h"

namespace interaction_test {
namespace {

// Plays scripted presses, drags and queries at layout points and checks the result in three
// places: the controller's call log, the parameter values and the editor's own fields. The
// pointer's first argument is the phase: 0 press, 1 move, 2 release, 3 cancel. Taking the log
// hands over the calls since the last take and leaves it empty, so a take also separates one step
// from the next. A field set by hand, such as an open menu or a turned card, is followed by a
// layout before the pointer is sent, so that hit testing sees it. Expected edit lines are built
// with %g and compared as exact text.
std::string edit(int index, double v) {
  char text[64];
  std::snprintf(text, sizeof(text), "edit %d %g", index, v);
  return text;
}

TEST_F(Interaction, AClickOnADepthHandleRemovesItsModulation) {
  const int depth = Editor::lfoIndex(kResonanceRow);  // Resonance's LFO depth
  const struct {
    float travel;
    bool removed;
  } cases[] = {{0, true}, {3, true}, {4, false}};
  // The travel cases bracket the limit between click and drag: 3 units up still removes the
  // modulation, 4 units drag it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.travel);
    // The depth has to be nonzero before the editor is made, because a handle at depth 0 is not
    // laid out and the hit test below would find nothing.
    host.sound[size_t(depth)] = 0.5;
    make();
    const Point h = Editor::handleCenter(kResonanceRow, 0);
    ASSERT_EQ(e().controls.hitControl(h.x, h.y), &e().lfoHandles[kResonanceRow]);
    run({{0, h}, {1, {h.x, h.y - c.travel}}, {2, {h.x, h.y - c.travel}}});
    const Calls calls = host.take();
    // This stops the test here when the log is empty, since front and back of an empty list are
    // undefined.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "beginEdit " + std::to_string(depth));
    EXPECT_EQ(calls.back(), "endEdit " + std::to_string(depth));
    EXPECT_EQ(e().depthClickRemoved, c.removed);
    if (c.removed) {
      EXPECT_EQ(calls, (Calls{"beginEdit " + std::to_string(depth), edit(depth, 0),
                              "endEdit " + std::to_string(depth)}))
          << "one step";
      EXPECT_EQ(value(params::ResonanceLfo), 0);
      EXPECT_EQ(e().controls.item(&e().lfoHandles[kResonanceRow]), nullptr) << "the handle is gone";
      // The double click that follows takes the second click and resets nothing.
      EXPECT_TRUE(e().doubleClick(h.x, h.y));
      EXPECT_EQ(host.take(), Calls{});
    } else {
      // One unit of travel is 1/200, so 4 units give 0.5 + 0.02 = 0.52. The travel counts from the
      // press itself; the units below the click limit are not lost.
      EXPECT_NEAR(value(params::ResonanceLfo), 0.5 + 4.0 / 200, 1e-6) << "dragged, not removed";
    }
  }
}

TEST_F(Interaction, CommandOrOptionPutsBack) {
  const int cutoff = index(params::Cutoff);
  sound(params::Cutoff, 0.2);
  const Point knob = Editor::knobCenter(kCutoffRow);
  for (unsigned modifier : {kCommand, kOption}) {
    sound(params::Cutoff, 0.2);
    click(knob, modifier);
    // The put-back is a whole gesture of its own, with a single edit from 0.2 to the default 1.
    // The press starts no drag that would leave it open.
    EXPECT_EQ(host.take(), (Calls{"beginEdit 0", edit(cutoff, 1), "endEdit 0"}));
    EXPECT_EQ(e().knobs[kCutoffRow].value, 1);
  }
  // On a depth handle the press goes on to the handle.
  sound(params::CutoffLfo, 0.5);
  const Point h = Editor::handleCenter(kCutoffRow, 0);
  e().pointer(0, h.x, h.y, kCommand);
  // Only the begin of the depth's gesture is logged: over a handle the modifier does not put
  // Cutoff back, although the handle belongs to Cutoff's row.
  EXPECT_EQ(host.take(), Calls{"beginEdit " + std::to_string(Editor::lfoIndex(kCutoffRow))});
  e().pointer(3, h.x, h.y, 0);
  host.take();
  // On the grip: 847 x 996 unless the view is that size already.
  e().setViewSize(900, 1058);
  // The same point hits the grip at 900 x 1058 and at 847 x 996, because pointer events come in
  // layout units, not in the view's pixels.
  click({698, 822}, kCommand);
  EXPECT_EQ(host.take(), Calls{"resizeEditor 847 996"});
  e().setViewSize(847, 996);
  click({698, 822}, kOption);
  EXPECT_EQ(host.take(), Calls{});
  EXPECT_FALSE(e().gripDragging);
}

TEST_F(Interaction, ShiftRefinesKnobsButNotThePaintedControls) {
  sound(params::Cutoff, 0.2);
  const Point knob = Editor::knobCenter(kCutoffRow);
  drag(knob, {knob.x, knob.y - 100});
  // 100 units up at 1/200 each add 0.5, so 0.2 becomes 0.7. With Shift the same drag adds 0.05 and
  // ends at 0.25.
  EXPECT_NEAR(value(params::Cutoff), 0.7, 1e-6);
  sound(params::Cutoff, 0.2);
  drag(knob, {knob.x, knob.y - 100}, kShift);
  EXPECT_NEAR(value(params::Cutoff), 0.25, 1e-6) << "a tenth of the way";

  // The strip, the lane and a step's octave go where the pointer goes.
  const tarn::ui::Rect strip = Editor::repeatStripBounds(), lane = Editor::vowelStepsBounds(),
                       knobs = Editor::vowelStepKnobsBounds();
  const struct {
    const char* what;
    params::ParamId id;
    Point from, to;
  } cases[] = {
      {"strip", params::RepeatPattern, {strip.x + 10, strip.y + 30},
       {strip.x + strip.width - 10, strip.y + 30}},
      {"lane", params::VowelSteps, {lane.x + 5, lane.y + 18}, {lane.x + 300, lane.y - 10}},
      {"octave", params::VowelStepOctaves, {knobs.x + 20, knobs.y + 10}, {knobs.x + 20, knobs.y - 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    double plain = 0;
    // The pass without modifiers has to run first, as it stores the value that the Shift pass is
    // compared with.
    for (unsigned modifiers : {0u, kShift}) {
      sound(c.id, 0);
      // Set again before each drag so that both passes start from the same state.
      e().laneDrag.paintVowel = 1;
      drag(c.from, c.to, modifiers);
      if (modifiers == 0) plain = value(c.id);
    }
    // The value starts at 0, so a drag that missed its control would leave 0 in both passes and
    // the equality below would hold for nothing.
    EXPECT_NE(plain, 0);
    EXPECT_EQ(value(c.id), plain);
  }
}

TEST_F(Interaction, AWireLandsWhereItIsDropped) {
  const Point socket = Editor::lfoSourceCenter();
  // The point halfway between these two knobs is equally far from both, so that case pins how a
  // tie is settled.
  const Point k1 = Editor::knobCenter(kResonanceRow), k2 = Editor::knobCenter(kDriveRow);
  const struct {
    const char* what;
    Point drop;
    float turn;
    int row;
  } cases[] = {
      {"on the ring: the Vowel", editor::ringCenter, 0, kVowelRow},
      {"in empty space: nothing", {100, 30}, 0, -1},
      {"on the ring of a turning card: not the card", editor::ringCenter, 0.5f, -1},
      {"midway between two knobs: the later", {(k1.x + k2.x) / 2, (k1.y + k2.y) / 2}, 0, kDriveRow},
      {"on a Repeat slider's box", Editor::sliderPoint(kRepeatCountRow, 0.9f), 0, kRepeatCountRow},
  };
  // Row -1 stands for no target. Each drop that attaches has a row of its own: a depth already set
  // is kept when a wire lands, so a row used twice could miss the expected 0.25.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make();
    e().cardTurn = c.turn;
    // The turn is set after the editor was made, so the layout has to run again before the ring
    // stops being a target.
    e().layout();
    e().pointer(0, socket.x, socket.y, 0);
    EXPECT_EQ(e().wireSource, 0);
    e().pointer(1, c.drop.x, c.drop.y, 0);
    // Asked between the move and the release, because the release ends the wire and with it the
    // target.
    EXPECT_EQ(e().dropTarget(), c.row);
    e().pointer(2, c.drop.x, c.drop.y, 0);
    EXPECT_EQ(e().wireSource, -1);
    const Calls calls = host.take();
    if (c.row < 0) {
      EXPECT_EQ(calls, Calls{});
    } else {
      const int depth = Editor::lfoIndex(c.row);
      EXPECT_EQ(calls, (Calls{"beginEdit " + std::to_string(depth), edit(depth, 0.25),
                              "endEdit " + std::to_string(depth)}));
      EXPECT_NE(e().controls.item(&e().lfoHandles[size_t(c.row)]), nullptr);
    }
  }
  // A cancel drops the wire without attaching it.
  make();
  e().pointer(0, socket.x, socket.y, 0);
  e().pointer(1, editor::ringCenter.x, editor::ringCenter.y, 0);
  e().pointer(3, editor::ringCenter.x, editor::ringCenter.y, 0);
  EXPECT_EQ(host.take(), Calls{});
  EXPECT_EQ(e().wireSource, -1);
}

TEST_F(Interaction, TwoPeakNodesAtOneDistanceGiveTheHigher) {
  // Formants 1 and 2 at one frequency put their nodes on one point.
  sound(params::Formant1, 800);
  sound(params::Formant2, 800);
  const Point node = e().peakNodeCenter(0);
  // Exact equality is required: if the nodes were even slightly apart, the nearer one would win
  // and the tie would not be tested.
  ASSERT_EQ(node.x, e().peakNodeCenter(1).x);
  ASSERT_EQ(node.y, e().peakNodeCenter(1).y);
  EXPECT_EQ(e().nodeAt(node), 1);
  // The reach includes its edge: 10 units away still hits, 10.5 does not.
  EXPECT_EQ(e().nodeAt({node.x + 10, node.y}), 1);
  EXPECT_EQ(e().nodeAt({node.x + 10.5f, node.y}), -1) << "beyond 10 units";
  e().pointer(1, node.x, node.y, 0);
  EXPECT_EQ(e().hoveredNode(), 1);
  // The reset gesture puts back the higher node's formant, and the wheel there turns Formant Q.
  click(node, kCommand);
  EXPECT_EQ(value(params::Formant2), 1090);
  EXPECT_EQ(value(params::Formant1), 800);
  EXPECT_EQ(e().dialAt(node.x, node.y).index, index(params::FormantQ));
}

TEST_F(Interaction, TheGripResizesUntilItsRelease) {
  e().setViewSize(847, 996);
  e().pointer(1, 698, 822, 0);
  EXPECT_TRUE(e().gripHovered);
  e().pointer(0, 698, 822, 0);
  EXPECT_TRUE(e().gripDragging);
  e().pointer(1, 758, 892, 0);
  const Calls calls = host.take();
  ASSERT_EQ(calls.size(), 1u);
  // Finding the text at position 0 means the call starts with it. The size asked for is left open;
  // what counts is that one move makes one request.
  EXPECT_EQ(calls[0].rfind("resizeEditor ", 0), 0u);
  e().pointer(1, std::nanf(""), 892, 0);
  EXPECT_EQ(host.take(), Calls{}) << "a point that is no number asks nothing";
  // A wheel burst meanwhile ends with the grip's release, as with any press.
  const Point resonance = Editor::knobCenter(kResonanceRow);
  // The wheel opens a gesture on Resonance, index 1, while the grip is still held, so the one
  // release below has two things to end.
  e().wheel(resonance.x, resonance.y, 10, 0);
  e().pointer(2, 698, 822, 0);
  EXPECT_FALSE(e().gripDragging);
  EXPECT_TRUE(e().gripHovered) << "released over the grip";
  EXPECT_EQ(e().gestureParam, -1);
  EXPECT_EQ(host.take().back(), "endEdit 1");
  // Not while a menu is open, nor when the host will not resize.
  e().settingsMenuOpen = true;
  e().layout();
  e().pointer(0, 698, 822, 0);
  EXPECT_FALSE(e().gripDragging);
  // The cancel also closes the settings menu, so the next press is refused because of the host and
  // not because of the menu.
  e().pointer(3, 698, 822, 0);
  host.resizable = false;
  e().pointer(0, 698, 822, 0);
  EXPECT_FALSE(e().gripDragging);
}

TEST_F(Interaction, MenusQuestionsAndLostPresses) {
  // The preset menu's delete question: a press elsewhere only closes it.
  host.userPresets = {"One", "Two"};
  make();
  e().readUserPresets();
  e().presetMenuOpen = true;
  e().deletingPreset = 1;
  e().layout();
  click({500, 300});
  EXPECT_EQ(e().deletingPreset, -1);
  EXPECT_TRUE(e().presetMenuOpen) << "the press ended there";
  // A cancel closes the menus.
  e().pointer(0, 650, 500, 0);
  e().pointer(3, 650, 500, 0);
  EXPECT_FALSE(e().presetMenuOpen);
  e().settingsMenuOpen = true;
  e().layout();
  e().pointer(0, 5, 5, 0);
  e().pointer(3, 5, 5, 0);
  EXPECT_FALSE(e().settingsMenuOpen);
  // Neither closing the question nor the two cancels reached the controller, so no preset was
  // deleted or loaded.
  EXPECT_EQ(host.take(), Calls{});

  // A press whose release comes at no number is dropped, not left holding the knob.
  sound(params::Cutoff, 0.2);
  const Point knob = Editor::knobCenter(kCutoffRow);
  e().pointer(0, knob.x, knob.y, 0);
  e().pointer(1, knob.x, knob.y - 20, 0);
  e().pointer(2, std::numeric_limits<float>::infinity(), knob.y, 0);
  EXPECT_EQ(e().gestureParam, -1);
  EXPECT_TRUE(e().controls.contacts.empty());
  // The last valid move stands: 20 units up add 0.1 to 0.2. The release at infinity ends the
  // gesture without changing the value.
  EXPECT_NEAR(value(params::Cutoff), 0.3, 1e-6);
  drag(knob, {knob.x, knob.y - 20});
  // The new drag starts from the 0.3 left behind and adds another 0.1.
  EXPECT_NEAR(value(params::Cutoff), 0.4, 1e-6) << "the next press works";
}

TEST_F(Interaction, TheHoverOfTheFormantCard) {
  const Point c = editor::ringCenter;
  e().pointer(1, c.x, c.y, 0);
  EXPECT_EQ(e().hoveredFormantPart, kVowelRow);
  EXPECT_TRUE(e().formantHot(kVowelRow));
  EXPECT_TRUE(e().modulationRevealed(kVowelRow));
  EXPECT_FALSE(e().modulationRevealed(kFormantMixRow));
  const Point shiftArc = Editor::sliderPoint(kFormantShiftRow, 0.5f);
  e().pointer(1, shiftArc.x, shiftArc.y, 0);
  EXPECT_EQ(e().hoveredFormantPart, kFormantShiftRow);
  // Shift's handles sit beside the top of the ring.
  const Point shiftHandle = Editor::handleCenter(kFormantShiftRow, 1);
  e().pointer(1, shiftHandle.x, shiftHandle.y, 0);
  EXPECT_EQ(e().hoveredHandleZone, kFormantShiftRow);
  EXPECT_TRUE(e().modulationRevealed(kFormantShiftRow));
  const Point gainHandle = Editor::handleCenter(kFormantGainRow, 0);
  e().pointer(1, gainHandle.x, gainHandle.y, 0);
  EXPECT_EQ(e().hoveredHandleZone, kFormantGainRow);
  // Cleared first, so that the check below proves that leaving asks for the repaint.
  e().repaint = false;
  e().leave();
  EXPECT_EQ(e().hoveredFormantPart, -1);
  EXPECT_EQ(e().hoveredHandleZone, -1);
  EXPECT_EQ(e().pointerAt.x, -1);
  EXPECT_TRUE(e().repaint);
  // While a gesture is open only its row is hot.
  e().pointer(1, c.x, c.y, 0);
  // The pointer still rests on the ring, so the open gesture on Formant Q has to outrank the hover
  // of the Vowel.
  e().begin(index(params::FormantQ));
  EXPECT_FALSE(e().formantHot(kVowelRow));
  EXPECT_TRUE(e().formantHot(kFormantQRow));
  EXPECT_TRUE(e().modulationRevealed(kFormantQRow));
  EXPECT_FALSE(e().stretchCalm(kFormantQRow, 0));
  EXPECT_TRUE(e().stretchCalm(kCutoffRow, 0));
  EXPECT_EQ(e().stretchWidth(kCutoffRow, 0), (std::pair<float, float>{1.2f, 2.0f}));
  EXPECT_EQ(e().stretchColor(kFormantQRow, 1).alpha, 1.0f);
}

TEST_F(Interaction, WhatLiesUnderAPoint) {
  // Nonzero depths put the two handles of the table on the layout; at 0 there would be nothing to
  // hit.
  sound(params::RepeatSizeLfo, 0.5);
  sound(params::DriveEnv, -0.5);
  const Point ring = editor::ringCenter;
  const struct {
    const char* what;
    Point at;
    int param;
    bool press, hold;
  } cases[] = {
      {"a knob", Editor::knobCenter(kCutoffRow), index(params::Cutoff), true, true},
      {"the ring", ring, index(params::Vowel), true, true},
      {"an arc", Editor::sliderPoint(kFormantQRow, 0.3f), index(params::FormantQ), true, true},
      {"between ring and arcs", {ring.x, ring.y - editor::kRingOuter - 3}, -1, true, false},
      {"a Repeat slider", Editor::sliderPoint(kRepeatSizeRow, 0.2f), index(params::RepeatSize),
       true, true},
      {"an LFO handle", Editor::handleCenter(kRepeatSizeRow, 0), Editor::lfoIndex(kRepeatSizeRow),
       true, false},
      {"an envelope handle", Editor::handleCenter(kDriveRow, 1), Editor::envIndex(kDriveRow), true,
       false},
      {"the Mix knob", Editor::mixCenter(), index(params::Mix), true, true},
      {"the LFO Rate", Editor::lfoRateCenter(), index(params::LfoRate), true, true},
      {"the Env Release", Editor::envCenter(), index(params::EnvRelease), true, true},
      {"the display off the nodes", {40, 150}, -1, false, true},
      {"the Vowel Glide's name",
       {Editor::vowelGlideLabelBounds().x + 4, Editor::vowelGlideLabelBounds().y + 7}, -1, false,
       true},
      {"the header's empty space", {150, 30}, -1, false, false},
  };
  // The queries answer for the point they are given, with no pointer event before them. Press and
  // touch hold are independent: a handle takes a press but no hold, the display off its nodes a
  // hold but no press.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(e().dialAt(c.at.x, c.at.y).index, c.param);
    EXPECT_EQ(e().takesPress(c.at.x, c.at.y), c.press);
    EXPECT_EQ(e().takesTouchHold(c.at.x, c.at.y), c.hold);
  }
  const tarn::ui::Rect fader = Editor::outputFaderBounds();
  EXPECT_EQ(e().dialAt(fader.x + 6, fader.y + 30).index, index(params::OutputLevel));
  const Point glide = {Editor::vowelGlideLabelBounds().x + 4, Editor::vowelGlideLabelBounds().y + 7};
  // The two dial queries differ in both directions. On the Vowel Glide's name dialAt gives -1 and
  // contextDial gives the parameter; on a handle dialAt gives the depth and contextDial gives -1.
  EXPECT_EQ(e().contextDial(glide.x, glide.y).index, index(params::VowelGlide));
  const Point handle = Editor::handleCenter(kRepeatSizeRow, 0);
  EXPECT_EQ(e().contextDial(handle.x, handle.y).index, -1);
}

}  // namespace
}  // namespace interaction_test
