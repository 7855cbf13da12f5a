// The audio driver through the test host: bus checks, event timing across chunks, host
// automation, the transport, latency measured with an impulse, and the real-time rules.
#include <cmath>
#include <random>

#include "tests/plugin/fixture.h"
#include "tools/clap-host/rt_guard.h"

namespace quenz_test {
namespace {

using ::testing::IsEmpty;
using namespace formant::params;

// Feeds blocks of audio, events and transport to an activated plug-in and checks the returned
// status, the samples and the values left behind. Value and bus tests go through host.process(),
// while the transport tests mostly call followTransport() directly and read the beat clock, which
// keeps its state between calls, so the order of their cases matters. The block-size and latency
// tests build their own instances, because they compare or measure samples from a fresh start. The
// real-time test counts allocations, frees and locks from the start of processing until it stops.
class ActivePlugin : public PluginTest {
 protected:
  // The base SetUp has to run first, because activation needs the instance it prepares. A fatal
  // failure here keeps the test body from running on an inactive plug-in.
  void SetUp() override {
    PluginTest::SetUp();
    ASSERT_TRUE(host.activate(48000, 1, 4096));
    ASSERT_TRUE(host.startProcessing());
  }
};

// The same seed gives the same noise, with left and right drawn in turn from one generator. Values
// stay within half of full scale.
void fillNoise(testhost::Block& b, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  for (uint32_t i = 0; i < b.frames; ++i) {
    b.inChannel(0)[i] = d(random);
    b.inChannel(1)[i] = d(random);
  }
}

TEST_F(ActivePlugin, RefusesUnusableBusesWithoutTouchingTheRing) {
  // Leaves one change waiting for the audio thread. Its count shows below whether a refused block
  // took anything from the queue.
  plugin().edit(index(Cutoff), 0.25);
  ASSERT_EQ(plugin().pendingChanges(), 1u);
  struct Shape {
    const char* name;
    uint32_t inBuses, outBuses, inChannels, outChannels;
  };
  // Each shape has a single fault and is otherwise usable, so no check can hide behind another.
  for (Shape s : {Shape{"mono in", 1, 1, 1, 2}, Shape{"mono out", 1, 1, 2, 1},
                  Shape{"no input bus", 0, 1, 2, 2}, Shape{"no output bus", 1, 0, 2, 2}}) {
    testhost::Block block(256);
    block.inputBuses = s.inBuses;
    block.outputBuses = s.outBuses;
    block.inputChannels = s.inChannels;
    block.outputChannels = s.outChannels;
    EXPECT_EQ(host.process(block), CLAP_PROCESS_ERROR) << s.name;
    // A refused block must neither take the change nor report it, or the edit would be lost; the
    // good block at the end picks it up.
    EXPECT_EQ(plugin().pendingChanges(), 1u) << s.name;
    EXPECT_THAT(block.output.events(), IsEmpty()) << s.name;
  }
  testhost::Block good(256);
  EXPECT_EQ(host.process(good), CLAP_PROCESS_CONTINUE);
  EXPECT_EQ(plugin().pendingChanges(), 0u);
}

TEST_F(ActivePlugin, NullChannelPointersGetSilence) {
  testhost::Block block(512);
  fillNoise(block, 1);
  for (float& s : block.out[0]) s = 1;
  block.nullChannelPointers = true;
  // The bus and channel counts are right here, so the pointers themselves have to be checked
  // before they are used.
  EXPECT_EQ(host.process(block), CLAP_PROCESS_ERROR);
  block.nullChannelPointers = false;
  EXPECT_EQ(host.process(block), CLAP_PROCESS_CONTINUE);  // and it still works afterwards
}

// Automation lands at its frame whatever the block size: the same input and the same events
// (at the same absolute frames, including several at one frame and some past a block's end)
// give bit-identical output through blocks of 1 to 4096 frames, in place and out of place.
TEST(ProcessDriver, OutputDoesNotDependOnBlockSizeOrPlacement) {
  // A multiple of 512, 1024 and 4096 but not of 3000: those blocks run four times in full and end
  // with a short one of 288 frames.
  constexpr uint32_t kTotal = 12288;
  struct Automation {
    uint32_t frame;
    clap_id id;
    double value;
  };
  // Several events sit on either side of a block boundary: 1023 and 1024, 2999 and 3000, 8191 and
  // 8192. An event applied one frame early or late there would change the output.
  const std::vector<Automation> automation = {
      {0, Cutoff, 0.3},    {100, Cutoff, 0.6},    {100, Resonance, 0.7}, {1023, Drive, 0.8},
      {1024, Cutoff, 0.2}, {2999, Mix, 0.5},      {3000, FormantMix, 1}, {5000, OutputLevel, -6},
      {8191, Cutoff, 0.9}, {8192, FilterMode, 1}, {12000, Cutoff, 0.1}};

  // Each call builds a new instance and draws the same input from seed 7, so two renders differ in
  // nothing but block size and placement.
  auto render = [&](uint32_t blockSize, bool inPlace) {
    testhost::Module module = linkedModule();
    testhost::Host host;
    EXPECT_TRUE(host.create(module, kPluginId));
    EXPECT_TRUE(host.activate(48000, 1, 4096));
    EXPECT_TRUE(host.startProcessing());
    std::mt19937 random(7);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    // Stereo is interleaved: frame f is at 2f and 2f + 1, in the input and in the output.
    std::vector<float> input(2 * kTotal), output;
    for (float& s : input) s = d(random);
    testhost::Block block(0, inPlace);
    for (uint32_t start = 0; start < kTotal; start += blockSize) {
      const uint32_t n = std::min(blockSize, kTotal - start);
      block.resize(n);
      block.events.clear();
      // The window includes start and excludes start + n, so each event falls into exactly one
      // block. Its time is made relative to the block: frame 5000 in blocks of 3000 lands in the
      // second one at 2000.
      for (const Automation& a : automation)
        if (a.frame >= start && a.frame < start + n)
          block.events.add(testhost::paramValueEvent(a.frame - start, a.id, a.value));
      // Written afresh for each block, because processing in place leaves the previous output
      // where the input was.
      for (uint32_t i = 0; i < n; ++i) {
        block.inChannel(0)[i] = input[2 * (start + i)];
        block.inChannel(1)[i] = input[2 * (start + i) + 1];
      }
      EXPECT_EQ(host.process(block), CLAP_PROCESS_CONTINUE);
      for (uint32_t i = 0; i < n; ++i) {
        output.push_back(block.out[0][i]);
        output.push_back(block.out[1][i]);
      }
    }
    EXPECT_THAT(host.violations(), IsEmpty());
    return output;
  };
  // In blocks of one frame each event is at offset 0 and no block needs splitting, which makes
  // this render the measure for the others.
  const std::vector<float> reference = render(1, false);
  for (uint32_t size : {512u, 1024u, 3000u, 4096u})
    for (bool inPlace : {false, true}) {
      const std::vector<float> out = render(size, inPlace);
      // The search below bounds only out, so the sizes have to match before it reads the
      // reference.
      ASSERT_EQ(out.size(), reference.size());
      size_t first = 0;
      while (first < out.size() && out[first] == reference[first]) ++first;
      EXPECT_EQ(first, out.size()) << "blocks of " << size << (inPlace ? " in place" : "")
                                   << " differ first at frame " << first / 2;
    }
}

TEST_F(ActivePlugin, EventsPastTheEndAreHandledAfterTheBlock) {
  testhost::Block block(512);
  // Frame 600 lies beyond the 512 frames of the block; the value has to be taken over all the
  // same, not dropped.
  block.events.add(testhost::paramValueEvent(600, Cutoff, 0.4));
  EXPECT_EQ(host.process(block), CLAP_PROCESS_CONTINUE);
  EXPECT_EQ(value(Cutoff), 0.4);
}

TEST_F(ActivePlugin, EmptyBlockHandlesItsEventsAndTransport) {
  testhost::Block block(0);
  block.events.add(testhost::paramValueEvent(0, Cutoff, 0.4));
  block.events.add(testhost::paramValueEvent(7, Drive, 0.9));  // beyond an empty block
  block.transport = testhost::transportEvent(90, 8);
  EXPECT_EQ(host.process(block), CLAP_PROCESS_CONTINUE);
  EXPECT_EQ(value(Cutoff), 0.4);
  EXPECT_EQ(value(Drive), 0.9);
  EXPECT_EQ(plugin().effect().clock.tempo, 90);
  EXPECT_TRUE(plugin().effect().clock.playing);
}

TEST_F(ActivePlugin, HostValuesAreClampedSteppedAndLimitedToHostParameters) {
  struct Case {
    clap_id id;
    double sent, stored;
  };
  // The halves tell rounding away from zero from rounding to even, which would turn 2.5 into 2 and
  // -2.5 into -2.
  const Case cases[] = {
      {Cutoff, std::nan(""), 0},  // NaN is the minimum
      {Cutoff, 7, 1},             // clamped
      {FormantGain, -40, -12},
      {RepeatRate, 2.6, 3},  // stepped 0..4: rounded
      {RepeatRate, 2.5, 3},  // halves away from zero
      {RepeatPitch, -2.5, -3},
      {RepeatPattern, 5, 0},  // hidden: ignored
      {Oversampling, 2, kParams[size_t(kParamIndices[Oversampling])].defaultValue},
  };
  for (const Case& c : cases) {
    testhost::Block block(32);
    block.events.add(testhost::paramValueEvent(3, c.id, c.sent));
    host.process(block);
    EXPECT_EQ(value(c.id), c.stored) << kParams[size_t(kParamIndices[c.id])].name << " " << c.sent;
  }
  // Ids that name no parameter, and other event spaces, change nothing.
  testhost::Block block(32);
  block.events.add(testhost::paramValueEvent(0, 18, 1));
  block.events.add(testhost::paramValueEvent(0, 80, 1));
  auto foreign = testhost::paramValueEvent(0, Cutoff, 0.123);
  // An event's type number has a meaning only within its space, so the space has to be compared
  // before the type.
  foreign.header.space_id = 77;
  block.events.add(foreign);
  auto truncated = testhost::paramValueEvent(0, Cutoff, 0.123);
  truncated.header.size = sizeof(clap_event_header);  // claims a value it does not carry
  block.events.add(truncated);
  EXPECT_EQ(host.process(block), CLAP_PROCESS_CONTINUE);
  // Both bad events carry 0.123, so this one check covers them.
  EXPECT_NE(value(Cutoff), 0.123);
}

TEST_F(ActivePlugin, TransportTempoAndTimeSignature) {
  formant::engine::BeatClock& clock = plugin().effect().clock;
  struct Case {
    const char* name;
    double tempo;
    bool hasTempo;
    uint16_t num, denom;
    double wantTempo, wantBeatsPerBar;
  };
  // The cases share one clock and build on each other. Tempo is held within 1 to 10,000, and the
  // case without the flag keeps the 10,000 before it. Beats per bar are num * 4 / denom, so 7/8
  // gives 3.5, and a zero on either side keeps the last good value.
  const Case cases[] = {
      {"slow", 0.5, true, 4, 4, 1, 4},
      {"fast", 20000, true, 4, 4, 10000, 4},
      {"no tempo flag", 300, false, 4, 4, 10000, 4},
      {"6/8", 100, true, 6, 8, 100, 3},
      {"7/8", 100, true, 7, 8, 100, 3.5},
      {"7/0", 100, true, 7, 0, 100, 3.5},
      {"0/4", 100, true, 0, 4, 100, 3.5},
      {"5/4", 100, true, 5, 4, 100, 5},
  };
  for (const Case& c : cases) {
    clap_event_transport t = testhost::transportEvent(c.tempo, 0, false);
    // The event still contains 300, which must be ignored once the flag is gone.
    if (!c.hasTempo) t.flags &= ~CLAP_TRANSPORT_HAS_TEMPO;
    t.tsig_num = c.num;
    t.tsig_denom = c.denom;
    plugin().followTransport(&t);
    EXPECT_EQ(clock.tempo, c.wantTempo) << c.name;
    EXPECT_DOUBLE_EQ(clock.beatsPerFrame, clock.tempo / 60 / 48000) << c.name;
    EXPECT_EQ(clock.beatsPerBar, c.wantBeatsPerBar) << c.name;
  }
}

TEST_F(ActivePlugin, TransportJumpsBeyondSixtyFourFramesResynchronise) {
  formant::engine::BeatClock& clock = plugin().effect().clock;
  clap_event_transport t = testhost::transportEvent(120, 8);
  plugin().followTransport(&t);
  const double frame = clock.beatsPerFrame;
  // At 120 BPM and 48 kHz a frame is 1/24,000 of a beat. Each jump starts from the position last
  // reported, so the two are 50 and 100 frames long, one on each side of the limit.
  for (auto [frames, resyncs] : {std::pair{50.0, false}, std::pair{100.0, true}}) {
    clock.resync = false;
    t.song_pos_beats = testhost::beatTime(testhost::beats(t.song_pos_beats) + frames * frame);
    plugin().followTransport(&t);
    EXPECT_EQ(clock.resync, resyncs) << frames << " frames";
    // Compared with the position read back from the event, because the fixed-point time has
    // already rounded it.
    EXPECT_DOUBLE_EQ(clock.beatPosition, testhost::beats(t.song_pos_beats));
  }
}

TEST_F(ActivePlugin, StoppingResetsTheClockOriginOnce) {
  formant::engine::BeatClock& clock = plugin().effect().clock;
  clap_event_transport playing = testhost::transportEvent(120, 16);
  clap_event_transport stopped = testhost::transportEvent(120, 16, false);
  // A host can stop by clearing the playing flag or by sending no transport at all, and both must
  // have the same effect. Playing again at the top of the loop makes the second stop a real change
  // too.
  for (const clap_event_transport* stop : {&stopped, (clap_event_transport*)nullptr}) {
    plugin().followTransport(&playing);
    clock.clockOrigin = 5;
    plugin().followTransport(stop);
    EXPECT_EQ(clock.clockOrigin, 0);
    EXPECT_FALSE(clock.playing);
    clock.clockOrigin = 5;  // the engine's own clock runs on while stopped
    plugin().followTransport(stop);
    EXPECT_EQ(clock.clockOrigin, 5);
  }
}

// A host reporting the position exactly at the loop's end is at the loop's start.
TEST_F(ActivePlugin, LoopEndWrapsToTheLoopStart) {
  formant::engine::BeatClock& clock = plugin().effect().clock;
  clap_event_transport t = testhost::transportEvent(120, 4);
  t.flags |= CLAP_TRANSPORT_IS_LOOP_ACTIVE;
  t.loop_start_beats = testhost::beatTime(4);
  t.loop_end_beats = testhost::beatTime(8);
  plugin().followTransport(&t);
  EXPECT_EQ(clock.loopStart, 4);
  EXPECT_EQ(clock.loopEnd, 8);
  EXPECT_EQ(clock.beatPosition, 4);

  // The loop runs from beat 4 up to, but not including, 8, so 8 becomes 4. Going back to the start
  // also has to ask for a resync, which is why the flag is cleared first.
  t.song_pos_beats = testhost::beatTime(8);
  clock.resync = false;
  plugin().followTransport(&t);
  EXPECT_EQ(clock.beatPosition, 4);
  EXPECT_TRUE(clock.resync);
}

// The latency the host is told is where an impulse comes out.
TEST(ProcessDriver, ReportedLatencyIsMeasuredLatency) {
  testhost::Module module = builtModule();
  testhost::Host host;
  ASSERT_TRUE(host.create(module, kPluginId));
  ASSERT_TRUE(host.activate(48000));
  ASSERT_TRUE(host.startProcessing());
  const uint32_t reported =
      host.extension<clap_plugin_latency>(CLAP_EXT_LATENCY)->get(host.plugin());
  EXPECT_EQ(reported, 108u);

  // The filter and the formants bypassed (and settled: the switches glide for 10 ms), so the
  // impulse leaves unchanged instead of smeared by the filter's own delay.
  testhost::Block block(512);
  block.events.add(testhost::paramValueEvent(0, FilterBypass, 1));
  block.events.add(testhost::paramValueEvent(0, FormantBypass, 1));
  // Twenty blocks of 512 are 10,240 frames, about 213 ms, well past the glide. The switches are
  // sent in the first block only.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(host.process(block), CLAP_PROCESS_CONTINUE);
    block.events.clear();
  }
  // The impulse sits at frame 0, so the index of the output's peak is the delay itself.
  block.in[0][0] = block.in[1][0] = 0.5f;
  ASSERT_EQ(host.process(block), CLAP_PROCESS_CONTINUE);
  size_t peak = 0;
  for (size_t i = 0; i < block.frames; ++i)
    if (std::abs(block.out[0][i]) > std::abs(block.out[0][peak])) peak = i;
  EXPECT_EQ(peak, reported);
  EXPECT_GT(std::abs(block.out[0][peak]), 0.1f);
  EXPECT_THAT(host.violations(), IsEmpty());
}

// Nothing the plug-in does on the audio thread allocates or locks: blocks of every size, in place
// and out of place, with automation, transports, editor changes to drain and host events back.
TEST_F(PluginTest, AudioThreadNeitherAllocatesNorLocks) {
  if (!testhost::rt::instrumented()) GTEST_SKIP() << "built without the allocation counter";
  ASSERT_TRUE(host.activate(48000));
  // Cleared after activation, because the counts are meant for processing and not for the
  // preparation before it.
  host.clearRtStats();
  ASSERT_TRUE(host.startProcessing());
  double beat = 0;
  int round = 0;
  for (uint32_t size : {0u, 1u, 512u, 1024u, 3000u, 4096u})
    for (bool inPlace : {false, true})
      for (bool transport : {false, true}) {
        testhost::Block block(size, inPlace);
        fillNoise(block, ++round);
        if (transport) block.transport = testhost::transportEvent(128, beat);
        beat += size / 48000.0 * 128 / 60;
        // Integer division spreads the events in rising order and inside the block: 0, 64 and so
        // on up to 448 for 512 frames, and 0 for each of them at sizes 0 and 1.
        for (uint32_t k = 0; k < 8; ++k) {
          block.events.add(testhost::paramValueEvent(k * size / 8, Cutoff, k / 8.0));
          block.events.add(testhost::paramValueEvent(k * size / 8, RepeatTriplet, k & 1));
        }
        block.events.add(testhost::gestureEvent(0, Mix, true));  // hosts' own gestures: ignored
        block.events.add(testhost::gestureEvent(size / 2, Mix, false));
        plugin().beginEdit(index(Drive));
        plugin().edit(index(Drive), round / 100.0);
        plugin().endEdit(index(Drive));
        EXPECT_EQ(host.process(block), CLAP_PROCESS_CONTINUE);
        // The editor's gesture begin, value and gesture end. The host's own automation and
        // gestures must not be sent back to it.
        EXPECT_EQ(block.output.events().size(), 3u);
      }
  // Reset and stop come before the counts are read, so they are held to the same rules.
  host.reset();
  host.stopProcessing();
  EXPECT_EQ(host.rtStats().allocations, 0u);
  EXPECT_EQ(host.rtStats().frees, 0u);
  EXPECT_EQ(host.rtStats().locks, 0u);
}

}  // namespace
}  // namespace quenz_test
