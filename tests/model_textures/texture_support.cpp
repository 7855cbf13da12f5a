/*
 * Builds the GPU side of the texture tests: one shared device, a few renderers that live as long
 * as the program, a quad to upload, and ways to read textures and buffers back as bytes. The
 * renderers are made on first use and differ in their packing budget and in when their compute
 * pipelines arrive. Readback goes through a compute shader that writes into a storage buffer,
 * which is then copied out, so compressed textures come back as RGBA8 too. The CPU halving and the
 * comparison functions give the expected values that GPU results are held against.
 */
#include "tests/model_textures/texture_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "tarn/gpu_make.h"
#include "tests/model_renderer/peer.h"
#include "tests/model_renderer/support.h"

namespace texturetest {

// Constructed on the first call and shared from then on. The errors it gathers are shared as well,
// so a test that checks them has to clear them first.
tarn::test::Gpu& gpu() {
  static tarn::test::Gpu device({WGPUFeatureName_TextureCompressionBC});
  return device;
}

// Asks the device rather than the adapter, since BC textures can be created only if the feature
// was enabled on the device. Tests that need BC7 skip themselves when this is false.
bool hasBc() { return wgpuDeviceHasFeature(gpu().device, WGPUFeatureName_TextureCompressionBC); }

namespace {

// Makes a renderer on the shared device. An empty `compute` leaves the options without a maker of
// their own; delayed() passes one to hold pipelines back.
std::unique_ptr<tarn::ModelRenderer> build(uint32_t packBudget, tarn::ComputeMaker compute = {}) {
  tarn::ModelRendererOptions options;
  options.packBudget = packBudget;
  options.shadowSize = 16;
  options.probeSize = 16;
  options.maxDraws = 64;
  options.computeMaker = std::move(compute);
  WGPUDevice device = gpu().device;
  // Captured by value into the mutable lambda below, so the count lives in the closure and starts
  // at 0 for each renderer built.
  int variant = 0;
  // Creates a pipeline for the third request alone and leaves the other targets as they were. The
  // count stands for the variant, so this depends on the order in which the renderer asks for its
  // pipelines.
  options.renderMaker = [device, variant](WGPURenderPipeline& target,
                                          const WGPURenderPipelineDescriptor& desc) mutable {
    // The main pipelines come first, variants 0 to 7 in order; variant 2 is single-sided.
    if (variant++ == 2) target = wgpuDeviceCreateRenderPipeline(device, &desc);
  };
  return std::make_unique<tarn::ModelRenderer>(device, WGPUTextureFormat_RGBA8UnormSrgb, 1,
                                               std::move(options));
}

}  // namespace

// build() calls gpu() while this static is being initialised, so the device is complete first and,
// statics being destroyed in reverse order, outlives the renderer. The same holds for
// otherPacker() and plain().
tarn::ModelRenderer& packer() {
  static std::unique_ptr<tarn::ModelRenderer> renderer = build(1024);
  return *renderer;
}

// A second renderer with the same budget but its own queue, for moving a model from one renderer
// to another.
tarn::ModelRenderer& otherPacker() {
  static std::unique_ptr<tarn::ModelRenderer> renderer = build(1024);
  return *renderer;
}

// With a budget of 0 its models stay RGBA8, so texels written to them can be compared byte for
// byte.
tarn::ModelRenderer& plain() {
  static std::unique_ptr<tarn::ModelRenderer> renderer = build(0);
  return *renderer;
}

// A compute pipeline request kept for later. The descriptor and what it points to are borrowed for
// the length of the maker's call, so strings and constants are copied and the handles hold
// references of their own.
struct Delayed::Held {
  // The slot that publish() fills. It belongs to whoever asked for the pipeline and must stay at
  // this address until then.
  WGPUComputePipeline* target = nullptr;
  WGPUShaderModule module = nullptr;
  WGPUPipelineLayout layout = nullptr;
  std::string entry;
  std::vector<std::string> keys;
  std::vector<double> values;
};

// Creates the pipelines held under this entry point, however many there are: one entry may be held
// several times with different constants. A second call with the same name finds nothing and does
// nothing.
void Delayed::publish(std::string_view entry) {
  for (std::unique_ptr<Held>& h : held) {
    // Null marks a request that was already published.
    if (h == nullptr || h->entry != entry) continue;
    // The keys here are views into h->keys and the descriptor points into this vector, so both
    // must last until the pipeline is created.
    std::vector<WGPUConstantEntry> constants(h->keys.size(), WGPU_CONSTANT_ENTRY_INIT);
    for (size_t i = 0; i < constants.size(); ++i) {
      constants[i].key = tarn::toView(h->keys[i]);
      constants[i].value = h->values[i];
    }
    WGPUComputePipelineDescriptor desc = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
    desc.layout = h->layout;
    desc.compute.module = h->module;
    desc.compute.entryPoint = tarn::toView(h->entry);
    desc.compute.constantCount = constants.size();
    desc.compute.constants = constants.data();
    *h->target = wgpuDeviceCreateComputePipeline(gpu().device, &desc);
    // The pipeline keeps what it needs, so the references taken when the request was held can go.
    tarn::release(h->module);
    tarn::release(h->layout);
    // Emptied in place, not erased, as erasing would invalidate the loop over `held`.
    h.reset();
  }
}

// Drops the references of requests that were not published.
Delayed::~Delayed() {
  for (const std::unique_ptr<Held>& h : held) {
    if (h == nullptr) continue;
    tarn::release(h->module);
    tarn::release(h->layout);
  }
}

// Publishing is lasting: the renderer is shared, so once a test has published an entry, later
// users of this object find that pipeline in place.
Delayed& delayed() {
  static Delayed made;
  // Built here and not in a constructor call, because the maker needs the address of `made`. That
  // address stays valid as `made` is static.
  if (!made.renderer) {
    WGPUDevice device = gpu().device;
    Delayed* self = &made;
    made.renderer = build(1024, [device, self](WGPUComputePipeline& target,
                                               const WGPUComputePipelineDescriptor& desc) {
      const std::string_view entry = tarn::fromView(desc.compute.entryPoint);
      // The pipelines for mips and for unpacking are held back; other compute pipelines are
      // created at once.
      if (entry != "halve" && entry != "unpack") {
        target = wgpuDeviceCreateComputePipeline(device, &desc);
        return;
      }
      auto h = std::make_unique<Delayed::Held>();
      h->target = &target;
      h->module = desc.compute.module;
      // The caller may release its module and layout after this returns, so each is retained here
      // and released by publish() or the destructor.
      wgpuShaderModuleAddRef(h->module);
      h->layout = desc.layout;
      wgpuPipelineLayoutAddRef(h->layout);
      h->entry = std::string(entry);
      for (size_t i = 0; i < desc.compute.constantCount; ++i) {
        h->keys.emplace_back(tarn::fromView(desc.compute.constants[i].key));
        h->values.push_back(desc.compute.constants[i].value);
      }
      self->held.push_back(std::move(h));
    });
  }
  return made;
}

namespace {

// Writes one texel per word, red in the lowest byte, so on a little-endian host opaque red reads
// as 255, 0, 0, 255. The size test is needed because whole 8 x 8 groups run: at width 12 two
// groups cover x up to 15, and x = 12 would land on the first texel of the next row.
constexpr const char* kLoadShader = R"(
struct Place { layer : u32, mip : u32, width : u32, height : u32 }
@group(0) @binding(0) var source : texture_2d_array<f32>;
@group(0) @binding(1) var<storage, read_write> texels : array<u32>;
@group(0) @binding(2) var<uniform> place : Place;
@compute @workgroup_size(8, 8) fn main(@builtin(global_invocation_id) id : vec3u) {
  if (id.x >= place.width || id.y >= place.height) { return; }
  let texel = textureLoad(source, vec2i(id.xy), i32(place.layer), i32(place.mip));
  texels[id.y * place.width + id.x] = pack4x8unorm(texel);
}
)";

}  // namespace

namespace {

// A compute pipeline made once for the program (its objects live as long as the device).
struct Program {
  // Kept beside the pipeline because each call makes a new bind group from it.
  WGPUBindGroupLayout layout = nullptr;
  WGPUComputePipeline pipeline = nullptr;
};

// Expects a WGSL entry point named main and puts all bindings in group 0. The module and pipeline
// layout can be released at once, since the pipeline holds on to them.
Program makeProgram(const char* wgsl, std::initializer_list<WGPUBindGroupLayoutEntry> entries) {
  WGPUDevice device = gpu().device;
  Program p;
  p.layout = tarn::make::layout(device, entries);
  WGPUPipelineLayout pipelineLayout = tarn::make::pipelineLayout(device, &p.layout, 1);
  WGPUShaderModule module = tarn::make::module(device, wgsl);
  WGPUComputePipelineDescriptor desc = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
  desc.layout = pipelineLayout;
  desc.compute.module = module;
  desc.compute.entryPoint = tarn::toView("main");
  p.pipeline = wgpuDeviceCreateComputePipeline(device, &desc);
  tarn::release(module);
  tarn::release(pipelineLayout);
  return p;
}

// Runs `program` over `groups` workgroups with `group` bound and submits.
void dispatch(const Program& program, WGPUBindGroup group, uint32_t x, uint32_t y) {
  // Submitting doesn't wait for the GPU; callers get the results through readBuffer.
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu().device, nullptr);
  WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
  wgpuComputePassEncoderSetPipeline(pass, program.pipeline);
  wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
  wgpuComputePassEncoderDispatchWorkgroups(pass, x, y, 1);
  wgpuComputePassEncoderEnd(pass);
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  WGPUQueue queue = wgpuDeviceGetQueue(gpu().device);
  wgpuQueueSubmit(queue, 1, &commands);
  tarn::release(queue);
  tarn::release(commands);
  tarn::release(pass);
  tarn::release(encoder);
}

}  // namespace

// Reads one level of one layer as tightly packed RGBA8 rows. `format` is the format of the view
// and must be one the texture allows. With a Unorm format no sRGB conversion takes place: a stored
// byte n loads as n / 255 and packs back to n.
std::vector<uint8_t> loadTexels(WGPUTexture texture, WGPUTextureFormat format, uint32_t layer,
                                uint32_t mip) {
  static const Program program = makeProgram(
      kLoadShader,
      {tarn::make::texture(0, WGPUShaderStage_Compute, WGPUTextureSampleType_Float,
                           WGPUTextureViewDimension_2DArray),
       tarn::make::buffer(1, WGPUShaderStage_Compute, WGPUBufferBindingType_Storage),
       tarn::make::buffer(2, WGPUShaderStage_Compute, WGPUBufferBindingType_Uniform)});
  WGPUDevice device = gpu().device;
  // The shift can reach 0 for the short side of a texture, while a mip level is at least 1 texel:
  // 8 x 2 at mip 2 is 2 x 1.
  const uint32_t width = std::max(1u, wgpuTextureGetWidth(texture) >> mip);
  const uint32_t height = std::max(1u, wgpuTextureGetHeight(texture) >> mip);
  const uint64_t bytes = uint64_t(width) * height * 4;
  WGPUBuffer out =
      tarn::make::buffer(device, bytes, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc);
  WGPUBuffer place =
      tarn::make::buffer(device, 16, WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
  // Same order and size as Place in the shader, 16 bytes.
  const uint32_t values[4] = {layer, mip, width, height};
  WGPUQueue queue = wgpuDeviceGetQueue(device);
  wgpuQueueWriteBuffer(queue, place, 0, values, sizeof values);
  tarn::release(queue);
  // Covers all levels and layers, so the layer and mip handed to the shader count from the start
  // of the texture.
  WGPUTextureView view = tarn::make::view(texture, WGPUTextureViewDimension_2DArray, 0,
                                          WGPU_MIP_LEVEL_COUNT_UNDEFINED, 0,
                                          WGPU_ARRAY_LAYER_COUNT_UNDEFINED, format);
  WGPUBindGroup group = tarn::make::group(
      device, program.layout,
      {tarn::make::bind(0, view), tarn::make::bind(1, out), tarn::make::bind(2, place)});
  // Rounded up so that a partial group at the edge still runs: 12 texels need 2 groups, 1 texel
  // needs 1.
  dispatch(program, group, (width + 7) / 8, (height + 7) / 8);
  std::vector<uint8_t> texels = modeltest::readBuffer(gpu(), out, bytes);
  tarn::release(group);
  tarn::release(view);
  tarn::destroy(place);
  tarn::destroy(out);
  return texels;
}

// Reads a buffer that has Storage usage but perhaps not CopySrc, by copying it in a shader to one
// that has both. `size` is in bytes and should be a multiple of 4, as the shader copies whole
// words.
std::vector<uint8_t> readStorage(WGPUBuffer buffer, uint64_t size) {
  static const Program program = makeProgram(
      R"(
@group(0) @binding(0) var<storage, read> source : array<u32>;
@group(0) @binding(1) var<storage, read_write> copy : array<u32>;
@compute @workgroup_size(64) fn main(@builtin(global_invocation_id) id : vec3u) {
  if (id.x < arrayLength(&copy)) { copy[id.x] = source[id.x]; }
}
)",
      {tarn::make::buffer(0, WGPUShaderStage_Compute, WGPUBufferBindingType_ReadOnlyStorage),
       tarn::make::buffer(1, WGPUShaderStage_Compute, WGPUBufferBindingType_Storage)});
  WGPUDevice device = gpu().device;
  // At least one word, because a binding can't be empty; the source must therefore hold 4 bytes
  // even when `size` is 0.
  const uint64_t words = std::max<uint64_t>(size / 4, 1);
  WGPUBuffer copy =
      tarn::make::buffer(device, words * 4, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc);
  WGPUBindGroup group = tarn::make::group(
      device, program.layout,
      {tarn::make::bind(0, buffer, 0, words * 4), tarn::make::bind(1, copy)});
  // 100 words take 2 groups, which is 128 invocations; the arrayLength test in the shader stops
  // the last 28.
  dispatch(program, group, uint32_t((words + 63) / 64), 1);
  std::vector<uint8_t> bytes = modeltest::readBuffer(gpu(), copy, size);
  tarn::release(group);
  tarn::destroy(copy);
  return bytes;
}

// For textures that can be viewed as RGBA8Unorm. A BC7 texture has to go through loadTexels with
// its own format.
std::vector<uint8_t> copyTexels(WGPUTexture texture, uint32_t layer, uint32_t mip) {
  return loadTexels(texture, WGPUTextureFormat_RGBA8Unorm, layer, mip);
}

// Blocks until the work submitted so far is done. The callback writes to `done` on this stack
// frame, so the function must not return before it has run.
void finish() {
  bool done = false;
  WGPUQueueWorkDoneCallbackInfo info = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
  // In this mode the callback runs while the instance processes events, which is why the wait
  // below pumps the instance.
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* flag, void*) {
    *static_cast<bool*>(flag) = true;
  };
  info.userdata1 = &done;
  WGPUQueue queue = wgpuDeviceGetQueue(gpu().device);
  wgpuQueueOnSubmittedWorkDone(queue, info);
  tarn::test::pumpUntil(gpu().instance, [&] { return done; });
  tarn::release(queue);
}

// A square from -1 to 1 facing +z, with `layers` textures of `side` x `side` filled from `texel`.
// With no layers `texel` isn't called and may be empty. The material reads layer 0 at most; tests
// that need other layers read set that themselves.
tarn::Model quadModel(uint32_t side, uint32_t layers, const Texel& texel, uint8_t alphaMode) {
  tarn::Model model;
  // Position x, y, then u, v. v runs against y, so texel row 0 lies along the top edge.
  const float corners[4][4] = {{-1, -1, 0, 1}, {1, -1, 1, 1}, {1, 1, 1, 0}, {-1, 1, 0, 0}};
  for (const auto& c : corners) {
    tarn::ModelVertex v;
    v.position = {c[0], c[1], 0};
    v.normal = {0, 0, 1};
    v.uv = {c[2], c[3]};
    v.emissive = {1, 1, 1};  // as a vertex read from a model file: the material decides
    model.vertices.push_back(v);
  }
  // Counter-clockwise seen from +z, the side drawQuad looks from, which matters with a
  // single-sided pipeline.
  model.indices = {0, 1, 2, 0, 2, 3};
  tarn::ModelPrimitive primitive;
  primitive.indexCount = 6;
  primitive.vertexCount = 4;
  primitive.alphaMode = alphaMode;
  primitive.material = 0;
  model.primitives.push_back(primitive);
  tarn::ModelMaterial material;
  material.baseColorLayer = layers > 0 ? 0 : -1;
  material.metalness = 0.0f;
  model.materials.push_back(material);
  tarn::ModelMesh mesh;
  mesh.primitiveCount = 1;
  mesh.min = {-1, -1, 0};
  mesh.max = {1, 1, 0};
  model.meshes.push_back(mesh);
  tarn::ModelNode node;
  node.mesh = 0;
  node.world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  node.local = node.world;
  model.nodes.push_back(node);
  model.textureSize = layers > 0 ? side : 0;
  model.textureLayers = layers;
  // Layer by layer, row by row, four bytes a texel: the order layerOf relies on.
  for (uint32_t l = 0; l < layers; ++l) {
    for (uint32_t y = 0; y < side; ++y) {
      for (uint32_t x = 0; x < side; ++x) {
        const Rgba c = texel(l, x, y);
        model.texels.insert(model.texels.end(), c.begin(), c.end());
      }
    }
  }
  return model;
}

// `layer` must be below textureLayers. With side 8 a layer is 256 bytes, so layer 1 is bytes 256
// to 511.
std::vector<uint8_t> layerOf(const tarn::Model& model, uint32_t layer) {
  const size_t bytes = size_t(model.textureSize) * model.textureSize * 4;
  return std::vector<uint8_t>(model.texels.begin() + ptrdiff_t(layer * bytes),
                              model.texels.begin() + ptrdiff_t((layer + 1) * bytes));
}

// The reference for GPU mips: averages 2 x 2 texels of an `n` x `n` level. `colour` averages RGB
// in linear light and `coverage` weights it by alpha. Two opaque red texels and two clear black
// ones give red 255 and alpha 128 with both, but red 188 with `colour` alone.
std::vector<uint8_t> halveTwoByTwo(const std::vector<uint8_t>& level, uint32_t n, bool colour,
                                   bool coverage) {
  auto linear = [](double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  auto encode = [](double c) {
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
  };
  // An odd side rounds down, so the last row and column are left out: side 3 gives 1 texel, made
  // from rows and columns 0 and 1.
  const uint32_t m = std::max(1u, n / 2);
  std::vector<uint8_t> out(size_t(m) * m * 4);
  for (uint32_t y = 0; y < m; ++y) {
    for (uint32_t x = 0; x < m; ++x) {
      double plain[3] = {0, 0, 0}, sum[4] = {0, 0, 0, 0};
      for (uint32_t k = 0; k < 4; ++k) {
        // Bit 0 of k steps in x and bit 1 in y. The clamp matters when n is 1, where all four
        // samples read the one texel.
        const uint32_t sx = std::min(2 * x + (k & 1), n - 1), sy = std::min(2 * y + (k >> 1), n - 1);
        const uint8_t* p = level.data() + (size_t(sy) * n + sx) * 4;
        double t[4];
        for (int c = 0; c < 4; ++c) t[c] = p[c] / 255.0;
        if (colour) {
          // Alpha is not sRGB encoded, so it stays out of the conversion.
          for (int c = 0; c < 3; ++c) t[c] = linear(t[c]);
        }
        for (int c = 0; c < 3; ++c) {
          plain[c] += t[c] / 4;
          sum[c] += (coverage ? t[c] * t[3] : t[c]) / 4;
        }
        sum[3] += t[3] / 4;
      }
      double result[4] = {sum[0], sum[1], sum[2], sum[3]};
      if (coverage) {
        // Dividing by the summed alpha undoes the weighting: 0.5 / 0.5 is full red in the example
        // above. Four clear texels would divide by 0, so they take the plain average and keep
        // their colour.
        for (int c = 0; c < 3; ++c) result[c] = sum[3] > 0 ? sum[c] / sum[3] : plain[c];
      }
      if (colour) {
        for (int c = 0; c < 3; ++c) result[c] = encode(result[c]);
      }
      uint8_t* q = out.data() + (size_t(y) * m + x) * 4;
      for (int c = 0; c < 4; ++c) q[c] = uint8_t(std::lround(std::clamp(result[c], 0.0, 1.0) * 255));
    }
  }
  return out;
}

// Draws the model once, unmoved, in front of a fixed camera and returns `size` x `size` RGBA8
// pixels. The same call before and after a change thus gives pictures that can be compared.
std::vector<uint8_t> drawQuad(tarn::ModelRenderer& renderer, tarn::GpuModel& model,
                              uint32_t size) {
  tarn::ModelRendererPeer peer(renderer);
  const modeltest::Camera camera =
      modeltest::lookAt({0, 0, 2.6f}, {0, 0, 0}, 0.8f, 1.0f, 0.1f, 10.0f, true);
  tarn::LightClusters clusters;
  // The frame record and the placed model have to reach the renderer before renderScene draws with
  // them.
  peer.writeFrame(modeltest::frameRecord(camera, 0, clusters));
  const modeltest::Placed placed[] = {{&model, modeltest::identity()}};
  modeltest::apply(peer, modeltest::prepare(placed));
  // The same format build() gave the renderer; a pipeline can draw only into targets of its own
  // format.
  modeltest::Target target(gpu().device, size, size, WGPUTextureFormat_RGBA8UnormSrgb);
  modeltest::renderScene(gpu(), renderer, target, {0, 0, 0, 1}, true);
  return modeltest::readTexture(gpu(), target.colour, size, size, 4);
}

int largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // One more than two bytes can differ by, so a size mismatch fails whatever tolerance the caller
  // allows.
  if (a.size() != b.size()) return 256;
  int most = 0;
  for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
  return most;
}

}  // namespace texturetest
