// The audio-to-editor feeds: what the audio thread records while the host plays blocks through the
// test host, and what the editor's readers make of it. Block arrivals are stamped by a clock the
// tests move by hand.
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "tests/plugin/fixture.h"

namespace quenz_test {
namespace {

using ::testing::Each;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr int64_t kMs = 1'000'000;  // nanoseconds

std::atomic<int64_t> fakeNow{0};
int64_t fakeClock() { return fakeNow.load(); }

// An instance of the plug-in in the test host, with the arrival clock in the test's hand.
class Player {
 public:
  Player() {
    fakeNow = 0;
    EXPECT_TRUE(host.create(module, kPluginId));
    plugin().setArrivalClock(fakeClock);
  }
  ~Player() { EXPECT_THAT(host.violations(), IsEmpty()); }

  plugin::Plugin& plugin() { return plugin::Plugin::from(host.plugin()); }

  void activate(double newRate) {
    ASSERT_TRUE(host.activate(newRate, 1, 4096));
    rate = newRate;
  }

  // One block of `frames` arriving at `at` (nanoseconds), with a playing transport at `tempo` in
  // `num`/`denom` when tempo is given; the input is `signal` (of the frame since activation), with
  // the right channel inverted.
  void play(uint32_t frames, int64_t at, double tempo = 0, int num = 4, int denom = 4,
            float (*signal)(uint64_t) = nullptr) {
    fakeNow = at;
    testhost::Block block(frames);
    if (tempo > 0) {
      clap_event_transport t =
          testhost::transportEvent(tempo, double(position) / rate * tempo / 60);
      t.tsig_num = uint16_t(num);
      t.tsig_denom = uint16_t(denom);
      block.transport = t;
    }
    for (uint32_t j = 0; j < frames; ++j) {
      const float v = signal ? signal(position + j) : 0.0f;
      block.in[0][j] = v;
      block.in[1][j] = -v;
      input.push_back(v);
    }
    EXPECT_EQ(host.process(block), CLAP_PROCESS_CONTINUE);
    position += frames;
    for (uint32_t j = 0; j < frames; ++j) {
      output.push_back(block.out[0][j]);
      outputRight.push_back(block.out[1][j]);
    }
  }

  uint64_t columns() { return plugin().readScope(nullptr, 0); }
  uint64_t meters() { return plugin().readMeter(nullptr, 0); }
  static int index(clap_id id) { return formant::params::kParamIndices[id]; }

  testhost::Module module = linkedModule();
  testhost::Host host;
  double rate = 48000;
  uint64_t position = 0;  // frames played since activation
  std::vector<float> input, output, outputRight;
};

class Feeds : public ::testing::Test, public Player {};

float noise(uint64_t frame) {
  // Loudness steps every 16 frames, so neighbouring scope columns differ.
  const uint32_t h = uint32_t(frame * 2654435761u) >> 8;
  return (float(h % 2001) / 1000.0f - 1.0f) * (0.05f + 0.1f * float((frame / 16) % 7));
}

// A 480 Hz square wave at full scale.
float loud(uint64_t frame) { return (frame / 50) % 2 ? 0.99f : -0.99f; }

// A controller with no plug-in behind it: the sound only.
class SoundOnly : public core::Core {
 public:
  void deliver(const core::MainChange&) override {}
  uint64_t readScope(formant::ScopeColumn*, size_t) override { return 0; }
  uint64_t readMeter(float*, size_t) override { return 0; }
  float lfoValue(int64_t) override { return 0; }
};

TEST(Controller, WithoutAPlugInTheEditorGetsNothing) {
  SoundOnly sound;
  editor::EditorController& c = sound;
  EXPECT_THAT(c.hostParamMenu(0), IsEmpty());
  EXPECT_FALSE(c.popupHostParamMenu(0, 1, 2));
  EXPECT_FALSE(c.hostPopsParamMenu(0));
  std::string clipboard = "untouched";
  c.readClipboardText([&](const std::string& text) { clipboard = text; });
  EXPECT_EQ(clipboard, "");
  EXPECT_TRUE(c.takeKeyboard());
  EXPECT_EQ(c.updateVersion(), "");
  EXPECT_EQ(c.sampleRate(), 48000);
  EXPECT_EQ(c.scopeHeard(123), -1);
  EXPECT_EQ(c.envValue(123), 0);
  editor::HeardTiming timing{7, 7, 7, 7, 7};
  EXPECT_FALSE(c.timingHeard(123, timing));
  EXPECT_EQ(timing.beat, 7);
  EXPECT_EQ(c.asked(true).state, 0);
  EXPECT_EQ(c.camera().state, 0);
  EXPECT_FALSE(c.camera().hasShape);
  float in[4] = {5, 5, 5, 5}, out[4] = {5, 5, 5, 5};
  EXPECT_EQ(c.readAudio(in, out, 2), 0u);
  EXPECT_THAT(in, Each(5.0f));
  // exportPresetFile does nothing, also on the plug-in.
  const double cutoff = c.paramValue(0);
  c.exportPresetFile("x");
  EXPECT_EQ(c.paramValue(0), cutoff);
  EXPECT_FALSE(c.canUndo());
}

TEST_F(Feeds, BeforeAnyBlockEveryReaderIsEmpty) {
  std::vector<formant::ScopeColumn> scope(300, {5, true});
  EXPECT_EQ(plugin().readScope(scope.data(), scope.size()), 0u);
  for (const formant::ScopeColumn& c : scope) EXPECT_TRUE(c.level == 0 && !c.repeat);
  std::vector<float> meter(64, 5);
  EXPECT_EQ(plugin().readMeter(meter.data(), meter.size()), 0u);
  EXPECT_THAT(meter, Each(1.0f));
  // 10000 frames asked, 7168 handed out: the rest of the buffers is not written.
  std::vector<float> in(20000, 5), out(20000, 5);
  EXPECT_EQ(plugin().readAudio(in.data(), out.data(), 10000), 0u);
  EXPECT_THAT(std::vector<float>(in.begin(), in.begin() + 14336), Each(0.0f));
  EXPECT_THAT(std::vector<float>(out.begin(), out.begin() + 14336), Each(0.0f));
  EXPECT_EQ(in[14336], 5);
  EXPECT_EQ(out[14336], 5);
  EXPECT_EQ(plugin().readAudio(in.data(), out.data(), 0), 0u);

  for (bool active : {false, true}) {
    if (active) activate(44100);
    EXPECT_EQ(plugin().scopeHeard(5 * kMs), -1);
    EXPECT_EQ(plugin().lfoValue(5 * kMs), 0);
    EXPECT_EQ(plugin().envValue(5 * kMs), 0);
    editor::HeardTiming timing{7, 7, 7, 7, 7};
    EXPECT_FALSE(plugin().timingHeard(5 * kMs, timing));
    EXPECT_EQ(timing.tempo, 7);
  }
  EXPECT_EQ(plugin().sampleRate(), 44100);
}

// Two bars make 120 columns, never fewer than 16 frames each.
TEST(FeedsColumns, LengthFollowsTempoAndMetre) {
  struct Case {
    double rate, tempo;
    int num, denom;
    uint64_t length;
  } cases[] = {
      {48000, 120, 4, 4, 1600}, {48000, 300, 1, 4, 160}, {48000, 10000, 1, 4, 16},
      {44100, 120, 4, 4, 1470}, {48000, 90, 7, 8, 1867},  // 3.5 beats: 1866.67 rounds up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Player f;
    f.activate(c.rate);
    const uint64_t total = 4800;
    for (uint64_t done = 0; done < total; done += 480)
      f.play(480, int64_t(done) * kMs, c.tempo, c.num, c.denom);
    EXPECT_EQ(f.columns(), total / c.length);
  }
}

TEST(FeedsMeter, OneReadingPer20Milliseconds) {
  for (double rate : {48000.0, 44100.0}) {
    const uint64_t window = rate == 48000 ? 960 : 882;
    Player f;
    f.activate(rate);
    f.play(uint32_t(10 * window - 1), 0);
    EXPECT_EQ(f.meters(), 9u) << rate;
    f.play(1, 100 * kMs);
    EXPECT_EQ(f.meters(), 10u) << rate;
  }
}

// 300 columns of 16 frames: each column is the peak of its 16 output frames, and a reader of 256
// gets one empty column (the slot being filled next is never read) and columns 45 to 299.
TEST_F(Feeds, ScopeColumnsArePeaksOfTheOutput) {
  activate(48000);
  for (int b = 0; b < 10; ++b) play(480, b * 10 * kMs, 10000, 1, 4, noise);
  ASSERT_EQ(columns(), 300u);
  std::vector<float> peaks(300, 0);
  for (size_t f = 0; f < 4800; ++f)
    peaks[f / 16] = std::max({peaks[f / 16], std::fabs(output[f]), std::fabs(outputRight[f])});

  std::vector<formant::ScopeColumn> scope(256, {5, true});
  EXPECT_EQ(plugin().readScope(scope.data(), scope.size()), 300u);
  EXPECT_EQ(scope[0].level, 0);
  for (size_t i = 1; i < 256; ++i) {
    EXPECT_FLOAT_EQ(scope[i].level, peaks[45 + i - 1]) << i;
    EXPECT_FALSE(scope[i].repeat);
  }
  EXPECT_GT(peaks[299], 0);  // the engine lets the input through at Init
  std::vector<formant::ScopeColumn> tail(133);
  plugin().readScope(tail.data(), tail.size());
  EXPECT_FLOAT_EQ(tail.back().level, peaks[299]);
  EXPECT_FLOAT_EQ(tail.front().level, peaks[167]);
}

// A column is marked when a Repeat voice sounded in any chunk that reached into it.
TEST_F(Feeds, ScopeMarksColumnsWhereARepeatSounded) {
  activate(48000);
  plugin().edit(index(formant::params::Repeat), 1);
  plugin().edit(index(formant::params::RepeatRate), 0);  // every sixteenth: 6000 frames
  plugin().edit(index(formant::params::RepeatChance), 0.5);
  std::vector<bool> marked(60, false);  // 1600-frame columns at 120 bpm in 4/4
  for (int b = 0; b < 200; ++b) {
    play(480, b * 10 * kMs, 120, 4, 4, noise);
    if (plugin().effect().repeatSounding())
      for (uint64_t f = uint64_t(b) * 480; f < uint64_t(b + 1) * 480; f += 479)
        marked[f / 1600] = true;
  }
  ASSERT_EQ(columns(), 60u);
  std::vector<formant::ScopeColumn> scope(60);
  plugin().readScope(scope.data(), scope.size());
  std::vector<bool> shown;
  for (const formant::ScopeColumn& c : scope) shown.push_back(c.repeat);
  EXPECT_EQ(shown, marked);
  EXPECT_NE(std::count(marked.begin(), marked.end(), true), 0);
  EXPECT_NE(std::count(marked.begin(), marked.end(), false), 0);
}

TEST_F(Feeds, MeterShowsTheLimitersLowestGain) {
  activate(48000);
  for (int b = 0; b < 4; ++b) play(480, b * 10 * kMs);
  std::vector<float> quiet(2);
  ASSERT_EQ(plugin().readMeter(quiet.data(), 2), 2u);
  EXPECT_THAT(quiet, Each(1.0f));
  plugin().edit(index(formant::params::LimiterCeiling), -12);  // the limiter must act
  for (int b = 4; b < 20; ++b) play(480, b * 10 * kMs, 0, 4, 4, loud);
  std::vector<float> readings(8);
  ASSERT_EQ(plugin().readMeter(readings.data(), 8), 10u);
  EXPECT_LT(readings.back(), 0.9f);
  for (float g : readings) EXPECT_TRUE(g > 0 && g <= 1) << g;
}

// Blocks that follow within a quarter of the last block's duration are one arrival, up to 131072
// frames; the trace keeps the newest 64 arrivals.
TEST_F(Feeds, CloseBlocksMergeIntoOneArrival) {
  activate(48000);
  const formant::LfoTrace& trace = plugin().lfoTrace();
  auto arrival = [&](uint64_t k) {
    const formant::LfoTrace::Arrival& a = trace.arrivals[k % formant::LfoTrace::kArrivals];
    return std::tuple(a.time.load(), a.frame.load(), a.frames.load());
  };
  play(256, 0);
  play(256, 1 * kMs);  // 256 frames last 5.3 ms: 1 ms is within a quarter
  ASSERT_EQ(trace.arrivalCount.load(), 1u);
  EXPECT_EQ(arrival(0), std::tuple(int64_t(0), uint64_t(0), 512u));
  play(256, 3 * kMs);  // 2 ms after the last: more than a quarter of 5.3 ms
  ASSERT_EQ(trace.arrivalCount.load(), 2u);
  EXPECT_EQ(arrival(1), std::tuple(3 * kMs, uint64_t(512), 256u));

  // 32 merged blocks of 4096 are 131072 frames; the 33rd starts a new arrival.
  for (int b = 0; b < 33; ++b) play(4096, 100 * kMs + b * kMs);
  ASSERT_EQ(trace.arrivalCount.load(), 4u);
  EXPECT_EQ(std::get<2>(arrival(2)), 131072u);
  EXPECT_EQ(arrival(3), std::tuple(132 * kMs, uint64_t(768 + 131072), 4096u));
  EXPECT_EQ(trace.frame.load(), 768u + 33 * 4096);
}

// The frame heard: each arrival's prediction of the frame being computed now, less a block.
TEST(PlayingFrame, MediansOfRecentArrivals) {
  struct Case {
    const char* what;
    int arrivals;
    int lateOne;    // the arrival (counted back from the newest) that came 4 ms late, or -1
    int wrongFrom;  // arrivals this far back and older are from an unrelated, older run
    int64_t gap;    // how much older those are
  } cases[] = {
      {"31 steady", 31, -1, 1000, 0},
      {"one late arrival", 31, 3, 1000, 0},
      {"at most 31 are used", 60, -1, 31, 0},
      {"none older than half a second", 31, -1, 5, 600 * kMs},
      {"one arrival", 1, -1, 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    formant::LfoTrace trace;
    trace.sampleRate = 48000;
    const int64_t period = 10'666'667;  // 512 frames at 48 kHz
    const uint64_t newestFrame = 512 * 100;
    const int64_t newestTime = 1'000'000 * kMs;
    for (int k = 0; k < c.arrivals; ++k) {  // k: how far back from the newest
      const auto slot = uint64_t(c.arrivals - 1 - k) % formant::LfoTrace::kArrivals;
      formant::LfoTrace::Arrival& a = trace.arrivals[slot];
      const bool wrong = k >= c.wrongFrom;
      a.time = newestTime - k * period + (k == c.lateOne ? 4 * kMs : 0) - (wrong ? c.gap : 0);
      a.frame = wrong ? 7 : newestFrame - 512 * uint64_t(k);
      a.frames = wrong ? 4096u : 512u;
    }
    // 2 ms after the newest arrival: 96 frames into the block computed now, one block behind.
    const double heard = trace.playingFrame(newestTime + 2 * kMs, uint64_t(c.arrivals));
    EXPECT_NEAR(heard, double(newestFrame) + 96 - 512, 1e-3);
  }
}

// With blocks of 480 frames every 10 ms, 5 ms after the 20th block the host plays frame
// 19 x 480 + 240 of its output, which is block 18's frame 240 of the stream the plug-in made.
TEST_F(Feeds, ReadersShowWhatIsHeard) {
  activate(48000);
  const int64_t start = 1000 * kMs;
  for (int b = 0; b < 20; ++b) play(480, start + b * 10 * kMs, 120);
  const int64_t now = start + 195 * kMs;
  const double heardFrame = 19 * 480 + 240 - 480;
  EXPECT_NEAR(plugin().scopeHeard(now), heardFrame / 1600, 1e-9);

  editor::HeardTiming timing;
  ASSERT_TRUE(plugin().timingHeard(now, timing));
  const double latency = plugin().reportedLatency();
  EXPECT_NEAR(timing.beat, (heardFrame - latency) / 48000 * 2, 1e-9);
  EXPECT_EQ(timing.offset, 0);
  EXPECT_EQ(timing.tempo, 120);
  EXPECT_EQ(timing.beatsPerBar, 4);
  EXPECT_EQ(timing.transportBeat, 0);

  // Far before the trace began and far after its end the readers hold its first and last entry.
  const formant::LfoTrace& trace = plugin().lfoTrace();
  const uint64_t last = trace.count.load() - 1;
  EXPECT_EQ(last, 9600u / 32 - 1);
  EXPECT_EQ(plugin().lfoValue(now - 10'000 * kMs), trace.lfo[0].load());
  EXPECT_EQ(plugin().envValue(now + 10'000 * kMs), trace.env[last].load());
  ASSERT_TRUE(plugin().timingHeard(now + 10'000 * kMs, timing));
  EXPECT_EQ(timing.beat, trace.beat[last].load());

  // A new activation starts the trace and the heard position over; the scope's columns go on.
  host.deactivate();
  activate(48000);
  position = 0;
  EXPECT_EQ(plugin().scopeHeard(now), -1);
  const uint64_t before = columns();
  EXPECT_EQ(before, 9600u / 1600);
  for (int b = 0; b < 10; ++b) play(480, start + b * 10 * kMs, 120);
  const double again = 9 * 480 + 240 - 480;
  EXPECT_NEAR(plugin().scopeHeard(start + 95 * kMs), double(before) + again / 1600, 1e-9);
}

// A column takes a new tempo at once only while it has no frame yet.
TEST(FeedsColumns, TempoChangeMidColumnWaitsForTheNextColumn) {
  struct Case {
    uint32_t firstBlock;  // frames at 120 bpm (1600-frame columns) before 240 bpm (800)
    uint64_t total;
    uint64_t columns;
  } cases[] = {
      {800, 1599, 0},                   // column 0 keeps its 1600 frames although 800 have passed
      {800, 1600, 1},  {800, 2400, 2},  // column 1 is 800
      {1600, 2399, 1},                  // column 1 began empty: 800 at once
      {1600, 2400, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.firstBlock << " then up to " << c.total);
    Player f;
    f.activate(48000);
    f.play(c.firstBlock, 0, 120);
    f.play(uint32_t(c.total - c.firstBlock), 100 * kMs, 240);
    EXPECT_EQ(f.columns(), c.columns);
  }
}

TEST_F(Feeds, AudioRingsHandOutTheNewestFrames) {
  activate(48000);
  struct Case {
    uint64_t played;  // frames played in all
    size_t asked;
  } cases[] = {{1000, 2000}, {1000, 600}, {10000, 10000}, {20000, 7168}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.played << " played, " << c.asked << " asked");
    while (position < c.played)
      play(uint32_t(std::min<uint64_t>(c.played - position, 4000)), int64_t(position) * kMs, 0, 4,
           4, noise);
    const size_t k = std::min<size_t>(c.asked, 7168);
    std::vector<float> in(2 * k, 5), out(2 * k, 5);
    ASSERT_EQ(plugin().readAudio(in.data(), out.data(), c.asked), c.played);
    for (size_t j = 0; j < k; ++j) {
      const int64_t f = int64_t(c.played) - int64_t(k) + int64_t(j);
      const float wantIn = f < 0 ? 0 : input[size_t(f)];
      const float wantOut = f < 0 ? 0 : output[size_t(f)];
      ASSERT_EQ(in[2 * j], wantIn) << j;
      ASSERT_EQ(in[2 * j + 1], -wantIn) << j;
      ASSERT_EQ(out[2 * j], wantOut) << j;
    }
  }
}

// The audio thread writes while the main thread reads every feed: no lock, no race (run under
// ThreadSanitizer by the plug-in's check), and counts only ever grow.
TEST_F(PluginTest, FeedsReadBesideTheAudioThread) {
  ASSERT_TRUE(host.activate(48000, 1, 4096));
  ASSERT_TRUE(host.startProcessing());
  std::atomic<bool> done{false};
  std::thread audio([&] {
    testhost::Block block(0);
    for (int b = 0; b < 400; ++b) {
      block.resize(uint32_t(64 + (b * 97) % 1500));
      for (uint32_t j = 0; j < block.frames; ++j) block.in[0][j] = block.in[1][j] = loud(j) * 0.3f;
      block.transport = testhost::transportEvent(140, b * 0.1);
      host.process(block);
    }
    done = true;
  });
  std::vector<formant::ScopeColumn> scope(133);
  std::vector<float> meter(64), in(2 * 7168), out(2 * 7168);
  uint64_t lastColumns = 0, lastMeters = 0, lastAudio = 0;
  int rounds = 0;
  while (!done.load() || rounds == 0) {
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    const uint64_t c = plugin().readScope(scope.data(), scope.size());
    const uint64_t m = plugin().readMeter(meter.data(), meter.size());
    const uint64_t a = plugin().readAudio(in.data(), out.data(), 7168);
    EXPECT_GE(c, lastColumns);
    EXPECT_GE(m, lastMeters);
    EXPECT_GE(a, lastAudio);
    lastColumns = c, lastMeters = m, lastAudio = a;
    const double heard = plugin().scopeHeard(now);
    EXPECT_TRUE(heard == -1 || heard >= 0) << heard;
    EXPECT_TRUE(std::isfinite(plugin().lfoValue(now)));
    EXPECT_TRUE(std::isfinite(plugin().envValue(now)));
    editor::HeardTiming timing;
    if (plugin().timingHeard(now, timing)) {
      EXPECT_TRUE(std::isfinite(timing.beat));
    }
    EXPECT_EQ(plugin().sampleRate(), 48000);
    ++rounds;
  }
  audio.join();
  EXPECT_GT(plugin().readAudio(in.data(), out.data(), 1), 0u);
}

}  // namespace
}  // namespace quenz_test
