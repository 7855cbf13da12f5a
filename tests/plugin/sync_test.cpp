// The change ring from the sound state to the engine and the host: event order, gesture
// bookkeeping, overflow recovery, and the hosts without a params extension.
#include <map>
#include <thread>

#include "tests/plugin/fixture.h"

namespace quenz_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace formant::params;

class Sync : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    ASSERT_TRUE(host.activate(48000));
    ASSERT_TRUE(host.startProcessing());
  }
  std::vector<std::string> process(uint32_t frames = 64) {
    testhost::Block block(frames);
    host.process(block);
    return describe(block.output);
  }
};

TEST_F(Sync, EditorGestureBecomesHostEventsInOrder) {
  const int cutoff = index(Cutoff);
  plugin().beginEdit(cutoff);
  plugin().beginEdit(cutoff);  // a second begin before the end sends nothing more
  for (double v : {0.25, 0.5, 0.75}) plugin().edit(cutoff, v);
  plugin().endEdit(cutoff);
  EXPECT_GE(host.count("params.request_flush"), 1);
  EXPECT_THAT(process(), ElementsAre("b1", "v1=0.25", "v1=0.5", "v1=0.75", "e1"));
  EXPECT_THAT(process(), IsEmpty());
  EXPECT_EQ(value(Cutoff), 0.75);
}

TEST_F(Sync, HiddenParametersReachTheEngineButNotTheHost) {
  const int oversampling = index(Oversampling);
  plugin().beginEdit(oversampling);
  plugin().edit(oversampling, 2);
  plugin().endEdit(oversampling);
  EXPECT_THAT(process(), IsEmpty());
  EXPECT_EQ(plugin().pendingChanges(), 0u);
}

// 1025 changes without a drain: the last is lost, the next drain plays the 1024 it kept, then
// the whole sound again, and sets right every gesture the host was told about.
TEST_F(Sync, OverflowReappliesTheSoundAndBalancesGestures) {
  const int drive = index(Drive), mix = index(Mix), resonance = index(Resonance);
  plugin().beginEdit(drive);
  EXPECT_THAT(process(), ElementsAre("b3"));

  for (int i = 0; i < 1024; ++i) plugin().edit(resonance, (i % 100) / 100.0);
  EXPECT_EQ(plugin().pendingChanges(), 1024u);
  plugin().endEdit(drive);  // lost: the host must still get its gesture end
  plugin().beginEdit(mix);  // lost: the host must still get its gesture begin
  plugin().edit(mix, 0.3);  // lost: applied by the re-synchronisation
  EXPECT_TRUE(plugin().overflowPending());

  const std::vector<std::string> events = process();
  ASSERT_EQ(events.size(), 1024u + 2);
  EXPECT_EQ(events.front(), "v2=0");
  EXPECT_EQ(events[1023], "v2=0.23");
  EXPECT_EQ(events[1024], "e3");
  EXPECT_EQ(events[1025], "b28");
  EXPECT_FALSE(plugin().overflowPending());
  EXPECT_EQ(value(Mix), 0.3);

  plugin().endEdit(mix);
  EXPECT_THAT(process(), ElementsAre("e28"));
}

// The re-synchronisation applies the values themselves: the engine plays the sound state even
// though the change that carried the value was dropped.
TEST_F(Sync, OverflowLeavesTheEnginePlayingTheSoundState) {
  auto render = [&](testhost::Host& h) {
    testhost::Block block(2048);
    for (uint32_t i = 0; i < block.frames; ++i)
      block.in[0][i] = block.in[1][i] = (i % 50) / 50.0f - 0.5f;
    h.process(block);
    return block.out[0];
  };
  for (int i = 0; i < 1024; ++i) plugin().edit(index(Drive), 0.5);
  plugin().edit(index(OutputLevel), -12);  // dropped
  process();

  // The same sound reached without losing anything, at the same moment.
  testhost::Module other = linkedModule();
  testhost::Host reference;
  ASSERT_TRUE(reference.create(other, kPluginId));
  ASSERT_TRUE(reference.activate(48000));
  ASSERT_TRUE(reference.startProcessing());
  auto& ref = plugin::Plugin::from(reference.plugin());
  ref.edit(index(Drive), 0.5);
  ref.edit(index(OutputLevel), -12);
  testhost::Block warm(64);
  reference.process(warm);
  EXPECT_EQ(render(host), render(reference));
}

TEST_F(Sync, FlushWhileActiveRunsOnTheAudioThread) {
  plugin().beginEdit(index(Cutoff));
  plugin().edit(index(Cutoff), 0.5);
  testhost::InputEvents in;
  in.add(testhost::paramValueEvent(0, Drive, 0.6));
  testhost::OutputEvents out;
  host.flush(in, out);
  EXPECT_THAT(describe(out), ElementsAre("b1", "v1=0.5"));
  EXPECT_EQ(value(Drive), 0.6);
}

// The ring under load: the main thread edits while the audio thread processes. Every change
// arrives once and in order, gestures alternate, and the host's last value is the sound's.
TEST_F(Sync, RingKeepsOrderUnderConcurrentEditsAndProcessing) {
  std::atomic<bool> done{false};
  std::vector<std::string> events;
  std::thread audio([&] {
    while (!done.load()) {
      testhost::Block block(32);
      host.process(block);
      for (std::string& e : describe(block.output)) events.push_back(std::move(e));
    }
  });
  constexpr int kGestures = 3000;
  for (int g = 0; g < kGestures; ++g) {
    // An editor delivers far fewer changes between two blocks; keep the ring from overflowing.
    while (plugin().pendingChanges() > plugin::Plugin::kRingSize - 3) std::this_thread::yield();
    plugin().beginEdit(index(Cutoff));
    plugin().edit(index(Cutoff), (g % 1000) / 1000.0);
    plugin().endEdit(index(Cutoff));
  }
  done = true;
  audio.join();
  const std::vector<std::string> rest = process();
  events.insert(events.end(), rest.begin(), rest.end());
  ASSERT_FALSE(plugin().overflowPending());
  ASSERT_EQ(events.size(), size_t(3 * kGestures));
  for (int g = 0; g < kGestures; ++g) {
    char v[32];
    std::snprintf(v, sizeof(v), "v1=%g", (g % 1000) / 1000.0);
    ASSERT_EQ(events[3 * g], "b1") << g;
    ASSERT_EQ(events[3 * g + 1], v) << g;
    ASSERT_EQ(events[3 * g + 2], "e1") << g;
  }
}

class NoParamsHost : public PluginTest {
  void configure(testhost::Host& h) override {
    h.offer(testhost::Ext::Params, testhost::Offer::Off);
  }
};

// Without a params extension nobody would flush: while inactive the change is applied at once
// on the main thread, while active the next process call takes it.
TEST_F(NoParamsHost, InactiveDeliveryDrainsAtOnceActiveWaitsForProcess) {
  plugin().beginEdit(index(Cutoff));
  plugin().edit(index(Cutoff), 0.1);
  EXPECT_EQ(plugin().pendingChanges(), 0u);
  plugin().endEdit(index(Cutoff));

  ASSERT_TRUE(host.activate(48000));
  plugin().beginEdit(index(Drive));
  plugin().edit(index(Drive), 0.9);
  EXPECT_EQ(plugin().pendingChanges(), 2u);
  ASSERT_TRUE(host.startProcessing());
  testhost::Block block(64);
  host.process(block);
  EXPECT_EQ(plugin().pendingChanges(), 0u);
  // A gesture left open across the silent drain is still reported as begun, then ended.
  plugin().endEdit(index(Drive));
  host.process(block);
  EXPECT_THAT(describe(block.output), ElementsAre("e3"));
  EXPECT_EQ(host.count("params.request_flush"), 0);
}

}  // namespace
}  // namespace quenz_test
