#include "tools/render/render.h"

#include <gtest/gtest.h>

#include <cmath>

#include "plugin/factory_presets.h"

namespace formant::render {
namespace {

using namespace formant::params;

double valueOf(const Sound& sound, ParamId id) { return sound[kParamIndices[id]]; }

TEST(Render, OverridesTakeIdsNamesNumbersAndValueTexts) {
  struct Case {
    const char* text;
    ParamId id;
    double expected;
  };
  const Case cases[] = {
      {"49=2", Oversampling, 2},
      {"Filter Mode=HP", FilterMode, 1},
      {"mix=0.25", Mix, 0.25},
      {"28 = 3", Mix, 1},                    // clamped to the range
      {"Repeat Count=7.6", RepeatCount, 8},  // stepped: rounded
      {"Oversampling=4x", Oversampling, 2},
      {"Sub=On", Sub, 1},
  };
  for (const Case& c : cases) {
    auto sound = presetSound("Init");
    ASSERT_TRUE(sound);
    std::string error;
    ASSERT_TRUE(applyOverride(*sound, c.text, &error)) << c.text << ": " << error;
    EXPECT_EQ(valueOf(*sound, c.id), c.expected) << c.text;
  }
  for (const char* bad : {"18=1", "Nothing=1", "Mix", "Mix=loud", "=3"}) {
    auto sound = presetSound("Init");
    std::string error;
    EXPECT_FALSE(applyOverride(*sound, bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  EXPECT_FALSE(presetSound("No Such Preset"));
}

TEST(Render, FactoryPresetsByNameOrKey) {
  const auto& talk = formant::presets::kPresets[1].values;
  for (const char* name : {"Talk", "talk", "TALK"}) EXPECT_EQ(presetSound(name), talk) << name;
  EXPECT_EQ(presetSound("smooth WAH"), formant::presets::kPresets[32].values);
  EXPECT_EQ(presetSound("z032-smooth-wah"), formant::presets::kPresets[32].values);
  EXPECT_EQ(presetNames().size(), formant::presets::kPresets.size());
  EXPECT_FALSE(presetSound(""));
}

TEST(Render, OutputIsAlignedWithTheInputAndAsLong) {
  auto sound = *presetSound("Init");
  sound[kParamIndices[FilterBypass]] = 1;
  sound[kParamIndices[FormantBypass]] = 1;
  const auto [left, right] = demoLoop(48000.0, 120.0, 1);
  ASSERT_EQ(left.size(), 96000u);
  size_t position = 0;
  std::vector<float> outLeft, outRight;
  std::string error;
  const bool ok = renderStream(
      sound, Settings{}, 48000.0,
      [&](float* l, float* r, size_t frames) {
        const size_t n = std::min(frames, left.size() - position);
        std::copy_n(left.begin() + position, n, l);
        std::copy_n(right.begin() + position, n, r);
        position += n;
        return n;
      },
      [&](const float* l, const float* r, size_t frames) {
        outLeft.insert(outLeft.end(), l, l + frames);
        outRight.insert(outRight.end(), r, r + frames);
        return true;
      },
      nullptr, &error);
  ASSERT_TRUE(ok) << error;
  ASSERT_EQ(outLeft.size(), left.size());
  double peak = 0.0;
  for (size_t i = 0; i < left.size(); ++i) {
    peak = std::max(peak, static_cast<double>(std::fabs(left[i])));
    ASSERT_NEAR(outLeft[i], left[i], 1e-6f) << i;
    ASSERT_NEAR(outRight[i], right[i], 1e-6f) << i;
  }
  EXPECT_GT(peak, 0.2) << "the loop is audible";
  EXPECT_LT(peak, 1.0) << "and leaves the limiter alone";
}

}  // namespace
}  // namespace formant::render
