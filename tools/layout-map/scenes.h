#pragma once
// The states quenz-layout-map draws: the main panel per built-in theme, and each layer over it
// (the settings menu, the preset menu, the turned card with About and with the ask panel, a dial's
// menu), set up on an editor of a sound state of its own that answers like a plug-in with an
// assistant, a camera, a newer version and twenty user presets.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "sound/core.h"

namespace layout_map {

// A sound state for the pictures: no host, no audio; the answers above.
class MapController : public core::Core {
 public:
  MapController();
  void deliver(const core::MainChange&) override {}
  uint64_t readScope(formant::ScopeColumn*, size_t) override { return 0; }
  uint64_t readMeter(float*, size_t) override { return 0; }
  float lfoValue(int64_t) override { return 0; }
  std::vector<std::string> userPresetNames() override { return userPresets; }
  Asked asked(bool) override { return assistant; }
  std::string updateVersion() override { return "1.1.0"; }
  CameraState camera() override { return {1, false, 0, 0}; }

  std::vector<std::string> userPresets;
  Asked assistant{Asked::kReady, ""};
};

// One picture: its file name and how the editor is set up for it (after a new editor has followed
// and laid out). The theme is chosen before the editor is made.
struct MapScene {
  std::string name;
  int theme = -1;  // a built-in theme; -1 the default
  std::function<void(MapController&, editor::Editor&)> setUp;
};

// The pictures, in the order the tool writes them.
std::vector<MapScene> mapScenes();

// Makes the editor for a scene on `controller` (theme, display switches, set-up, layout).
std::unique_ptr<editor::Editor> editorFor(const MapScene& scene, MapController& controller);

}  // namespace layout_map
