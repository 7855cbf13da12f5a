// [SECTION] construction · pipelines · draw buffers · model bind groups · lightmaps · release
#include "tarn/model_renderer.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "tarn/gpu.h"
#include "tarn/gpu_make.h"
#include "tarn/model_records.h"
#include "tarn/shaders.h"

namespace tarn {

namespace {

// Builds, regrows and releases the GPU objects the model renderer draws with. The constructor
// reads the device limits, clamps the options to them, then creates buffers, samplers and layouts
// before the bind groups and pipelines that refer to them. Graphics pipelines are described as a
// RenderSpec, which makeRender turns into a descriptor for the maker callback in the options;
// compute pipelines go to a second callback. The handles collect in gpu_, which releaseObjects
// empties when the renderer is destroyed. Bind groups hold fixed buffers and views, so
// reserveDraws and attachLightmap rebuild the affected group after replacing a resource.
constexpr uint64_t kFrameBytes = sizeof(gpu::Frame);
constexpr uint64_t kDrawBytes = sizeof(gpu::Draw);
constexpr uint64_t kPosedBytes = sizeof(gpu::Posed);
constexpr uint64_t kLightBytes = uint64_t(gpu::kMaxLights) * sizeof(gpu::Light);
// 16 x 16 x 24 cells make 6144, each with 8 words of 4 bytes: 196,608 bytes. The product is taken
// in 64 bits, like the other buffer sizes here.
constexpr uint64_t kClusterBytes = uint64_t(gpu::kClusterCells) * gpu::kClusterWords * 4;
// Distance between shadow matrices in their uniform buffer. One matrix is 64 bytes, but a dynamic
// uniform offset must be a multiple of the device's alignment, 256 by WebGPU's default, so view 3
// starts at byte 768.
constexpr uint64_t kShadowViewStride = 256;
// The least a pose job binding may hold, enforced by the first pose layout. It is a size, not a
// spacing: the dynamic offset that picks a job must still meet the device's uniform alignment,
// which 224 alone does not at the default of 256.
constexpr uint64_t kPoseJobBytes = 224;
constexpr WGPUShaderStage kVertex = WGPUShaderStage_Vertex;
constexpr WGPUShaderStage kFragment = WGPUShaderStage_Fragment;
constexpr WGPUShaderStage kCompute = WGPUShaderStage_Compute;
// CopyDst is needed for queue writes; without it wgpuQueueWriteBuffer on such a buffer is a
// validation error.
constexpr WGPUBufferUsage kStorage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst;
constexpr WGPUBufferUsage kUniform = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;

// Zero gives 1, 64 stays 64 and 65 gives 128. Arguments above 2^63 have no 64-bit answer and must
// not be passed.
uint64_t nextPowerOfTwo(uint64_t v) { return std::bit_ceil(std::max<uint64_t>(v, 1)); }

// Which vertex buffers a model pipeline reads.
enum class Streams { None, Positions, All, Masked };

// One colour target: its format and, when it blends, its blend state.
struct Target {
  WGPUTextureFormat format;
  // Empty means the shader's output replaces what the target holds.
  std::optional<WGPUBlendState> blend;
};

// The choices that differ between the graphics pipelines, with defaults for the rest. Handles and
// strings are borrowed, so they must stay alive until makeRender returns. Copying a spec and
// changing a few fields is the usual way to derive a sibling pipeline.
struct RenderSpec {
  WGPUPipelineLayout layout = nullptr;
  WGPUShaderModule module = nullptr;
  const char* vertexEntry = nullptr;
  const char* fragmentEntry = nullptr;  // null: depth only
  Streams streams = Streams::All;
  std::vector<Target> targets;
  // When false, the pipeline has no depth state at all, and the compare, write and bias fields
  // below are ignored.
  bool depth = false;
  WGPUCompareFunction compare = WGPUCompareFunction_Less;
  bool depthWrite = false;
  int32_t depthBias = 0;
  float slopeBias = 0.0f;
  WGPUCullMode cull = WGPUCullMode_None;
  WGPUFrontFace front = WGPUFrontFace_CCW;
  uint32_t samples = 1;
  // Values for the shader's override constants, kept per stage because WebGPU takes a separate
  // list for each. A constant used by both stages has to appear in both lists.
  std::vector<std::pair<const char*, double>> vertexConstants;
  std::vector<std::pair<const char*, double>> fragmentConstants;
};

// The entries refer to the key text without owning it, so the keys must outlive pipeline creation.
// String literals, as used throughout this file, do.
std::vector<WGPUConstantEntry> constants(const std::vector<std::pair<const char*, double>>& list) {
  std::vector<WGPUConstantEntry> out;
  for (const auto& [key, value] : list) {
    WGPUConstantEntry entry = WGPU_CONSTANT_ENTRY_INIT;
    entry.key = toView(key);
    entry.value = value;
    out.push_back(entry);
  }
  return out;
}

// Describes one model pipeline and hands it to the maker; everything the descriptor points to
// lives until the maker returns.
void makeRender(const RenderMaker& maker, WGPURenderPipeline& target, const RenderSpec& spec) {
  // Positions sit alone in a tightly packed buffer of 12 bytes per vertex, so an opaque shadow
  // pass can fetch them without touching the other attributes.
  WGPUVertexAttribute position = {nullptr, WGPUVertexFormat_Float32x3, 0, 0};
  // The second buffer interleaves 4 + 8 + 8 + 8 + 4 = 32 bytes per vertex. In each row the third
  // value is the byte offset and the last is the shader location; the locations do not follow
  // memory order, so change them together with the vertex inputs in WGSL.
  const WGPUVertexAttribute all[] = {
      {nullptr, WGPUVertexFormat_Snorm16x2, 0, 1},   // octahedral normal
      {nullptr, WGPUVertexFormat_Unorm16x4, 4, 2},   // colour
      {nullptr, WGPUVertexFormat_Float32x2, 12, 5},  // UV
      {nullptr, WGPUVertexFormat_Float16x4, 20, 3},  // emissive rgb, texture layer
      {nullptr, WGPUVertexFormat_Unorm8x4, 28, 4},   // roughness, metalness
  };
  // A subset for masked shadow casters: colour, UV and the texture layer, which rides in the
  // fourth component of the emissive attribute. Offsets and locations are unchanged.
  const WGPUVertexAttribute masked[] = {all[1], all[2], all[3]};
  WGPUVertexBufferLayout buffers[2] = {WGPU_VERTEX_BUFFER_LAYOUT_INIT,
                                       WGPU_VERTEX_BUFFER_LAYOUT_INIT};
  buffers[0].stepMode = WGPUVertexStepMode_Vertex;
  buffers[0].arrayStride = 12;
  buffers[0].attributeCount = 1;
  buffers[0].attributes = &position;
  buffers[1].stepMode = WGPUVertexStepMode_Vertex;
  // The stride stays 32 for the masked subset too, because it reads the same interleaved buffer
  // and merely skips the normal and the roughness attribute.
  buffers[1].arrayStride = 32;
  buffers[1].attributeCount = spec.streams == Streams::Masked ? 3 : 5;
  buffers[1].attributes = spec.streams == Streams::Masked ? masked : all;

  std::vector<WGPUConstantEntry> vertexConstants = constants(spec.vertexConstants);
  std::vector<WGPUConstantEntry> fragmentConstants = constants(spec.fragmentConstants);
  // Sized in full before the loop, since each target keeps a pointer into this vector; growing it
  // by push_back could move the states and leave those pointers dangling.
  std::vector<WGPUBlendState> blends(spec.targets.size());
  std::vector<WGPUColorTargetState> targets(spec.targets.size());
  for (size_t i = 0; i < spec.targets.size(); ++i) {
    targets[i] = WGPU_COLOR_TARGET_STATE_INIT;
    targets[i].format = spec.targets[i].format;
    if (spec.targets[i].blend) {
      blends[i] = *spec.targets[i].blend;
      targets[i].blend = &blends[i];
    }
  }

  WGPURenderPipelineDescriptor desc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  desc.layout = spec.layout;
  desc.vertex.module = spec.module;
  desc.vertex.entryPoint = toView(spec.vertexEntry);
  desc.vertex.constantCount = vertexConstants.size();
  desc.vertex.constants = vertexConstants.data();
  // Both layouts above are always filled in; this count decides how many the pipeline sees. With
  // None it sees neither, and the vertex shader must work from the vertex index.
  desc.vertex.bufferCount = spec.streams == Streams::None        ? 0
                            : spec.streams == Streams::Positions ? 1
                                                                 : 2;
  desc.vertex.buffers = buffers;
  desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  desc.primitive.cullMode = spec.cull;
  desc.primitive.frontFace = spec.front;
  // Declared outside the branch because the descriptor stores its address, which has to remain
  // valid until the maker call at the end. The fragment state below follows the same rule.
  WGPUDepthStencilState depth = WGPU_DEPTH_STENCIL_STATE_INIT;
  if (spec.depth) {
    depth.format = WGPUTextureFormat_Depth32Float;
    depth.depthCompare = spec.compare;
    depth.depthWriteEnabled = spec.depthWrite ? WGPUOptionalBool_True : WGPUOptionalBool_False;
    depth.depthBias = spec.depthBias;
    depth.depthBiasSlopeScale = spec.slopeBias;
    desc.depthStencil = &depth;
  }
  desc.multisample.count = spec.samples;
  WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
  // With no fragment entry, desc.fragment stays null and the pipeline writes depth alone; any
  // targets or fragment constants in the spec then have no effect.
  if (spec.fragmentEntry != nullptr) {
    fragment.module = spec.module;
    fragment.entryPoint = toView(spec.fragmentEntry);
    fragment.constantCount = fragmentConstants.size();
    fragment.constants = fragmentConstants.data();
    fragment.targetCount = targets.size();
    fragment.targets = targets.data();
    desc.fragment = &fragment;
  }
  // The descriptor points at locals of this function. A maker that creates the pipeline later must
  // first copy everything it reaches, including nested arrays, and take its own references to the
  // module and layout, which the callers release soon afterwards.
  maker(target, desc);
}

// Yields source x its factor + destination x its factor, for either the colour or the alpha half
// of a blend state.
WGPUBlendComponent blendComponent(WGPUBlendFactor source, WGPUBlendFactor destination) {
  return {WGPUBlendOperation_Add, source, destination};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] construction

ModelRenderer::ModelRenderer(WGPUDevice device, WGPUTextureFormat format, uint32_t samples,
                             ModelRendererOptions options)
    : device_(device), format_(format), samples_(samples), options_(std::move(options)) {
  // This call returns a reference that the renderer owns and gives back at the end of
  // releaseObjects.
  gpu_.queue = wgpuDeviceGetQueue(device_);
  // Captures the queue handle by value but takes no reference of its own, so the writer may be
  // called just as long as gpu_.queue is held.
  writer_ = [queue = gpu_.queue](WGPUBuffer buffer, uint64_t offset, const void* data,
                                 uint64_t size) {
    wgpuQueueWriteBuffer(queue, buffer, offset, data, size);
  };

  // Limits and clamps.
  WGPULimits limits = WGPU_LIMITS_INIT;
  // A failed query, or a limit reported as zero, leaves the member at the value it already had.
  if (wgpuDeviceGetLimits(device_, &limits) == WGPUStatus_Success) {
    if (limits.maxTextureArrayLayers != 0) maxLayers_ = limits.maxTextureArrayLayers;
    if (limits.maxTextureDimension2D != 0) maxDimension_ = limits.maxTextureDimension2D;
    storageCapacity_ = limits.maxStorageBufferBindingSize != 0 ? limits.maxStorageBufferBindingSize
                                                               : storageCapacity_;
    // A storage buffer bound whole has to satisfy both the binding limit and the buffer limit, so
    // the smaller one becomes the capacity that the counts below are divided from.
    if (limits.maxBufferSize != 0 && limits.maxBufferSize < storageCapacity_) {
      storageCapacity_ = limits.maxBufferSize;
    }
  }
  // A posed vertex takes 64 bytes, so 128 MiB of capacity allows 2,097,152 of them. The cap of
  // 2^31 keeps a first vertex + 1, as the draw record stores it, within 32 bits.
  posedLimit_ = std::min<uint64_t>(storageCapacity_ / kPosedBytes, uint64_t(1) << 31);
  ModelRendererOptions& o = options_;
  // Motion vectors are the second target of the normals pipelines, so they cannot exist without
  // that pass. This must precede the clamps and buffer sizes below, which double the joint and
  // weight storage when motion is on.
  if (!o.normals) o.motion = false;
  // Keeps a count between 1 and what fits. The upper bound is itself raised to at least 1, because
  // std::clamp is undefined when its low bound exceeds its high one.
  auto clampCount = [](uint32_t& value, uint64_t most) {
    value = uint32_t(std::clamp<uint64_t>(value, 1, std::max<uint64_t>(most, 1)));
  };
  clampCount(o.shadowSize, maxDimension_);
  // With 128 MiB of capacity and 480-byte records this allows 279,620 draws.
  clampCount(o.maxDraws, storageCapacity_ / kDrawBytes);
  // A joint is one 64-byte matrix, or two when last frame's pose is kept as well. Morph weights
  // follow the same pattern with one or two 4-byte floats.
  clampCount(o.maxJoints, storageCapacity_ / (o.motion ? 128 : 64));
  clampCount(o.maxMorphWeights, storageCapacity_ / (o.motion ? 8 : 4));
  hasBc_ = wgpuDeviceHasFeature(device_, WGPUFeatureName_TextureCompressionBC);
  useBc7_ = o.packBudget != 0 && hasBc_;

  // The synchronous makers, unless the host routes creation elsewhere.
  if (!o.renderMaker) {
    o.renderMaker = [device = device_](WGPURenderPipeline& target,
                                       const WGPURenderPipelineDescriptor& desc) {
      target = wgpuDeviceCreateRenderPipeline(device, &desc);
    };
  }
  if (!o.computeMaker) {
    o.computeMaker = [device = device_](WGPUComputePipeline& target,
                                        const WGPUComputePipelineDescriptor& desc) {
      target = wgpuDeviceCreateComputePipeline(device, &desc);
    };
  }

  const uint64_t doubled = o.motion ? 2 : 1;  // last frame's joints and weights follow
  gpu_.frameUniform = makeBuffer(kFrameBytes, kUniform);
  if (o.glow) gpu_.glowUniform = makeBuffer(kFrameBytes, kUniform);
  gpu_.shadowViewBuffer = makeBuffer(gpu::kMaxShadowViews * kShadowViewStride, kUniform);
  gpu_.jointBuffer =
      makeBuffer(std::max<uint64_t>(uint64_t(o.maxJoints) * 64 * doubled, 4), kStorage);
  gpu_.morphBuffer =
      makeBuffer(std::max<uint64_t>(uint64_t(o.maxMorphWeights) * 4 * doubled, 4), kStorage);

  // The order matters: pipelines and bind groups need the layouts, and makeGathering takes views
  // of the environment cube's mips, so the cube has to exist before it runs.
  makeSamplers();
  makeLayouts();
  makePlaceholders();
  makeEnvironmentCube();

  // Rounds down to a power of two between 16 and 1024: 300 becomes 256, 5 becomes 16 and 5000
  // becomes 1024.
  o.probeSize = o.probeSize < 16 ? 16 : std::bit_floor(std::min<uint32_t>(o.probeSize, 1024));
  // Stops the mip chain at 4 texels a side. A size of 256 has 8 trailing zero bits, giving 7 mips:
  // 256, 128, 64, 32, 16, 8 and 4.
  probeMips_ = uint32_t(std::countr_zero(o.probeSize)) - 1;

  gpu_.clusterBuffer = makeBuffer(kClusterBytes, kStorage);
  gpu_.lightBuffer = makeBuffer(kLightBytes, kStorage);

  computePipeline(gpu_.pipelines.pose, "model-pose.wgsl", "pose", gpu_.poseLayouts.data(), 2);
  // Without block compression support neither the unpack layout nor its pipeline is created, so
  // code that uses them has to check hasBc_ first.
  if (hasBc_) {
    gpu_.unpackLayout = make::layout(
        device_,
        {make::texture(0, kCompute, WGPUTextureSampleType_Float, WGPUTextureViewDimension_2DArray),
         make::storageTexture(1, WGPUTextureFormat_RGBA8Unorm, WGPUTextureViewDimension_2DArray)});
    computePipeline(gpu_.pipelines.unpack, "model-unpack.wgsl", "unpack", &gpu_.unpackLayout, 1);
  }
  makeGathering();
  makeMipsPipelines();

  // Stands in for lightmap UVs in bindModel, so it must exist before a model is bound.
  gpu_.storagePlaceholder = makeBuffer(8, kStorage);
  if (o.volumes) makeVolumePipelines();

  // A single matrix with a dynamic offset: one bind group serves all the shadow views, and each
  // pass chooses its matrix by passing view index x 256.
  gpu_.shadowViewLayout =
      make::layout(device_, {make::buffer(0, kVertex, WGPUBufferBindingType_Uniform, 64, true)});
  // Creates the smallest draw and instance buffers, 64 records (or maxDraws if that is lower) and
  // 256 indices, and with them the first draw bind group.
  reserveDraws(1, 1);
  gpu_.shadowViewGroup =
      make::group(device_, gpu_.shadowViewLayout, {make::bind(0, gpu_.shadowViewBuffer, 0, 64)});
  reserveShadows(1);

  makeModelPipelines();
}

ModelRenderer::~ModelRenderer() { releaseObjects(); }

// Raises the size to at least 4 bytes, because an empty range cannot be bound; a caller may
// therefore ask for zero and still get a usable buffer.
WGPUBuffer ModelRenderer::makeBuffer(uint64_t size, WGPUBufferUsage usage) {
  return make::buffer(device_, std::max<uint64_t>(size, 4), usage);
}

void ModelRenderer::makeSamplers() {
  WGPUSamplerDescriptor material = WGPU_SAMPLER_DESCRIPTOR_INIT;
  // Repeat lets material UVs run past 0 to 1 and tile.
  material.addressModeU = material.addressModeV = material.addressModeW = WGPUAddressMode_Repeat;
  material.magFilter = material.minFilter = WGPUFilterMode_Linear;
  material.mipmapFilter = WGPUMipmapFilterMode_Linear;
  // WebGPU accepts anisotropy above 1 only when the magnification, minification and mip filters
  // are all linear, so changing one of those lines means lowering this to 1.
  material.maxAnisotropy = 8;
  gpu_.materialSampler = wgpuDeviceCreateSampler(device_, &material);

  WGPUSamplerDescriptor shadow = WGPU_SAMPLER_DESCRIPTOR_INIT;
  shadow.addressModeU = shadow.addressModeV = shadow.addressModeW = WGPUAddressMode_ClampToEdge;
  shadow.magFilter = shadow.minFilter = WGPUFilterMode_Linear;
  shadow.mipmapFilter = WGPUMipmapFilterMode_Nearest;
  // A receiver counts as lit when its depth is less than or equal to the stored one, which fits
  // shadow maps that have 0 at the near side. Linear filtering then blends the results of
  // neighbouring comparisons instead of blending depths.
  shadow.compare = WGPUCompareFunction_LessEqual;
  gpu_.shadowSampler = wgpuDeviceCreateSampler(device_, &shadow);

  WGPUSamplerDescriptor clamped = WGPU_SAMPLER_DESCRIPTOR_INIT;
  clamped.addressModeU = clamped.addressModeV = clamped.addressModeW = WGPUAddressMode_ClampToEdge;
  clamped.magFilter = clamped.minFilter = WGPUFilterMode_Linear;
  clamped.mipmapFilter = WGPUMipmapFilterMode_Linear;
  gpu_.environmentSampler = wgpuDeviceCreateSampler(device_, &clamped);
  gpu_.probeSampler = wgpuDeviceCreateSampler(device_, &clamped);
}

// Binding numbers, types and view dimensions here must agree with the WGSL declarations and with
// each bind group made from the layout; a mismatch fails validation when the pipeline or group is
// created. The numbers may have gaps, as the material layout shows.
void ModelRenderer::makeLayouts() {
  using make::buffer, make::texture, make::sampler;
  constexpr auto kUniformType = WGPUBufferBindingType_Uniform;
  constexpr auto kReadOnly = WGPUBufferBindingType_ReadOnlyStorage;
  constexpr auto kFloat = WGPUTextureSampleType_Float;
  constexpr auto kUnfilterable = WGPUTextureSampleType_UnfilterableFloat;
  constexpr auto kDepth = WGPUTextureSampleType_Depth;
  constexpr auto k2D = WGPUTextureViewDimension_2D;
  constexpr auto kArray = WGPUTextureViewDimension_2DArray;
  gpu_.frameLayout = make::layout(
      device_,
      {buffer(0, kVertex | kFragment, kUniformType, kFrameBytes),
       texture(1, kFragment, kDepth, kArray),
       sampler(2, kFragment, WGPUSamplerBindingType_Comparison), buffer(3, kFragment, kReadOnly),
       texture(4, kFragment, kFloat, WGPUTextureViewDimension_Cube),
       sampler(5, kFragment, WGPUSamplerBindingType_Filtering), buffer(6, kFragment, kReadOnly),
       texture(7, kFragment, kFloat, k2D), texture(8, kFragment, kFloat, k2D),
       texture(9, kFragment, kFloat, k2D), texture(10, kFragment, kFloat, k2D),
       texture(11, kFragment, kFloat, WGPUTextureViewDimension_CubeArray),
       texture(12, kFragment, kFloat, k2D), texture(13, kFragment, kFloat, kArray)});
  // Fills groups 1 and 2 for pipelines that use the frame in group 0 and their own inputs in group
  // 3, such as the volume and mask passes.
  gpu_.emptyLayout = make::layout(device_, {});
  gpu_.emptyGroup = make::group(device_, gpu_.emptyLayout, {});
  gpu_.drawLayout =
      make::layout(device_, {buffer(0, kVertex | kFragment, kReadOnly),
                             buffer(1, kVertex, kReadOnly), buffer(2, kVertex, kReadOnly)});
  gpu_.materialLayout =
      make::layout(device_, {texture(0, kFragment, kFloat, kArray),
                             sampler(1, kFragment, WGPUSamplerBindingType_Filtering),
                             texture(3, kFragment, kFloat, kArray), buffer(4, kVertex, kReadOnly),
                             buffer(6, kVertex, kReadOnly), texture(7, kFragment, kFloat, k2D)});
  // Group 0 of the pose shader holds the per-job state: a uniform chosen by dynamic offset, one
  // writable buffer and two read-only ones. Group 1, below, holds the model's five source buffers
  // in the order bindModel supplies them.
  gpu_.poseLayouts[0] =
      make::layout(device_, {buffer(0, kCompute, kUniformType, kPoseJobBytes, true),
                             buffer(1, kCompute, WGPUBufferBindingType_Storage),
                             buffer(2, kCompute, kReadOnly), buffer(3, kCompute, kReadOnly)});
  gpu_.poseLayouts[1] =
      make::layout(device_, {buffer(0, kCompute, kReadOnly), buffer(1, kCompute, kReadOnly),
                             buffer(2, kCompute, kReadOnly), buffer(3, kCompute, kReadOnly),
                             buffer(4, kCompute, kReadOnly)});
  // The output is declared as plain RGBA8Unorm because sRGB formats cannot be storage textures;
  // any sRGB conversion has to happen in the shader.
  gpu_.mipsLayout =
      make::layout(device_, {texture(0, kCompute, kUnfilterable, kArray),
                             make::storageTexture(1, WGPUTextureFormat_RGBA8Unorm, kArray)});
  gpu_.maskLayout = make::layout(device_, {texture(0, kFragment, kDepth, k2D)});
}

// A bind group must supply a resource for each entry of its layout, so these single texels fill
// slots whose real texture is absent. WebGPU initialises textures to zero, so they read as zero
// until something is copied in.
void ModelRenderer::makePlaceholders() {
  auto onePixel = [&](WGPUTexture& texture, WGPUTextureView& view, WGPUTextureViewDimension dim) {
    WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
    desc.size = {1, 1, 1};
    desc.format = WGPUTextureFormat_RGBA8Unorm;
    desc.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
    texture = wgpuDeviceCreateTexture(device_, &desc);
    view = make::view(texture, dim);
  };
  onePixel(gpu_.placeholder, gpu_.placeholderView, WGPUTextureViewDimension_2D);
  // The view dimension has to match the layout slot it fills. A texture with one layer can be
  // viewed either as 2D or as a 2D array.
  onePixel(gpu_.maskPlaceholder, gpu_.maskPlaceholderView, WGPUTextureViewDimension_2DArray);
  onePixel(gpu_.lightmapPlaceholder, gpu_.lightmapPlaceholderView, WGPUTextureViewDimension_2D);
}

void ModelRenderer::makeEnvironmentCube() {
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  // The third number is the layer count, one for each cube face. At 64 texels a side the chain can
  // have at most 7 mips, which bounds kEnvironmentMips.
  desc.size = {64, 64, 6};
  desc.format = WGPUTextureFormat_RGBA16Float;
  desc.mipLevelCount = kEnvironmentMips;
  desc.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_StorageBinding;
  gpu_.environmentTexture = wgpuDeviceCreateTexture(device_, &desc);
  gpu_.environmentView = make::view(gpu_.environmentTexture, WGPUTextureViewDimension_Cube);
}

// Compiles one entry point from a shader file and passes it to the compute maker. The module and
// pipeline layout are dropped once the maker returns, since a created pipeline keeps what it
// needs; a maker that defers creation must hold its own references until then.
void ModelRenderer::computePipeline(WGPUComputePipeline& target, std::string_view file,
                                    std::string_view entry, const WGPUBindGroupLayout* layouts,
                                    uint32_t layoutCount) {
  std::string source = shaderSource(file);
  WGPUShaderModule module = make::module(device_, source);
  WGPUPipelineLayout layout = make::pipelineLayout(device_, layouts, layoutCount);
  WGPUComputePipelineDescriptor desc = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
  desc.layout = layout;
  desc.compute.module = module;
  desc.compute.entryPoint = toView(entry);
  options_.computeMaker(target, desc);
  release(layout);
  release(module);
}

void ModelRenderer::makeMipsPipelines() {
  WGPUShaderModule module = make::module(device_, shaderSource("model-mips.wgsl"));
  WGPUPipelineLayout layout = make::pipelineLayout(device_, &gpu_.mipsLayout, 1);
  // Pairs of the colour and coverage constants. The position is the index into pipelines.mips: 0
  // has both off, 1 has colour alone, 2 has both. Reordering them changes what those indices mean
  // to the code that dispatches.
  const std::array<std::array<double, 2>, 3> variants = {{{0, 0}, {1, 0}, {1, 1}}};
  for (size_t i = 0; i < variants.size(); ++i) {
    WGPUConstantEntry entries[2] = {WGPU_CONSTANT_ENTRY_INIT, WGPU_CONSTANT_ENTRY_INIT};
    entries[0].key = toView("colour");
    entries[0].value = variants[i][0];
    entries[1].key = toView("coverage");
    entries[1].value = variants[i][1];
    WGPUComputePipelineDescriptor desc = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
    desc.layout = layout;
    desc.compute.module = module;
    desc.compute.entryPoint = toView("halve");
    desc.compute.constantCount = 2;
    desc.compute.constants = entries;
    options_.computeMaker(gpu_.pipelines.mips[i], desc);
  }
  release(layout);
  release(module);
}

void ModelRenderer::makeGathering() {
  // One 256-byte slot per mip, so that each slot's start meets the uniform offset alignment
  // although a Sky record fills just 96 bytes of it.
  gpu_.environmentUniform = makeBuffer(kEnvironmentMips * 256, kUniform);
  WGPUBindGroupLayout environmentLayout = make::layout(
      device_,
      {make::buffer(0, kCompute, WGPUBufferBindingType_Uniform, sizeof(gpu::Sky)),
       make::storageTexture(1, WGPUTextureFormat_RGBA16Float, WGPUTextureViewDimension_2DArray)});
  computePipeline(gpu_.pipelines.environment, "environment.wgsl", "prefilter", &environmentLayout,
                  1);
  for (uint32_t k = 0; k < kEnvironmentMips; ++k) {
    // A storage binding covers a single mip, so each level gets its own view, with the six cube
    // faces presented as array layers the shader can write.
    WGPUTextureView mip =
        make::view(gpu_.environmentTexture, WGPUTextureViewDimension_2DArray, k, 1, 0, 6);
    gpu_.environmentGroups[k] = make::group(
        device_, environmentLayout,
        {make::bind(0, gpu_.environmentUniform, 256 * k, sizeof(gpu::Sky)), make::bind(1, mip)});
    // The bind group holds its own reference to the view, so the local one can go at once. The
    // same holds for the layout after the loop.
    release(mip);
  }
  release(environmentLayout);

  gpu_.probePrefilterLayout = make::layout(
      device_,
      {make::buffer(0, kCompute, WGPUBufferBindingType_Uniform, sizeof(gpu::Level)),
       make::texture(1, kCompute, WGPUTextureSampleType_Float, WGPUTextureViewDimension_Cube),
       make::sampler(2, kCompute, WGPUSamplerBindingType_Filtering),
       make::storageTexture(3, WGPUTextureFormat_RGBA16Float, WGPUTextureViewDimension_2DArray)});
  // Numbered from 4 because both entry points live in probes.wgsl and share group 0; reusing the
  // prefilter's numbers would clash with its declarations in that module.
  gpu_.probeDownsampleLayout = make::layout(
      device_,
      {make::texture(4, kCompute, WGPUTextureSampleType_UnfilterableFloat,
                     WGPUTextureViewDimension_2DArray),
       make::storageTexture(5, WGPUTextureFormat_RGBA16Float, WGPUTextureViewDimension_2DArray)});
  computePipeline(gpu_.pipelines.probePrefilter, "probes.wgsl", "prefilter",
                  &gpu_.probePrefilterLayout, 1);
  computePipeline(gpu_.pipelines.probeDownsample, "probes.wgsl", "downsample",
                  &gpu_.probeDownsampleLayout, 1);
}

void ModelRenderer::makeVolumePipelines() {
  gpu_.volumeLayout = make::layout(
      device_,
      {make::texture(0, kFragment, WGPUTextureSampleType_Depth, WGPUTextureViewDimension_2D),
       make::texture(1, kFragment, WGPUTextureSampleType_UnfilterableFloat,
                     WGPUTextureViewDimension_2D),
       make::texture(2, kFragment, WGPUTextureSampleType_UnfilterableFloat,
                     WGPUTextureViewDimension_2D)});
  // The position in this array is the group index, so the volume textures land in group 3 and the
  // two empty layouts merely hold places 1 and 2.
  const WGPUBindGroupLayout layouts[] = {gpu_.frameLayout, gpu_.emptyLayout, gpu_.emptyLayout,
                                         gpu_.volumeLayout};
  WGPUPipelineLayout layout = make::pipelineLayout(device_, layouts, 4);
  WGPUShaderModule module = make::module(device_, shaderSource("model.wgsl"));
  RenderSpec march;
  march.layout = layout;
  march.module = module;
  march.vertexEntry = "volumeVertex";
  march.fragmentEntry = "marchVolume";
  march.streams = Streams::None;
  march.targets = {{WGPUTextureFormat_RGBA16Float, std::nullopt},
                   {WGPUTextureFormat_R16Float, std::nullopt}};
  makeRender(options_.renderMaker, gpu_.pipelines.march, march);
  // Starts from the march spec and so keeps its layout, module, vertex entry and lack of vertex
  // buffers. The blend takes the shader's alpha as transmittance: a scene value of 2.0 under alpha
  // 0.75 with 0.1 of light becomes 2.0 x 0.75 + 0.1 = 1.6.
  RenderSpec composite = march;
  composite.fragmentEntry = "compositeVolume";
  // scene x transmittance + light; the scene's alpha stays.
  composite.targets = {
      {WGPUTextureFormat_RGBA16Float,
       WGPUBlendState{blendComponent(WGPUBlendFactor_One, WGPUBlendFactor_SrcAlpha),
                      blendComponent(WGPUBlendFactor_Zero, WGPUBlendFactor_One)}}};
  makeRender(options_.renderMaker, gpu_.pipelines.composite, composite);
  release(module);
  release(layout);
}

void ModelRenderer::makeModelPipelines() {
  const ModelRendererOptions& o = options_;
  // Reversed depth puts the near plane at 1 and the far plane at 0, so nearer means greater. Scene
  // pipelines take their comparison from these two values instead of naming one directly.
  const WGPUCompareFunction near =
      o.reversedDepth ? WGPUCompareFunction_Greater : WGPUCompareFunction_Less;
  const WGPUCompareFunction nearOrEqual =
      o.reversedDepth ? WGPUCompareFunction_GreaterEqual : WGPUCompareFunction_LessEqual;
  const bool hardwareSrgb =
      format_ == WGPUTextureFormat_RGBA8UnormSrgb || format_ == WGPUTextureFormat_BGRA8UnormSrgb;
  // The shader encodes to sRGB only when the target format will not do so itself and the host has
  // not asked for linear output. Encoding in both places would brighten the image twice.
  const double encodeSrgb = !hardwareSrgb && !o.linearOutput ? 1.0 : 0.0;
  const double toneMap = o.linearOutput ? 0.0 : 1.0;
  const double farDepth = o.reversedDepth ? 0.0 : 1.0;

  const WGPUBindGroupLayout modelLayouts[] = {gpu_.frameLayout, gpu_.drawLayout,
                                              gpu_.materialLayout};
  WGPUPipelineLayout modelLayout = make::pipelineLayout(device_, modelLayouts, 3);
  WGPUPipelineLayout skyLayout = make::pipelineLayout(device_, &gpu_.frameLayout, 1);
  WGPUShaderModule module = make::module(device_, shaderSource("model.wgsl"));

  // Common ground for the scene's mesh pipelines: all vertex streams, a depth test and depth
  // writes, with culling and winding taken from the bits. A mirrored transform reverses the
  // triangle winding, so clockwise becomes the front; otherwise back-face culling would remove the
  // visible side.
  auto variant = [&](uint32_t bits, const char* vertex, const char* fragment) {
    RenderSpec spec;
    spec.layout = modelLayout;
    spec.module = module;
    spec.vertexEntry = vertex;
    spec.fragmentEntry = fragment;
    spec.depth = true;
    spec.compare = near;
    spec.depthWrite = true;
    spec.cull = (bits & kSingleSided) != 0 ? WGPUCullMode_Back : WGPUCullMode_None;
    spec.front = (bits & kMirrored) != 0 ? WGPUFrontFace_CW : WGPUFrontFace_CCW;
    return spec;
  };
  // The normals pipelines are single-sampled, and depth can be shared between passes only at equal
  // sample counts, so the variants that draw over existing depth are skipped under multisampling.
  const bool overNormals = samples_ == 1 && o.normals;
  for (uint32_t bits = 0; bits < 8; ++bits) {
    RenderSpec spec = variant(bits, "vertexMain", "fragmentMain");
    spec.samples = samples_;
    spec.fragmentConstants = {{"encodeSrgb", encodeSrgb}, {"toneMap", toneMap}};
    std::optional<WGPUBlendState> blend;
    if ((bits & kBlended) != 0) {
      // Blended surfaces test depth but leave it unchanged, so one does not hide another that is
      // drawn later behind it.
      spec.depthWrite = false;
      // Colour is the usual alpha mix. In the alpha channel, motion drops the source term: drawing
      // alpha 0.25 over 1.0 leaves 0.75 with motion, but 0.25 + 0.75 = 1.0 without it.
      blend =
          WGPUBlendState{blendComponent(WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha),
                         blendComponent(o.motion ? WGPUBlendFactor_Zero : WGPUBlendFactor_One,
                                        WGPUBlendFactor_OneMinusSrcAlpha)};
    }
    spec.targets = {{format_, blend}};
    makeRender(o.renderMaker, gpu_.pipelines.main[bits], spec);
    if (overNormals && bits < 4) {
      RenderSpec over = spec;
      over.samples = 1;
      // Depth was already laid down by the normals pass, so the same surface arrives with an equal
      // value. A strict comparison would reject it, and writing the depth again would add nothing.
      over.compare = nearOrEqual;
      over.depthWrite = false;
      // Added to the copy, so the main pipeline made above keeps just its two constants.
      over.fragmentConstants.push_back({"maskedShadows", o.maskedShadows ? 1.0 : 0.0});
      makeRender(o.renderMaker, gpu_.pipelines.overNormals[bits], over);
    }
  }
  if (o.glow) {
    for (uint32_t bits = 0; bits < 4; ++bits) {
      RenderSpec spec = variant(bits, "vertexMain", "glowFragment");
      spec.targets = {{WGPUTextureFormat_RGBA16Float, std::nullopt}};
      makeRender(o.renderMaker, gpu_.pipelines.glow[bits], spec);
    }
  }
  if (o.normals) {
    for (uint32_t bits = 0; bits < 4; ++bits) {
      // The vertex entry changes along with the fragment entry, since motion also needs last
      // frame's position. The second colour target pushed below exists only in that case, and a
      // pass using these pipelines must attach the same formats.
      RenderSpec spec = o.motion ? variant(bits, "motionVertex", "motionFragment")
                                 : variant(bits, "vertexMain", "normalFragment");
      spec.targets = {{WGPUTextureFormat_RGBA16Float, std::nullopt}};
      if (o.motion) spec.targets.push_back({WGPUTextureFormat_RG16Float, std::nullopt});
      makeRender(o.renderMaker, gpu_.pipelines.normals[bits], spec);
    }
  }
  {
    RenderSpec sky;
    sky.layout = skyLayout;
    sky.module = module;
    sky.vertexEntry = "skyVertex";
    sky.fragmentEntry = "skyFragment";
    sky.streams = Streams::None;
    sky.targets = {{format_, std::nullopt}};
    sky.depth = true;
    // The sky is placed exactly at the far depth, which equals the cleared value, so the test has
    // to accept equality: with a strict comparison 1 < 1 fails and the background stays empty.
    // Depth writes stay off by default.
    sky.compare = nearOrEqual;
    sky.samples = samples_;
    sky.vertexConstants = {{"farDepth", farDepth}};
    sky.fragmentConstants = {
        {"farDepth", farDepth}, {"encodeSrgb", encodeSrgb}, {"toneMap", toneMap}};
    makeRender(o.renderMaker, gpu_.pipelines.sky, sky);
  }
  // The mask pass needs both options, as it belongs to the path that draws over the normals pass.
  // Its depth input is the single texture of maskLayout in group 3.
  if (o.maskedShadows && o.normals) {
    const WGPUBindGroupLayout layouts[] = {gpu_.frameLayout, gpu_.emptyLayout, gpu_.emptyLayout,
                                           gpu_.maskLayout};
    WGPUPipelineLayout maskLayout = make::pipelineLayout(device_, layouts, 4);
    RenderSpec mask;
    mask.layout = maskLayout;
    mask.module = module;
    mask.vertexEntry = "maskVertex";
    mask.fragmentEntry = "maskShadow";
    mask.streams = Streams::None;
    mask.targets = {{WGPUTextureFormat_RGBA8Unorm, std::nullopt}};
    makeRender(o.renderMaker, gpu_.pipelines.mask, mask);
    release(maskLayout);
  }
  release(module);
  release(skyLayout);
  release(modelLayout);

  // Shadow casters: depth only, 0 near whatever the scene uses, biased against acne.
  const WGPUBindGroupLayout shadowLayouts[] = {gpu_.shadowViewLayout, gpu_.drawLayout,
                                               gpu_.materialLayout};
  WGPUPipelineLayout shadowLayout = make::pipelineLayout(device_, shadowLayouts, 3);
  WGPUShaderModule shadowModule = make::module(device_, shaderSource("model-shadow.wgsl"));
  RenderSpec opaque;
  opaque.layout = shadowLayout;
  opaque.module = shadowModule;
  opaque.vertexEntry = "shadowDepth";
  opaque.streams = Streams::Positions;
  opaque.depth = true;
  opaque.compare = WGPUCompareFunction_Less;
  opaque.depthWrite = true;
  // Depth grows away from the light, so positive values push the stored surface back. The slope
  // part adds twice the triangle's steepest depth change per texel: a change of 0.01 adds 0.02, on
  // top of the small constant part. Raising either value moves shadows away from their casters.
  opaque.depthBias = 2;
  opaque.slopeBias = 2.0f;
  makeRender(o.renderMaker, gpu_.pipelines.shadowOpaque, opaque);
  // Inherits depth state and bias from the opaque spec, then adds a fragment stage with the
  // attributes needed to discard cut-out texels. Opaque casters avoid that cost by running no
  // fragment shader.
  RenderSpec masked = opaque;
  masked.vertexEntry = "shadowVertex";
  masked.fragmentEntry = "shadowMask";
  masked.streams = Streams::Masked;
  makeRender(o.renderMaker, gpu_.pipelines.shadowMasked, masked);
  release(shadowModule);
  release(shadowLayout);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] draw buffers

void ModelRenderer::reserveDraws(uint32_t draws, uint32_t instances) {
  bool changed = false;
  if (draws > drawCapacity_) {
    // Doubling keeps reallocations rare, and maxDraws trims the excess without refusing a request.
    // With maxDraws 1000, 100 draws give 128, 900 give 1000 rather than 1024, and 1500 give
    // exactly 1500.
    uint64_t capacity = std::min<uint64_t>(nextPowerOfTwo(std::max<uint64_t>(draws, 64)),
                                           std::max(draws, options_.maxDraws));
    destroy(gpu_.drawBuffer);
    gpu_.drawBuffer = makeBuffer(capacity * kDrawBytes, kStorage);
    drawCapacity_ = uint32_t(capacity);
    writtenDraws_.clear();  // nothing of the old buffer may be reused
    changed = true;
  }
  if (instances > instanceCapacity_) {
    // Instance entries are 4 bytes each. A request for 300 reserves 512.
    uint64_t capacity = nextPowerOfTwo(std::max<uint64_t>(instances, 256));
    destroy(gpu_.instanceBuffer);
    gpu_.instanceBuffer = makeBuffer(capacity * 4, kStorage);
    // A request above 2^31 rounds up to 2^32, which would wrap to 0 in the 32-bit member; the cap
    // records the largest value instead.
    instanceCapacity_ = uint32_t(std::min<uint64_t>(capacity, UINT32_MAX));
    changed = true;
  }
  if (changed) bindDraws();
}

// Rebuilds the draw bind group from the current three buffers. Code that replaces one of them has
// to call this, because the old group still refers to the old buffer.
void ModelRenderer::bindDraws() {
  // The layout demands a posed buffer even when nothing is posed, so a 64-vertex one is made on
  // first use.
  if (gpu_.posedBuffer == nullptr) {
    gpu_.posedBuffer = makeBuffer(64 * kPosedBytes, kStorage);
    posedCapacity_ = 64;
  }
  release(gpu_.drawGroup);
  gpu_.drawGroup = make::group(device_, gpu_.drawLayout,
                               {make::bind(0, gpu_.drawBuffer), make::bind(1, gpu_.instanceBuffer),
                                make::bind(2, gpu_.posedBuffer)});
}

// ---------------------------------------------------------------------------------------------
// [SECTION] model bind groups and lightmaps

void ModelRenderer::bindModel(GpuModel& model) {
  release(model.materialGroup);
  const bool bc7 = model.colorTexture != nullptr &&
                   wgpuTextureGetFormat(model.colorTexture) == WGPUTextureFormat_BC7RGBAUnorm;
  // A model without a separate data texture has its data layers read from the colour texture.
  WGPUTexture data = model.dataTexture != nullptr ? model.dataTexture : model.colorTexture;
  // Colour is viewed as sRGB so that sampling decodes it to linear, while the data view below
  // returns stored values unchanged. Both may look at one texture, which must list the sRGB format
  // among its view formats when created. The block format is judged from the colour texture alone,
  // so the data texture has to use the same one.
  WGPUTextureView colour =
      make::view(model.colorTexture, WGPUTextureViewDimension_2DArray, 0,
                 WGPU_MIP_LEVEL_COUNT_UNDEFINED, 0, WGPU_ARRAY_LAYER_COUNT_UNDEFINED,
                 bc7 ? WGPUTextureFormat_BC7RGBAUnormSrgb : WGPUTextureFormat_RGBA8UnormSrgb);
  WGPUTextureView dataView =
      make::view(data, WGPUTextureViewDimension_2DArray, 0, WGPU_MIP_LEVEL_COUNT_UNDEFINED, 0,
                 WGPU_ARRAY_LAYER_COUNT_UNDEFINED,
                 bc7 ? WGPUTextureFormat_BC7RGBAUnorm : WGPUTextureFormat_RGBA8Unorm);
  WGPUTextureView lightmap = model.lightmap != nullptr
                                 ? make::view(model.lightmap, WGPUTextureViewDimension_2D)
                                 : gpu_.lightmapPlaceholderView;
  WGPUBuffer uvs = model.lightmapUvs != nullptr ? model.lightmapUvs : gpu_.storagePlaceholder;
  model.materialGroup = make::group(
      device_, gpu_.materialLayout,
      {make::bind(0, colour), make::bind(1, gpu_.materialSampler), make::bind(3, dataView),
       make::bind(4, model.surfaceBuffer), make::bind(6, uvs), make::bind(7, lightmap)});
  release(colour);
  release(dataView);
  // The view is released only if it was made here. Releasing the shared placeholder would take
  // away the renderer's own reference and break the next model without a lightmap.
  if (model.lightmap != nullptr) release(lightmap);

  release(model.poseGroup);
  model.poseGroup =
      make::group(device_, gpu_.poseLayouts[1],
                  {make::bind(0, model.positions), make::bind(1, model.attributes),
                   make::bind(2, model.skinBuffer), make::bind(3, model.surfaceBuffer),
                   make::bind(4, model.morphBuffer)});
}

// Validates the record, uploads its UVs and texels, then rebinds the model. On false nothing has
// been touched, so a lightmap attached earlier remains in use. On true the old one is gone and
// bytes has grown by the size of the new data.
bool ModelRenderer::attachLightmap(GpuModel& model, const ModelLightmap& lightmap,
                                   uint64_t& bytes) {
  // In 64 bits, the side tested before it is squared: a record made by a host, not the reader,
  // may hold any size.
  const uint64_t side = lightmap.size;
  // Texels hold two square RGBA8 images, so 8 bytes per side squared: a side of 256 needs 524,288
  // bytes and makes a 256 x 512 texture. The doubled side is held to the texture limit first,
  // which also keeps the square well inside 64 bits.
  if (side == 0 || 2 * side > maxDimension_ || lightmap.texels.size() % 8 != 0 ||
      lightmap.texels.size() / 8 != side * side || lightmap.uvs.empty()) {
    return false;
  }
  destroy(model.lightmapUvs);
  destroy(model.lightmap);

  const uint64_t uvBytes = uint64_t(lightmap.uvs.size()) * sizeof(float);
  model.lightmapUvs = makeBuffer((uvBytes + 3) / 4 * 4, kStorage);
  wgpuQueueWriteBuffer(gpu_.queue, model.lightmapUvs, 0, lightmap.uvs.data(), uvBytes);

  // The baked light in the top half, the marks in the bottom half.
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.size = {uint32_t(side), uint32_t(2 * side), 1};
  desc.format = WGPUTextureFormat_RGBA8Unorm;
  desc.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
  model.lightmap = wgpuDeviceCreateTexture(device_, &desc);
  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = model.lightmap;
  WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
  // Rows are packed with no padding. Queue texture writes allow that, whereas buffer-to-texture
  // copies would need rows aligned to 256 bytes.
  layout.bytesPerRow = uint32_t(side * 4);
  layout.rowsPerImage = uint32_t(2 * side);
  wgpuQueueWriteTexture(gpu_.queue, &destination, lightmap.texels.data(), lightmap.texels.size(),
                        &layout, &desc.size);

  model.lightmapRange = lightmap.range;
  model.lightmapIndirect = lightmap.holdsIndirect;
  bytes += lightmap.texels.size() + uvBytes;
  // The material group still points at the previous lightmap or the placeholder, so the new
  // texture has no effect until it is rebuilt.
  bindModel(model);
  return true;
}

// Drops the shadow mask's views and texture and zeroes the recorded size, so that the size does
// not go on describing a texture that is gone.
void ModelRenderer::releaseMask() {
  for (WGPUTextureView& view : gpu_.maskLayerViews) release(view);
  release(gpu_.maskArrayView);
  destroy(gpu_.maskTexture);
  maskWidth_ = maskHeight_ = 0;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] release

void ModelRenderer::releaseObjects() {
  releaseTextureWork();
  DeviceObjects& g = gpu_;
  Pipelines& p = g.pipelines;
  for (WGPURenderPipeline& pipeline : p.main) release(pipeline);
  for (WGPURenderPipeline& pipeline : p.overNormals) release(pipeline);
  for (WGPURenderPipeline& pipeline : p.glow) release(pipeline);
  for (WGPURenderPipeline& pipeline : p.normals) release(pipeline);
  for (WGPURenderPipeline* pipeline :
       {&p.sky, &p.mask, &p.march, &p.composite, &p.shadowOpaque, &p.shadowMasked}) {
    release(*pipeline);
  }
  for (WGPUComputePipeline& pipeline : p.mips) release(pipeline);
  for (WGPUComputePipeline* pipeline :
       {&p.pose, &p.unpack, &p.environment, &p.probePrefilter, &p.probeDownsample}) {
    release(*pipeline);
  }

  for (WGPUBindGroup& group : g.environmentGroups) release(group);
  for (WGPUBindGroup* group :
       {&g.emptyGroup, &g.frameMain, &g.frameMask, &g.frameNormals, &g.frameGlow, &g.drawGroup,
        &g.shadowViewGroup, &g.compositeGroup, &g.poseGroup}) {
    release(*group);
  }
  for (WGPUBindGroupLayout& layout : g.poseLayouts) release(layout);
  for (WGPUBindGroupLayout* layout :
       {&g.frameLayout, &g.emptyLayout, &g.drawLayout, &g.materialLayout, &g.shadowViewLayout,
        &g.maskLayout, &g.volumeLayout, &g.unpackLayout, &g.mipsLayout, &g.probePrefilterLayout,
        &g.probeDownsampleLayout}) {
    release(*layout);
  }
  for (WGPUSampler* sampler :
       {&g.materialSampler, &g.shadowSampler, &g.environmentSampler, &g.probeSampler}) {
    release(*sampler);
  }

  releaseMask();
  for (WGPUTextureView& view : g.shadowLayerViews) release(view);
  // The layer views are a list of variable length, so the emptied handles are removed as well.
  g.shadowLayerViews.clear();
  for (WGPUTextureView* view :
       {&g.shadowArrayView, &g.reflectionView, &g.environmentView, &g.placeholderView,
        &g.maskPlaceholderView, &g.lightmapPlaceholderView}) {
    release(*view);
  }
  // Textures and buffers go through destroy rather than release, after the views and bind groups
  // that refer to them have been let go.
  for (WGPUTexture* texture : {&g.shadowTexture, &g.reflectionTexture, &g.environmentTexture,
                               &g.placeholder, &g.maskPlaceholder, &g.lightmapPlaceholder}) {
    destroy(*texture);
  }
  for (WGPUBuffer* buffer :
       {&g.frameUniform, &g.glowUniform, &g.drawBuffer, &g.instanceBuffer, &g.posedBuffer,
        &g.jointBuffer, &g.morphBuffer, &g.lightBuffer, &g.clusterBuffer, &g.shadowViewBuffer,
        &g.environmentUniform, &g.storagePlaceholder, &g.jobBuffer}) {
    destroy(*buffer);
  }
  // The frame's optional views are the host's; the renderer held one reference on each.
  for (WGPUTextureView* view : {&views_.occlusion, &views_.indirect, &views_.indirectGeometry,
                                &views_.surfaces, &views_.lastScene}) {
    release(*view);
  }
  // Last, because writer_ still carries this handle; it must not be called from here on.
  release(g.queue);
}

}  // namespace tarn
