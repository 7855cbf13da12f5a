// The FFMT reader against files made by an independent writer (make_fixtures.py), and the writer
// against the same bytes.
#include "sound/state_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

#include "engine/params.h"

namespace {

using formant::state::loadState;
using formant::state::PresetFile;
using formant::state::saveState;
using formant::state::Values;
namespace params = formant::params;

// An absent file fails the test under its name but does not stop it: the caller goes on with an
// empty vector.
std::vector<std::uint8_t> fixture(const std::string& name) {
  std::ifstream in(std::string(QUENZ_STATE_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

// Ids and positions in Values are separate numberings, so tests name a parameter by id and go
// through this table. Nothing checks the range: the id must be one the table holds.
int indexOf(unsigned id) { return params::kParamIndices[id]; }

Values defaults() {
  Values v{};
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = params::kParams[i].defaultValue;
  return v;
}

// A caller's array that differs from the defaults everywhere it can, so a value the data does not
// name is seen to keep the caller's value.
Values callerValues() {
  // Each value sits a quarter of the way up its range, so 0 to 1 gives 0.25. A stepped 0 to 3
  // gives 0.75, rounded to 1; without the rounding, the whole-number check on untouched values in
  // OddRecordsAreSkippedClampedAndRounded could fail.
  Values v{};
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto& p = params::kParams[i];
    v[i] = p.min + (p.max - p.min) * 0.25;
    if (p.stepped) v[i] = std::round(v[i]);
  }
  return v;
}

// Comparing bit patterns is stricter than ==: 0.0 and -0.0 differ here, and a NaN matches only a
// NaN with the same bits.
bool sameBits(const Values& a, const Values& b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
  return true;
}

// Both outputs are filled before each load, so a reader that wrote part of its result before
// finding the damage would be caught.
TEST(StateFormat, RefusedDataChangesNothing) {
  for (const char* name :
       {"short-11.ffmt", "bad-magic.ffmt", "version-3.ffmt", "version-huge.ffmt",
        "trailing-byte.ffmt", "v0-trailing-record.ffmt", "truncated-record.ffmt",
        "count-too-large.ffmt", "v2-no-section.ffmt", "v2-short-name-length.ffmt",
        "v2-name-too-long.ffmt", "v2-no-preset-count.ffmt", "v2-preset-truncated.ffmt",
        "v2-trailing-byte.ffmt"}) {
    SCOPED_TRACE(name);
    const auto bytes = fixture(name);
    Values values = callerValues();
    // The record starts engaged with a recognisable name, so clearing it and replacing it would
    // both show.
    std::optional<PresetFile> record = PresetFile{"Before", defaults()};
    EXPECT_FALSE(loadState(bytes.data(), bytes.size(), values, &record));
    EXPECT_TRUE(sameBits(values, callerValues()));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->name, "Before");
  }
  // Null data of length zero is refused like any other short input, here with no record wanted
  // either.
  Values values = callerValues();
  EXPECT_FALSE(loadState(nullptr, 0, values, nullptr));
}

// Passing a record or null is what selects the format: null must give the version 1 bytes, a
// record the version 2 bytes.
TEST(StateFormat, WriterMatchesIndependentWriter) {
  const Values init = defaults();
  EXPECT_EQ(saveState(init, nullptr), fixture("v1-defaults.ffmt"));
  const PresetFile record{"Init", init};
  EXPECT_EQ(saveState(init, &record), fixture("v2-init.ffmt"));
  EXPECT_EQ(saveState(init, &record).size(), 1800u);
}

TEST(StateFormat, ReadsEveryVersion) {
  {
    SCOPED_TRACE("version 1 drops a record the caller held");
    const auto bytes = fixture("v1-defaults.ffmt");
    Values values = callerValues();
    // Starting with a record matters: an empty optional would pass the last check even if the
    // reader never touched it.
    std::optional<PresetFile> record = PresetFile{"Before", {}};
    ASSERT_TRUE(loadState(bytes.data(), bytes.size(), values, &record));
    EXPECT_TRUE(sameBits(values, defaults()));
    EXPECT_FALSE(record.has_value());
  }
  {
    SCOPED_TRACE("version 2 with its record");
    const auto bytes = fixture("v2-init.ffmt");
    Values values = callerValues();
    // The opposite start from the version 1 case: empty here, so the record can only have come
    // from the data.
    std::optional<PresetFile> record;
    ASSERT_TRUE(loadState(bytes.data(), bytes.size(), values, &record));
    EXPECT_TRUE(sameBits(values, defaults()));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->name, "Init");
    EXPECT_TRUE(sameBits(record->values, defaults()));
  }
  {
    SCOPED_TRACE("version 0 reads like version 1; unnamed values stay the caller's");
    const auto bytes = fixture("v0-three.ffmt");
    Values values = callerValues();
    // Only the three ids below change; the rest of the array must come back with the caller's
    // exact bits.
    Values expected = callerValues();
    expected[indexOf(1)] = 0.5;
    expected[indexOf(54)] = 16;
    expected[indexOf(28)] = 0.25;
    // PresetFile{} makes an engaged optional with an empty name, not an empty optional, so the
    // reset is visible.
    std::optional<PresetFile> record = PresetFile{};
    ASSERT_TRUE(loadState(bytes.data(), bytes.size(), values, &record));
    EXPECT_TRUE(sameBits(values, expected));
    EXPECT_FALSE(record.has_value());
  }
  {
    SCOPED_TRACE("no records at all");
    const auto bytes = fixture("v1-empty.ffmt");
    Values values = callerValues();
    // Data with no records is a success that changes nothing, unlike the refusals above. A null
    // record pointer is accepted on success too.
    ASSERT_TRUE(loadState(bytes.data(), bytes.size(), values, nullptr));
    EXPECT_TRUE(sameBits(values, callerValues()));
  }
}

TEST(StateFormat, OddRecordsAreSkippedClampedAndRounded) {
  const auto bytes = fixture("v1-odd-records.ffmt");
  Values values = callerValues();
  ASSERT_TRUE(loadState(bytes.data(), bytes.size(), values, nullptr));

  Values expected = callerValues();
  // Rounding halves to even would give 2 and -2 for the first two, so these inputs tell the two
  // rules apart.
  expected[indexOf(11)] = 3;                  // Repeat Rate 2.5, stepped: halves away from zero
  expected[indexOf(13)] = -3;                 // Repeat Pitch -2.5
  expected[indexOf(1)] = 1;                   // Cutoff 1e9
  expected[indexOf(3)] = 1;                   // Drive +inf
  expected[indexOf(9)] = -12;                 // Formant Gain -inf
  expected[indexOf(54)] = 12;                 // Repeat Count: the later of two records, rounded
  // A double holds whole numbers exactly up to 2^53, so this maximum can be compared bit for bit.
  expected[indexOf(69)] = 281474976710655.0;  // Repeat Pattern above 2^48 - 1
  // Resonance was a NaN and ids 0, 18, 76 and 2^32 - 1 name nothing: all keep the caller's.
  EXPECT_TRUE(sameBits(values, expected));

  // The same rules checked over the whole array, untouched values included. A stray NaN would fail
  // here as well, since it compares false with both bounds.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& p = params::kParams[i];
    EXPECT_GE(values[i], p.min);
    EXPECT_LE(values[i], p.max);
    if (p.stepped) {
      EXPECT_EQ(values[i], std::round(values[i]));
    }
  }
}

TEST(StateFormat, PresetSectionStartsFromTheCallersValues) {
  const auto bytes = fixture("v2-partial-preset.ffmt");
  Values values = defaults();
  std::optional<PresetFile> record;
  ASSERT_TRUE(loadState(bytes.data(), bytes.size(), values, &record));
  EXPECT_EQ(values[indexOf(1)], 0.3);
  EXPECT_EQ(values[indexOf(2)], 0.9);

  ASSERT_TRUE(record.has_value());
  // The literal is split because a hex escape takes as many hex digits as follow: joined up, \x9f
  // and the e would read as one escape.
  EXPECT_EQ(record->name,
            "Gr\xc3\xbc\xc3\x9f"
            "e");
  // The preset section starts from what the caller held before the load, here the defaults, and
  // not from the values the main section has just set.
  Values expected = defaults();  // not the main section's Cutoff 0.3 and Resonance 0.9
  expected[indexOf(1)] = 0.4;
  expected[indexOf(11)] = 3;
  EXPECT_TRUE(sameBits(record->values, expected));

  const auto empty = fixture("v2-empty-name.ffmt");
  // The record still holds the previous preset, so this load must replace both its name and its
  // values. An empty name still counts as a record.
  values = callerValues();
  ASSERT_TRUE(loadState(empty.data(), empty.size(), values, &record));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->name, "");
  EXPECT_TRUE(sameBits(record->values, callerValues()));
}

TEST(StateFormat, RoundTripKeepsEveryBit) {
  // A fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int round = 0; round < 20; ++round) {
    Values values{}, held{};
    for (std::size_t i = 0; i < values.size(); ++i) {
      const auto& p = params::kParams[i];
      values[i] = p.min + (p.max - p.min) * unit(random);
      held[i] = p.min + (p.max - p.min) * unit(random);
      // Stepped values must be whole before saving: the reader rounds them, so 2.4 would come back
      // as 2 and fail the bit comparison.
      if (p.stepped) {
        values[i] = std::round(values[i]);
        held[i] = std::round(held[i]);
      }
    }
    // The length is given because the name contains a zero byte, where a plain literal would end
    // after 4 characters. 4 + 1 + 5 + 1 + 6 makes 17.
    const PresetFile record{std::string("name\0with \xff bytes", 17), held};
    // Odd rounds save a record and even rounds do not, so the 20 rounds cover each format 10
    // times.
    const auto bytes = saveState(values, round % 2 ? &record : nullptr);
    Values read = defaults();
    std::optional<PresetFile> readRecord;
    ASSERT_TRUE(loadState(bytes.data(), bytes.size(), read, &readRecord));
    EXPECT_TRUE(sameBits(read, values));
    ASSERT_EQ(readRecord.has_value(), round % 2 == 1);
    if (readRecord) {
      EXPECT_EQ(readRecord->name, record.name);
      EXPECT_TRUE(sameBits(readRecord->values, held));
    }
    // Saving what was read must give the same bytes again, so loading and saving a state leaves it
    // unchanged.
    EXPECT_EQ(saveState(read, readRecord ? &*readRecord : nullptr), bytes);
  }
}

}  // namespace
