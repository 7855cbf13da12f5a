// The set-sound tool's cost against the file work it cannot do without.
//
// BM_SetSound: quenz_set_sound with six settings over Init under a fresh name, the window hooks
// loading the preset into a real plug-in instance as one undo step. Each iteration also does the
// bare work, timed apart: the same FFMT bytes written to a new file under the presets folder's
// flock (a temporary file beside it, fsync, an exclusive rename) and read back with
// formant::presets::readFile, as the load reads it. `ratio` is tool time / bare time over the run.
// The folders are made beside the program (under build/), on the disk the build uses.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "assistant/server.h"
#include "engine/params.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "sound/presets_folder.h"
#include "sound/state_format.h"
#include "tests/link/folder_window.h"
#include "tools/clap-host/host.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace formant::params;

constexpr char kSettings[] =
    R"({"Cutoff": "900 Hz", "Resonance": "45%", "Vowel": "O", "Cutoff LFO": "30%",
        "Repeat Rate": "1/8T", "Mix": 0.8})";

// A folder beside the program, removed at the end.
struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::read_symlink("/proc/self/exe").parent_path().parent_path() /
                           "bench-assistant-tools-XXXXXX")
                              .string();
    if (::mkdtemp(pattern.data())) path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

// The file work of one saved and loaded preset and nothing else.
bool bareSave(const fs::path& folder, const fs::path& target, const std::vector<uint8_t>& bytes) {
  const int lock = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::flock(lock, LOCK_EX);
  const fs::path temporary = target.string() + ".1-1.tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) &&
            ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  ok = ok && ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(),
                         RENAME_NOREPLACE) == 0;
  ::close(lock);
  return ok && formant::presets::readFile(target).has_value();
}

void BM_SetSound(benchmark::State& state) {
  Folder folder;
  const fs::path settings = folder.path / "settings", presets = folder.path / "presets";
  std::string error;
  auto module = testhost::Module::linked(&plugin::entry::kEntry, "bench", error);
  testhost::Host host;
  if (folder.path.empty() || !module || !host.create(*module, "com.reravezadav.quenz")) {
    state.SkipWithError("cannot make the plug-in");
    return;
  }
  plugin::Plugin& instance = plugin::Plugin::from(host.plugin());
  instance.standInWindow(std::make_unique<link_test::FolderWindow>(settings, presets));
  formant::mcp::Server server({settings, presets});
  server.useWindow({[&]() -> std::optional<formant::mcp::Server::Sound> {
                      return instance.soundAsked();
                    },
                    [&](const std::string& name) { return instance.loadAsked(name, ""); }});
  const fs::path bare = folder.path / "bare";
  fs::create_directories(bare);

  double toolSeconds = 0, bareSeconds = 0;
  uint64_t n = 0;
  for (auto _ : state) {
    const std::string name = "Bench " + std::to_string(n++);
    const auto arguments =
        tarn::Json::parse(R"({"name": ")" + name + R"(", "settings": )" + kSettings + "}");
    const auto start = Clock::now();
    const auto result = server.call("quenz_set_sound", *arguments);
    const auto middle = Clock::now();
    if (!result || result->boolean("isError", true) ||
        instance.currentUserPresetName() != name)
      state.SkipWithError("not saved and loaded");
    // The same bytes: the sound the tool saved.
    const auto values = formant::presets::readFile(formant::presets::presetPathIn(presets, name));
    const auto bytes = formant::state::saveState(*values, nullptr);
    const auto bareStart = Clock::now();
    if (!bareSave(bare, bare / (name + ".ffpreset"), bytes)) state.SkipWithError("bare failed");
    const auto end = Clock::now();
    toolSeconds += std::chrono::duration<double>(middle - start).count();
    bareSeconds += std::chrono::duration<double>(end - bareStart).count();
    state.PauseTiming();
    instance.undo();  // the history stays short
    state.ResumeTiming();
  }
  state.counters["tool_us"] = 1e6 * toolSeconds / double(n);
  state.counters["bare_us"] = 1e6 * bareSeconds / double(n);
  state.counters["ratio"] = bareSeconds > 0 ? toolSeconds / bareSeconds : 0;
}
BENCHMARK(BM_SetSound)->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
