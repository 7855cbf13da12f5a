/*
 * Times texture packing on a WebGPU device that is set up once and shared by every caller in the
 * process. Construction goes from instance to adapter to device to renderer and stops at the first
 * step that yields nothing, leaving the later handles null. Packing uses the renderer without
 * checking it, so ready() must have returned true first. Each run uploads a fresh model, calls
 * pack until it reports no more work, then drops the model while the stage stays for the next run.
 */
#pragma once
// A device with BC texture compression and a model renderer that packs (budget per call given by
// the caller), for timing ModelRenderer::pack on a model whose one texture layer is a picture.

#include <webgpu/webgpu.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "tarn/model_renderer.h"
#include "tests/renderer/gpu_draw.h"

namespace bc7bench {

class PackStage {
 public:
  static PackStage& get() {
    static PackStage stage;
    return stage;
  }
  // The renderer stays null when the constructor returned early, so that test has to come before
  // the call through it.
  bool ready() const { return renderer_ != nullptr && renderer_->usesBc7(); }

  struct Times {
    double slowest = 0.0;  // seconds, of the calls that only encode
    double mean = 0.0;
    double finish = 0.0;  // the call that finishes: last rows, BC7 textures, upload, swap
    int calls = 0;
  };

  // Uploads a one-layer model of `rgba` (side x side) and packs it with `budget` a call.
  Times packAll(const std::vector<uint8_t>& rgba, uint32_t side, uint32_t budget) {
    tarn::Model model;
    // One triangle of default vertices is the whole geometry; the texture layer is what gets
    // packed.
    model.vertices.resize(3);
    model.indices = {0, 1, 2};
    model.textureSize = side;
    model.textureLayers = 1;
    model.texels = rgba;
    uint64_t bytes = 0;
    std::unique_ptr<tarn::GpuModel> uploaded = renderer_->upload(model, bytes);
    Times times;
    double sum = 0.0;
    // The call that returns false is kept apart from the others. Calls of 2, 4 and 9 ms give
    // slowest 4, mean (2 + 4) / 2 = 3, finish 9 and calls 3.
    for (;;) {
      const auto start = std::chrono::steady_clock::now();
      const bool more = renderer_->pack(budget);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      times.calls += 1;
      if (!more) {
        times.finish = seconds;
        break;
      }
      times.slowest = std::max(times.slowest, seconds);
      sum += seconds;
    }
    // When the first call already finishes, no call only encoded: mean and slowest are both 0 and
    // the division by zero is avoided.
    times.mean = times.calls > 1 ? sum / (times.calls - 1) : 0.0;
    uploaded.reset();
    wgpuInstanceProcessEvents(instance_);
    return times;
  }

  ~PackStage() {
    // Members are destroyed only after this body has run, so the renderer is reset by hand while
    // its device still exists.
    renderer_.reset();
    if (device_ != nullptr) {
      wgpuDeviceDestroy(device_);
      wgpuDeviceRelease(device_);
    }
    if (adapter_ != nullptr) wgpuAdapterRelease(adapter_);
    if (instance_ != nullptr) wgpuInstanceRelease(instance_);
  }

 private:
  PackStage() {
    instance_ = wgpuCreateInstance(nullptr);
    // Counts callbacks across both requests: 1 once the adapter request has answered, 2 once the
    // device request has.
    int answers = 0;
    WGPURequestAdapterCallbackInfo adapterInfo = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
    adapterInfo.mode = WGPUCallbackMode_AllowProcessEvents;
    adapterInfo.callback = [](WGPURequestAdapterStatus, WGPUAdapter adapter, WGPUStringView,
                              void* self, void* count) {
      static_cast<PackStage*>(self)->adapter_ = adapter;
      *static_cast<int*>(count) += 1;
    };
    adapterInfo.userdata1 = this;
    adapterInfo.userdata2 = &answers;
    wgpuInstanceRequestAdapter(instance_, nullptr, adapterInfo);
    // A failed request also raises the count but delivers a null handle, so both are tested.
    if (!tarn::test::pumpUntil(instance_, [&] { return answers == 1; }) || adapter_ == nullptr ||
        !wgpuAdapterHasFeature(adapter_, WGPUFeatureName_TextureCompressionBC)) {
      return;
    }
    WGPURequestDeviceCallbackInfo deviceInfo = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
    deviceInfo.mode = WGPUCallbackMode_AllowProcessEvents;
    deviceInfo.callback = [](WGPURequestDeviceStatus, WGPUDevice device, WGPUStringView,
                             void* self, void* count) {
      static_cast<PackStage*>(self)->device_ = device;
      *static_cast<int*>(count) += 1;
    };
    deviceInfo.userdata1 = this;
    deviceInfo.userdata2 = &answers;
    const WGPUFeatureName bc = WGPUFeatureName_TextureCompressionBC;
    WGPUDeviceDescriptor desc = WGPU_DEVICE_DESCRIPTOR_INIT;
    // WebGPU enables an optional feature only if the device is created with it; adapter support
    // alone is not enough, and requesting an unsupported one fails.
    desc.requiredFeatureCount = 1;
    desc.requiredFeatures = &bc;
    wgpuAdapterRequestDevice(adapter_, &desc, deviceInfo);
    if (!tarn::test::pumpUntil(instance_, [&] { return answers == 2; }) || device_ == nullptr) {
      return;
    }
    tarn::ModelRendererOptions options;
    options.packBudget = 1024;
    options.shadowSize = 16;
    options.probeSize = 16;
    // Packing draws nothing: no render pipelines.
    options.renderMaker = [](WGPURenderPipeline&, const WGPURenderPipelineDescriptor&) {};
    renderer_ = std::make_unique<tarn::ModelRenderer>(device_, WGPUTextureFormat_RGBA8UnormSrgb,
                                                      1, options);
  }

  WGPUInstance instance_ = nullptr;
  WGPUAdapter adapter_ = nullptr;
  WGPUDevice device_ = nullptr;
  std::unique_ptr<tarn::ModelRenderer> renderer_;
};

}  // namespace bc7bench
