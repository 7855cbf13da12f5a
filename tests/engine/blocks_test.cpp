// process runs its chain on blocks of up to 64 frames, stage after stage; what it computes must
// not depend on where the host cuts its buffers: one frame at a time, two, three, seven, odd and
// irregular sizes and whole buffers give the same bits, through knob glides, a filter mode
// crossfade, Sub switched off and on, repeats, an oversampling switch and the limiter at work,
// at every oversampling factor and either instruction set.
// A wet path that blows up in the middle of a block recovers exactly as frame by frame.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine_test_support.h"

namespace formant::engine {
namespace {

using namespace formant::params;
using testing::applySound;
using testing::Stereo;

constexpr double kRate = 48000.0;

Stereo loudNoise(size_t frames) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
  for (size_t i = 0; i < frames; ++i) {
    // Bursts, so the envelope moves and the limiter works and rests.
    const float level = (i / 4000) % 3 == 0 ? 1.6f : 0.2f;
    s.left[i] = level * d(random);
    s.right[i] = level * d(random);
  }
  return s;
}

const testing::Overrides kBusySound = {
    {Cutoff, 0.45},       {Resonance, 0.9},    {Drive, 0.7},        {FilterBite, 1},
    {FormantMix, 0.8},    {FormantQ, 12},      {Vowel, 0.2},        {VowelSteps, 0x53A971C2E4B6},
    {CutoffLfo, 0.4},     {VowelLfo, 0.3},     {ResonanceEnv, 0.3}, {Formant2Env, -0.4},
    {LfoRate, 4},         {params::Repeat, 1}, {RepeatRate, 0},     {RepeatPitch, 5},
    {RepeatPitchMode, 1}, {RepeatChance, 0.7}, {RepeatMix, 0.8},    {Sub, 1},
    {Mix, 0.85},          {Oversampling, 1}};

// The same without the sources' depths and the vowel steps: between the automation's glides the
// modulation comes to rest.
const testing::Overrides kResting = {{CutoffLfo, 0}, {VowelLfo, 0},   {ResonanceEnv, 0},
                                     {Formant2Env, 0}, {VowelSteps, 0}, {params::Repeat, 0}};

// The sound above (resting: without its modulation) at oversampling `from` over 1.2 s, the
// process calls cut by `sizes` in turn; automation at fixed frames (between calls, as a host's
// events cut them), among it a switch to oversampling `to`.
Stereo renderCut(const std::vector<uint32_t>& sizes, InstructionSet set, double from = 1,
                 double to = 2, bool resting = false) {
  Engine engine;
  engine.setInstructionSet(set);
  testing::Overrides sound = kBusySound;
  if (resting) sound.insert(sound.end(), kResting.begin(), kResting.end());
  applySound(engine, sound);
  applyParam(engine, Oversampling, from);
  engine.clock.tempo = 132.0;
  engine.prepare(kRate);
  const Stereo input = loudNoise(57600);
  Stereo out{std::vector<float>(input.left.size()), std::vector<float>(input.left.size())};
  const auto at = [](uint32_t frame, uint32_t from, uint32_t to) {
    return from <= frame && frame < to;
  };
  size_t next = 0;
  for (uint32_t first = 0; first < input.left.size();) {
    uint32_t end = std::min<uint32_t>(first + sizes[next++ % sizes.size()], input.left.size());
    // The automation lands on its frame whatever the cut.
    for (uint32_t event : {9000u, 20000u, 30001u, 41000u}) {
      if (at(event, first + 1, end)) end = event;
    }
    if (first == 9000) applyParam(engine, Cutoff, 0.8);
    if (first == 20000) applyParam(engine, FilterMode, 2);
    if (first == 30001) applyParam(engine, Sub, 0);
    if (first == 41000) {
      applyParam(engine, Oversampling, to);
      applyParam(engine, Sub, 1);
    }
    engine.process(input.left.data(), input.right.data(), out.left.data(), out.right.data(),
                   first, end);
    first = end;
  }
  return out;
}

bool same(const Stereo& a, const Stereo& b) {
  return std::memcmp(a.left.data(), b.left.data(), a.left.size() * sizeof(float)) == 0 &&
         std::memcmp(a.right.data(), b.right.data(), a.right.size() * sizeof(float)) == 0;
}

TEST(EngineBlocks, TheHostsCutsDoNotChangeABit) {
  // Calls of a frame or two take the engine's shortest paths, calls of a block and more its
  // block kernels, and the irregular cuts everything between, at each oversampling factor.
  const std::vector<std::vector<uint32_t>> cuts = {
      {64}, {65}, {512}, {1024, 7, 1, 130, 63}, {2}, {3}, {7}, {1, 2, 3, 5, 8, 13, 16, 17, 31, 2}};
  struct Case {
    double from, to;  // oversampling before and after the switch
    bool resting;     // the sound without its modulation
  };
  for (const Case c : {Case{1, 2, false}, Case{0, 2, false}, Case{2, 0, false}, Case{0, 1, true},
                       Case{2, 0, true}}) {
    const Stereo frameByFrame = renderCut({1}, InstructionSet::Sse2, c.from, c.to, c.resting);
    for (InstructionSet set : {InstructionSet::Sse2, InstructionSet::Avx2}) {
      if (!supported(set)) continue;
      for (const std::vector<uint32_t>& sizes : cuts) {
        EXPECT_TRUE(same(renderCut(sizes, set, c.from, c.to, c.resting), frameByFrame))
            << "cuts from " << sizes[0] << (set == InstructionSet::Avx2 ? ", AVX2" : ", SSE2")
            << ", oversampling " << c.from << " to " << c.to << (c.resting ? ", resting" : "");
      }
    }
  }
}

TEST(EngineBlocks, ABlowUpInTheMiddleOfABlockRecoversAsFrameByFrame) {
  // A state near the float limit (a formant's, or the filter's band state) overflows on the
  // second frame after it: in a block, that frame's wet output is cleared and the frames after
  // it, computed already, are done again from silence.
  for (int oversampling : {0, 1, 2}) {
    for (bool formant : {true, false}) {
      Engine whole, single;
      for (Engine* e : {&whole, &single}) {
        applySound(*e, {{Resonance, 1},
                        {Drive, 1},
                        {Mix, 0.5},
                        {FormantQ, 30},
                        {FormantMix, 1},
                        {Oversampling, oversampling}});
        e->prepare(kRate);
      }
      const Stereo input = loudNoise(3000);
      Stereo a{std::vector<float>(3000), std::vector<float>(3000)};
      Stereo b = a;
      whole.process(input.left.data(), input.right.data(), a.left.data(), a.right.data(), 0, 500);
      for (uint32_t f = 0; f < 500; ++f) {
        single.process(input.left.data(), input.right.data(), b.left.data(), b.right.data(), f,
                       f + 1);
      }
      if (formant) {
        whole.filter.formants.ic1[1][0] = single.filter.formants.ic1[1][0] = 3e38f;
      } else {
        whole.filter.states[0].s1 = single.filter.states[0].s1 = 3e38f;
      }
      whole.process(input.left.data(), input.right.data(), a.left.data(), a.right.data(), 500,
                    3000);
      for (uint32_t f = 500; f < 3000; ++f) {
        single.process(input.left.data(), input.right.data(), b.left.data(), b.right.data(), f,
                       f + 1);
      }
      EXPECT_TRUE(same(a, b)) << "oversampling " << oversampling << (formant ? ", formant" : "");
      for (float x : a.left) ASSERT_TRUE(std::isfinite(x)) << "oversampling " << oversampling;
    }
  }
}

}  // namespace
}  // namespace formant::engine
