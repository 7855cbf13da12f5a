/*
 * Builds rounds of WebGPU render and compute pipelines asynchronously and swaps a round into the
 * callers' handles together, only after all its requests have succeeded. A round runs from begin()
 * through the create() calls to end(). Answers come back through answer(), either straight from
 * the WebGPU callback or relayed through the GpuThread outbox, and settle() decides whether each
 * one still counts. Accepted pipelines wait in the staged lists until publish(), so the old
 * handles stay in use during a round and after a failed one.
 */
#include "tarn/pipeline_compiler.h"

#include <string>

#include "tarn/gpu.h"

namespace tarn {

namespace {

// One per requested pipeline; freed by its answer.
template <typename Pipeline>
struct Request {
  // Keeps the shared state alive past the compiler, so a late answer can still read the null
  // pointer that cancel() leaves.
  std::shared_ptr<PipelineCompiler::CallbackState> state;
  // Written only by publish(), so the handle must stay at this address until the round ends or is
  // dropped.
  Pipeline* target;
  uint32_t generation;
};

using OutboxPtr = std::shared_ptr<GpuThread::Outbox>;

}  // namespace

PipelineCompiler::PipelineCompiler(WGPUDevice device, std::function<void()> onReady,
                                   std::function<void(std::string_view)> onFailure,
                                   GpuThread* thread)
    : callbackState_(std::make_shared<CallbackState>(CallbackState{this})),
      device_(device),
      thread_(thread),
      onReady_(std::move(onReady)),
      onFailure_(std::move(onFailure)) {}

PipelineCompiler::~PipelineCompiler() { cancel(); }

void PipelineCompiler::begin() {
  discard();
  pending_ = 0;
  // Answers to earlier rounds carry the old number, so settle() rejects them before they can lower
  // the new round's count.
  generation_ += 1;
  building_ = true;
  failed_ = false;
}

template <typename Pipeline>
void PipelineCompiler::answer(bool ok, Pipeline pipeline, std::string_view message, void* request) {
  std::unique_ptr<Request<Pipeline>> owned(static_cast<Request<Pipeline>*>(request));
  PipelineCompiler* compiler = owned->state->compiler;
  // The null test has to come first, since settle() runs on the compiler itself. A rejected
  // pipeline is still owned here and must be released.
  if (compiler == nullptr || !compiler->settle(owned->generation, ok, message)) {
    release(pipeline);
    return;
  }
  compiler->stage(owned->target, pipeline);
  // With two requests, the first may be answered before the second is made, taking the count from
  // 1 to 0; building_ holds back publishing until end().
  if (!compiler->building_ && compiler->pending_ == 0) compiler->publish();
}

// On the device thread, inside the wait for the request (or, for a request the thread never
// waited for, when the instance goes): the answer is taken on the main thread.
template <typename Pipeline>
void PipelineCompiler::answerOnThread(WGPUCreatePipelineAsyncStatus status, Pipeline pipeline,
                                      WGPUStringView message, void* request, void* outbox) {
  const std::unique_ptr<OutboxPtr> box(static_cast<OutboxPtr*>(outbox));
  const bool ok = status == WGPUCreatePipelineAsyncStatus_Success;
  // The message is copied because its view is valid only during the callback, while the answer
  // runs later.
  const bool sent = (*box)->send([ok, pipeline, text = std::string(fromView(message)), request] {
    answer(ok, pipeline, text, request);
  });
  // When the outbox refuses the message, answer() will not run, so the request and the pipeline
  // are freed here.
  if (!sent) {
    delete static_cast<Request<Pipeline>*>(request);
    Pipeline unused = pipeline;
    release(unused);
  }
}

void PipelineCompiler::create(WGPURenderPipeline& target,
                              const WGPURenderPipelineDescriptor& descriptor) {
  if (callbackState_->compiler == nullptr) return;
  // Counted before the request goes out, so that its answer finds it already in the count.
  pending_ += 1;
  if (thread_ != nullptr) {
    WGPUCreateRenderPipelineAsyncCallbackInfo info =
        WGPU_CREATE_RENDER_PIPELINE_ASYNC_CALLBACK_INFO_INIT;
    info.mode = WGPUCallbackMode_WaitAnyOnly;
    info.callback = &answerOnThread<WGPURenderPipeline>;
    info.userdata1 = new Request<WGPURenderPipeline>{callbackState_, &target, generation_};
    // Each request holds its own reference to the outbox, which answerOnThread() drops when it
    // returns.
    info.userdata2 = new OutboxPtr(thread_->outbox());
    thread_->await(wgpuDeviceCreateRenderPipelineAsync(device_, &descriptor, info));
    return;
  }
  WGPUCreateRenderPipelineAsyncCallbackInfo info =
      WGPU_CREATE_RENDER_PIPELINE_ASYNC_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = [](WGPUCreatePipelineAsyncStatus status, WGPURenderPipeline pipeline,
                     WGPUStringView message, void* request, void*) {
    answer(status == WGPUCreatePipelineAsyncStatus_Success, pipeline, fromView(message), request);
  };
  info.userdata1 = new Request<WGPURenderPipeline>{callbackState_, &target, generation_};
  wgpuDeviceCreateRenderPipelineAsync(device_, &descriptor, info);
}

void PipelineCompiler::create(WGPUComputePipeline& target,
                              const WGPUComputePipelineDescriptor& descriptor) {
  if (callbackState_->compiler == nullptr) return;
  pending_ += 1;
  if (thread_ != nullptr) {
    WGPUCreateComputePipelineAsyncCallbackInfo info =
        WGPU_CREATE_COMPUTE_PIPELINE_ASYNC_CALLBACK_INFO_INIT;
    info.mode = WGPUCallbackMode_WaitAnyOnly;
    info.callback = &answerOnThread<WGPUComputePipeline>;
    info.userdata1 = new Request<WGPUComputePipeline>{callbackState_, &target, generation_};
    info.userdata2 = new OutboxPtr(thread_->outbox());
    thread_->await(wgpuDeviceCreateComputePipelineAsync(device_, &descriptor, info));
    return;
  }
  WGPUCreateComputePipelineAsyncCallbackInfo info =
      WGPU_CREATE_COMPUTE_PIPELINE_ASYNC_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = [](WGPUCreatePipelineAsyncStatus status, WGPUComputePipeline pipeline,
                     WGPUStringView message, void* request, void*) {
    answer(status == WGPUCreatePipelineAsyncStatus_Success, pipeline, fromView(message), request);
  };
  info.userdata1 = new Request<WGPUComputePipeline>{callbackState_, &target, generation_};
  wgpuDeviceCreateComputePipelineAsync(device_, &descriptor, info);
}

void PipelineCompiler::end() {
  building_ = false;
  // Covers a round whose answers all came before this call, and one with no requests; onReady_
  // then runs inside end().
  if (callbackState_->compiler != nullptr && pending_ == 0 && !failed_) publish();
}

bool PipelineCompiler::settle(uint32_t generation, bool ok, std::string_view message) {
  if (generation != generation_) return false;
  pending_ -= 1;
  // After the first failure, later answers of the round only lower the count, so onFailure_ runs
  // once per round.
  if (ok || failed_) return ok && !failed_;
  failed_ = true;
  discard();
  onFailure_(message);
  return false;
}

void PipelineCompiler::stage(WGPURenderPipeline* target, WGPURenderPipeline pipeline) {
  stagedRender_.emplace_back(target, pipeline);
}

void PipelineCompiler::stage(WGPUComputePipeline* target, WGPUComputePipeline pipeline) {
  stagedCompute_.emplace_back(target, pipeline);
}

void PipelineCompiler::publish() {
  for (auto& [target, pipeline] : stagedRender_) {
    release(*target);
    *target = pipeline;
  }
  stagedRender_.clear();
  for (auto& [target, pipeline] : stagedCompute_) {
    release(*target);
    *target = pipeline;
  }
  stagedCompute_.clear();
  onReady_();
}

void PipelineCompiler::discard() {
  for (auto& staged : stagedRender_) release(staged.second);
  stagedRender_.clear();
  for (auto& staged : stagedCompute_) release(staged.second);
  stagedCompute_.clear();
}

void PipelineCompiler::cancel() {
  // Nothing here sets this pointer again, so create() does nothing after a cancel, even following
  // a new begin().
  callbackState_->compiler = nullptr;
  pending_ = 0;
  building_ = false;
  failed_ = false;
  discard();
}

}  // namespace tarn
