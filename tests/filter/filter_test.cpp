// The filter and Filter Bite against outside formulas: the RBJ cookbook biquads (the bilinear
// images of the same analogue prototypes), the poles of the linearised recursion, and the RMS of
// a bitten sine computed here from scratch.

#include "engine/filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "tests/filter/probe.h"

namespace formant::engine {
namespace {

using params::Target;
using testing::decibels;
using testing::probeGain;
constexpr double kPi = std::numbers::pi;

TargetPositions neutralPositions() {
  TargetPositions p{};
  p[Target::Cutoff] = 1.0f;  // Cutoff open
  return p;
}

TEST(StageCoefficients, FilterGroupMapsKnobsToHertzDampingAndDrive) {
  struct Case {
    float cutoff, resonance, drive;
    double rate, hz, k;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f, 48000, 20.0, 5.0},      // bottom of the range
      {1.0f, 1.0f, 1.0f, 44100, 19845.0, 1.0},   // 20 kHz capped at 0.45 fs
      {1.0f, 0.5f, 0.3f, 192000, 20000.0, 3.0},  // the full 20 kHz at a high rate
      {0.5f, 0.25f, 0.5f, 48000, 20.0 * std::sqrt(1000.0), 4.0},
  };
  for (const Case& c : cases) {
    auto positions = neutralPositions();
    positions[Target::Cutoff] = c.cutoff;
    positions[Target::Resonance] = c.resonance;
    positions[Target::Drive] = c.drive;
    std::array<float, kStageCoefficients> coefficients{};
    coefficients.fill(-7.0f);
    coefficientsFor(positions, c.rate, coefficients, true, false, false, 0, 1, 0, 0);
    EXPECT_NEAR(c.rate * std::atan(coefficients[kFilterG]) / kPi, c.hz, c.hz * 1e-5);
    EXPECT_FLOAT_EQ(coefficients[kFilterK], c.k);
    EXPECT_FLOAT_EQ(coefficients[kFilterDrive], c.drive);
    for (int i = kFormantG1; i <= kFormantGain; ++i) EXPECT_EQ(coefficients[i], -7.0f) << i;
  }
}

// RBJ cookbook biquads at f0 and Q (constant 0 dB peak for the bandpass).
std::complex<double> cookbookResponse(int mode, double f0, double q, double f, double rate) {
  const double w0 = 2.0 * kPi * f0 / rate;
  const double alpha = std::sin(w0) / (2.0 * q);
  const double cs = std::cos(w0);
  double b0, b1, b2;
  if (mode == 0) {
    b0 = (1.0 - cs) / 2.0, b1 = 1.0 - cs, b2 = (1.0 - cs) / 2.0;
  } else if (mode == 1) {
    b0 = (1.0 + cs) / 2.0, b1 = -(1.0 + cs), b2 = (1.0 + cs) / 2.0;
  } else {
    b0 = alpha, b1 = 0.0, b2 = -alpha;
  }
  const double a0 = 1.0 + alpha, a1 = -2.0 * cs, a2 = 1.0 - alpha;
  const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / rate);
  const std::complex<double> z2 = z1 * z1;
  return (b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2);
}

TEST(Filter, SmallSignalMatchesCookbookAtBaseRate) {
  const double rate = 48000;
  const double probes[] = {20,   50,   100,  200,  400,   700,   1000,
                           1500, 2500, 4000, 7000, 11000, 16000, 20000};
  struct Case {
    double f0, resonance;
  };
  for (const Case c : {Case{1000, 0.15}, Case{250, 1.0}, Case{5000, 0.6}}) {
    auto positions = neutralPositions();
    positions[Target::Cutoff] = static_cast<float>(std::log(c.f0 / 20.0) / std::log(1000.0));
    positions[Target::Resonance] = static_cast<float>(c.resonance);
    positions[Target::Drive] = 0.0f;  // no drive: the band gain stays 1
    std::array<float, kStageCoefficients> coefficients{};
    coefficientsFor(positions, rate, coefficients, true, true, true, 0, 1, 0, 0);
    Lowpass lowpass;
    lowpass.set(coefficients[kFilterG], coefficients[kFilterK], coefficients[kFilterDrive], 1);
    const double f0 = rate * std::atan(coefficients[kFilterG]) / kPi;
    const double q = 1.0 / coefficients[kFilterK];
    for (int mode = 0; mode < 3; ++mode) {
      ModeWeights weights{mode == 0 ? 1.0f : 0.0f, mode == 1 ? 1.0f : 0.0f,
                          mode == 2 ? 1.0f : 0.0f};
      for (double f : probes) {
        FilterChannel state;
        const auto gain =
            probeGain([&](float x) { return lowpass.step(state, x, weights); }, f, rate, 0.001);
        const auto wanted = cookbookResponse(mode, f0, q, f, rate);
        EXPECT_NEAR(decibels(std::abs(gain)), decibels(std::abs(wanted)), 0.1)
            << "mode " << mode << " f0 " << c.f0 << " at " << f << " Hz";
        // Lowpass in phase; the highpass enters negated, so the LP-to-HP crossfade runs through
        // lp - hp; the bandpass carries an allpass's phase and is checked by magnitude alone.
        const double sign = mode == 0 ? 1.0 : -1.0;
        if (mode < 2) {
          EXPECT_LT(std::abs(gain - sign * wanted), 0.01 * std::abs(wanted) + 1e-6) << f;
        }
      }
    }
  }
}

// Poles of the linearised filter (tanh(S) taken as S) from its state transition matrix, in the
// tan domain of its own rate: s = (z - 1) / (z + 1).
std::array<std::complex<double>, 2> tanDomainPoles(double g, double k, double h) {
  const double a = 1.0 / (1.0 + g * (g + k));
  // s1' = (2ha - 1) s1 - 2hag s2; s2' = 2ga s1 + (1 - 2g^2 a) s2.
  const double m11 = 2.0 * h * a - 1.0, m12 = -2.0 * h * a * g;
  const double m21 = 2.0 * g * a, m22 = 1.0 - 2.0 * g * g * a;
  const double trace = m11 + m22, det = m11 * m22 - m12 * m21;
  const std::complex<double> root = std::sqrt(std::complex<double>(trace * trace - 4.0 * det));
  std::array<std::complex<double>, 2> poles{(trace + root) / 2.0, (trace - root) / 2.0};
  for (auto& z : poles) z = (z - 1.0) / (z + 1.0);
  if (poles[0].imag() < poles[1].imag() || std::abs(poles[0]) > std::abs(poles[1])) {
    std::swap(poles[0], poles[1]);
  }
  return poles;
}

TEST(Filter, RaiseKeepsTheAnalogueFrequenciesOfThePoles) {
  // A pole at tan-domain magnitude r stands for the analogue frequency fs atan(r) / pi; at N
  // times the rate the same frequency is tan(atan(r) / N). Complex poles keep their angle
  // (damping).
  for (double k : {5.0, 2.5, 1.0}) {
    for (double g : {0.002, 0.05, 0.3, 1.2, 3.0}) {
      for (double drive : {0.0, 0.4, 1.0}) {
        for (int n : {2, 4}) {
          const double h = 1.0 + std::min(0.9 * g * k, drive);
          double gN = g, hN = h;
          Lowpass::raise(n, k, gN, hN);
          const auto base = tanDomainPoles(g, k, h);
          const auto raised = tanDomainPoles(gN, k, hN);
          for (int i = 0; i < 2; ++i) {
            const double wanted = std::tan(std::atan(std::abs(base[i])) / n);
            EXPECT_NEAR(std::abs(raised[i]), wanted, 1e-6 * (1.0 + wanted))
                << "k " << k << " g " << g << " drive " << drive << " N " << n;
            EXPECT_NEAR(std::arg(raised[i]), std::arg(base[i]), 1e-6);
          }
        }
      }
    }
  }
}

TEST(Filter, LoudInputStaysBoundedAtEveryRate) {
  // Full resonance and drive with a +20 dB square wave: the saturating band path keeps the
  // loop bounded.
  for (int n : {1, 2, 4}) {
    auto positions = neutralPositions();
    positions[Target::Cutoff] = 0.4f;
    positions[Target::Resonance] = 1.0f;
    positions[Target::Drive] = 1.0f;
    std::array<float, kStageCoefficients> coefficients{};
    coefficientsFor(positions, 48000.0, coefficients, true, false, false, 0, 1, 0, 0);
    Lowpass lowpass;
    lowpass.set(coefficients[kFilterG], coefficients[kFilterK], coefficients[kFilterDrive], n);
    FilterChannel state;
    float peak = 0.0f;
    for (int i = 0; i < 48000 * n; ++i) {
      const float x = (i / (40 * n)) % 2 ? 10.0f : -10.0f;
      const float y = lowpass.step(state, x, ModeWeights{0.4f, 0.3f, 0.3f});
      ASSERT_TRUE(std::isfinite(y));
      peak = std::max(peak, std::fabs(y));
    }
    EXPECT_LT(peak, 100.0f) << n;
  }
}

// The AC RMS of a bitten 0.5-amplitude sine, computed from a dense cycle in 64-bit.
double bittenRms(double gain) {
  constexpr int kPoints = 8192;
  double sum = 0.0, squares = 0.0;
  for (int n = 0; n < kPoints; ++n) {
    const double y =
        std::tanh(0.5 * gain * std::sin(2.0 * kPi * n / kPoints) + 0.2) - std::tanh(0.2);
    sum += y;
    squares += y * y;
  }
  const double mean = sum / kPoints;
  return std::sqrt(squares / kPoints - mean * mean);
}

TEST(Bite, MakeupTableRestoresTheLevelOfAHalfScaleSine) {
  const auto table = driveMakeupTable();
  EXPECT_NEAR(table[0], 1.096, 0.0005);
  EXPECT_NEAR(table[16], 0.444, 0.0005);
  EXPECT_NEAR(table[32], 0.369, 0.0005);
  for (int i = 0; i <= 32; ++i) {
    const double gain = std::pow(10.0, 24.0 * (i / 32.0) / 20.0);
    EXPECT_NEAR(table[i], (0.5 / std::sqrt(2.0)) / bittenRms(gain), 0.002) << i;
    if (i > 0) {
      EXPECT_LT(table[i], table[i - 1]) << i;
    }
  }
}

TEST(Bite, RemovesTheOffsetAndKeepsTheLevel) {
  const double rate = 48000;
  const auto table = driveMakeupTable();
  for (float drive : {0.0f, 0.3f, 0.5f, 1.0f}) {
    Bite bite;
    bite.dcCoefficient = Bite::dcCoefficientFor(rate, 1);
    bite.setDrive(drive, table);
    double sum = 0.0, squares = 0.0;
    const int settle = 96000, measure = 48000;  // 2 s to settle the 5 Hz blocker, then 1 s
    for (int n = 0; n < settle + measure; ++n) {
      const float x = 0.5f * static_cast<float>(std::sin(2.0 * kPi * 100.0 * n / rate));
      const float y = bite.step(0, x, 1.0f);
      if (n >= settle) {
        sum += y;
        squares += static_cast<double>(y) * y;
      }
    }
    const double mean = sum / measure;
    const double rms = std::sqrt(squares / measure);
    EXPECT_LT(std::fabs(mean), 1e-4) << drive;
    // The table is exact at its entries and interpolated between them.
    EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.01) << drive;
  }
}

TEST(Bite, ZeroAmountPassesTheInputAndHoldsTheBlocker) {
  const auto table = driveMakeupTable();
  Bite bite;
  bite.dcCoefficient = Bite::dcCoefficientFor(48000, 2);
  bite.setDrive(0.7f, table);
  for (int n = 0; n < 100; ++n) bite.step(1, 0.9f, 1.0f);
  EXPECT_NE(bite.dc[1], 0.0);
  EXPECT_EQ(bite.step(1, 0.25f, 0.0f), 0.25f);
  EXPECT_EQ(bite.dc[1], 0.0);
  // Half the amount lands half way between the input and the bitten sample.
  Bite fresh = bite;
  const float full = fresh.step(0, 0.25f, 1.0f);
  Bite half = bite;
  EXPECT_NEAR(half.step(0, 0.25f, 0.5f), 0.5f * (0.25f + full), 1e-6f);
}

TEST(Bite, DriveZeroIsTheBareCurveScaledByTheFirstEntry) {
  const auto table = driveMakeupTable();
  Bite bite;
  bite.setDrive(0.0f, table);
  EXPECT_FLOAT_EQ(bite.gain, 1.0f);
  EXPECT_FLOAT_EQ(bite.makeup, table[0]);
  bite.setDrive(1.0f, table);
  EXPECT_NEAR(bite.gain, std::pow(10.0, 24.0 / 20.0), 1e-4);
  EXPECT_FLOAT_EQ(bite.makeup, table[32]);
  bite.setDrive(std::nanf(""), table);  // treated as no drive, never an out-of-range entry
  EXPECT_FLOAT_EQ(bite.makeup, table[0]);
}

}  // namespace
}  // namespace formant::engine
