/*
 * Checks how the settings, documents and presets folders are derived from environment variables
 * and the desktop's user-dirs.dirs file. Each case sets its variables through scoped objects,
 * whose destructors put the former values back, so cases do not leak into one another. The presets
 * test points XDG_CONFIG_HOME at a temporary folder and rewrites the file there for each row.
 */
#include "platform/linux/folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/sound/files/temp_folder.h"

namespace {

// Sets (or, with nullopt, removes) an environment variable for the scope of a test.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied before the change, because setenv or unsetenv may invalidate the pointer getenv
    // returned.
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
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  // Empty optional means the variable was unset, which the destructor restores differently from an
  // empty value.
  std::optional<std::string> old_;
};

TEST(Folders, SettingsFolderFollowsTheOverrideThenXdgThenHome) {
  ScopedVariable home("HOME", "/home/tester");
  struct Case {
    std::optional<std::string> override, xdg;
    const char* folder;
  };
  // Relative paths are passed over, not resolved: with both variables relative, the third row
  // falls through to HOME.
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

TEST(Folders, PresetsFolderFollowsTheOverrideThenTheDocumentsFolder) {
  quenz::test::TempFolder config;
  ScopedVariable home("HOME", "/home/tester");
  ScopedVariable xdg("XDG_CONFIG_HOME", config.path.string());
  {
    // The inner scope ends this override before the next one records the old value.
    ScopedVariable override("QUENZ_PRESETS_DIR", "/tmp/presets");
    EXPECT_EQ(editor::presetsFolder(), "/tmp/presets");
  }
  ScopedVariable override("QUENZ_PRESETS_DIR", std::nullopt);
  // The desktop's user-dirs.dirs names the documents folder.
  struct Case {
    std::optional<std::string> dirs;  // the file's text; none: no file
    const char* documents;
  };
  // The later of two entries wins, escaped quotes are unescaped, and a trailing slash is dropped.
  // A value must be absolute or start with $HOME and a slash, so "$HOMEdocs" is rejected.
  const Case cases[] = {
      {std::nullopt, "/home/tester/Documents"},
      {"# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       "/home/tester/Dokumente"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "/home/tester"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a \\\"b\\\"\"\n", "/home/tester/a \"b\""},
      {"XDG_DOCUMENTS_DIR=\"$HOME/old\"\nXDG_DOCUMENTS_DIR=\"$HOME/new\"\n", "/home/tester/new"},
      // Not a setting the desktop would write: the default stands.
      {"XDG_DOCUMENTS_DIR=\"docs\"\n", "/home/tester/Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOMEdocs\"\n", "/home/tester/Documents"},
      {"#XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/home/tester/Documents"},
      {"XDG_DOCUMENTS_DIR=\"/srv/docs\n", "/home/tester/Documents"},
  };
  for (const auto& c : cases) {
    // Clears the previous row's file, so a row without text really runs with no file; removing a
    // missing file is not an error.
    std::filesystem::remove(config.path / "user-dirs.dirs");
    if (c.dirs) quenz::test::putBytes(config.path / "user-dirs.dirs", *c.dirs);
    EXPECT_EQ(editor::documentsFolder(), c.documents) << c.dirs.value_or("(no file)");
    EXPECT_EQ(editor::presetsFolder(), std::filesystem::path(c.documents) / "Quenz" / "Presets");
  }
  EXPECT_EQ(formant::presets::presetFolder("/x/Docs"), "/x/Docs/Quenz/Presets");
}

}  // namespace
