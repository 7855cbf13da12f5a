// Milliseconds per frame of the editor's scene in tarn::Renderer at 847 x 996, drawn for an editor
// on the real plug-in (linked in), each frame submitted and waited for: with the sonogram shown (a
// new row every frame) and the breath on, at frames of 1/60 s (one fluid substep) and 50 ms
// (three); each effect alone; neither. Interleaved with each frame, the bare Dawn pass of
// bench/renderer (one full-screen pass into a texture of its own on the same device), so both see
// the same machine load; "ratio" is scene over bare.
//
//   build/out/editor_scene_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>

#include "editor/editor.h"
#include "editor/scene/editor_scene.h"
#include "editor/scene/gpu_view.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "tarn/gpu.h"
#include "tarn/renderer.h"
#include "tests/renderer/gpu_draw.h"
#include "tools/clap-host/host.h"

namespace {

constexpr const char* kBareShader = R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  let p = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
  return vec4f(p[i], 0.0, 1.0);
}
@fragment fn fs(@builtin(position) p : vec4f) -> @location(0) vec4f {
  let uv = p.xy / vec2f(1024.0);
  return vec4f(uv, 0.5 + 0.5 * sin(uv.x * 6.0 + uv.y * 4.0), 1.0);
}
)";

bool waitIdle(WGPUInstance instance, WGPUQueue queue) {
  bool done = false;
  WGPUQueueWorkDoneCallbackInfo info = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* flag, void*) {
    *static_cast<bool*>(flag) = true;
  };
  info.userdata1 = &done;
  wgpuQueueOnSubmittedWorkDone(queue, info);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done && std::chrono::steady_clock::now() < until) wgpuInstanceProcessEvents(instance);
  return done;
}

// The plug-in, an editor on it, and the scene drawing that editor; made once for every case.
struct Rig {
  testhost::Module module;
  testhost::Host host;
  std::unique_ptr<editor::Editor> editor;
  std::unique_ptr<tarn::Renderer> renderer;
  editor::EditorScene* scene = nullptr;
  WGPUQueue queue = nullptr;
  WGPURenderPipeline barePipeline = nullptr;
  WGPUTexture bareTexture = nullptr;
  std::string error;

  static testhost::Module linked() {
    std::string message;
    return std::move(*testhost::Module::linked(&plugin::entry::kEntry, "linked", message));
  }

  Rig() : module(linked()) {
    if (!host.create(module, "com.reravezadav.quenz")) {
      error = "no plug-in";
      return;
    }
    editor = std::make_unique<editor::Editor>(plugin::Plugin::from(host.plugin()));
    renderer = std::make_unique<tarn::Renderer>(wgpuCreateInstance(nullptr), nullptr,
                                                editor::GpuView::rendererOptions());
    auto owned = std::make_unique<editor::EditorScene>();
    scene = owned.get();
    renderer->setScene(std::move(owned));
    renderer->resize(847, 996);
    renderer->init();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(renderer->status() == tarn::RenderStatus::Ready && scene->effects.compiled())) {
      if (renderer->status() == tarn::RenderStatus::Failed ||
          std::chrono::steady_clock::now() > until) {
        error = "no scene: " + renderer->error();
        return;
      }
      wgpuInstanceProcessEvents(renderer->instance());
      describe();
      renderer->frame(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    queue = wgpuDeviceGetQueue(renderer->device());
    barePipeline =
        tarn::test::makePipeline(renderer->device(), kBareShader, "vs", "fs", renderer->format());
    WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
    desc.size = {renderer->width(), renderer->height(), 1};
    desc.format = renderer->format();
    desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
    bareTexture = wgpuDeviceCreateTexture(renderer->device(), &desc);
  }

  ~Rig() {
    tarn::destroy(bareTexture);
    tarn::release(barePipeline);
    tarn::release(queue);
    renderer.reset();
    editor.reset();
    host.destroy();
    editor::GpuView::joinShared();
  }

  // Hands the scene the editor as it is now, as the view does each frame.
  void describe() {
    auto input = std::make_unique<editor::FrameInput>();
    editor->paint(input->overlay, scene->width, scene->height);
    input->width = scene->width;
    input->height = scene->height;
    editor->gpuEffects = scene->effects.compiled();  // what the view tells the editor
    editor::describeFrame(*editor, *input);
    scene->take(std::move(input));
  }

  void bareFrame() {
    WGPUTextureView view = wgpuTextureCreateView(bareTexture, nullptr);
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(renderer->device(), nullptr);
    tarn::test::drawPass(encoder, view, barePipeline, {0, 0, 0, 0});
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(queue, 1, &commands);
    tarn::release(commands);
    tarn::release(encoder);
    tarn::release(view);
    waitIdle(renderer->instance(), queue);
  }
};

Rig& rig() {
  static Rig made;
  return made;
}

enum Mode : int { kBoth, kBothThreeSubsteps, kSonogramAlone, kBreathAlone, kNeither };

void EditorScene(benchmark::State& state) {
  Rig& r = rig();
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  const Mode mode = Mode(state.range(0));
  editor::Editor& editor = *r.editor;
  editor.sonogram = {};
  editor.breath = {};
  editor.sonogram.shown = mode == kBoth || mode == kBothThreeSubsteps || mode == kSonogramAlone;
  editor.breath.on = mode == kBoth || mode == kBothThreeSubsteps || mode == kBreathAlone;
  editor.breath.strength = 0.8f;
  editor.breath.lfo = 0.5f;
  const double step = mode == kBothThreeSubsteps ? 0.05 : 1.0 / 60;
  std::mt19937 random(1);
  // Warm: the whole history goes up, the smoke starts and runs a second.
  for (int k = 0; k < 60; ++k) {
    editor.breath.clock += step;
    editor.sonogram.rowsWritten += 1;
    r.describe();
    r.renderer->frame(0);
    waitIdle(r.renderer->instance(), r.queue);
  }

  using Clock = std::chrono::steady_clock;
  Clock::duration sceneTime{}, bareTime{};
  for (auto _ : state) {
    // A new row, as the motion code writes it, and the breath clock moving.
    const size_t slot = size_t(editor.sonogram.rowsWritten % 256);
    for (int b = 0; b < 128; ++b) editor.sonogram.rows[slot * 128 + size_t(b)] = uint8_t(random());
    editor.sonogram.rowsWritten += 1;
    editor.breath.clock += step;
    r.describe();
    const auto start = Clock::now();
    r.renderer->frame(0);
    waitIdle(r.renderer->instance(), r.queue);
    const auto middle = Clock::now();
    r.bareFrame();
    bareTime += Clock::now() - middle;
    sceneTime += middle - start;
  }
  const double frames = double(state.iterations());
  const double sceneMs = 1e3 * std::chrono::duration<double>(sceneTime).count() / frames;
  const double bareMs = 1e3 * std::chrono::duration<double>(bareTime).count() / frames;
  state.counters["scene_ms"] = sceneMs;
  state.counters["bare_ms"] = bareMs;
  state.counters["ratio"] = sceneMs / bareMs;
  state.SetLabel(mode == kBoth                ? "sonogram + breath, 1 substep"
                 : mode == kBothThreeSubsteps ? "sonogram + breath, 3 substeps"
                 : mode == kSonogramAlone     ? "sonogram alone"
                 : mode == kBreathAlone       ? "breath alone, 1 substep"
                                              : "neither effect");
}

BENCHMARK(EditorScene)
    ->Arg(kBoth)
    ->Arg(kBothThreeSubsteps)
    ->Arg(kSonogramAlone)
    ->Arg(kBreathAlone)
    ->Arg(kNeither)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
