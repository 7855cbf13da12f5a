// The theme globals, their key tables and the key lookup, all constant-initialised; and the
// application of the base text when the library is loaded.
#include "editor/theme/keys.h"

#include "editor/editor.h"
#include "editor/theme/theme.h"

namespace editor {

#define QUENZ_DEFINE_COLOUR(key) constinit tarn::ui::Color key{1, 1, 1, 1};
#define QUENZ_DEFINE_NUMBER(key) constinit float key = 0;
#define QUENZ_DEFINE_TEXT_SIZE(key, applied) constinit float key = 0, applied = 0;
#define QUENZ_DEFINE_RAMP(key) constinit ColourRamp key{};
QUENZ_THEME_COLOURS(QUENZ_DEFINE_COLOUR)
QUENZ_THEME_NUMBERS(QUENZ_DEFINE_NUMBER)
QUENZ_THEME_TEXT_SIZES(QUENZ_DEFINE_TEXT_SIZE)
QUENZ_THEME_RAMPS(QUENZ_DEFINE_RAMP)
#undef QUENZ_DEFINE_COLOUR
#undef QUENZ_DEFINE_NUMBER
#undef QUENZ_DEFINE_TEXT_SIZE
#undef QUENZ_DEFINE_RAMP

constinit float kTextScale = 0;
constinit float kTitleSpacing = 0;
constinit float kStarOpacity = 0;

#define QUENZ_COLOUR_ROW(key) ThemeColourKey{#key, &key},
#define QUENZ_TEXT_SIZE_ROW(key, applied) ThemeTextSizeKey{#key, &applied, &key},
#define QUENZ_NUMBER_ROW(key) ThemeNumberKey{#key, &key},
#define QUENZ_RAMP_ROW(key) ThemeRampKey{#key, &key},
constexpr std::array<ThemeColourKey, kThemeColourCount> kThemeColors = {
    QUENZ_THEME_COLOURS(QUENZ_COLOUR_ROW)};
constexpr std::array<ThemeTextSizeKey, kThemeTextSizeCount> kThemeTextSizes = {
    QUENZ_THEME_TEXT_SIZES(QUENZ_TEXT_SIZE_ROW)};
constexpr std::array<ThemeNumberKey, kThemeNumberCount> kThemeNumbers = {
    QUENZ_THEME_NUMBERS(QUENZ_NUMBER_ROW)};
constexpr std::array<ThemeRampKey, kThemeRampCount> kThemeStops = {
    QUENZ_THEME_RAMPS(QUENZ_RAMP_ROW)};
#undef QUENZ_COLOUR_ROW
#undef QUENZ_TEXT_SIZE_ROW
#undef QUENZ_NUMBER_ROW
#undef QUENZ_RAMP_ROW

namespace {

// Every key once, with what it sets, at its place in themeKeyOrder.
struct Entry {
  std::string_view name;
  ThemeKey key{ThemeKeyKind::Colour, 0};
};

constexpr std::array<Entry, kThemeKeyCount> kEntries = [] {
  std::array<Entry, kThemeKeyCount> entries{};
  int n = 0;
  for (int i = 0; i < kThemeColourCount; ++i)
    entries[n++] = {kThemeColors[i].key, {ThemeKeyKind::Colour, i}};
  for (int i = 0; i < kThemeTextSizeCount; ++i)
    entries[n++] = {kThemeTextSizes[i].key, {ThemeKeyKind::TextSize, i}};
  for (int i = 0; i < kThemeNumberCount; ++i)
    entries[n++] = {kThemeNumbers[i].key, {ThemeKeyKind::Number, i}};
  for (int i = 0; i < kThemeRampCount; ++i)
    entries[n++] = {kThemeStops[i].key, {ThemeKeyKind::Ramp, i}};
  entries[n++] = {"kTextScale", {ThemeKeyKind::TextScale, 0}};
  entries[n++] = {"kTitleSpacing", {ThemeKeyKind::TitleSpacing, 0}};
  entries[n++] = {"kStarOpacity", {ThemeKeyKind::StarOpacity, 0}};
  return entries;
}();

constexpr bool allDistinct() {
  for (int i = 0; i < kThemeKeyCount; ++i)
    for (int j = i + 1; j < kThemeKeyCount; ++j)
      if (kEntries[i].name == kEntries[j].name) return false;
  return true;
}
static_assert(allDistinct(), "a theme key is listed twice");

constexpr uint32_t hashOf(std::string_view name) {  // FNV-1a
  uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ uint8_t(c)) * 16777619u;
  return h;
}

// Open addressing with linear probing, a third full: a miss or a hit takes one or two probes.
constexpr int kSlots = 512;
constexpr std::array<int16_t, kSlots> kSlotTable = [] {
  std::array<int16_t, kSlots> slots{};
  for (auto& slot : slots) slot = -1;
  for (int i = 0; i < kThemeKeyCount; ++i) {
    uint32_t h = hashOf(kEntries[i].name) & (kSlots - 1);
    while (slots[h] >= 0) h = (h + 1) & (kSlots - 1);
    slots[h] = int16_t(i);
  }
  return slots;
}();

}  // namespace

std::optional<ThemeKey> findThemeKey(std::string_view name) {
  for (uint32_t h = hashOf(name) & (kSlots - 1);; h = (h + 1) & (kSlots - 1)) {
    const int entry = kSlotTable[h];
    if (entry < 0) return std::nullopt;
    if (kEntries[entry].name == name) return kEntries[entry].key;
  }
}

std::string_view themeKeyName(int order) {
  return order >= 0 && order < kThemeKeyCount ? kEntries[order].name : std::string_view{};
}

int themeKeyOrder(ThemeKey key) {
  switch (key.kind) {
    case ThemeKeyKind::Colour:
      return key.index;
    case ThemeKeyKind::TextSize:
      return kThemeColourCount + key.index;
    case ThemeKeyKind::Number:
      return kThemeColourCount + kThemeTextSizeCount + key.index;
    case ThemeKeyKind::Ramp:
      return kThemeColourCount + kThemeTextSizeCount + kThemeNumberCount + key.index;
    case ThemeKeyKind::TextScale:
      return kThemeKeyCount - 3;
    case ThemeKeyKind::TitleSpacing:
      return kThemeKeyCount - 2;
    case ThemeKeyKind::StarOpacity:
      return kThemeKeyCount - 1;
  }
  return 0;
}

namespace {
// The base theme is in place before anything can read a global: the tables and globals above are
// constant-initialised and the embedded texts are constant data, so this depends on no other
// file's initialisation.
[[maybe_unused]] const bool baseApplied = (Editor::applyTheme(baseThemeText()), true);
}  // namespace

}  // namespace editor
