#include "tools/render/render.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sound/factory_presets.h"

namespace formant::render {
namespace {

using namespace formant::params;

double valueOf(const Sound& sound, ParamId id) { return sound[kParamIndices[id]]; }

// A bare number is in the control's own unit, as the assistant's tools read it; a unit may follow,
// and named values read as the editor writes them.
TEST(Render, OverridesReadValuesInTheControlsOwnUnit) {
  const auto cutoffAt = [](double hz) { return std::log(hz / 20) / std::log(1000.0); };
  struct Case {
    const char* text;
    ParamId id;
    double expected;
  };
  const Case cases[] = {
      {"Cutoff=800", Cutoff, cutoffAt(800)},
      {"cutoff = 1.2 kHz", Cutoff, cutoffAt(1200)},
      {"Cutoff=20", Cutoff, 0},
      {"Cutoff=20 kHz", Cutoff, 1},
      {"Mix=50", Mix, 0.5},
      {"28=25 %", Mix, 0.25},
      {"Cutoff LFO=30", CutoffLfo, 0.3},
      {"Cutoff Env=-40", CutoffEnv, -0.4},
      {"Output Level=-6", OutputLevel, -6},
      {"Env Release=1 s", EnvRelease, 1},
      {"Repeat Pitch=7 st", RepeatPitch, 7},
      {"Repeat Count=7.6", RepeatCount, 8},  // stepped: rounded
      {"Filter Mode=HP", FilterMode, 1},
      {"Vowel=E", Vowel, 0.25},
      {"Sub=On", Sub, 1},
      // Parameters the assistant leaves alone read as a host's typed value.
      {"49=4x", Oversampling, 2},
      {"Oversampling=2", Oversampling, 1},
      {"Vowel Glide=30", VowelGlide, 0.3},
      {"Vowel Steps=88307777155201", VowelSteps, 88307777155201.0},
  };
  for (const Case& c : cases) {
    auto sound = presetSound("Init");
    ASSERT_TRUE(sound);
    std::string error;
    ASSERT_TRUE(applyOverrides(*sound, {c.text}, &error)) << c.text << ": " << error;
    EXPECT_NEAR(valueOf(*sound, c.id), c.expected, 1e-12) << c.text;
  }
}

// Nothing is clamped: a value outside the range is refused with the range, and a refusal leaves
// the sound as it was, the settings before it included.
TEST(Render, OverridesRefuseWhatTheyCannotReadOrWhatLiesOutsideTheRange) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"Cutoff=50000", "\"50000\" is outside the range of Cutoff, which takes 20 Hz to 20.00 kHz"},
      {"Cutoff=0.4", "outside the range of Cutoff"},
      {"Mix=150", "\"150\" is outside the range of Mix, which takes 0% to 100%"},
      {"Mix=-1", "outside the range of Mix"},
      {"Repeat Pitch=25", "outside the range of Repeat Pitch, which takes -24 st to +24 st"},
      {"Vowel Glide=150", "outside the range of Vowel Glide"},
      {"Output Level=5 Hz", "\"5 Hz\" is no value of Output Level, which takes"},
      {"Repeat Rate=2", "no value of Repeat Rate, which takes 1/16, 1/8, 1/4, 1/2, 1/1"},
      {"Mix=loud", "\"loud\" is no value of Mix"},
      {"18=1", "no parameter \"18\""},
      {"Nothing=1", "no parameter \"Nothing\""},
      {"=3", "no parameter \"\""},
      {"Mix", "\"Mix\" is not id=value"},
  };
  const auto init = presetSound("Init");
  ASSERT_TRUE(init);
  for (const Case& c : cases) {
    Sound sound = *init;
    std::string error;
    EXPECT_FALSE(applyOverrides(sound, {"Mix=50", c.text}, &error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << ": " << error;
    EXPECT_EQ(sound, *init) << c.text;
  }
}

// A Repeat Rate decides Repeat Triplet, unless Repeat Triplet is given too, in either order.
TEST(Render, RepeatRateSetsTheTripletUnlessTheTripletIsGiven) {
  struct Case {
    std::vector<std::string> texts;
    double triplet;  // before: on
  };
  const Case cases[] = {
      {{"Repeat Rate=1/8T"}, 1},
      {{"Repeat Rate=1/8"}, 0},
      {{"Repeat Rate=1/8 straight"}, 0},
      {{"Repeat Triplet=On", "Repeat Rate=1/8"}, 1},
      {{"Repeat Rate=1/8", "Repeat Triplet=On"}, 1},
      {{"Repeat Triplet=Off", "Repeat Rate=1/8T"}, 1},
      {{"Mix=50"}, 1},
  };
  for (const Case& c : cases) {
    Sound sound = *presetSound("Init");
    sound[kParamIndices[RepeatTriplet]] = 1;
    ASSERT_TRUE(applyOverrides(sound, c.texts, nullptr)) << c.texts.back();
    EXPECT_EQ(valueOf(sound, RepeatTriplet), c.triplet) << c.texts.front();
    if (c.texts.back() != "Mix=50") EXPECT_EQ(valueOf(sound, RepeatRate), 1) << c.texts.front();
  }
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
  const auto loop = demoLoop(48000.0, 120.0, 1);
  // Named references rather than a structured binding: clang 14 cannot capture one in a lambda.
  const auto& left = loop.first;
  const auto& right = loop.second;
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

// Renders `input` (mono, on both channels) with `sound` at `tempo`; the left output.
std::vector<float> renderMono(const Sound& sound, double tempo, const std::vector<float>& input) {
  size_t position = 0;
  std::vector<float> out;
  Settings settings;
  settings.tempo = tempo;
  std::string error;
  const bool ok = renderStream(
      sound, settings, 48000.0,
      [&](float* l, float* r, size_t frames) {
        const size_t n = std::min(frames, input.size() - position);
        std::copy_n(input.begin() + position, n, l);
        std::copy_n(input.begin() + position, n, r);
        position += n;
        return n;
      },
      [&](const float* l, const float*, size_t frames) {
        out.insert(out.end(), l, l + frames);
        return true;
      },
      nullptr, &error);
  EXPECT_TRUE(ok) << error;
  return out;
}

double rms(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

std::vector<float> sine(double hz, float amplitude, size_t frames) {
  std::vector<float> x(frames);
  for (size_t i = 0; i < frames; ++i) {
    x[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * i / 48000.0));
  }
  return x;
}

TEST(Render, TempoLockedLfoSweepsTheFilter) {
  // One rising cycle a beat from 80 Hz to 5 kHz: a 1 kHz tone is loud just before each beat
  // and gone in the eighth of a beat after it, at whatever tempo the transport plays.
  Sound sound = *presetSound("Init");
  ASSERT_TRUE(applyOverrides(
      sound, {"Cutoff=632", "Cutoff LFO=30", "LFO Rate=1/4", "Formant Mix=0"}, nullptr));
  const auto input = sine(1000.0, 0.3f, 4 * 48000);
  for (double tempo : {120.0, 90.0, 137.0}) {
    SCOPED_TRACE(tempo);
    const auto out = renderMono(sound, tempo, input);
    const double beatFrames = 48000.0 * 60.0 / tempo;
    const size_t window = static_cast<size_t>(beatFrames / 8);
    for (int beat = 1; (beat + 1) * beatFrames < input.size(); ++beat) {
      const size_t at = static_cast<size_t>(std::llround(beat * beatFrames));
      const double before = rms(out, at - window, at);
      const double after = rms(out, at + window / 2, at + window);  // past the drop's ring
      EXPECT_GT(before, 0.15) << "beat " << beat;
      EXPECT_LT(after, 0.1 * before) << "beat " << beat;
    }
  }
}

TEST(Render, EnvelopeOpensTheFilterOnLoudPassages) {
  // Bursts of a 1 kHz tone, 250 ms on, 250 ms off, through a lowpass at 80 Hz that the
  // envelope opens.
  std::vector<float> input = sine(1000.0, 0.3f, 2 * 48000);
  for (size_t i = 0; i < input.size(); ++i) {
    if ((i / 12000) % 2 == 1) input[i] = 0.0f;
  }
  Sound closed = *presetSound("Init");
  ASSERT_TRUE(applyOverrides(closed, {"Cutoff=80", "Formant Mix=0"}, nullptr));
  Sound following = closed;
  ASSERT_TRUE(applyOverrides(following, {"Cutoff Env=60"}, nullptr));
  const auto shut = renderMono(closed, 120.0, input);
  const auto open = renderMono(following, 120.0, input);
  for (size_t burst = 0; burst < 8; burst += 2) {
    const size_t from = burst * 12000 + 2400, to = (burst + 1) * 12000;
    EXPECT_GT(rms(open, from, to), 10.0 * rms(shut, from, to)) << "burst " << burst / 2;
  }
}

}  // namespace
}  // namespace formant::render
