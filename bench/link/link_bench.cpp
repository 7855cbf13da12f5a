// The window link's cost.
//
// BM_LoadRoundTrip: one set-sound exchange from request file to loaded sound, back to back without
// the polls' sleeps: the requester opens the link folder, clears left-overs and writes a load
// request; the window's answerLink lists the folder, reads and claims it, loads a saved user
// preset as one undo step and writes the answer; the requester reads the answer and cleans up.
// Each iteration also runs the bare file operations the exchange needs (same names, same sizes,
// the preset file read once), timed apart; `ratio` is exchange time / bare time over the run.
//
// BM_LoadLatency: the wall time of Server::ask for a load answered by a real editor window (our
// X11 layer on a private Xvfb, ticked every 15 ms by the test host's loop, looking at the folder
// every 250 ms), with the requester's 20 ms poll: p50 and p99 in ms.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "assistant/link.h"
#include "assistant/server.h"
#include "editor/window.h"
#include "platform/linux/x11_window.h"
#include "engine/params.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "sound/state_format.h"
#include "tests/sound/files/temp_folder.h"
#include "tests/link/folder_window.h"
#include "tools/clap-host/host.h"
#include "tools/clap-host/x11/x_server.h"

namespace {

namespace fs = std::filesystem;
namespace link = formant::link;
using Clock = std::chrono::steady_clock;

// Two user presets that differ, "Preset 0" and "Preset 1".
void savePresets(const fs::path& presets) {
  fs::create_directories(presets);
  formant::state::Values values{};
  for (size_t i = 0; i < values.size(); ++i) values[i] = formant::params::kParams[i].defaultValue;
  for (int k = 0; k < 2; ++k) {
    values[0] = 0.3 + 0.4 * k;
    const auto bytes = formant::state::saveState(values, nullptr);
    quenz::test::putBytes(presets / ("Preset " + std::to_string(k) + ".ffpreset"),
                          std::string(bytes.begin(), bytes.end()));
  }
}

// An instance with a window on a fresh settings folder and two saved presets that differ.
struct Setup {
  quenz::test::TempFolder temp;
  fs::path settings = temp.path / "settings";
  fs::path presets = temp.path / "presets";
  std::optional<testhost::Module> module;
  testhost::Host host;
  plugin::Plugin* instance = nullptr;

  bool make() {
    std::string error;
    auto linked = testhost::Module::linked(&plugin::entry::kEntry, "bench", error);
    if (!linked) return false;
    module.emplace(std::move(*linked));
    if (!host.create(*module, "com.reravezadav.quenz")) return false;
    instance = &plugin::Plugin::from(host.plugin());
    instance->standInWindow(std::make_unique<link_test::FolderWindow>(settings, presets));
    instance->linkOpened();
    savePresets(presets);
    return link::Folder::open(settings, true).has_value();
  }
  ~Setup() {
    if (instance) instance->linkClosed();
  }
};

bool writeAt(int dir, const std::string& name, const std::string& bytes) {
  const std::string temporary = name + ".1-1.tmp";
  const int fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  ::close(fd);
  return ok && ::renameat(dir, temporary.c_str(), dir, name.c_str()) == 0;
}

size_t readAt(int dir, const char* name, char* buffer, size_t size) {
  const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat status {};
  ::fstat(fd, &status);
  const ssize_t got = ::read(fd, buffer, size);
  ::close(fd);
  return got > 0 ? size_t(got) : 0;
}

// The file operations of one exchange and nothing else.
void bareExchange(const Setup& s, const std::string& id, const std::string& requestText,
                  const std::string& answerText, const fs::path& presetFile) {
  const std::string request = link::requestName(id), claim = link::claimName(id),
                    answer = link::answerName(id);
  char buffer[65537];
  struct stat status {};
  // Requester: open the folder, list it for left-overs, write the request.
  int parent = ::open(s.settings.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int dir = ::openat(parent, "Mcp", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(parent);
  ::fstat(dir, &status);
  const auto list = [&] {
    DIR* d = ::fdopendir(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (const dirent* e = ::readdir(d)) ::fstatat(dir, e->d_name, &status, AT_SYMLINK_NOFOLLOW);
    ::closedir(d);
  };
  list();
  writeAt(dir, request, requestText);
  // Window: open, list, test the claim, read the request, claim, test the request, read the
  // preset, write the answer.
  parent = ::open(s.settings.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int window = ::openat(parent, "Mcp", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(parent);
  ::fstat(window, &status);
  list();
  ::fstatat(window, claim.c_str(), &status, AT_SYMLINK_NOFOLLOW);
  readAt(window, request.c_str(), buffer, 4097);
  ::mkdirat(window, claim.c_str(), 0700);
  ::fstatat(window, request.c_str(), &status, AT_SYMLINK_NOFOLLOW);
  ::stat(presetFile.c_str(), &status);
  readAt(AT_FDCWD, presetFile.c_str(), buffer, sizeof buffer);
  writeAt(window, answer, answerText);
  ::close(window);
  // Requester: read the answer, clean up.
  readAt(dir, answer.c_str(), buffer, 4097);
  ::unlinkat(dir, answer.c_str(), 0);
  ::unlinkat(dir, request.c_str(), 0);
  ::fstatat(dir, request.c_str(), &status, AT_SYMLINK_NOFOLLOW);
  ::unlinkat(dir, claim.c_str(), AT_REMOVEDIR);
  ::close(dir);
}

void BM_LoadRoundTrip(benchmark::State& state) {
  Setup s;
  if (!s.make()) {
    state.SkipWithError("cannot make the plug-in");
    return;
  }
  const formant::mcp::Server server({s.settings, s.presets});
  double exchangeSeconds = 0, bareSeconds = 0;
  uint64_t n = 0;
  for (auto _ : state) {
    const std::string name = "Preset " + std::to_string(n++ % 2);
    const link::Request request{formant::mcp::Server::freshId(), link::nowSeconds(), false, name,
                                formant::presets::utf8Of(s.presets)};
    // The exchange as the two sides run it, without the waits.
    const auto start = Clock::now();
    {
      const auto folder = link::Folder::open(server.settingsFolder, true);
      formant::mcp::Server::clearLeftOvers(*folder);
      folder->write(link::requestName(request.id), link::format(request));
      if (!s.instance->answerLink()) state.SkipWithError("not answered");
      const auto text = folder->read(link::answerName(request.id), link::kTextLimit);
      const auto answer = text ? link::parseAnswer(*text) : std::nullopt;
      if (!answer || !answer->done) state.SkipWithError("not loaded");
      benchmark::DoNotOptimize(answer);
      folder->remove(link::answerName(request.id));
      folder->remove(link::requestName(request.id));
      if (folder->test(link::requestName(request.id)) == link::Folder::Entry::Missing)
        folder->removeFolder(link::claimName(request.id));
    }
    const auto middle = Clock::now();
    bareExchange(s, formant::mcp::Server::freshId(), link::format(request),
                 "done\npreset " + name + "\nfolder " + s.presets.string() + "\n",
                 formant::presets::presetPathIn(s.presets, name));
    const auto end = Clock::now();
    exchangeSeconds += std::chrono::duration<double>(middle - start).count();
    bareSeconds += std::chrono::duration<double>(end - middle).count();
    // Keeps the undo history from filling: the exchange's one step is taken back.
    state.PauseTiming();
    s.instance->undo();
    state.ResumeTiming();
  }
  state.counters["exchange_us"] = 1e6 * exchangeSeconds / double(n);
  state.counters["bare_us"] = 1e6 * bareSeconds / double(n);
  state.counters["ratio"] = bareSeconds > 0 ? exchangeSeconds / bareSeconds : 0;
}
BENCHMARK(BM_LoadRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_LoadLatency(benchmark::State& state) {
  // The editor of our X11 layer on a private Xvfb, its folders from the environment.
  quenz::test::TempFolder temp;
  const fs::path settings = temp.path / "settings", presets = temp.path / "presets";
  fs::create_directories(settings);
  quenz::test::putBytes(settings / "Settings.txt", "update-check off\n");
  ::setenv("QUENZ_SETTINGS_DIR", settings.c_str(), 1);
  ::setenv("QUENZ_PRESETS_DIR", presets.c_str(), 1);
  savePresets(presets);
  testhost::XServer x;
  x.useAsDisplay();
  editor::setWindowMaker(editor::createX11Window);
  std::string error;
  auto module = testhost::Module::linked(&plugin::entry::kEntry, "bench", error);
  testhost::Host host;
  const auto* gui = module && host.create(*module, "com.reravezadav.quenz")
                        ? host.extension<clap_plugin_gui>(CLAP_EXT_GUI)
                        : nullptr;
  uint32_t width = 0, height = 0;
  clap_window parent{CLAP_WINDOW_API_X11, {}};
  if (!x.running() || !gui || !gui->create(host.plugin(), CLAP_WINDOW_API_X11, false) ||
      !gui->get_size(host.plugin(), &width, &height) ||
      !(parent.x11 = x.window(width, height)) || !gui->set_parent(host.plugin(), &parent) ||
      !gui->show(host.plugin())) {
    state.SkipWithError("cannot open the editor");
    return;
  }
  plugin::Plugin& instance = plugin::Plugin::from(host.plugin());

  std::vector<double> latencies;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> phase(0, 249);
  bool failed = false;
  uint64_t n = 0;
  for (auto _ : state) {
    const std::string name = "Preset " + std::to_string(n++ % 2);
    std::atomic<bool> asking{true};
    std::thread requester([&] {
      formant::mcp::Server server({settings, presets});
      const link::Request request{formant::mcp::Server::freshId(), link::nowSeconds(), false,
                                  name, formant::presets::utf8Of(presets)};
      const auto start = Clock::now();
      const auto answer = server.ask(request);
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      failed = failed || !answer || !answer->done;
      asking = false;
    });
    // The host's loop runs the editor's 15 ms tick, which looks at the folder every 250 ms.
    while (asking) host.pump(std::chrono::milliseconds(5));
    requester.join();
    instance.undo();
    // The next request at a random phase of the window's looks.
    host.pump(std::chrono::milliseconds(phase(random)));
  }
  if (failed) state.SkipWithError("not answered");
  gui->destroy(host.plugin());
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    return latencies.empty() ? 0 : latencies[std::min(latencies.size() - 1, size_t(q * latencies.size()))];
  };
  state.counters["p50_ms"] = at(0.5);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = latencies.empty() ? 0 : latencies.back();
}
BENCHMARK(BM_LoadLatency)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
