/*
 * Checks how raw parameter values turn into engine settings. Most tests call applyParam on a fresh
 * engine and read the result straight from its fields, with no audio processed, because the
 * conversion happens inside the call. For smoothed values they read the target, which is where the
 * smoother is heading and not what it currently plays. The last test compares two engines instead,
 * first by a snapshot of their settings and then by the audio they render.
 */
#include "engine/apply_param.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine_test_support.h"

namespace formant::engine {
namespace {

using namespace formant::params;

TEST(ApplyParam, KnobsBecomePositionsAndDepthsAreClamped) {
  Engine engine;
  struct Case {
    ParamId id;
    double value;
    Target target;
    float expected;
  };
  // Knobs are stored as positions from 0 to 1 within their own range: for Formant1, 80 is the
  // bottom and 1200 the top. Modulation depths, tested below, keep their sign and are clamped to
  // -1 to 1.
  const Case knobs[] = {
      {Cutoff, 1.0, Target::Cutoff, 1.0f},
      {Formant1, 80.0, Target::Formant1, 0.0f},
      {Formant1, 1200.0, Target::Formant1, 1.0f},
      {RepeatCount, 8.0, Target::RepeatCount, 0.2f},
      {FormantGain, 30.0, Target::FormantGain, 1.0f},
      {RepeatPitch, -24.0, Target::RepeatPitch, 0.0f},
  };
  for (const Case& c : knobs) {
    applyParam(engine, c.id, c.value);
    EXPECT_FLOAT_EQ(engine.modulation.knobs[c.target].target, c.expected)
        << c.id << " = " << c.value;
  }
  applyParam(engine, CutoffLfo, 2.0);
  EXPECT_EQ(engine.modulation.lfoDepths[Target::Cutoff].target, 1.0f);
  applyParam(engine, RepeatMixEnv, -3.0);
  EXPECT_EQ(engine.modulation.envDepths[Target::RepeatMix].target, -1.0f);
  // Set by hand, so that the expectation below can fail if the knob change leaves it alone.
  engine.modulation.state.settled = true;
  applyParam(engine, Vowel, 0.5);
  EXPECT_FALSE(engine.modulation.state.settled) << "a knob change must wake the modulation pass";
}

// Rate and triplet are stored separately and the grid is worked out again when either changes, so
// the order of the calls does not matter. Rate 2 has the base 1, and the triplet makes it 2/3;
// rate 4 has the base 4, which gives 8/3 and returns to 4 once the triplet is off.
TEST(ApplyParam, RepeatGridFollowsRateAndTriplet) {
  Engine engine;
  applyParam(engine, RepeatRate, 2.0);
  applyParam(engine, RepeatTriplet, 1.0);
  EXPECT_DOUBLE_EQ(engine.repeatSettings.grid, 2.0 / 3.0);
  applyParam(engine, RepeatRate, 4.0);
  EXPECT_DOUBLE_EQ(engine.repeatSettings.grid, 8.0 / 3.0);
  applyParam(engine, RepeatTriplet, 0.0);
  EXPECT_DOUBLE_EQ(engine.repeatSettings.grid, 4.0);
  applyParam(engine, RepeatRate, 9.0);  // beyond the table: the last entry
  EXPECT_DOUBLE_EQ(engine.repeatSettings.grid, 4.0);
  // A new grid makes the clock look for its line again.
  engine.clock.lastGridLine = 12;
  engine.clock.resync = false;
  applyParam(engine, RepeatRate, 0.0);
  EXPECT_EQ(engine.clock.lastGridLine, BeatClock::kNoLine);
  EXPECT_TRUE(engine.clock.resync);
}

TEST(ApplyParam, LimiterCeilingWaitsWhileTheLimiterIsOff) {
  Engine engine;
  applyParam(engine, params::Limiter, 0.0);
  applyParam(engine, LimiterCeiling, -6.0);
  // An infinite ceiling is how the off state is expressed. The -6 dB are kept meanwhile and become
  // a gain of about 0.501 when the limiter is switched on.
  EXPECT_TRUE(std::isinf(engine.output.ceilingGain));
  applyParam(engine, params::Limiter, 1.0);
  EXPECT_FLOAT_EQ(engine.output.ceilingGain, std::pow(10.0f, -6.0f / 20.0f));
}

TEST(ApplyParam, OutputLevelNeverBoosts) {
  Engine engine;
  for (double db : {3.0, std::numeric_limits<double>::quiet_NaN(),
                    std::numeric_limits<double>::infinity(), 0.0}) {
    // Moves the target to about 0.316 first. Without this, a call that ignored NaN or infinity
    // would still find the 1 left by the previous round and pass.
    applyParam(engine, OutputLevel, -10.0);
    applyParam(engine, OutputLevel, db);
    EXPECT_EQ(engine.output.outputGain.target, 1.0f) << db;
  }
  applyParam(engine, OutputLevel, -36.0);
  EXPECT_FLOAT_EQ(engine.output.outputGain.target, std::pow(10.0f, -36.0f / 20.0f));
}

TEST(ApplyParam, SteppedChoicesRoundHalfAwayFromZero) {
  Engine engine;
  struct Case {
    double value;
    float lp, hp, bp;
  };
  // Rounded to an index and clamped, then one weight is set to 1 and the others to 0. 0.5 rounds
  // up to 1, highpass; -3 is clamped to 0, lowpass.
  for (const Case& c :
       {Case{1.6, 0, 0, 1}, Case{0.4, 1, 0, 0}, Case{0.5, 0, 1, 0}, Case{-3.0, 1, 0, 0}}) {
    applyParam(engine, FilterMode, c.value);
    EXPECT_EQ(engine.filter.lowpassWeight.target, c.lp) << c.value;
    EXPECT_EQ(engine.filter.highpassWeight.target, c.hp) << c.value;
    EXPECT_EQ(engine.filter.bandpassWeight.target, c.bp) << c.value;
  }
  // The index picks the factor 1, 2 or 4. 1.5 rounds to index 2 and 7 is clamped to it, so both
  // give 4.
  for (auto [value, factor] : {std::pair{0.0, 1}, {1.0, 2}, {1.5, 4}, {2.0, 4}, {7.0, 4}}) {
    applyParam(engine, Oversampling, value);
    EXPECT_EQ(engine.oversampling.requestedFactor, factor) << value;
  }
  applyParam(engine, LfoRate, 0.0);
  // One cycle in three beats, the entry at index 0.
  EXPECT_DOUBLE_EQ(engine.modulation.lfo.cyclesPerBeat, 1.0 / 3.0);
  EXPECT_TRUE(engine.modulation.lfo.rateChanged);
}

TEST(ApplyParam, EnvReleaseDefaultIs150Milliseconds) {
  Engine engine;
  applyParam(engine, EnvRelease, 0.58804562);
  EXPECT_NEAR(engine.modulation.follower.releaseSeconds, 0.150, 1e-6);
  // The step is per sample. The engine has not been prepared here, so the expected 1 / 7200 rests
  // on a rate of 48000 that it holds from the start.
  EXPECT_NEAR(engine.modulation.follower.releaseStep, 1.0 / (0.150 * 48000.0), 1e-9);
  applyParam(engine, EnvRelease, -5.0);
  // A value below the range ends at the shortest release, 1 ms, so the step's divisor cannot reach
  // zero.
  EXPECT_DOUBLE_EQ(engine.modulation.follower.releaseSeconds, 0.001);
}

// Everything applyParam writes: the smoothers' targets, the switches and the derived settings.
std::vector<double> settingsOf(const Engine& e) {
  std::vector<double> s;
  for (std::size_t t = 0; t < kTargetCount; ++t) {
    s.insert(s.end(), {e.modulation.knobs[t].target, e.modulation.lfoDepths[t].target,
                       e.modulation.envDepths[t].target});
  }
  for (const Smoother* m :
       {&e.output.mix, &e.output.bypass, &e.output.outputGain, &e.filter.lowpassWeight,
        &e.filter.highpassWeight, &e.filter.bandpassWeight, &e.filter.filterBypass,
        &e.filter.formantBypass, &e.filter.biteAmount, &e.sub.amount}) {
    s.push_back(m->target);
  }
  s.insert(s.end(), {double(e.modulation.state.settled),
                     double(e.oversampling.requestedFactor),
                     e.output.ceilingDb,
                     double(e.output.limiterOn),
                     e.output.ceilingGain,
                     double(e.output.bypassOn),
                     double(e.repeatSettings.on),
                     double(e.repeatSettings.triplet),
                     e.repeatSettings.baseRate,
                     e.repeatSettings.grid,
                     double(e.repeatSettings.pattern),
                     double(e.repeat.reverse),
                     double(e.repeat.stretch),
                     e.modulation.lfo.cyclesPerBeat,
                     double(e.modulation.lfo.rateChanged),
                     e.modulation.follower.releaseSeconds,
                     e.modulation.follower.releaseStep,
                     double(e.modulation.vowel.steps),
                     double(e.modulation.vowel.octaves),
                     double(e.modulation.vowel.bypass),
                     double(e.modulation.vowel.active),
                     e.modulation.vowel.glide,
                     double(e.clock.lastGridLine),
                     double(e.clock.resync)});
  return s;
}

TEST(ApplyParam, IdsThatNameNoParameterChangeNothing) {
  // Two engines with one moving sound; only one is handed the ids that name no parameter. Their
  // settings and every sample they then play must agree.
  const testing::Overrides sound = {{params::Repeat, 1}, {CutoffLfo, 0.5}, {VowelEnv, -0.7},
                                    {Oversampling, 1},   {FilterMode, 2},  {Sub, 1},
                                    {RepeatPattern, 5},  {Mix, 0.8}};
  Engine plain, probed;
  for (Engine* e : {&plain, &probed}) {
    testing::applySound(*e, sound);
    e->prepare(48000.0);
  }
  // Sent after prepare, so no later preparation can cover up a stray write.
  for (unsigned id : {0u, 18u, 76u, 80u}) applyParam(probed, static_cast<ParamId>(id), 1.0);
  EXPECT_EQ(settingsOf(probed), settingsOf(plain));

  testing::Stereo input{std::vector<float>(9600), std::vector<float>(9600)};
  // The channels differ in level and frequency, so a mix-up between left and right would show as
  // well.
  for (std::size_t i = 0; i < input.left.size(); ++i) {
    input.left[i] = 0.5f * std::sin(0.031f * float(i));
    input.right[i] = 0.4f * std::sin(0.017f * float(i));
  }
  const testing::Stereo a = testing::render(plain, input);
  const testing::Stereo b = testing::render(probed, input);
  // Exact equality, without a tolerance: both engines run the same steps on the same input. This
  // also catches changed state that the snapshot does not read.
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.right, b.right);
}

}  // namespace
}  // namespace formant::engine
