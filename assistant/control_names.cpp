#include "assistant/control_names.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "engine/numbers.h"
#include "engine/value_text.h"

namespace formant::mcp {
namespace {

using params::ParamId;

// ---- Names --------------------------------------------------------------------------------------
// A name's key is its ASCII letters and digits, lower-cased; every other byte is skipped. The keys
// of the settable names and the extra names are made at compile time into a small open-addressing
// table, so a lookup builds the key of the given name on the stack and probes once: no allocation,
// no walk over the table. Keys are unique (checked below), so the first match in table order,
// which is what a name means, is the only match.

constexpr std::size_t kKeyCapacity = 24;  // bytes; longer than every key, checked below
constexpr std::size_t kSlots = 128;       // power of two, about twice the keys

// Key byte of each byte: the lower-case letter or digit, or 0 for a byte that is skipped.
constexpr std::array<char, 256> makeKeyBytes() {
  std::array<char, 256> bytes{};
  for (int c = '0'; c <= '9'; ++c) bytes[c] = static_cast<char>(c);
  for (int c = 'a'; c <= 'z'; ++c) bytes[c] = static_cast<char>(c);
  for (int c = 'A'; c <= 'Z'; ++c) bytes[c] = static_cast<char>(c - 'A' + 'a');
  return bytes;
}
constexpr std::array<char, 256> kKeyBytes = makeKeyBytes();

constexpr char keyByte(char c) { return kKeyBytes[static_cast<unsigned char>(c)]; }

// FNV-1a, step by step as the key grows.
constexpr std::uint32_t kHashStart = 2166136261u;
constexpr std::uint32_t hashStep(std::uint32_t h, char c) {
  return (h ^ static_cast<unsigned char>(c)) * 16777619u;
}

struct Key {
  char bytes[kKeyCapacity]{};
  std::size_t length = 0;
  ParamId id{};
  std::uint32_t hash = kHashStart;
  bool fits = true;  // the key had room
};

constexpr Key keyOf(const char* name, ParamId id) {
  Key key;
  key.id = id;
  for (; *name; ++name) {
    const char c = keyByte(*name);
    if (c == 0) continue;
    if (key.length == kKeyCapacity) {
      key.fits = false;
      break;
    }
    key.bytes[key.length++] = c;
    key.hash = hashStep(key.hash, c);
  }
  return key;
}

constexpr bool sameKey(const Key& a, const Key& b) {
  if (a.length != b.length) return false;
  for (std::size_t i = 0; i < a.length; ++i) {
    if (a.bytes[i] != b.bytes[i]) return false;
  }
  return true;
}

struct Alias {
  const char* name;  // a key already
  ParamId id;
};

constexpr std::size_t kSettableCount = 61;
constexpr std::size_t kAliasCount = 7;
constexpr std::size_t kKeyCount = kSettableCount + kAliasCount;

struct NameTable {
  std::array<Key, kKeyCount> keys{};         // settable names in table order, then the aliases
  std::array<std::uint8_t, kSlots> slots{};  // key index + 1, 0 for an empty slot
  std::size_t longest = 0;                   // bytes of the longest key
  bool valid = true;                         // every key fits, is not empty and is unique
};

constexpr NameTable makeNameTable(const Alias (&aliases)[kAliasCount]) {
  NameTable table;
  std::size_t count = 0;
  for (const auto& def : params::kParams) {
    if (!isSettable(def.id)) continue;
    if (count == kSettableCount) {
      table.valid = false;
      return table;
    }
    table.keys[count++] = keyOf(def.name, def.id);
  }
  for (const auto& alias : aliases) table.keys[count++] = keyOf(alias.name, alias.id);
  if (count != kKeyCount) table.valid = false;

  for (std::size_t i = 0; i < kKeyCount; ++i) {
    const Key& key = table.keys[i];
    if (!key.fits || key.length == 0) table.valid = false;
    table.longest = std::max(table.longest, key.length);
    for (std::size_t j = 0; j < i; ++j) {
      if (sameKey(table.keys[j], key)) table.valid = false;
    }
    std::size_t slot = key.hash & (kSlots - 1);
    while (table.slots[slot] != 0) slot = (slot + 1) & (kSlots - 1);
    table.slots[slot] = static_cast<std::uint8_t>(i + 1);
  }
  return table;
}

}  // namespace

std::optional<params::ParamId> controlNamed(std::string_view name) {
  // Extra names a model may use, tried after every name of the table; written as keys.
  static constexpr Alias kAlso[kAliasCount] = {
      {"repeats", params::RepeatCount},    {"peak1", params::Formant1},
      {"peak2", params::Formant2},         {"peak3", params::Formant3},
      {"shift", params::FormantShift},     {"release", params::EnvRelease},
      {"ceiling", params::LimiterCeiling},
  };
  static constexpr NameTable kTable = makeNameTable(kAlso);
  static_assert(kTable.valid, "control name keys must fit, be non-empty and differ");
  static_assert(kTable.longest < kKeyCapacity);

  char key[kKeyCapacity];
  std::size_t length = 0;
  std::uint32_t hash = kHashStart;
  for (const char byte : name) {
    const char c = keyByte(byte);
    if (c == 0) continue;
    if (length == kTable.longest) return std::nullopt;  // longer than every key
    key[length++] = c;
    hash = hashStep(hash, c);
  }
  if (length == 0) return std::nullopt;

  for (std::size_t slot = hash & (kSlots - 1); kTable.slots[slot] != 0;
       slot = (slot + 1) & (kSlots - 1)) {
    const Key& candidate = kTable.keys[kTable.slots[slot] - 1u];
    if (candidate.hash == hash && candidate.length == length &&
        std::memcmp(candidate.bytes, key, length) == 0) {
      return candidate.id;
    }
  }
  return std::nullopt;
}

namespace {

// ---- Values -------------------------------------------------------------------------------------

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Without leading and trailing blanks and tabs; other white space stays and is refused later.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool beginsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && sameName(text.substr(0, prefix.size()), prefix);
}

bool anyOf(std::string_view unit, std::initializer_list<std::string_view> units) {
  return std::any_of(units.begin(), units.end(),
                     [unit](std::string_view u) { return sameName(unit, u); });
}

// Position of a vowel letter of either case: A 0, E 1, I 2, O 3, U 4; -1 for any other byte.
int vowelIndex(char c) {
  switch (upper(c)) {
    case 'A':
      return 0;
    case 'E':
      return 1;
    case 'I':
      return 2;
    case 'O':
      return 3;
    case 'U':
      return 4;
    default:
      return -1;
  }
}

// The number in front of the rest of `text`: the C reader stops at a NUL, so it is handed a copy
// that ends where the view ends; the rest is measured on the view itself, so a NUL inside the
// text stays in the rest (and is then refused as a unit).
struct Number {
  double value = 0;
  std::size_t length = 0;  // bytes read; 0 when no digit was read
};
Number leadingNumber(const std::string& copy) {
  const char* end = nullptr;
  const double value = numbers::parse(copy.c_str(), &end, true);
  return {value, static_cast<std::size_t>(end - copy.c_str())};
}

// Named choices: the longest display name the text begins with; on equal length the lower value.
std::optional<double> namedChoice(const params::ParamDef& def, std::string_view t) {
  std::optional<double> best;
  std::size_t bestLength = 0;
  for (double v = std::ceil(def.min); v <= def.max; v += 1) {
    char name[64];
    const int n = params::formatParam(def.id, v, name, sizeof name, false);
    const auto length = static_cast<std::size_t>(n);
    if (length == 0 || length > t.size() || length <= bestLength) continue;
    if (beginsWith(t, std::string_view(name, length))) {
      best = v;
      bestLength = length;
    }
  }
  return best;
}

std::optional<double> number(ParamId id, std::string_view t) {
  std::string copy(t);
  const Number n = leadingNumber(copy);
  if (n.length == 0 || !std::isfinite(n.value)) return std::nullopt;
  if (!validNumericUnit(id, trimmed(t.substr(n.length)))) return std::nullopt;
  // The typed-text reader looks past blanks, not tabs, for a "k" or an "s" after the number.
  std::replace(copy.begin(), copy.end(), '\t', ' ');
  double value = 0;
  if (!params::parseParam(id, copy.c_str(), &value, false)) return std::nullopt;
  return value;
}

bool isPercent(unsigned id) {
  switch (id) {
    case params::Resonance:
    case params::Drive:
    case params::FormantMix:
    case params::RepeatMix:
    case params::Mix:
    case params::RepeatDecay:
    case params::RepeatChance:
      return true;
    default:
      return (params::depthTarget(id) >= 0 || params::envTarget(id) >= 0) && isSettable(id);
  }
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool validNumericUnit(params::ParamId id, std::string_view unit) {
  if (unit.empty()) return true;
  switch (id) {
    case params::Cutoff:
    case params::Formant1:
    case params::Formant2:
    case params::Formant3:
      return anyOf(unit, {"k", "khz", "hz"});
    case params::FormantQ:
      return anyOf(unit, {"q"});
    case params::FormantGain:
    case params::LimiterCeiling:
    case params::OutputLevel:
      return anyOf(unit, {"db"});
    case params::RepeatSize:
      return anyOf(unit, {"beat", "beats"});
    case params::RepeatPitch:
    case params::FormantShift:
      return anyOf(unit, {"st", "semitone", "semitones"});
    case params::EnvRelease:
      return anyOf(unit, {"ms", "s", "sec", "secs"});
    case params::RepeatCount:
      return anyOf(unit, {"x"});
    default:
      return isPercent(id) && unit == "%";
  }
}

std::optional<double> parseSwitch(std::string_view text) {
  const std::string_view t = trimmed(text);
  if (anyOf(t, {"on", "true", "1"})) return 1.0;
  if (anyOf(t, {"off", "false", "0"})) return 0.0;
  return std::nullopt;
}

std::optional<RepeatRateChoice> parseRepeatRate(std::string_view text) {
  const std::string_view t = trimmed(text);
  int note = -1;
  std::size_t noteLength = 0;
  for (std::size_t i = 0; i < params::kRateNames.size(); ++i) {
    const std::string_view name = params::kRateNames[i];
    if (name.size() > noteLength && beginsWith(t, name)) {
      note = static_cast<int>(i);
      noteLength = name.size();
    }
  }
  if (note < 0) return std::nullopt;

  const std::string_view rest = t.substr(noteLength);
  if (rest.empty()) return RepeatRateChoice{static_cast<double>(note), std::nullopt};
  if (isDigit(rest.front())) return std::nullopt;  // "1/12" is no "1/1"
  const std::string_view word = trimmed(rest);
  if (anyOf(word, {"t", "triplet"})) return RepeatRateChoice{static_cast<double>(note), true};
  if (isBlank(rest.front()) && sameName(word, "straight")) {
    return RepeatRateChoice{static_cast<double>(note), false};
  }
  return std::nullopt;
}

std::optional<double> parseLfoRate(std::string_view text) {
  const std::string_view t = trimmed(text);
  const auto named = [](std::string_view name) -> std::optional<double> {
    for (std::size_t i = 0; i < params::kLfoRateNames.size(); ++i) {
      if (sameName(name, params::kLfoRateNames[i])) return static_cast<double>(i);
    }
    return std::nullopt;
  };
  if (const auto value = named(t)) return value;

  std::size_t noteLength = 0;
  while (noteLength < t.size() && (isDigit(t[noteLength]) || t[noteLength] == '/')) ++noteLength;
  const std::string_view note = t.substr(0, noteLength);
  const std::string_view rest = t.substr(noteLength);
  if (rest.empty()) return std::nullopt;
  const std::string_view word = trimmed(rest);
  if (anyOf(word, {"t", "triplet"})) return named(std::string(note) + 'T');
  if (isBlank(rest.front()) && sameName(word, "straight")) return named(note);
  return std::nullopt;
}

std::optional<double> parseVowel(std::string_view text) {
  const std::string_view t = trimmed(text);
  if (t.empty()) return std::nullopt;
  const int from = vowelIndex(t[0]);
  if (from < 0) return std::nullopt;
  double position = from;
  if (t.size() >= 3 && t[1] == '-' && vowelIndex(t[2]) >= 0) {
    const int step = vowelIndex(t[2]) - from;
    if (step != 1 && step != -1) return std::nullopt;  // only neighbours: "A-I 50" is refused
    const Number n = leadingNumber(std::string(t.substr(3)));
    if (n.length > 0 && std::isfinite(n.value)) {
      position += std::clamp(n.value, 0.0, 100.0) * step / 100;
    }
  }
  return std::clamp(position * 0.25, 0.0, 1.0);
}

std::optional<double> parseControlValue(params::ParamId id, std::string_view text) {
  if (!isSettable(id)) return std::nullopt;
  if (params::isSwitch(id)) return parseSwitch(text);
  if (id == params::Vowel) return parseVowel(text);
  if (id == params::LfoRate) return parseLfoRate(text);
  const params::ParamDef& def = *params::findParam(id);
  if (def.choices) return namedChoice(def, trimmed(text));
  return number(id, trimmed(text));
}

}  // namespace formant::mcp
