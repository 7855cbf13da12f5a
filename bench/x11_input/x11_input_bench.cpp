// Pointer input from the X server into the plug-in's editor, against the editor's entry point
// called directly, in the same run on a private Xvfb:
//
//   DrainedMotion  1,000 MotionNotify events sent to the editor's window by another client,
//                  drained by the window's handleEvents into the editor: the Xlib reads, the
//                  dispatch, the mapping to design points and 1,000 Editor::pointer(1, ...) calls
//                  (goal: within 1.3x DirectPointer)
//   DirectPointer  the same 1,000 Editor::pointer(1, ...) calls at the same design points
//   BareXlib       the floor under DrainedMotion: a connection of its own reading the same
//                  1,000 events with XPending and XNextEvent, doing nothing with them
//
// The counter "per event" is the time of one event. Sending the events and waiting for them to
// arrive is not timed.
//
//   build/out/x11_input_bench
#include <benchmark/benchmark.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/window.h"
#include "platform/linux/x11_window.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "tools/clap-host/host.h"
#include "tools/clap-host/x11/x_server.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

constexpr const char* kPluginId = "com.reravezadav.quenz";
constexpr uint32_t kWidth = 847, kHeight = 996;
constexpr int kEvents = 1000;

testhost::XServer& server() {
  static testhost::XServer x(2048, 2048);
  static const bool named = (x.useAsDisplay(), true);
  (void)named;
  return x;
}

testhost::Module& module() {
  static testhost::Module m = [] {
    editor::setWindowMaker(editor::createX11Window);
    std::string error;
    auto loaded = testhost::Module::linked(&plugin::entry::kEntry, "bench", error);
    return std::move(*loaded);
  }();
  return m;
}

// The pixel of event i, on a sweep across the view.
int pixelX(int i) { return 50 + (i * 7) % 700; }
int pixelY(int i) { return 100 + (i * 3) % 800; }

// An open editor in the test host, its window and the child window on the server.
struct Open {
  testhost::Host host;
  unsigned long parent = 0, child = 0;
  editor::Editor* editor = nullptr;
  editor::Window* window = nullptr;

  Open() {
    server();
    host.create(module(), kPluginId);
    auto* gui = host.extension<clap_plugin_gui>(CLAP_EXT_GUI);
    gui->create(host.plugin(), CLAP_WINDOW_API_X11, false);
    parent = server().window(kWidth, kHeight);
    clap_window w{CLAP_WINDOW_API_X11, {}};
    w.x11 = parent;
    gui->set_parent(host.plugin(), &w);
    gui->show(host.plugin());
    host.pump(std::chrono::milliseconds(300));  // shown, drawn, nothing left to draw
    const std::vector<unsigned long> children = server().children(parent);
    child = children.empty() ? 0 : children.back();
    auto& plugin = plugin::Plugin::from(host.plugin());
    editor = plugin.editorObject();
    window = plugin.windowObject();
  }
  ~Open() {
    host.destroy();
    server().destroyWindow(parent);
  }

  // Another client sends the events; they wait in the window's socket.
  void queue() {
    Display* d = server().display();
    for (int i = 0; i < kEvents; ++i) {
      XEvent e{};
      e.xmotion.type = MotionNotify;
      e.xmotion.window = child;
      e.xmotion.x = pixelX(i);
      e.xmotion.y = pixelY(i);
      e.xmotion.same_screen = True;
      XSendEvent(d, child, False, PointerMotionMask, &e);
    }
    XSync(d, False);
  }

  // Serves the window until its descriptor stays quiet: the server hands the events over in
  // parts as the window's socket takes them. Only handleEvents is timed.
  void drain(benchmark::State* state) {
    for (bool first = true;; first = false) {
      // Events a thread of the GPU driver read from the socket wait in the connection's queue,
      // the descriptor quiet: the first turn serves them anyway, as the host's tick would.
      pollfd ready{window->fd(), POLLIN, 0};
      if (poll(&ready, 1, 20) <= 0 && !first) break;
      if (state) state->ResumeTiming();
      window->handleEvents();
      if (state) state->PauseTiming();
    }
  }
};

void DrainedMotion(benchmark::State& state) {
  Open open;
  if (!open.window || !open.child) {
    state.SkipWithError("no editor window");
    return;
  }
  // Once, counted: every queued event reaches the editor.
  int moves = 0;
  editor::setViewTap([&](const editor::ViewCall& call) -> std::optional<bool> {
    if (call.kind == editor::ViewCall::Kind::Pointer && call.phase == tarn::ui::PointerPhase::Move)
      ++moves;
    return std::nullopt;
  });
  open.queue();
  // On a loaded machine the server may pause longer than a drain's quiet wait between parts.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (moves < kEvents && std::chrono::steady_clock::now() < limit) open.drain(nullptr);
  editor::setViewTap({});
  if (moves != kEvents) {
    state.SkipWithError(("the editor had " + std::to_string(moves) + " moves").c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    open.queue();
    open.drain(&state);
    state.ResumeTiming();
  }
  state.counters["per event"] =
      benchmark::Counter(double(kEvents) * double(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(DrainedMotion)->Unit(benchmark::kMicrosecond);

void DirectPointer(benchmark::State& state) {
  Open open;
  std::vector<editor::Editor::Point> points;
  for (int i = 0; i < kEvents; ++i)
    points.push_back(
        editor::Editor::layoutPoint(kWidth, kHeight, float(pixelX(i)), float(pixelY(i))));
  for (auto _ : state)
    for (const editor::Editor::Point& p : points)
      benchmark::DoNotOptimize(open.editor->pointer(1, p.x, p.y, 0));
  state.counters["per event"] =
      benchmark::Counter(double(kEvents) * double(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(DirectPointer)->Unit(benchmark::kMicrosecond);

void BareXlib(benchmark::State& state) {
  server();
  Display* own = XOpenDisplay(nullptr);
  const unsigned long parent = server().window(kWidth, kHeight);
  const ::Window window = XCreateSimpleWindow(own, parent, 0, 0, kWidth, kHeight, 0, 0, 0);
  XSelectInput(own, window, PointerMotionMask);
  XMapWindow(own, window);
  XSync(own, False);
  Display* d = server().display();
  int got = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kEvents; ++i) {
      XEvent e{};
      e.xmotion.type = MotionNotify;
      e.xmotion.window = window;
      e.xmotion.x = pixelX(i);
      e.xmotion.y = pixelY(i);
      e.xmotion.same_screen = True;
      XSendEvent(d, window, False, PointerMotionMask, &e);
    }
    XSync(d, False);
    while (true) {
      pollfd ready{ConnectionNumber(own), POLLIN, 0};
      if (poll(&ready, 1, 20) <= 0) break;
      state.ResumeTiming();
      while (XPending(own) > 0) {
        XEvent e;
        XNextEvent(own, &e);
        got += e.type == MotionNotify;
      }
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(got);
  state.counters["per event"] =
      benchmark::Counter(double(kEvents) * double(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  XCloseDisplay(own);
  server().destroyWindow(parent);
}
BENCHMARK(BareXlib)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
