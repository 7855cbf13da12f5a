/*
 * Checks the oversampler by sending signals up and straight back down, in its two forms. The short
 * form takes one sample of a channel and gives `factor` samples, which down turns into one again;
 * the block form works on the object's own buffers. Both keep filter history from call to call, so
 * each measurement uses a new object with its factor set first. The filters delay the signal by 37
 * frames at every factor, and the tests on level and shape allow for that.
 */
#include "engine/oversampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

namespace formant::engine {
namespace {

// Up, nothing in between, down: one channel's signal through the oversampler.
std::vector<float> roundTrip(int factor, const std::vector<float>& input) {
  // The output is as long as the input, so whatever is still in the filters at the end is lost:
  // inputs must run well past the delay of 37 frames.
  Oversampler os;
  os.setFactor(factor);
  std::vector<float> out(input.size());
  // Room for the highest factor, 4; lower factors use the first one or two.
  float samples[4];
  for (size_t i = 0; i < input.size(); ++i) {
    os.up(0, input[i], samples);
    out[i] = os.down(0, samples);
  }
  return out;
}

TEST(Oversampler, BlocksOfAnySizeAndEitherWidthGiveTheSameBits) {
  // Frames through up and back down, in blocks cut every way, with the phases scaled between
  // (so each phase matters), against one frame at a time. Calls of one or two frames take the
  // per-frame form, longer ones the block kernels: both must give the same bits.
  std::vector<float> input(700);
  for (size_t i = 0; i < input.size(); ++i)
    input[i] = std::sin(0.37 * i) + 0.25 * std::cos(2.9 * i);
  for (int factor : {1, 2, 4}) {
    const auto run = [&](InstructionSet set, std::vector<int> sizes) {
      Oversampler os;
      os.setInstructionSet(set);
      os.setFactor(factor);
      std::vector<float> out;
      for (size_t at = 0, k = 0; at < input.size(); ++k) {
        // The sizes repeat in turn and the last block is cut to what remains: 700 frames in blocks
        // of 64 end with one of 60.
        const int n =
            static_cast<int>(std::min<size_t>(sizes[k % sizes.size()], input.size() - at));
        for (int c = 0; c < 2; ++c) {
          for (int f = 0; f < n; ++f) os.input(c)[f] = (c == 0 ? 1.0f : -0.5f) * input[at + f];
        }
        // The order within a block is fixed: fill the inputs, up, turn up phases into down phases,
        // down, read the results, then endBlock with the same frame count before the next input.
        os.up(0, n);
        for (int c = 0; c < 2; ++c) {
          for (int p = 0; p < factor; ++p) {
            for (int f = 0; f < n; ++f)
              os.downPhase(c, p)[f] = (1.0f + 0.1f * p) * os.upPhase(c, p)[f];
          }
        }
        os.down(0, n);
        for (int f = 0; f < n; ++f) out.push_back(os.result(0)[f] + 2.0f * os.result(1)[f]);
        os.endBlock(n);
        at += n;
      }
      return out;
    };
    const auto single = run(InstructionSet::Sse2, {1});
    for (InstructionSet set : {InstructionSet::Sse2, InstructionSet::Avx2}) {
      // The AVX2 run is left out on a processor without it.
      if (!supported(set)) continue;
      for (const std::vector<int>& sizes :
           std::vector<std::vector<int>>{{64}, {3, 64, 17, 1, 40}, {2, 2, 5, 2, 1}}) {
        const auto blocks = run(set, sizes);
        ASSERT_EQ(blocks.size(), single.size());
        for (size_t i = 0; i < single.size(); ++i) {
          // Compares the bits, so that 0.0 and -0.0 count as different.
          ASSERT_EQ(std::bit_cast<uint32_t>(blocks[i]), std::bit_cast<uint32_t>(single[i]))
              << "factor " << factor << " frame " << i << " first block " << sizes[0];
        }
      }
    }
  }
}

TEST(Oversampler, TapsAreAHalfBandDesign) {
  const auto taps = halfbandTaps<59>(90.0);
  double odd = 0.0;
  for (int i = 0; i < 59; ++i) {
    // Distance from the centre tap, number 29 of 0 to 58. All even distances but the centre must
    // be exactly zero, not merely small.
    const int e = i - 29;
    if (e == 0) {
      EXPECT_EQ(taps[i], 0.5);
    } else if (e % 2 == 0) {
      EXPECT_EQ(taps[i], 0.0) << i;
    } else {
      odd += taps[i];
      EXPECT_DOUBLE_EQ(taps[i], taps[58 - i]) << "linear phase needs symmetric taps";
    }
  }
  // The odd taps add up to 0.5 and the centre is 0.5, so the whole filter passes DC at a gain of
  // 1.
  EXPECT_NEAR(odd, 0.5, 1e-15);
}

TEST(Oversampler, ImpulsePeaksAt37FramesAtEveryFactor) {
  for (int factor : {1, 2, 4}) {
    std::vector<float> input(200, 0.0f);
    // With the impulse at frame 0, the index of the peak is the delay itself. Added to the
    // limiter's 71 frames at 48 kHz it makes the engine's 108.
    input[0] = 1.0f;
    const auto out = roundTrip(factor, input);
    size_t peak = 0;
    for (size_t i = 1; i < out.size(); ++i) {
      if (std::fabs(out[i]) > std::fabs(out[peak])) peak = i;
    }
    EXPECT_EQ(peak, 37u) << "factor " << factor;
    // Linear phase: the response is symmetric about its peak.
    for (size_t k = 1; k < 37; ++k) {
      EXPECT_NEAR(out[37 - k], out[37 + k], 1e-6) << "factor " << factor << " lag " << k;
    }
    if (factor == 1) {
      // Factor 1 must give the impulse back at exactly full height, not just closely.
      EXPECT_EQ(out[37], 1.0f);
    }
  }
}

TEST(Oversampler, DcPassesAtUnityGain) {
  for (int factor : {1, 2, 4}) {
    const auto out = roundTrip(factor, std::vector<float>(300, 1.0f));
    EXPECT_NEAR(out.back(), 1.0f, 1e-5) << "factor " << factor;
  }
}

// Level of a sine at `fraction` of the sample rate after the round trip, in dB.
double gainDb(int factor, double fraction) {
  // Correlates input and output with a rotor at the test frequency and compares the magnitudes.
  // The fractions used below fit a whole number of cycles into 4800 frames (0.01 gives 48), so no
  // partial cycle disturbs the sums.
  const int n = 4800;
  // Skips the frames in which the filters are still filling, and keeps the index i - 37 from going
  // below zero.
  const int settle = 200;
  std::vector<float> input(n + settle);
  const double w = 2.0 * std::numbers::pi * fraction;
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(std::cos(w * i + 0.3));
  const auto out = roundTrip(factor, input);
  std::complex<double> in{}, got{};
  for (int i = settle; i < n + settle; ++i) {
    const std::complex<double> rotor = std::polar(1.0, -w * i);
    in += static_cast<double>(input[i - 37]) * rotor;
    got += static_cast<double>(out[i]) * rotor;
  }
  return 20.0 * std::log10(std::abs(got) / std::abs(in));
}

TEST(Oversampler, PassbandIsFlatAndHalfBandEdgeFallsBy6Db) {
  struct Case {
    double fraction;
    double expectedDb;
    double toleranceDb;
  };
  const Case cases[] = {
      {0.01, 0.0, 0.01}, {0.2, 0.0, 0.01}, {0.4, 0.0, 0.01}, {0.45, -1.04, 0.1}, {0.5, -6.02, 0.05},
  };
  // -6.02 dB is half the amplitude, which a half-band filter has at the edge of its band, here
  // half the sample rate. Factor 1 is not measured, as it has no such edge.
  for (int factor : {2, 4}) {
    for (const Case& c : cases) {
      EXPECT_NEAR(gainDb(factor, c.fraction), c.expectedDb, c.toleranceDb)
          << "factor " << factor << " at " << c.fraction << " fs";
    }
  }
}

}  // namespace
}  // namespace formant::engine
