/*
 * Runs the tests' windows against a private X server, bus and scratch folder, which are
 * function-local statics built on first use. The first xServer() call also sets the environment
 * that the windows and the programs started later read. Each attached View joins a list that
 * pumpUntil walks, so events are handled and idle ticks given on the test's own thread, and only
 * while something pumps. Input goes in through XTest; results come back through a Recorder, which
 * taps the calls into the editor, or a ParentSpy, which reads what reached the parent window.
 */
#include "tests/x11_view/view_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

// Handed to posix_spawnp, so children see the setenv changes made by xServer() and
// putFirstOnPath().
extern char** environ;

namespace x11_view_test {

namespace {

std::vector<View*>& views() {
  static std::vector<View*> list;
  return list;
}

// Nothing is ever taken out, so whatever a callback captures must outlive the last pump of the
// program.
std::vector<std::function<void()>>& serves() {
  static std::vector<std::function<void()>> list;
  return list;
}

// Starts a program with its standard output on a pipe; the pid, the pipe's read end in *output.
pid_t startPiped(const std::vector<std::string>& argv, int* output) {
  int ends[2] = {-1, -1};
  // With O_CLOEXEC the child loses both ends at exec and keeps only the copy dup2 puts on
  // descriptor 1.
  if (output && pipe2(ends, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output) posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  // The pointers borrow from argv, which outlives the spawn; the null entry ends the list.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns the error number itself and looks the program up on PATH.
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (output) {
    // The write end must be closed here too, or a reader would never see end of file after the
    // child exits.
    close(ends[1]);
    *output = ends[0];
  }
  return pid;
}

// The bus daemon of the program, stopped at its end.
struct Bus {
  pid_t pid = -1;
  std::string address;
  Bus() {
    int output = -1;
    // The shell execs the daemon, so this pid is the daemon's own and the SIGTERM in the
    // destructor reaches it.
    pid = startPiped({"sh", "-c",
                      "exec dbus-daemon --session --nofork --nopidfile --print-address=1 "
                      "2>/dev/null"},
                     &output);
    if (pid <= 0) return;
    // The wait is up to 10 s for each byte, not for the whole address. A daemon that exits early
    // ends the loop by end of file and leaves the address empty.
    pollfd wait{output, POLLIN, 0};
    char c = 0;
    while (poll(&wait, 1, 10000) > 0 && read(output, &c, 1) == 1 && c != '\n') address += c;
    close(output);
  }
  ~Bus() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// The GPU view the windows keep between them goes before the server does.
struct KeptViewEnvironment : ::testing::Environment {
  // Google Test calls this after the last test, while the static server still stands: its
  // destructor runs only at program exit.
  void TearDown() override { editor::GpuView::joinShared(); }
};
::testing::Environment* const keptView =
    ::testing::AddGlobalTestEnvironment(new KeptViewEnvironment);

// The first table is indexed by the key's number, 0 to 15, and holds "A" at 13; the second starts
// at Key::B. Both depend on the order of the enum, so a key inserted or moved there must be
// matched here.
const char* keyName(tarn::ui::Key key) {
  using tarn::ui::Key;
  static const char* const named[] = {"None",   "Tab", "Enter",  "Space",   "Escape", "Left",
                                      "Right",  "Up",  "Down",   "Home",    "End",    "Backspace",
                                      "Delete", "A",   "PageUp", "PageDown"};
  static const char* const letters[] = {"B", "C", "D", "E", "F", "G", "H", "I", "J",
                                        "K", "L", "M", "N", "O", "P", "Q", "R", "S",
                                        "T", "U", "V", "W", "X", "Y", "Z"};
  const int k = int(key);
  if (k >= 0 && k <= 15) return named[k];
  if (k >= int(Key::B) && k <= int(Key::Z)) return letters[k - int(Key::B)];
  return "?";
}

// Shared by describe() and View::at(), so an expected and a recorded position compare as equal
// text, to one decimal.
std::string point(float x, float y) {
  char text[64];
  std::snprintf(text, sizeof text, "(%.1f, %.1f)", x, y);
  return text;
}

}  // namespace

// Blocks until the program ends and serves no window meanwhile; a program that needs an answer
// from a View belongs in runPumping. Output is appended to what the string holds. The result is
// the exit status, or -1 if the program did not start or died by a signal.
int run(const std::vector<std::string>& argv, std::string* output) {
  int out = -1;
  const pid_t pid = startPiped(argv, output ? &out : nullptr);
  if (pid <= 0) return -1;
  if (output) {
    // Read to end of file before waiting: a child that fills the pipe would otherwise block and
    // never exit.
    char buffer[65536];
    ssize_t n;
    while ((n = read(out, buffer, sizeof buffer)) > 0) output->append(buffer, size_t(n));
    close(out);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Like run(), but the windows are served while the program works. Past the limit the program is
// stopped and the result is -1.
int runPumping(const std::vector<std::string>& argv, std::string* output,
               std::chrono::milliseconds limit) {
  int out = -1;
  const pid_t pid = startPiped(argv, &out);
  if (pid <= 0) return -1;
  // An empty pipe must return at once, or the read would hold up the windows.
  fcntl(out, F_SETFL, O_NONBLOCK);
  int status = 0;
  bool ended = false;
  auto readSome = [&] {
    char buffer[65536];
    ssize_t n;
    // Drained even when the caller wants no output, so the child cannot stall on a full pipe.
    while ((n = read(out, buffer, sizeof buffer)) > 0)
      if (output) output->append(buffer, size_t(n));
  };
  pumpUntil(
      [&] {
        readSome();
        // WNOHANG gives 0 while the child runs. Once it gives the pid the child is reaped, and
        // returning true ends the loop before a second wait.
        ended = waitpid(pid, &status, WNOHANG) == pid;
        return ended;
      },
      limit);
  // Picks up what the child wrote between the last read and its exit.
  readSome();
  close(out);
  if (!ended) {
    stop(pid);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The caller owns the returned pid and ends it with stop(); until it is reaped, a child that has
// exited counts in zombies().
pid_t startQuiet(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop(pid_t pid) {
  // To kill(), 0 means the caller's process group and -1 every process it may signal, so a failed
  // start's -1 must not get through.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

const std::string& privateBus() {
  static Bus bus;
  return bus.address;
}

const std::filesystem::path& scratch() {
  static const std::filesystem::path folder = [] {
    // mkdtemp writes the chosen name over the X's in this same string. If it fails, the folder is
    // an empty path.
    std::string pattern = (std::filesystem::temp_directory_path() / "quenz-x11-XXXXXX").native();
    if (mkdtemp(pattern.data()) == nullptr) return std::filesystem::path();
    return std::filesystem::path(pattern);
  }();
  // Built after folder and so destroyed before it, which keeps the path valid in the destructor.
  // The error_code overload keeps a failed removal from throwing there.
  struct Remover {
    ~Remover() {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  };
  static Remover remover;
  return folder;
}

void writeScript(const std::filesystem::path& path, const std::string& body) {
  // The temporary stream closes at the end of this statement, so the script is complete, and no
  // longer open for writing, before anyone runs it.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

void putFirstOnPath(const std::filesystem::path& folder) {
  // Only the first call counts; a later one changes nothing, even with another folder.
  static bool done = false;
  if (done) return;
  done = true;
  const char* old = std::getenv("PATH");
  setenv("PATH", (folder.native() + ":" + (old ? old : "/usr/bin:/bin")).c_str(), 1);
}

int zombies() {
  int count = 0;
  const std::string me = std::to_string(getpid());
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      // Entries of /proc that are no process yield no line here and are skipped.
      std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // The command name stands in parentheses and may itself hold spaces or ')', so the last ')'
      // is the one to find. From "42 (a) b) Z 7" the rest is "Z 7": state Z, parent 7.
      const size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(line.substr(close + 2));
      std::string state, parent;
      fields >> state >> parent;
      if (parent == me && state == "Z") ++count;
    }
    closedir(proc);
  }
  return count;
}

testhost::XServer& xServer() {
  // The server comes first because the setup below uses it; that setup runs once, on the first
  // call.
  static testhost::XServer server(2048, 2048);
  static const bool named = [] {
    server.useAsDisplay();
    // A key held past the repeat delay, as a loaded machine may leave one between XTest's press
    // and release, would type again.
    XAutoRepeatOff(server.display());
    XSync(server.display(), False);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", privateBus().c_str(), 1);
    // Programs the windows start (GTK's dialog) talk to this bus, never start one of their own.
    setenv("DBUS_SESSION_BUS_ADDRESS", privateBus().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    // The windows' folders stay out of the home folder.
    std::filesystem::create_directories(scratch() / "settings");
    // In place before any View builds its editor, since the constructor calls xServer() first.
    std::ofstream(scratch() / "settings" / "Settings.txt") << "update-check off\n";
    setenv("QUENZ_SETTINGS_DIR", (scratch() / "settings").c_str(), 1);
    setenv("QUENZ_PRESETS_DIR", (scratch() / "presets").c_str(), 1);
    return true;
  }();
  (void)named;
  return server;
}

// ---- Recorder ----------------------------------------------------------------------------------

Recorder::Recorder() {
  // The tap captures this, so a Recorder must stay at its address until the destructor clears the
  // tap.
  editor::setViewTap([this](const editor::ViewCall& call) -> std::optional<bool> {
    // Typing queries return before the push_back, so they never appear in calls or lines().
    if (call.kind == editor::ViewCall::Kind::Typing) return typingAnswer;  // unset: the editor's
    calls.push_back(call);
    // Without an answer function the call is recorded and nullopt goes back, the same as an unset
    // typingAnswer.
    return answer ? answer(call) : std::nullopt;
  });
}

Recorder::~Recorder() { editor::setViewTap({}); }

std::string describe(const editor::ViewCall& call) {
  using Kind = editor::ViewCall::Kind;
  const std::string at = point(call.x, call.y);
  switch (call.kind) {
    case Kind::Pointer:
      return "pointer " + std::to_string(int(call.phase)) + " " + at + " " +
             std::to_string(call.modifiers);
    case Kind::DoubleClick:
      return "double " + at;
    case Kind::ContextClick:
      return "context " + at + " at " + std::to_string(call.viewX) + " " +
             std::to_string(call.viewY);
    case Kind::Wheel: {
      char delta[16];
      // The sign is always written: 1 becomes "+1", -0.5 stays "-0.5".
      std::snprintf(delta, sizeof delta, "%+g", call.delta);
      return "wheel " + at + " " + delta + " " + std::to_string(call.modifiers);
    }
    case Kind::Key:
      return std::string("key ") + keyName(call.key) + (call.down ? " down " : " up ") +
             std::to_string(call.modifiers);
    case Kind::Text:
      return "text " + call.text;
    case Kind::Typing:
      return "typing";
    case Kind::Leave:
      return "leave";
    case Kind::Blur:
      return "blur";
  }
  return "?";
}

std::vector<std::string> Recorder::lines() const {
  std::vector<std::string> out;
  for (const editor::ViewCall& call : calls) out.push_back(describe(call));
  return out;
}

// Matches the whole first word: "key" finds "key A down 0", and "leave" finds the line that is
// just that word.
std::vector<std::string> Recorder::lines(const std::string& kind) const {
  std::vector<std::string> out;
  for (const std::string& line : lines())
    if (line.rfind(kind + " ", 0) == 0 || line == kind) out.push_back(line);
  return out;
}

// ---- View ------------------------------------------------------------------------------------

View::View(int x, int y, double s) : x0(x), y0(y), scale(s) {
  xServer();
  // The window refers to the editor, so the editor is made first and, in the destructor, released
  // after it.
  editor = std::make_unique<editor::Editor>(controller);
  window = editor::createX11Window(*editor);
  if (!window) {
    ADD_FAILURE() << "no X11 window";
    return;
  }
  if (scale != 1) window->setScale(scale);
  window->setViewSize(kWidth, kHeight);
  // The view size is given unscaled, the parent in pixels: a width of 800 at scale 1.5 needs a
  // parent 1200 wide.
  parent = xServer().window(uint32_t(kWidth * scale), uint32_t(kHeight * scale), x, y);
  clap_window host{CLAP_WINDOW_API_X11, {}};
  host.x11 = parent;
  EXPECT_TRUE(window->attach(host));
  window->setVisible(true);
  const std::vector<unsigned long> children = xServer().children(parent);
  // Exactly one child is expected under the parent; with none or several, child is 0.
  child = children.size() == 1 ? children[0] : 0;
  // Must come before the pump below, which serves only the windows in this list.
  views().push_back(this);
  EXPECT_TRUE(pumpUntil([&] { return viewable(); })) << "the view was not shown";
  pump(30ms);  // the window's first notices (map, reparent) are in
}

View::~View() {
  // Out of the list first, so no later pump reaches a closed window. The parent goes last, because
  // destroying it on the server would take the view's window along.
  std::erase(views(), this);
  window.reset();
  editor.reset();
  if (parent != 0) xServer().destroyWindow(parent);
}

bool View::viewable() const {
  const std::optional<testhost::XServer::Geometry> g = xServer().geometry(child);
  return g && g->viewable;
}

// Takes pixels in the view and gives the text a Recorder would show for that spot. At scale 1.5, x
// = 300 is 200 before layoutPoint maps it.
std::string View::at(int x, int y) const {
  const editor::Editor::Point p =
      editor::Editor::layoutPoint(kWidth, kHeight, float(x / scale), float(y / scale));
  return point(p.x, p.y);
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // Kept across calls, so many short pumps in a row still tick idle no more than once in 15 ms.
  static Clock::time_point nextTick;
  const Clock::time_point end = Clock::now() + limit;
  // At least one turn, however late it starts: what is queued by now is served.
  for (bool late = false;; late = Clock::now() >= end) {
    // Tested before the deadline, so a condition met during the last turn still counts.
    if (done()) return true;
    if (late) return false;
    // A copy keeps open[i] and fds[i] paired through the turn, even if a handler changes the list.
    const std::vector<View*> open = views();
    std::vector<pollfd> fds;
    // poll skips negative descriptors and leaves their revents 0, so a View without a window holds
    // its place and is not called.
    for (View* v : open) fds.push_back({v->window ? v->window->fd() : -1, POLLIN, 0});
    // The 2 ms cap lets done() and the extra callbacks run even when no X event comes.
    poll(fds.data(), fds.size(), 2);
    for (size_t i = 0; i < open.size(); ++i)
      if (fds[i].revents != 0) open[i]->window->handleEvents();
    if (Clock::now() >= nextTick) {
      for (View* v : open)
        if (v->window) v->window->idle(false);
      nextTick = Clock::now() + 15ms;
    }
    for (const std::function<void()>& serve : serves()) serve();
  }
}

void pump(std::chrono::milliseconds duration) {
  // The condition never holds, so this lasts the whole duration, and a duration of zero still
  // gives one full turn.
  pumpUntil([] { return false; }, duration);
}

void alsoServe(std::function<void()> serve) { serves().push_back(std::move(serve)); }

// ---- Input -------------------------------------------------------------------------------------

void moveTo(int x, int y) {
  // Coordinates are those of the root window; -1 means the screen the pointer is on. After XSync
  // the server has acted, but a View sees the event only at the next pump.
  XTestFakeMotionEvent(xServer().display(), -1, x, y, CurrentTime);
  XSync(xServer().display(), False);
}

void button(unsigned b, bool down) {
  XTestFakeButtonEvent(xServer().display(), b, down ? True : False, CurrentTime);
  XSync(xServer().display(), False);
}

void click(unsigned b) {
  button(b, true);
  button(b, false);
}

void key(unsigned long keysym, bool down) {
  Display* d = xServer().display();
  // A keysym found only with Shift gives the same keycode as the plain one, so the test must hold
  // Shift itself through key().
  const KeyCode code = XKeysymToKeycode(d, keysym);
  EXPECT_NE(code, 0) << "no key for keysym 0x" << std::hex << keysym;
  XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
  XSync(d, False);
}

void tap(unsigned long keysym) {
  key(keysym, true);
  key(keysym, false);
}

ParentSpy::ParentSpy(unsigned long window) : window_(window) {
  // X lets only one client at a time select ButtonPress on a window, so nothing else may ask for
  // it on this parent.
  XSelectInput(xServer().display(), window,
               KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask);
  XSync(xServer().display(), False);
}

std::vector<std::string> ParentSpy::events() {
  Display* d = xServer().display();
  // Brings in what the server has sent without discarding anything. The loop then removes this
  // window's matching events, so each call returns only what is new, and other events stay queued.
  XSync(d, False);
  std::vector<std::string> out;
  XEvent event;
  const long mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask;
  while (XCheckWindowEvent(d, window_, mask, &event)) {
    std::string line;
    if (event.type == ButtonPress || event.type == ButtonRelease) {
      line = std::string(event.type == ButtonPress ? "press " : "release ") +
             std::to_string(event.xbutton.button) + " at " + std::to_string(event.xbutton.x) + " " +
             std::to_string(event.xbutton.y);
    } else {
      // Index 0 is the unshifted symbol, so Shift with the A key reads as "key a down".
      const KeySym sym = XLookupKeysym(&event.xkey, 0);
      const char* name = XKeysymToString(sym);
      line = std::string("key ") + (name ? name : "?") + (event.type == KeyPress ? " down" : " up");
    }
    // send_event is set on events passed on with XSendEvent; those straight from the server get
    // the mark, as in "press 1 at 10 20 (not sent)".
    if (!event.xany.send_event) line += " (not sent)";
    out.push_back(line);
  }
  return out;
}

}  // namespace x11_view_test
