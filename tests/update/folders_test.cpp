#include "platform/linux/folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets (or, with nullopt, removes) an environment variable for the scope of a test.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Folders, SettingsFolderFollowsTheOverrideThenXdgThenHome) {
  ScopedVariable home("HOME", "/home/tester");
  struct Case {
    std::optional<std::string> override, xdg;
    const char* folder;
  };
  const Case cases[] = {
      {"/tmp/q", "/xdg", "/tmp/q"},
      {std::nullopt, "/xdg", "/xdg/Quenz"},
      {"relative", "also/relative", "/home/tester/.config/Quenz"},
      {std::nullopt, std::nullopt, "/home/tester/.config/Quenz"},
  };
  for (const auto& c : cases) {
    ScopedVariable override("QUENZ_SETTINGS_DIR", c.override);
    ScopedVariable xdg("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(editor::settingsFolder(), c.folder);
  }
}

TEST(Folders, PresetsFolderFollowsTheOverrideThenHome) {
  ScopedVariable home("HOME", "/home/tester");
  {
    ScopedVariable override("QUENZ_PRESETS_DIR", "/tmp/presets");
    EXPECT_EQ(editor::presetsFolder(), "/tmp/presets");
  }
  ScopedVariable override("QUENZ_PRESETS_DIR", std::nullopt);
  EXPECT_EQ(editor::presetsFolder(), "/home/tester/Documents/Quenz/Presets");
}

}  // namespace
