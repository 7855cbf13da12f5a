#pragma once
// The sounds compiled into the plug-in, in load order. Record 0, "Init", holds every parameter's
// default.

#include <array>

#include "engine/params.h"

namespace formant::presets {

struct Preset {
  const char* key;          // load key: lower case, unique, stable across editions (hosts store it)
  const char* name;         // shown in menus and saved as the preset's name
  const char* description;  // one sentence shown with the preset
  std::array<double, formant::params::kParamCount> values;  // kParams index order
};

extern const std::array<Preset, 1> kPresets;

}  // namespace formant::presets
