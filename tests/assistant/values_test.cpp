// Values as a model writes them, read by the rules of their control's kind, and the round trip:
// every text the reference or a reply shows reads back to the value it shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/control_names.h"
#include "engine/params.h"
#include "engine/value_text.h"
#include "tests/assistant/locales.h"

namespace fp = formant::params;
namespace mcp = formant::mcp;
using namespace std::string_literals;

namespace {

// Inverse of the stored scale 20 * 1000^v Hz, so 20 Hz is 0, 20 kHz is 1 and 1200 Hz is about
// 0.593. It doesn't clamp, which is why out-of-range cases below spell out 0 or 1.
double cutoffAt(double hz) { return std::log(hz / 20) / std::log(1000.0); }
// Inverse of 10 * 100^v ms: 10 ms is 0, 100 ms is 0.5 and 1000 ms is 1.
double releaseAt(double ms) { return std::log(ms / 10) / std::log(100.0); }

// Uses formatParam's return value as the text's length, so it must lie between 0 and the buffer's
// 64. The triplet flag matters for Repeat Rate, whose text depends on another control.
std::string text(fp::ParamId id, double value, bool triplet = false) {
  char buffer[64];
  const int n = fp::formatParam(id, value, buffer, sizeof buffer, triplet);
  return std::string(buffer, static_cast<std::size_t>(n));
}

struct ValueCase {
  fp::ParamId id;
  // A std::string and not a C string, so cases written with the s suffix keep their embedded NUL
  // and prove that reading doesn't stop there.
  std::string text;
  std::optional<double> value;  // nothing: refused
};

using ControlValues = quenz_test::EveryLocale;

TEST_P(ControlValues, ReadsOrRefusesEachKind) {
  const std::optional<double> refused;
  // Expected values are in stored units. A readable number outside the range is clamped, as 40
  // repeats become 32 and 5 kHz on Formant1 becomes 1200, while a wrong unit or an unreadable
  // number is refused. Vowels sit 0.25 apart from A at 0 to U at 1, so "E-A 40" is 0.25 - 0.4 *
  // 0.25 = 0.15. Past either neighbour the position stops at that neighbour, so "U-O 150" is O,
  // 0.75.
  const ValueCase cases[] = {
      // Frequencies: a k multiplies; a unit of another control is refused.
      {fp::Cutoff, "1.2k", cutoffAt(1200)},
      {fp::Cutoff, "1.2 kHz", cutoffAt(1200)},
      {fp::Cutoff, "1200 hz", cutoffAt(1200)},
      {fp::Cutoff, "1200", cutoffAt(1200)},
      {fp::Cutoff, "1.2\tKHZ", cutoffAt(1200)},
      {fp::Cutoff, "1.2", 0},  // 1.2 Hz, below the 20 Hz bottom
      {fp::Cutoff, "20.00 kHz", 1},
      {fp::Cutoff, "900 Hz %", refused},
      {fp::Cutoff, "35%", refused},
      {fp::Formant2, "1.5k", 1500},
      {fp::Formant1, "5 kHz", 1200},
      {fp::Formant3, "2000 Hz", 2000},
      // Percentages are percent.
      {fp::Resonance, "35", 0.35},
      {fp::Resonance, "35%", 0.35},
      {fp::Resonance, " 35 % ", 0.35},
      {fp::Resonance, "\t35\t", 0.35},
      {fp::Resonance, "0.35", 0.0035},
      {fp::Resonance, "35 percent", refused},
      {fp::Resonance, "35 Hz", refused},
      {fp::Resonance, "35\n", refused},  // only blanks and tabs are trimmed
      {fp::Resonance, "35\0%"s, refused},
      {fp::Resonance,
       "3\0"
       "5"s,
       refused},
      {fp::CutoffEnv, "-40%", -0.4},
      {fp::CutoffEnv, "-400%", -1},
      {fp::VowelLfo, "25 %", 0.25},
      {fp::Mix, "50", 0.5},
      // Gains, times, pitches, counts, sizes.
      {fp::FormantGain, "0,5 dB", 0.5},
      {fp::FormantGain, "-3 DB", -3},
      {fp::FormantGain, "3 k", refused},
      {fp::FormantGain, "-3 dBFS", refused},
      {fp::LimiterCeiling, "-1.5 dB", -1.5},
      {fp::OutputLevel, "-6", -6},
      {fp::EnvRelease, "0.5 s", releaseAt(500)},
      {fp::EnvRelease, "0.5 sec", releaseAt(500)},
      {fp::EnvRelease, "0,5 Secs", releaseAt(500)},
      {fp::EnvRelease, "500 ms", releaseAt(500)},
      {fp::EnvRelease, "1.5 s", 1},  // beyond the 1 s top
      {fp::EnvRelease, "1500 ms", 1},
      {fp::EnvRelease, "150", releaseAt(150)},
      {fp::EnvRelease, "1.5 min", refused},
      {fp::RepeatPitch, "+5 st", 5},
      {fp::RepeatPitch, "5 semitones", 5},
      {fp::RepeatPitch, "-7 semitone", -7},
      {fp::RepeatPitch, "5.4", 5},
      {fp::RepeatPitch, "5 Hz", refused},
      {fp::FormantShift, "-2.5 st", -2.5},
      {fp::RepeatCount, "8x", 8},
      {fp::RepeatCount, "8 X", 8},
      {fp::RepeatCount, "8", 8},
      {fp::RepeatCount, "40", 32},
      {fp::RepeatCount, "0x10", refused},
      {fp::RepeatSize, "0.1 beats", 0.1},
      {fp::RepeatSize, "0.1 beat", 0.1},
      {fp::RepeatSize, "0.1 bars", refused},
      {fp::FormantQ, "12 Q", 12},
      {fp::FormantQ, "12 dB", refused},
      // Numbers that are none.
      {fp::Resonance, "1e999", refused},
      {fp::Resonance, "nan", refused},
      {fp::Resonance, "inf", refused},
      {fp::Resonance, "--5", refused},
      {fp::Resonance, ".", refused},
      {fp::Resonance, "", refused},
      {fp::Resonance, "1e-999", 0},
      // Named choices: the longest name the text begins with; never a number.
      {fp::FilterMode, "LP", 0},
      {fp::FilterMode, "lp", 0},
      {fp::FilterMode, "HP filter", 1},
      {fp::FilterMode, " bp ", 2},
      {fp::FilterMode, "Lowpass", refused},
      {fp::FilterMode, "1", refused},
      {fp::RepeatPitchMode, "Stretched", 1},
      {fp::RepeatPitchMode, "TAPE", 0},
      {fp::RepeatPitchMode, "0", refused},
      // Switches: whole words.
      {fp::Repeat, "On ", 1},
      {fp::Limiter, "TRUE", 1},
      {fp::Sub, "1", 1},
      {fp::FilterBite, "off", 0},
      {fp::RepeatTriplet, "False", 0},
      {fp::FilterBypass, "0", 0},
      {fp::Repeat, "Onward", refused},
      {fp::Repeat, "yes", refused},
      {fp::Repeat, "1.0", refused},
      {fp::Repeat, "enabled", refused},
      {fp::Repeat, "On\0"s, refused},
      // Vowels: a letter, or two neighbours and how far along.
      {fp::Vowel, "A", 0},
      {fp::Vowel, "u", 1},
      {fp::Vowel, "i", 0.5},  // a Turkish locale upper-cases it to something else
      {fp::Vowel, "A-E 40%", 0.1},
      {fp::Vowel, "E-A 40", 0.15},
      {fp::Vowel, "A-E", 0},
      {fp::Vowel, "open", 0.75},
      {fp::Vowel, "U-O 150", 0.75},
      {fp::Vowel, "A-E -20", 0},
      {fp::Vowel, "O-U 1e999", 0.75},
      {fp::Vowel, "A-I 50", refused},
      {fp::Vowel, "A-A 50", refused},
      {fp::Vowel, "x", refused},
      {fp::Vowel, "", refused},
      // LFO Rate.
      {fp::LfoRate, "1/4T", 2},
      {fp::LfoRate, "1/4 T", 2},
      {fp::LfoRate, "1/4 triplet", 2},
      {fp::LfoRate, "1/4", 3},
      {fp::LfoRate, "1/4 straight", 3},
      {fp::LfoRate, "1/2t", 0},
      {fp::LfoRate, "1/16", refused},
      {fp::LfoRate, "1/4straight", refused},
      {fp::LfoRate, "1/16 T", refused},
      {fp::LfoRate, "triplet", refused},
      // Parameters that are no controls here.
      {fp::Bypass, "On", refused},
      {fp::Oversampling, "2x", refused},
      {fp::VowelGlide, "50%", refused},
      {fp::Formant1Lfo, "10%", refused},
      {static_cast<fp::ParamId>(18), "1", refused},
  };
  for (const ValueCase& c : cases) {
    const auto value = mcp::parseControlValue(c.id, c.text);
    SCOPED_TRACE(testing::Message() << "id " << c.id << " \"" << c.text << '"');
    // Must come before the comparison below, which reads c.value: the assertion ends the test when
    // only one of the two holds a value.
    ASSERT_EQ(value.has_value(), c.value.has_value()) << (value ? *value : 0.0);
    if (value) {
      // The margin only absorbs rounding in the logarithms and divisions; it is far below any step
      // a text can show.
      EXPECT_NEAR(*value, *c.value, 1e-12);
    }
  }
}

// Here the triplet is a separate answer beside the rate: true for a T or "triplet", false for
// "straight", and nothing when the text doesn't say. LFO Rate differs, as its triplets are values
// of their own: "1/4T" is 2 and "1/4" is 3. Cases such as "1/12" and "1/25" make sure a known rate
// isn't accepted merely because the text begins with it.
TEST_P(ControlValues, ReadsRepeatRatesWithTheirTripletChoice) {
  const struct {
    const char* text;
    std::optional<mcp::RepeatRateChoice> choice;
  } cases[] = {
      {"1/8", mcp::RepeatRateChoice{1, std::nullopt}},
      {"1/8T", mcp::RepeatRateChoice{1, true}},
      {"1/8 t", mcp::RepeatRateChoice{1, true}},
      {"1/8triplet", mcp::RepeatRateChoice{1, true}},
      {"1/8 Triplet", mcp::RepeatRateChoice{1, true}},
      {"1/8 straight", mcp::RepeatRateChoice{1, false}},
      {"1/8\tSTRAIGHT ", mcp::RepeatRateChoice{1, false}},
      {"1/16", mcp::RepeatRateChoice{0, std::nullopt}},
      {"1/16T", mcp::RepeatRateChoice{0, true}},
      {"1/1", mcp::RepeatRateChoice{4, std::nullopt}},
      {" 1/2 ", mcp::RepeatRateChoice{3, std::nullopt}},
      {"1/8straight", std::nullopt},
      {"1/8 tr", std::nullopt},
      {"1/12", std::nullopt},
      {"1/25", std::nullopt},
      {"1/3", std::nullopt},
      {"2", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto choice = mcp::parseRepeatRate(c.text);
    SCOPED_TRACE(c.text);
    ASSERT_EQ(choice.has_value(), c.choice.has_value());
    // Both are empty for a refused text, so there is nothing to compare and neither may be
    // dereferenced.
    if (!choice) continue;
    EXPECT_EQ(choice->rate, c.choice->rate);
    // Compares the optionals themselves, so an unstated triplet and an explicit "straight" count
    // as different.
    EXPECT_EQ(choice->triplet, c.choice->triplet);
  }
}

// Checks the unit alone, without a number. Case is ignored but inner blanks are not: "khz" passes
// and "k hz" fails. Passing doesn't make a control settable: Formant1Lfo takes the empty unit
// here, yet its value was refused above.
TEST_P(ControlValues, AllowsEachControlItsOwnUnitsOnly) {
  const struct {
    fp::ParamId id;
    std::vector<const char*> allowed;
    std::vector<const char*> refused;
  } cases[] = {
      {fp::Cutoff, {"", "k", "K", "khz", "kHz", "HZ"}, {"%", "kilohertz", "k hz"}},
      {fp::Formant3, {"k", "khz", "hz"}, {"st", "dB"}},
      {fp::FormantQ, {"q", "Q"}, {"hz", "x"}},
      {fp::FormantGain, {"db", "dB", "DB"}, {"k", "dBFS", "%"}},
      {fp::LimiterCeiling, {"dB"}, {"db fs"}},
      {fp::OutputLevel, {"dB"}, {"%"}},
      {fp::RepeatSize, {"beat", "beats", "BEATS"}, {"bar", "beatss"}},
      {fp::RepeatPitch, {"st", "semitone", "Semitones"}, {"s", "semi"}},
      {fp::FormantShift, {"ST"}, {"hz"}},
      {fp::EnvRelease, {"ms", "s", "sec", "secs", "MS"}, {"min", "m", "seconds"}},
      {fp::RepeatCount, {"x", "X"}, {"times", "xx"}},
      {fp::Resonance, {"%"}, {"percent", "pct", "%%"}},
      {fp::RepeatChance, {"%"}, {"db"}},
      {fp::CutoffLfo, {"%"}, {"Hz"}},
      {fp::RepeatMixEnv, {"%"}, {"x"}},
      {fp::Formant1Lfo, {""}, {"%"}},
      {fp::Vowel, {""}, {"%"}},
  };
  for (const auto& c : cases) {
    for (const char* unit : c.allowed) EXPECT_TRUE(mcp::validNumericUnit(c.id, unit)) << unit;
    for (const char* unit : c.refused) EXPECT_FALSE(mcp::validNumericUnit(c.id, unit)) << unit;
  }
}

// The half step of the last digit a text shows, in the value's stored units, for the text `shown`
// of `value`; whether `read` lies within it.
bool withinShownPrecision(fp::ParamId id, double value, double read, const std::string& shown) {
  // Counts the digits after the point, stopping at the unit. A text without a point, such as "632
  // Hz", has no decimals and is held to half a unit.
  const std::size_t point = shown.find('.');
  std::size_t decimals = 0;
  if (point != std::string::npos) {
    while (point + 1 + decimals < shown.size() &&
           std::isdigit(static_cast<unsigned char>(shown[point + 1 + decimals]))) {
      ++decimals;
    }
  }
  // Half of the last shown digit: 0.5 for no decimals, 0.005 for two.
  const double half = 0.5 * std::pow(10.0, -static_cast<double>(decimals));
  // Allows for floating-point rounding when a value lies right at the half step. It is relative on
  // the logarithmic controls and absolute on the others.
  const double slack = 1e-9;
  const fp::ParamDef& def = *fp::findParam(id);
  // A stepped control has no rounding to forgive, so the reading must equal the whole value
  // exactly.
  if (def.stepped) return read == std::round(value);
  switch (id) {
    case fp::Cutoff: {
      // Cutoff is stored logarithmically, so the error is measured in Hz after converting both
      // values. A kHz text with two decimals gives 0.005 * 1000, so 5 Hz either way.
      const double scale = shown.ends_with("kHz") ? 1000 : 1;
      return std::abs(20 * std::pow(1000.0, read) - 20 * std::pow(1000.0, value)) <=
             half * scale * (1 + slack);
    }
    case fp::Formant1:
    case fp::Formant2:
    case fp::Formant3:
      // Formant frequencies are stored in Hz already and compare directly; only a kHz text needs
      // its half step scaled.
      return std::abs(read - value) <= half * (shown.ends_with("kHz") ? 1000 : 1) + slack;
    case fp::EnvRelease: {
      // The blank in " s" matters: without it a text ending in "ms" would also match and be given
      // a thousand times the margin.
      const double scale = shown.ends_with(" s") ? 1000 : 1;
      return std::abs(10 * std::pow(100.0, read) - 10 * std::pow(100.0, value)) <=
             half * scale * (1 + slack);
    }
    case fp::Vowel:
      // Neighbouring vowels are 0.25 apart and half a percent of that is 0.00125.
      return std::abs(read - value) <= 0.25 * 0.005 + slack;  // whole percent of a step
    case fp::FormantQ:
    case fp::FormantGain:
    case fp::LimiterCeiling:
    case fp::OutputLevel:
    case fp::FormantShift:
    case fp::RepeatSize:
      // These are stored in the unit they are shown in, so the half step applies unscaled.
      return std::abs(read - value) <= half + slack;
    default:  // percentages
      // Percentages are stored as fractions, so a half step of 0.5% is 0.005.
      return std::abs(read - value) <= half / 100 + slack;
  }
}

TEST_P(ControlValues, EveryShownValueReadsBackToItself) {
  // The fixed seed repeats the same draws on each run, so a failure can be reproduced.
  std::mt19937_64 random(50);
  for (const auto& def : fp::kParams) {
    // parseControlValue refuses controls that can't be set, so their texts have nothing to read
    // back to.
    if (!mcp::isSettable(def.id)) continue;
    // The ends and the default are listed explicitly, since random draws would hardly hit them and
    // clamping acts at the ends.
    std::vector<double> values{def.min, def.max, def.defaultValue};
    std::uniform_real_distribution<double> anywhere(def.min, def.max);
    for (int i = 0; i < 200; ++i) {
      const double v = anywhere(random);
      // Stepped controls hold whole values, so a draw between two steps is rounded to one of them
      // first.
      values.push_back(def.stepped ? std::round(v) : v);
    }
    for (const double value : values) {
      // One stored rate has two texts, depending on the triplet switch, so both are shown and read
      // with parseRepeatRate, which also returns that choice.
      if (def.id == fp::RepeatRate) {
        for (const bool triplet : {false, true}) {
          const std::string shown = text(def.id, value, triplet);
          const auto choice = mcp::parseRepeatRate(shown);
          ASSERT_TRUE(choice) << shown;
          EXPECT_EQ(choice->rate, std::round(value)) << shown;
          // A straight rate is shown without any word for it, so it reads back as unstated and not
          // as false.
          EXPECT_EQ(choice->triplet, triplet ? std::optional(true) : std::nullopt) << shown;
        }
        continue;
      }
      const std::string shown = text(def.id, value);
      const auto read = mcp::parseControlValue(def.id, shown);
      ASSERT_TRUE(read) << def.name << " \"" << shown << '"';
      EXPECT_TRUE(withinShownPrecision(def.id, value, *read, shown))
          << def.name << ' ' << value << " \"" << shown << "\" read " << *read;
      // Goes round once more from the value just read. From there the text must no longer change,
      // or a model that repeatedly copies a shown value back would make the control drift.
      const std::string again = text(def.id, *read);
      const auto readAgain = mcp::parseControlValue(def.id, again);
      ASSERT_TRUE(readAgain) << def.name << " \"" << again << '"';
      EXPECT_EQ(text(def.id, *readAgain), again) << def.name;
    }
  }
}

// TEST_P bodies run only once their suite is instantiated, so this has to name the suite used by
// the tests above.
QUENZ_EVERY_LOCALE(ControlValues);

}  // namespace
