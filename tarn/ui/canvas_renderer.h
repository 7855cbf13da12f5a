#pragma once
// tarn::CanvasRenderer draws a recorded tarn::ui::Canvas into a texture view with one instanced
// draw: every shape is an instance of a four-vertex strip, shaded by "canvas.wgsl".
//
//   CanvasRenderer renderer(device, format, makePipeline, encoded);   // once per device
//   CanvasRenderer::Target target;                                    // once per canvas
//   renderer.bindAtlas(iconsView, 1, true);
//   renderer.render(encoder, view, canvas, target, bytes, nullptr, false);
//
// [SECTION] index
// - Group 0 (fixed, rebuilt by bind()): atlas slots 0 and 1 (2D-array views bound by their owners),
//   the sampler, the preview texture, the 80-byte view uniform (matrix and flags), the backdrop and
//   atlas slot 2 (the run-time glyph atlas, uploaded here). Missing textures are bound as one
//   transparent texel.
// - Group 1 (per Target): the shapes (also the instance-stepped vertex buffer), the data records
//   and the info uniform (canvas size). Buffers grow by doubling, never shrink, and never grow past
//   what the device can bind: a canvas that does not fit is not drawn and warned about once.
// - Skipping: a base canvas whose version and the renderer's bindCount both match what its target
//   last drew is not drawn again (render returns false and encodes nothing); an overlay canvas
//   without shapes is never drawn. A caller that needs every frame drawn (a fresh surface texture
//   each frame) sets target.bindCount to kAlwaysDraw first.
// - Parts of a frame: `prepare` uploads a canvas into its target, `draw` (or `bindCanvas` once,
//   then `drawShapes`) draws runs of its shapes into a pass the caller opened, under the caller's
//   scissor, and `clear` writes transparent black over the scissor. A kept picture redraws only
//   what changed this way.
// - Byte counting: every operation that writes to the GPU adds the bytes it wrote to the caller's
//   counter (frame statistics).
//
// Binding visibility: the shapes and data records are visible to the vertex stage as well as the
// fragment stage; the vertex stage reads each shape and its clip state once and passes them flat,
// which on a software rasteriser costs a fraction of reading them per fragment.
//
// Lifetime: a renderer lives as long as its device and frees every handle it made in its
// destructor. Targets belong to their owners and must be cleared before the device goes. The
// pipeline maker may fill the pipeline later (render checks every time), but must not after the
// renderer is gone. [main-thread] like every WebGPU call.

#include <webgpu/webgpu.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "tarn/ui/canvas.h"
#include "tarn/ui/glyph_atlas.h"

namespace tarn {

class CanvasRenderer {
 public:
  using PipelineMaker =
      std::function<void(WGPURenderPipeline& pipeline, const WGPURenderPipelineDescriptor& desc)>;

  static constexpr uint32_t kShapeBytes = sizeof(ui::Shape);    // 224
  static constexpr uint32_t kRecordBytes = sizeof(ui::Float4);  // 16
  static constexpr uint32_t kViewBytes = 80;   // 4 x 4 matrix, column-major, then 4 flags
  static constexpr uint32_t kInfoBytes = 256;  // canvas width, height, 0, 0, then unused
  static constexpr uint64_t kMinBufferBytes = 256;
  static constexpr uint64_t kAlwaysDraw = ~uint64_t(0);  // a bindCount the renderer never has

  // What one canvas needs on the GPU. clear() frees it; the destructor clears.
  struct Target {
    WGPUBuffer shapes = nullptr;
    WGPUBuffer data = nullptr;
    WGPUBuffer info = nullptr;
    WGPUBindGroup group1 = nullptr;
    uint64_t shapesCapacity = 0;  // bytes
    uint64_t dataCapacity = 0;    // bytes
    uint64_t version = 0;         // canvas version last uploaded
    uint64_t bindCount = 0;       // renderer's bindCount at the last draw
    bool tooLarge = false;        // the last canvas did not fit the device's buffers (warned)

    Target() = default;
    ~Target() { clear(); }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    void clear();
  };

  // The GPU copy of one glyph atlas.
  struct GlyphTexture {
    std::weak_ptr<ui::GlyphAtlas> atlas;
    uint64_t generation = 0;         // atlas generation the texture was made for
    std::vector<uint64_t> versions;  // per page: the page version last uploaded
    WGPUTexture texture = nullptr;   // 256 x 256 x layers, RG8Unorm
    WGPUTextureView view = nullptr;  // 2D array
    uint32_t layers = 0;

    GlyphTexture() = default;
    ~GlyphTexture();
    GlyphTexture(const GlyphTexture&) = delete;
    GlyphTexture& operator=(const GlyphTexture&) = delete;
  };

  // Builds the layouts, the "UI canvas" and "UI canvas clear" pipelines (handed to makePipeline to
  // fill), the sampler, the view uniform, the empty textures, a 1 x 1 transparent preview and
  // group 0. `encoded` picks "canvasFragmentEncoded" (targets that store sRGB-encoded values as
  // given) over "canvasFragment".
  CanvasRenderer(WGPUDevice device, WGPUTextureFormat format, const PipelineMaker& makePipeline,
                 bool encoded);
  ~CanvasRenderer();
  CanvasRenderer(const CanvasRenderer&) = delete;
  CanvasRenderer& operator=(const CanvasRenderer&) = delete;

  // Draws the canvas in one render pass into `view`: cleared first for a base canvas, loaded for an
  // overlay. False when nothing was encoded (no pipeline yet, skipped, or too large to draw).
  bool render(WGPUCommandEncoder encoder, WGPUTextureView view, const ui::Canvas& canvas,
              Target& target, uint64_t& bytes, const WGPUPassTimestampWrites* timestamps,
              bool overlay);

  // Uploads what `canvas` needs into `target` (glyphs, shapes, data, info, group 1): whether it can
  // be drawn (false without a pipeline, or for a canvas too large for the device's buffers).
  bool prepare(const ui::Canvas& canvas, Target& target, uint64_t& bytes);
  // Draws shapes first to first + count - 1 of a canvas `prepare` took, into the open `pass`.
  void draw(WGPURenderPassEncoder pass, const ui::Canvas& canvas, const Target& target,
            uint32_t first, uint32_t count);
  // The same in parts: the pipeline and bindings of a prepared canvas, then runs of its shapes.
  void bindCanvas(WGPURenderPassEncoder pass, const ui::Canvas& canvas, const Target& target);
  static void drawShapes(WGPURenderPassEncoder pass, uint32_t first, uint32_t count);
  // A glyph atlas texture of `layers` pages, and its 2D-array view.
  static WGPUTexture makeGlyphTexture(WGPUDevice device, uint32_t layers, WGPUTextureView& view);
  // Writes transparent black over the pass's scissor rectangle; false when the clearing pipeline
  // is missing (nothing encoded).
  bool clear(WGPURenderPassEncoder pass);
  // Glyph pages written by uploads since the last call, which forgets them; bit i of word i / 64
  // is page i of the glyph atlas bound last (pages from 256 on count as page 255).
  std::array<uint64_t, 4> takeWrittenPages();

  // Binds a 2D-array view at atlas slot 0 or 1 (anything else is ignored); `paired` says its texels
  // are (distance, coverage) pairs rather than sRGB colour. Takes its own reference.
  void bindAtlas(WGPUTextureView view, int slot, bool paired);
  // Binds the blurred backdrop (its values sRGB-encoded when `encoded`), or none.
  void bindBackdrop(WGPUTextureView view, bool encoded);
  // Binds an outside preview texture (a plain 2D view), or the empty one for null.
  void bindPreview(WGPUTextureView view);
  // Copies width x height RGBA pixels (sRGB, rows in order) into the renderer's own preview
  // texture. False, keeping the preview, unless 1 <= width, height <= 2048 and the span holds
  // exactly width·height·4 bytes.
  bool uploadPreview(uint32_t width, uint32_t height, std::span<const uint8_t> rgba,
                     uint64_t& bytes);
  // Brings the atlas's GPU copy up to date (pages whose version grew) and binds it as slot 2.
  void uploadGlyphs(const std::shared_ptr<ui::GlyphAtlas>& atlas, uint64_t& bytes);
  // Rewrites the view uniform.
  void writeView(uint64_t& bytes);
  // Sets the view matrix (column-major), applied to the clip-space position.
  void setTransform(const std::array<float, 16>& matrix, uint64_t& bytes);
  // Rebuilds group 0.
  void bind();

  WGPUDevice device() const { return gpu_.device; }
  WGPURenderPipeline pipeline() const { return gpu_.pipeline; }
  WGPURenderPipeline clearPipeline() const { return gpu_.clearPipeline; }
  uint64_t bindCount() const { return bindCount_; }
  uint32_t maxLayers() const { return maxLayers_; }
  // The largest shapes or data buffer the device can bind, bytes.
  uint64_t maxBufferBytes() const { return maxBufferBytes_; }
  const std::array<float, 4>& flags() const { return flags_; }
  const std::vector<std::unique_ptr<GlyphTexture>>& glyphTextures() const { return glyphs_; }
  uint32_t previewWidth() const { return previewWidth_; }
  uint32_t previewHeight() const { return previewHeight_; }

 private:
  // Everything made on the device; freed only by releaseDevice, which the destructor calls.
  struct DeviceObjects {
    WGPUDevice device = nullptr;  // one reference taken
    WGPUQueue queue = nullptr;
    WGPURenderPipeline pipeline = nullptr;       // filled by the pipeline maker, maybe later
    WGPURenderPipeline clearPipeline = nullptr;  // "UI canvas clear", by the maker too
    WGPUBindGroupLayout layout0 = nullptr;
    WGPUBindGroupLayout layout1 = nullptr;
    WGPUBindGroup group0 = nullptr;
    WGPUSampler sampler = nullptr;
    WGPUBuffer viewBuffer = nullptr;
    WGPUTexture emptyArray = nullptr;  // 1 x 1 x 1, one transparent texel
    WGPUTexture empty2D = nullptr;
    WGPUTextureView atlas0 = nullptr;  // bound at bindings 0, 1, 3, 5 and 6
    WGPUTextureView atlas1 = nullptr;
    WGPUTextureView preview = nullptr;
    WGPUTextureView backdrop = nullptr;
    WGPUTextureView atlas2 = nullptr;
    WGPUTexture previewTexture = nullptr;  // made by uploadPreview
  };

  void releaseDevice();
  // prepare's work after the glyphs: buffers, group 1 and the canvas's bytes.
  bool upload(const ui::Canvas& canvas, Target& target, uint64_t& bytes);
  void writeViewUniform();
  WGPUTextureView emptyArrayView() const;
  WGPUTextureView empty2DView() const;
  // Grows `buffer` to hold `size` bytes; false (keeping it) when the device cannot bind that much.
  bool reserve(WGPUBuffer& buffer, uint64_t& capacity, uint64_t size, WGPUBufferUsage usage,
               const char* label);

  DeviceObjects gpu_;
  std::array<float, 16> transform_{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::array<float, 4> flags_{};  // backdrop encoded, backdrop present, atlas 0/1 paired
  uint64_t bindCount_ = 0;
  uint32_t previewWidth_ = 0, previewHeight_ = 0;
  bool backdropBound_ = false;  // the backdrop view came from bindBackdrop
  std::vector<std::unique_ptr<GlyphTexture>> glyphs_;
  std::array<uint64_t, 4> writtenPages_{};
  uint32_t maxLayers_ = 256;
  uint64_t maxBufferBytes_ = uint64_t(128) << 20;
};

}  // namespace tarn
