#pragma once
// Turns a WebGPU instance and, optionally, a surface into a running device and draws one
// RenderScene per frame. Without a surface it draws into a texture of its own, which capture()
// reads back the same way.
//
//   tarn::Renderer renderer(wgpuCreateInstance(nullptr), nullptr, {});
//   renderer.setScene(std::make_unique<MyScene>());
//   renderer.resize(847, 996);
//   renderer.init();
//   while (running) {
//     wgpuInstanceProcessEvents(renderer.instance());   // every asynchronous answer arrives here
//     renderer.frame(seconds);
//   }
//
// A device thread (RendererOptions::deviceThread): the adapter and the device are requested, the
// scene initialised and its pipelines compiled on a thread of the renderer's own
// (tarn/gpu_thread.h), so that the calling thread never stops for the driver's shader compilers
// (lavapipe builds code for every new kind of texture view, too). What the thread finishes reaches
// the renderer in poll(); call it with every wgpuInstanceProcessEvents. While the scene is being
// initialised there, the renderer is waiting and touches nothing of it.
//
// Paced frames (RendererOptions::pacedFrames): the calling thread never waits on the GPU or on the
// presentation engine. A frame is recorded and submitted only when the GPU has finished the one
// before (frame() returns at once otherwise; frameInFlight() says so), and a surface's frame is
// presented only once its work has finished, by finishFrame() or the next frame(), so that
// presenting has nothing to wait for; the present mode is one whose acquiring and presenting do
// not wait for the display (immediate, else mailbox, else FIFO). The GPU's answer arrives inside
// wgpuInstanceProcessEvents.
//
// What it takes care of: the adapter and device requests, the surface's format, alpha and present
// mode, an output kept within the device's texture limit and shrunk by a quarter after each
// out-of-memory error (down to 512 on its larger side), recovery from device loss (a third loss
// within 600 frames of the last is fatal), frame capture into RGBA bytes, shader hot reload, and
// the first fatal error kept as error(). Main thread only; no lock is taken. Answers that arrive
// after the renderer is gone find a null back pointer and only release what they were handed.
//
// [SECTION] index of renderer.cpp: start-up, output size, frames, capture, scenes, failures and
// recovery. Shader hot reload lives in shader_reload.cpp.

#include <webgpu/webgpu.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/gpu_disk_cache.h"
#include "tarn/gpu_thread.h"
#include "tarn/render_scene.h"
#include "tarn/render_target_pool.h"

namespace tarn {

struct RendererOptions {
  WGPUPowerPreference powerPreference = WGPUPowerPreference_LowPower;
  uint32_t textureLayers = 256;     // only a value above 256 raises the device limit
  bool timestamps = false;          // ask for timestamp queries
  bool textureCompression = false;  // ask for BC texture compression
  uint32_t sceneValue = 1;          // handed to scenes unchanged
  bool strictValidation = false;    // validation errors fail the renderer instead of warning
  bool pacedFrames = false;         // never wait on the GPU or the display (see above)
  bool deviceThread = false;        // make the device and the pipelines off the calling thread
};

class Renderer {
 public:
  // Receives the captured frame: width x height pixels, 4 bytes each (RGBA, alpha 255), rows top
  // first without gaps.
  using CaptureCallback =
      std::function<void(uint32_t width, uint32_t height, std::vector<uint8_t>)>;

  struct SceneSlot {
    std::unique_ptr<RenderScene> scene;
    bool initialised = false;  // initialize ran on the current device
  };

  struct CallbackState {
    Renderer* renderer = nullptr;  // null once the renderer is gone
  };

  // Takes one reference to `instance` and to `surface` (null draws offscreen). Requests nothing.
  Renderer(WGPUInstance instance, WGPUSurface surface, RendererOptions options);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Starts the asynchronous set-up, once.
  void init();
  // Takes what the device thread has finished: the device, compiled pipelines. Never waits.
  void poll();
  // The device thread is making the scene's device objects: an event pump now would wait for
  // the device (its lock) until a view or a buffer is made. Nothing is due meanwhile.
  bool deviceBusy() const { return sceneBusy_; }
  // Failed (the renderer's own failure, or the scene's), Waiting (for the device or the scene), or
  // Ready to draw: the renderer's state once it has its device, else the current scene's.
  RenderStatus status() const;
  // The first failure's text, else the current scene's error.
  std::string error() const;
  bool pipelinesPending() const;

  // Replaces every scene; false for a null scene.
  bool setScene(std::unique_ptr<RenderScene> scene);
  bool selectScene(size_t index);
  size_t addScene(std::unique_ptr<RenderScene> scene);
  void setActive(bool on);

  // Asks for an output of width x height pixels; the size applied may be smaller (see above).
  void resize(uint32_t width, uint32_t height);
  void setVsync(bool on);
  static WGPUPresentMode presentMode(bool vsync, const std::vector<WGPUPresentMode>& offered);
  // The present mode of paced frames: immediate, else mailbox, else FIFO.
  static WGPUPresentMode pacedPresentMode(const std::vector<WGPUPresentMode>& offered);
  // The output format for a surface offering `offered` (in the surface's order).
  static WGPUTextureFormat chooseFormat(std::span<const WGPUTextureFormat> offered);
  // The output size for a request, keeping the aspect ratio, neither side above `cap`, each >= 1.
  static void fitSize(uint32_t w, uint32_t h, uint32_t cap, uint32_t& width, uint32_t& height);

  // Draws a frame: updates and renders the current scene and submits it; presents it at once, or
  // when paced once the GPU has finished it. A paced renderer whose last frame is still in flight
  // draws nothing.
  void frame(float seconds);
  // Paced: the last frame's work has not finished yet. Not after a device loss: a lost device may
  // never answer for it, and the next frame recovers.
  bool frameInFlight() const { return frameInFlight_ && !recoveryPending_; }
  // Paced: presents the last frame if its work has finished and it was not presented yet; whether
  // it presented. Never waits.
  bool finishFrame();
  uint64_t framesPresented() const { return framesPresented_; }
  // Reads the next drawn frame back once. False for an empty callback, a surface that cannot be
  // copied from, or an output format that is not 8-bit RGBA or BGRA.
  bool capture(CaptureCallback callback);
  bool load(std::span<const std::byte> bytes);
  bool loadAsset(std::string_view name, std::span<const std::byte> bytes);
  // Pops an out-of-memory error scope the caller pushed on the device; `pending` (0 or 1) counts it
  // as outstanding until its answer arrives.
  void checkAllocations(uint32_t pending);

  // Shader hot reload: compiles every program that includes `name` with `text` and applies the text
  // only when all compile; false when no program includes `name`.
  bool reloadShader(std::string_view name, std::string text);
  // Has every scene release its device objects and build them again.
  void remakeScenes();

  // The window's surface. Detaching unconfigures and releases it; nothing is drawn until a new one
  // is attached (one reference, now owned), which is configured as the first one was.
  void detachSurface();
  void attachSurface(WGPUSurface surface);
  // Makes a fresh surface for the window of the attached one; kept until the surface is detached.
  // A surface whose swap chain lived on a lost device cannot be configured again (Dawn ends in
  // that swap chain's detach), so recovery from a loss puts a surface made by this in its place;
  // without one, or when it gives none, nothing is drawn until a surface is attached.
  using SurfaceMaker = std::function<WGPUSurface()>;
  void setSurfaceMaker(SurfaceMaker make) { remakeSurface_ = std::move(make); }
  // Keeps Dawn's compiled shaders and pipelines in `folder` (GpuDiskCache) for devices requested
  // from now on; an empty folder keeps them nowhere.
  void setCacheFolder(std::filesystem::path folder) { cacheFolder_ = std::move(folder); }
  // The disk cache the current device was made with, or null.
  const GpuDiskCache* diskCache() const { return diskCache_.get(); }

  WGPUInstance instance() const { return instance_; }
  WGPUSurface surface() const { return surface_; }
  WGPUDevice device() const { return gpu_.device; }
  WGPUTextureFormat format() const { return format_; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint32_t requestedWidth() const { return requestedWidth_; }
  uint32_t requestedHeight() const { return requestedHeight_; }
  uint32_t maxDimension() const { return maxDimension_; }
  uint32_t memoryCap() const { return memoryCap_; }
  uint64_t validationErrors() const { return validationErrors_; }
  uint64_t deviceLosses() const { return deviceLosses_; }
  uint64_t memoryErrors() const { return memoryErrors_; }
  uint64_t shaderReloads() const { return shaderReloads_; }
  uint64_t reloadFailures() const { return reloadFailures_; }
  RenderTargetPool* pool() const { return gpu_.pool.get(); }

  // What a device is asked for: filled by describeDevice, which both ways of asking use.
  struct DeviceRequest {
    WGPUDeviceDescriptor desc = WGPU_DEVICE_DESCRIPTOR_INIT;
    WGPULimits limits = WGPU_LIMITS_INIT;
    std::vector<WGPUFeatureName> features;
    WGPUDawnTogglesDescriptor toggles = WGPU_DAWN_TOGGLES_DESCRIPTOR_INIT;
    WGPUDawnCacheDeviceDescriptor cached = WGPU_DAWN_CACHE_DEVICE_DESCRIPTOR_INIT;
    std::shared_ptr<GpuDiskCache> diskCache;  // null without a cache folder
    bool timestamps = false;                  // the device is given timestamp queries
    bool threadSafe = false;                  // the device may be used from several threads at once
    DeviceRequest() = default;
    DeviceRequest(const DeviceRequest&) = delete;  // the descriptor points into it
    DeviceRequest& operator=(const DeviceRequest&) = delete;
  };
  // The device request for `adapter` under `options`, keeping compiled shaders in `cacheFolder`
  // (none when empty); its callbacks answer to `state`.
  static void describeDevice(WGPUAdapter adapter, const RendererOptions& options,
                             const std::filesystem::path& cacheFolder,
                             const std::shared_ptr<CallbackState>& state, DeviceRequest& request);
  // The device thread; null without one.
  GpuThread* thread() const { return thread_.get(); }

  struct ReloadCheck;  // one shader reload in progress (shader_reload.cpp)
  struct FrameWatch;   // the answer to a paced frame's work

 private:
  static void adapterAnswer(WGPURequestAdapterStatus status, WGPUAdapter adapter,
                            WGPUStringView message, void* userdata1, void* userdata2);
  static void deviceAnswer(WGPURequestDeviceStatus status, WGPUDevice device,
                           WGPUStringView message, void* userdata1, void* userdata2);
  static void memoryAnswer(WGPUPopErrorScopeStatus status, WGPUErrorType type,
                           WGPUStringView message, void* userdata1, void* userdata2);
  static void validationAnswer(WGPUPopErrorScopeStatus status, WGPUErrorType type,
                               WGPUStringView message, void* userdata1, void* userdata2);
  static void compilationAnswer(WGPUCompilationInfoRequestStatus status,
                                const WGPUCompilationInfo* info, void* userdata1, void* userdata2);
  static void reloadChecked(ReloadCheck& check);

  void requestAdapter();
  void requestOnThread();
  void requestDevice();
  // The adapter's answer, wherever it was asked for: whether to go on to the device.
  bool takeAdapter(WGPUAdapter adapter, std::string_view name, WGPUBackendType backend);
  void takeDevice(WGPURequestDeviceStatus status, WGPUDevice device, std::string_view message);
  void setup();
  void chooseSurfaceConfiguration();
  void initializeScene();
  void sceneInitialized(RenderScene* scene);
  // Waits for the device thread's running work (a scene being initialised, a scene's uploads)
  // and takes its answers: before the scenes change or go.
  void settleScene();
  void applySize(uint32_t w, uint32_t h, bool trim);
  void popMemoryScope(bool counted);
  WGPUTexture acquireOutput(WGPUTexture& acquired);
  WGPUBuffer copyOut(WGPUCommandEncoder encoder, WGPUTexture texture, uint32_t& bytesPerRow);
  void readBack(WGPUBuffer buffer, uint32_t bytesPerRow);
  void reloadSteps();
  void releaseScenesForRemake();
  void fail(std::string_view message);
  void warn(std::string_view message);
  void lose(std::string_view message);
  void recover();
  void releaseDevice();
  void* newUserdata() const;  // a heap copy of the callback state for one request
  void watchFrame();          // asks when the frame just submitted has finished
  void frameDone(uint64_t serial);
  void dropPresent();  // forgets a frame waiting to be presented

  // What lives and dies with one device: made by the adapter and device answers and by applySize,
  // freed only by releaseDevice, which device-loss recovery and the destructor both call.
  struct DeviceObjects {
    WGPUAdapter adapter = nullptr;
    WGPUDevice device = nullptr;
    WGPUQueue queue = nullptr;
    WGPUTexture offscreen = nullptr;         // the output when drawing without a surface
    std::unique_ptr<RenderTargetPool> pool;  // the scenes' render targets
    bool timestamps = false;                 // the device was given timestamp queries
    bool threadSafe = false;                 // the device may be used from the device thread
  };

  WGPUInstance instance_;
  std::unique_ptr<GpuThread> thread_;  // with RendererOptions::deviceThread
  WGPUSurface surface_;                // released by detachSurface
  SurfaceMaker remakeSurface_;         // a fresh surface for the same window, after a device loss
  std::filesystem::path cacheFolder_;  // where compiled shaders are kept, empty for nowhere
  std::shared_ptr<GpuDiskCache> diskCache_;  // the current device's
  DeviceObjects gpu_;
  bool offscreenOnly_;  // made without a surface (a detached surface draws nothing instead)
  uint32_t width_ = 1, height_ = 1;  // output size as applied, pixels
  RendererOptions options_;
  WGPULimits limits_ = WGPU_LIMITS_INIT;
  std::vector<WGPUFeatureName> features_;
  std::shared_ptr<CallbackState> callbackState_;
  std::vector<SceneSlot> scenes_;
  RenderScene* current_ = nullptr;
  size_t currentIndex_ = 0;
  bool active_ = true;
  bool entered_ = false;
  bool initStarted_ = false;
  bool sceneBusy_ = false;  // the current scene is being initialised on the device thread
  WGPUTextureFormat format_ = WGPUTextureFormat_RGBA8Unorm;
  WGPUCompositeAlphaMode alphaMode_ = WGPUCompositeAlphaMode_Auto;
  WGPUTextureUsage usage_ = WGPUTextureUsage_RenderAttachment;
  CaptureCallback captureCallback_;
  std::vector<WGPUPresentMode> presentModes_;
  bool vsync_ = true;
  RenderStatus state_ = RenderStatus::Waiting;  // the renderer's own: its device and surface
  uint64_t validationErrors_ = 0, deviceLosses_ = 0, shaderReloads_ = 0, reloadFailures_ = 0;
  std::map<std::string, std::string, std::less<>> previousShaders_;  // text before the first reload
  bool remakePending_ = false;  // scenes are remade at the next frame
  bool reloadPending_ = false;  // a reload awaits the current scene's verdict
  uint32_t recentLosses_ = 0;   // device losses not yet forgiven
  uint32_t framesSinceLoss_ = 0;
  bool recoveryPending_ = false;
  std::string lostMessage_;
  uint32_t memoryCap_ = 0;  // largest side allowed after out-of-memory errors, 0 for none
  uint32_t requestedWidth_ = 1, requestedHeight_ = 1;
  uint32_t maxDimension_ = 4096;  // the device's largest 2D texture side, once known
  uint32_t pendingMemoryChecks_ = 0;
  uint32_t acquireFailures_ = 0;  // consecutive failed acquisitions of the surface texture
  uint64_t memoryErrors_ = 0;
  std::string firstError_;
  // Paced frames. One answer is awaited at a time, so one watch serves every frame; a watch still
  // awaited when the renderer goes (or after a device loss) is left to its answer to free.
  FrameWatch* watch_ = nullptr;
  uint64_t frameSerial_ = 0;
  bool frameInFlight_ = false;
  WGPUTexture presentDue_ = nullptr;  // the surface texture of a frame not yet presented
  uint64_t framesPresented_ = 0;
};

}  // namespace tarn
