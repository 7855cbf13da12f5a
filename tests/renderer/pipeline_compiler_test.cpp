// The pipeline compiler on a real device: a generation is published whole or not at all, and
// answers of older generations or after cancel touch nothing.
#include "tarn/pipeline_compiler.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tests/renderer/gpu_support.h"

namespace {

using tarn::PipelineCompiler;
using tarn::test::pumpUntil;

constexpr const char* kGood = R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  return vec4f(f32(i), 0.0, 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4f { return vec4f(1.0); }
@compute @workgroup_size(1) fn cs() {}
)";

// Parses, but the fragment entry point names a function that does not exist.
constexpr const char* kBadEntry = "fs_missing";
// Does not parse at all.
constexpr const char* kBadWgsl = "@vertex fn vs( -> {";

// Descriptors that stay valid for the duration of a create call.
struct Pipelines {
  explicit Pipelines(tarn::test::Gpu& gpu) : gpu(gpu) {
    good = gpu.module(kGood);
    broken = gpu.module(kBadWgsl);
  }
  ~Pipelines() {
    wgpuShaderModuleRelease(good);
    wgpuShaderModuleRelease(broken);
  }
  void render(PipelineCompiler& compiler, WGPURenderPipeline& target, WGPUShaderModule module,
              const char* fragmentEntry = "fs") {
    WGPUFragmentState fragment;
    WGPUColorTargetState color;
    WGPURenderPipelineDescriptor desc = tarn::test::pipelineDesc(
        module, "vs", fragmentEntry, WGPUTextureFormat_RGBA8Unorm, fragment, color);
    compiler.create(target, desc);
  }
  void compute(PipelineCompiler& compiler, WGPUComputePipeline& target) {
    WGPUComputePipelineDescriptor desc = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
    desc.compute.module = good;
    desc.compute.entryPoint = tarn::toView("cs");
    compiler.create(target, desc);
  }
  tarn::test::Gpu& gpu;
  WGPUShaderModule good, broken;
};

struct Calls {
  int ready = 0;
  int failures = 0;
  std::string message;
};

std::unique_ptr<PipelineCompiler> makeCompiler(tarn::test::Gpu& gpu, Calls& calls,
                                               tarn::GpuThread* thread = nullptr) {
  return std::make_unique<PipelineCompiler>(
      gpu.device, [&calls] { calls.ready += 1; },
      [&calls](std::string_view message) {
        calls.failures += 1;
        calls.message = std::string(message);
      },
      thread);
}

// The uncaptured errors of deliberately broken shaders are expected here; keep them out of the log.
void silence(WGPUDevice device) { wgpuDevicePushErrorScope(device, WGPUErrorFilter_Validation); }

TEST(PipelineCompiler, AGenerationIsPublishedWholeAtEnd) {
  tarn::test::Gpu gpu;
  ASSERT_NE(gpu.device, nullptr);
  Pipelines make(gpu);
  Calls calls;
  auto compiler = makeCompiler(gpu, calls);
  WGPURenderPipeline a = nullptr, b = nullptr;
  WGPUComputePipeline c = nullptr;

  compiler->begin();
  make.render(*compiler, a, make.good);
  make.render(*compiler, b, make.good);
  make.compute(*compiler, c);
  // Every answer arrives before end: nothing reaches the targets yet.
  ASSERT_TRUE(pumpUntil(gpu.instance, [&] { return compiler->pending() == 0; }));
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(calls.ready, 0);
  compiler->end();
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(calls.ready, 1);

  // A second generation answered after end replaces the handles once every member is in.
  WGPURenderPipeline oldA = a;
  compiler->begin();
  make.render(*compiler, a, make.good);
  make.render(*compiler, b, make.good);
  compiler->end();
  EXPECT_EQ(a, oldA);
  ASSERT_TRUE(pumpUntil(gpu.instance, [&] { return calls.ready == 2; }));
  EXPECT_NE(a, oldA);
  EXPECT_EQ(calls.failures, 0);

  // An empty generation publishes at once.
  compiler->begin();
  compiler->end();
  EXPECT_EQ(calls.ready, 3);

  compiler.reset();
  wgpuRenderPipelineRelease(a);
  wgpuRenderPipelineRelease(b);
  wgpuComputePipelineRelease(c);
}

TEST(PipelineCompiler, OneBadMemberDiscardsTheWholeSetAndKeepsTheOldHandles) {
  tarn::test::Gpu gpu;
  ASSERT_NE(gpu.device, nullptr);
  silence(gpu.device);
  Pipelines make(gpu);
  Calls calls;
  auto compiler = makeCompiler(gpu, calls);
  WGPURenderPipeline a = nullptr, b = nullptr, c = nullptr;
  compiler->begin();
  make.render(*compiler, a, make.good);
  make.render(*compiler, b, make.good);
  make.render(*compiler, c, make.good);
  compiler->end();
  ASSERT_TRUE(pumpUntil(gpu.instance, [&] { return calls.ready == 1; }));
  WGPURenderPipeline oldA = a, oldB = b, oldC = c;

  struct Case {
    const char* what;
    bool brokenModule;
  };
  for (Case bad : {Case{"WGSL that does not parse", true}, Case{"a missing entry point", false}}) {
    SCOPED_TRACE(bad.what);
    int failuresBefore = calls.failures;
    compiler->begin();
    make.render(*compiler, a, make.good);
    if (bad.brokenModule) {
      make.render(*compiler, b, make.broken);
    } else {
      make.render(*compiler, b, make.good, kBadEntry);
    }
    make.render(*compiler, c, make.good);
    compiler->end();
    ASSERT_TRUE(pumpUntil(gpu.instance, [&] { return compiler->pending() == 0; }));
    EXPECT_EQ(calls.failures, failuresBefore + 1) << "only the first failure is reported";
    EXPECT_FALSE(calls.message.empty());
    EXPECT_TRUE(compiler->failed());
    EXPECT_EQ(a, oldA);
    EXPECT_EQ(b, oldB);
    EXPECT_EQ(c, oldC);
  }
  EXPECT_EQ(calls.ready, 1);

  compiler.reset();
  for (WGPURenderPipeline p : {a, b, c}) wgpuRenderPipelineRelease(p);
}

TEST(PipelineCompiler, StaleAndCancelledAnswersChangeNothing) {
  tarn::test::Gpu gpu;
  ASSERT_NE(gpu.device, nullptr);
  Pipelines make(gpu);
  Calls calls;
  auto compiler = makeCompiler(gpu, calls);
  WGPURenderPipeline first = nullptr, second = nullptr;

  // Generation 1 is still answering when generation 2 begins: its answers are stale.
  compiler->begin();
  make.render(*compiler, first, make.good);
  compiler->begin();
  EXPECT_EQ(compiler->pending(), 0u);
  make.render(*compiler, second, make.good);
  compiler->end();
  ASSERT_TRUE(pumpUntil(gpu.instance, [&] { return calls.ready == 1; }));
  // Let any late answer of generation 1 arrive too.
  for (int i = 0; i < 20; ++i) wgpuInstanceProcessEvents(gpu.instance);
  EXPECT_EQ(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(compiler->pending(), 0u);

  // Generation 3 staged everything but never ended; generation 4 must not publish its pipelines.
  WGPURenderPipeline abandoned = nullptr;
  compiler->begin();
  make.render(*compiler, abandoned, make.good);
  ASSERT_TRUE(pumpUntil(gpu.instance, [&] { return compiler->pending() == 0; }));
  compiler->begin();
  compiler->end();
  EXPECT_EQ(calls.ready, 2);
  EXPECT_EQ(abandoned, nullptr);

  // Cancelled with a request outstanding: no callback afterwards, create does nothing.
  WGPURenderPipeline late = nullptr;
  compiler->begin();
  make.render(*compiler, late, make.good);
  compiler->cancel();
  make.render(*compiler, late, make.good);
  EXPECT_EQ(compiler->pending(), 0u);
  compiler->end();
  for (int i = 0; i < 50; ++i) wgpuInstanceProcessEvents(gpu.instance);
  EXPECT_EQ(late, nullptr);
  EXPECT_EQ(calls.ready, 2);
  EXPECT_EQ(calls.failures, 0);

  // Destroyed with a request outstanding: the answer finds no compiler.
  compiler->begin();
  compiler.reset();
  auto other = makeCompiler(gpu, calls);
  other->begin();
  make.render(*other, late, make.good);
  other.reset();
  for (int i = 0; i < 50; ++i) wgpuInstanceProcessEvents(gpu.instance);
  EXPECT_EQ(late, nullptr);
  EXPECT_EQ(calls.ready, 2);

  wgpuRenderPipelineRelease(second);
}

// On a device thread the pipelines compile there and the answers come in its drain, on the
// calling thread: a set is still published whole, a failed one thrown away whole, and requests
// left behind by a cancelled compiler or a thread that has gone release their pipelines.
TEST(PipelineCompiler, OnADeviceThreadAnswersComeInTheDrain) {
  tarn::test::Gpu gpu({WGPUFeatureName_ImplicitDeviceSynchronization});
  ASSERT_NE(gpu.device, nullptr);
  ASSERT_EQ(gpu.features.size(), 1u) << "the device cannot be used from two threads";
  silence(gpu.device);
  Pipelines make(gpu);
  Calls calls;
  auto thread = std::make_unique<tarn::GpuThread>(gpu.instance);
  const std::thread::id here = std::this_thread::get_id();
  std::thread::id readyOn;
  auto drainUntil = [&](const std::function<bool()>& done) {
    return pumpUntil(gpu.instance, [&] {
      thread->drain();
      return done();
    });
  };

  WGPURenderPipeline a = nullptr, b = nullptr;
  WGPUComputePipeline c = nullptr;
  auto compiler = std::make_unique<PipelineCompiler>(
      gpu.device,
      [&] {
        calls.ready += 1;
        readyOn = std::this_thread::get_id();
      },
      [&](std::string_view message) {
        calls.failures += 1;
        calls.message = std::string(message);
      },
      thread.get());
  compiler->begin();
  make.render(*compiler, a, make.good);
  make.render(*compiler, b, make.good);
  make.compute(*compiler, c);
  compiler->end();
  ASSERT_TRUE(drainUntil([&] { return calls.ready == 1; }));
  EXPECT_EQ(readyOn, here);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_NE(c, nullptr);

  WGPURenderPipeline oldA = a, oldB = b;
  compiler->begin();
  make.render(*compiler, a, make.good);
  make.render(*compiler, b, make.good, kBadEntry);
  compiler->end();
  ASSERT_TRUE(drainUntil([&] { return compiler->pending() == 0; }));
  EXPECT_EQ(calls.failures, 1);
  EXPECT_FALSE(calls.message.empty());
  EXPECT_EQ(a, oldA);
  EXPECT_EQ(b, oldB);

  // Cancelled with requests on their way, then the thread gone with more: nothing is called.
  WGPURenderPipeline late = nullptr;
  compiler->begin();
  make.render(*compiler, late, make.good);
  compiler->cancel();
  compiler.reset();
  auto other = makeCompiler(gpu, calls, thread.get());
  other->begin();
  make.render(*other, late, make.good);
  make.render(*other, late, make.good);
  other.reset();
  thread.reset();
  for (int i = 0; i < 20; ++i) wgpuInstanceProcessEvents(gpu.instance);
  EXPECT_EQ(late, nullptr);
  EXPECT_EQ(calls.ready, 1);
  EXPECT_EQ(calls.failures, 1);

  for (WGPURenderPipeline p : {a, b}) wgpuRenderPipelineRelease(p);
  wgpuComputePipelineRelease(c);
}

}  // namespace
