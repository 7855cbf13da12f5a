// The editor's tick on the real plug-in in the linked test host, with the plug-in's arrival clock
// and the editor's times in the test's hand: loud audio into the limiter raises the shown gain
// reduction, which holds, decays and drops to 0; the scope and the playhead follow the audio and
// the transport.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>

#include "editor/editor.h"
#include "editor/editor_internal.h"
#include "engine/params.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "tools/clap-host/host.h"

namespace editor_test {
namespace {

using editor::Editor;
namespace params = formant::params;

constexpr int64_t kMs = 1'000'000;

testhost::Module linkedModule() {
  std::string error;
  auto m = testhost::Module::linked(&plugin::entry::kEntry, "linked", error);
  EXPECT_TRUE(m.has_value()) << error;
  return std::move(*m);
}

std::atomic<int64_t> arrivals{0};
int64_t arrivalClock() { return arrivals.load(); }

class EditorOnFeeds : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.create(module, "com.reravezadav.quenz"));
    // The test's timeline starts after now, so that the times it gives only go forward.
    base = editor::steadyNow() + 1000 * kMs;
    arrivals = base;
    plugin().setArrivalClock(arrivalClock);
    ASSERT_TRUE(host.activate(48000, 1, 4096));
    editor = std::make_unique<Editor>(plugin());
  }
  void TearDown() override {
    editor.reset();
    EXPECT_THAT(host.violations(), ::testing::IsEmpty());
  }
  plugin::Plugin& plugin() { return plugin::Plugin::from(host.plugin()); }

  // Blocks of 10 ms of a full-scale 480 Hz square wave, the transport playing at 120 BPM; block i
  // arrives at base + `from` + 10 i ms.
  void play(int blocks, int64_t fromMs) {
    for (int i = 0; i < blocks; ++i) {
      arrivals = base + (fromMs + 10 * i) * kMs;
      testhost::Block block(480);
      block.transport = testhost::transportEvent(120, double(frames) / 48000 * 2);
      for (uint32_t j = 0; j < 480; ++j) {
        const float v = (frames + j) / 50 % 2 ? 0.99f : -0.99f;
        block.in[0][j] = block.in[1][j] = v;
      }
      EXPECT_EQ(host.process(block), CLAP_PROCESS_CONTINUE);
      frames += 480;
    }
  }
  // A tick step at base + ms; whether it asked for a repaint.
  bool tickAt(int64_t ms) {
    editor->repaint = false;
    return editor->tickAt(base + ms * kMs);
  }

  testhost::Module module = linkedModule();
  testhost::Host host;
  std::unique_ptr<Editor> editor;
  int64_t base = 0;
  uint64_t frames = 0;
};

TEST_F(EditorOnFeeds, TheLimiterMeterHoldsDecaysAndDrops) {
  // The ceiling at its lowest: a full-scale input is reduced by about 12 dB.
  editor->set(params::kParamIndices[params::LimiterCeiling], -12);
  play(30, 0);  // 300 ms
  EXPECT_TRUE(tickAt(300));
  const float shown = editor->shownReduction;
  EXPECT_GT(shown, 6) << "dB of reduction";
  EXPECT_LT(shown, 30);
  // No new readings: held for 30 ms, then 0.75 every 33 ms from the last reading's tick.
  tickAt(320);
  EXPECT_EQ(editor->shownReduction, shown);
  EXPECT_TRUE(tickAt(366));
  EXPECT_NEAR(editor->shownReduction, shown * 0.5625f, 1e-3f);
  tickAt(399);
  EXPECT_NEAR(editor->shownReduction, shown * 0.421875f, 1e-3f);
  tickAt(2000);
  EXPECT_EQ(editor->shownReduction, 0);
  // Loud again: up at once.
  play(5, 2000);
  EXPECT_TRUE(tickAt(2050));
  EXPECT_GT(editor->shownReduction, 6);
}

TEST_F(EditorOnFeeds, TheScopeAndThePlayheadFollowThePlayingTransport) {
  editor->set(params::kParamIndices[params::Repeat], 1);
  play(10, 0);
  tickAt(125);
  EXPECT_GT(editor->lastScopeCount, 0u);
  bool loud = false;
  for (const formant::ScopeColumn& c : editor->scope) loud = loud || c.level > 0.1f;
  EXPECT_TRUE(loud) << "the columns were copied";
  EXPECT_TRUE(editor->timingKnown);
  EXPECT_EQ(editor->timing.tempo, 120);
  const double beat = editor->timing.beat, position = editor->scopePosition;
  EXPECT_GT(position, 0);
  EXPECT_LE(position, double(editor->lastScopeCount));
  // 100 ms more of audio and of time: the heard beat and column move on, and both are moving.
  play(10, 100);
  EXPECT_TRUE(tickAt(225));
  EXPECT_NEAR(editor->timing.beat - beat, 0.2, 0.03) << "100 ms at 120 BPM";
  EXPECT_TRUE(editor->playheadMoving);
  EXPECT_GT(editor->scopePosition, position);
  EXPECT_TRUE(editor->scopeMoving);
  EXPECT_TRUE(editor->moving());
  // Without Repeat or the vowel steps the running beat moves nothing shown.
  editor->set(params::kParamIndices[params::Repeat], 0);
  play(3, 200);
  tickAt(255);
  EXPECT_FALSE(editor->playheadMoving);
}

}  // namespace
}  // namespace editor_test
