#include "editor/scene/gpu_view.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "editor/editor.h"
#include "editor/scene/editor_scene.h"
#include "tarn/gpu.h"
#include "tarn/log.h"

namespace editor {

namespace {

// Process-wide, main thread only: the instance every window's surface is made on, and the view
// the last closed window handed on.
WGPUInstance sharedWebGpuInstance = nullptr;
std::unique_ptr<GpuView> keptViewSlot;
int lastWarmFrames = 0;
std::chrono::microseconds settleWait = std::chrono::milliseconds(50);
std::filesystem::path cacheFolderSlot;

uint32_t pixels(float points, float scale) {
  return uint32_t(std::max(1.0f, std::round(points * scale)));
}

}  // namespace

tarn::RendererOptions GpuView::rendererOptions() {
  tarn::RendererOptions options;
  options.powerPreference = WGPUPowerPreference_LowPower;
  options.textureLayers = 256;
  options.timestamps = false;
  options.textureCompression = false;
  options.sceneValue = 1;
  options.strictValidation = false;
  options.pacedFrames = true;
  options.deviceThread = true;
  return options;
}

WGPUInstance GpuView::sharedInstance() {
  if (sharedWebGpuInstance == nullptr) sharedWebGpuInstance = wgpuCreateInstance(nullptr);
  return sharedWebGpuInstance;
}

std::unique_ptr<GpuView> GpuView::open(Editor& editor, Surface surface) {
  std::unique_ptr<GpuView> view = std::move(keptViewSlot);
  if (view && view->ready()) {
    tarn::logMessage(tarn::LogLevel::Info, "Quenz editor: drawing with the kept device");
    view->attach(editor, std::move(surface));
    return view;
  }
  view.reset();  // never became ready: its device is of no use
  tarn::logMessage(tarn::LogLevel::Info, "Quenz editor: drawing with a new device");
  WGPUInstance instance = sharedInstance();
  if (instance == nullptr) {
    tarn::release(surface.surface);
    return nullptr;
  }
  wgpuInstanceAddRef(instance);  // the renderer's own reference
  view = std::make_unique<GpuView>(editor, instance, surface.surface);
  view->renderer->setSurfaceMaker(std::move(surface.remake));
  view->connection_ = std::move(surface.connection);
  return view;
}

void GpuView::keep(std::unique_ptr<GpuView>& view) {
  if (!view || !view->ready()) return;
  view->detach();
  keptViewSlot = std::move(view);  // a view kept before goes now
}

void GpuView::releaseShared() {
  keptViewSlot.reset();
  tarn::release(sharedWebGpuInstance);
}

const GpuView* GpuView::keptView() { return keptViewSlot.get(); }

bool GpuView::warm(double seconds, const std::function<void(EditorScene&)>& prepare) {
  lastWarmFrames = 0;
  WGPUInstance instance = wgpuCreateInstance(nullptr);
  if (instance == nullptr) return false;
  // The renderer takes the instance's only reference and releases it when it goes.
  auto renderer = std::make_unique<tarn::Renderer>(instance, nullptr, rendererOptions());
  renderer->setCacheFolder(cacheFolderSlot);
  auto owned = std::make_unique<EditorScene>(nullptr);
  EditorScene* scene = owned.get();
  if (prepare) prepare(*scene);
  renderer->setScene(std::move(owned));
  renderer->resize(uint32_t(kDefaultViewWidth), uint32_t(kDefaultViewHeight));
  renderer->init();

  using Clock = std::chrono::steady_clock;
  const Clock::time_point until =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(std::isfinite(seconds) ? seconds : 0.0));
  bool warmed = false;
  while (Clock::now() < until) {
    wgpuInstanceProcessEvents(instance);
    renderer->poll();
    if (renderer->status() == tarn::RenderStatus::Failed) {
      tarn::logFormat(tarn::LogLevel::Error, "Quenz editor: %s", renderer->error().c_str());
      break;
    }
    // The scene is the device thread's until the renderer is ready.
    if (renderer->status() != tarn::RenderStatus::Ready) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (scene->layerFailed()) break;  // its own line is logged; waiting longer changes nothing
    if (scene->settled()) {
      scene->frameSubmitted = false;
      renderer->frame(0.0f);
      wgpuInstanceProcessEvents(instance);
      renderer->poll();
      warmed = scene->frameSubmitted;
      lastWarmFrames += warmed ? 1 : 0;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  renderer.reset();
  return warmed;
}

int GpuView::warmFrames() { return lastWarmFrames; }

void GpuView::setCacheFolder(std::filesystem::path folder) { cacheFolderSlot = std::move(folder); }

const std::filesystem::path& GpuView::cacheFolder() { return cacheFolderSlot; }

void GpuView::setSettleWait(std::chrono::microseconds wait) { settleWait = wait; }

bool GpuView::settled() const { return ready() && scene->settled(); }

GpuView::GpuView(Editor& editor, WGPUInstance instance, WGPUSurface surface)
    : renderer(std::make_unique<tarn::Renderer>(instance, surface, rendererOptions())) {
  auto owned = std::make_unique<EditorScene>(&editor);
  scene = owned.get();
  renderer->setScene(std::move(owned));
  renderer->setCacheFolder(cacheFolderSlot);
  applyScale();
  renderer->init();
}

GpuView::~GpuView() {
  *opening_ = false;
  // The device goes first, and the swap chains with it; then nothing uses the connections.
  renderer.reset();
  retiring_.clear();
  connection_.reset();
}

void GpuView::attach(Editor& editor, Surface surface) {
  renderer->attachSurface(surface.surface);
  renderer->setSurfaceMaker(std::move(surface.remake));
  connection_ = std::move(surface.connection);
  scene->show(&editor);
  scene->redrawAll();  // a new window starts from a whole frame
  unseen_ = false;
  drewFrame = false;
  ticks = 0;
  framesSubmitted = 0;
  applyScale();
}

void GpuView::detach() {
  *opening_ = false;  // a capture in flight now finds its window gone
  opening_ = std::make_shared<bool>(true);
  capturing = false;
  renderer->detachSurface();
  retire(std::move(connection_));
  scene->show(nullptr);
}

void GpuView::dropSurface() {
  renderer->detachSurface();
  retire(std::move(connection_));
}

// Dawn frees a released surface's swap chain late: the work in flight keeps its last texture, and
// only when that work has finished and the device ticks does the swap chain go, itself queued
// behind the next submission. Until then it still talks to the surface's connection, which must
// outlive it. So: twice, submit a little work and tick once it has finished.
constexpr int kSettleRounds = 2;

void GpuView::retire(std::shared_ptr<void> connection) {
  WGPUDevice device = renderer->device();
  if (!connection || device == nullptr) return;  // no device, no swap chain: it goes now
  retiring_.push_back({std::move(connection), device, 0, nullptr});
  startRound(retiring_.back());
  const auto until = std::chrono::steady_clock::now() + settleWait;
  while (!retiring_.empty() && std::chrono::steady_clock::now() < until) {
    wgpuInstanceProcessEvents(renderer->instance());
    advanceRetiring();
    if (!retiring_.empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void GpuView::advanceRetiring() {
  WGPUDevice device = renderer ? renderer->device() : nullptr;
  std::erase_if(retiring_, [&](Retiring& r) {
    // Its device was destroyed (lost and replaced), and the swap chain with it.
    if (r.device != device) return true;
    if (!*r.done) return false;
    wgpuDeviceTick(device);
    if (++r.round == kSettleRounds) return true;
    startRound(r);
    return false;
  });
}

void GpuView::startRound(Retiring& retiring) {
  WGPUDevice device = retiring.device;
  WGPUQueue queue = wgpuDeviceGetQueue(device);
  // Real work in the submission: an empty one may never reach the GPU, and so never finish.
  WGPUBufferDescriptor bufferDesc = WGPU_BUFFER_DESCRIPTOR_INIT;
  bufferDesc.size = 4;
  bufferDesc.usage = WGPUBufferUsage_CopyDst;
  WGPUBuffer buffer = wgpuDeviceCreateBuffer(device, &bufferDesc);
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device, nullptr);
  wgpuCommandEncoderClearBuffer(encoder, buffer, 0, 4);
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(queue, 1, &commands);
  tarn::release(commands);
  tarn::release(encoder);
  tarn::destroy(buffer);

  retiring.done = std::make_shared<bool>(false);  // outlives the record when the view goes first
  WGPUQueueWorkDoneCallbackInfo info = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* flag, void*) {
    std::unique_ptr<std::shared_ptr<bool>> owned(static_cast<std::shared_ptr<bool>*>(flag));
    **owned = true;
  };
  info.userdata1 = new std::shared_ptr<bool>(retiring.done);
  wgpuQueueOnSubmittedWorkDone(queue, info);
  tarn::release(queue);
}

void GpuView::applyScale() {
  const float fit = Editor::fitView(viewWidth, viewHeight).scale;
  scene->setSize(viewWidth / fit, viewHeight / fit);
  const uint32_t width = pixels(viewWidth, scale), height = pixels(viewHeight, scale);
  if (width == renderer->requestedWidth() && height == renderer->requestedHeight()) {
    dirty = true;  // configured at this size already
    return;
  }
  renderer->resize(width, height);
  dirty = true;
}

void GpuView::setScale(float value) {
  if (!(std::isfinite(value) && value > 0) || value == scale) return;
  scale = value;
  applyScale();
}

void GpuView::setViewSize(float width, float height) {
  if (!(width > 0 && height > 0) || (width == viewWidth && height == viewHeight)) return;
  viewWidth = width;
  viewHeight = height;
  applyScale();
}

bool GpuView::idle(bool canBeSeen) {
  ++ticks;
  // While the device thread makes the scene's objects it holds the device; nothing is due.
  if (!renderer->deviceBusy()) wgpuInstanceProcessEvents(renderer->instance());
  renderer->poll();
  advanceRetiring();
  renderer->finishFrame();
  if (failed()) {
    if (!errorLogged)
      tarn::logFormat(tarn::LogLevel::Error, "Quenz editor: %s", renderer->error().c_str());
    errorLogged = true;
    return false;
  }
  if (!canBeSeen) {
    unseen_ = true;
    return false;
  }
  if (unseen_) {
    unseen_ = false;
    dirty = true;  // seen again: a fresh frame
  }
  if (!ready()) {
    dirty = true;
  } else if (!dirty) {
    return false;
  }
  if (renderer->frameInFlight()) return false;  // stays dirty for a later tick
  scene->frameSubmitted = false;
  renderer->frame(0.0f);
  const bool submitted = scene->frameSubmitted;
  dirty = !submitted;
  if (submitted) {
    drewFrame = true;
    if (framesSubmitted++ == 0)
      tarn::logFormat(tarn::LogLevel::Info, "Quenz editor: first frame on tick %u", ticks);
  }
  return submitted;
}

bool GpuView::capture(Capture done) {
  if (!done) return false;
  std::shared_ptr<bool> opening = opening_;
  capturing = renderer->capture(
      [this, opening, done = std::move(done)](uint32_t w, uint32_t h, std::vector<uint8_t> rgba) {
        if (!*opening) return;  // asked by a window that has closed since
        capturing = false;
        done(w, h, std::move(rgba));
      });
  dirty = dirty || capturing;
  return capturing;
}

}  // namespace editor
