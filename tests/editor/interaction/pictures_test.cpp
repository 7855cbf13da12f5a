// Interaction as the real plug-in draws it in its window, through quenz-shot's library (one Xvfb
// and one plug-in for the program, tests/support/shooter.h): with the input sent as XTest events
// into the window, a Cutoff drag with its depth handles shown, the LFO's wire held over the
// Formant ring, and a depth attached to Cutoff; as script steps, the Vowel ring's dial menu and
// the preset menu's rows highlighted by the keys and by type-to-find. Pictures land in
// build/pictures/interaction.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "editor/editor.h"
#include "editor/theme/layout.h"
#include "engine/params.h"
#include "tests/support/shooter.h"
#include "tools/shot/shot.h"

namespace {

using editor::Editor;
using namespace editor::knob_rows;
using shot::Picture;
using tarn::ui::Point;
namespace params = formant::params;

const std::filesystem::path kPictures = QUENZ_PICTURES_DIR;

class InteractionPictures : public quenz::test::ShooterTest {
 protected:
  InteractionPictures() : ShooterTest({2048, 2048}, kPictures) {}
  void TearDown() override {
    if (quenz::test::sharedShooter()) shooter().close();
  }
  Editor& e() { return *shooter().editor(); }
  void step(const std::string& line) {
    std::string error;
    const auto s = shot::parseStep(line, error);
    ASSERT_TRUE(s.has_value()) << line << ": " << error;
    ASSERT_TRUE(shooter().run(*s, error)) << line << ": " << error;
  }
  void point(const char* what, Point p) {
    step(std::string(what) + " " + std::to_string(p.x) + " " + std::to_string(p.y));
  }
  // The window's picture, written as `name`.png when it could be read.
  Picture capture(const std::string& name) {
    const Picture picture = ShooterTest::capture();
    if (picture.width != 0) save(picture, name);
    return picture;
  }
  // How many pixels of the square of `radius` design units round p differ between the pictures.
  int changed(const Picture& a, const Picture& b, Point p, float radius) {
    if (a.width != b.width || a.height != b.height || a.width == 0) return 0;
    const auto [x0, y0] = shooter().pixelOf(p.x - radius, p.y - radius);
    const auto [x1, y1] = shooter().pixelOf(p.x + radius, p.y + radius);
    int count = 0;
    for (int y = int(y0); y <= int(y1); ++y)
      for (int x = int(x0); x <= int(x1); ++x) {
        if (x < 0 || y < 0 || uint32_t(x) >= a.width || uint32_t(y) >= a.height) continue;
        const auto pa = a.at(uint32_t(x), uint32_t(y)), pb = b.at(uint32_t(x), uint32_t(y));
        if (std::abs(pa[0] - pb[0]) + std::abs(pa[1] - pb[1]) + std::abs(pa[2] - pb[2]) > 24)
          ++count;
      }
    return count;
  }
};

TEST_F(InteractionPictures, ADragTheWireAndAnAttachedDepth) {
  const int cutoff = params::kParamIndices[params::Cutoff];
  shot::Options options;
  options.theme = "Nebula";
  options.width = 847;
  options.height = 996;
  options.frames = 2;
  options.x11 = true;
  const params::ParamDef& def = params::kParams[size_t(cutoff)];
  options.values = {{def.id, def.min + 0.3 * (def.max - def.min)}};
  ASSERT_NO_FATAL_FAILURE(open(options));
  const Picture rest = capture("rest");

  // A depth attached to Cutoff: its handle and its range appear.
  e().attach(kCutoffRow, 0);
  e().repaint = true;
  const Picture attached = capture("attached");
  EXPECT_GT(changed(rest, attached, Editor::knobCenter(kCutoffRow), 34), 20);
  EXPECT_NE(e().controls.item(&e().lfoHandles[kCutoffRow]), nullptr);

  // A Cutoff drag upwards: the value rises while the row's handles are shown.
  const Point knob = Editor::knobCenter(kCutoffRow);
  const double before = e().values[size_t(cutoff)];
  point("press", knob);
  point("move", {knob.x, knob.y - 20});
  point("move", {knob.x, knob.y - 40});
  EXPECT_GT(e().values[size_t(cutoff)], before);
  EXPECT_TRUE(e().modulationRevealed(kCutoffRow));
  const Picture dragged = capture("cutoff-drag");
  EXPECT_GT(changed(attached, dragged, knob, 26), 20);
  point("release", {knob.x, knob.y - 40});

  // The LFO's wire held over the Formant ring: it would land on the Vowel.
  const Point socket = Editor::lfoSourceCenter();
  point("press", socket);
  point("move", {(socket.x + editor::ringCenter.x) / 2, socket.y});
  point("move", editor::ringCenter);
  step("frames 2");
  EXPECT_EQ(e().wireSource, 0);
  EXPECT_EQ(e().dropTarget(), kVowelRow);
  const Picture wire = capture("wire-over-ring");
  const Point middle{(socket.x + editor::ringCenter.x) / 2, (socket.y + editor::ringCenter.y) / 2};
  EXPECT_GT(changed(dragged, wire, middle, 60), 20) << "the wire is drawn between them";
  point("release", editor::ringCenter);
  EXPECT_EQ(e().wireSource, -1);
}

TEST_F(InteractionPictures, TheVowelRingsDialMenuAndThePresetMenusKeys) {
  shot::Options options;
  options.theme = "Nebula";
  options.width = 847;
  options.height = 996;
  options.frames = 2;
  ASSERT_NO_FATAL_FAILURE(open(options));
  const Picture rest = capture("before-menus");

  // A right-click on the ring: its dial menu just below and right of the click, the row under the
  // pointer lit.
  step("context 353 272");
  ASSERT_GE(e().dialMenu.dial, 0);
  step("move 380 318");
  step("frames 3");
  const Picture menu = capture("dial-menu");
  const tarn::ui::Rect box = e().dialMenu.box;
  EXPECT_EQ(box.x, 355);
  EXPECT_EQ(box.y, 274);
  EXPECT_GT(changed(rest, menu, {box.x + box.width / 2, box.y + box.height / 2}, 20), 200);
  EXPECT_EQ(changed(rest, menu, {box.x - 30, box.y + box.height / 2}, 8), 0) << "left of it";
  step("key escape");
  EXPECT_EQ(e().dialMenu.dial, -1);

  // The preset menu: two Down presses from Init light the third row; "wa" finds Wah.
  step("move 353 30");
  step("press 353 30");
  step("release 353 30");
  ASSERT_TRUE(e().presetMenuOpen);
  step("move 353 470");  // over the separator: no row is hovered
  step("frames 3");
  const Picture open = capture("preset-menu");
  step("key down");
  step("key down");
  step("frames 3");
  EXPECT_EQ(e().presetHighlight, 2);
  const Picture keyed = capture("preset-menu-keys");
  // A point in a factory row, clear of its text.
  const auto row = [&](int r) {
    const auto* item = e().controls.item(&e().factoryRows[size_t(r)]);
    EXPECT_NE(item, nullptr) << r;
    return item ? Point{item->rect.x + item->rect.width - 12, item->rect.y + 11} : Point{};
  };
  EXPECT_GT(changed(open, keyed, row(2), 6), 20) << "the third row is lit";
  EXPECT_EQ(changed(open, keyed, row(4), 6), 0) << "the fifth is not";
  step("type wa");
  step("frames 3");
  EXPECT_EQ(e().presetRowName(e().presetHighlight), "Wah");
  const Picture found = capture("preset-menu-find");
  EXPECT_GT(changed(keyed, found, row(e().presetHighlight), 6), 20);
  EXPECT_GT(changed(keyed, found, row(2), 6), 20) << "the third row is no longer lit";
}

}  // namespace
