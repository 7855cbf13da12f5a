// Differential checks against nlohmann-json: randomly generated texts (every escape, surrogate
// pairs, raw UTF-8, numbers in every form, white space everywhere) must give the same values in
// both parsers, and what each side writes must read back as the same values on the other side.

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "tarn/json.h"
#include "tarn/utf8.h"

namespace {

using tarn::Json;
using Reference = nlohmann::ordered_json;

// Every choice comes from one random stream, so a seed fixes the whole sequence of texts, and
// adding, removing or reordering a draw changes all the texts after it. The methods append to a
// shared string and write only what the JSON grammar allows, because the test treats a refusal by
// either parser as a failure.
class TextGenerator {
 public:
  explicit TextGenerator(uint32_t seed) : random_(seed) {}

  std::string document() {
    std::string text;
    value(text, 0);
    space(text);
    return text;
  }

 private:
  // A draw from 0 to n - 1; n must not be 0, as it is the divisor.
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(random_() % n); }

  void space(std::string& out) {
    static constexpr char kSpace[] = {' ', '\t', '\n', '\r'};
    // Counting down to 2 rather than 1 makes half the calls add nothing: draws of 0 and 1 give no
    // white space, 2 gives one character, 3 gives two.
    for (uint32_t i = below(4); i > 1; --i) out += kSpace[below(4)];
  }

  void digits(std::string& out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) out += static_cast<char>('0' + below(10));
  }

  void number(std::string& out) {
    if (below(4) == 0) out += '-';
    // JSON forbids leading zeros, so an integer part starting with 0 is that single digit; the
    // other branch starts with 1 to 9 and has at most 20 digits.
    if (below(5) == 0) {
      out += '0';
    } else {
      out += static_cast<char>('1' + below(9));
      digits(out, below(20));
    }
    if (below(2)) {
      out += '.';
      // The 1 + keeps at least one digit after the point, without which the text would not be
      // JSON.
      digits(out, 1 + below(20));
    }
    if (below(3) == 0) {
      out += below(2) ? 'e' : 'E';
      uint32_t sign = below(3);
      if (sign) out += sign == 1 ? '+' : '-';
      // The limits differ because overflow is refused while underflow is not. An integer part
      // below 1e20 with an exponent of at most 279 stays below 1e299, well inside a double; a
      // negative exponent may reach -339, which takes in subnormals and zero.
      out += std::to_string(below(sign == 2 ? 340 : 280));
    }
  }

  void hex4(std::string& out, uint32_t unit) {
    const char* digits = below(2) ? "0123456789abcdef" : "0123456789ABCDEF";
    out += "\\u";
    // Takes the highest four bits first: 0x20AC gives 2, 0, a, c at shifts 12, 8, 4 and 0.
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
  }

  uint32_t codePoint() {
    for (;;) {
      // A third of the draws are ASCII, which a draw over the full range would hardly ever give.
      // Surrogates are drawn again, since one on its own is not a character and would be refused.
      uint32_t code = below(3) == 0 ? below(0x80) : below(0x110000);
      if (code < 0xD800 || code > 0xDFFF) return code;
    }
  }

  void string(std::string& out) {
    out += '"';
    for (uint32_t n = below(12); n > 0; --n) {
      // Cases 3, 4 and 5 share the default, so about half the pieces are plain printable
      // characters.
      switch (below(6)) {
        case 0: {
          static constexpr const char* kEscapes[] = {"\\\"", "\\\\", "\\/", "\\b",
                                                     "\\f",  "\\n",  "\\r", "\\t"};
          out += kEscapes[below(8)];
          break;
        }
        case 1: {
          uint32_t code = codePoint();
          if (code < 0x10000) {
            hex4(out, code);
          } else {
            // Above 0xFFFF a character needs two units, high ten bits first. U+1F600 leaves
            // 0xF600, whose upper part 0x3D gives D83D and whose lower part 0x200 gives DE00.
            hex4(out, 0xD800 + ((code - 0x10000) >> 10));
            hex4(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
          }
          break;
        }
        case 2: {
          uint32_t code = codePoint();
          // Control characters, quotes and backslashes may not stand raw in a string, so such a
          // draw adds nothing.
          if (code >= 0x20 && code != '"' && code != '\\') tarn::appendUtf8(out, code);
          break;
        }
        default: {
          char c = static_cast<char>(' ' + below(95));
          out += c == '"' || c == '\\' ? 'q' : c;
        }
      }
    }
    out += '"';
  }

  void value(std::string& out, int depth) {
    space(out);
    // From depth 6 on only picks 0 to 5 remain, which are all scalars. This ends the recursion and
    // keeps containers at most six levels deep.
    uint32_t pick = below(depth < 6 ? 9 : 6);
    switch (pick) {
      case 0:
        out += "null";
        break;
      case 1:
        out += below(2) ? "true" : "false";
        break;
      case 2:
      case 3:
        number(out);
        break;
      case 4:
      case 5:
        string(out);
        break;
      case 6:
      case 7: {
        out += '[';
        uint32_t count = below(6);
        for (uint32_t i = 0; i < count; ++i) {
          if (i) out += ',';
          value(out, depth + 1);
          space(out);
        }
        // A filled array already has its white space after the last value; this gives "[ ]" its
        // turn too.
        if (!count) space(out);
        out += ']';
        break;
      }
      default: {
        out += '{';
        uint32_t count = below(6);
        for (uint32_t i = 0; i < count; ++i) {
          if (i) out += ',';
          space(out);
          // Unique keys: the reference keeps one member per key.
          out += "\"k" + std::to_string(i) + "\"";
          space(out);
          out += ':';
          value(out, depth + 1);
          space(out);
        }
        if (!count) space(out);
        out += '}';
      }
    }
  }

  std::mt19937 random_;
};

// Compares values; numbers by value (the reference keeps whole numbers as integers, -0 as 0).
::testing::AssertionResult same(const Json& ours, const Reference& theirs,
                                const std::string& path = "$") {
  auto differ = [&](const char* what) {
    return ::testing::AssertionFailure() << what << " differ at " << path;
  };
  switch (ours.kind) {
    case Json::Kind::Null:
      if (!theirs.is_null()) return differ("kinds");
      break;
    case Json::Kind::Bool:
      if (!theirs.is_boolean() || theirs.get<bool>() != ours.boolValue) return differ("booleans");
      break;
    case Json::Kind::Number:
      if (!theirs.is_number() || theirs.get<double>() != ours.numberValue) {
        return differ("numbers") << ": " << ours.numberValue << " vs " << theirs.dump();
      }
      break;
    case Json::Kind::String:
      if (!theirs.is_string() || theirs.get_ref<const std::string&>() != ours.stringValue)
        return differ("strings");
      break;
    case Json::Kind::Array:
      if (!theirs.is_array() || theirs.size() != ours.items.size()) return differ("arrays");
      for (size_t i = 0; i < ours.items.size(); ++i) {
        // The path grows on the way down, so a failure deep inside names its place, such as
        // $[2].k1.
        auto inner = same(ours.items[i], theirs[i], path + "[" + std::to_string(i) + "]");
        if (!inner) return inner;
      }
      break;
    case Json::Kind::Object: {
      if (!theirs.is_object() || theirs.size() != ours.members.size()) return differ("objects");
      size_t i = 0;
      // The ordered reference keeps members as they were inserted, so index i can walk ours in
      // step, and a changed member order shows up as differing keys. The size check above keeps i
      // in range.
      for (const auto& [key, value] : theirs.items()) {
        if (key != ours.members[i].first) return differ("keys");
        auto inner = same(ours.members[i].second, value, path + "." + key);
        if (!inner) return inner;
        ++i;
      }
      break;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(JsonDifferential, GeneratedTextsAgreeWithTheReference) {
  TextGenerator generate(2024);
  for (int i = 0; i < 10000; ++i) {
    std::string text = generate.document();
    SCOPED_TRACE(text);
    std::string error;
    std::optional<Json> ours = Json::parse(text, &error);
    ASSERT_TRUE(ours) << error;
    // The reference throws on invalid JSON, so a generator mistake fails the test here instead of
    // passing unnoticed.
    Reference theirs = Reference::parse(text);
    ASSERT_TRUE(same(*ours, theirs));

    // What we write, the reference reads as the same values, at any indent.
    for (int indent : {0, 2}) {
      std::string written = ours->dump(indent);
      ASSERT_TRUE(same(*ours, Reference::parse(written))) << written;
      std::optional<Json> again = Json::parse(written);
      ASSERT_TRUE(again);
      EXPECT_EQ(again->dump(indent), written) << "writing is stable";
    }

    // What the reference writes (its own number and escape choices), we read the same.
    std::optional<Json> fromReference = Json::parse(theirs.dump(), &error);
    ASSERT_TRUE(fromReference) << error;
    // Compared with the reference's own value rather than with ours, so this checks only our
    // reading of its text.
    ASSERT_TRUE(same(*fromReference, theirs));
  }
}

}  // namespace
