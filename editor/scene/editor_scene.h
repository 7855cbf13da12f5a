#pragma once
// editor/scene/: the editor's GPU side, the only part of the editor that uses Tarn's renderer and
// WebGPU. gpu_view.h draws a window's frames into its surface and keeps the device between
// windows; editor_scene.h (this file) is the scene the renderer runs each frame; model_layer.h
// renders the 3D models and effects_layer.h the sonogram and breath smoke into textures the paint
// pass samples; hooks.cpp and reads.cpp are what the scene and the editor tell each other. It may
// use the editor object, the theme, the embedded models (assets/) and Tarn.
//
// editor::EditorScene: the render scene of an editor window, owned by the GPU view's renderer. A
// canvas scene whose overlay canvas the editor paints itself into each frame; before the canvas
// passes it renders the editor's GPU layers into textures the painting samples:
//
//   atlas slot 0   the grain array, 256 x 256 x 3: layers 0 and 1 grain, layer 2 the camera picture
//   atlas slot 1   the effects array (EffectsLayer): layer 0 the sonogram, layer 1 the breath smoke
//   preview        the 3D model picture (ModelLayer)
//
// Frame order: the model picture, the sonogram pass, the breath's compute passes and its shading,
// then the base canvas (empty: it only clears) and the overlay canvas (the editor's painting).
// The scene keeps its picture (tarn::CanvasScene::keepPicture): a frame redraws only where the
// painting changed or shows a texture area the layers redrew (the model picture's changed areas,
// the effects layers drawn, a camera picture uploaded or cleared); a theme or pixel scale change
// draws everything.
// The scene tells the editor what exists through its hooks, so that it draws flat fallbacks until
// the layers have compiled. [main-thread] throughout.

#include <webgpu/webgpu.h>

#include <cstdint>

#include "editor/scene/effects_layer.h"
#include "editor/scene/model_layer.h"
#include "tarn/ui/canvas_scene.h"

namespace editor {

class Editor;

class EditorScene : public tarn::CanvasScene {
 public:
  static constexpr uint32_t kGrainSize = 256;  // texels a side
  static constexpr uint32_t kPictureLayer = 2;
  static constexpr uint32_t kPictureBytes = kGrainSize * kGrainSize * 4;

  // For `editor` (none while the view is kept); the canvas sized for an 847 x 996 view.
  explicit EditorScene(Editor* editor);
  ~EditorScene() override;

  // Draws for `editor` from now on and tells it what exists: models coming, the mouth, knob and
  // name models, the effects, in that order. Another editor than before starts the effects over
  // and clears the camera picture.
  void show(Editor* editor);
  Editor* shown() const { return shownEditor; }

  // The canvas, the grain and both layers; on the renderer's device thread when it has one.
  void initialize(const tarn::RenderContext& context) override;
  // Tells the editor what exists.
  void initialized() override;
  void resize(uint32_t width, uint32_t height) override;
  bool pipelinesPending() const override { return models.pending(); }
  // The layers are done compiling: the models have nothing pending and the effects have compiled
  // or failed. What a picture of the finished editor waits for.
  bool settled() const { return !models.pending() && (effects.compiled() || effects.failed()); }
  // A layer's compilation failed on this device.
  bool layerFailed() const { return models.failed() || effects.failed(); }
  bool releaseDevice() override;
  // Paints the editor (the time step is not read: the editor keeps its own clocks).
  void update(float seconds) override;
  void render(WGPUCommandEncoder encoder, WGPUTextureView view) override;
  void submitted() override { frameSubmitted = true; }

  // Output pixels per canvas unit: the last resize's width over the canvas width, 1 before any.
  float pixelScale() const;
  WGPUTexture grainTexture() const { return grain; }

  bool frameSubmitted = false;  // cleared by the GPU view before each frame
  ModelLayer models;
  EffectsLayer effects;
  uint64_t pictureUploads = 0;  // camera pictures written into layer 2
  uint64_t pictureClears = 0;   // zero writes into layer 2

 private:
  void makeGrain(WGPUDevice device);
  void showCameraPicture();
  void clearPicture();

  Editor* shownEditor = nullptr;
  WGPUTexture grain = nullptr;
  WGPUQueue queue = nullptr;
  uint64_t uploadedPictureCount = 0;  // the editor's picture count at the last upload; 0 none
  bool pictureShown = false;          // layer 2 holds a camera picture
  uint32_t pixelWidth = 0;            // output width from the last resize
  int paintedTheme = -1;              // the theme revision and pixel scale of the last paint
  float paintedScale = 0;
};

}  // namespace editor
