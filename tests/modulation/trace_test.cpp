// The trace the audio thread leaves for the editor: an entry every 32 frames, published with a
// release store, read by another thread while the engine writes.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "tests/engine/engine_test_support.h"

namespace formant::engine {
namespace {

using namespace formant::params;
using testing::applySound;

constexpr double kBeatsPerFrame = 1.0 / 24000.0;  // 120 bpm at 48 kHz

TEST(Trace, EntriesEvery32FramesWithOrigin) {
  for (bool playing : {true, false}) {
    SCOPED_TRACE(playing ? "playing" : "stopped");
    Engine engine;
    LfoTrace trace;
    applySound(engine, {});
    engine.clock.playing = playing;
    engine.clock.beatPosition = 2.5;
    engine.prepare(48000.0);
    engine.setTrace(&trace);
    std::vector<float> in(1000, 0.5f), out(1000);
    for (int block = 0; block < 10; ++block) {
      engine.process(in.data(), in.data(), out.data(), out.data(), 0, 999);
    }
    EXPECT_EQ(trace.frame.load(), 9990u);
    ASSERT_EQ(trace.count.load(), 313u);  // frames 0, 32, ..., 9984
    for (size_t k = 0; k < 313; ++k) {
      const double beat = 2.5 + 32.0 * k * kBeatsPerFrame;
      EXPECT_NEAR(trace.beat[k].load(), playing ? beat : beat - 2.5, 1e-9) << k;
      EXPECT_EQ(trace.offset[k].load(), playing ? 0.0 : 2.5);
      EXPECT_NEAR(trace.lfo[k].load(), lfoRamp(beat, 1.0, kBeatsPerFrame, 96.0), 1e-6);
    }
    EXPECT_GT(trace.env[312].load(), 0.8f);
  }
}

// Run under ThreadSanitizer by tools/checks: a reader on another thread sees only complete
// entries while the audio thread writes.
TEST(Trace, ReaderSeesConsistentEntriesWhileTheAudioThreadWrites) {
  Engine engine;
  auto trace = std::make_unique<LfoTrace>();
  applySound(engine, {{CutoffLfo, 0.5}});
  engine.clock.playing = true;
  engine.prepare(48000.0);
  engine.setTrace(trace.get());

  constexpr int kBlocks = 3000;
  std::atomic<bool> done{false};
  std::thread audio([&] {
    std::vector<float> in(256, 0.25f), out(256);
    for (int block = 0; block < kBlocks; ++block) {
      engine.process(in.data(), in.data(), out.data(), out.data(), 0, 256);
    }
    done.store(true);
  });

  uint64_t checked = 0, lastCount = 0;
  while (!done.load()) {
    const uint64_t count = trace->count.load(std::memory_order_acquire);
    ASSERT_GE(count, lastCount);
    lastCount = count;
    for (uint64_t k = count > 64 ? count - 64 : 0; k < count; ++k) {
      const size_t slot = k % LfoTrace::kEntries;
      const double beat = trace->beat[slot].load(std::memory_order_relaxed);
      const float lfo = trace->lfo[slot].load(std::memory_order_relaxed);
      // Skip an entry the writer may have lapped while we read.
      if (trace->count.load(std::memory_order_acquire) - k >= LfoTrace::kEntries - 64) continue;
      ASSERT_NEAR(beat, 32.0 * k * kBeatsPerFrame, 1e-9) << k;
      ASSERT_NEAR(lfo, lfoRamp(beat, 1.0, kBeatsPerFrame, 96.0), 1e-6) << k;
      ++checked;
    }
  }
  audio.join();
  EXPECT_EQ(trace->count.load(), (kBlocks * 256u + 31) / 32);
  EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace formant::engine
