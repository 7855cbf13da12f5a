#pragma once
// editor::EffectsLayer: the editor's two GPU effects, drawn into a 256 x 256 texture array of two
// layers that the canvas samples as its atlas slot 1:
//   layer 0  the receding sonogram of the display: one fragment pass ("draw") over a 128-band by
//            256-row history texture that follows the editor's ring of spectrum rows;
//   layer 1  the breath smoke around the mouth: a 128 x 128 fluid in storage buffers, stepped by
//            seven compute stages in one compute pass per substep, and shaded by a fragment pass
//            ("shade").
// The editor scene initialises it per device, renders it each frame before the canvas passes that
// sample it, and tells the editor whether the effects exist. The editor's motion code fills the
// records it reads (Editor::Sonogram, Editor::Breath).
//
//   layer.initialize(device, [&] { scene.show(editor); });   // pipelines compile asynchronously
//   every frame: layer.render(encoder, editor, canvasRenderer);
//
// Per frame the CPU writes only the two uniforms (560 + 80 bytes) and the sonogram rows written
// since the last upload (at most two texture writes). A layer whose content would not change (no
// new row, the same uniform; a breath clock that did not move) is not drawn again; drawnLayers()
// says which were, for the canvas to redraw what shows them. [main-thread] throughout; compile
// answers arrive inside wgpuInstanceProcessEvents.

#include <webgpu/webgpu.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "editor/editor.h"
#include "tarn/pipeline_compiler.h"

namespace tarn {
class CanvasRenderer;
}

namespace editor {

class EffectsLayer {
 public:
  static constexpr uint32_t kSize = 256;  // the atlas layers' side, texels
  static constexpr uint32_t kBands = Editor::Sonogram::kBands;
  static constexpr uint32_t kRows = Editor::Sonogram::kRows;
  static constexpr int32_t kGrid = 128;             // the fluid's cells a side
  static constexpr uint32_t kWorkgroups = 16;       // per side, of 8 x 8 cells
  static constexpr int kJacobiIterations = 24;      // even: the result ends in `pressure`
  static constexpr double kLongestStep = 1.0 / 60;  // seconds a substep covers at most
  static constexpr double kLongestFrame = 0.05;     // seconds a frame advances at most
  static constexpr int kPaletteEntries = 33;

  // The sonogram pass's uniform, as the shader reads it (little-endian f32).
  struct SonogramUniform {
    std::array<std::array<float, 4>, kPaletteEntries> palette;  // linear r, g, b, a
    float head;       // the history row at the front, plus the fraction of the next row
    float rows;       // 256
    float depthRows;  // 252: how many rows back the horizon shows
    float horizon;    // 0.6: how much the rows crowd toward the top
    float narrowing;  // 0.45: how much the band axis shrinks toward the back
    float strength;   // 0.9
    float size;       // 256: the layer's side in pixels
    float bands;      // 128
  };
  static_assert(sizeof(SonogramUniform) == 560);

  // The breath stages' uniform; every substep of a frame shares it.
  struct BreathUniform {
    float drift;  // how fast the smoke drifts out from the lips, cells per second
    float dt;     // the substep, seconds
    float strength;
    float band;                   // the breathing ring's width, in reach units
    std::array<float, 2> centre;  // cells
    std::array<float, 2> mouth;   // the lips' half-axes, cells
    std::array<float, 4> colour;  // linear r, g, b, 1
    float buoyancy;
    float vorticity;
    float velocityKeep;  // the share of velocity a substep keeps
    float dyeKeep;       // the share of smoke a substep keeps
    float push;
    float emission;
    float spin;  // the swirl along the lips
    float time;  // the breath clock modulo 20 pi, seconds
  };
  static_assert(sizeof(BreathUniform) == 80);

  // The fluid's storage buffers; binding i + 1 of the compute stages' group.
  enum class Buffer : int { Velocity, VelocityOut, Dye, DyeOut, Pressure, PressureOut, Scratch };
  static constexpr int kBufferCount = 7;
  // The compute stages in the order a substep runs them.
  enum class Stage : int {
    Forces,
    MeasureCurl,
    Confine,
    MeasureDivergence,
    Jacobi,
    Project,
    Advect
  };
  static constexpr int kStageCount = 7;
  static const char* stageName(Stage stage);

  // What the layer wrote with the queue, counted since construction (frame costs in tests).
  struct Writes {
    uint64_t uniformBytes = 0;
    uint64_t rowWrites = 0;  // texture writes into the history
    uint64_t rowBytes = 0;
  };

  static SonogramUniform sonogramUniform(const Editor::Sonogram& sonogram) {
    return sonogramUniform(sonogram, palette());
  }
  static SonogramUniform sonogramUniform(
      const Editor::Sonogram& sonogram,
      const std::array<tarn::ui::Color, kPaletteEntries>& colours);
  // The uniform for substeps of `dt` seconds.
  static BreathUniform breathUniform(const Editor::Breath& breath, float dt);
  // Substeps for `seconds` of breath time: max(1, ceil(seconds / (1/60) - 1e-6)).
  static int substeps(double seconds);
  // The WGSL of the three modules: "sonogram" (cover, draw), "smoke" (cover, shade) and "breath"
  // (the compute stages).
  static std::string moduleText(std::string_view module);

  EffectsLayer() = default;
  ~EffectsLayer();
  EffectsLayer(const EffectsLayer&) = delete;
  EffectsLayer& operator=(const EffectsLayer&) = delete;

  // Makes the textures, buffers and bind groups on `device` and starts compiling the pipelines;
  // `onChange` runs when compiling ends, whether it worked or not.
  // `thread`: the renderer's device thread, where the pipelines then compile; none compiles here.
  void initialize(WGPUDevice device, std::function<void()> onChange,
                  tarn::GpuThread* thread = nullptr);
  // Drops every device object and forgets the device.
  void release();
  // The effects start over: the whole history goes up next, the smoke starts from empty buffers.
  void forget();
  // One frame, while the pipelines exist and the editor's effects are on: the sonogram while it is
  // shown, the smoke's steps and shading while the breath is on.
  void render(WGPUCommandEncoder encoder, Editor& editor, tarn::CanvasRenderer& canvasRenderer) {
    render(encoder, {editor.gpuEffects, &editor.sonogram, &editor.breath, palette()},
           canvasRenderer);
  }
  // The sonogram's colours, from the theme. [main-thread]
  using Palette = std::array<tarn::ui::Color, kPaletteEntries>;
  static Palette palette();
  // What a frame of the layer reads of the editor, handed over to the renderer's thread.
  struct Input {
    bool on = false;  // Editor::gpuEffects
    const Editor::Sonogram* sonogram = nullptr;
    const Editor::Breath* breath = nullptr;
    Palette palette{};
  };
  void render(WGPUCommandEncoder encoder, const Input& input, tarn::CanvasRenderer& canvasRenderer);

  // The steps of render, also used alone by tests and benchmarks.
  void uploadRows(const Editor::Sonogram& sonogram);
  void renderSonogram(WGPUCommandEncoder encoder, const Editor::Sonogram& sonogram) {
    renderSonogram(encoder, sonogram, palette());
  }
  void renderSonogram(WGPUCommandEncoder encoder, const Editor::Sonogram& sonogram,
                      const Palette& colours);
  // Whether it changed the smoke: cleared it to start, or stepped it.
  bool stepBreath(WGPUCommandEncoder encoder, const Editor::Breath& breath);
  void renderBreath(WGPUCommandEncoder encoder);
  // One dispatch of a stage over the grid in a pass of its own, with the first or second bind
  // group (pressure and pressureOut swapped), reading the uniform as last written.
  void dispatch(WGPUCommandEncoder encoder, Stage stage, int group = 0);
  void writeBreathUniform(const BreathUniform& uniform);

  // Whether the pipelines have compiled on this device, and whether their compilation failed (the
  // effects then stay away until the next device).
  bool compiled() const { return pipelinesReady; }
  bool failed() const { return compileFailed; }
  bool breathRunning() const { return breathRunning_; }
  // The atlas layers the last render drew: bit 0 the sonogram, bit 1 the smoke.
  uint32_t drawnLayers() const { return drawnLayers_; }
  WGPUTexture atlas() const { return atlasTexture; }
  WGPUTexture history() const { return historyTexture; }
  WGPUBuffer buffer(Buffer which) const { return storage[size_t(which)]; }
  WGPUDevice device() const { return device_; }

  Writes writes;
  uint32_t compilations = 0;  // compilations started since construction, one per device
  // A test seam: the stage of this name is asked for by an entry point its module lacks, so the
  // pipelines fail to compile.
  std::string brokenStage;

 private:
  void compiledAll(bool ok);
  void cover(WGPUCommandEncoder encoder, int layer, WGPURenderPipeline pipeline,
             WGPUBindGroup bindGroup);
  void writeRows(const Editor::Sonogram& sonogram, uint32_t first, uint32_t count);

  bool pipelinesReady = false;
  bool compileFailed = false;
  WGPUDevice device_ = nullptr;  // one reference taken
  WGPUQueue queue = nullptr;
  std::unique_ptr<tarn::PipelineCompiler> compiler;
  std::function<void()> onChange;
  WGPUTexture atlasTexture = nullptr;
  WGPUTextureView atlasView = nullptr, sonogramView = nullptr, smokeView = nullptr;
  tarn::CanvasRenderer* boundRenderer = nullptr;
  WGPUTexture historyTexture = nullptr;
  // Made with the texture, where the layer is initialised (the device thread), not when the
  // pipelines arrive: the first view of its kind costs lavapipe a code build.
  WGPUTextureView historyView = nullptr;
  WGPUSampler historySampler = nullptr;
  WGPUBuffer sonogramBuffer = nullptr;
  WGPURenderPipeline sonogramPipeline = nullptr;
  WGPUBindGroup sonogramBindGroup = nullptr;
  uint64_t uploadedRows = 0;
  bool rowsValid = false;
  WGPUBuffer breathBuffer = nullptr;
  std::array<WGPUBuffer, kBufferCount> storage{};
  WGPUBindGroupLayout computeLayout = nullptr;
  std::array<WGPUBindGroup, 2> computeGroups{};
  std::array<WGPUComputePipeline, kStageCount> stages{};
  WGPURenderPipeline shadePipeline = nullptr;
  WGPUBindGroup shadeBindGroup = nullptr;
  double lastBreathClock = 0;
  bool breathRunning_ = false;
  // What the layers show: the sonogram's uniform when drawn last, the clock the smoke was shaded
  // at; invalid after forget, release and before the first drawing.
  SonogramUniform drawnSonogram_{};
  bool sonogramDrawn_ = false;
  double shadedClock_ = 0;
  bool smokeShaded_ = false;
  uint32_t drawnLayers_ = 0;
};

}  // namespace editor
