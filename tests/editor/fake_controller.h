#pragma once
// A controller for editor tests: a sound of 74 values with a settable origin, undo and save
// state, camera and newer version, that writes every call the editor makes into a log
// ("beginEdit 3", "edit 3 0.5", "endEdit 3", "cameraPictureWanted 0", "resizeEditor 900 1058").
// Reads (paramValue, presetFile, canUndo ...) are not logged unless `logReads` is set.

#include <cstdio>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "engine/params.h"
#include "plugin/sound/editor_controller.h"
#include "plugin/sound/factory_presets.h"
#include "plugin/sound/state_format.h"

namespace editor_test {

class FakeController : public editor::EditorController {
 public:
  FakeController() {
    for (size_t i = 0; i < formant::params::kParamCount; ++i)
      sound[i] = formant::params::kParams[i].defaultValue;
  }

  // The sound and where it came from.
  formant::state::Values sound{};
  std::optional<formant::state::PresetFile> file;
  int factory = -1;
  std::string userPreset;
  bool saveInPlace = false, undoable = false, redoable = false;
  std::string version;
  CameraState cameraNow;
  // Pictures handed out: each call of cameraPicture with `newPicture` set copies one in.
  bool newPicture = false;
  uint64_t pictureSerial = 0;
  // The host's window.
  bool resizable = true;
  bool acceptResize = true;

  std::vector<std::string> calls;
  bool logReads = false;

  // Loads factory preset `index` as the sound state would: Bypass and Oversampling kept.
  void loadFactory(int index) {
    using namespace formant::params;
    const auto& preset = formant::presets::kPresets[size_t(index)];
    for (size_t i = 0; i < kParamCount; ++i) {
      if (int(i) == kParamIndices[Bypass] || int(i) == kParamIndices[Oversampling]) continue;
      sound[i] = preset.values[i];
    }
    factory = index;
    file.reset();
  }

  double paramValue(int index) override {
    if (logReads) log("paramValue", index);
    return sound[size_t(index)];
  }
  void beginEdit(int index) override { log("beginEdit", index); }
  void edit(int index, double value) override {
    char text[64];
    std::snprintf(text, sizeof(text), "edit %d %g", index, value);
    calls.push_back(text);
    sound[size_t(index)] = value;
  }
  void endEdit(int index) override { log("endEdit", index); }
  void loadPreset(int index) override { log("loadPreset", index); }
  void loadPresetFile() override { calls.push_back("loadPresetFile"); }
  void savePresetFile(const std::string&) override { calls.push_back("savePresetFile"); }
  std::string saveNewUserPreset(const std::string&) override { return {}; }
  void importPresetFile() override { calls.push_back("importPresetFile"); }
  bool undo() override { return false; }
  bool redo() override { return false; }
  bool canUndo() override { return undoable; }
  bool canRedo() override { return redoable; }
  void randomize(formant::presets::Dice) override { calls.push_back("randomize"); }
  bool canSaveInPlace() override { return saveInPlace; }
  bool savePresetInPlace() override { return false; }
  const formant::state::PresetFile* presetFile() override { return file ? &*file : nullptr; }
  int factoryPreset() override { return factory; }
  std::vector<std::string> userPresetNames() override { return {}; }
  std::string currentUserPresetName() override { return userPreset; }
  bool loadUserPreset(const std::string&) override { return false; }
  bool renameUserPreset(const std::string&, const std::string&) override { return false; }
  bool deleteUserPreset(const std::string&) override { return false; }
  std::string updateVersion() override { return version; }
  CameraState camera() override { return cameraNow; }
  void cameraPictureWanted(bool want) override { log("cameraPictureWanted", want); }
  bool cameraPicture(CameraPicture& picture) override {
    if (!newPicture) return false;
    newPicture = false;
    picture.serial = ++pictureSerial;
    picture.pixels.assign(CameraPicture::kSize * CameraPicture::kSize * 4, 0x80);
    picture.outer.assign(40, 0.5f);
    picture.inner.assign(20, 0.5f);
    return true;
  }
  bool editorResizable() override { return resizable; }
  bool resizeEditor(uint32_t width, uint32_t height) override {
    calls.push_back("resizeEditor " + std::to_string(width) + " " + std::to_string(height));
    return acceptResize;
  }
  uint64_t readScope(formant::ScopeColumn*, size_t) override { return 0; }
  uint64_t readMeter(float*, size_t) override { return 0; }
  float lfoValue(int64_t) override { return 0; }

  // The log since the last call, emptied.
  std::vector<std::string> take() { return std::exchange(calls, {}); }

 private:
  void log(const char* what, int value) { calls.push_back(std::string(what) + " " + std::to_string(value)); }
};

// An editor on the heap, as the plug-in makes it.
inline std::unique_ptr<editor::Editor> makeEditor(FakeController& controller) {
  return std::make_unique<editor::Editor>(controller);
}

}  // namespace editor_test
