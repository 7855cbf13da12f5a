// [SECTION] backdrop · scene · overlay
#include "tarn/ui/canvas_scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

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

// The kept picture: the output's size and format, and its view.
WGPUTexture makePicture(WGPUDevice device, uint32_t w, uint32_t h, WGPUTextureFormat format,
                        WGPUTextureView& view) {
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.label = toView("Canvas picture");
  desc.size = {w, h, 1};
  desc.format = format;
  desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  WGPUTexture texture = wgpuDeviceCreateTexture(device, &desc);
  view = wgpuTextureCreateView(texture, nullptr);
  return texture;
}

// lavapipe builds the code that reads a kind of view (its format, shape and whether its sides
// are powers of two) when the first view of that kind is made, which takes tens of milliseconds.
// On the device thread, the kinds the first frame makes (a glyph page, the kept picture) are made
// and dropped once, so that the first frame on the owner's thread finds that code built.
void buildViewKinds(WGPUDevice device, WGPUTextureFormat format) {
  WGPUTextureView view = nullptr;
  WGPUTexture texture = CanvasRenderer::makeGlyphTexture(device, 4, view);
  release(view);
  destroy(texture);
  texture = makePicture(device, 3, 3, format, view);
  release(view);
  destroy(texture);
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

// Whether shape `index` of `canvas` leaves every pixel of `rect` (in a width x height output)
// exactly at its own opaque colour, whatever was drawn there before: a box of one solid, opaque
// colour, upright, whose quad, body (inside its corner radii) and any border's inner edge hold the
// rect, under a clip without feather or colour filter that holds it too, at full opacity. Every
// edge keeps two pixels, scaled for uneven axes, past its anti-aliasing, so the shader's coverage
// there is exactly 1; blended source-over with alpha 1, the colour then replaces what lay below.
// Any doubt answers no.
bool coversOpaque(const ui::Canvas& canvas, size_t index, const PixelRect& rect, uint32_t width,
                  uint32_t height) {
  using ui::Float4;
  const ui::Shape& shape = canvas.shapes[index];
  if (shape.placement.z != float(ui::ShapeKind::Box)) return false;
  if (shape.params.x > 0.5f) return false;                           // only its ring is painted
  if (shape.fill.w != 1.0f) return false;                            // see-through
  if (shape.paint.x != 0.0f && shape.paint.z != 0.0f) return false;  // a gradient or pattern
  const Float4& t = shape.transform;
  if (t.y != 0.0f || t.z != 0.0f || !(t.x > 0.0f) || !(t.w > 0.0f)) return false;
  if (!(canvas.width > 0.0f && canvas.height > 0.0f)) return false;
  const float sx = float(width) / canvas.width, sy = float(height) / canvas.height;

  // Pixel units of the canvas and of the shape's own units, per axis; the margin is two pixels of
  // the coarser axis, as the shader's anti-aliasing width averages both.
  const float lx = t.x * sx, ly = t.w * sy;
  const float margin = 2.0f * std::max({1.0f, lx / ly, ly / lx, sx / sy, sy / sx});
  if (!std::isfinite(margin)) return false;
  auto holds = [&](float x0, float y0, float x1, float y1) {  // a pixel-space rect
    return x0 + margin <= float(rect.x0) && float(rect.x1) <= x1 - margin &&
           y0 + margin <= float(rect.y0) && float(rect.y1) <= y1 - margin;
  };
  auto holdsLocal = [&](float x0, float y0, float x1, float y1) {
    return holds((t.x * x0 + shape.placement.x) * sx, (t.w * y0 + shape.placement.y) * sy,
                 (t.x * x1 + shape.placement.x) * sx, (t.w * y1 + shape.placement.y) * sy);
  };
  // A rounded box as the shader has it (centre, half size, corner radii), in units of `unit`
  // pixels a side: a convex shape, so it holds the rect when it holds the rect's four corners,
  // each `margin` pixels inside its edge by the shader's own distance.
  auto holdsRounded = [&](float cx, float cy, float hx, float hy, const Float4& radii, float unitX,
                          float unitY, float offsetX, float offsetY) {
    if (!(std::min({radii.x, radii.y, radii.z, radii.w}) >= 0.0f)) return false;
    const float inside = margin / std::min(unitX, unitY);
    for (int corner = 0; corner < 4; ++corner) {
      const float px = float((corner & 1) != 0 ? rect.x1 : rect.x0);
      const float py = float((corner & 2) != 0 ? rect.y1 : rect.y0);
      const float x = (px - offsetX) / unitX - cx, y = (py - offsetY) / unitY - cy;
      const float radius =
          x > 0.0f ? (y > 0.0f ? radii.z : radii.y) : (y > 0.0f ? radii.w : radii.x);
      const float qx = std::abs(x) - hx + radius, qy = std::abs(y) - hy + radius;
      const float distance = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) +
                             std::min(std::max(qx, qy), 0.0f) - radius;
      if (!(distance <= -inside)) return false;
    }
    return true;
  };
  auto holdsBox = [&](const Float4& box, const Float4& radii) {
    return holdsRounded(box.x, box.y, box.z, box.w, radii, lx, ly, shape.placement.x * sx,
                        shape.placement.y * sy);
  };

  const Float4& q = shape.quad;
  if (!holdsLocal(q.x, q.y, q.x + q.z, q.y + q.w)) return false;
  const bool bodyEverywhere = shape.params.y >= 0.5f;  // no outline: the whole quad is the body
  if (!bodyEverywhere && !holdsBox(shape.box, shape.radii)) return false;
  if (shape.stroke.w != 0.0f) {
    // A border paints the ring between the body and the inner box: the rect must lie inside.
    if (bodyEverywhere || shape.box2.z < 0.0f || !holdsBox(shape.box2, shape.radii2)) return false;
  }

  const float at = shape.placement.w;
  if (!(at >= 0.0f) || at != std::floor(at) ||
      !(double(at) + double(ui::Canvas::kClipRecords) <= double(canvas.data.size())))
    return false;
  const Float4* clip = canvas.data.data() + size_t(at);
  const Float4& bounds = clip[0];  // left, top, right, bottom
  if (!holds(bounds.x * sx, bounds.y * sy, bounds.z * sx, bounds.w * sy)) return false;
  const Float4& radii = clip[2];
  if (radii.x > 0.0f || radii.y > 0.0f || radii.z > 0.0f || radii.w > 0.0f) {
    const Float4& round = clip[1];  // left, top, right, bottom
    if (!holdsRounded((round.x + round.z) * 0.5f, (round.y + round.w) * 0.5f,
                      (round.z - round.x) * 0.5f, (round.w - round.y) * 0.5f, radii, sx, sy, 0, 0))
      return false;
  }
  const Float4& feather = clip[3];
  if (feather.x > 0.0f || feather.y > 0.0f || feather.z > 0.0f || feather.w > 0.0f) return false;
  const Float4& effects = clip[4];  // opacity, brightness, saturation
  return effects.x == 1.0f && effects.y == 1.0f && effects.z == 1.0f;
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
  gpu_.compiler.reset();  // answers still to come release their pipelines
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
  CanvasRenderer::PipelineMaker maker = immediateMaker(context.device);
  if (context.thread != nullptr) {
    gpu_.compiler = std::make_unique<PipelineCompiler>(
        context.device, [this] { status = RenderStatus::Ready; },
        [this](std::string_view message) {
          error = "The canvas pipelines didn't compile: " + std::string(message);
          status = RenderStatus::Failed;
        },
        context.thread);
    gpu_.compiler->begin();
    maker = [compiler = gpu_.compiler.get()](WGPURenderPipeline& pipeline,
                                             const WGPURenderPipelineDescriptor& desc) {
      compiler->create(pipeline, desc);
    };
  }
  gpu_.renderer = std::make_unique<CanvasRenderer>(context.device, context.format, maker,
                                                   encodesCanvas(context.format));
  gpu_.backdrop = std::make_unique<CanvasBackdrop>(context.device, context.format, maker);
  if (!atlasBytes_.empty()) {
    // The fonts and icons read at the first load stay; only the texture is made again.
    ui::UiAtlas scratch;
    gpu_.atlasTexture = bindUiAtlas(gpu_.device, *gpu_.renderer, atlasBytes_, scratch, error);
  }
  if (gpu_.compiler) {
    buildViewKinds(context.device, context.format);
    status = RenderStatus::Waiting;
    gpu_.compiler->end();  // ready here when every answer is in already
  } else {
    status = RenderStatus::Ready;
  }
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
  if (placesGlyphs_) {
    if (base.glyphAtlas) base.glyphAtlas->settle(30);
    base.placeGlyphs();
    if (overlay.glyphAtlas && overlay.glyphAtlas != base.glyphAtlas) overlay.glyphAtlas->settle(30);
    overlay.placeGlyphs();
  }

  if (!drawKept(encoder)) {
    drawWhole(encoder, view, output);
    redrawAll_ = true;  // the kept picture, if any, missed this frame
    if (output != nullptr) {
      region_.limit(wgpuTextureGetWidth(output), wgpuTextureGetHeight(output));
      region_.addAll();
    }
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

bool CanvasScene::keptPictureServes() const {
  return keepPicture_ && gpu_.renderer && output != nullptr &&
         (wgpuTextureGetUsage(output) & WGPUTextureUsage_CopyDst) != 0 &&
         gpu_.renderer->clearPipeline() != nullptr;
}

bool CanvasScene::drawKept(WGPUCommandEncoder encoder) {
  CanvasRenderer& canvasRenderer = *gpu_.renderer;
  if (!keptPictureServes()) return false;
  const uint32_t w = wgpuTextureGetWidth(output), h = wgpuTextureGetHeight(output);
  const WGPUTextureFormat format = wgpuTextureGetFormat(output);
  if (gpu_.picture == nullptr || wgpuTextureGetWidth(gpu_.picture) != w ||
      wgpuTextureGetHeight(gpu_.picture) != h || wgpuTextureGetFormat(gpu_.picture) != format) {
    releasePicture();
    gpu_.picture = makePicture(gpu_.device, w, h, format, gpu_.pictureView);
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
    // The rects never overlap, so each pixel still sees the clear, the base and the overlay in
    // that order when every rect is cleared first, then each canvas drawn over all of them; the
    // pass changes its pipeline and bindings only that often.
    auto scissor = [&](const PixelRect& rect) {
      wgpuRenderPassEncoderSetScissorRect(pass, uint32_t(rect.x0), uint32_t(rect.y0),
                                          uint32_t(rect.x1 - rect.x0), uint32_t(rect.y1 - rect.y0));
    };
    //
    // Where a shape paints a rect opaque, what lies under it cannot show: the rect's redraw starts
    // at the topmost such shape, and one in the overlay leaves out the clear and the base there.
    const std::span<const PixelRect> rects = region_.rects();
    constexpr uint32_t kNone = UINT32_MAX;
    std::array<uint32_t, DamageRegion::kMaxRects> baseFrom{}, overlayFrom{};
    for (size_t r = 0; r < rects.size(); ++r) {
      const std::optional<uint32_t> top = lastCover(overlay, overlayDamage_, rects[r], w, h);
      overlayFrom[r] = top.value_or(0);
      baseFrom[r] = top ? kNone : lastCover(base, baseDamage_, rects[r], w, h).value_or(0);
      if (top) continue;
      scissor(rects[r]);
      canvasRenderer.clear(pass);
    }
    for (const auto& [canvas, target, damage, from] :
         {std::tuple(&base, &gpu_.baseTarget, &baseDamage_, &baseFrom),
          std::tuple(&overlay, &gpu_.overlayTarget, &overlayDamage_, &overlayFrom)}) {
      if (canvas->shapes.empty()) continue;
      canvasRenderer.bindCanvas(pass, *canvas, *target);
      for (size_t r = 0; r < rects.size(); ++r) {
        if ((*from)[r] == kNone) continue;
        scissor(rects[r]);
        drawOver(pass, *canvas, *damage, rects[r], (*from)[r]);
      }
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

std::optional<uint32_t> CanvasScene::lastCover(const ui::Canvas& canvas, const CanvasDamage& damage,
                                               const PixelRect& rect, uint32_t width,
                                               uint32_t height) {
  const uint32_t count = uint32_t(std::min(canvas.shapes.size(), damage.shapes()));
  for (uint32_t i = count; i-- > 0;)
    if (damage.bounds(i).overlaps(rect) && coversOpaque(canvas, i, rect, width, height)) return i;
  return std::nullopt;
}

void CanvasScene::drawOver(WGPURenderPassEncoder pass, const ui::Canvas& canvas,
                           const CanvasDamage& damage, const PixelRect& rect, uint32_t from) {
  // Runs of shapes over the rect; short gaps between two runs are drawn with them (the scissor
  // keeps them out), which saves a draw call each.
  constexpr uint32_t kGap = 8;
  const uint32_t count = uint32_t(std::min(canvas.shapes.size(), damage.shapes()));
  uint32_t first = 0, end = 0;  // the run being gathered: [first, end)
  for (uint32_t i = from; i < count; ++i) {
    if (!damage.bounds(i).overlaps(rect)) continue;
    if (end > first && i - end > kGap) {
      CanvasRenderer::drawShapes(pass, first, end - first);
      first = end = 0;
    }
    if (end == first) first = i;
    end = i + 1;
  }
  if (end > first) CanvasRenderer::drawShapes(pass, first, end - first);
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
