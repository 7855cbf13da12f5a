// ModelRenderer::begin against a bare loop doing the least a frame must, in the same run, on
// lavapipe: instances of a three-part model (an opaque, an alpha-masked and a blended part on two
// nodes) in a grid before the camera, lit by the editor's three lights (a directional light and a
// point light with shadows, a second point light without).
//   Begin/n/moving/motion   begin for n instances, still or moving every frame, motion vectors
//                           off or on (keyed instances)
//   Bare/n/moving           per part: transform x node, the inverse transpose and a 480-byte
//                           record; then one queue write of all records and the instance list
// Goals at 10000 instances: still <= 1.0x bare, moving <= 1.5x; the cost per instance within
// 1.2x of that at 100. At 1 instance (the editor's frame): under 30 us.
// Every frame ends with an empty submit, so both loops hand their writes to the device alike.
// Run by hand: build/out/model_frame_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "tarn/gpu_make.h"
#include "tarn/model_records.h"
#include "tarn/model_renderer.h"
#include "tests/model_renderer/frame_models.h"
#include "tests/model_renderer/support.h"

namespace {

using tarn::Matrix4;
using tarn::ModelRenderer;

struct Stage {
  tarn::test::Gpu gpu;
  std::unique_ptr<modeltest::TestRenderer> plain, motion;
  std::unique_ptr<tarn::GpuModel> plainModel, motionModel;
  tarn::Model source;
  modeltest::Camera camera;
  std::vector<ModelRenderer::Light> lights;
  WGPUQueue queue = nullptr;
  WGPUBuffer bareDraws = nullptr, bareInstances = nullptr;

  Stage() {
    tarn::ModelRendererOptions options;
    options.shadowSize = 1024;
    plain = modeltest::buildRenderer(gpu, WGPUTextureFormat_RGBA8UnormSrgb, 1, options, 0);
    options.normals = options.motion = true;
    motion = modeltest::buildRenderer(gpu, WGPUTextureFormat_RGBA8UnormSrgb, 1, options, 0);
    source = modeltest::threePartModel();
    uint64_t bytes = 0;
    plainModel = plain->renderer->upload(source, bytes);
    motionModel = motion->renderer->upload(source, bytes);
    queue = wgpuDeviceGetQueue(gpu.device);
    camera = modeltest::lookAt({0, 60, 140}, {0, 0, 0}, 0.9f, 16.0f / 9, 0.5f, 400, true);
    lights.resize(3);
    lights[0].kind = 0;
    lights[0].direction = {-0.3f, -1, -0.4f};
    lights[0].intensity = 3;
    lights[1].position = {4, 6, 8};
    lights[1].intensity = 40;
    lights[1].range = 30;
    lights[2].position = {-6, 3, 4};
    lights[2].intensity = 20;
    lights[2].castsShadows = false;
  }
  ~Stage() {
    tarn::destroy(bareDraws);
    tarn::destroy(bareInstances);
    tarn::release(queue);
  }

  // n instances on a square grid 3 m apart, centred on the origin.
  std::vector<ModelRenderer::Instance> instances(int n, bool withMotion) {
    std::vector<ModelRenderer::Instance> out(static_cast<size_t>(n));
    const int side = int(std::ceil(std::sqrt(double(n))));
    for (int i = 0; i < n; ++i) {
      out[size_t(i)].model = withMotion ? motionModel.get() : plainModel.get();
      out[size_t(i)].transform = modeltest::translation(3.0f * float(i % side - side / 2), 0,
                                                        3.0f * float(i / side - side / 2));
      out[size_t(i)].key = withMotion ? uint64_t(i) + 1 : 0;
    }
    return out;
  }

  void flush() {
    wgpuQueueSubmit(queue, 0, nullptr);
    wgpuInstanceProcessEvents(gpu.instance);
  }
};

Stage& stage() {
  static Stage s;
  return s;
}

// Moves every instance a little (each frame something else).
void move(std::vector<ModelRenderer::Instance>& instances, int frame) {
  const float shift = (frame & 1) != 0 ? 0.01f : -0.01f;
  for (ModelRenderer::Instance& instance : instances) instance.transform[13] += shift;
}

void Begin(benchmark::State& state) {
  Stage& s = stage();
  const int n = int(state.range(0));
  const bool moving = state.range(1) != 0, withMotion = state.range(2) != 0;
  ModelRenderer& r = withMotion ? *s.motion->renderer : *s.plain->renderer;
  std::vector<ModelRenderer::Instance> instances = s.instances(n, withMotion);
  ModelRenderer::Frame frame;
  frame.viewProjection = s.camera.viewProjection;
  frame.eye = {s.camera.eye.x, s.camera.eye.y, s.camera.eye.z};
  frame.lights = s.lights;
  for (int warm = 0; warm < 3; ++warm) {
    r.begin(frame, instances);
    s.flush();
  }
  int count = 0;
  for (auto _ : state) {
    if (moving) move(instances, count);
    r.begin(frame, instances);
    s.flush();
    ++count;
  }
  state.counters["us/instance"] = benchmark::Counter(
      double(n) * double(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
  state.counters["drawKB"] = double(r.counters().drawBytes) / 1024.0;
  state.counters["views"] = r.counters().views;
  state.counters["batches"] = r.counters().batches;
}

void Bare(benchmark::State& state) {
  Stage& s = stage();
  const int n = int(state.range(0));
  const bool moving = state.range(1) != 0;
  std::vector<ModelRenderer::Instance> instances = s.instances(n, false);
  const tarn::GpuModel& model = *s.plainModel;
  const size_t parts = model.parts.size() * size_t(n);
  tarn::destroy(s.bareDraws);
  tarn::destroy(s.bareInstances);
  s.bareDraws = tarn::make::buffer(s.gpu.device, std::max<uint64_t>(parts * 480, 4),
                                   WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst);
  s.bareInstances = tarn::make::buffer(s.gpu.device, std::max<uint64_t>(parts * 4, 4),
                                       WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst);
  std::vector<tarn::gpu::Draw> draws(parts);
  std::vector<uint32_t> list(parts);
  int count = 0;
  for (auto _ : state) {
    if (moving) move(instances, count);
    size_t d = 0;
    for (const ModelRenderer::Instance& instance : instances) {
      for (const tarn::GpuModel::Part& part : model.parts) {
        tarn::gpu::Draw& draw = draws[d];
        const Matrix4 world =
            modeltest::multiply(instance.transform, model.nodeMatrices[part.node]);
        const float x[3] = {world[0], world[1], world[2]}, y[3] = {world[4], world[5], world[6]},
                    z[3] = {world[8], world[9], world[10]};
        const float yz[3] = {y[1] * z[2] - y[2] * z[1], y[2] * z[0] - y[0] * z[2],
                             y[0] * z[1] - y[1] * z[0]};
        const float zx[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2],
                             z[0] * x[1] - z[1] * x[0]};
        const float xy[3] = {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2],
                             x[0] * y[1] - x[1] * y[0]};
        const float k = 1.0f / (x[0] * yz[0] + x[1] * yz[1] + x[2] * yz[2]);
        draw.model = world;
        draw.previous = world;
        draw.normal0 = {yz[0] * k, yz[1] * k, yz[2] * k, 0};
        draw.normal1 = {zx[0] * k, zx[1] * k, zx[2] * k, 0};
        draw.normal2 = {xy[0] * k, xy[1] * k, xy[2] * k, 0};
        draw.params = {part.cutoff, float(part.blended), 0, 0};
        const tarn::ModelMaterial& material = model.materials[size_t(part.material)];
        draw.baseColor = material.baseColor;
        draw.emissive = {material.emissive[0], material.emissive[1], material.emissive[2], 0};
        draw.pbr = {material.roughness, material.metalness, material.normalScale,
                    material.occlusionStrength};
        draw.maps = {-1, -1, -1, -1};
        list[d] = uint32_t(d);
        ++d;
      }
    }
    wgpuQueueWriteBuffer(s.queue, s.bareDraws, 0, draws.data(), parts * 480);
    wgpuQueueWriteBuffer(s.queue, s.bareInstances, 0, list.data(), parts * 4);
    s.flush();
    ++count;
  }
  state.counters["us/instance"] = benchmark::Counter(
      double(n) * double(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

}  // namespace

BENCHMARK(Bare)->ArgsProduct({{1, 100, 10000}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(Begin)->ArgsProduct({{1, 100, 10000}, {0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
