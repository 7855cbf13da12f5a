// The factory preset table's properties, and how saved values are recognised as a preset again.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "engine/params.h"
#include "sound/factory_presets.h"

namespace {

namespace params = formant::params;
namespace presets = formant::presets;
using formant::state::Values;

// Values are held by table position while parameters are named by id, so every lookup by name in
// these tests goes through kParamIndices. Indexing with the bare id would read another parameter
// wherever the two differ.
std::size_t indexOf(unsigned id) { return std::size_t(params::kParamIndices[id]); }

Values defaults() {
  Values v{};
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = params::kParams[i].defaultValue;
  return v;
}

// The subtraction gives a position only because find returns a pointer into kPresets itself, not
// to a copy. An unknown key becomes -1, the same number restoredFactory gives for no match.
int presetIndex(const char* key) {
  const presets::Preset* p = presets::find(key);
  return p ? int(p - presets::kPresets.data()) : -1;
}

TEST(FactoryPresets, TableHoldsItsPromises) {
  ASSERT_EQ(presets::kPresets.size(), 34u);
  EXPECT_EQ(presets::kPresets[0].values, defaults());

  std::set<std::string> keys, names;
  for (std::size_t p = 0; p < presets::kPresets.size(); ++p) {
    const presets::Preset& preset = presets::kPresets[p];
    SCOPED_TRACE(preset.key);
    // insert reports false in second when the string is already in the set, so the later of two
    // equal rows is the one that fails.
    EXPECT_TRUE(keys.insert(preset.key).second) << "duplicate key";
    EXPECT_TRUE(names.insert(preset.name).second) << "duplicate name";
    for (const char* c = preset.key; *c; ++c)
      EXPECT_FALSE(std::isupper(static_cast<unsigned char>(*c)));
    EXPECT_NE(std::string(preset.description), "");

    const Values& v = preset.values;
    EXPECT_EQ(v[indexOf(params::Bypass)], 0);
    EXPECT_EQ(v[indexOf(params::Oversampling)], 0);
    EXPECT_EQ(v[indexOf(params::Limiter)], 1);
    // A single preset brings its own ceiling and the others must hold exactly 0. The comparison is
    // exact, so the table has to spell the same decimal.
    EXPECT_EQ(v[indexOf(params::LimiterCeiling)],
              std::string(preset.key) == "z027-pad-whirl" ? -7.608 : 0);

    // Each comparison adds 0 or 1, which makes this the number of parameters that differ from
    // their defaults.
    int changed = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
      const auto& def = params::kParams[i];
      EXPECT_GE(v[i], def.min) << def.name;
      EXPECT_LE(v[i], def.max) << def.name;
      if (def.stepped) {
        // Stepped parameters are stored as doubles too, so a whole number is one that rounding
        // leaves unchanged: 3 passes, 2.5 fails.
        EXPECT_EQ(v[i], std::round(v[i])) << def.name;
      }
      changed += v[i] != def.defaultValue;
    }
    // Row 0 is the defaults themselves and counts 0 changes, so the bounds of 10 and 32 start with
    // row 1.
    if (p > 0) {
      EXPECT_GE(changed, 10);
      EXPECT_LE(changed, 32);
    }
    // Looking only at earlier rows meets each pair once and keeps a preset from being compared
    // with itself.
    for (std::size_t q = 0; q < p; ++q)
      EXPECT_FALSE(presets::samePresetValues(v, presets::kPresets[q].values))
          << "same sound as " << presets::kPresets[q].key;
    // Each preset is recognised as itself.
    EXPECT_EQ(presets::restoredFactory(v, std::string_view(preset.name)), int(p));
  }
}

TEST(FactoryPresets, OlderRowsResolveToTheirCurrentPreset) {
  // How many values each older row lists as different: the current row must differ in all of
  // them, or an older sound could pass for a current one (or for another preset).
  const std::map<std::string, int> listed{{"talk", 11},  {"chant", 12},  {"alien", 4},
                                          {"growl", 9},  {"stutter", 4}, {"rewind", 7},
                                          {"glitch", 1}, {"wah", 12}};
  for (const presets::LegacyPreset& row : presets::kLegacyPresets) {
    SCOPED_TRACE(row.key);
    const int index = presetIndex(row.key);
    // This has to stop the test: a -1 cast to size_t on the next line would index far outside the
    // table.
    ASSERT_GE(index, 0);
    const Values& now = presets::kPresets[std::size_t(index)].values;
    int differing = 0;
    for (std::size_t i = 0; i < now.size(); ++i) differing += row.values[i] != now[i];
    // at throws for a key the map lacks, so a new older row also needs its count entered above.
    EXPECT_EQ(differing, listed.at(row.key));
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      const auto& def = params::kParams[i];
      EXPECT_GE(row.values[i], def.min);
      EXPECT_LE(row.values[i], def.max);
    }
    // An older row must be recognised with its own ceiling and with -0.5. The Stutter cases
    // further down show that -1 is no longer accepted.
    Values lowered = row.values;
    lowered[indexOf(params::LimiterCeiling)] = -0.5;
    EXPECT_EQ(presets::restoredFactory(row.values, std::nullopt), index);
    EXPECT_EQ(presets::restoredFactory(lowered, std::nullopt), index);
    EXPECT_EQ(presets::restoredFactory(row.values, std::string_view(presets::kPresets[index].name)),
              index);
  }
}

TEST(FactoryPresets, FindByKey) {
  EXPECT_EQ(presetIndex("init"), 0);
  EXPECT_EQ(presetIndex("z033-very-vocal"), 33);
  // Keys are matched with their exact case, and both an empty and a null key give null instead of
  // a crash.
  EXPECT_EQ(presets::find("Init"), nullptr);
  EXPECT_EQ(presets::find(""), nullptr);
  EXPECT_EQ(presets::find(nullptr), nullptr);
}

TEST(FactoryPresets, RestoredFactoryCases) {
  // Bypass and Oversampling are moved off the row's 0, yet the cases below still expect preset 1:
  // the two take no part in recognition.
  Values talk = presets::kPresets[1].values;
  talk[indexOf(params::Bypass)] = 1;
  talk[indexOf(params::Oversampling)] = 2;
  Values oldStutter = presets::kLegacyPresets[4].values;
  // The Stutter cases depend on this row's position, so a reordered table fails here by name and
  // not in a puzzling result below.
  ASSERT_STREQ(presets::kLegacyPresets[4].key, "stutter");
  Values oldStutterLowered = oldStutter, oldStutterLowest = oldStutter;
  oldStutterLowered[indexOf(params::LimiterCeiling)] = -0.5;
  oldStutterLowest[indexOf(params::LimiterCeiling)] = -1;
  const Values oldTalk = presets::kLegacyPresets[0].values;
  Values offByOneBit = presets::kPresets[2].values;
  // nextafter moves Cutoff to the neighbouring double towards zero, the smallest change there is.
  // Expecting -1 for it proves that values are compared without tolerance.
  offByOneBit[indexOf(params::Cutoff)] = std::nextafter(offByOneBit[indexOf(params::Cutoff)], 0.0);

  // Each case refers to its values without copying them, so the sounds above must outlive the
  // array. Without a name the values alone decide; with one, both must point to the same preset,
  // which is why Talk's values under the name Chant give -1.
  struct Case {
    const char* what;
    const Values& values;
    std::optional<std::string_view> name;
    int expected;
  } cases[] = {
      {"Talk with Bypass and Oversampling", talk, std::nullopt, 1},
      {"Talk named Talk", talk, "Talk", 1},
      {"Talk named Chant", talk, "Chant", -1},
      {"older Stutter", oldStutter, std::nullopt, 5},
      {"older Stutter, ceiling -0.5", oldStutterLowered, std::nullopt, 5},
      {"older Stutter, ceiling -1", oldStutterLowest, std::nullopt, -1},
      {"older Talk named Talk", oldTalk, "Talk", 1},
      {"older Talk named Init", oldTalk, "Init", -1},
      {"Chant off by one bit", offByOneBit, std::nullopt, -1},
      {"Init named Talk", presets::kPresets[0].values, "Talk", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(presets::restoredFactory(c.values, c.name), c.expected) << c.what;
}

}  // namespace
