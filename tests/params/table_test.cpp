#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "engine/params.h"

namespace fp = formant::params;

namespace {

// The ids applyParam handles one by one (not through a modulation target table).
const std::set<unsigned> kSingleIds{10, 11, 15, 16, 17, 28, 31, 42, 43, 44, 45, 49,
                                    50, 52, 55, 56, 69, 70, 71, 72, 73, 74, 75};
const std::set<unsigned> kHiddenIds{23, 24, 25, 36, 37, 38, 49, 69, 72, 75};

TEST(ParamTable, IdsAreUniqueAndCoverOneToSeventyFiveButEighteen) {
  std::set<unsigned> ids;
  for (const auto& p : fp::kParams) EXPECT_TRUE(ids.insert(p.id).second) << p.name;
  for (unsigned id = 1; id <= 75; ++id) EXPECT_EQ(ids.count(id), id == 18 ? 0u : 1u) << id;
  EXPECT_EQ(ids.size(), 74u);
}

TEST(ParamTable, IndexOrderIsIdOrderExceptMix) {
  std::vector<unsigned> expected;
  for (unsigned id = 1; id <= 75; ++id) {
    if (id != 18 && id != fp::Mix) expected.push_back(id);
  }
  expected.insert(expected.begin() + 16, fp::Mix);
  for (std::size_t i = 0; i < fp::kParams.size(); ++i) EXPECT_EQ(fp::kParams[i].id, expected[i]);

  for (unsigned id = 0; id <= fp::kMaxParamId; ++id) {
    const int index = fp::kParamIndices[id];
    if (id == 0 || id == 18) {
      EXPECT_EQ(index, -1);
      EXPECT_EQ(fp::findParam(id), nullptr);
    } else {
      ASSERT_GE(index, 0);
      EXPECT_EQ(fp::kParams[index].id, id);
      EXPECT_EQ(fp::findParam(id), &fp::kParams[index]);
    }
  }
  EXPECT_EQ(fp::findParam(76), nullptr);
  EXPECT_EQ(fp::findParam(~0u), nullptr);
}

TEST(ParamTable, RangesAndDefaultsAreConsistent) {
  std::set<std::string> names;
  const std::set<std::string> groups{"Filter", "Formant", "Repeat", "Limiter", "Mix",
                                     "LFO",    "Env",     "Global", "Output"};
  for (const auto& p : fp::kParams) {
    SCOPED_TRACE(p.name);
    EXPECT_TRUE(names.insert(p.name).second);
    EXPECT_TRUE(groups.count(p.group));
    EXPECT_LT(p.min, p.max);
    EXPECT_LE(p.min, p.defaultValue);
    EXPECT_LE(p.defaultValue, p.max);
    if (p.stepped) {
      EXPECT_EQ(p.defaultValue, std::round(p.defaultValue));
      EXPECT_EQ(p.min, std::round(p.min));
      EXPECT_EQ(p.max, std::round(p.max));
    }
    if (p.choices) {
      EXPECT_TRUE(p.stepped);
    }
  }
  // The release default is the knob position of 150 ms under 10 * 100^x ms.
  const auto& release = *fp::findParam(fp::EnvRelease);
  EXPECT_NEAR(10.0 * std::pow(100.0, release.defaultValue), 150.0, 1e-5);
  // The packed parameters' ranges are exact in a double.
  EXPECT_EQ(fp::findParam(fp::RepeatPattern)->max, std::ldexp(1.0, 48) - 1);
  EXPECT_EQ(fp::findParam(fp::VowelSteps)->max, std::ldexp(1.0, 48) - 1);
  EXPECT_EQ(fp::findParam(fp::VowelStepOctaves)->max, std::ldexp(1.0, 32) - 1);
}

TEST(ParamTable, HostSeesSixtyFourInRisingOrderWithoutTheHiddenTen) {
  std::set<unsigned> hostIds;
  for (std::size_t i = 0; i < fp::kHostParamIndices.size(); ++i) {
    const int index = fp::kHostParamIndices[i];
    ASSERT_GE(index, 0);
    ASSERT_LT(index, 74);
    if (i > 0) {
      EXPECT_LT(fp::kHostParamIndices[i - 1], index);
    }
    hostIds.insert(fp::kParams[index].id);
  }
  EXPECT_EQ(hostIds.size(), 64u);
  for (const auto& p : fp::kParams)
    EXPECT_NE(hostIds.count(p.id), kHiddenIds.count(p.id)) << p.name;
}

TEST(ParamTable, EveryIdHasExactlyOneKindAndDepthsHaveTheirRanges) {
  for (const auto& p : fp::kParams) {
    SCOPED_TRACE(p.name);
    const bool knob = fp::knobTarget(p.id) >= 0;
    const bool depth = fp::depthTarget(p.id) >= 0;
    const bool env = fp::envTarget(p.id) >= 0;
    const bool single = kSingleIds.count(p.id) > 0;
    EXPECT_EQ(int{knob} + int{depth} + int{env} + int{single}, 1);
    if (depth) {
      EXPECT_EQ(p.min, 0);
      EXPECT_EQ(p.max, 1);
      EXPECT_EQ(p.defaultValue, 0);
      EXPECT_EQ(p.group, std::string("LFO"));
    }
    if (env) {
      EXPECT_EQ(p.min, -1);
      EXPECT_EQ(p.max, 1);
      EXPECT_EQ(p.defaultValue, 0);
      EXPECT_EQ(p.group, std::string("Env"));
    }
    if (knob) {
      EXPECT_FALSE(p.choices);
    }
  }
}

TEST(ParamTable, TargetTablesAndTheirInversesAgree) {
  for (unsigned id = 0; id <= 200; ++id) {
    int knob = -1, depth = -1, env = -1;
    for (int t = 0; t < 17; ++t) {
      if (fp::kTargetKnobs[t] == id) knob = t;
      if (fp::kTargetDepths[t] == id) depth = t;
      if (fp::kTargetEnvs[t] == id) env = t;
    }
    EXPECT_EQ(fp::knobTarget(id), knob) << id;
    EXPECT_EQ(fp::depthTarget(id), depth) << id;
    EXPECT_EQ(fp::envTarget(id), env) << id;
  }
  // Depth names follow their knob's name.
  for (int t = 0; t < 17; ++t) {
    const std::string knob = fp::findParam(fp::kTargetKnobs[t])->name;
    EXPECT_EQ(fp::findParam(fp::kTargetDepths[t])->name, knob + " LFO");
    EXPECT_EQ(fp::findParam(fp::kTargetEnvs[t])->name, knob + " Env");
  }
  EXPECT_EQ(fp::knobTarget(18), -1);
  EXPECT_EQ(fp::depthTarget(0), -1);
  EXPECT_EQ(fp::envTarget(76), -1);
  EXPECT_EQ(fp::knobTarget(fp::LimiterCeiling), -1);
}

TEST(ParamTable, SwitchesAreTheOnOffChoicesButPitchMode) {
  int count = 0;
  for (unsigned id = 0; id <= 80; ++id) {
    const auto* p = fp::findParam(id);
    const bool onOff = p && p->choices && p->min == 0 && p->max == 1 && id != fp::RepeatPitchMode;
    EXPECT_EQ(fp::isSwitch(id), onOff) << id;
    count += fp::isSwitch(id);
  }
  EXPECT_EQ(count, 10);
  EXPECT_FALSE(fp::isSwitch(fp::RepeatPitchMode));
}

TEST(ParamTable, EveryChoiceParameterHasOneNamePerValue) {
  struct Case {
    fp::ParamId id;
    std::size_t names;
  };
  for (const Case& c :
       {Case{fp::RepeatRate, fp::kRateNames.size()}, Case{fp::LfoRate, fp::kLfoRateNames.size()},
        Case{fp::FilterMode, fp::kFilterModeNames.size()},
        Case{fp::Oversampling, fp::kOversamplingNames.size()},
        Case{fp::RepeatPitchMode, fp::kRepeatPitchModeNames.size()},
        Case{fp::Repeat, fp::kSwitchNames.size()}}) {
    const auto& p = *fp::findParam(c.id);
    EXPECT_TRUE(p.choices) << p.name;
    EXPECT_EQ(p.min, 0) << p.name;
    EXPECT_EQ(p.max + 1, static_cast<double>(c.names)) << p.name;
  }
  EXPECT_EQ(fp::kRateBeats.size(), fp::kRateNames.size());
  EXPECT_EQ(fp::kLfoCyclesPerBeat.size(), fp::kLfoRateNames.size());
  EXPECT_EQ(fp::kLfoCyclesPerBeat[0], 1.0 / 3.0);
  for (std::size_t i = 1; i < fp::kRateBeats.size(); ++i) {
    EXPECT_EQ(fp::kRateBeats[i], 2 * fp::kRateBeats[i - 1]);
  }
  for (std::size_t i = 1; i < fp::kLfoCyclesPerBeat.size(); ++i) {
    EXPECT_LT(fp::kLfoCyclesPerBeat[i - 1], fp::kLfoCyclesPerBeat[i]);  // slowest first
  }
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
