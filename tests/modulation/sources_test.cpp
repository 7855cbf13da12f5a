// The LFO, the envelope follower, the modulated values and the coefficient interpolation of the
// modulation pass, driven through a real engine one frame at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/engine/engine_test_support.h"

namespace formant::engine {
namespace {

using namespace formant::params;
using testing::applySound;

constexpr double kRate = 48000.0;
constexpr double kBeatsPerFrame = 120.0 / 60.0 / kRate;

// An engine at 48 kHz following a transport at 120 bpm that plays from `beat`.
struct Playing {
  explicit Playing(const testing::Overrides& sound, double beat = 0.0) {
    applySound(engine, sound);
    engine.clock.tempo = 120.0;
    engine.clock.playing = true;
    engine.clock.beatPosition = beat;
    engine.prepare(kRate);
  }
  // Processes one frame of (left, right).
  void frame(float left = 0.0f, float right = 0.0f) {
    float in[2] = {left, right};
    float out[2];
    engine.process(&in[0], &in[1], &out[0], &out[1], 0, 1);
  }
  Engine engine;
};

TEST(Lfo, RampAtKnownPositions) {
  // One cycle a beat at 120 bpm and 48 kHz with a 96-frame slew: w = 0.002.
  struct Case {
    double beat, expected;
  };
  for (Case c :
       {Case{0.25, -0.5}, Case{0.5, 0.0}, Case{0.75, 0.5}, Case{0.998, 0.996}, Case{1.0, 0.0},
        Case{1.001, -0.498}, Case{1.002, -0.996}, Case{1.5, 0.0}, Case{-0.25, 0.5}}) {
    EXPECT_NEAR(lfoRamp(c.beat, 1.0, kBeatsPerFrame, 96.0), c.expected, 1e-9) << c.beat;
  }
  // Two cycles a beat: the cycle boundary moves to half beats.
  EXPECT_NEAR(lfoRamp(0.375, 2.0, kBeatsPerFrame, 96.0), 0.5, 1e-9);
  // A slew that would cover more than half the cycle is held to a quarter each side.
  EXPECT_NEAR(lfoRamp(0.125, 1.0, 0.01, 1000.0), 0.125 * (2.0 - 4.0), 1e-12);

  // A clock written with nonsense leaves the LFO in the middle.
  EXPECT_EQ(lfoRamp(std::nan(""), 1.0, kBeatsPerFrame, 96.0), 0.0);
  EXPECT_EQ(lfoRamp(HUGE_VAL, 1.0, kBeatsPerFrame, 96.0), 0.0);

  // At a grid line the plain ramp, a line on a cycle start reading -1.
  EXPECT_DOUBLE_EQ(lfoRampAtLine(3.0, 1.0), -1.0);
  EXPECT_DOUBLE_EQ(lfoRampAtLine(2.5, 0.5), -0.5);
  EXPECT_DOUBLE_EQ(lfoRampAtLine(3.0, 1.0 / 3.0), -1.0);  // t a hair under 1
  EXPECT_DOUBLE_EQ(lfoRampAtLine(-0.25, 1.0), 0.5);
}

TEST(Lfo, EngineFollowsTheSongPosition) {
  Playing p({{LfoRate, 3}}, 0.2);
  for (int i = 0; i < 30000; ++i) {
    const double beat = p.engine.clock.beatPosition;
    p.frame();
    ASSERT_NEAR(p.engine.modulation.lfo.output, lfoRamp(beat, 1.0, kBeatsPerFrame, 96.0), 1e-6)
        << i;
  }
}

TEST(Lfo, TransportJumpAndRateChangeGlideOverTheSlew) {
  struct Case {
    const char* what;
    bool jump;
  };
  for (Case c : {Case{"jump of half a beat", true}, Case{"rate 1/4 to 1/8", false}}) {
    SCOPED_TRACE(c.what);
    Playing p({{LfoRate, 3}}, 0.1);
    for (int i = 0; i < 100; ++i) p.frame();
    const float before = p.engine.modulation.lfo.output;
    if (c.jump) {
      p.engine.clock.beatPosition += 0.5;
    } else {
      applyParam(p.engine, LfoRate, 5);
    }
    const double cycles = c.jump ? 1.0 : 2.0;
    float previous = before;
    for (int i = 0; i < 200; ++i) {
      const double beat = p.engine.clock.beatPosition;
      p.frame();
      const double ramp = lfoRamp(beat, cycles, kBeatsPerFrame, 96.0);
      const float out = p.engine.modulation.lfo.output;
      if (i == 0) {
        EXPECT_NEAR(out, before, 1e-6) << "starts where it was";
      }
      // Never a step: at most the ramp's own move plus the glide's share per frame.
      EXPECT_LT(std::fabs(out - previous), 0.02) << i;
      if (i < 95) {
        EXPECT_GT(std::fabs(out - ramp), 1e-4) << "still gliding at " << i;
      }
      if (i >= 96) {
        EXPECT_NEAR(out, ramp, 1e-6) << "on the new ramp at " << i;
      }
      previous = out;
    }
  }
}

TEST(Envelope, DetectorScale) {
  struct Case {
    float magnitude, expected;
  };
  for (Case c :
       {Case{0.0f, 0.0f}, Case{0.000001f, 0.0f}, Case{0.00398f, 0.0f}, Case{0.0630957f, 0.5f},
        Case{1.0f, 1.0f}, Case{4.0f, 1.0f}, Case{0.5011872f, 0.875f}}) {
    EXPECT_NEAR(envelopeDetector(c.magnitude), c.expected, 1e-5) << c.magnitude;
  }
}

TEST(Envelope, AttackAndReleaseFollowTheirClosedForms) {
  for (double release : {0.0, 0.58804562, 1.0}) {
    SCOPED_TRACE(release);
    Playing p({{EnvRelease, release}});
    // Attack: 1 - e^(-t / 3 ms) for a full-scale input after silence, on either channel.
    for (int i = 1; i <= 1000; ++i) {
      p.frame(i % 2 ? 1.0f : 0.0f, i % 2 ? 0.0f : -1.0f);
      ASSERT_NEAR(p.engine.modulation.follower.value, 1.0 - std::exp(-i / (kRate * 0.003)), 1e-6)
          << i;
    }
    for (int i = 0; i < 3000; ++i) p.frame(1.0f, 1.0f);
    ASSERT_NEAR(p.engine.modulation.follower.value, 1.0, 1e-9);

    // Release: a straight line down the 48 dB scale, all of it in 10 x 100^x ms.
    const double frames = kRate * 0.01 * std::pow(100.0, release);
    int i = 0;
    while (p.engine.modulation.follower.value > 0.0f && i < 200000) {
      p.frame();
      ++i;
      if (i == static_cast<int>(frames / 2)) {
        EXPECT_NEAR(p.engine.modulation.follower.value, 1.0 - i / frames, 1e-3);
      }
    }
    EXPECT_NEAR(i, frames, 1.0);
  }
}

TEST(Envelope, QuietFramesSkipNoStepWhereverTheHostCuts) {
  // Frames whose magnitude lies far enough under the falling envelope skip the logarithm; the
  // threshold is shared by the calls of a block's worth of frames. Noise falling at about the
  // release's pace keeps its peaks just under the envelope, where a threshold kept too long would
  // let a frame skip that must not: every cut must follow the per-frame recurrence exactly.
  constexpr int kFrames = 40000;
  std::vector<float> left(kFrames), right(kFrames);
  uint32_t seed = 7;
  const auto noise = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f * 2.0f - 1.0f;
  };
  for (int i = 0; i < kFrames; ++i) {
    // Bursts every 8000 frames, then 45 dB down over 0.15 s: a little slower than the release.
    const double t = (i % 8000) / kRate;
    const float level = static_cast<float>(std::pow(10.0, -45.0 * t / 0.15 / 20.0));
    left[i] = level * noise();
    right[i] = level * noise();
  }
  for (const std::vector<int>& cuts :
       std::vector<std::vector<int>>{{1}, {2}, {3}, {64}, {5, 1, 64, 2, 17, 1, 1, 40}}) {
    Playing p({});
    const Follower& follower = p.engine.modulation.follower;
    double expected = follower.value;
    std::vector<float> out(kFrames);
    size_t next = 0;
    for (int first = 0; first < kFrames;) {
      const int end = std::min(first + cuts[next++ % cuts.size()], kFrames);
      for (int f = first; f < end; ++f) {
        const double detector =
            envelopeDetector(std::max(std::fabs(left[f]), std::fabs(right[f])));
        expected = detector > expected
                       ? expected + follower.attack * (detector - expected)
                       : std::max(detector, expected - follower.releaseStep);
      }
      p.engine.process(left.data(), right.data(), out.data(), out.data(), first, end);
      ASSERT_EQ(follower.value, expected) << "cuts from " << cuts[0] << ", frame " << end;
      first = end;
    }
  }
}

TEST(Modulation, ModulatedValues) {
  struct Case {
    float knob, lfoDepth, envDepth, lfo, env, expected;
  };
  for (Case c : {
           Case{0.7f, 0.0f, 0.0f, 1.0f, 1.0f, 0.7f},  // no depth: the knob itself
           Case{0.5f, 0.25f, 0.0f, -1.0f, 0.0f, 0.25f}, Case{0.5f, 0.0f, -0.5f, 0.0f, 0.5f, 0.25f},
           Case{0.9f, 0.5f, 0.0f, 1.0f, 0.0f, 1.0f},   // clamped at the top
           Case{0.1f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f},  // and at the bottom
           Case{0.5f, -0.2f, 0.0f, 1.0f, 0.0f, 0.5f},  // a negative LFO depth counts as none
       }) {
    EXPECT_FLOAT_EQ(modulatedValue(c.knob, c.lfoDepth, c.envDepth, c.lfo, c.env), c.expected);
  }
}

// The exact coefficients of the engine's current modulated values.
std::array<float, kStageCoefficients> exactCoefficients(const Engine& e) {
  std::array<float, kStageCoefficients> c{};
  const ModulationState& m = e.modulation.state;
  coefficientsFor(e.modulation.modulated, e.sampleRate(), c, true, true, true, m.glideFrom,
                  m.glideProgress, m.glideFromOctave, m.glideOctave);
  return c;
}

TEST(Modulation, InterpolatedCoefficientsTrackTheExactOnes) {
  // A slow LFO (one cycle in three beats) and the envelope on all three coefficient groups.
  Playing p({{LfoRate, 0},
             {Cutoff, 0.5},
             {CutoffLfo, 0.4},
             {ResonanceEnv, 0.5},
             {DriveLfo, 1},
             {Formant1Lfo, 0.5},
             {VowelLfo, 0.6},
             {FormantQEnv, 0.3},
             {FormantGainLfo, 0.5}});
  int blocks = 0;
  for (int i = 0; i < 48000; ++i) {
    const double beat = p.engine.clock.beatPosition;
    p.frame(i < 24000 ? 0.5f : 0.0f);
    // Skip the cycle's drop, which the 16-frame blocks follow one block late.
    const double phase = beat / 3.0 - std::floor(beat / 3.0);
    if (phase < 0.002 || phase > 0.998) continue;
    if (p.engine.modulation.state.countdown != 15) continue;  // a block just started
    ++blocks;
    const auto exact = exactCoefficients(p.engine);
    for (int c = 0; c < kStageCoefficients; ++c) {
      // One block of the envelope's attack moves Resonance by up to 0.05 (k by 0.2) and
      // Formant Q by up to 0.03 (its damping by 0.06); the LFO moves far less.
      const float tolerance = c == kFilterK          ? 0.25f
                              : c == kFormantDamping ? 0.1f
                                                     : 0.01f * std::fabs(exact[c]) + 1e-3f;
      ASSERT_NEAR(p.engine.modulation.state.coefficients[c], exact[c], tolerance)
          << "coefficient " << c << " at frame " << i;
    }
  }
  EXPECT_GT(blocks, 2900);
}

TEST(Modulation, CoefficientsComeToRestExactlyAndThePassStops) {
  Playing p({{Cutoff, 0.3}});
  EXPECT_TRUE(p.engine.modulation.state.settled);
  uint64_t passes = p.engine.modulation.state.passes;
  for (int i = 0; i < 100; ++i) p.frame();
  EXPECT_EQ(p.engine.modulation.state.passes, passes) << "settled without depth: no pass";

  // A knob turn: exact coefficients every frame while its smoother glides.
  applyParam(p.engine, Cutoff, 0.8);
  for (int i = 0; i < 20; ++i) {
    p.frame();
    EXPECT_EQ(p.engine.modulation.state.coefficients[kFilterG],
              exactCoefficients(p.engine)[kFilterG]);
  }
  int frames = 20;
  while (!p.engine.modulation.state.settled && frames < 48000) {
    p.frame();
    ++frames;
  }
  EXPECT_LT(frames, 48000);
  EXPECT_EQ(p.engine.modulation.modulated[Target::Cutoff], 0.8f);
  passes = p.engine.modulation.state.passes;
  for (int i = 0; i < 1000; ++i) p.frame();
  EXPECT_EQ(p.engine.modulation.state.passes, passes);

  // LFO depth on, then off again: once the depth has glided away and a block has ended, one
  // exact computation, and the pass stops.
  applyParam(p.engine, CutoffLfo, 0.5);
  for (int i = 0; i < 20000; ++i) p.frame();
  EXPECT_NE(p.engine.modulation.state.coefficients, exactCoefficients(p.engine));  // interpolated
  applyParam(p.engine, CutoffLfo, 0.0);
  frames = 0;
  while (!p.engine.modulation.state.settled && frames < 48000) {
    p.frame();
    ++frames;
  }
  EXPECT_LT(frames, 48000);
  EXPECT_EQ(p.engine.modulation.modulated[Target::Cutoff], 0.8f);
  EXPECT_EQ(p.engine.modulation.state.coefficients, exactCoefficients(p.engine));
  passes = p.engine.modulation.state.passes;
  for (int i = 0; i < 1000; ++i) p.frame();
  EXPECT_EQ(p.engine.modulation.state.passes, passes);
}

TEST(Modulation, LfoSweepsTheCutoffThroughItsRange) {
  Playing p({{Cutoff, 0.5}, {CutoffLfo, 0.5}, {LfoRate, 3}});
  float lowest = 1.0f, highest = 0.0f;
  for (int i = 0; i < 48000; ++i) {
    p.frame(0.1f * std::sin(i * 0.05f), 0.0f);
    lowest = std::min(lowest, p.engine.modulation.modulated[Target::Cutoff]);
    highest = std::max(highest, p.engine.modulation.modulated[Target::Cutoff]);
  }
  EXPECT_NEAR(lowest, 0.0f, 0.01f);
  EXPECT_NEAR(highest, 1.0f, 0.01f);
}

}  // namespace
}  // namespace formant::engine
