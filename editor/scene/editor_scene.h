#pragma once
// editor/scene/: the editor's GPU side, the only part of the editor that uses Tarn's renderer and
// WebGPU. gpu_view.h draws a window's frames into its surface and keeps the device between
// windows; editor_scene.h (this file) is the scene the renderer runs each frame; model_layer.h
// renders the 3D models and effects_layer.h the sonogram and breath smoke into textures the paint
// pass samples; hooks.cpp and reads.cpp are what the scene and the editor tell each other. It may
// use the editor object, the theme, the embedded models (assets/) and Tarn.
//
// editor::EditorScene: the render scene of an editor window, owned by the GPU view's renderer, on
// the renderer's thread. A canvas scene whose overlay canvas is the editor's painting, handed over
// each frame in a FrameInput by the host's thread; before the canvas passes it renders the
// editor's GPU layers into textures the painting samples:
//
//   atlas slot 0   the grain array, 256 x 256 x 3: layers 0 and 1 grain, layer 2 the camera picture
//   atlas slot 1   the effects array (EffectsLayer): layer 0 the sonogram, layer 1 the breath smoke
//   preview        the 3D model picture (ModelLayer)
//
// Frame order: the model picture, the sonogram pass, the breath's compute passes and its shading,
// then the base canvas (empty: it only clears) and the overlay canvas (the editor's painting).
// The scene keeps its picture (tarn::CanvasScene::keepPicture): a frame redraws only where the
// painting changed since the one drawn last or shows a texture area the layers redrew (the model
// picture's changed areas, the effects layers drawn, a camera picture uploaded or cleared, glyph
// pages written); a theme or pixel scale change draws everything.
// The scene never reads the editor or its theme: everything it draws comes in the FrameInput, and
// what exists (the layers compiled) goes back to the editor through the view's news (layers()).

#include <webgpu/webgpu.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "editor/editor.h"
#include "editor/scene/effects_layer.h"
#include "editor/scene/model_layer.h"
#include "tarn/ui/canvas_scene.h"
#include "tarn/ui/glyph_atlas.h"

namespace editor {

// One frame as the host's thread paints it: the editor's painting and every value of the editor
// and its theme the GPU layers read. Made by GpuView::idle, drawn by the scene.
struct FrameInput {
  tarn::ui::Canvas overlay;     // the painting; its glyphs sample the pages below
  float width = 1, height = 1;  // the canvas size, design units
  int themeRevision = 0;
  std::array<float, 5> weights{};  // the mouth's vowel weights
  std::array<Editor::KnobFace, Editor::kKnobFaceCount> knobFaces{};
  ModelLayer::Look look;
  bool effects = false;  // Editor::gpuEffects
  Editor::Sonogram sonogram;
  Editor::Breath breath;
  EffectsLayer::Palette palette{};
  // The camera picture: shown, and its count; the pixels only when the count is new.
  bool cameraOn = false;
  uint64_t cameraCount = 0;
  std::vector<uint8_t> cameraPixels;
  // The glyph atlas's pages written since the last description handed over (all of them after a
  // clear): the scene keeps a copy of the atlas that the painting's glyph shapes sample.
  struct GlyphPage {
    uint32_t index = 0;
    uint64_t version = 0;
    std::vector<uint8_t> pixels;
  };
  std::vector<GlyphPage> glyphPages;
  size_t glyphPageCount = 0;
  uint64_t glyphVersion = 0, glyphGeneration = 0;
  bool glyphsReset = false;  // the atlas was cleared or replaced: drop every page first
  // Merged over descriptions replaced before they were drawn.
  int captures = 0;        // read-backs asked of the frame that draws it
  bool redrawAll = false;  // draw everything
  bool newEditor = false;  // another editor than the last description's: the effects start over

  // Takes over what `replaced`, an older description that will not be drawn, carried: its flags,
  // captures, camera picture and glyph pages (this one's pages are newer).
  void takeOver(FrameInput& replaced);
};

// Fills the values of `in` the GPU layers read from `editor` and the theme now: all but the
// painting, its size, the camera picture, the glyph pages and the merged flags. [main-thread]
void describeFrame(const Editor& editor, FrameInput& in);

class EditorScene : public tarn::CanvasScene {
 public:
  static constexpr uint32_t kGrainSize = 256;  // texels a side
  static constexpr uint32_t kPictureLayer = 2;
  static constexpr uint32_t kPictureBytes = kGrainSize * kGrainSize * 4;

  // What the layers have, for the editor's hooks.
  struct Layers {
    bool modelsComing = false, mouth = false, knob = false, name = false, effects = false;
    bool operator==(const Layers&) const = default;
  };

  // The canvas sized for an 847 x 996 view.
  EditorScene();
  ~EditorScene() override;

  // The next frame draws `input` (taken at the frame's update); an input not drawn yet is replaced.
  void take(std::unique_ptr<FrameInput> input);
  // A description waits to be drawn.
  bool inputWaiting() const { return next_ != nullptr; }
  // Drops the description waiting (nothing draws it: the window's surface is gone); its glyph
  // pages are kept.
  void dropWaiting();
  // The description drawn last, or one replaced before it was drawn, given back for the host's next
  // painting; null when none.
  std::unique_ptr<FrameInput> drawnInput() { return std::move(spent_); }
  // The layers' state now.
  Layers layers() const;

  // The canvas, the grain and both layers; on the renderer's device thread when it has one.
  void initialize(const tarn::RenderContext& context) override;
  void resize(uint32_t width, uint32_t height) override;
  bool pipelinesPending() const override { return models.pending(); }
  // The layers are done compiling: the models have nothing pending and the effects have compiled
  // or failed. What a picture of the finished editor waits for.
  bool settled() const { return !models.pending() && (effects.compiled() || effects.failed()); }
  // A layer's compilation failed on this device.
  bool layerFailed() const { return models.failed() || effects.failed(); }
  bool releaseDevice() override;
  // Takes the waiting description, if any (the time step is not read).
  void update(float seconds) override;
  void render(WGPUCommandEncoder encoder, WGPUTextureView view) override;
  void submitted() override { frameSubmitted = true; }

  // Output pixels per canvas unit: the last resize's width over the canvas width, 1 before any.
  float pixelScale() const;
  WGPUTexture grainTexture() const { return grain; }
  // The description drawn now; null before the first.
  const FrameInput* input() const { return input_.get(); }

  bool frameSubmitted = false;  // cleared by the GPU view before each frame
  ModelLayer models;
  EffectsLayer effects;
  uint64_t pictureUploads = 0;  // camera pictures written into layer 2
  uint64_t pictureClears = 0;   // zero writes into layer 2

 private:
  void makeGrain(WGPUDevice device);
  void showCameraPicture();
  void clearPicture();
  // Brings the scene's copy of the glyph atlas up to date from the description.
  void takeGlyphs(FrameInput& input);

  std::unique_ptr<FrameInput> next_;              // handed over, not drawn yet
  std::unique_ptr<FrameInput> input_;             // drawn now
  std::unique_ptr<FrameInput> spent_;             // drawn or replaced, to paint into again
  std::shared_ptr<tarn::ui::GlyphAtlas> glyphs_;  // the copy the painting samples
  uint64_t overlayVersion_ = 0;
  WGPUTexture grain = nullptr;
  WGPUQueue queue = nullptr;
  uint64_t uploadedPictureCount = 0;   // the picture count at the last upload; 0 none
  std::vector<uint8_t> cameraPixels_;  // the newest camera picture handed over
  uint64_t cameraCount_ = 0;           // its count
  bool pictureShown = false;           // layer 2 holds a camera picture
  uint32_t pixelWidth = 0;             // output width from the last resize
  int paintedTheme = -1;               // the theme revision and pixel scale of the last paint
  float paintedScale = 0;
};

}  // namespace editor
