// The formant coefficients against the published vowel formants, and the band-passes by sine
// probe: each peaks at its formant with a gain of Formant Q.

#include "engine/formants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "tests/filter/probe.h"

namespace formant::engine {
namespace {

using params::Target;
using testing::decibels;
using testing::probeGain;

// Turns knob positions into coefficients with coefficientsFor, reads the centre frequencies back
// through formantHz and compares them with the vowel table and with hand-worked clamps, shifts and
// glides. The later tests hand the same coefficients to a FormantBank and measure it with sines or
// a short signal. The bank needs update(c) before it runs, and clear() between probes so that one
// does not ring into the next. Each test starts from defaultPositions() and moves only the knobs
// it is about.
constexpr double kRate = 48000;

// Knob positions of the default sound's formant knobs: 730, 1090 and 2440 Hz (the vowel A).
TargetPositions defaultPositions() {
  // Knobs not set below keep their value-initialised position; StageBlendsBandsByMixAndGain relies
  // on that for the vowel A.
  TargetPositions p{};
  p[Target::Cutoff] = 1.0f;
  for (int j = 0; j < 3; ++j) {
    // Inverse of the knob's linear range: the low limit gives position 0, the high limit 1.
    p[Target::Formant1 + j] =
        (kVowelHz[0][j] - kFormantLowHz[j]) / (kFormantHighHz[j] - kFormantLowHz[j]);
  }
  // Q runs as 1 + 29 * position, so 3/29 gives 4 and a damping of 1/4.
  p[Target::FormantQ] = 3.0f / 29.0f;  // Formant Q 4
  p[Target::FormantGain] = 0.5f;       // 0 dB
  // The range is -12 to +12 semitones, so the middle is zero.
  p[Target::FormantShift] = 0.5f;      // no shift
  return p;
}

// With the default progress of 1 a glide has finished, so the starting vowel and octave no longer
// count and the knobs alone decide the result.
std::array<double, 3> formantsHz(TargetPositions const& positions, double fromPosition = 0,
                                 double progress = 1, double fromOctave = 0, double octave = 0) {
  std::array<float, kStageCoefficients> c{};
  // Of the three flags only the middle one is set: it asks for the formant group, the last one for
  // the gain group.
  coefficientsFor(positions, kRate, c, false, true, false, fromPosition, progress, fromOctave,
                  octave);
  return {formantHz(c[kFormantG1], kRate), formantHz(c[kFormantG2], kRate),
          formantHz(c[kFormantG3], kRate)};
}

TEST(FormantCoefficients, VowelsShiftsAndClamps) {
  struct Case {
    const char* what;
    int knob;       // -1 none, else the formant whose knob is set
    double knobHz;  // its frequency
    float vowel, shift;
    std::array<double, 3> hz;
  };
  // Each knob is scaled by the sung vowel's formant over that of A, then clamped, then shifted. F2
  // at 3500 Hz sung as E would be 3500 * 1840 / 1090, about 5908 Hz; it is held at 3500, and +12
  // semitones then makes 7000.
  const Case cases[] = {
      {"A", -1, 0, 0.0f, 0.5f, {730, 1090, 2440}},
      {"E", -1, 0, 0.25f, 0.5f, {530, 1840, 2480}},
      {"I", -1, 0, 0.5f, 0.5f, {270, 2290, 3010}},
      {"O", -1, 0, 0.75f, 0.5f, {570, 840, 2410}},
      {"U", -1, 0, 1.0f, 0.5f, {300, 870, 2240}},
      {"half way A-E is geometric",
       -1,
       0,
       0.125f,
       0.5f,
       {std::sqrt(730.0 * 530.0), std::sqrt(1090.0 * 1840.0), std::sqrt(2440.0 * 2480.0)}},
      {"F1 1200 Hz sung as I", 0, 1200, 0.5f, 0.5f, {1200.0 * 270 / 730, 2290, 3010}},
      {"F1 80 Hz sung as A", 0, 80, 0.0f, 0.5f, {80, 1090, 2440}},
      {"F2 3500 Hz sung as E clamps before the shift",
       1,
       3500,
       0.25f,
       0.5f,
       {530, 3500, 2440.0 * 2480 / 2440}},
      {"+12 semitones doubles after the clamp", 1, 3500, 0.25f, 1.0f, {1060, 7000, 4960}},
      {"-12 semitones halves", -1, 0, 0.0f, 0.0f, {365, 545, 1220}},
  };
  for (const Case& c : cases) {
    auto p = defaultPositions();
    if (c.knob >= 0) {
      p[Target::Formant1 + c.knob] = static_cast<float>(
          (c.knobHz - kFormantLowHz[c.knob]) / (kFormantHighHz[c.knob] - kFormantLowHz[c.knob]));
    }
    // The five vowels sit a quarter apart, so 0.125 is midway between A and E.
    p[Target::Vowel] = c.vowel;
    p[Target::FormantShift] = c.shift;
    const auto hz = formantsHz(p);
    // The tolerance is relative because the frequencies come back from float coefficients: 0.14 Hz
    // at 7000 Hz, 0.0016 Hz at 80 Hz.
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(hz[j], c.hz[j], c.hz[j] * 2e-5) << c.what << " F" << j + 1;
  }
}

TEST(FormantCoefficients, ShiftStopsAtNearlyNyquist) {
  auto p = defaultPositions();
  p[Target::Formant3] = 1.0f;  // F3 at 4500 Hz
  p[Target::FormantShift] = 1.0f;
  std::array<float, kStageCoefficients> c{};
  // At this low rate the shifted 9000 Hz exceeds the ceiling of 0.45 * 16000 = 7200 Hz. At kRate
  // the ceiling would be 21600 Hz and the case would not reach it.
  coefficientsFor(p, 16000, c, false, true, false, 0, 1, 0, 0);
  EXPECT_NEAR(formantHz(c[kFormantG3], 16000), 0.45 * 16000, 0.01);
}

TEST(FormantCoefficients, GlideMovesGeometricallyFromTheOldVowelAndOctave) {
  auto p = defaultPositions();
  p[Target::Vowel] = 0.25f;  // going to E, from A
  const auto start = formantsHz(p, 0.0, 0.0, 0, 0);
  // Halfway in the logarithm is the geometric mean: for F1, sqrt(730 * 530) is about 622 Hz, not
  // the arithmetic 630.
  const auto half = formantsHz(p, 0.0, 0.5, 0, 0);
  const auto done = formantsHz(p, 0.0, 1.0, 0, 0);
  for (int j = 0; j < 3; ++j) {
    EXPECT_NEAR(start[j], kVowelHz[0][j], 0.05);
    EXPECT_NEAR(half[j], std::sqrt(double(kVowelHz[0][j]) * kVowelHz[1][j]), 0.05);
    EXPECT_NEAR(done[j], kVowelHz[1][j], 0.05);
  }
  // An octave step from 0 to +1 at progress 0.5 sits half an octave up; at 1 a full octave.
  p[Target::Vowel] = 0.0f;
  // Both ends of the vowel glide are now A, so only the octave moves the formants.
  const auto octaveHalf = formantsHz(p, 0.0, 0.5, 0, 1);
  const auto octaveDone = formantsHz(p, 0.0, 1.0, 0, 1);
  EXPECT_NEAR(octaveHalf[0], 730 * std::sqrt(2.0), 0.05);
  EXPECT_NEAR(octaveDone[0], 1460, 0.05);
  EXPECT_NEAR(formantsHz(p, 0.0, 1.0, 0, -1)[1], 545, 0.05);
}

TEST(FormantCoefficients, QAndGainGroups) {
  auto p = defaultPositions();
  struct Case {
    float q, gain;
    double damping, linear;
  };
  // Gain runs from -12 to +12 dB across the knob: 10^(-12/20) = 0.2512 and 10^(12/20) = 3.981.
  // Damping is 1/Q, from 1 down to 1/30.
  for (const Case c : {Case{0.0f, 0.0f, 1.0, 0.25118864}, Case{1.0f, 1.0f, 1.0 / 30, 3.9810717},
                       Case{3.0f / 29, 0.5f, 0.25, 1.0}}) {
    p[Target::FormantQ] = c.q;
    p[Target::FormantGain] = c.gain;
    std::array<float, kStageCoefficients> coefficients{};
    // A marker value that shows which coefficients a call leaves unwritten.
    coefficients.fill(-7.0f);
    coefficientsFor(p, kRate, coefficients, false, false, true, 0, 1, 0, 0);
    EXPECT_EQ(coefficients[kFormantDamping], -7.0f);  // the formant group was not asked for
    EXPECT_NEAR(coefficients[kFormantGain], c.linear, 1e-6);
    // The array is not refilled, so the marker in kFilterG must survive both calls.
    coefficientsFor(p, kRate, coefficients, false, true, false, 0, 1, 0, 0);
    EXPECT_NEAR(coefficients[kFormantDamping], c.damping, 1e-6);
    EXPECT_EQ(coefficients[kFilterG], -7.0f);
  }
}

TEST(FormantBandPass, PeaksAtEachVowelFormantWithGainQ) {
  for (float q : {4.0f, 30.0f}) {
    for (int vowel = 0; vowel < 5; ++vowel) {
      auto p = defaultPositions();
      p[Target::FormantQ] = (q - 1.0f) / 29.0f;
      p[Target::Vowel] = vowel / 4.0f;
      std::array<float, kStageCoefficients> c{};
      coefficientsFor(p, kRate, c, false, true, true, 0, 1, 0, 0);
      FormantBank bank;
      bank.update(c);
      for (int j = 0; j < 3; ++j) {
        const double hz = kVowelHz[vowel][j];
        auto gainAt = [&](double f) {
          // Starts each probe from silence; at Q 30 the bands ring long.
          bank.clear();
          return std::abs(probeGain([&](float x) { return bank.band(j, 0, x, c[kFormantG1 + j]); },
                                    f, kRate, 0.1));
        };
        const double peak = gainAt(hz);
        EXPECT_NEAR(decibels(peak), decibels(q), 0.05) << "vowel " << vowel << " F" << j + 1;
        // probeGain needs whole hertz, so the offset is rounded and at least 1: 270 Hz gives 1,
        // 3010 Hz gives 12.
        const double step = std::max(1.0, std::round(hz * 0.004));
        EXPECT_LT(gainAt(hz - step), peak);
        EXPECT_LT(gainAt(hz + step), peak);
      }
    }
  }
}

TEST(FormantBandPass, StageBlendsBandsByMixAndGain) {
  auto p = defaultPositions();
  std::array<float, kStageCoefficients> c{};
  coefficientsFor(p, kRate, c, false, true, true, 0, 1, 0, 0);
  FormantBank bank;
  bank.update(c);
  // Mix 0 passes the input, bit for bit, while the bands still run.
  for (int n = 0; n < 64; ++n) {
    const float x = std::sin(0.1f * n);
    // Runs channel 1, whose memory is checked after the loop.
    EXPECT_EQ(bank.step(c, 1, x, 0.0f), x);
  }
  EXPECT_NE(bank.ic1[0][1], 0.0f);
  // Mix 1 with +6 dB: twice the sum of three RBJ band-passes with peak gain Q.
  p[Target::FormantGain] = 0.75f;
  // Only the gain group is recomputed; the formant coefficients in c and the bank's earlier update
  // still hold.
  coefficientsFor(p, kRate, c, false, false, true, 0, 1, 0, 0);
  for (double f : {200.0, 730.0, 1000.0, 1090.0, 2440.0, 6000.0}) {
    bank.clear();
    const auto full = probeGain([&](float x) { return bank.step(c, 0, x, 1.0f); }, f, kRate, 0.1);
    std::complex<double> sum{};
    for (int j = 0; j < 3; ++j) {
      // The reference is the band-pass of constant skirt gain at Q 4: the factor 4 * alpha in the
      // numerator makes its peak gain equal Q.
      const double w0 = 2.0 * std::numbers::pi * kVowelHz[0][j] / kRate;
      const double alpha = std::sin(w0) / (2.0 * 4.0);
      const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / kRate);
      sum += (4.0 * alpha * (1.0 - z1 * z1)) /
             (1.0 + alpha - 2.0 * std::cos(w0) * z1 + (1.0 - alpha) * z1 * z1);
    }
    // The difference is complex, so an error in phase fails as well as one in level.
    EXPECT_LT(std::abs(full - std::pow(10.0, 6.0 / 20.0) * sum), 0.002 * std::abs(sum)) << f;
  }
}

}  // namespace
}  // namespace formant::engine
