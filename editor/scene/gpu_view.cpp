#include "editor/scene/gpu_view.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "editor/editor.h"
#include "editor/scene/editor_scene.h"
#include "tarn/gpu.h"
#include "tarn/log.h"

namespace editor {

namespace {

using Clock = std::chrono::steady_clock;

// Process-wide, main thread only.
int lastWarmFrames = 0;
std::chrono::microseconds settleWait = std::chrono::milliseconds(50);
std::filesystem::path cacheFolderSlot;

uint32_t pixels(float points, float scale) {
  return uint32_t(std::max(1.0f, std::round(points * scale)));
}

// How often the renderer's thread looks at its devices when nothing wakes it: often while it
// waits for the GPU (a frame, a device, pipelines, a released surface), seldom otherwise.
constexpr auto kBusyTurn = std::chrono::milliseconds(1);
constexpr auto kQuietTurn = std::chrono::milliseconds(10);

// How long one paint may spend rasterising glyphs it meets for the first time.
std::chrono::microseconds glyphBudget = std::chrono::milliseconds(3);

// The room a description is prepared with: the largest painting of the process so far, at first
// about what the editor paints (8,100 shapes, 1,700 data records, 250 glyphs on 2 atlas pages).
// Main thread only; the renderer's thread is handed a copy.
struct PaintingSize {
  size_t shapes = 8192, data = 2048, glyphs = 512, glyphPages = 4;
};
PaintingSize largestPainting;

// Descriptions kept to paint into again, on each side of the mailbox.
constexpr size_t kSpareInputs = 2;

// A description with room for a painting of `size`, written once. The first touch of each page of
// fresh memory is a page fault; a fresh description grown as it is painted pays hundreds of them,
// and copies its shapes at each growth, which held the first open's paints for tens of ms.
std::unique_ptr<editor::FrameInput> preparedInput(const PaintingSize& size) {
  auto input = std::make_unique<editor::FrameInput>();
  input->overlay.prepare(size.shapes, size.data, size.glyphs);
  input->glyphPages.resize(size.glyphPages);
  for (editor::FrameInput::GlyphPage& page : input->glyphPages)
    page.pixels.resize(tarn::ui::GlyphAtlas::kPageBytes);
  return input;
}

}  // namespace

// ---- The renderer's side of a view --------------------------------------------------------------

struct GpuView::Core {
  struct CaptureDone {
    bool ok = false;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
  };
  // Where the two threads meet; held only to move values in and out.
  struct Box {
    std::unique_ptr<FrameInput> pending;  // host to renderer: the newest description
    // Renderer to host: drawn ones (or prepared ones) to paint into again.
    std::vector<std::unique_ptr<FrameInput>> spares;
    bool seen = true;
    uint32_t width = 1, height = 1;  // output pixels asked for
    bool resized = false;
    std::vector<CaptureDone> capturesDone;
    // The news, as of the renderer's last turn.
    bool ready = false, failed = false, settled = false, quiet = false;
    bool drawing = false;  // a description waits in the scene to be drawn
    std::string error;
    // Each state of the layers the renderer's thread saw since the host last looked, so that the
    // editor hears every change in order.
    std::vector<EditorScene::Layers> layers;
    int32_t frames = 0;
    size_t retiring = 0;
    uint32_t outputCap = 4096;  // the output's largest side allowed
  };
  // One released surface's connection, held until the device has let go of its swap chain.
  struct Retiring {
    std::shared_ptr<void> connection;
    WGPUDevice device = nullptr;  // the device of the swap chain; not a reference
    int round = 0;                // rounds of work finished and ticked since the release
    std::shared_ptr<bool> done;   // the answer to this round's work
  };

  std::mutex mutex;
  Box box;

  // [gpu-thread] from here on.
  std::unique_ptr<tarn::Renderer> renderer;
  EditorScene* scene = nullptr;
  WGPUInstance instance = nullptr;  // the thread's; not a reference
  std::function<WGPUSurface(WGPUInstance)> make;
  std::shared_ptr<void> connection;  // the attached surface's
  std::vector<Retiring> retiring;
  bool offscreen = false;
  bool capturing = false;  // a capture is asked of the renderer
  int capturesWanted = 0;
  uint64_t captureEpoch = 0;  // one up for each window closed
  bool redrawDue = false;     // the scene's description must be drawn again (a new device)
  int32_t frames = 0;
  uint32_t turns = 0;
  std::string published;  // the error as last published
  std::optional<EditorScene::Layers> publishedLayers;

  void open(WGPUInstance on, GpuView::Surface surface, const std::filesystem::path& cache,
            uint32_t width, uint32_t height);
  void attach(GpuView::Surface surface);
  void detach();
  void close();
  // One turn: what the host asked for, the instance's events, the renderer's answers, a frame when
  // one is due, the news. Whether the turn waits for the GPU, so that the next comes soon.
  bool turn();
  void retire(std::shared_ptr<void> released);
  void advanceRetiring();
  void startRound(Retiring& r);
  void askCapture();
};

void GpuView::Core::open(WGPUInstance on, GpuView::Surface surface,
                         const std::filesystem::path& cache, uint32_t width, uint32_t height) {
  instance = on;
  make = std::move(surface.make);
  offscreen = !make;
  WGPUSurface made = make ? make(instance) : nullptr;
  wgpuInstanceAddRef(instance);  // the renderer's own reference
  renderer = std::make_unique<tarn::Renderer>(instance, made, rendererOptions());
  if (make) {
    renderer->setSurfaceMaker([make = make, instance = instance] { return make(instance); });
    connection = std::move(surface.connection);
  }
  auto owned = std::make_unique<EditorScene>();
  scene = owned.get();
  renderer->setScene(std::move(owned));
  renderer->setCacheFolder(cache);
  renderer->resize(width, height);
  if (make && made == nullptr) {
    published = "no WebGPU surface for the window";
    close();
    std::lock_guard lock(mutex);
    box.failed = true;
    box.error = published;
    return;
  }
  renderer->init();
}

void GpuView::Core::attach(GpuView::Surface surface) {
  make = std::move(surface.make);
  WGPUSurface made = make ? make(instance) : nullptr;
  if (make && made == nullptr)
    tarn::logMessage(tarn::LogLevel::Error, "Quenz editor: no WebGPU surface for the window");
  renderer->attachSurface(made);
  renderer->setSurfaceMaker(make ? tarn::Renderer::SurfaceMaker([make = make, instance = instance] {
    return make(instance);
  })
                                 : tarn::Renderer::SurfaceMaker());
  connection = std::move(surface.connection);
  scene->redrawAll();  // a new window starts from a whole frame
}

void GpuView::Core::detach() {
  capturing = false;
  capturesWanted = 0;
  captureEpoch += 1;
  {
    std::lock_guard lock(mutex);
    box.capturesDone.clear();
  }
  renderer->detachSurface();
  retire(std::move(connection));
}

void GpuView::Core::close() {
  // The device goes first, and the swap chains with it; then nothing uses the connections.
  scene = nullptr;
  renderer.reset();
  retiring.clear();
  connection.reset();
}

bool GpuView::Core::turn() {
  if (renderer == nullptr) return false;
  ++turns;
  std::unique_ptr<FrameInput> input;
  bool seen = true, resized = false;
  uint32_t width = 1, height = 1;
  {
    std::lock_guard lock(mutex);
    input = std::move(box.pending);
    seen = box.seen;
    resized = std::exchange(box.resized, false);
    width = box.width;
    height = box.height;
  }
  if (resized) renderer->resize(width, height);
  if (input != nullptr) {
    // Read back from the frame that draws this description (or a newer one).
    capturesWanted += std::exchange(input->captures, 0);
    scene->take(std::move(input));
  }

  // While the device thread makes the scene's objects it holds the device; nothing is due.
  if (!renderer->deviceBusy()) wgpuInstanceProcessEvents(instance);
  renderer->poll();
  advanceRetiring();
  renderer->finishFrame();

  const bool ready = renderer->status() == tarn::RenderStatus::Ready;
  // Asked once the surface is configured: what it can be read back from is known only then.
  if (capturesWanted > 0 && !capturing && ready) askCapture();
  const bool failed = renderer->status() == tarn::RenderStatus::Failed;
  const bool drawable = offscreen || renderer->surface() != nullptr;
  if (!ready && frames > 0) redrawDue = true;  // a lost device's replacement draws afresh
  const bool due = scene->inputWaiting() || (redrawDue && scene->input() != nullptr);
  // A renderer not ready is given frames too: a lost device is recovered in one.
  if ((!ready || (seen && drawable && due)) && !renderer->frameInFlight()) {
    scene->frameSubmitted = false;
    renderer->frame(0.0f);
    if (scene->frameSubmitted) {
      redrawDue = false;
      if (frames++ == 0)
        tarn::logFormat(tarn::LogLevel::Info, "Quenz editor: first frame on turn %u", turns);
    }
  }
  if (!drawable) scene->dropWaiting();

  const bool inFlight = renderer->frameInFlight();
  const bool waiting = scene->inputWaiting();
  if (failed && published.empty()) published = renderer->error();
  {
    std::lock_guard lock(mutex);
    box.ready = ready;
    box.failed = box.failed || failed;
    if (box.error != published) box.error = published;
    box.settled = ready && scene->settled();
    const EditorScene::Layers layers = scene->layers();
    if (!publishedLayers || !(*publishedLayers == layers)) {
      // A host that stopped looking keeps only the newest few.
      if (box.layers.size() >= 16) box.layers.erase(box.layers.begin());
      box.layers.push_back(layers);
      publishedLayers = layers;
    }
    box.frames = frames;
    box.retiring = retiring.size();
    const uint32_t memoryCap = renderer->memoryCap();
    box.outputCap = memoryCap != 0 && memoryCap < renderer->maxDimension()
                        ? memoryCap
                        : renderer->maxDimension();
    box.quiet = !waiting && !inFlight && box.pending == nullptr;
    box.drawing = waiting;
    if (box.spares.size() < kSpareInputs) {
      if (std::unique_ptr<FrameInput> drawn = scene->drawnInput())
        box.spares.push_back(std::move(drawn));
    }
  }
  return !ready || inFlight || ((waiting || redrawDue) && seen && drawable) || !retiring.empty() ||
         renderer->pipelinesPending() || capturing;
}

void GpuView::Core::askCapture() {
  const bool asked = renderer->capture(
      [this, epoch = captureEpoch](uint32_t w, uint32_t h, std::vector<uint8_t> rgba) {
        if (epoch != captureEpoch) return;  // asked by a window that has closed since
        capturing = false;
        std::lock_guard lock(mutex);
        box.capturesDone.push_back({true, w, h, std::move(rgba)});
      });
  capturesWanted -= 1;
  if (asked) {
    capturing = true;
    return;
  }
  std::lock_guard lock(mutex);
  box.capturesDone.push_back({});
}

// Dawn frees a released surface's swap chain late: the work in flight keeps its last texture, and
// only when that work has finished and the device ticks does the swap chain go, itself queued
// behind the next submission. Until then it still talks to the surface's connection, which must
// outlive it. So: twice, submit a little work and tick once it has finished.
constexpr int kSettleRounds = 2;

void GpuView::Core::retire(std::shared_ptr<void> released) {
  WGPUDevice device = renderer ? renderer->device() : nullptr;
  if (!released || device == nullptr) return;  // no device, no swap chain: it goes now
  retiring.push_back({std::move(released), device, 0, nullptr});
  startRound(retiring.back());
}

void GpuView::Core::advanceRetiring() {
  WGPUDevice device = renderer ? renderer->device() : nullptr;
  std::erase_if(retiring, [&](Retiring& r) {
    // Its device was destroyed (lost and replaced), and the swap chain with it.
    if (r.device != device) return true;
    if (!*r.done) return false;
    wgpuDeviceTick(device);
    if (++r.round == kSettleRounds) return true;
    startRound(r);
    return false;
  });
}

void GpuView::Core::startRound(Retiring& r) {
  WGPUDevice device = r.device;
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

  r.done = std::make_shared<bool>(false);  // outlives the record when the view goes first
  WGPUQueueWorkDoneCallbackInfo info = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* flag, void*) {
    std::unique_ptr<std::shared_ptr<bool>> owned(static_cast<std::shared_ptr<bool>*>(flag));
    **owned = true;
  };
  info.userdata1 = new std::shared_ptr<bool>(r.done);
  wgpuQueueOnSubmittedWorkDone(queue, info);
  tarn::release(queue);
}

// ---- The renderer's thread ----------------------------------------------------------------------

namespace {

// The process's one thread that calls WebGPU for the editor's windows: it makes the instance, runs
// the jobs the views post, and gives every view a turn.
class RenderThread {
 public:
  using Job = std::function<void(RenderThread&)>;

  RenderThread() : thread_([this] { run(); }) {}
  ~RenderThread() {
    stop();
    if (thread_.joinable()) thread_.join();
  }

  // [main-thread] Runs `job` on the thread before its next turns.
  void post(Job job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
  }
  // [main-thread] Posts `job` and waits for it at most `wait`; whether it ran.
  bool postAndWait(Job job, std::chrono::microseconds wait) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    post([job = std::move(job), done](RenderThread& thread) {
      job(thread);
      done->set_value();
    });
    return ran.wait_for(wait) == std::future_status::ready;
  }
  void wake() {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    wake_.notify_all();
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
  }
  // Whether the thread has released everything and ended, waiting at most `wait`.
  bool ended(std::chrono::microseconds wait) {
    std::unique_lock lock(mutex_);
    return parkedOrEnded_.wait_for(lock, wait, [&] { return ended_; });
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  void pause() {
    std::unique_lock lock(mutex_);
    pauses_ += 1;
    wake_.notify_all();
    parkedOrEnded_.wait(lock, [&] { return parked_ || ended_; });
  }
  void resume() {
    {
      std::lock_guard lock(mutex_);
      pauses_ = std::max(0, pauses_ - 1);
    }
    wake_.notify_all();
  }

  // [gpu-thread]
  WGPUInstance instance() {
    if (instance_ == nullptr) instance_ = wgpuCreateInstance(nullptr);
    return instance_;
  }
  void add(std::shared_ptr<GpuView::Core> core) { cores_.push_back(std::move(core)); }
  void remove(const std::shared_ptr<GpuView::Core>& core) {
    std::erase(cores_, core);
    core->close();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (pauses_ > 0 && !stop_) {
        parked_ = true;
        parkedOrEnded_.notify_all();
        wake_.wait(lock, [&] { return pauses_ == 0 || stop_; });
        parked_ = false;
      }
      if (stop_) break;
      std::deque<Job> jobs;
      jobs.swap(jobs_);
      woken_ = false;
      lock.unlock();
      for (Job& job : jobs) job(*this);
      jobs.clear();
      bool busy = false;
      for (const std::shared_ptr<GpuView::Core>& core : cores_) busy = core->turn() || busy;
      lock.lock();
      if (jobs_.empty() && !woken_ && !stop_ && pauses_ == 0)
        wake_.wait_for(lock, busy ? kBusyTurn : kQuietTurn);
    }
    std::deque<Job> jobs;
    jobs.swap(jobs_);
    lock.unlock();
    // Jobs posted before the stop still run: a view's end releases its device here.
    for (Job& job : jobs) job(*this);
    jobs.clear();
    for (const std::shared_ptr<GpuView::Core>& core : cores_) core->close();
    cores_.clear();
    tarn::release(instance_);
    lock.lock();
    ended_ = true;
    parkedOrEnded_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable wake_;           // a job, a wake, a resume or the stop
  std::condition_variable parkedOrEnded_;  // the thread parked or ended
  std::deque<Job> jobs_;
  bool woken_ = false;
  bool stop_ = false;
  bool ended_ = false;
  bool parked_ = false;
  int pauses_ = 0;
  // [gpu-thread]
  WGPUInstance instance_ = nullptr;
  std::vector<std::shared_ptr<GpuView::Core>> cores_;
  std::thread thread_;  // last: starts when everything above is made
};

// [main-thread] The thread of the views open now, and threads ended but not yet joined.
std::unique_ptr<RenderThread> currentThread;
std::vector<std::unique_ptr<RenderThread>> endingThreads;
// The view the last closed window handed on; goes before the threads when the library goes.
std::unique_ptr<GpuView> keptViewSlot;

RenderThread& renderThread() {
  if (currentThread == nullptr) currentThread = std::make_unique<RenderThread>();
  return *currentThread;
}

}  // namespace

// ---- The host's side ----------------------------------------------------------------------------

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

std::unique_ptr<GpuView> GpuView::open(Editor& editor, Surface surface) {
  std::unique_ptr<GpuView> view = std::move(keptViewSlot);
  if (view && view->ready()) {
    tarn::logMessage(tarn::LogLevel::Info, "Quenz editor: drawing with the kept device");
    view->showEditor(editor);
    view->unseen_ = false;
    view->drewFrame = false;
    view->ticks = 0;
    view->framesBase_ = view->framesPublished_;
    view->framesSubmitted = 0;
    renderThread().post([core = view->core_, surface = std::move(surface)](RenderThread&) mutable {
      if (core->renderer) core->attach(std::move(surface));
    });
    view->applyScale();
    return view;
  }
  view.reset();  // never became ready: its device is of no use
  tarn::logMessage(tarn::LogLevel::Info, "Quenz editor: drawing with a new device");
  return std::make_unique<GpuView>(editor, std::move(surface));
}

bool GpuView::keep(std::unique_ptr<GpuView>& view) {
  if (!view) return true;
  if (!view->ready()) {
    const bool gone = view->close();
    view.reset();
    return gone;
  }
  const bool released = view->detach();
  keptViewSlot = std::move(view);  // a view kept before goes now
  return released;
}

bool GpuView::close() {
  if (currentThread == nullptr || closed_) return true;
  closed_ = true;
  return currentThread->postAndWait([core = core_](RenderThread& thread) { thread.remove(core); },
                                    settleWait);
}

void GpuView::releaseShared() {
  keptViewSlot.reset();
  std::erase_if(endingThreads, [](std::unique_ptr<RenderThread>& t) {
    if (!t->ended(std::chrono::microseconds(0))) return false;
    t->join();
    return true;
  });
  if (currentThread == nullptr) return;
  currentThread->stop();
  if (currentThread->ended(settleWait)) {
    currentThread->join();
    currentThread.reset();
  } else {
    // Still busy in the driver: it ends by itself, and joinShared waits for it.
    endingThreads.push_back(std::move(currentThread));
  }
}

void GpuView::joinShared() {
  releaseShared();
  for (std::unique_ptr<RenderThread>& t : endingThreads) t->join();
  endingThreads.clear();
}

const GpuView* GpuView::keptView() { return keptViewSlot.get(); }

bool GpuView::warm(double seconds, const std::function<void(EditorScene&)>& prepare) {
  lastWarmFrames = 0;
  WGPUInstance instance = wgpuCreateInstance(nullptr);
  if (instance == nullptr) return false;
  // The renderer takes the instance's only reference and releases it when it goes.
  auto renderer = std::make_unique<tarn::Renderer>(instance, nullptr, rendererOptions());
  renderer->setCacheFolder(cacheFolderSlot);
  auto owned = std::make_unique<EditorScene>();
  EditorScene* scene = owned.get();
  if (prepare) prepare(*scene);
  renderer->setScene(std::move(owned));
  renderer->resize(uint32_t(kDefaultViewWidth), uint32_t(kDefaultViewHeight));
  renderer->init();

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

void GpuView::setGlyphBudget(std::chrono::microseconds budget) { glyphBudget = budget; }

GpuView::GpuView(Editor& editor, Surface surface)
    : editor_(&editor), core_(std::make_shared<Core>()) {
  applyScale();
  uint32_t width = 1, height = 1;
  {
    std::lock_guard lock(core_->mutex);
    width = core_->box.width;
    height = core_->box.height;
    core_->box.resized = false;
  }
  // Descriptions to paint into, prepared on the renderer's thread before it opens the device.
  renderThread().post([core = core_, size = largestPainting](RenderThread&) {
    std::vector<std::unique_ptr<FrameInput>> prepared;
    for (size_t i = 0; i < kSpareInputs; ++i) prepared.push_back(preparedInput(size));
    std::lock_guard lock(core->mutex);
    for (std::unique_ptr<FrameInput>& input : prepared)
      if (core->box.spares.size() < kSpareInputs) core->box.spares.push_back(std::move(input));
  });
  renderThread().post([core = core_, surface = std::move(surface), cache = cacheFolderSlot, width,
                       height](RenderThread& thread) mutable {
    core->open(thread.instance(), std::move(surface), cache, width, height);
    thread.add(core);
  });
}

void GpuView::showEditor(Editor& editor) {
  if (&editor != editor_) newEditor_ = true;
  sentCameraCount_ = 0;
  editor_ = &editor;
  redrawAll_ = true;
  dirty = true;
  appliedLayers_.reset();
  // What exists is known before the first frame.
  if (lastLayers_) tellLayers(*lastLayers_);
}

void GpuView::tellLayers(const EditorScene::Layers& now) {
  if (editor_ == nullptr || (appliedLayers_ && *appliedLayers_ == now)) return;
  editor_->setModelsComing(now.modelsComing);
  editor_->setMouthModel(now.mouth);
  editor_->setKnobModel(now.knob);
  editor_->setNameModel(now.name);
  editor_->setEffects(now.effects);
  appliedLayers_ = now;
}

tarn::Renderer* GpuView::renderer() const { return core_->renderer.get(); }

EditorScene* GpuView::scene() const { return core_->scene; }

GpuView::~GpuView() { close(); }

bool GpuView::detach() {
  editor_ = nullptr;
  captures_.clear();
  capturesToSend_ = 0;
  capturing = false;
  if (currentThread == nullptr) return true;
  return currentThread->postAndWait(
      [core = core_](RenderThread&) {
        if (core->renderer) core->detach();
      },
      settleWait);
}

void GpuView::afterRelease(std::function<void()> job) {
  if (currentThread == nullptr) {
    job();
    return;
  }
  currentThread->post([job = std::move(job)](RenderThread&) { job(); });
}

void GpuView::dropSurface() {
  if (currentThread == nullptr) return;
  currentThread->post([core = core_](RenderThread&) {
    if (core->renderer) core->detach();
  });
}

void GpuView::applyScale() {
  const float fit = Editor::fitView(viewWidth, viewHeight).scale;
  canvasWidth_ = viewWidth / fit;
  canvasHeight_ = viewHeight / fit;
  const uint32_t width = pixels(viewWidth, scale), height = pixels(viewHeight, scale);
  bool changed = false;
  {
    std::lock_guard lock(core_->mutex);
    if (width != core_->box.width || height != core_->box.height) {
      core_->box.width = width;
      core_->box.height = height;
      core_->box.resized = changed = true;
    }
  }
  if (changed && currentThread != nullptr) currentThread->wake();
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

bool GpuView::capture(Capture done) {
  if (!done || failed_ || editor_ == nullptr) return false;
  captures_.push_back(std::move(done));
  capturesToSend_ += 1;  // with the next description, painted now
  capturing = true;
  dirty = true;
  return true;
}

bool GpuView::framePending() const {
  std::lock_guard lock(core_->mutex);
  return core_->box.pending != nullptr || !core_->box.quiet;
}

void GpuView::takeNews() {
  std::vector<EditorScene::Layers> layers;
  std::vector<Core::CaptureDone> done;
  {
    std::lock_guard lock(core_->mutex);
    Core::Box& box = core_->box;
    ready_ = box.ready;
    failed_ = box.failed;
    settled_ = box.settled;
    if (error_ != box.error) error_ = box.error;
    layers.swap(box.layers);
    if (!layers.empty()) lastLayers_ = layers.back();
    framesPublished_ = box.frames;
    retiring_ = box.retiring;
    outputCap_ = box.outputCap;
    // Painted again only once the renderer's thread has taken the last painting into its frame:
    // a painting it would replace unseen is work for nothing.
    renderBusy_ = box.pending != nullptr || box.drawing;
    done.swap(box.capturesDone);
    while (!box.spares.empty() && spares_.size() < kSpareInputs) {
      spares_.push_back(std::move(box.spares.back()));
      box.spares.pop_back();
    }
  }
  framesSubmitted = framesPublished_ - framesBase_;
  drewFrame = framesSubmitted > 0;
  // A new editor first hears the state as it is now.
  if (editor_ != nullptr && !appliedLayers_ && layers.empty() && lastLayers_)
    layers.push_back(*lastLayers_);
  for (const EditorScene::Layers& now : layers) tellLayers(now);
  for (Core::CaptureDone& d : done) {
    if (captures_.empty()) break;
    Capture callback = std::move(captures_.front());
    captures_.erase(captures_.begin());
    if (d.ok) callback(d.width, d.height, std::move(d.rgba));
  }
  capturing = !captures_.empty();
}

bool GpuView::idle(bool canBeSeen) {
  ++ticks;
  takeNews();
  if (failed_) {
    if (!errorLogged) tarn::logFormat(tarn::LogLevel::Error, "Quenz editor: %s", error_.c_str());
    errorLogged = true;
    captures_.clear();
    capturing = false;
    return false;
  }
  if (editor_ == nullptr) return false;
  bool seenChanged = false;
  {
    std::lock_guard lock(core_->mutex);
    seenChanged = core_->box.seen != canBeSeen;
    core_->box.seen = canBeSeen;
  }
  if (seenChanged && currentThread != nullptr) currentThread->wake();
  if (!canBeSeen) {
    unseen_ = true;
    return false;
  }
  bool seenAgain = false;
  if (unseen_) {
    unseen_ = false;
    dirty = seenAgain = true;  // seen again: a fresh frame
  }
  if (!dirty) return false;
  // Glyphs still to come are painted regardless: their rasterising needs no frame.
  if (renderBusy_ && !glyphsPending_ && !seenAgain) return false;
  paint();
  return true;
}

void GpuView::paint() {
  std::unique_ptr<FrameInput> input;
  if (spares_.empty()) {
    input = preparedInput(largestPainting);
  } else {
    input = std::move(spares_.back());
    spares_.pop_back();
    input->overlay.prepare(largestPainting.shapes, largestPainting.data, largestPainting.glyphs);
  }
  Editor& e = *editor_;
  // The output as the renderer's thread sizes it for the size asked now.
  uint32_t width = 1, height = 1;
  tarn::Renderer::fitSize(pixels(viewWidth, scale), pixels(viewHeight, scale), outputCap_, width,
                          height);
  e.setPixelScale(float(width) / canvasWidth_);
  {
    std::optional<tarn::ui::RasterBudget> budget;
    if (glyphBudget.count() > 0) budget.emplace(glyphBudget);
    // An atlas that ran full starts over (the glyphs come again within the budget).
    if (sentAtlas_) sentAtlas_->settle(30);
    e.paint(input->overlay, canvasWidth_, canvasHeight_);
    input->overlay.placeGlyphs();
  }
  // A painting over the room makes it a quarter larger than that painting: paintings that creep
  // up while the sound plays would otherwise grow every description again at each new largest.
  const auto grow = [](size_t& room, size_t used) {
    if (used > room) room = used + used / 4;
  };
  grow(largestPainting.shapes, input->overlay.shapes.size());
  grow(largestPainting.data, input->overlay.data.size());
  grow(largestPainting.glyphs, input->overlay.placedGlyphs.size());
  // Glyphs the budget left out are painted by the next tick.
  glyphsPending_ = input->overlay.glyphsPending();
  dirty = glyphsPending_;

  FrameInput& in = *input;
  in.width = canvasWidth_;
  in.height = canvasHeight_;
  describeFrame(e, in);
  in.cameraOn = e.cameraPictureOn && !e.cameraPicture.pixels.empty();
  in.cameraCount = in.cameraOn ? e.cameraPictureCount : 0;
  in.cameraPixels.clear();
  if (in.cameraOn && in.cameraCount != sentCameraCount_) {
    in.cameraPixels = e.cameraPicture.pixels;
    sentCameraCount_ = in.cameraCount;
  }
  if (!in.cameraOn) sentCameraCount_ = 0;

  // The glyph pages written since the last description, into the buffers of pages handed over
  // before where there are any.
  size_t pages = 0;
  in.glyphsReset = false;
  if (const std::shared_ptr<tarn::ui::GlyphAtlas>& atlas = in.overlay.glyphAtlas) {
    if (atlas != sentAtlas_ || atlas->generation != sentGeneration_) {
      sentPages_.clear();
      in.glyphsReset = true;
      sentAtlas_ = atlas;
      sentGeneration_ = atlas->generation;
    }
    sentPages_.resize(atlas->pages.size(), 0);
    for (size_t i = 0; i < atlas->pages.size(); ++i) {
      const tarn::ui::GlyphAtlas::Page& page = atlas->pages[i];
      if (page.version <= sentPages_[i] && !in.glyphsReset) continue;
      if (pages == in.glyphPages.size()) in.glyphPages.emplace_back();
      FrameInput::GlyphPage& sent = in.glyphPages[pages++];
      sent.index = uint32_t(i);
      sent.version = page.version;
      sent.pixels.assign(page.pixels.begin(), page.pixels.end());
      sentPages_[i] = page.version;
    }
    in.glyphPageCount = atlas->pages.size();
    in.glyphVersion = atlas->version;
    in.glyphGeneration = atlas->generation;
  }
  in.glyphPages.resize(pages);
  largestPainting.glyphPages = std::max(largestPainting.glyphPages, pages);
  in.redrawAll = std::exchange(redrawAll_, false);
  in.newEditor = std::exchange(newEditor_, false);
  // A capture is of a whole picture: it waits for a painting with every glyph in.
  in.captures = dirty ? 0 : std::exchange(capturesToSend_, 0);

  // Handed over: one the renderer's thread has not taken yet is replaced, what it carried merged.
  std::unique_ptr<FrameInput> replaced;
  {
    std::lock_guard lock(core_->mutex);
    replaced = std::move(core_->box.pending);
  }
  if (replaced != nullptr) in.takeOver(*replaced);
  {
    std::lock_guard lock(core_->mutex);
    core_->box.pending = std::move(input);
    core_->box.quiet = false;
  }
  if (currentThread != nullptr) currentThread->wake();
  if (replaced != nullptr && spares_.size() < kSpareInputs) spares_.push_back(std::move(replaced));
}

void GpuView::runOnGpu(const std::function<void(tarn::Renderer&, EditorScene&)>& job) {
  renderThread().postAndWait(
      [core = core_, &job](RenderThread&) {
        if (core->renderer) job(*core->renderer, *core->scene);
      },
      std::chrono::hours(1));
}

void GpuView::pause() { renderThread().pause(); }

void GpuView::resume() { renderThread().resume(); }

bool GpuView::sync(double seconds) {
  const Clock::time_point until =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(std::isfinite(seconds) ? seconds : 0.0));
  while (Clock::now() < until) {
    // One whole turn after this point, so that the news is of now.
    renderThread().postAndWait([](RenderThread&) {}, std::chrono::hours(1));
    renderThread().postAndWait([](RenderThread&) {}, std::chrono::hours(1));
    bool quiet = false;
    {
      std::lock_guard lock(core_->mutex);
      quiet = core_->box.pending == nullptr && core_->box.quiet;
    }
    bool failed = false;
    {
      std::lock_guard lock(core_->mutex);
      failed = core_->box.failed;
    }
    if (quiet || failed) {
      takeNews();
      return !failed_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  takeNews();
  return false;
}

}  // namespace editor
