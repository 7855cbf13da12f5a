#pragma once
// The engine's JSON value: a plain, copyable tree with a strict parser and a writer.
//
//   std::string error;
//   std::optional<tarn::Json> doc = tarn::Json::parse(text, &error);  // error: "Expected } at 17"
//   double gain = doc->number("gain", 1.0);
//
//   tarn::Json reply;
//   reply.set("name", tarn::Json::makeString("Vowel"));
//   reply.set("steps", tarn::Json::makeArray()).push(tarn::Json::makeNumber(3));
//   std::string text = reply.dump(2);
//
// Objects are ordered lists of members, not maps: the parser keeps the text's order and duplicate
// keys, the writer writes the members in order, and lookups find the first member with a key.
// Every member of the struct is always present; `kind` says which of them carry the value, and
// changing the kind clears nothing. Numbers are read and written with '.' whatever the locale.
//
// Nesting deeper than 64 levels below the top value is refused by the parser, so parsing never
// recurses without bound; a value tree built by hand is copied, written and destroyed recursively.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn {

struct Json {
  enum class Kind : int32_t { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

  Kind kind = Kind::Null;
  bool boolValue = false;
  double numberValue = 0.0;
  std::string stringValue;  // UTF-8 as received; may hold NUL bytes
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;  // in insertion order, duplicates allowed

  Json() = default;
  Json(const Json& other) = default;
  Json& operator=(const Json& other);
  // Moving takes the string, items and members and leaves the source with none of them; the
  // source keeps its kind, bool and number.
  Json(Json&& other) noexcept;
  Json& operator=(Json&& other) noexcept;
  ~Json() = default;

  static Json makeBool(bool value);
  static Json makeNumber(double value);
  static Json makeString(std::string value);
  static Json makeArray();
  static Json makeObject();

  // The value of `text`, or nothing. When `error` is given it is always assigned: empty after a
  // success, else the first fault and its byte offset ("Expected ] at 3").
  static std::optional<Json> parse(std::string_view text, std::string* error = nullptr);

  // The JSON text of the value. `indent` spaces per level (below 0 counts as 0); 0 gives the
  // compact form without any white space. NaN and the infinities are written as null.
  std::string dump(int indent = 0) const;

  // The first member with `key`, whatever this value's kind, or null.
  const Json* get(std::string_view key) const;
  // The first member with `key` when it has the asked kind, else `fallback`. Later members with
  // the same key are never looked at.
  double number(std::string_view key, double fallback) const;
  bool boolean(std::string_view key, bool fallback) const;
  std::string string(std::string_view key, std::string_view fallback) const;

  // Makes this an object and stores `value` under `key`, in place of the first member with that
  // key or appended after the others. Returns the stored value.
  Json& set(std::string_view key, Json value);
  // Makes this an array and appends `value`. Returns the stored element.
  Json& push(Json value);

  // `text` as a JSON string literal, quotes included. Bytes from 0x20 up are kept as they are
  // (UTF-8 is passed through unchecked); control bytes, '"' and '\' are escaped.
  static std::string quote(std::string_view text);
};

}  // namespace tarn
