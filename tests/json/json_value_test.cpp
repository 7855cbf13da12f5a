/*
 * Pins down how a JSON value behaves once it exists: lookups, changes, copies, moves and writing.
 * Most tests get a value from parsed, change it through set, push or its public fields, and
 * compare the text from dump. The rule behind many of them is that kind alone decides what is
 * written, while the other fields keep their contents and can come back into view when kind
 * changes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tarn/json.h"

namespace {

using namespace std::string_literals;
using tarn::Json;

// The check does not stop the test, so after a parse failure the caller goes on with a default
// value and its own checks fail as well.
Json parsed(std::string_view text) {
  std::string error;
  std::optional<Json> value = Json::parse(text, &error);
  EXPECT_TRUE(value) << text << ": " << error;
  return value ? std::move(*value) : Json();
}

TEST(JsonValue, LookupsFindTheFirstMemberOfAKey) {
  Json doc = parsed(R"({"a":1,"a":2,"s":"x","s":5,"b":true,"n":null})");
  EXPECT_EQ(doc.number("a", 0), 1);
  EXPECT_EQ(doc.number("s", 7), 7)
      << "the first \"s\" is a string; the later number is not looked at";
  EXPECT_EQ(doc.number("missing", 7), 7);
  EXPECT_EQ(doc.boolean("b", false), true);
  EXPECT_EQ(doc.boolean("a", false), false);
  EXPECT_EQ(doc.string("s", "fallback"), "x");
  EXPECT_EQ(doc.string("b", "fallback"), "fallback");
  // get tells a member holding null from an absent one: the first gives a pointer to a null value,
  // the second a null pointer.
  ASSERT_NE(doc.get("n"), nullptr);
  EXPECT_EQ(doc.get("n")->kind, Json::Kind::Null);
  EXPECT_EQ(doc.get("absent"), nullptr);

  // With duplicate keys only the first is replaced, the same one that lookups find; a key not yet
  // present is added at the end.
  doc.set("a", Json::makeNumber(3));
  EXPECT_EQ(doc.number("a", 0), 3);
  EXPECT_EQ(doc.dump(), R"({"a":3,"a":2,"s":"x","s":5,"b":true,"n":null})");
  doc.set("new", Json::makeString("v"));
  EXPECT_EQ(doc.members.back().first, "new");
}

TEST(JsonValue, ChangingTheKindClearsNothing) {
  Json value = parsed("[1,2]");
  // Setting a member on an array turns it into an object but leaves its two items in place, which
  // is why they reappear below.
  value.set("k", Json::makeBool(true));
  EXPECT_EQ(value.kind, Json::Kind::Object);
  EXPECT_EQ(value.items.size(), 2u) << "items stay, unwritten";
  EXPECT_EQ(value.dump(), R"({"k":true})");

  value.kind = Json::Kind::Array;
  EXPECT_EQ(value.boolean("k", false), true) << "lookups read the members whatever the kind";
  Json& pushed = value.push(Json::makeNumber(3));
  EXPECT_EQ(pushed.numberValue, 3);
  EXPECT_EQ(value.dump(), "[1,2,3]");
  EXPECT_EQ(value.members.size(), 1u);

  value.kind = static_cast<Json::Kind>(9);
  EXPECT_EQ(value.dump(), "null") << "an unknown kind is written as null";
}

TEST(JsonValue, CopiesAreDeepAndMovesEmptyTheSource) {
  Json original = parsed(R"({"list":[1,{"x":"y"}],"s":"text"})");
  Json copy = original;
  copy.set("s", Json::makeString("changed"));
  // Changes a value two containers down, where a copy sharing its inner storage would change the
  // original too.
  copy.members[0].second.items[1].set("x", Json::makeNumber(1));
  EXPECT_EQ(original.dump(), R"({"list":[1,{"x":"y"}],"s":"text"})");
  EXPECT_EQ(copy.dump(), R"({"list":[1,{"x":1}],"s":"changed"})");

  Json source = Json::makeString("moved text");
  // Fills fields that a string does not use, to show that a move carries over the whole value and
  // not just what its kind needs.
  source.boolValue = true;
  source.numberValue = 4;
  source.items.resize(2);
  source.members.emplace_back("k", Json());
  Json target;
  target = std::move(source);
  EXPECT_EQ(target.kind, Json::Kind::String);
  EXPECT_EQ(target.stringValue, "moved text");
  EXPECT_EQ(target.items.size(), 2u);
  EXPECT_EQ(target.members.size(), 1u);
  // The source keeps kind, bool and number; its string, items and members are gone.
  EXPECT_EQ(source.kind, Json::Kind::String);
  EXPECT_TRUE(source.boolValue);
  EXPECT_EQ(source.numberValue, 4);
  EXPECT_TRUE(source.stringValue.empty());
  EXPECT_TRUE(source.items.empty());
  EXPECT_TRUE(source.members.empty());

  // Assigning a value's own descendant to it must not read freed storage.
  Json tree = parsed(R"([[["deep"],2],3])");
  // The source lives inside the value being overwritten, so its content must be secured before the
  // old items are released. The copy leaves [["deep"],2], and the move below leaves ["deep"].
  tree = tree.items[0];
  EXPECT_EQ(tree.dump(), R"([["deep"],2])");
  tree = std::move(tree.items[0]);
  EXPECT_EQ(tree.dump(), R"(["deep"])");
  Json& self = tree;
  // A move normally empties its source; moving a value onto itself must leave it whole.
  tree = std::move(self);
  EXPECT_EQ(tree.dump(), R"(["deep"])");
}

TEST(JsonValue, DumpIndentsByLevel) {
  struct Case {
    std::string text;
    int indent;
    std::string written;
  };
  // With a positive indent, an array holding only numbers, booleans and nulls stays on one line. A
  // string or container among its items puts each item on a line of its own. Empty containers stay
  // closed, and an indent of 0 or less writes compact text without spaces.
  const Case cases[] = {
      {"[1,2,null]", 2, "[1, 2, null]"},
      {"[\"s\"]", 2, "[\n  \"s\"\n]"},
      {"[]", 2, "[]"},
      {"{}", 2, "{}"},
      {"{\"a\":1}", 2, "{\n  \"a\": 1\n}"},
      {"{\"a\":[true,false],\"b\":{\"c\":[[]]}}", 2,
       "{\n  \"a\": [true, false],\n  \"b\": {\n    \"c\": [\n      []\n    ]\n  }\n}"},
      {"[{\"a\":{}},1]", 3, "[\n   {\n      \"a\": {}\n   },\n   1\n]"},
      {"{\"a\":[1,{}]}", 0, "{\"a\":[1,{}]}"},
      {"{ \"a\" : [ 1 , \"x\" ] }", -4, "{\"a\":[1,\"x\"]}"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text).dump(c.indent), c.written) << c.text;

  Json numbers = Json::makeArray();
  // NaN and infinity have no JSON form and are written as null, so they do not survive a round
  // trip; -0 keeps its sign.
  numbers.push(Json::makeNumber(std::numeric_limits<double>::quiet_NaN()));
  numbers.push(Json::makeNumber(std::numeric_limits<double>::infinity()));
  numbers.push(Json::makeNumber(-0.0));
  EXPECT_EQ(numbers.dump(), "[null,null,-0]");
}

TEST(JsonValue, QuoteEscapesOnlyWhatItMust) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"\x01/\x7F", "\"\\u0001/\x7F\""},
      {"\b\f\t\n\r", "\"\\u0008\\u000c\\t\\n\\r\""},
      {"\"\\", "\"\\\"\\\\\""},
      {"a\0b"s, "\"a\\u0000b\""},
      {"\x1F", "\"\\u001f\""},
      {"\xC3\xA9\xFF", "\"\xC3\xA9\xFF\""},  // UTF-8 and stray bytes pass through unchanged
      {"", "\"\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Json::quote(c.text), c.quoted);
    Json value = Json::makeString(c.text);
    EXPECT_EQ(value.dump(), c.quoted);
    Json back = parsed(c.quoted);
    EXPECT_EQ(back.stringValue, c.text);
  }
  Json object;
  // set makes an object of the default value, which was null before.
  object.set("k\"\n", Json());
  EXPECT_EQ(object.dump(), "{\"k\\\"\\n\":null}") << "keys are quoted the same way";
}

}  // namespace
