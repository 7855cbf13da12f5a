#pragma once
// A sound state that keeps everything it is handed, so tests can assert the exact changes the
// audio side and the host would see.

#include <array>
#include <vector>

#include "sound/core.h"

namespace core::testing {

using Kind = MainChange::Kind;
using Values = std::array<double, Core::kParamCount>;

struct Delivered {
  MainChange change;
  bool gesture;  // the parameter's gesture flag at the moment of delivery

  friend bool operator==(const Delivered&, const Delivered&) = default;
};

inline Core::PresetOrigin factoryOrigin(int index) {
  Core::PresetOrigin origin;
  origin.factory = index;
  return origin;
}

class RecordingCore : public Core {
 public:
  std::vector<Delivered> delivered;
  int tripletSwitches = 0;
  int uses = 0;
  int rescans = 0;
  int stateChanges = 0;

  void deliver(const MainChange& change) override {
    delivered.push_back({change, gesture(change.index)});
  }
  void tripletSwitched() override { ++tripletSwitches; }
  void used() override { ++uses; }
  void valuesReplaced() override { ++rescans; }
  void stateChanged() override { ++stateChanges; }
  // No audio side: the feeds the editor reads are empty.
  uint64_t readScope(formant::ScopeColumn*, size_t) override { return 0; }
  uint64_t readMeter(float*, size_t) override { return 0; }
  float lfoValue(int64_t) override { return 0; }

  // A whole sound from somewhere (a factory preset, a preset file), loaded as one undoable bulk
  // step the way the preset loaders do it.
  void load(const Values& sound, const PresetOrigin& origin) {
    openStep(true);
    factory = origin.factory;
    file = origin.file;
    filePath = origin.path;
    fileRevision = origin.revision;
    for (int i = 0; i < kParamCount; ++i) changeFromMain(i, sound[i], Kind::Silent, true);
    valuesReplaced();
    stateChanged();
    closeStep();
  }

  // One user gesture that moves a parameter to `value`.
  void gestureTo(int index, double value) {
    beginEdit(index);
    edit(index, value);
    endEdit(index);
  }

  Values sound() {
    Values out{};
    for (int i = 0; i < kParamCount; ++i) out[i] = paramValue(i);
    return out;
  }

  void forget() {
    delivered.clear();
    tripletSwitches = uses = rescans = stateChanges = 0;
  }

  using Core::random;
  using Core::redoSteps;
  using Core::stepDepth;
  using Core::undoSteps;
};

}  // namespace core::testing
