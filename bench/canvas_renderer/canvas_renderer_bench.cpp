// One editor-like frame (tests/canvas/editor_scene.h) per iteration, 706 x 830 logical units into
// 847 x 996 pixels, at 1,000, 3,000 and 6,000 shapes:
//   CanvasGpu   reset, record, render into an RGBA8Unorm texture, submit, wait for the GPU
//   Cairo       the same calls drawn by Cairo into an ARGB32 image of that size
//   FlatPass    the same instances drawn by a bare Dawn pass in one flat colour: the floor of the
//               GPU path (upload, vertex work and rasterising without the canvas shader's work)
// Wall and CPU time per frame; CPU time is the whole process's, so it counts the software
// rasteriser's threads (lavapipe on machines without a GPU). After the table the program prints
// the canvas's wall time as a share of Cairo's.
//
//   build/out/canvas_renderer_bench       # goal: CanvasGpu at most 0.7 of Cairo's wall time at
//                                         # 3,000 shapes on an idle 8-core machine
//   CANVAS_WGSL=my.wgsl build/out/canvas_renderer_bench   # times another text of canvas.wgsl
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "bench/support/kept_runs.h"
#include "tarn/gpu.h"
#include "tarn/renderer.h"
#include "tarn/shaders.h"
#include "tarn/ui/canvas_renderer.h"
#include "tests/canvas/cairo_scene.h"
#include "tests/canvas/editor_scene.h"
#include "tests/renderer/gpu_draw.h"

namespace {

constexpr uint32_t kWidth = 847, kHeight = 996;

const canvas_bench::Scene& scene(int shapes) {
  static std::map<int, canvas_bench::Scene> scenes;
  auto found = scenes.find(shapes);
  if (found == scenes.end())
    found = scenes.emplace(shapes, canvas_bench::makeEditorScene(shapes)).first;
  return found->second;
}

// The device, a target texture and the queue, made once for the program.
struct Gpu {
  Gpu() {
    renderer = std::make_unique<tarn::Renderer>(wgpuCreateInstance(nullptr), nullptr,
                                                tarn::RendererOptions{});
    renderer->resize(4, 4);
    renderer->init();
    tarn::test::pumpUntil(renderer->instance(),
                          [&] { return renderer->status() != tarn::RenderStatus::Waiting; });
    if (renderer->status() != tarn::RenderStatus::Ready) return;
    device = renderer->device();
    queue = wgpuDeviceGetQueue(device);
    WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
    desc.size = {kWidth, kHeight, 1};
    desc.format = WGPUTextureFormat_RGBA8Unorm;
    desc.usage = WGPUTextureUsage_RenderAttachment;
    texture = wgpuDeviceCreateTexture(device, &desc);
    view = wgpuTextureCreateView(texture, nullptr);
  }
  ~Gpu() {
    tarn::release(view);
    tarn::destroy(texture);
    tarn::release(queue);
  }
  // Submits and waits for the GPU in naps far shorter than a frame, so the wait adds little wall
  // time and, unlike spinning, no CPU time of its own.
  void finish(WGPUCommandEncoder encoder) const {
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(queue, 1, &commands);
    tarn::release(commands);
    wgpuCommandEncoderRelease(encoder);
    bool done = false;
    WGPUQueueWorkDoneCallbackInfo info = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* flag, void*) {
      *static_cast<bool*>(flag) = true;
    };
    info.userdata1 = &done;
    wgpuQueueOnSubmittedWorkDone(queue, info);
    while (!done) {
      wgpuInstanceProcessEvents(renderer->instance());
      if (!done) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  std::unique_ptr<tarn::Renderer> renderer;
  WGPUDevice device = nullptr;
  WGPUQueue queue = nullptr;
  WGPUTexture texture = nullptr;
  WGPUTextureView view = nullptr;
};

Gpu& gpu() {
  static Gpu instance;
  return instance;
}

void CanvasGpu(benchmark::State& state) {
  Gpu& g = gpu();
  if (g.device == nullptr) {
    state.SkipWithError("no GPU device");
    return;
  }
  const canvas_bench::Scene& frame = scene(int(state.range(0)));
  tarn::CanvasRenderer renderer(
      g.device, WGPUTextureFormat_RGBA8Unorm,
      [&](WGPURenderPipeline& pipeline, const WGPURenderPipelineDescriptor& desc) {
        pipeline = wgpuDeviceCreateRenderPipeline(g.device, &desc);
      },
      true);
  tarn::CanvasRenderer::Target target;
  tarn::ui::Canvas canvas;
  uint64_t bytes = 0;
  auto one = [&] {
    canvas.reset(frame.width, frame.height);
    canvas_bench::playScene(canvas, frame);
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(g.device, nullptr);
    if (!renderer.render(encoder, g.view, canvas, target, bytes, nullptr, false))
      state.SkipWithError("nothing drawn");
    g.finish(encoder);
  };
  one();  // the first frame compiles the shader and grows the buffers
  for (auto _ : state) one();
  state.SetItemsProcessed(int64_t(state.iterations()) * frame.shapes);
}

void Cairo(benchmark::State& state) {
  const canvas_bench::Scene& frame = scene(int(state.range(0)));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  for (auto _ : state) {
    cairo_t* cr = cairo_create(surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_scale(cr, double(kWidth) / frame.width, double(kHeight) / frame.height);
    canvas_bench::playCairo(cr, frame, canvas_bench::encodedColour);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
  }
  cairo_surface_destroy(surface);
  state.SetItemsProcessed(int64_t(state.iterations()) * frame.shapes);
}

// The canvas's instances, drawn from the same vertex buffer layout in one colour.
constexpr const char* kFlatShader = R"(
struct Vary { @builtin(position) position: vec4f }
@vertex fn vs(@builtin(vertex_index) vertex: u32, @location(0) quad: vec4f,
              @location(1) transform: vec4f, @location(2) placement: vec4f) -> Vary {
  let t = vec2f(f32(vertex & 1u), f32(vertex >> 1u));
  let local = quad.xy + t * quad.zw;
  let canvas = vec2f(transform.x * local.x + transform.z * local.y,
                     transform.y * local.x + transform.w * local.y) + placement.xy;
  var out: Vary;
  out.position = vec4f(2.0 * canvas.x / 706.0 - 1.0, 1.0 - 2.0 * canvas.y / 830.0, 0.0, 1.0);
  return out;
}
@fragment fn fs() -> @location(0) vec4f { return vec4f(0.1, 0.1, 0.12, 0.5); }
)";

void FlatPass(benchmark::State& state) {
  Gpu& g = gpu();
  if (g.device == nullptr) {
    state.SkipWithError("no GPU device");
    return;
  }
  const canvas_bench::Scene& frame = scene(int(state.range(0)));
  tarn::ui::Canvas canvas;
  canvas.reset(frame.width, frame.height);
  canvas_bench::playScene(canvas, frame);
  const uint64_t size = canvas.shapes.size() * sizeof(tarn::ui::Shape);

  WGPUShaderModule module = tarn::test::makeModule(g.device, kFlatShader);
  const WGPUVertexAttribute attributes[] = {
      {nullptr, WGPUVertexFormat_Float32x4, 0, 0},
      {nullptr, WGPUVertexFormat_Float32x4, 16, 1},
      {nullptr, WGPUVertexFormat_Float32x4, 32, 2},
  };
  WGPUVertexBufferLayout layout = WGPU_VERTEX_BUFFER_LAYOUT_INIT;
  layout.stepMode = WGPUVertexStepMode_Instance;
  layout.arrayStride = sizeof(tarn::ui::Shape);
  layout.attributeCount = 3;
  layout.attributes = attributes;
  WGPUFragmentState fragment;
  WGPUColorTargetState colour;
  WGPURenderPipelineDescriptor desc =
      tarn::test::pipelineDesc(module, "vs", "fs", WGPUTextureFormat_RGBA8Unorm, fragment, colour);
  WGPUBlendState blend = WGPU_BLEND_STATE_INIT;
  blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
  blend.alpha = blend.color;
  colour.blend = &blend;
  desc.vertex.bufferCount = 1;
  desc.vertex.buffers = &layout;
  desc.primitive.topology = WGPUPrimitiveTopology_TriangleStrip;
  WGPURenderPipeline pipeline = wgpuDeviceCreateRenderPipeline(g.device, &desc);
  wgpuShaderModuleRelease(module);
  WGPUBufferDescriptor bufferDesc = WGPU_BUFFER_DESCRIPTOR_INIT;
  bufferDesc.size = size;
  bufferDesc.usage = WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst;
  WGPUBuffer buffer = wgpuDeviceCreateBuffer(g.device, &bufferDesc);

  auto one = [&] {
    wgpuQueueWriteBuffer(g.queue, buffer, 0, canvas.shapes.data(), size);
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(g.device, nullptr);
    WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    attachment.view = g.view;
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    WGPURenderPassDescriptor pass = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    pass.colorAttachmentCount = 1;
    pass.colorAttachments = &attachment;
    WGPURenderPassEncoder encoderPass = wgpuCommandEncoderBeginRenderPass(encoder, &pass);
    wgpuRenderPassEncoderSetPipeline(encoderPass, pipeline);
    wgpuRenderPassEncoderSetVertexBuffer(encoderPass, 0, buffer, 0, size);
    wgpuRenderPassEncoderDraw(encoderPass, 4, uint32_t(canvas.shapes.size()), 0, 0);
    wgpuRenderPassEncoderEnd(encoderPass);
    wgpuRenderPassEncoderRelease(encoderPass);
    g.finish(encoder);
  };
  one();
  for (auto _ : state) one();
  state.SetItemsProcessed(int64_t(state.iterations()) * frame.shapes);
  tarn::destroy(buffer);
  tarn::release(pipeline);
}

BENCHMARK(CanvasGpu)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(6000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(Cairo)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(6000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(FlatPass)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(6000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (const char* path = std::getenv("CANVAS_WGSL")) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    tarn::replaceShader("canvas.wgsl", text.str());
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Milliseconds per frame; with repetitions the median stands for the benchmark.
  bench::KeptRuns reporter("median");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\n%8s %14s %14s %14s %14s %14s %10s\n", "shapes", "gpu wall ms", "gpu cpu ms",
              "cairo wall ms", "flat wall ms", "flat cpu ms", "gpu/cairo");
  for (int shapes : {1000, 3000, 6000}) {
    const std::string n = "/" + std::to_string(shapes) + "/process_time/real_time";
    const double gpuWall = reporter.realTime("CanvasGpu" + n);
    const double cairoWall = reporter.realTime("Cairo" + n);
    if (gpuWall == 0 && cairoWall == 0) continue;
    std::printf("%8d %14.1f %14.1f %14.1f %14.1f %14.1f %10.2f\n", shapes, gpuWall,
                reporter.cpuTime("CanvasGpu" + n), cairoWall, reporter.realTime("FlatPass" + n),
                reporter.cpuTime("FlatPass" + n), cairoWall > 0 ? gpuWall / cairoWall : 0.0);
  }
  return 0;
}
