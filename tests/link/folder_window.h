#pragma once
// A window that only names a settings and a presets folder, for tests and benchmarks that run the
// window link and the presets folder without an editor.

#include <clap/clap.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "editor/window.h"

namespace link_test {

namespace fs = std::filesystem;

// The folders of a window, and nothing else of one: it shows nothing and draws nothing. (The
// members beside the folders are written without `override`, so that the stand-in fits the window
// interface whether or not it declares them.)
class FolderWindow : public editor::Window {
 public:
  FolderWindow(fs::path settings, fs::path presets)
      : settings(std::move(settings)), presets(std::move(presets)) {}
  fs::path presetsFolder() const override { return presets; }
  fs::path settingsFolder() const override { return settings; }
  bool choosePresetFile(bool, const std::string&, std::function<void(const std::string&)>) override {
    return false;
  }
  bool trash(const fs::path&) override { return false; }

  bool attach(const clap_window&) { return false; }
  void setVisible(bool) {}
  bool isShowing() const { return false; }
  void repaint() {}
  void idle() {}
  bool startTimer(std::function<void()>) { return false; }
  bool animate(bool) { return false; }
  bool pointerHeld() const { return false; }
  void setViewSize(double, double) {}
  bool capture(std::function<void(unsigned, unsigned, std::vector<uint8_t>)>) { return false; }

  fs::path settings, presets;
};

}  // namespace link_test
