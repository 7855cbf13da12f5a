// The texts that describe sounds to the model: a sound as it differs from Init, the factory and
// user presets that way, and the window's sound with where it came from.
#include <cmath>
#include <string>

#include "assistant/server.h"
#include "engine/params.h"
#include "engine/value_text.h"
#include "sound/factory_presets.h"
#include "sound/presets_folder.h"

namespace formant::mcp {
namespace {

using namespace params;

// Routing, global and pattern controls: no sound description mentions them.
constexpr ParamId kLeftOut[] = {Formant1Lfo,     Formant2Lfo, Formant3Lfo, Formant1Env,
                                Formant2Env,     Formant3Env, Bypass,      Oversampling,
                                RepeatPattern,   VowelSteps,  VowelGlide,  VowelStepsBypass,
                                VowelStepOctaves};

// A plain scan of the short list. settingsText asks it for each control, so a change to a listed
// control never shows in a sound's description.
bool leftOut(ParamId id) {
  for (ParamId out : kLeftOut)
    if (out == id) return true;
  return false;
}

// Smaller differences from a default are rounding, not an edit.
constexpr double kUnchanged = 1e-9;

// The user presets listed one by one; the rest are counted.
constexpr size_t kListedUserPresets = 60;

// Values lie in the order of kParams, so an id has to go through kParamIndices before it can index
// them.
double valueOf(const state::Values& values, ParamId id) {
  return values[size_t(kParamIndices[id])];
}

}  // namespace

// Walks the controls in kParams order and writes the ones that differ from their default. Repeat
// Triplet is read before the loop because formatParam needs it to word a Repeat Rate, whichever of
// the two comes first in the table.
std::string settingsText(const state::Values& values) {
  const bool triplet = values[size_t(kParamIndices[RepeatTriplet])] >= 0.5;
  std::string text;
  for (size_t i = 0; i < kParamCount; ++i) {
    const ParamDef& def = kParams[i];
    // With a default of 0.5, a value of 0.5000000001 is skipped and 0.500001 is listed.
    if (leftOut(def.id) || std::fabs(values[i] - def.defaultValue) < kUnchanged) continue;
    char value[64];
    formatParam(def.id, values[i], value, sizeof value, triplet);
    if (!text.empty()) text += ", ";
    text += def.name;
    text += ' ';
    text += value;
  }
  // Also the answer when only left-out controls differ, which is why currentSound reports the
  // strip and the vowel steps itself.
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

// Lists the window's own folder once it is known, else this server's. The folder and files are
// read again on each call, so the text follows what is on disk.
std::string Server::userPresets() const {
  const std::filesystem::path folder = windowPresetsFolder ? *windowPresetsFolder : presetsFolder;
  const std::vector<std::string> names = presets::presetNamesIn(folder);
  std::string text = "The user's presets (" + presets::utf8Of(folder) + "): ";
  if (names.empty()) text += "none yet.\n";
  text += '\n';
  for (size_t i = 0; i < names.size() && i < kListedUserPresets; ++i) {
    // A file that can't be read as a preset keeps its line and says so, and the rest are still
    // listed.
    const std::optional<state::Values> values =
        presets::readFile(presets::presetPathIn(folder, names[i]));
    text += "- " + names[i] + ": " + (values ? settingsText(*values) : "not a preset file") + "\n";
  }
  // With 75 presets, 60 get a line and this one says 15 more.
  if (names.size() > kListedUserPresets)
    text += "- and " + std::to_string(names.size() - kListedUserPresets) + " more.\n";
  return text;
}

std::string Server::presetList() const { return factoryPresets() + "\n" + userPresets(); }

tarn::Json Server::currentSound() {
  std::string message;
  const std::optional<Sound> sound = readWindow(message);
  if (!sound) return textContent(message, true);
  const auto& [values, preset] = *sound;

  std::string text;
  // The comparison is exact and skips only Bypass and Oversampling. A changed Vowel Glide
  // therefore makes the sound "edited" although settingsText doesn't show it.
  if (preset) {
    bool edited = false;
    for (size_t i = 0; i < kParamCount; ++i) {
      const ParamId id = kParams[i].id;
      if (id != Bypass && id != Oversampling && values[i] != preset->values[i]) edited = true;
    }
    text = "The window has the preset \"" + preset->name + "\"" +
           (edited ? ", edited." : ", as saved.") + "\n";
  } else {
    text = "The window's sound isn't from a preset.\n";
  }
  text += "As it differs from Init: " + settingsText(values) + "\n";
  if (valueOf(values, RepeatPattern) != 0)
    text += "Repeat's strip has sections switched off (kept when starting from \"current\").\n";
  // The steps' switch is mentioned only when there are steps; from 0.5 up it counts as switched
  // off.
  if (valueOf(values, VowelSteps) != 0) {
    text += valueOf(values, VowelStepsBypass) >= 0.5
                ? "Vowel has steps set along the bar, switched off now: the knob says where it is "
                  "(the steps and their switch are kept when starting from \"current\").\n"
                : "Vowel has steps set along the bar, which say where it is in the knob's place "
                  "(kept when starting from \"current\").\n";
  }
  return textContent(text, false);
}

}  // namespace formant::mcp
