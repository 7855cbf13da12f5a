// The parser against the RFC 8259 grammar, after the JSONTestSuite idea: texts that must be
// accepted, texts that must be refused (with the exact first fault and its byte offset), and the
// implementation-defined cases with the choices this parser makes.

#include <gtest/gtest.h>

#include <string>

#include "tarn/json.h"

namespace {

using namespace std::string_literals;
using tarn::Json;

// Repeats open and close around inner: depth 2 with "[", "1", "]" gives "[[1]]". An empty close
// leaves the text unfinished, which the nesting test uses.
std::string nested(int depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(JsonParse, AcceptsValidTexts) {
  struct Case {
    std::string text;
    std::string compact;  // the parsed value written back
  };
  // The compact text also shows what happens to numbers: -3e2 comes back as -300, 1e-400
  // underflows to 0, and the thirty-digit integer is rounded to the nearest double and written
  // with 17 digits.
  const Case cases[] = {
      {"[]", "[]"},
      {"{}", "{}"},
      {" \t\r\n[ ] \t\r\n", "[]"},
      {"0", "0"},
      {"-0", "-0"},
      {"-0.0e+0", "-0"},
      {"true", "true"},
      {" true ", "true"},
      {"null", "null"},
      {"\"\"", "\"\""},
      {"[1,2.5,-3e2,1E-2,0.5e+1,1e-400,123456789012345678901234567890]",
       "[1,2.5,-300,0.01,5,0,1.2345678901234568e+29]"},
      {"[true,false,null,[],{},\"x\"]", "[true,false,null,[],{},\"x\"]"},
      {"{\"a\":{\"b\":[{\"c\":null}]},\"\":0}", "{\"a\":{\"b\":[{\"c\":null}]},\"\":0}"},
      {R"({ "a" : 1 , "b" : [ 1 , 2 ] })", R"({"a":1,"b":[1,2]})"},
      // every escape; '/' and the \u escapes of printable characters come back unescaped
      {R"("\" \\ \/ \b \f \n \r \t \u0041 \u00e9 \u20ac \ud83d\ude00")",
       "\"\\\" \\\\ / \\u0008 \\u000c \\n \\r \\t A \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {R"("\uD834\uDD1E")", "\"\xF0\x9D\x84\x9E\""},
      {R"("\u0000")", R"("\u0000")"},
      // raw UTF-8 and DEL pass through
      {"\"\xE6\x97\xA5\xE6\x9C\xAC \x7F\"", "\"\xE6\x97\xA5\xE6\x9C\xAC \x7F\""},
  };
  for (const Case& c : cases) {
    // Starts non-empty so that the check below can tell a cleared string from an untouched one.
    std::string error = "stale";
    std::optional<Json> value = Json::parse(c.text, &error);
    ASSERT_TRUE(value) << c.text << ": " << error;
    EXPECT_EQ(error, "") << "a success clears the error";
    EXPECT_EQ(value->dump(), c.compact) << c.text;
  }
}

TEST(JsonParse, RefusesInvalidTextsWithTheFirstFault) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "Unexpected end at 0"},
      {"  ", "Unexpected end at 2"},
      {"[", "Unexpected end at 1"},
      {"{\"a\":", "Unexpected end at 5"},
      {"[1,]", "Expected a value at 3"},
      {"[1,,2]", "Expected a value at 3"},
      {"[1 2]", "Expected ] at 3"},
      {"[1", "Expected ] at 2"},
      {"[truex]", "Expected ] at 5"},
      {"[1]]", "Trailing characters at 3"},
      {"{\"a\" 1}", "Expected a member at 5"},
      {"{\"a\":1 \"b\":2}", "Expected } at 7"},
      {"{\"a\":1,}", "Expected a string at 7"},
      {"{,}", "Expected a string at 1"},
      {"{a:1}", "Expected a string at 1"},
      {"{'a':1}", "Expected a string at 1"},
      {"{1:1}", "Expected a string at 1"},
      {"{\"a\":1", "Expected } at 6"},
      {"truex", "Trailing characters at 4"},
      {"tru", "Expected a value at 0"},
      {"True", "Expected a value at 0"},
      {"nul", "Expected a value at 0"},
      {"01", "Trailing characters at 1"},
      {"-", "Expected a value at 0"},
      {"1.", "Expected a value at 0"},
      {".5", "Expected a value at 0"},
      {"+1", "Expected a value at 0"},
      {"1e400", "Expected a value at 0"},
      {"[-1e999]", "Expected a value at 1"},
      {"NaN", "Expected a value at 0"},
      {"Infinity", "Expected a value at 0"},
      {"-Infinity", "Expected a value at 0"},
      {"0x10", "Trailing characters at 1"},
      {"['a']", "Expected a value at 1"},
      {"[1] /* comment */", "Trailing characters at 4"},
      {"1 2", "Trailing characters at 2"},
      // white space is space, tab, line feed and carriage return only
      {"\f[]", "Expected a value at 0"},
      {"[\v1]", "Expected a value at 1"},
      {"\xC2\xA0[]", "Expected a value at 0"},
      // a byte order mark is not white space
      {"\xEF\xBB\xBF[]", "Expected a value at 0"},
      {"[]\0"s, "Trailing characters at 2"},
      {"\"a\tb\"", "Control character in string at 2"},
      {"\"a\0b\""s, "Control character in string at 2"},
      {"\"a\nb\"", "Control character in string at 2"},
      {"\"abc", "Unterminated string at 4"},
      {"\"abc\\", "Unterminated string at 5"},
      {"\"\\x41\"", "Bad escape at 2"},
      {"\"\\U0041\"", "Bad escape at 2"},
      {"\"\\u00g1\"", "Bad escape at 5"},
      {"\"\\u00\"", "Bad escape at 5"},
      {"\"\\u00", "Short escape at 5"},
      {"\"\\ud83d\"", "Lone surrogate at 7"},
      {"\"\\ud83dx\"", "Lone surrogate at 7"},
      {"\"\\ude00\"", "Lone surrogate at 7"},
      {"\"\\ud83d\\u0041\"", "Bad surrogate pair at 13"},
      {"\"\\ud83d\\ud83d\"", "Bad surrogate pair at 13"},
      {"\"\\ud83d\\u", "Short escape at 9"},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<Json> value = Json::parse(c.text, &error);
    EXPECT_FALSE(value) << c.text;
    // The whole message is compared, so changing the wording or the offset of a fault breaks these
    // cases.
    EXPECT_EQ(error, c.error) << c.text;
  }
  EXPECT_FALSE(Json::parse("[1,]")) << "the error string is optional";
}

TEST(JsonParse, NestingIsBoundedAt64LevelsBelowTheTop) {
  std::string error;
  // The outermost array is level 0, so 65 brackets put the innermost at level 64, the last one
  // allowed.
  std::optional<Json> deepest = Json::parse(nested(65, "[", "", "]"), &error);
  ASSERT_TRUE(deepest) << error;
  const Json* inner = &*deepest;
  int levels = 1;
  // Follows the first item down until an empty array; counting starts at 1 for the outermost, so
  // 64 steps make 65.
  for (; !inner->items.empty(); inner = &inner->items[0]) ++levels;
  EXPECT_EQ(levels, 65);
  // Scalars count as a level too. Here 63 objects fill levels 0 to 62, the array is at 63 and its
  // 1 at 64, which still passes.
  EXPECT_TRUE(Json::parse(nested(63, "{\"k\":", "[1]", "}")));
  EXPECT_FALSE(Json::parse(nested(64, "{\"k\":", "[1]", "}"), &error));
  // One more object moves the 1 to level 65. It stands after 64 openings of five bytes and one
  // bracket: 64 * 5 + 1 = 321.
  EXPECT_EQ(error, "Nested too deeply at 321");

  EXPECT_FALSE(Json::parse(nested(66, "[", "", "]"), &error));
  EXPECT_EQ(error, "Nested too deeply at 65");

  // Far deeper texts are refused at the same depth, without recursing into them.
  const std::string huge[] = {nested(100000, "[", "", "]"), nested(100000, "[", "", ""),
                              nested(100000, "{\"a\":", "0", "}"), nested(100000, "[ ", "", "")};
  // In each text the fault is the value after 65 openings: 65 * 1, 65 * 5 for {"a": and 65 * 2 for
  // "[ ". The unclosed texts give the same fault as the closed one, so depth is checked before the
  // missing end is reached.
  const std::string where[] = {"at 65", "at 65", "at 325", "at 130"};
  for (size_t i = 0; i < std::size(huge); ++i) {
    EXPECT_FALSE(Json::parse(huge[i], &error));
    EXPECT_EQ(error, "Nested too deeply " + where[i]);
  }
}

TEST(JsonParse, KeepsDuplicateKeysAndMemberOrder) {
  std::optional<Json> doc = Json::parse(R"({"z":0,"a":1,"m":null,"a":2})");
  ASSERT_TRUE(doc);
  // Parsing neither merges nor sorts members: both "a" entries stay, each in its place, and are
  // written back that way.
  ASSERT_EQ(doc->members.size(), 4u);
  EXPECT_EQ(doc->members[0].first, "z");
  EXPECT_EQ(doc->members[3].first, "a");
  EXPECT_EQ(doc->members[3].second.numberValue, 2.0);
  EXPECT_EQ(doc->dump(), R"({"z":0,"a":1,"m":null,"a":2})");

  // Keys are exact byte strings: escapes are resolved before comparing, nothing else.
  std::optional<Json> keys = Json::parse(R"({"\u0061":1,"A":2,"a\u0000":3})");
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->number("a", 0), 1);
  EXPECT_EQ(keys->number("A", 0), 2);
  // The s suffix keeps the zero byte in the key. A plain literal would end at it, look up "a" and
  // find 1.
  EXPECT_EQ(keys->number("a\0"s, 0), 3);
}

}  // namespace
