#pragma once
// What the editor reads and edits of the sound, and how it reaches the host: the editor holds this
// interface by reference and never sees the sound state or the plug-in object behind it. Every
// operation is [main-thread]. Parameters are addressed by their kParams index, 0 to 73.

#include <string>
#include <vector>

#include "plugin/randomize.h"
#include "plugin/state_format.h"

namespace editor {

class EditorController {
 public:
  virtual ~EditorController() = default;

  // The current value of a parameter.
  virtual double paramValue(int index) = 0;

  // One user gesture on one parameter: begin, any number of edits, end. Everything between the
  // begin and the end is one undo step.
  virtual void beginEdit(int index) = 0;
  virtual void edit(int index, double value) = 0;
  virtual void endEdit(int index) = 0;

  // Undo and redo one step; false when there was nothing to do. Both are refused while a gesture
  // or any other step is open.
  virtual bool undo() = 0;
  virtual bool redo() = 0;
  virtual bool canUndo() = 0;
  virtual bool canRedo() = 0;

  // Where the sound came from: the preset record (name and values), or null; and the factory
  // preset index, -1 when none.
  virtual const formant::state::PresetFile* presetFile() = 0;
  virtual int factoryPreset() = 0;

  // Loads factory preset `index` (into formant::presets::kPresets) as one undo step; an index
  // outside the table does nothing.
  virtual void loadPreset(int index) = 0;
  // Throws the dice on the current sound as one undo step; the origin stays.
  virtual void randomize(formant::presets::Dice dice) = 0;

  // User presets: the files of the presets folder. Every operation fails (false, empty) when there
  // is no presets folder, which is the case while no editor window is open.
  virtual std::vector<std::string> userPresetNames() = 0;  // sorted
  // The loaded user preset's name while its file is unchanged since this instance read or wrote
  // it; empty otherwise.
  virtual std::string currentUserPresetName() = 0;
  virtual bool loadUserPreset(const std::string& name) = 0;
  virtual bool renameUserPreset(const std::string& oldName, const std::string& newName) = 0;
  virtual bool deleteUserPreset(const std::string& name) = 0;  // to the trash when it can
  // The name the sound was saved under (numbered when the typed one is taken), empty on failure.
  virtual std::string saveNewUserPreset(const std::string& name) = 0;
  // The sound came from a file that nobody has changed since.
  virtual bool canSaveInPlace() = 0;
  virtual bool savePresetInPlace() = 0;
  // These show a file panel; the load, import or save happens when the user picks a file.
  virtual void loadPresetFile() = 0;
  virtual void importPresetFile() = 0;
  virtual void savePresetFile(const std::string& suggestedName) = 0;
};

}  // namespace editor
