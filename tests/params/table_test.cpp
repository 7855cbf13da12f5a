#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/params.h"

namespace fp = formant::params;

namespace {

// The table's shape (ids, ranges, host list, targets, switches, choice names) is checked by
// static_asserts beside it, in engine/params.cpp; these are the lookups' edges and what needs
// arithmetic at run time.

TEST(ParamTable, LookupsRefuseIdsThatNameNoParameter) {
  for (unsigned id : {0u, 18u, 76u, 1000u, ~0u}) {
    EXPECT_EQ(fp::findParam(id), nullptr) << id;
    EXPECT_EQ(fp::knobTarget(id), -1) << id;
    EXPECT_EQ(fp::depthTarget(id), -1) << id;
    EXPECT_EQ(fp::envTarget(id), -1) << id;
  }
  EXPECT_EQ(fp::findParam(fp::Mix), &fp::kParams[16]);
  EXPECT_EQ(fp::knobTarget(fp::LimiterCeiling), -1) << "no target";
  EXPECT_EQ(fp::knobTarget(fp::Vowel), int{fp::Target::Vowel});
  EXPECT_EQ(fp::envTarget(fp::RepeatMixEnv), int{fp::Target::RepeatMix});
}

TEST(ParamTable, ReleaseDefaultIsOneHundredFiftyMilliseconds) {
  // The knob position of 150 ms under the release mapping 10 * 100^x ms.
  const auto& release = *fp::findParam(fp::EnvRelease);
  EXPECT_NEAR(10.0 * std::pow(100.0, release.defaultValue), 150.0, 1e-5);
}

TEST(ParamTable, PackedFieldsReadBackWhatWasWritten) {
  // Pattern: slots wrap at 48 both ways; the 49th bit is never touched.
  std::uint64_t pattern = 0;
  pattern = fp::withPatternRest(pattern, 0, true);
  pattern = fp::withPatternRest(pattern, 47 + 48, true);
  EXPECT_EQ(pattern, (std::uint64_t{1} << 47) | 1u);
  EXPECT_TRUE(fp::patternRest(pattern, 48));
  EXPECT_TRUE(fp::patternRest(pattern, -1));
  EXPECT_FALSE(fp::patternRest(pattern, 1));
  EXPECT_EQ(fp::withPatternRest(pattern, 0, false), std::uint64_t{1} << 47);

  // Vowel steps: 3 bits each; writing one step leaves its neighbours alone; 6 and 7 are empty.
  std::uint64_t steps = 0;
  for (int s = 0; s < 16; ++s) steps = fp::withStepVowel(steps, s, s % 6);
  for (int s = 0; s < 16; ++s) EXPECT_EQ(fp::stepVowel(steps, s), s % 6) << s;
  EXPECT_EQ(fp::stepVowel(steps, 16 + 5), 5);
  EXPECT_LE(static_cast<double>(steps), fp::findParam(fp::VowelSteps)->max);
  EXPECT_EQ(fp::stepVowel(std::uint64_t{6} << 9, 3), 0);
  EXPECT_EQ(fp::stepVowel(std::uint64_t{7} << 45, 15), 0);
  EXPECT_EQ(fp::stepVowel(fp::withStepVowel(~std::uint64_t{0}, 4, 2), 4), 2);

  // Octaves: 1 up, 2 down, 0 and 3 neither.
  std::uint64_t octaves = 0;
  octaves = fp::withStepOctave(octaves, 0, 1);
  octaves = fp::withStepOctave(octaves, 15, -1);
  EXPECT_EQ(octaves, (std::uint64_t{2} << 30) | 1u);
  EXPECT_EQ(fp::stepOctave(octaves, 0), 1);
  EXPECT_EQ(fp::stepOctave(octaves, 15), -1);
  EXPECT_EQ(fp::stepOctave(octaves, 7), 0);
  EXPECT_EQ(fp::stepOctave(std::uint64_t{3} << 4, 2), 0);

  EXPECT_EQ(fp::packedBits(-5), 0u);
  EXPECT_EQ(fp::packedBits(std::numeric_limits<double>::quiet_NaN()), 0u);
  EXPECT_EQ(fp::packedBits(fp::kMax48Bits), (std::uint64_t{1} << 48) - 1);
  EXPECT_EQ(fp::packedBits(1e30), ~std::uint64_t{0});
}

}  // namespace
