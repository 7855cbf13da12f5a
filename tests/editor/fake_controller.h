#pragma once
// A controller for editor tests: a sound of 74 values with a settable origin, undo and save
// state, camera and newer version, that writes every call the editor makes into a log
// ("beginEdit 3", "edit 3 0.5", "endEdit 3", "cameraPictureWanted 0", "resizeEditor 900 1058").
// Reads (paramValue, presetFile, canUndo ...) are not logged unless `logReads` is set.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "engine/params.h"
#include "sound/editor_controller.h"
#include "sound/factory_presets.h"
#include "sound/state_format.h"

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

  // Answers of the history, the preset files and the assistant.
  bool undoes = false, redoes = false;   // undo() and redo() do something
  bool savesInPlace = false;             // savePresetInPlace() succeeds
  std::vector<std::string> userPresets;  // userPresetNames()
  Asked assistant;                       // asked()
  bool keepsKey = true;                  // keepAskKey() succeeds
  bool renames = true;                   // renameUserPreset() succeeds
  std::vector<std::string> unreadable;   // user presets loadUserPreset() refuses
  // The host's context menu for a parameter: its items, whether it pops its own menu.
  std::vector<HostMenuItem> hostMenu;
  bool hostPopsUp = false;
  // The clipboard: readClipboardText answers at once with `clipboard`, or, with `lateClipboard`,
  // keeps the answer in `clipboardAnswer` for the test to call later.
  std::string clipboard;
  bool lateClipboard = false;
  std::function<void(const std::string&)> clipboardAnswer;
  // The audio feeds: the newest readings and columns (oldest first) with their running counts, the
  // heard LFO, envelope, scope column and timing.
  std::vector<float> meter;
  uint64_t meterCount = 0;
  std::vector<formant::ScopeColumn> columns;
  uint64_t scopeCount = 0;
  float lfo = 0, env = 0;
  double heardColumn = -1;
  std::optional<editor::HeardTiming> heard;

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
  void loadPreset(int index) override {
    log("loadPreset", index);
    userPreset.clear();
    loadFactory(index);
  }
  void loadPresetFile() override { calls.push_back("loadPresetFile"); }
  void savePresetFile(const std::string& name) override {
    calls.push_back("savePresetFile " + name);
  }
  std::string saveNewUserPreset(const std::string&) override { return {}; }
  void importPresetFile() override { calls.push_back("importPresetFile"); }
  void exportPresetFile(const std::string& name) override {
    calls.push_back("exportPresetFile " + name);
  }
  bool undo() override {
    calls.push_back("undo");
    return undoes;
  }
  bool redo() override {
    calls.push_back("redo");
    return redoes;
  }
  bool canUndo() override { return undoable; }
  bool canRedo() override { return redoable; }
  void randomize(formant::presets::Dice dice) override { log("randomize", int(dice)); }
  bool canSaveInPlace() override { return saveInPlace; }
  bool savePresetInPlace() override {
    calls.push_back("savePresetInPlace");
    return savesInPlace;
  }
  const formant::state::PresetFile* presetFile() override { return file ? &*file : nullptr; }
  int factoryPreset() override { return factory; }
  std::vector<std::string> userPresetNames() override { return userPresets; }
  std::string currentUserPresetName() override { return userPreset; }
  bool loadUserPreset(const std::string& name) override {
    calls.push_back("loadUserPreset " + name);
    if (std::find(unreadable.begin(), unreadable.end(), name) != unreadable.end()) return false;
    userPreset = name;
    factory = -1;
    return true;
  }
  bool renameUserPreset(const std::string& from, const std::string& to) override {
    calls.push_back("renameUserPreset " + from + " > " + to);
    return renames;
  }
  std::vector<HostMenuItem> hostParamMenu(int) override { return hostMenu; }
  void performHostMenu(int index, uint32_t action) override {
    calls.push_back("performHostMenu " + std::to_string(index) + " " + std::to_string(action));
  }
  bool popupHostParamMenu(int index, int x, int y) override {
    if (!hostPopsUp) return false;
    calls.push_back("popupHostParamMenu " + std::to_string(index) + " " + std::to_string(x) + " " +
                    std::to_string(y));
    return true;
  }
  bool hostPopsParamMenu(int) override { return hostPopsUp; }
  void robotChosen(bool on) override { log("robotChosen", on); }
  void ledMouthChosen(bool on) override { log("ledMouthChosen", on); }
  void ask(const std::string& question) override { calls.push_back("ask " + question); }
  void readClipboardText(std::function<void(const std::string&)> done) override {
    if (lateClipboard)
      clipboardAnswer = std::move(done);
    else
      done(clipboard);
  }
  void setClipboardText(const std::string& text) override {
    calls.push_back("setClipboardText " + text);
    clipboard = text;
  }
  bool deleteUserPreset(const std::string& name) override {
    calls.push_back("deleteUserPreset " + name);
    return true;
  }
  Asked asked(bool) override { return assistant; }
  bool keepAskKey(const std::string& key) override {
    calls.push_back("keepAskKey " + key);
    return keepsKey;
  }
  void stopAsking() override { calls.push_back("stopAsking"); }
  std::string updateVersion() override { return version; }
  bool openLink(const std::string& url) override {
    calls.push_back("openLink " + url);
    return true;
  }
  void themeChosen(const std::string& name) override { calls.push_back("themeChosen " + name); }
  void hintsChosen(bool on) override { log("hintsChosen", on); }
  CameraState camera() override { return cameraNow; }
  void cameraChosen(bool on) override { log("cameraChosen", on); }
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
  uint64_t readScope(formant::ScopeColumn* out, size_t n) override {
    // The newest n, oldest first, empty columns before the first.
    for (size_t i = 0; i < n; ++i) {
      const size_t back = n - i;  // 1 is the newest
      out[i] = back <= columns.size() ? columns[columns.size() - back] : formant::ScopeColumn{};
    }
    return scopeCount;
  }
  uint64_t readMeter(float* out, size_t n) override {
    for (size_t i = 0; i < n; ++i) {
      const size_t back = n - i;
      out[i] = back <= meter.size() ? meter[meter.size() - back] : 1.0f;
    }
    return meterCount;
  }
  double scopeHeard(int64_t) override { return heardColumn; }
  float lfoValue(int64_t) override { return lfo; }
  float envValue(int64_t) override { return env; }
  bool timingHeard(int64_t, editor::HeardTiming& timing) override {
    if (!heard) return false;
    timing = *heard;
    return true;
  }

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
