#include "assistant/control_names.h"

#include <algorithm>
#include <array>
#include <bit>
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
//
// The key's hash is a tabulation hash: the XOR of one random word per (position, key byte), with
// the word 0 for a skipped byte. Each byte of the name costs two table reads and an XOR, with no
// multiplication chained from one byte to the next and no branch on the byte. A match is then
// confirmed byte by byte (reading the key back as words right after storing it byte by byte would
// wait for the stores).

constexpr std::size_t kKeyCapacity = 16;  // bytes: more than every key, checked below
constexpr std::size_t kBlock = 16;        // name bytes read between two checks of the key's length
constexpr std::size_t kSymbols = 64;      // key byte codes: 0 skipped, 1..36 letters and digits
constexpr std::size_t kSlotBits = 7;
constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;  // about twice the keys

// The code of each byte in a key: 1..26 for a letter of either case, 27..36 for a digit, 0 for a
// byte that is skipped.
constexpr std::array<std::uint8_t, 256> makeCodes() {
  std::array<std::uint8_t, 256> codes{};
  for (int c = 'a'; c <= 'z'; ++c) codes[c] = static_cast<std::uint8_t>(c - 'a' + 1);
  for (int c = 'A'; c <= 'Z'; ++c) codes[c] = static_cast<std::uint8_t>(c - 'A' + 1);
  for (int c = '0'; c <= '9'; ++c) codes[c] = static_cast<std::uint8_t>(c - '0' + 27);
  return codes;
}
constexpr std::array<std::uint8_t, 256> kCodes = makeCodes();

constexpr std::uint8_t codeOf(char c) { return kCodes[static_cast<unsigned char>(c)]; }

// One random word per position and code (splitmix64 from a fixed seed); 0 for the skipped code,
// so that a skipped byte leaves the hash as it was. Positions run past the longest key by a block.
constexpr std::size_t kPositions = kKeyCapacity + kBlock;
constexpr std::array<std::uint64_t, kPositions * kSymbols> makeWords() {
  std::array<std::uint64_t, kPositions * kSymbols> words{};
  std::uint64_t state = 0x5155454E5A4E414Du;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    words[i] = i % kSymbols == 0 ? 0 : z ^ (z >> 31);
  }
  return words;
}
constexpr std::array<std::uint64_t, kPositions* kSymbols> kWords = makeWords();

constexpr std::size_t slotOf(std::uint64_t hash) {
  return static_cast<std::size_t>(hash >> (64 - kSlotBits));
}

struct Entry {
  std::array<std::uint8_t, kKeyCapacity> codes{};
  std::size_t length = 0;  // bytes
  std::uint64_t hash = 0;
  ParamId id{};
  bool fits = true;  // the key had room
};

constexpr Entry entryOf(const char* name, ParamId id) {
  Entry entry;
  entry.id = id;
  for (; *name; ++name) {
    const std::uint8_t c = codeOf(*name);
    if (c == 0) continue;
    if (entry.length == kKeyCapacity) {
      entry.fits = false;
      break;
    }
    entry.hash ^= kWords[entry.length * kSymbols + c];
    entry.codes[entry.length++] = c;
  }
  return entry;
}

struct Alias {
  const char* name;  // a key already
  ParamId id;
};

constexpr std::size_t kSettableCount = 61;
constexpr std::size_t kAliasCount = 7;
constexpr std::size_t kKeyCount = kSettableCount + kAliasCount;

struct NameTable {
  std::array<Entry, kKeyCount> entries{};    // settable names in table order, then the aliases
  std::array<std::uint8_t, kSlots> slots{};  // entry index + 1, 0 for an empty slot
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
    table.entries[count++] = entryOf(def.name, def.id);
  }
  for (const auto& alias : aliases) table.entries[count++] = entryOf(alias.name, alias.id);
  if (count != kKeyCount) table.valid = false;

  for (std::size_t i = 0; i < kKeyCount; ++i) {
    const Entry& entry = table.entries[i];
    if (!entry.fits || entry.length == 0) table.valid = false;
    table.longest = std::max(table.longest, entry.length);
    for (std::size_t j = 0; j < i; ++j) {
      if (table.entries[j].codes == entry.codes) table.valid = false;
    }
    std::size_t slot = slotOf(entry.hash);
    while (table.slots[slot] != 0) slot = (slot + 1) % kSlots;
    table.slots[slot] = static_cast<std::uint8_t>(i + 1);
  }
  return table;
}

}  // namespace

unsigned controlIdNamed(std::string_view name) {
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

  // Every byte's code is stored at the key's end and counted only when it is not 0 (a skipped
  // byte stores a 0 there, which the next key byte replaces), so the loop has no branch on the
  // bytes. The length is checked once a block; the buffer and the hash's positions reach a block
  // past the longest key.
  std::uint8_t codes[kKeyCapacity + kBlock];
  std::size_t length = 0;
  std::uint64_t hash = 0;
  const char* p = name.data();
  for (std::size_t left = name.size(); left > 0;) {
    const std::size_t n = std::min(left, kBlock);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t c = codeOf(p[i]);
      hash ^= kWords[length * kSymbols + c];
      codes[length] = c;
      length += c != 0;
    }
    if (length > kTable.longest) return 0;  // longer than every key
    p += n;
    left -= n;
  }

  for (std::size_t slot = slotOf(hash); kTable.slots[slot] != 0; slot = (slot + 1) % kSlots) {
    const Entry& candidate = kTable.entries[kTable.slots[slot] - 1u];
    if (candidate.hash != hash || candidate.length != length) continue;
    std::size_t i = 0;
    while (i < length && codes[i] == candidate.codes[i]) ++i;
    if (i == length) return candidate.id;
  }
  return 0;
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

// A number with an optional unit of control `id`; clamped to the range unless `outside` is given,
// which then tells whether the number lies beyond it (and nothing is returned).
std::optional<double> number(ParamId id, std::string_view t, bool* outside = nullptr) {
  std::string copy(t);
  const Number n = leadingNumber(copy);
  if (n.length == 0 || !std::isfinite(n.value)) return std::nullopt;
  if (!validNumericUnit(id, trimmed(t.substr(n.length)))) return std::nullopt;
  // The typed-text reader looks past blanks, not tabs, for a "k" or an "s" after the number.
  std::replace(copy.begin(), copy.end(), '\t', ' ');
  double value = 0;
  if (!outside) {
    if (!params::parseParam(id, copy.c_str(), &value, false)) return std::nullopt;
    return value;
  }
  if (!params::parseParamUnclamped(id, copy.c_str(), &value, false)) return std::nullopt;
  // A bound written as the control shows it ("20.00 kHz") may come back a rounding off its end.
  const params::ParamDef& def = *params::findParam(id);
  const double slack = 1e-9 * (def.max - def.min);
  *outside = !(value >= def.min - slack && value <= def.max + slack);
  if (*outside) return std::nullopt;
  value = std::clamp(value, def.min, def.max);
  return def.stepped ? std::round(value) : value;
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

std::optional<double> parseControlValueInRange(params::ParamId id, std::string_view text,
                                               bool* outside) {
  bool beyond = false;
  std::optional<double> value;
  // Only a number can lie beyond the range: the other kinds read as one of the control's values.
  if (!isSettable(id) || params::isSwitch(id) || id == params::Vowel || id == params::LfoRate ||
      params::findParam(id)->choices) {
    value = parseControlValue(id, text);
  } else {
    value = number(id, trimmed(text), &beyond);
  }
  if (outside) *outside = beyond;
  return value;
}

}  // namespace formant::mcp
