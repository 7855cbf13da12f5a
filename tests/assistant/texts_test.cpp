// How sounds are described to the model: a sound as it differs from Init, and the factory presets.
#include <gtest/gtest.h>

#include <string>

#include "assistant/server.h"
#include "engine/params.h"
#include "plugin/sound/factory_presets.h"

namespace {

namespace mcp = formant::mcp;
using namespace formant::params;
using formant::state::Values;

Values init() {
  Values values{};
  for (size_t i = 0; i < kParamCount; ++i) values[i] = kParams[i].defaultValue;
  return values;
}

Values with(std::initializer_list<std::pair<ParamId, double>> changes) {
  Values values = init();
  for (const auto& [id, value] : changes) values[size_t(kParamIndices[id])] = value;
  return values;
}

TEST(SoundTexts, ASoundAsItDiffersFromInit) {
  const double cutoff = kParams[size_t(kParamIndices[Cutoff])].defaultValue;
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
  std::string expected = "Factory presets: each as it differs from Init.\n";
  for (const auto& preset : formant::presets::kPresets)
    expected += std::string("- ") + preset.name + ": " + preset.description + " " +
                mcp::settingsText(preset.values) + "\n";
  EXPECT_EQ(text, expected);
  EXPECT_TRUE(text.starts_with(
      "Factory presets: each as it differs from Init.\n- Init: The defaults. nothing (it's "
      "Init)\n- Talk: "));
}

}  // namespace
