// The sound state's saved state: what it writes, what a restore brings back (values and origin),
// and that a refused restore changes nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "sound/factory_presets.h"
#include "tests/sound/core/recording_core.h"

namespace {

namespace params = formant::params;
namespace presets = formant::presets;
using core::Core;
using core::testing::Kind;
using core::testing::RecordingCore;
using core::testing::Values;
using Bytes = std::vector<uint8_t>;

// Ids such as params::Cutoff are not positions: Values and the core's calls take the index that
// this table gives for an id.
int indexOf(unsigned id) { return params::kParamIndices[id]; }

Bytes fixture(const std::string& name) {
  std::ifstream in(std::string(QUENZ_STATE_FIXTURES) + "/" + name, std::ios::binary);
  // ASSERT cannot be used in a function that returns a value, so a missing fixture is reported
  // here and the caller goes on with empty bytes.
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

// The path and revision are made up and no file is read. They are set so that a test can tell
// whether a restore drops them.
Core::PresetOrigin fileOrigin(const std::string& name, const Values& values) {
  Core::PresetOrigin origin;
  origin.file = formant::state::PresetFile{name, values};
  origin.path = "/presets/" + name + ".ffpreset";
  origin.revision = formant::presets::FileRevision{1, 2, 3, 4, 5};
  return origin;
}

bool restore(Core& core, const Bytes& bytes) {
  return core.restoreState(bytes.data(), bytes.size());
}

// A user preset: Talk with two knobs moved, saved under a name of its own.
Values userSound() {
  Values v = presets::kPresets[1].values;
  v[indexOf(params::Cutoff)] = 0.4;
  v[indexOf(params::RepeatCount)] = 9;
  return v;
}

TEST(HostState, SaveRestoreSaveGivesTheSameBytes) {
  struct Case {
    const char* what;
    // Brings a new core into the state to be saved. An ASSERT that fails inside one of these
    // lambdas leaves just the lambda, so the round trip below still runs.
    std::function<void(RecordingCore&)> make;
  } cases[] = {
      {"Init", [](RecordingCore&) {}},
      {"an edited Talk",
       [](RecordingCore& c) {
         c.loadPreset(1);
         c.gestureTo(indexOf(params::Resonance), 0.3);
         c.gestureTo(indexOf(params::Bypass), 1);
       }},
      {"a preset file's sound",
       [](RecordingCore& c) {
         c.load(userSound(), fileOrigin("Mine", userSound()));
         c.gestureTo(indexOf(params::Mix), 0.25);
       }},
      {"a version-1 sound",
       [](RecordingCore& c) { ASSERT_TRUE(restore(c, fixture("v0-three.ffmt"))); }},
      {"an older edition's Glitch",
       [](RecordingCore& c) {
         const formant::state::PresetFile old{"Glitch", presets::kLegacyPresets[6].values};
         ASSERT_TRUE(restore(c, formant::state::saveState(old.values, &old)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingCore first;
    c.make(first);
    const Bytes saved = first.savedState();
    // A new core, so whatever matches afterwards can have come from the saved bytes alone.
    RecordingCore second;
    ASSERT_TRUE(restore(second, saved));
    EXPECT_EQ(second.sound(), first.sound());
    EXPECT_EQ(second.savedState(), saved);
    // This time the core already holds a restored sound and origin, so leftovers that alter the
    // next save would show.
    ASSERT_TRUE(restore(second, saved));  // twice gives the same again
    EXPECT_EQ(second.savedState(), saved);
  }
}

TEST(HostState, RestoreBringsBackTheOrigin) {
  RecordingCore core;
  core.loadPreset(1);
  core.gestureTo(indexOf(params::Drive), 0.1);
  RecordingCore talk;
  ASSERT_TRUE(restore(talk, core.savedState()));
  EXPECT_EQ(talk.factoryPreset(), 1);
  EXPECT_EQ(talk.presetFile(), nullptr);
  EXPECT_EQ(talk.paramValue(indexOf(params::Drive)), 0.1);  // changed from "Talk"

  RecordingCore user;
  user.load(userSound(), fileOrigin("Mine", userSound()));
  // Edited after loading, so the sound and the preset's record differ. The record must come back
  // with the values from before this edit, which is why it is compared with userSound() below.
  user.gestureTo(indexOf(params::Mix), 0.25);
  RecordingCore restored;
  ASSERT_TRUE(restore(restored, user.savedState()));
  EXPECT_EQ(restored.factoryPreset(), -1);
  ASSERT_NE(restored.presetFile(), nullptr);
  EXPECT_EQ(restored.presetFile()->name, "Mine");
  EXPECT_EQ(restored.presetFile()->values, userSound());
  // The saved bytes carry the preset's name and values but not where its file lay, so the path and
  // revision set by fileOrigin() are gone.
  EXPECT_TRUE(restored.presetOrigin().path.empty());
  EXPECT_FALSE(restored.presetOrigin().revision.has_value());

  // An older edition's record names the current preset of its key, and is not kept.
  const formant::state::PresetFile oldTalk{"Talk", presets::kLegacyPresets[0].values};
  // The same core still has "Mine" as its origin, so this also checks that a restore replaces an
  // earlier preset file.
  ASSERT_TRUE(restore(restored, formant::state::saveState(oldTalk.values, &oldTalk)));
  EXPECT_EQ(restored.factoryPreset(), 1);
  EXPECT_EQ(restored.presetFile(), nullptr);
  EXPECT_EQ(restored.sound(), oldTalk.values);

  // Version 1: found by the values alone, Bypass and Oversampling aside.
  Values bypassed = presets::kPresets[0].values;
  // Bypass now differs from the factory values, yet preset 0 must still be found and the 1 must be
  // kept in the sound.
  bypassed[indexOf(params::Bypass)] = 1;
  ASSERT_TRUE(restore(restored, formant::state::saveState(bypassed, nullptr)));
  EXPECT_EQ(restored.factoryPreset(), 0);
  EXPECT_EQ(restored.paramValue(indexOf(params::Bypass)), 1);
  // The origin is preset 0 at this point, so -1 shows that a sound matching no preset clears it.
  ASSERT_TRUE(restore(restored, fixture("v0-three.ffmt")));
  EXPECT_EQ(restored.factoryPreset(), -1);
  EXPECT_EQ(restored.presetFile(), nullptr);
}

TEST(HostState, RestoreIsSilentAndLeavesNoHistory) {
  RecordingCore core;
  core.loadPreset(2);
  core.gestureTo(indexOf(params::Drive), 0.1);
  // Loading and the gesture made two steps. Undoing one leaves both lists filled, so the checks
  // below would notice if the restore emptied just one of them.
  ASSERT_TRUE(core.undo());  // one step on each list
  // Drops what the setup recorded, so the counts below belong to the restore alone.
  core.forget();

  const Bytes saved = RecordingCore().savedState();
  ASSERT_TRUE(restore(core, saved));
  EXPECT_FALSE(core.canUndo());
  EXPECT_FALSE(core.canRedo());
  EXPECT_EQ(core.rescans, 1);
  EXPECT_EQ(core.stateChanges, 0);
  // Has to be an ASSERT, because the loop indexes delivered up to this size. The restore sends one
  // change for each parameter, in index order, even where the value stays the same.
  ASSERT_EQ(core.delivered.size(), size_t(RecordingCore::kParamCount));
  for (int i = 0; i < RecordingCore::kParamCount; ++i) {
    EXPECT_EQ(core.delivered[i].change.index, i);
    EXPECT_EQ(core.delivered[i].change.kind, Kind::Silent);
  }
}

TEST(HostState, RefusedBytesChangeNothing) {
  RecordingCore core;
  core.load(userSound(), fileOrigin("Mine", userSound()));
  core.gestureTo(indexOf(params::Drive), 0.1);
  // Leaves a step to undo and one to redo, so a refused restore that clears either list is
  // noticed.
  ASSERT_TRUE(core.undo());
  core.forget();
  const Values sound = core.sound();
  const auto origin = core.presetOrigin();
  const Bytes good = core.savedState();

  // One byte short and one byte too many: the reader must use the exact length, not just a valid
  // beginning.
  Bytes truncated(good.begin(), good.end() - 1), trailing = good;
  trailing.push_back(0);
  // The core is not reset between the inputs, so each is checked against the same snapshot taken
  // above.
  for (const Bytes& bad : {Bytes{}, truncated, trailing, fixture("bad-magic.ffmt"),
                           fixture("version-3.ffmt"), fixture("v2-name-too-long.ffmt")}) {
    EXPECT_FALSE(restore(core, bad));
    EXPECT_EQ(core.sound(), sound);
    EXPECT_TRUE(core.presetOrigin() == origin);
    EXPECT_TRUE(core.canUndo());
    EXPECT_TRUE(core.canRedo());
    EXPECT_TRUE(core.delivered.empty());
    EXPECT_EQ(core.rescans, 0);
  }
  // A null pointer of length zero is tried by itself, as data() of an empty vector need not be
  // null.
  EXPECT_FALSE(core.restoreState(nullptr, 0));
}

}  // namespace
