// The built quenz.clap in the test host: its editor shows in a child window of the host's window
// on Xvfb, as the X server and xwininfo see it, and it never starts the update check while the
// host's settings turn it off.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include <unistd.h>

#include "tests/gui/gui_fixture.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xlib.h>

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

// The module's last instance destroyed with its editor open just after the first frame, with
// empty shader caches: the renderer's thread, still compiling the 3D models' pipelines, lets go of
// the window's surface only after the destroy has returned. Once the host has unloaded the module,
// no descriptor it opened is left open in the host's process: that surface's X connection too.
TEST(BuiltModule, UnloadedAfterAClosedWindowLeavesNoConnectionOpen) {
  ASSERT_TRUE(xServer().running()) << "Xvfb did not start";
  const std::filesystem::path caches =
      std::filesystem::temp_directory_path() / ("quenz-unload-" + std::to_string(getpid()));
  std::filesystem::remove_all(caches);
  const char* kept = std::getenv("XDG_CACHE_HOME");
  const std::string keptCaches = kept != nullptr ? kept : "";
  setenv("XDG_CACHE_HOME", caches.c_str(), 1);
  editor::Editor::useTheme(editor::Editor::defaultTheme());
  const int before = openDescriptors();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove_all(caches);
    testhost::Module module = builtModule();
    testhost::Host host;
    writeSettings("");
    ASSERT_TRUE(host.create(module, kPluginId));
    EditorHost editor(host);
    ASSERT_TRUE(editor.open());
    EXPECT_TRUE(editor.waitForPicture().has_value());
    host.destroy();  // the editor open
  }
  if (kept != nullptr) {
    setenv("XDG_CACHE_HOME", keptCaches.c_str(), 1);
  } else {
    unsetenv("XDG_CACHE_HOME");
  }
  std::filesystem::remove_all(caches);
  EXPECT_EQ(openDescriptors(), before) << "the unloaded module left a descriptor open";
}

// What an outside host was seen to do, many times in a row: create, set_parent with a window id
// that does not exist (refused), destroy; create again, set_parent into a real window, show; then
// a second instance's editor into the same host window. Every call answers as it should and both
// editors show their pictures (the host moves the second one beside the first). Each round makes a
// device for the second editor: CI runs 3 rounds; QUENZ_HOST_SEQUENCE_ROUNDS=20 is the full run,
// made by hand on two busy cores (docs/testing.md).
TEST(BuiltModule, TheOutsideHostsSequenceManyTimesInARow) {
  ASSERT_TRUE(xServer().running()) << "Xvfb did not start";
  testhost::Module module = builtModule();
  testhost::Host keeper;  // its instance keeps the module's device between the rounds
  ASSERT_TRUE(keeper.create(module, kPluginId));
  writeSettings("");
  editor::Editor::useTheme(editor::Editor::defaultTheme());
  const char* asked = std::getenv("QUENZ_HOST_SEQUENCE_ROUNDS");
  const int rounds = asked != nullptr ? std::max(1, std::atoi(asked)) : 3;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testhost::Host first, second;
    ASSERT_TRUE(first.create(module, kPluginId));
    EditorHost a(first), b(second);
    ASSERT_TRUE(a.create());
    clap_window window{CLAP_WINDOW_API_X11, {}};
    window.x11 = 0x7ffffff;  // no such window
    EXPECT_FALSE(a.gui()->set_parent(first.plugin(), &window));
    a.close();
    ASSERT_TRUE(a.create());
    a.extraWidth = a.size().first;  // room for the second editor
    ASSERT_TRUE(a.attach());
    ASSERT_TRUE(a.gui()->show(first.plugin()));

    ASSERT_TRUE(second.create(module, kPluginId));
    ASSERT_TRUE(b.create());
    window.x11 = a.parent;
    ASSERT_TRUE(b.gui()->set_parent(second.plugin(), &window));
    ASSERT_TRUE(b.gui()->show(second.plugin()));
    ASSERT_THAT(a.children(), ::testing::SizeIs(2));
    const unsigned long left = a.children()[0], right = a.children()[1];
    XMoveWindow(xServer().display(), right, int(a.size().first), 0);
    XSync(xServer().display(), False);
    for (unsigned long child : {left, right}) {
      std::optional<Picture> picture;
      const bool shown = second.pumpUntil(
          [&] {
            first.pumpTurn(testhost::Host::Clock::now());
            picture = xServer().image(child);
            return picture && showsDesign(*picture);
          },
          kPictureWait);
      EXPECT_TRUE(shown) << "editor " << (child == left ? "one" : "two") << " shows no picture";
    }
    b.close();
    a.close();
    second.destroy();
    first.destroy();
    EXPECT_THAT(first.violations(), ::testing::IsEmpty());
    EXPECT_THAT(second.violations(), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace gui_test
