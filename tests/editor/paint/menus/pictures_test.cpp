// The menus and overlays drawn on the GPU through the editor's own view (offscreen, one device for
// the program), in each built-in theme at scale 2: the settings menu, the preset menu with 20
// user presets, a dial menu, the design overlay with the pointer on the mouth's screen and the ask
// panel. Each picture is left in build/pictures/menus/ to be looked at; the pixels that say the
// most are checked: the preset name box's card colour, the ends of a theme chip's gradient, and the
// preset menu's translucent fill over what it covers.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "editor/editor.h"
#include "editor/scene/editor_scene.h"
#include "editor/scene/gpu_view.h"
#include "editor/theme/layout.h"
#include "tarn/ui/types.h"
#include "tests/editor/fake_controller.h"
#include "tests/support/png_file.h"

namespace menus_test {
namespace {

using editor::Editor;
using namespace editor::knob_rows;
using tarn::ui::Color;

constexpr float kScale = 2;

struct Picture {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> rgba;
  // The pixel under design point (x, y), each channel 0..255.
  std::array<int, 3> at(float x, float y) const {
    const size_t px = size_t(x * kScale), py = size_t(y * kScale);
    const uint8_t* p = rgba.data() + (py * width + px) * 4;
    return {p[0], p[1], p[2]};
  }
};

std::array<int, 3> encoded(Color c) {
  return {int(std::lround(tarn::ui::linearToSrgb(c.red) * 255)),
          int(std::lround(tarn::ui::linearToSrgb(c.green) * 255)),
          int(std::lround(tarn::ui::linearToSrgb(c.blue) * 255))};
}
int distance(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  int d = 0;
  for (int i = 0; i < 3; ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}
// `top` at alpha a over the encoded pixel `under`, mixed as sRGB-encoded values.
std::array<double, 3> over(Color top, float a, const std::array<double, 3>& under) {
  const double t[3] = {tarn::ui::linearToSrgb(top.red) * 255.0,
                       tarn::ui::linearToSrgb(top.green) * 255.0,
                       tarn::ui::linearToSrgb(top.blue) * 255.0};
  return {t[0] * a + under[0] * (1 - a), t[1] * a + under[1] * (1 - a),
          t[2] * a + under[2] * (1 - a)};
}

void writePng(const Picture& picture, const std::string& name) {
  EXPECT_TRUE(quenz::test::writeRgbaPng(QUENZ_PICTURES_DIR, name, picture.width, picture.height,
                                        picture.rgba))
      << name;
}

// One editor on the fake controller drawn by its view offscreen, shared by the tests.
struct Offscreen {
  editor_test::FakeController controller;
  std::unique_ptr<Editor> editor;
  std::unique_ptr<editor::GpuView> view;
  Offscreen() {
    editor = std::make_unique<Editor>(controller);
    view = std::make_unique<editor::GpuView>(*editor);
    view->setScale(kScale);
    view->setViewSize(706, 830);
    // The models compile before the first pictures, so that they show what a window shows.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < until &&
           (!view->ready() || editor->modelsComing || !editor->mouthModelReady)) {
      view->idle(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  static std::unique_ptr<Offscreen>& slot() {
    static std::unique_ptr<Offscreen> shared;
    return shared;
  }
  static Offscreen& get() {
    if (!slot()) slot() = std::make_unique<Offscreen>();
    return *slot();
  }
  // The next frame, drawn after the editor lays out again.
  Picture shot() {
    editor->relayout = true;
    view->dirty = true;
    Picture picture;
    if (!view->capture([&](unsigned w, unsigned h, std::vector<uint8_t> bytes) {
          picture.width = w;
          picture.height = h;
          picture.rgba = std::move(bytes);
        }))
      return picture;
    for (int i = 0; i < 6000 && picture.rgba.empty(); ++i) {
      view->idle(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return picture;
  }
};

struct ReleaseOffscreen : ::testing::Environment {
  void TearDown() override {
    Offscreen::slot().reset();
    editor::GpuView::joinShared();
  }
};
::testing::Environment* const releaseOffscreen =
    ::testing::AddGlobalTestEnvironment(new ReleaseOffscreen);

// Everything the menus show, closed.
void closeAll(Editor& e) {
  e.settingsMenuOpen = e.presetMenuOpen = e.overlayOn = e.cardBack = e.askPanelShown = false;
  e.cardTurn = 0;
  e.dialMenu.dial = -1;
  e.dialMenu.rows.clear();
  e.pointerAt = {-1, -1};
  e.controls.hovered = nullptr;
  e.asked = {};
}

// A dial menu as the host and the editor make it for Cutoff: the host's heading, entries, a
// check entry and a submenu, then the editor's own rows.
void openDialMenu(Editor& e) {
  using Item = editor::EditorController::HostMenuItem;
  const Item items[] = {
      {3, "Cutoff", true, false, 0, 0},
      {0, "Type Value\xE2\x80\xA6", true, false, 0, 0},
      {0, "Reset to Default", true, false, 0, 0},
      {2, "", true, false, 0, 0},
      {1, "MIDI Learn", true, true, 0, 0},
      {1, "Automation Write", false, true, 0, 0},
      {3, "Modulation", true, false, 0, 0},
      {0, "Show in Lane", true, false, 0, 1},
      {0, "Clear Automation for Cutoff in every lane of this project", true, false, 0, 1},
  };
  Editor::DialMenu& m = e.dialMenu;
  m.dial = 0;
  m.rows.clear();
  const tarn::ui::Point at = Editor::knobCenter(kCutoffRow);
  float y = at.y + 4;
  for (const Item& item : items) {
    Editor::DialMenuRow row;
    row.item = item;
    const float h = item.kind == 2 ? 9 : 22;
    row.rect = {at.x + 4, y, 212, h};
    row.control.label = item.label;
    y += h;
    m.rows.push_back(std::move(row));
  }
  m.checkColumn = true;
  m.contentHeight = y - (at.y + 4);
  m.box = {at.x, at.y, 220, 150};  // shorter than its rows: it scrolls
  m.scroll = 0;
  m.highlighted = -1;
}

TEST(MenuPictures, EachMenuInEachTheme) {
  Offscreen& gpu = Offscreen::get();
  ASSERT_TRUE(gpu.view->ready()) << "no GPU view";
  Editor& e = *gpu.editor;
  gpu.controller.userPresets.clear();
  for (int i = 0; i < 20; ++i)
    gpu.controller.userPresets.push_back(i == 3 ? "A user preset whose name is far too long"
                                                : "My preset " + std::to_string(i + 1));
  e.readUserPresets();
  const int theme = Editor::currentTheme();
  for (int t = 0; t < Editor::kThemeCount; ++t) {
    Editor::useTheme(t);
    const std::string name = Editor::themeName(t);

    closeAll(e);
    const Picture plain = gpu.shot();
    ASSERT_FALSE(plain.rgba.empty()) << name;
    EXPECT_LE(distance(plain.at(266, 40), encoded(editor::kCard)), 1) << name << ": the name box";

    // The settings menu, Aurora's row under the pointer.
    e.settingsMenuOpen = true;
    e.layout();
    e.controls.hoverAt(80, 84 + 22 * Editor::themeRow(1) + 11);
    Picture p = gpu.shot();
    writePng(p, name + "-settings");
    for (int i = 0; i < Editor::kThemeCount; ++i) {
      const tarn::ui::Rect row = Editor::themeOptionBounds(i);
      const editor::ThemeSwatch swatch = Editor::themeSwatch(i);
      const float y = row.y + 11;
      EXPECT_LE(distance(p.at(row.x + 13.25f, y), encoded(swatch.from)), 6)
          << name << " chip " << i;
      EXPECT_LE(distance(p.at(row.x + 28.75f, y), encoded(swatch.to)), 6) << name << " chip " << i;
    }

    // The preset menu, scrolled, a user row under the pointer.
    closeAll(e);
    e.presetMenuOpen = true;
    e.firstPresetRow = 2;
    e.layout();
    e.controls.hoverAt(500, 74 + 22 * 1 + 11);
    p = gpu.shot();
    writePng(p, name + "-presets");
    // Where the menu covers only the panel (x 100, y 428 lies between the last factory row and
    // the separator), its fill over the shadow under it over the panel.
    {
      const std::array<int, 3> under = plain.at(100, 428);
      const std::array<double, 3> shaded =
          over(editor::kDropShadow, 0.7f, {double(under[0]), double(under[1]), double(under[2])});
      const std::array<double, 3> want = over(editor::kMenuBack, editor::kPresetMenuFill, shaded);
      const std::array<int, 3> got = p.at(100, 428);
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(got[c], want[c], 2) << name << " channel " << c;
      }
    }

    closeAll(e);
    openDialMenu(e);
    e.layout();
    const tarn::ui::Point cutoff = Editor::knobCenter(kCutoffRow);
    e.controls.hoverAt(cutoff.x + 40, cutoff.y + 4 + 22 + 11);
    writePng(gpu.shot(), name + "-dial-menu");

    closeAll(e);
    e.overlayOn = true;
    e.pointerAt = {353, 300};
    writePng(gpu.shot(), name + "-overlay");

    closeAll(e);
    e.cardBack = e.askPanelShown = true;
    e.cardTurn = 1;
    e.asked = {editor::EditorController::Asked::kFailure, "Anthropic couldn't be reached"};
    e.outcomeDismissed = false;
    writePng(gpu.shot(), name + "-ask");
  }
  closeAll(e);
  Editor::useTheme(theme);
}

}  // namespace
}  // namespace menus_test
