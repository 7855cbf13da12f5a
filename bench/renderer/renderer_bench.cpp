// Frames per second of one full-screen pass drawn through tarn::Renderer, against a bare Dawn loop
// drawing the same pass into a texture of its own on the same device. The ratio is the renderer's
// own overhead: 1.0 means none. Each frame waits until the GPU has finished it, so both sides pay
// the same driver cost (lavapipe on machines without a GPU).
//
//   build/out/tarn_renderer_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "tarn/renderer.h"
#include "tests/renderer/gpu_draw.h"

namespace {

// A gradient with a little arithmetic per pixel, so the pass is not only a clear.
constexpr const char* kShader = R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  let p = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
  return vec4f(p[i], 0.0, 1.0);
}
@fragment fn fs(@builtin(position) p : vec4f) -> @location(0) vec4f {
  let uv = p.xy / vec2f(1024.0);
  return vec4f(uv, 0.5 + 0.5 * sin(uv.x * 6.0 + uv.y * 4.0), 1.0);
}
)";

class PassScene : public tarn::RenderScene {
 public:
  void initialize(const tarn::RenderContext& context) override {
    device = context.device;
    queue = context.queue;
    pipeline = tarn::test::makePipeline(context.device, kShader, "vs", "fs", context.format);
    status = tarn::RenderStatus::Ready;
  }
  bool load(std::span<const std::byte>) override { return false; }
  void resize(uint32_t, uint32_t) override {}
  void update(float) override {}
  void render(WGPUCommandEncoder encoder, WGPUTextureView view) override {
    tarn::test::drawPass(encoder, view, pipeline, {0, 0, 0, 0});
  }
  ~PassScene() override {
    if (pipeline != nullptr) wgpuRenderPipelineRelease(pipeline);
  }
  WGPUDevice device = nullptr;
  WGPUQueue queue = nullptr;
  WGPURenderPipeline pipeline = nullptr;
};

// Pumps until the queue has finished everything submitted so far (bounded).
bool waitIdle(WGPUInstance instance, WGPUQueue queue) {
  bool done = false;
  WGPUQueueWorkDoneCallbackInfo info = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* flag, void*) {
    *static_cast<bool*>(flag) = true;
  };
  info.userdata1 = &done;
  wgpuQueueOnSubmittedWorkDone(queue, info);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done && std::chrono::steady_clock::now() < until) wgpuInstanceProcessEvents(instance);
  return done;
}

void FullScreenPass(benchmark::State& state) {
  const uint32_t width = uint32_t(state.range(0)), height = uint32_t(state.range(1));
  tarn::Renderer renderer(wgpuCreateInstance(nullptr), nullptr, tarn::RendererOptions{});
  auto owned = std::make_unique<PassScene>();
  PassScene* scene = owned.get();
  renderer.setScene(std::move(owned));
  renderer.resize(width, height);
  renderer.init();
  tarn::test::pumpUntil(renderer.instance(),
                        [&] { return renderer.status() != tarn::RenderStatus::Waiting; });
  if (renderer.status() != tarn::RenderStatus::Ready) {
    state.SkipWithError(("renderer not ready: " + renderer.error()).c_str());
    return;
  }

  // The bare loop: same device, same pipeline, its own texture.
  WGPUTextureDescriptor textureDesc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  textureDesc.size = {renderer.width(), renderer.height(), 1};
  textureDesc.format = renderer.format();
  textureDesc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  WGPUTexture texture = wgpuDeviceCreateTexture(scene->device, &textureDesc);
  auto bareFrame = [&] {
    WGPUTextureView view = wgpuTextureCreateView(texture, nullptr);
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(scene->device, nullptr);
    tarn::test::drawPass(encoder, view, scene->pipeline, {0, 0, 0, 0});
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(scene->queue, 1, &commands);
    wgpuCommandBufferRelease(commands);
    wgpuCommandEncoderRelease(encoder);
    wgpuTextureViewRelease(view);
  };

  using Clock = std::chrono::steady_clock;
  Clock::duration rendererTime{}, bareTime{};
  // Interleaved, so both sides see the same machine load.
  for (auto _ : state) {
    auto start = Clock::now();
    renderer.frame(1.0f / 60.0f);
    waitIdle(renderer.instance(), scene->queue);
    auto middle = Clock::now();
    bareFrame();
    waitIdle(renderer.instance(), scene->queue);
    auto end = Clock::now();
    rendererTime += middle - start;
    bareTime += end - middle;
  }
  double frames = double(state.iterations());
  double rendererFps = frames / std::chrono::duration<double>(rendererTime).count();
  double bareFps = frames / std::chrono::duration<double>(bareTime).count();
  state.counters["renderer_fps"] = rendererFps;
  state.counters["bare_fps"] = bareFps;
  state.counters["ratio"] = rendererFps / bareFps;
  wgpuTextureDestroy(texture);
  wgpuTextureRelease(texture);
}

BENCHMARK(FullScreenPass)
    ->Args({847, 996})
    ->Args({2 * 847, 2 * 996})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
