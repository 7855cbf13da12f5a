// Factory preset loads and the dice on a real sound state: what is written, what the host hears,
// and what one undo brings back.
#include <gtest/gtest.h>

#include "sound/factory_presets.h"
#include "tests/sound/core/recording_core.h"

namespace {

namespace params = formant::params;
namespace presets = formant::presets;
using core::testing::Kind;
using core::testing::RecordingCore;
using core::testing::Values;

int indexOf(unsigned id) { return params::kParamIndices[id]; }

// Also records the notice of a factory preset load, which RecordingCore does not keep. forget()
// leaves this list as it is.
class PresetCore : public RecordingCore {
 public:
  std::vector<int> loaded;
  void factoryPresetLoaded(int index) override { loaded.push_back(index); }
};

TEST(CorePresets, IndexOutsideTheTableDoesNothing) {
  PresetCore core;
  // Neither index may open an undo step, send a value or move the origin from a fresh state's 0.
  for (int index : {-1, 34}) {
    core.loadPreset(index);
    EXPECT_TRUE(core.delivered.empty());
    EXPECT_FALSE(core.canUndo());
    EXPECT_TRUE(core.loaded.empty());
    EXPECT_EQ(core.factoryPreset(), 0);
  }
}

TEST(CorePresets, LoadKeepsBypassAndOversamplingAndUndoes) {
  PresetCore core;
  const int bypass = indexOf(params::Bypass), oversampling = indexOf(params::Oversampling);
  // Three gestures make three undo steps, so the load below brings the count to 4. Bypass and
  // Oversampling are moved first so that a load that touched them would show.
  core.gestureTo(bypass, 1);
  core.gestureTo(oversampling, 2);
  core.gestureTo(indexOf(params::Drive), 0.6);
  const Values before = core.sound();
  const auto originBefore = core.presetOrigin();
  // Clears the records alone; values and undo steps stay.
  core.forget();

  core.loadPreset(1);
  EXPECT_EQ(core.factoryPreset(), 1);
  EXPECT_EQ(core.presetFile(), nullptr);
  EXPECT_EQ(core.loaded, std::vector<int>{1});
  EXPECT_EQ(core.rescans, 1);
  EXPECT_EQ(core.stateChanges, 1);
  // Every carried value is delivered silently, also the unchanged ones; the two others never.
  ASSERT_EQ(core.delivered.size(), 72u);
  for (const auto& d : core.delivered) {
    EXPECT_EQ(d.change.kind, Kind::Silent);
    EXPECT_NE(d.change.index, bypass);
    EXPECT_NE(d.change.index, oversampling);
  }
  // The expected sound is the preset's own table with the two kept values put back over it.
  Values talk = presets::kPresets[1].values;
  talk[bypass] = 1;
  talk[oversampling] = 2;
  EXPECT_EQ(core.sound(), talk);
  ASSERT_EQ(core.undoSteps.size(), 4u);
  EXPECT_TRUE(core.undoSteps.back().bulk);

  core.loadPreset(1);  // again: nothing changes, so no new step
  EXPECT_EQ(core.undoSteps.size(), 4u);

  core.forget();
  ASSERT_TRUE(core.undo());
  EXPECT_EQ(core.sound(), before);
  EXPECT_TRUE(core.presetOrigin() == originBefore);
  // The undone step is a bulk one, so the undo too announces replaced values, once.
  EXPECT_EQ(core.rescans, 1);
}

TEST(CorePresets, DiceChangeTheSoundAsOneUndoStep) {
  PresetCore core;
  core.loadPreset(5);  // "Stutter"
  const Values start = core.sound();
  const auto origin = core.presetOrigin();

  // The undo at the end of each round brings back the start sound, so the second dice is judged
  // against the same values as the first.
  for (const presets::Dice dice : {presets::Dice::RepeatSection, presets::Dice::WholeSound}) {
    SCOPED_TRACE(int(dice));
    core.forget();
    const size_t steps = core.undoSteps.size();
    core.randomize(dice);
    const Values thrown = core.sound();
    EXPECT_NE(thrown, start);
    for (int i = 0; i < RecordingCore::kParamCount; ++i) {
      // Parameters outside the dice's set must keep their exact value; the next loop checks that
      // they are not even delivered.
      if (!presets::thrownBy(dice, params::kParams[i].id)) {
        EXPECT_EQ(thrown[i], start[i]) << params::kParams[i].name;
      }
    }
    for (const auto& d : core.delivered) {
      EXPECT_EQ(d.change.kind, Kind::Silent);
      EXPECT_TRUE(presets::thrownBy(dice, params::kParams[d.change.index].id));
    }
    EXPECT_EQ(core.rescans, 1);
    EXPECT_TRUE(core.presetOrigin() == origin);  // still names "Stutter", changed from it
    ASSERT_EQ(core.undoSteps.size(), steps + 1);

    core.forget();
    ASSERT_TRUE(core.undo());
    EXPECT_EQ(core.sound(), start);
    EXPECT_EQ(core.rescans, 1);
  }
}

}  // namespace
