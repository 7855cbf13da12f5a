// The edit protocol: what begin, set, the end step, attach, undoStep and randomize ask of the
// controller, read from the fake's call log, and what they leave in the mirror and the layout.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "tests/editor/interaction/support.h"

namespace interaction_test {
namespace {

using Script = std::function<void(Editor&)>;

struct Case {
  const char* what;
  Script script;
  Calls calls;
};

TEST_F(Interaction, SetBeginAndEndAskTheControllerOnce) {
  const int cutoff = index(params::Cutoff), drive = index(params::Drive);
  const int rate = index(params::RepeatRate), pitch = index(params::RepeatPitch);
  ASSERT_EQ(rate, 10);
  ASSERT_EQ(pitch, 12);
  const double cutoffNow = e().values[size_t(cutoff)];
  char edited[64];
  std::snprintf(edited, sizeof(edited), "edit 0 %g", cutoffNow);
  const Case cases[] = {
      {"an unchanged value inside its gesture sends nothing",
       [&](Editor& ed) {
         ed.begin(cutoff);
         ed.set(cutoff, cutoffNow);
         ed.set(cutoff, 0.3);
         ed.set(cutoff, 0.3);
         ed.end();
       },
       {"beginEdit 0", "edit 0 0.3", "endEdit 0"}},
      {"a one-shot set sends all three, also unchanged",
       [&](Editor& ed) { ed.set(cutoff, cutoffNow); },
       {"beginEdit 0", edited, "endEdit 0"}},
      {"begin ends the open gesture first, also on the same parameter",
       [&](Editor& ed) {
         ed.begin(cutoff);
         ed.begin(cutoff);
         ed.begin(drive);
       },
       {"beginEdit 0", "endEdit 0", "beginEdit 0", "endEdit 0", "beginEdit 2"}},
      {"a set of another parameter ends the gesture, then is a one-shot",
       [&](Editor& ed) {
         ed.begin(cutoff);
         ed.set(drive, 0.5);
         ed.set(cutoff, 0.25);
       },
       {"beginEdit 0", "endEdit 0", "beginEdit 2", "edit 2 0.5", "endEdit 2", "beginEdit 0",
        "edit 0 0.25", "endEdit 0"}},
      {"stepped values round halves away from zero; NaN is the minimum",
       [&](Editor& ed) {
         ed.set(rate, 2.5);
         ed.set(pitch, -2.5);
         ed.set(pitch, std::nan(""));
         ed.set(rate, 1e300);
       },
       {"beginEdit 10", "edit 10 3", "endEdit 10", "beginEdit 12", "edit 12 -3", "endEdit 12",
        "beginEdit 12", "edit 12 -24", "endEdit 12", "beginEdit 10", "edit 10 4", "endEdit 10"}},
      {"the end step with nothing open asks nothing",
       [](Editor& ed) {
         ed.end();
         ed.end();
       },
       {}},
      {"undo with nothing to undo ends the gesture",
       [&](Editor& ed) {
         ed.begin(drive);
         ed.undoStep(false);
       },
       {"beginEdit 2", "endEdit 2", "undo"}},
      {"redo and randomize end the gesture first",
       [&](Editor& ed) {
         ed.begin(drive);
         ed.undoStep(true);
         ed.begin(drive);
         ed.randomize(formant::presets::Dice(1));
       },
       {"beginEdit 2", "endEdit 2", "redo", "beginEdit 2", "endEdit 2", "randomize 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make();
    c.script(e());
    EXPECT_EQ(host.take(), c.calls);
  }
  // The mirror takes every value at once.
  make();
  e().set(rate, 2.5);
  EXPECT_EQ(e().values[size_t(rate)], 3);
  EXPECT_TRUE(e().repaint);
}

TEST_F(Interaction, UndoFollowsOnlyWhenAStepWasApplied) {
  host.logReads = true;
  e().undoStep(false);
  EXPECT_EQ(host.take(), Calls{"undo"}) << "nothing was undone: nothing is read back";
  host.undoes = true;
  host.sound[size_t(index(params::Drive))] = 0.75;  // what the undo restored
  e().repaint = false;
  e().undoStep(false);
  EXPECT_EQ(e().values[size_t(index(params::Drive))], 0.75);
  EXPECT_TRUE(e().repaint);
}

TEST_F(Interaction, ADepthLeftAtZeroLosesItsHandleOnlyWhenItsGestureEnds) {
  const int depth = Editor::lfoIndex(kResonanceRow);
  sound(params::ResonanceLfo, 0.5);
  ASSERT_NE(e().controls.item(&e().lfoHandles[kResonanceRow]), nullptr);
  // Dragged down to 0: the handle stays while the gesture lasts, and goes with its end.
  e().begin(depth);
  e().set(depth, 0);
  e().relayout = false;
  e().end();
  EXPECT_TRUE(e().relayout);
  e().layout();
  EXPECT_EQ(e().controls.item(&e().lfoHandles[kResonanceRow]), nullptr);
  // A one-shot set to 0 does not ask for the new layout by itself.
  sound(params::ResonanceLfo, 0.5);
  e().relayout = false;
  e().set(depth, 0);
  EXPECT_FALSE(e().relayout);
}

TEST_F(Interaction, AttachSetsAFreshDepthAndAddsItsHandle) {
  const struct {
    int row, source;
    double before, after;
  } cases[] = {
      {0, 0, 0, 0.25},   // the LFO's depth
      {0, 1, 0, 0.5},    // the envelope's
      {12, 0, 0.6, 0.6},  // a set depth stays
      {4, 1, -0.3, -0.3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "row " << c.row << " source " << c.source);
    const int depth = c.source == 0 ? Editor::lfoIndex(c.row) : Editor::envIndex(c.row);
    host.sound[size_t(depth)] = c.before;
    make();
    e().attach(c.row, c.source);
    EXPECT_DOUBLE_EQ(e().values[size_t(depth)], c.after);
    const auto& handle = (c.source == 0 ? e().lfoHandles : e().envHandles)[size_t(c.row)];
    EXPECT_FLOAT_EQ(handle.value, float(c.after));
    EXPECT_NE(e().controls.item(&handle), nullptr) << "laid out";
    host.sound[size_t(depth)] = 0;
  }
  // Limiter Ceiling has no target.
  host.take();
  e().attach(kCeilingRow, 0);
  e().attach(kFormantMixRow, 7);
  EXPECT_EQ(host.take(), Calls{});
}

// A wheel burst is one gesture while its steps come within 250 ms of each other.
TEST_F(Interaction, TheWheelGestureEndsAfterAQuarterSecondOfQuiet) {
  const Point resonance = Editor::knobCenter(kResonanceRow);
  for (const double pause : {249.0, 250.0}) {
    SCOPED_TRACE(pause);
    make();
    e().wheel(resonance.x, resonance.y, 10, 0);
    tickAfter(pause);
    e().wheel(resonance.x, resonance.y, 10, 0);
    tickAfter(pause + 300);
    const Calls calls = host.take();
    const long begins = std::count(calls.begin(), calls.end(), "beginEdit 1");
    const long ends = std::count(calls.begin(), calls.end(), "endEdit 1");
    EXPECT_EQ(begins, pause < 250 ? 1 : 2);
    EXPECT_EQ(ends, begins);
    EXPECT_EQ(e().gestureParam, -1);
  }
  // A press ends the burst at once; a move does not.
  make();
  e().wheel(resonance.x, resonance.y, 10, 0);
  e().pointer(1, 10, 10, 0);
  EXPECT_EQ(e().gestureParam, index(params::Resonance));
  e().pointer(0, 10, 10, 0);
  EXPECT_EQ(e().gestureParam, -1);
}

}  // namespace
}  // namespace interaction_test
