// The editor as a guest in a host's process: what an open editor costs the host, measured through
// our CLAP test host on a private Xvfb (lavapipe), the editor at 847 x 996.
//
//   Idle       silence, the robot idling
//   Playing    the demo loop with the transport rolling and Repeat on: spectrum, meters, the
//              Repeat strip and the sonogram move
//   Hidden     after gui.hide               silence; then shown again, FreshFrames counts
//   Unmapped   the host's window unmapped   the frames of the first second back
//   Obscured   a window mapped over ours
//   Closed     the editor destroyed: the host's own cost, silence processed, for comparison
//
// Counters per case: Cpu (the whole process's CPU time over the wall time, % of a core),
// EditorCpu (the same less the host's audio thread and the thread feeding it), Share
// (the host's main thread inside the plug-in's timer and descriptor callbacks, % of the wall
// time), LongestMs and P99Ms (those callbacks), FaultsPerS (the process's minor page faults a
// second: memory touched fresh, per frame or otherwise), Frames (presents that reached the X server,
// counted as damage on our window: a window that is unmapped or covered shows no damage whatever
// is drawn into it, so there Cpu and Share tell whether it still draws). Goals: idle Cpu <= 40, Share <= 10, LongestMs <= 20,
// P99Ms <= 8; playing Share <= 25, LongestMs <= 20; hidden, unmapped, obscured Frames 0 and
// Cpu <= Closed's Cpu + 2 (the host keeps processing silence meanwhile).
//
// Each plug-in file is measured in a process of its own (one device per process, and the CPU
// time is that process's alone), so one run gives before and after side by side:
//
//   QUENZ_GUEST_BEFORE=/path/to/main/quenz.clap taskset -c 0,1 build/out/editor_guest_bench
//
// Without QUENZ_GUEST_BEFORE only this tree's build/out/quenz.clap is measured. Each case runs
// QUENZ_GUEST_SECONDS seconds (10); the first open's pipeline compilation is waited out before.
//
// Before those, the first open of a process, twice: with empty shader caches (a fresh folder for
// the driver's and the user's caches) and, in a second process, with the caches the first left:
//   FirstOpenEmptyCaches, FirstOpenWarmCaches   LongestMs and P99Ms of every call into the plug-in
//              on the host's thread (gui.create, set_scale, set_size, set_parent, show, timers and
//              descriptors) from gui.create until 15 s after gui.show, Share of that time, Frames.
// Goals: LongestMs <= 50. QUENZ_GUEST_OPEN_ONLY=1 measures only these.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tools/clap-host/host.h"
#include "tools/clap-host/x11/x_server.h"
#include "tools/render/render.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kPluginId = "com.reravezadav.quenz";
constexpr uint32_t kWidth = 847, kHeight = 996;
constexpr double kRate = 48000;
constexpr uint32_t kBlock = 512;
constexpr double kTempo = 120;

struct Figures {
  double cpu = 0, audioCpu = 0, share = 0, longestMs = 0, p99Ms = 0, frames = 0, freshFrames = -1, wall = 0;
  double faults = 0;  // minor page faults of the whole process a second
};

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

long minorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// ---- One plug-in file, measured in this process ------------------------------------------

class Guest {
 public:
  // `measureOpen`: the editor's opening calls are recorded as callbacks (see firstOpen).
  explicit Guest(const std::string& path, bool measureOpen = false) {
    x_.useAsDisplay();
    std::string error;
    module_ = testhost::Module::load(path, error);
    if (!module_) {
      std::fprintf(stderr, "guest: %s\n", error.c_str());
      return;
    }
    if (!host_.create(*module_, kPluginId) || !host_.activate(kRate, 1, kBlock) ||
        !host_.startProcessing())
      return;
    findParams();
    std::tie(loopLeft_, loopRight_) = formant::render::demoLoop(kRate, kTempo, 4);
    feeder_ = std::thread([this] { feed(); });

    gui_ = host_.extension<clap_plugin_gui>(CLAP_EXT_GUI);
    parent_ = x_.window(kWidth, kHeight, 0, 0);
    clap_window w{CLAP_WINDOW_API_X11, {}};
    w.x11 = parent_;
    // The opening calls count among the host's callbacks when the open is measured.
    recording_ = measureOpen;
    openStart_ = Clock::now();
    openCpu_ = cpuSeconds();
    openFaults_ = minorFaults();
    const clap_plugin* p = host_.plugin();
    if (!gui_ || !timed([&] { return gui_->create(p, CLAP_WINDOW_API_X11, false); })) return;
    timed([&] { return gui_->set_scale(p, 1.0); });
    timed([&] { return gui_->set_size(p, kWidth, kHeight); });
    if (!timed([&] { return gui_->set_parent(p, &w); }) || !timed([&] { return gui_->show(p); }))
      return;
    opened_ = Clock::now();
    const std::vector<unsigned long> children = x_.children(parent_);
    if (children.size() != 1) return;
    view_ = children[0];
    Display* d = x_.display();
    int error0 = 0;
    if (!XDamageQueryExtension(d, &damageEvent_, &error0)) return;
    damage_ = XDamageCreate(d, view_, XDamageReportNonEmpty);
    host_.callbackTimed = [this](Clock::duration t) {
      if (recording_) callbacks_.push_back(t);
    };
    ok_ = true;
  }

  ~Guest() {
    stop_ = true;
    if (feeder_.joinable()) feeder_.join();
    if (gui_ && host_.plugin()) gui_->destroy(host_.plugin());
    if (host_.plugin()) {
      host_.stopProcessing();
      host_.deactivate();
      host_.destroy();
    }
  }

  bool ok() const { return ok_; }

  // The first open: until the editor has drawn, then its pipelines' compilation waited out.
  void settle() {
    pumpUntil([&] { return frames_ > 0; }, 60s);
    run(8s);
  }

  // The first open: every call into the plug-in on the host's thread from gui.create until
  // `length` after gui.show returned, the opening calls included; the share is of that time.
  Figures firstOpen(std::chrono::milliseconds length) {
    return measure(opened_ + length - Clock::now(), openStart_);
  }

  Figures measure(Clock::duration length, std::optional<Clock::time_point> from = std::nullopt) {
    if (!from) callbacks_.clear();
    frames_ = 0;
    recording_ = true;
    const double cpu0 = from ? openCpu_ : cpuSeconds(), audio0 = from ? 0.0 : audioCpu_.load();
    const long faults0 = from ? openFaults_ : minorFaults();
    const Clock::time_point t0 = from.value_or(Clock::now());
    run(std::chrono::ceil<std::chrono::milliseconds>(length));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0, audio = audioCpu_ - audio0;
    recording_ = false;
    Figures f;
    f.wall = wall;
    f.faults = double(minorFaults() - faults0) / wall;
    f.cpu = 100 * cpu / wall;
    f.audioCpu = 100 * audio / wall;
    f.frames = frames_;
    std::vector<double> ms;
    double inside = 0;
    for (Clock::duration t : callbacks_) {
      const double s = std::chrono::duration<double>(t).count();
      inside += s;
      ms.push_back(s * 1000);
    }
    std::sort(ms.begin(), ms.end());
    f.share = 100 * inside / wall;
    if (!ms.empty()) {
      f.longestMs = ms.back();
      f.p99Ms = ms[std::min(ms.size() - 1, size_t(std::ceil(0.99 * double(ms.size())) - 1))];
    }
    return f;
  }

  // Frames drawn in the first second after `show`.
  double fresh(const std::function<void()>& show) {
    frames_ = 0;
    show();
    XSync(x_.display(), False);
    run(1s);
    return frames_;
  }

  void playing(bool on) {
    playing_ = on;
    if (on) {
      set("Repeat", 1);
      set("Repeat Rate", repeatEighths_);
      set("Repeat Mix", 1);
    } else {
      set("Repeat", 0);
    }
  }

  void hide() { gui_->hide(host_.plugin()); }
  void close() {
    // The damage goes before the window it watches.
    XDamageDestroy(x_.display(), damage_);
    XSync(x_.display(), False);
    damage_ = 0;
    gui_->destroy(host_.plugin());
    gui_ = nullptr;
  }
  void show() { gui_->show(host_.plugin()); }
  void unmapParent(bool unmap) {
    if (unmap)
      XUnmapWindow(x_.display(), parent_);
    else
      XMapWindow(x_.display(), parent_);
    XSync(x_.display(), False);
  }
  void cover(bool on) {
    if (on) {
      cover_ = x_.window(kWidth + 40, kHeight + 40, 0, 0);
    } else {
      x_.destroyWindow(cover_);
      cover_ = 0;
    }
    XSync(x_.display(), False);
  }

 private:
  template <typename Call>
  bool timed(Call call) {
    const Clock::time_point start = Clock::now();
    const bool ok = call();
    if (recording_) callbacks_.push_back(Clock::now() - start);
    return ok;
  }

  // The host's loop, reading our window's damage between turns.
  void run(std::chrono::milliseconds length) {
    pumpUntil([] { return false; }, length);
  }
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const Clock::time_point end = Clock::now() + limit;
    while (!done()) {
      const Clock::time_point now = Clock::now();
      if (now >= end) return false;
      host_.pumpTurn(std::min(end, now + 4ms));
      countDamage();
    }
    return true;
  }
  void countDamage() {
    Display* d = x_.display();
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == damageEvent_ + XDamageNotify && damage_ != 0) {
        XDamageSubtract(d, damage_, 0, 0);
        ++frames_;
      }
    }
  }

  void findParams() {
    auto* params = host_.extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    if (!params) return;
    for (uint32_t i = 0; i < params->count(host_.plugin()); ++i) {
      clap_param_info info{};
      if (params->get_info(host_.plugin(), i, &info)) ids_[info.name] = info.id;
    }
    // "1/8" among Repeat Rate's steps.
    if (ids_.count("Repeat Rate") && params->value_to_text) {
      clap_param_info info{};
      for (uint32_t i = 0; i < params->count(host_.plugin()); ++i)
        if (params->get_info(host_.plugin(), i, &info) && info.id == ids_["Repeat Rate"]) break;
      for (double v = info.min_value; v <= info.max_value; v += 1) {
        char text[64] = {};
        if (params->value_to_text(host_.plugin(), info.id, v, text, sizeof text) &&
            std::strcmp(text, "1/8") == 0)
          repeatEighths_ = v;
      }
    }
  }
  void set(const char* name, double value) {
    auto it = ids_.find(name);
    if (it == ids_.end()) return;
    std::lock_guard<std::mutex> lock(pendingMutex_);
    pending_.emplace_back(it->second, value);
  }

  // The host's audio: a block every 512 frames of wall time, silence or the demo loop.
  void feed() {
    testhost::Block block(kBlock);
    Clock::time_point next = Clock::now();
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(kBlock / kRate));
    size_t at = 0;
    double beats = 0;
    while (!stop_) {
      block.events.clear();
      {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        for (auto [id, value] : pending_) block.events.add(testhost::paramValueEvent(0, id, value));
        pending_.clear();
      }
      const bool play = playing_;
      for (uint32_t i = 0; i < kBlock; ++i) {
        block.in[0][i] = play ? loopLeft_[at] : 0.0f;
        block.in[1][i] = play ? loopRight_[at] : 0.0f;
        if (play) at = (at + 1) % loopLeft_.size();
      }
      block.transport = testhost::transportEvent(kTempo, beats, play);
      if (play) beats += kBlock / kRate * kTempo / 60;
      host_.process(block);
      double audioThread = 0;
      host_.onAudioThread([&] { audioThread = threadCpuSeconds(); });
      audioCpu_ = audioThread + threadCpuSeconds();
      next += period;
      std::this_thread::sleep_until(next);
      if (Clock::now() > next + 100ms) next = Clock::now();
    }
  }

  testhost::XServer x_{2048, 2048};
  std::optional<testhost::Module> module_;
  testhost::Host host_;
  const clap_plugin_gui* gui_ = nullptr;
  unsigned long parent_ = 0, view_ = 0, cover_ = 0;
  int damageEvent_ = 0;
  Damage damage_ = 0;
  int frames_ = 0;
  bool recording_ = false;
  Clock::time_point openStart_, opened_;  // gui.create was called, gui.show returned
  double openCpu_ = 0;                     // the process's CPU seconds at gui.create
  long openFaults_ = 0;
  std::vector<Clock::duration> callbacks_;
  std::map<std::string, clap_id> ids_;
  double repeatEighths_ = 2;
  std::mutex pendingMutex_;
  std::vector<std::pair<clap_id, double>> pending_;
  std::vector<float> loopLeft_, loopRight_;
  std::atomic<bool> playing_{false}, stop_{false};
  std::atomic<double> audioCpu_{0};  // the host's audio thread and this feeder, seconds
  std::thread feeder_;
  bool ok_ = false;
};

// Every case of one plug-in file, as "case key value" lines.
void measureAll(const std::string& path, FILE* out) {
  // An X error on the outside connection (a window gone under a request) is no reason to stop.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Guest guest(path);
  if (!guest.ok()) {
    std::fprintf(stderr, "guest: %s could not be hosted\n", path.c_str());
    return;
  }
  const char* env = std::getenv("QUENZ_GUEST_SECONDS");
  const auto length = std::chrono::milliseconds(long(1000 * (env ? std::atof(env) : 10.0)));
  guest.settle();
  auto write = [&](const char* name, const Figures& f) {
    std::fprintf(out, "%s %f %f %f %f %f %f %f %f %f\n", name, f.cpu, f.audioCpu, f.share,
                 f.longestMs, f.p99Ms, f.frames, f.freshFrames, f.wall, f.faults);
    std::fflush(out);
  };
  write("Idle", guest.measure(length));
  guest.playing(true);
  write("Playing", guest.measure(length));
  guest.playing(false);
  guest.measure(1s);  // the sound dies away

  // Each act is given half a second to reach the window (a frame may be in flight) before the
  // measurement starts.
  guest.hide();
  guest.measure(500ms);
  Figures hidden = guest.measure(length);
  hidden.freshFrames = guest.fresh([&] { guest.show(); });
  write("Hidden", hidden);

  guest.unmapParent(true);
  guest.measure(500ms);
  Figures unmapped = guest.measure(length);
  unmapped.freshFrames = guest.fresh([&] { guest.unmapParent(false); });
  write("Unmapped", unmapped);

  guest.cover(true);
  guest.measure(500ms);
  Figures obscured = guest.measure(length);
  obscured.freshFrames = guest.fresh([&] { guest.cover(false); });
  write("Obscured", obscured);

  // The host's own cost with the editor gone: what the cases above are compared with.
  guest.close();
  guest.measure(500ms);
  write("Closed", guest.measure(length));
}

// The first open of the process, its shader caches under `caches` (empty the first time): the
// host's callbacks from gui.create until 15 s after gui.show.
constexpr auto kFirstOpen = 15s;
void measureFirstOpen(const std::string& path, const std::string& caches, FILE* out) {
  setenv("MESA_SHADER_CACHE_DIR", (caches + "/mesa").c_str(), 1);
  setenv("XDG_CACHE_HOME", caches.c_str(), 1);
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Guest guest(path, true);
  if (!guest.ok()) {
    std::fprintf(stderr, "guest: %s could not be hosted\n", path.c_str());
    return;
  }
  const Figures f = guest.firstOpen(kFirstOpen);
  std::fprintf(out, "%s %f %f %f %f %f %f %f %f %f\n", "FirstOpen", f.cpu, f.audioCpu, f.share,
               f.longestMs, f.p99Ms, f.frames, f.freshFrames, f.wall, f.faults);
}

// Runs `measure` in a child process; its figures by case.
std::map<std::string, Figures> inChild(const std::function<void(FILE*)>& measure) {
  std::map<std::string, Figures> figures;
  int fds[2];
  // Close-on-exec: the X server the child starts must not hold the pipe open past the child.
  if (pipe2(fds, O_CLOEXEC) != 0) return figures;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    FILE* out = fdopen(fds[1], "w");
    measure(out);
    std::fclose(out);
    _exit(0);
  }
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  char name[64];
  Figures f;
  while (std::fscanf(in, "%63s %lf %lf %lf %lf %lf %lf %lf %lf %lf", name, &f.cpu,
                     &f.audioCpu, &f.share, &f.longestMs, &f.p99Ms, &f.frames, &f.freshFrames,
                     &f.wall, &f.faults) == 10)
    figures[name] = f;
  std::fclose(in);
  int status = 0;
  waitpid(pid, &status, 0);
  return figures;
}

void report(benchmark::State& state, const Figures& f) {
  for (auto _ : state) state.SetIterationTime(f.wall);
  state.counters["Cpu"] = f.cpu;
  state.counters["EditorCpu"] = f.cpu - f.audioCpu;
  state.counters["Share"] = f.share;
  state.counters["LongestMs"] = f.longestMs;
  state.counters["P99Ms"] = f.p99Ms;
  state.counters["Frames"] = f.frames;
  state.counters["FaultsPerS"] = f.faults;
  if (f.freshFrames >= 0) state.counters["FreshFrames"] = f.freshFrames;
}

std::string besideProgram(const char* name) {
  return (std::filesystem::canonical("/proc/self/exe").parent_path() / name).string();
}

}  // namespace

int main(int argc, char** argv) {
  // Measured before Google Benchmark starts anything: each file in a child of its own.
  std::vector<std::pair<std::string, std::string>> files;
  if (const char* before = std::getenv("QUENZ_GUEST_BEFORE")) files.emplace_back("Before", before);
  files.emplace_back(files.empty() ? "Now" : "After", besideProgram("quenz.clap"));
  const bool openOnly = std::getenv("QUENZ_GUEST_OPEN_ONLY") != nullptr;
  for (const auto& [label, path] : files) {
    auto add = [&, label = label](const std::string& name, const Figures& f) {
      benchmark::RegisterBenchmark((label + "/" + name).c_str(),
                                   [f = f](benchmark::State& s) { report(s, f); })
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kSecond);
    };
    // The first open with empty caches, then in a second process with the caches it left.
    const std::filesystem::path caches = std::filesystem::temp_directory_path() /
                                         ("quenz-guest-caches-" + std::to_string(getpid()));
    std::filesystem::remove_all(caches);
    std::filesystem::create_directories(caches / "mesa");
    for (const char* kind : {"FirstOpenEmptyCaches", "FirstOpenWarmCaches"}) {
      const auto figures =
          inChild([&](FILE* out) { measureFirstOpen(path, caches.string(), out); });
      auto it = figures.find("FirstOpen");
      if (it == figures.end()) std::fprintf(stderr, "guest: no first open for %s\n", path.c_str());
      else add(kind, it->second);
    }
    std::filesystem::remove_all(caches);
    if (openOnly) continue;
    const std::map<std::string, Figures> figures =
        inChild([&, path = path](FILE* out) { measureAll(path, out); });
    if (figures.empty()) std::fprintf(stderr, "guest: no figures for %s\n", path.c_str());
    for (const auto& [name, f] : figures) add(name, f);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
