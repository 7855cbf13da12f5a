/*
 * A recursive-descent parser turns text into a tree of Json values, and a recursive writer turns a
 * tree back into text. Both find the bytes of a string that need an escape with the same scan. The
 * parser keeps one position and the first fault, and gathers the children of open containers on
 * two shared stacks, so each container must cut its stack back to where it found it. Numbers are
 * written so that finite doubles read back exactly.
 */
#include "tarn/json.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

#include "tarn/number_text.h"
#include "tarn/utf8.h"

namespace tarn {

// [SECTION] value
// [SECTION] parser
// [SECTION] writer

// ---------------------------------------------------------------------------------------------
// [SECTION] value

Json::Json(Json&& other) noexcept
    : kind(other.kind),
      boolValue(other.boolValue),
      numberValue(other.numberValue),
      stringValue(std::move(other.stringValue)),
      items(std::move(other.items)),
      members(std::move(other.members)) {
  // A moved-from string may still hold text, while moved-from vectors are empty; clearing it makes
  // the state definite. `other` keeps its kind and scalar values.
  other.stringValue.clear();
}

Json& Json::operator=(Json&& other) noexcept {
  if (this == &other) return *this;
  // `other` may live inside this value's own items or members, which the assignments below free:
  // take everything out of it first.
  Kind takenKind = other.kind;
  bool takenBool = other.boolValue;
  double takenNumber = other.numberValue;
  std::string takenString = std::move(other.stringValue);
  std::vector<Json> takenItems = std::move(other.items);
  std::vector<std::pair<std::string, Json>> takenMembers = std::move(other.members);
  // The last use of `other`: the assignments below may destroy it.
  other.stringValue.clear();
  kind = takenKind;
  boolValue = takenBool;
  numberValue = takenNumber;
  stringValue = std::move(takenString);
  items = std::move(takenItems);
  members = std::move(takenMembers);
  return *this;
}

Json& Json::operator=(const Json& other) {
  // The copy is complete before anything here is replaced, so `other` may be a child of this
  // value, and a failed allocation leaves this value as it was.
  if (this != &other) *this = Json(other);
  return *this;
}

Json Json::makeBool(bool value) {
  Json json;
  json.kind = Kind::Bool;
  json.boolValue = value;
  return json;
}

Json Json::makeNumber(double value) {
  Json json;
  json.kind = Kind::Number;
  json.numberValue = value;
  return json;
}

Json Json::makeString(std::string value) {
  Json json;
  json.kind = Kind::String;
  json.stringValue = std::move(value);
  return json;
}

Json Json::makeArray() {
  Json json;
  json.kind = Kind::Array;
  return json;
}

Json Json::makeObject() {
  Json json;
  json.kind = Kind::Object;
  return json;
}

// A linear search that returns the first match. The parser keeps duplicate keys, so for
// {"a":1,"a":2} this finds 1, while `dump` still writes both. The pointer lasts until `members` is
// changed.
const Json* Json::get(std::string_view key) const {
  for (const auto& [name, value] : members) {
    if (name == key) return &value;
  }
  return nullptr;
}

double Json::number(std::string_view key, double fallback) const {
  const Json* value = get(key);
  // Nothing is converted: a missing key, a null and the string "5" all give the fallback.
  return value && value->kind == Kind::Number ? value->numberValue : fallback;
}

bool Json::boolean(std::string_view key, bool fallback) const {
  const Json* value = get(key);
  return value && value->kind == Kind::Bool ? value->boolValue : fallback;
}

std::string Json::string(std::string_view key, std::string_view fallback) const {
  const Json* value = get(key);
  return value && value->kind == Kind::String ? value->stringValue : std::string(fallback);
}

// Makes this value an object whatever it was. An existing key keeps its place in the order and has
// its value replaced. The returned reference may dangle once another key is added.
Json& Json::set(std::string_view key, Json value) {
  kind = Kind::Object;
  for (auto& [name, stored] : members) {
    if (name == key) {
      stored = std::move(value);
      return stored;
    }
  }
  members.emplace_back(std::string(key), std::move(value));
  return members.back().second;
}

// Makes this value an array whatever it was. The returned reference may dangle after the next
// push.
Json& Json::push(Json value) {
  kind = Kind::Array;
  items.push_back(std::move(value));
  return items.back();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] parser

namespace {

// Bytes that a JSON string cannot carry as they are: control bytes, '"' and '\'.
bool needsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Length of the leading run of `text` that needs no escape, tested eight bytes at a time (each
// test is exact about whether the word holds such a byte; the byte loop then finds it).
size_t plainRun(const char* text, size_t size) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, text + i, sizeof(word));
    const uint64_t quote = word ^ (kOnes * '"');
    const uint64_t backslash = word ^ (kOnes * '\\');
    // XOR turns a matching byte into zero, and subtracting one from a zero byte sets its high bit.
    // The control test works alike: 0x0A - 0x20 gives 0xEA, high bit set. `& ~word` drops bytes
    // from 0x80 up, so UTF-8 passes. A borrow can wrongly mark a byte above a real hit, so the
    // mask tells only that the word holds one, not where.
    const uint64_t below = (word - kOnes * 0x20) & ~word;
    const uint64_t isQuote = (quote - kOnes) & ~quote;
    const uint64_t isBackslash = (backslash - kOnes) & ~backslash;
    if ((below | isQuote | isBackslash) & kHigh) break;
  }
  while (i < size && !needsEscape(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

constexpr int kMaxDepth = 64;  // levels below the top value; bounds the parser's recursion

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each function returns false after recording a fault; the first fault ends the parse, so the
// recorded one is always the first.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  bool document(Json& out) {
    if (!value(out, 0)) return false;
    skipSpace();
    if (pos_ != text_.size()) return fail("Trailing characters");
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool fail(const char* message) {
    // The position is a zero-based byte offset: "[1 2]" gives "Expected ] at 3".
    if (error_.empty()) error_ = std::string(message) + " at " + std::to_string(pos_);
    return false;
  }

  void skipSpace() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // Skips white space, then consumes `c` if it is the next byte.
  bool next(char c) {
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool literal(std::string_view word) {
    // `compare` shortens its range at the end of the text, so a cut-off word is simply no match.
    if (text_.compare(pos_, word.size(), word) != 0) return false;
    pos_ += word.size();
    return true;
  }

  bool value(Json& out, int depth) {
    skipSpace();
    // The top value has depth 0, so 65 nested arrays parse if the innermost is empty; an element
    // inside that one would have depth 65 and fail.
    if (depth > kMaxDepth) return fail("Nested too deeply");
    if (pos_ == text_.size()) return fail("Unexpected end");
    char c = text_[pos_];
    if (c == '"') {
      out.kind = Json::Kind::String;
      // `string` appends, so `out` must arrive empty; every caller passes a fresh Json.
      return string(out.stringValue);
    }
    // The shortest literal has four bytes. What follows a literal is left to the caller: "trueX"
    // fails in `document` as trailing characters at 4.
    if (text_.size() - pos_ >= 4) {
      if (literal("true")) {
        out.kind = Json::Kind::Bool;
        out.boolValue = true;
        return true;
      }
      if (literal("null")) {
        out.kind = Json::Kind::Null;
        return true;
      }
      if (literal("false")) {
        out.kind = Json::Kind::Bool;
        out.boolValue = false;
        return true;
      }
    }
    if (c == '{') return object(out, depth);
    if (c == '[') return array(out, depth);
    std::optional<double> number = readNumber(text_, pos_);
    if (!number) return fail("Expected a value");
    out.kind = Json::Kind::Number;
    out.numberValue = *number;
    return true;
  }

  // Members and elements of the open containers wait on these stacks until their container
  // closes, which then takes them into storage of exactly their number: no growth of the
  // container itself, and a compact tree that is quick to walk.
  bool object(Json& out, int depth) {
    ++pos_;
    out.kind = Json::Kind::Object;
    if (next('}')) return true;
    // Entries below `base` belong to enclosing objects. In {"a":1,"b":{"c":2}} the inner object
    // starts with base 1, pushes c, takes it and cuts the stack back to 1 before b is pushed.
    const size_t base = members_.size();
    for (;;) {
      // Parsed into a local, not into a slot of `members_`, because a nested object can grow that
      // vector and move its elements.
      std::pair<std::string, Json> member;
      if (!string(member.first)) return false;
      if (!next(':')) return fail("Expected a member");
      if (!value(member.second, depth + 1)) return false;
      members_.push_back(std::move(member));
      // After a comma the loop demands another key, so {"a":1,} fails with "Expected a string".
      if (next(',')) continue;
      if (next('}')) break;
      return fail("Expected }");
    }
    out.members.reserve(members_.size() - base);
    std::move(members_.begin() + base, members_.end(), std::back_inserter(out.members));
    // Drops the moved-from shells but keeps the capacity for the next object. A failed parse skips
    // this, which is harmless since the whole parse ends there.
    members_.resize(base);
    return true;
  }

  bool array(Json& out, int depth) {
    ++pos_;
    out.kind = Json::Kind::Array;
    if (next(']')) return true;
    // Works as in `object`: elements from `base` up are this array's own.
    const size_t base = items_.size();
    do {
      Json element;
      if (!value(element, depth + 1)) return false;
      items_.push_back(std::move(element));
    } while (next(','));
    if (!next(']')) return fail("Expected ]");
    out.items.reserve(items_.size() - base);
    std::move(items_.begin() + base, items_.end(), std::back_inserter(out.items));
    items_.resize(base);
    return true;
  }

  // Four hex digits of a \u escape.
  bool codeUnit(uint32_t& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ == text_.size()) return fail("Short escape");
      int digit = hexDigit(text_[pos_]);
      if (digit < 0) return fail("Bad escape");
      // Each digit shifts the earlier ones up by four bits: "00e9" gives 0xE9.
      unit = unit * 16 + static_cast<uint32_t>(digit);
      ++pos_;
    }
    return true;
  }

  bool escape(std::string& out) {
    char c = text_[pos_];
    switch (c) {
      case '"':
      case '/':
      case '\\':
        out += c;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        ++pos_;
        uint32_t unit = 0;
        if (!codeUnit(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("Lone surrogate");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (text_.compare(pos_, 2, "\\u") != 0) return fail("Lone surrogate");
          pos_ += 2;
          uint32_t low = 0;
          if (!codeUnit(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail("Bad surrogate pair");
          unit = 0x10000 + (unit - 0xD800) * 0x400 + (low - 0xDC00);
        }
        appendUtf8(out, unit);
        return true;
      }
      default:
        return fail("Bad escape");
    }
    ++pos_;
    return true;
  }

  bool string(std::string& out) {
    skipSpace();
    if (pos_ == text_.size() || text_[pos_] != '"') return fail("Expected a string");
    ++pos_;
    for (;;) {
      // The run stops at the end, a quote, a backslash or a control byte, and the tests below take
      // them in that order.
      const size_t run = plainRun(text_.data() + pos_, text_.size() - pos_);
      out.append(text_.data() + pos_, run);
      pos_ += run;
      if (pos_ == text_.size()) return fail("Unterminated string");
      char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c != '\\') return fail("Control character in string");
      ++pos_;
      if (pos_ == text_.size()) return fail("Unterminated string");
      if (!escape(out)) return false;
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::string error_;
  std::vector<Json> items_;
  std::vector<std::pair<std::string, Json>> members_;
};

}  // namespace

std::optional<Json> Json::parse(std::string_view text, std::string* error) {
  Parser parser(text);
  Json value;
  bool ok = parser.document(value);
  // Written on success too, as an empty string, so an old message never lingers. On failure the
  // partly built tree is discarded.
  if (error) *error = parser.error();
  if (!ok) return std::nullopt;
  return value;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] writer

namespace {

// Appends the shortest "%.*g" text, from precision 9 up, that reads back as `x`; a double that is
// exactly a float and not whole is written at precision 9 (0.1f as 0.100000001).
void writeNumber(std::string& out, double x) {
  // JSON has no infinity or NaN; they come back as Null, for which `number` gives its fallback.
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  char text[32];
  char* end = text;
  const bool whole = std::trunc(x) == x;
  const double magnitude = std::fabs(x);
  if (whole && magnitude < 1e9) {
    // Every precision from 9 up writes such a number as its plain digits.
    if (std::signbit(x)) *end++ = '-';
    // The sign is written separately because the integer cast would lose it for -0.0, which comes
    // out as "-0".
    end = std::to_chars(end, text + sizeof(text), static_cast<int64_t>(magnitude)).ptr;
  } else if (!whole && magnitude <= FLT_MAX && static_cast<double>(static_cast<float>(x)) == x) {
    end = std::to_chars(text, text + sizeof(text), x, std::chars_format::general, 9).ptr;
  } else {
    // No precision below the shortest round-trip digit count can read back as `x`: start there.
    char* shortestEnd =
        std::to_chars(text, text + sizeof(text), x, std::chars_format::scientific).ptr;
    int digits = 0;
    // Counts the mantissa's digits and stops before the exponent's. 1.0 / 3 has 16, so the search
    // starts at 16; 0.1 has one, so it starts at 9 and writes "0.1".
    for (char* p = text; p != shortestEnd && *p != 'e'; ++p) digits += *p >= '0' && *p <= '9';
    bool found = false;
    for (int precision = std::max(9, digits); precision <= 16 && !found; ++precision) {
      end = std::to_chars(text, text + sizeof(text), x, std::chars_format::general, precision).ptr;
      double back = 0.0;
      std::from_chars_result read = fromChars(text, end, back);
      found = read.ec == std::errc{} && read.ptr == end && std::isfinite(back) && back == x;
    }
    // 17 significant digits identify every double. 0.1 + 0.2 needs all 17, so the loop never runs
    // and it is written here as 0.30000000000000004.
    if (!found)
      end = std::to_chars(text, text + sizeof(text), x, std::chars_format::general, 17).ptr;
  }
  out.append(text, end);
}

void writeQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const char* p = text.data();
  size_t left = text.size();
  for (;;) {
    const size_t run = plainRun(p, left);
    out.append(p, run);
    p += run;
    left -= run;
    if (left == 0) break;
    const unsigned char c = static_cast<unsigned char>(*p++);
    --left;
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default: {
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escaped, sizeof(escaped));
      }
    }
  }
  out += '"';
}

// Strings are left out on purpose of the one-line layout: an indented array of them gets one line
// per element.
bool isScalar(const Json& value) {
  return value.kind == Json::Kind::Null || value.kind == Json::Kind::Bool ||
         value.kind == Json::Kind::Number;
}

void write(std::string& out, const Json& value, int indent, int level) {
  // `indent` must not be negative, or the cast would make a huge pad; `dump` clamps it. With 0
  // both pads are empty, so the same code writes the compact form.
  const size_t innerPad = static_cast<size_t>(level + 1) * static_cast<size_t>(indent);
  const size_t outerPad = static_cast<size_t>(level) * static_cast<size_t>(indent);
  switch (value.kind) {
    case Json::Kind::Bool:
      out += value.boolValue ? "true" : "false";
      return;
    case Json::Kind::Number:
      writeNumber(out, value.numberValue);
      return;
    case Json::Kind::String:
      writeQuoted(out, value.stringValue);
      return;
    case Json::Kind::Array: {
      const std::vector<Json>& items = value.items;
      if (items.empty()) {
        out += "[]";
        return;
      }
      // Indented numbers stay on one line as [1, 2, 3]; with indent 0 the general path writes
      // [1,2,3].
      if (indent && std::all_of(items.begin(), items.end(), isScalar)) {
        out += '[';
        for (size_t i = 0; i < items.size(); ++i) {
          if (i) out += ", ";
          write(out, items[i], indent, level + 1);
        }
        out += ']';
        return;
      }
      out += '[';
      if (indent) out += '\n';
      for (size_t i = 0; i < items.size(); ++i) {
        out.append(innerPad, ' ');
        write(out, items[i], indent, level + 1);
        if (i + 1 < items.size()) out += ',';
        if (indent) out += '\n';
      }
      out.append(outerPad, ' ');
      out += ']';
      return;
    }
    case Json::Kind::Object: {
      const auto& members = value.members;
      if (members.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      if (indent) out += '\n';
      for (size_t i = 0; i < members.size(); ++i) {
        out.append(innerPad, ' ');
        writeQuoted(out, members[i].first);
        out += indent ? ": " : ":";
        write(out, members[i].second, indent, level + 1);
        if (i + 1 < members.size()) out += ',';
        if (indent) out += '\n';
      }
      // The closing brace lines up with the line that opened the object, one level out from its
      // members.
      out.append(outerPad, ' ');
      out += '}';
      return;
    }
    case Json::Kind::Null:
    default:
      out += "null";
      return;
  }
}

}  // namespace

std::string Json::dump(int indent) const {
  std::string out;
  write(out, *this, std::max(indent, 0), 0);
  return out;
}

std::string Json::quote(std::string_view text) {
  std::string out;
  // Room for the two quotes; escapes can still make the string grow.
  out.reserve(text.size() + 2);
  writeQuoted(out, text);
  return out;
}

}  // namespace tarn
