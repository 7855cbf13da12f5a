// The built quenz.clap in the test host: its editor shows in a child window of the host's window
// on Xvfb, as the X server and xwininfo see it, and it never starts the update check while the
// host's settings turn it off.
#include <cstdio>
#include <regex>

#include "tests/gui/gui_fixture.h"

namespace gui_test {
namespace {

testhost::Module builtModule() {
  std::string error;
  auto m = testhost::Module::load(QUENZ_CLAP_PATH, error);
  EXPECT_TRUE(m.has_value()) << error;
  return std::move(*m);
}

// What `xwininfo -tree` says of a window's children: the count and the first child's size.
std::string xwininfoTree(unsigned long window) {
  const std::string command =
      "xwininfo -display " + xServer().name() + " -tree -id " + std::to_string(window) + " 2>&1";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

TEST(BuiltModule, ShowsItsPictureInAChildOfTheHostsWindow) {
  ASSERT_TRUE(xServer().running()) << "Xvfb did not start";
  testhost::Module module = builtModule();
  testhost::Host host;
  writeSettings("");
  // The module draws with the default theme; this process reads its colours and layout.
  editor::Editor::useTheme(editor::Editor::defaultTheme());
  ASSERT_TRUE(host.create(module, kPluginId));
  EditorHost editor(host);
  editor.extraWidth = 200;  // the host's own window shows beside the editor
  ASSERT_TRUE(editor.open());
  ASSERT_TRUE(editor.waitForPicture().has_value());
  std::optional<Picture> shown = xServer().image(editor.parent);  // the host's window, as shown
  ASSERT_TRUE(shown.has_value());
  writePng(*shown, "built-module-in-host");
  const std::string tree = xwininfoTree(editor.parent);
  EXPECT_THAT(tree, ::testing::HasSubstr("1 child:"));
  EXPECT_TRUE(std::regex_search(tree, std::regex("\\n\\s+0x[0-9a-f]+ .*847x996\\+0\\+0"))) << tree;
  editor.close();

  // At scale 2 the picture the editor draws is twice the points.
  ASSERT_TRUE(editor.open(2.0));
  std::optional<Picture> drawn = editor.capture();
  ASSERT_TRUE(drawn.has_value());
  EXPECT_EQ(std::make_pair(drawn->width, drawn->height), std::make_pair(1694u, 1992u));
  EXPECT_TRUE(showsDesign(*drawn));
  host.destroy();
  EXPECT_THAT(editor.children(), ::testing::IsEmpty());
  EXPECT_THAT(host.violations(), ::testing::IsEmpty());

  // The update check never ran: it leaves its record and its lock beside the settings.
  for (const char* file : {"Update.txt", "Update.lock"})
    EXPECT_FALSE(std::filesystem::exists(testhost::Host::settingsFolder() / file)) << file;
}

TEST(BuiltModule, TwentyRoundsOfTwoInstancesLeaveNothingBehind) {
  ASSERT_TRUE(xServer().running()) << "Xvfb did not start";
  testhost::Module module = builtModule();
  testhost::Host keeper;  // its instance keeps the module's device between the rounds
  ASSERT_TRUE(keeper.create(module, kPluginId));
  writeSettings("");
  editor::Editor::useTheme(editor::Editor::defaultTheme());
  twoEditorsAtOnce(module, 20);
}

}  // namespace
}  // namespace gui_test
