#pragma once
// What the editor reads and edits of the sound, and how it reaches the host, the assistant, the
// mouth camera, the platform window and the audio feeds: the editor holds this interface by
// reference and never sees the sound state, the plug-in object or the window behind it. Every
// operation is [main-thread]. Parameters are addressed by their kParams index, 0 to 73.
//
// core::Core implements the sound operations (the pure ones above `exportPresetFile` and the
// history and preset ones below it); plugin::Plugin implements the rest. The default bodies are
// what an editor built against a bare sound state gets: no host, no assistant, no camera, no
// audio.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sound/randomize.h"
#include "sound/state_format.h"

namespace formant {

// One column of the output scope.
struct ScopeColumn {
  float level = 0;      // the peak absolute output sample over the column
  bool repeat = false;  // a Repeat voice sounded during the column
};

}  // namespace formant

namespace editor {

// Every API key of the assistant's service begins with this: the key field and the keychain
// side both check it.
inline constexpr char kAskKeyPrefix[] = "sk-ant-";

// What is heard at a moment.
struct HeardTiming {
  double beat = 0;  // beat position
  double beatsPerBar = 4;
  double tempo = 120;        // beats per minute
  double transportBeat = 0;  // the host's bar start in beats at the end of the last block
  double offset = 0;         // the clock origin of the trace entry heard
};

class EditorController {
 public:
  // One entry of the host's context menu for a parameter, flattened.
  struct HostMenuItem {
    int32_t kind = 0;   // 0 entry, 1 check entry, 2 separator, 3 heading (submenu label or title)
    std::string label;  // UTF-8
    bool enabled = true;
    bool checked = false;
    uint32_t action = 0;  // the host's action id
    int32_t depth = 0;    // submenu nesting, 0 at the top level
  };

  // The camera's latest picture.
  struct CameraPicture {
    static constexpr uint32_t kSize = 256;  // pixels a side
    uint64_t serial = 0;
    std::vector<uint8_t> pixels;  // kSize x kSize RGBA, rows top down
    std::vector<float> outer;     // lip outlines: x, y pairs, 0..1 across the picture
    std::vector<float> inner;
  };

  // What the controller reports of the camera.
  struct CameraState {
    // 0 unavailable, 1 off, 2 starting, 3 running, 4 not allowed, 5 no camera, 6 failed
    int32_t state = 0;
    bool hasShape = false;
    float opening = 0;  // the mouth shape, when hasShape
    float width = 0;
  };

  // The assistant's state as the editor polls it.
  struct Asked {
    // The states, by their numbers.
    enum : int32_t {
      kUnavailable = 0,  // there is no assistant
      kNoKey = 1,        // no API key is stored
      kReady = 2,
      kAsking = 3,
      kAnswer = 4,   // text: the answer line
      kFailure = 5,  // text: what went wrong
    };
    int32_t state = kUnavailable;
    std::string text;  // empty in states 0 to 3

    friend bool operator==(const Asked&, const Asked&) = default;
  };

  virtual ~EditorController() = default;

  // ---- The sound --------------------------------------------------------------------------------
  // The current value of a parameter.
  virtual double paramValue(int index) = 0;
  // One user gesture on one parameter: begin, any number of edits, end. Everything between the
  // begin and the end is one undo step.
  virtual void beginEdit(int index) = 0;
  virtual void edit(int index, double value) = 0;
  virtual void endEdit(int index) = 0;
  // Loads factory preset `index` (into formant::presets::kPresets) as one undo step; an index
  // outside the table does nothing.
  virtual void loadPreset(int index) = 0;
  // These show a file panel; the load or save happens when the user picks a file.
  virtual void loadPresetFile() = 0;
  virtual void savePresetFile(const std::string& suggestedName) = 0;
  // The name the sound was saved under (numbered when the typed one is taken), empty on failure.
  virtual std::string saveNewUserPreset(const std::string& name) = 0;
  virtual void importPresetFile() = 0;
  virtual void exportPresetFile(const std::string&) {}

  // ---- The host's context menu for a parameter --------------------------------------------------
  virtual std::vector<HostMenuItem> hostParamMenu(int) { return {}; }
  virtual void performHostMenu(int, uint32_t) {}
  virtual bool popupHostParamMenu(int, int, int) { return false; }
  virtual bool hostPopsParamMenu(int) { return false; }

  // ---- History, dice and where the sound came from ----------------------------------------------
  // Undo and redo one step; false when there was nothing to do. Both are refused while a gesture
  // or any other step is open.
  virtual bool undo() = 0;
  virtual bool redo() = 0;
  virtual bool canUndo() = 0;
  virtual bool canRedo() = 0;
  // Throws the dice on the current sound as one undo step; the origin stays.
  virtual void randomize(formant::presets::Dice dice) = 0;
  // The sound came from a file that nobody has changed since.
  virtual bool canSaveInPlace() = 0;
  virtual bool savePresetInPlace() = 0;
  // The preset record (name and values) the sound came from, or null; and the factory preset
  // index, -1 when none.
  virtual const formant::state::PresetFile* presetFile() = 0;
  virtual int factoryPreset() = 0;

  // ---- User presets: the files of the presets folder --------------------------------------------
  // Every operation fails (false, empty) when there is no presets folder, which is the case while
  // no editor window is open.
  virtual std::vector<std::string> userPresetNames() = 0;  // sorted
  // The loaded user preset's name while its file is unchanged since this instance read or wrote
  // it; empty otherwise.
  virtual std::string currentUserPresetName() = 0;
  virtual bool loadUserPreset(const std::string& name) = 0;
  virtual bool renameUserPreset(const std::string& oldName, const std::string& newName) = 0;
  virtual bool deleteUserPreset(const std::string& name) = 0;  // to the trash when it can

  // ---- The assistant ----------------------------------------------------------------------------
  virtual Asked asked(bool /*checkKey*/) { return {}; }
  virtual bool keepAskKey(const std::string&) { return false; }
  virtual void ask(const std::string&) {}
  virtual void stopAsking() {}

  // ---- The platform window ----------------------------------------------------------------------
  // The published version when it is newer than this one, else "".
  virtual std::string updateVersion() { return ""; }
  // `done` gets the clipboard's text ("" when there is none).
  virtual void readClipboardText(std::function<void(const std::string&)> done) { done(""); }
  virtual void setClipboardText(const std::string&) {}
  // Asks for the keyboard's focus; true when the editor has it.
  virtual bool takeKeyboard() { return true; }
  virtual bool openLink(const std::string& /*url*/) { return false; }
  virtual void themeChosen(const std::string&) {}
  virtual void hintsChosen(bool) {}
  virtual void robotChosen(bool) {}
  virtual void ledMouthChosen(bool) {}

  // ---- The mouth camera -------------------------------------------------------------------------
  virtual CameraState camera() { return {}; }
  virtual void cameraChosen(bool /*on*/) {}
  virtual void cameraPictureWanted(bool) {}
  // Copies a picture newer than the one whose serial `picture` holds into it; false when none.
  virtual bool cameraPicture(CameraPicture&) { return false; }
  virtual bool editorResizable() { return false; }
  virtual bool resizeEditor(uint32_t /*width*/, uint32_t /*height*/) { return false; }  // points

  // ---- What the audio thread did (steady-clock times in nanoseconds) ----------------------------
  // The newest n scope columns, oldest first, empty columns where fewer exist; the running count
  // of completed columns.
  virtual uint64_t readScope(formant::ScopeColumn* columns, size_t n) = 0;
  // The newest n meter readings (lowest limiter gain, 1 = none), oldest first, 1 where fewer
  // exist; the running count of readings.
  virtual uint64_t readMeter(float* values, size_t n) = 0;
  // The scope column heard at `now`, fractional; -1 before any audio.
  virtual double scopeHeard(int64_t /*now*/) { return -1; }
  virtual double sampleRate() { return 48000; }
  // The LFO and the envelope follower as heard at `now`.
  virtual float lfoValue(int64_t now) = 0;
  virtual float envValue(int64_t /*now*/) { return 0; }
  // The newest n stereo frames of the input and the output (interleaved, 2n floats each), zeros
  // where none exist; the running frame count when reading began.
  virtual uint64_t readAudio(float* /*in*/, float* /*out*/, size_t /*n*/) { return 0; }
  // The timing heard at `now`; false (timing untouched) before any audio.
  virtual bool timingHeard(int64_t /*now*/, HeardTiming& /*timing*/) { return false; }
};

}  // namespace editor
