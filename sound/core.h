#pragma once
// The sound state of one plug-in instance: the 74 parameter values, which parameters are inside a
// user gesture, the undo history and the preset the sound came from.
//
// The editor edits through the gesture protocol, which stores each value, records it in the open
// undo step and hands a MainChange to `deliver` for the audio side:
//
//   core.beginEdit(i);         // step opened, gesture flag set,  {i, current, Begin}
//   core.edit(i, v);           // value stored and recorded,      {i, v, Reported}
//   core.endEdit(i);           // gesture flag cleared,           {i, current, End}; step closed
//
// Bulk writers (preset loads, randomize, preset files, undo, state restore, the camera follower)
// go through `changeFromMain`; the host's automation through `storeValue`, which records and
// delivers nothing. Steps nest: whatever happens between the outermost `openStep` and its
// `closeStep` is one undo step.
//
// Threads: everything is [main-thread] except `storeValue`, `paramValue`, `gesture` and
// `repeatTriplet`, which the audio thread may call. Values and gesture flags are atomics; the
// history and the origin belong to the main thread and take no lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/params.h"
#include "sound/editor_controller.h"
#include "sound/main_change.h"
#include "sound/presets_folder.h"
#include "sound/state_format.h"

namespace core {

class Core : public editor::EditorController {
 public:
  static constexpr int kParamCount = static_cast<int>(formant::params::kParamCount);
  static constexpr size_t kMaxUndoSteps = 200;

  // Where the sound comes from. Edits never change it; loads and saves set it; undo and redo put
  // back the one recorded with the step.
  struct PresetOrigin {
    int32_t factory = -1;                            // kPresets index, -1 none
    std::optional<formant::state::PresetFile> file;  // the preset record the sound came from
    std::filesystem::path path;                      // that preset file; empty when none
    std::optional<formant::presets::FileRevision> revision;  // the file when last read or written

    friend bool operator==(const PresetOrigin& a, const PresetOrigin& b);
  };

  // One undo step: the values it changed and the origin on either side of it. Owned by one list at
  // a time, so it is moved, never copied.
  struct HistoryStep {
    struct Change {
      int32_t index = 0;  // kParams index
      double before = 0;
      double after = 0;
    };

    std::vector<Change> changes;  // ascending index
    PresetOrigin before;
    PresetOrigin after;
    bool bulk = false;  // replayed silently; else each change is replayed as a host gesture

    HistoryStep() = default;
    HistoryStep(HistoryStep&&) = default;
    HistoryStep& operator=(HistoryStep&&) = default;
    HistoryStep(const HistoryStep&) = delete;
    HistoryStep& operator=(const HistoryStep&) = delete;
  };

  Core();
  ~Core() override = default;
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Editor controller: values and the gesture protocol. An index outside 0 to 73 is ignored
  // (paramValue gives 0).
  double paramValue(int index) override;
  void beginEdit(int index) override;
  void edit(int index, double value) override;
  void endEdit(int index) override;

  // Editor controller: history.
  bool undo() override;
  bool redo() override;
  bool canUndo() override;
  bool canRedo() override;

  // Editor controller: origin.
  const formant::state::PresetFile* presetFile() override;
  int factoryPreset() override;

  // Editor controller: factory presets and the dice.
  void loadPreset(int index) override;
  void randomize(formant::presets::Dice dice) override;

  // Writes a whole value set as kind-Silent changes recorded in the open step, then asks the host
  // to rescan and mark its project dirty. Bypass and Oversampling are never written; with a dice,
  // only the parameters it throws are.
  void setPresetValues(const formant::state::Values& sound,
                       std::optional<formant::presets::Dice> dice = std::nullopt);

  // The host's saved state: the FFMT bytes of the sound with the preset record it came from, and
  // their restore, which replaces sound and origin, forgets the history and fails (changing
  // nothing) on bytes that are not a readable sound.
  std::vector<uint8_t> savedState() const;
  bool restoreState(const uint8_t* data, size_t size);

  // Editor controller: user presets.
  std::vector<std::string> userPresetNames() override;
  std::string currentUserPresetName() override;
  bool loadUserPreset(const std::string& name) override;
  bool renameUserPreset(const std::string& oldName, const std::string& newName) override;
  bool deleteUserPreset(const std::string& name) override;
  std::string saveNewUserPreset(const std::string& name) override;
  bool canSaveInPlace() override;
  bool savePresetInPlace() override;
  void loadPresetFile() override;
  void importPresetFile() override;
  void savePresetFile(const std::string& suggestedName) override;

  // Preset files. A name from outside the folder's own listing that is not one plain file name
  // ("a/b", "..") is refused before it reaches a path.
  //
  // The assistant saved over this user preset: the origin learns the file's new values and
  // revision, so the sound shows as changed from it and can still be saved in place.
  void userPresetSavedOver(const std::string& name);
  // Loads any preset file as one bulk undo step; false (and a message) when it is no preset file,
  // also when it changed while it was read.
  bool loadPresetPath(const std::filesystem::path& path);
  // Copies a preset file into the folder (or finds the copy an earlier import made) and loads it.
  bool importPresetPath(const std::filesystem::path& source);
  void loadPresetFileValues(const std::filesystem::path& path, const formant::state::Values& values,
                            std::optional<formant::presets::FileRevision> revision);
  // The file now holds `values` at `revision`: every origin naming it learns so. True when the
  // current origin changed.
  bool presetFileHolds(const std::filesystem::path& path, const formant::state::Values& values,
                       std::optional<formant::presets::FileRevision> revision);
  // Writes a preset file over whatever is there, under the folder's lock; with `check`, only while
  // the file still holds what this instance last read or wrote. The new revision, or nothing.
  std::optional<formant::presets::FileRevision> replacePreset(const std::filesystem::path& path,
                                                              const formant::state::Values& values,
                                                              bool check);
  // The saved file becomes the origin (no undo step: the sound did not change).
  void didSavePreset(const std::filesystem::path& path, const formant::state::Values& values,
                     std::optional<formant::presets::FileRevision> revision);
  // [thread-safe] The current values, one atomic load each.
  formant::state::Values presetValuesToSave() const;

  // What the plug-in object supplies. `deliver` hands a change to the audio side; by the time it
  // is called a value of kind Silent or Reported is stored, the gesture flag is set for Begin and
  // cleared for End.
  virtual void deliver(const MainChange& change) = 0;
  // Repeat Triplet flipped, so the Repeat Rate texts changed. [thread-safe]: the host's automation
  // may flip it on the audio thread.
  virtual void tripletSwitched() {}
  // The user touched this instance.
  virtual void used() {}
  // Many values changed at once: the host should rescan them.
  virtual void valuesReplaced() {}
  // The saved state changed: the host should mark its project dirty.
  virtual void stateChanged() {}
  virtual void factoryPresetLoaded(int /*index*/) {}
  virtual std::filesystem::path presetsFolder() { return {}; }
  // Lets the user pick a preset file to open (save false) or to save to (save true, `name`
  // suggested); `chosen` gets the UTF-8 path when the user picks one.
  virtual void choosePresetFile(bool /*save*/, const std::string& /*name*/,
                                std::function<void(const std::string&)> /*chosen*/) {}
  virtual bool trashPreset(const std::filesystem::path& /*path*/) { return false; }

  // [thread-safe] Repeat Triplet is on (at least 0.5).
  bool repeatTriplet() const;
  PresetOrigin presetOrigin() const;

  // [thread-safe] Gesture flags: read by the drain of the change ring (acquire); written by the
  // gesture protocol and by the camera follower for the gesture it drives on Vowel (release).
  bool gesture(int index) const;
  void setGesture(int index, bool on);

  // The general main-thread change. Silent and Reported store the value (and record it in the open
  // step when `record`); Begin and End store nothing. Every kind is then delivered as given.
  void changeFromMain(int index, double value, MainChange::Kind kind, bool record);

  // [audio-thread or main-thread] The host's change: stores the value and returns the one it
  // replaced. Records and delivers nothing.
  double storeValue(int index, double value);

  // Undo history.
  void openStep(bool bulk);
  void recordStepChange(int index, double before, double after);
  void closeStep();
  void applyStep(const HistoryStep& step, bool undo);
  void clearHistory();
  // Every origin of the history that names `path` (the same path, or the same file on disk), for
  // rewriting what they say about that file. Valid until the history next changes.
  std::vector<PresetOrigin*> historyOriginsForPath(const std::filesystem::path& path);

 protected:
  std::array<std::atomic<double>, kParamCount> values;
  std::array<std::atomic<bool>, kParamCount> gestures;
  std::mt19937 random;

  std::vector<HistoryStep> undoSteps;  // oldest first, at most kMaxUndoSteps
  std::vector<HistoryStep> redoSteps;  // the most recently undone last
  int32_t stepDepth = 0;               // open steps not yet closed; 0 when none is open
  std::array<std::optional<HistoryStep::Change>, kParamCount> stepChanges;  // by index
  PresetOrigin stepOrigin;  // the origin when the outermost open step began
  bool stepBulk = false;

  int32_t factory = -1;
  std::optional<formant::state::PresetFile> file;
  std::filesystem::path filePath;
  std::optional<formant::presets::FileRevision> fileRevision;

 private:
  void setOrigin(const PresetOrigin& origin);
  void checkTriplet(int index, double before, double after);
};

}  // namespace core
