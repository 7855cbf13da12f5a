/*
 * Copies each parameter's default out of kParams, in index order, into the value array of the
 * table's one preset.
 */
#include "plugin/factory_presets.h"

namespace formant::presets {
namespace {

using Values = std::array<double, formant::params::kParamCount>;

constexpr Values defaults() {
  Values values{};
  for (size_t i = 0; i < values.size(); ++i) values[i] = formant::params::kParams[i].defaultValue;
  return values;
}

}  // namespace

const std::array<Preset, 1> kPresets{{
    {"init", "Init", "The defaults.", defaults()},
}};

}  // namespace formant::presets
