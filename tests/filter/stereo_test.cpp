// The stages that run both channels in one vector: the saturation's tanh against the library's
// 64-bit tanh, and each stereo stage against its scalar form, lane by lane and bit for bit.

#include "engine/stereo.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "engine/crossover.h"
#include "engine/filter.h"
#include "engine/formants.h"
#include "engine/tanh.h"

namespace formant::engine {
namespace {

// The distance of `got` from the exact value in units of the float spacing there.
double ulps(float got, double exact) {
  const float rounded = static_cast<float>(exact);
  const float above = std::nextafter(std::fabs(rounded), 2.0f);
  const double spacing =
      std::fabs(rounded) == 1.0f ? 1.0 - std::nextafter(1.0f, 0.0f) : above - std::fabs(rounded);
  return std::fabs(got - exact) / spacing;
}

TEST(Tanh, WithinHalfAnUlpPlusRoundingOverTheFloats) {
  // Every 61st float from the smallest subnormal to 12 (tanh is 1 in float from 9.1 on).
  double worst = 0.0;
  for (uint32_t bits = 1; bits < std::bit_cast<uint32_t>(12.0f); bits += 61) {
    const float x = std::bit_cast<float>(bits);
    const Stereo both = tanhOf(Stereo{x, -x});
    ASSERT_EQ(both[1], -both[0]) << x;
    ASSERT_EQ(tanhOf(x), both[0]) << x;
    worst = std::max(worst, ulps(both[0], std::tanh(static_cast<double>(x))));
  }
  EXPECT_LT(worst, 0.51);
  EXPECT_EQ(tanhOf(0.0f), 0.0f);
  EXPECT_EQ(tanhOf(1e-30f), 1e-30f);
  EXPECT_EQ(tanhOf(100.0f), 1.0f);
  EXPECT_EQ(tanhOf(std::numeric_limits<float>::infinity()), 1.0f);
  EXPECT_EQ(tanhOf(-std::numeric_limits<float>::infinity()), -1.0f);
  EXPECT_TRUE(std::isnan(tanhOf(std::nanf(""))));
}

TEST(Tanh, FastFormIsAsCloseAndOdd) {
  // fastTanh replaces tanhOf where the filter waits for it: within half an ulp (and a hair) of
  // the exact tanh, over every 61st float up to where tanh is 1.
  double worst = 0.0;
  int differ = 0, count = 0;
  for (uint32_t bits = 1; bits < std::bit_cast<uint32_t>(12.0f); bits += 61) {
    const float x = std::bit_cast<float>(bits);
    const Stereo both = fastTanh(Stereo{x, -x});
    ASSERT_EQ(both[1], -both[0]) << x;
    ASSERT_EQ(fastTanh(x), both[0]) << x;
    worst = std::max(worst, ulps(both[0], std::tanh(static_cast<double>(x))));
    differ += both[0] != tanhOf(x);
    ++count;
  }
  EXPECT_LT(worst, 0.5002);
  EXPECT_LT(differ, count / 10000) << "almost always the exact form's float";
  EXPECT_EQ(fastTanh(0.0f), 0.0f);
  EXPECT_EQ(fastTanh(1e-30f), 1e-30f);
  EXPECT_EQ(fastTanh(100.0f), 1.0f);
  EXPECT_EQ(fastTanh(-std::numeric_limits<float>::infinity()), -1.0f);
  EXPECT_TRUE(std::isnan(fastTanh(std::nanf(""))));
}

// Loud noise with a different signal in each channel, reaching far into the saturation and
// through the small-signal series.
std::vector<Stereo> testSignal() {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<Stereo> signal(4096);
  for (size_t i = 0; i < signal.size(); ++i) {
    const float level = i < 1024 ? 0.01f : (i < 2048 ? 0.5f : 4.0f);
    signal[i] = Stereo{level * d(random), level * d(random)};
  }
  return signal;
}

TEST(StereoStages, FilterBiteAndFormantsMatchTheirScalarFormsBitForBit) {
  const auto table = driveMakeupTable();
  const auto signal = testSignal();
  for (int factor : {1, 2, 4}) {
    for (float resonance : {0.0f, 0.9f}) {
      Lowpass lowpass;
      lowpass.set(0.2, 5.0 - 4.0 * resonance, 0.8, factor);
      const ModeWeights weights{0.5f, 0.3f, 0.2f};
      Bite bite;
      bite.dcCoefficient = Bite::dcCoefficientFor(48000, factor);
      bite.setDrive(0.6f, table);
      Bite scalarBite = bite;
      FilterMemory<Stereo> stereo;
      FilterStates scalar{};
      for (size_t i = 0; i + factor <= signal.size(); i += factor) {
        Stereo x[4];
        for (int k = 0; k < factor; ++k) x[k] = signal[i + k];
        bite.stepStereo(x, factor, 0.7f);
        for (int k = 0; k < factor; ++k) {
          const Stereo y = lowpass.step(stereo, x[k], weights);
          for (int ch = 0; ch < 2; ++ch) {
            const float bitten = scalarBite.step(ch, signal[i + k][ch], 0.7f);
            ASSERT_EQ(std::bit_cast<uint32_t>(bitten), std::bit_cast<uint32_t>(x[k][ch]))
                << "factor " << factor << " sample " << i + k << " channel " << ch;
            const float filtered = lowpass.step(scalar[ch], bitten, weights);
            ASSERT_EQ(std::bit_cast<uint32_t>(filtered), std::bit_cast<uint32_t>(y[ch]))
                << "factor " << factor << " sample " << i + k << " channel " << ch;
          }
        }
      }
    }
  }

  std::array<float, kStageCoefficients> coefficients{0, 0, 0, 0.05f, 0.2f, 0.4f, 0.1f, 1.5f};
  FormantBank stereoBank, scalarBank;
  stereoBank.update(coefficients);
  scalarBank.update(coefficients);
  for (const Stereo x : signal) {
    const Stereo y = stereoBank.stepStereo(coefficients, x, 0.8f);
    for (int ch = 0; ch < 2; ++ch) {
      ASSERT_EQ(std::bit_cast<uint32_t>(scalarBank.step(coefficients, ch, x[ch], 0.8f)),
                std::bit_cast<uint32_t>(y[ch]));
    }
  }
}

TEST(BlockKernels, BiteCurveAndFilterCoefficientsMatchTheirScalarFormsAtEitherWidth) {
  // The bite curve over a block, lanes past its end written and ignored.
  std::mt19937 random(5);
  std::uniform_real_distribution<float> d(-3.0f, 3.0f);
  std::array<float, 72> x{}, gain{}, makeup{}, y{};
  for (int i = 0; i < 72; ++i) {
    x[i] = d(random);
    gain[i] = 1.0f + std::fabs(d(random)) * 5.0f;
    makeup[i] = 0.4f + 0.2f * std::fabs(d(random));
  }
  for (InstructionSet set : {InstructionSet::Sse2, InstructionSet::Avx2}) {
    if (!supported(set)) continue;
    for (int to : {1, 13, 64}) {
      y.fill(0.0f);
      biteCurve(x.data(), gain.data(), makeup.data(), y.data(), 0, to, set);
      for (int i = 0; i < to; ++i) {
        Bite bite;
        bite.gain = gain[i];
        bite.makeup = makeup[i];
        ASSERT_EQ(std::bit_cast<uint32_t>(bite.curve(x[i])), std::bit_cast<uint32_t>(y[i])) << i;
      }
    }
  }

  // The filter's coefficients of a block, two or four at once: as Lowpass::set, factor by
  // factor, for cutoffs from 20 Hz up, every damping, drive beyond its cap, and the odd one out.
  std::vector<LowpassInput> inputs;
  for (int factor : {4, 2, 1}) {
    for (float g : {0.0013f, 0.05f, 0.4f, 1.7f, 6.3f}) {
      for (float k : {1.0f, 2.2f, 5.0f}) {
        for (float drive : {0.0f, 0.3f, 1.0f}) inputs.push_back({g, k, drive, factor});
      }
    }
  }
  inputs.push_back({std::nanf(""), 1.0f, 0.5f, 4});
  inputs.push_back({1e35f, 1.0f, 0.5f, 2});
  for (InstructionSet set : {InstructionSet::Sse2, InstructionSet::Avx2}) {
    if (!supported(set)) continue;
    std::vector<Lowpass> out(inputs.size());
    setLowpasses(inputs.data(), out.data(), static_cast<int>(inputs.size()), set);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      Lowpass expected;
      expected.set(inputs[i].g, inputs[i].k, inputs[i].drive, inputs[i].factor);
      const Lowpass& got = out[i];
      const float Lowpass::*fields[] = {&Lowpass::g,          &Lowpass::k,     &Lowpass::a,
                                        &Lowpass::h,          &Lowpass::kBand, &Lowpass::bandWeight,
                                        &Lowpass::c,          &Lowpass::b,     &Lowpass::allpassK,
                                        &Lowpass::allpassWarp};
      for (const auto field : fields) {
        ASSERT_EQ(std::bit_cast<uint32_t>(expected.*field), std::bit_cast<uint32_t>(got.*field))
            << "g " << inputs[i].g << " k " << inputs[i].k << " drive " << inputs[i].drive
            << " factor " << inputs[i].factor;
      }
    }
  }
}

TEST(StereoStages, CrossoverMatchesItsScalarFormBitForBit) {
  Crossover stereo, scalar;
  stereo.prepare(44100);
  scalar.prepare(44100);
  for (const Stereo x : testSignal()) {
    Stereo64 low, high;
    stereo.splitStereo(widen(x), low, high);
    const Stereo64 cut = stereo.highCutStereo(high * 0.5);
    for (int ch = 0; ch < 2; ++ch) {
      double scalarLow = 0.0, scalarHigh = 0.0;
      scalar.split(ch, x[ch], scalarLow, scalarHigh);
      ASSERT_EQ(scalarLow, low[ch]);
      ASSERT_EQ(scalarHigh, high[ch]);
      ASSERT_EQ(scalar.highCut(ch, scalarHigh * 0.5), cut[ch]);
    }
  }
}

}  // namespace
}  // namespace formant::engine
