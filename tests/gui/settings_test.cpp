// What the editor window keeps in "Settings.txt": the display choices and the window's size, read
// when an editor opens and written when the user changes them, without losing other lines.
#include <cstdlib>

#include "tests/gui/linked_fixture.h"

namespace gui_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST_F(EditorTest, DisplayChoicesAreWrittenAndRestored) {
  plugin().themeChosen("Comet");  // no window: nothing is written
  EXPECT_EQ(readSettings(), "update-check off\n");

  ASSERT_TRUE(editor.open(0, false));
  plugin().themeChosen("Comet");
  plugin().hintsChosen(false);
  plugin().robotChosen(false);
  plugin().ledMouthChosen(false);
  const std::string written = readSettings();
  for (const char* line : {"theme Comet\n", "hints off\n", "display spectrum\n", "mouth model\n",
                           "update-check off\n"})
    EXPECT_THAT(written, HasSubstr(line));
  editor.close();

  editor::Editor::useTheme(0);
  editor::Editor::showHints(true);
  editor::Editor::showRobot(true);
  editor::Editor::showLedMouth(true);
  ASSERT_TRUE(editor.open(0, false));
  EXPECT_EQ(editor::Editor::currentTheme(), editor::Editor::themeNamed("comet"));
  EXPECT_FALSE(editor::Editor::hintsShown());
  EXPECT_FALSE(editor::Editor::robotShown());
  EXPECT_FALSE(editor::Editor::ledMouthShown());
  editor.close();

  // A name that is no built-in theme opens the default theme.
  writeSettings("theme Plaid\n");
  ASSERT_TRUE(editor.open(0, false));
  EXPECT_EQ(editor::Editor::currentTheme(), editor::Editor::defaultTheme());
  EXPECT_TRUE(editor::Editor::hintsShown());
}

// A window made 10 % larger than 100 % and closed leaves "editor-size 1.1"; the next instance
// opens at that size; a change under 0.001 writes nothing.
TEST_F(EditorTest, TheWindowSizeIsRememberedInThreeDecimals) {
  ASSERT_TRUE(editor.open());
  uint32_t w = 932, h = 1096;  // 847 x 996 plus 10 %, as the host adjusts it
  ASSERT_TRUE(editor.gui()->adjust_size(host.plugin(), &w, &h));
  ASSERT_TRUE(editor.gui()->set_size(host.plugin(), w, h));
  editor.close();
  EXPECT_THAT(readSettings(), HasSubstr("editor-size 1.1\n"));
  EXPECT_DOUBLE_EQ(plugin().savedSize(), 1.1);

  testhost::Host next;
  ASSERT_TRUE(next.create(module, kPluginId));
  EditorHost reopened(next);
  reopened.x = 1000;
  ASSERT_TRUE(reopened.open(0, false));
  EXPECT_EQ(reopened.size(), (std::pair<uint32_t, uint32_t>(932, 1096)));
  next.destroy();

  writeSettings("");  // the size stays 1.1 in this instance: closing again writes nothing
  ASSERT_TRUE(editor.open());
  editor.close();
  EXPECT_EQ(readSettings(), "update-check off\n");
}

// A settings folder that cannot be written keeps the size unsaved, and the next hide tries again.
TEST_F(EditorTest, AFailedSizeWriteIsRetriedAtTheNextHide) {
  ASSERT_TRUE(editor.open());
  ASSERT_TRUE(editor.gui()->set_size(host.plugin(), 932, 1096));
  const std::filesystem::path blocker = testhost::Host::settingsFolder() / "blocker";
  std::filesystem::remove_all(blocker);  // a folder a run before this one wrote
  std::ofstream(blocker) << "a file where a folder should be";
  ::setenv("QUENZ_SETTINGS_DIR", (blocker / "Quenz").c_str(), 1);
  struct Restore {
    ~Restore() { ::setenv("QUENZ_SETTINGS_DIR", testhost::Host::settingsFolder().c_str(), 1); }
  } restore;

  ASSERT_TRUE(editor.gui()->hide(host.plugin()));
  EXPECT_EQ(plugin().savedSize(), 0) << "the write failed";
  std::filesystem::remove(blocker);
  ASSERT_TRUE(editor.gui()->show(host.plugin()));
  ASSERT_TRUE(editor.gui()->hide(host.plugin()));
  EXPECT_DOUBLE_EQ(plugin().savedSize(), 1.1);
  std::ifstream in(blocker / "Quenz" / "Settings.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "editor-size 1.1\n");
}

}  // namespace
}  // namespace gui_test
