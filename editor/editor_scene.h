#pragma once
// editor::EditorScene: the render scene of an editor window, owned by the GPU view's renderer.
// Until the editor paints itself this is a stand-in: the view's background (19, 0, 30) with the
// design canvas, placed as the editor places it, filled with one colour. It keeps the scene's
// outward shape: a fixed logical canvas size, the editor it shows, and a flag set when a frame was
// submitted. [main-thread] throughout.

#include <webgpu/webgpu.h>

#include <cstdint>
#include <span>

#include "tarn/render_scene.h"

namespace editor {

class Editor;

class EditorScene : public tarn::RenderScene {
 public:
  static constexpr uint8_t kBackground[3] = {19, 0, 30};  // sRGB bytes
  static constexpr uint8_t kDesign[3] = {92, 60, 140};    // sRGB bytes

  explicit EditorScene(Editor* editor);
  ~EditorScene() override;

  // The editor whose picture this draws; null while the view is kept between windows.
  void show(Editor* editor) { editor_ = editor; }
  Editor* shown() const { return editor_; }
  // The canvas size in canvas units (the view's points divided by its design scale); the output's
  // pixels are spread over it. Until set, one unit is one pixel.
  void setSize(float width, float height);

  void initialize(const tarn::RenderContext& context) override;
  bool load(std::span<const std::byte>) override { return false; }
  void resize(uint32_t width, uint32_t height) override;
  bool releaseDevice() override;
  void update(float) override {}
  void render(WGPUCommandEncoder encoder, WGPUTextureView view) override;
  void submitted() override { submittedFrame = true; }

  bool submittedFrame = false;  // cleared by the GPU view before each frame

 private:
  void releasePipeline();

  Editor* editor_;
  tarn::RenderContext context_;
  WGPURenderPipeline pipeline_ = nullptr;
  uint32_t width_ = 1, height_ = 1;           // output, pixels
  float canvasWidth_ = 0, canvasHeight_ = 0;  // canvas units; 0: the output's pixels
};

}  // namespace editor
