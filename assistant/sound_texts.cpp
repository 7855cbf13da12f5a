// The texts that describe sounds to the model: a sound as it differs from Init, and the factory
// presets that way.
#include <cmath>
#include <string>

#include "assistant/server.h"
#include "engine/params.h"
#include "engine/value_text.h"
#include "plugin/sound/factory_presets.h"

namespace formant::mcp {
namespace {

using namespace params;

// Routing, global and pattern controls: no sound description mentions them.
constexpr ParamId kLeftOut[] = {Formant1Lfo,  Formant2Lfo,   Formant3Lfo, Formant1Env, Formant2Env,
                                Formant3Env,  Bypass,        Oversampling, RepeatPattern,
                                VowelSteps,   VowelGlide,    VowelStepsBypass, VowelStepOctaves};

bool leftOut(ParamId id) {
  for (ParamId out : kLeftOut)
    if (out == id) return true;
  return false;
}

// Smaller differences from a default are rounding, not an edit.
constexpr double kUnchanged = 1e-9;

}  // namespace

std::string settingsText(const state::Values& values) {
  const bool triplet = values[size_t(kParamIndices[RepeatTriplet])] >= 0.5;
  std::string text;
  for (size_t i = 0; i < kParamCount; ++i) {
    const ParamDef& def = kParams[i];
    if (leftOut(def.id) || std::fabs(values[i] - def.defaultValue) < kUnchanged) continue;
    char value[64];
    formatParam(def.id, values[i], value, sizeof value, triplet);
    if (!text.empty()) text += ", ";
    text += def.name;
    text += ' ';
    text += value;
  }
  return text.empty() ? "nothing (it's Init)" : text;
}

std::string Server::factoryPresets() {
  std::string text = "Factory presets: each as it differs from Init.\n";
  for (const presets::Preset& preset : presets::kPresets) {
    text += "- ";
    text += preset.name;
    text += ": ";
    text += preset.description;
    text += ' ';
    text += settingsText(preset.values);
    text += '\n';
  }
  return text;
}

}  // namespace formant::mcp
