#pragma once
// The factory presets compiled into the plug-in, and how a saved sound is recognised as one of
// them again (also in the values that earlier editions shipped under the same keys).
//
// The index into `kPresets` is the factory preset index the sound state keeps; the key is what the
// host stores, so keys never change. Presets never carry Bypass and Oversampling: loading one
// leaves them alone, and every comparison of a sound with a preset skips them.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "sound/state_format.h"

namespace formant::presets {

struct Preset {
  const char* key;          // lower case, unique, stable across editions
  const char* name;         // shown in menus and saved as the preset's name
  const char* description;  // one sentence shown with the preset
  state::Values values;     // the sound, in kParams index order
};

struct LegacyPreset {
  const char* key;       // the key of the current preset these values were shipped under
  state::Values values;  // what an earlier edition held
};

inline constexpr std::size_t kPresetCount = 34;
inline constexpr std::size_t kLegacyPresetCount = 8;

extern const std::array<Preset, kPresetCount> kPresets;
extern const std::array<LegacyPreset, kLegacyPresetCount> kLegacyPresets;

// The preset whose key is exactly `key` (case-sensitive), or null; a null key gives null.
const Preset* find(const char* key);

// Whether two sounds are the same preset: equal (as numbers, ==) at every index but Bypass's and
// Oversampling's.
bool samePresetValues(const state::Values& a, const state::Values& b);

// The factory preset index that `values` (and `name`, when given) are, or -1. Current presets are
// tried first, then the rows of earlier editions, which resolve to the current preset of their key.
int restoredFactory(const state::Values& values, std::optional<std::string_view> name);

}  // namespace formant::presets
