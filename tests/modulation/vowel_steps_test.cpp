// The vowel step sequencer: the pure rule the editor draws with, and the engine following it
// frame by frame.

#include <gtest/gtest.h>

#include <cmath>

#include "tests/engine/engine_test_support.h"

namespace formant::engine {
namespace {

using namespace formant::params;
using testing::applySound;

constexpr double kRate = 48000.0;

// Packs {step, vowel} pairs into Vowel Steps.
uint64_t stepsOf(std::initializer_list<std::pair<int, int>> entries) {
  // Starting from 0 leaves each step that isn't listed empty, so a pattern names just the steps
  // that start a vowel. A later pair for the same step is applied on top of the earlier one.
  uint64_t steps = 0;
  for (auto [step, vowel] : entries) steps = withStepVowel(steps, step, vowel);
  return steps;
}
// Pairs are {step, octave}, with +1 for up and -1 for down. Unlisted steps stay at 0, no shift. An
// entry is two bits wide, so entry 13 starts at bit 26.
uint64_t octavesOf(std::initializer_list<std::pair<int, int>> entries) {
  uint64_t octaves = 0;
  for (auto [step, octave] : entries) octaves = withStepOctave(octaves, step, octave);
  return octaves;
}

// The codes stored in an entry. 0, 6 and 7 also fit in its three bits but count as empty, which
// the tests below rely on.
constexpr int A = 1, E = 2, I = 3, O = 4, U = 5;

// Entries are three bits wide, so entry 15 starts at bit 45 and the pattern ends at bit 47. The
// last check sets an empty 6 beside a real vowel: the 6 must not hide it.
TEST(VowelSteps, AnyVowel) {
  EXPECT_FALSE(vowelStepsAny(0));
  EXPECT_FALSE(vowelStepsAny(6));                  // entry 0 holds 6: empty
  EXPECT_FALSE(vowelStepsAny(uint64_t{7} << 45));  // entry 15 holds 7
  EXPECT_FALSE(vowelStepsAny(uint64_t{1} << 48));  // beyond the 16 entries
  EXPECT_TRUE(vowelStepsAny(1));
  EXPECT_TRUE(vowelStepsAny(uint64_t{5} << 45));
  EXPECT_TRUE(vowelStepsAny(stepsOf({{7, E}}) | 6));
}

TEST(VowelSteps, SteppedAt) {
  const uint64_t onlyFourE = stepsOf({{4, E}});
  const uint64_t fourUp = octavesOf({{4, +1}});
  const uint64_t aThenE = stepsOf({{0, A}, {1, E}});
  const uint64_t aAndU = stepsOf({{0, A}, {13, U}});
  // 120 bpm is 2 beats a second, so 0.005 s is 0.01 beats.
  constexpr double kFiveMs = 0.01;  // beats at 120 bpm
  struct Case {
    const char* what;
    uint64_t steps, octaves;
    double position, beatsPerBar, glide;
    VowelStep expected;  // from vowel, vowel, progress, from octave, octave
  };
  // Progress is the time since the step began over the glide length. At 3.4 beats of a 7/8 bar,
  // step 13 began at 3.25, so 0.15 / 0.25 = 0.6. In a bar of 3.4 beats the same step lasts only
  // 0.15 beats, which shortens the glide to fit: at 3.35 it is 0.1 / 0.15, written as 0.4 / 0.6. A
  // step that changes neither vowel nor octave reports progress 1.
  const Case cases[] = {
      {"before the only vowel: wraps back to the last bar",
       onlyFourE,
       0,
       0.0,
       4,
       0.1,
       {E, E, 1, 0, 0}},
      {"step 3", onlyFourE, 0, 0.99, 4, 0.1, {E, E, 1, 0, 0}},
      {"the vowel's own step", onlyFourE, 0, 1.0, 4, 0.1, {E, E, 1, 0, 0}},
      {"step 15", onlyFourE, 0, 3.99, 4, 0.1, {E, E, 1, 0, 0}},
      {"octave up on step 4 only: glide starts",
       onlyFourE,
       fourUp,
       1.0,
       4,
       kFiveMs,
       {E, E, 0, 0, 1}},
      {"half way through a 5 ms glide", onlyFourE, fourUp, 1.005, 4, kFiveMs, {E, E, 0.5, 0, 1}},
      {"5 ms glide done", onlyFourE, fourUp, 1.0101, 4, kFiveMs, {E, E, 1, 0, 1}},
      {"back down on step 5", onlyFourE, fourUp, 1.25, 4, kFiveMs, {E, E, 0, 1, 0}},
      {"A to E with a glide of a sixteenth", aThenE, 0, 0.375, 4, 0.25, {A, E, 0.5, 0, 0}},
      {"A to E with a 5 ms glide", aThenE, 0, 0.255, 4, kFiveMs, {A, E, 0.5, 0, 0}},
      {"no glide", aThenE, 0, 0.25, 4, 0, {A, E, 1, 0, 0}},
      {"E holds: no glide", aThenE, 0, 0.6, 4, 0.25, {E, E, 1, 0, 0}},
      {"7/8 has 14 steps: 3.4 beats is step 13", aAndU, 0, 3.4, 3.5, 0.25, {A, U, 0.6, 0, 0}},
      {"7/8 downbeat glides from step 13", aAndU, 0, 0.0, 3.5, 0.25, {U, A, 0, 0, 0}},
      {"a glide cut short by the bar's end", aAndU, 0, 3.35, 3.4, 0.25, {A, U, 0.4 / 0.6, 0, 0}},
      {"bars over four beats repeat the 16 steps", aThenE, 0, 4.0, 6, 0.25, {E, A, 0, 0, 0}},
      {"step 17 of a 6-beat bar is entry 1", aThenE, 0, 4.25, 6, 0.25, {A, E, 0, 0, 0}},
      {"negative positions are the downbeat", aThenE, 0, -1.0, 4, 0.25, {E, A, 0, 0, 0}},
      {"past the bar is its last step", aThenE, 0, 9.0, 4, 0.25, {E, E, 1, 0, 0}},
      {"empty entries", stepsOf({{3, 6}, {9, 7}}), 0, 1.0, 4, 0.25, {0, 0, 1, 0, 0}},
      {"a bar shorter than the pattern never reads its end",
       stepsOf({{12, O}}),
       0,
       0.5,
       2,
       0.25,
       {0, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const VowelStep got = vowelSteppedAt(c.steps, c.position, c.beatsPerBar, c.glide, c.octaves);
    EXPECT_EQ(got.fromVowel, c.expected.fromVowel);
    EXPECT_EQ(got.vowel, c.expected.vowel);
    EXPECT_NEAR(got.progress, c.expected.progress, 1e-9);
    EXPECT_EQ(got.fromOctave, c.expected.fromOctave);
    EXPECT_EQ(got.octave, c.expected.octave);
  }
  // Four steps a beat, with a part step at the bar's end counted as a whole one: 3.4 beats is 13.6
  // sixteenths, so 14. The result stays between 1 and 1048576 even for a bar of no beats, not a
  // number or absurdly long.
  EXPECT_EQ(stepsPerBarFor(3.5), 14);
  EXPECT_EQ(stepsPerBarFor(4.0), 16);
  EXPECT_EQ(stepsPerBarFor(3.4), 14);
  EXPECT_EQ(stepsPerBarFor(0.0), 1);
  EXPECT_EQ(stepsPerBarFor(std::nan("")), 1);
  EXPECT_EQ(stepsPerBarFor(1e12), 1048576);
}

// A is 0 and U is 1, in quarters that a float holds exactly, so the engine's positions can be
// compared with ASSERT_EQ. Valid for vowels 1 to 5 only.
float positionOf(int vowel) { return (vowel - 1) * 0.25f; }

TEST(VowelSteps, EngineAgreesWithTheRule) {
  // The second E brings an octave change without a vowel change. The 6 in entry 14 is empty, so U
  // keeps sounding after step 13.
  const uint64_t steps = stepsOf({{0, A}, {2, E}, {3, E}, {5, I}, {8, O}, {13, U}, {14, 6}});
  // Entry 13 holds 3, which moves no octave.
  const uint64_t octaves = octavesOf({{3, +1}, {5, -1}, {8, +1}, {9, +1}}) | uint64_t{3} << 26;
  struct Case {
    double beatsPerBar, barOrigin, glide;
  };
  // The bars have 16, 14, 12 and 24 steps: the third never reaches entry 13, and the last runs
  // past the pattern and repeats it. Origins 0.5 and 1 lie after the starting beat, so those runs
  // begin before the bar origin.
  for (Case c : {Case{4, 0, 0.4}, Case{3.5, 0.5, 1}, Case{3, 1, 0}, Case{6, 0.25, 0.7}}) {
    SCOPED_TRACE(::testing::Message()
                 << c.beatsPerBar << " beats a bar from " << c.barOrigin << ", glide " << c.glide);
    Engine engine;
    applySound(engine, {{VowelSteps, static_cast<double>(steps)},
                        {VowelStepOctaves, static_cast<double>(octaves)},
                        {VowelGlide, c.glide}});
    engine.clock.playing = true;
    engine.clock.beatsPerBar = c.beatsPerBar;
    engine.clock.barOrigin = c.barOrigin;
    engine.clock.beatPosition = 0.3;
    engine.prepare(kRate);
    // A full glide lasts one sixteenth, 0.25 beats, and none is shorter than 0.01 beats. That
    // floor is 5 ms only at 120 bpm; the test sets no tempo and relies on the engine starting
    // there.
    const double glideBeats = std::max(c.glide * 0.25, 0.01);

    float in = 0.0f, out[2];
    // Twelve beats: two of the longest bars, four of the shortest.
    for (int f = 0; f < 2 * 6 * 24000; ++f) {
      // Read before process, which advances the clock: a frame's step comes from the position at
      // its start.
      const double x = engine.clock.beatPosition - c.barOrigin;
      // floor, not truncation, keeps positions before the origin inside a bar: x = -0.7 in a
      // 3-beat bar gives 2.3.
      const double inBar = x - std::floor(x / c.beatsPerBar) * c.beatsPerBar;
      engine.process(&in, &in, &out[0], &out[1], 0, 1);
      const VowelStep rule = vowelSteppedAt(steps, inBar, c.beatsPerBar, glideBeats, octaves);
      const VowelSequencer& v = engine.modulation.vowel;
      ASSERT_EQ(v.sounding, rule.vowel != 0) << f;
      if (!v.sounding) continue;
      ASSERT_EQ(v.position, positionOf(rule.vowel)) << f;
      ASSERT_EQ(v.fromPosition, positionOf(rule.fromVowel)) << f;
      ASSERT_EQ(v.outOctave, rule.octave) << f;
      ASSERT_EQ(v.fromOctave, rule.fromOctave) << f;
      ASSERT_NEAR(v.progress, rule.progress, 1e-5) << f;
      // The Vowel target follows the steps, and the formant group gets the glide.
      ASSERT_EQ(engine.modulation.modulated[Target::Vowel], v.position) << f;
      ASSERT_EQ(engine.modulation.state.glideProgress, v.progress) << f;
      ASSERT_EQ(engine.modulation.state.glideOctave, v.outOctave) << f;
      // The starting point matters only during a glide, so it isn't compared once progress reaches
      // 1.
      if (v.progress < 1.0f) {
        ASSERT_EQ(engine.modulation.state.glideFrom, v.fromPosition) << f;
        ASSERT_EQ(engine.modulation.state.glideFromOctave, v.fromOctave) << f;
      }
    }
  }
}

// Frames from `change`, applied to a settled engine playing the steps, to the end of the step
// ramp it starts (0 when none starts).
template <typename Change>
int rampFrames(Change change, uint64_t octaves = 0) {
  Engine engine;
  applySound(engine, {{VowelSteps, static_cast<double>(stepsOf({{0, A}, {4, E}}))},
                      {VowelStepOctaves, static_cast<double>(octaves)}});
  engine.clock.playing = true;
  engine.clock.beatPosition = 0.3;  // inside step 1: A without a glide
  engine.prepare(kRate);
  float in = 0.0f, out[2];
  // Beat 0.3 is frame 7200 and step 1 runs from 6000 to 12000, so these 100 frames and the 1000
  // below stay inside it. Any ramp seen therefore comes from the change, not from a new step.
  for (int f = 0; f < 100; ++f) engine.process(&in, &in, &out[0], &out[1], 0, 1);
  change(engine);
  bool started = false;
  for (int f = 0; f < 1000; ++f) {
    engine.process(&in, &in, &out[0], &out[1], 0, 1);
    // Latched, so frames before the ramp begins aren't taken for its end. The count runs from the
    // change itself, so a late start would lengthen the result.
    started = started || engine.modulation.state.ramp;
    if (started && !engine.modulation.state.ramp) return f + 1;
  }
  // -1 marks a ramp that began but didn't end within 1000 frames, so it can't pass for no ramp.
  return started ? -1 : 0;
}

TEST(VowelSteps, AStepChangeMovesTheFormantsLinearlyOverTheRamp) {
  Engine engine;
  applySound(engine, {{VowelSteps, static_cast<double>(stepsOf({{0, A}}))}, {FormantMix, 1}});
  engine.clock.playing = true;
  engine.clock.beatPosition = 0.3;
  engine.prepare(kRate);
  float in = 0.0f, out[2];
  for (int f = 0; f < 100; ++f) engine.process(&in, &in, &out[0], &out[1], 0, 1);
  const float from = engine.modulation.state.coefficients[kFormantG1];
  // Adding 0.0 turns the packed integer into a double. Nothing is lost: the pattern needs 48 bits
  // and a double holds 53.
  applyParam(engine, VowelSteps, 0.0 + stepsOf({{0, I}}));
  std::vector<float> g1;
  // 60 frames more than the ramp, so the last value is the resting one.
  for (int f = 0; f < 300; ++f) {
    engine.process(&in, &in, &out[0], &out[1], 0, 1);
    g1.push_back(engine.modulation.state.coefficients[kFormantG1]);
  }
  // I's first formant is 270 Hz against A's 730: g1 falls, evenly, over 240 frames.
  const float to = g1.back();
  EXPECT_LT(to, 0.5f * from);
  for (int f = 1; f < 240; ++f) {
    // g1[0] is taken after the first frame of the ramp, hence f + 1: g1[119] is half way and
    // g1[239] has arrived.
    const float expected = from + (to - from) * (f + 1) / 240.0f;
    ASSERT_NEAR(g1[f], expected, 0.01f * (from - to)) << f;
  }
  EXPECT_NEAR(g1[239], to, 1e-6f);
}

TEST(VowelSteps, ChangesRampTheFormantsOverFiveMilliseconds) {
  // 15 blocks of 16 frames at 48 kHz.
  const int ramp = 240;
  EXPECT_EQ(rampFrames([](Engine& e) {
              applyParam(e, VowelSteps, 0.0 + stepsOf({{0, I}}));
            }),
            ramp);
  EXPECT_EQ(rampFrames([](Engine& e) { applyParam(e, VowelStepsBypass, 1); }), ramp);
  // A resync ramps even though neither the steps nor the position have changed.
  EXPECT_EQ(rampFrames([](Engine& e) { e.resyncClock(0.0); }), ramp);
  // Same steps again: nothing to ramp.
  EXPECT_EQ(rampFrames([](Engine& e) {
              applyParam(e, VowelSteps, 0.0 + stepsOf({{0, A}, {4, E}}));
            }),
            0);
  // Octaves: the step heard (1, sounding step 0's A) goes up: ramp; another step: none.
  EXPECT_EQ(rampFrames([](Engine& e) {
              applyParam(e, VowelStepOctaves, 0.0 + octavesOf({{1, +1}}));
            }),
            ramp);
  EXPECT_EQ(rampFrames([](Engine& e) {
              applyParam(e, VowelStepOctaves, 0.0 + octavesOf({{9, +1}}));
            }),
            0);
}

}  // namespace
}  // namespace formant::engine
