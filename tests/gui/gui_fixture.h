#pragma once
// The editor window inside the test host, on a private X server: what the editor window tests
// share. The host owns the parent (a mapped top-level window on Xvfb); the plug-in opens its own
// connection to the same server through DISPLAY, and the tests look at the result from outside
// through the server's connection: the window tree and the pixels.

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "editor/editor.h"
#include "editor/scene/gpu_view.h"
#include "editor/theme/layout.h"
#include "plugin/preview.h"
#include "tools/clap-host/host.h"
#include "tools/clap-host/x11/x_server.h"
#include "tests/support/png_file.h"

namespace gui_test {

using namespace std::chrono_literals;
using Picture = testhost::XServer::Picture;

inline constexpr const char* kPluginId = "com.reravezadav.quenz";
inline constexpr auto kPictureWait = 20s;  // bounds every wait for a frame

// One X server for the whole program, named by DISPLAY from its start.
inline testhost::XServer& xServer() {
  static testhost::XServer server(2048, 2048);
  static const bool named = (server.useAsDisplay(), true);
  (void)named;
  return server;
}

// Colours equal within one step per channel (an sRGB surface rounds once each way).
inline bool near(const std::vector<int>& pixel, tarn::ui::Color colour) {
  const float rgb[3] = {colour.red, colour.green, colour.blue};
  for (int c = 0; c < 3; ++c)
    if (std::abs(pixel[c] - int(std::lround(tarn::ui::linearToSrgb(rgb[c]) * 255))) > 1)
      return false;
  return true;
}
// The panel's colour of the theme applied in this process: the view beside the design.
inline bool isBackground(const std::vector<int>& p) { return near(p, editor::kBackground); }
inline bool isCard(const std::vector<int>& p) { return near(p, editor::kCard); }

// The pixel of a picture that shows design point (x, y), the design fitted into the picture.
inline std::pair<uint32_t, uint32_t> pixelOf(const Picture& picture, float x, float y) {
  const editor::Editor::Fit fit = editor::Editor::fitView(float(picture.width), float(picture.height));
  return {uint32_t(fit.x + x * fit.scale), uint32_t(fit.y + y * fit.scale)};
}
// Points of the display's card between its edge and its screen's well: the left, top and right
// borders. Nothing but the card's face is drawn there.
inline std::vector<tarn::ui::Point> bezelPoints() {
  const tarn::ui::Rect b = editor::displayBezel;
  return {{b.x + 4, b.y + b.height / 2}, {b.x + b.width / 2, b.y + 5},
          {b.x + b.width - 4, b.y + b.height / 2}};
}
// Whether the picture shows the design where the view places it: its display's card.
inline bool showsDesign(const Picture& picture) {
  for (const tarn::ui::Point p : bezelPoints()) {
    const auto [x, y] = pixelOf(picture, p.x, p.y);
    if (x >= picture.width || y >= picture.height || !isCard(picture.at(x, y))) return false;
  }
  return true;
}

// The process's open descriptors: a window's X connection, epoll and timer show up here.
inline int openDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}
// The same, less the connections of closed windows' surfaces that the kept view still holds until
// its device has let go of them (one descriptor each), which a module's own copy cannot be asked
// about: in-process only.
inline int descriptorsBesideKeptSurfaces() {
  const editor::GpuView* kept = editor::GpuView::keptView();
  return openDescriptors() - (kept != nullptr ? int(kept->surfacesRetiring()) : 0);
}

// Writes the picture to build/pictures/editor-window/<name>.png, to be looked at.
inline void writePng(const Picture& picture, const std::string& name) {
  quenz::test::writeRgbaPng(QUENZ_PICTURES_DIR, name, picture.width, picture.height,
                            picture.rgba);
}

// Replaces the host's "Settings.txt" by `lines` with the update check off.
inline void writeSettings(const std::string& lines) {
  const std::filesystem::path folder = testhost::Host::settingsFolder();
  ASSERT_FALSE(folder.empty()) << "the test host made no settings folder";
  std::ofstream(folder / "Settings.txt") << lines << "update-check off\n";
}

inline std::string readSettings() {
  std::ifstream in(testhost::Host::settingsFolder() / "Settings.txt");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The plug-in's gui extension driven as a host drives it, with the parent window on the server.
class EditorHost {
 public:
  explicit EditorHost(testhost::Host& h) : host(h) {}
  ~EditorHost() { dropParent(); }

  const clap_plugin_gui* gui() const { return host.extension<clap_plugin_gui>(CLAP_EXT_GUI); }
  const quenz_plugin_preview_t* preview() const {
    return host.extension<quenz_plugin_preview_t>(QUENZ_EXT_PREVIEW);
  }

  bool create() { return gui() && gui()->create(host.plugin(), CLAP_WINDOW_API_X11, false); }
  // create, then the scale when given, set_parent on a new window (the plug-in's size plus
  // `extraWidth`), then show when asked.
  bool open(double scale = 0, bool show = true) {
    const clap_plugin* p = host.plugin();
    if (!create()) return false;
    if (scale > 0 && !gui()->set_scale(p, scale)) return false;
    return attach() && (!show || gui()->show(p));
  }
  bool attach() {
    uint32_t w = 0, h = 0;
    gui()->get_size(host.plugin(), &w, &h);
    dropParent();
    parent = xServer().window(w + extraWidth, h, x);
    clap_window window{CLAP_WINDOW_API_X11, {}};
    window.x11 = parent;
    return gui()->set_parent(host.plugin(), &window);
  }
  void close() { gui()->destroy(host.plugin()); }
  void dropParent() {
    if (parent != 0) xServer().destroyWindow(parent);
    parent = 0;
  }

  std::pair<uint32_t, uint32_t> size() const {
    uint32_t w = 0, h = 0;
    gui()->get_size(host.plugin(), &w, &h);
    return {w, h};
  }
  // The plug-in's windows in the parent; its one window, or 0.
  std::vector<unsigned long> children() const { return xServer().children(parent); }
  unsigned long child() const {
    auto list = children();
    return list.size() == 1 ? list[0] : 0;
  }
  // The child's pixels once its centre shows the design (pumping the host meanwhile).
  std::optional<Picture> waitForPicture() {
    std::optional<Picture> picture;
    host.pumpUntil(
        [&] {
          unsigned long c = child();
          picture = c ? xServer().image(c) : std::nullopt;
          return picture && showsDesign(*picture);
        },
        kPictureWait);
    if (picture && !showsDesign(*picture)) picture.reset();
    return picture;
  }
  // The window's picture once it has stopped changing: two reads a quarter second apart agree.
  // A window just opened may still be finishing its first frames.
  std::optional<Picture> steadyPicture() {
    std::optional<Picture> last = waitForPicture();
    if (!last) return {};
    auto lastRead = std::chrono::steady_clock::now();
    std::optional<Picture> steady;
    host.pumpUntil(
        [&] {
          if (std::chrono::steady_clock::now() - lastRead < 250ms) return false;
          std::optional<Picture> now = xServer().image(child());
          if (now && last && now->width == last->width && now->rgba == last->rgba) {
            steady = std::move(now);
            return true;
          }
          last = std::move(now);
          lastRead = std::chrono::steady_clock::now();
          return false;
        },
        kPictureWait);
    return steady;
  }
  // The next picture the editor draws, through the preview extension.
  std::optional<Picture> capture() {
    std::optional<Picture> got;
    const bool asked = preview()->capture(
        host.plugin(), &got, [](void* context, const uint8_t* rgba, uint32_t w, uint32_t h) {
          *static_cast<std::optional<Picture>*>(context) =
              Picture{w, h, std::vector<uint8_t>(rgba, rgba + size_t(w) * h * 4)};
        });
    if (!asked || !host.pumpUntil([&] { return got.has_value(); }, kPictureWait)) return {};
    return got;
  }

  testhost::Host& host;
  unsigned long parent = 0;
  uint32_t extraWidth = 0;
  int x = 0;  // where the parent goes on the screen: side by side for two editors at once
};

// Twenty rounds of two editors of `module` at once: each shows its picture in one child of
// get_size's size, hide unmaps it, and both ways of closing (the gui's destroy, the plug-in's
// destroy with the editor open) leave no child, timer, descriptor or connection behind.
// `closeRetired`, when the module is this program's own, closes the surface connections its
// renderer's thread has let go of since (the next window's tick would): a window closed while that
// thread was busy lets go of its connection a little later, which is no leak.
inline void twoEditorsAtOnce(const testhost::Module& module, int rounds,
                             void (*closeRetired)() = nullptr) {
  using ::testing::IsEmpty;
  using ::testing::SizeIs;
  int descriptorsBefore = 0;  // after the first round, which made the device that stays
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testhost::Host first, second;
    ASSERT_TRUE(first.create(module, kPluginId));
    ASSERT_TRUE(second.create(module, kPluginId));
    EditorHost a(first), b(second);
    b.x = 1000;
    ASSERT_TRUE(a.open());
    ASSERT_TRUE(b.open());
    for (EditorHost* e : {&a, &b}) {
      ASSERT_THAT(e->children(), SizeIs(1));
      auto geometry = xServer().geometry(e->child());
      ASSERT_TRUE(geometry.has_value());
      EXPECT_EQ(std::make_pair(geometry->width, geometry->height), e->size());
      EXPECT_THAT(e->host.timers(), SizeIs(1));
      EXPECT_THAT(e->host.descriptors(), SizeIs(1));
      EXPECT_TRUE(e->waitForPicture().has_value());
    }
    ASSERT_TRUE(a.gui()->hide(first.plugin()));
    EXPECT_FALSE(xServer().geometry(a.child())->mapped);
    EXPECT_TRUE(xServer().geometry(b.child())->viewable);

    a.close();  // the gui's destroy
    EXPECT_THAT(a.children(), IsEmpty());
    EXPECT_THAT(first.timers(), IsEmpty());
    EXPECT_THAT(first.descriptors(), IsEmpty());
    second.destroy();  // the plug-in's destroy, editor open
    EXPECT_THAT(b.children(), IsEmpty());
    first.destroy();
    EXPECT_THAT(first.violations(), IsEmpty());
    EXPECT_THAT(second.violations(), IsEmpty());
    if (round == 0) descriptorsBefore = descriptorsBesideKeptSurfaces();
  }
  // A loaded module's kept view may still hold its last window's surface connection either time,
  // and only the program's own view can be asked: one descriptor of slack, where a leak would
  // show one per round.
  for (int i = 0; closeRetired != nullptr && i < 500 &&
                  descriptorsBesideKeptSurfaces() > descriptorsBefore + 1;
       ++i) {
    std::this_thread::sleep_for(10ms);
    closeRetired();
  }
  EXPECT_LE(descriptorsBesideKeptSurfaces(), descriptorsBefore + 1)
      << "a window's connection or descriptor stayed";
}

}  // namespace gui_test
