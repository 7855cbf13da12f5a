#pragma once
// Renders editors' layout maps (editor/layout_map.h) offscreen: a tarn::Renderer without a surface
// drives a tarn::CanvasScene whose base canvas holds the map, and the frame is read back. On a
// machine without a GPU that is Mesa's lavapipe. Used by quenz-layout-map and its tests.
//
//   layout_map::MapRenderer gpu;
//   if (!gpu.ready()) fail(gpu.error());
//   layout_map::Picture picture = gpu.render(editor, 847, 996);
//   layout_map::writePng(picture, "build/pictures/layout-map/main.png");
//
// [main-thread] one thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace editor {
class Editor;
}
namespace tarn {
class Renderer;
class CanvasScene;
}  // namespace tarn

namespace layout_map {

// A frame read back: width x height pixels, 4 bytes each (RGBA, sRGB-encoded, alpha 255), rows top
// first. Empty when the frame could not be drawn.
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  bool empty() const { return rgba.empty(); }
  const uint8_t* at(uint32_t x, uint32_t y) const {
    return rgba.data() + (size_t(y) * width + x) * 4;
  }
};

class MapRenderer {
 public:
  // Makes the device and the scene's pipelines; waits for them a bounded time.
  MapRenderer();
  ~MapRenderer();
  MapRenderer(const MapRenderer&) = delete;
  MapRenderer& operator=(const MapRenderer&) = delete;

  bool ready() const;
  std::string error() const;
  // The editor's map in a view of width x height points, drawn one point a pixel; an empty picture
  // when the renderer is not ready or the frame did not come back in time.
  Picture render(const editor::Editor& editor, uint32_t width, uint32_t height);

 private:
  // Frames until `done` or the time is up; each frame waits for the GPU.
  bool stepUntil(const std::function<bool()>& done);
  void step();

  std::unique_ptr<tarn::Renderer> renderer_;
  tarn::CanvasScene* scene_ = nullptr;  // owned by the renderer
  bool ready_ = false;
};

// Writes the picture as a PNG (its folder made first); false when it could not.
bool writePng(const Picture& picture, const std::string& path);

}  // namespace layout_map
