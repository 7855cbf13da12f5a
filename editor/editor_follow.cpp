// Following the controller: the editor mirrors the sound and what the window shows of it, and
// marks a repaint (or a new layout) only when something shown changed, so that following an
// unchanged sound every tick costs little more than reading it.
#include <cmath>
#include <string_view>

#include "editor/editor.h"
#include "editor/editor_internal.h"
#include "engine/params.h"
#include "sound/factory_presets.h"

namespace editor {

namespace {

using formant::params::kParams;
using formant::presets::kPresets;

int presetIndex(int index) { return index >= 0 && size_t(index) < kPresets.size() ? index : -1; }

// Two readings of one value differ; NaN is no change from NaN.
bool differs(double a, double b) { return !(a == b || (std::isnan(a) && std::isnan(b))); }

float normalised(int index, double value) {
  const auto& def = kParams[size_t(index)];
  const double t = (value - def.min) / (def.max - def.min);
  return float(t >= 0 ? (t <= 1 ? t : 1) : 0);  // NaN to 0
}

float unit(double value) { return float(value >= 0 ? (value <= 1 ? value : 1) : 0); }

}  // namespace

void Editor::follow() {
  bool changed = false;
  uint64_t handlesBefore = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const double v = controller.paramValue(int(i));
    if (!differs(v, values[i])) continue;
    if (!changed) {
      changed = true;
      handlesBefore = attachedHandles();  // before the first new value lands
    }
    values[i] = v;
  }
  if (changed) {
    repaint = true;
    mirrorChanged();
    // A depth handle comes or goes when its depth leaves or reaches 0.
    if (!relayout) relayout = attachedHandles() != handlesBefore;
  }

  // The first factory preset the sound is: looked for again only when the sound changed.
  if (!matchFresh) {
    matchFresh = true;
    int match = -1;
    for (size_t p = 0; p < kPresets.size() && match < 0; ++p)
      if (formant::presets::samePresetValues(kPresets[p].values, values)) match = int(p);
    if (match != matchingFactoryPreset) {
      matchingFactoryPreset = match;
      repaint = true;
    }
  }

  // Where the sound came from, and whether it changed since. A preset file's values may be
  // written over in place (a save), so they are compared every time; a factory preset's only when
  // the sound or the preset changed.
  const formant::state::PresetFile* file = controller.presetFile();
  const int factory = presetIndex(controller.factoryPreset());
  std::string_view name;
  bool edited = false;
  if (file) {
    name = file->name;
    edited = !formant::presets::samePresetValues(file->values, values);
    comparedFactory = -1;
  } else if (factory >= 0) {
    name = kPresets[size_t(factory)].name;
    if (factory != comparedFactory) {
      comparedFactory = factory;
      factoryEdited = !formant::presets::samePresetValues(kPresets[size_t(factory)].values, values);
    }
    edited = factoryEdited;
  } else {
    comparedFactory = -1;
  }

  // A newer version adds the settings menu's update row.
  std::string version = controller.updateVersion();
  if (version != newerVersion) {
    newerVersion = std::move(version);
    repaint = true;
    relayout = true;
  }

  // The camera, compared in hundredths so that the face tracker's jitter does not repaint.
  const EditorController::CameraState camera = controller.camera();
  if (camera.state != cameraState.state || camera.hasShape != cameraState.hasShape ||
      hundredths(camera.opening) != hundredths(cameraState.opening) ||
      hundredths(camera.width) != hundredths(cameraState.width)) {
    if ((camera.state == 0) != (cameraState.state == 0)) relayout = true;
    cameraState = camera;
    if (settingsMenuOpen) repaint = true;  // the camera row and its note show there
  }
  followCameraPicture();

  std::string userPreset = controller.currentUserPresetName();
  const bool save = controller.canSaveInPlace(), undo = controller.canUndo(),
             redo = controller.canRedo();
  if (save != canSave || undo != canUndo || redo != canRedo) {
    canSave = save;
    canUndo = undo;
    canRedo = redo;
    repaint = true;
  }
  if (name != presetName || edited != presetEdited || userPreset != currentUserPreset) {
    presetName = name;
    presetEdited = edited;
    currentUserPreset = std::move(userPreset);
    repaint = true;
  }

  // The preset menu's current row: the factory preset the sound came from, else the one it is.
  const int position = !file && factory >= 0 ? factory : matchingFactoryPreset;
  if (position >= 0 && position != factoryPosition) {
    factoryPosition = position;
    repaint = true;
  }

  if (!controlsFresh || gestureParam != controlsGesture) followControls();
}

void Editor::mirrorChanged() {
  nodeCentres.valid = false;
  matchFresh = false;
  comparedFactory = -1;
  controlsFresh = false;
  lfoModulated = envModulated = false;
  for (int row = 0; row < kTargetRows; ++row) {
    lfoModulated = lfoModulated || lfoDepth(row) > 0;
    envModulated = envModulated || envDepth(row) != 0;
  }
}

void Editor::followControls() {
  controlsFresh = true;
  controlsGesture = gestureParam;
  // The controls show the mirror, except the one the user is moving.
  for (int row = 0; row < kKnobRows; ++row) {
    const int index = kKnobParam[size_t(row)];
    if (index != gestureParam) knobs[size_t(row)].value = normalised(index, values[size_t(index)]);
  }
  for (int row = 0; row < kTargetRows; ++row) {
    if (lfoIndex(row) != gestureParam) lfoHandles[size_t(row)].value = lfoDepth(row);
    if (envIndex(row) != gestureParam) envHandles[size_t(row)].value = envDepth(row);
  }
  using namespace formant::params;
  const int release = kParamIndices[EnvRelease], rate = kParamIndices[LfoRate],
            mix = kParamIndices[Mix];
  if (release != gestureParam) envRelease.value = unit(values[size_t(release)]);
  if (rate != gestureParam) lfoRate.value = unit(values[size_t(rate)] / 5);
  if (mix != gestureParam) mixKnob.value = unit(values[size_t(mix)]);
}

void Editor::followCameraPicture() {
  const bool wanted = cameraView && cameraState.state == 3 && cardTurn < 0.5f;
  if (wanted != cameraPictureOn) {
    cameraPictureOn = wanted;
    controller.cameraPictureWanted(wanted);
    if (!wanted) {
      // The picture goes with its storage; the count stays, so the scene still sees it change.
      cameraPicture.serial = 0;
      std::vector<uint8_t>().swap(cameraPicture.pixels);
      std::vector<float>().swap(cameraPicture.outer);
      std::vector<float>().swap(cameraPicture.inner);
    }
    repaint = true;
  }
  if (wanted && controller.cameraPicture(cameraPicture)) {
    ++cameraPictureCount;
    repaint = true;
  }
}

}  // namespace editor
