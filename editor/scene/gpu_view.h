#pragma once
// editor::GpuView: the GPU side of one open editor window. The host's thread paints the editor into
// a frame description and hands it over; the renderer's thread, one for the whole process, does
// every WebGPU call: it makes the instance, the surfaces and the devices, draws the descriptions
// into the window's surface, presents, captures, recovers from device loss and lets go of released
// surfaces.
//
//   auto view = GpuView::open(editor, {make, connection});  // kept, or a new device
//   view->setScale(2); view->setViewSize(847, 996);
//   every tick: view->idle(canBeSeen);  // takes the renderer's news; paints and hands over when
//   dirty GpuView::keep(view);                // the window closes: keep a ready view
//
// The host's thread never calls WebGPU and never waits for the renderer's thread, except when a
// window closes: releasing its surface waits at most `settleWait` (50 ms) for the renderer's
// thread to have unconfigured it, so that the window is destroyed after the swap chain let go of
// it whenever the renderer's thread is not held up. The two threads meet in a mailbox under a
// mutex that neither holds across anything slow.
//
// Frames: `idle` paints when the view is dirty and can be seen, and hands the description over.
// While the renderer's thread has not drawn the one before, the view stays dirty and paints at a
// later tick (a painting that only replaced an undrawn one would be work for nothing), except while
// glyphs are still to come. A description the renderer's thread has not started is replaced by a
// newer one, the replaced one's whole-redraw request merged in; the scene compares each
// painting with the one it drew last, so a skipped description loses nothing. The renderer's
// thread draws a description once its device and pipelines are ready, the window can be seen and
// the GPU has finished the frame before; it presents a frame once its work has finished (paced
// frames, tarn/renderer.h). Glyphs not yet rasterised are rasterised within a time budget per
// paint: text that misses it is painted a tick later.
//
// News: the renderer's thread publishes its state after each of its turns (ready, failed and the
// error, the layers compiled, frames submitted, captures done, the output width), and `idle`
// hands it to the editor: the hooks that say which 3D models and effects exist, and the pixel
// scale it paints at.
//
// Seeing: while the window cannot be seen nothing is drawn; the first `idle(true)` after one or
// more `idle(false)` paints a fresh frame, dirty or not. The window keeps calling `idle` on every
// tick either way.
//
// Process-wide: the renderer's thread with its WebGPU instance, and one kept view. A closing
// window's ready view (device, queue, pipelines) is kept instead of destroyed, and the next window
// draws with it at once. `releaseShared` ends both, when the last plug-in instance goes; it waits
// for the renderer's thread at most 50 ms, and `joinShared` (the library's unload) for good.
//
// A surface's connection (the display connection the window opened for it) outlives the surface:
// Dawn lets go of a released surface's swap chain late, and the swap chain talks to the connection
// until it goes. So the renderer's thread holds the connection of each surface it released until
// the device has finished the work submitted after the release, twice, and ticked; a device
// destroyed meanwhile (a loss, the view's end) takes the swap chain with it, and the connection
// goes then.
//
// Tests and tools reach the renderer and the scene (`renderer`, `scene`, the renderer thread's
// own) only inside `runOnGpu`, or while the view is paused (`pause` ... `resume`).
//
// [main-thread] unless marked; the renderer's thread is [gpu-thread].

#include <webgpu/webgpu.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/scene/editor_scene.h"
#include "editor/window.h"
#include "tarn/renderer.h"

namespace editor {

class GpuView {
 public:
  using Capture = std::function<void(unsigned width, unsigned height, std::vector<uint8_t> rgba)>;
  // A window's surface as the window hands it over: a way to make a surface for the window on an
  // instance (called on the renderer's thread, again after a device loss), and the connection it
  // draws through, as an owner whose last release closes it (on the renderer's thread). An empty
  // `make` draws offscreen.
  struct Surface {
    std::function<WGPUSurface(WGPUInstance)> make;
    std::shared_ptr<void> connection;
  };
  struct Core;  // the renderer thread's side of a view (gpu_view.cpp)

  // The renderer options of every view: low power, 256 layers, no timestamps, no BC textures, a
  // scene value of 1, validation errors not fatal, paced frames, a device thread.
  static tarn::RendererOptions rendererOptions();

  // The view for a new window: the kept view when it is ready, else a new view on a new device.
  static std::unique_ptr<GpuView> open(Editor& editor, Surface surface);
  // The window closes. A ready view loses its surface and editor and becomes the kept view (a view
  // kept before is destroyed); any other view is destroyed. A capture still pending is dropped
  // unrun. Whether the renderer's thread let go of the surface within `settleWait`; when not, the
  // window must stay until `afterRelease` says so.
  static bool keep(std::unique_ptr<GpuView>& view);
  // Runs `job` once the renderer's thread has let go of every surface released so far (on that
  // thread; at once when there is none).
  static void afterRelease(std::function<void()> job);
  // Destroys the kept view and ends the renderer's thread with the instance; safe when there is
  // none. Waits for the thread at most 50 ms; a thread still busy ends by itself.
  static void releaseShared();
  // Waits for every renderer thread that `releaseShared` ended to be gone: before the library's
  // code goes.
  static void joinShared();
  // The kept view, for tests and tools; null when none.
  static const GpuView* keptView();
  // A headless warm-up on a device of its own, on the calling thread: a renderer without a surface
  // and a scene at 847 x 996, waited on for at most `seconds` until it is ready and both layers
  // have compiled, then one frame. False on timeout, when the renderer fails (logged) or when a
  // layer's compilation fails. The device goes before it returns. `prepare` sees the scene before
  // the device is asked for (tests break a layer there). Tests and tools only.
  static bool warm(double seconds, const std::function<void(EditorScene&)>& prepare = {});
  // Frames the last warm-up submitted.
  static int warmFrames();
  // Where the devices of views and warm-ups made from now on keep their compiled shaders and
  // pipelines (tarn::GpuDiskCache); empty, as at first, for nowhere.
  static void setCacheFolder(std::filesystem::path folder);
  static const std::filesystem::path& cacheFolder();
  // How long closing waits on the calling (host's) thread for the renderer's thread to have let go
  // of the surface: 50 ms. Tests cut it.
  static void setSettleWait(std::chrono::microseconds wait);
  // How long one paint may spend rasterising glyphs it has not met before: 6 ms; 0 for no limit
  // (tests that compare two paintings of one editor).
  static void setGlyphBudget(std::chrono::microseconds budget);

  // An offscreen view for `editor`, on a new device (tests and tools).
  explicit GpuView(Editor& editor) : GpuView(editor, Surface{}) {}
  GpuView(Editor& editor, Surface surface);
  ~GpuView();
  GpuView(const GpuView&) = delete;
  GpuView& operator=(const GpuView&) = delete;

  // Ignored unless positive, finite and changed; refits, resizes and sets `dirty`.
  void setScale(float scale);
  // In points; ignored unless both are positive and one changed; refits, resizes, sets `dirty`.
  void setViewSize(float width, float height);
  // Takes the renderer thread's news, then paints and hands a frame over when the view can be
  // seen and is dirty (or was unseen since the last call); whether a frame was handed over. Never
  // waits.
  bool idle(bool canBeSeen);
  // The window went away under the view (its host destroyed it): the surface is released and
  // nothing is drawn any more; the device stays.
  void dropSurface();
  // Connections of released surfaces still held until the device has let go of their swap chains,
  // as last published.
  size_t surfacesRetiring() const { return retiring_; }
  // Reads the next drawn frame back for `done`, called by a later `idle`; whether a capture
  // started.
  bool capture(Capture done);

  bool ready() const { return ready_; }
  bool failed() const { return failed_; }
  // Ready, and the scene's layers are done compiling (compiled or failed): what a finished picture
  // of the editor waits for.
  bool settled() const { return settled_; }
  // The renderer's failure, as last published; empty when none.
  const std::string& error() const { return error_; }
  // Frames handed over but not yet drawn or replaced.
  bool framePending() const;

  // Paints `editor` from now on: a new window's, or another editor in tests. It hears which
  // layers exist at the next `idle`; the effects start over and the camera picture is cleared.
  void showEditor(Editor& editor);
  // The editor hears at the next `idle` which layers exist, as if it had not before (tests that
  // changed what it was told).
  void tellLayersAgain() { appliedLayers_.reset(); }
  // Tests and tools: runs `job` on the renderer's thread between its turns and waits for it.
  void runOnGpu(const std::function<void(tarn::Renderer&, EditorScene&)>& job);
  // Tests and tools: parks the renderer's thread between turns (every view's) until `resume`;
  // meanwhile the caller may use `renderer` and `scene` on its own thread. Nested pauses count.
  void pause();
  void resume();
  // Tests and tools: lets the renderer's thread take two whole turns (so that it has heard what
  // was asked before the call), then waits until it has drawn every frame handed over, and takes
  // its news as `idle` does; false when it has not within `seconds`.
  bool sync(double seconds = 20);

  // The renderer thread's own (see above); null until the renderer's thread has opened the view.
  tarn::Renderer* renderer() const;
  EditorScene* scene() const;

  float scale = 1;                                                       // pixels per point
  float viewWidth = kDefaultViewWidth, viewHeight = kDefaultViewHeight;  // points
  bool dirty = true;            // a frame must be painted; the window sets it too
  bool errorLogged = false;     // the renderer's failure has been logged
  bool drewFrame = false;       // a frame was submitted since the view was opened
  bool capturing = false;       // a capture is under way
  uint32_t ticks = 0;           // idle calls since the view was opened
  int32_t framesSubmitted = 0;  // since the view was opened, as last published

 private:
  // Takes the published news: state, counters, the layers for the editor, finished captures.
  void takeNews();
  // The editor paints a description, which is handed over.
  void paint();
  // Refit and resize from the stored size and scale, then dirty.
  void applyScale();
  // The window closes: the surface is released on the renderer's thread, waited for at most
  // `settleWait`; the editor is no longer shown. Whether the release is done.
  bool detach();
  // The view ends on the renderer's thread, waited for at most `settleWait`; whether it has.
  bool close();
  // Tells the editor `now` when it has not heard it.
  void tellLayers(const EditorScene::Layers& now);

  Editor* editor_;  // null while kept
  std::shared_ptr<Core> core_;
  std::vector<Capture> captures_;  // asked, in order; answered in order
  int capturesToSend_ = 0;         // asked, not yet handed over with a description
  bool ready_ = false, failed_ = false, settled_ = false;
  std::string error_;
  size_t retiring_ = 0;
  uint32_t outputCap_ = 4096;  // the output's largest side the renderer allows
  bool closed_ = false;
  bool renderBusy_ = false;     // the last painting handed over is not drawn yet
  bool glyphsPending_ = false;  // the last painting put glyphs off
  bool unseen_ = false;         // the last idle was told the view cannot be seen
  bool redrawAll_ = true;       // the next description draws everything
  bool newEditor_ = true;       // the next description is of another editor than the last
  float canvasWidth_ = 1, canvasHeight_ = 1;  // design units the view shows
  int32_t framesPublished_ = 0;  // frames the renderer's thread submitted for this view
  int32_t framesBase_ = 0;       // of those, before this window
  std::optional<EditorScene::Layers> appliedLayers_;  // what the editor was told
  std::optional<EditorScene::Layers> lastLayers_;     // the newest state heard
  std::vector<std::unique_ptr<FrameInput>> spares_;   // to paint into again
  // What was handed over: the glyph pages' versions, the camera picture.
  std::vector<uint64_t> sentPages_;
  uint64_t sentGeneration_ = 0;
  std::shared_ptr<tarn::ui::GlyphAtlas> sentAtlas_;
  uint64_t sentCameraCount_ = 0;
};

}  // namespace editor
