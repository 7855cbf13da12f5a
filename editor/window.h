#pragma once
// editor::Window: the platform window that hosts an editor. Each platform layer derives its own;
// the plug-in owns one per open editor and destroys it when the host destroys the GUI.
//
// Besides the view itself a window gives the plug-in the user's files: the presets folder, the
// preset file panels and the trash. The sound state reaches them through the plug-in, so that
// without an open window there is no presets folder and every user preset operation fails.

#include <filesystem>
#include <functional>
#include <string>

namespace editor {

class Window {
 public:
  virtual ~Window() = default;

  // The user presets folder; not created here.
  virtual std::filesystem::path presetsFolder() const = 0;

  // Cancels a panel that is still open, creates the presets folder and shows a "Save Preset"
  // panel with `name` suggested (save true) or a "Load Preset" panel for one file, both opening in
  // the presets folder and limited to ".ffpreset" files. When the user confirms, `chosen` is called
  // once, on the main thread, with the file's path as UTF-8; a cancelled panel, or one that ends
  // after the window closed, calls nothing.
  virtual bool choosePresetFile(bool save, const std::string& name,
                                std::function<void(const std::string&)> chosen) = 0;

  // Moves the file to the user's trash; true when that worked.
  virtual bool trash(const std::filesystem::path& path) = 0;

  // Where the user's settings file lives; empty when the platform has none.
  virtual std::filesystem::path settingsFolder() const { return {}; }

  // Whether the window is on screen: shown, not minimised or hidden.
  virtual bool isShowing() const { return false; }
};

}  // namespace editor
