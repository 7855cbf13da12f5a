// The preset menu from the keyboard and the arrows against the recording fake controller: stepping
// through factory and user presets (an unreadable one skipped), the menu's keys over lists of
// several sizes, type-to-find.
#include <string>
#include <vector>

#include "tests/interaction/support.h"

namespace interaction_test {
namespace {

using tarn::ui::Key;

class Presets : public Interaction {
 protected:
  void names(int n) {
    host.userPresets.clear();
    for (int i = 0; i < n; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "User %02d", i);
      host.userPresets.push_back(name);
    }
  }
  void openMenu() {
    e().readUserPresets();
    e().presetMenuOpen = true;
    e().layout();
    host.take();
  }
  bool press(Key k) { return e().key(k, true, 0); }
};

TEST_F(Presets, ArrowsStepThroughFactoryAndUserPresetsSkippingUnreadable) {
  // No user presets: the last factory preset before the first, wrapping.
  names(0);
  e().stepPreset(-1);
  EXPECT_EQ(host.take(), Calls{"loadPreset 33"});
  e().stepPreset(+1);
  EXPECT_EQ(host.take(), Calls{"loadPreset 0"});

  names(5);
  host.unreadable = {"User 01"};
  host.loadFactory(33);
  e().follow();
  e().stepPreset(+1);
  EXPECT_EQ(host.take(), Calls{"loadUserPreset User 00"});
  e().stepPreset(+1);
  EXPECT_EQ(host.take(), (Calls{"loadUserPreset User 01", "loadUserPreset User 02"}));
  e().stepPreset(-1);
  EXPECT_EQ(host.take(), (Calls{"loadUserPreset User 01", "loadUserPreset User 00"}));
  e().stepPreset(-1);
  EXPECT_EQ(host.take(), Calls{"loadPreset 33"});
  // Every user preset unreadable: from the last one the step wraps to the first factory preset.
  host.unreadable = host.userPresets;
  host.userPreset = "User 04";
  e().follow();
  e().stepPreset(+1);
  EXPECT_EQ(host.take(), Calls{"loadPreset 0"});
}

TEST_F(Presets, MenuKeys) {
  struct Case {
    int n;        // user presets
    int from;     // the highlighted row
    Key key;
    int to;
  };
  const std::vector<Case> cases{
      {0, 0, Key::Right, 17},   {0, 17, Key::Right, 17},  {0, 5, Key::Left, 5},
      {0, 20, Key::Left, 3},    {0, 35, Key::Left, 34},   {0, 34, Key::Right, 35},
      {5, 17, Key::Right, 34},  {5, 20, Key::Right, 36},  {5, 30, Key::Right, 38},
      {5, 36, Key::Left, 20},   {5, 36, Key::Right, 36},  {40, 33, Key::Right, 49},
      {40, 40, Key::Left, 24},  {40, 0, Key::Up, 0},      {40, 75, Key::Down, 75},
      {5, 0, Key::End, 40},     {5, 39, Key::Home, 0},    {5, 3, Key::Down, 4},
  };
  for (const Case& c : cases) {
    names(c.n);
    openMenu();
    e().highlightPresetRow(c.from);
    EXPECT_TRUE(press(c.key));
    EXPECT_EQ(e().presetHighlight, c.to) << c.n << " " << c.from << " " << int(c.key);
    e().presetMenuOpen = false;
    e().layout();
  }
  // A user row beyond the 16 shown scrolls the list.
  names(40);
  openMenu();
  e().highlightPresetRow(34 + 20);
  EXPECT_EQ(e().firstPresetRow, 5);
  // Enter chooses the highlighted row; without one it is not taken.
  e().presetHighlight = -1;
  e().matchingFactoryPreset = -1;
  EXPECT_FALSE(press(Key::Enter));
  e().highlightPresetRow(35);
  EXPECT_TRUE(press(Key::Enter));
  EXPECT_FALSE(e().presetMenuOpen);
  EXPECT_EQ(host.take(), Calls{"loadUserPreset User 01"});
  // Nothing else is taken; Escape closes the menu.
  openMenu();
  EXPECT_FALSE(press(Key::A));
  EXPECT_TRUE(press(Key::Escape));
  EXPECT_FALSE(e().presetMenuOpen);
}

TEST_F(Presets, TypeToFind) {
  host.userPresets = {"Bass Drop", "Bass Drop Two", "Bright"};
  openMenu();
  const auto at = [&](double ms) { tickAfter(ms); };
  at(100);
  EXPECT_FALSE(e().text(" "));  // a lone space is left to others
  EXPECT_TRUE(e().text("B"));
  const int first = e().presetHighlight;
  EXPECT_EQ(e().presetRowName(first).substr(0, 1), "B");
  // A repeated letter steps to the next row starting with it.
  EXPECT_TRUE(e().text("b"));
  EXPECT_GT(e().presetHighlight, first);
  EXPECT_EQ(e().presetRowName(e().presetHighlight)[0], 'B');
  // A prefix with a space finds the user preset.
  at(3000);
  e().presetHighlight = -1;
  for (const char* t : {"b", "a", "s", "s", " ", "d", "r", "o", "p", " ", "t"}) EXPECT_TRUE(e().text(t));
  EXPECT_EQ(e().presetHighlight, 34 + 1);
  // After a pause the search starts anew.
  at(4500);
  EXPECT_TRUE(e().text("b"));
  EXPECT_EQ(e().presetFindText, "b");
  // Any taken key empties the prefix.
  press(Key::Down);
  EXPECT_EQ(e().presetFindText, "");
}

}  // namespace
}  // namespace interaction_test
