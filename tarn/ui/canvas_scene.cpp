// [SECTION] backdrop · scene · overlay
#include "tarn/ui/canvas_scene.h"

#include <algorithm>
#include <cmath>

#include "tarn/gpu.h"
#include "tarn/shaders.h"

namespace tarn {

namespace {

// Creates the pipeline at once; a failure is reported by the device and leaves it null or invalid.
CanvasRenderer::PipelineMaker immediateMaker(WGPUDevice device) {
  return [device](WGPURenderPipeline& pipeline, const WGPURenderPipelineDescriptor& desc) {
    release(pipeline);
    pipeline = wgpuDeviceCreateRenderPipeline(device, &desc);
  };
}

uint32_t backdropLevels(uint32_t width, uint32_t height) {
  const uint32_t m = std::min(width / 2, height / 2);
  if (m < 4) return 1;
  if (m < 8) return 2;
  if (m < 16) return 3;
  if (m < 32) return 4;
  if (m < 64) return 5;
  return 6;
}

}  // namespace

bool encodesCanvas(WGPUTextureFormat format) {
  return format == WGPUTextureFormat_RGBA8Unorm || format == WGPUTextureFormat_BGRA8Unorm ||
         format == WGPUTextureFormat_RGB10A2Unorm;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] backdrop

CanvasBackdrop::CanvasBackdrop(WGPUDevice device, WGPUTextureFormat format,
                               const CanvasRenderer::PipelineMaker& makePipeline)
    : format_(format),
      srgbFormat_(format == WGPUTextureFormat_RGBA8UnormSrgb ||
                  format == WGPUTextureFormat_BGRA8UnormSrgb) {
  wgpuDeviceAddRef(device);
  gpu_.device = device;

  WGPUBindGroupLayoutEntry entries[2] = {WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT,
                                         WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT};
  entries[0].binding = 0;
  entries[0].visibility = WGPUShaderStage_Fragment;
  entries[0].texture.sampleType = WGPUTextureSampleType_Float;
  entries[0].texture.viewDimension = WGPUTextureViewDimension_2D;
  entries[1].binding = 1;
  entries[1].visibility = WGPUShaderStage_Fragment;
  entries[1].sampler.type = WGPUSamplerBindingType_Filtering;
  WGPUBindGroupLayoutDescriptor layoutDesc = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  layoutDesc.label = toView("Canvas backdrop");
  layoutDesc.entryCount = 2;
  layoutDesc.entries = entries;
  gpu_.layout = wgpuDeviceCreateBindGroupLayout(device, &layoutDesc);
  WGPUPipelineLayoutDescriptor pipelineLayoutDesc = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
  pipelineLayoutDesc.bindGroupLayoutCount = 1;
  pipelineLayoutDesc.bindGroupLayouts = &gpu_.layout;
  WGPUPipelineLayout pipelineLayout = wgpuDeviceCreatePipelineLayout(device, &pipelineLayoutDesc);

  const std::string source = shaderSource("canvas-backdrop.wgsl");
  WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
  wgsl.code = toView(source);
  WGPUShaderModuleDescriptor moduleDesc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
  moduleDesc.nextInChain = &wgsl.chain;
  moduleDesc.label = toView("canvas-backdrop.wgsl");
  WGPUShaderModule module = wgpuDeviceCreateShaderModule(device, &moduleDesc);

  WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
  target.format = format;
  target.writeMask = WGPUColorWriteMask_All;
  WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
  fragment.module = module;
  fragment.entryPoint = toView("backdropDownsample");
  fragment.targetCount = 1;
  fragment.targets = &target;
  WGPURenderPipelineDescriptor desc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  desc.label = toView("Canvas backdrop");
  desc.layout = pipelineLayout;
  desc.vertex.module = module;
  desc.vertex.entryPoint = toView("backdropVertex");
  desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  desc.multisample.count = 1;
  desc.multisample.mask = ~0u;
  desc.fragment = &fragment;
  if (makePipeline) makePipeline(gpu_.pipeline, desc);
  wgpuShaderModuleRelease(module);
  wgpuPipelineLayoutRelease(pipelineLayout);

  WGPUSamplerDescriptor samplerDesc = WGPU_SAMPLER_DESCRIPTOR_INIT;
  samplerDesc.label = toView("Canvas backdrop");
  samplerDesc.addressModeU = samplerDesc.addressModeV = samplerDesc.addressModeW =
      WGPUAddressMode_ClampToEdge;
  samplerDesc.magFilter = WGPUFilterMode_Linear;
  samplerDesc.minFilter = WGPUFilterMode_Linear;
  samplerDesc.lodMinClamp = 0;
  samplerDesc.lodMaxClamp = 32;
  gpu_.sampler = wgpuDeviceCreateSampler(device, &samplerDesc);
}

CanvasBackdrop::~CanvasBackdrop() {
  release();
  tarn::release(gpu_.sampler);
  tarn::release(gpu_.pipeline);
  tarn::release(gpu_.layout);
  tarn::release(gpu_.device);
}

void CanvasBackdrop::release() {
  for (WGPUBindGroup& group : textures_.levelGroups) tarn::release(group);
  for (WGPUTextureView& view : textures_.levelViews) tarn::release(view);
  textures_.levelGroups.clear();
  textures_.levelViews.clear();
  tarn::release(textures_.copyView);
  tarn::release(textures_.mipView);
  // Released, not destroyed: a pass encoded earlier in this frame may still sample the levels
  // through the canvas renderer's bindings; the memory goes with the last reference.
  tarn::release(textures_.copy);
  tarn::release(textures_.mip);
  width_ = height_ = 0;
}

bool CanvasBackdrop::resize(uint32_t width, uint32_t height) {
  if (width == width_ && height == height_ && textures_.copy != nullptr) return true;
  release();
  if (width < 4 || height < 4) return false;

  WGPUTextureDescriptor copyDesc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  copyDesc.label = toView("Canvas backdrop copy");
  copyDesc.size = {width, height, 1};
  copyDesc.format = format_;
  copyDesc.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
  textures_.copy = wgpuDeviceCreateTexture(gpu_.device, &copyDesc);
  textures_.copyView = wgpuTextureCreateView(textures_.copy, nullptr);

  const uint32_t levels = backdropLevels(width, height);
  WGPUTextureDescriptor mipDesc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  mipDesc.label = toView("Canvas backdrop levels");
  mipDesc.size = {width / 2, height / 2, 1};
  mipDesc.format = format_;
  mipDesc.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment;
  mipDesc.mipLevelCount = levels;
  textures_.mip = wgpuDeviceCreateTexture(gpu_.device, &mipDesc);
  textures_.mipView = wgpuTextureCreateView(textures_.mip, nullptr);

  for (uint32_t level = 0; level < levels; ++level) {
    WGPUTextureViewDescriptor viewDesc = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
    viewDesc.dimension = WGPUTextureViewDimension_2D;
    viewDesc.baseMipLevel = level;
    viewDesc.mipLevelCount = 1;
    textures_.levelViews.push_back(wgpuTextureCreateView(textures_.mip, &viewDesc));
  }
  for (uint32_t level = 0; level < levels; ++level) {
    WGPUBindGroupEntry entries[2] = {WGPU_BIND_GROUP_ENTRY_INIT, WGPU_BIND_GROUP_ENTRY_INIT};
    entries[0].binding = 0;
    entries[0].textureView = level == 0 ? textures_.copyView : textures_.levelViews[level - 1];
    entries[1].binding = 1;
    entries[1].sampler = gpu_.sampler;
    WGPUBindGroupDescriptor desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    desc.label = toView("Canvas backdrop level");
    desc.layout = gpu_.layout;
    desc.entryCount = 2;
    desc.entries = entries;
    textures_.levelGroups.push_back(wgpuDeviceCreateBindGroup(gpu_.device, &desc));
  }
  width_ = width;
  height_ = height;
  return true;
}

bool CanvasBackdrop::capture(WGPUCommandEncoder encoder, WGPUTexture frame) {
  if (frame == nullptr || gpu_.pipeline == nullptr) return false;
  if (wgpuTextureGetFormat(frame) != format_) return false;
  if ((wgpuTextureGetUsage(frame) & WGPUTextureUsage_CopySrc) == 0) return false;
  const uint32_t width = wgpuTextureGetWidth(frame), height = wgpuTextureGetHeight(frame);
  if (!resize(width, height)) return false;

  WGPUTexelCopyTextureInfo source = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  source.texture = frame;
  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = textures_.copy;
  WGPUExtent3D extent = {width, height, 1};
  wgpuCommandEncoderCopyTextureToTexture(encoder, &source, &destination, &extent);

  for (size_t level = 0; level < textures_.levelViews.size(); ++level) {
    WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    attachment.view = textures_.levelViews[level];
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    attachment.clearValue = {0, 0, 0, 0};
    WGPURenderPassDescriptor passDesc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    passDesc.label = toView("Canvas backdrop");
    passDesc.colorAttachmentCount = 1;
    passDesc.colorAttachments = &attachment;
    WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &passDesc);
    wgpuRenderPassEncoderSetPipeline(pass, gpu_.pipeline);
    wgpuRenderPassEncoderSetBindGroup(pass, 0, textures_.levelGroups[level], 0, nullptr);
    wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
    wgpuRenderPassEncoderEnd(pass);
    tarn::release(pass);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] scene

CanvasScene::~CanvasScene() { releaseGpu(); }

void CanvasScene::releaseGpu() {
  releasePicture();
  gpu_.baseTarget.clear();
  gpu_.overlayTarget.clear();
  gpu_.backdrop.reset();
  gpu_.renderer.reset();
  destroy(gpu_.atlasTexture);
  gpu_.device = nullptr;
}

void CanvasScene::initialize(const RenderContext& context) {
  // A second initialisation replaces the first whole, so no target keeps the old device's buffers.
  releaseGpu();
  gpu_.device = context.device;
  const CanvasRenderer::PipelineMaker maker = immediateMaker(context.device);
  gpu_.renderer = std::make_unique<CanvasRenderer>(context.device, context.format, maker,
                                                   encodesCanvas(context.format));
  gpu_.backdrop = std::make_unique<CanvasBackdrop>(context.device, context.format, maker);
  if (!atlasBytes_.empty()) {
    // The fonts and icons read at the first load stay; only the texture is made again.
    ui::UiAtlas scratch;
    gpu_.atlasTexture = bindUiAtlas(gpu_.device, *gpu_.renderer, atlasBytes_, scratch, error);
  }
  status = RenderStatus::Ready;
}

bool CanvasScene::load(std::span<const std::byte> file) {
  if (gpu_.device == nullptr || !gpu_.renderer) {
    error = "Invalid UI atlas";
    return false;
  }
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  ui::UiAtlas scratch;
  WGPUTexture texture = bindUiAtlas(gpu_.device, *gpu_.renderer, bytes, scratch, error);
  if (texture == nullptr) return false;
  destroy(gpu_.atlasTexture);
  gpu_.atlasTexture = texture;
  atlas = std::move(scratch);
  atlasBytes_.assign(bytes.begin(), bytes.end());
  error.clear();
  return true;
}

void CanvasScene::setSize(float w, float h) {
  if (!(std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0)) return;
  width = w;
  height = h;
  sizeFixed = true;
}

void CanvasScene::resize(uint32_t w, uint32_t h) {
  if (w == 0 || h == 0 || sizeFixed) return;
  width = float(w);
  height = float(h);
}

void CanvasScene::releasePicture() {
  release(gpu_.pictureView);
  release(gpu_.picture);
  redrawAll_ = true;
}

void CanvasScene::keepPicture(bool on) {
  if (on == keepPicture_) return;
  keepPicture_ = on;
  releasePicture();
}

void CanvasScene::releaseTargets() {
  releasePicture();
  if (gpu_.renderer) gpu_.renderer->bindBackdrop(nullptr, false);
  if (gpu_.backdrop) gpu_.backdrop->release();
  gpu_.baseTarget.clear();
  gpu_.overlayTarget.clear();
}

bool CanvasScene::releaseDevice() {
  releaseGpu();
  status = RenderStatus::Waiting;
  return true;
}

void CanvasScene::update(float) {}

void CanvasScene::render(WGPUCommandEncoder encoder, WGPUTextureView view) {
  CanvasRenderer* canvasRenderer = gpu_.renderer.get();
  if (canvasRenderer == nullptr) return;
  if (base.glyphAtlas) base.glyphAtlas->settle(30);
  base.placeGlyphs();
  if (overlay.glyphAtlas && overlay.glyphAtlas != base.glyphAtlas) overlay.glyphAtlas->settle(30);
  overlay.placeGlyphs();

  if (!(keepPicture_ && drawKept(encoder))) {
    drawWhole(encoder, view, output);
    redrawAll_ = true;  // the kept picture, if any, missed this frame
  }
  changes_.clear();
}

void CanvasScene::drawWhole(WGPUCommandEncoder encoder, WGPUTextureView view, WGPUTexture frame) {
  CanvasRenderer& canvasRenderer = *gpu_.renderer;
  gpu_.baseTarget.bindCount = CanvasRenderer::kAlwaysDraw;
  canvasRenderer.render(encoder, view, base, gpu_.baseTarget, bytes, nullptr, false);
  if (overlay.backdrops > 0 && frame != nullptr && gpu_.backdrop->capture(encoder, frame)) {
    canvasRenderer.bindBackdrop(gpu_.backdrop->mipView(), !gpu_.backdrop->srgbFormat());
  } else {
    canvasRenderer.bindBackdrop(nullptr, false);
  }
  canvasRenderer.render(encoder, view, overlay, gpu_.overlayTarget, bytes, nullptr, true);
}

bool CanvasScene::drawKept(WGPUCommandEncoder encoder) {
  CanvasRenderer& canvasRenderer = *gpu_.renderer;
  if (output == nullptr || (wgpuTextureGetUsage(output) & WGPUTextureUsage_CopyDst) == 0 ||
      canvasRenderer.clearPipeline() == nullptr)
    return false;
  const uint32_t w = wgpuTextureGetWidth(output), h = wgpuTextureGetHeight(output);
  const WGPUTextureFormat format = wgpuTextureGetFormat(output);
  if (gpu_.picture == nullptr || wgpuTextureGetWidth(gpu_.picture) != w ||
      wgpuTextureGetHeight(gpu_.picture) != h || wgpuTextureGetFormat(gpu_.picture) != format) {
    releasePicture();
    WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
    desc.label = toView("Canvas picture");
    desc.size = {w, h, 1};
    desc.format = format;
    desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
    gpu_.picture = wgpuDeviceCreateTexture(gpu_.device, &desc);
    gpu_.pictureView = wgpuTextureCreateView(gpu_.picture, nullptr);
  }

  // Uploads first: the glyph pages they write count as changed textures.
  const bool ready = canvasRenderer.prepare(base, gpu_.baseTarget, bytes) &&
                     canvasRenderer.prepare(overlay, gpu_.overlayTarget, bytes);
  const std::array<uint64_t, 4> pages = canvasRenderer.takeWrittenPages();
  for (uint32_t page = 0; page < TextureChanges::kLayers; ++page)
    if ((pages[page / 64] >> (page % 64) & 1) != 0) changes_.layerChanged(2, page);
  if (base.backdrops == 0 && overlay.backdrops == 0) canvasRenderer.bindBackdrop(nullptr, false);

  region_.limit(w, h);
  const bool whole = !ready || redrawAll_ || canvasRenderer.bindCount() != drawnBindCount_ ||
                     base.backdrops > 0 || overlay.backdrops > 0;
  if (whole) {
    baseDamage_.reset();
    overlayDamage_.reset();
  }
  baseDamage_.compare(base, changes_, w, h, region_);
  overlayDamage_.compare(overlay, changes_, w, h, region_);
  if (whole || region_.whole()) {
    region_.limit(w, h);
    region_.addAll();
    drawWhole(encoder, gpu_.pictureView, gpu_.picture);
  } else if (!region_.empty()) {
    WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    attachment.view = gpu_.pictureView;
    attachment.loadOp = WGPULoadOp_Load;
    attachment.storeOp = WGPUStoreOp_Store;
    WGPURenderPassDescriptor passDesc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    passDesc.label = toView("UI canvas, changed parts");
    passDesc.colorAttachmentCount = 1;
    passDesc.colorAttachments = &attachment;
    WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &passDesc);
    for (const PixelRect& rect : region_.rects()) {
      wgpuRenderPassEncoderSetScissorRect(pass, uint32_t(rect.x0), uint32_t(rect.y0),
                                          uint32_t(rect.x1 - rect.x0), uint32_t(rect.y1 - rect.y0));
      canvasRenderer.clear(pass);
      drawOver(pass, base, gpu_.baseTarget, baseDamage_, rect);
      drawOver(pass, overlay, gpu_.overlayTarget, overlayDamage_, rect);
    }
    wgpuRenderPassEncoderEnd(pass);
    release(pass);
  }
  drawnBindCount_ = canvasRenderer.bindCount();
  redrawAll_ = !ready;

  WGPUTexelCopyTextureInfo source = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  source.texture = gpu_.picture;
  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = output;
  const WGPUExtent3D extent = {w, h, 1};
  wgpuCommandEncoderCopyTextureToTexture(encoder, &source, &destination, &extent);
  return true;
}

void CanvasScene::drawOver(WGPURenderPassEncoder pass, const ui::Canvas& canvas,
                           const CanvasRenderer::Target& target, const CanvasDamage& damage,
                           const PixelRect& rect) {
  // Runs of shapes over the rect; short gaps between two runs are drawn with them (the scissor
  // keeps them out), which saves a draw call each.
  constexpr uint32_t kGap = 8;
  const uint32_t count = uint32_t(std::min(canvas.shapes.size(), damage.shapes()));
  uint32_t first = 0, end = 0;  // the run being gathered: [first, end)
  for (uint32_t i = 0; i < count; ++i) {
    if (!damage.bounds(i).overlaps(rect)) continue;
    if (end > first && i - end > kGap) {
      gpu_.renderer->draw(pass, canvas, target, first, end - first);
      first = end = 0;
    }
    if (end == first) first = i;
    end = i + 1;
  }
  if (end > first) gpu_.renderer->draw(pass, canvas, target, first, end - first);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] overlay

CanvasOverlay::CanvasOverlay(WGPUDevice device, WGPUTextureFormat format,
                             CanvasRenderer::PipelineMaker makePipeline)
    : device_(device) {
  if (!makePipeline) makePipeline = immediateMaker(device);
  renderer_ = std::make_unique<CanvasRenderer>(device, format, makePipeline, encodesCanvas(format));
}

CanvasOverlay::~CanvasOverlay() {
  target_.clear();
  renderer_.reset();
  destroy(atlasTexture_);
}

bool CanvasOverlay::loadAtlas(std::span<const uint8_t> bytes, std::string& error) {
  ui::UiAtlas scratch;
  WGPUTexture texture = bindUiAtlas(device_, *renderer_, bytes, scratch, error);
  if (texture == nullptr) return false;
  destroy(atlasTexture_);
  atlasTexture_ = texture;
  atlas = std::move(scratch);
  return true;
}

bool CanvasOverlay::render(WGPUCommandEncoder encoder, WGPUTextureView view,
                           const ui::Canvas& canvas, const WGPUPassTimestampWrites* timestamps) {
  target_.bindCount = CanvasRenderer::kAlwaysDraw;
  return renderer_->render(encoder, view, canvas, target_, bytes, timestamps, true);
}

}  // namespace tarn
