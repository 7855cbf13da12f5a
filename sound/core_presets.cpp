// The sound state's whole-sound writers: factory preset loads, the dice, and the host's saved
// state.

#include "sound/core.h"
#include "sound/factory_presets.h"

namespace core {
namespace {

using formant::params::kParamIndices;
using formant::params::kParams;

const int kBypass = kParamIndices[formant::params::Bypass];
const int kOversampling = kParamIndices[formant::params::Oversampling];

}  // namespace

void Core::setPresetValues(const formant::state::Values& sound,
                           std::optional<formant::presets::Dice> dice) {
  used();
  for (int i = 0; i < kParamCount; ++i) {
    const bool write = dice ? formant::presets::thrownBy(*dice, kParams[i].id)
                            : i != kBypass && i != kOversampling;
    // Delivered also when unchanged; the undo step keeps only real changes.
    if (write) changeFromMain(i, sound[i], MainChange::Kind::Silent, true);
  }
  valuesReplaced();
  stateChanged();
}

void Core::loadPreset(int index) {
  if (index < 0 || size_t(index) >= formant::presets::kPresets.size()) return;
  openStep(true);
  factory = index;
  file.reset();
  filePath.clear();
  fileRevision.reset();
  setPresetValues(formant::presets::kPresets[size_t(index)].values);
  closeStep();
  factoryPresetLoaded(index);
}

void Core::randomize(formant::presets::Dice dice) {
  formant::state::Values current{};
  for (int i = 0; i < kParamCount; ++i) current[i] = values[i].load();
  openStep(true);
  setPresetValues(formant::presets::randomized(current, random, dice), dice);
  closeStep();
}

std::vector<uint8_t> Core::savedState() const {
  formant::state::Values current{};
  for (int i = 0; i < kParamCount; ++i) current[i] = values[i].load();

  std::optional<formant::state::PresetFile> factoryRecord;
  const formant::state::PresetFile* record = file ? &*file : nullptr;
  if (!record && factory >= 0 && size_t(factory) < formant::presets::kPresets.size()) {
    const auto& preset = formant::presets::kPresets[size_t(factory)];
    factoryRecord = formant::state::PresetFile{preset.name, preset.values};
    record = &*factoryRecord;
  }
  return formant::state::saveState(current, record);
}

bool Core::restoreState(const uint8_t* data, size_t size) {
  formant::state::Values sound{};
  for (int i = 0; i < kParamCount; ++i) sound[i] = kParams[i].defaultValue;
  std::optional<formant::state::PresetFile> record;
  if (!formant::state::loadState(data, size, sound, &record)) return false;

  for (int i = 0; i < kParamCount; ++i)
    changeFromMain(i, sound[i], MainChange::Kind::Silent, false);

  factory = record ? formant::presets::restoredFactory(record->values, record->name)
                   : formant::presets::restoredFactory(sound, std::nullopt);
  // A factory preset is named by the current table, so an older edition's record is dropped.
  if (factory >= 0) record.reset();
  file = std::move(record);
  // A restored sound is never tied to a file on disk, so it cannot be saved in place.
  filePath.clear();
  fileRevision.reset();
  clearHistory();
  valuesReplaced();
  return true;
}

}  // namespace core
