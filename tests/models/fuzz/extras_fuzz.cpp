// libFuzzer target for the four extras lookups. The input is a key, a zero byte, then the text.
// Where tarn::Json reads the text as an object with unique keys, every lookup must agree with it.

#include <cstdint>
#include <set>
#include <string_view>

#include "tarn/json.h"
#include "tarn/model_extras.h"
#include "tests/models/fuzz/fuzz_check.h"

namespace {

// Uses the tree built by tarn::Json as the reference for the four lookups. The entry point splits
// the input and calls every lookup once with the results dropped, then goes on to agree only if
// the text parses as an object without repeated keys. There agree demands that the lookup matching
// the value's kind returns that value and that the others return nothing. A null value stands for
// an absent key, so all four must then be empty.
void agree(std::string_view text, const std::string& key, const tarn::Json* value) {
  using Kind = tarn::Json::Kind;
  std::optional<std::string> s = tarn::extraString(text, key);
  std::optional<double> n = tarn::extraNumber(text, key);
  std::optional<std::vector<double>> list = tarn::extraNumbers(text, key);
  std::optional<bool> b = tarn::extraBool(text, key);
  const bool isString = value && value->kind == Kind::String;
  modelfuzz::require(s.has_value() == isString && (!isString || *s == value->stringValue), "extras",
                     "string");
  const bool isNumber = value && value->kind == Kind::Number;
  // The comparison is exact, so both readers must turn the same literal into the same double.
  modelfuzz::require(n.has_value() == isNumber && (!isNumber || *n == value->numberValue), "extras",
                     "number");
  const bool isBool = value && value->kind == Kind::Bool;
  modelfuzz::require(b.has_value() == isBool && (!isBool || *b == value->boolValue), "extras",
                     "bool");
  // An empty array keeps this true, so [] must give a present but empty list. In [1,"a"] the
  // second item clears it, and the lookup must then give no list rather than just the 1.
  bool numbers = value && value->kind == Kind::Array;
  std::vector<double> want;
  if (numbers)
    for (const tarn::Json& item : value->items) {
      numbers &= item.kind == Kind::Number;
      want.push_back(item.numberValue);
    }
  modelfuzz::require(list.has_value() == numbers && (!numbers || *list == want), "extras",
                     "numbers");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string key(split == std::string_view::npos ? std::string_view()
                                                        : input.substr(0, split));
  const std::string_view text = split == std::string_view::npos ? input : input.substr(split + 1);
  // These calls come before the parse, so the lookups also run on text that tarn::Json rejects.
  tarn::extraString(text, key);
  tarn::extraNumber(text, key);
  tarn::extraNumbers(text, key);
  tarn::extraBool(text, key);

  std::optional<tarn::Json> json = tarn::Json::parse(text);
  if (!json || json->kind != tarn::Json::Kind::Object) return 0;
  std::set<std::string> keys;
  for (const auto& member : json->members)
    if (!keys.insert(member.first).second) return 0;  // duplicates differ on purpose
  agree(text, key, json->get(key));
  // Looking up each member's own key tests real hits even when the key from the input matches
  // none.
  for (const auto& member : json->members) agree(text, member.first, &member.second);
  return 0;
}
