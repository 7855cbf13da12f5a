// response(): the display curve's edge cases, and its closed forms against the filter recursion
// they stand for.

#include "engine/response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "sine_probe.h"

namespace formant::engine {
namespace {

using formant::testing::fitResponse;
using formant::testing::logFrequencies;
using Coefficients = std::array<float, kStageCoefficients>;

constexpr double kRate = 48000.0;

// Cutoff 1 kHz at damping k, drive d; formants at 730, 1090, 2440 Hz, Q 5, gain 1.
Coefficients coefficients(double k = 5.0, double d = 0.0, double cutoff = 1000.0) {
  auto g = [](double f) { return static_cast<float>(std::tan(std::numbers::pi * f / kRate)); };
  return {g(cutoff), static_cast<float>(k), static_cast<float>(d), g(730), g(1090), g(2440), 0.2f,
          1.0f};
}

double magnitude(const Coefficients& c, double f, int mode, float formantMix = 0, float mix = 1,
                 double bypass = 0, double sub = 0) {
  return std::abs(response(c, formantMix, mix, f, kRate, mode, bypass, sub));
}

TEST(Response, LowpassPassesTheLowsAndPeaksWithResonance) {
  EXPECT_NEAR(20.0 * std::log10(magnitude(coefficients(), 10.0, 0)), 0.0, 0.011);
  double previous = 2.0;
  for (double f : logFrequencies(2000.0, 0.499 * kRate, 20)) {
    const double m = magnitude(coefficients(), f, 0);
    EXPECT_LT(m, previous) << f;
    previous = m;
  }
  EXPECT_LT(previous, 1e-3);  // a zero at Nyquist
  // The peak at the cutoff rises as the damping falls towards 1 (the resonance): 1 / k there.
  double last = 0.0;
  for (double k : {5.0, 3.0, 1.5, 1.0}) {
    const double peak = magnitude(coefficients(k), 1000.0, 0);
    EXPECT_NEAR(peak, 1.0 / k, 1e-3 / k);
    EXPECT_GT(peak, last);
    last = peak;
  }
  // Unknown modes are the lowpass.
  for (int mode : {-1, 3, 99}) {
    EXPECT_EQ(response(coefficients(), 0, 1, 700.0, kRate, mode, 0, 0),
              response(coefficients(), 0, 1, 700.0, kRate, 0, 0, 0));
  }
}

TEST(Response, HighpassStopsDcAndPassesTheHighs) {
  EXPECT_LT(magnitude(coefficients(), 0.0, 1), 1e-9);
  EXPECT_LT(magnitude(coefficients(), 5.0, 1), 1e-3);
  EXPECT_NEAR(magnitude(coefficients(), 20000.0, 1), 1.0, 0.02);
}

TEST(Response, NeutralSettingsAreUnityOrAnAllpass) {
  const Coefficients c = coefficients(1.2, 0.7);  // resonant and driven: must not show through
  for (double f : logFrequencies(1.0, 0.499 * kRate, 30)) {
    for (int mode : {0, 1, 2}) {
      for (float mix : {0.0f, 0.4f, 1.0f}) {
        // Filter Bypass with the formants out: exactly the input, dry allpass included.
        const auto r = response(c, 0, mix, f, kRate, mode, 1, 0);
        EXPECT_NEAR(r.real(), 1.0, 1e-12);
        EXPECT_NEAR(r.imag(), 0.0, 1e-12);
        // Sub on as well: the crossover's allpass.
        EXPECT_NEAR(magnitude(c, f, mode, 0, mix, 1, 1), 1.0, 1e-9) << f;
      }
      // Mix 0 with the filter in use: the dry allpass alone.
      EXPECT_NEAR(magnitude(c, f, mode, 0.8f, 0, 0, 0), 1.0, 1e-9) << f;
      EXPECT_NEAR(magnitude(c, f, mode, 0.8f, 0, 0, 1), 1.0, 1e-9) << f;
    }
  }
  // The dry allpass is at -90 degrees at the cutoff, in phase with the resonant lowpass there.
  const Coefficients undriven = coefficients(1.2);
  const auto dry = response(undriven, 0, 0, 1000.0, kRate, 0, 0, 0);
  EXPECT_NEAR(std::arg(dry) * 180.0 / std::numbers::pi, -90.0, 1e-4);
  const auto lowpass = response(undriven, 0, 1, 1000.0, kRate, 0, 0, 0);
  EXPECT_NEAR(std::arg(lowpass) * 180.0 / std::numbers::pi, -90.0, 1e-4);
}

TEST(Response, FormantsReplaceTheFilteredSignalByFormantMix) {
  const Coefficients c = coefficients();
  // Each band-pass peaks at Q = 1 / damping: 5 at 730 Hz, barely touched by the other two.
  const double full = magnitude(c, 730.0, 0, 1.0f, 1, 1, 0);
  EXPECT_NEAR(full, 5.0, 0.6);
  // Half Formant Mix is half way between the bypassed filter (1) and the formants.
  const auto half = response(c, 0.5f, 1, 730.0, kRate, 0, 1, 0);
  const auto whole = response(c, 1.0f, 1, 730.0, kRate, 0, 1, 0);
  EXPECT_NEAR(std::abs(half - 0.5 * (1.0 + whole)), 0.0, 1e-9);
  // Formant Gain scales the bands.
  Coefficients louder = c;
  louder[kFormantGain] = 2.0f;
  EXPECT_NEAR(std::abs(response(louder, 1, 1, 730.0, kRate, 0, 1, 0)), 2.0 * full, 1e-6);
}

// The closed forms against the linearised filter run sample by sample, band gain h > 1
// included (Drive): v = a (g (x - s2) + s1); lp = g v + s2; s1 <- 2 h v - s1; s2 <- 2 lp - s2;
// the modes' outputs lp, lp + k' v - x and the allpassed k v.
TEST(Response, ClosedFormsMatchTheFilterRecursion) {
  for (double k : {5.0, 1.0}) {
    for (double d : {0.0, 0.6}) {
      const Coefficients c = coefficients(k, d, 1500.0);
      const double g = c[kFilterG];
      const double h = std::min(0.9 * g * k, d) + 1.0;
      const double a = 1.0 / (1.0 + g * (g + k));
      const double kBand = k - (h - 1.0) / g;
      const double t = g / (g + 1.0);
      for (double f : {200.0, 1500.0, 6000.0}) {
        const double w = 2.0 * std::numbers::pi * f / kRate;
        const size_t settle = 24000, count = 9600;
        std::vector<double> outs[3];
        for (auto& o : outs) o.resize(settle + count);
        double s1 = 0.0, s2 = 0.0, ap = 0.0;
        for (size_t n = 0; n < settle + count; ++n) {
          const double x = std::cos(w * static_cast<double>(n));
          const double v = a * (g * (x - s2) + s1);
          const double lp = g * v + s2;
          s1 = 2.0 * h * v - s1;
          s2 = 2.0 * lp - s2;
          outs[0][n] = lp;
          outs[1][n] = lp + kBand * v - x;
          const double y = t * (k * v - ap);
          const double l = ap + y;
          ap = y + l;
          outs[2][n] = 2.0 * l - k * v;
        }
        for (int mode = 0; mode < 3; ++mode) {
          const auto want = fitResponse(outs[mode], w, settle, count, 0);
          const auto got = response(c, 0, 1, f, kRate, mode, 0, 0);
          EXPECT_LT(std::abs(got - want), 1e-6 * std::max(1.0, std::abs(want)))
              << "mode " << mode << " k " << k << " d " << d << " at " << f << " Hz";
        }
      }
    }
  }
}

}  // namespace
}  // namespace formant::engine
