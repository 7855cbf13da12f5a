#pragma once
// Canvases on screen.
//
// CanvasScene: the tarn::RenderScene that draws a base canvas into a cleared frame and an overlay
// canvas over it. When the overlay has backdrop shapes it first captures the frame into a
// CanvasBackdrop, so that those shapes show the blurred frame behind them (frosted glass). It also
// holds a UI atlas loaded from bytes and the logical canvas size. The editor's scene derives from
// it and adds its own layers.
//
//   auto scene = std::make_unique<tarn::CanvasScene>();
//   scene->setSize(706, 830);                  // logical units, whatever the output size
//   scene->overlay.reset(706, 830); ...        // record, then the renderer draws a frame
//   renderer.setScene(std::move(scene));
//
// A kept picture (keepPicture): the scene draws into a picture of its own, output-sized, and each
// frame redraws only the pixels where the canvases, or the textures they sample, changed since the
// last frame (CanvasDamage), scissored, then copies the whole picture into the output. A changed
// rect is redrawn from the topmost shape that paints all of it opaque (lastCover), as nothing
// below it can show there. A frame whose canvases and textures did not change draws nothing and
// only copies. Everything is drawn
// on the first frame, after redrawAll, when the output's size or format changes, when the canvas
// renderer's bindings or view changed, for canvases with backdrop shapes (the backdrop is the
// whole frame behind them) and after a device is lost. It needs an output with CopyDst usage and
// the renderer's clearing pipeline; otherwise every frame is drawn whole into the output.
//
// CanvasBackdrop: a copy of the frame and a mip chain of halved levels (13-tap filter), made by
// "canvas-backdrop.wgsl" passes; the canvas shader samples it at the level of each shape's blur.
//
// CanvasOverlay: a renderer, a UI atlas and one target, for drawing a canvas over a finished frame
// from outside a scene.
//
// Each class keeps the handles that live with its device in one place and frees them in one
// function, which its destructor and the scene's releaseDevice both reach. The device itself is
// not owned. [main-thread]

#include <webgpu/webgpu.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarn/pipeline_compiler.h"
#include "tarn/render_scene.h"
#include "tarn/ui/canvas.h"
#include "tarn/ui/canvas_damage.h"
#include "tarn/ui/canvas_renderer.h"
#include "tarn/ui/ui_atlas.h"

namespace tarn {

class CanvasBackdrop {
 public:
  CanvasBackdrop(WGPUDevice device, WGPUTextureFormat format,
                 const CanvasRenderer::PipelineMaker& makePipeline);
  ~CanvasBackdrop();
  CanvasBackdrop(const CanvasBackdrop&) = delete;
  CanvasBackdrop& operator=(const CanvasBackdrop&) = delete;

  // Makes the textures for a width x height frame (kept while the size stays); false, with
  // nothing made, below 4 x 4.
  bool resize(uint32_t width, uint32_t height);
  // Copies `frame` and builds the mip chain from it. False, encoding nothing, without a frame or
  // pipeline, for another format than the backdrop's, a frame without CopySrc usage, or a size
  // resize refuses.
  bool capture(WGPUCommandEncoder encoder, WGPUTexture frame);
  // Frees the size-dependent textures; width and height become 0.
  void release();

  // The view of every mip level, which the canvas shader samples; null before a capture.
  WGPUTextureView mipView() const { return textures_.mipView; }
  // True when the frame's format decodes sRGB on sampling (the backdrop then holds linear values).
  bool srgbFormat() const { return srgbFormat_; }
  WGPUTextureFormat format() const { return format_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint32_t levels() const { return uint32_t(textures_.levelViews.size()); }

 private:
  // Made with the backdrop, freed by the destructor.
  struct DeviceObjects {
    WGPUDevice device = nullptr;  // one reference taken
    WGPURenderPipeline pipeline = nullptr;
    WGPUBindGroupLayout layout = nullptr;
    WGPUSampler sampler = nullptr;
  };
  // Made by resize for one frame size, freed by release.
  struct Textures {
    WGPUTexture copy = nullptr;  // the frame's size
    WGPUTexture mip = nullptr;   // half the frame's size, `levels` levels
    WGPUTextureView copyView = nullptr;
    WGPUTextureView mipView = nullptr;
    std::vector<WGPUTextureView> levelViews;
    std::vector<WGPUBindGroup> levelGroups;  // level i reads level i - 1 (level 0 the copy)
  };

  DeviceObjects gpu_;
  Textures textures_;
  WGPUTextureFormat format_;
  bool srgbFormat_;
  uint32_t width_ = 0, height_ = 0;
};

class CanvasScene : public RenderScene {
 public:
  CanvasScene() = default;
  ~CanvasScene() override;
  CanvasScene(const CanvasScene&) = delete;
  CanvasScene& operator=(const CanvasScene&) = delete;

  // Makes the renderer and backdrop for the context's device and format and restores a UI atlas
  // loaded before; a scene already initialised first drops its old device objects. The pipelines
  // are made at once, and the scene is ready afterwards; given the renderer's device thread, they
  // compile there and the scene is ready once all have (failed with their message if one fails).
  void initialize(const RenderContext& context) override;
  // Loads a UI atlas file; on failure the error text says why and the previous atlas stays.
  bool load(std::span<const std::byte> bytes) override;
  // The output size becomes the canvas size unless setSize fixed it.
  void resize(uint32_t width, uint32_t height) override;
  // Frees the backdrop's textures and the two canvases' GPU targets.
  void releaseTargets() override;
  // Drops every device object; the atlas bytes, fonts and canvases stay for the next initialize.
  bool releaseDevice() override;
  void update(float seconds) override;
  void render(WGPUCommandEncoder encoder, WGPUTextureView view) override;
  // Not when the kept picture serves the output: the frame is copied in.
  bool drawsIntoView() const override { return !keptPictureServes(); }

  // Fixes the logical canvas size; ignored unless both sides are finite and above 0.
  void setSize(float width, float height);

  // Draws into a kept picture and redraws only what changed (see above), or every frame whole.
  void keepPicture(bool on);
  // The next frame draws everything.
  void redrawAll() { redrawAll_ = true; }
  // Whether a frame settles the canvases' glyph atlases and places their glyphs again (the
  // default), or leaves that to whoever records the canvases, on their own thread.
  void placesGlyphs(bool on) { placesGlyphs_ = on; }
  // Where derived scenes report what changed in the textures they bind, before render; render
  // clears it.
  TextureChanges& textureChanges() { return changes_; }
  // What the last frame of the kept picture redrew, in pixels (empty: nothing but the copy).
  const DamageRegion& redrawn() const { return region_; }
  WGPUTexture picture() const { return gpu_.picture; }
  // The last shape of `canvas` that paints every pixel of `rect` opaque, so that nothing drawn
  // before it shows there, or none: where a kept picture's redraw of `rect` starts. `damage` has
  // compared this recording (its shapes' bounds); sizes are the output's, in pixels.
  static std::optional<uint32_t> lastCover(const ui::Canvas& canvas, const CanvasDamage& damage,
                                           const PixelRect& rect, uint32_t width, uint32_t height);

  CanvasRenderer* renderer() const { return gpu_.renderer.get(); }
  CanvasBackdrop* backdrop() const { return gpu_.backdrop.get(); }
  WGPUDevice device() const { return gpu_.device; }
  WGPUTexture atlasTexture() const { return gpu_.atlasTexture; }
  const CanvasRenderer::Target& baseTarget() const { return gpu_.baseTarget; }
  const CanvasRenderer::Target& overlayTarget() const { return gpu_.overlayTarget; }
  const std::vector<uint8_t>& atlasBytes() const { return atlasBytes_; }

  ui::Canvas base;     // drawn first, into a cleared frame
  ui::Canvas overlay;  // drawn over the base
  ui::UiAtlas atlas;   // fonts and icon grid of the loaded UI atlas
  float width = 1;     // logical canvas size
  float height = 1;
  bool sizeFixed = false;
  uint64_t bytes = 0;  // written to the GPU by the canvas renderer

 private:
  // Everything made for one device; freed only by releaseGpu.
  struct DeviceObjects {
    WGPUDevice device = nullptr;                 // not owned
    std::unique_ptr<PipelineCompiler> compiler;  // on the device thread; first to go
    WGPUTexture atlasTexture = nullptr;          // the UI atlas's pages
    std::unique_ptr<CanvasRenderer> renderer;
    std::unique_ptr<CanvasBackdrop> backdrop;
    CanvasRenderer::Target baseTarget;
    CanvasRenderer::Target overlayTarget;
    WGPUTexture picture = nullptr;  // the kept picture: the output's size and format
    WGPUTextureView pictureView = nullptr;
  };
  void releaseGpu();
  void releasePicture();
  // Both canvases whole into `view` (cleared first), with the backdrop captured from `frame`.
  void drawWhole(WGPUCommandEncoder encoder, WGPUTextureView view, WGPUTexture frame);
  // A kept picture is on and can be copied into `output`.
  bool keptPictureServes() const;
  // Into the kept picture, then copied to the output; false when the picture cannot serve this
  // output (the caller draws whole instead).
  bool drawKept(WGPUCommandEncoder encoder);
  // The shapes of `canvas` from `first` on over `rect`, in runs, into the open pass (bound to
  // the canvas).
  static void drawOver(WGPURenderPassEncoder pass, const ui::Canvas& canvas,
                       const CanvasDamage& damage, const PixelRect& rect, uint32_t first);

  DeviceObjects gpu_;
  std::vector<uint8_t> atlasBytes_;  // the last file loaded, to rebuild on a new device
  bool keepPicture_ = false;
  bool redrawAll_ = true;
  bool placesGlyphs_ = true;
  TextureChanges changes_;
  CanvasDamage baseDamage_, overlayDamage_;
  DamageRegion region_;
  uint64_t drawnBindCount_ = 0;  // the canvas renderer's bindCount after the last kept frame
};

class CanvasOverlay {
 public:
  // An empty makePipeline creates the pipeline at once on the device.
  CanvasOverlay(WGPUDevice device, WGPUTextureFormat format,
                CanvasRenderer::PipelineMaker makePipeline);
  ~CanvasOverlay();
  CanvasOverlay(const CanvasOverlay&) = delete;
  CanvasOverlay& operator=(const CanvasOverlay&) = delete;

  // Loads a UI atlas file as CanvasScene::load does (the bytes are not kept).
  bool loadAtlas(std::span<const uint8_t> bytes, std::string& error);
  // Draws `canvas` over what `view` holds; false when it has no shapes.
  bool render(WGPUCommandEncoder encoder, WGPUTextureView view, const ui::Canvas& canvas,
              const WGPUPassTimestampWrites* timestamps);

  CanvasRenderer& renderer() const { return *renderer_; }

  ui::UiAtlas atlas;
  uint64_t bytes = 0;

 private:
  WGPUTexture atlasTexture_ = nullptr;
  WGPUDevice device_;  // not owned
  std::unique_ptr<CanvasRenderer> renderer_;
  CanvasRenderer::Target target_;
};

// Whether the canvas shader must write sRGB-encoded values into `format` (a target that stores what
// it is given rather than encoding linear values itself).
bool encodesCanvas(WGPUTextureFormat format);

}  // namespace tarn
