// The editor window's life in the host, seen from outside through the X server: create, parent,
// show, hide and destroy, repeated, with two instances at once; reopening on the kept device; the
// preview capture.
#include <sys/epoll.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <set>
#include <thread>

#include "editor/scene/editor_scene.h"
#include "tests/gui/linked_fixture.h"

namespace gui_test {
namespace {

TEST(EditorLifecycle, TwentyRoundsOfTwoInstancesLeaveNothingBehind) {
  ASSERT_TRUE(xServer().running()) << "Xvfb did not start";
  keepSharedAlive();
  writeSettings("");
  twoEditorsAtOnce(linkedModule(), 20, editor::closeRetiredConnections);
}

// The design is placed as the editor places it: centred, with the background in the margins of a
// window wider than the design.
// The sockets the process has open, by descriptor.
std::set<int> openSockets() {
  std::set<int> sockets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().starts_with("socket:"))
      sockets.insert(std::atoi(entry.path().filename().c_str()));
  }
  return sockets;
}

// Every connection a window opened (its own and its surface's) closes once the device has let go
// of the surface, though the view it drew with is kept for the next window.
TEST_F(EditorTest, AClosedWindowsConnectionsCloseThoughItsViewIsKept) {
  const std::set<int> before = openSockets();
  ASSERT_TRUE(editor.open());
  ASSERT_TRUE(editor.waitForPicture().has_value());
  std::set<int> opened;
  std::ranges::set_difference(openSockets(), before, std::inserter(opened, opened.end()));
  EXPECT_GE(opened.size(), 2u) << "the window's connection and its surface's";
  editor.close();
  ASSERT_NE(editor::GpuView::keptView(), nullptr);
  const auto stillOpen = [&] {
    std::set<int> left;
    std::ranges::set_intersection(openSockets(), opened, std::inserter(left, left.end()));
    return left;
  };
  for (int i = 0; i < 500 && !stillOpen().empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    editor::closeRetiredConnections();
  }
  EXPECT_THAT(stillOpen(), ::testing::IsEmpty());
}

TEST_F(EditorTest, AWideWindowShowsTheBackgroundBesideTheDesign) {
  ASSERT_TRUE(editor.create());
  ASSERT_TRUE(editor.gui()->set_size(host.plugin(), 1300, 996));
  ASSERT_TRUE(editor.attach());
  ASSERT_TRUE(editor.gui()->show(host.plugin()));
  std::optional<Picture> picture = editor.waitForPicture();
  ASSERT_TRUE(picture.has_value());
  writePng(*picture, "wide-window");
  ASSERT_EQ(picture->width, 1300u);
  // The design is 847 wide at 996 high: bands of (1300 - 847) / 2 on either side, in the panel's
  // colour, and the display's card across the middle.
  for (uint32_t x : {0u, 200u, 1099u, 1299u}) EXPECT_TRUE(isBackground(picture->at(x, 500))) << x;
  EXPECT_TRUE(showsDesign(*picture));
}

// A reopened window draws at once with the device the last window kept, and the preview capture
// hands over exactly what the X server shows. The display shows the spectrum: the idle robot would
// draw a new frame every 80 ms between the two pictures.
TEST_F(EditorTest, AReopenedWindowDrawsWithTheKeptDeviceAndCaptureEqualsTheScreen) {
  writeSettings("display spectrum\n");
  ASSERT_TRUE(editor.open());
  ASSERT_TRUE(editor.waitForPicture().has_value());
  editor.close();
  ASSERT_NE(editor::GpuView::keptView(), nullptr);
  const tarn::Renderer* kept = editor::GpuView::keptView()->renderer();

  ASSERT_TRUE(editor.open());
  auto* window = plugin().windowObject();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(editor::GpuView::keptView(), nullptr) << "the new window took the kept view";
  // The first window may have closed before its models and effects were ready: they finish on the
  // kept device, and the window draws them when they do.
  // Then nothing is left to draw: no fade-in running, no repaint asked for, the last frame drawn.
  auto drawn = [&] {
    const editor::GpuView* view = window->gpuView();
    const editor::Editor* shell = plugin().editorObject();
    return view && view->settled() && !view->dirty && shell && !shell->repaint && !shell->moving();
  };
  ASSERT_TRUE(host.pumpUntil(drawn, kPictureWait));
  ASSERT_TRUE(editor.steadyPicture().has_value()) << "the window kept changing";
  std::optional<Picture> captured = editor.capture();
  ASSERT_TRUE(captured.has_value());
  std::optional<Picture> shown = xServer().image(editor.child());
  ASSERT_TRUE(shown.has_value());
  ASSERT_EQ(captured->width, shown->width);
  ASSERT_EQ(captured->height, shown->height);
  int differing = 0;
  for (uint32_t y = 0; y < shown->height; ++y)
    for (uint32_t x = 0; x < shown->width; ++x)
      if (captured->at(x, y) != shown->at(x, y)) ++differing;
  EXPECT_EQ(differing, 0);
  if (differing != 0) {
    writePng(*shown, "reopened-shown");
    writePng(*captured, "reopened-captured");
  }
  editor.close();
  EXPECT_EQ(editor::GpuView::keptView()->renderer(), kept) << "one device all along";
  writeSettings("");
  editor::Editor::showRobot(true);
}

// A window reopened on the kept view knows the effects exist before its first frame: the scene
// tells its editor at once, and nothing is compiled again.
TEST_F(EditorTest, AReopenedWindowKnowsTheEffectsBeforeItsFirstFrame) {
  ASSERT_TRUE(editor.open());
  auto settled = [&] {
    editor::Window* window = plugin().windowObject();
    return window && window->gpuView() && window->gpuView()->settled();
  };
  ASSERT_TRUE(host.pumpUntil(settled, kPictureWait));
  ASSERT_TRUE(plugin().editorObject()->gpuEffects) << "the effects compiled on this device";
  editor.close();
  ASSERT_NE(editor::GpuView::keptView(), nullptr);
  const uint32_t compilations = editor::GpuView::keptView()->scene()->effects.compilations;

  ASSERT_TRUE(editor.create());
  editor::GpuView* view = plugin().windowObject()->gpuView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->framesSubmitted, 0);
  EXPECT_TRUE(plugin().editorObject()->gpuEffects);
  ASSERT_TRUE(editor.attach());
  ASSERT_TRUE(editor.gui()->show(host.plugin()));
  ASSERT_TRUE(editor.waitForPicture().has_value());
  EXPECT_EQ(view->scene()->effects.compilations, compilations);
}

// A capture still pending when its window closes is dropped: the next window's frames never reach
// the closed window's callback.
TEST_F(EditorTest, ACapturePendingAtCloseIsDroppedUnrun) {
  ASSERT_TRUE(editor.open());
  ASSERT_TRUE(editor.waitForPicture().has_value());
  int calls = 0;
  ASSERT_TRUE(editor.preview()->capture(
      host.plugin(), &calls,
      [](void* c, const uint8_t*, uint32_t, uint32_t) { ++*static_cast<int*>(c); }));
  editor.close();
  ASSERT_TRUE(editor.open());
  ASSERT_TRUE(editor.waitForPicture().has_value());
  ASSERT_TRUE(editor.capture().has_value());  // frames were drawn and read back since
  EXPECT_EQ(calls, 0);
}

TEST_F(EditorTest, CaptureNeedsAWindowAndACallback) {
  auto* preview = editor.preview();
  ASSERT_NE(preview, nullptr);
  auto ignore = [](void*, const uint8_t*, uint32_t, uint32_t) {};
  EXPECT_FALSE(preview->capture(host.plugin(), nullptr, ignore));
  ASSERT_TRUE(editor.open());
  EXPECT_FALSE(preview->capture(host.plugin(), nullptr, nullptr));
}

// The overlay asked for while no editor is open reaches the next editor.
TEST_F(EditorTest, TheOverlayWaitsForTheNextEditor) {
  editor.preview()->set_overlay(host.plugin(), true);
  ASSERT_TRUE(editor.create());
  ASSERT_NE(plugin().editorObject(), nullptr);
  EXPECT_TRUE(plugin().editorObject()->overlay());
}

TEST_F(EditorTest, OnlyEmbeddedX11WindowsAndOneEditorAtATime) {
  const clap_plugin* p = host.plugin();
  const clap_plugin_gui* gui = editor.gui();
  EXPECT_TRUE(gui->is_api_supported(p, CLAP_WINDOW_API_X11, false));
  for (auto [api, floating] :
       {std::pair{CLAP_WINDOW_API_X11, true}, std::pair{CLAP_WINDOW_API_COCOA, false},
        std::pair{CLAP_WINDOW_API_WAYLAND, false}}) {
    EXPECT_FALSE(gui->is_api_supported(p, api, floating)) << api << floating;
    EXPECT_FALSE(gui->create(p, api, floating)) << api << floating;
  }
  const char* api = nullptr;
  bool floating = true;
  ASSERT_TRUE(gui->get_preferred_api(p, &api, &floating));
  EXPECT_STREQ(api, "x11");
  EXPECT_FALSE(floating);
  EXPECT_FALSE(gui->show(p)) << "no window yet";

  ASSERT_TRUE(editor.create());
  const editor::Editor* first = plugin().editorObject();
  EXPECT_FALSE(gui->create(p, CLAP_WINDOW_API_X11, false));
  EXPECT_EQ(plugin().editorObject(), first);
}

// A parent the host never made, or already destroyed, fails set_parent; an X error never reaches
// Xlib's default handler, which would end the host.
TEST_F(EditorTest, ABadParentFailsSetParentAndTheHostLivesOn) {
  ASSERT_TRUE(editor.create());
  clap_window window{CLAP_WINDOW_API_X11, {}};
  window.x11 = 0x7ffffff;  // no such window
  EXPECT_FALSE(editor.gui()->set_parent(host.plugin(), &window));
  unsigned long gone = xServer().window(100, 100);
  xServer().destroyWindow(gone);
  window.x11 = gone;
  EXPECT_FALSE(editor.gui()->set_parent(host.plugin(), &window));
  ASSERT_TRUE(editor.attach());  // a good one still works
  ASSERT_TRUE(editor.gui()->show(host.plugin()));
  EXPECT_TRUE(editor.waitForPicture().has_value());
}

// The host destroys its window, and ours with it, while the editor is open: what the editor still
// asks of its window fails quietly, and so does closing it.
TEST_F(EditorTest, AWindowTheHostDestroyedFailsQuietly) {
  ASSERT_TRUE(editor.open());
  ASSERT_TRUE(editor.waitForPicture().has_value());
  editor.dropParent();
  const clap_plugin* p = host.plugin();
  EXPECT_TRUE(editor.gui()->set_size(p, 1000, 1176));
  EXPECT_TRUE(editor.gui()->set_scale(p, 1.5));
  EXPECT_TRUE(editor.gui()->hide(p));
  EXPECT_TRUE(editor.gui()->show(p));
  host.pump(100ms);
  editor.close();
}

}  // namespace
}  // namespace gui_test
