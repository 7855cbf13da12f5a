#pragma once
// editor::ModelLayer: the editor's three 3D pictures, drawn with the model renderer into one
// texture, the model picture, which the canvas samples as its preview: the mouth, shaped by the
// vowel through its five morph targets; one knob cap per shown knob face, turned to the knob's
// angle; and the product's name, twice (the header's and the About card's). The painters cut
// their parts out of the picture by the areas Editor::mouthArea, faceArea, nameArea and
// aboutNameArea (canvas units of the 240 x 368 picture).
//
//   editor::ModelLayer models;                         // parses and checks the embedded models
//   models.initialize(device, [&] { tellEditor(); });  // compiles; onChange once it ended
//   ... every frame, once compiled:
//   models.render(encoder, Editor::vowelWeights(v), editor.knobFaces, pixelScale, canvas);
//   models.release();                                  // device objects gone, models kept
//
// The picture is round(240 s) x round(368 s) pixels at pixel scale s (output pixels per canvas
// unit), RGBA8UnormSrgb, premultiplied in linear light: cleared to 0, the opaque models drawn into
// a target three times as large, each picture pixel the average of its 3 x 3 target texels taken
// through the sRGB load and store. It is drawn again only when its inputs change (the weights,
// the faces, the theme revision, the ten model colours, the name height); otherwise a frame costs
// one comparison and records nothing.
//
// Each model has its own tarn::ModelRenderer (one frame each, `begin` before the passes); its main
// pipelines are made only for the variants the model's parts need. All pipelines of a device form
// one generation of a tarn::PipelineCompiler; until it ends the layer is pending and draws nothing.
// A model that fails its checks, a device that cannot hold it or pipelines that fail leave that
// model absent: the editor, told through onChange, draws its flat version.
// [main-thread] throughout; compile answers arrive inside wgpuInstanceProcessEvents.

#include <webgpu/webgpu.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "editor/editor.h"
#include "tarn/model.h"
#include "tarn/model_renderer.h"
#include "tarn/pipeline_compiler.h"
#include "tarn/ui/types.h"

namespace tarn {
class CanvasRenderer;
}

namespace editor {

class ModelLayer {
 public:
  // The picture's size and the areas' unit: canvas units.
  static constexpr float kPictureWidth = 240, kPictureHeight = 368;
  // Target texels per picture pixel, across and down.
  static constexpr uint32_t kSupersample = 3;
  static constexpr WGPUTextureFormat kColorFormat = WGPUTextureFormat_RGBA8UnormSrgb;

  // A box: minimum xyz, maximum xyz (model units).
  using Box = std::array<std::array<float, 3>, 2>;

  // One model: parsed once; drawn by its own renderer once the device's pipelines compiled.
  struct Shown {
    std::unique_ptr<tarn::Model> model;             // none when it failed its checks
    std::unique_ptr<tarn::ModelRenderer> renderer;  // none before initialize, after release or
                                                    // a failure
    std::unique_ptr<tarn::GpuModel> uploaded;       // none until the pipelines compiled
    // Uploads the model again (nothing without a renderer); when the device cannot hold it, logs
    // "the device can't hold the <name> model" and drops the renderer.
    void upload(const char* name);
  };

  // The embedded models (assets/models.h).
  ModelLayer();
  // Models from these TARNMDL2 bytes (read here, not kept).
  ModelLayer(std::span<const uint8_t> mouth, std::span<const uint8_t> knob,
             std::span<const uint8_t> name);
  ~ModelLayer();
  ModelLayer(const ModelLayer&) = delete;
  ModelLayer& operator=(const ModelLayer&) = delete;

  // Releases what an earlier device left, then starts compiling every parsed model's pipelines
  // and the shrink pass on `device` (not owned); `onChange` runs when compilation ended, either
  // way, and when a model is lost later. With no model parsed nothing compiles or is pending.
  // `thread`: the renderer's device thread, where the pipelines then compile; none compiles here.
  void initialize(WGPUDevice device, std::function<void()> onChange,
                  tarn::GpuThread* thread = nullptr);
  // Drops every device object (the compiler first, so late answers only release their
  // pipelines); the parsed models stay.
  void release();
  // Draws the picture into the encoder when its inputs changed: each shown model's frame and
  // shadow passes, one pass of all models into the supersampled target, one pass shrinking it into
  // the picture, which it binds as `canvas`'s preview. `weights`: A, E, I, O, U (more are cut,
  // fewer leave the rest 0); `faces`: up to 23 knob faces. Nothing before compilation, without a
  // model, or at a scale that rounds the picture to no pixel (the old picture stays).
  // What the picture reads of the theme. The editor's scene hands the one painted with over each
  // frame, so that the renderer's thread never reads the theme itself.
  struct Look {
    Editor::ModelColors colours{{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1},
                                {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1},
                                {1, 1, 1, 1}, {1, 1, 1, 1}};
    int revision = -1;     // Editor::themeRevision
    float nameHeight = 0;  // Editor::nameHeight
    // The theme's now. [main-thread]
    static Look current();
  };
  void render(WGPUCommandEncoder encoder, std::span<const float> weights,
              std::span<const Editor::KnobFace> faces, float pixelScale,
              tarn::CanvasRenderer& canvas) {
    render(encoder, weights, faces, pixelScale, Look::current(), canvas);
  }
  void render(WGPUCommandEncoder encoder, std::span<const float> weights,
              std::span<const Editor::KnobFace> faces, float pixelScale, const Look& look,
              tarn::CanvasRenderer& canvas);
  // The look the next uploads colour the name with, until a render gives another.
  void setLook(const Look& look) { look_ = look; }
  // Bakes the name's gradient into its letters' vertex colours: violet at the letters' left end
  // to pink at their right, mixed as Color::mix does. Takes effect at the next upload.
  void colourName(const Editor::ModelColors& colours);

  // Pipelines are compiling (from initialize until compilation ended).
  bool pending() const { return pending_; }
  // The last compilation failed: no model is drawn until the next device.
  bool failed() const { return failed_; }
  // Whether each model can be drawn: uploaded on the current device.
  bool mouthReady() const { return !pending_ && mouth_.uploaded != nullptr; }
  bool knobReady() const { return !pending_ && knob_.uploaded != nullptr; }
  bool nameReady() const { return !pending_ && name_.uploaded != nullptr; }
  // Whether each model passed its checks (for the layer's life).
  bool hasMouth() const { return mouth_.model != nullptr; }
  bool hasKnob() const { return knob_.model != nullptr; }
  bool hasName() const { return name_.model != nullptr; }

  // What construction measured of the models.
  // Every mouth vertex displaced fully by each morph target in turn.
  const Box& mouthBounds() const { return mouthBounds_; }
  // Every vertex of the name.
  const Box& nameBounds() const { return nameBounds_; }
  // The smallest and largest x of the letters' vertices.
  const std::array<float, 2>& lettersSpan() const { return lettersSpan_; }
  // The centre x and y of the knob pointer's vertices and their largest z plus 0.09: where a lit
  // face's light sits, in the knob's space.
  const std::array<float, 3>& pointerTip() const { return pointerTip_; }
  // The main pipeline variants (the sum of 1 << variant) a model's parts need: bit 4 blended,
  // 2 back faces culled, 1 clockwise fronts.
  uint32_t mouthVariants() const { return variantsOf(mouth_.model.get()); }
  uint32_t knobVariants() const { return variantsOf(knob_.model.get()); }
  uint32_t nameVariants() const { return variantsOf(name_.model.get()); }

  // Pictures drawn on the current device (the cache's misses).
  uint64_t pictures() const { return pictures_; }
  // The areas of the picture (canvas units, like Editor::mouthArea) that the last render changed;
  // none when it drew nothing. A new picture texture (bound anew) is not listed.
  std::span<const tarn::ui::Rect> changedAreas() const { return changed_; }
  // The picture and its size in pixels; none before the first picture of a device.
  WGPUTexture picture() const { return targets_.picture; }
  uint32_t pictureWidth() const { return targets_.width; }
  uint32_t pictureHeight() const { return targets_.height; }

 private:
  friend class ModelLayerPeer;  // tests and the benchmark reach the renderers and frames

  // Whole pixels of a canvas rectangle at pixel scale s: from round(x s) to round((x + w) s),
  // cut to the picture.
  struct Pixels {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    float aspect() const { return float(x1 - x0) / float(y1 - y0); }
  };

  // The textures the picture is made with; one lifetime, one release (releaseTargets).
  struct Targets {
    WGPUTexture colour = nullptr;  // 3w x 3h, the models drawn
    WGPUTextureView colourView = nullptr;
    WGPUTexture depth = nullptr;  // 3w x 3h, Depth32Float, reversed
    WGPUTextureView depthView = nullptr;
    WGPUTexture picture = nullptr;  // w x h, what the canvas samples
    WGPUTextureView pictureView = nullptr;
    WGPUBindGroup shrinkGroup = nullptr;  // the colour target for the shrink pass
    uint32_t width = 0, height = 0;       // of the picture, pixels; 0 none
  };

  // The inputs of the picture last drawn.
  struct Inputs {
    bool drawn = false;  // the picture holds a drawing of these inputs
    std::vector<float> weights;
    std::vector<Editor::KnobFace> faces;
    int themeRevision = -1;
    Editor::ModelColors colours{{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1},
                                {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1},
                                {1, 1, 1, 1}, {1, 1, 1, 1}};
    float nameHeight = 0;
  };

  void parseModels(std::span<const uint8_t> mouth, std::span<const uint8_t> knob,
                   std::span<const uint8_t> name);
  static uint32_t variantsOf(const tarn::Model* model);
  void makeRenderer(Shown& shown);
  void compile(WGPURenderPipeline& target, const WGPURenderPipelineDescriptor& descriptor);
  void compile(WGPUComputePipeline& target, const WGPUComputePipelineDescriptor& descriptor);
  void makeShrinkPipeline();
  // Uploads the three models (the name coloured with `colours`) on the current device.
  void uploadModels(const Editor::ModelColors& colours);
  // Compilation and the uploads have ended: no longer pending; tells the owner.
  void finishCompiled(bool ok);
  void compiled(bool ok);
  void makeTargets(uint32_t width, uint32_t height);
  void releaseTargets();
  bool sameInputs(std::span<const float> weights, std::span<const Editor::KnobFace> faces,
                  const Editor::ModelColors& colours, int revision, float nameHeight) const;
  // Lists in changed_ the areas that inputs different from last_ change.
  void noteChanges(std::span<const float> weights, std::span<const Editor::KnobFace> faces,
                   const Editor::ModelColors& colours, int revision, float nameHeight);
  tarn::ModelRenderer::Frame frameFor(const tarn::Matrix4& viewProjection,
                                      const std::array<float, 3>& eye,
                                      std::span<const tarn::ModelRenderer::Light> lights) const;
  // Each model's frame; its pose pass goes into the frame's `encoder`.
  void beginMouth(WGPUCommandEncoder encoder, std::span<const float> weights, float aspect);
  void beginKnobs(WGPUCommandEncoder encoder, std::span<const Editor::KnobFace> faces);
  void beginName(WGPUCommandEncoder encoder, float aspect);
  Pixels pixels(const tarn::ui::Rect& area, float scale) const;

  Shown mouth_, knob_, name_;
  Box mouthBounds_{};
  int32_t capMaterial_ = -1, pointerMaterial_ = -1;
  int32_t lipsMaterial_ = -1, insideMaterial_ = -1, tongueMaterial_ = -1;  // -1 none
  int32_t mouthNode_ = -1;                           // the first node drawing the mouth's mesh
  std::vector<tarn::ModelMaterial> mouthMaterials_;  // as drawn, recoloured each picture
  int32_t lettersMaterial_ = -1, edgeMaterial_ = -1;
  Box nameBounds_{};
  std::array<float, 2> lettersSpan_{};
  std::vector<tarn::ModelMaterial> nameMaterials_;  // as drawn
  // The gradient colours last baked into the name's vertices (violet, pink).
  std::optional<std::pair<tarn::ui::Color, tarn::ui::Color>> nameColours_;
  std::array<tarn::ModelRenderer::Light, 3> mouthLights_{}, nameLights_{};
  std::vector<tarn::ModelRenderer::Light> knobLights_;  // key, fill, rim, one per lit face
  std::array<float, 3> pointerTip_{};
  std::vector<std::vector<tarn::ModelMaterial>> faceMaterials_;  // one copy per face
  std::vector<tarn::ModelRenderer::Instance> knobInstances_;     // one per drawn face
  // The colours of the picture being drawn (the lights' and materials' theme colours).
  Editor::ModelColors colours_{};

  WGPUDevice device_ = nullptr;  // not owned; none before initialize and after release
  std::unique_ptr<tarn::PipelineCompiler> compiler_;
  tarn::GpuThread* thread_ = nullptr;  // the renderer's device thread, when it has one
  uint64_t uploadRound_ = 0;           // the uploads whose answer counts
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // false once the layer is gone
  std::function<void()> onChange_;
  bool building_ = false;  // a generation is being filled: makers go through the compiler
  bool pending_ = false;   // from initialize until compiled
  bool failed_ = false;    // the last compilation failed
  std::chrono::steady_clock::time_point compileStart_;
  WGPURenderPipeline shrinkPipeline_ = nullptr;
  Targets targets_;
  tarn::CanvasRenderer* boundRenderer_ = nullptr;  // the canvas the picture was last bound to
  Inputs last_;
  Look look_;  // the last look given
  std::vector<tarn::ui::Rect> changed_;
  uint64_t pictures_ = 0;
};

}  // namespace editor
