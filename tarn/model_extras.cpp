/*
 * Looks up one member of a JSON object held as text and returns it as a string, number, truth
 * value or list of numbers. Each public call goes through `lookup` to `find`, which runs a fresh
 * `Scanner` across the object without building a tree; `lookup` then keeps the value only if it
 * has the type asked for. Malformed text, an absent key and a value of another type all come back
 * as nothing, so callers cannot tell them apart.
 */
#include "tarn/model_extras.h"

#include <cstdint>
#include <variant>

#include "tarn/number_text.h"
#include "tarn/utf8.h"

namespace tarn {

namespace {

constexpr int kMaxDepth = 64;

// What a scanned value turned out to be, in this order: nothing (null, an object, an array with
// an element that is not a number), a text, a number, a truth value, a list of numbers.
using Scanned = std::variant<std::monostate, std::string, double, bool, std::vector<double>>;

// A cursor over JSON text that moves only forward. A method that parses and returns false may have
// consumed characters, so the caller must abandon the scan; only after a false from `take` can
// something else be tried.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool failed() const { return failed_; }
  bool atEnd() const { return pos_ == text_.size(); }

  void skipSpace() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // Skips white space, then consumes `c` when it is next.
  bool take(char c) {
    skipSpace();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool string(std::string& out) {
    out.clear();
    if (!take('"')) return false;
    for (;;) {
      if (atEnd()) return false;
      char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (atEnd()) return false;
      char e = text_[pos_++];
      switch (e) {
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
          uint32_t code;
          if (!hex4(code)) return false;
          if (code >= 0xDC00 && code <= 0xDFFF) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (text_.size() - pos_ < 2 || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
              return false;
            pos_ += 2;
            uint32_t low;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            // Joins a surrogate pair. The constant is (0xD800 << 10) + 0xDC00 - 0x10000, so D83D
            // followed by DE00 gives 0x1F600.
            code = (code << 10) + low - 56613888u;
          }
          appendUtf8(out, code);
          break;
        }
        // Quote, backslash and slash stand for themselves, and so does an unknown escaped
        // character.
        default:
          out += e;
          break;
      }
    }
  }

  // Four hex digits; a character that is not one counts as 0 and marks the whole text failed.
  bool hex4(uint32_t& out) {
    out = 0;
    if (text_.size() - pos_ < 4) return false;
    for (int k = 0; k < 4; ++k) {
      char c = text_[pos_++];
      uint32_t digit = 0;
      if (c >= '0' && c <= '9')
        digit = static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        digit = static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        digit = static_cast<uint32_t>(c - 'A' + 10);
      else
        failed_ = true;
      out = out * 16 + digit;
    }
    return true;
  }

  // True means the scan can go on, even when `out` stays empty, as for null, an object or a mixed
  // array.
  bool value(int depth, Scanned& out) {
    out = std::monostate{};
    skipSpace();
    // Bounds the recursion: a member's value starts at depth 0, and anything nested deeper than 64
    // fails the whole lookup, whichever key was asked for.
    if (depth > kMaxDepth || atEnd()) return false;
    const char c = text_[pos_];
    if (c == '"') {
      std::string s;
      if (!string(s)) return false;
      out = std::move(s);
      return true;
    }
    const size_t left = text_.size() - pos_;
    if (left >= 4) {
      std::string_view ahead = text_.substr(pos_);
      if (ahead.starts_with("true")) {
        pos_ += 4;
        out = true;
        return true;
      }
      if (left >= 5 && ahead.starts_with("false")) {
        pos_ += 5;
        out = false;
        return true;
      }
      if (ahead.starts_with("null")) {
        pos_ += 4;
        return true;
      }
    }
    if (c == '{' || c == '[') {
      const bool object = c == '{';
      const char close = object ? '}' : ']';
      ++pos_;
      std::vector<double> numbers;
      if (take(close)) {
        // `[]` gives an empty list, `{}` gives nothing.
        if (!object) out = std::move(numbers);
        return true;
      }
      bool onlyNumbers = true;
      std::string key;
      for (;;) {
        if (object && (!string(key) || !take(':'))) return false;
        Scanned member;
        if (!value(depth + 1, member)) return false;
        if (!object) {
          if (const double* number = std::get_if<double>(&member))
            numbers.push_back(*number);
          else
            onlyNumbers = false;
        }
        if (!take(',')) break;
      }
      if (!take(close)) return false;
      // `[1, 2]` becomes a list, while `[1, "a"]` leaves `out` empty, as reset at the top.
      if (!object && onlyNumbers) out = std::move(numbers);
      return true;
    }
    std::optional<double> number = readNumber(text_, pos_);
    if (!number) return false;
    out = *number;
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// The value of the last member named `key` of the object `text`, or nothing.
Scanned find(std::string_view text, std::string_view key) {
  // The scan goes on after a match, so a later duplicate wins, even a null one, and an error
  // further along voids a value already found.
  Scanner scanner(text);
  if (!scanner.take('{')) return {};
  if (scanner.take('}')) return {};
  Scanned kept;
  std::string name;
  for (;;) {
    if (!scanner.string(name) || !scanner.take(':')) return {};
    Scanned value;
    if (!scanner.value(0, value)) return {};
    if (name == key) kept = std::move(value);
    scanner.skipSpace();
    if (scanner.atEnd()) return {};
    if (!scanner.take(',')) break;
  }
  // `failed` is read only here, so a bad hex digit anywhere in the object is caught at the end.
  if (!scanner.take('}') || scanner.failed()) return {};
  return kept;
}

template <typename T>
std::optional<T> lookup(std::string_view extras, std::string_view key) {
  // Nothing is converted between types: the text `"1"` is not a number, and 1 is not a truth
  // value.
  Scanned value = find(extras, key);
  if (T* found = std::get_if<T>(&value)) return std::move(*found);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> extraString(std::string_view extras, std::string_view key) {
  return lookup<std::string>(extras, key);
}

std::optional<double> extraNumber(std::string_view extras, std::string_view key) {
  return lookup<double>(extras, key);
}

std::optional<std::vector<double>> extraNumbers(std::string_view extras, std::string_view key) {
  return lookup<std::vector<double>>(extras, key);
}

std::optional<bool> extraBool(std::string_view extras, std::string_view key) {
  return lookup<bool>(extras, key);
}

}  // namespace tarn
