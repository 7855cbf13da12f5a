// Value texts and number reading, run once per locale: "C", one with ',' as decimal separator and
// one with a two-byte separator (U+066B). The texts must not change with the locale.
#include "engine/value_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "engine/numbers.h"
#include "engine/params.h"

namespace fp = formant::params;
namespace fn = formant::numbers;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The display text of a value. Each call also checks that the returned length is the length of
// what was written, so the tests that use this helper cover that rule too.
std::string text(fp::ParamId id, double value, bool triplet = false) {
  char buffer[64];
  const int n = fp::formatParam(id, value, buffer, sizeof buffer, triplet);
  EXPECT_EQ(n, static_cast<int>(std::strlen(buffer)));
  return buffer;
}

std::string number(fp::ParamId id, double value, bool triplet = false) {
  char buffer[64];
  const int n = fp::formatParamNumber(id, value, buffer, sizeof buffer, triplet);
  EXPECT_EQ(n, static_cast<int>(std::strlen(buffer)));
  return buffer;
}

// The value read from a typed text, or nothing if it is refused. The result starts as NaN, so a
// parse that reported success without writing it would fail the comparison that follows.
std::optional<double> parsed(fp::ParamId id, const char* typed, bool triplet = false) {
  double value = kNaN;
  if (!fp::parseParam(id, typed, &value, triplet)) return std::nullopt;
  return value;
}

// Runs each test body under the locale named by its parameter. The locale belongs to the whole
// process, so it is set before the body and put back to "C" afterwards.
class ValueText : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // tools/setup generates the locales with localedef; a machine without them must not pass.
    ASSERT_NE(std::setlocale(LC_ALL, GetParam()), nullptr)
        << GetParam() << " is missing: run tools/setup (localedef -i <lang> -f UTF-8)";
    // Finding the locale by name does not prove that it prints the separator the test is about, so
    // 0.5 is printed and compared.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    // The last literal is split in two because a hex escape takes every hex digit after it:
    // written as one, the 5 would become part of \xab.
    const std::string expected = std::string(GetParam()) == "C"              ? "0.5"
                                 : std::string(GetParam()).starts_with("de") ? "0,5"
                                                                             : "0\xd9\xab"
                                                                               "5";
    ASSERT_EQ(std::string(probe), expected) << "the locale does not have the separator meant";
  }
  // Runs even when an assertion in SetUp failed, so a later test does not inherit the locale.
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

// GoogleTest allows only letters, digits and underscores in these names, so the locale is cut at
// its first '_' or '.': "de_DE.UTF-8" becomes "de", and "C" has neither and stays whole.
INSTANTIATE_TEST_SUITE_P(Locales, ValueText, testing::Values("C", "de_DE.UTF-8", "ps_AF.UTF-8"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find_first_of("_."));
                         });

// One value and its two texts: the display text with its unit, and the number a typed field starts
// from. Choices and switches have the same text in both.
struct FormatCase {
  fp::ParamId id;
  double value;
  bool triplet;
  const char* display;  // formatParam
  const char* number;   // formatParamNumber
};

TEST_P(ValueText, FormatsEveryKindOfParameter) {
  // Cutoff is 20 * 1000^x Hz, so 0.9 gives 10023.7 Hz: "10.02 kHz" and "10024". Release is 10 *
  // 100^x ms, and 999.54 ms already rounds to 1000, so it is shown in seconds. Vowel spreads A, E,
  // I, O, U over 0..1: 0.995 * 4 = 3.98 is 98% of the way from O to U, while 0.2495 * 4 = 0.998
  // rounds to 100% and is shown as plain "E". Choices round to the nearest entry and stop at the
  // ends, with NaN giving the first. Ids without a parameter print as percentages.
  const FormatCase cases[] = {
      {fp::Cutoff, 0.5, false, "632 Hz", "632"},
      {fp::Cutoff, 0.9, false, "10.02 kHz", "10024"},
      {fp::Cutoff, 1, false, "20.00 kHz", "20000"},
      {fp::Cutoff, 0, false, "20 Hz", "20"},
      {fp::Formant2, 1090, false, "1.09 kHz", "1090"},
      {fp::Formant1, 730, false, "730 Hz", "730"},
      {fp::FormantQ, 4, false, "4.0", "4.0"},
      {fp::FormantQ, 2.25, false, "2.2", "2.3"},  // the number rounds halves away from zero
      {fp::FormantGain, 0, false, "+0.0 dB", "0.0"},
      {fp::FormantGain, -0.04, false, "-0.0 dB", "0.0"},  // no "-0.0" in a typed field
      {fp::FormantGain, -3.5, false, "-3.5 dB", "-3.5"},
      {fp::RepeatRate, 4, true, "1/1T", "1/1T"},
      {fp::RepeatRate, 4, false, "1/1", "1/1"},
      {fp::RepeatRate, 0, false, "1/16", "1/16"},
      {fp::RepeatRate, 2.5, false, "1/2", "1/2"},
      {fp::RepeatRate, 9, false, "1/1", "1/1"},
      {fp::RepeatRate, -3, true, "1/16T", "1/16T"},
      {fp::RepeatRate, kNaN, false, "1/16", "1/16"},
      {fp::RepeatSize, 0.05, false, "0.050 beat", "0.050"},
      {fp::RepeatPitch, 0, false, "0 st", "0"},
      {fp::RepeatPitch, 12, false, "+12 st", "12"},
      {fp::RepeatPitch, -24, false, "-24 st", "-24"},
      {fp::RepeatPitch, -0.4, false, "0 st", "0"},
      {fp::RepeatPitch, -0.5, false, "-1 st", "-1"},
      {fp::LimiterCeiling, -12, false, "-12.0 dB", "-12.0"},
      {fp::OutputLevel, 0, false, "0.0 dB", "0.0"},
      {fp::LfoRate, 0, false, "1/2T", "1/2T"},
      {fp::LfoRate, 5, true, "1/8", "1/8"},
      {fp::Vowel, 0.995, false, "O-U 98%", "O-U 98%"},
      {fp::Vowel, 0.1, false, "A-E 40%", "A-E 40%"},
      {fp::Vowel, 0, false, "A", "A"},
      {fp::Vowel, 1, false, "U", "U"},
      {fp::Vowel, 0.25, false, "E", "E"},
      {fp::Vowel, 0.2495, false, "E", "E"},
      {fp::Vowel, 0.375, false, "E-I 50%", "E-I 50%"},
      {fp::Vowel, -1, false, "A", "A"},
      {fp::Vowel, kNaN, false, "A", "A"},
      {fp::EnvRelease, 0.25, false, "32 ms", "32"},
      {fp::EnvRelease, 0.5, false, "100 ms", "100"},
      {fp::EnvRelease, 0.58804562, false, "150 ms", "150"},
      {fp::EnvRelease, 0.99989, false, "999 ms", "999"},
      {fp::EnvRelease, 0.9999, false, "1.00 s", "1000"},  // 999.54 ms
      {fp::EnvRelease, 1, false, "1.00 s", "1000"},
      {fp::FilterMode, 1.6, false, "BP", "BP"},
      {fp::FilterMode, 0.4, false, "LP", "LP"},
      {fp::FormantShift, 0, false, "+0.0 st", "0.0"},
      {fp::FormantShift, -12, false, "-12.0 st", "-12.0"},
      {fp::Oversampling, 1, false, "2x", "2x"},
      {fp::Oversampling, 7, false, "4x", "4x"},
      {fp::RepeatCount, 32, false, "32x", "32"},
      {fp::RepeatCount, 7.5, false, "8x", "8"},
      {fp::RepeatPitchMode, 1, false, "Stretch", "Stretch"},
      {fp::RepeatPitchMode, 0.49, false, "Tape", "Tape"},
      {fp::RepeatPattern, fp::kMax48Bits, false, "281474976710655", "281474976710655"},
      {fp::VowelSteps, 5, false, "5", "5"},
      {fp::VowelStepOctaves, fp::kMax32Bits, false, "4294967295", "4294967295"},
      {fp::Repeat, 0.5, false, "On", "On"},
      {fp::Limiter, 0.49, false, "Off", "Off"},
      {fp::RepeatTriplet, 1, false, "On", "On"},
      {fp::VowelStepsBypass, 0, true, "Off", "Off"},
      {fp::Mix, 0.5, false, "50%", "50"},
      {fp::Drive, 0.123, false, "12%", "12"},
      {fp::CutoffEnv, -0.25, false, "-25%", "-25"},
      {fp::RepeatMixLfo, 1, false, "100%", "100"},
      {fp::VowelGlide, 0.4, false, "40%", "40"},
      {fp::ParamId(18), 0.5, false, "50%", "50"},
      {fp::ParamId(80), 0.25, false, "25%", "25"},
  };
  for (const auto& c : cases) {
    // All rows share the same two expectations, so the trace is what tells which row failed.
    SCOPED_TRACE(testing::Message() << "id " << c.id << " value " << c.value);
    EXPECT_EQ(text(c.id, c.value, c.triplet), c.display);
    EXPECT_EQ(number(c.id, c.value, c.triplet), c.number);
  }
  char buffer[64];
  EXPECT_EQ(fp::formatHz(999.4, buffer, sizeof buffer), 6);
  EXPECT_STREQ(buffer, "999 Hz");
  fp::formatHz(2440, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "2.44 kHz");
}

// The size counts the terminating NUL, and the return value is the number of characters written,
// not the length the full text would have had as with snprintf.
TEST_P(ValueText, RespectsTheBufferSize) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  // With size 0 there is no room even for the NUL, so nothing may be written.
  EXPECT_EQ(fp::formatParam(fp::Cutoff, 1, buffer, 0, false), 0);
  EXPECT_EQ(fp::formatParamNumber(fp::Cutoff, 1, buffer, 0, false), 0);
  EXPECT_EQ(fp::formatHz(100, buffer, 0), 0);
  EXPECT_EQ(buffer[0], 'x');

  EXPECT_EQ(fp::formatParam(fp::Cutoff, 1, buffer, 1, false), 0);
  EXPECT_STREQ(buffer, "");
  // "20.00 kHz" has to lose its tail here. With the two-byte separator, cutting before the
  // replacement would leave "20" and two separator bytes in these four places.
  EXPECT_EQ(fp::formatParam(fp::Cutoff, 1, buffer, 5, false), 4);
  EXPECT_STREQ(buffer, "20.0");  // cut after the separator became '.'
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(fp::formatParam(fp::FormantQ, 4, buffer, 3, false), 2);
  EXPECT_STREQ(buffer, "4.");
  EXPECT_EQ(buffer[3], 'x');
  // The full text is "1/16T". Cut to three characters it reads like another rate, so a caller that
  // needs the right text must give it room for the whole.
  EXPECT_EQ(fp::formatParamNumber(fp::RepeatRate, 0, buffer, 4, true), 3);
  EXPECT_STREQ(buffer, "1/1");

  // Out-of-range values are written as they are, however long.
  char wide[400];
  // 1e300 Hz is shown as 1e297 kHz, which takes about 300 digits, so the 400 bytes hold the whole
  // text and its unit can be checked.
  const int n = fp::formatParam(fp::Formant1, 1e300, wide, sizeof wide, false);
  EXPECT_EQ(n, static_cast<int>(std::strlen(wide)));
  EXPECT_GT(n, 290);
  EXPECT_EQ(std::string(wide).substr(n - 4), " kHz");
}

// Callers may rely on 16 bytes for any value within a parameter's range. The largest 48-bit
// pattern, "281474976710655", has 15 digits and fills them exactly with its NUL.
TEST_P(ValueText, SixteenBytesHoldEveryInRangeText) {
  for (const auto& p : fp::kParams) {
    for (int step = 0; step <= 200; ++step) {
      // Takes 201 evenly spaced values from min to max. Stepped parameters are not rounded here,
      // so values between their steps are formatted as well.
      const double value = p.min + (p.max - p.min) * step / 200.0;
      for (const bool triplet : {false, true}) {
        char small[16];
        const int n = fp::formatParam(p.id, value, small, sizeof small, triplet);
        // The same text written into 64 bytes is the reference: a text cut at 15 characters would
        // differ from it.
        EXPECT_EQ(small, text(p.id, value, triplet)) << p.name << " " << value;
        EXPECT_LE(n, 15);
        EXPECT_EQ(std::strchr(small, ','), nullptr) << small;
        const int m = fp::formatParamNumber(p.id, value, small, sizeof small, triplet);
        EXPECT_EQ(small, number(p.id, value, triplet)) << p.name << " " << value;
        EXPECT_LE(m, 15);
      }
    }
  }
}

// One typed text and the value it must give, where nullopt means that it is refused. The tolerance
// of 0 asks for the exact double; rows whose expected value is rounded or comes from a logarithm
// set their own.
struct ParseCase {
  fp::ParamId id;
  const char* typed;
  bool triplet;
  std::optional<double> expected;
  double tolerance = 0;
};

TEST_P(ValueText, ReadsTypedTexts) {
  const double log1000 = std::log(1000.0);
  // Typed Hz and ms go back through the knob mappings: "1K" solves 20 * 1000^x = 1000, so x = log
  // 50 / log 1000, about 0.566. Numbers outside the range are clamped, not refused. A vowel pair
  // needs only its first letter and the percentage: "E-x 50" is (1 + 0.5) / 4 = 0.375, and "U-A
  // 50" would be 1.125 and stops at 1. A bare number is an index for rates and filter modes but
  // the factor for oversampling, where "2" means 2x, entry 1. The "T" of a repeat rate is accepted
  // only with triplets on, while LFO rates have it in their own names.
  const ParseCase cases[] = {
      {fp::Cutoff, "632", false, 0.5, 1e-3},
      {fp::Cutoff, "20k", false, 1.0},
      {fp::Cutoff, "20000", false, 1.0},
      {fp::Cutoff, "20 kHz", false, 1.0},
      {fp::Cutoff, "5", false, 0.0},
      {fp::Cutoff, "-5", false, 0.0},
      {fp::Cutoff, "1K", false, std::log(50.0) / log1000, 1e-15},
      {fp::Cutoff, "1 Hz", false, 0.0},
      {fp::Cutoff, "kHz", false, std::nullopt},
      {fp::Formant1, "2.4k", false, 1200.0},
      {fp::Formant2, "2.4k", false, 2400.0},
      {fp::Formant2, "2,4 kHz", false, 2400.0},
      {fp::Formant3, "2440 Hz", false, 2440.0},
      {fp::EnvRelease, "1.5 s", false, 1.0},
      {fp::EnvRelease, "1,5s", false, 1.0},
      {fp::EnvRelease, "0.5 s", false, std::log(50.0) / std::log(100.0), 1e-15},
      {fp::EnvRelease, "150", false, 0.58804562, 1e-7},
      {fp::EnvRelease, "150 ms", false, 0.58804562, 1e-7},
      {fp::EnvRelease, "0", false, 0.0},
      {fp::Mix, "50", false, 0.5},
      {fp::Mix, "50 %", false, 0.5},
      {fp::Mix, "0,5", false, 0.005},
      {fp::Mix, "250", false, 1.0},
      {fp::Mix, "", false, std::nullopt},
      {fp::Mix, "   ", false, std::nullopt},
      {fp::Mix, "%", false, std::nullopt},
      {fp::CutoffLfo, "25", false, 0.25},
      {fp::CutoffEnv, "-50", false, -0.5},
      {fp::RepeatMixEnv, "-150", false, -1.0},
      {fp::VowelGlide, "40", false, 0.4},
      {fp::Repeat, "on", false, 1.0},
      {fp::Repeat, "OFF", false, 0.0},
      {fp::Repeat, "  oN", false, 1.0},
      {fp::Repeat, "Of", false, 0.0},
      {fp::Repeat, "1", false, 1.0},
      {fp::Repeat, "0.7", false, 1.0},
      {fp::Repeat, "yes", false, std::nullopt},
      {fp::Repeat, "o", false, std::nullopt},
      {fp::Sub, "Off", true, 0.0},
      {fp::RepeatRate, "1/8T", false, std::nullopt},
      {fp::RepeatRate, "1/8T", true, 1.0},
      {fp::RepeatRate, "1/8t", true, 1.0},
      {fp::RepeatRate, "1/4", true, 2.0},
      {fp::RepeatRate, "1/16", false, 0.0},
      {fp::RepeatRate, "1/1", false, 4.0},
      {fp::RepeatRate, "1/1T", true, 4.0},
      {fp::RepeatRate, "3", false, 3.0},
      {fp::RepeatRate, "2.5", false, 3.0},
      {fp::LfoRate, "1/2T", false, 0.0},
      {fp::LfoRate, "1/2", false, 1.0},
      {fp::LfoRate, "1/8t", false, 4.0},
      {fp::LfoRate, "1/8", false, 5.0},
      {fp::LfoRate, "4", false, 4.0},
      {fp::Vowel, "E", false, 0.25},
      {fp::Vowel, "u", false, 1.0},
      {fp::Vowel, "e-i 50%", false, 0.375},
      {fp::Vowel, "E-x 50", false, 0.375},
      {fp::Vowel, "O-U 98%", false, 0.995, 1e-15},
      {fp::Vowel, "A-E 12,5", false, 0.03125},
      {fp::Vowel, "U-A 50", false, 1.0},
      {fp::Vowel, "I-O", false, 0.5},
      {fp::Vowel, "I-", false, 0.5},
      {fp::Vowel, "0.6", false, 0.6},
      {fp::Vowel, "x", false, std::nullopt},
      {fp::FilterMode, "bp", false, 2.0},
      {fp::FilterMode, "HP", false, 1.0},
      {fp::FilterMode, "1", false, 1.0},
      {fp::FilterMode, "notch", false, std::nullopt},
      {fp::Oversampling, "4x", false, 2.0},
      {fp::Oversampling, "2", false, 1.0},
      {fp::Oversampling, "1x", false, 0.0},
      {fp::Oversampling, "3", false, 2.0},
      {fp::Oversampling, "off", false, 0.0},
      {fp::Oversampling, "0", false, 0.0},
      {fp::RepeatPitchMode, "stretch", false, 1.0},
      {fp::RepeatPitchMode, "TAPE", false, 0.0},
      {fp::RepeatPitchMode, "0", false, 0.0},
      {fp::RepeatPitchMode, "Str", false, std::nullopt},
      {fp::RepeatCount, "7.5", false, 8.0},
      {fp::RepeatCount, "1", false, 2.0},
      {fp::RepeatPitch, "-0.5", false, -1.0},
      {fp::RepeatPitch, "+30 st", false, 24.0},
      {fp::FormantQ, "4", false, 4.0},
      {fp::LimiterCeiling, "-3.5 dB", false, -3.5},
      {fp::LimiterCeiling, "\t-3,5", false, -3.5},  // the number reader skips tabs too
      {fp::RepeatSize, "0.125 beat", false, 0.125},
      {fp::RepeatPattern, "281474976710655", false, fp::kMax48Bits},
      {fp::RepeatPattern, "1e20", false, fp::kMax48Bits},
      {fp::VowelStepOctaves, "-4", false, 0.0},
      {fp::ParamId(0), "1", false, std::nullopt},
      {fp::ParamId(18), "1", false, std::nullopt},
      {fp::ParamId(76), "1", false, std::nullopt},
      {fp::ParamId(80), "1", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "id " << c.id << " text \"" << c.typed << "\" triplet " << c.triplet);
    const auto value = parsed(c.id, c.typed, c.triplet);
    // Stops the test on a mismatch, so below this a value that was read also has an expected value
    // to compare with.
    ASSERT_EQ(value.has_value(), c.expected.has_value());
    if (value) {
      EXPECT_NEAR(*value, *c.expected, c.tolerance);
    }
  }
  double untouched = 7;
  // A null text and a null result pointer are each refused with false.
  EXPECT_FALSE(fp::parseParam(fp::Mix, nullptr, &untouched, false));
  EXPECT_FALSE(fp::parseParam(fp::Mix, "5", nullptr, false));
}

// Opening a typed field and confirming it unchanged must not alter what is shown: each value is
// formatted, read back and formatted again.
TEST_P(ValueText, TypedNumbersReadBackToTheTextShown) {
  for (const auto& p : fp::kParams) {
    for (const bool triplet : {false, true}) {
      for (int step = 0; step <= 100; ++step) {
        double value = p.min + (p.max - p.min) * step / 100.0;
        // A stepped parameter must read back exactly, which only a whole number can do, as its
        // text has no decimals.
        if (p.stepped) value = std::round(value);
        const std::string shown = number(p.id, value, triplet);
        SCOPED_TRACE(testing::Message() << p.name << " " << value << " \"" << shown << "\"");
        const auto back = parsed(p.id, shown.c_str(), triplet);
        ASSERT_TRUE(back.has_value());
        if (p.stepped) {
          EXPECT_EQ(*back, value);
        } else {
          // Rounding in the text loses digits, so only the text can be compared: a cutoff of 0.5
          // shows "632", which reads back slightly below 0.5 but shows "632" again.
          EXPECT_EQ(number(p.id, *back, triplet), shown);
        }
      }
    }
  }
}

TEST_P(ValueText, PlainPointTurnsTheLocaleSeparatorIntoAPoint) {
  char buffer[32];
  // Both numbers are printed with the locale's separator. With U+066B, two bytes become one, so
  // the rest of the text has to move left by one.
  std::snprintf(buffer, sizeof buffer, "%.2f kHz and %.1f", 1.25, 2.5);
  fn::plainPoint(buffer);
  // Only the first separator changes: each value text prints at most one.
  char second[16];
  std::snprintf(second, sizeof second, "%.1f", 2.5);
  // The second number is expected exactly as the locale prints it, so the expected text is built
  // with the same snprintf format.
  EXPECT_EQ(std::string(buffer), std::string("1.25 kHz and ") + second);

  char plain[] = "12 Hz";
  fn::plainPoint(plain);
  EXPECT_STREQ(plain, "12 Hz");
}

// `consumed` counts from the start of the text, skipped blanks included. It is 0 when no number
// was found, even if a sign or a point was passed on the way.
struct NumberCase {
  const char* text;
  bool allowComma;
  double expected;
  int consumed;
};

TEST_P(ValueText, NumberReaderFollowsItsOwnRules) {
  // An exponent counts only if it has digits, so "1e+" is read as 1 and ends before the 'e'. A
  // huge exponent is consumed whole and gives infinity or 0, and a zero mantissa stays 0 whatever
  // the exponent. Leading zeros do not use up the 15 digits: the 19-digit integer keeps its first
  // 15 and is scaled by 1e4, while surplus fraction digits are consumed and dropped.
  const NumberCase cases[] = {
      {"  \t-1.5e3xyz", true, -1500, 9},
      {"e5", true, 0, 0},
      {"", true, 0, 0},
      {"-", true, 0, 0},
      {"+", true, 0, 0},
      {".", true, 0, 0},
      {"-.e1", true, 0, 0},
      {".5", false, 0.5, 2},
      {"+.5", false, 0.5, 3},
      {",5", true, 0.5, 2},
      {",5", false, 0, 0},
      {"1,5", false, 1, 1},
      {"1,5", true, 1.5, 3},
      {"5.", false, 5, 2},
      {"5.e2", false, 500, 4},
      {"1e", false, 1, 1},
      {"1e+", false, 1, 1},
      {"1E-2", false, 0.01, 4},
      {"007", false, 7, 3},
      {"0.000", false, 0, 5},
      {"0e99999999999", false, 0, 13},
      {"1e99999999999", false, HUGE_VAL, 13},
      {"1e-99999999999", false, 0, 14},
      {"1e30", false, 1e30, 4},
      {"-2.5e-30", false, -2.5e-30, 8},
      // 15 significant digits are kept; further integer digits only scale by ten.
      {"1234567890123456789", false, 123456789012345.0 * 1e4, 19},
      {"0.12345678901234567", false, 0.123456789012345, 19},
      {"000000000000000000001.5", false, 1.5, 23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.text << "\" comma " << c.allowComma);
    const char* end = nullptr;
    const double value = fn::parse(c.text, &end, c.allowComma);
    EXPECT_EQ(end - c.text, c.consumed);
    // EXPECT_DOUBLE_EQ accepts a few units in the last place, which would let the largest finite
    // double pass for infinity, so infinity is compared exactly.
    if (std::isinf(c.expected)) {
      EXPECT_EQ(value, c.expected);
    } else {
      EXPECT_DOUBLE_EQ(value, c.expected);
    }
  }
  const char* end = nullptr;
  // -0 and 0 compare equal, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(fn::parse("-0", &end, false)));
  EXPECT_EQ(fn::parse("12", nullptr, false), 12);  // the end pointer is optional
}

// Within 15 significant digits and a decimal exponent of at most 22 either way the reader is
// exact: the same double strtod gives in the "C" locale.
TEST_P(ValueText, NumberReaderMatchesStrtodWhereBothAreExact) {
  // The seed is fixed and the numbers come straight from the engine, whose sequence the standard
  // defines, so a failing round comes back on each run.
  std::mt19937_64 random(20261216);
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // The process locale may use another separator, so strtod_l gets a "C" locale of its own to read
  // the points.
  locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  ASSERT_NE(c, nullptr);
  for (int round = 0; round < 200000; ++round) {
    // The first digit is 1 to 9, so the number is never zero and the digit count below is its true
    // number of significant digits, 1 to 15.
    std::string digits(1, static_cast<char>('1' + below(9)));
    const int significant = 1 + below(15);
    while (static_cast<int>(digits.size()) < significant)
      digits += static_cast<char>('0' + below(10));
    // Up to three leading zeros, which must not count towards the 15 digits.
    digits.insert(0, std::string(below(4), '0'));
    // Runs from -1 to digits.size(): 0 puts the point before all digits, as in ".5", and the top
    // value puts it after them, as in "5.".
    const int point = below(static_cast<int>(digits.size()) + 2) - 1;  // -1: no point
    const int fraction = point < 0 ? 0 : static_cast<int>(digits.size()) - point;
    // The number equals its digits as an integer times 10^(exponent - fraction): "12.345e5" has
    // fraction 3 and is 12345 * 10^2. Fifteen digits fit a double exactly and so do the powers of
    // ten up to 10^22, so a single multiplication or division gives the correctly rounded result.
    const int exponent = below(45) - 22 + fraction;  // so that exponent - fraction is in +-22
    std::string s = round % 2 ? "-" : "";
    s += point < 0 ? digits : digits.substr(0, point) + "." + digits.substr(point);
    // A zero exponent is written out only in every third round, so numbers without an exponent
    // part are covered as well.
    if (exponent != 0 || round % 3 == 0) s += (round % 5 ? "e" : "E") + std::to_string(exponent);
    // Blanks in front must be skipped and the unit left unread by both readers.
    if (round % 7 == 0) s = " " + s + " Hz";

    const char* end = nullptr;
    const double mine = fn::parse(s.c_str(), &end, false);
    char* theirsEnd = nullptr;
    const double theirs = strtod_l(s.c_str(), &theirsEnd, c);
    // Compares the bits, which asks for the very same double and not just a close one.
    ASSERT_EQ(std::memcmp(&mine, &theirs, sizeof mine), 0) << s << " " << mine << " " << theirs;
    ASSERT_EQ(end, theirsEnd) << s;
  }
  freelocale(c);
}

}  // namespace
