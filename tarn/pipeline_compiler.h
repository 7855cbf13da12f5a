#pragma once
// Creates a set of render and compute pipelines asynchronously and publishes the whole set at
// once: no target handle changes until every member has compiled, and a set with any failure is
// thrown away whole, leaving the targets on the pipelines they held. Each set is a generation;
// begin() makes every answer of an older generation stale.
//
//   PipelineCompiler compiler(device, [&] { ready = true; }, [&](std::string_view m) { ... });
//   compiler.begin();
//   compiler.create(scenePipeline, sceneDesc);   // scenePipeline must stay put until published
//   compiler.create(blurPipeline, blurDesc);
//   compiler.end();
//   ... answers arrive inside wgpuInstanceProcessEvents ...
//
// Main thread only. The answers reach the compiler through a shared callback state whose back
// pointer cancel() and the destructor cut, so late answers only release their pipeline.
//
// Given a device thread (tarn/gpu_thread.h) on a device made for use from several threads, the
// pipelines compile there: the calling thread only hands the descriptors to Dawn, and the answers
// arrive in the thread's drain (Renderer::poll) instead of wgpuInstanceProcessEvents.

#include <webgpu/webgpu.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "tarn/gpu_thread.h"

namespace tarn {

class PipelineCompiler {
 public:
  struct CallbackState {
    PipelineCompiler* compiler = nullptr;
  };

  // Both functions must be non-empty. The device and the thread are not owned; the thread, when
  // given, must outlive the compiler.
  PipelineCompiler(WGPUDevice device, std::function<void()> onReady,
                   std::function<void(std::string_view)> onFailure, GpuThread* thread = nullptr);
  ~PipelineCompiler();
  PipelineCompiler(const PipelineCompiler&) = delete;
  PipelineCompiler& operator=(const PipelineCompiler&) = delete;

  // Starts a generation. Pipelines an older, unfinished generation staged are released here, so
  // they can never be published with this one.
  void begin();
  void create(WGPURenderPipeline& target, const WGPURenderPipelineDescriptor& descriptor);
  void create(WGPUComputePipeline& target, const WGPUComputePipelineDescriptor& descriptor);
  // No more requests for this generation; publishes now when every answer is already in.
  void end();
  // Stops for good: no callback runs afterwards and arriving pipelines are released.
  void cancel();
  // Releases the staged pipelines; nothing else changes.
  void discard();

  uint32_t generation() const { return generation_; }
  uint32_t pending() const { return pending_; }
  bool building() const { return building_; }
  bool failed() const { return failed_; }

 private:
  template <typename Pipeline>
  static void answer(bool ok, Pipeline pipeline, std::string_view message, void* request);
  bool settle(uint32_t generation, bool ok, std::string_view message);
  void stage(WGPURenderPipeline* target, WGPURenderPipeline pipeline);
  void stage(WGPUComputePipeline* target, WGPUComputePipeline pipeline);
  void publish();

  template <typename Pipeline>
  static void answerOnThread(WGPUCreatePipelineAsyncStatus status, Pipeline pipeline,
                             WGPUStringView message, void* request, void* outbox);

  std::shared_ptr<CallbackState> callbackState_;
  WGPUDevice device_;
  GpuThread* thread_;
  std::function<void()> onReady_;
  std::function<void(std::string_view)> onFailure_;
  std::vector<std::pair<WGPURenderPipeline*, WGPURenderPipeline>> stagedRender_;
  std::vector<std::pair<WGPUComputePipeline*, WGPUComputePipeline>> stagedCompute_;
  uint32_t pending_ = 0;     // requests of this generation not yet answered
  uint32_t generation_ = 0;  // 0 before the first begin
  bool building_ = false;    // between begin and end
  bool failed_ = false;      // a request of this generation failed
};

}  // namespace tarn
