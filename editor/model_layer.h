#pragma once
// editor::ModelLayer: the editor's 3D model picture (the mouth, the knob faces, the name), drawn
// with the model renderer into a texture the canvas samples as its preview. For now it holds no
// models: nothing compiles, nothing is pending and nothing is drawn, so the editor draws its flat
// versions. [main-thread]

#include <webgpu/webgpu.h>

#include <functional>
#include <span>

#include "editor/editor.h"

namespace tarn {
class CanvasRenderer;
}

namespace editor {

class ModelLayer {
 public:
  ModelLayer() = default;
  ~ModelLayer() { release(); }
  ModelLayer(const ModelLayer&) = delete;
  ModelLayer& operator=(const ModelLayer&) = delete;

  // Starts compiling the models' pipelines on `device`; `onChange` runs when that ends. With no
  // models there is nothing to compile.
  void initialize(WGPUDevice device, std::function<void()> onChange);
  // Drops every device object; the parsed models stay.
  void release();
  // Draws the picture when its inputs changed: the shadow passes, the models, the shrink.
  void render(WGPUCommandEncoder encoder, std::span<const float> weights,
              std::span<const Editor::KnobFace> faces, float pixelScale,
              tarn::CanvasRenderer& canvasRenderer);

  // Whether pipelines are still compiling, and which models can be drawn.
  bool pending() const { return false; }
  bool mouthReady() const { return false; }
  bool knobReady() const { return false; }
  bool nameReady() const { return false; }

 private:
  WGPUDevice device_ = nullptr;  // not owned
  std::function<void()> onChange_;
};

}  // namespace editor
