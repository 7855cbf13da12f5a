// The filter and formants inside the engine: the dry path's phase match at Mix 0.5, recovery
// from a blown-up wet path, the mode crossfade and a vowel heard through the whole chain.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <tuple>
#include <vector>

#include "engine/apply_param.h"
#include "engine/engine.h"
#include "tests/engine/engine_test_support.h"
#include "tests/filter/probe.h"

namespace formant::engine {
namespace {

using namespace formant::params;
using testing::applySound;
using testing::decibels;
using testing::probeGain;
using testing::render;
using testing::Stereo;

constexpr double kRate = 48000;
constexpr double kPi = std::numbers::pi;

double cutoffPosition(double hz) { return std::log(hz / 20.0) / std::log(1000.0); }

// One frame through the engine, the same sample on both channels; returns the left output.
float processFrame(Engine& engine, float x) {
  float left = x, right = x;
  engine.process(&left, &right, &left, &right, 0, 1);
  return left;
}

TEST(FilterInEngine, MixHalfHasNoCombNotchAroundTheCutoff) {
  // Dry and wet arrive with the same delay, and the dry path carries a first-order allpass at
  // the cutoff, so at every frequency the two stay close in phase: half of each never sums
  // below half. Without the allpass, a resonant lowpass against a plain dry signal cancels to
  // about -8 dB an octave above the cutoff.
  const double cutoff = 1000.0;
  for (double oversampling : {0.0, 1.0, 2.0}) {
    Engine engine;
    applySound(engine, {{Cutoff, cutoffPosition(cutoff)},
                        {Resonance, 1.0},
                        {Drive, 0.0},
                        {FormantBypass, 1},
                        {Mix, 0.5},
                        {Oversampling, oversampling}});
    engine.prepare(kRate);
    for (double f : {125.0, 250.0, 500.0, 700.0, 1000.0, 1400.0, 2000.0, 2800.0, 4000.0, 8000.0}) {
      engine.reset();
      const double magnitude = std::abs(
          probeGain([&](float x) { return processFrame(engine, x); }, f, kRate, 0.01, 0.3));
      EXPECT_GT(magnitude, 0.5 * 0.99) << "oversampling " << oversampling << " at " << f << " Hz";
      if (oversampling == 0.0) {
        // At 1x: half a first-order allpass plus half the cookbook lowpass (Q 1).
        const double w0 = 2.0 * kPi * cutoff / kRate, alpha = std::sin(w0) / 2.0;
        const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / kRate);
        const std::complex<double> lowpass =
            ((1.0 - std::cos(w0)) / 2.0 * (1.0 + 2.0 * z1 + z1 * z1)) /
            (1.0 + alpha - 2.0 * std::cos(w0) * z1 + (1.0 - alpha) * z1 * z1);
        // Bilinear image of (1 - s) / (1 + s) prewarped to the cutoff.
        const double K = std::tan(w0 / 2.0), c = (K - 1.0) / (K + 1.0);
        const std::complex<double> allpass = (c + z1) / (1.0 + c * z1);
        EXPECT_NEAR(decibels(magnitude), decibels(std::abs(0.5 * (allpass + lowpass))), 0.1) << f;
      }
    }
  }
}

TEST(FilterInEngine, BlownUpWetPathRecoversWithinTheFrame) {
  // Huge input, full resonance and drive, Bite on, the limiter off; then NaN forced into the
  // filter and formant states. Every output stays finite, the states are cleared as soon as the
  // NaN reaches the wet output (the downsampler holds it back one frame), and the sound then
  // runs as if nothing had happened.
  const testing::Overrides sound = {{Cutoff, 0.3},   {Resonance, 1},       {Drive, 1},
                                    {FilterBite, 1}, {params::Limiter, 0}, {FormantQ, 30},
                                    {FormantMix, 1}, {Oversampling, 2}};
  Engine engine, reference;
  applySound(engine, sound);
  applySound(reference, sound);
  engine.prepare(kRate);
  reference.prepare(kRate);
  auto input = [](int n) {
    return n < 4800 ? (n % 96 < 48 ? 1e9f : -1e9f)
                    : 0.3f * static_cast<float>(std::sin(2.0 * kPi * 220.0 * n / kRate));
  };
  for (int n = 0; n < 48000; ++n) {
    if (n == 9600) engine.filter.states[0].s1 = std::nanf("");
    if (n == 19200) engine.filter.formants.ic2[1][1] = std::numeric_limits<float>::infinity();
    const float x = input(n);
    const float out = processFrame(engine, x);
    const float expected = processFrame(reference, x);
    ASSERT_TRUE(std::isfinite(out)) << n;
    if (n == 9601 || n == 19201) {
      EXPECT_TRUE(std::isfinite(engine.filter.states[0].s1)) << n;
      EXPECT_TRUE(std::isfinite(engine.filter.formants.ic2[1][1])) << n;
    }
    if (n > 40000) {
      ASSERT_NEAR(out, expected, 1e-3f) << n;
    }
  }
}

TEST(FilterInEngine, ModeCrossfadeTakesTenMillisecondsWithoutAClick) {
  // DC passes the lowpass whole and neither the highpass nor the bandpass, so after a switch
  // the output is 0.5 times the lowpass weight: it falls to 1/e in 10 ms (480 frames), in
  // steps no larger than the smoother's first one.
  for (double mode : {1.0, 2.0}) {
    Engine engine;
    applySound(engine, {{Cutoff, cutoffPosition(2000)},
                        {FormantBypass, 1},
                        {params::Limiter, 0},
                        {FilterMode, 0}});
    engine.prepare(kRate);
    for (int n = 0; n < 9600; ++n) processFrame(engine, 0.5f);
    const float settled = processFrame(engine, 0.5f);
    ASSERT_NEAR(settled, 0.5f, 1e-5f);
    applyParam(engine, FilterMode, mode);
    const uint32_t latency = engine.latency();
    std::vector<float> out;
    for (int n = 0; n < 9600; ++n) out.push_back(processFrame(engine, 0.5f));
    const double firstStep = 0.5 * (1.0 - std::exp(-1.0 / (kRate * 0.010)));
    for (size_t n = 1; n < out.size(); ++n) {
      ASSERT_LE(std::fabs(out[n] - out[n - 1]), firstStep * 1.01) << n;
    }
    // The latency delays what is heard; 480 frames after that the lowpass weight is 1/e.
    EXPECT_NEAR(out[latency - 1 + 480], 0.5 * std::exp(-1.0), 0.003) << mode;
    EXPECT_LT(std::fabs(out.back()), 1e-4f);
  }
}

TEST(FilterInEngine, VowelsMoveTheFormantPeaks) {
  // Formant Mix 1 with the filter bypassed: the engine's output is the three band-passes.
  // Sung as A its strongest response sits at A's F1, sung as I at I's F1.
  for (const auto& [vowel, peakHz, otherHz] :
       {std::tuple{0.0, 730.0, 270.0}, std::tuple{0.5, 270.0, 730.0}}) {
    Engine engine;
    applySound(
        engine,
        {{FilterBypass, 1}, {FormantMix, 1}, {FormantQ, 10}, {Vowel, vowel}, {params::Limiter, 0}});
    engine.prepare(kRate);
    auto gainAt = [&](double f) {
      engine.reset();
      return std::abs(
          probeGain([&](float x) { return processFrame(engine, x); }, f, kRate, 0.01, 0.2));
    };
    EXPECT_NEAR(decibels(gainAt(peakHz)), decibels(10.0), 0.5) << vowel;
    EXPECT_LT(gainAt(otherHz), 0.5 * gainAt(peakHz)) << vowel;
  }
}

}  // namespace
}  // namespace formant::engine
