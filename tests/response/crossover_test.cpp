// The Sub crossover: its filters against their analogue prototypes, the flat sum through the
// engine, the idle reset, and the low band kept out of the Repeat.

#include "engine/crossover.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "engine_probe.h"

namespace formant::engine {
namespace {

using namespace formant::params;
using formant::testing::db;
using formant::testing::degreesBetween;
using formant::testing::fitResponse;
using formant::testing::logFrequencies;
using formant::testing::probeSound;
using Complex = std::complex<double>;

TEST(Crossover, PrototypeIsTextbookLinkwitzRiley) {
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    const auto at110 = Crossover::responses(110.0, rate);
    EXPECT_NEAR(at110[0], -0.5, 1e-12);
    EXPECT_NEAR(at110[1], 0.0, 1e-12);
    EXPECT_NEAR(at110[2], -0.5, 1e-12);
    EXPECT_NEAR(at110[3], 0.0, 1e-12);
    for (double f : logFrequencies(5.0, 0.49 * rate, 25)) {
      const auto r = Crossover::responses(f, rate);
      const Complex sum(r[0] + r[2], r[1] + r[3]);
      EXPECT_NEAR(std::abs(sum), 1.0, 1e-12) << f << " Hz";  // an allpass
    }
    // Fourth order: 24 dB per octave on either side, far from the split.
    const auto low = Crossover::responses(1760.0, rate);
    const auto high = Crossover::responses(6.875, rate);
    EXPECT_NEAR(db({low[0], low[1]}), -96.3, 1.0);
    EXPECT_NEAR(db({high[2], high[3]}), -96.3, 1.0);
  }
}

// The digital filters are the bilinear images of the prototypes, so a probe of split() and
// highCut() must land on responses() to rounding.
TEST(Crossover, FiltersMatchTheirPrototypesExactly) {
  for (double rate : {44100.0, 96000.0}) {
    for (double f : {20.0, 50.0, 110.0, 300.0, 2000.0, 15000.0}) {
      Crossover crossover;
      crossover.prepare(rate);
      const double w = 2.0 * std::numbers::pi * f / rate;
      const size_t settle = static_cast<size_t>(0.1 * rate);
      const size_t count = static_cast<size_t>(0.2 * rate);
      std::vector<double> low(settle + count), high(settle + count), cut(settle + count);
      for (size_t n = 0; n < low.size(); ++n) {
        const double x = std::cos(w * static_cast<double>(n));
        crossover.split(1, x, low[n], high[n]);
        cut[n] = crossover.highCut(0, x);
      }
      const auto want = Crossover::responses(f, rate);
      const Complex wantLow(want[0], want[1]), wantHigh(want[2], want[3]);
      EXPECT_LT(std::abs(fitResponse(low, w, settle, count, 0) - wantLow), 1e-9) << f;
      EXPECT_LT(std::abs(fitResponse(high, w, settle, count, 0) - wantHigh), 1e-9) << f;
      EXPECT_LT(std::abs(fitResponse(cut, w, settle, count, 0) - wantHigh), 1e-9) << f;
    }
  }
}

// With the filter out of the way, the low band going round the effect and the high band going
// through it add up to the crossover's allpass: flat in level, only its phase.
TEST(Sub, LowAndHighBandsSumFlatThroughTheEngine) {
  constexpr double kRate = 48000.0;
  const testing::Overrides base = {{Sub, 1}, {FormantBypass, 1}, {params::Limiter, 0}};
  struct Case {
    const char* name;
    double filterBypass, mix;
  };
  for (const Case& c : {Case{"dry path only", 1, 0}, Case{"wet path only", 1, 1},
                        Case{"phase-matched dry", 0, 0}}) {
    testing::Overrides sound = base;
    sound.push_back({FilterBypass, c.filterBypass});
    sound.push_back({Mix, c.mix});
    for (double f : logFrequencies(20.0, 20000.0, 16)) {
      const Complex h = probeSound(sound, f, kRate);
      EXPECT_NEAR(db(h), 0.0, 0.01) << c.name << " at " << f << " Hz";
      if (c.filterBypass == 1) {
        const auto r = Crossover::responses(f, kRate);
        EXPECT_NEAR(degreesBetween(h, {r[0] + r[2], r[1] + r[3]}), 0.0, 1.0)
            << c.name << " at " << f << " Hz";
      }
    }
  }
}

TEST(Sub, TurningOffClearsTheCrossoverAndMarksItIdle) {
  Engine engine;
  testing::applySound(engine, {{Sub, 1}});
  engine.prepare(48000.0);
  EXPECT_TRUE(engine.sub.crossoverIdle);

  testing::Stereo input{std::vector<float>(4800), std::vector<float>(4800)};
  for (size_t n = 0; n < input.left.size(); ++n) {
    input.left[n] = 0.5f * std::sin(0.01f * n);
    input.right[n] = 0.3f * std::sin(0.013f * n);
  }
  testing::render(engine, input);
  EXPECT_FALSE(engine.sub.crossoverIdle);
  EXPECT_NE(engine.sub.crossover.states[0][1][1], 0.0);

  applyParam(engine, Sub, 0);
  testing::render(engine, input);  // 200 ms: the 10 ms smoother reaches 0
  testing::render(engine, input);
  EXPECT_TRUE(engine.sub.crossoverIdle);
  for (const auto& channel : engine.sub.crossover.states) {
    for (const auto& filter : channel) {
      EXPECT_EQ(filter[0], 0.0);
      EXPECT_EQ(filter[1], 0.0);
    }
  }
  EXPECT_EQ(engine.sub.allpass[0], 0.0f);
  EXPECT_EQ(engine.sub.allpass[1], 0.0f);
  // The band's delay holds silence: what returns when Sub comes on again starts from nothing.
  for (int c = 0; c < 2; ++c) {
    for (int f = -Engine::kAlignDelay; f < 0; ++f) EXPECT_EQ(engine.subBand(c)[f], 0.0f) << f;
  }
}

// A 50 Hz tone, then silence, with the Repeat fully in: whatever the Repeat plays after the tone
// has stopped must not carry the tone, because the low band goes round the Repeat and the
// repeats lose theirs in the high cut.
TEST(Sub, LowToneIsNeverRepeated) {
  constexpr double kRate = 48000.0;
  auto tail = [&](double subAmount) {
    Engine engine;
    testing::applySound(engine, {{params::Repeat, 1},
                                 {RepeatMix, 1},
                                 {RepeatRate, 2},  // 1/4
                                 {RepeatCount, 32},
                                 {Mix, 1},
                                 {FilterBypass, 1},
                                 {FormantBypass, 1},
                                 {params::Limiter, 0},
                                 {Sub, subAmount}});
    engine.clock.playing = true;
    engine.prepare(kRate);
    const size_t toneFrames = static_cast<size_t>(0.6 * kRate);
    testing::Stereo input{std::vector<float>(3 * toneFrames), std::vector<float>(3 * toneFrames)};
    for (size_t n = 0; n < toneFrames; ++n) {
      // Faded in and out over 50 ms so that the tone's own edges carry no highs.
      const double edge = std::min({1.0, n / (0.05 * kRate), (toneFrames - n) / (0.05 * kRate)});
      input.left[n] = input.right[n] =
          static_cast<float>(0.5 * edge * std::sin(2.0 * std::numbers::pi * 50.0 * n / kRate));
    }
    const testing::Stereo out = testing::render(engine, input);
    // The low band of the output (below 110 Hz) from 100 ms after the tone has left, and the
    // band's own ring has died, to the next grid line, while the Repeat loops the tone's last
    // slice.
    Crossover lowBand;
    lowBand.prepare(kRate);
    const size_t from = toneFrames + engine.latency() + static_cast<size_t>(0.1 * kRate);
    const size_t to = static_cast<size_t>(1.0 * kRate);
    double sum = 0.0;
    for (size_t n = 0; n < to; ++n) {
      double low = 0.0, high = 0.0;
      lowBand.split(0, out.left[n], low, high);
      if (n >= from) sum += low * low;
    }
    return std::sqrt(sum / static_cast<double>(to - from));
  };
  const double withoutSub = tail(0);
  const double withSub = tail(1);
  EXPECT_GT(withoutSub, 0.25);  // the Repeat does loop the tone
  // LR4's high part at 50 Hz is -28 dB; the loop's splices put sidebands up to the crossover
  // frequency, which the high cut lets through in part.
  EXPECT_LT(withSub, withoutSub * 0.1) << withSub / withoutSub;
}

}  // namespace
}  // namespace formant::engine
