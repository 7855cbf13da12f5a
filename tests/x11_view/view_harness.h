#pragma once
// Editor windows of our X11 layer on a private X server, with the test as their host: it makes
// the host's parent window, attaches the window, and serves the window's descriptor and its
// 15 ms tick as a host's loop would. The editor is a real one on a recording sound state; what
// the windows hand the editors is recorded through the view tap, which can also answer in the
// editor's place. Input comes from outside as a user's would: XTest through the server's own
// connection, xdotool, xclip.
//
// One X server for the program, and a private bus standing in for the system bus (its address
// in DBUS_SYSTEM_BUS_ADDRESS before any window connects), shared by every test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/scene/gpu_view.h"
#include "platform/linux/x11_window.h"
#include "tests/sound/core/recording_core.h"
#include "tools/clap-host/x11/x_server.h"

namespace x11_view_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr uint32_t kWidth = 847, kHeight = 996;  // the view at 100 %, points

// ---- Processes
// -----------------------------------------------------------------------------------

// Runs a program to its end; its exit status, or -1 when it did not run. The second form pumps
// the views meanwhile, for programs that talk to them (xclip reading our clipboard).
int run(const std::vector<std::string>& argv, std::string* output = nullptr);
int runPumping(const std::vector<std::string>& argv, std::string* output = nullptr,
               std::chrono::milliseconds limit = 10s);
// Starts a program in the background, its output to /dev/null; the pid.
pid_t startQuiet(const std::vector<std::string>& argv);
// Ends a program started so, and waits for it.
void stop(pid_t pid);
// A private dbus-daemon, its address; stopped when the program ends.
const std::string& privateBus();
// A folder made once per program under the temporary folder.
const std::filesystem::path& scratch();
// Writes an executable shell script.
void writeScript(const std::filesystem::path& path, const std::string& body);
// Puts `folder` first on PATH (once).
void putFirstOnPath(const std::filesystem::path& folder);
// The children of this process that have ended and are not reaped.
int zombies();

// ---- The server
// ------------------------------------------------------------------------------------

// The program's X server, named by DISPLAY, and the bus named by DBUS_SYSTEM_BUS_ADDRESS.
testhost::XServer& xServer();

// ---- Recording
// -------------------------------------------------------------------------------------

// Every call the windows make on their editors, readable as text: "pointer 0 (10.0, 20.0) 2",
// "double (10.0, 20.0)", "context (10.0, 20.0) at 12 24", "wheel (10.0, 20.0) +10 1",
// "key Enter down 2", "text a", "leave", "blur". The typing question is not recorded.
struct Recorder {
  Recorder();
  ~Recorder();
  std::vector<editor::ViewCall> calls;
  // Answers in the editor's place; nothing lets the editor answer (which uses nothing).
  std::function<std::optional<bool>(const editor::ViewCall&)> answer;
  std::optional<bool> typingAnswer;  // the open text field, as the window asks; unset: the editor

  std::vector<std::string> lines() const;
  // The lines of one kind's calls ("pointer", "key", ...).
  std::vector<std::string> lines(const std::string& kind) const;
  void clear() { calls.clear(); }
};
std::string describe(const editor::ViewCall& call);

// ---- A view
// ------------------------------------------------------------------------------------------

// A sound state that counts the camera being switched off.
struct Controller : core::testing::RecordingCore {
  int cameraOffs = 0;
  void cameraChosen(bool on) override {
    if (!on) ++cameraOffs;
  }
};

class View {
 public:
  // A parent of the view's size at (x, y) on the screen, the view attached and shown at `scale`.
  explicit View(int x = 0, int y = 0, double scale = 1.0);
  ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // Whether the view is shown on the server.
  bool viewable() const;
  // The screen point of pixel (x, y) of the view.
  int screenX(int x) const { return x0 + x; }
  int screenY(int y) const { return y0 + y; }
  // The design point the view maps pixel (x, y) to, as "(x, y)" with one decimal.
  std::string at(int x, int y) const;

  Controller controller;
  std::unique_ptr<editor::Editor> editor;
  std::unique_ptr<editor::Window> window;
  unsigned long parent = 0;  // the host's window
  unsigned long child = 0;   // ours
  int x0 = 0, y0 = 0;
  double scale = 1;
};

// Serves every view's descriptor when ready and ticks each one every 15 ms, until `done` holds
// (asked after every turn) or `limit` passes, after one turn at least; whether it held. `serve`,
// when given, runs every turn as well (a fake service's own connection).
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s);
void pump(std::chrono::milliseconds duration);
// Another turn of serving, the test's own: called by every pump turn.
void alsoServe(std::function<void()> serve);

// ---- Input from outside ------------------------------------------------------------------------

// XTest through the server's connection, each followed by a sync.
void moveTo(int screenX, int screenY);
void button(unsigned button, bool down);
void click(unsigned button);
void key(unsigned long keysym, bool down);
void tap(unsigned long keysym);  // down and up

// What the host's window received from the view (events sent with XSendEvent): "press 3",
// "release 3", "key space down", "key space up", with the point for buttons.
class ParentSpy {
 public:
  explicit ParentSpy(unsigned long window);
  std::vector<std::string> events();  // everything received so far

 private:
  unsigned long window_;
};

}  // namespace x11_view_test
