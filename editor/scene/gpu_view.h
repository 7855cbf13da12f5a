#pragma once
// editor::GpuView: the GPU side of one open editor window: the renderer that draws into the
// window's WebGPU surface, the editor's scene (owned by the renderer), the backing scale, the view
// size and the dirty flag that decides whether a frame is drawn.
//
//   auto view = GpuView::open(editor, {surface, remake, connection});  // kept, or a new device
//   view->setScale(2); view->setViewSize(847, 996);
//   every tick: view->idle(canBeSeen);           // WebGPU answers run here; draws when dirty
//   GpuView::keep(view);                          // the window closes: keep a ready view
//
// The host's thread never waits on the GPU or the display: the renderer's frames are paced (see
// tarn/renderer.h), and the device is made and the pipelines compiled on the renderer's device
// thread, whose finished work `idle` picks up. Until the canvas's pipelines are in, nothing is
// drawn and the window shows its background; the 3D layers follow when theirs are. A tick draws
// only when the GPU has finished the frame before; otherwise the repaint stays pending (`dirty`)
// for a later tick. A finished frame is presented by the next tick's `idle`. The scene keeps its
// picture and redraws only what changed (editor_scene.h).
//
// Seeing: the window tells `idle` whether the view can be seen (mapped with every ancestor, not
// fully covered, not hidden by the host). While it cannot, nothing is drawn, whatever `dirty`
// says, and the WebGPU answers are still served; the first `idle(true)` after one or more
// `idle(false)` draws a fresh frame at once (or as soon as the GPU has finished the last one),
// dirty or not. The window keeps calling `idle` on every tick either way.
//
// Two things are process-wide: the WebGPU instance every window makes its surface on, and one kept
// view. A closing window's ready view (device, queue, pipelines) is kept instead of destroyed and
// the next window draws with it at once. Both are released by `releaseShared`, when the last
// plug-in instance goes and when the library is unloaded.
//
// A surface's connection (the display connection the window opened for it) outlives the surface:
// Dawn lets go of a released surface's swap chain late, and the swap chain talks to the connection
// until it goes. So a view holds the connection of each surface it released until the device has
// finished the work submitted after the release, twice, and ticked: closing waits for that at most
// `settleWait` on the host's thread, and later `idle` calls (of whichever window has the view then)
// finish the rest. A device destroyed meanwhile (a loss, the view's end) takes the swap chain with
// it, and the connection goes then.
//
// [main-thread] throughout; no WebGPU answer runs anywhere but inside `idle`'s event processing
// and the renderer's poll, which `idle` calls.

#include <webgpu/webgpu.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "editor/window.h"
#include "tarn/renderer.h"

namespace editor {

class Editor;
class EditorScene;

class GpuView {
 public:
  using Capture = std::function<void(unsigned width, unsigned height, std::vector<uint8_t> rgba)>;
  // A window's surface as the window hands it over: the surface, a way to make a fresh one for the
  // same window (after a device loss), and the connection both draw through, as an owner whose
  // last release closes it. Only `surface` is needed; the rest may be empty.
  struct Surface {
    WGPUSurface surface = nullptr;
    std::function<WGPUSurface()> remake;
    std::shared_ptr<void> connection;
  };

  // The renderer options of every view: low power, 256 layers, no timestamps, no BC textures, a
  // scene value of 1, validation errors not fatal.
  static tarn::RendererOptions rendererOptions();

  // The process-wide instance, made on first use.
  static WGPUInstance sharedInstance();
  // The view for a new window, taking ownership of `surface`: the kept view when its renderer is
  // ready, else a new view on a new device.
  static std::unique_ptr<GpuView> open(Editor& editor, Surface surface);
  // The window closes. A ready view loses its surface and editor and becomes the kept view (a view
  // kept before is destroyed); any other view is left in `view` for the caller to free. A capture
  // still pending is dropped unrun.
  static void keep(std::unique_ptr<GpuView>& view);
  // Destroys the kept view and releases the instance; safe when there is none.
  static void releaseShared();
  // The kept view, for tests and tools; null when none.
  static const GpuView* keptView();
  // A headless warm-up on a device of its own: a renderer without a surface and a scene without an
  // editor at 847 x 996, waited on for at most `seconds` until it is ready and both layers have
  // compiled, then one frame. False on timeout, when the renderer fails (logged) or when a layer's
  // compilation fails. The device goes before it returns. `prepare` sees the scene before the
  // device is asked for (tests break a layer there).
  static bool warm(double seconds, const std::function<void(EditorScene&)>& prepare = {});
  // Frames the last warm-up submitted.
  static int warmFrames();
  // Where the devices of views and warm-ups made from now on keep their compiled shaders and
  // pipelines (tarn::GpuDiskCache); empty, as at first, for nowhere.
  static void setCacheFolder(std::filesystem::path folder);
  static const std::filesystem::path& cacheFolder();
  // How long releasing a surface waits on the calling (host's) thread for the device to let go of
  // it before leaving that to later `idle` calls: 50 ms. Tests cut it.
  static void setSettleWait(std::chrono::microseconds wait);

  GpuView(Editor& editor, WGPUInstance instance, WGPUSurface surface);
  ~GpuView();
  GpuView(const GpuView&) = delete;
  GpuView& operator=(const GpuView&) = delete;

  // Ignored unless positive, finite and changed; refits, resizes and sets `dirty`.
  void setScale(float scale);
  // In points; ignored unless both are positive and one changed; refits, resizes, sets `dirty`.
  void setViewSize(float width, float height);
  // Processes the instance's events and presents a frame the GPU has finished, then draws a frame
  // when the view can be seen, is dirty (or was unseen since the last call) and ready, and the GPU
  // has finished the last frame; whether a frame was submitted. Never waits.
  bool idle(bool canBeSeen);
  // The window went away under the view (its host destroyed it): the surface is released and
  // nothing is drawn any more; the device stays.
  void dropSurface();
  // Connections of released surfaces still held until the device has let go of their swap chains.
  size_t surfacesRetiring() const { return retiring_.size(); }
  // Reads the next submitted frame back for `done`; whether a capture started.
  bool capture(Capture done);

  bool ready() const { return renderer && renderer->status() == tarn::RenderStatus::Ready; }
  bool failed() const { return renderer && renderer->status() == tarn::RenderStatus::Failed; }
  // Ready, and the scene's layers are done compiling (compiled or failed): what a finished picture
  // of the editor waits for.
  bool settled() const;

  std::unique_ptr<tarn::Renderer> renderer;
  EditorScene* scene = nullptr;                                          // owned by the renderer
  float scale = 1;                                                       // pixels per point
  float viewWidth = kDefaultViewWidth, viewHeight = kDefaultViewHeight;  // points
  bool dirty = true;            // a frame must be drawn; the window sets it too
  bool errorLogged = false;     // the renderer's failure has been logged
  bool drewFrame = false;       // a frame was submitted since the view was opened
  bool capturing = false;       // a capture is under way
  uint32_t ticks = 0;           // idle calls since the view was opened
  int32_t framesSubmitted = 0;  // since the view was opened

 private:
  // One released surface's connection, held until the device has let go of its swap chain.
  struct Retiring {
    std::shared_ptr<void> connection;
    WGPUDevice device = nullptr;  // the device of the swap chain; not a reference
    int round = 0;                // rounds of work finished and ticked since the release
    std::shared_ptr<bool> done;   // the answer to this round's work
  };

  // Surface taken, scene shown the editor, counters reset, canvas refitted, renderer resized.
  void attach(Editor& editor, Surface surface);
  // Surface dropped, scene shown no editor, a pending capture dropped.
  void detach();
  // The renderer's surface is released: its connection is held until the device lets go of the
  // swap chain, waited for at most `settleWait` here.
  void retire(std::shared_ptr<void> connection);
  // Ticks the device for every held connection whose round of work has finished; lets go of those
  // whose swap chain is gone. Never waits.
  void advanceRetiring();
  void startRound(Retiring& retiring);
  // Refit and resize from the stored size and scale, then dirty.
  void applyScale();

  // Shared with the capture in flight; false once the window that asked is gone.
  std::shared_ptr<bool> opening_ = std::make_shared<bool>(true);
  std::shared_ptr<void> connection_;  // the attached surface's connection
  std::vector<Retiring> retiring_;
  bool unseen_ = false;  // the last idle was told the view cannot be seen
};

}  // namespace editor
