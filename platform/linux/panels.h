#pragma once
// The preset file panels of the Linux window: "Load Preset" (open one file) and "Save Preset"
// (with a suggested name), both opening in the presets folder and limited to ".ffpreset" files.
//
// The panel is a request that stays open until somebody answers it: the window's own panel view,
// or a test that plays the user.
//
//   panels.choose(true, "Pad", folder, [](const std::string& path) { ... });
//   panels.open()->title;                 // "Save Preset"
//   panels.confirm(folder / "Pad.ffpreset");   // calls the function once
//
// Everything is [main-thread]. Destroying the panels (the window closing) cancels an open one.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace editor {

struct PanelRequest {
  bool save = false;
  std::string title;             // "Save Preset" or "Load Preset"
  std::string suggestedName;     // the save panel's name field; empty for the open panel
  std::filesystem::path folder;  // where the panel opens
  std::string extension;         // ".ffpreset": the only files it shows and accepts
};

class PresetPanels {
 public:
  using Chosen = std::function<void(const std::string& path)>;

  // Cancels a panel that is still open, creates the folder and opens a panel there. `chosen` gets
  // the picked path as UTF-8 when the user confirms; a cancelled panel calls nothing. True when
  // the panel opened (false for an empty folder or one that cannot be created).
  bool choose(bool save, const std::string& suggestedName, const std::filesystem::path& folder,
              Chosen chosen);

  // The open panel, or nothing.
  const std::optional<PanelRequest>& open() const { return request; }

  // The user picked `path`: closes the panel, then calls its function once; false when no panel
  // was open.
  bool confirm(const std::string& path);
  // The user dismissed the panel; nothing is called.
  void cancel();

 private:
  std::optional<PanelRequest> request;
  Chosen onChosen;
};

}  // namespace editor
