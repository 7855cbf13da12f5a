/*
 * Tests the limiter one frame at a time, against a slow reference and against cases worked out by
 * hand. process replaces the two samples it is given with the frame that entered lookahead - 1
 * calls earlier, already scaled, and gain then tells the factor used on it. At 48 kHz the
 * lookahead is 72, so frame i comes out at i + 71. Each limiter is prepared with a rate before its
 * first frame.
 */
#include "engine/limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <random>
#include <vector>

namespace formant::engine {
namespace {

// The limiter's rule written the slow way: the window minimum and the box average recomputed
// from scratch every frame.
struct ReferenceLimiter {
  // The histories start full, with gains of 1 and silent frames without a ceiling, so no stage
  // needs a special case for the first frames. The release coefficient is for a time constant of
  // 100 ms, about 0.000208 per frame at 48 kHz.
  explicit ReferenceLimiter(double sampleRate)
      : lookahead(static_cast<size_t>(std::max(1.0, std::round(0.0015 * sampleRate)))),
        release(1.0 - std::exp(-1.0 / (0.1 * sampleRate))),
        wanted(lookahead, 1.0f),
        gains(lookahead, 1.0),
        delayed(lookahead, {0.0f, 0.0f, Limiter::kOff}) {}

  // A peak of 2 under a ceiling of 1 wants a gain of 0.5. The window minimum holds that for
  // `lookahead` frames, so the average reaches 0.5 just as the peak leaves the delay.
  void process(float& left, float& right, float ceiling) {
    const float peak = std::max(std::fabs(left), std::fabs(right));
    wanted.pop_front();
    // Silence never divides by zero, as the peak must exceed the ceiling first, and an infinite
    // ceiling always gives 1.
    wanted.push_back(ceiling < peak ? ceiling / peak : 1.0f);
    const double minimum = *std::min_element(wanted.begin(), wanted.end());
    // The gain drops at once and rises slowly; the box average below turns the drop into a ramp.
    if (smoothed > minimum) {
      smoothed = minimum;
    } else {
      smoothed += release * (minimum - smoothed);
      // The release only approaches its goal, so the last tiny distance is closed in one step.
      if (std::fabs(minimum - smoothed) < 0.0000001) smoothed = minimum;
    }
    gains.pop_front();
    gains.push_back(smoothed);
    double sum = 0.0;
    for (double g : gains) sum += g;
    gain = static_cast<float>(std::clamp(sum / lookahead, 0.0, 1.0));
    delayed.push_back({left, right, ceiling});
    // After the push there are lookahead + 1 frames, so index 1 is the one from lookahead - 1
    // calls ago.
    const Frame out = delayed[1];
    delayed.pop_front();
    left = out.left * gain;
    right = out.right * gain;
    // Each frame keeps the ceiling it came in with, so a later change does not clip frames already
    // in the delay.
    if (!std::isinf(out.ceiling)) {
      left = std::clamp(left, -out.ceiling, out.ceiling);
      right = std::clamp(right, -out.ceiling, out.ceiling);
    }
  }

  struct Frame {
    float left, right, ceiling;
  };
  // Must stay declared before the histories: members are initialised in this order and their
  // lengths come from it.
  size_t lookahead;
  double release;
  std::deque<float> wanted;
  std::deque<double> gains;
  std::deque<Frame> delayed;
  double smoothed = 1.0;
  float gain = 1.0f;
};

TEST(Limiter, MatchesBruteForceReferenceOnRandomInput) {
  for (double rate : {44100.0, 48000.0}) {
    Limiter limiter;
    limiter.prepare(rate);
    ReferenceLimiter reference(rate);
    ASSERT_EQ(limiter.lookahead(), reference.lookahead);

    std::mt19937 random(7);
    std::uniform_real_distribution<float> level(-1.0f, 1.0f);
    std::uniform_int_distribution<int> burst(0, 99);
    float ceiling = 0.7f;
    for (int i = 0; i < 40000; ++i) {
      // Mostly quiet, with bursts of loud peaks and an occasional ceiling change.
      const float scale = burst(random) < 3 ? 6.0f : 0.6f;
      // Changes every 5000 frames: 0.3, 0.5, off, 0.9 and so on, which replaces the 0.7 above at
      // frame 0.
      if (i % 5000 == 0) ceiling = (i / 5000) % 3 == 2 ? Limiter::kOff : 0.3f + 0.1f * (i % 7);
      float l = level(random) * scale, r = level(random) * scale;
      float refL = l, refR = r;
      limiter.process(l, r, ceiling);
      reference.process(refL, refR, ceiling);
      ASSERT_NEAR(limiter.gain(), reference.gain, 2e-6f) << "frame " << i;
      ASSERT_NEAR(l, refL, 1e-5f * std::max(1.0f, std::fabs(refL))) << "frame " << i;
      ASSERT_NEAR(r, refR, 1e-5f * std::max(1.0f, std::fabs(refR))) << "frame " << i;
    }
  }
}

TEST(Limiter, OutputNeverExceedsTheCeiling) {
  Limiter limiter;
  limiter.prepare(48000.0);
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0.0f, 3.0f);
  const float ceiling = std::pow(10.0f, -6.0f / 20.0f);
  for (int i = 0; i < 48000; ++i) {
    float l = noise(random), r = noise(random);
    limiter.process(l, r, ceiling);
    ASSERT_LE(std::fabs(l), ceiling) << i;
    ASSERT_LE(std::fabs(r), ceiling) << i;
  }
}

TEST(Limiter, SinglePeakLeavesExactlyAtTheCeilingWithALinearRampBefore) {
  Limiter limiter;
  limiter.prepare(48000.0);
  // The frame numbers below rest on this value.
  ASSERT_EQ(limiter.lookahead(), 72u);
  std::vector<float> out, gains;
  for (int i = 0; i < 400; ++i) {
    float l = i == 10 ? 2.0f : 0.0f, r = 0.0f;
    limiter.process(l, r, 1.0f);
    out.push_back(l);
    gains.push_back(limiter.gain());
  }
  // The peak leaves 71 frames later (lookahead - 1), scaled by exactly 0.5.
  EXPECT_EQ(out[10 + 71], 1.0f);
  EXPECT_EQ(gains[10 + 71], 0.5f);
  // The gain falls in 72 equal steps of 0.5/72 from the frame the peak enters.
  for (int k = 0; k < 72; ++k) EXPECT_NEAR(gains[10 + k], 1.0 - 0.5 * (k + 1) / 72.0, 1e-6);
  // Then recovers with the 100 ms release, never jumping up.
  EXPECT_GT(gains[399], gains[10 + 72]);
  // From frame 82 the peak has left the window and the gain may only rise.
  for (int i = 10 + 72; i < 399; ++i) EXPECT_GE(gains[i + 1], gains[i]);
}

TEST(Limiter, OffKeepsTheDelayAndNonFiniteFramesBecomeSilence) {
  Limiter limiter;
  limiter.prepare(48000.0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> out;
  for (int i = 0; i < 200; ++i) {
    float l = i == 5 ? 2.0f : (i == 20 ? nan : 0.25f);
    float r = i == 20 ? std::numeric_limits<float>::infinity() : 0.25f;
    limiter.process(l, r, Limiter::kOff);
    out.push_back(l);
    ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << i;
  }
  EXPECT_EQ(out[5 + 71], 2.0f);
  EXPECT_EQ(out[20 + 71], 0.0f);
  // The bad frame is silenced alone: its neighbour passes at full level, with no gain reduction
  // left over from the infinity.
  EXPECT_EQ(out[21 + 71], 0.25f);
}

}  // namespace
}  // namespace formant::engine
