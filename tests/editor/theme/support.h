#pragma once
// Helpers of the theme tests: every theme global's value at one moment, and texts of one key.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/theme/theme.h"

namespace theme_test {

// The 160 theme globals, in key order (colours, text sizes, numbers, ramps, then the three by
// name), and the applied text sizes.
struct Snapshot {
  std::vector<tarn::ui::Color> colours;
  std::vector<float> sizes, applied, numbers;
  std::vector<editor::ColourRamp> ramps;
  float textScale = 0, titleSpacing = 0, starOpacity = 0;
  bool operator==(const Snapshot&) const = default;
};

inline Snapshot capture() {
  Snapshot s;
  for (const auto& key : editor::kThemeColors) s.colours.push_back(*key.colour);
  for (const auto& key : editor::kThemeTextSizes) {
    s.sizes.push_back(*key.base);
    s.applied.push_back(*key.applied);
  }
  for (const auto& key : editor::kThemeNumbers) s.numbers.push_back(*key.value);
  for (const auto& key : editor::kThemeStops) s.ramps.push_back(*key.stops);
  s.textScale = editor::kTextScale;
  s.titleSpacing = editor::kTitleSpacing;
  s.starOpacity = editor::kStarOpacity;
  return s;
}

// The names of the keys that differ between two snapshots, for a readable failure.
inline std::string differences(const Snapshot& a, const Snapshot& b) {
  std::string out;
  auto note = [&](std::string_view name) { out.append(name).append(" "); };
  for (size_t i = 0; i < a.colours.size(); ++i)
    if (!(a.colours[i] == b.colours[i])) note(editor::kThemeColors[i].key);
  for (size_t i = 0; i < a.sizes.size(); ++i)
    if (a.sizes[i] != b.sizes[i] || a.applied[i] != b.applied[i])
      note(editor::kThemeTextSizes[i].key);
  for (size_t i = 0; i < a.numbers.size(); ++i)
    if (a.numbers[i] != b.numbers[i]) note(editor::kThemeNumbers[i].key);
  for (size_t i = 0; i < a.ramps.size(); ++i)
    if (!(a.ramps[i] == b.ramps[i])) note(editor::kThemeStops[i].key);
  if (a.textScale != b.textScale) note("kTextScale");
  if (a.titleSpacing != b.titleSpacing) note("kTitleSpacing");
  if (a.starOpacity != b.starOpacity) note("kStarOpacity");
  return out;
}

// The messages that are not about keys without a line.
inline std::vector<std::string> lineMessages(const std::vector<std::string>& messages) {
  std::vector<std::string> out;
  for (const std::string& m : messages)
    if (m.find(" has no line, so stays as it was") == std::string::npos) out.push_back(m);
  return out;
}

}  // namespace theme_test
