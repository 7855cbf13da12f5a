// The preset menu from the keyboard and the arrows against the recording fake controller: stepping
// through factory and user presets (an unreadable one skipped), the menu's keys over lists of
// several sizes, type-to-find.
#include <cmath>
#include <string>
#include <vector>

#include "tests/editor/interaction/support.h"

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

  // The names searched are the ones read last, even when as many as before.
  host.userPresets = {"Bass Drop", "Bass Drop Two", "Zither"};
  openMenu();
  at(6000);
  e().presetHighlight = -1;
  EXPECT_TRUE(e().text("z"));
  EXPECT_EQ(e().presetRowName(e().presetHighlight), "Zither");
}

TEST_F(Presets, DragScrollsTheUserList) {
  struct Case {
    int n;           // user presets
    bool open;       // the menu is open
    int first;       // firstPresetRow before
    float x, y, toY; // the press and where the pointer moves
    int after;       // firstPresetRow after
    bool dragged;    // what the release answers
  };
  const std::vector<Case> cases{
      {40, true, 0, 500, 200, 189, 1, true},    // 11 up: round(11 / 22) = 1
      {40, true, 0, 500, 200, 193, 0, false},   // under 8: a click
      {40, true, 10, 500, 200, 244, 8, true},   // down two rows
      {40, true, 0, 500, 200, 400, 0, true},    // above the top: clamped
      {40, true, 20, 500, 100, 0, 24, true},    // below the end: clamped to n - 16
      {17, true, 0, 500, 300, 100, 1, true},    // 17 scroll one row at most
      {16, true, 0, 500, 300, 100, 0, false},   // 16 never scroll
      {40, true, 0, 446, 200, 100, 0, false},   // left of the list
      {40, true, 0, 500, 426, 300, 0, false},   // below the list
      {40, false, 0, 500, 200, 100, 0, false},  // menu closed
  };
  for (const Case& c : cases) {
    names(c.n);
    openMenu();
    e().presetMenuOpen = c.open;
    e().firstPresetRow = c.first;
    e().layout();
    const std::string what = std::to_string(c.n) + " " + std::to_string(c.y) + ">" + std::to_string(c.toY);
    EXPECT_FALSE(e().dragPresetList(0, c.x, c.y)) << what;
    EXPECT_EQ(e().dragPresetList(1, c.x, c.toY), c.dragged) << what;
    EXPECT_EQ(e().dragPresetList(2, c.x, c.toY), c.dragged) << what;
    EXPECT_EQ(e().firstPresetRow, c.after) << what;
    // The drag is over: a move without a press takes nothing.
    EXPECT_FALSE(e().dragPresetList(1, c.x, c.y - 100)) << what;
    EXPECT_EQ(e().firstPresetRow, c.after) << what;
  }
  // A cancel ends a drag too; a point that is no number moves nothing.
  names(40);
  openMenu();
  e().dragPresetList(0, 500, 200);
  EXPECT_FALSE(e().dragPresetList(1, 500, std::nanf("")));
  EXPECT_TRUE(e().dragPresetList(1, 500, 150));
  EXPECT_TRUE(e().dragPresetList(3, 500, 150));
  EXPECT_EQ(e().firstPresetRow, 2);
  EXPECT_FALSE(e().dragPresetList(3, 500, 150));
}

TEST_F(Presets, ADragOnARowLoadsNothingAShortOneIsAClick) {
  names(40);
  // Events go to the list first, then to the pointer handler when the list did not take them.
  const auto send = [&](int phase, Point at) {
    if (!e().dragPresetList(phase, at.x, at.y)) e().pointer(phase, at.x, at.y, 0);
  };
  for (const float up : {11.0f, 5.0f}) {
    openMenu();
    e().firstPresetRow = 0;
    e().layout();
    const Point at{500, 74 + 22 * 2 + 11};  // user row 2
    send(0, at);
    send(1, {at.x, at.y - up});
    if (up > 8) {
      EXPECT_FALSE(e().pressing);
      EXPECT_EQ(e().controls.hovered, nullptr);
    }
    send(2, {at.x, at.y - up});
    if (up > 8) {
      EXPECT_EQ(e().firstPresetRow, 1);
      EXPECT_TRUE(e().presetMenuOpen);
      EXPECT_EQ(host.take(), Calls{});
    } else {
      EXPECT_EQ(e().firstPresetRow, 0);
      EXPECT_FALSE(e().presetMenuOpen);
      EXPECT_EQ(host.take(), Calls{"loadUserPreset User 02"});
    }
  }
}

TEST_F(Presets, LoadingAUserPresetClosesWhatIsOpenFirst) {
  names(5);
  host.unreadable = {"User 03"};
  const int cutoff = Editor::kKnobParam[kCutoffRow];
  const std::string cutoffText = std::to_string(cutoff);
  struct Case {
    const char* open;
    const char* name;
    Calls calls;  // the controller's calls, in order
    bool loaded;
  };
  const std::vector<Case> cases{
      {"press", "User 00", {"endEdit " + cutoffText, "loadUserPreset User 00"}, true},
      {"value field", "User 01", {"loadUserPreset User 01"}, true},
      {"rename field", "User 02", {"loadUserPreset User 02"}, true},
      {"dial menu", "User 04", {"loadUserPreset User 04"}, true},
      {"preset menu", "User 03", {"loadUserPreset User 03"}, false},
  };
  for (const Case& c : cases) {
    make();
    const std::string open = c.open;
    if (open == "press") {
      const Point at = Editor::knobCenter(kCutoffRow);
      e().pointer(0, at.x, at.y, 0);
      e().pointer(1, at.x, at.y - 30, 0);
      ASSERT_TRUE(e().pressing);
    } else if (open == "value field") {
      e().startValueField({&e().knobs[kCutoffRow], cutoff}, {100, 100});
      e().text("440");
    } else if (open == "rename field") {
      openMenu();
      e().renamePreset(0);
      e().text("Other");
      e().presetMenuOpen = false;
    } else if (open == "dial menu") {
      e().openDialMenu({&e().knobs[kCutoffRow], cutoff}, {100, 100}, -1, -1, {});
      ASSERT_GE(e().dialMenu.dial, 0);
    } else {
      openMenu();
    }
    host.take();
    EXPECT_EQ(e().loadUserPreset(c.name), c.loaded) << open;
    Calls calls = host.take();
    // A drag's last values before the end are the gesture's own business.
    std::erase_if(calls, [](const std::string& s) { return s.rfind("edit ", 0) == 0; });
    EXPECT_EQ(calls, c.calls) << open;
    EXPECT_FALSE(e().pressing) << open;
    EXPECT_EQ(e().typing, Editor::Typing::None) << open;
    EXPECT_EQ(e().dialMenu.dial, -1) << open;
    EXPECT_FALSE(e().presetMenuOpen) << open;
    EXPECT_FALSE(e().relayout) << open;
  }
}

}  // namespace
}  // namespace interaction_test
