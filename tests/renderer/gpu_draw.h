#pragma once
// GPU helpers shared by the renderer tests and benchmarks (no test framework here): bounded pumping
// of an instance's events, shader modules and one-target pipelines from WGSL text, and one pass
// that clears and draws three vertices. Every wait is bounded, so a stuck GPU answer ends a run
// instead of hanging it.

#include <webgpu/webgpu.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

#include "tarn/gpu.h"
#include "tarn/renderer.h"

namespace tarn::test {

constexpr auto kWait = std::chrono::seconds(60);

// Pumps `instance` (and, when `renderer` is given, takes its device thread's answers and draws a
// frame each turn) until `done`.
inline bool pumpUntil(WGPUInstance instance, const std::function<bool()>& done,
                      Renderer* renderer = nullptr) {
  auto until = std::chrono::steady_clock::now() + kWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    wgpuInstanceProcessEvents(instance);
    if (renderer != nullptr) {
      renderer->poll();
      renderer->frame(1.0f / 60.0f);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Pumps `instance` until the work submitted to `queue` so far has finished.
inline bool finishQueue(WGPUInstance instance, WGPUQueue queue) {
  bool done = false;
  WGPUQueueWorkDoneCallbackInfo info = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* flag, void*) {
    *static_cast<bool*>(flag) = true;
  };
  info.userdata1 = &done;
  wgpuQueueOnSubmittedWorkDone(queue, info);
  return pumpUntil(instance, [&] { return done; });
}

inline bool drawUntil(Renderer& renderer, const std::function<bool()>& done) {
  return pumpUntil(renderer.instance(), done, &renderer);
}

inline WGPUShaderModule makeModule(WGPUDevice device, std::string_view wgsl) {
  WGPUShaderSourceWGSL source = WGPU_SHADER_SOURCE_WGSL_INIT;
  source.code = toView(wgsl);
  WGPUShaderModuleDescriptor desc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
  desc.nextInChain = &source.chain;
  return wgpuDeviceCreateShaderModule(device, &desc);
}

// A render pipeline descriptor for one colour target; the caller keeps `fragment` and `target`.
inline WGPURenderPipelineDescriptor pipelineDesc(WGPUShaderModule module, const char* vertexEntry,
                                                 const char* fragmentEntry,
                                                 WGPUTextureFormat format,
                                                 WGPUFragmentState& fragment,
                                                 WGPUColorTargetState& target) {
  target = WGPU_COLOR_TARGET_STATE_INIT;
  target.format = format;
  fragment = WGPU_FRAGMENT_STATE_INIT;
  fragment.module = module;
  fragment.entryPoint = toView(fragmentEntry);
  fragment.targetCount = 1;
  fragment.targets = &target;
  WGPURenderPipelineDescriptor desc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  desc.vertex.module = module;
  desc.vertex.entryPoint = toView(vertexEntry);
  desc.fragment = &fragment;
  return desc;
}

// One pass: clear to `clear`, then three vertices of `pipeline`, cut by `scissor` when given.
struct Scissor {
  uint32_t x, y, w, h;
};
inline void drawPass(WGPUCommandEncoder encoder, WGPUTextureView view, WGPURenderPipeline pipeline,
                     WGPUColor clear, std::optional<Scissor> scissor = std::nullopt) {
  WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  attachment.view = view;
  attachment.loadOp = WGPULoadOp_Clear;
  attachment.storeOp = WGPUStoreOp_Store;
  attachment.clearValue = clear;
  WGPURenderPassDescriptor passDesc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  passDesc.colorAttachmentCount = 1;
  passDesc.colorAttachments = &attachment;
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &passDesc);
  if (scissor)
    wgpuRenderPassEncoderSetScissorRect(pass, scissor->x, scissor->y, scissor->w, scissor->h);
  wgpuRenderPassEncoderSetPipeline(pass, pipeline);
  wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);
}

// A render pipeline for one colour target of `format`, from WGSL text; null when the text or an
// entry point is faulty (the device reports why).
inline WGPURenderPipeline makePipeline(WGPUDevice device, std::string_view wgsl,
                                       const char* vertexEntry, const char* fragmentEntry,
                                       WGPUTextureFormat format) {
  WGPUShaderModule module = makeModule(device, wgsl);
  WGPUFragmentState fragment;
  WGPUColorTargetState target;
  WGPURenderPipelineDescriptor desc =
      pipelineDesc(module, vertexEntry, fragmentEntry, format, fragment, target);
  WGPURenderPipeline pipeline = wgpuDeviceCreateRenderPipeline(device, &desc);
  wgpuShaderModuleRelease(module);
  return pipeline;
}

}  // namespace tarn::test
