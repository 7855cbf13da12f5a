// The undo history: steps of single edits and bulk steps, nesting, replay in both directions with
// the exact values and origin, and the limit on the number of steps.

#include <gtest/gtest.h>

#include <fstream>

#include "recording_core.h"

namespace core::testing {
namespace {

using formant::params::kParamIndices;

const int kCutoff = kParamIndices[formant::params::Cutoff];
const int kResonance = kParamIndices[formant::params::Resonance];
const int kDrive = kParamIndices[formant::params::Drive];

Values someSound(RecordingCore& core, double shift) {
  Values sound = core.sound();
  sound[kCutoff] = 0.1 + shift;
  sound[kResonance] = 0.2 + shift;
  sound[kDrive] = 1.0 / 3.0 + shift;
  return sound;
}

Core::PresetOrigin fileOrigin(const Values& sound, const char* name) {
  return {-1, formant::state::PresetFile{name, sound}, std::string(name) + ".ffpreset",
          formant::presets::FileRevision{7, 8, 9, 10, 11}};
}

TEST(HistoryTest, SingleEditStepsUndoAndRedoAsHostGestures) {
  RecordingCore core;
  const Values start = core.sound();
  core.gestureTo(kCutoff, 0.1 + 0.2);  // not a round number: replay must give these exact bits
  core.gestureTo(kResonance, 0.7);
  const Values edited = core.sound();
  core.forget();

  ASSERT_TRUE(core.undo());
  const std::vector<Delivered> resonanceBack{
      {{kResonance, 0.7, Kind::Begin}, true},
      {{kResonance, start[kResonance], Kind::Reported}, true},
      {{kResonance, start[kResonance], Kind::End}, false},
  };
  EXPECT_EQ(core.delivered, resonanceBack);
  ASSERT_TRUE(core.undo());
  EXPECT_EQ(core.sound(), start);
  EXPECT_FALSE(core.canUndo());
  EXPECT_FALSE(core.undo());
  EXPECT_EQ(core.rescans, 0);
  EXPECT_EQ(core.stateChanges, 2);
  EXPECT_EQ(core.uses, 2);

  core.forget();
  ASSERT_TRUE(core.redo());
  ASSERT_TRUE(core.redo());
  EXPECT_FALSE(core.redo());
  EXPECT_EQ(core.sound(), edited);
  ASSERT_EQ(core.delivered.size(), 6u);  // replayed in the order they were made
  EXPECT_EQ(core.delivered[1], (Delivered{{kCutoff, 0.1 + 0.2, Kind::Reported}, true}));
  EXPECT_EQ(core.delivered[4], (Delivered{{kResonance, 0.7, Kind::Reported}, true}));
  EXPECT_EQ(core.presetOrigin(), factoryOrigin(0));
}

TEST(HistoryTest, GestureThatReturnsToItsStartLeavesNoStepAndKeepsRedo) {
  RecordingCore core;
  core.gestureTo(kDrive, 0.9);
  ASSERT_TRUE(core.undo());

  const double start = core.paramValue(kCutoff);
  core.beginEdit(kCutoff);
  core.edit(kCutoff, 0.2);
  core.edit(kCutoff, 0.6);
  core.edit(kCutoff, start);
  core.endEdit(kCutoff);

  EXPECT_FALSE(core.canUndo());
  EXPECT_TRUE(core.canRedo());
  ASSERT_TRUE(core.redo());
  EXPECT_EQ(core.paramValue(kDrive), 0.9);
}

TEST(HistoryTest, BulkStepUndoesSilentlyWithOneRescanAndTheOrigin) {
  RecordingCore core;
  const Values start = core.sound();
  const Core::PresetOrigin startOrigin = core.presetOrigin();
  const Values loaded = someSound(core, 0.05);
  const Core::PresetOrigin loadedOrigin = fileOrigin(loaded, "Bright");
  core.load(loaded, loadedOrigin);
  ASSERT_EQ(core.undoSteps.size(), 1u);
  EXPECT_TRUE(core.undoSteps[0].bulk);
  EXPECT_EQ(core.undoSteps[0].changes.size(), 3u);
  core.forget();

  ASSERT_TRUE(core.undo());
  EXPECT_EQ(core.sound(), start);
  EXPECT_EQ(core.presetOrigin(), startOrigin);
  EXPECT_EQ(core.presetFile(), nullptr);
  EXPECT_EQ(core.rescans, 1);
  EXPECT_EQ(core.stateChanges, 1);
  const std::vector<Delivered> silent{
      {{kCutoff, start[kCutoff], Kind::Silent}, false},
      {{kResonance, start[kResonance], Kind::Silent}, false},
      {{kDrive, start[kDrive], Kind::Silent}, false},
  };
  EXPECT_EQ(core.delivered, silent);

  core.forget();
  ASSERT_TRUE(core.redo());
  EXPECT_EQ(core.sound(), loaded);
  EXPECT_EQ(core.presetOrigin(), loadedOrigin);
  ASSERT_NE(core.presetFile(), nullptr);
  EXPECT_EQ(core.presetFile()->name, "Bright");
  EXPECT_EQ(core.factoryPreset(), -1);
  EXPECT_EQ(core.rescans, 1);
}

TEST(HistoryTest, LoadDuringAGestureJoinsItsStepAsOneBulkStep) {
  RecordingCore core;
  const Values start = core.sound();
  const Values loaded = someSound(core, 0.25);
  core.beginEdit(kCutoff);
  core.edit(kCutoff, 0.3);
  core.load(loaded, factoryOrigin(4));
  EXPECT_FALSE(core.canUndo());  // still inside the gesture
  core.edit(kCutoff, 0.45);
  core.endEdit(kCutoff);

  ASSERT_EQ(core.undoSteps.size(), 1u);
  EXPECT_TRUE(core.undoSteps[0].bulk);
  EXPECT_EQ(core.undoSteps[0].changes[0].before, start[kCutoff]);
  EXPECT_EQ(core.undoSteps[0].changes[0].after, 0.45);
  core.forget();
  ASSERT_TRUE(core.undo());
  EXPECT_EQ(core.sound(), start);
  EXPECT_EQ(core.factoryPreset(), 0);
  EXPECT_EQ(core.rescans, 1);
  for (const Delivered& d : core.delivered) EXPECT_EQ(d.change.kind, Kind::Silent);
}

TEST(HistoryTest, StepsThatChangeNothingAreDropped) {
  RecordingCore core;
  const Values loaded = someSound(core, 0.1);
  core.load(loaded, factoryOrigin(2));
  core.load(loaded, factoryOrigin(2));  // the same preset again: no value, no origin changes
  EXPECT_EQ(core.undoSteps.size(), 1u);

  // Only the origin changed (a save under a new name): kept, and undo puts the origin back
  // without a rescan, since no value moves.
  core.load(loaded, fileOrigin(loaded, "Saved"));
  ASSERT_EQ(core.undoSteps.size(), 2u);
  EXPECT_TRUE(core.undoSteps[1].changes.empty());
  core.forget();
  ASSERT_TRUE(core.undo());
  EXPECT_EQ(core.presetOrigin(), factoryOrigin(2));
  EXPECT_EQ(core.rescans, 0);
  EXPECT_EQ(core.stateChanges, 1);
  EXPECT_TRUE(core.delivered.empty());
}

TEST(HistoryTest, NestedStepsAreOneStepThatIsBulkOnceAnyOpenIsBulk) {
  struct Case {
    bool outer;
    bool inner;
    bool bulk;
  };
  for (const Case c :
       {Case{false, false, false}, Case{false, true, true}, Case{true, false, true}}) {
    SCOPED_TRACE(::testing::Message() << c.outer << c.inner);
    RecordingCore core;
    core.openStep(c.outer);
    core.changeFromMain(kCutoff, 0.2, Kind::Silent, true);
    core.openStep(c.inner);
    core.changeFromMain(kResonance, 0.8, Kind::Silent, true);
    core.closeStep();
    EXPECT_FALSE(core.canUndo());
    core.changeFromMain(kCutoff, 0.4, Kind::Silent, true);
    core.closeStep();
    ASSERT_EQ(core.undoSteps.size(), 1u);
    EXPECT_EQ(core.undoSteps[0].bulk, c.bulk);
    ASSERT_EQ(core.undoSteps[0].changes.size(), 2u);
    EXPECT_EQ(core.undoSteps[0].changes[0].after, 0.4);  // the last value, the first before
  }
}

TEST(HistoryTest, ExtraClosesAndUndoInsideAGestureAreRefused) {
  RecordingCore core;
  core.gestureTo(kCutoff, 0.5);
  core.closeStep();  // nothing open
  core.closeStep();
  EXPECT_EQ(core.stepDepth, 0);
  EXPECT_EQ(core.undoSteps.size(), 1u);

  core.gestureTo(kDrive, 0.6);
  ASSERT_TRUE(core.undo());
  core.beginEdit(kResonance);
  EXPECT_FALSE(core.canUndo());
  EXPECT_FALSE(core.canRedo());
  EXPECT_FALSE(core.undo());
  EXPECT_FALSE(core.redo());
  core.edit(kResonance, 0.5);
  core.endEdit(kResonance);
  EXPECT_EQ(core.paramValue(kCutoff), 0.5);
  EXPECT_FALSE(core.canRedo());  // a new step forgets what was undone
  EXPECT_EQ(core.undoSteps.size(), 2u);
}

TEST(HistoryTest, TheOldestStepGoesBeyondTwoHundred) {
  RecordingCore core;
  for (int i = 1; i <= 201; ++i) core.gestureTo(kCutoff, i / 1000.0);
  EXPECT_EQ(core.undoSteps.size(), Core::kMaxUndoSteps);
  for (size_t i = 0; i < Core::kMaxUndoSteps; ++i) ASSERT_TRUE(core.undo());
  EXPECT_FALSE(core.undo());
  EXPECT_EQ(core.paramValue(kCutoff), 1 / 1000.0);  // the first step is gone
  for (size_t i = 0; i < Core::kMaxUndoSteps; ++i) ASSERT_TRUE(core.redo());
  EXPECT_EQ(core.paramValue(kCutoff), 201 / 1000.0);
  EXPECT_EQ(core.undoSteps.size() + core.redoSteps.size(), Core::kMaxUndoSteps);
}

TEST(HistoryTest, ClearingDuringAGestureClosesItAgainstTheNewSound) {
  RecordingCore core;
  core.gestureTo(kDrive, 0.9);
  core.beginEdit(kCutoff);
  core.edit(kCutoff, 0.2);
  core.clearHistory();  // a restored state: nothing before it can be undone
  core.edit(kCutoff, 0.3);
  core.endEdit(kCutoff);
  ASSERT_EQ(core.undoSteps.size(), 1u);
  ASSERT_EQ(core.undoSteps[0].changes.size(), 1u);
  EXPECT_EQ(core.undoSteps[0].changes[0].before, 0.2);
  EXPECT_EQ(core.undoSteps[0].changes[0].after, 0.3);
  ASSERT_TRUE(core.undo());
  EXPECT_FALSE(core.undo());
  EXPECT_EQ(core.paramValue(kDrive), 0.9);
}

TEST(HistoryTest, OriginsNamingAFileAreFoundByPathOrByTheFileItself) {
  const auto folder = std::filesystem::path(::testing::TempDir()) / "history_origins";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "sub");
  const auto target = folder / "Target.ffpreset";
  std::ofstream(target) << "x";
  std::ofstream(folder / "Other.ffpreset") << "y";
  std::filesystem::create_symlink(target, folder / "Link.ffpreset");

  RecordingCore core;
  auto at = [&](const std::filesystem::path& path, double shift) {
    Values sound = someSound(core, shift);
    Core::PresetOrigin origin{-1, formant::state::PresetFile{"p", sound}, path, std::nullopt};
    core.load(sound, origin);
  };
  at(target, 0.01);                                     // step 1: before Init, after target
  at(folder / "Other.ffpreset", 0.02);                  // step 2: before target, after Other
  at(folder / "sub" / ".." / "Target.ffpreset", 0.03);  // step 3: other spelling of target
  at(folder / "Link.ffpreset", 0.04);                   // step 4: a link to target
  at(folder / "Missing.ffpreset", 0.05);                // step 5: no such file
  ASSERT_TRUE(core.undo());
  ASSERT_TRUE(core.undo());  // steps 4 and 5 now wait for redo
  core.beginEdit(kCutoff);   // the open step starts from step 3's origin

  auto found = core.historyOriginsForPath(target);
  // Oldest first, each step's before then after; the redo list after the undo list (step 5 was
  // undone first, so it comes before step 4); the open step's origin last.
  const std::vector<Core::PresetOrigin*> expected{
      &core.undoSteps[0].after,  &core.undoSteps[1].before, &core.undoSteps[2].after,
      &core.redoSteps[0].before, &core.redoSteps[1].before, &core.redoSteps[1].after,
  };
  ASSERT_EQ(found.size(), expected.size() + 1);
  EXPECT_EQ(std::vector(found.begin(), found.end() - 1), expected);
  EXPECT_EQ(found.back()->path, folder / "sub" / ".." / "Target.ffpreset");  // the open step
  core.endEdit(kCutoff);  // no change: no step, and the redo list stays

  // A file that does not exist is found only under its own name (step 5's after).
  EXPECT_EQ(core.historyOriginsForPath(folder / "Missing.ffpreset").size(), 1u);
  EXPECT_TRUE(core.historyOriginsForPath(folder / "sub" / ".." / "Missing.ffpreset").empty());
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace core::testing
