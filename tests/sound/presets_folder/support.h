#pragma once
// What the presets folder tests share: a private home folder with the environment pointing into
// it, file helpers, bounded child processes, and a sound state wired to our Linux layer the way
// the plug-in wires it to its window (presets folder, file panels, trash).

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "editor/window.h"
#include "platform/linux/folders.h"
#include "platform/linux/panels.h"
#include "platform/linux/trash.h"
#include "sound/factory_presets.h"
#include "sound/presets_folder.h"
#include "sound/state_format.h"
#include "tests/sound/core/recording_core.h"

namespace presets_test {

namespace fs = std::filesystem;
using formant::state::Values;

// A temporary home: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and the presets folder all lie inside it
// while the object lives, so no test touches the real home.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (fs::temp_directory_path() / "quenz-presets-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root = pattern;
    for (const char* name : kVariables) {
      const char* old = std::getenv(name);
      saved.emplace_back(old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
    ::setenv("QUENZ_PRESETS_DIR", (root / "home/Documents/Quenz/Presets").c_str(), 1);
    ::setenv("QUENZ_SETTINGS_DIR", (root / "home/.config/Quenz").c_str(), 1);
    fs::create_directories(root / "home");
  }
  ~TempHome() {
    for (size_t i = 0; i < std::size(kVariables); ++i) {
      if (saved[i]) {
        ::setenv(kVariables[i], saved[i]->c_str(), 1);
      } else {
        ::unsetenv(kVariables[i]);
      }
    }
    std::error_code error;
    fs::remove_all(root, error);
  }

  fs::path presets() const { return root / "home/Documents/Quenz/Presets"; }
  fs::path trash() const { return root / "home/.local/share/Trash"; }

  fs::path root;

 private:
  static constexpr const char* kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                                               "QUENZ_PRESETS_DIR", "QUENZ_SETTINGS_DIR"};
  std::vector<std::optional<std::string>> saved;
};

inline void writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string ffmt(const Values& values, const formant::state::PresetFile* preset = nullptr) {
  const auto bytes = formant::state::saveState(values, preset);
  return std::string(bytes.begin(), bytes.end());
}

// Factory sounds: distinct, valid value sets.
inline const Values& sound(size_t index) { return formant::presets::kPresets.at(index).values; }

inline void writePreset(const fs::path& path, const Values& values) {
  writeBytes(path, ffmt(values));
}

// Every name in a folder, temporary files included.
inline std::vector<std::string> entriesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().native());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Waits for the child for at most `timeout`; kills it when it takes longer. Its exit status, or
// nothing when it hung or died of a signal.
inline std::optional<int> waitChild(pid_t pid, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

// Runs `body` in a child process; its result becomes the exit status.
inline pid_t startChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  return pid;
}

inline std::optional<int> runChild(const std::function<int()>& body,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return waitChild(startChild(body), timeout);
}

// One byte from the pipe within the time, or nothing.
inline bool byteWithin(int fd, std::chrono::milliseconds timeout) {
  pollfd wanted{fd, POLLIN, 0};
  if (::poll(&wanted, 1, static_cast<int>(timeout.count())) != 1) return false;
  char byte = 0;
  return ::read(fd, &byte, 1) == 1;
}

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    if (::pipe(fds) != 0) ADD_FAILURE() << "pipe failed";
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  int readEnd() const { return fds[0]; }
  int writeEnd() const { return fds[1]; }
  void closeRead() {
    if (fds[0] >= 0) ::close(fds[0]);
    fds[0] = -1;
  }
  void closeWrite() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  void send() const {
    const char byte = 1;
    if (::write(fds[1], &byte, 1) != 1) ADD_FAILURE() << "pipe write failed";
  }
};

// The window of our Linux layer as far as presets go: the presets folder, the file panels (which
// the tests answer in the user's place) and the trash.
class PresetWindow : public editor::Window {
 public:
  editor::PresetPanels panels;

  fs::path presetsFolder() const override { return editor::presetsFolder(); }
  bool choosePresetFile(bool save, const std::string& name,
                        std::function<void(const std::string&)> chosen) override {
    return panels.choose(save, name, presetsFolder(), std::move(chosen));
  }
  bool trash(const fs::path& path) override { return editor::moveToTrash(path); }
};

// The sound state wired to a window the way the plug-in wires it: no window, no presets folder.
class PresetsCore : public core::testing::RecordingCore {
 public:
  std::unique_ptr<PresetWindow> window = std::make_unique<PresetWindow>();
  editor::PresetPanels& panels = window->panels;

  fs::path presetsFolder() override { return window ? window->presetsFolder() : fs::path(); }
  void choosePresetFile(bool save, const std::string& name,
                        std::function<void(const std::string&)> chosen) override {
    if (window) window->choosePresetFile(save, name, std::move(chosen));
  }
  bool trashPreset(const fs::path& path) override { return window && window->trash(path); }

  // Sets every preset value (Bypass and Oversampling stay) as one gesture-free bulk change.
  void become(const Values& target) {
    openStep(true);
    for (int i = 0; i < kParamCount; ++i) {
      changeFromMain(i, target[i], core::MainChange::Kind::Silent, true);
    }
    closeStep();
  }

  using Core::file;
  using Core::filePath;
  using Core::fileRevision;
};

}  // namespace presets_test
