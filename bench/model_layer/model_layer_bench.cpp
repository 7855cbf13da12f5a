// The model layer's picture against a bare loop, on lavapipe, every frame submitted and waited for:
//   Render/s          ModelLayer::render with the vowel moving, so every frame draws the whole
//                     picture (23 faces shown, 8 lit): three frames, one pass into the 3 x 3
//                     target, the shrink
//   Bare/s            the same three renderers and uploaded models driven directly (through the
//                     peer): the weights written, `begin` for each model with frames made once,
//                     `renderShadows`, one pass into a target of the same size with the same
//                     viewports, the name twice; no shrink, no cache, no recolouring
//   Unchanged         render with the inputs of the last picture: the cache's cost (CPU only,
//                     nothing submitted); allocations counted
// s is 1.2 (100 %) and 2.4 (the largest window). Goals: Render within 1.1 x Bare; Unchanged under
// 5 us with no allocation.
// Run by hand: build/out/model_layer_bench
#include <benchmark/benchmark.h>

#include <cmath>

#include "tests/assets/model_checks.h"
#include "tests/engine/count_allocations.h"
#include "tests/editor/scene/model_layer/rig.h"

namespace {

using layertest::Faces;
using layertest::Pixels;
using layertest::Which;
using tarn::ModelRenderer;

// Blocks until the queue has finished all work submitted so far. The completion callback only sets
// a flag, and the flag is seen while `pumpUntil` processes the instance's events.
void waitIdle(tarn::test::Gpu& gpu) {
  WGPUQueue queue = wgpuDeviceGetQueue(gpu.device);
  bool done = false;
  WGPUQueueWorkDoneCallbackInfo info = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
  // In this mode the callback fires only while events are being processed, so without the pump
  // below `done` would stay false.
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* flag, void*) {
    *static_cast<bool*>(flag) = true;
  };
  // The callback writes through this pointer into the stack, so the function must not return
  // before the callback has run.
  info.userdata1 = &done;
  wgpuQueueOnSubmittedWorkDone(queue, info);
  tarn::test::pumpUntil(gpu.instance, [&] { return done; });
  tarn::release(queue);
}

// Finishes the encoder, submits it and waits, so a timed loop that calls this includes the GPU's
// work and not just the recording. The encoder stays the caller's to release; only the command
// buffer and the queue reference are dropped here.
void submit(tarn::test::Gpu& gpu, WGPUCommandEncoder encoder) {
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  WGPUQueue queue = wgpuDeviceGetQueue(gpu.device);
  wgpuQueueSubmit(queue, 1, &commands);
  tarn::release(commands);
  tarn::release(queue);
  waitIdle(gpu);
}

Faces benchFaces() {
  Faces faces;
  // The angle goes up in 22 equal steps: face 0 is at -135, face 11 at 0 and face 22 at 135. The
  // test on multiples of three holds for 0, 3, 6 and so on to 21, which is 8 of 23 faces.
  for (int i = 0; i < editor::Editor::kKnobFaceCount; ++i) {
    faces[size_t(i)] = layertest::face(-135.0f + 270.0f * float(i) / 22.0f, {1.0f, 0.35f, 0.7f},
                                       i % 2 == 0, i % 3 == 0);
  }
  return faces;
}

// Narrows each element to float and keeps the element order, so nothing is transposed. Both matrix
// types must therefore store their elements in the same order.
tarn::Matrix4 toFloat(const quenz::test::Mat4& m) {
  tarn::Matrix4 r;
  for (int i = 0; i < 16; ++i) r[size_t(i)] = float(m[size_t(i)]);
  return r;
}

// The rig, the faces and the moving vowel that the benchmarks share. The vowel carries on from one
// benchmark to the next, so none of them starts at a fixed value.
struct Stage {
  layertest::Rig rig;
  Faces faces = benchFaces();
  double vowel = 0;

  Stage() {
    // Nothing can be measured without the compiled rig, so a failure ends the program at once, in
    // release builds too.
    if (!rig.compile()) std::abort();
  }
  static Stage& get() {
    // Made on the first call and never deleted, so the rig's destructor does not run while the
    // program's statics are being torn down.
    static Stage* stage = new Stage();
    return *stage;
  }
  // Moves the vowel by 0.013 and wraps it below 1: the 76th call from the start reaches 0.988 and
  // the 77th gives about 0.001. Two calls in a row never use the same vowel, which keeps `Render`
  // from repeating its last input.
  std::array<float, 5> nextWeights() {
    vowel = std::fmod(vowel + 0.013, 1.0);
    return editor::Editor::vowelWeights(float(vowel));
  }
};

// What the bare loop draws with, made once for a scale.
struct Bare {
  std::array<ModelRenderer::Light, 3> lights{};
  std::vector<std::vector<tarn::ModelMaterial>> materials;  // mouth, name, then one per face
  ModelRenderer::Frame mouth, knobs, name;
  std::vector<ModelRenderer::Instance> faceInstances;
  ModelRenderer::Instance mouthInstance, nameInstance;
  Pixels mouthArea, facesArea, nameArea, aboutArea;
  WGPUTexture colour = nullptr, depth = nullptr;
  WGPUTextureView colourView = nullptr, depthView = nullptr;

  // Needs the layer to have drawn at this scale already, because the target's size is read from
  // the layer's current picture. The models and renderers are borrowed through the peer; only the
  // two textures and their views are made here.
  Bare(Stage& stage, float scale) {
    editor::ModelLayerPeer peer = stage.rig.peer();
    tarn::test::Gpu& gpu = stage.rig.gpu;
    mouthArea = layertest::pixels(editor::Editor::mouthArea(), scale);
    facesArea = layertest::pixels(editor::Editor::facesArea(), scale);
    nameArea = layertest::pixels(editor::Editor::nameArea(), scale);
    aboutArea = layertest::pixels(editor::Editor::aboutNameArea(), scale);
    const editor::Editor::ModelColors c = editor::Editor::modelColors();
    auto directional = [](std::array<float, 3> d, std::array<float, 3> colour, float i) {
      ModelRenderer::Light l;
      l.kind = 0;
      l.direction = d;
      l.color = colour;
      l.intensity = i;
      l.castsShadows = false;
      l.radius = 0.08f;
      return l;
    };
    // The three directions are already unit length. The first two lights have fixed colours, while
    // the third takes the editor's rim colour.
    lights = {directional({0.492068f, -0.639688f, -0.590481f}, {1, 0.97f, 0.95f}, 3.2f),
              directional({-0.798007f, 0.249377f, -0.54863f}, {0.7f, 0.68f, 1}, 0.9f),
              directional({0.09993f, -0.549615f, 0.82942f},
                          {c.rimLight.red, c.rimLight.green, c.rimLight.blue}, 1.6f)};
    // The three frames share lights, sky and ground, and differ only in view-projection and eye.
    auto frame = [&](const tarn::Matrix4& vp, std::array<float, 3> eye) {
      ModelRenderer::Frame f;
      f.viewProjection = vp;
      f.eye = eye;
      f.skyColor = {c.skyLight.red, c.skyLight.green, c.skyLight.blue};
      f.groundColor = {c.groundLight.red, c.groundLight.green, c.groundLight.blue};
      f.lights = lights;
      return f;
    };
    const tarn::Model& mouthModel = *peer.model(Which::Mouth);
    const tarn::Model& nameModel = *peer.model(Which::Name);
    // The aspect ratio comes from the area in whole pixels at this scale. Converting the width to
    // double first avoids an integer division.
    mouth = frame(toFloat(quenz::test::mouthCamera(mouthModel,
                                                   double(mouthArea.width()) / mouthArea.height())),
                  {0, 1, 16});
    // A column-major orthographic matrix: x and y from -6 to 6 fill the viewport, and z from -10
    // to 10 becomes depth 0 to 1. With the eye on the positive z side, nearer points get the
    // greater depth, which fits the depth clear of 0 in `frame`.
    knobs =
        frame({1.0f / 6, 0, 0, 0, 0, 1.0f / 6, 0, 0, 0, 0, 0.05f, 0, 0, 0, 0.5f, 1}, {0, 0, 1000});
    name = frame(
        toFloat(quenz::test::nameCamera(nameModel, double(nameArea.width()) / nameArea.height())),
        {0, -1, 12});
    materials.push_back(mouthModel.materials);
    materials.push_back(nameModel.materials);
    // Every face gets its own copy of the knob's materials, at index 2 + i, after the mouth's at 0
    // and the name's at 1.
    for (int i = 0; i < editor::Editor::kKnobFaceCount; ++i) {
      materials.push_back(peer.model(Which::Knob)->materials);
    }
    mouthInstance.model = peer.uploaded(Which::Mouth);
    mouthInstance.materials = materials[0];
    nameInstance.model = peer.uploaded(Which::Name);
    nameInstance.materials = materials[1];
    for (int i = 0; i < editor::Editor::kKnobFaceCount; ++i) {
      const editor::Editor::KnobFace& f = stage.faces[size_t(i)];
      const tarn::ui::Rect cell = editor::Editor::faceArea(i);
      ModelRenderer::Instance instance;
      instance.model = peer.uploaded(Which::Knob);
      // The placement uses the unscaled cell, so it is the same at every scale; the scale enters
      // only through the viewport. Faces that are not large are drawn at 0.625 of the size.
      instance.transform = toFloat(
          quenz::test::knobPlacement(cell.x + 24.0, cell.y + 24.0, f.angle, f.large ? 1.0 : 0.625));
      instance.materials = materials[size_t(2 + i)];
      faceInstances.push_back(instance);
    }
    // Three target pixels per picture pixel in each direction. The viewports in `frame` multiply
    // by the same 3, and the two must change together.
    const uint32_t w = stage.rig.layer->pictureWidth() * 3,
                   h = stage.rig.layer->pictureHeight() * 3;
    auto texture = [&](WGPUTextureFormat format) {
      WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
      desc.size = {w, h, 1};
      desc.format = format;
      desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding;
      return wgpuDeviceCreateTexture(gpu.device, &desc);
    };
    colour = texture(WGPUTextureFormat_RGBA8UnormSrgb);
    depth = texture(WGPUTextureFormat_Depth32Float);
    colourView = wgpuTextureCreateView(colour, nullptr);
    depthView = wgpuTextureCreateView(depth, nullptr);
  }
  ~Bare() {
    tarn::release(colourView);
    tarn::release(depthView);
    tarn::destroy(colour);
    tarn::destroy(depth);
  }

  // Draws one picture: writes the weights, prepares the three renderers, records one pass over
  // four areas, then submits and waits.
  void frame(Stage& stage, const std::array<float, 5>& weights) {
    editor::ModelLayerPeer peer = stage.rig.peer();
    tarn::GpuModel& mouthModel = *peer.uploaded(Which::Mouth);
    // The model keeps the weights of its nodes in one flat list, and this is where the mouth
    // node's begin. With an offset of 3, the five weights would land in entries 3 to 7. The model
    // is the layer's own, so the values stay there afterwards.
    const uint32_t first = mouthModel.weightOffsets[size_t(peer.mouthNode())];
    std::copy(weights.begin(), weights.end(), mouthModel.weights.begin() + first);
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(stage.rig.gpu.device, nullptr);
    ModelRenderer& m = *peer.renderer(Which::Mouth);
    ModelRenderer& k = *peer.renderer(Which::Knob);
    ModelRenderer& n = *peer.renderer(Which::Name);
    // All three renderers do their `begin` and `renderShadows` before the colour pass opens,
    // because an encoder cannot record other passes while a render pass is open.
    m.begin(mouth, std::span(&mouthInstance, 1));
    m.renderShadows(encoder, {});
    k.begin(knobs, faceInstances);
    k.renderShadows(encoder, {});
    n.begin(name, std::span(&nameInstance, 1));
    n.renderShadows(encoder, {});
    WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    attachment.view = colourView;
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    WGPURenderPassDepthStencilAttachment depthAttachment =
        WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT;
    depthAttachment.view = depthView;
    depthAttachment.depthLoadOp = WGPULoadOp_Clear;
    // Depth is needed only within the pass, so it is not stored.
    depthAttachment.depthStoreOp = WGPUStoreOp_Discard;
    depthAttachment.depthClearValue = 0;
    WGPURenderPassDescriptor desc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    desc.colorAttachmentCount = 1;
    desc.colorAttachments = &attachment;
    desc.depthStencilAttachment = &depthAttachment;
    WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &desc);
    // Points the pass at one area and draws that renderer's prepared frame there. An area starting
    // at x 10 with width 40 covers target pixels 30 to 149.
    auto in = [&](const Pixels& p, ModelRenderer& renderer) {
      const uint32_t x = uint32_t(p.x0) * 3, y = uint32_t(p.y0) * 3;
      const uint32_t w = uint32_t(p.width()) * 3, h = uint32_t(p.height()) * 3;
      wgpuRenderPassEncoderSetViewport(pass, float(x), float(y), float(w), float(h), 0, 1);
      wgpuRenderPassEncoderSetScissorRect(pass, x, y, w, h);
      renderer.draw(pass, false);
    };
    in(mouthArea, m);
    in(facesArea, k);
    in(nameArea, n);
    // The second name needs no new `begin`: the same frame and instance are drawn again, and only
    // the viewport and scissor differ.
    in(aboutArea, n);
    wgpuRenderPassEncoderEnd(pass);
    tarn::release(pass);
    submit(stage.rig.gpu, encoder);
    tarn::release(encoder);
  }
};

void Render(benchmark::State& state) {
  Stage& stage = Stage::get();
  // Benchmark arguments are integers, so the scale is passed times ten: 12 means 1.2.
  const float scale = float(state.range(0)) / 10;
  // The layer's count runs on across benchmarks, so only the difference from here is reported. A
  // value of 1 per frame shows that the cache did not answer any iteration.
  const uint64_t first = stage.rig.layer->pictures();
  for (auto _ : state) {
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(stage.rig.gpu.device, nullptr);
    stage.rig.layer->render(encoder, stage.nextWeights(), stage.faces, scale, *stage.rig.canvas);
    submit(stage.rig.gpu, encoder);
    tarn::release(encoder);
  }
  state.counters["pictures/frame"] =
      double(stage.rig.layer->pictures() - first) / double(state.iterations());
}

void BareLoop(benchmark::State& state) {
  Stage& stage = Stage::get();
  const float scale = float(state.range(0)) / 10;
  // The layer's picture at this scale, so the bare target is the same size.
  stage.rig.render(stage.nextWeights(), stage.faces, scale);
  // Built before the loop, so making frames, instances and textures is not timed.
  Bare bare(stage, scale);
  for (auto _ : state) bare.frame(stage, stage.nextWeights());
}

void Unchanged(benchmark::State& state) {
  Stage& stage = Stage::get();
  // Taken once and reused, so every render below sees the inputs of the picture drawn next.
  const std::array<float, 5> weights = stage.nextWeights();
  stage.rig.render(weights, stage.faces, 1.2f);
  // Lets the GPU finish the first picture, so that its work does not overlap the timed loop.
  waitIdle(stage.rig.gpu);
  const uint64_t pictures = stage.rig.layer->pictures();
  // One encoder serves all iterations and is made before counting starts, so its own allocations
  // are not counted.
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(stage.rig.gpu.device, nullptr);
  gAllocations = 0;
  gCounting = true;
  for (auto _ : state) {
    stage.rig.layer->render(encoder, weights, stage.faces, 1.2f, *stage.rig.canvas);
  }
  gCounting = false;
  state.counters["allocations"] = double(gAllocations.load());
  // Stays 0 as long as the cache answers every iteration; anything else means the loop timed real
  // drawing.
  state.counters["pictures"] = double(stage.rig.layer->pictures() - pictures);
  submit(stage.rig.gpu, encoder);
  tarn::release(encoder);
}

// Benchmarks run in the order they are registered, so the two kinds alternate, twice over. Drift
// in the machine's speed then shows up as a difference between the rounds.
BENCHMARK(Render)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BareLoop)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(Render)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BareLoop)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(Unchanged)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
