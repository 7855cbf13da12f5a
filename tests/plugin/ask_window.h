#pragma once
// A window of the test's own for the plug-in: settings and presets folders in a temporary folder,
// no file panels, no trash.

#include <filesystem>
#include <functional>
#include <string>

#include "editor/window.h"

namespace quenz_test {

class FolderWindow : public editor::Window {
 public:
  FolderWindow(std::filesystem::path settings, std::filesystem::path presets)
      : settings(std::move(settings)), presets(std::move(presets)) {}
  std::filesystem::path presetsFolder() const override { return presets; }
  std::filesystem::path settingsFolder() const override { return settings; }
  bool choosePresetFile(bool, const std::string&,
                        std::function<void(const std::string&)>) override {
    return false;
  }
  bool trash(const std::filesystem::path&) override { return false; }

 private:
  std::filesystem::path settings, presets;
};

}  // namespace quenz_test
