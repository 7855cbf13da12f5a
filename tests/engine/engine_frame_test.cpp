/*
 * Runs the whole engine from the outside and checks the frames it gives back. Each test applies a
 * complete sound (defaults, then overrides, later entries winning), calls prepare with a sample
 * rate and then renders. The sound goes in before prepare so that the smoothers start at their
 * targets; a parameter applied after prepare glides or crossfades instead. The engine keeps its
 * delays and fades from one render to the next, so tests of a switch render twice on the same
 * engine. Expected frames are shifted by the latency, 108 frames at 48 kHz.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "engine_test_support.h"

namespace formant::engine {
namespace {

using namespace formant::params;
using testing::applySound;
using testing::render;
using testing::Stereo;

// The right channel is the negated left, so swapped channels or a lost sign show up in the output.
// `at` must be below `frames`; nothing here checks it.
Stereo impulse(size_t frames, size_t at, float value) {
  Stereo s{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
  s.left[at] = value;
  s.right[at] = -value;
  return s;
}

// The seed makes the same input on every run, so a failing frame can be reproduced. Left and right
// take alternate draws from one generator and therefore differ.
Stereo noise(size_t frames, float level, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> d(-level, level);
  Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
  for (size_t i = 0; i < frames; ++i) {
    s.left[i] = d(random);
    s.right[i] = d(random);
  }
  return s;
}

Stereo constant(size_t frames, float value) {
  return {std::vector<float>(frames, value), std::vector<float>(frames, value)};
}

// Filter and formants out of the way, so the output is the input moved in time.
const testing::Overrides kTransparent = {{FilterBypass, 1}, {FormantBypass, 1}};

TEST(EngineFrame, LatencyIsLookaheadPlus36OnEveryPath) {
  struct Rate {
    double hz;
    uint32_t latency;
  };
  // The lookahead is 1.5 ms rounded to whole frames: 66 at 44.1 kHz, 72 at 48 kHz and 144 at 96
  // kHz. With the 36 added, that gives 102, 108 and 180.
  for (Rate rate : {Rate{44100, 102}, Rate{48000, 108}, Rate{96000, 180}}) {
    for (double oversampling : {0.0, 1.0, 2.0}) {
      for (double mix : {0.0, 0.5, 1.0}) {
        for (double bypass : {0.0, 1.0}) {
          Engine engine;
          auto sound = kTransparent;
          // Appended entries are applied after the transparent ones and the defaults, so they win
          // over an earlier value of the same parameter.
          sound.insert(sound.end(), {{Oversampling, oversampling}, {Mix, mix}, {Bypass, bypass}});
          applySound(engine, sound);
          engine.prepare(rate.hz);
          SCOPED_TRACE(::testing::Message() << rate.hz << " Hz, oversampling " << oversampling
                                            << ", mix " << mix << ", bypass " << bypass);
          ASSERT_EQ(engine.latency(), rate.latency);
          const size_t at = 300;
          // The 200 frames after the expected peak would reveal an echo or a second copy arriving
          // late, for instance from dry and wet paths that are out of step at mix 0.5.
          const auto out = render(engine, impulse(at + rate.latency + 200, at, 0.5f));
          for (size_t i = 0; i < out.left.size(); ++i) {
            const float expected = i == at + rate.latency ? 0.5f : 0.0f;
            ASSERT_NEAR(out.left[i], expected, 1e-6f) << "frame " << i;
            ASSERT_NEAR(out.right[i], -expected, 1e-6f) << "frame " << i;
          }
        }
      }
    }
  }
}

TEST(EngineFrame, ChunkSizesGiveBitIdenticalOutput) {
  const auto input = noise(6000, 1.5f, 3);
  const testing::Overrides sound = {{Oversampling, 1},    {Mix, 0.6},        {Sub, 1},
                                    {LimiterCeiling, -6}, {OutputLevel, -3}, {FilterMode, 2}};
  Stereo reference;
  // The first size, 1024, supplies the reference for the others. None of 1024, 7 and 32 divides
  // 6000, so those runs also end on a short chunk (880, 1 and 16 frames).
  for (size_t chunk : {1024u, 1u, 7u, 32u}) {
    // A fresh engine for each size: state left over from the previous run would change the bits.
    Engine engine;
    applySound(engine, sound);
    engine.prepare(48000.0);
    const auto out = render(engine, input, chunk);
    if (reference.left.empty()) {
      reference = out;
      continue;
    }
    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as different here. The
    // 4 is the size of a float.
    EXPECT_EQ(std::memcmp(out.left.data(), reference.left.data(), out.left.size() * 4), 0)
        << "chunk " << chunk;
    EXPECT_EQ(std::memcmp(out.right.data(), reference.right.data(), out.right.size() * 4), 0)
        << "chunk " << chunk;
  }
}

TEST(EngineFrame, UnpreparedEngineOutputsSilenceAndEmptyRangesDoNothing) {
  Engine engine;
  applySound(engine, {});
  auto buffer = noise(256, 1.0f, 5);
  // Input and output are the same buffers, so the noise has to be overwritten: an early return
  // that leaves the output alone would fail.
  engine.process(buffer.left.data(), buffer.right.data(), buffer.left.data(), buffer.right.data(),
                 0, 256);  // in place
  for (size_t i = 0; i < 256; ++i) ASSERT_EQ(buffer.left[i] + buffer.right[i], 0.0f) << i;

  engine.prepare(48000.0);
  auto untouched = noise(16, 1.0f, 6);
  const auto copy = untouched;
  // The output starts as a copy of the input, so a single processed frame would show as a
  // difference. This range is empty, first equal to end.
  engine.process(copy.left.data(), copy.right.data(), untouched.left.data(), untouched.right.data(),
                 8, 8);
  // Here the end lies before the start. The frame numbers are unsigned, so a length taken as 3 - 9
  // would wrap to a huge count.
  engine.process(copy.left.data(), copy.right.data(), untouched.left.data(), untouched.right.data(),
                 9, 3);
  EXPECT_EQ(untouched.left, copy.left);
  EXPECT_EQ(engine.modulation.trace, nullptr);

  // A nonsense rate from the host still gives a working engine.
  for (double rate : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN()}) {
    // The same engine is prepared again for each rate, so a bad rate also must not leave behind
    // anything that spoils the next one.
    engine.prepare(rate);
    auto out = render(engine, noise(512, 1.0f, 8));
    for (float x : out.left) ASSERT_TRUE(std::isfinite(x)) << rate;
  }
}

TEST(EngineFrame, InputIsSanitisedAtTheDoor) {
  Engine engine;
  auto sound = kTransparent;
  // With the limiter on, the frames of 100000 below would be pulled down to the ceiling and the
  // clamp at the input could not be seen.
  sound.push_back({params::Limiter, 0});
  applySound(engine, sound);
  engine.prepare(48000.0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Stereo in = constant(600, 0.25f);
  in.left[100] = nan;
  in.right[100] = -inf;
  in.left[200] = 1e9f;
  in.right[200] = -1e9f;
  const auto out = render(engine, in);
  for (size_t i = 0; i < out.left.size(); ++i) {
    ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
  }
  // Non-finite samples become silence, 108 frames later like everything else.
  EXPECT_EQ(out.left[100 + 108], 0.0f);
  EXPECT_EQ(out.right[100 + 108], 0.0f);
  // Finite but huge samples are clamped to 100000 with their sign kept, not silenced.
  EXPECT_EQ(out.left[200 + 108], 100000.0f);
  EXPECT_EQ(out.right[200 + 108], -100000.0f);
  // The steady 0.25 is back exactly, so neither the NaN nor the huge frame stays behind in any
  // delay or filter on this path.
  EXPECT_EQ(out.left[300 + 108], 0.25f);
}

TEST(EngineFrame, LimiterHoldsThePeakAtTheCeilingAfterTheLatency) {
  Engine engine;
  applySound(engine, kTransparent);
  engine.prepare(48000.0);
  const auto out = render(engine, impulse(400, 50, 2.0f));
  // A peak of 2.0 under a ceiling of 1.0 needs a gain of 0.5, and the peak must meet exactly that
  // gain when it leaves the delay.
  EXPECT_EQ(out.left[50 + 108], 1.0f);
  EXPECT_EQ(out.right[50 + 108], -1.0f);
  EXPECT_FLOAT_EQ(engine.takeLowestGain(), 0.5f);
  EXPECT_EQ(engine.takeLowestGain(), 1.0f) << "reading resets the lowest gain";
}

TEST(EngineFrame, BypassSettlesOnTheDelayedInputAndIgnoresTheOutputLevel) {
  Engine engine;
  // An output level of -36 dB and a low cutoff would plainly alter the signal, so an exact match
  // later proves that neither reaches the bypassed output.
  applySound(engine, {{OutputLevel, -36}, {Cutoff, 0.3}});
  engine.prepare(48000.0);
  const auto in = noise(48000, 2.0f, 9);
  // One run of noise is cut in two so that Bypass can be switched on between the halves while the
  // delays are full.
  Stereo first{{in.left.begin(), in.left.begin() + 24000},
               {in.right.begin(), in.right.begin() + 24000}};
  Stereo second{{in.left.begin() + 24000, in.left.end()},
                {in.right.begin() + 24000, in.right.end()}};
  render(engine, first);
  params::applyParam(engine, Bypass, 1.0);
  const auto out = render(engine, second);
  // Reading resets the value, which discards all gain reduction up to here; the last render then
  // measures settled bypass alone.
  engine.takeLowestGain();
  // Well after the 5 ms crossfade: the input of 108 frames ago, exactly.
  for (size_t i = 4800; i < out.left.size(); ++i) {
    ASSERT_EQ(out.left[i], second.left[i - 108]) << i;
    ASSERT_EQ(out.right[i], second.right[i - 108]) << i;
  }
  // The input peaks near 2.0, yet the reported gain must stay at 1.0: a bypassed engine shows no
  // limiting.
  render(engine, second);
  EXPECT_EQ(engine.takeLowestGain(), 1.0f);
}

TEST(EngineFrame, OutputLevelAttenuates) {
  Engine engine;
  auto sound = kTransparent;
  sound.push_back({OutputLevel, -36});
  applySound(engine, sound);
  engine.prepare(48000.0);
  const auto out = render(engine, constant(2000, 0.5f));
  // The last frame is well past the latency, and -36 dB is a factor of about 0.0158.
  EXPECT_NEAR(out.left.back() / 0.5f, std::pow(10.0f, -36.0f / 20.0f), 1e-6f);
}

TEST(EngineFrame, MixZeroWithFilterBypassIsTheDelayedInput) {
  Engine engine;
  auto sound = kTransparent;
  sound.push_back({Mix, 0});
  applySound(engine, sound);
  engine.prepare(48000.0);
  // A level of 0.9 stays under the ceiling of 1.0, so the limiter has no reason to touch the
  // signal.
  const auto in = noise(3000, 0.9f, 12);
  const auto out = render(engine, in);
  // Exact up to the rounding of the float crossfade onto the plain delayed path (relative to
  // the signal level of 0.9).
  for (size_t i = 108; i < out.left.size(); ++i) {
    ASSERT_NEAR(out.left[i], in.left[i - 108], 1e-6f) << i;
  }
}

// Frames of a DC input through a switch of the oversampling factor, with the limiter out of
// the way: the wet path fades out over 2 ms, stays silent while its filters fill, fades in.
TEST(EngineFrame, OversamplingSwitchFadesTheWetPathOnly) {
  for (double mix : {1.0, 0.0}) {
    Engine engine;
    applySound(engine, {{params::Limiter, 0}, {Mix, mix}, {FormantBypass, 1}});
    engine.prepare(48000.0);
    const Stereo in = constant(2000, 0.5f);
    // These 500 frames fill the delays, so the output is already at a steady 0.5 when the factor
    // changes.
    Stereo before{{in.left.begin(), in.left.begin() + 500},
                  {in.right.begin(), in.right.begin() + 500}};
    render(engine, before);
    params::applyParam(engine, Oversampling, 2.0);
    const auto out = render(engine, in);
    // Parameter value 2 means a factor of 4. Wet and dry paths must both end on it, or their
    // delays and filtering would no longer match.
    EXPECT_EQ(engine.oversampling.wet.factor(), 4);
    EXPECT_EQ(engine.oversampling.dry.factor(), 4);
    if (mix == 0.0) {
      // The dry part carries on.
      for (size_t i = 0; i < out.left.size(); ++i) ASSERT_NEAR(out.left[i], 0.5f, 1e-3f) << i;
      continue;
    }
    size_t silentRun = 0, longest = 0, firstSilent = 0, lastFull = 0;
    for (size_t i = 0; i < out.left.size(); ++i) {
      if (std::fabs(out.left[i]) < 1e-7f) {
        if (++silentRun > longest) {
          longest = silentRun;
          // Start of the longest run so far: a run of 38 that reaches frame 300 began at 300 + 1 -
          // 38 = 263.
          firstSilent = i + 1 - silentRun;
        }
      } else {
        silentRun = 0;
      }
    }
    // Finds the last frame at full level before the silence. The fade is measured between two
    // points of the output, so the latency does not enter into it.
    for (size_t i = 0; i < firstSilent; ++i) {
      if (std::fabs(out.left[i] - 0.5f) < 1e-6f) lastFull = i;
    }
    EXPECT_GE(longest, 37u);
    EXPECT_LE(longest, 39u);
    // 2 ms at 48 kHz are 96 frames.
    EXPECT_NEAR(static_cast<double>(firstSilent - lastFull), 96.0, 2.0) << "2 ms fade out";
    EXPECT_NEAR(out.left.back(), 0.5f, 1e-4f) << "back in after the fade";
  }
}

TEST(EngineFrame, PrepareLeavesEverySmootherAtItsTarget) {
  Engine engine;
  // Values set before prepare must be in force from the first frame. A smoother still on its way
  // would make a loaded sound glide in audibly.
  applySound(engine, {{Mix, 0.3},
                      {OutputLevel, -12},
                      {Bypass, 1},
                      {FilterMode, 2},
                      {Sub, 1},
                      {Cutoff, 0.2},
                      {RepeatMix, 0.9},
                      {CutoffLfo, 0.5}});
  engine.prepare(44100.0);
  engine.reset();
  for (const Smoother* s :
       {&engine.output.mix, &engine.output.outputGain, &engine.output.bypass,
        &engine.filter.bandpassWeight, &engine.sub.amount, &engine.modulation.knobs[Target::Cutoff],
        &engine.modulation.knobs[Target::RepeatMix],
        &engine.modulation.lfoDepths[Target::Cutoff]}) {
    EXPECT_EQ(s->current, s->target);
  }
}

TEST(EngineFrame, TraceGetsAnEntryEvery32Frames) {
  Engine engine;
  LfoTrace trace;
  engine.setTrace(&trace);
  applySound(engine, {});
  engine.prepare(48000.0);
  engine.clock.beatPosition = 3.0;
  engine.clock.clockOrigin = 1.0;
  // Chunks of 7 do not line up with the 32-frame grid, so the entries must follow a running frame
  // count and not the start of a process call.
  render(engine, constant(100, 0.0f), 7);
  EXPECT_EQ(trace.count.load(), 4u);  // frames 0, 32, 64, 96
  EXPECT_EQ(trace.frame.load(), 100u);
  // Beats are counted from the clock origin: 3.0 - 1.0 = 2.0 at frame 0, and the position advances
  // at 120 bpm even while the transport is stopped.
  const double beatsPerFrame = 120.0 / 60.0 / 48000.0;
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(trace.beat[k].load(), 2.0 + 32 * k * beatsPerFrame, 1e-12) << k;
    EXPECT_EQ(trace.offset[k].load(), 1.0) << "origin reported while stopped";
  }
  engine.clock.playing = true;
  render(engine, constant(40, 0.0f));
  // Frames 100 to 139 contain one multiple of 32, frame 128, hence one more entry.
  EXPECT_EQ(trace.count.load(), 5u);
  EXPECT_EQ(trace.offset[4].load(), 0.0);
  EXPECT_NEAR(engine.clock.beatPosition, 3.0 + 140 * beatsPerFrame, 1e-12);
}

}  // namespace
}  // namespace formant::engine

namespace formant::engine {
namespace {

// Random sounds (values anywhere, out of range included) and hostile input: the output stays
// finite and, with the limiter on and Bypass off, within the ceiling once Bypass has settled.
TEST(EngineFrame, RandomSoundsAndHostileInputStayFiniteAndUnderTheCeiling) {
  std::mt19937 random(21);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), -1e30f, 1e-42f, 3e5f};
  for (int round = 0; round < 12; ++round) {
    Engine engine;
    testing::Overrides sound;
    for (const params::ParamDef& def : params::kParams) {
      const double span = def.max - def.min;
      // Reaches a fifth of the span beyond either end: a range of 0 to 1 is drawn from -0.2 to
      // 1.2.
      sound.push_back({def.id, def.min - 0.2 * span + 1.4 * span * unit(random)});
    }
    // These come last so that they override the random values drawn for the same two parameters;
    // the ceiling check depends on both.
    sound.push_back({params::Limiter, 1});
    sound.push_back({params::Bypass, 0});
    testing::applySound(engine, sound);
    engine.prepare(round % 3 == 0 ? 44100.0 : (round % 3 == 1 ? 48000.0 : 96000.0));
    auto in = noise(9000, 4.0f, 100 + round);
    // Every 97th left sample is replaced by the next special value: NaN, infinity, a huge negative
    // number, a subnormal and one just above the input clamp.
    for (size_t i = 0; i < in.left.size(); i += 97) in.left[i] = specials[(i / 97) % 5];
    // Settings change while audio runs.
    const auto first = testing::render(engine, in, 333);
    params::applyParam(engine, params::Oversampling, round % 3);
    params::applyParam(engine, params::FilterMode, round % 3);
    const auto out = testing::render(engine, in, 1024);
    // Valid for both renders, because the ceiling parameter does not change between them.
    const float ceiling = engine.output.ceilingGain;
    for (const auto* block : {&first, &out}) {
      for (size_t i = 0; i < block->left.size(); ++i) {
        ASSERT_TRUE(std::isfinite(block->left[i]) && std::isfinite(block->right[i]))
            << "round " << round << " frame " << i;
        ASSERT_LE(std::fabs(block->left[i]), ceiling) << "round " << round << " frame " << i;
        ASSERT_LE(std::fabs(block->right[i]), ceiling) << "round " << round << " frame " << i;
      }
    }
  }
}

}  // namespace
}  // namespace formant::engine
