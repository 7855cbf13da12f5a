/*
 * Checks the number conversions under the JSON code: reading a prefix, a whole text or a JSON
 * number, and writing floats and doubles. Tables hold the hand-picked edge cases, and loops with
 * fixed seeds compare many random values with strtod and snprintf. Results are mostly compared bit
 * by bit, so a lost minus on zero counts as an error. The C library follows the process-wide
 * locale, so the comparisons with it need "C"; the last fixture switches the locale and must put
 * it back.
 */
#include "tarn/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "tarn/json.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Plain == would accept 0.0 for -0.0 and refuse NaN for the same NaN.
bool sameBits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// The C library's reading of a text, in whatever locale is current (the tests run in "C" unless
// they switch).
double strtodC(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// With two zeros this gives 0.001, in general ten to the power of -(zeros + 1). It makes a number
// too small for a double without using an exponent.
std::string tinyDecimal(const char* sign, int zeros) {
  return std::string(sign) + "0." + std::string(zeros, '0') + "1";
}

TEST(NumberText, FromCharsReadsLikeTheCLibraryWithoutItsLeniencies) {
  struct Case {
    std::string text;
    std::errc ec;
    size_t stop;   // where reading stopped
    double value;  // checked on success only
  };
  // A text is read as far as it makes sense: "1e" stops after the 1 because no exponent digits
  // follow. Where nothing can be read the stop is 0, but an out-of-range number is still passed
  // over whole, so "1e999" stops at 5.
  const Case cases[] = {
      {"1", std::errc{}, 1, 1.0},
      {"-2.5e3x", std::errc{}, 6, -2500.0},
      {"2.5abc", std::errc{}, 3, 2.5},
      {"1,5", std::errc{}, 1, 1.0},  // ',' is never a decimal point
      {".5", std::errc{}, 2, 0.5},
      {"1e", std::errc{}, 1, 1.0},
      {"0x1A", std::errc{}, 1, 0.0},  // no hexadecimal: the single digit 0
      {"-0X1p3", std::errc{}, 2, -0.0},
      {"4.9406564584124654e-324", std::errc{}, 23, 4.9406564584124654e-324},  // subnormal: success
      {"INFinity", std::errc{}, 8, kInf},
      {"-inf", std::errc{}, 4, -kInf},
      {"", std::errc::invalid_argument, 0, 0},
      {" 1", std::errc::invalid_argument, 0, 0},
      {"\v1", std::errc::invalid_argument, 0, 0},
      {"+1", std::errc::invalid_argument, 0, 0},
      {"-", std::errc::invalid_argument, 0, 0},
      {"e5", std::errc::invalid_argument, 0, 0},
      {"1e999", std::errc::result_out_of_range, 5, 0},
      {"-1e-999", std::errc::result_out_of_range, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A value that no case expects, so that a write to the output on failure is noticed.
    double out = 42.0;
    const char* first = c.text.data();
    std::from_chars_result r = tarn::fromChars(first, first + c.text.size(), out);
    EXPECT_EQ(r.ec, c.ec);
    EXPECT_EQ(r.ptr - first, static_cast<ptrdiff_t>(c.stop));
    if (c.ec == std::errc{}) {
      EXPECT_TRUE(sameBits(out, c.value)) << out;
    } else {
      EXPECT_EQ(out, 42.0) << "output changed on failure";
    }
  }

  double nan = 0;
  std::string text = "nan";
  EXPECT_EQ(tarn::fromChars(text.data(), text.data() + 3, nan).ec, std::errc{});
  // Kept out of the table because NaN has many bit patterns and the table compares bits.
  EXPECT_TRUE(std::isnan(nan));
}

TEST(NumberText, ParseNumberTakesWholeFiniteTextsAndReadsUnderflowAsZero) {
  struct Case {
    std::string text;
    std::optional<double> value;
  };
  // fromChars gives the same error for too large and too small, so the two must be told apart
  // here: overflow is no number, underflow is a zero with the text's sign. The sign of the
  // exponent cannot decide it, as 1 with 400 zeros and e-10 is still 1e390.
  const Case cases[] = {
      {"0.25", 0.25},
      {"-3", -3.0},
      {"1e400", std::nullopt},
      {"-1e-400", -0.0},
      {"1e-400", 0.0},
      // Too small for a double without an exponent is still a valid number: a signed zero.
      {tinyDecimal("", 400), 0.0},
      {tinyDecimal("-", 400), -0.0},
      // An exponent with a minus does not make an overflow an underflow.
      {"1" + std::string(400, '0') + "e-10", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"1 ", std::nullopt},
      {"1.5x", std::nullopt},
      {"", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    // Shortened because some of the texts are over 400 characters long.
    SCOPED_TRACE(c.text.substr(0, 40));
    std::optional<double> got = tarn::parseNumber(c.text);
    // Stops the case on a mismatch, since both optionals are dereferenced below.
    ASSERT_EQ(got.has_value(), c.value.has_value());
    if (got) {
      EXPECT_TRUE(sameBits(*got, *c.value)) << *got;
    }
  }
}

TEST(NumberText, ReadNumberFollowsTheJsonGrammar) {
  struct Case {
    std::string text;
    size_t start;
    std::optional<double> value;
    size_t end;  // position afterwards (unchanged without a value)
  };
  // Unlike fromChars, an unfinished number is refused whole: "1e" gives nothing here instead of 1.
  // A complete number followed by something else is fine, so "01" gives 0 and ends at 1. The long
  // negative decimal ends at 504: the sign, "0.", 500 zeros and the 1.
  const Case cases[] = {
      {"01", 0, 0.0, 1},
      {"-0", 0, -0.0, 2},
      {"[1.5e3]", 1, 1500.0, 6},
      {"1E+2,", 0, 100.0, 4},
      {"1e-2", 0, 0.01, 4},
      {"123456789012345", 0, 123456789012345.0, 15},
      // 2^53 + 1 rounds to even: the exact integer shortcut must not take over here.
      {"9007199254740993", 0, 9007199254740992.0, 16},
      {"123456789012345678901234567890", 0, 1.2345678901234568e29, 30},
      {"-1e-400", 0, -0.0, 7},
      {tinyDecimal("-", 500), 0, -0.0, 504},
      {"-", 0, std::nullopt, 0},
      {"1.", 0, std::nullopt, 0},
      {"1.e3", 0, std::nullopt, 0},
      {".5", 0, std::nullopt, 0},
      {"+1", 0, std::nullopt, 0},
      {"1e", 0, std::nullopt, 0},
      {"1e+", 0, std::nullopt, 0},
      {"1e400", 0, std::nullopt, 0},
      {"Infinity", 0, std::nullopt, 0},
      {"12", 3, std::nullopt, 3},  // beyond the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    size_t position = c.start;
    std::optional<double> got = tarn::readNumber(c.text, position);
    ASSERT_EQ(got.has_value(), c.value.has_value());
    if (got) {
      EXPECT_TRUE(sameBits(*got, *c.value)) << *got;
    }
    // Checked on failure too, as callers rely on the position staying put when no number was read.
    EXPECT_EQ(position, c.end);
  }
}

TEST(NumberText, ToCharsWritesTheShortestFloatText) {
  struct Case {
    float x;
    const char* text;
  };
  // The shorter of plain and exponent form is expected: 1e+08 beats 100000000, while 16777216
  // beats 1.6777216e+07. Only as many digits appear as are needed to pick out the float, so
  // 0.333333343f needs just eight.
  const Case cases[] = {
      {0.1f, "0.1"},
      {16777216.0f, "16777216"},
      {1000.0f, "1000"},
      {1e8f, "1e+08"},
      {123456.0f, "123456"},
      {-0.0f, "-0"},
      {0.333333343f, "0.33333334"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  for (const Case& c : cases) {
    char text[32];
    std::to_chars_result r = tarn::toChars(text, text + sizeof(text), c.x);
    ASSERT_EQ(r.ec, std::errc{}) << c.text;
    // The text is bounded by the returned end, not by a terminating zero.
    EXPECT_EQ(std::string(text, r.ptr), c.text);
  }

  // "0.125" needs five characters, so two are too few; the returned pointer is then the end of the
  // buffer.
  char small[2];
  std::to_chars_result r = tarn::toChars(small, small + 2, 0.125f);
  EXPECT_EQ(r.ec, std::errc::value_too_large);
  EXPECT_EQ(r.ptr, small + 2);
}

TEST(NumberText, ShortestGivesTheDoubleOfTheShortestFloatText) {
  // A plain cast of 0.1f to double gives about 0.10000000149; going through the shortest text
  // gives the double 0.1 instead.
  EXPECT_EQ(tarn::shortest(0.1f), 0.1);
  EXPECT_EQ(tarn::shortest(16777216.0f), 16777216.0);
  EXPECT_TRUE(sameBits(tarn::shortest(-0.0f), -0.0));
  // NaN and infinity become 0, so this result cannot be told from a real zero.
  EXPECT_EQ(tarn::shortest(std::numeric_limits<float>::quiet_NaN()), 0.0);
  EXPECT_EQ(tarn::shortest(-std::numeric_limits<float>::infinity()), 0.0);

  // Every finite float comes back as itself; random bit patterns cover normals and subnormals.
  std::mt19937 random(7);
  for (int i = 0; i < 200000; ++i) {
    float x = std::bit_cast<float>(static_cast<uint32_t>(random()));
    // Patterns with all exponent bits set are NaN or infinity, which do not come back as
    // themselves.
    if (!std::isfinite(x)) continue;
    double wide = tarn::shortest(x);
    ASSERT_EQ(static_cast<float>(wide), x) << std::bit_cast<uint32_t>(x);
    char text[32];
    std::to_chars_result r = tarn::toChars(text, text + sizeof(text), x);
    // Ties the two functions together: shortest must give exactly what the C library reads from
    // the text of toChars.
    ASSERT_TRUE(sameBits(wide, strtodC(std::string(text, r.ptr))));
  }
}

// The writer's number text as plainly described: "%.9g" for non-whole values that are exactly a
// float, else the first of "%.9g" ... "%.16g" that reads back, else "%.17g".
std::string referenceNumberText(double x) {
  char text[64];
  // The range test must come first, because converting a double outside the float range to float
  // is undefined. It also turns NaN away, as any comparison with NaN is false.
  if (std::fabs(x) <= std::numeric_limits<float>::max() && double(float(x)) == x &&
      std::trunc(x) != x) {
    std::snprintf(text, sizeof(text), "%.9g", x);
    return text;
  }
  // %g drops trailing zeros, so 0.1 is already done at precision 9 and comes out as "0.1", while
  // 0.1 + 0.2 fails up to 16 and needs the 17 digits below.
  for (int precision = 9; precision <= 16; ++precision) {
    std::snprintf(text, sizeof(text), "%.*g", precision, x);
    char* end = nullptr;
    if (std::strtod(text, &end) == x && *end == '\0') return text;
  }
  std::snprintf(text, sizeof(text), "%.17g", x);
  return text;
}

// Goes through a JSON value, so the tests see the text that documents really contain, with null
// for NaN and infinity.
std::string numberText(double x) { return tarn::Json::makeNumber(x).dump(); }

std::vector<double> awkwardDoubles() {
  // Values at the edges of the writer's choices: both zeros, a float carried in a double, whole
  // numbers around nine digits and 2^53, powers of ten near the exponent form, and the largest,
  // smallest and subnormal values.
  return {0.0,
          -0.0,
          0.1,
          0.1 + 0.2,
          1.0 / 3.0,
          double(0.1f),
          123456789.0,
          999999999.0,
          1e9,
          12345678900.0,
          9007199254740993.0,
          1e300 * 10,
          std::numeric_limits<double>::max(),
          -std::numeric_limits<double>::max(),
          std::numeric_limits<double>::min(),
          std::numeric_limits<double>::denorm_min(),
          -std::numeric_limits<double>::denorm_min(),
          2.2250738585072009e-308,  // largest subnormal
          double(std::numeric_limits<float>::max()),
          double(std::numeric_limits<float>::denorm_min()),
          5e-324 * 3,
          0.000001,
          1e21,
          1e22,
          1e23,
          -1.5e-7};
}

TEST(NumberText, WrittenDoublesReadBackExactly) {
  // A failed ASSERT only leaves this lambda, so the remaining values are still checked.
  auto check = [](double x) {
    std::string text = numberText(x);
    ASSERT_EQ(text, referenceNumberText(x)) << std::bit_cast<uint64_t>(x);
    std::optional<tarn::Json> back = tarn::Json::parse(text);
    ASSERT_TRUE(back) << text;
    // The same condition as in referenceNumberText. Here the double may change: double(0.1f) is
    // written as 0.100000001, which reads as another double but as the same float, since nine
    // digits identify any float.
    if (std::fabs(x) <= std::numeric_limits<float>::max() && double(float(x)) == x &&
        std::trunc(x) != x) {
      // Written at float precision by design: it comes back as the same float.
      ASSERT_EQ(float(back->numberValue), float(x)) << text;
      return;
    }
    ASSERT_TRUE(sameBits(back->numberValue, x)) << text;
    // The same double as the C library's 17-digit text read back.
    char full[64];
    std::snprintf(full, sizeof(full), "%.17g", x);
    ASSERT_TRUE(sameBits(back->numberValue, strtodC(full))) << text << " vs " << full;
  };
  for (double x : awkwardDoubles()) check(x);

  std::mt19937_64 random(11);
  for (int i = 0; i < 50000; ++i) {
    // Random bits spread evenly over all exponents, so very large and very small values are
    // common; NaN and infinity are left out because they are written as null.
    double x = std::bit_cast<double>(random());
    if (std::isfinite(x)) check(x);
    // Shifting by 11 leaves 53 bits, which a double holds exactly; scaling by up to 2^-1099 then
    // reaches below the smallest normal value and sometimes down to zero.
    check(std::ldexp(double(random() >> 11), -int(random() % 1100)));  // subnormals, small values
    // The shift by 0 to 63 gives whole numbers of every width, negative ones included, where
    // unshifted draws would nearly all be huge.
    check(double(int64_t(random()) >> (random() % 64)));               // whole numbers
    // Values from 0 to 99.999 rounded to float, most of them not whole, so they take the
    // nine-digit branch that random bits almost never reach.
    check(double(float(double(random() % 100000) / 1000.0)));          // floats carried in doubles
  }

  EXPECT_EQ(numberText(0.1), "0.1");
  EXPECT_EQ(numberText(3.0), "3");
  EXPECT_EQ(numberText(double(0.1f)), "0.100000001");
  EXPECT_EQ(numberText(-0.0), "-0");
  EXPECT_EQ(numberText(kNaN), "null");
  EXPECT_EQ(numberText(-kInf), "null");
}

TEST(NumberText, ReadingAgreesWithTheCLibrary) {
  std::mt19937 random(5);
  auto digits = [&](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += char('0' + random() % 10);
    return text;
  };
  for (int i = 0; i < 100000; ++i) {
    std::string text = random() % 4 == 0 ? "-" : "";
    std::string integer = digits(1 + random() % 25);
    // A leading zero replaces the whole integer part, since readNumber would stop after the 0 and
    // the position check below would fail.
    text += integer[0] == '0' ? "0" : integer;
    if (random() % 2) text += "." + digits(1 + random() % 25);
    if (random() % 2)
      text += (random() % 2 ? "e" : "E") + std::string(random() % 2 ? "-" : "") +
              std::to_string(random() % 330);
    double expected = strtodC(text);
    size_t position = 0;
    std::optional<double> got = tarn::readNumber(text, position);
    std::optional<double> whole = tarn::parseNumber(text);
    // The text holds only digits, a point and an exponent, so an infinity here can only mean
    // overflow. Underflow is not skipped: the zero or subnormal from strtod must be matched, sign
    // included.
    if (std::isinf(expected)) {  // too large: no number
      ASSERT_FALSE(got) << text;
      ASSERT_FALSE(whole) << text;
      continue;
    }
    ASSERT_TRUE(got && sameBits(*got, expected)) << text;
    // Each text is one complete JSON number, so nothing may be left over.
    ASSERT_EQ(position, text.size());
    ASSERT_TRUE(whole && sameBits(*whole, expected)) << text;
  }
}

// Under a locale whose decimal point is not '.', the C library's own formatting changes; the
// number text must not.
class NumberTextUnderLocale : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Copied into a string because a later setlocale call may overwrite the text it points to. It
    // is saved before the switch so that it also holds the right name when the test is skipped.
    saved_ = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, GetParam()))
      GTEST_SKIP() << "locale " << GetParam() << " is not installed (tools/setup adds it)";
  }
  // The locale belongs to the whole process; left switched, it would upset the strtod comparisons
  // of tests run afterwards. Google Test calls this after a skip in SetUp as well.
  void TearDown() override { std::setlocale(LC_ALL, saved_.c_str()); }
  std::string saved_;
};

TEST_P(NumberTextUnderLocale, TextsKeepTheDecimalPoint) {
  char native[32];
  std::snprintf(native, sizeof(native), "%g", 1.5);
  // Makes sure the switch took effect; otherwise the checks below would pass without testing
  // anything.
  ASSERT_STRNE(native, "1.5") << "the locale does not change the C library's decimal point";

  EXPECT_EQ(tarn::parseNumber("1.5"), 1.5);
  // The comma stays refused even where the locale uses it as its decimal point.
  EXPECT_EQ(tarn::parseNumber("1,5"), std::nullopt);
  double out = 0;
  std::string text = "2.25";
  // The end is checked as well as the value: a reader following the locale would stop at the
  // point, after one character.
  EXPECT_EQ(tarn::fromChars(text.data(), text.data() + text.size(), out).ptr, text.data() + 4);
  EXPECT_EQ(out, 2.25);
  char written[32];
  std::to_chars_result r = tarn::toChars(written, written + sizeof(written), 0.1f);
  EXPECT_EQ(std::string(written, r.ptr), "0.1");
  EXPECT_EQ(tarn::shortest(0.1f), 0.1);

  std::optional<tarn::Json> doc = tarn::Json::parse("[1.5, -2.5e-3, 0.1]");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->dump(), "[1.5,-0.0025,0.1]");
  EXPECT_EQ(doc->dump(2), "[1.5, -0.0025, 0.1]");

  std::mt19937_64 random(3);
  for (int i = 0; i < 20000; ++i) {
    double x = std::bit_cast<double>(random());
    if (!std::isfinite(x)) continue;
    // Written and read with our own functions only, as strtod would expect the locale's decimal
    // point here. Exact bits can be demanded because a random double is practically never exactly
    // a float, the case written with just nine digits.
    std::optional<tarn::Json> back = tarn::Json::parse(numberText(x));
    ASSERT_TRUE(back && sameBits(back->numberValue, x)) << numberText(x);
  }
}

// The Arabic decimal separator takes two bytes in UTF-8, so code that swaps a single character for
// '.' would pass with the comma and fail here.
INSTANTIATE_TEST_SUITE_P(CommaAndArabicDecimalPoint, NumberTextUnderLocale,
                         testing::Values("de_DE.UTF-8", "ps_AF.UTF-8"));

}  // namespace
