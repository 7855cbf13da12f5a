// Dial menus against the recording fake controller and its scripted host context menu: the rows
// a right click gives per dial and host, where the menu sits, its keys, and what its rows do.
#include <string>
#include <vector>

#include "tests/editor/interaction/support.h"

namespace interaction_test {
namespace {

using tarn::ui::Key;
using Item = editor::EditorController::HostMenuItem;
using tarn::ui::Rect;

class Menus : public Interaction {
 protected:
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& row : editor->dialMenu.rows) out.push_back(row.item.label);
    return out;
  }
  bool rightClick(Point at, int viewX = 10, int viewY = 20) {
    return e().contextClick(at.x, at.y, viewX, viewY);
  }
  Point cutoff() const { return Editor::knobCenter(kCutoffRow); }
  static std::vector<Item> entries(int n) {
    std::vector<Item> items;
    for (int i = 0; i < n; ++i) {
      Item item;
      item.label = "Host " + std::to_string(i);
      item.action = uint32_t(100 + i);
      items.push_back(item);
    }
    return items;
  }
};

TEST_F(Menus, RightClickOnADialByWhatTheHostOffers) {
  const int cutoffIndex = index(params::Cutoff);
  // Three host entries follow the editor's rows.
  host.hostMenu = entries(3);
  ASSERT_TRUE(rightClick(cutoff()));
  EXPECT_EQ(e().dialMenu.dial, cutoffIndex);
  EXPECT_EQ(labels(), (std::vector<std::string>{"Type Value\xE2\x80\xA6", "Reset to Default", "",
                                                "Host 0", "Host 1", "Host 2"}));
  e().chooseDialMenuRow(2);  // the separator
  EXPECT_EQ(e().dialMenu.dial, cutoffIndex);
  e().chooseDialMenuRow(4);
  EXPECT_EQ(e().dialMenu.dial, -1);
  EXPECT_EQ(host.take(), Calls{"performHostMenu " + std::to_string(cutoffIndex) + " 101"});

  // No entries but a host pop-up: the host's menu, none of the editor's.
  host.hostMenu.clear();
  host.hostPopsUp = true;
  ASSERT_TRUE(rightClick(cutoff(), 30, 40));
  EXPECT_EQ(e().dialMenu.dial, -1);
  EXPECT_EQ(host.take(), Calls{"popupHostParamMenu " + std::to_string(cutoffIndex) + " 30 40"});
  // Neither (or no view point to pop it at): the value field at once.
  host.hostPopsUp = false;
  ASSERT_TRUE(rightClick(cutoff()));
  EXPECT_EQ(e().dialMenu.dial, -1);
  EXPECT_EQ(e().typing, Editor::Typing::Value);
  EXPECT_EQ(e().valueParam, cutoffIndex);
}

TEST_F(Menus, VowelDisplayAndStepsMenus) {
  // The Vowel always has the editor's menu; "Show Camera" only while the camera runs.
  const bool led = Editor::ledMouthShown();
  Editor::showLedMouth(false);
  const Point vowel = Editor::vowelTrackPoint(0.5f);
  ASSERT_TRUE(rightClick(vowel));
  EXPECT_EQ(labels(), (std::vector<std::string>{"Reset to Default", "", "Show Mouth",
                                                "Show LED Mouth"}));
  host.cameraNow.state = 3;
  e().follow();
  ASSERT_TRUE(rightClick(vowel));
  EXPECT_EQ(labels(), (std::vector<std::string>{"Reset to Default", "", "Show Mouth",
                                                "Show LED Mouth", "Show Camera"}));
  EXPECT_TRUE(e().dialMenu.rows[2].item.checked);
  e().chooseDialMenuRow(4);
  EXPECT_TRUE(e().cameraView);
  ASSERT_TRUE(rightClick(vowel));
  e().chooseDialMenuRow(3);
  EXPECT_FALSE(e().cameraView);
  EXPECT_TRUE(Editor::ledMouthShown());
  Editor::showLedMouth(led);
  EXPECT_EQ(host.take(), (Calls{"cameraPictureWanted 1", "cameraPictureWanted 0", "ledMouthChosen 1"}));

  // The display's menu, where no control takes the point.
  const Rect screen = editor::displayScreen;
  const bool robot = Editor::robotShown();
  ASSERT_TRUE(rightClick({screen.x + 4, screen.y + 4}));
  EXPECT_EQ(labels(), (std::vector<std::string>{"Show Spectrum", "Show Robot"}));
  e().chooseDialMenuRow(1);
  EXPECT_TRUE(Editor::robotShown());
  EXPECT_EQ(host.take(), Calls{"robotChosen 1"});
  Editor::showRobot(robot);

  // The steps menu's reset: steps and octaves back to 0 inside one gesture on Vowel Steps.
  const int steps = index(params::VowelSteps), octaves = index(params::VowelStepOctaves);
  sound(params::VowelSteps, 0x111);
  sound(params::VowelStepOctaves, 0x5);
  const Rect card = editor::stepsCard;
  ASSERT_TRUE(rightClick({card.x + 3, card.y + 3}));
  EXPECT_EQ(labels(), (std::vector<std::string>{"Reset to Default"}));
  e().chooseDialMenuRow(0);
  const std::string s = std::to_string(steps), o = std::to_string(octaves);
  EXPECT_EQ(host.take(), (Calls{"beginEdit " + s, "edit " + s + " 0", "beginEdit " + o,
                                "edit " + o + " 0", "endEdit " + o, "endEdit " + s}));
  EXPECT_EQ(value(params::VowelSteps), 0);
  EXPECT_EQ(value(params::VowelStepOctaves), 0);
}

TEST_F(Menus, PlacedInsideTheCanvasAndScrolledWhenLong) {
  e().openDialMenu({&e().knobs[kCutoffRow], 0}, {700, 820}, -1, -1, entries(3));
  const Rect box = e().dialMenu.box;
  EXPECT_LE(box.x + box.width, 702);
  EXPECT_LT(box.y + box.height, 820);
  EXPECT_GE(box.width, 160);
  e().openDialMenu({&e().knobs[kCutoffRow], 0}, {1, 100}, -1, -1, entries(3));
  EXPECT_EQ(e().dialMenu.box.x, 4);
  EXPECT_EQ(e().dialMenu.box.y, 102);

  e().openDialMenu({&e().knobs[kCutoffRow], 0}, {100, 100}, -1, -1, entries(60));
  EXPECT_EQ(e().dialMenu.box.height, 822);
  EXPECT_EQ(e().dialMenu.box.y, 4);
  EXPECT_LE(e().dialMenu.box.width, 300);
  // End reaches the last row and scrolls it into the viewport.
  EXPECT_TRUE(e().key(Key::End, true, 0));
  EXPECT_EQ(e().dialMenu.highlighted, 62);
  const Rect last = e().dialMenu.rows.back().rect;
  EXPECT_FLOAT_EQ(last.y + last.height, e().dialMenu.box.y + e().dialMenu.box.height - 4);
  EXPECT_GT(e().dialMenu.scroll, 0);
}

TEST_F(Menus, Keys) {
  host.hostMenu = entries(2);
  host.hostMenu[1].enabled = false;
  ASSERT_TRUE(rightClick(cutoff()));
  // Rows: Type Value, Reset, separator, Host 0, Host 1 (disabled).
  EXPECT_FALSE(e().key(Key::Enter, true, 0));  // no highlight: the host may have it
  struct Step {
    Key key;
    int highlighted;
  };
  for (const Step& s : {Step{Key::Up, 3}, Step{Key::Down, 3}, Step{Key::Up, 1}, Step{Key::Home, 0},
                        Step{Key::Up, 0}, Step{Key::End, 3}}) {
    EXPECT_TRUE(e().key(s.key, true, 0));
    EXPECT_EQ(e().dialMenu.highlighted, s.highlighted) << int(s.key);
  }
  EXPECT_FALSE(e().key(Key::Left, true, 0));
  e().key(Key::Home, true, 0);
  EXPECT_TRUE(e().key(Key::Enter, true, 0));  // Type Value…
  EXPECT_EQ(e().typing, Editor::Typing::Value);
  e().finishTyping(false);
  ASSERT_TRUE(rightClick(cutoff()));
  EXPECT_TRUE(e().key(Key::Escape, true, 0));
  EXPECT_EQ(e().dialMenu.dial, -1);
}

TEST_F(Menus, TypeValueFromTheHostsMenu) {
  const int cutoffIndex = index(params::Cutoff);
  EXPECT_FALSE(e().typeValue(cutoffIndex));  // nothing right-clicked yet
  host.hostMenu = entries(1);
  ASSERT_TRUE(rightClick(cutoff()));
  EXPECT_FALSE(e().typeValue(index(params::Resonance)));
  EXPECT_FALSE(e().typeValue(index(params::Vowel)));
  EXPECT_TRUE(e().typeValue(cutoffIndex));
  EXPECT_EQ(e().dialMenu.dial, -1);
  EXPECT_EQ(e().typing, Editor::Typing::Value);
  // A depth handle opens no menu.
  e().finishTyping(false);
  sound(params::CutoffLfo, 0.5);
  const Point handle = Editor::lfoHandleCenter(kCutoffRow);
  EXPECT_FALSE(rightClick(handle));
  EXPECT_EQ(e().dialMenu.dial, -1);
}

}  // namespace
}  // namespace interaction_test

namespace interaction_test {
namespace {

// The settings menu's theme rows: the theme in use is told too; an index outside the table applies
// nothing and tells "".
TEST_F(Interaction, ChooseThemeTellsTheThemeInUseAndIgnoresUnknownIndices) {
  const int now = Editor::currentTheme();
  for (const int i : {now, -1, 6, -1000}) {
    e().settingsMenuOpen = true;
    e().chooseTheme(i);
    EXPECT_FALSE(e().settingsMenuOpen);
    EXPECT_EQ(Editor::currentTheme(), now);
    EXPECT_EQ(host.take(), Calls{std::string("themeChosen ") + (i == now ? Editor::themeName(now) : "")});
  }
  const int other = (now + 1) % Editor::kThemeCount;
  e().chooseTheme(other);
  EXPECT_EQ(Editor::currentTheme(), other);
  EXPECT_EQ(host.take(), Calls{std::string("themeChosen ") + Editor::themeName(other)});
}

}  // namespace
}  // namespace interaction_test
