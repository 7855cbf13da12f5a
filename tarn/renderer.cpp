// [SECTION] start-up · output size · frames · capture · scenes · failures and recovery
#include "tarn/renderer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "tarn/gpu.h"
#include "tarn/log.h"

namespace tarn {

namespace {

using StatePtr = std::shared_ptr<Renderer::CallbackState>;

// Takes back the heap copy of the callback state a request carried; the renderer it names, or null.
Renderer* claim(void* userdata, StatePtr& keep) {
  // Each newUserdata copy must come through here exactly once, which deletes it. The reference
  // moves into the caller's `keep`, so the state outlives the rest of the callback even when the
  // renderer has already gone.
  std::unique_ptr<StatePtr> owned(static_cast<StatePtr*>(userdata));
  keep = std::move(*owned);
  return keep->renderer;
}

constexpr std::string_view kUnknownError = "Unknown GPU error";

std::string_view orUnknown(std::string_view message) {
  return message.empty() ? kUnknownError : message;
}

// Four 8-bit channels in each of these, so a read-back needs at most an exchange of red and blue.
bool capturable(WGPUTextureFormat format) {
  return format == WGPUTextureFormat_RGBA8Unorm || format == WGPUTextureFormat_RGBA8UnormSrgb ||
         format == WGPUTextureFormat_BGRA8Unorm || format == WGPUTextureFormat_BGRA8UnormSrgb;
}

// A pending capture read-back: freed by its mapping answer.
struct Reading {
  // Size and layout are copied in because the renderer may be resized, or destroyed, before the
  // mapping answers.
  Renderer::CaptureCallback callback;
  WGPUBuffer buffer;
  uint32_t width, height, bytesPerRow;
  bool swap;  // BGRA source: red and blue exchanged
};

}  // namespace

// The answer to one paced frame's work. `renderer` is null once the renderer let go of it; the
// answer then only frees it.
struct Renderer::FrameWatch {
  // `awaited` decides who frees the watch: while it is true the pending answer still points here,
  // so the renderer may only null `renderer`; once false, nobody else holds it and the renderer
  // deletes or reuses it.
  Renderer* renderer = nullptr;
  uint64_t serial = 0;
  bool awaited = false;
};

Renderer::Renderer(WGPUInstance instance, WGPUSurface surface, RendererOptions options)
    : instance_(instance),
      surface_(surface),
      offscreenOnly_(surface == nullptr),
      options_(options),
      callbackState_(std::make_shared<CallbackState>(CallbackState{this})) {
  // Without the option thread_ stays null, and requests, pipelines and scene set-up run through
  // the calling thread.
  if (options_.deviceThread) thread_ = std::make_unique<GpuThread>(instance_);
}

Renderer::~Renderer() {
  // Cut before anything else, so an answer that runs during the teardown below sees a null
  // renderer instead of a half-destroyed one.
  callbackState_->renderer = nullptr;
  // The device thread may still be inside a scene's initialize; the scenes below cannot be left or
  // destroyed until it is out.
  settleScene();
  if (watch_ != nullptr && watch_->awaited) {
    watch_->renderer = nullptr;  // its answer, below or later, frees it
  } else {
    delete watch_;
  }
  watch_ = nullptr;
  dropPresent();
  active_ = false;
  if (entered_ && current_ != nullptr) current_->leave();
  entered_ = false;
  current_ = nullptr;
  // The scenes drop their device objects before the device goes.
  while (!scenes_.empty()) scenes_.pop_back();
  detachSurface();
  releaseDevice();
  // Its last answers run now and find no renderer.
  thread_.reset();
  // Pending answers run now and find no renderer.
  wgpuInstanceProcessEvents(instance_);
  release(instance_);
}

// The heap copy keeps the callback state alive until the request's answer, however long after the
// renderer that comes. claim() takes it back, so this suits only callbacks that run once.
void* Renderer::newUserdata() const { return new StatePtr(callbackState_); }

// ---------------------------------------------------------------------------------------------
// [SECTION] start-up

void Renderer::init() {
  // A second call does nothing, nor does one after a failure. recover() sets the same flag, so
  // init() cannot start a second request beside a recovery.
  if (initStarted_ || state_ != RenderStatus::Waiting) return;
  initStarted_ = true;
  requestAdapter();
}

void Renderer::poll() {
  // Runs the device thread's answers on the caller's thread, which is what lets them touch the
  // renderer and its scenes without a lock.
  if (thread_) thread_->drain();
}

void Renderer::requestAdapter() {
  if (thread_) {
    requestOnThread();
    return;
  }
  WGPURequestAdapterOptions adapterOptions = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
  adapterOptions.powerPreference = options_.powerPreference;
  // Given a surface, the adapter must be able to present to it; a null surface puts no such
  // condition on the choice.
  adapterOptions.compatibleSurface = surface_;
  WGPURequestAdapterCallbackInfo info = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = &Renderer::adapterAnswer;
  info.userdata1 = newUserdata();
  wgpuInstanceRequestAdapter(instance_, &adapterOptions, info);
}

void Renderer::adapterAnswer(WGPURequestAdapterStatus status, WGPUAdapter adapter,
                             WGPUStringView message, void* userdata1, void*) {
  StatePtr keep;
  Renderer* self = claim(userdata1, keep);
  // The adapter handed to the callback belongs to it, so with no renderer to take it over it has
  // to be released here.
  if (self == nullptr) {
    release(adapter);
    return;
  }
  if (status != WGPURequestAdapterStatus_Success || adapter == nullptr) {
    release(adapter);
    self->fail(fromView(message));
    return;
  }
  WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
  std::string name;
  WGPUBackendType backend = WGPUBackendType_Undefined;
  if (wgpuAdapterGetInfo(adapter, &info) == WGPUStatus_Success) {
    // Copied before the members are freed, since the view points into memory that call gives back.
    name = std::string(fromView(info.device));
    backend = info.backendType;
    wgpuAdapterInfoFreeMembers(info);
  }
  if (self->takeAdapter(adapter, name, backend)) self->requestDevice();
}

bool Renderer::takeAdapter(WGPUAdapter adapter, std::string_view name, WGPUBackendType backend) {
  // Stored before the backend is checked, so a refused adapter is still released with the rest by
  // releaseDevice().
  gpu_.adapter = adapter;
  if (backend != WGPUBackendType_Undefined) {
    logFormat(LogLevel::Info, "Dawn adapter: %.*s (backend %d)", int(name.size()), name.data(),
              int(backend));
  }
  if (backend == WGPUBackendType_Null) {
    fail("Dawn found only the null backend; a real GPU adapter is required");
    return false;
  }
  return true;
}

// The device thread's way: the adapter and the device asked for and waited on there (the driver
// builds its own shaders while making the device), the answers taken on the calling thread in
// poll(). The job reads nothing of the renderer, which may be gone by the time it ends.
void Renderer::requestOnThread() {
  // Carries the job's results to the calling thread. Messages and names are held as strings
  // because the views Dawn passes end with the callback; the job and its answer share the struct
  // through a shared_ptr.
  struct Found {
    WGPUAdapter adapter = nullptr;
    std::string adapterMessage;
    bool adapterFound = false;
    std::string name;
    WGPUBackendType backend = WGPUBackendType_Undefined;
    WGPURequestDeviceStatus deviceStatus = WGPURequestDeviceStatus_Error;
    WGPUDevice device = nullptr;
    std::string deviceMessage;
    bool deviceAsked = false;
    bool timestamps = false, threadSafe = false;
    WGPULimits limits = WGPU_LIMITS_INIT;
    std::vector<WGPUFeatureName> features;
    std::shared_ptr<GpuDiskCache> diskCache;
  };
  WGPUSurface surface = surface_;
  // The job holds its own reference, because the renderer may detach or release the surface while
  // the request is still running. It is given back as soon as the adapter request has ended.
  if (surface != nullptr) wgpuSurfaceAddRef(surface);
  thread_->post([instance = instance_, surface, options = options_, cacheFolder = cacheFolder_,
                 state = callbackState_, thread = thread_.get()]() mutable {
    // Two renderers asking at once on one instance race in Dawn's first search for backends, and
    // one of them may be handed only the null backend's adapter: one request at a time.
    static std::mutex requesting;
    // Being static, the mutex is shared by every renderer in the process. It covers the device
    // request as well as the adapter's and is unlocked before the answer is sent.
    std::unique_lock lock(requesting);
    auto found = std::make_shared<Found>();
    WGPURequestAdapterOptions adapterOptions = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
    adapterOptions.powerPreference = options.powerPreference;
    adapterOptions.compatibleSurface = surface;
    WGPURequestAdapterCallbackInfo adapterInfo = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
    // A callback in this mode runs only inside a wait on its future, so the raw pointer to `found`
    // is used while this job still holds the struct, and the fields are filled once the wait
    // returns.
    adapterInfo.mode = WGPUCallbackMode_WaitAnyOnly;
    adapterInfo.callback = [](WGPURequestAdapterStatus status, WGPUAdapter adapter,
                              WGPUStringView message, void* userdata1, void*) {
      auto* f = static_cast<Found*>(userdata1);
      f->adapterFound = status == WGPURequestAdapterStatus_Success && adapter != nullptr;
      f->adapter = adapter;
      f->adapterMessage = std::string(fromView(message));
    };
    adapterInfo.userdata1 = found.get();
    GpuThread::wait(instance, wgpuInstanceRequestAdapter(instance, &adapterOptions, adapterInfo));
    release(surface);

    if (found->adapterFound) {
      WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
      if (wgpuAdapterGetInfo(found->adapter, &info) == WGPUStatus_Success) {
        found->name = std::string(fromView(info.device));
        found->backend = info.backendType;
        wgpuAdapterInfoFreeMembers(info);
      }
    }
    // No device is asked for on the null backend; the answer still passes the adapter to
    // takeAdapter(), which reports the failure on the calling thread.
    if (found->adapterFound && found->backend != WGPUBackendType_Null) {
      DeviceRequest request;
      // The descriptor points into `request`, so that struct has to stay in place until the wait
      // below has finished. What the renderer needs afterwards is copied into `found`, because
      // `request` ends with this block.
      describeDevice(found->adapter, options, cacheFolder, state, request);
      found->diskCache = request.diskCache;
      found->deviceAsked = true;
      found->timestamps = request.timestamps;
      found->threadSafe = request.threadSafe;
      found->limits = request.limits;
      found->features = request.features;
      WGPURequestDeviceCallbackInfo deviceInfo = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
      deviceInfo.mode = WGPUCallbackMode_WaitAnyOnly;
      deviceInfo.callback = [](WGPURequestDeviceStatus status, WGPUDevice device,
                               WGPUStringView message, void* userdata1, void*) {
        auto* f = static_cast<Found*>(userdata1);
        f->deviceStatus = status;
        f->device = device;
        f->deviceMessage = std::string(fromView(message));
      };
      deviceInfo.userdata1 = found.get();
      GpuThread::wait(instance,
                      wgpuAdapterRequestDevice(found->adapter, &request.desc, deviceInfo));
    }
    lock.unlock();

    const bool sent = thread->answer([state, found] {
      // The back pointer is read here and not in the job: answers run on the calling thread, the
      // same one that nulls it, so the renderer cannot vanish between this check and its use.
      Renderer* self = state->renderer;
      if (self == nullptr) {
        destroy(found->device);
        release(found->adapter);
        return;
      }
      if (!found->adapterFound) {
        release(found->adapter);
        self->fail(found->adapterMessage);
        return;
      }
      // On refusal the renderer already holds the adapter, and no device was requested, so nothing
      // is left to free.
      if (!self->takeAdapter(found->adapter, found->name, found->backend)) return;
      self->limits_ = found->limits;
      self->features_ = found->features;
      // These flags must be set before takeDevice(), which goes straight on to set up the scene
      // and copies them into its RenderContext.
      self->gpu_.timestamps = found->timestamps;
      self->gpu_.threadSafe = found->threadSafe;
      self->diskCache_ = found->diskCache;
      self->takeDevice(found->deviceStatus, found->device, found->deviceMessage);
    });
    // An answer that was not accepted will not run, so ownership of the device and adapter stays
    // with the job and they are let go here.
    if (!sent) {
      destroy(found->device);
      release(found->adapter);
    }
  });
}

void Renderer::describeDevice(WGPUAdapter adapter, const RendererOptions& options,
                              const std::filesystem::path& cacheFolder,
                              const std::shared_ptr<CallbackState>& state, DeviceRequest& request) {
  // 256 layers is the WebGPU default, so only a larger wish needs the adapter's limits. Asking for
  // 1024 where the adapter allows 2048 requests 1024; asking for 4096 there requests 2048.
  // Otherwise requiredLimits stays null and the defaults apply.
  WGPULimits adapterLimits = WGPU_LIMITS_INIT;
  const bool raiseLayers = options.textureLayers > 256 &&
                           wgpuAdapterGetLimits(adapter, &adapterLimits) == WGPUStatus_Success;
  if (raiseLayers) {
    request.limits.maxTextureArrayLayers =
        std::min(options.textureLayers, adapterLimits.maxTextureArrayLayers);
  }
  // A feature is required only after the adapter is known to have it, since requiring a missing
  // one makes the whole device request fail.
  if (options.timestamps && wgpuAdapterHasFeature(adapter, WGPUFeatureName_TimestampQuery)) {
    request.features.push_back(WGPUFeatureName_TimestampQuery);
    request.timestamps = true;
  }
  if (options.textureCompression &&
      wgpuAdapterHasFeature(adapter, WGPUFeatureName_TextureCompressionBC)) {
    request.features.push_back(WGPUFeatureName_TextureCompressionBC);
  }
  // Pipelines compile on the device thread while the calling thread draws.
  if (options.deviceThread &&
      wgpuAdapterHasFeature(adapter, WGPUFeatureName_ImplicitDeviceSynchronization)) {
    // threadSafe later decides whether scenes are handed the device thread. Without this feature
    // the thread still makes the device, but scenes initialize on the calling thread.
    request.features.push_back(WGPUFeatureName_ImplicitDeviceSynchronization);
    request.threadSafe = true;
  }

  WGPUDeviceDescriptor& desc = request.desc;
  desc.requiredFeatureCount = request.features.size();
  // Taken after the last push_back, because growing the vector would move its storage and leave
  // this pointer behind.
  desc.requiredFeatures = request.features.data();
  desc.requiredLimits = raiseLayers ? &request.limits : nullptr;
  // Timestamps are quantised by default; the profiling they serve wants the raw values.
  static const char* const kDisabledToggles[] = {"timestamp_quantization"};
  request.toggles.disabledToggleCount = 1;
  request.toggles.disabledToggles = kDisabledToggles;
  if (request.timestamps) desc.nextInChain = &request.toggles.chain;
  // Shaders and pipelines compiled once on this machine are loaded from disk by later devices.
  request.diskCache =
      cacheFolder.empty() ? nullptr : GpuDiskCache::forAdapter(cacheFolder, adapter);
  // The cache descriptor goes to the front of the chain and keeps whatever was there: with
  // timestamps the order is cache then toggles, without them the cache stands alone.
  if (request.diskCache != nullptr) {
    request.diskCache->describe(request.cached);
    request.cached.chain.next = desc.nextInChain;
    desc.nextInChain = &request.cached.chain;
  }

  desc.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowProcessEvents;
  desc.deviceLostCallbackInfo.callback = [](const WGPUDevice*, WGPUDeviceLostReason reason,
                                            WGPUStringView message, void* userdata1, void*) {
    StatePtr keep;
    Renderer* self = claim(userdata1, keep);
    // A cancelled callback comes from shutting down, and a failed creation is reported by the
    // device request's own answer. A destroyed device is a loss unless the renderer is gone: the
    // renderer destroys its device only in its destructor, after cutting the back pointer.
    if (self == nullptr || reason == WGPUDeviceLostReason_CallbackCancelled ||
        reason == WGPUDeviceLostReason_FailedCreation) {
      return;
    }
    self->lose(fromView(message));
  };
  // The loss callback runs once per device, so it gets a heap copy of its own and claims it.
  desc.deviceLostCallbackInfo.userdata1 = new StatePtr(state);
  desc.uncapturedErrorCallbackInfo.callback = [](const WGPUDevice*, WGPUErrorType type,
                                                 WGPUStringView message, void* userdata1, void*) {
    // Errors can arrive many times for one device, so this callback borrows the state by plain
    // pointer and must not claim it.
    Renderer* self = static_cast<CallbackState*>(userdata1)->renderer;
    if (self == nullptr) return;
    // Only validation errors can be tolerated. Out-of-memory and internal errors that no scope
    // caught end the renderer whatever the option says.
    if (type == WGPUErrorType_Validation && !self->options_.strictValidation) {
      self->warn(fromView(message));
    } else {
      self->fail(fromView(message));
    }
  };
  desc.uncapturedErrorCallbackInfo.userdata1 = state.get();
}

void Renderer::requestDevice() {
  // A local is enough: the descriptor is read during the call itself, and the limits, features and
  // cache that are needed later are copied to members first.
  DeviceRequest request;
  describeDevice(gpu_.adapter, options_, cacheFolder_, callbackState_, request);
  diskCache_ = request.diskCache;
  limits_ = request.limits;
  features_ = request.features;
  gpu_.timestamps = request.timestamps;
  gpu_.threadSafe = request.threadSafe;
  WGPURequestDeviceCallbackInfo info = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = &Renderer::deviceAnswer;
  info.userdata1 = newUserdata();
  wgpuAdapterRequestDevice(gpu_.adapter, &request.desc, info);
}

void Renderer::deviceAnswer(WGPURequestDeviceStatus status, WGPUDevice device,
                            WGPUStringView message, void* userdata1, void*) {
  StatePtr keep;
  Renderer* self = claim(userdata1, keep);
  if (self == nullptr) {
    // With no renderer left the device is destroyed outright, so its memory does not wait for a
    // last reference.
    destroy(device);
    return;
  }
  self->takeDevice(status, device, fromView(message));
}

void Renderer::takeDevice(WGPURequestDeviceStatus status, WGPUDevice device,
                          std::string_view message) {
  if (status != WGPURequestDeviceStatus_Success || device == nullptr) {
    release(device);
    fail(message);
    return;
  }
  gpu_.device = device;
  gpu_.queue = wgpuDeviceGetQueue(device);
  WGPULimits limits = WGPU_LIMITS_INIT;
  // When the limits cannot be read, or read as 0, the previous maxDimension_ stays in force; a 0
  // would shrink every output to 1x1.
  if (wgpuDeviceGetLimits(device, &limits) == WGPUStatus_Success &&
      limits.maxTextureDimension2D != 0) {
    maxDimension_ = limits.maxTextureDimension2D;
  }
  // The queue and the size limit must be in place by now, as this initializes the current scene
  // and applies the output size.
  setup();
}

WGPUTextureFormat Renderer::chooseFormat(std::span<const WGPUTextureFormat> offered) {
  // The surface's own order decides between the two: offered RGBA16Float, RGBA8Unorm, BGRA8Unorm,
  // the result is RGBA8Unorm. With neither present the first offer wins, and an empty list gives
  // Undefined.
  for (WGPUTextureFormat format : offered) {
    if (format == WGPUTextureFormat_BGRA8Unorm || format == WGPUTextureFormat_RGBA8Unorm) {
      return format;
    }
  }
  return offered.empty() ? WGPUTextureFormat_Undefined : offered.front();
}

void Renderer::chooseSurfaceConfiguration() {
  WGPUSurfaceCapabilities caps = WGPU_SURFACE_CAPABILITIES_INIT;
  const bool read = wgpuSurfaceGetCapabilities(surface_, gpu_.adapter, &caps) == WGPUStatus_Success;
  if (!read || caps.formatCount == 0) {
    // A successful answer without formats may still carry alpha and present mode lists.
    if (read) wgpuSurfaceCapabilitiesFreeMembers(caps);
    fail("No compatible surface format");
    return;
  }
  format_ = chooseFormat({caps.formats, caps.formatCount});
  // The surface's first mode is the default; the loop below replaces it only for a transparent
  // scene, and only if premultiplied alpha is really offered.
  alphaMode_ = caps.alphaModeCount > 0 ? caps.alphaModes[0] : WGPUCompositeAlphaMode_Auto;
  if (current_ != nullptr && current_->transparent()) {
    for (size_t i = 0; i < caps.alphaModeCount; ++i) {
      if (caps.alphaModes[i] == WGPUCompositeAlphaMode_Premultiplied) {
        alphaMode_ = WGPUCompositeAlphaMode_Premultiplied;
      }
    }
  }
  // Copied because the list is freed below, while applySize() chooses from it again at each
  // configuration.
  presentModes_.assign(caps.presentModes, caps.presentModes + caps.presentModeCount);
  usage_ = WGPUTextureUsage_RenderAttachment;
  // capture() refuses a surface without this usage, since the frame is copied out of the surface
  // texture itself.
  if ((caps.usages & WGPUTextureUsage_CopySrc) != 0) usage_ |= WGPUTextureUsage_CopySrc;
  // A scene that keeps its own picture copies it into the output.
  if ((caps.usages & WGPUTextureUsage_CopyDst) != 0) usage_ |= WGPUTextureUsage_CopyDst;
  wgpuSurfaceCapabilitiesFreeMembers(caps);
}

void Renderer::setup() {
  // Runs for a new device and again at each scene selection, because the alpha mode depends on
  // whether the current scene is transparent. The state turns Ready before the scene is
  // initialized, otherwise applySize() would return before configuring anything.
  if (surface_ != nullptr) {
    chooseSurfaceConfiguration();
    if (state_ == RenderStatus::Failed) return;
  }
  state_ = RenderStatus::Ready;
  initializeScene();
}

void Renderer::initializeScene() {
  // The slot's flag allows one initialize per device; recover() clears it. A scene that already
  // has its device objects skips to applySize(), which gives it the current size.
  if (current_ != nullptr && !scenes_[currentIndex_].initialised) {
    scenes_[currentIndex_].initialised = true;
    // The size comes first so that initialize can already make size-dependent objects.
    current_->resize(width_, height_);
    if (!gpu_.pool) gpu_.pool = std::make_unique<RenderTargetPool>(gpu_.device);
    RenderContext context;
    context.device = gpu_.device;
    context.queue = gpu_.queue;
    context.format = format_;
    context.timestamps = gpu_.timestamps;
    context.sceneValue = options_.sceneValue;
    context.targets = gpu_.pool.get();
    context.thread = gpu_.threadSafe ? thread_.get() : nullptr;
    if (context.thread != nullptr) {
      // The scene's textures, views and buffers are made there too: lavapipe compiles code for
      // each new kind of sampled view. Its answer comes before any of its pipelines' answers.
      sceneBusy_ = true;
      // The job holds the scene by plain pointer, so settleScene() has to run before a scene is
      // destroyed or switched. While sceneBusy_ is set, frames, resizes and status queries here
      // keep off the scene.
      thread_->post([scene = current_, context, state = callbackState_, thread = thread_.get()] {
        scene->initialize(context);
        thread->answer([state, scene] {
          if (Renderer* self = state->renderer) self->sceneInitialized(scene);
        });
      });
      return;
    }
    current_->initialize(context);
    current_->initialized();
  }
  // The size asked for, not the one applied: the device's limit may allow more than the cap that
  // applied before it was known.
  applySize(requestedWidth_, requestedHeight_, false);
}

void Renderer::sceneInitialized(RenderScene* scene) {
  sceneBusy_ = false;
  // The answer may come after the scene was switched or the device lost; neither case may go on to
  // initialized() or a surface configuration.
  if (scene != current_ || state_ != RenderStatus::Ready) return;
  scene->initialized();
  // Sizes that changed while the scene was busy were withheld from it, so the latest requested one
  // is passed on now.
  applySize(requestedWidth_, requestedHeight_, false);
}

// On return no posted job is using a scene, which is what callers need before leaving, switching,
// releasing or destroying one. Draining runs answers on this thread, so the renderer's state may
// have changed by then.
void Renderer::settleScene() {
  if (!thread_) return;
  thread_->settle();
  // The answers may hand the thread more work for the scenes (a layer's uploads once its
  // pipelines are in): that is waited for too, and its own answers find the work dropped.
  thread_->drain();
  thread_->settle();
  sceneBusy_ = false;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] output size

void Renderer::fitSize(uint32_t w, uint32_t h, uint32_t cap, uint32_t& width, uint32_t& height) {
  // Whole-number arithmetic, so the larger side lands exactly on the cap.
  uint64_t larger = std::max(w, h);
  // Both sides shrink by cap / larger: 3840x2160 under a cap of 2048 becomes 2048x1152. The
  // product is 64-bit because side times cap can pass 32 bits, and a side that rounds down to 0 is
  // raised to 1, as with 10000x1 under 8192.
  auto scaled = [&](uint32_t side) {
    uint64_t fitted = larger > cap ? uint64_t(side) * cap / larger : side;
    return std::max<uint32_t>(1, uint32_t(fitted));
  };
  width = scaled(w);
  height = scaled(h);
}

void Renderer::resize(uint32_t width, uint32_t height) { applySize(width, height, true); }

void Renderer::applySize(uint32_t w, uint32_t h, bool trim) {
  // Kept even when nothing can be configured yet, so that the size takes effect once the device
  // arrives, and so that a later cap is worked out from the wish and not from an already reduced
  // size.
  requestedWidth_ = w;
  requestedHeight_ = h;
  // A memoryCap_ of 0 means no out-of-memory error has lowered the size so far.
  uint32_t cap = memoryCap_ != 0 && memoryCap_ < maxDimension_ ? memoryCap_ : maxDimension_;
  fitSize(w, h, cap, width_, height_);
  if (state_ != RenderStatus::Ready) return;

  // Catches allocation failures of the surface, the offscreen texture and the scene's own targets
  // alike. Every path from here has to reach the pop at the end, or later scopes would be popped
  // in the wrong order.
  wgpuDevicePushErrorScope(gpu_.device, WGPUErrorFilter_OutOfMemory);
  if (surface_ != nullptr) {
    dropPresent();  // made for the configuration that ends here
    WGPUSurfaceConfiguration config = WGPU_SURFACE_CONFIGURATION_INIT;
    config.device = gpu_.device;
    config.format = format_;
    config.usage = usage_;
    config.width = width_;
    config.height = height_;
    config.alphaMode = alphaMode_;
    config.presentMode =
        options_.pacedFrames ? pacedPresentMode(presentModes_) : presentMode(vsync_, presentModes_);
    wgpuSurfaceConfigure(surface_, &config);
  } else if (offscreenOnly_) {
    destroy(gpu_.offscreen);
    WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
    desc.size = {width_, height_, 1};
    desc.format = format_;
    desc.usage =
        WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst;
    gpu_.offscreen = wgpuDeviceCreateTexture(gpu_.device, &desc);
  }
  // A scene being initialized on the device thread is left alone; sceneInitialized() applies the
  // size once it is back.
  if (current_ != nullptr && !sceneBusy_) current_->resize(width_, height_);
  // Comes after the scene's resize, so targets of the old size that the scene has just released
  // are destroyed now.
  if (trim && gpu_.pool && status() == RenderStatus::Ready) gpu_.pool->trim();
  pendingMemoryChecks_ += 1;
  popMemoryScope(true);
}

void Renderer::popMemoryScope(bool counted) {
  WGPUPopErrorScopeCallbackInfo info = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = &Renderer::memoryAnswer;
  info.userdata1 = newUserdata();
  // The pointer is used as a flag: non-null tells memoryAnswer() to take one off
  // pendingMemoryChecks_. Scopes opened for a single frame's render are not counted.
  info.userdata2 = reinterpret_cast<void*>(uintptr_t(counted ? 1 : 0));
  wgpuDevicePopErrorScope(gpu_.device, info);
}

void Renderer::memoryAnswer(WGPUPopErrorScopeStatus status, WGPUErrorType type,
                            WGPUStringView message, void* userdata1, void* userdata2) {
  StatePtr keep;
  Renderer* self = claim(userdata1, keep);
  if (self == nullptr) return;
  // Done before the status is looked at, because a failed pop also ends the wait; otherwise
  // frame() would go on opening validation scopes.
  if (userdata2 != nullptr && self->pendingMemoryChecks_ > 0) self->pendingMemoryChecks_ -= 1;
  if (status != WGPUPopErrorScopeStatus_Success || type != WGPUErrorType_OutOfMemory) return;
  // Counted in any state, as validationAnswer() compares this number to tell whether a memory
  // error came in between.
  self->memoryErrors_ += 1;
  if (self->state_ != RenderStatus::Ready) return;
  uint32_t larger = std::max(self->width_, self->height_);
  if (larger > 512) {
    logFormat(LogLevel::Warning, "WebGPU: render targets did not fit at %ux%u", self->width_,
              self->height_);
    // Each failure takes a quarter off the larger side: 2560x1440 gets a cap of 1920 and so
    // becomes 1920x1080. The cap stops at 512, and running out of memory at that size or below is
    // a failure for good.
    self->memoryCap_ = std::max<uint32_t>(512, uint32_t(uint64_t(larger) * 3 / 4));
    self->applySize(self->requestedWidth_, self->requestedHeight_, true);
  } else {
    self->fail(fromView(message));
  }
}

void Renderer::checkAllocations(uint32_t pending) {
  // The pop takes the innermost open scope, so the caller must have pushed an out-of-memory scope
  // around its allocations. Without a device nothing is popped.
  if (gpu_.device == nullptr) return;
  pendingMemoryChecks_ += pending;
  popMemoryScope(pending != 0);
}

WGPUPresentMode Renderer::presentMode(bool vsync, const std::vector<WGPUPresentMode>& offered) {
  // Fifo is the one mode every surface supports, so it also serves when no list is known. With
  // vsync off, mailbox comes before immediate because it does not tear.
  if (vsync || offered.empty()) return WGPUPresentMode_Fifo;
  auto has = [&](WGPUPresentMode mode) {
    return std::find(offered.begin(), offered.end(), mode) != offered.end();
  };
  if (has(WGPUPresentMode_Mailbox)) return WGPUPresentMode_Mailbox;
  if (has(WGPUPresentMode_Immediate)) return WGPUPresentMode_Immediate;
  return WGPUPresentMode_Fifo;
}

WGPUPresentMode Renderer::pacedPresentMode(const std::vector<WGPUPresentMode>& offered) {
  // Immediate presents without a queue of its own, so neither acquiring nor presenting waits for
  // the display; mailbox may make acquiring wait for its queue.
  for (WGPUPresentMode mode : {WGPUPresentMode_Immediate, WGPUPresentMode_Mailbox}) {
    if (std::find(offered.begin(), offered.end(), mode) != offered.end()) return mode;
  }
  return WGPUPresentMode_Fifo;
}

void Renderer::setVsync(bool on) {
  if (on == vsync_) return;
  vsync_ = on;
  // The present mode is part of the surface configuration, so a change needs a new one. Before the
  // renderer is Ready the stored flag is enough, since applySize() reads it later.
  if (surface_ != nullptr && state_ == RenderStatus::Ready)
    applySize(requestedWidth_, requestedHeight_, true);
}

void Renderer::detachSurface() {
  // A frame waiting to be presented holds a texture of this surface and must go before the surface
  // does. The remake function belongs to the same window, so a later recovery must not call it.
  dropPresent();
  remakeSurface_ = nullptr;
  if (surface_ == nullptr) return;
  if (gpu_.device != nullptr) wgpuSurfaceUnconfigure(surface_);
  release(surface_);
}

void Renderer::attachSurface(WGPUSurface surface) {
  detachSurface();
  // The renderer takes over this handle and releases it on the next detach. Null is accepted and
  // leaves the renderer without an output.
  surface_ = surface;
  if (surface_ != nullptr && offscreenOnly_) {
    // The first surface of a renderer that started offscreen: choose its configuration now, and
    // rebuild the scenes if the output format changes with it.
    offscreenOnly_ = false;
    destroy(gpu_.offscreen);
    if (state_ == RenderStatus::Ready) {
      // Scenes build their pipelines for one output format. Only a changed format calls for a
      // rebuild; otherwise the resize below is enough.
      WGPUTextureFormat before = format_;
      chooseSurfaceConfiguration();
      if (state_ == RenderStatus::Ready && format_ != before) remakeScenes();
    }
  }
  resize(requestedWidth_, requestedHeight_);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] frames

RenderStatus Renderer::status() const {
  // The renderer's own state comes first, then a busy scene counts as Waiting without being read,
  // because the device thread may be writing its status. A renderer with no scene reports its own
  // Ready.
  if (state_ != RenderStatus::Ready) return state_;
  if (sceneBusy_) return RenderStatus::Waiting;
  return current_ != nullptr ? current_->status : RenderStatus::Ready;
}

std::string Renderer::error() const {
  // The renderer's first error hides the scene's. A busy scene's text is not read, for the same
  // reason as its status.
  if (!firstError_.empty() || sceneBusy_) return firstError_;
  return current_ != nullptr ? current_->error : std::string();
}

bool Renderer::pipelinesPending() const {
  if (sceneBusy_) return true;
  return current_ != nullptr && current_->pipelinesPending();
}

WGPUTexture Renderer::acquireOutput(WGPUTexture& acquired) {
  // `acquired` is set only for a surface texture, which the caller must release; the offscreen
  // texture stays the renderer's own. A null result means no drawing this frame.
  acquired = nullptr;
  if (surface_ == nullptr) return offscreenOnly_ ? gpu_.offscreen : nullptr;
  WGPUSurfaceTexture surfaceTexture = WGPU_SURFACE_TEXTURE_INIT;
  wgpuSurfaceGetCurrentTexture(surface_, &surfaceTexture);
  switch (surfaceTexture.status) {
    case WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal:
    case WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal:
      acquireFailures_ = 0;
      acquired = surfaceTexture.texture;
      return acquired;
    default:
      break;
  }
  // The status decides below what to do, but a texture that came with a failed acquire is given
  // back first.
  release(surfaceTexture.texture);
  switch (surfaceTexture.status) {
    case WGPUSurfaceGetCurrentTextureStatus_Error:
      acquireFailures_ += 1;
      // The 31st error without a successful acquire in between gives up. Up to then each one
      // configures the surface again, as an outdated or lost surface does without being counted.
      // Other statuses, such as a timeout, just skip the frame.
      if (acquireFailures_ > 30) {
        fail("Cannot acquire presentation texture");
        return nullptr;
      }
      [[fallthrough]];
    case WGPUSurfaceGetCurrentTextureStatus_Outdated:
    case WGPUSurfaceGetCurrentTextureStatus_Lost:
      applySize(requestedWidth_, requestedHeight_, true);
      return nullptr;
    default:
      return nullptr;
  }
}

void Renderer::frame(float seconds) {
  // Recovery is started here and not in the loss callback, so the device is torn down outside any
  // Dawn callback.
  if (recoveryPending_ && state_ != RenderStatus::Failed) recover();
  if (sceneBusy_) return;
  reloadSteps();
  if (options_.pacedFrames) {
    // The previous frame is presented before a new one may start. Pacing keeps one frame in
    // flight: while its work is unfinished this call returns without updating the scene.
    finishFrame();
    if (frameInFlight_) return;  // the GPU is still at the last one
  }
  if (state_ != RenderStatus::Ready || status() != RenderStatus::Ready || current_ == nullptr ||
      !active_)
    return;
  // A detached surface leaves nothing to draw into until the next one is attached.
  if (surface_ == nullptr && !offscreenOnly_) return;

  framesSinceLoss_ += 1;
  // After 600 frames without a loss the earlier ones are forgotten, so only losses close together
  // add up to a failure in lose().
  if (framesSinceLoss_ >= 600) recentLosses_ = 0;
  // Covers a scene that became ready after being selected or activated; setActive() enters at once
  // when the scene is ready by then.
  if (!entered_ && current_->status == RenderStatus::Ready) {
    current_->enter();
    entered_ = true;
  }
  // While a size check is unanswered, a texture may turn out not to exist, and using it raises
  // validation errors. The scope keeps those from the device's error callback until
  // validationAnswer() can tell what caused them.
  bool frameScope = pendingMemoryChecks_ != 0;
  if (frameScope) wgpuDevicePushErrorScope(gpu_.device, WGPUErrorFilter_Validation);

  current_->update(seconds);
  WGPUTexture acquired = nullptr;
  // Checked again because update() can change the scene's status; a scene that is no longer ready
  // must not take a surface texture.
  WGPUTexture texture = state_ == RenderStatus::Ready && status() == RenderStatus::Ready
                            ? acquireOutput(acquired)
                            : nullptr;
  if (texture != nullptr) {
    current_->output = texture;
    WGPUTextureView view =
        current_->drawsIntoView() ? wgpuTextureCreateView(texture, nullptr) : nullptr;
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu_.device, nullptr);
    // Nested inside the validation scope and popped right after render, before the outer one,
    // since scopes close innermost first.
    wgpuDevicePushErrorScope(gpu_.device, WGPUErrorFilter_OutOfMemory);
    current_->render(encoder, view);
    popMemoryScope(false);
    current_->output = nullptr;

    WGPUBuffer readBuffer = nullptr;
    uint32_t bytesPerRow = 0;
    if (captureCallback_) {
      if (capturable(format_)) {
        // Recorded into the same encoder after the scene's commands, so the copy sees the finished
        // picture.
        readBuffer = copyOut(encoder, texture, bytesPerRow);
      } else {
        // Only reachable when the surface chose another format after capture() agreed.
        logFormat(LogLevel::Warning, "WebGPU: cannot capture an output of format %d", int(format_));
        captureCallback_ = nullptr;
      }
    }
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(gpu_.queue, 1, &commands);
    // Has to follow the submit: a buffer with a mapping pending may not be used by submitted work.
    if (readBuffer != nullptr) readBack(readBuffer, bytesPerRow);
    current_->submitted();
    // Only after the submit may released targets be destroyed, since submitting commands that use
    // a destroyed texture is an error.
    if (gpu_.pool && state_ == RenderStatus::Ready && status() == RenderStatus::Ready)
      gpu_.pool->trim();
    if (options_.pacedFrames) {
      watchFrame();
      // Presented once the work has finished: presenting it now would wait for the GPU.
      if (surface_ != nullptr) std::swap(presentDue_, acquired);
    } else if (surface_ != nullptr) {
      wgpuSurfacePresent(surface_);
      framesPresented_ += 1;
    }
    release(commands);
    release(encoder);
    release(view);
    release(acquired);
  }

  if (frameScope) {
    WGPUPopErrorScopeCallbackInfo info = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = &Renderer::validationAnswer;
    info.userdata1 = newUserdata();
    // The error count at this moment travels with the scope, to be compared with the count when
    // the answer arrives.
    info.userdata2 = reinterpret_cast<void*>(uintptr_t(memoryErrors_));
    wgpuDevicePopErrorScope(gpu_.device, info);
  }
}

void Renderer::watchFrame() {
  // One watch serves frame after frame, as its answer is normally in before the next frame starts.
  // A watch still awaited cannot be reused or deleted, so it is cut loose and a new one made.
  if (watch_ == nullptr || watch_->awaited) {
    // Only after a device loss is an answer still awaited here: that one frees itself.
    if (watch_ != nullptr) watch_->renderer = nullptr;
    watch_ = new FrameWatch{this, 0, false};
  }
  watch_->serial = ++frameSerial_;
  watch_->awaited = true;
  frameInFlight_ = true;
  WGPUQueueWorkDoneCallbackInfo info = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* userdata1, void*) {
    auto* watch = static_cast<FrameWatch*>(userdata1);
    // Cleared before frameDone(), so the watch is free for the next frame.
    watch->awaited = false;
    if (watch->renderer == nullptr) {
      delete watch;
      return;
    }
    watch->renderer->frameDone(watch->serial);
  };
  info.userdata1 = watch_;
  wgpuQueueOnSubmittedWorkDone(gpu_.queue, info);
}

void Renderer::frameDone(uint64_t serial) {
  // Only the newest frame's answer ends the wait; an older serial says nothing about the work now
  // in flight.
  if (serial == frameSerial_) frameInFlight_ = false;
}

bool Renderer::finishFrame() {
  // A frame of a lost device is not presented: its surface is replaced when the next frame
  // recovers.
  if (presentDue_ == nullptr || frameInFlight_ || recoveryPending_) return false;
  // If the surface was detached meanwhile there is nothing to present to, and the texture is only
  // let go.
  if (surface_ != nullptr) {
    wgpuSurfacePresent(surface_);
    framesPresented_ += 1;
  }
  release(presentDue_);
  return true;
}

void Renderer::dropPresent() { release(presentDue_); }

void Renderer::validationAnswer(WGPUPopErrorScopeStatus status, WGPUErrorType type,
                                WGPUStringView message, void* userdata1, void* userdata2) {
  StatePtr keep;
  Renderer* self = claim(userdata1, keep);
  if (self == nullptr || status != WGPUPopErrorScopeStatus_Success ||
      type != WGPUErrorType_Validation) {
    return;
  }
  // A validation error that follows an out-of-memory error is its consequence: dropped.
  if (self->memoryErrors_ != uint64_t(reinterpret_cast<uintptr_t>(userdata2))) return;
  if (self->options_.strictValidation) {
    self->fail(fromView(message));
  } else {
    self->warn(fromView(message));
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] capture

bool Renderer::capture(CaptureCallback callback) {
  if (!callback) return false;
  if (surface_ != nullptr && (usage_ & WGPUTextureUsage_CopySrc) == 0) return false;
  // Other formats would hand back wrong bytes as a picture.
  if (!capturable(format_)) return false;
  // Held until the next drawn frame takes it; a second request before that replaces the first.
  captureCallback_ = std::move(callback);
  return true;
}

WGPUBuffer Renderer::copyOut(WGPUCommandEncoder encoder, WGPUTexture texture,
                             uint32_t& bytesPerRow) {
  // WebGPU wants rows of a buffer copy at multiples of 256 bytes: a width of 100 needs 400 bytes
  // and is given 512. The padding is skipped when the pixels are read.
  bytesPerRow = (width_ * 4 + 255) / 256 * 256;
  WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  desc.size = uint64_t(bytesPerRow) * height_;
  desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  WGPUBuffer buffer = wgpuDeviceCreateBuffer(gpu_.device, &desc);
  WGPUTexelCopyTextureInfo source = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  source.texture = texture;
  WGPUTexelCopyBufferInfo destination = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
  destination.buffer = buffer;
  destination.layout.bytesPerRow = bytesPerRow;
  destination.layout.rowsPerImage = height_;
  WGPUExtent3D extent = {width_, height_, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder, &source, &destination, &extent);
  return buffer;
}

void Renderer::readBack(WGPUBuffer buffer, uint32_t bytesPerRow) {
  bool swap =
      format_ == WGPUTextureFormat_BGRA8Unorm || format_ == WGPUTextureFormat_BGRA8UnormSrgb;
  // The callback is moved out, so one request captures one frame. The mapping answer owns the
  // struct and needs nothing of the renderer, which may be gone by then.
  auto* reading =
      new Reading{std::move(captureCallback_), buffer, width_, height_, bytesPerRow, swap};
  captureCallback_ = nullptr;
  WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* userdata1, void*) {
    std::unique_ptr<Reading> r(static_cast<Reading*>(userdata1));
    uint64_t size = uint64_t(r->bytesPerRow) * r->height;
    const auto* source =
        status == WGPUMapAsyncStatus_Success
            ? static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(r->buffer, 0, size_t(size)))
            : nullptr;
    // A failed mapping leaves `source` null: the buffer is released and the callback does not run.
    if (source != nullptr) {
      std::vector<uint8_t> pixels(size_t(r->width) * 4 * r->height);
      int red = r->swap ? 2 : 0, blue = r->swap ? 0 : 2;
      // Copies row by row from the padded layout to a tight one of width * 4 bytes, in RGBA order.
      // For a BGRA source, red is read from byte 2 and blue from byte 0. Alpha is written as 255,
      // so the picture is opaque whatever the scene left there.
      for (uint32_t y = 0; y < r->height; ++y) {
        const uint8_t* row = source + size_t(y) * r->bytesPerRow;
        uint8_t* out = pixels.data() + size_t(y) * r->width * 4;
        for (uint32_t x = 0; x < r->width; ++x) {
          out[x * 4 + 0] = row[x * 4 + red];
          out[x * 4 + 1] = row[x * 4 + 1];
          out[x * 4 + 2] = row[x * 4 + blue];
          out[x * 4 + 3] = 255;
        }
      }
      wgpuBufferUnmap(r->buffer);
      r->callback(r->width, r->height, std::move(pixels));
    }
    release(r->buffer);
  };
  info.userdata1 = reading;
  wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, size_t(uint64_t(bytesPerRow) * height_), info);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] scenes

bool Renderer::setScene(std::unique_ptr<RenderScene> scene) {
  // All scenes are about to be destroyed, not just the current one, and the device thread may
  // still be working for them.
  settleScene();
  if (entered_ && current_ != nullptr) current_->leave();
  entered_ = false;
  current_ = nullptr;
  currentIndex_ = 0;
  while (!scenes_.empty()) scenes_.pop_back();
  // A null scene is a way to clear: the old scenes are gone by now and the renderer stays without
  // one.
  if (!scene) return false;
  scenes_.push_back({std::move(scene), false});
  return selectScene(scenes_.size() - 1);
}

bool Renderer::selectScene(size_t index) {
  if (index >= scenes_.size() || !scenes_[index].scene) return false;
  // Selecting the current scene again is a success that neither leaves nor re-enters it.
  if (current_ == scenes_[index].scene.get()) return true;
  settleScene();
  if (entered_ && current_ != nullptr) current_->leave();
  entered_ = false;
  // The outgoing scene keeps its pipelines and other device objects for a later return and gives
  // up only its size-dependent targets. One that was never initialized has none to give up.
  if (current_ != nullptr && state_ == RenderStatus::Ready && scenes_[currentIndex_].initialised) {
    current_->releaseTargets();
  }
  current_ = scenes_[index].scene.get();
  currentIndex_ = index;
  // Before the device is there, only the choice is recorded; takeDevice() runs the same set-up
  // later.
  if (state_ == RenderStatus::Ready) setup();
  return status() != RenderStatus::Failed;
}

size_t Renderer::addScene(std::unique_ptr<RenderScene> scene) {
  // Only adds the scene; it is initialized when first selected through the returned index. Growing
  // the vector moves the owning pointers, not the scenes, so current_ stays valid.
  scenes_.push_back({std::move(scene), false});
  return scenes_.size() - 1;
}

void Renderer::setActive(bool on) {
  active_ = on;
  // entered_ pairs the calls: a scene gets leave only after an enter. If it is not ready when
  // activated, frame() enters it later.
  if (!on && entered_) {
    if (current_ != nullptr) current_->leave();
    entered_ = false;
  } else if (on && !entered_ && current_ != nullptr && state_ == RenderStatus::Ready &&
             !sceneBusy_ && current_->status == RenderStatus::Ready) {
    current_->enter();
    entered_ = true;
  }
}

bool Renderer::load(std::span<const std::byte> bytes) {
  return status() == RenderStatus::Ready && current_ != nullptr && current_->load(bytes);
}

bool Renderer::loadAsset(std::string_view name, std::span<const std::byte> bytes) {
  return status() == RenderStatus::Ready && current_ != nullptr && current_->loadAsset(name, bytes);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] failures and recovery

void Renderer::fail(std::string_view message) {
  message = orUnknown(message);
  logFormat(LogLevel::Error, "WebGPU: %.*s", int(message.size()), message.data());
  // The first error is kept as the one error() reports, since later ones are often its
  // consequences; those are only logged.
  if (firstError_.empty()) {
    firstError_ = std::string(message);
    state_ = RenderStatus::Failed;
  }
}

void Renderer::warn(std::string_view message) {
  validationErrors_ += 1;
  // The first eight are logged, then every thousandth, so an error repeated each frame does not
  // flood the log. The count in the message still includes the silent ones.
  if (validationErrors_ < 9 || validationErrors_ % 1000 == 0) {
    message = orUnknown(message);
    logFormat(LogLevel::Warning, "WebGPU validation error %llu: %.*s",
              static_cast<unsigned long long>(validationErrors_), int(message.size()),
              message.data());
  }
}

void Renderer::lose(std::string_view message) {
  lostMessage_ = std::string(orUnknown(message));
  logFormat(LogLevel::Warning, "WebGPU device lost: %s", lostMessage_.c_str());
  deviceLosses_ += 1;
  recentLosses_ += 1;
  // The third loss without 600 drawn frames since the last one ends the attempts; a device that
  // keeps dying would otherwise be rebuilt forever.
  if (recentLosses_ > 2) {
    fail(lostMessage_);
    return;
  }
  framesSinceLoss_ = 0;
  recoveryPending_ = true;
  // Only Ready falls back to Waiting, so a failed renderer stays failed and frame() does not
  // recover it.
  if (state_ == RenderStatus::Ready) state_ = RenderStatus::Waiting;
}

void Renderer::releaseDevice() {
  // Nothing may compile on a device that is going.
  if (thread_) thread_->settle();
  dropPresent();
  // The device's work ends with it; an answer still awaited finds no renderer.
  if (watch_ != nullptr && watch_->awaited) {
    watch_->renderer = nullptr;
    watch_ = nullptr;
  }
  frameInFlight_ = false;
  // The pool's textures belong to this device and must go before it is destroyed;
  // initializeScene() makes a new pool for the next one.
  gpu_.pool.reset();
  destroy(gpu_.offscreen);
  if (surface_ != nullptr && gpu_.device != nullptr) wgpuSurfaceUnconfigure(surface_);
  release(gpu_.queue);
  // Ending the device frees its memory now. Its loss callback has either run already (recovery
  // follows a loss) or finds no renderer (the destructor cut the back pointer first).
  destroy(gpu_.device);
  release(gpu_.adapter);
  gpu_.timestamps = false;
  gpu_.threadSafe = false;
}

void Renderer::recover() {
  recoveryPending_ = false;
  settleScene();
  for (SceneSlot& slot : scenes_) {
    // Scenes without device objects are passed over. One that cannot drop its own would keep
    // handles of the dead device, so the whole recovery fails with the message of the loss.
    if (slot.initialised && !slot.scene->releaseDevice()) {
      fail(lostMessage_);
      return;
    }
  }
  // The current scene is initialized again when the new device arrives, the others when they are
  // next selected.
  for (SceneSlot& slot : scenes_) slot.initialised = false;
  // The surface's swap chain lives on the lost device, and Dawn cannot configure that surface again
  // (nor let it go once the device is destroyed): it is released while the device still exists,
  // and the new device gets a fresh surface for the same window, made before the adapter is asked
  // for, which must be able to present to it.
  const bool hadSurface = surface_ != nullptr;
  if (hadSurface) {
    dropPresent();
    wgpuSurfaceUnconfigure(surface_);
    release(surface_);
  }
  releaseDevice();
  // Without a remake function the renderer is left with no surface, and frame() draws nothing
  // until attachSurface() supplies one.
  if (hadSurface && remakeSurface_) surface_ = remakeSurface_();
  acquireFailures_ = 0;
  state_ = RenderStatus::Waiting;
  initStarted_ = true;
  // From here the path is the same as at start-up: adapter, device, then setup(), which configures
  // the surface and initializes the scene.
  requestAdapter();
}

}  // namespace tarn
