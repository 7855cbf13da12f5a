/*
 * Draws two flat colours in one render pass: the clear lays the background over the whole output,
 * then a single scissored triangle fills the design's rectangle. initialize builds the pipeline
 * for the context's target format, and render reads that same stored context, so both colours are
 * encoded alike. setSize gives canvas units and resize gives pixels; they meet only in render, so
 * either may come first. After releaseDevice, initialize has to run again before the design is
 * drawn.
 */
#include "editor/editor_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "editor/editor.h"
#include "tarn/gpu.h"

namespace editor {

namespace {

// Any format other than these two counts as plain, so its colours are written undecoded.
bool isSrgb(WGPUTextureFormat format) {
  return format == WGPUTextureFormat_RGBA8UnormSrgb || format == WGPUTextureFormat_BGRA8UnormSrgb;
}

// An sRGB byte as the value to write to a target of `format`: as it stands for a plain target,
// decoded to linear light for an sRGB one, which encodes it again on the way in.
double channel(uint8_t byte, WGPUTextureFormat format) {
  const double v = byte / 255.0;
  if (!isSrgb(format)) return v;
  // Bytes 0 to 10 fall on the linear piece, higher ones on the power curve: 92 gives v = 0.361 and
  // comes out as about 0.107.
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// A full-screen triangle in the design colour; the scissor rectangle cuts the design out of it.
std::string designShader(WGPUTextureFormat format) {
  // Each channel lies in 0 to 1 and prints as 11 characters, so the text has a fixed length that
  // fits; snprintf would cut a longer shader short.
  char text[512];
  std::snprintf(text, sizeof(text), R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  let p = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
  return vec4f(p[i], 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4f { return vec4f(%.9f, %.9f, %.9f, 1.0); }
)",
                channel(EditorScene::kDesign[0], format), channel(EditorScene::kDesign[1], format),
                channel(EditorScene::kDesign[2], format));
  return text;
}

}  // namespace

// The pointer is kept but not owned, and render needs only static members of Editor, so a null
// editor still draws.
EditorScene::EditorScene(Editor* editor) : editor_(editor) {}

EditorScene::~EditorScene() { releasePipeline(); }

void EditorScene::setSize(float width, float height) {
  canvasWidth_ = width;
  canvasHeight_ = height;
}

void EditorScene::initialize(const tarn::RenderContext& context) {
  context_ = context;
  // Lets initialize run again, for a new device or format, without leaking the earlier pipeline.
  releasePipeline();
  const std::string wgsl = designShader(context.format);
  WGPUShaderSourceWGSL source = WGPU_SHADER_SOURCE_WGSL_INIT;
  // The source only views wgsl, so the string has to live until the module is created.
  source.code = tarn::toView(wgsl);
  WGPUShaderModuleDescriptor moduleDesc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
  moduleDesc.nextInChain = &source.chain;
  WGPUShaderModule module = wgpuDeviceCreateShaderModule(context.device, &moduleDesc);

  WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
  target.format = context.format;
  WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
  fragment.module = module;
  fragment.entryPoint = tarn::toView("fs");
  fragment.targetCount = 1;
  fragment.targets = &target;
  WGPURenderPipelineDescriptor desc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  desc.vertex.module = module;
  desc.vertex.entryPoint = tarn::toView("vs");
  desc.fragment = &fragment;
  pipeline_ = wgpuDeviceCreateRenderPipeline(context.device, &desc);
  // The pipeline holds what it needs of the module, so this reference can go whether or not
  // creation succeeded.
  tarn::release(module);
  status = pipeline_ ? tarn::RenderStatus::Ready : tarn::RenderStatus::Failed;
  if (!pipeline_) error = "the editor's pipeline could not be made";
}

void EditorScene::resize(uint32_t width, uint32_t height) {
  // At least 1, because render divides by this size when no canvas size is set.
  width_ = std::max(width, 1u);
  height_ = std::max(height, 1u);
}

bool EditorScene::releaseDevice() {
  releasePipeline();
  context_ = {};
  status = tarn::RenderStatus::Waiting;
  return true;
}

void EditorScene::releasePipeline() { tarn::release(pipeline_); }

void EditorScene::render(WGPUCommandEncoder encoder, WGPUTextureView view) {
  const WGPUTextureFormat format = context_.format;
  WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  attachment.view = view;
  attachment.loadOp = WGPULoadOp_Clear;
  attachment.storeOp = WGPUStoreOp_Store;
  attachment.clearValue = {channel(kBackground[0], format), channel(kBackground[1], format),
                           channel(kBackground[2], format), 1.0};
  WGPURenderPassDescriptor passDesc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  passDesc.colorAttachmentCount = 1;
  passDesc.colorAttachments = &attachment;
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &passDesc);

  // The design as the editor places it on the canvas, in output pixels.
  const float canvasWidth = canvasWidth_ > 0 ? canvasWidth_ : float(width_);
  const float canvasHeight = canvasHeight_ > 0 ? canvasHeight_ : float(height_);
  const Editor::Fit fit = Editor::fitView(canvasWidth, canvasHeight);
  // Output pixels per canvas unit: 1412 pixels over 706 units give 2.
  const float perUnitX = float(width_) / canvasWidth, perUnitY = float(height_) / canvasHeight;
  const auto edge = [](float v, uint32_t limit) {
    // Clamped before the cast, since a negative edge would wrap to a huge value and WebGPU rejects
    // a scissor rectangle reaching outside the attachment. With a limit of 1412, -3 becomes 0 and
    // 1412.6 becomes 1412.
    return uint32_t(std::clamp(std::lround(v), 0l, long(limit)));
  };
  const uint32_t x0 = edge(fit.x * perUnitX, width_), y0 = edge(fit.y * perUnitY, height_);
  const uint32_t x1 = edge((fit.x + Editor::kDesignWidth * fit.scale) * perUnitX, width_);
  const uint32_t y1 = edge((fit.y + Editor::kDesignHeight * fit.scale) * perUnitY, height_);
  // Without a pipeline or with an empty rectangle, the pass still clears, leaving just the
  // background.
  if (pipeline_ && x1 > x0 && y1 > y0) {
    wgpuRenderPassEncoderSetScissorRect(pass, x0, y0, x1 - x0, y1 - y0);
    wgpuRenderPassEncoderSetPipeline(pass, pipeline_);
    // No vertex buffer is bound; the shader picks its three corners by vertex index.
    wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
  }
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);
}

}  // namespace editor
