// The editor window's X connections under trouble that is not its own, in the test host: errors of
// requests other code sends on the window's connection (from another thread, as the Vulkan driver
// once did, or queued before our request), a GPU device lost with the window open, windows closed
// faster than the device lets go of their surfaces, and what the host hears meanwhile.
//
// The program stands in for what it cannot make happen otherwise by defining three functions the
// libraries would otherwise provide (the executable's definitions come first): XOpenDisplay and
// XCloseDisplay, to know the plug-in's connections, and the Present request the Vulkan driver
// sends when a swap chain goes, to see whether it reaches a closed connection.
#include <dlfcn.h>
#include <xcb/xcb.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "editor/scene/editor_scene.h"
#include "tarn/gpu.h"
#include "tests/gui/linked_fixture.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>

namespace gui_test {
namespace {

// The connections open in this process, and those closed since (until an open reuses the address).
struct Connections {
  std::mutex mutex;
  std::set<xcb_connection_t*> open, closed;
  std::atomic<int> requestsOnClosed{0};
};
Connections& connections() {
  static Connections c;
  return c;
}

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace
}  // namespace gui_test

extern "C" {

Display* XOpenDisplay(const char* name) {
  static auto open = gui_test::real<Display* (*)(const char*)>("XOpenDisplay");
  Display* display = open(name);
  if (display != nullptr) {
    gui_test::Connections& c = gui_test::connections();
    std::lock_guard lock(c.mutex);
    c.open.insert(XGetXCBConnection(display));
    c.closed.erase(XGetXCBConnection(display));
  }
  return display;
}

int XCloseDisplay(Display* display) {
  static auto close = gui_test::real<int (*)(Display*)>("XCloseDisplay");
  gui_test::Connections& c = gui_test::connections();
  {
    std::lock_guard lock(c.mutex);  // no foreign request is being sent on it while it closes
    c.open.erase(XGetXCBConnection(display));
    c.closed.insert(XGetXCBConnection(display));
  }
  return close(display);
}

// Sent by the Vulkan driver when a swap chain goes (its window's events deselected).
xcb_void_cookie_t xcb_present_select_input_checked(xcb_connection_t* connection, uint32_t event,
                                                   xcb_window_t window, uint32_t mask) {
  using Select = xcb_void_cookie_t (*)(xcb_connection_t*, uint32_t, xcb_window_t, uint32_t);
  // The driver loaded the library privately: found through it, not through the global scope.
  static auto select = reinterpret_cast<Select>(
      dlsym(dlopen("libxcb-present.so.0", RTLD_LAZY | RTLD_NOLOAD),
            "xcb_present_select_input_checked"));
  gui_test::Connections& c = gui_test::connections();
  {
    std::lock_guard lock(c.mutex);
    if (c.closed.count(connection) != 0) c.requestsOnClosed += 1;
  }
  return select(connection, event, window, mask);
}

}  // extern "C"

namespace gui_test {
namespace {

// Xlib locks each display for the threads that send on it below, as a threaded host asks it to.
const bool threadedXlib = XInitThreads() != 0;

// Errors of the plug-in's connections that reached the host's handler instead of our traps.
std::atomic<int> hostSawErrors{0};
int hostHandler(Display*, XErrorEvent*) {
  hostSawErrors += 1;
  return 0;
}

// Sends a request that fails (a graphics context that does not exist) on each of the plug-in's
// connections: the test server's own is left alone.
void failOnPluginConnections() {
  xcb_connection_t* server = XGetXCBConnection(xServer().display());
  Connections& c = connections();
  std::lock_guard lock(c.mutex);
  for (xcb_connection_t* connection : c.open) {
    if (connection == server) continue;
    xcb_free_gc(connection, 0x1fffffff);
    xcb_flush(connection);
  }
}

// A second thread that keeps sending failing requests on the plug-in's connections while it lives.
class ForeignErrors {
 public:
  ForeignErrors()
      : thread_([this] {
          while (!stop_) {
            failOnPluginConnections();
            sent_ += 1;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
          }
        }) {}
  ~ForeignErrors() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

// Requests of other code on the window's connection fail at the worst moments: one queued before
// each of the window's checked requests and a stream from another thread during them. Every call
// still answers as it should, and the editor shows its picture after each round.
TEST_F(EditorTest, ForeignErrorsOnItsConnectionFailNoneOfTheWindowsRequests) {
  ASSERT_TRUE(threadedXlib);
  XErrorHandler before = XSetErrorHandler(&hostHandler);
  const clap_plugin* p = host.plugin();
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      ForeignErrors errors;
      ASSERT_TRUE(editor.create());
      failOnPluginConnections();
      ASSERT_TRUE(editor.gui()->set_size(p, 1000, 1176));
      clap_window missing{CLAP_WINDOW_API_X11, {}};
      missing.x11 = 0x7ffffff;
      failOnPluginConnections();
      EXPECT_FALSE(editor.gui()->set_parent(p, &missing)) << "no such window: refused";
      failOnPluginConnections();
      ASSERT_TRUE(editor.attach());
      failOnPluginConnections();
      ASSERT_TRUE(editor.gui()->set_scale(p, 1.0));
      ASSERT_TRUE(editor.gui()->show(p));
      EXPECT_THAT(editor.children(), ::testing::SizeIs(1));
    }
    std::optional<Picture> picture = editor.waitForPicture();
    ASSERT_TRUE(picture.has_value()) << "the window stopped drawing";
    EXPECT_EQ(std::make_pair(picture->width, picture->height), std::make_pair(1000u, 1176u));
    editor.close();
  }
  XSetErrorHandler(before);
  std::printf("%d errors of the plug-in's connections reached the host's handler\n",
              hostSawErrors.load());
}

// A GPU device lost with the window open, between frames and with a frame in flight: the window
// recovers on a new device and shows a new picture (the window cleared to black first), and the
// host lives on.
TEST_F(EditorTest, ADeviceLostWithTheWindowOpenCostsOnlyAFrame) {
  ASSERT_TRUE(editor.open());
  ASSERT_TRUE(editor.waitForPicture().has_value());
  editor::GpuView* view = plugin().windowObject()->gpuView();
  for (bool inFlight : {false, true}) {
    SCOPED_TRACE(inFlight ? "a frame in flight" : "between frames");
    ASSERT_TRUE(host.pumpUntil([&] { return view->ready() && !view->framePending(); },
                               kPictureWait));
    // A frame handed over is drawn by the renderer's thread's next turn; the loss comes after it.
    if (inFlight) {
      view->dirty = true;
      ASSERT_TRUE(view->idle(true));
    }
    auto losses = [&] {
      uint64_t count = 0;
      view->runOnGpu([&](tarn::Renderer& renderer, editor::EditorScene&) {
        count = renderer.deviceLosses();
      });
      return count;
    };
    const uint64_t before = losses();
    view->runOnGpu([&](tarn::Renderer& renderer, editor::EditorScene&) {
      wgpuDeviceForceLoss(renderer.device(), WGPUDeviceLostReason_Unknown,
                          tarn::toView("test: device gone"));
    });
    ASSERT_TRUE(host.pumpUntil([&] { return losses() == before + 1 && view->ready(); },
                               kPictureWait))
        << view->error();
    XClearWindow(xServer().display(), editor.child());
    XSync(xServer().display(), False);
    plugin().windowObject()->repaint();
    std::optional<Picture> picture = editor.waitForPicture();
    ASSERT_TRUE(picture.has_value()) << "no new frame in the window";
    if (inFlight) writePng(*picture, "after-device-loss");
  }
  editor.close();
}

// Windows closed while the device still holds their surfaces: with the wait at close cut to 1 ms,
// each surface's connection stays open until the device has let go of it, later ticks close it,
// and no request of the driver reaches a closed connection.
TEST_F(EditorTest, ClosingWaitsForNoSurfaceAndClosesNoConnectionStillInUse) {
  editor::GpuView::setSettleWait(std::chrono::milliseconds(1));
  const int usedBefore = connections().requestsOnClosed.load();
  ASSERT_TRUE(editor.open());
  ASSERT_TRUE(editor.waitForPicture().has_value());
  editor.close();
  // The kept view's connections go with the next window's ticks.
  ASSERT_TRUE(editor.open());
  ASSERT_TRUE(host.pumpUntil(
      [&] { return plugin().windowObject()->gpuView()->surfacesRetiring() == 0; }, kPictureWait));
  editor.close();
  const int descriptors = openDescriptors();
  int deferred = 0;
  auto longest = std::chrono::steady_clock::duration::zero();
  for (int cycle = 0; cycle < 25; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    ASSERT_TRUE(editor.open());
    // A frame or two, some still in flight at the close.
    host.pumpUntil([&] { return plugin().windowObject()->gpuView()->framesSubmitted > cycle % 3; },
                   kPictureWait);
    const auto start = std::chrono::steady_clock::now();
    editor.close();
    const auto took = std::chrono::steady_clock::now() - start;
    longest = std::max(longest, took);
    EXPECT_LT(took, 500ms) << "closing held the host";
    ASSERT_NE(editor::GpuView::keptView(), nullptr);
    deferred += editor::GpuView::keptView()->surfacesRetiring() > 0 ? 1 : 0;
  }
  ASSERT_TRUE(editor.open());
  ASSERT_TRUE(host.pumpUntil(
      [&] { return plugin().windowObject()->gpuView()->surfacesRetiring() == 0; }, kPictureWait));
  editor.close();
  host.pump(100ms);
  editor::GpuView::setSettleWait(std::chrono::milliseconds(50));
  std::printf("%d of 25 closes left their surface's connection to later ticks; the longest close "
              "took %.1f ms\n",
              deferred, std::chrono::duration<double, std::milli>(longest).count());
  EXPECT_EQ(connections().requestsOnClosed.load(), usedBefore);
  EXPECT_LE(openDescriptors(), descriptors + 1) << "surface connections stayed open";
}

// A host that records every call: opening, drawing and closing the editor, with audio running,
// send the host no value, no gesture and no dirty mark.
TEST_F(EditorTest, OpeningAndClosingTellTheHostNothing) {
  ASSERT_TRUE(host.activate(48000, 1, 512));
  ASSERT_TRUE(host.startProcessing());
  testhost::Block block(512);
  for (uint32_t i = 0; i < block.frames; ++i)  // a tone, so the meters and displays move
    block.in[0][i] = block.in[1][i] = 0.5f * std::sin(float(i) * 0.1f);
  std::vector<std::string> sent;
  auto play = [&] {
    block.output.clear();
    host.process(block);
    for (const testhost::AnyEvent& e : block.output.events())
      sent.push_back(e.header.type == CLAP_EVENT_PARAM_VALUE ? "value" : "gesture or other");
  };
  play();
  host.clearCalls();
  sent.clear();
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(editor.open());
    ASSERT_TRUE(host.pumpUntil(
        [&] {
          play();
          const editor::GpuView* view = plugin().windowObject()->gpuView();
          return view && view->framesSubmitted > 3;
        },
        kPictureWait));
    ASSERT_TRUE(editor.gui()->hide(host.plugin()));
    editor.close();
    play();
  }
  if (host.flushRequested()) {
    testhost::InputEvents in;
    testhost::OutputEvents out;
    host.flush(in, out);
    for (size_t i = 0; i < out.events().size(); ++i) sent.push_back("flushed");
  }
  EXPECT_THAT(sent, ::testing::IsEmpty());
  std::vector<std::string> told;
  for (const testhost::Call& call : host.calls())
    if (call.what == "params.request_flush" || call.what == "state.mark_dirty" ||
        call.what.rfind("params.rescan", 0) == 0)
      told.push_back(call.what);
  EXPECT_THAT(told, ::testing::IsEmpty());
  host.stopProcessing();
  host.deactivate();
}

}  // namespace
}  // namespace gui_test
