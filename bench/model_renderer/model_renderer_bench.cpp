// The model renderer's passes against bare Dawn passes on the same buffers, in the same run, at
// 847 x 996: 64 spheres, 8 point lights and a directional light with 3 cascades.
//   GpuPasses     GPU time from pass timestamps: the scene pass against a one-light Lambert
//                 shader (goal <= 5x), each shadow pass against a depth-only pass (<= 1.3x)
//   CpuRecording  CPU time recording renderShadows + draw against the bare passes (<= 1.2x)
// Run by hand: build/out/model_renderer_bench. To see where the scene pass spends its time:
// NOSHADOW=1 takes the directional light's shadow away, NOPOINTS=1 the point lights, and
// MODEL_WGSL=path times that text of model.wgsl instead of the embedded one. LP_NUM_THREADS=1
// keeps lavapipe on one core, which steadies the figures on a busy machine.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "tarn/gpu_make.h"
#include "tarn/shaders.h"
#include "tests/model_renderer/support.h"

namespace {

using tarn::Matrix4;

// The view count and shadow size are used for both the renderer and the bare passes, so both fill
// the same number of depth texels.
constexpr uint32_t kWidth = 847, kHeight = 996, kShadowSize = 1024, kViews = 3;

// A scene pass shading with one directional light, Lambert only, from the same draw records.
constexpr const char* kBareShader = R"(
struct Draw { model : mat4x4f, rest : array<vec4f, 26> }
struct Camera { viewProjection : mat4x4f, light : vec4f }
@group(0) @binding(0) var<uniform> camera : Camera;
@group(0) @binding(1) var<storage, read> draws : array<Draw>;
@group(0) @binding(2) var<storage, read> instances : array<u32>;
struct Out { @builtin(position) clip : vec4f, @location(0) normal : vec3f }
fn octDecode(e : vec2f) -> vec3f {
  var n = vec3f(e, 1.0 - abs(e.x) - abs(e.y));
  let fold = max(-n.z, 0.0);
  n.x -= select(-fold, fold, n.x >= 0.0);
  n.y -= select(-fold, fold, n.y >= 0.0);
  return normalize(n);
}
@vertex fn sceneVertex(@builtin(instance_index) i : u32, @location(0) p : vec3f,
                       @location(1) e : vec2f) -> Out {
  let model = draws[instances[i]].model;
  var out : Out;
  out.clip = camera.viewProjection * model * vec4f(p, 1.0);
  out.normal = (model * vec4f(octDecode(e), 0.0)).xyz;
  return out;
}
@fragment fn sceneFragment(in : Out) -> @location(0) vec4f {
  return vec4f(vec3f(0.8) * max(dot(normalize(in.normal), -camera.light.xyz), 0.0), 1.0);
}
@vertex fn depthVertex(@builtin(instance_index) i : u32, @location(0) p : vec3f)
    -> @builtin(position) vec4f {
  return camera.viewProjection * draws[instances[i]].model * vec4f(p, 1.0);
}
)";

// Holds the scene, the renderer under test and the bare pipelines that draw from the renderer's
// own buffers. All the data is written once in the constructor; after that a frame only records
// passes. `gpu` is declared first, so it is destroyed after the members that depend on its device.
struct Bench {
  tarn::test::Gpu gpu{{WGPUFeatureName_TimestampQuery}};
  std::unique_ptr<modeltest::TestRenderer> built;
  tarn::ModelRenderer* renderer = nullptr;
  std::unique_ptr<tarn::GpuModel> sphere;
  modeltest::Prepared prepared;
  std::unique_ptr<modeltest::Target> target;
  WGPUTexture bareShadow = nullptr;
  std::array<WGPUTextureView, kViews> bareShadowViews{};
  WGPURenderPipeline bareScene = nullptr, bareDepth = nullptr;
  WGPUBindGroup bareSceneGroup = nullptr;
  std::array<WGPUBindGroup, kViews> bareViewGroups{};
  std::vector<WGPUBuffer> uniforms;
  WGPUQuerySet queries = nullptr;
  WGPUBuffer resolved = nullptr;
  WGPUQueue queue = nullptr;
  bool timestamps = false;

  Bench() {
    // The feature list is empty when the device did not grant timestamp queries; `GpuPasses` then
    // skips itself, while `CpuRecording` still runs.
    timestamps = !gpu.features.empty();
    // An empty variable counts as unset. The text is replaced before the renderer is built,
    // because pipelines that already exist would keep the old shader.
    if (const char* path = getenv("MODEL_WGSL"); path != nullptr && *path != 0) {
      std::ifstream file(path, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      tarn::replaceShader("model.wgsl", text);
    }
    tarn::ModelRendererOptions options;
    options.shadowSize = kShadowSize;
    built = modeltest::buildRenderer(gpu, WGPUTextureFormat_RGBA8UnormSrgb, 1, options, 4);
    renderer = built->renderer.get();
    tarn::ModelRendererPeer peer(*renderer);
    queue = peer.queue();

    tarn::ModelMaterial material;
    material.baseColor = {0.8f, 0.6f, 0.4f, 1};
    material.metalness = 0;
    material.roughness = 0.4f;
    material.emissive = {0, 0, 0};
    sphere = modeltest::makeGpuModel(*renderer, modeltest::sphereModel(24, 48, material));
    std::vector<modeltest::Placed> scene;
    // An 8 by 8 grid with a spacing of 1.5, centred on the origin: the first sphere is at 0 * 1.5
    // - 5.25 = -5.25 and the last at 7 * 1.5 - 5.25 = 5.25.
    for (int z = 0; z < 8; ++z) {
      for (int x = 0; x < 8; ++x) {
        scene.push_back(
            {sphere.get(), modeltest::translation(x * 1.5f - 5.25f, 0, z * 1.5f - 5.25f)});
      }
    }
    // Kept as a member because `drawBare` walks the same batches the renderer was given.
    prepared = modeltest::prepare(scene, kViews);
    modeltest::apply(peer, prepared);

    modeltest::Camera camera =
        modeltest::lookAt({0, 7, 11}, {0, 0, 0}, 0.8f, float(kWidth) / kHeight, 0.5f, 40, true);
    // The shadow views below look from {4, 10, 3} to the origin, which is ten times this vector,
    // so the shadow maps and the shading agree on the direction. Change one and the other must
    // follow.
    const tarn::Vec3 travel = {-0.4f, -1, -0.3f};
    std::vector<Matrix4> views;
    for (uint32_t v = 0; v < kViews; ++v) {
      // Each cascade doubles the one before: half widths of 3, 6 and 12.
      float half = 3.0f * float(1 << v);
      views.push_back(modeltest::orthographic({4, 10, 3}, {0, 0, 0}, half, 0.1f, 40));
    }
    peer.writeShadowViews(views);
    std::vector<tarn::gpu::Light> lights;
    tarn::gpu::Light sun = modeltest::directionalLight(travel, {1, 1, 1}, 3);
    // Only the presence of the variable matters, so even an empty NOSHADOW gives -1 here. The
    // shadow views have been written either way.
    sun.shadow = {getenv("NOSHADOW") ? -1.0f : 0.0f, float(kViews), 0, 0};
    lights.push_back(sun);
    // The first sphere stands in for the sun, with radius 0, so that sphere i and light i keep the
    // same index.
    std::vector<tarn::LightClusters::Sphere> spheres = {{{0, 0, 0}, 0}};
    for (int i = 0; i < (getenv("NOPOINTS") ? 0 : 8); ++i) {
      // Two rows of four lights: x is -4.5, -1.5, 1.5 or 4.5, and the integer division i / 4 picks
      // z as -3 or 3. Light 6, for example, is at x 1.5, z 3.
      tarn::gpu::Light point = modeltest::pointLight(
          {float(i % 4) * 3 - 4.5f, 1.5f, float(i / 4) * 6 - 3}, {1, 0.9f, 0.8f}, 4);
      // The same 6 is the radius of the sphere binned for this light, so the light's record and
      // its clusters describe the same reach.
      point.position[3] = 6;
      lights.push_back(point);
      spheres.push_back({{point.position[0], point.position[1], point.position[2]}, 6});
    }
    tarn::LightClusters clusters;
    clusters.bin(camera.viewProjection, camera.eye, camera.forward, camera.near, camera.far,
                 spheres);
    std::vector<uint32_t> packed(6144);
    // Keeps the first of each cell's eight words and drops the rest: cell 2 comes from word 16,
    // and words 17 to 23 are left out.
    for (uint32_t cell = 0; cell < 6144; ++cell) packed[cell] = clusters.words[cell * 8];
    peer.writeClusters(packed);
    peer.writeLights(lights);
    tarn::gpu::Frame frame =
        modeltest::frameRecord(camera, uint32_t(lights.size()), clusters, kShadowSize);
    frame.sky = {0.2f, 0.22f, 0.28f, float(lights.size())};
    frame.ground = {0.1f, 0.08f, 0.06f, 0};
    // Three cascades need three distances; the fourth component repeats the last.
    frame.cascadeSplits = {6, 14, 30, 30};
    for (uint32_t v = 0; v < kViews; ++v) {
      frame.shadowMatrices[v] = views[v];
      // The 40 is the far distance of the orthographic views above, and the last value is the full
      // width of the cascade, twice its half width: 6, 12 and 24. These must follow any change to
      // the views.
      frame.shadowParams[v] = {0.02f, 0, 40, 6.0f * float(1 << v)};
    }
    peer.writeFrame(frame);
    target = std::make_unique<modeltest::Target>(gpu.device, kWidth, kHeight,
                                                 WGPUTextureFormat_RGBA8UnormSrgb);

    // The bare passes: the same buffers, draw records and instances.
    WGPUShaderModule module = tarn::make::module(gpu.device, kBareShader);
    // Makes the 80 bytes of the shader's `Camera`: 64 for the matrix, then the light's direction
    // in floats 16 to 18, with float 19 left at 0. The depth shader reads only the matrix. The
    // buffers are collected in `uniforms`, one for the scene and one per shadow view.
    auto uniform = [&](const Matrix4& m) {
      std::array<float, 20> data{};
      std::memcpy(data.data(), m.data(), 64);
      data[16] = travel.x, data[17] = travel.y, data[18] = travel.z;
      WGPUBuffer b =
          tarn::make::buffer(gpu.device, 80, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
      wgpuQueueWriteBuffer(queue, b, 0, data.data(), 80);
      uniforms.push_back(b);
      return b;
    };
    bareScene = pipeline(module, true);
    bareDepth = pipeline(module, false);
    // The pipelines are made without an explicit layout, so each derives its own. A bind group
    // made from one derived layout does not fit another pipeline, which is why the depth passes
    // ask for theirs separately.
    WGPUBindGroupLayout sceneLayout = wgpuRenderPipelineGetBindGroupLayout(bareScene, 0);
    bareSceneGroup = tarn::make::group(
        gpu.device, sceneLayout,
        {tarn::make::bind(0, uniform(camera.viewProjection)),
         tarn::make::bind(1, peer.drawBuffer()), tarn::make::bind(2, peer.instanceBuffer())});
    tarn::release(sceneLayout);
    WGPUBindGroupLayout depthLayout = wgpuRenderPipelineGetBindGroupLayout(bareDepth, 0);
    for (uint32_t v = 0; v < kViews; ++v) {
      bareViewGroups[v] = tarn::make::group(
          gpu.device, depthLayout,
          {tarn::make::bind(0, uniform(views[v])), tarn::make::bind(1, peer.drawBuffer()),
           tarn::make::bind(2, peer.instanceBuffer())});
    }
    tarn::release(depthLayout);
    tarn::release(module);
    WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
    // One texture with a layer for each view; the views made below pick out a single layer each,
    // so a pass can render to it.
    desc.size = {kShadowSize, kShadowSize, kViews};
    desc.format = WGPUTextureFormat_Depth32Float;
    desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding;
    bareShadow = wgpuDeviceCreateTexture(gpu.device, &desc);
    for (uint32_t v = 0; v < kViews; ++v) {
      bareShadowViews[v] = tarn::make::view(bareShadow, WGPUTextureViewDimension_2D, 0, 1, v, 1);
    }
    // A timestamp query set is valid only on a device with the feature, so without it both objects
    // stay null and no pass may be timed.
    if (timestamps) {
      WGPUQuerySetDescriptor q = WGPU_QUERY_SET_DESCRIPTOR_INIT;
      q.type = WGPUQueryType_Timestamp;
      // Eight passes with a begin and an end stamp each. A resolved stamp takes 8 bytes, hence the
      // 16 * 8 of the buffer.
      q.count = 16;
      queries = wgpuDeviceCreateQuerySet(gpu.device, &q);
      resolved = tarn::make::buffer(gpu.device, 16 * 8,
                                    WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc);
    }
  }

  // Builds either the Lambert scene pipeline or, with `scene` false, the depth-only one, which has
  // no fragment stage and reads positions alone.
  WGPURenderPipeline pipeline(WGPUShaderModule module, bool scene) {
    WGPUVertexAttribute attributes[2] = {{nullptr, WGPUVertexFormat_Float32x3, 0, 0},
                                         {nullptr, WGPUVertexFormat_Snorm16x2, 0, 1}};
    WGPUVertexBufferLayout buffers[2] = {WGPU_VERTEX_BUFFER_LAYOUT_INIT,
                                         WGPU_VERTEX_BUFFER_LAYOUT_INIT};
    buffers[0].arrayStride = 12;
    buffers[0].attributeCount = 1;
    buffers[0].attributes = &attributes[0];
    // The renderer's attribute records are 32 bytes, but the bare shader reads only the packed
    // normal in the first 4. The stride must match the renderer's records even so.
    buffers[1].arrayStride = 32;
    buffers[1].attributeCount = 1;
    buffers[1].attributes = &attributes[1];
    WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
    target.format = WGPUTextureFormat_RGBA8UnormSrgb;
    WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
    fragment.module = module;
    fragment.entryPoint = tarn::toView("sceneFragment");
    fragment.targetCount = 1;
    fragment.targets = &target;
    WGPUDepthStencilState depth = WGPU_DEPTH_STENCIL_STATE_INIT;
    depth.format = WGPUTextureFormat_Depth32Float;
    depth.depthWriteEnabled = WGPUOptionalBool_True;
    // The scene keeps the greater depth and its pass clears to 0; the shadow views keep the
    // smaller and clear to 1. Swapping a comparison without its clear value would reject every
    // fragment.
    depth.depthCompare = scene ? WGPUCompareFunction_Greater : WGPUCompareFunction_Less;
    WGPURenderPipelineDescriptor desc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
    desc.vertex.module = module;
    desc.vertex.entryPoint = tarn::toView(scene ? "sceneVertex" : "depthVertex");
    desc.vertex.bufferCount = scene ? 2 : 1;
    desc.vertex.buffers = buffers;
    desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    desc.primitive.cullMode = scene ? WGPUCullMode_Back : WGPUCullMode_None;
    desc.depthStencil = &depth;
    desc.fragment = scene ? &fragment : nullptr;
    return wgpuDeviceCreateRenderPipeline(gpu.device, &desc);
  }

  // Pass pair p writes its begin stamp to query 2p and its end stamp to 2p + 1, so pair 3 uses
  // queries 6 and 7. Without timestamps the query set here is null, so callers attach the result
  // only when timing.
  WGPUPassTimestampWrites writes(uint32_t pair) const {
    WGPUPassTimestampWrites w = WGPU_PASS_TIMESTAMP_WRITES_INIT;
    w.querySet = queries;
    w.beginningOfPassWriteIndex = 2 * pair;
    w.endOfPassWriteIndex = 2 * pair + 1;
    return w;
  }

  // Opens the colour pass that both the renderer and the bare scene draw into, with the same
  // target, clears and stores, so the timings differ only in what is drawn. The caller ends and
  // releases the pass; a null `t` leaves it untimed.
  WGPURenderPassEncoder scenePass(WGPUCommandEncoder encoder, const WGPUPassTimestampWrites* t) {
    WGPURenderPassColorAttachment colour = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    colour.view = target->colourView;
    colour.loadOp = WGPULoadOp_Clear;
    colour.storeOp = WGPUStoreOp_Store;
    WGPURenderPassDepthStencilAttachment depth = WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT;
    depth.view = target->depthView;
    depth.depthLoadOp = WGPULoadOp_Clear;
    depth.depthStoreOp = WGPUStoreOp_Store;
    depth.depthClearValue = 0;
    WGPURenderPassDescriptor desc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    desc.colorAttachmentCount = 1;
    desc.colorAttachments = &colour;
    desc.depthStencilAttachment = &depth;
    desc.timestampWrites = t;
    return wgpuCommandEncoderBeginRenderPass(encoder, &desc);
  }

  // The model renderer's passes: timestamp pairs 0 to 2 the shadow views, 3 the scene.
  void recordModel(WGPUCommandEncoder encoder, bool timed) {
    // The callback hands out pointers into this array, so it has to live until `renderShadows`
    // returns.
    std::array<WGPUPassTimestampWrites, kViews> views;
    for (uint32_t v = 0; v < kViews; ++v) views[v] = writes(v);
    tarn::ModelRenderer::TimestampsFor each;
    // When not timed, the callback stays empty and the shadow passes carry no timestamps.
    if (timed) each = [&](uint32_t v) { return &views[v]; };
    renderer->renderShadows(encoder, each);
    WGPUPassTimestampWrites scene = writes(3);
    WGPURenderPassEncoder pass = scenePass(encoder, timed ? &scene : nullptr);
    renderer->draw(pass, false);
    wgpuRenderPassEncoderEnd(pass);
    tarn::release(pass);
  }

  // Issues the draws of every opaque batch; the caller has already set the pipeline and bind
  // group. One set of vertex and index buffers is enough because every instance in the scene is
  // the same sphere.
  void drawBare(WGPURenderPassEncoder pass) {
    wgpuRenderPassEncoderSetVertexBuffer(pass, 0, sphere->positions, 0, WGPU_WHOLE_SIZE);
    wgpuRenderPassEncoderSetVertexBuffer(pass, 1, sphere->attributes, 0, WGPU_WHOLE_SIZE);
    wgpuRenderPassEncoderSetIndexBuffer(pass, sphere->indexBuffer, WGPUIndexFormat_Uint32, 0,
                                        WGPU_WHOLE_SIZE);
    for (const auto& batch : prepared.opaque) {
      // The batch's first instance is passed on, so the shader's instance index starts there and
      // `instances[i]` finds the right draw record. A batch with first 4 and count 3 reads entries
      // 4 to 6.
      wgpuRenderPassEncoderDrawIndexed(pass, batch.part->indexCount, batch.count,
                                       batch.part->firstIndex, 0, batch.first);
    }
  }

  // The bare passes: pairs 4 to 6 depth only, 7 the Lambert scene.
  void recordBare(WGPUCommandEncoder encoder, bool timed) {
    for (uint32_t v = 0; v < kViews; ++v) {
      WGPURenderPassDepthStencilAttachment depth = WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT;
      depth.view = bareShadowViews[v];
      depth.depthLoadOp = WGPULoadOp_Clear;
      depth.depthStoreOp = WGPUStoreOp_Store;
      depth.depthClearValue = 1;
      WGPUPassTimestampWrites t = writes(4 + v);
      WGPURenderPassDescriptor desc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
      desc.depthStencilAttachment = &depth;
      desc.timestampWrites = timed ? &t : nullptr;
      WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &desc);
      wgpuRenderPassEncoderSetPipeline(pass, bareDepth);
      wgpuRenderPassEncoderSetBindGroup(pass, 0, bareViewGroups[v], 0, nullptr);
      drawBare(pass);
      wgpuRenderPassEncoderEnd(pass);
      tarn::release(pass);
    }
    WGPUPassTimestampWrites t = writes(7);
    WGPURenderPassEncoder pass = scenePass(encoder, timed ? &t : nullptr);
    wgpuRenderPassEncoderSetPipeline(pass, bareScene);
    wgpuRenderPassEncoderSetBindGroup(pass, 0, bareSceneGroup, 0, nullptr);
    drawBare(pass);
    wgpuRenderPassEncoderEnd(pass);
    tarn::release(pass);
  }

  // Takes over the encoder and releases it, so the caller must not use it again. It does not wait
  // for the GPU.
  void submit(WGPUCommandEncoder encoder) {
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(queue, 1, &commands);
    tarn::release(commands);
    tarn::release(encoder);
  }

  // Nanoseconds of the 8 timed passes of one frame of both.
  std::array<double, 8> timeFrame() {
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    // Both sets of passes go into one command buffer, so they are timed close together under the
    // same conditions.
    recordModel(encoder, true);
    recordBare(encoder, true);
    // Resolving copies the stamps into a buffer, since a query set cannot be read directly. It has
    // to come after the last pass has ended.
    wgpuCommandEncoderResolveQuerySet(encoder, queries, 0, 16, resolved, 0);
    submit(encoder);
    // Reading the bytes back also waits for the frame to finish, so frames do not pile up on the
    // GPU.
    std::vector<uint8_t> bytes = modeltest::readBuffer(gpu, resolved, 16 * 8);
    std::array<uint64_t, 16> stamps;
    std::memcpy(stamps.data(), bytes.data(), bytes.size());
    std::array<double, 8> out;
    // The stamps are subtracted as integers first, because a large 64-bit stamp would lose its low
    // digits as a double. Pass 3, the model's scene, is stamp 7 minus stamp 6.
    for (int i = 0; i < 8; ++i) out[i] = double(stamps[2 * i + 1] - stamps[2 * i]);
    return out;
  }
};

// Built on the first call and shared by both benchmarks. They call it before their loops, so the
// setup is not part of the measured time.
Bench& bench() {
  static Bench b;
  return b;
}

void GpuPasses(benchmark::State& state) {
  Bench& b = bench();
  // Without query objects `timeFrame` has nothing to resolve, so the benchmark reports an error
  // instead of running.
  if (!b.timestamps) {
    state.SkipWithError("the device offers no timestamp queries");
    return;
  }
  b.timeFrame();  // warm up
  std::array<double, 8> sum{};
  for (auto _ : state) {
    std::array<double, 8> t = b.timeFrame();
    for (int i = 0; i < 8; ++i) sum[i] += t[i];
  }
  const double n = double(state.iterations());
  // The sums are nanoseconds over all iterations and three passes. If the three sums add up to 120
  // million after 20 iterations, the result is 120 / 3 / 20 = 2 ms per pass.
  const double shadowModel = (sum[0] + sum[1] + sum[2]) / 3 / n / 1e6;
  const double shadowBare = (sum[4] + sum[5] + sum[6]) / 3 / n / 1e6;
  state.counters["scene_ms"] = sum[3] / n / 1e6;
  state.counters["lambert_ms"] = sum[7] / n / 1e6;
  // A ratio of the totals, in which the iteration count cancels out. Long frames therefore weigh
  // more than they would in a mean of per-frame ratios.
  state.counters["scene_ratio"] = sum[3] / sum[7];
  state.counters["shadow_ms"] = shadowModel;
  state.counters["depth_ms"] = shadowBare;
  state.counters["shadow_ratio"] = shadowModel / shadowBare;
  for (uint32_t v = 0; v < kViews; ++v) {
    state.counters["shadow" + std::to_string(v) + "_ratio"] = sum[v] / sum[4 + v];
  }
}
// The iteration count is fixed, and the time in the table's own columns covers recording and
// reading back as well; the pass times are in the counters.
BENCHMARK(GpuPasses)->Iterations(20)->Unit(benchmark::kMillisecond);

// Records each kind of frame once per iteration, so a busy machine slows both alike. The
// benchmark's own time is the two together; the separate figures are in the counters.
void CpuRecording(benchmark::State& state) {
  Bench& b = bench();
  double model = 0, bare = 0;
  for (auto _ : state) {
    for (int pass = 0; pass < 2; ++pass) {
      auto start = std::chrono::steady_clock::now();
      WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(b.gpu.device, nullptr);
      if (pass == 0) {
        // Recorded without timestamps, so the benchmark also works on a device that lacks them.
        b.recordModel(encoder, false);
      } else {
        b.recordBare(encoder, false);
      }
      // Finishing is inside the timed span, because part of the encoding cost may fall there. The
      // commands are then released without being submitted, so no GPU work is started.
      WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
      double us =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
              .count();
      (pass == 0 ? model : bare) += us;
      tarn::release(commands);
      tarn::release(encoder);
    }
  }
  const double n = double(state.iterations());
  state.counters["model_us"] = model / n;
  state.counters["bare_us"] = bare / n;
  // Both totals cover the same number of iterations, so they can be divided directly.
  state.counters["ratio"] = model / bare;
}
BENCHMARK(CpuRecording)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
