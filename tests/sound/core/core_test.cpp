// The sound state: construction, the gesture protocol and what it delivers, the Repeat Triplet
// notice, and the origin's equality.

#include <gtest/gtest.h>

#include <sstream>

#include "recording_core.h"

namespace core::testing {
namespace {

using formant::params::kParamIndices;
using formant::params::kParams;

// kParamIndices turns a parameter's id into its position in kParams. The sound state's methods
// take that position, not the id.
const int kCutoff = kParamIndices[formant::params::Cutoff];
const int kResonance = kParamIndices[formant::params::Resonance];
const int kVowel = kParamIndices[formant::params::Vowel];
const int kTriplet = kParamIndices[formant::params::RepeatTriplet];

TEST(CoreTest, NewInstanceHoldsTheInitSound) {
  RecordingCore core;
  EXPECT_EQ(core.factoryPreset(), 0);
  EXPECT_EQ(core.presetFile(), nullptr);
  for (int i = 0; i < Core::kParamCount; ++i) {
    EXPECT_EQ(core.paramValue(i), kParams[i].defaultValue) << kParams[i].name;
    EXPECT_FALSE(core.gesture(i));
  }
  EXPECT_FALSE(core.canUndo());
  EXPECT_FALSE(core.canRedo());
  // Taking on the defaults must not go out as changes, so a new instance has delivered nothing
  // before its first edit.
  EXPECT_TRUE(core.delivered.empty());
  EXPECT_EQ(core.presetOrigin(), factoryOrigin(0));
}

// The standard's text form of a Mersenne twister lists its state words oldest first; straight
// after seeding the oldest is the seed itself.
uint32_t seedOf(const std::mt19937& generator) {
  std::stringstream text;
  // The stream holds the whole state as numbers separated by spaces, so the single extraction
  // below stops after the first word, the seed.
  text << generator;
  uint32_t seed = 0;
  text >> seed;
  return seed;
}

// The seeds are only consecutive if no other instance is made between these two.
TEST(CoreTest, InstancesMadeOneAfterAnotherTakeConsecutiveSeeds) {
  RecordingCore first;
  RecordingCore second;
  EXPECT_EQ(seedOf(second.random), seedOf(first.random) + 1);
  // Comparing whole generators checks every state word, so it also shows that the second instance
  // has drawn no number since it was seeded.
  EXPECT_EQ(second.random, std::mt19937(seedOf(first.random) + 1));
}

TEST(CoreTest, GestureDeliversBeginValuesAndEndWithTheFlagInStep) {
  RecordingCore core;
  const double start = core.paramValue(kCutoff);
  core.beginEdit(kCutoff);
  EXPECT_TRUE(core.gesture(kCutoff));
  EXPECT_FALSE(core.canUndo());  // a step is open
  core.edit(kCutoff, 0.25);
  core.edit(kCutoff, 0.5);
  core.endEdit(kCutoff);

  // The bool is the gesture flag as it stood at the moment of delivery. It is already up when
  // Begin goes out and already down when End does. Begin carries the value from before the first
  // edit, and End repeats the last one.
  const std::vector<Delivered> expected{
      {{kCutoff, start, Kind::Begin}, true},
      {{kCutoff, 0.25, Kind::Reported}, true},
      {{kCutoff, 0.5, Kind::Reported}, true},
      {{kCutoff, 0.5, Kind::End}, false},
  };
  EXPECT_EQ(core.delivered, expected);
  EXPECT_FALSE(core.gesture(kCutoff));
  EXPECT_EQ(core.paramValue(kCutoff), 0.5);
  EXPECT_EQ(core.uses, 3);
  // One state change for the whole gesture, however many edits it holds.
  EXPECT_EQ(core.stateChanges, 1);
  ASSERT_EQ(core.undoSteps.size(), 1u);
  // Both edits fold into one change that keeps the first before and the last after, so the 0.25 in
  // between is not in the history.
  ASSERT_EQ(core.undoSteps[0].changes.size(), 1u);
  EXPECT_EQ(core.undoSteps[0].changes[0].before, start);
  EXPECT_EQ(core.undoSteps[0].changes[0].after, 0.5);
  EXPECT_FALSE(core.undoSteps[0].bulk);
}

// With no step open there is nothing to record into, yet the value still goes out, with the
// gesture flag down.
TEST(CoreTest, EditWithoutBeginStoresAndDeliversButRecordsNothing) {
  RecordingCore core;
  core.edit(kResonance, 0.9);
  EXPECT_EQ(core.paramValue(kResonance), 0.9);
  EXPECT_EQ(core.delivered, (std::vector<Delivered>{{{kResonance, 0.9, Kind::Reported}, false}}));
  EXPECT_FALSE(core.canUndo());
}

TEST(CoreTest, EndDeliversTheValueStoredAtThatMoment) {
  RecordingCore core;
  core.beginEdit(kCutoff);
  core.edit(kCutoff, 0.3);
  // storeValue returns the value it replaces, here the 0.3 of the edit before it.
  EXPECT_EQ(core.storeValue(kCutoff, 0.7), 0.3);  // the host's automation, mid-gesture
  core.endEdit(kCutoff);
  EXPECT_EQ(core.delivered.back(), (Delivered{{kCutoff, 0.7, Kind::End}, false}));
  // The host's change is not the user's: the step holds only the edit.
  ASSERT_EQ(core.undoSteps.size(), 1u);
  // The parameter now holds 0.7 while the step's after stays 0.3, because storeValue records
  // nothing even with a step open.
  EXPECT_EQ(core.undoSteps[0].changes[0].after, 0.3);
}

TEST(CoreTest, ChangeFromMainStoresOnlyValueKindsAndRecordsOnlyWhenAsked) {
  struct Case {
    Kind kind;
    bool record;
    bool stored;
    bool recorded;
  };
  const Case cases[] = {
      {Kind::Silent, true, true, true},   {Kind::Silent, false, true, false},
      {Kind::Reported, true, true, true}, {Kind::Reported, false, true, false},
      {Kind::Begin, true, false, false},  {Kind::End, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind) * 10 + c.record);
    RecordingCore core;
    const double start = core.paramValue(kCutoff);
    // Recording needs an open step. A step that is still empty when it closes is dropped, so
    // canUndo below tells whether the change was recorded.
    core.openStep(true);
    core.changeFromMain(kCutoff, 0.125, c.kind, c.record);
    core.closeStep();
    EXPECT_EQ(core.paramValue(kCutoff), c.stored ? 0.125 : start);
    // Each kind is delivered with the value it was given, even Begin and End, which leave the
    // stored value alone. The flag stays down because changeFromMain does not raise it.
    EXPECT_EQ(core.delivered, (std::vector<Delivered>{{{kCutoff, 0.125, c.kind}, false}}));
    EXPECT_EQ(core.canUndo(), c.recorded);
  }
}

// A switch counts when the value crosses 0.5, and 0.5 itself is on: 0.5 to 0.49 is one switch,
// while 0.6 to 0.9 and 0.2 to 0.4 are none.
TEST(CoreTest, RepeatTripletFlipsAreNoticedByEveryRoadThatStores) {
  enum Road { Edit, FromMain, FromHost, Begin };
  struct Case {
    Road road;
    double from;
    double to;
    int switches;
  };
  const Case cases[] = {
      {Edit, 0.4, 0.6, 1},     {Edit, 0.6, 0.9, 0},     {Edit, 1, 0, 1},
      {FromMain, 0.4, 0.6, 1}, {FromMain, 0.6, 0.9, 0}, {FromMain, 0.5, 0.49, 1},
      {FromHost, 0.4, 0.6, 1}, {FromHost, 0.6, 0.9, 0}, {FromHost, 0, 0.5, 1},
      {FromHost, 0.2, 0.4, 0}, {Begin, 0, 1, 0},  // a gesture begin stores nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.road << ": " << c.from << " -> " << c.to);
    RecordingCore core;
    core.storeValue(kTriplet, c.from);
    // Storing the starting value can itself cross 0.5, so the count starts again from here.
    core.tripletSwitches = 0;
    switch (c.road) {
      case Edit:
        core.edit(kTriplet, c.to);
        break;
      case FromMain:
        core.changeFromMain(kTriplet, c.to, Kind::Silent, false);
        break;
      case FromHost:
        core.storeValue(kTriplet, c.to);
        break;
      case Begin:
        core.changeFromMain(kTriplet, c.to, Kind::Begin, false);
        break;
    }
    EXPECT_EQ(core.tripletSwitches, c.switches);
    EXPECT_EQ(core.repeatTriplet(), (c.road == Begin ? c.from : c.to) >= 0.5);
  }
  RecordingCore core;  // other parameters never count, whatever they cross
  core.edit(kResonance, 0.4);
  core.edit(kResonance, 0.6);
  EXPECT_EQ(core.tripletSwitches, 0);
}

TEST(CoreTest, OriginsAreEqualOnlyWhenEveryPartIs) {
  formant::state::PresetFile preset{"Warm", {}};
  preset.values.fill(0.5);
  // A plain zero among the halves, for the minus zero case further down.
  preset.values[3] = 0.0;
  const formant::presets::FileRevision revision{1, 2, 3, 4, 5};
  const Core::PresetOrigin base{-1, preset, "presets/Warm.ffpreset", revision};

  struct Case {
    const char* what;
    Core::PresetOrigin other;
    bool equal;
  };
  std::vector<Case> cases{
      {"itself", base, true},
      {"same path, other spelling", {-1, preset, "presets//Warm.ffpreset", revision}, true},
      {"factory", {0, preset, base.path, revision}, false},
      {"path", {-1, preset, "presets/Cold.ffpreset", revision}, false},
      {"no path", {-1, preset, "", revision}, false},
      {"no revision", {-1, preset, base.path, std::nullopt}, false},
      {"no file", {-1, std::nullopt, base.path, revision}, false},
  };
  // Each turn raises one field of a fresh copy of the revision, so the origin differs from base in
  // that field alone.
  for (int field = 0; field < 5; ++field) {
    auto changed = revision;
    uint64_t* fields[] = {&changed.device, &changed.inode, &changed.size};
    if (field < 3)
      ++*fields[field];
    else if (field == 3)
      ++changed.seconds;
    else
      ++changed.nanoseconds;
    cases.push_back({"one revision field", {-1, preset, base.path, changed}, false});
  }
  auto renamed = preset;
  renamed.name = "warm";
  cases.push_back({"name, by case", {-1, renamed, base.path, revision}, false});
  auto nudged = preset;
  // The next double above 0.5, which a comparison with a tolerance would take for equal.
  nudged.values[73] = std::nextafter(0.5, 1.0);
  cases.push_back({"last value, by one bit", {-1, nudged, base.path, revision}, false});
  auto minusZero = preset;
  // A bytewise comparison would tell -0.0 from 0.0. Equality here goes by number.
  minusZero.values[3] = -0.0;  // equal as numbers
  cases.push_back({"minus zero", {-1, minusZero, base.path, revision}, true});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(base == c.other, c.equal);
    // Asked from both sides, so that equality cannot depend on which origin stands on the left.
    EXPECT_EQ(c.other == base, c.equal);
  }
}

// What the camera follower does on Vowel: its own gesture through the sound state, with recording
// off, so that it never becomes an undo step.
TEST(CoreTest, UnrecordedGestureLeavesNoStep) {
  RecordingCore core;
  // The caller keeps the order that beginEdit and endEdit keep by themselves: flag up before Begin
  // is delivered, and down before End.
  core.setGesture(kVowel, true);
  core.changeFromMain(kVowel, core.paramValue(kVowel), Kind::Begin, false);
  for (double v : {0.2, 0.4, 0.6}) core.changeFromMain(kVowel, v, Kind::Reported, false);
  core.setGesture(kVowel, false);
  core.changeFromMain(kVowel, core.paramValue(kVowel), Kind::End, false);
  core.stateChanged();

  EXPECT_EQ(core.paramValue(kVowel), 0.6);
  EXPECT_EQ(core.delivered.front(), (Delivered{{kVowel, 0, Kind::Begin}, true}));
  EXPECT_EQ(core.delivered.back(), (Delivered{{kVowel, 0.6, Kind::End}, false}));
  EXPECT_FALSE(core.canUndo());
}

// The editor ends the gesture it still has open when its window closes.
class ClosingEditor {
 public:
  explicit ClosingEditor(editor::EditorController& controller) : controller(controller) {}
  // Runs while the controller is still alive, since only a reference is held. An editor that never
  // dragged has open at -1 and ends nothing.
  ~ClosingEditor() {
    if (open >= 0) controller.endEdit(open);
  }
  void drag(int index, double value) {
    // Only the first drag begins a gesture. Later ones must move the same control, because its
    // index is the one the destructor ends.
    if (open < 0) controller.beginEdit(open = index);
    controller.edit(index, value);
  }

 private:
  editor::EditorController& controller;
  int open = -1;
};

TEST(CoreTest, GestureLeftOpenByAClosingEditorIsEnded) {
  RecordingCore core;
  {
    // The inner scope destroys the editor before the checks below, which look at what its
    // destructor did.
    ClosingEditor editor(core);
    editor.drag(kCutoff, 0.4);
    editor.drag(kCutoff, 0.35);
    EXPECT_FALSE(core.canUndo());
  }
  EXPECT_FALSE(core.gesture(kCutoff));
  EXPECT_EQ(core.delivered.back(), (Delivered{{kCutoff, 0.35, Kind::End}, false}));
  EXPECT_EQ(core.stepDepth, 0);
  ASSERT_TRUE(core.undo());
  // Both drags were one step, so a single undo goes past 0.4 to the default.
  EXPECT_EQ(core.paramValue(kCutoff), kParams[kCutoff].defaultValue);
}

TEST(CoreTest, IndicesOutsideTheTableAreIgnored) {
  RecordingCore core;
  const Values before = core.sound();
  // Just below the table, just past its end, and far outside it.
  for (int index : {-1, Core::kParamCount, 1 << 30}) {
    core.beginEdit(index);
    core.edit(index, 1);
    core.endEdit(index);
    core.changeFromMain(index, 1, Kind::Silent, true);
    core.setGesture(index, true);
    EXPECT_EQ(core.storeValue(index, 1), 0);
    EXPECT_EQ(core.paramValue(index), 0);
    EXPECT_FALSE(core.gesture(index));
  }
  EXPECT_TRUE(core.delivered.empty());
  // Comparing the whole sound would also show a write that landed on some other parameter.
  EXPECT_EQ(core.sound(), before);
  // If beginEdit opened a step here and endEdit ignored the index, the step would stay open and
  // block undo. canUndo alone would not show it, as it is false in both cases.
  EXPECT_EQ(core.stepDepth, 0);
  EXPECT_FALSE(core.canUndo());
}

}  // namespace
}  // namespace core::testing
