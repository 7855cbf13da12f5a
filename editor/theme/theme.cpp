// The theme engine: reading theme texts into the theme globals, the built-in themes, and the
// process-wide theme and display switches.
#include "editor/theme/theme.h"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cmath>
#include <cstring>

#include "editor/editor.h"
#include "engine/numbers.h"

namespace editor {

using tarn::ui::Color;

// A theme's index in this table is its number for the whole engine: `current`, `themeName` and
// `useTheme` count in this order. Index 0 must stay the entry with null text, since `useTheme` and
// `defaultTheme` fall back to it and the base text alone makes that theme.
constexpr std::array<BuiltInTheme, kBuiltInThemeCount> kBuiltInThemes = {{
    {"Nebula", nullptr},
    {"Aurora", &formant::kThemeAurora},
    {"Comet", &formant::kThemeComet},
    {"Nova", &formant::kThemeNova},
    {"Eclipse", &formant::kThemeEclipse},
    {"Umbra", &formant::kThemeUmbra},
}};

// Null text gives an empty view, which `useTheme` takes as "nothing to apply over the base".
std::string_view BuiltInTheme::ownText() const {
  if (!text) return {};
  return {reinterpret_cast<const char*>(text->data()), text->size()};
}

std::string_view baseThemeText() {
  return {reinterpret_cast<const char*>(formant::kThemeText.data()), formant::kThemeText.size()};
}

namespace {

// The process-wide choices, as the library loads them.
int current = 0;
// Goes up on each `useTheme`, even when the same theme is chosen again; `applyTheme` alone leaves
// it as it is.
int revision = 0;
bool hints = true;
int hintsRevision_ = 0;
bool robot = true;
bool ledMouth = true;
// Shared by the robot and LED mouth switches, while the hints have a counter of their own.
int displayRevision_ = 0;

constexpr std::string_view kLineBlanks = " \t\r";      // round lines, names and values
constexpr std::string_view kScalarBlanks = " \t\n\r";  // round scalars
constexpr std::string_view kBlanks = " \t";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The character sets here are two to four characters: a plain loop beats a library call per
// character.
bool in(std::string_view set, char c) {
  for (char s : set)
    if (s == c) return true;
  return false;
}

std::string_view trim(std::string_view s, std::string_view blanks) {
  size_t first = 0, end = s.size();
  while (first < end && in(blanks, s[first])) ++first;
  while (end > first && in(blanks, s[end - 1])) --end;
  return s.substr(first, end - first);
}

// The first position from `i` on whose character is not in (skip) or is in (until) the set; the
// text's size when there is none.
size_t skip(std::string_view s, size_t i, std::string_view set) {
  while (i < s.size() && in(set, s[i])) ++i;
  return i;
}
size_t until(std::string_view s, size_t i, std::string_view set) {
  while (i < s.size() && !in(set, s[i])) ++i;
  return i;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The name doesn't fix the number of parts: `readColor` takes three or four numbers under either
// one.
bool isHslName(std::string_view name) { return name == "hsl" || name == "hsla"; }

// `a` comes by value, so a chain of + passes one growing string along instead of copying it at
// each step.
std::string operator+(std::string a, std::string_view b) { return a.append(b); }

}  // namespace

// ---- Readers ------------------------------------------------------------------------------------

namespace themetext {

// Expects a value without leading blanks, as its first character decides between quoted, comment
// and plain. `out` is a view into `value`, so it is good only as long as the text behind it.
bool scalarOf(std::string_view value, std::string_view& out) {
  if (value.empty()) {
    out = {};
    return true;
  }
  const char first = value[0];
  if (first == '\'' || first == '"') {
    const size_t close = value.find(first, 1);
    if (close == std::string_view::npos) return false;
    // After the closing quote only blanks or a comment may follow: "#1a2b3c" # note gives #1a2b3c,
    // while text straight after the quote fails.
    const size_t after = skip(value, close + 1, kScalarBlanks);
    if (after < value.size() && value[after] != '#') return false;
    out = value.substr(1, close - 1);
    return true;
  }
  if (first == '#') {
    out = {};
    return true;
  }
  size_t end = value.size();
  // A '#' starts a comment only after a blank, so a#b # c reads as a#b. Looking at i - 1 stays in
  // range because a '#' in first place has already returned above.
  for (size_t i = value.find('#'); i != std::string_view::npos; i = value.find('#', i + 1)) {
    if (isBlank(value[i - 1])) {
      end = i;
      break;
    }
  }
  out = trim(value.substr(0, end), kScalarBlanks);
  return true;
}

bool readScalar(std::string_view value, std::string& out) {
  std::string_view scalar;
  if (!scalarOf(value, scalar)) return false;
  out.assign(scalar);
  return true;
}

bool readNumber(std::string_view text, float& out) {
  if (text.empty()) return false;
  // The number reader reads up to a NUL, and the text is a piece of a longer one: read a copy.
  char small[64];
  std::string large;
  const char* start = small;
  // Strictly less, so that the terminating NUL still fits: up to 63 characters use the stack
  // buffer and longer texts are copied to the heap.
  if (text.size() < sizeof small) {
    std::memcpy(small, text.data(), text.size());
    small[text.size()] = 0;
  } else {
    large.assign(text);
    start = large.c_str();
  }
  const char* end = start;
  const double value = formant::numbers::parse(start, &end, false);
  // The parse must end exactly at the end of the text, so 12px is refused rather than read as 12.
  if (end == start || end != start + text.size()) return false;
  const float f = float(value);
  // Checked after narrowing, because a number such as 1e39 is finite as a double but not as a
  // float.
  if (!std::isfinite(f)) return false;
  out = f;
  return true;
}

bool readColor(std::string_view text, Color& out) {
  if (!text.empty() && text[0] == '#') {
    const size_t digits = text.size() - 1;
    if (digits != 6 && digits != 8) return false;
    unsigned value = 0;
    for (char c : text.substr(1)) {
      const int d = hexDigit(c);
      if (d < 0) return false;
      value = value << 4 | unsigned(d);
    }
    // With eight digits the last two are alpha: #11223380 gives colour 0x112233 and alpha 0x80 /
    // 255, about 0.5.
    out = digits == 6 ? Color::hex(value, 1) : Color::hex(value >> 8, float(value & 0xFF) / 255);
    return true;
  }
  // The text must end in ')', which also puts any '(' at least one place before the end, so the
  // length of `inside` below cannot wrap round. For hsl(1,2,3), 10 characters with '(' at 3, it is
  // 5.
  if (text.empty() || text.back() != ')') return false;
  const size_t open = text.find('(');
  if (open == std::string_view::npos || !isHslName(trim(text.substr(0, open), kBlanks)))
    return false;
  const std::string_view inside = text.substr(open + 1, text.size() - open - 2);
  constexpr std::string_view kSeparators = ", \t";
  // Alpha starts at 1, so three numbers give an opaque colour.
  float v[4] = {0, 0, 0, 1};
  int n = 0;
  // A run of commas and blanks counts as one separator.
  for (size_t i = skip(inside, 0, kSeparators); i < inside.size();
       i = skip(inside, i, kSeparators)) {
    const size_t end = until(inside, i, kSeparators);
    // The count is tested first, so a fifth number fails before anything is written past the end
    // of `v`.
    if (n == 4 || !readNumber(inside.substr(i, end - i), v[n])) return false;
    ++n;
    i = end;
  }
  if (n < 3) return false;
  out = Color::hsla(v[0], v[1], v[2], v[3]);
  return true;
}

bool readRamp(std::string_view text, ColourRamp& out) {
  // Filled locally and copied to `out` only once all stops have been read, so a ramp that breaks
  // off halfway changes nothing.
  ColourRamp stops{};
  int n = 0;
  size_t i = skip(text, 0, kBlanks);
  while (i < text.size()) {
    if (n == kRampStops) return false;
    const size_t open = text.find('(', i);
    if (open == std::string_view::npos || !isHslName(trim(text.substr(i, open - i), kBlanks)))
      return false;
    const size_t close = text.find(')', open);
    if (close == std::string_view::npos) return false;
    std::string_view inside = text.substr(open + 1, close - open - 1);
    float v[3];
    for (int k = 0; k < 3; ++k) {
      // The first two numbers end at a comma and the third takes all that is left, so a fourth
      // number leaves a comma in the third text and `readNumber` refuses it.
      const size_t comma = k < 2 ? inside.find(',') : inside.size();
      if (comma == std::string_view::npos ||
          !readNumber(trim(inside.substr(0, comma), kBlanks), v[k]))
        return false;
      // For the third number `comma` is already the size, and the min keeps the start of the piece
      // within the text.
      inside = inside.substr(std::min(comma + 1, inside.size()));
    }
    stops[n++] = {v[0], v[1], v[2]};
    i = skip(text, close + 1, kBlanks);
    // At most one comma is passed over. A second one would become part of the next item's name and
    // fail there.
    if (i < text.size() && text[i] == ',') i = skip(text, i + 1, kBlanks);
  }
  if (n != kRampStops) return false;
  out = stops;
  return true;
}

void colourIn(std::string_view text, std::string_view key, Color& out) {
  // An empty key would be found at every position.
  if (key.empty()) return;
  for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    const size_t colon = at + key.size();
    // The key must begin a line and be followed at once by ':', so a longer name that merely
    // starts or ends with it is passed over.
    if ((at != 0 && text[at - 1] != '\n') || colon >= text.size() || text[colon] != ':') continue;
    const size_t lineEnd = std::min(text.find('\n', colon), text.size());
    std::string_view scalar;
    Color colour;
    // Trimmed first because `scalarOf` looks at the very first character for a quote.
    if (scalarOf(trim(text.substr(colon + 1, lineEnd - colon - 1), kScalarBlanks), scalar) &&
        readColor(scalar, colour))
      out = colour;
    // The first matching line settles it, whether or not its colour could be read.
    return;
  }
}

}  // namespace themetext

// ---- Applying a text ----------------------------------------------------------------------------

std::vector<std::string> Editor::applyTheme(std::string_view text) {
  using namespace themetext;
  // Each good line goes into the globals as soon as it is read and a bad one only adds a message,
  // so a text with mistakes still applies in part. When a key has two good lines, the later one
  // wins.
  std::vector<std::string> messages;
  std::bitset<kThemeKeyCount> hadLine;
  int number = 0;
  auto report = [&](std::string message) {
    messages.push_back("line " + std::to_string(number) + ": " + std::move(message));
  };

  // `start` ends at size + 1, past the last line. With <= a text that ends in a newline has one
  // more, empty line, which is skipped.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    ++number;

    const std::string_view line = trim(raw, kLineBlanks);
    if (line.empty() || line[0] == '#' || line == "---") continue;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      report(std::string("not \"name: value\": ") + line);
      continue;
    }
    // Tests the untrimmed line, as `line` has already lost its indent.
    if (isBlank(raw[0])) {
      report(std::string("indented, but nothing nests: ") + line);
      continue;
    }
    const std::string_view name = trim(line.substr(0, colon), kLineBlanks);
    const std::string_view value = trim(line.substr(colon + 1), kLineBlanks);
    const std::optional<ThemeKey> key = findThemeKey(name);
    if (!key) {
      report(std::string("nothing in the theme is called ") + name);
      continue;
    }
    // Marked before the value is read, so a line with a bad value gets its own message and not
    // "has no line" as well.
    hadLine.set(size_t(themeKeyOrder(*key)));

    std::string_view scalar;
    if (!scalarOf(value, scalar) || scalar.empty()) {
      // An unquoted #1a2b3c reads as a comment and leaves an empty scalar, so this case gets a
      // message that says why.
      if (value.size() > 1 && value[0] == '#')
        report(std::string(name) + ": a hex colour needs quotes, \"" + value +
               "\", or YAML reads a comment");
      else
        report(std::string("no value I can read for ") + name);
      continue;
    }

    const char* problem = nullptr;
    float f = 0;
    // `index` counts within the table of the key's kind. Colours and ramps are read straight into
    // the globals because their readers write only on success; numbers go through `f` so that the
    // range is checked before the old value is replaced.
    switch (key->kind) {
      case ThemeKeyKind::Colour:
        if (!readColor(scalar, *kThemeColors[size_t(key->index)].colour))
          problem = " isn't a colour: ";
        break;
      case ThemeKeyKind::TextSize:
        if (readNumber(scalar, f) && f > 0)
          *kThemeTextSizes[size_t(key->index)].base = f;
        else
          problem = " isn't a size: ";
        break;
      case ThemeKeyKind::Number:
        if (readNumber(scalar, f) && f >= 0)
          *kThemeNumbers[size_t(key->index)].value = f;
        else
          problem = " isn't a number of pixels: ";
        break;
      case ThemeKeyKind::Ramp:
        if (!readRamp(scalar, *kThemeStops[size_t(key->index)].stops))
          problem = " isn't 9 colours, hsla(h, s, l), between commas: ";
        break;
      case ThemeKeyKind::TextScale:
        if (readNumber(scalar, f) && f > 0)
          kTextScale = f;
        else
          problem = " isn't a size: ";
        break;
      case ThemeKeyKind::TitleSpacing:
        if (readNumber(scalar, f) && f >= -0.2f && f <= 1)
          kTitleSpacing = f;
        else
          problem = " isn't a share of the size, -0.2 to 1: ";
        break;
      case ThemeKeyKind::StarOpacity:
        if (readNumber(scalar, f) && f >= 0 && f <= 1)
          kStarOpacity = f;
        else
          problem = " isn't an opacity, 0 to 1: ";
        break;
    }
    if (problem) report(std::string(name) + problem + scalar);
  }

  // These messages follow the line messages, in key order. `ThemeWatch::follow` searches for the
  // words "has no line" to drop them for a theme's own file, so the wording has to match there.
  for (int order = 0; order < kThemeKeyCount; ++order)
    if (!hadLine.test(size_t(order)))
      messages.push_back(std::string(themeKeyName(order)) + " has no line, so stays as it was");

  // Runs last, even after bad lines, because the layout numbers are derived from the values the
  // keys now have.
  deriveThemeLayout(messages);
  return messages;
}

// ---- Built-in themes ----------------------------------------------------------------------------

void Editor::useTheme(int index) {
  if (index < 0 || index >= kThemeCount) index = 0;
  // The base text comes first because a theme's own text sets only some keys; without it, the rest
  // would keep the values of the theme chosen before.
  applyTheme(baseThemeText());
  const std::string_view own = kBuiltInThemes[size_t(index)].ownText();
  if (!own.empty()) applyTheme(own);
  current = index;
  ++revision;
}

// Ignores case and returns -1 when no name matches.
int Editor::themeNamed(std::string_view name) {
  for (int i = 0; i < kThemeCount; ++i) {
    const std::string_view candidate = kBuiltInThemes[size_t(i)].name;
    if (candidate.size() != name.size()) continue;
    bool same = true;
    // The casts matter: `tolower` is undefined for a negative char.
    for (size_t k = 0; k < name.size() && same; ++k)
      same = std::tolower(static_cast<unsigned char>(name[k])) ==
             std::tolower(static_cast<unsigned char>(candidate[k]));
    if (same) return i;
  }
  return -1;
}

const char* Editor::themeName(int index) {
  return index >= 0 && index < kThemeCount ? kBuiltInThemes[size_t(index)].name : "";
}

int Editor::defaultTheme() {
  const int umbra = themeNamed("Umbra");
  return umbra < 0 ? 0 : umbra;
}

int Editor::currentTheme() { return current; }
int Editor::themeRevision() { return revision; }

// The default theme takes row 0 and the others keep their table order below it. With the default
// at index 5, indices 0 to 4 go to rows 1 to 5.
int Editor::themeRow(int index) {
  const int first = defaultTheme();
  if (index == first) return 0;
  return index < first ? index + 1 : index;
}

// The inverse of `themeRow`: with the default at 5, row 3 gives index 2. Rows below 1 give the
// default, but there is no upper limit.
int Editor::themeAtRow(int row) {
  const int first = defaultTheme();
  if (row < 1) return first;
  return row <= first ? row - 1 : row;
}

tarn::ui::Rect Editor::themeOptionBounds(int index) {
  // Rows are 22 points high and row 0 starts at kHeaderMiddle + 53, so row 1 starts at
  // kHeaderMiddle + 75.
  return {kTitleX - 8 + 4, kHeaderMiddle + 19 + 8 + 4 + 22 + 22 * float(themeRow(index)), 142, 22};
}

// Reads the colours from the texts without applying them, so the theme in use is untouched. The
// base is read first, and a colour missing from the theme's own text keeps the base value; index 0
// or one out of range gives the base colours.
ThemeSwatch Editor::themeSwatch(int index) {
  ThemeSwatch swatch;
  auto readFrom = [&](std::string_view text) {
    themetext::colourIn(text, "kCard", swatch.card);
    themetext::colourIn(text, "kSwatchFrom", swatch.from);
    themetext::colourIn(text, "kSwatchTo", swatch.to);
  };
  readFrom(baseThemeText());
  if (index >= 1 && index < kThemeCount) readFrom(kBuiltInThemes[size_t(index)].ownText());
  return swatch;
}

float Editor::titleSpacing() { return kTitleSpacing; }

// ---- Switches -----------------------------------------------------------------------------------

void Editor::showHints(bool on) {
  // Setting the same value again leaves the revision alone, so a changed revision means a real
  // change. The other switches do the same.
  if (on == hints) return;
  hints = on;
  ++hintsRevision_;
}
bool Editor::hintsShown() { return hints; }
int Editor::hintsRevision() { return hintsRevision_; }

void Editor::showRobot(bool on) {
  if (on == robot) return;
  robot = on;
  ++displayRevision_;
}
bool Editor::robotShown() { return robot; }

void Editor::showLedMouth(bool on) {
  if (on == ledMouth) return;
  ledMouth = on;
  ++displayRevision_;
}
bool Editor::ledMouthShown() { return ledMouth; }
int Editor::displayRevision() { return displayRevision_; }

}  // namespace editor
