// The window link with real editor windows on Xvfb, ticked by the test host's pump: which window
// answers as editors open, show, are edited and hide, and a race of requesters in three processes
// against windows in two.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "sound/factory_presets.h"
#include "tests/gui/linked_fixture.h"
#include "tests/link/requests.h"
#include "tests/link/support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace mcp = formant::mcp;
using namespace std::chrono_literals;
using gui_test::EditorHost;
using quenz::test::namesIn;
using quenz::test::putBytes;

// The settings and presets folders every window and requester of the program shares, in the
// environment before the first host: windows in child processes inherit them.
struct SharedFolders {
  quenz::test::TempFolder temp;
  fs::path settings = temp.path / "settings";
  fs::path presets = temp.path / "presets";
  SharedFolders() {
    fs::create_directories(settings);
    fs::create_directories(presets);
    putBytes(settings / "Settings.txt", "update-check off\n");
    ::setenv("QUENZ_SETTINGS_DIR", settings.c_str(), 1);
    ::setenv("QUENZ_PRESETS_DIR", presets.c_str(), 1);
  }
};
SharedFolders& folders() {
  static SharedFolders shared;
  return shared;
}

// A program of ours running beside the test, its standard input and output on pipes.
struct Child {
  pid_t pid = -1;
  int in = -1, out = -1;

  Child() = default;
  Child(Child&& other) noexcept : pid(other.pid), in(other.in), out(other.out) {
    other.pid = -1;
    other.in = other.out = -1;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  static Child spawn(const std::vector<std::string>& args) {
    Child child;
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
      child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    child.in = toChild[1];
    child.out = fromChild[0];
    return child;
  }
  // One line of output within the time; empty at the end or on time-out.
  std::string line(std::chrono::milliseconds timeout) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char c = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      if (::read(out, &c, 1) != 1 || c == '\n') return text;
      text += c;
    }
    return text;
  }
  std::string rest() {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(out, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
    return text;
  }
  bool exited() {
    int status = 0;
    if (pid < 0) return true;
    if (::waitpid(pid, &status, WNOHANG) != pid) return false;
    pid = -1;
    return true;
  }
  void closeInput() {
    if (in >= 0) ::close(in);
    in = -1;
  }
  ~Child() {
    closeInput();
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
};

// An instance of the linked plug-in with its editor host.
struct Window {
  testhost::Module module = gui_test::linkedModule();
  testhost::Host host;
  EditorHost editor{host};
  Window() { EXPECT_TRUE(host.create(module, gui_test::kPluginId)); }
  plugin::Plugin& plugin() { return plugin::Plugin::from(host.plugin()); }
  void edit(int index, double value) {
    plugin().beginEdit(index);
    plugin().edit(index, value);
    plugin().endEdit(index);
  }
};

class EditorLink : public ::testing::Test {
 protected:
  void SetUp() override {
    folders();
    ASSERT_TRUE(gui_test::xServer().running()) << "Xvfb did not start";
    gui_test::keepSharedAlive();
  }
};

// Pumps both hosts, as two editors' ticks run in one host application, until `done`.
void pumpUntil(Window& a, Window& b, const std::function<bool()>& done) {
  while (!done()) {
    a.host.pump(5ms);
    b.host.pump(5ms);
  }
}

TEST_F(EditorLink, TheWindowLastOpenedShownOrEditedAnswers) {
  Window a, b;
  b.editor.x = 1000;
  a.plugin().loadPreset(3);
  b.plugin().loadPreset(5);
  const auto gui = [](Window& w) { return w.editor.gui(); };
  mcp::Server server({folders().settings, folders().presets});
  server.answerWait = 4000ms;  // the product's wait: a loaded machine may hold a window's tick up
  const auto answering = [&]() -> std::string {
    std::optional<mcp::Server::Sound> sound;
    std::string message;
    std::atomic<bool> done{false};
    std::thread requester([&] {
      sound = server.readWindow(message);
      done = true;
    });
    pumpUntil(a, b, [&] { return done.load(); });
    requester.join();
    if (!sound || !sound->second) return "none";
    if (sound->second->name == formant::presets::kPresets[3].name) return "a";
    if (sound->second->name == formant::presets::kPresets[5].name) return "b";
    return "?";
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    const char* answers;
  };
  const Step steps[] = {
      // Each window's first frame is waited for, when opened and when shown again: the device,
      // pipelines and first paint take longer than a request waits on a loaded machine.
      {"a opens",
       [&] {
         ASSERT_TRUE(a.editor.open());
         ASSERT_TRUE(a.editor.waitForPicture());
       },
       "a"},
      {"b opens",
       [&] {
         ASSERT_TRUE(b.editor.open());
         ASSERT_TRUE(b.editor.waitForPicture());
       },
       "b"},
      {"a is edited", [&] { a.edit(0, 0.4); }, "a"},
      {"a hides", [&] { ASSERT_TRUE(gui(a)->hide(a.host.plugin())); }, "b"},
      {"hidden a is edited", [&] { a.edit(0, 0.5); }, "b"},
      {"a shows",
       [&] {
         ASSERT_TRUE(gui(a)->show(a.host.plugin()));
         ASSERT_TRUE(a.editor.waitForPicture());
       },
       "a"},
      {"b is edited", [&] { b.edit(0, 0.6); }, "b"},
      {"b closes", [&] { b.editor.close(); }, "a"},
      {"a hides", [&] { ASSERT_TRUE(gui(a)->hide(a.host.plugin())); }, "none"},
      {"a shows",
       [&] {
         ASSERT_TRUE(gui(a)->show(a.host.plugin()));
         ASSERT_TRUE(a.editor.waitForPicture());
       },
       "a"},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(answering(), s.answers) << s.what;
  }
  a.editor.close();
  EXPECT_EQ(namesIn(folders().settings / "Mcp"), "");
  EXPECT_THAT(a.host.violations(), ::testing::IsEmpty());
  EXPECT_THAT(b.host.violations(), ::testing::IsEmpty());
}

// 200 requests from hook-less servers on two threads here and in two child processes, against two
// editors here and one in a child process loading the built module: every request is answered,
// every read's sound decodes, and each of the 50 loads is one undo step in exactly one window.
TEST_F(EditorLink, RequestersInThreeProcessesRaceWindowsInTwo) {
  formant::state::Values values{};
  for (size_t i = 0; i < values.size(); ++i) values[i] = formant::params::kParams[i].defaultValue;
  for (int k = 0; k < link_test::kRaceLoads; ++k) {
    values[0] = 0.2 + 0.01 * k;  // each preset changes the sound, whichever was loaded before
    const auto bytes = formant::state::saveState(values, nullptr);
    putBytes(folders().presets / ("L" + std::to_string(k) + ".ffpreset"),
             std::string(bytes.begin(), bytes.end()));
  }
  Child helper = Child::spawn({QUENZ_LINK_HELPER, "window", QUENZ_CLAP_PATH});
  ASSERT_GT(helper.pid, 0);
  ASSERT_EQ(helper.line(60s), "ready");

  Window a, b;
  b.editor.x = 1000;
  ASSERT_TRUE(a.editor.open());
  ASSERT_TRUE(b.editor.open());
  // Both windows drawn first: a device starting up on a loaded machine outlasts a request's wait.
  ASSERT_TRUE(a.editor.waitForPicture());
  ASSERT_TRUE(b.editor.waitForPicture());
  const int dirtyBefore = a.host.count("state.mark_dirty") + b.host.count("state.mark_dirty");

  constexpr int kQuarter = link_test::kRaceRequests / 4;
  std::vector<std::string> results(link_test::kRaceRequests / 2);
  std::atomic<int> running{2};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      mcp::Server server({folders().settings, folders().presets});
      for (int k = t * kQuarter; k < (t + 1) * kQuarter; ++k)
        results[size_t(k)] = link_test::raceRequest(server, k);
      --running;
    });
  }
  std::vector<Child> requesters;
  for (int c = 2; c < 4; ++c) {
    requesters.push_back(Child::spawn(
        {QUENZ_LINK_HELPER, "ask", std::to_string(c * kQuarter), std::to_string(kQuarter)}));
  }
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  pumpUntil(a, b, [&] {
    bool finished = running == 0;
    for (Child& r : requesters) finished = r.exited() && finished;
    return finished || std::chrono::steady_clock::now() > deadline;
  });
  for (auto& t : threads) t.join();

  int reads = 0, loads = 0;
  const auto count = [&](const std::string& line) {
    if (line == "read ok")
      ++reads;
    else if (line == "load ok")
      ++loads;
    else
      ADD_FAILURE() << line;
  };
  for (const std::string& line : results) count(line);
  for (Child& r : requesters) {
    std::string out = r.rest();
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
      count(out.substr(at, end - at));
  }
  EXPECT_EQ(reads, link_test::kRaceRequests - link_test::kRaceLoads);
  EXPECT_EQ(loads, link_test::kRaceLoads);

  // Each load marked one project dirty and left one undo step, in one window only.
  helper.closeInput();
  const std::string helperLine = helper.line(30s);
  ASSERT_EQ(helperLine.rfind("dirty ", 0), 0u) << helperLine;
  const int helperLoads = std::stoi(helperLine.substr(6));
  const int dirtyHere =
      a.host.count("state.mark_dirty") + b.host.count("state.mark_dirty") - dirtyBefore;
  int stepsHere = 0;
  for (Window* w : {&a, &b})
    while (w->plugin().undo()) ++stepsHere;
  EXPECT_EQ(stepsHere, dirtyHere);
  EXPECT_EQ(stepsHere + helperLoads, link_test::kRaceLoads)
      << stepsHere << " here, " << helperLoads << " in the other process";
  EXPECT_EQ(namesIn(folders().settings / "Mcp"), "");
  a.editor.close();
  b.editor.close();
}

}  // namespace
