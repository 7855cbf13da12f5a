/*
 * Holds at most one pending file request: opening replaces it, and confirming or cancelling clears
 * it with its callback, which therefore runs at most once.
 */
#include "platform/linux/panels.h"

#include <system_error>
#include <utility>

namespace editor {

bool PresetPanels::choose(bool save, const std::string& suggestedName,
                          const std::filesystem::path& folder, Chosen chosen) {
  // Comes before the folder checks, so a failed open still drops the earlier panel.
  cancel();
  std::error_code error;
  if (folder.empty()) return false;
  std::filesystem::create_directories(folder, error);
  if (error) return false;
  request = PanelRequest{save, save ? "Save Preset" : "Load Preset", save ? suggestedName : "",
                         folder, ".ffpreset"};
  onChosen = std::move(chosen);
  return true;
}

bool PresetPanels::confirm(const std::string& path) {
  if (!request) return false;
  // Closed before the call: the function may open the next panel.
  Chosen call = std::move(onChosen);
  // Clears onChosen too, hence the move out beforehand.
  cancel();
  if (call) call(path);
  return true;
}

void PresetPanels::cancel() {
  request.reset();
  onChosen = nullptr;
}

}  // namespace editor
