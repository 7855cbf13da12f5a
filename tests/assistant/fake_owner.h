#pragma once
// The plug-in as the assistant sees it, for tests: a window (or none) with its folders in a
// temporary folder, a sound, preset loads answered as told; every call must come on the thread
// that made it (the main thread), which `offMain` counts.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "assistant/ask.h"
#include "tests/sound/files/temp_folder.h"

namespace quenz::test {

// The plug-in side: a window (or none), its sound, its preset loads. Everything must come on the
// thread that made it.
class Owner : public plugin::AskOwner {
 public:
  TempFolder folder;
  std::optional<formant::mcp::Folders> folders =
      formant::mcp::Folders{folder.path / "settings", folder.path / "presets"};
  formant::mcp::Server::Sound sound;
  formant::link::Answer loadAnswer{true, "", "", ""};
  std::vector<std::string> loads, savedOver;
  std::atomic<int> offMain{0};

  std::optional<formant::mcp::Folders> askFolders() override {
    onMain();
    return folders;
  }
  formant::mcp::Server::Sound soundAsked() override {
    onMain();
    return sound;
  }
  formant::link::Answer loadAsked(const std::string& name, const std::string& in) override {
    onMain();
    EXPECT_EQ(in, "");
    loads.push_back(name);
    return loadAnswer;
  }
  void userPresetSavedOver(const std::string& name) override {
    onMain();
    savedOver.push_back(name);
  }

 private:
  void onMain() {
    if (std::this_thread::get_id() != main) ++offMain;
  }
  std::thread::id main = std::this_thread::get_id();
};

}  // namespace quenz::test
