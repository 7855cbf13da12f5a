// How sounds are described to the model: a sound as it differs from Init, and the factory presets.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "assistant/server.h"
#include "engine/params.h"
#include "sound/factory_presets.h"
#include "sound/state_format.h"
#include "tests/sound/files/temp_folder.h"

namespace {

namespace mcp = formant::mcp;
using namespace formant::params;
using formant::state::Values;

// Fills by position in kParams, because Values is indexed by table position and not by ParamId.
Values init() {
  Values values{};
  for (size_t i = 0; i < kParamCount; ++i) values[i] = kParams[i].defaultValue;
  return values;
}

// Starts from Init and overwrites the listed controls, turning each id into its table position
// through kParamIndices. Values are stored as given, without clamping, and a repeated id would
// keep its last value.
Values with(std::initializer_list<std::pair<ParamId, double>> changes) {
  Values values = init();
  for (const auto& [id, value] : changes) values[size_t(kParamIndices[id])] = value;
  return values;
}

TEST(SoundTexts, ASoundAsItDiffersFromInit) {
  // Taken from the table so that the tolerance case below stays just under 1e-9 from the default
  // even if that default changes.
  const double cutoff = kParams[size_t(kParamIndices[Cutoff])].defaultValue;
  // Left-out controls are changed here yet produce no text. The 1e-8 case shows that the
  // comparison uses the stored number and not the shown one: Resonance prints as 15%, the same as
  // its default of 0.15, but is still listed. The order case gives Vowel first and expects Cutoff
  // first, with 0.5 read as 20 * 1000^0.5, about 632 Hz.
  const struct {
    const char* what;
    Values sound;
    std::string text;
  } cases[] = {
      {"Init", init(), "nothing (it's Init)"},
      {"only left-out controls",
       with({{Bypass, 1}, {Oversampling, 2}, {VowelGlide, 0.7}, {RepeatPattern, 5},
             {VowelSteps, 9}, {VowelStepsBypass, 1}, {VowelStepOctaves, 3}, {Formant1Lfo, 0.5},
             {Formant3Env, -0.5}}),
       "nothing (it's Init)"},
      {"within 1e-9 of the default", with({{Cutoff, cutoff - 0.9e-9}}), "nothing (it's Init)"},
      {"1e-8 away", with({{Resonance, 0.15 + 1e-8}}), "Resonance 15%"},
      {"in parameter order", with({{Vowel, 0.75}, {Cutoff, 0.5}, {CutoffLfo, 0.3}}),
       "Cutoff 632 Hz, Cutoff LFO 30%, Vowel O"},
      {"Repeat Rate as the sound's triplet says", with({{RepeatRate, 1}, {RepeatTriplet, 1}}),
       "Repeat Rate 1/8T, Repeat Triplet On"},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp::settingsText(c.sound), c.text) << c.what;
}

TEST(SoundTexts, FactoryPresetsOneLineEachInTableOrder) {
  const std::string text = mcp::Server::factoryPresets();
  // Built from the same table and settingsText, so this comparison proves the order and the line
  // layout, not the wording of the settings.
  std::string expected = "Factory presets: each as it differs from Init.\n";
  for (const auto& preset : formant::presets::kPresets)
    expected += std::string("- ") + preset.name + ": " + preset.description + " " +
                mcp::settingsText(preset.values) + "\n";
  EXPECT_EQ(text, expected);
  // Literal text pins what the built-up expectation can't: that Init comes first, with its
  // description and its settings wording, and that Talk follows.
  EXPECT_TRUE(text.starts_with(
      "Factory presets: each as it differs from Init.\n- Init: The defaults. nothing (it's "
      "Init)\n- Talk: "));
}

namespace texts_more {

namespace fs = std::filesystem;
using quenz::test::putBytes;

// Writes a real preset file through saveState. The extension is appended to the name, so ".hidden"
// becomes ".hidden.ffpreset", a hidden file that would otherwise qualify as a preset.
void writeSound(const fs::path& folder, const std::string& name, const Values& values) {
  fs::create_directories(folder);
  const auto bytes = formant::state::saveState(values, nullptr);
  putBytes(folder / (name + ".ffpreset"), std::string(bytes.begin(), bytes.end()));
}

TEST(SoundTexts, TheUsersPresetsByNameFirstSixty) {
  quenz::test::TempFolder temp;
  const fs::path presets = temp.path / "presets";
  const fs::path window = temp.path / "window";
  // The trailing space stays in front of the line break when a list follows, so the expected texts
  // join heading and "\n".
  const std::string heading = "The user's presets (" + presets.string() + "): ";
  std::string sixty;
  // Numbering from 100 keeps all names at three digits, so name order and number order agree: p100
  // to p159.
  for (int i = 0; i < 60; ++i) sixty += "- p" + std::to_string(100 + i) + ": nothing (it's Init)\n";
  const struct {
    const char* what;
    std::function<void()> files;
    std::string text;
  } cases[] = {  // each on the folder the one before left
      {"no folder", [] {}, heading + "none yet.\n\n"},
      {"no presets in it",
       [&] {
         // A folder carrying the preset extension, a file with another extension and a hidden
         // preset must all be passed over, leaving the same reply as no folder at all.
         fs::create_directories(presets / "sub.ffpreset");
         putBytes(presets / "notes.txt", "x");
         writeSound(presets, ".hidden", init());
       },
       heading + "none yet.\n\n"},
      {"in name order whatever the case, unreadable ones too",
       [&] {
         // Plain byte order would put "B" before "a". The expected order ignores case, and "bad"
         // falls between "B" and "c" although it can't be read.
         writeSound(presets, "c", with({{Vowel, 0.5}}));
         writeSound(presets, "B", init());
         writeSound(presets, "a", with({{Mix, 0.25}}));
         putBytes(presets / "bad.ffpreset", "not a preset");
       },
       heading + "\n- a: Mix 25%\n- B: nothing (it's Init)\n- bad: not a preset file\n- c: Vowel I\n"},
      {"sixty",
       [&] {
         // Clears the earlier files so that exactly sixty remain, the most that are listed by
         // name. The next case adds p160, which is only counted.
         fs::remove_all(presets);
         for (int i = 0; i < 60; ++i) writeSound(presets, "p" + std::to_string(100 + i), init());
       },
       heading + "\n" + sixty},
      {"sixty-one", [&] { writeSound(presets, "p160", init()); },
       heading + "\n" + sixty + "- and 1 more.\n"},
  };
  // One server answers for every case, so a listing remembered from an earlier call would fail as
  // soon as the files change.
  mcp::Server server({temp.path, presets});
  for (const auto& c : cases) {
    c.files();
    EXPECT_EQ(server.userPresets(), c.text) << c.what;
  }
  // The window's folder once a window named it.
  writeSound(window, "Theirs", with({{Mix, 0.75}}));
  // The window's folder replaces the one given at construction: the expected text names the new
  // path and lists none of the p presets still on disk.
  server.windowPresetsFolder = window;
  EXPECT_EQ(server.userPresets(),
            "The user's presets (" + window.string() + "): \n- Theirs: Mix 75%\n");
  // The combined list and the tool's reply are compared with the functions tested above, which
  // leaves only the joining and the wrapping to check here.
  EXPECT_EQ(server.presetList(), mcp::Server::factoryPresets() + "\n" + server.userPresets());
  EXPECT_EQ(server.call("quenz_presets", tarn::Json())->dump(),
            mcp::textContent(server.presetList(), false).dump());
}

TEST(SoundTexts, TheWindowsSound) {
  using Record = formant::state::PresetFile;
  const Values saved = with({{Cutoff, 0.5}, {Mix, 0.25}});
  const formant::presets::Preset& factory = formant::presets::kPresets[1];
  // The pattern and step controls are left out of the settings text, so the reply mentions them in
  // sentences of their own. Otherwise a sound using them would read as plain Init.
  const std::string pattern =
      "Repeat's strip has sections switched off (kept when starting from \"current\").\n";
  const std::string stepsOff =
      "Vowel has steps set along the bar, switched off now: the knob says where it is (the steps "
      "and their switch are kept when starting from \"current\").\n";
  const std::string stepsOn =
      "Vowel has steps set along the bar, which say where it is in the knob's place (kept when "
      "starting from \"current\").\n";
  // "Edited" and the settings text follow different rules. A change of 1e-12 in Mix makes the
  // sound edited though the text still says 25%, and VowelGlide counts as an edit though it is
  // never listed. Bypass and Oversampling count for neither. The step sentences depend on
  // VowelSteps first: its switch alone, with no steps set, adds nothing.
  const struct {
    const char* what;
    Values sound;
    std::optional<Record> record;
    std::string text;
  } cases[] = {
      {"no preset", init(), std::nullopt,
       "The window's sound isn't from a preset.\nAs it differs from Init: nothing (it's Init)\n"},
      {"as saved", saved, Record{"Mine", saved},
       "The window has the preset \"Mine\", as saved.\nAs it differs from Init: Cutoff 632 Hz, Mix "
       "25%\n"},
      {"bypassed and oversampled is as saved", with({{Cutoff, 0.5}, {Mix, 0.25}, {Bypass, 1},
                                                     {Oversampling, 2}}),
       Record{"Mine", saved},
       "The window has the preset \"Mine\", as saved.\nAs it differs from Init: Cutoff 632 Hz, Mix "
       "25%\n"},
      {"the least change is an edit", with({{Cutoff, 0.5}, {Mix, 0.25 + 1e-12}}),
       Record{"Mine", saved},
       "The window has the preset \"Mine\", edited.\nAs it differs from Init: Cutoff 632 Hz, Mix "
       "25%\n"},
      {"a change in a left-out control is an edit", with({{Cutoff, 0.5}, {Mix, 0.25}, {VowelGlide, 1}}),
       Record{"Mine", saved},
       "The window has the preset \"Mine\", edited.\nAs it differs from Init: Cutoff 632 Hz, Mix "
       "25%\n"},
      {"a factory preset", factory.values, Record{factory.name, factory.values},
       std::string("The window has the preset \"") + factory.name +
           "\", as saved.\nAs it differs from Init: " + mcp::settingsText(factory.values) + "\n"},
      {"pattern and steps switched off", with({{RepeatPattern, 3}, {VowelSteps, 5}, {VowelStepsBypass, 1}}),
       std::nullopt,
       "The window's sound isn't from a preset.\nAs it differs from Init: nothing (it's Init)\n" +
           pattern + stepsOff},
      {"steps on", with({{VowelSteps, 5}}), std::nullopt,
       "The window's sound isn't from a preset.\nAs it differs from Init: nothing (it's Init)\n" +
           stepsOn},
      {"no steps, whatever their switch", with({{VowelStepsBypass, 1}}), std::nullopt,
       "The window's sound isn't from a preset.\nAs it differs from Init: nothing (it's Init)\n"},
  };
  mcp::Server server({"/tmp/quenz-settings", "/tmp/quenz-presets"});
  for (const auto& c : cases) {
    // Each case replaces the window's callback. It refers to the case by reference, which holds
    // because the array outlives the server.
    server.useWindow({[&c]() -> std::optional<mcp::Server::Sound> {
                        return mcp::Server::Sound{c.sound, c.record};
                      },
                      {}});
    EXPECT_EQ(server.call("quenz_current_sound", tarn::Json())->dump(),
              mcp::textContent(c.text, false).dump())
        << c.what;
  }
  // A window that returns no sound gives the noWindow text with the flag set to true, where the
  // replies above carry false.
  server.useWindow({[]() -> std::optional<mcp::Server::Sound> { return std::nullopt; }, {}});
  EXPECT_EQ(server.call("quenz_current_sound", tarn::Json())->dump(),
            mcp::textContent(server.noWindow(), true).dump());
}

}  // namespace texts_more

}  // namespace
