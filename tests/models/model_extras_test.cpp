// Reading one key of a model's extras text.

#include "tarn/model_extras.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "tarn/json.h"

namespace {

using Numbers = std::vector<double>;

// An unset reading differs from an empty one: an empty array sets numbers to a vector of size 0,
// and a false sets truth to false.
struct Found {
  std::optional<std::string> text;
  std::optional<double> number;
  std::optional<Numbers> numbers;
  std::optional<bool> truth;
};

// Puts the same key to all four readers, so a case checks the reader that should answer and also
// that the other three decline.
Found lookUp(std::string_view extras, std::string_view key) {
  return {tarn::extraString(extras, key), tarn::extraNumber(extras, key),
          tarn::extraNumbers(extras, key), tarn::extraBool(extras, key)};
}

// The depth counts the arrays alone, so nested(2) is [[]]; the object that a case wraps around
// them is not included.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ModelExtras, Lookups) {
  struct Case {
    std::string extras;
    std::string key;
    Found want;
  };
  // The doubled backslash leaves six characters in the text: a JSON escape for a low surrogate
  // with no high one before it.
  const std::string lone = "\\udc00";
  // The wanted values stand in the order text, number, numbers, truth, and {} means that all four
  // stay unset. In the surrogate pair case d83d and de00 give 0x10000 + 0x3d * 0x400 + 0x200 =
  // 0x1F600, which takes four bytes in UTF-8.
  const Case cases[] = {
      {R"({"a":1,"a":2})", "a", {{}, 2.0, {}, {}}},  // the last of equal keys
      {R"({"a":"1"})", "a", {"1", {}, {}, {}}},
      {R"({"a":[]})", "a", {{}, {}, Numbers{}, {}}},
      {R"({"a":[1,-2.5e3, 0]})", "a", {{}, {}, Numbers{1, -2500, 0}, {}}},
      {R"({"a":[1,"x"]})", "a", {}},
      {R"({"a":[1,[2]]})", "a", {}},
      {R"({"a":true})", "a", {{}, {}, {}, true}},
      {R"({"a":false})", "a", {{}, {}, {}, false}},
      {R"({"a":null})", "a", {}},
      {R"({"a":{"b":1}})", "a", {}},
      {R"({"a":{"b":1}})", "b", {}},  // only top-level keys
      {" \t\r\n{ \"a\" \n: 7 , \"b\":8 }trailing junk", "a", {{}, 7.0, {}, {}}},
      {R"({"a":7)", "a", {}},  // no closing brace
      {R"({"a":7,})", "a", {}},
      {R"({"a" 7})", "a", {}},
      {R"({})", "a", {}},
      {R"([1])", "a", {}},
      {"", "a", {}},
      {R"({"b":1})", "a", {}},
      {R"({"a":01})", "a", {}},
      {R"({"\u0061\u0062\u0043":5})", "abC", {{}, 5.0, {}, {}}},
      {R"({"k":"\"\\\/\b\f\n\r\t\x"})", "k", {std::string("\"\\/\b\f\n\r\tx"), {}, {}, {}}},
      {R"({"k":"\u00e9\ud83d\ude00"})", "k", {std::string("\xC3\xA9\xF0\x9F\x98\x80"), {}, {}, {}}},
      // A lone surrogate or a bad hex digit anywhere spoils every lookup of the text.
      {R"({"a":1,"b":")" + lone + R"("})", "a", {}},
      {R"({")" + lone + R"(":1,"a":2})", "a", {}},
      {R"({"a":1,"b":"\ud800x"})", "a", {}},
      {R"({"a":1,"b":"\u00zz"})", "a", {}},
      {R"({"a":1,"b":"\u00)", "a", {}},
      {R"({"a":"x\)", "a", {}},
      {R"({"a":1,"b":)" + nested(65) + "}", "a", {{}, 1.0, {}, {}}},  // innermost at depth 64
      {R"({"a":1,"b":)" + nested(66) + "}", "a", {}},
      {R"({"vowel":0,"tarn_radius":0.25})", "tarn_radius", {{}, 0.25, {}, {}}},
      {R"({"a":1e999})", "a", {}},
  };
  for (const Case& c : cases) {
    Found got = lookUp(c.extras, c.key);
    // EXPECT lets the remaining cases run after a mismatch, and the printed text tells which case
    // failed.
    EXPECT_EQ(got.text, c.want.text) << c.extras;
    EXPECT_EQ(got.number, c.want.number) << c.extras;
    EXPECT_EQ(got.numbers, c.want.numbers) << c.extras;
    EXPECT_EQ(got.truth, c.want.truth) << c.extras;
  }
}

TEST(ModelExtras, NeverReadsPastTheText) {
  // Each text ends exactly where its heap block ends, so a sanitizer build sees any read past it.
  for (std::string text : {R"({"a":fals)", R"({"a":tru)", R"({"a":"\u12)", R"({"a":"\)",
                           R"({"a":[1,)", R"({"a":1)", R"({"a":-)", "{"}) {
    // The block has no terminating zero, unlike the string it is copied from, whose own terminator
    // would hide a read of one byte too many.
    std::unique_ptr<char[]> block(new char[text.size()]);
    std::memcpy(block.get(), text.data(), text.size());
    std::string_view view(block.get(), text.size());
    Found got = lookUp(view, "a");
    // The optionals are tested for presence, not value, so a wrongly found 0 or false fails as
    // well.
    EXPECT_FALSE(got.text || got.number || got.numbers || got.truth) << text;
  }
}

// Random objects with unique keys: each lookup agrees with the JSON value's own reading.
tarn::Json randomValue(std::mt19937& engine, int depth) {
  // Gives 0 to n - 1. n must be at least 1, since 0 - 1 wraps to the largest uint32_t.
  auto below = [&](uint32_t n) {
    return std::uniform_int_distribution<uint32_t>(0, n - 1)(engine);
  };
  // From depth 3 on only the five scalar cases can be drawn, which ends the recursion.
  switch (below(depth > 2 ? 5 : 8)) {
    case 0:
      return tarn::Json();
    case 1:
      return tarn::Json::makeBool(below(2) == 1);
    case 2:
      return tarn::Json::makeNumber(std::uniform_real_distribution<double>(-1e6, 1e6)(engine));
    case 3:
      return tarn::Json::makeNumber(static_cast<double>(below(100)));
    case 4: {
      // Besides plain text these cover the empty string, a two-byte UTF-8 character, and
      // characters that JSON must escape: quote, backslash, newline and control codes.
      static const char* const kTexts[] = {"", "x", "\xC3\xA9", "a\"b\\c\n", "\x01\x1F"};
      return tarn::Json::makeString(kTexts[below(5)]);
    }
    case 5: {
      // A mixed array seldom holds numbers alone, so this case supplies such arrays on purpose,
      // the empty one included.
      tarn::Json array = tarn::Json::makeArray();
      for (uint32_t k = below(4); k > 0; --k) array.push(tarn::Json::makeNumber(below(1000) / 8.0));
      return array;
    }
    case 6: {
      tarn::Json array = tarn::Json::makeArray();
      for (uint32_t k = below(4); k > 0; --k) array.push(randomValue(engine, depth + 1));
      return array;
    }
    default: {
      tarn::Json object = tarn::Json::makeObject();
      // Counting k down keeps the keys distinct, for example k3, k2, k1, as the comparison with
      // the parsed value expects.
      for (uint32_t k = below(4); k > 0; --k)
        object.set("k" + std::to_string(k), randomValue(engine, depth + 1));
      return object;
    }
  }
}

TEST(ModelExtras, AgreesWithTheJsonValue) {
  // The fixed seed repeats the same sequence of objects on every run, so a failing round can be
  // reproduced.
  std::mt19937 engine(5);
  for (int round = 0; round < 2000; ++round) {
    tarn::Json object = tarn::Json::makeObject();
    const int keys = round % 6;
    for (int k = 0; k < keys; ++k) object.set("key" + std::to_string(k), randomValue(engine, 0));
    const std::string text = object.dump(round % 3);
    // The reference is parsed from the same text that the lookups read, so numbers can be compared
    // exactly, whatever digits dump wrote.
    std::optional<tarn::Json> reference = tarn::Json::parse(text);
    ASSERT_TRUE(reference) << text;
    for (int k = 0; k <= keys; ++k) {  // the last key is absent
      const std::string key = "key" + std::to_string(k);
      const tarn::Json* value = reference->get(key);
      Found want;
      if (value && value->kind == tarn::Json::Kind::String) want.text = value->stringValue;
      if (value && value->kind == tarn::Json::Kind::Number) want.number = value->numberValue;
      if (value && value->kind == tarn::Json::Kind::Bool) want.truth = value->boolValue;
      if (value && value->kind == tarn::Json::Kind::Array) {
        Numbers numbers;
        // Starting from true makes an empty array count as an array of numbers, as in the lookup
        // cases. One item of another kind clears it, and the numbers collected so far are dropped.
        bool all = true;
        for (const tarn::Json& item : value->items) {
          all &= item.kind == tarn::Json::Kind::Number;
          numbers.push_back(item.numberValue);
        }
        if (all) want.numbers = numbers;
      }
      Found got = lookUp(text, key);
      // ASSERT ends the test at the first mismatch, since one wrong rule could otherwise fail in
      // many of the 2000 rounds.
      ASSERT_EQ(got.text, want.text) << text << " " << key;
      ASSERT_EQ(got.number, want.number) << text << " " << key;
      ASSERT_EQ(got.numbers, want.numbers) << text << " " << key;
      ASSERT_EQ(got.truth, want.truth) << text << " " << key;
    }
  }
}

}  // namespace
