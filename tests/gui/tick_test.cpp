// What ticks the editor: the host's 15 ms timer, or the window's own timer through its descriptor
// when the host has no timers; a host with neither gets no editor. And the update check an opening
// editor starts reaches no server while the settings turn it off. A hidden editor ticks on,
// drawing nothing.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>

#include "platform/linux/x11_window.h"
#include "plugin/update.h"
#include "tests/gui/linked_fixture.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xlib.h>

namespace gui_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The repeat period in nanoseconds of each timer (timerfd) in the epoll set `watched`, 0 for one
// that is disarmed, as the kernel holds them.
std::vector<long long> timerPeriods(int watched) {
  std::vector<long long> periods;
  std::ifstream set("/proc/self/fdinfo/" + std::to_string(watched));
  for (std::string line; std::getline(set, line);) {
    int fd = -1;
    if (std::sscanf(line.c_str(), "tfd: %d", &fd) != 1) continue;
    std::error_code error;
    const std::string fdPath = "/proc/self/fd/" + std::to_string(fd);
    if (std::filesystem::read_symlink(fdPath, error) != "anon_inode:[timerfd]") continue;
    std::ifstream timer("/proc/self/fdinfo/" + std::to_string(fd));
    for (std::string row; std::getline(timer, row);) {
      long long seconds = 0, nanoseconds = 0;
      if (std::sscanf(row.c_str(), "it_interval: (%lld, %lld)", &seconds, &nanoseconds) == 2)
        periods.push_back(seconds * 1'000'000'000 + nanoseconds);
    }
  }
  return periods;
}

// Which of the host's timer and descriptor support the editor gets, and what follows.
struct HostSupport {
  const char* name;
  testhost::Offer timers, descriptors;
  bool refuseTimers, refuseDescriptors;
  bool opens;
  size_t hostTimers, watched;  // registrations while the editor is open
};

class TickTest : public EditorTest, public ::testing::WithParamInterface<HostSupport> {
 protected:
  void configure(testhost::Host& h) override {
    const HostSupport& s = GetParam();
    h.offer(testhost::Ext::TimerSupport, s.timers);
    h.offer(testhost::Ext::PosixFdSupport, s.descriptors);
    h.refuseTimers = s.refuseTimers;
    h.refuseDescriptors = s.refuseDescriptors;
  }
};

TEST_P(TickTest, TheEditorTicksFromWhatTheHostOffers) {
  const HostSupport& s = GetParam();
  const int descriptors = descriptorsBesideKeptSurfaces();
  EXPECT_EQ(editor.create(), s.opens);
  EXPECT_EQ(plugin().editorObject() != nullptr, s.opens);
  EXPECT_THAT(host.timers(), SizeIs(s.hostTimers));
  EXPECT_THAT(host.descriptors(), SizeIs(s.watched));
  if (!s.opens) {
    EXPECT_EQ(plugin().windowObject(), nullptr);
    // The abandoned window's surface connection closes once the renderer's thread let go of it.
    // An earlier window's may close meanwhile too: fewer is no leak.
    for (int i = 0; i < 500 && descriptorsBesideKeptSurfaces() > descriptors; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      editor::closeRetiredConnections();
    }
    EXPECT_LE(descriptorsBesideKeptSurfaces(), descriptors)
        << "the abandoned window left a descriptor";
    return;
  }
  ASSERT_TRUE(editor.attach());
  ASSERT_TRUE(editor.gui()->show(host.plugin()));
  EXPECT_TRUE(editor.waitForPicture().has_value()) << "nothing ticked the editor";
  editor.close();  // a refused descriptor is not unregistered (TearDown checks for violations)
  EXPECT_THAT(host.timers(), IsEmpty());
  EXPECT_THAT(host.descriptors(), IsEmpty());
}

using testhost::Offer;
INSTANTIATE_TEST_SUITE_P(
    Hosts, TickTest,
    ::testing::Values(
        HostSupport{"Both", Offer::Final, Offer::Final, false, false, true, 1, 1},
        HostSupport{"OnlyDescriptors", Offer::Off, Offer::Final, false, false, true, 0, 1},
        HostSupport{"TimersRefused", Offer::Final, Offer::Final, true, false, true, 0, 1},
        HostSupport{"DescriptorsRefused", Offer::Final, Offer::Final, false, true, true, 1, 0},
        HostSupport{"OnlyTimers", Offer::Final, Offer::Off, false, false, true, 1, 0},
        HostSupport{"Neither", Offer::Off, Offer::Off, false, false, false, 0, 0},
        HostSupport{"BothRefused", Offer::Final, Offer::Final, true, true, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Without host timers the window's own timer runs through its descriptor, every 15 ms.
class OwnTimerTest : public EditorTest {
  void configure(testhost::Host& h) override {
    h.offer(testhost::Ext::TimerSupport, testhost::Offer::Off);
  }
};

TEST_F(OwnTimerTest, TicksAboutEvery15Milliseconds) {
  // The spectrum display: the idle robot's drawing every 80 ms would hold the loop up.
  writeSettings("display spectrum\n");
  ASSERT_TRUE(editor.open());
  ASSERT_TRUE(editor.waitForPicture().has_value());
  editor::GpuView* view = plugin().windowObject()->gpuView();
  ASSERT_TRUE(view);
  ASSERT_TRUE(host.pumpUntil([&] { return view->settled(); }, 30s));
  // The period is the kernel's, read from the window's timer under the descriptor the host
  // watches.
  ASSERT_THAT(host.descriptors(), SizeIs(1));
  EXPECT_THAT(timerPeriods(host.descriptors()[0].fd), ElementsAre(15'000'000));
  // Twenty wakes of the window's descriptor, however long a loaded machine takes for them: the
  // timer runs at its own pace, not the host's. At 15 ms they take 300 ms; a machine running late
  // merges expirations into one wake, which only makes them slower. Faster would be a timer
  // running at the wrong period (an X event may wake the descriptor once in between).
  const auto started = std::chrono::steady_clock::now();
  const int until = host.fdCallbacks() + 20;
  ASSERT_TRUE(host.pumpUntil([&] { return host.fdCallbacks() >= until; }, 30s))
      << "the window's own timer stopped";
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
  writeSettings("");
  editor::Editor::showRobot(true);
}

// With host timers the window's own timer never runs: its descriptor wakes only for X events. The
// display shows the spectrum: the idle robot would repaint every 80 ms. The count starts once the
// scene's layers compiled and their first frames went, which wake the descriptor too.
TEST_F(EditorTest, WithHostTimersTheWindowsOwnTimerStaysOff) {
  writeSettings("display spectrum\n");
  ASSERT_TRUE(editor.open());
  ASSERT_TRUE(editor.waitForPicture().has_value());
  editor::GpuView* view = plugin().windowObject()->gpuView();
  ASSERT_TRUE(view);
  ASSERT_TRUE(host.pumpUntil([&] { return view->settled(); }, 30s));
  ASSERT_THAT(host.descriptors(), SizeIs(1));
  EXPECT_THAT(timerPeriods(host.descriptors()[0].fd), ElementsAre(0)) << "armed";
  host.pump(300ms);
  // Twenty host ticks, however long a loaded machine takes for them: a running own timer would
  // wake the descriptor at least as often.
  const int until = host.timerCallbacks() + 20, fdWakes = host.fdCallbacks();
  ASSERT_TRUE(host.pumpUntil([&] { return host.timerCallbacks() >= until; }, 30s));
  EXPECT_LE(host.fdCallbacks() - fdWakes, 2);
  writeSettings("");
  editor::Editor::showRobot(true);
}

// Only the editor's own timer ticks it: a stale id (an earlier editor's, or anybody's) draws
// nothing, so a capture waits for the real tick.
TEST_F(EditorTest, AStaleTimerIdDoesNothing) {
  ASSERT_TRUE(editor.open());
  ASSERT_TRUE(editor.waitForPicture().has_value());
  const clap_id current = plugin().editorTimer();
  int pictures = 0;
  ASSERT_TRUE(editor.preview()->capture(
      host.plugin(), &pictures,
      [](void* c, const uint8_t*, uint32_t, uint32_t) { ++*static_cast<int*>(c); }));
  auto* timer = host.extension<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT);
  for (int i = 0; i < 10; ++i) {
    timer->on_timer(host.plugin(), current + 1);
    timer->on_timer(host.plugin(), current - 1);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(pictures, 0);
  for (const auto end = std::chrono::steady_clock::now() + kPictureWait;
       pictures == 0 && std::chrono::steady_clock::now() < end;) {
    timer->on_timer(host.plugin(), current);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(pictures, 1);
}

// An editor nobody can see draws nothing, yet goes on following the sound: its tick reads the
// meters while the host plays. Seen again, it draws a fresh frame.
TEST_F(EditorTest, HiddenOrUnmappedTheEditorFollowsTheSoundAndDrawsNothing) {
  ASSERT_TRUE(host.activate(48000, 1, 512));
  ASSERT_TRUE(host.startProcessing());
  ASSERT_TRUE(editor.open());
  ASSERT_TRUE(editor.waitForPicture().has_value());
  editor::GpuView* view = plugin().windowObject()->gpuView();
  ASSERT_TRUE(view);
  ASSERT_TRUE(host.pumpUntil([&] { return view->settled(); }, 30s));
  Display* d = xServer().display();
  const clap_plugin* p = host.plugin();
  struct Way {
    const char* what;
    std::function<void()> hide, show;
  };
  const std::vector<Way> ways = {
      {"gui.hide", [&] { editor.gui()->hide(p); }, [&] { editor.gui()->show(p); }},
      {"the host's window unmapped",
       [&] {
         XUnmapWindow(d, editor.parent);
         XSync(d, False);
       },
       [&] {
         XMapWindow(d, editor.parent);
         XSync(d, False);
       }},
  };
  testhost::Block block(512);
  double phase = 0;
  auto play = [&] {
    for (uint32_t i = 0; i < block.frames; ++i, phase += 2 * M_PI * 440 / 48000)
      block.in[0][i] = block.in[1][i] = float(0.5 * std::sin(phase));
    host.process(block);
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    way.hide();
    // Ticks enough for the window to have heard of it.
    int until = host.timerCallbacks() + 3;
    ASSERT_TRUE(host.pumpUntil([&] { return host.timerCallbacks() >= until; }, 10s));
    const int frames = view->framesSubmitted;
    const int64_t meters = plugin().editorObject()->lastMeterCount;
    until = host.timerCallbacks() + 20;
    ASSERT_TRUE(host.pumpUntil(
        [&] {
          play();
          return host.timerCallbacks() >= until && plugin().editorObject()->lastMeterCount > meters;
        },
        30s))
        << "the hidden editor stopped reading the meters";
    EXPECT_EQ(view->framesSubmitted, frames);
    way.show();
    EXPECT_TRUE(host.pumpUntil([&] { return view->framesSubmitted > frames; }, kPictureWait))
        << "no fresh frame once seen again";
  }
  host.stopProcessing();
}

// An opening editor starts the daily update check: with "update-check off" in the settings it
// makes no request; without it, exactly one (answered by nobody here).
TEST_F(EditorTest, TheUpdateCheckAsksNobodyWhileTheSettingsTurnItOff) {
  static std::atomic<int> fetches{0};
  auto& update = plugin::UpdateState::shared();
  update.configure(
      [](const std::string&, uint64_t) {
        ++fetches;
        return std::optional<std::string>();
      },
      testhost::Host::settingsFolder(), [] { return int64_t(1'700'000'000); }, "1.0.12");
  for (bool off : {true, false}) {
    SCOPED_TRACE(off ? "off" : "on");
    fetches = 0;
    std::filesystem::remove(testhost::Host::settingsFolder() / "Update.txt");
    if (off)
      writeSettings("");
    else
      std::ofstream(testhost::Host::settingsFolder() / "Settings.txt") << "";
    ASSERT_TRUE(editor.open());
    update.finish();
    EXPECT_EQ(fetches, off ? 0 : 1);
    editor.close();
  }
  update.checkNothing();
}

}  // namespace
}  // namespace gui_test
