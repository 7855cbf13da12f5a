/*
 * Keeps the parameter values and gesture flags in atomics and the preset origin in plain
 * main-thread members. A new value is swapped in with an atomic exchange, and the old one it
 * returns feeds the triplet check and, on the main-thread paths that record, the open undo step. A
 * change is delivered only after its value or flag is in place, so the receiver can read the state
 * it describes. The host's path, storeValue, stops after the triplet check.
 */
#include "sound/core.h"

#include <chrono>

#include "sound/factory_presets.h"

namespace core {
namespace {

using formant::params::kParamIndices;
using formant::params::kParams;

constexpr int indexOf(formant::params::ParamId id) { return kParamIndices[id]; }

constexpr int kRepeatTriplet = indexOf(formant::params::RepeatTriplet);

bool validIndex(int index) { return index >= 0 && index < Core::kParamCount; }

// One counter per process, started from the clock on first use, so that no two instances made in
// one process share a seed.
std::atomic<uint32_t>& processSeed() {
  static std::atomic<uint32_t> seed{
      static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  return seed;
}

}  // namespace

bool operator==(const Core::PresetOrigin& a, const Core::PresetOrigin& b) {
  // Once both sides agree on whether there is a file, an empty a.file means b.file is empty too,
  // so neither is dereferenced unless both are set.
  const bool sameFile =
      a.file.has_value() == b.file.has_value() &&
      (!a.file || (a.file->name == b.file->name && a.file->values == b.file->values));
  return a.factory == b.factory && a.path == b.path && a.revision == b.revision && sameFile;
}

Core::Core() : values{}, gestures{}, random(processSeed().fetch_add(1)) {
  for (int i = 0; i < kParamCount; ++i) values[i].store(kParams[i].defaultValue);

  const formant::state::Values sound = presetValuesToSave();
  // The defaults must be stored before this comparison. The first match ends the loop: if presets
  // 2 and 5 both matched, factory would be 2. Without a match it stays -1.
  for (size_t p = 0; p < formant::presets::kPresets.size() && factory < 0; ++p) {
    if (formant::presets::samePresetValues(sound, formant::presets::kPresets[p].values))
      factory = static_cast<int32_t>(p);
  }
}

double Core::paramValue(int index) { return validIndex(index) ? values[index].load() : 0.0; }

bool Core::repeatTriplet() const { return values[kRepeatTriplet].load() >= 0.5; }

Core::PresetOrigin Core::presetOrigin() const {
  return PresetOrigin{factory, file, filePath, fileRevision};
}

const formant::state::PresetFile* Core::presetFile() { return file ? &*file : nullptr; }

int Core::factoryPreset() { return factory; }

bool Core::gesture(int index) const {
  return validIndex(index) && gestures[index].load(std::memory_order_acquire);
}

void Core::setGesture(int index, bool on) {
  if (validIndex(index)) gestures[index].store(on, std::memory_order_release);
}

// Only crossing 0.5 counts: 0.2 to 0.4 does nothing, 0.4 to 0.5 calls tripletSwitched.
void Core::checkTriplet(int index, double before, double after) {
  if (index == kRepeatTriplet && (before >= 0.5) != (after >= 0.5)) tripletSwitched();
}

// An index refused here is refused by endEdit as well, so openStep and closeStep stay paired.
void Core::beginEdit(int index) {
  if (!validIndex(index)) return;
  used();
  openStep(false);
  setGesture(index, true);
  deliver({index, values[index].load(), MainChange::Kind::Begin});
}

void Core::edit(int index, double value) {
  if (!validIndex(index)) return;
  used();
  // One exchange instead of a load and a store: the audio thread may write in between, and the
  // step must record the value really replaced.
  const double before = values[index].exchange(value);
  checkTriplet(index, before, value);
  recordStepChange(index, before, value);
  deliver({index, value, MainChange::Kind::Reported});
}

void Core::endEdit(int index) {
  if (!validIndex(index)) return;
  setGesture(index, false);
  deliver({index, values[index].load(), MainChange::Kind::End});
  stateChanged();
  closeStep();
}

void Core::changeFromMain(int index, double value, MainChange::Kind kind, bool record) {
  if (!validIndex(index)) return;
  // Begin and End pass the caller's value on without storing it, whereas beginEdit and endEdit
  // deliver the stored one.
  if (kind == MainChange::Kind::Silent || kind == MainChange::Kind::Reported) {
    const double before = values[index].exchange(value);
    checkTriplet(index, before, value);
    if (record) recordStepChange(index, before, value);
  }
  deliver({index, value, kind});
}

double Core::storeValue(int index, double value) {
  if (!validIndex(index)) return 0.0;
  const double before = values[index].exchange(value);
  checkTriplet(index, before, value);
  return before;
}

void Core::setOrigin(const PresetOrigin& origin) {
  factory = origin.factory;
  file = origin.file;
  filePath = origin.path;
  fileRevision = origin.revision;
}

}  // namespace core
