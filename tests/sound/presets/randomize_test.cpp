// The dice: draw order pinned against an independent reference (randomize_reference.py), and
// the promises every throw keeps.
#include "sound/randomize.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <set>

#include "engine/params.h"
#include "sound/factory_presets.h"

namespace {

namespace params = formant::params;
namespace presets = formant::presets;
using formant::state::Values;
using presets::Dice;

// Converts a parameter id to its place in Values. The spans and thrownBy below speak of ids, the
// reference tables of places.
std::size_t indexOf(unsigned id) { return std::size_t(params::kParamIndices[id]); }

// Printed by randomize_reference.py: Init thrown by "Randomize", then that thrown by "Randomize
// Repeat", with one default-seeded generator.
// clang-format off
constexpr Values kWholeFromInit{
    0x1.15d5e6b2cc2e6p-2, 0x1.a12376b800000p-1, 0x1.1574f7b000000p-3, 0x1.cfc3f5dc00000p-1,
    0x1.fb9ad4d8b0000p+9, 0x1.8cd45df068000p+9, 0x1.1270985dcd400p+12, 0x1.9ebc800780000p+2,
    -0x1.ac7de0ba00000p+0, 0x0.0p+0, 0x1.8000000000000p+1, 0x1.8a23493400000p-4,
    -0x1.4000000000000p+4, 0x1.182d4c4a00000p-1, 0x1.0000000000000p+0, 0x0.0p+0,
    0x1.0000000000000p+0, 0x1.0000000000000p+0, 0x0.0p+0, 0x0.0p+0,
    0x1.ec6b4d3966666p-2, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0,
    0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x1.42caa50800000p-3,
    0x0.0p+0, 0x1.f0f1896600000p-1, 0x0.0p+0, 0x0.0p+0,
    0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0,
    0x0.0p+0, 0x0.0p+0, 0x1.280c257a00000p-3, 0x0.0p+0,
    0x1.0000000000000p+0, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0,
    -0x1.29a0939200000p+3, 0x0.0p+0, -0x1.aae35bdb33334p-2, 0x0.0p+0,
    0x1.0000000000000p+0, 0x1.01e0131000000p-1, 0x1.0000000000000p+0, 0x1.988a197400000p-1,
    0x1.8000000000000p+1, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0,
    0x0.0p+0, 0x1.6d2ba44466666p-2, 0x0.0p+0, 0x0.0p+0,
    0x0.0p+0, 0x0.0p+0, 0x1.28dc74b000000p-2, 0x0.0p+0,
    0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0,
    0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x1.999999999999ap-2,
    0x0.0p+0, 0x0.0p+0};
// The second throw starts from the result above, so what it leaves alone must reappear here. The
// first eleven values are the same in both tables, while the thirteenth goes from -0x1.4p+4, which
// is -20, to -0x1.7p+4, which is -23.
constexpr Values kRepeatAfterThat{
    0x1.15d5e6b2cc2e6p-2, 0x1.a12376b800000p-1, 0x1.1574f7b000000p-3, 0x1.cfc3f5dc00000p-1,
    0x1.fb9ad4d8b0000p+9, 0x1.8cd45df068000p+9, 0x1.1270985dcd400p+12, 0x1.9ebc800780000p+2,
    -0x1.ac7de0ba00000p+0, 0x0.0p+0, 0x1.8000000000000p+1, 0x1.5b530b379999ap-3,
    -0x1.7000000000000p+4, 0x1.182d4c4a00000p-1, 0x1.0000000000000p+0, 0x0.0p+0,
    0x1.0000000000000p+0, 0x1.0000000000000p+0, 0x0.0p+0, 0x0.0p+0,
    0x1.ec6b4d3966666p-2, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0,
    0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x1.42caa50800000p-3,
    0x0.0p+0, 0x1.f0f1896600000p-1, 0x0.0p+0, 0x0.0p+0,
    0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0,
    0x0.0p+0, 0x0.0p+0, 0x1.280c257a00000p-3, 0x0.0p+0,
    0x1.0000000000000p+0, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0,
    -0x1.29a0939200000p+3, 0x0.0p+0, -0x1.aae35bdb33334p-2, 0x0.0p+0,
    0x0.0p+0, 0x1.1b91b2c000000p-2, 0x1.0000000000000p+0, 0x1.7a3c6c8000000p-5,
    0x1.8000000000000p+2, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0,
    0x1.adeedaaeccccdp-2, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0,
    0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x1.d209554cccccdp-4,
    0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x0.0p+0,
    0x0.0p+0, 0x0.0p+0, 0x0.0p+0, 0x1.999999999999ap-2,
    0x0.0p+0, 0x0.0p+0};
// clang-format on

std::set<unsigned> ids(std::initializer_list<std::pair<unsigned, unsigned>> spans) {
  // Both ends of a span belong to it: {11, 13} adds 11, 12 and 13, and {17, 17} adds 17 alone.
  std::set<unsigned> out;
  for (auto [first, last] : spans)
    for (unsigned id = first; id <= last; ++id) out.insert(id);
  return out;
}

// The C++ standard fixes the 10000th output of a default-seeded mt19937 at this number. Skipping
// 9999 makes the next draw that one. If this fails, the reference tables cannot match either, and
// the generator is the place to look.
TEST(Randomize, GeneratorIsTheStandardMersenneTwister) {
  std::mt19937 random;
  random.discard(9999);
  EXPECT_EQ(random(), 4123659995u);
}

TEST(Randomize, DrawOrderMatchesTheReference) {
  // One generator serves both throws and is not seeded again between them. An added, dropped or
  // reordered draw in the first therefore shifts everything the second one gets.
  std::mt19937 random;
  const Values whole = presets::randomized(presets::kPresets[0].values, random, Dice::WholeSound);
  const Values repeat = presets::randomized(whole, random, Dice::RepeatSection);
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // Comparing the bits is stricter than comparing the doubles: 0.0 and -0.0 count as different,
    // and a result rounded once more or once less shows up.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(whole[i]),
              std::bit_cast<std::uint64_t>(kWholeFromInit[i]))
        << params::kParams[i].name << " " << whole[i] << " " << kWholeFromInit[i];
    EXPECT_EQ(std::bit_cast<std::uint64_t>(repeat[i]),
              std::bit_cast<std::uint64_t>(kRepeatAfterThat[i]))
        << params::kParams[i].name << " " << repeat[i] << " " << kRepeatAfterThat[i];
  }
}

TEST(Randomize, WhichParametersEachDiceThrows) {
  const auto whole = ids({{1, 9},
                          {11, 14},
                          {17, 17},
                          {19, 22},
                          {26, 27},
                          {29, 35},
                          {39, 42},
                          {46, 48},
                          {50, 55},
                          {57, 68}});
  // These ids all lie inside the spans above, so a throw of the repeat section touches nothing
  // that a throw of the whole sound would leave alone.
  const auto repeat = ids({{11, 13}, {50, 55}, {57, 61}, {63, 67}});
  // The loop visits the gaps between the spans and goes on past their end, so an id that should
  // not be thrown is checked as well as one that should. keptByRandomize is only asked about ids
  // that findParam knows.
  for (unsigned id = 0; id <= 80; ++id) {
    EXPECT_EQ(presets::thrownBy(Dice::WholeSound, id), whole.count(id) == 1) << id;
    EXPECT_EQ(presets::thrownBy(Dice::RepeatSection, id), repeat.count(id) == 1) << id;
    if (params::findParam(id)) {
      EXPECT_EQ(presets::keptByRandomize(id), whole.count(id) == 0) << id;
    }
  }
  // Addresses are compared, so the function must return the named range itself and not another
  // with equal bounds. Some depths have a range of their own, others share the general envelope or
  // LFO range, and a parameter that is no depth gives null.
  EXPECT_EQ(presets::randomDepthRange(params::CutoffEnv), &presets::kRandomCutoffEnv);
  EXPECT_EQ(presets::randomDepthRange(params::FormantQLfo), &presets::kRandomFormantQLfo);
  EXPECT_EQ(presets::randomDepthRange(params::FormantGainEnv), &presets::kRandomFormantGainEnv);
  EXPECT_EQ(presets::randomDepthRange(params::RepeatMixEnv), &presets::kRandomEnv);
  EXPECT_EQ(presets::randomDepthRange(params::VowelLfo), &presets::kRandomLfo);
  EXPECT_EQ(presets::randomDepthRange(params::Cutoff), nullptr);
}

// Many throws from a sound whose kept parameters sit away from their defaults.
TEST(Randomize, EveryThrowKeepsItsPromises) {
  Values start = presets::kPresets[27].values;  // "Pad whirl": Limiter Ceiling -7.608
  // With these at their defaults, a throw that wrongly reset a kept parameter would look the same
  // as one that kept it.
  start[indexOf(params::Bypass)] = 1;
  start[indexOf(params::Oversampling)] = 2;
  start[indexOf(params::Sub)] = 1;
  start[indexOf(params::VowelSteps)] = 12345;
  start[indexOf(params::Formant2Lfo)] = 0.3;
  start[indexOf(params::Formant3Env)] = -0.4;
  start[indexOf(params::RepeatMixEnv)] = 0.2;
  start[indexOf(params::RepeatPattern)] = 7;

  // The seed is fixed, so a failing throw comes back on the next run.
  std::mt19937 random(12345);
  // A set drops repeats, so its size is the number of different Repeat Counts seen.
  std::set<double> counts;
  int highpassThrows = 0;
  for (int n = 0; n < 3000; ++n) {
    // Of every three throws two are of the whole sound and the third of the repeat section: 2000
    // and 1000 in all. Each begins from start again, not from the throw before it, so the
    // comparison with start below holds for every round.
    const Dice dice = n % 3 == 2 ? Dice::RepeatSection : Dice::WholeSound;
    const Values v = presets::randomized(start, random, dice);
    for (std::size_t i = 0; i < v.size(); ++i) {
      const auto& def = params::kParams[i];
      SCOPED_TRACE(def.name);
      ASSERT_GE(v[i], def.min);
      ASSERT_LE(v[i], def.max);
      if (def.stepped) {
        ASSERT_EQ(v[i], std::round(v[i]));
      }
      // A throw of the whole sound is allowed to move Cutoff even if thrownBy does not list it.
      // Its place is checked against the Filter Mode's range further down instead. A throw of the
      // repeat section gets no such exception.
      if (!presets::thrownBy(dice, def.id) &&
          (dice == Dice::RepeatSection || def.id != params::Cutoff)) {
        ASSERT_EQ(v[i], start[i]);
      }
      if (const auto* range = presets::randomDepthRange(def.id);
          range && presets::thrownBy(dice, def.id)) {
        const double d = std::fabs(v[i]);
        // A thrown depth is either off or strong enough to lie between low and high, in either
        // direction. Something between 0 and low counts as a failure.
        ASSERT_TRUE(v[i] == 0 || (d >= range->low && d <= range->high)) << v[i];
        // Depths for which depthTarget finds a target must not be negative.
        if (params::depthTarget(def.id) >= 0) {
          ASSERT_GE(v[i], 0);
        }
      }
    }
    // A repeat throw hands in its count and stops, since the limits below are promises of the
    // whole sound's dice only.
    if (dice == Dice::RepeatSection) {
      counts.insert(v[indexOf(params::RepeatCount)]);
      continue;
    }
    const double q = v[indexOf(params::FormantQ)], gain = v[indexOf(params::FormantGain)];
    ASSERT_TRUE(q >= 1 && q <= 7) << q;
    ASSERT_TRUE(gain >= -3 && gain <= 3) << gain;

    // The Cutoff and its whole swing stay inside the Filter Mode's range.
    const int mode = int(v[indexOf(params::FilterMode)]);
    // Filter Mode doubles as the index into the table of frequency limits, so the two must keep
    // the same order.
    const auto hz = presets::kRandomCutoffHz[std::size_t(mode)];
    const double cutoff = v[indexOf(params::Cutoff)], lfo = v[indexOf(params::CutoffLfo)];
    const double env = v[indexOf(params::CutoffEnv)];
    // Maps 20 Hz to 0 and 20000 Hz to 1 on a logarithmic scale, the scale Cutoff is compared on.
    // 200 Hz gives log 10 / log 1000, a third.
    const auto position = [](double f) { return std::log(f / 20) / std::log(1000.0); };
    // The LFO swings both ways and counts at both ends; the envelope only moves the Cutoff in the
    // direction of its sign. With cutoff 0.5, lfo 0.1 and env -0.2 the lowest point is 0.2 and the
    // highest 0.6. The 1e-12 leaves room for rounding in the logarithms.
    ASSERT_GE(cutoff - lfo - std::max(-env, 0.0), position(hz.low) - 1e-12);
    ASSERT_LE(cutoff + lfo + std::max(env, 0.0), position(hz.high) + 1e-12);
    highpassThrows += mode == 1;
  }
  EXPECT_EQ(counts.size(), 31u);  // Repeat Count: every whole number from 2 to 32 comes up
  // Without at least one throw in mode 1, the range check above would have passed without ever
  // trying that mode's limits.
  EXPECT_GT(highpassThrows, 0);
}

}  // namespace
