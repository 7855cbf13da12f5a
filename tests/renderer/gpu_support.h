#pragma once
// Shared by the GPU tests: a plain device for the parts that need no renderer, frame capture
// through the renderer, and a scene that draws known shapes. The drawing and pumping helpers they
// share with the benchmarks are in gpu_draw.h. Every wait here is bounded so a stuck GPU answer
// fails a test instead of hanging the run.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tarn/gpu.h"
#include "tarn/log.h"
#include "tarn/renderer.h"
#include "tests/renderer/gpu_draw.h"

namespace tarn::test {

// A device without a renderer, for the pool, the pipeline compiler and the model renderer. It asks
// for those of `features` the adapter offers, and keeps every error the device reports that no
// error scope caught (validation, out of memory) in `errors`, in order.
struct Gpu {
  WGPUInstance instance = nullptr;
  WGPUAdapter adapter = nullptr;
  WGPUDevice device = nullptr;
  int answers = 0;
  std::vector<WGPUFeatureName> features;  // those granted
  std::vector<std::string> errors;

  explicit Gpu(std::vector<WGPUFeatureName> wanted = {}) {
    instance = wgpuCreateInstance(nullptr);
    WGPURequestAdapterCallbackInfo adapterInfo = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
    adapterInfo.mode = WGPUCallbackMode_AllowProcessEvents;
    adapterInfo.callback = [](WGPURequestAdapterStatus, WGPUAdapter adapter, WGPUStringView,
                              void* self, void*) {
      static_cast<Gpu*>(self)->adapter = adapter;
      static_cast<Gpu*>(self)->answers += 1;
    };
    adapterInfo.userdata1 = this;
    wgpuInstanceRequestAdapter(instance, nullptr, adapterInfo);
    if (!pumpUntil(instance, [&] { return answers == 1; }) || adapter == nullptr) return;
    WGPURequestDeviceCallbackInfo deviceInfo = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
    deviceInfo.mode = WGPUCallbackMode_AllowProcessEvents;
    deviceInfo.callback = [](WGPURequestDeviceStatus, WGPUDevice device, WGPUStringView, void* self,
                             void*) {
      static_cast<Gpu*>(self)->device = device;
      static_cast<Gpu*>(self)->answers += 1;
    };
    deviceInfo.userdata1 = this;
    for (WGPUFeatureName feature : wanted) {
      if (wgpuAdapterHasFeature(adapter, feature)) features.push_back(feature);
    }
    WGPUDeviceDescriptor desc = WGPU_DEVICE_DESCRIPTOR_INIT;
    desc.requiredFeatureCount = features.size();
    desc.requiredFeatures = features.data();
    desc.uncapturedErrorCallbackInfo.callback = [](const WGPUDevice*, WGPUErrorType,
                                                   WGPUStringView message, void* self, void*) {
      static_cast<Gpu*>(self)->errors.emplace_back(fromView(message));
    };
    desc.uncapturedErrorCallbackInfo.userdata1 = this;
    // Timestamps are quantised by default; measurements want the raw values.
    static const char* const kDisabledToggles[] = {"timestamp_quantization"};
    WGPUDawnTogglesDescriptor toggles = WGPU_DAWN_TOGGLES_DESCRIPTOR_INIT;
    toggles.disabledToggleCount = 1;
    toggles.disabledToggles = kDisabledToggles;
    if (std::find(features.begin(), features.end(), WGPUFeatureName_TimestampQuery) !=
        features.end()) {
      desc.nextInChain = &toggles.chain;
    }
    wgpuAdapterRequestDevice(adapter, &desc, deviceInfo);
    pumpUntil(instance, [&] { return answers == 2; });
  }
  ~Gpu() {
    if (device != nullptr) {
      wgpuDeviceDestroy(device);
      wgpuDeviceRelease(device);
    }
    if (adapter != nullptr) wgpuAdapterRelease(adapter);
    wgpuInstanceProcessEvents(instance);
    wgpuInstanceRelease(instance);
  }
  Gpu(const Gpu&) = delete;
  Gpu& operator=(const Gpu&) = delete;

  WGPUShaderModule module(const char* wgsl) const { return makeModule(device, wgsl); }
};

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  std::vector<int> at(uint32_t x, uint32_t y) const {
    const uint8_t* p = rgba.data() + (size_t(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};

// Draws until the renderer has captured one frame.
inline std::optional<Picture> captureFrame(Renderer& renderer) {
  std::optional<Picture> picture;
  bool asked = renderer.capture([&](uint32_t w, uint32_t h, std::vector<uint8_t> bytes) {
    picture = Picture{w, h, std::move(bytes)};
  });
  if (!asked || !drawUntil(renderer, [&] { return picture.has_value(); })) return std::nullopt;
  return picture;
}

// A full-screen triangle in one colour, clipped by the caller's scissor rectangle.
constexpr const char* kFlatShader = R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  let p = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
  return vec4f(p[i], 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4f { return vec4f(1.0, 51.0 / 255.0, 0.0, 1.0); }
)";

// Exact colours in 8 bits, and red differs from blue so a channel swap shows.
constexpr uint8_t kBackground[3] = {0, 102, 255};
constexpr uint8_t kShape[3] = {255, 51, 0};

// The shape is the rectangle from (width/3, height/3) to (2*width/3, 2*height/3), at least one
// pixel, over the background; exact to the pixel because it is cut by the scissor rectangle.
inline Scissor shapeRect(uint32_t width, uint32_t height) {
  uint32_t x = width / 3, y = height / 3;
  return {x, y, std::max(1u, 2 * width / 3 - x), std::max(1u, 2 * height / 3 - y)};
}

// Draws the known picture above and records what the renderer asked of it.
class ShapesScene : public RenderScene {
 public:
  void initialize(const RenderContext& context) override {
    initializedOn = std::this_thread::get_id();
    while (holdInitialize != nullptr && holdInitialize->load()) std::this_thread::yield();
    initializations += 1;
    this->context = context;
    pipeline = makePipeline(context.device, kFlatShader, "vs", "fs", context.format);
    status = readyOnInitialize ? RenderStatus::Ready : RenderStatus::Waiting;
  }
  void initialized() override { afterInitializeOn = std::this_thread::get_id(); }
  bool load(std::span<const std::byte> bytes) override {
    loaded = bytes.size();
    return true;
  }
  void resize(uint32_t w, uint32_t h) override {
    width = w;
    height = h;
  }
  void enter() override { enters += 1; }
  void releaseTargets() override { targetReleases += 1; }
  void leave() override { leaves += 1; }
  bool releaseDevice() override {
    if (!canRelease) return false;
    release(pipeline);
    status = RenderStatus::Waiting;
    return true;
  }
  void update(float) override { updates += 1; }
  void render(WGPUCommandEncoder encoder, WGPUTextureView view) override {
    renders += 1;
    if (outOfMemory) {
      outOfMemory = false;
      wgpuDeviceInjectError(context.device, WGPUErrorType_OutOfMemory, toView("test: no memory"));
    }
    WGPUColor clear = {kBackground[0] / 255.0, kBackground[1] / 255.0, kBackground[2] / 255.0, 1.0};
    drawPass(encoder, view, pipeline, clear, shapeRect(width, height));
  }
  ~ShapesScene() override { release(pipeline); }

  // Knobs.
  bool readyOnInitialize = true;
  bool canRelease = true;
  bool outOfMemory = false;                     // inject one out-of-memory error in the next render
  std::atomic<bool>* holdInitialize = nullptr;  // initialize waits while it holds true
  // Record.
  RenderContext context;
  WGPURenderPipeline pipeline = nullptr;
  uint32_t width = 0, height = 0;
  int initializations = 0, enters = 0, leaves = 0, updates = 0, renders = 0, targetReleases = 0;
  std::thread::id initializedOn, afterInitializeOn;  // where initialize and initialized ran
  size_t loaded = 0;
};

// Checks every pixel of `picture` against the known picture.
inline void expectShapes(const Picture& picture, uint32_t width, uint32_t height) {
  ASSERT_EQ(picture.width, width);
  ASSERT_EQ(picture.height, height);
  ASSERT_EQ(picture.rgba.size(), size_t(width) * height * 4);
  Scissor r = shapeRect(width, height);
  int wrong = 0;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
      const uint8_t* c = inside ? kShape : kBackground;
      std::vector<int> want = {c[0], c[1], c[2], 255};
      if (picture.at(x, y) != want && ++wrong <= 3) {
        ADD_FAILURE() << "pixel " << x << "," << y << " of " << width << "x" << height
                      << (inside ? " (shape)" : " (background)");
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Collects log lines for the test's lifetime.
struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() {
    tarn::detail::logState().sink = [this](tarn::LogLevel, std::string_view text) {
      lines.emplace_back(text);
    };
  }
  ~LogCapture() { tarn::detail::logState().sink = nullptr; }
  int count(std::string_view needle) const {
    int n = 0;
    for (const std::string& line : lines) {
      for (size_t at = line.find(needle); at != std::string::npos; at = line.find(needle, at + 1)) {
        n += 1;
      }
    }
    return n;
  }
};

}  // namespace tarn::test
