// [SECTION] construction · bindings · uploads · render · release
#include "tarn/ui/canvas_renderer.h"

#include <algorithm>
#include <cstring>

#include "tarn/gpu.h"
#include "tarn/log.h"
#include "tarn/shaders.h"

namespace tarn {

namespace {

// `dimension` has to match the view that bind() puts at the same binding: bindings 0, 1 and 6 take
// 2D-array views, 3 and 5 plain 2D ones.
WGPUBindGroupLayoutEntry textureEntry(uint32_t binding, WGPUTextureViewDimension dimension) {
  WGPUBindGroupLayoutEntry entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
  entry.binding = binding;
  entry.visibility = WGPUShaderStage_Fragment;
  entry.texture.sampleType = WGPUTextureSampleType_Float;
  entry.texture.viewDimension = dimension;
  return entry;
}

// Dynamic offsets stay off, which is why bindCanvas sets both groups with an offset count of 0.
WGPUBindGroupLayoutEntry bufferEntry(uint32_t binding, WGPUBufferBindingType type,
                                     WGPUShaderStage visibility) {
  WGPUBindGroupLayoutEntry entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
  entry.binding = binding;
  entry.visibility = visibility;
  entry.buffer.type = type;
  return entry;
}

WGPUBindGroupLayout makeLayout(WGPUDevice device, std::span<const WGPUBindGroupLayoutEntry> entries,
                               const char* label) {
  WGPUBindGroupLayoutDescriptor desc = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  desc.label = toView(label);
  desc.entryCount = entries.size();
  desc.entries = entries.data();
  return wgpuDeviceCreateBindGroupLayout(device, &desc);
}

// Makes a 1 x 1 texture with a single layer, so the same helper serves both the 2D-array and the
// plain 2D placeholder. The queue copies the four zero bytes during the call, so they can live on
// the stack. The caller owns the texture.
WGPUTexture emptyTexture(WGPUDevice device, WGPUQueue queue, const char* label) {
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.label = toView(label);
  desc.size = {1, 1, 1};
  desc.format = WGPUTextureFormat_RGBA8Unorm;
  desc.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
  WGPUTexture texture = wgpuDeviceCreateTexture(device, &desc);
  const uint8_t zero[4] = {};
  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = texture;
  WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
  layout.bytesPerRow = 4;
  layout.rowsPerImage = 1;
  WGPUExtent3D size = {1, 1, 1};
  wgpuQueueWriteTexture(queue, &destination, zero, sizeof zero, &layout, &size);
  return texture;
}

// The dimension is stated because a one-layer texture would otherwise default to a plain 2D view,
// which an array binding rejects. Other fields keep their defaults, so an array view spans every
// layer. The caller owns the view.
WGPUTextureView viewOf(WGPUTexture texture, WGPUTextureViewDimension dimension) {
  WGPUTextureViewDescriptor desc = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
  desc.dimension = dimension;
  return wgpuTextureCreateView(texture, &desc);
}

// A triangle over the whole target writing transparent black: clears the scissor rectangle.
constexpr const char* kClearShader = R"(
@vertex fn clearVertex(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  let p = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
  return vec4f(p[i], 0.0, 1.0);
}
@fragment fn clearFragment() -> @location(0) vec4f { return vec4f(0.0); }
)";

// Hands makePipeline a descriptor that points at locals of this function. A maker that fills the
// pipeline later has to copy what it needs, and hold its own reference to the module, before it
// returns.
void makeClearPipeline(WGPUDevice device, WGPUTextureFormat format,
                       const CanvasRenderer::PipelineMaker& makePipeline,
                       WGPURenderPipeline& pipeline) {
  WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
  wgsl.code = toView(kClearShader);
  WGPUShaderModuleDescriptor moduleDesc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
  moduleDesc.nextInChain = &wgsl.chain;
  moduleDesc.label = toView("UI canvas clear");
  WGPUShaderModule module = wgpuDeviceCreateShaderModule(device, &moduleDesc);
  // No blend state is set, so the fragment's zeros replace what is there. With the canvas
  // pipeline's blending, a transparent source would leave the target unchanged.
  WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
  target.format = format;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
  fragment.module = module;
  fragment.entryPoint = toView("clearFragment");
  fragment.targetCount = 1;
  fragment.targets = &target;
  WGPURenderPipelineDescriptor desc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  desc.label = toView("UI canvas clear");
  desc.vertex.module = module;
  desc.vertex.entryPoint = toView("clearVertex");
  desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  desc.multisample.count = 1;
  desc.multisample.mask = ~0u;
  desc.fragment = &fragment;
  if (makePipeline) makePipeline(pipeline, desc);
  wgpuShaderModuleRelease(module);
}

// Replaces `slot` with `view`, taking a reference.
void keep(WGPUTextureView& slot, WGPUTextureView view) {
  release(slot);
  wgpuTextureViewAddRef(view);
  slot = view;
}

}  // namespace

// Overwrites `view` without releasing what it held, so uploadGlyphs releases the old pair first.
// The caller owns both the texture and the view.
WGPUTexture CanvasRenderer::makeGlyphTexture(WGPUDevice device, uint32_t layers,
                                             WGPUTextureView& view) {
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.label = toView("Glyph atlas");
  desc.size = {ui::GlyphAtlas::kPageSize, ui::GlyphAtlas::kPageSize, layers};
  desc.format = WGPUTextureFormat_RG8Unorm;
  desc.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
  WGPUTexture texture = wgpuDeviceCreateTexture(device, &desc);
  view = viewOf(texture, WGPUTextureViewDimension_2DArray);
  return texture;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] construction

CanvasRenderer::CanvasRenderer(WGPUDevice device, WGPUTextureFormat format,
                               const PipelineMaker& makePipeline, bool encoded) {
  // This reference is given back in releaseDevice, as is the queue's.
  wgpuDeviceAddRef(device);
  gpu_.device = device;
  gpu_.queue = wgpuDeviceGetQueue(device);

  WGPULimits limits = WGPU_LIMITS_INIT;
  // If the query fails, the member defaults stand: 256 layers and 128 MiB. On success the byte
  // limit is rounded down to whole 16-byte records, so a limit of 1000 would become 62 * 16 = 992.
  if (wgpuDeviceGetLimits(device, &limits) == WGPUStatus_Success) {
    if (limits.maxTextureArrayLayers != 0) maxLayers_ = limits.maxTextureArrayLayers;
    // A binding is 4-byte aligned; the shapes buffer is also bound as a vertex buffer, which only
    // the buffer size limits.
    maxBufferBytes_ = std::min(limits.maxStorageBufferBindingSize, limits.maxBufferSize) /
                      kRecordBytes * kRecordBytes;
  }

  const WGPUShaderStage both = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
  // The binding numbers here, the seven entries filled by bind() and the declarations in the
  // shader have to change together.
  const WGPUBindGroupLayoutEntry entries0[] = {
      textureEntry(0, WGPUTextureViewDimension_2DArray),
      textureEntry(1, WGPUTextureViewDimension_2DArray),
      [] {
        WGPUBindGroupLayoutEntry entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
        entry.binding = 2;
        entry.visibility = WGPUShaderStage_Fragment;
        // The sampler made below filters linearly, which a layout entry of the non-filtering type
        // would not accept.
        entry.sampler.type = WGPUSamplerBindingType_Filtering;
        return entry;
      }(),
      textureEntry(3, WGPUTextureViewDimension_2D),
      bufferEntry(4, WGPUBufferBindingType_Uniform, both),
      textureEntry(5, WGPUTextureViewDimension_2D),
      textureEntry(6, WGPUTextureViewDimension_2DArray),
  };
  const WGPUBindGroupLayoutEntry entries1[] = {
      bufferEntry(0, WGPUBufferBindingType_ReadOnlyStorage, both),
      bufferEntry(1, WGPUBufferBindingType_ReadOnlyStorage, both),
      bufferEntry(2, WGPUBufferBindingType_Uniform, both),
  };
  // Both layouts are kept after the pipeline is described because bind() and upload() build their
  // groups from them. The explicit pipeline layout keeps those groups compatible with the
  // pipeline.
  gpu_.layout0 = makeLayout(device, entries0, "UI canvas group 0");
  gpu_.layout1 = makeLayout(device, entries1, "UI canvas group 1");
  WGPUBindGroupLayout layouts[] = {gpu_.layout0, gpu_.layout1};
  WGPUPipelineLayoutDescriptor layoutDesc = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
  layoutDesc.bindGroupLayoutCount = 2;
  layoutDesc.bindGroupLayouts = layouts;
  WGPUPipelineLayout pipelineLayout = wgpuDeviceCreatePipelineLayout(device, &layoutDesc);

  const std::string source = shaderSource("canvas.wgsl");
  WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
  wgsl.code = toView(source);
  WGPUShaderModuleDescriptor moduleDesc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
  moduleDesc.nextInChain = &wgsl.chain;
  moduleDesc.label = toView("canvas.wgsl");
  WGPUShaderModule module = wgpuDeviceCreateShaderModule(device, &moduleDesc);

  // quad, transform, placement and uv: the fields the vertex stage needs before anything else.
  const WGPUVertexAttribute attributes[] = {
      {nullptr, WGPUVertexFormat_Float32x4, offsetof(ui::Shape, quad), 0},
      {nullptr, WGPUVertexFormat_Float32x4, offsetof(ui::Shape, transform), 1},
      {nullptr, WGPUVertexFormat_Float32x4, offsetof(ui::Shape, placement), 2},
      {nullptr, WGPUVertexFormat_Float32x4, offsetof(ui::Shape, uv), 3},
  };
  // Stepping per instance over the whole shape stride lets the buffer that is bound for storage
  // feed the attributes too. The first instance of a draw then picks the first shape read.
  WGPUVertexBufferLayout vertexLayout = WGPU_VERTEX_BUFFER_LAYOUT_INIT;
  vertexLayout.stepMode = WGPUVertexStepMode_Instance;
  vertexLayout.arrayStride = kShapeBytes;
  vertexLayout.attributeCount = 4;
  vertexLayout.attributes = attributes;

  WGPUBlendState blend = WGPU_BLEND_STATE_INIT;
  // Source-over for premultiplied colour, so the fragment stage has to output colour already
  // multiplied by alpha. Half-transparent red (0.5, 0, 0, 0.5) over opaque white gives (1, 0.5,
  // 0.5, 1).
  blend.color = {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha};
  blend.alpha = blend.color;
  WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
  target.format = format;
  target.blend = &blend;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
  fragment.module = module;
  fragment.entryPoint = toView(encoded ? "canvasFragmentEncoded" : "canvasFragment");
  fragment.targetCount = 1;
  fragment.targets = &target;

  WGPURenderPipelineDescriptor desc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  desc.label = toView("UI canvas");
  desc.layout = pipelineLayout;
  desc.vertex.module = module;
  desc.vertex.entryPoint = toView("canvasVertex");
  desc.vertex.bufferCount = 1;
  desc.vertex.buffers = &vertexLayout;
  desc.primitive.topology = WGPUPrimitiveTopology_TriangleStrip;
  desc.multisample.count = 1;
  desc.multisample.mask = ~0u;
  desc.fragment = &fragment;
  // With an empty maker the pipeline stays null, and render and prepare return false. The
  // descriptor again points at locals, so a maker that works later needs its own copy.
  if (makePipeline) makePipeline(gpu_.pipeline, desc);
  wgpuShaderModuleRelease(module);
  wgpuPipelineLayoutRelease(pipelineLayout);
  makeClearPipeline(device, format, makePipeline, gpu_.clearPipeline);

  WGPUSamplerDescriptor samplerDesc = WGPU_SAMPLER_DESCRIPTOR_INIT;
  samplerDesc.label = toView("UI canvas atlas");
  // Clamping keeps linear filtering at one edge of a texture from mixing in texels of the opposite
  // edge.
  samplerDesc.addressModeU = samplerDesc.addressModeV = samplerDesc.addressModeW =
      WGPUAddressMode_ClampToEdge;
  samplerDesc.magFilter = WGPUFilterMode_Linear;
  samplerDesc.minFilter = WGPUFilterMode_Linear;
  samplerDesc.mipmapFilter = WGPUMipmapFilterMode_Linear;
  samplerDesc.lodMinClamp = 0;
  samplerDesc.lodMaxClamp = 32;
  samplerDesc.maxAnisotropy = 1;
  gpu_.sampler = wgpuDeviceCreateSampler(device, &samplerDesc);

  WGPUBufferDescriptor viewDesc = WGPU_BUFFER_DESCRIPTOR_INIT;
  viewDesc.label = toView("UI canvas view");
  viewDesc.size = kViewBytes;
  viewDesc.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  gpu_.viewBuffer = wgpuDeviceCreateBuffer(device, &viewDesc);

  gpu_.emptyArray = emptyTexture(device, gpu_.queue, "UI canvas empty array");
  gpu_.empty2D = emptyTexture(device, gpu_.queue, "UI canvas empty");
  // Each slot gets a view of its own, so a slot can be released or replaced without touching the
  // others.
  gpu_.atlas0 = emptyArrayView();
  gpu_.atlas1 = emptyArrayView();
  gpu_.atlas2 = emptyArrayView();
  gpu_.backdrop = empty2DView();

  // The identity matrix has to be written once here: setTransform returns early for a matrix equal
  // to transform_, so it would not upload the identity, and a buffer still full of zeros would
  // collapse every position.
  writeViewUniform();
  const uint8_t transparent[4] = {};
  uint64_t ignored = 0;
  // Has to come last. Having no preview texture yet, it creates one and calls bind(), which builds
  // the first group 0 and needs the sampler, the view buffer and the atlas and backdrop views to
  // be in place.
  uploadPreview(1, 1, transparent, ignored);
}

CanvasRenderer::~CanvasRenderer() { releaseDevice(); }

void CanvasRenderer::releaseDevice() {
  // Glyph textures go first, while the device is still held. The queue and the device are released
  // at the end, after everything made from them.
  glyphs_.clear();
  release(gpu_.group0);
  release(gpu_.atlas0);
  release(gpu_.atlas1);
  release(gpu_.atlas2);
  release(gpu_.preview);
  release(gpu_.backdrop);
  destroy(gpu_.previewTexture);
  destroy(gpu_.emptyArray);
  destroy(gpu_.empty2D);
  destroy(gpu_.viewBuffer);
  release(gpu_.sampler);
  release(gpu_.pipeline);
  release(gpu_.clearPipeline);
  release(gpu_.layout0);
  release(gpu_.layout1);
  release(gpu_.queue);
  release(gpu_.device);
}

// Released rather than destroyed, here and wherever a texture or buffer is replaced: a pass
// encoded earlier in the frame may still use it; its memory goes with the last reference.
CanvasRenderer::GlyphTexture::~GlyphTexture() {
  release(view);
  release(texture);
}

void CanvasRenderer::Target::clear() {
  destroy(shapes);
  destroy(data);
  destroy(info);
  release(group1);
  // Zero capacities go with the dropped buffers, so the next reserve() allocates afresh.
  shapesCapacity = dataCapacity = 0;
  // A bindCount of 0 cannot match a live renderer, whose count is already 3 when its constructor
  // ends (one uniform write, one bind, one preview upload). A cleared target is therefore not
  // skipped by render, even for a canvas whose version is 0.
  version = bindCount = 0;
  tooLarge = false;
}

// Creates a new view on each call, and the slot that receives it owns it.
WGPUTextureView CanvasRenderer::emptyArrayView() const {
  return viewOf(gpu_.emptyArray, WGPUTextureViewDimension_2DArray);
}

WGPUTextureView CanvasRenderer::empty2DView() const {
  return viewOf(gpu_.empty2D, WGPUTextureViewDimension_2D);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] bindings

void CanvasRenderer::bind() {
  // Counted even when the early return below is taken, so that a target drawn with the earlier
  // bindings no longer matches in render.
  ++bindCount_;
  // Until both views exist no group is made. While group0 is null, render and prepare return
  // false.
  if (gpu_.preview == nullptr || gpu_.backdrop == nullptr) return;
  release(gpu_.group0);
  // A bind group cannot be edited once made, so a change of any one view means filling all seven
  // entries again.
  WGPUBindGroupEntry entries[7];
  for (uint32_t i = 0; i < 7; ++i) {
    entries[i] = WGPU_BIND_GROUP_ENTRY_INIT;
    entries[i].binding = i;
  }
  entries[0].textureView = gpu_.atlas0;
  entries[1].textureView = gpu_.atlas1;
  entries[2].sampler = gpu_.sampler;
  entries[3].textureView = gpu_.preview;
  entries[4].buffer = gpu_.viewBuffer;
  entries[4].offset = 0;
  entries[4].size = kViewBytes;
  entries[5].textureView = gpu_.backdrop;
  entries[6].textureView = gpu_.atlas2;
  WGPUBindGroupDescriptor desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  desc.label = toView("UI canvas group 0");
  desc.layout = gpu_.layout0;
  desc.entryCount = 7;
  desc.entries = entries;
  gpu_.group0 = wgpuDeviceCreateBindGroup(gpu_.device, &desc);
}

void CanvasRenderer::writeViewUniform() {
  // Bytes 0 to 63 hold the matrix and bytes 64 to 79 the flags, matching the uniform's layout in
  // the shader.
  float values[20];
  std::memcpy(values, transform_.data(), sizeof(float) * 16);
  std::memcpy(values + 16, flags_.data(), sizeof(float) * 4);
  static_assert(sizeof values == kViewBytes);
  // Queue writes take effect before command buffers submitted later. Passes encoded into one
  // submission therefore all see the last matrix and flags written, not the ones current when each
  // was encoded.
  wgpuQueueWriteBuffer(gpu_.queue, gpu_.viewBuffer, 0, values, sizeof values);
  // The buffer handle is unchanged, so group 0 stays valid, but pictures drawn with the old values
  // are stale. Raising the count makes render draw them again.
  ++bindCount_;
}

// The counted form of writeViewUniform. bindAtlas and bindBackdrop take no counter and call the
// uncounted one directly.
void CanvasRenderer::writeView(uint64_t& bytes) {
  writeViewUniform();
  bytes += kViewBytes;
}

void CanvasRenderer::setTransform(const std::array<float, 16>& matrix, uint64_t& bytes) {
  // An equal matrix leaves bindCount_ alone. Without this test, setting the same matrix each frame
  // would defeat the skipping of unchanged base canvases.
  if (matrix == transform_) return;
  transform_ = matrix;
  writeView(bytes);
}

void CanvasRenderer::bindAtlas(WGPUTextureView view, int slot, bool paired) {
  // A null view keeps whatever the slot holds. Slot 2 is refused because uploadGlyphs manages it.
  if (view == nullptr || (slot != 0 && slot != 1)) return;
  keep(slot == 0 ? gpu_.atlas0 : gpu_.atlas1, view);
  bind();
  // Slot 0 uses flags_[2] and slot 1 uses flags_[3]. The uniform is rewritten only when the flag
  // changes, whereas group 0 is rebuilt on every accepted call.
  float& flag = flags_[slot == 0 ? 2 : 3];
  if (flag != (paired ? 1.0f : 0.0f)) {
    flag = paired ? 1.0f : 0.0f;
    writeViewUniform();
  }
}

void CanvasRenderer::bindBackdrop(WGPUTextureView view, bool encoded) {
  // Passing the view that is already bound changes neither group 0 nor bindCount_, so new pixels
  // behind the same view do not by themselves cause a base canvas to be drawn again.
  if (view != nullptr && view != gpu_.backdrop) {
    keep(gpu_.backdrop, view);
    backdropBound_ = true;
    bind();
  } else if (view == nullptr && backdropBound_) {
    // backdropBound_ tells a caller's view from the renderer's own empty one, so repeated null
    // calls neither create views nor raise bindCount_.
    release(gpu_.backdrop);
    gpu_.backdrop = empty2DView();
    backdropBound_ = false;
    bind();
  }
  const float isEncoded = encoded ? 1.0f : 0.0f, present = view != nullptr ? 1.0f : 0.0f;
  // Flags are compared apart from the view because the encoding can change while the view stays
  // the same.
  if (flags_[0] != isEncoded || flags_[1] != present) {
    flags_[0] = isEncoded;
    flags_[1] = present;
    writeViewUniform();
  }
}

void CanvasRenderer::bindPreview(WGPUTextureView view) {
  // keep() releases this slot again below, so the code relies on release() leaving the handle
  // null.
  release(gpu_.preview);
  release(gpu_.previewTexture);
  if (view != nullptr) {
    keep(gpu_.preview, view);
  } else {
    gpu_.preview = empty2DView();
  }
  // Zero sizes match no valid upload, so the next uploadPreview makes a texture of its own, even
  // at the size it last used.
  previewWidth_ = previewHeight_ = 0;
  bind();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] uploads

bool CanvasRenderer::uploadPreview(uint32_t width, uint32_t height, std::span<const uint8_t> rgba,
                                   uint64_t& bytes) {
  if (width < 1 || width > 2048 || height < 1 || height > 2048) return false;
  // Widened before multiplying. With both sides capped at 2048 the largest result is 16,777,216
  // bytes.
  const size_t size = size_t(width) * height * 4;
  if (rgba.size() != size) return false;
  // A preview of unchanged size is overwritten in place, which keeps the view and group 0 valid.
  // Only a new size, or a missing texture, pays for a rebuild.
  if (width != previewWidth_ || height != previewHeight_ || gpu_.previewTexture == nullptr) {
    release(gpu_.preview);
    release(gpu_.previewTexture);
    WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
    desc.label = toView("UI canvas preview");
    desc.size = {width, height, 1};
    // Sampling an sRGB format converts to linear, so the shader reads linear colour from the
    // encoded bytes.
    desc.format = WGPUTextureFormat_RGBA8UnormSrgb;
    desc.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
    gpu_.previewTexture = wgpuDeviceCreateTexture(gpu_.device, &desc);
    gpu_.preview = viewOf(gpu_.previewTexture, WGPUTextureViewDimension_2D);
    previewWidth_ = width;
    previewHeight_ = height;
    bind();
  }
  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = gpu_.previewTexture;
  WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
  // Rows can be tightly packed: the 256-byte row alignment applies to copies from buffers, not to
  // queue writes.
  layout.bytesPerRow = width * 4;
  layout.rowsPerImage = height;
  WGPUExtent3D extent = {width, height, 1};
  wgpuQueueWriteTexture(gpu_.queue, &destination, rgba.data(), size, &layout, &extent);
  bytes += size;
  // New pixels in an unchanged texture also make drawn pictures stale. After a rebuild the count
  // rises twice, which does no harm because it is only compared for equality.
  ++bindCount_;
  return true;
}

void CanvasRenderer::uploadGlyphs(const std::shared_ptr<ui::GlyphAtlas>& atlas, uint64_t& bytes) {
  // Entries hold their atlas weakly, so a dead atlas is dropped here at the next call. If its view
  // is still bound, atlas2 and group 0 keep it alive with their own references.
  std::erase_if(glyphs_, [](const auto& entry) { return entry->atlas.expired(); });
  // A null atlas still prunes dead entries, but leaves slot 2 as it was.
  if (!atlas) return;
  GlyphTexture* entry = nullptr;
  for (const auto& candidate : glyphs_) {
    if (candidate->atlas.lock() == atlas) entry = candidate.get();
  }
  if (entry == nullptr) {
    glyphs_.push_back(std::make_unique<GlyphTexture>());
    entry = glyphs_.back().get();
    entry->atlas = atlas;
  }

  // Pages past the device's layer limit are not uploaded.
  const uint32_t n = uint32_t(std::min<size_t>(maxLayers_, atlas->pages.size()));
  if (entry->texture == nullptr || entry->layers < n || entry->generation != atlas->generation) {
    // Doubles from 4 so that a growing atlas seldom needs a new texture: 9 pages give 4, 8, then
    // 16 layers. The cap afterwards still leaves room for n, since n is itself at most maxLayers_.
    uint32_t layers = 4;
    while (layers < n) layers *= 2;
    layers = std::min(maxLayers_, layers);
    release(entry->view);
    release(entry->texture);
    entry->texture = makeGlyphTexture(gpu_.device, layers, entry->view);
    entry->layers = layers;
    // The new texture has none of the old pages, so their versions are forgotten. The resize below
    // fills in zeros, and every page with a version above 0 is uploaded again.
    entry->versions.clear();
    entry->generation = atlas->generation;
  }
  // atlas2 holds a reference to the bound view, so a newly made view cannot share its handle and
  // is seen as different.
  if (entry->view != gpu_.atlas2) {
    keep(gpu_.atlas2, entry->view);
    bind();
  }
  entry->versions.resize(n, 0);
  for (uint32_t i = 0; i < n; ++i) {
    const ui::GlyphAtlas::Page& page = atlas->pages[i];
    if (page.version <= entry->versions[i]) continue;
    // A page of the wrong size is passed over without recording its version, so it is tried again
    // on the next call.
    if (page.pixels.size() != size_t(ui::GlyphAtlas::kPageBytes)) continue;
    WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    destination.texture = entry->texture;
    destination.origin = {0, 0, i};
    WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
    layout.bytesPerRow = ui::GlyphAtlas::kRowBytes;
    layout.rowsPerImage = ui::GlyphAtlas::kPageSize;
    WGPUExtent3D extent = {ui::GlyphAtlas::kPageSize, ui::GlyphAtlas::kPageSize, 1};
    wgpuQueueWriteTexture(gpu_.queue, &destination, page.pixels.data(), page.pixels.size(), &layout,
                          &extent);
    bytes += page.pixels.size();
    entry->versions[i] = page.version;
    // Page 70 sets bit 6 of word 1, and page 300 counts as 255 and sets bit 63 of word 3. Writing
    // pages does not raise bindCount_; takeWrittenPages is how a caller learns of them.
    const uint32_t marked = std::min<uint32_t>(i, 255);
    writtenPages_[marked / 64] |= uint64_t(1) << (marked % 64);
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] render

bool CanvasRenderer::reserve(WGPUBuffer& buffer, uint64_t& capacity, uint64_t size,
                             WGPUBufferUsage usage, const char* label) {
  // A missing buffer is created even for size 0, so a canvas without shapes or data still has
  // something to bind.
  if (buffer != nullptr && capacity >= size) return true;
  if (size > maxBufferBytes_) return false;
  // From a capacity of 256, a need of 300 bytes gives 512 and a need of 5000 gives 5000, each
  // capped at the device's limit.
  const uint64_t grown = std::min(std::max({2 * capacity, size, kMinBufferBytes}), maxBufferBytes_);
  // The old contents are not copied over. upload() notices the new handle and writes everything
  // again.
  release(buffer);
  WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  desc.label = toView(label);
  desc.size = grown;
  desc.usage = usage;
  buffer = wgpuDeviceCreateBuffer(gpu_.device, &desc);
  capacity = grown;
  return true;
}

bool CanvasRenderer::prepare(const ui::Canvas& canvas, Target& target, uint64_t& bytes) {
  // Runs before the checks because it can call bind(), which replaces group0 and raises
  // bindCount_. Glyph pages also reach the GPU while the pipeline is still pending.
  if (canvas.glyphAtlas) uploadGlyphs(canvas.glyphAtlas, bytes);
  if (gpu_.pipeline == nullptr || gpu_.group0 == nullptr) return false;
  return upload(canvas, target, bytes);
}

bool CanvasRenderer::upload(const ui::Canvas& canvas, Target& target, uint64_t& bytes) {
  const uint64_t shapeBytes = uint64_t(canvas.shapes.size()) * kShapeBytes;
  const uint64_t dataBytes = uint64_t(canvas.data.size()) * kRecordBytes;
  // A canvas the device cannot bind is not drawn: growing past the limits would only turn into
  // validation errors behind a successful call.
  if (shapeBytes > maxBufferBytes_ || dataBytes > maxBufferBytes_) {
    // Warns at the first canvas that does not fit and stays quiet until one fits again, which
    // resets the flag below.
    if (!target.tooLarge) {
      logFormat(LogLevel::Warning,
                "UI canvas of %zu shapes and %zu data records exceeds the device's %llu-byte "
                "buffers; not drawn",
                canvas.shapes.size(), canvas.data.size(),
                static_cast<unsigned long long>(maxBufferBytes_));
    }
    target.tooLarge = true;
    return false;
  }
  target.tooLarge = false;

  bool rebuilt = target.group1 == nullptr;
  // Kept to detect whether reserve() replaced either buffer, since group 1 refers to particular
  // buffers and has to be rebuilt with them.
  const WGPUBuffer shapesBefore = target.shapes, dataBefore = target.data;
  // The results of both reserve() calls can be ignored, because the sizes were checked against the
  // same limit above.
  reserve(target.shapes, target.shapesCapacity, shapeBytes,
          WGPUBufferUsage_Storage | WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst,
          "UI canvas shapes");
  reserve(target.data, target.dataCapacity, dataBytes,
          WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst, "UI canvas data");
  rebuilt = rebuilt || target.shapes != shapesBefore || target.data != dataBefore;
  if (target.info == nullptr) {
    WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
    desc.label = toView("UI canvas info");
    desc.size = kInfoBytes;
    desc.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
    target.info = wgpuDeviceCreateBuffer(gpu_.device, &desc);
    rebuilt = true;
  }
  if (rebuilt) {
    release(target.group1);
    WGPUBindGroupEntry entries[3];
    const WGPUBuffer buffers[3] = {target.shapes, target.data, target.info};
    for (uint32_t i = 0; i < 3; ++i) {
      entries[i] = WGPU_BIND_GROUP_ENTRY_INIT;
      entries[i].binding = i;
      entries[i].buffer = buffers[i];
      // Binds the whole capacity, not the part in use. With room for six shapes and three
      // recorded, the shader's array length is still six.
      entries[i].size = WGPU_WHOLE_SIZE;
    }
    WGPUBindGroupDescriptor desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    desc.label = toView("UI canvas group 1");
    desc.layout = gpu_.layout1;
    desc.entryCount = 3;
    desc.entries = entries;
    target.group1 = wgpuDeviceCreateBindGroup(gpu_.device, &desc);
  }
  // New buffers need the data even if the version is unchanged. Otherwise the version alone
  // decides, so whoever edits a canvas has to change its version for the edit to show.
  if (rebuilt || canvas.version != target.version) {
    if (shapeBytes > 0)
      wgpuQueueWriteBuffer(gpu_.queue, target.shapes, 0, canvas.shapes.data(), size_t(shapeBytes));
    if (dataBytes > 0)
      wgpuQueueWriteBuffer(gpu_.queue, target.data, 0, canvas.data.data(), size_t(dataBytes));
    // Only the first 16 of the buffer's 256 bytes are written.
    const float info[4] = {canvas.width, canvas.height, 0, 0};
    wgpuQueueWriteBuffer(gpu_.queue, target.info, 0, info, sizeof info);
    bytes += shapeBytes + dataBytes + sizeof info;
  }
  target.version = canvas.version;
  // prepare records this too, so a base render() of the same version right after it is skipped
  // unless the count has moved or the caller sets kAlwaysDraw.
  target.bindCount = bindCount_;
  return true;
}

void CanvasRenderer::draw(WGPURenderPassEncoder pass, const ui::Canvas& canvas,
                          const Target& target, uint32_t first, uint32_t count) {
  // Added in 64 bits because a 32-bit sum could wrap: first 4294967295 plus count 2 would become 1
  // and pass. A run that reaches past the end is dropped whole, not shortened.
  if (count == 0 || uint64_t(first) + count > canvas.shapes.size()) return;
  bindCanvas(pass, canvas, target);
  drawShapes(pass, first, count);
}

// Needs a target that prepare accepted for this same canvas, since the handles are used unchecked.
// The vertex range covers the current shapes and leaves out leftovers in the buffer's spare
// capacity.
void CanvasRenderer::bindCanvas(WGPURenderPassEncoder pass, const ui::Canvas& canvas,
                                const Target& target) {
  wgpuRenderPassEncoderSetPipeline(pass, gpu_.pipeline);
  wgpuRenderPassEncoderSetBindGroup(pass, 0, gpu_.group0, 0, nullptr);
  wgpuRenderPassEncoderSetBindGroup(pass, 1, target.group1, 0, nullptr);
  wgpuRenderPassEncoderSetVertexBuffer(pass, 0, target.shapes, 0,
                                       uint64_t(canvas.shapes.size()) * kShapeBytes);
}

void CanvasRenderer::drawShapes(WGPURenderPassEncoder pass, uint32_t first, uint32_t count) {
  // One instance of a four-vertex strip a shape.
  if (count > 0) wgpuRenderPassEncoderDraw(pass, 4, count, 0, first);
}

bool CanvasRenderer::clear(WGPURenderPassEncoder pass) {
  if (gpu_.clearPipeline == nullptr) return false;
  // Replaces the pass's pipeline, so bindCanvas has to be called again before more shapes are
  // drawn.
  wgpuRenderPassEncoderSetPipeline(pass, gpu_.clearPipeline);
  wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
  return true;
}

// Marks from all uploads since the last call are merged, so two callers would each see only part
// of them.
std::array<uint64_t, 4> CanvasRenderer::takeWrittenPages() {
  const std::array<uint64_t, 4> written = writtenPages_;
  writtenPages_.fill(0);
  return written;
}

bool CanvasRenderer::render(WGPUCommandEncoder encoder, WGPUTextureView view,
                            const ui::Canvas& canvas, Target& target, uint64_t& bytes,
                            const WGPUPassTimestampWrites* timestamps, bool overlay) {
  // Comes before the skip test because binding a new glyph texture raises bindCount_, which has to
  // count against the target.
  if (canvas.glyphAtlas) uploadGlyphs(canvas.glyphAtlas, bytes);
  if (gpu_.pipeline == nullptr || gpu_.group0 == nullptr) return false;
  if (overlay && canvas.shapes.empty()) return false;
  // An overlay is drawn even when nothing changed, because it is laid over whatever the view holds
  // now.
  if (!overlay && canvas.version == target.version && bindCount_ == target.bindCount) return false;
  // On failure the target's version is left alone, so the canvas is tried again next time. Buffer
  // writes land before the commands encoded here are submitted, so drawing two canvases through
  // one target in a single submission can show the second one's data in both.
  if (!upload(canvas, target, bytes)) return false;

  WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  attachment.view = view;
  attachment.loadOp = overlay ? WGPULoadOp_Load : WGPULoadOp_Clear;
  attachment.storeOp = WGPUStoreOp_Store;
  attachment.clearValue = {0, 0, 0, 0};
  WGPURenderPassDescriptor passDesc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  passDesc.label = toView("UI canvas");
  passDesc.colorAttachmentCount = 1;
  passDesc.colorAttachments = &attachment;
  passDesc.timestampWrites = timestamps;
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &passDesc);
  // A base canvas without shapes draws nothing here, yet the pass still clears the view, so old
  // content disappears.
  draw(pass, canvas, target, 0, uint32_t(canvas.shapes.size()));
  wgpuRenderPassEncoderEnd(pass);
  // Frees only the pass handle. Finishing and submitting the encoder is left to the caller.
  release(pass);
  return true;
}

}  // namespace tarn
