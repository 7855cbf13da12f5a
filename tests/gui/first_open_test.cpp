// The editor's first open in a process, from empty shader caches, on a machine whose every core is
// busy: the device is made and the pipelines compiled while the host's thread goes on. No call the
// host makes into the plug-in (gui.create, set_scale, set_parent, show, and every timer and
// descriptor callback until the 3D models and the effects are in) holds its thread for long.
// Its own program: the open must make the process's first device.
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/gui/linked_fixture.h"

namespace gui_test {
namespace {

using Clock = std::chrono::steady_clock;

// Every core the process may run on kept busy at the host's own priority while it lives.
class Load {
 public:
  Load() {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    const int allowed =
        sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 0;
    const unsigned cores = std::max(2, allowed);
    for (unsigned i = 0; i < cores; ++i)
      burners_.emplace_back([this] {
        volatile unsigned long spin = 0;
        while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
      });
  }
  ~Load() {
    stop_ = true;
    for (std::thread& t : burners_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> burners_;
};

// The thread's CPU time so far.
Clock::duration threadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                     std::chrono::nanoseconds(t.tv_nsec));
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The longest call by the clock and by the host thread's CPU time, with their names.
struct Longest {
  Clock::duration time{}, cpu{};
  std::string what, cpuWhat;
  void add(Clock::duration t, Clock::duration c, const std::string& name) {
    if (t > time) {
      time = t;
      what = name;
    }
    if (c > cpu) {
      cpu = c;
      cpuWhat = name;
    }
  }
};

template <typename Call>
bool timed(Longest& longest, const char* name, Call call) {
  const Clock::time_point start = Clock::now();
  const Clock::duration cpuStart = threadCpu();
  const bool ok = call();
  longest.add(Clock::now() - start, threadCpu() - cpuStart, name);
  return ok;
}

TEST(FirstOpen, NeverHoldsTheHostsThreadWhileTheDeviceAndPipelinesAreMade) {
  ASSERT_TRUE(xServer().running()) << "Xvfb did not start";
  // Empty caches: the driver compiles everything, as in a fresh account.
  const std::filesystem::path caches =
      std::filesystem::temp_directory_path() / ("quenz-first-open-" + std::to_string(getpid()));
  std::filesystem::create_directories(caches / "mesa");
  setenv("MESA_SHADER_CACHE_DIR", (caches / "mesa").c_str(), 1);
  setenv("XDG_CACHE_HOME", caches.c_str(), 1);

  testhost::Module module = linkedModule();
  testhost::Host host;
  writeSettings("");
  ASSERT_TRUE(host.create(module, kPluginId));
  EditorHost editor(host);
  const clap_plugin* p = host.plugin();

  Longest longest;
  bool modelsIn = false, effectsIn = false;
  {
    Load load;
    ASSERT_TRUE(timed(longest, "gui.create", [&] { return editor.create(); }));
    editor::Editor* shown = plugin::Plugin::from(p).editorObject();
    ASSERT_NE(shown, nullptr);
    shown->onHook = [&](std::string_view hook, bool value) {
      if (hook == "setMouthModel" && value) modelsIn = true;
      if (hook == "setEffects" && value) effectsIn = true;
    };
    ASSERT_TRUE(timed(longest, "gui.set_scale", [&] { return editor.gui()->set_scale(p, 1.0); }));
    // The host's own window is made first: only the plug-in's calls are timed.
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(timed(longest, "gui.get_size", [&] {
      return editor.gui()->get_size(p, &width, &height);
    }));
    editor.parent = xServer().window(width, height);
    clap_window window{CLAP_WINDOW_API_X11, {}};
    window.x11 = editor.parent;
    ASSERT_TRUE(
        timed(longest, "gui.set_parent", [&] { return editor.gui()->set_parent(p, &window); }));
    ASSERT_TRUE(timed(longest, "gui.show", [&] { return editor.gui()->show(p); }));
    host.callbackTimed = [&](Clock::duration t) {
      longest.add(t, host.callbackCpu, "a timer or descriptor");
    };
    const bool in = host.pumpUntil([&] { return modelsIn && effectsIn; }, std::chrono::seconds(90));
    host.callbackTimed = nullptr;
    shown->onHook = nullptr;
    ASSERT_TRUE(in) << "the 3D models or the effects never came";
  }
  std::printf("longest call on the host's thread: %s, %.1f ms; the most CPU: %s, %.1f ms\n",
              longest.what.c_str(), ms(longest.time), longest.cpuWhat.c_str(), ms(longest.cpu));
  // The device, the pipelines, the frames and their presenting are the renderer's thread's; the
  // host's thread makes the editor and paints it, its new glyphs within a budget per paint, into
  // descriptions prepared ahead: no call of 50 ms by the clock, though the burners beside it have
  // the host's priority and take their share of the cores.
  EXPECT_LT(ms(longest.cpu), 50.0) << longest.cpuWhat;
  EXPECT_LT(ms(longest.time), 50.0) << longest.what;
  EXPECT_TRUE(editor.waitForPicture().has_value());
  editor.close();
  host.destroy();
  EXPECT_THAT(host.violations(), ::testing::IsEmpty());
  std::filesystem::remove_all(caches);
}

}  // namespace
}  // namespace gui_test
