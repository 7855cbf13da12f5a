// The editor window's size: points from the settings or the host, pixels through the scale, the
// host's proposals adjusted to the design's aspect, drags measured from their start, and the
// editor's own requests that the host may refuse.
#include "tests/gui/linked_fixture.h"

namespace gui_test {
namespace {

using Size = std::pair<uint32_t, uint32_t>;

Size childSize(unsigned long child) {
  auto g = xServer().geometry(child);
  return g ? Size{g->width, g->height} : Size{0, 0};
}

// The first window's size comes from "editor-size" in the settings (100 % without one), the
// design's aspect and the scale limits kept.
TEST_F(EditorTest, TheFirstSizeFollowsTheSettings) {
  struct Case {
    const char* settings;
    Size size;
  };
  for (const Case& c :
       {Case{"", {847, 996}}, Case{"editor-size 1.5\n", {1271, 1494}},
        Case{"editor-size 0.2\n", {544, 640}}, Case{"editor-size 9\n", {1694, 1992}}}) {
    SCOPED_TRACE(c.settings);
    testhost::Host fresh;  // a new instance: no size known yet
    ASSERT_TRUE(fresh.create(module, kPluginId));
    writeSettings(c.settings);
    EditorHost e(fresh);
    ASSERT_TRUE(e.open(0, false));
    EXPECT_EQ(e.size(), c.size);
    EXPECT_EQ(childSize(e.child()), c.size);
    fresh.destroy();
    EXPECT_THAT(fresh.violations(), ::testing::IsEmpty());
  }
}

TEST_F(EditorTest, ASizeTheHostSetBeforeCreateWinsOverTheSettings) {
  writeSettings("editor-size 1.5\n");
  EXPECT_EQ(editor.size(), Size(847, 996)) << "no window, no size yet";
  ASSERT_TRUE(editor.gui()->set_size(host.plugin(), 1000, 1176));
  ASSERT_TRUE(editor.open());
  EXPECT_EQ(editor.size(), Size(1000, 1176));
  EXPECT_EQ(childSize(editor.child()), Size(1000, 1176));
  EXPECT_FALSE(editor.gui()->set_size(host.plugin(), 0, 500));
  EXPECT_EQ(editor.size(), Size(1000, 1176));
}

// At scale 2 the host sees pixels: get_size, the child and the drawn picture are all twice the
// points.
TEST_F(EditorTest, ScaleTwoDoublesTheWindowAndThePicture) {
  ASSERT_TRUE(editor.open(2.0));
  EXPECT_EQ(editor.size(), Size(1694, 1992));
  EXPECT_EQ(childSize(editor.child()), Size(1694, 1992));
  ASSERT_TRUE(editor.waitForPicture().has_value());
  std::optional<Picture> drawn = editor.capture();
  ASSERT_TRUE(drawn.has_value());
  EXPECT_EQ(Size(drawn->width, drawn->height), Size(1694, 1992));
  EXPECT_EQ(plugin().editorSize(), (std::pair<double, double>(847, 996))) << "kept in points";
  for (double bad : {0.0, -1.0, std::nan("")})
    EXPECT_FALSE(editor.gui()->set_scale(host.plugin(), bad));
  EXPECT_EQ(editor.size(), Size(1694, 1992));
}

// A window resized while hidden, after its device arrived, shows the new size when shown: the
// design centred in 1600 points, not the first size's picture in the corner.
TEST_F(EditorTest, AWindowResizedWhileHiddenShowsItsNewSize) {
  editor.extraWidth = 900;
  ASSERT_TRUE(editor.open(0, false));
  host.pump(200ms);
  ASSERT_TRUE(editor.gui()->set_size(host.plugin(), 1600, 996));
  ASSERT_TRUE(editor.gui()->show(host.plugin()));
  std::optional<Picture> picture = editor.waitForPicture();
  ASSERT_TRUE(picture.has_value());
  ASSERT_EQ(picture->width, 1600u);
  EXPECT_TRUE(showsDesign(*picture));
  EXPECT_TRUE(isBackground(picture->at(100, 500)));
}

TEST_F(EditorTest, HintsKeepTheDesignsAspect) {
  clap_gui_resize_hints hints{};
  ASSERT_TRUE(editor.gui()->get_resize_hints(host.plugin(), &hints));
  EXPECT_TRUE(hints.can_resize_horizontally && hints.can_resize_vertically);
  EXPECT_TRUE(hints.preserve_aspect_ratio);
  EXPECT_EQ(hints.aspect_ratio_width, 706u);
  EXPECT_EQ(hints.aspect_ratio_height, 830u);
  EXPECT_TRUE(editor.gui()->can_resize(host.plugin()));
}

Size adjusted(const clap_plugin_gui* gui, const clap_plugin* p, uint32_t w, uint32_t h) {
  EXPECT_TRUE(gui->adjust_size(p, &w, &h));
  return {w, h};
}

// While the user drags the host window's edge (a button held) every proposal is measured against
// the size at the drag's first proposal; after the release, against the current size.
TEST_F(EditorTest, ADragKeepsItsFirstSizeWhileAButtonIsHeld) {
  ASSERT_TRUE(editor.open());
  const clap_plugin* p = host.plugin();
  const clap_plugin_gui* gui = editor.gui();
  EXPECT_EQ(adjusted(gui, p, 847, 996), Size(847, 996)) << "an allowed size stays";
  ASSERT_TRUE(xServer().pressButton(true));
  struct Release {
    ~Release() { xServer().pressButton(false); }
  } release;
  adjusted(gui, p, 900, 996);  // the drag starts at 847 x 996
  ASSERT_TRUE(gui->set_size(p, 1200, 1411));
  // Against 847 x 996 the width changed more (+43 % against +31 %): the width leads.
  EXPECT_EQ(adjusted(gui, p, 1210, 1300), Size(1210, 1423));
  ASSERT_TRUE(xServer().pressButton(false));
  // Against the current 1200 x 1411 the height changed more: the height leads.
  EXPECT_EQ(adjusted(gui, p, 1210, 1300), Size(1106, 1300));
}

TEST_F(EditorTest, TheEditorsResizeIsTheHostsToRefuse) {
  editor.extraWidth = 1000;  // room for the larger size
  ASSERT_TRUE(editor.open(2.0));
  ASSERT_TRUE(plugin().editorResizable());
  host.acceptResize = false;
  EXPECT_FALSE(plugin().resizeEditor(1000, 1176));
  EXPECT_EQ(editor.size(), Size(1694, 1992));
  EXPECT_EQ(childSize(editor.child()), Size(1694, 1992));
  host.acceptResize = true;
  EXPECT_TRUE(plugin().resizeEditor(1000, 1176));
  EXPECT_EQ(editor.size(), Size(2000, 2352));
  EXPECT_EQ(childSize(editor.child()), Size(2000, 2352));
  EXPECT_THAT(host.resizeRequests, ::testing::ElementsAre(Size(2000, 2352), Size(2000, 2352)));
  EXPECT_FALSE(plugin().resizeEditor(0, 1176));
}

TEST_F(EditorTest, WithoutTheHostsResizeTheEditorCannotResize) {
  testhost::Host bare;
  bare.offer(testhost::Ext::Gui, testhost::Offer::Off);
  ASSERT_TRUE(bare.create(module, kPluginId));
  EditorHost e(bare);
  ASSERT_TRUE(e.open(0, false));
  auto& other = plugin::Plugin::from(bare.plugin());
  EXPECT_FALSE(other.editorResizable());
  EXPECT_FALSE(other.resizeEditor(1000, 1176));
  bare.destroy();
  EXPECT_THAT(bare.violations(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace gui_test
