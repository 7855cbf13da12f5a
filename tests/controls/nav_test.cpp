// Reaching controls without a pointer: spatial navigation and its scores, the way back, wrapping,
// revealing inside nested scroll areas, the gamepad's timing and confirm button, and the
// accessibility tree with its actions.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "tests/controls/fixtures.h"

namespace tarn::ui::test {
namespace {

// A source control focused at (0, 0, 50, 50) and candidates around it, all moved by (500, 500)
// into the view; which one an arrow reaches.
TEST(ControlsNavigation, CandidateTable) {
  struct Row {
    const char* name;
    std::vector<Rect> candidates;
    Arrow arrow;
    int target;  // index into candidates, -1 none
    bool wrap = false;
    // Indices into candidates. Like wrap it has a default, so rows that don't need it can leave it
    // out.
    std::vector<int> disabled = {};
  };
  // The lowest score wins: 13 x the gap ahead squared plus the gap across squared. The gap ahead
  // runs between facing edges, 90 - 50 = 40 for the first row's winner. The gap across is 0 once
  // the spans overlap, so the second row's winner scores 13 x 50² = 32500. The equal scores are
  // both 13 x 50² + 10² = 32600. For Right, a candidate's left and right edges must each lie more
  // than 0.5 past the source's own: {20, 0, 30.5, 50} ends at 50.5, exactly half a pixel past 50,
  // and fails.
  const Row rows[] = {
      // 13 x 100² = 130000 against 13 x 40² + 50² = 23300.
      {"nearer and lower beats level and far",
       {{150, 0, 50, 50}, {90, 100, 50, 50}},
       Arrow::Right,
       1},
      {"overlapping sideways costs nothing",
       {{150, 0, 50, 50}, {100, 25, 50, 50}},
       Arrow::Right,
       1},
      {"equal scores: the earlier item", {{100, -60, 50, 50}, {100, 60, 50, 50}}, Arrow::Right, 0},
      {"half a pixel further is not ahead", {{0.5f, 0, 60, 50}}, Arrow::Right, -1},
      {"just over half a pixel is", {{0.6f, 0, 50.6f, 50}}, Arrow::Right, 0},
      {"the far edge must be ahead too", {{20, 0, 30.5f, 50}}, Arrow::Right, -1},
      {"Left", {{-100, 0, 50, 50}, {150, 0, 50, 50}}, Arrow::Left, 0},
      {"Up", {{0, -100, 50, 50}, {0, 100, 50, 50}}, Arrow::Up, 0},
      {"Down", {{0, -100, 50, 50}, {0, 100, 50, 50}}, Arrow::Down, 1},
      {"never a disabled control",
       {{100, 0, 50, 50}, {300, 0, 50, 50}},
       Arrow::Right,
       1,
       false,
       {0}},
      {"never a zero-size one", {{100, 0, 0, 50}}, Arrow::Right, -1},
      {"nothing to the right", {{0, 100, 50, 50}}, Arrow::Right, -1},
      {"wrapping to the same row's far end",
       {{-300, 0, 50, 50}, {-200, 0, 50, 50}, {-300, 100, 50, 50}},
       Arrow::Right,
       0,
       true},
      {"wrapping Left",
       {{100, 0, 50, 50}, {300, 0, 50, 50}, {400, 100, 50, 50}},
       Arrow::Left,
       1,
       true},
      {"wrapping needs overlap across", {{-300, 100, 50, 50}}, Arrow::Right, -1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Controls ui;
    ui.wrapNavigation = row.wrap;
    Control source;
    // Sized once and never grown: the Controls keeps pointers to these elements, and a
    // reallocation would leave them dangling.
    std::vector<Control> candidates(row.candidates.size());
    for (int i : row.disabled) candidates[size_t(i)].disabled = true;
    ui.begin(1000, 1000, uiFont());
    ui.add(source, {500, 500, 50, 50});
    for (size_t i = 0; i < candidates.size(); ++i) {
      const Rect r = row.candidates[i];
      // The shift keeps the whole table inside the 1000 x 1000 view: x runs from -300 + 500 = 200
      // to 400 + 50 + 500 = 950.
      ui.add(candidates[i], {r.x + 500, r.y + 500, r.width, r.height});
    }
    ui.end();
    ui.focus(&source);
    // Taken after focus, which can raise the version itself, so that only the arrow's effect is
    // measured.
    const uint64_t before = ui.version;
    const bool moved = ui.navigate(row.arrow);
    EXPECT_EQ(moved, row.target >= 0);
    EXPECT_EQ(ui.focused, row.target >= 0 ? &candidates[size_t(row.target)] : &source);
    // Setting focus directly does not show it; a successful arrow does. A failed one must leave
    // focus, its visibility and the version as they were.
    EXPECT_EQ(ui.focusVisible, moved);
    EXPECT_EQ(ui.version > before, moved);
  }
}

TEST(ControlsNavigation, RightThenLeftReturnsUnlessFocusMovedMeanwhile) {
  Controls ui;
  Control start, right, lower, other;
  ui.begin(1000, 1000, uiFont());
  ui.add(start, {100, 100, 50, 50});
  ui.add(right, {200, 160, 50, 50});  // from start: 13 x 50² + 10² = 32600
  ui.add(lower, {100, 160, 50, 50});  // from right, Left: 13 x 50² = 32500, better than start
  ui.add(other, {500, 500, 50, 50});
  ui.end();
  ui.focus(&start);
  ASSERT_TRUE(ui.navigate(Arrow::Right));
  ASSERT_EQ(ui.focused, &right);
  // By score alone Left would reach lower, 32500 against 32600 for start. The way back remembered
  // from the Right before it takes precedence.
  ASSERT_TRUE(ui.navigate(Arrow::Left));
  EXPECT_EQ(ui.focused, &start);

  // Focus that moved on by another arrow and came back by a press has no way back.
  ui.focus(&start);
  ui.navigate(Arrow::Right);
  // From right, other is the only control further down: lower has the same top and bottom edges,
  // so it is not ahead.
  ASSERT_TRUE(ui.navigate(Arrow::Down));
  ASSERT_EQ(ui.focused, &other);
  // The point lies inside right alone, whose x range is 200 to 250, so the press brings focus back
  // without an arrow.
  ui.pointer(PointerPhase::Press, 0, 210, 170, false);
  ui.pointer(PointerPhase::Release, 0, 210, 170, false);
  ASSERT_EQ(ui.focused, &right);
  ui.navigate(Arrow::Left);
  // With no way back to follow, the scores decide, and lower wins by 100.
  EXPECT_EQ(ui.focused, &lower);
}

TEST(ControlsNavigation, WithoutFocusTheFirstEnabledNonParentItem) {
  Controls ui;
  Control off, area, child;
  off.disabled = true;
  area.kind = ControlKind::ScrollArea;
  ui.begin(500, 500, uiFont());
  ui.add(off, {0, 0, 50, 50});
  ui.add(area, {0, 100, 200, 200});
  ui.add(child, {10, 110, 50, 50}, &area);
  ui.end();
  // With nothing focused there is no rect to measure from, so list order decides. The first item
  // is disabled and the second is the parent of another item, which leaves child.
  EXPECT_TRUE(ui.navigate(Arrow::Down));
  EXPECT_EQ(ui.focused, &child);
  // No control was left behind, so there is no way back to record.
  EXPECT_EQ(ui.navFrom, nullptr);
  // Nor does navigation ever land on the parent.
  EXPECT_FALSE(ui.navigate(Arrow::Up));
}

TEST(ControlsNavigation, RevealScrollsNestedAreasAndMovesTheirItemsAtOnce) {
  Controls ui;
  Control outer, inner, leaf;
  outer.kind = inner.kind = ControlKind::ScrollArea;
  outer.contentHeight = 400;
  inner.contentHeight = 300;
  ui.begin(300, 300, uiFont());
  ui.add(outer, {0, 0, 300, 100});
  ui.add(inner, {0, 150, 300, 100}, &outer);
  ui.add(leaf, {0, 330, 100, 30}, &inner);
  ui.end();
  // Before the reveal the inner area starts at y = 150, below the outer area's bottom edge at 100,
  // so only the outer one is found here. The same point is tried again at the end.
  EXPECT_EQ(ui.hitControl(50, 80), &outer);

  // Items are addressed by their index in add order, so 2 is leaf. Focusing it this way also
  // scrolls it into view, the innermost area first.
  ASSERT_TRUE(ui.accessibleAction(2, AccessibleAction::Focus, 0, {}));
  EXPECT_EQ(inner.value, 110);  // its bottom, 360, to the inner area's bottom, 250
  EXPECT_EQ(outer.value, 150);  // then the inner area's view, now 150..250, into 0..100
  EXPECT_EQ(ui.item(&inner)->rect, (Rect{0, 0, 300, 100}));
  // Both offsets apply: 330 - 110 - 150 = 70. The items already in the list are moved, so
  // hit-testing is right without another begin and end.
  EXPECT_EQ(ui.item(&leaf)->rect, (Rect{0, 70, 100, 30}));
  EXPECT_EQ(ui.item(&leaf)->clip, (Rect{0, 0, 300, 100}));
  EXPECT_EQ(ui.hitControl(50, 80), &leaf);
}

// Ten buttons in a column; the d-pad held down from t = 0 for 1.2 s.
TEST(ControlsGamepad, HeldDirectionActsAtOnceThenAfterTheDelayThenAtTheInterval) {
  Controls ui;
  // Far more controls than the run can reach, so the end of the column never cuts the repeats
  // short.
  std::vector<Control> buttons(40);
  ui.begin(100, 4000, uiFont());
  for (size_t i = 0; i < buttons.size(); ++i) ui.add(buttons[i], {0, float(i) * 50, 100, 40});
  ui.end();
  ui.focus(&buttons[0]);
  GamepadState idle, down;
  idle.connected = down.connected = true;
  down.buttons = GamepadState::kPadDown;
  EXPECT_FALSE(ui.gamepad(idle, 0.016f));  // the first poll only takes the state in

  const float dt = 0.001f;
  std::vector<float> steps;
  Control* last = ui.focused;
  for (int i = 0; i <= 1200; ++i) {
    // The first poll with the button down passes no time, so the recorded times count from the
    // moment of the press.
    ui.gamepad(down, i == 0 ? 0 : dt);
    if (ui.focused != last) steps.push_back(float(i) * dt);
    last = ui.focused;
  }
  // The expected times are 0, 0.4, 0.52, 0.64, 0.76, 0.88, 1.0 and 1.12, eight within 1.2 s. The
  // assertion is fatal because the lines after it index into steps.
  ASSERT_GE(steps.size(), 8u);
  EXPECT_EQ(steps[0], 0);
  // Two polls of slack absorb the rounding of many added 1 ms steps.
  EXPECT_NEAR(steps[1], 0.4, 2 * dt);
  for (size_t k = 2; k < steps.size(); ++k) EXPECT_NEAR(steps[k] - steps[k - 1], 0.12, 2 * dt);
  // Focus began at index 0 and moves one button at a time, so the number of steps is also the
  // index reached.
  EXPECT_EQ(ui.focused, &buttons[steps.size()]);
  EXPECT_TRUE(ui.focusVisible);
}

TEST(ControlsGamepad, AReconnectionHoldingADirectionWaitsForItsRelease) {
  Controls ui;
  std::vector<Control> buttons(10);
  ui.begin(100, 1000, uiFont());
  for (size_t i = 0; i < buttons.size(); ++i) ui.add(buttons[i], {0, float(i) * 50, 100, 40});
  ui.end();
  ui.focus(&buttons[0]);
  // gone keeps its default state, which stands for a pad that is not connected.
  GamepadState idle, down, gone;
  idle.connected = down.connected = true;
  down.axes[GamepadState::kLeftY] = 0.9f;  // the left stick
  ui.gamepad(idle, 0);
  EXPECT_TRUE(ui.gamepad(down, 0.01f));
  EXPECT_EQ(ui.focused, &buttons[1]);
  EXPECT_FALSE(ui.gamepad(gone, 0.01f));
  // Two seconds is well past the 0.4 s repeat delay, so a direction that was merely waiting to
  // repeat would show up here.
  for (int i = 0; i < 200; ++i) EXPECT_FALSE(ui.gamepad(down, 0.01f));  // 2 s held: nothing
  EXPECT_EQ(ui.focused, &buttons[1]);
  // A poll with the stick centred ends the wait; the next push then acts at once, as a new press.
  EXPECT_FALSE(ui.gamepad(idle, 0.01f));
  EXPECT_TRUE(ui.gamepad(down, 0.01f));
  EXPECT_EQ(ui.focused, &buttons[2]);
}

TEST(ControlsGamepad, ConfirmPressesAndActivatesOnRelease) {
  Controls ui;
  Control button, slider, list, child;
  slider.kind = ControlKind::Slider;
  list.kind = ControlKind::ScrollArea;
  list.contentHeight = 1000;
  int presses = 0;
  button.onChange = [&] { ++presses; };
  ui.begin(400, 400, uiFont());
  ui.add(button, {0, 0, 100, 40});
  ui.add(slider, {0, 50, 200, 40});
  ui.add(list, {0, 100, 200, 200});
  ui.add(child, {0, 100, 200, 40}, &list);
  ui.end();
  GamepadState idle, confirm;
  idle.connected = confirm.connected = true;
  confirm.buttons = GamepadState::kConfirm;
  ui.gamepad(idle, 0);

  ui.focus(&button);
  EXPECT_TRUE(ui.gamepad(confirm, 0.01f));
  EXPECT_TRUE(ui.state(button) & Controls::kPressed);
  // Letting go is what activates: the press before it only sets the pressed state, and onChange
  // runs on this poll.
  EXPECT_TRUE(ui.gamepad(idle, 0.01f));
  EXPECT_FALSE(ui.state(button) & Controls::kPressed);
  EXPECT_EQ(presses, 1);

  // Disconnecting while it is held clears the press without activating.
  ui.gamepad(confirm, 0.01f);
  GamepadState gone;
  EXPECT_FALSE(ui.gamepad(gone, 0.01f));
  EXPECT_FALSE(ui.keyPressed);
  // The first poll after a reconnection only takes the state in. The second is an ordinary poll
  // with the button up, which would activate the button if the old press were still held.
  ui.gamepad(idle, 0);
  ui.gamepad(idle, 0.01f);
  EXPECT_EQ(presses, 1);

  // Left and Right step a focused slider instead of moving focus.
  ui.focus(&slider);
  // Copied from idle to keep the connected flag; a disconnected state would be treated as the pad
  // going away.
  GamepadState right = idle;
  right.buttons = GamepadState::kPadRight;
  EXPECT_TRUE(ui.gamepad(right, 0.01f));
  EXPECT_EQ(ui.focused, &slider);
  EXPECT_EQ(slider.value, 1);

  // The right stick scrolls the focused control's scroll area.
  ui.focus(&child);
  GamepadState stick = idle;
  stick.axes[GamepadState::kRightY] = 0.5f;
  EXPECT_TRUE(ui.gamepad(stick, 0.1f));
  EXPECT_FLOAT_EQ(list.value, 40);           // 0.5 x 800 px/s x 0.1 s
  stick.axes[GamepadState::kRightY] = 0.1f;  // inside the dead zone
  EXPECT_FALSE(ui.gamepad(stick, 0.1f));
  EXPECT_FLOAT_EQ(list.value, 40);
}

TEST(ControlsAccessibility, NodesDescribeTheList) {
  Controls ui;
  Control button, slider, field, list, child;
  button.label = "Save";
  button.name = "Save preset";
  slider.kind = ControlKind::Slider;
  slider.label = "Mix";
  slider.value = 30;
  slider.step = 0;
  field.kind = ControlKind::TextField;
  field.placeholder = "Name";
  field.text = "Lead";
  field.disabled = true;
  list.kind = ControlKind::ScrollArea;
  child.kind = ControlKind::Toggle;
  child.on = true;
  ui.begin(400, 400, uiFont());
  ui.add(button, {0, 0, 100, 40});
  ui.add(slider, {0, 50, 200, 40});
  ui.add(field, {0, 100, 200, 40});
  ui.add(list, {0, 150, 200, 200});
  ui.add(child, {0, 160, 100, 40}, &list);
  ui.end();
  ui.focus(&slider);

  std::vector<AccessibleNode> nodes(1);  // something already there: parents count from its end
  ui.accessible(nodes);
  // One node was there already and each of the five items adds one, so item i is at nodes[i + 1].
  ASSERT_EQ(nodes.size(), 6u);
  EXPECT_EQ(nodes[1].role, AccessibleRole::Button);
  // A control's name wins over its label. The slider has no name and uses its label, and the field
  // has neither and falls back to its placeholder.
  EXPECT_EQ(nodes[1].name, "Save preset");
  EXPECT_EQ(nodes[2].role, AccessibleRole::Adjustable);
  EXPECT_EQ(nodes[2].name, "Mix");
  EXPECT_EQ(nodes[2].value, 30);
  EXPECT_EQ(nodes[2].max, 100);
  // The slider's own step is 0, yet the node offers a usable step of 1. The text field, which is
  // not adjustable, reports 0.
  EXPECT_EQ(nodes[2].step, 1);
  EXPECT_TRUE(nodes[2].focused);
  EXPECT_EQ(nodes[3].role, AccessibleRole::TextField);
  EXPECT_EQ(nodes[3].name, "Name");
  EXPECT_EQ(nodes[3].text, "Lead");
  EXPECT_TRUE(nodes[3].disabled);
  EXPECT_EQ(nodes[3].step, 0);
  EXPECT_EQ(nodes[4].role, AccessibleRole::ScrollArea);
  EXPECT_EQ(nodes[5].role, AccessibleRole::Toggle);
  EXPECT_TRUE(nodes[5].on);
  // Parents are indices into the output vector, not into the item list: list is item 3 but node 4.
  // A node without a parent has -1.
  EXPECT_EQ(nodes[5].parent, 4);
  EXPECT_EQ(nodes[1].parent, -1);
  EXPECT_EQ(nodes[5].rect, (Rect{0, 160, 100, 40}));
}

TEST(ControlsAccessibility, ActionTable) {
  struct Row {
    const char* name;
    size_t item;
    AccessibleAction action;
    float value;
    std::string text;
    bool result;
    int changes;
  };
  // Items are numbered in the order they are added below: button 0, toggle 1, slider 2, field 3,
  // off 4, so 5 is just past the end. A value of 5 is clamped to the slider's maximum of 1, while
  // NaN is refused outright. Text loses its tab but is otherwise accepted; 5000 bytes are refused
  // as a whole, not cut short.
  const Row rows[] = {
      {"press a button", 0, AccessibleAction::Press, 0, "", true, 1},
      {"press a toggle flips it", 1, AccessibleAction::Press, 0, "", true, 1},
      {"press a slider", 2, AccessibleAction::Press, 0, "", false, 0},
      {"set a value beyond the range", 2, AccessibleAction::SetValue, 5, "", true, 1},
      {"set a NaN value", 2, AccessibleAction::SetValue, std::nanf(""), "", false, 0},
      {"set a button's value", 0, AccessibleAction::SetValue, 1, "", false, 0},
      {"set a text", 3, AccessibleAction::SetText, 0, "a\tb", true, 1},
      {"set a text of 5000 bytes", 3, AccessibleAction::SetText, 0, std::string(5000, 'x'), false,
       0},
      {"set a slider's text", 2, AccessibleAction::SetText, 0, "a", false, 0},
      {"focus", 3, AccessibleAction::Focus, 0, "", true, 0},
      {"a disabled control", 4, AccessibleAction::Press, 0, "", false, 0},
      {"past the list", 5, AccessibleAction::Focus, 0, "", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Controls ui;
    Control button, toggle, slider, field, off;
    toggle.kind = ControlKind::Toggle;
    slider.kind = ControlKind::Slider;
    slider.max = 1;
    field.kind = ControlKind::TextField;
    field.text = "old";
    off.disabled = true;
    Changes changes;
    // One counter watches all five controls, so a call from the wrong control would upset the
    // count too.
    for (Control* c : {&button, &toggle, &slider, &field, &off}) changes.watch(*c);
    ui.begin(400, 400, uiFont());
    // All the rects coincide, which does no harm because actions find their control by index and
    // not by position.
    for (Control* c : {&button, &toggle, &slider, &field, &off}) ui.add(*c, {0, 0, 100, 40});
    ui.end();
    EXPECT_EQ(ui.accessibleAction(row.item, row.action, row.value, row.text), row.result);
    EXPECT_EQ(changes.count, row.changes);
    if (row.result && row.action == AccessibleAction::SetValue) {
      EXPECT_EQ(slider.value, 1);
    }
    // The tab is dropped from "a\tb", and the caret ends up behind the two bytes that remain.
    if (row.result && row.action == AccessibleAction::SetText) {
      EXPECT_EQ(field.text, "ab");
      EXPECT_EQ(field.caret, 2u);
    }
    if (row.result && row.item == 1) {
      EXPECT_TRUE(toggle.on);
    }
    // Focus through an action is shown, unlike focus from a pointer press, and the table expects
    // no onChange call for it.
    if (row.result && row.action == AccessibleAction::Focus) {
      EXPECT_EQ(ui.focused, &field);
      EXPECT_TRUE(ui.focusVisible);
    }
    // A refused action must leave the field untouched, including when the text offered was too
    // long.
    if (!row.result) {
      EXPECT_EQ(field.text, "old");
    }
  }
}

}  // namespace
}  // namespace tarn::ui::test
