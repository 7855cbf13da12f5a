// Following the controller on a fake: what the editor shows of the sound's origin, the flags it
// sets and leaves alone, the controls it moves, the camera and its picture.
#include <gtest/gtest.h>

#include <limits>

#include "engine/params.h"
#include "sound/factory_presets.h"
#include "tests/editor/fake_controller.h"

namespace editor_test {
namespace {

using editor::Editor;
using namespace editor::knob_rows;
using formant::params::kParamIndices;
using formant::presets::kPresets;
using Calls = std::vector<std::string>;

// Turns a parameter's id into its place in the controller's sound, which the tests index by
// position and not by id.
int index(formant::params::ParamId id) { return kParamIndices[id]; }

// Comparing both flags as one value makes a flag that was set without need fail a test just as a
// missing one does.
struct Flags {
  bool repaint, relayout;
  bool operator==(const Flags&) const = default;
};
// GoogleTest finds this operator by argument lookup and prints a failed comparison in words
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Flags& f) {
  return out << "repaint " << f.repaint << ", relayout " << f.relayout;
}

// Follows once with both flags clear and says which were set.
Flags followed(Editor& editor) {
  // Making an editor or an earlier step may have left a flag set, so both are cleared first; what
  // is returned then comes from this one follow().
  editor.repaint = false;
  editor.relayout = false;
  editor.follow();
  return {editor.repaint, editor.relayout};
}

// What the preset bar and menu show.
struct Shown {
  std::string name;
  bool edited;
  // matching is -1 when the sound equals no factory preset. position is the row the preset bar
  // stands on, and it stays where it was when there is neither a factory origin nor a match.
  int matching, position;
  bool operator==(const Shown&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Shown& s) {
  return out << '"' << s.name << "\" edited " << s.edited << " matching " << s.matching
             << " position " << s.position;
}
// Reads the editor's fields as the last follow() left them, so a test has to follow before it
// compares.
Shown shown(const Editor& e) {
  return {e.presetName, e.presetEdited, e.matchingFactoryPreset, e.factoryPosition};
}

TEST(Follow, WhereTheSoundCameFrom) {
  using namespace formant::params;
  // Each case changes a fresh controller that starts from Init. Name, edited mark, match and row
  // are checked together because they come from different sources: the name from the origin, the
  // match from the values.
  const struct {
    const char* what;
    // A plain function pointer is enough, since the lambdas capture nothing and get the controller
    // as their argument.
    void (*change)(FakeController&);
    Shown shown;
  } cases[] = {
      {"Init, from nothing", [](FakeController&) {}, {"", false, 0, 0}},
      {"a factory preset",
       [](FakeController& h) { h.loadFactory(5); },
       {kPresets[5].name, false, 5, 5}},
      {"a factory preset with Bypass and Oversampling changed",
       [](FakeController& h) {
         // Bypass and Oversampling are left out when the sound is compared with its origin and
         // with the factory presets, so preset 5 still matches and does not count as edited.
         h.loadFactory(5);
         h.sound[size_t(kParamIndices[Bypass])] = 1;
         h.sound[size_t(kParamIndices[Oversampling])] = 2;
       },
       {kPresets[5].name, false, 5, 5}},
      {"a factory preset edited",
       [](FakeController& h) {
         // One differing value marks the preset as edited and ends the match (-1), while the
         // origin keeps its name and row 5.
         h.loadFactory(5);
         h.sound[0] = 0.123;
       },
       {kPresets[5].name, true, -1, 5}},
      {"a file with a factory preset's values keeps the file's name",
       [](FakeController& h) {
         // Loading preset 7 fills in the values, then its origin is replaced by a file. The match,
         // 7, can therefore come from the values alone, while the name comes from the file.
         h.loadFactory(7);
         h.factory = -1;
         h.file = formant::state::PresetFile{"Mine", h.sound};
       },
       {"Mine", false, 7, 7}},
      {"a file edited",
       [](FakeController& h) {
         // The file takes its copy of the values before sound[1] changes, so sound and file
         // differ. With no factory origin and no match, the row stays at 0, where Init put it.
         h.file = formant::state::PresetFile{"Mine", h.sound};
         h.sound[1] = 0.9;
       },
       {"Mine", true, -1, 0}},
      {"no origin, no match: the row stays",
       [](FakeController& h) { h.sound[1] = 0.9; },
       {"", false, -1, 0}},
      {"a factory index out of range counts as none",
       [](FakeController& h) { h.factory = 34; },
       {"", false, 0, 0}},
  };
  // A new controller and editor for each case keep one case's origin and row from leaking into the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeController host;
    auto editor = makeEditor(host);  // from Init: row 0
    c.change(host);
    // The change came after the editor was made, so the editor can know of it only through this
    // call.
    editor->follow();
    EXPECT_EQ(shown(*editor), c.shown);
  }
}

TEST(Follow, EditsAndFilesWrittenOverAreSeen) {
  FakeController host;
  // Loaded before the editor exists, so the first comparison also covers what a newly made editor
  // shows without a further follow().
  host.loadFactory(4);
  auto editor = makeEditor(host);
  EXPECT_EQ(shown(*editor), (Shown{kPresets[4].name, false, 4, 4}));
  // The editor's own edit is in the mirror before the controller is read again.
  editor->set(0, 0.3);
  editor->follow();
  EXPECT_EQ(shown(*editor), (Shown{kPresets[4].name, true, -1, 4}));
  EXPECT_FLOAT_EQ(editor->knobs[kCutoffRow].value, 0.3f);
  // Setting the exact preset value back clears the edited mark, so the mark comes from comparing
  // values and not from remembering that an edit took place.
  editor->set(0, kPresets[4].values[0]);
  editor->follow();
  EXPECT_EQ(shown(*editor), (Shown{kPresets[4].name, false, 4, 4}));
  // A preset file saved over with the sound: no longer edited, though no value moved.
  host.file = formant::state::PresetFile{"Mine", kPresets[0].values};
  // The factory origin has to go, or the sound would have two origins at once.
  host.factory = -1;
  editor->follow();
  // The sound still holds preset 4's values while the file holds preset 0's. It is therefore
  // edited as seen from the file, and yet matches factory preset 4.
  EXPECT_EQ(shown(*editor), (Shown{"Mine", true, 4, 4}));
  // Only the file changes here. An editor that compared again only after a parameter had moved
  // would go on showing the edited mark.
  host.file->values = host.sound;
  editor->follow();
  EXPECT_EQ(shown(*editor), (Shown{"Mine", false, 4, 4}));
}

// The cases share one controller and one editor and build on each other, so their order matters:
// the LFO depth goes 0, 0.3, 0.6, 0, and only the steps from and to 0 ask for a relayout.
TEST(Follow, FlagsOnlyForWhatChanged) {
  FakeController host;
  auto editor = makeEditor(host);
  // Static, so that the lambdas can use it without a capture and still convert to function
  // pointers.
  static const size_t driveLfo = size_t(Editor::lfoIndex(kDriveRow));
  const struct {
    const char* what;
    void (*change)(FakeController&, Editor&);
    Flags flags;
  } cases[] = {
      {"nothing", [](FakeController&, Editor&) {}, {false, false}},
      {"a value", [](FakeController& h, Editor&) { h.sound[0] = 0.5; }, {true, false}},
      {"an LFO depth from 0", [](FakeController& h, Editor&) { h.sound[driveLfo] = 0.3; },
       {true, true}},
      {"the same depth between non-zero values",
       [](FakeController& h, Editor&) { h.sound[driveLfo] = 0.6; }, {true, false}},
      {"an LFO depth back to 0", [](FakeController& h, Editor&) { h.sound[driveLfo] = 0; },
       {true, true}},
      {"undo becomes possible", [](FakeController& h, Editor&) { h.undoable = true; }, {true, false}},
      {"the user preset's name", [](FakeController& h, Editor&) { h.userPreset = "Mine"; },
       {true, false}},
      {"a newer version", [](FakeController& h, Editor&) { h.version = "9.9"; }, {true, true}},
      {"the camera becomes available", [](FakeController& h, Editor&) { h.cameraNow.state = 1; },
       {false, true}},
      {"the camera starts, menu closed", [](FakeController& h, Editor&) { h.cameraNow.state = 2; },
       {false, false}},
      {"the camera runs, menu open",
       [](FakeController& h, Editor& e) {
         h.cameraNow.state = 3;
         // The menu stays open for the cases after this one. They need it, because camera changes
         // ask for a repaint only while the menu shows them.
         e.settingsMenuOpen = true;
       },
       {true, false}},
      {"the mouth moves a hundredth",
       [](FakeController& h, Editor&) {
         h.cameraNow.hasShape = true;
         // Shown as 42 hundredths. The next case's 0.4249 also rounds to 42 and asks for nothing,
         // and the 0.004 further down rounds to 0, which is what the NaN before it already counted
         // as.
         h.cameraNow.opening = 0.42f;
       },
       {true, false}},
      {"jitter under half a hundredth", [](FakeController& h, Editor&) { h.cameraNow.opening = 0.4249f; },
       {false, false}},
      {"a shape that is not a number counts as 0",
       [](FakeController& h, Editor&) { h.cameraNow.opening = std::numeric_limits<float>::quiet_NaN(); },
       {true, false}},
      {"and stays 0", [](FakeController& h, Editor&) { h.cameraNow.opening = 0.004f; },
       {false, false}},
      {"the camera goes away", [](FakeController& h, Editor&) { h.cameraNow = {}; }, {true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change(host, *editor);
    EXPECT_EQ(followed(*editor), c.flags);
    // The second call finds nothing new, which shows that the first one stored what it saw.
    // Otherwise an editor would repaint without end.
    EXPECT_EQ(followed(*editor), (Flags{false, false})) << "followed again";
  }
  // A relayout already asked for stays asked for.
  editor->relayout = true;
  // follow() may set a flag but must not clear one, or a request made between two calls would be
  // lost.
  editor->follow();
  EXPECT_TRUE(editor->relayout);
}

TEST(Follow, ControlsShowTheMirrorButTheOneInHand) {
  using namespace formant::params;
  FakeController host;
  auto editor = makeEditor(host);
  const int rate = index(LfoRate), release = index(EnvRelease), mix = index(Mix),
            vowel = index(Vowel), ceiling = index(LimiterCeiling);
  host.sound[0] = 0.25;
  // Controls hold a position from 0 to 1 and not the parameter's own value: a rate of 4 is
  // expected as 0.8 below.
  host.sound[size_t(rate)] = 4;
  host.sound[size_t(release)] = 0.5;
  host.sound[size_t(mix)] = 0.75;
  host.sound[size_t(vowel)] = 0.5;
  host.sound[size_t(Editor::lfoIndex(kVowelRow))] = 0.6;
  host.sound[size_t(Editor::envIndex(kVowelRow))] = -0.4;
  editor->follow();
  EXPECT_FLOAT_EQ(editor->knobs[kCutoffRow].value, 0.25f);
  EXPECT_FLOAT_EQ(editor->knobs[kVowelRow].value, 0.5f);
  const auto& ceilingDef = kParams[size_t(ceiling)];
  // The ceiling was not moved, so its knob has to show the starting value. The expected position
  // is worked out from the parameter's own range and stays right if that range changes.
  EXPECT_FLOAT_EQ(editor->knobs[kCeilingRow].value,
                  float((host.sound[size_t(ceiling)] - ceilingDef.min) / (ceilingDef.max - ceilingDef.min)));
  EXPECT_FLOAT_EQ(editor->lfoRate.value, 0.8f);
  EXPECT_FLOAT_EQ(editor->envRelease.value, 0.5f);
  EXPECT_FLOAT_EQ(editor->mixKnob.value, 0.75f);
  EXPECT_FLOAT_EQ(editor->lfoHandles[kVowelRow].value, 0.6f);
  // Depth handles keep the sign, so a negative depth stays negative and is not mapped to 0 to 1.
  EXPECT_FLOAT_EQ(editor->envHandles[kVowelRow].value, -0.4f);

  // While the user drags Cutoff and the envelope depth of Vowel, the host moves both: the mirror
  // follows, the controls in hand do not.
  editor->begin(0);
  host.sound[0] = 0.9;
  editor->follow();
  EXPECT_EQ(editor->values[0], 0.9);
  EXPECT_FLOAT_EQ(editor->knobs[kCutoffRow].value, 0.25f);
  // A second begin() takes the place of the first: one parameter is in hand at a time, so Cutoff
  // follows the host again.
  editor->begin(Editor::envIndex(kVowelRow));
  host.sound[size_t(Editor::envIndex(kVowelRow))] = 0.1;
  host.sound[0] = 0.8;
  editor->follow();
  EXPECT_FLOAT_EQ(editor->envHandles[kVowelRow].value, -0.4f);
  EXPECT_FLOAT_EQ(editor->knobs[kCutoffRow].value, 0.8f) << "Cutoff is no longer in hand";
  // Values outside the range show at its ends.
  editor->end();
  // The drag has ended, and 9 lies above the range of the rate, so the knob stops at 1.
  host.sound[size_t(rate)] = 9;
  editor->follow();
  EXPECT_FLOAT_EQ(editor->lfoRate.value, 1);
}

TEST(Follow, TheCameraPictureIsWantedOnlyWhileSeen) {
  FakeController host;
  auto editor = makeEditor(host);
  // take() empties the log of calls, so those from making the editor do not count in the
  // comparisons below.
  host.take();
  host.cameraNow.state = 3;
  editor->follow();
  EXPECT_EQ(host.take(), Calls{}) << "the camera view is not chosen";

  editor->cameraView = true;
  host.newPicture = true;
  EXPECT_EQ(followed(*editor), (Flags{true, false}));
  // The request is sent once, when the picture comes into view, and not again on each follow.
  EXPECT_EQ(host.take(), Calls{"cameraPictureWanted 1"});
  EXPECT_EQ(editor->cameraPictureCount, 1u);
  // 256 by 256 pixels with four components each, 262144 in all.
  EXPECT_EQ(editor->cameraPicture.pixels.size(), 256u * 256 * 4);
  EXPECT_EQ(followed(*editor), (Flags{false, false})) << "no newer picture";
  host.newPicture = true;
  editor->follow();
  EXPECT_EQ(editor->cameraPictureCount, 2u);

  // The card turning past half-way lets the picture go, with its storage; the count stays.
  editor->cardTurn = 0.5f;
  EXPECT_EQ(followed(*editor), (Flags{true, false}));
  EXPECT_EQ(host.take(), Calls{"cameraPictureWanted 0"});
  EXPECT_EQ(editor->cameraPicture.serial, 0u);
  // A capacity of 0 proves that the memory was given back; a cleared vector could still hold on to
  // it.
  EXPECT_EQ(editor->cameraPicture.pixels.capacity(), 0u);
  EXPECT_EQ(editor->cameraPicture.outer.capacity(), 0u);
  EXPECT_EQ(editor->cameraPicture.inner.capacity(), 0u);
  EXPECT_EQ(editor->cameraPictureCount, 2u);

  editor->cardTurn = 0.2f;
  editor->follow();
  EXPECT_EQ(host.take(), Calls{"cameraPictureWanted 1"});
  // So does the camera stopping.
  host.cameraNow.state = 1;
  editor->follow();
  EXPECT_EQ(host.take(), Calls{"cameraPictureWanted 0"});
}

TEST(Follow, AnUnchangedSoundIsReadAndNothingElse) {
  FakeController host;
  host.loadFactory(12);
  // A slightly edited preset, so the sound is not simply equal to its origin.
  host.sound[3] += 0.01;
  auto editor = makeEditor(host);
  host.take();
  // Switched on only after the log was emptied, so the log holds the reads of a single follow().
  host.logReads = true;
  EXPECT_EQ(followed(*editor), (Flags{false, false}));
  const Calls calls = host.take();
  EXPECT_EQ(calls.size(), formant::params::kParamCount);
  // rfind with position 0 tests for a prefix. Together with the count above, one call for each
  // parameter, it leaves no room for calls of other kinds.
  for (const std::string& call : calls) EXPECT_EQ(call.rfind("paramValue ", 0), 0u) << call;
}

TEST(Follow, SavedNameSuggestions) {
  FakeController host;
  auto editor = makeEditor(host);
  // Init has no origin and so no name of its own; the suggestion comes from the factory preset its
  // values match.
  EXPECT_EQ(editor->savedName(), kPresets[0].name) << "Init matches";
  host.sound[0] = 0.3;
  editor->follow();
  // With neither an origin nor a match there is no name to offer, so the general one is used.
  EXPECT_EQ(editor->savedName(), "New Preset");
  host.file = formant::state::PresetFile{"Mine", host.sound};
  editor->follow();
  EXPECT_EQ(editor->savedName(), "Mine");
}

}  // namespace
}  // namespace editor_test
