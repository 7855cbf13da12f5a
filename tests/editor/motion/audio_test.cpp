// The audio displays on a fake controller: reading only what is new, the bands' rise and fall and
// their silence time, the channel and held peaks, the sonogram's rows and the breath.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <algorithm>

#include "editor/theme/keys.h"
#include "tests/editor/motion/audio_fixture.h"

namespace motion_test {
namespace {

using editor::Editor;

// The editor and its controller, a frame at a time with the test's clock.
struct Displays {
  Displays() : Displays(own) {}
  explicit Displays(AudioController& h) : host(h) {}
  AudioController own;
  AudioController& host;
  std::unique_ptr<Editor> editor = editor_test::makeEditor(host);
  long long now = 1'000 * kMs;

  // One frame of `ms` milliseconds: followAudio, then the sonogram and the breath.
  void frame(double ms) {
    now += (long long)(ms * 1e6);
    editor->followAudio(now, ms * 1e-3);
    editor->moveSonogram(ms * 1e-3);
    editor->moveBreath(ms * 1e-3);
  }
};

TEST(FollowAudio, TheFirstReadRecordsTheRingAndLaterOnesReadOnlyWhatIsNew) {
  AudioController host;
  host.play(10000, [](uint64_t j) { return sine(j, 1000, 0.5); });
  // The editor's first frame, in its construction, only records where the ring is.
  Displays d{host};
  EXPECT_EQ(d.editor->lastAudioPosition, 10000);
  EXPECT_EQ(d.host.copied, 0u) << "nothing copied at the first read";
  EXPECT_EQ(d.editor->rawInputBands[18], -120) << "nor analysed";

  // The first analysis reads all it keeps; the next ones only the new frames.
  d.host.play(800, [](uint64_t j) { return sine(j, 1000, 0.5); });
  d.frame(16);
  EXPECT_EQ(d.host.copied, Editor::kAudioFrames);
  EXPECT_GT(d.editor->rawInputBands[18], -7.5);
  EXPECT_TRUE(d.editor->audioMoving);
  EXPECT_TRUE(d.editor->repaint);
  d.host.copied = 0;
  d.host.play(800, [](uint64_t j) { return sine(j, 1000, 0.5); });
  d.frame(16);
  EXPECT_EQ(d.host.copied, 800u);

  // Without new frames nothing is copied; with more new frames than are kept, the newest 7168.
  d.host.copied = 0;
  d.frame(16);
  EXPECT_EQ(d.host.copied, 0u);
  d.host.play(20000, [](uint64_t j) { return sine(j, 1000, 0.5); });
  d.frame(16);
  EXPECT_EQ(d.host.copied, Editor::kAudioFrames);

  // Whatever the reads' sizes, the kept frames are the newest ones, oldest first.
  std::mt19937 random(5);
  size_t ramp = 0;  // frames of the ramp played
  for (int i = 0; i < 40; ++i) {
    const size_t n = random() % 3000 + 1;
    ramp += n;
    d.host.play(n, [](uint64_t j) {
      const float v = float(j % 1000) / 1000;
      return std::array<float, 4>{v, -v, 2 * v, -2 * v};
    });
    d.frame(16);
    const float* in = d.editor->inputFrames.data() + 2 * d.editor->audioEnd;
    const float* out = d.editor->outputFrames.data() + 2 * d.editor->audioEnd;
    for (size_t k = 1; k <= std::min(ramp, Editor::kAudioFrames); k += 997) {
      const uint64_t j = d.host.written - k;
      ASSERT_EQ(in[-2 * long(k)], float(j % 1000) / 1000) << i << " " << k;
      ASSERT_EQ(out[-2 * long(k) + 1], -2 * float(j % 1000) / 1000) << i << " " << k;
    }
  }
}

TEST(FollowAudio, FramesWrittenDuringTheReadAndARestartedRing) {
  Displays d;
  d.host.playSilence(5000);
  d.frame(16);
  // The audio side plays a loud block between the editor's two reads: the newest frames are read
  // whole, and the position is the one they were read at.
  d.host.playSilence(700);
  d.host.duringRead = [&] { d.host.play(300, [](uint64_t j) { return sine(j, 1000, 1); }); };
  d.frame(16);
  EXPECT_EQ(d.editor->lastAudioPosition, 6000);
  EXPECT_NEAR(d.editor->channelPeaks[2], 0, 0.01) << "the block is in the peaks";
  // A ring that went back counts as nothing new and becomes the reference.
  d.host.written = 100;
  d.host.in.resize(200);
  d.host.out.resize(200);
  const float before = d.editor->rawOutputBands[18];
  d.frame(16);
  EXPECT_EQ(d.editor->lastAudioPosition, 100);
  EXPECT_EQ(d.editor->rawOutputBands[18], before);
  d.host.play(4096, [](uint64_t j) { return sine(j, 1000, 0.1); });
  d.frame(16);
  EXPECT_NEAR(d.editor->rawOutputBands[18], -20.6, 0.2);
}

TEST(FollowAudio, RawBandsFallSilentAfterTwiceTheReadInterval) {
  struct Case {
    double everyMs;
    double silentAfterMs;
  };
  for (const Case c : {Case{10, 150}, Case{60, 150}, Case{100, 200}, Case{500, 750},
                       Case{1000, 750}}) {
    SCOPED_TRACE(c.everyMs);
    Displays d;
    const auto loud = [](uint64_t j) { return sine(j, 1000, 0.5); };
    d.host.play(8000, loud);
    d.frame(c.everyMs);
    for (int i = 0; i < 3; ++i) {
      d.host.play(size_t(48 * c.everyMs), loud);
      d.frame(c.everyMs);
    }
    EXPECT_GT(d.editor->rawInputBands[18], -10);
    // No frames from here on: 1 ms frames until just before and just after the silence time.
    const long long last = d.now;
    while (d.now - last < (long long)(c.silentAfterMs * 1e6) - kMs) d.frame(1);
    EXPECT_GT(d.editor->rawInputBands[18], -10);
    EXPECT_GT(d.editor->sonogramBands[72], -20);
    d.frame(1);
    EXPECT_EQ(d.editor->rawInputBands[18], -120);
    EXPECT_EQ(d.editor->rawOutputBands[18], -120);
    EXPECT_EQ(d.editor->sonogramBands[72], -120);
  }
}

TEST(FollowAudio, ShownBandsRiseAtOnceAndFallExponentiallyOntoTheTarget) {
  Displays d;
  const float tilt18 = float(4.5 * std::log2(20 * std::pow(1000.0, 18.5 / 32) / 1000));
  d.editor->rawInputBands.fill(-120);
  d.editor->rawInputBands[18] = -10;
  d.editor->lastAnalysisTime = d.now;  // recent: the raw bands stay
  d.editor->followAudio(d.now, 0.016);
  EXPECT_FLOAT_EQ(d.editor->inputBands[18], -10 + tilt18) << "a rise shows at once";
  EXPECT_EQ(d.editor->inputBands[0], -78) << "the floor";

  // Falling toward -40 + tilt: any split of the time gives target + (v0 - target) e^(-4T).
  const float v0 = d.editor->inputBands[18];
  d.editor->rawInputBands[18] = -40;
  const double target = -40 + tilt18;
  std::mt19937 random(2);
  double t = 0;
  while (true) {
    const double dt = 0.002 + 0.03 * (random() % 1000) / 1000.0;
    t += dt;
    d.editor->followAudio(d.now, dt);
    const double expected = target + (v0 - target) * std::exp(-4 * t);
    if (std::abs(expected - target) <= 0.05) break;
    ASSERT_NEAR(d.editor->inputBands[18], expected, 1e-5 * std::abs(v0 - target)) << t;
  }
  // Within 0.05 of the target it lands on it.
  d.editor->followAudio(d.now, 0.016);
  EXPECT_EQ(d.editor->inputBands[18], float(target));
  // Levels that are not finite show the floor.
  d.editor->rawInputBands[3] = std::numeric_limits<float>::quiet_NaN();
  d.editor->rawInputBands[4] = std::numeric_limits<float>::infinity();
  d.editor->followAudio(d.now, 0.016);
  EXPECT_EQ(d.editor->inputBands[3], -78);
  EXPECT_EQ(d.editor->inputBands[4], -78);
}

TEST(FollowAudio, PeaksFallThirtyDbASecondAndHeldPeaksWaitASecond) {
  Displays d;
  d.host.playSilence(8000);
  d.frame(10);
  // One block at 0 dBFS on the output's left, +12 dB on the input's right, NaN and infinity on
  // the output's right (left out).
  const float nan = std::numeric_limits<float>::quiet_NaN();
  d.host.play(480, [&](uint64_t j) {
    return std::array<float, 4>{0, j % 2 ? 4.0f : 0.0f, j % 480 == 100 ? 1.0f : 0.0f,
                                j % 3 ? nan : std::numeric_limits<float>::infinity()};
  });
  d.frame(10);
  EXPECT_NEAR(d.editor->channelPeaks[2], 0, 1e-6);
  EXPECT_EQ(d.editor->channelPeaks[1], 6) << "+12 dB shows +6";
  EXPECT_EQ(d.editor->channelPeaks[3], -60) << "nothing finite";
  EXPECT_EQ(d.editor->channelPeaks[0], -60);
  EXPECT_NEAR(d.editor->heldPeaks[1], 0, 1e-6);
  const long long rose = d.now;
  // Silence: 30 dB a second down to -60 in 2 s; the held peak stays for a full second.
  for (int i = 0; i < 99; ++i) {
    d.host.playSilence(480);
    d.frame(10);
  }
  EXPECT_NEAR(d.editor->channelPeaks[2], -29.7, 1e-3);
  EXPECT_NEAR(d.editor->heldPeaks[1], 0, 1e-6) << "held for 990 ms";
  EXPECT_TRUE(d.editor->audioMoving) << "a held peak above the channels keeps the meters moving";
  d.host.playSilence(480);
  d.frame(10);
  d.host.playSilence(480);
  d.frame(10);  // 1010 ms after the rise
  EXPECT_GT(d.now - rose, 999'999'999);
  EXPECT_NEAR(d.editor->heldPeaks[1], d.editor->channelPeaks[2], 1e-6) << "then it follows";
  for (int i = 0; i < 100; ++i) {
    d.host.playSilence(480);
    d.frame(10);
  }
  EXPECT_EQ(d.editor->channelPeaks[2], -60) << "2 s after";
  EXPECT_EQ(d.editor->heldPeaks[1], -60);
  for (int i = 0; i < 100; ++i) {
    d.host.playSilence(480);
    d.frame(10);
  }
  EXPECT_FALSE(d.editor->audioMoving) << "all at rest";
}

TEST(Sonogram, ScrollsWhileThereIsSoundAnd256RowsAfterThenHides) {
  Displays d;
  d.editor->setEffects(true);
  d.host.playSilence(8000);
  d.frame(16);
  d.frame(1000);
  EXPECT_FALSE(d.editor->sonogram.shown) << "silence from the start: nothing to show";
  EXPECT_EQ(d.editor->sonogram.rowsWritten, 0u);
  EXPECT_FALSE(d.editor->sonogramMoving);

  // One loud frame: rows appended, shown, the quiet count reset.
  d.host.play(4096, [](uint64_t j) { return sine(j, 1000, 0.5); });
  d.frame(20);
  EXPECT_EQ(d.editor->sonogram.rowsWritten, 1u) << "1.2 rows";
  EXPECT_FLOAT_EQ(d.editor->sonogram.phase, 0.2f);
  EXPECT_TRUE(d.editor->sonogram.shown);
  EXPECT_EQ(d.editor->sonogram.quietRows, 0);
  EXPECT_TRUE(d.editor->sonogramMoving);
  const uint8_t* row = &d.editor->sonogram.rows[0];
  EXPECT_EQ(std::max_element(row, row + 128) - row, 72) << "1 kHz is fine band 72";
  EXPECT_GT(row[72], 200);

  // A frame of 10 s writes 256 rows, not 600. Silence: the levels fall (1 - e^-4dt a frame) until
  // the rows are silent, then 256 silent rows later the sonogram stops and hides.
  const uint64_t before = d.editor->sonogram.rowsWritten;
  d.frame(10000);
  EXPECT_EQ(d.editor->sonogram.rowsWritten - before, 256u);
  EXPECT_FALSE(d.editor->sonogram.shown) << "the levels fell at once in that long frame";
  EXPECT_EQ(d.editor->sonogram.quietRows, 256);
  const uint64_t stopped = d.editor->sonogram.rowsWritten;
  d.frame(100);
  EXPECT_EQ(d.editor->sonogram.rowsWritten, stopped);
  EXPECT_EQ(d.editor->sonogram.phase, 0);
  EXPECT_FALSE(d.editor->sonogramMoving);

  // Without GPU effects nothing moves and nothing shows.
  d.host.play(800, [](uint64_t j) { return sine(j, 1000, 0.5); });
  d.frame(10);
  EXPECT_FALSE(d.editor->sonogram.shown) << "no row yet";
  d.frame(10);
  EXPECT_TRUE(d.editor->sonogram.shown) << "the first row";
  d.editor->setEffects(false);
  d.frame(16);
  EXPECT_FALSE(d.editor->sonogram.shown);
  EXPECT_FALSE(d.editor->sonogramMoving);
}

TEST(Sonogram, HidesAfter256SilentRows) {
  Displays d;
  d.editor->setEffects(true);
  d.editor->sonogramBands.fill(-10);
  d.editor->moveSonogram(1.0 / 60);
  d.editor->sonogramBands.fill(-120);
  const auto ringSilent = [&] {
    const auto& rows = d.editor->sonogram.rows;
    return std::all_of(rows.begin(), rows.end(), [](uint8_t b) { return b == 0; });
  };
  // The column falls toward silence by 1 - e^(-4 dt) a row; the sonogram shows until the last
  // non-silent row has scrolled through all 256 slots.
  int frames = 0;
  while (d.editor->sonogram.shown && frames < 2000) {
    EXPECT_FALSE(ringSilent()) << frames;
    d.editor->moveSonogram(0.01);
    ++frames;
  }
  EXPECT_EQ(d.editor->sonogram.quietRows, 256);
  EXPECT_TRUE(ringSilent());
  EXPECT_GT(frames, 256 * 5 / 3) << "the levels took a while to fall first";
}

TEST(Breath, OnFromTheFirstLoudFrameUntilThreeAndAHalfSecondsOfQuiet) {
  Displays d;
  d.editor->setEffects(true);
  d.editor->drawnVowel = 0;
  // -56.6 dB: v = 3.4 / 54, s = v^2 = 0.00396, not above the threshold.
  d.editor->channelPeaks = {-60, -60, -56.6f, -60};
  d.editor->moveBreath(0.016);
  EXPECT_FALSE(d.editor->breath.on);
  d.editor->channelPeaks[3] = -56.5f;
  d.editor->moveBreath(0.016);
  EXPECT_TRUE(d.editor->breath.on);
  EXPECT_NEAR(d.editor->breath.strength, std::pow(3.5f / 54, 2), 1e-7);
  EXPECT_TRUE(d.editor->breathMoving);
  EXPECT_EQ(d.editor->breath.colour.alpha, 1);
  const Editor::MouthShape a = Editor::mouthShape(0);
  EXPECT_FLOAT_EQ(d.editor->breath.mouthWidth, (a.halfWidth + a.lip + 4) / (2 * editor::kVowelRadius));
  EXPECT_FLOAT_EQ(d.editor->breath.mouthHeight,
                  (a.halfHeight + a.lip + 9) / (2 * editor::kVowelRadius));
  // Quiet: still on until 3.5 s of it.
  d.editor->channelPeaks = {-60, -60, -60, -60};
  double quiet = 0;
  while (quiet < 3.5 - 0.01) {
    d.editor->moveBreath(0.01);
    quiet += 0.01;
    ASSERT_TRUE(d.editor->breath.on) << quiet;
  }
  d.editor->moveBreath(0.02);
  EXPECT_FALSE(d.editor->breath.on);
  EXPECT_EQ(d.editor->breath.strength, 0);
  // A theme whose vowel screen has no radius gives the mouth no size.
  Keep radius(editor::kVowelRadius);
  editor::kVowelRadius = 0;
  d.editor->channelPeaks[2] = 0;
  d.editor->moveBreath(0.016);
  EXPECT_TRUE(d.editor->breath.on);
  EXPECT_EQ(d.editor->breath.mouthWidth, 0);
  EXPECT_EQ(d.editor->breath.mouthHeight, 0);
  // Never without GPU effects.
  d.editor->setEffects(false);
  d.editor->moveBreath(0.016);
  EXPECT_FALSE(d.editor->breath.on);
}

}  // namespace
}  // namespace motion_test
