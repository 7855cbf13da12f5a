// Proves that Engine::process allocates nothing: this program counts every operator new and
// delete while `gCounting` is set (count_allocations.h).

#include <gtest/gtest.h>

#include "count_allocations.h"
#include "engine_test_support.h"

namespace formant::engine {
namespace {

using namespace formant::params;

TEST(EngineAllocation, ProcessAndParameterChangesAllocateNothing) {
  Engine engine;
  LfoTrace trace;
  // With a trace attached, the counted loop runs with tracing on too.
  engine.setTrace(&trace);
  testing::applySound(engine, {{params::Repeat, 1},
                               {Sub, 1},
                               {Mix, 0.7},
                               {FilterBite, 1},
                               {CutoffLfo, 0.5},
                               {CutoffEnv, -0.4},
                               {VowelSteps, 0x8},
                               {RepeatChance, 0.5}});
  // Buffers are sized here, before counting starts. The test's own input and output vectors are
  // also built before that.
  engine.prepare(48000.0);
  testing::Stereo in{std::vector<float>(48000), std::vector<float>(48000)};
  for (size_t i = 0; i < in.left.size(); ++i) {
    // A repeatable noise-like signal from -1 to 0.999: 7919 shares no factor with 2000, so 2000
    // samples in a row visit 2000 different values.
    in.left[i] = static_cast<float>((i * 7919) % 2000) / 1000.0f - 1.0f;
    in.right[i] = -in.left[i];
  }
  testing::Stereo out{std::vector<float>(48000), std::vector<float>(48000)};

  gAllocations = 0;
  gReleases = 0;
  gCounting = true;
  // Blocks of 480 samples are 10 ms at 48 kHz. The positions tested below must be multiples of
  // 480, or their change would silently not happen: 9600 is block 20.
  for (uint32_t start = 0; start < 48000; start += 480) {
    if (start == 9600) applyParam(engine, Oversampling, 2);
    if (start == 19200) applyParam(engine, Bypass, 1);
    if (start == 24000) applyParam(engine, RepeatRate, 0);
    if (start == 28800) engine.reset();
    engine.process(in.left.data(), in.right.data(), out.left.data(), out.right.data(), start,
                   start + 480);
    engine.takeLowestGain();
    engine.repeatSounding();
  }
  // Counting stops before the expectations, so that allocations made by gtest itself are not
  // counted.
  gCounting = false;
  EXPECT_EQ(gAllocations.load(), 0);
  EXPECT_EQ(gReleases.load(), 0);

  // The counter itself works: prepare sizes its buffers.
  gCounting = true;
  engine.prepare(96000.0);
  gCounting = false;
  EXPECT_GT(gAllocations.load(), 0);
}

}  // namespace
}  // namespace formant::engine
