// Repeat inside the running engine: on the clock's grid, ducking without clicks, and a soak of
// random settings and tempo changes.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "tests/engine/engine_test_support.h"

namespace formant::engine {
namespace {

using namespace formant::params;
using testing::applySound;
using testing::render;
using testing::Stereo;

// Filter and formants out of the way, so the output is the Repeat's output moved in time.
const testing::Overrides kTransparent = {{FilterBypass, 1}, {FormantBypass, 1}, {Mix, 1}};

// The right channel is a cosine, a quarter period from the left, so the two channels differ and
// neither can stand in for the other in a check. The rate is fixed at 48000, so engines fed from
// this must be prepared at 48000 too.
Stereo sine(size_t frames, double hz, float level) {
  Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
  for (size_t i = 0; i < frames; ++i) {
    s.left[i] = level * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / 48000.0));
    s.right[i] = level * static_cast<float>(std::cos(2.0 * std::numbers::pi * hz * i / 48000.0));
  }
  return s;
}

// Frames at which a repeat starts, running a frame at a time.
std::vector<size_t> startFrames(Engine& engine, size_t frames) {
  std::vector<size_t> starts;
  const float silence[1] = {0.0f};
  float out[2][1];
  for (size_t i = 0; i < frames; ++i) {
    // The range [0, 1) handles a single frame, so the voices can be inspected after each one; a
    // longer block would step over the moment a voice starts.
    engine.process(silence, silence, out[0], out[1], 0, 1);
    for (const Repeat::Voice& v : engine.repeat.voices) {
      // A trigger leaves frameCounter at 0 and the voice's first processed frame makes it 1, so
      // each start is counted once, at the frame where it sounds. Indices count from 0 in each
      // call, not from the engine's beginning.
      if (v.active && v.frameCounter == 1) starts.push_back(i);
    }
  }
  return starts;
}

TEST(RepeatEngine, PlayingTransportStartsARepeatOnEveryGridLine) {
  Engine engine;
  applySound(engine, {{ParamId::Repeat, 1}, {RepeatRate, 0}});  // 1/16: 6000 frames at 120 bpm
  engine.clock.playing = true;
  // Beat 2.0 lies on a grid line, so the first repeat is due at frame 0. The eight starts are then
  // 0, 6000, up to 42000; the line at 48000 is just outside the run.
  engine.clock.beatPosition = 2.0;
  engine.prepare(48000);
  const std::vector<size_t> starts = startFrames(engine, 48000);
  ASSERT_EQ(starts.size(), 8u);
  for (size_t k = 0; k < starts.size(); ++k) EXPECT_NEAR(double(starts[k]), 6000.0 * k, 1.0);
}

TEST(RepeatEngine, SwitchingOnWhilePlayingWaitsForTheNextLine) {
  Engine engine;
  applySound(engine, {{RepeatRate, 2}});  // 1/4: 24000 frames at 120 bpm
  engine.clock.playing = true;
  engine.clock.beatPosition = 0.5;
  engine.prepare(48000);
  // Beat 0.5 is half a beat before the next quarter line, or 12000 frames. The line after that is
  // at 36000, beyond the 30000 frames run, so one start is expected.
  engine.setRepeat(true);
  const std::vector<size_t> starts = startFrames(engine, 30000);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_NEAR(double(starts[0]), 12000.0, 1.0);
}

TEST(RepeatEngine, SwitchingOnWhileStoppedStartsAtOnceOnItsOwnGrid) {
  Engine engine;
  applySound(engine, {{RepeatRate, 2}});
  engine.clock.beatPosition = 17.3;  // stopped: the clock runs on from here
  engine.prepare(48000);
  // These frames run with the Repeat off and move the clock further from a line. If the Repeat
  // then followed the clock, its first start would come about 15800 frames later instead of at 0.
  startFrames(engine, 1000);
  engine.setRepeat(true);
  const std::vector<size_t> starts = startFrames(engine, 50000);
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0], 0u);
  EXPECT_NEAR(double(starts[1]), 24000.0, 1.0);
  EXPECT_NEAR(double(starts[2]), 48000.0, 1.0);

  // Switching off lets the repeat fade out and starts no more.
  engine.setRepeat(false);
  // 50000 frames span more than two quarter notes, so a grid left running would show up as a start
  // here.
  EXPECT_TRUE(startFrames(engine, 50000).empty());
  EXPECT_FALSE(engine.repeatSounding());
}

// At Repeat Mix 1 the voices replace the input; every start, splice and end of a repeat is
// faded, so a sine comes out without a step much beyond its own steepest.
TEST(RepeatEngine, RepeatsComeAndGoWithoutClicks) {
  struct Case {
    const char* name;
    testing::Overrides sound;
  };
  const Case cases[] = {
      {"tape", {}},
      {"tape +12 reversed", {{RepeatPitch, 12}, {RepeatPitchMode, 0}, {RepeatReverse, 1}}},
      {"stretch +7", {{RepeatPitch, 7}, {RepeatPitchMode, 1}}},
      {"stretch -12 reversed", {{RepeatPitch, -12}, {RepeatPitchMode, 1}, {RepeatReverse, 1}}},
      {"chance and pattern", {{RepeatChance, 0.5}, {RepeatPattern, 0x00F00F00F00Full}}},
      {"long size, 1/8T, decay",
       {{RepeatRate, 1},
        {RepeatTriplet, 1},
        {RepeatSize, 0.2},
        {RepeatDecay, 0.3},
        {RepeatCount, 3}}},
  };
  constexpr double kHz = 330.0;
  constexpr float kLevel = 0.5f;
  const Stereo input = sine(4 * 48000, kHz, kLevel);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine;
    testing::Overrides sound = kTransparent;
    sound.insert(sound.end(), {{ParamId::Repeat, 1}, {RepeatRate, 0}, {RepeatMix, 1}});
    // The case's settings go last because one case names RepeatRate again after the shared 0.
    sound.insert(sound.end(), c.sound.begin(), c.sound.end());
    applySound(engine, sound);
    engine.clock.playing = true;
    // At 137 bpm a 1/16 is about 5255.5 frames, not a whole number and not a multiple of the
    // sine's period, so the repeats meet the wave at varying phases.
    engine.clock.tempo = 137;
    engine.prepare(48000);
    const Stereo out = render(engine, input, 333);
    double ratio = 1.0;
    for (const auto& [id, value] : c.sound) {
      // Pitching down is clamped to ratio 1, because the live pass still plays the input at its
      // own pitch: +12 gives 2, -12 gives 1.
      if (id == RepeatPitch) ratio = std::exp2(std::max(value, 0.0) / 12.0);
    }
    // A sine's largest step per frame is its level times its angle per frame: 0.5 * 2 pi * 330 /
    // 48000 is about 0.0216, doubled at +12.
    const double steepest = kLevel * 2.0 * std::numbers::pi * kHz * ratio / 48000.0;
    double worst = 0.0;
    double departure = 0.0;  // how far the output strays from the input: the repeats are heard
    const size_t latency = engine.latency();
    // Starting one past the latency keeps the previous sample, too, within the delayed input.
    for (size_t i = latency + 1; i < out.left.size(); ++i) {
      for (const auto* ch : {&out.left, &out.right}) {
        worst = std::max(worst, std::fabs(double((*ch)[i]) - (*ch)[i - 1]));
      }
      departure = std::max(departure, std::fabs(double(out.left[i]) - input.left[i - latency]));
    }
    // 72 frames is the voices' fade at 48 kHz, so the second term allows two full-level fades at
    // once, about 0.014 per frame. Unpitched, the limit is about 0.048, while a hard cut in the
    // sine could jump by up to 1.
    EXPECT_LT(worst, 1.6 * steepest + 2.0 * kLevel / 72.0);
    // Without this, an engine whose Repeat never sounded would pass the click check.
    EXPECT_GT(departure, 0.3);
  }
}

// Random Repeat settings, tempo jumps, transport starts, loops and hostile levels: always
// finite and within the limiter's ceiling.
TEST(RepeatEngine, SoakOfRandomSettingsStaysFiniteAndUnderTheCeiling) {
  // The fixed seed lets a failure's block and frame be reached again. The generator carries on
  // from the first rate into the second, and adding or removing a draw changes everything after
  // it.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const ParamId continuous[] = {
      RepeatSize,     RepeatPitch,   RepeatMix,      RepeatDecay,     RepeatChance, RepeatCount,
      RepeatPitchLfo, RepeatSizeLfo, RepeatCountLfo, RepeatChanceLfo, RepeatMixLfo, RepeatDecayLfo,
      RepeatPitchEnv, RepeatSizeEnv, RepeatCountEnv, RepeatChanceEnv, RepeatMixEnv, RepeatDecayEnv};
  const ParamId switches[] = {ParamId::Repeat, RepeatReverse, RepeatTriplet, RepeatPitchMode};
  for (double rate : {44100.0, 96000.0}) {
    Engine engine;
    applySound(engine, {{ParamId::Repeat, 1}, {LimiterCeiling, -3}});
    engine.clock.playing = true;
    engine.prepare(rate);
    const float ceiling = std::pow(10.0f, -3.0f / 20.0f);
    std::vector<float> inL(4096), inR(4096), outL(4096), outR(4096);
    const size_t blocks = static_cast<size_t>(30.0 * rate / 4096);
    for (size_t b = 0; b < blocks; ++b) {
      // About one block in ten is 8 times full scale, some 18 dB over, to push the limiter hard.
      const float level = unit(random) < 0.1 ? 8.0f : 1.0f;
      for (size_t i = 0; i < inL.size(); ++i) {
        inL[i] = level * static_cast<float>(unit(random) * 2.0 - 1.0);
        inR[i] = level * static_cast<float>(unit(random) * 2.0 - 1.0);
      }
      for (int k = 0; k < 3; ++k) {
        const ParamId id = continuous[random() % std::size(continuous)];
        const ParamDef& def = *findParam(id);
        // Scales the draw to the parameter's own range, so RepeatCount also receives fractional
        // values.
        applyParam(engine, id, def.min + unit(random) * (def.max - def.min));
      }
      if (unit(random) < 0.1) {
        applyParam(engine, switches[random() % std::size(switches)], unit(random) < 0.5 ? 0 : 1);
      }
      if (unit(random) < 0.2) applyParam(engine, RepeatRate, std::floor(unit(random) * 5));
      if (unit(random) < 0.05) {
        // The factor is 2^48 - 1, which a double holds exactly, so the pattern is a whole number
        // within 48 bits.
        applyParam(engine, RepeatPattern, std::floor(unit(random) * 281474976710655.0));
      }
      if (unit(random) < 0.1) {
        const double r = unit(random);
        // One draw both picks the case and sets the tempo: below 0.1 gives 10000 bpm, below 0.2
        // gives 1, and the rest 76 to 300. At 10000 bpm and 44100 Hz a 1/16 lasts about 66 frames,
        // no longer than a voice's fade.
        engine.clock.tempo = r < 0.1 ? 10000.0 : (r < 0.2 ? 1.0 : 20.0 + r * 280.0);
        // Writing the tempo field alone leaves the per-frame step as it was, so it is derived
        // again here.
        engine.clock.beatsPerFrame = engine.clock.tempo / 60.0 / rate;
        engine.clock.beatsPerBar = std::floor(1 + unit(random) * 7);
      }
      if (unit(random) < 0.1) {
        engine.clock.playing = unit(random) < 0.7;
        // Positions run from -8 to 56, so some lie before the song's start and some past the
        // loop's end.
        engine.clock.beatPosition = unit(random) * 64.0 - 8.0;
        engine.clock.loopStart = 4.0;
        // Half the time the end equals the start, which makes an empty loop.
        engine.clock.loopEnd = unit(random) < 0.5 ? 4.0 + unit(random) * 4.0 : 4.0;
        engine.resyncClock(unit(random));
      }
      // Hosts call with odd block sizes.
      uint32_t start = 0;
      while (start < inL.size()) {
        // The 1 makes every block at least one frame long, so the loop always advances; blocks
        // reach 700 frames and the last is cut at the buffer's end.
        const uint32_t end =
            std::min<uint32_t>(start + 1 + random() % 700, static_cast<uint32_t>(inL.size()));
        engine.process(inL.data(), inR.data(), outL.data(), outR.data(), start, end);
        start = end;
      }
      for (size_t i = 0; i < outL.size(); ++i) {
        ASSERT_TRUE(std::isfinite(outL[i]) && std::isfinite(outR[i])) << b << " " << i;
        // The ceiling is 10^(-3/20), about 0.708; the small margin covers float rounding.
        ASSERT_LE(std::fabs(outL[i]), ceiling + 1e-5f) << b << " " << i;
        ASSERT_LE(std::fabs(outR[i]), ceiling + 1e-5f) << b << " " << i;
      }
    }
  }
}

}  // namespace
}  // namespace formant::engine
