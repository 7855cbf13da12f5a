// The GPU side of an open editor window, on a private Xvfb at 847 x 996 with the plug-in linked in:
//
//   IdleTicks      the editor open and left alone (silence, the robot idling) while a host's timer
//                  ticks it every 15 ms for six seconds. Per tick: the wall and thread CPU time the
//                  host's thread spends inside it (mean, p99, longest) and the allocations made on
//                  that thread; per frame: the process's page faults; and the process's CPU share
//                  and the frames it drew each second.
//   Frame/knob     one frame after a knob turned (a few shapes change): frame_ms from the tick
//                  that paints it until the renderer's thread has drawn it and the GPU finished
//                  it; tick_ms and tick_cpu_ms the painting tick on the host's thread, render_ms
//                  the renderer's thread's part after it; the page faults of the whole frame and
//                  the allocations of the host's tick.
//   Frame/full     the same frame drawn whole.
//
// Build today's main in a second folder and run both builds' programs one after the other for a
// before and after.
//
//   build/out/editor_frames_bench
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "editor/editor.h"
#include "editor/scene/editor_scene.h"
#include "editor/scene/gpu_view.h"
#include "editor/window.h"
#include "platform/linux/x11_window.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "tools/clap-host/host.h"
#include "tools/clap-host/rt_guard.h"
#include "tools/clap-host/x11/x_server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPluginId = "com.reravezadav.quenz";
constexpr uint32_t kWidth = 847, kHeight = 996;
constexpr int kDrive = 2;  // the knob the frames turn (parameter index of Drive)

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

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Usage {
  double cpuMs = 0;  // the process's user and system time
  long faults = 0;   // minor and major page faults of the process
  static Usage now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return {ms(u.ru_utime) + ms(u.ru_stime), u.ru_minflt + u.ru_majflt};
  }
};

// An editor shown in a window of the private server, drawn once and settled.
struct Opened {
  testhost::Host host;
  unsigned long parent = 0;
  plugin::Plugin* plugin = nullptr;
  const clap_plugin_timer_support* timer = nullptr;
  std::string error;

  Opened() {
    parent = server().window(kWidth, kHeight);
    host.create(module(), kPluginId);
    const clap_plugin* p = host.plugin();
    auto* gui = host.extension<clap_plugin_gui>(CLAP_EXT_GUI);
    gui->create(p, CLAP_WINDOW_API_X11, false);
    clap_window window{CLAP_WINDOW_API_X11, {}};
    window.x11 = parent;
    gui->set_parent(p, &window);
    gui->show(p);
    plugin = &plugin::Plugin::from(p);
    timer = host.extension<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT);
    // Until the layers have compiled and the editor drew with them, then a second more.
    const bool settled = host.pumpUntil(
        [&] {
          editor::GpuView* view = gpu();
          return view != nullptr && view->settled() && view->framesSubmitted > 2;
        },
        std::chrono::seconds(60));
    if (!settled) error = "the editor did not settle";
    host.pump(std::chrono::seconds(1));
  }
  ~Opened() {
    host.destroy();
    server().destroyWindow(parent);
  }

  editor::GpuView* gpu() const {
    return plugin->windowObject() ? plugin->windowObject()->gpuView() : nullptr;
  }
  void tick() { timer->on_timer(host.plugin(), plugin->editorTimer()); }
};

void IdleTicks(benchmark::State& state) {
  Opened opened;
  if (!opened.error.empty()) {
    state.SkipWithError(opened.error.c_str());
    return;
  }
  editor::GpuView& view = *opened.gpu();
  constexpr int kTicks = 400;  // six seconds
  std::vector<double> wall, cpu;
  wall.reserve(kTicks);
  cpu.reserve(kTicks);
  for (auto _ : state) {
    wall.clear();
    cpu.clear();
    testhost::rt::clearCounts();
    const int framesBefore = view.framesSubmitted;
    const Usage before = Usage::now();
    const Clock::time_point start = Clock::now();
    Clock::time_point next = start;
    for (int k = 0; k < kTicks; ++k) {
      next += std::chrono::milliseconds(editor::kTickMs);
      std::this_thread::sleep_until(next);
      const double c0 = threadCpuMs();
      const Clock::time_point t0 = Clock::now();
      testhost::rt::enter();
      opened.tick();
      testhost::rt::leave();
      wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      cpu.push_back(threadCpuMs() - c0);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const Usage after = Usage::now();
    const int frames = view.framesSubmitted - framesBefore;
    std::vector<double> sorted = wall;
    std::sort(sorted.begin(), sorted.end());
    double wallSum = 0, cpuSum = 0;
    for (double w : wall) wallSum += w;
    for (double c : cpu) cpuSum += c;
    state.counters["tick_ms"] = wallSum / kTicks;
    state.counters["tick_p99_ms"] = sorted[size_t(kTicks * 0.99)];
    state.counters["tick_max_ms"] = sorted.back();
    state.counters["tick_cpu_ms"] = cpuSum / kTicks;
    state.counters["host_share_pct"] = 100 * wallSum / (seconds * 1e3);
    state.counters["allocs_per_tick"] = double(testhost::rt::counts().allocations) / kTicks;
    state.counters["frames_per_s"] = frames / seconds;
    state.counters["faults_per_frame"] = frames > 0 ? double(after.faults - before.faults) / frames : 0;
    state.counters["process_cpu_pct"] = 100 * (after.cpuMs - before.cpuMs) / (seconds * 1e3);
  }
}
BENCHMARK(IdleTicks)->Iterations(1)->Unit(benchmark::kMillisecond);

enum FrameKind : int { kKnob, kFull };

void Frame(benchmark::State& state) {
  Opened opened;
  if (!opened.error.empty()) {
    state.SkipWithError(opened.error.c_str());
    return;
  }
  editor::GpuView& view = *opened.gpu();
  editor::Editor& editor = *opened.plugin->editorObject();
  const bool full = state.range(0) == kFull;
  int turn = 0, frames = 0;
  long faults = 0;
  uint64_t allocations = 0;
  double tickMs = 0, tickCpuMs = 0, frameMs = 0, renderMs = 0;
  // One frame: the tick that paints and hands it over on the host's thread, then the renderer's
  // thread drawing it until the GPU has finished it.
  auto oneFrame = [&](bool measured) {
    editor.set(kDrive, (turn++ % 2) != 0 ? 0.3 : 0.6);
    if (full) view.runOnGpu([](tarn::Renderer&, editor::EditorScene& scene) { scene.redrawAll(); });
    view.dirty = true;
    const int before = view.framesSubmitted;
    const Usage usage = Usage::now();
    testhost::rt::clearCounts();
    const double c0 = threadCpuMs();
    const Clock::time_point t0 = Clock::now();
    testhost::rt::enter();
    const bool handed = view.idle(true);
    testhost::rt::leave();
    const Clock::time_point t1 = Clock::now();
    const double c1 = threadCpuMs();
    const uint64_t hostAllocations = testhost::rt::counts().allocations;
    const bool drawn = handed && view.sync() && view.framesSubmitted > before;
    const Clock::time_point t2 = Clock::now();
    if (!measured || !drawn) return;
    frames += 1;
    frameMs += std::chrono::duration<double, std::milli>(t2 - t0).count();
    renderMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
    tickMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    tickCpuMs += c1 - c0;
    allocations += hostAllocations;
    faults += Usage::now().faults - usage.faults;
  };
  for (int k = 0; k < 5; ++k) oneFrame(false);  // warm
  for (auto _ : state) oneFrame(true);
  if (frames == 0) {
    state.SkipWithError("no frame was drawn");
    return;
  }
  state.counters["frame_ms"] = frameMs / frames;
  state.counters["render_ms"] = renderMs / frames;
  state.counters["tick_ms"] = tickMs / frames;
  state.counters["tick_cpu_ms"] = tickCpuMs / frames;
  state.counters["faults_per_frame"] = double(faults) / frames;
  state.counters["allocs_per_frame"] = double(allocations) / frames;
  state.SetLabel(full ? "the whole editor" : "a knob turned");
}
BENCHMARK(Frame)->Arg(kKnob)->Arg(kFull)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
