// The settings menu: its box for each set of optional rows, the themes' rows and chips, the hints
// and camera switches and the oversampling pills.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/params.h"
#include "tests/editor/paint/menus/menus_fixture.h"

namespace menus_test {
namespace {

// The parameter's place in the editor's values, which the oversampling test writes to directly.
constexpr int kOversampling = formant::params::kParamIndices[formant::params::Oversampling];

// Most tests go through open, which lays the menu out before painting, because optional rows move
// what is below them. Tests about hover or a later change paint again without it, so that only the
// paint can account for the difference.
class SettingsMenu : public MenusTest {
 protected:
  std::vector<Drawn> open() {
    editor->settingsMenuOpen = true;
    editor->layout();
    return draw(&Editor::drawThemeMenu);
  }
  // The switch track at the right end of a row: on or off by its fill.
  static bool switchOn(const std::vector<Drawn>& shapes, Rect row) {
    // The track is 24 wide and ends 10 short of the row's right; 4 above and below centre its 14
    // in the 22-high row.
    const Rect track{row.x + row.width - 34, row.y + 4, 24, 14};
    if (find(shapes, boxAt(track, editor::withAlpha(editor::kOversamplingOn, 0.3f))) >= 0)
      return true;
    // A track with neither fill fails the test here, so a missing switch cannot pass for one that
    // is off.
    EXPECT_GE(find(shapes, boxAt(track, editor::kPill)), 0) << "no switch at " << show(track);
    return false;
  }
};

TEST_F(SettingsMenu, TheBoxGrowsWithTheUpdateAndCameraRows) {
  struct Case {
    bool update;
    int camera;
    float height, cameraY;
  };
  // The update row adds 22 to the height and pushes the camera row down as much, 348 to 370. The
  // camera row and its note add 46, so both together give 291 + 22 + 46 = 359.
  for (const Case c : {Case{false, 0, 291, 0}, Case{true, 0, 313, 0}, Case{false, 3, 337, 348},
                       Case{true, 1, 359, 370}}) {
    editor->newerVersion = c.update ? "2.0" : "";
    // State 0 hides the camera row, 1 shows it switched off, and 3 shows it switched on.
    editor->cameraState.state = c.camera;
    const std::vector<Drawn> shapes = open();
    const Rect box{20, 58, 150, c.height};
    EXPECT_GE(
        find(shapes, boxAt(box, editor::withAlpha(editor::kMenuBack, editor::kPresetMenuFill))), 0)
        << c.update << c.camera;
    // Shapes are listed in paint order, so a higher index lies on top.
    EXPECT_EQ(find(shapes, boxAt(box)) >
                  find(shapes, [&](const Drawn& d) { return d.kind == ShapeKind::Shadow; }),
              true)
        << "the shadow goes under the box";
    EXPECT_EQ(recordOf("Update available").width > 0, c.update);
    const Rect camera = recordOf("Camera");
    EXPECT_EQ(camera.width > 0, c.camera != 0);
    if (c.camera != 0) {
      EXPECT_EQ(camera.y, c.cameraY);
      EXPECT_EQ(switchOn(shapes, {24, c.cameraY, 142, 22}), c.camera != 1) << "on unless off";
      EXPECT_EQ(recordOf(editor->cameraNote()).y, c.cameraY + 19);
    }
  }
}

TEST_F(SettingsMenu, ThemesTopDownWithTheCurrentLitAndChipsOfTheirOwn) {
  for (const char* current : {"Nebula", "Eclipse"}) {
    Editor::useTheme(Editor::themeNamed(current));
    const std::vector<Drawn> shapes = open();
    std::vector<std::pair<float, std::string>> rows;
    // The rows are collected by theme index and then sorted by height, so the check holds for the
    // order on screen whatever order the indices have.
    for (int i = 0; i < Editor::kThemeCount; ++i)
      rows.emplace_back(recordOf(Editor::themeName(i)).y, Editor::themeName(i));
    std::sort(rows.begin(), rows.end());
    const char* order[] = {"Umbra", "Nebula", "Aurora", "Comet", "Nova", "Eclipse"};
    for (size_t r = 0; r < rows.size(); ++r) {
      EXPECT_EQ(rows[r].second, order[r]);
      // Umbra is at 84 and Eclipse, five rows down, at 84 + 110 = 194.
      EXPECT_EQ(rows[r].first, 84 + 22 * float(r));
    }
    for (int i = 0; i < Editor::kThemeCount; ++i) {
      const Rect row = Editor::themeOptionBounds(i);
      const bool isCurrent = Editor::themeName(i) == std::string(current);
      EXPECT_EQ(find(shapes, boxAt(row, editor::kButtonHot)) >= 0, isCurrent) << i;
      const editor::ThemeSwatch swatch = Editor::themeSwatch(i);
      const Rect chip{row.x + 10, row.y + 5, 22, 12};
      // Each chip is looked up by its own theme's card colour, not the current theme's, so it must
      // look the same whichever theme is in use.
      const int outer = find(shapes, boxAt(chip, swatch.card));
      ASSERT_GE(outer, 0) << current << " " << i;
      EXPECT_TRUE(sameColour(shapes[size_t(outer)].stroke, editor::kPillEdge));
      // The inner box is 3 in from the chip on all sides, 16 by 6; as a gradient, its fill is
      // compared with the swatch's starting colour.
      const int inner = find(shapes, boxAt(chip.inset(3)));
      ASSERT_GE(inner, 0);
      EXPECT_FALSE(shapes[size_t(inner)].solid) << "a gradient";
      EXPECT_TRUE(sameColour(shapes[size_t(inner)].fill, swatch.from));
      EXPECT_TRUE(sameColour(inkIn(shapes, {row.x + 40, row.y, 92, 22}),
                             isCurrent ? editor::kText : editor::kDimText));
    }
  }
}

TEST_F(SettingsMenu, AHoveredRowIsLitOverTheCurrentLook) {
  editor->settingsMenuOpen = true;
  editor->layout();
  const int current = Editor::currentTheme();
  hover(editor->themeRows[size_t(current)]);
  std::vector<Drawn> shapes = draw(&Editor::drawThemeMenu);
  const Rect row = Editor::themeOptionBounds(current);
  EXPECT_GE(find(shapes, boxAt(row, editor::kMenuRowHot)), 0);
  // The hover fill takes the place of the current row's fill; the two are not stacked.
  EXPECT_LT(find(shapes, boxAt(row, editor::kButtonHot)), 0);

  hover(editor->aboutRow);
  shapes = draw(&Editor::drawThemeMenu);
  EXPECT_GE(find(shapes, boxAt(Editor::aboutRowBounds(), editor::kMenuRowHot)), 0);
  EXPECT_TRUE(sameColour(inkIn(shapes, recordOf("About quenz")), editor::kText));
  // Once the pointer has moved to another row, the current one gets its own fill back.
  EXPECT_GE(find(shapes, boxAt(row, editor::kButtonHot)), 0) << "the current row unhovered";
}

TEST_F(SettingsMenu, OversamplingRoundsToItsPill) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    int pill;
  };
  // Halves round up, so 0.5 gives 1 and 1.5 gives 2, and values outside 0 to 2 go to the nearest
  // end. NaN must be settled before any conversion to int, which C++ leaves undefined for it; it
  // counts as Off.
  for (const Case c : {Case{0, 0}, Case{0.49, 0}, Case{0.5, 1}, Case{1, 1}, Case{1.49, 1},
                       Case{1.5, 2}, Case{2, 2}, Case{9, 2}, Case{-1, 0}, Case{kNan, 0}}) {
    editor->values[size_t(kOversampling)] = c.value;
    const std::vector<Drawn> shapes = open();
    // All three pills are checked for each value, so exactly one may be lit.
    for (int i = 0; i < 3; ++i) {
      const Rect pill = Editor::oversamplingBounds(i);
      const bool chosen =
          find(shapes, boxAt(pill, editor::withAlpha(editor::kOversamplingOn, 0.16f))) >= 0;
      EXPECT_EQ(chosen, i == c.pill) << c.value << " pill " << i;
      EXPECT_TRUE(sameColour(inkIn(shapes, pill),
                             i == c.pill ? editor::kOversamplingLight : editor::kFaintText));
    }
  }
  // These labels come from the last paint of the loop above.
  for (const char* word : {"Off", "2x", "4x"}) {
    EXPECT_GT(recordOf(word).width, 0) << word;
  }
  EXPECT_TRUE(same(recordOf("Off"), {34, 280, 38, 22}));
}

TEST_F(SettingsMenu, HintsSwitchedInAnotherEditorShowOnTheNextPaint) {
  // The hints setting is shared by all editors, so the test sets its starting value itself.
  Editor::showHints(true);
  std::vector<Drawn> shapes = open();
  EXPECT_TRUE(switchOn(shapes, Editor::hintsSwitchBounds()));
  editor_test::FakeController other;
  {
    // The second editor is gone before the first paints again, so the choice has to outlive the
    // editor that made it. Its controller is declared outside the block and outlives it.
    Editor second(other);
    second.chooseHints(false);
  }
  // Painted without a layout: the switch must take the shared setting at paint time.
  shapes = draw(&Editor::drawThemeMenu);
  EXPECT_FALSE(switchOn(shapes, Editor::hintsSwitchBounds()));
}

}  // namespace
}  // namespace menus_test
