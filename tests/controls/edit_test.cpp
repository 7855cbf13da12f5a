// Values, scrolling, the key table, and text editing: caret movement, selection, deletion,
// typing with its byte limit, pasting, composition and keeping the caret in view.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/controls/fixtures.h"

namespace tarn::ui::test {
namespace {

// Marks a table value that is not to be checked. NaN cannot be confused with a real expected
// value, but it must be tested with isnan because comparing it with == is false.
constexpr float kSkip = std::numeric_limits<float>::quiet_NaN();

TEST(ControlsValues, SliderAndKnobFromThePointer) {
  // The slider rows map x to min + (x - 10) / 180 * range and then round to a step: x = 92.8 gives
  // 46, which steps of 10 turn into 50. With a step of 7 on 0 to 10, the right end gives 10, which
  // rounds to 7. For the tiny step, 50 / 1e-20 is 5e21 steps, more than a 64-bit integer holds, so
  // the count has to stay in floating point.
  struct Row {
    const char* name;
    ControlKind kind;
    float min, max, step;
    float at;  // slider: pointer x; knob: pointer y, pressed at y = 100 from a value of 0
    float value;
  } rows[] = {
      // A slider 200 wide at x = 0 with an inset of 10: its track runs from 10 to 190.
      {"left edge", ControlKind::Slider, 0, 100, 1, 0, 0},
      {"middle of the track", ControlKind::Slider, 0, 100, 1, 100, 50},
      {"beyond the right", ControlKind::Slider, 0, 100, 1, 500, 100},
      {"rounds to the nearest step", ControlKind::Slider, 0, 100, 10, 10 + 180 * 0.46f, 50},
      {"step 0 is step 1", ControlKind::Slider, 0, 1, 0, 10 + 180 * 0.4f, 0},
      {"step 0 is step 1, upper half", ControlKind::Slider, 0, 1, 0, 10 + 180 * 0.6f, 1},
      {"a tiny step counts in floating point", ControlKind::Slider, 0, 100, 1e-20f, 100, 50},
      {"a step beyond the range keeps the ends", ControlKind::Slider, 0, 10, 7, 190, 7},
      {"knob up a tenth of its travel", ControlKind::Knob, 0, 1, 0.01f, 84, 0.1f},
      {"knob down from its minimum", ControlKind::Knob, 0, 1, 0.01f, 150, 0},
      {"knob beyond its travel", ControlKind::Knob, -5, 5, 1, -1000, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Controls ui;
    Control c;
    c.kind = row.kind;
    c.min = row.min;
    c.max = row.max;
    c.step = row.step;
    // Starts at the row's own minimum, so the last knob row begins at -5 and not at 0.
    c.value = row.min;
    ui.begin(400, 400, uiFont());
    ui.add(c, {0, 0, 200, 200});
    ui.end();
    // Both functions are called directly rather than through pointer events, which keeps focus and
    // press handling out of these rows.
    if (row.kind == ControlKind::Slider) {
      ui.slider(c, row.at);
    } else {
      // A knob works from where the drag began and the value it had then. Moving up from 100 to 84
      // is 16 px for a tenth of the range, so the whole range takes 160 px; moving down from the
      // minimum stays at the minimum.
      Controls::Contact k;
      k.start = {100, 100};
      k.startValue = row.min;
      ui.knob(c, row.at, k);
    }
    EXPECT_FLOAT_EQ(c.value, row.value);
  }
}

TEST(ControlsValues, ValueOperationsLeaveBadInputAlone) {
  Controls ui;
  Control slider, empty, unlisted;
  slider.kind = empty.kind = unlisted.kind = ControlKind::Slider;
  // No range to map a position onto. The value of 0 lies outside 5 to 5 and is still left as it
  // is, not pulled in.
  empty.min = empty.max = 5;
  Changes changes;
  // All three report to one counter, so a single zero at the end covers every slider here. The
  // third is never added below and therefore has no rectangle to measure against.
  for (Control* c : {&slider, &empty, &unlisted}) changes.watch(*c);
  ui.begin(400, 400, uiFont());
  ui.add(slider, {0, 0, 200, 40});
  ui.add(empty, {0, 50, 200, 40});
  ui.end();
  ui.slider(slider, std::nanf(""));
  ui.slider(empty, 100);
  ui.slider(unlisted, 100);
  Controls::Contact k;
  ui.knob(slider, std::nanf(""), k);
  EXPECT_EQ(slider.value, 0);
  EXPECT_EQ(empty.value, 0);
  EXPECT_EQ(unlisted.value, 0);
  EXPECT_EQ(changes.count, 0);
  // A disabled slider takes the value without being activated.
  slider.disabled = true;
  // Taken just before the call, to show that setting a disabled slider's value moves it to 50,
  // halfway from 10 to 190, without touching the version or the change count.
  const uint64_t before = ui.version;
  ui.slider(slider, 100);
  EXPECT_EQ(slider.value, 50);
  EXPECT_EQ(changes.count, 0);
  EXPECT_EQ(ui.version, before);
}

TEST(ControlsValues, ScrollClampsAListedAreaWithoutHandlers) {
  Controls ui;
  Control area, unlisted;
  area.kind = unlisted.kind = ControlKind::ScrollArea;
  area.contentHeight = 500;
  area.contentWidth = 300;
  Changes changes;
  changes.watch(area);
  ui.begin(400, 400, uiFont());
  ui.add(area, {0, 0, 200, 100});
  ui.end();
  ui.scroll(area, 1000);
  // The furthest offset is the content less the area: 500 - 100 = 400 down, and 300 - 200 = 100
  // across for scrollX below.
  EXPECT_EQ(area.value, 400);
  ui.scroll(area, -3);
  EXPECT_EQ(area.value, 0);
  ui.scrollAcross(area, 1000);
  EXPECT_EQ(area.scrollX, 100);
  // A NaN offset is ignored, so the value stays at the 0 that the earlier call left.
  ui.scroll(area, std::nanf(""));
  EXPECT_EQ(area.value, 0);
  ui.scroll(unlisted, 10);
  EXPECT_EQ(unlisted.value, 0);
  // Scrolling stores its new offset without calling the control's change handler, unlike a slider
  // that gets a new value from a key.
  EXPECT_EQ(changes.count, 0);
}

// One focused control of a kind, keys in, value and activations out.
TEST(ControlsKeys, KeyTableForButtonsValuesAndScrollAreas) {
  // The defaults suit buttons and toggles, which name only their kind; the other setups fill the
  // members by position.
  struct Setup {
    ControlKind kind;
    float value = 0, min = 0, max = 1, step = 1;
    float contentWidth = 0, contentHeight = 0;
  };
  // The expected values describe the control after all of the row's events, and changes counts the
  // activations over the whole row.
  struct Row {
    const char* name;
    Setup setup;
    std::vector<Event> events;
    bool result;
    float value;  // kSkip: not checked
    int changes;
    float scrollX = 0;
    bool on = false;
    bool keyPressed = false;
  };
  // 0.3 lies between two steps of 0.25 on purpose: Right goes to 0.5, the next step, and not to
  // 0.55, while Left goes to 0.25.
  const Setup slider{ControlKind::Slider, 0.3f, 0, 1, 0.25f};
  const Setup button{ControlKind::Button};
  const Setup toggle{ControlKind::Toggle};
  // Shown 200 by 40, this area scrolls down by at most 1000 - 40 = 960, and PageDown moves it by
  // its height of 40. Its content is exactly as wide as the area, so Left has nothing to scroll
  // and is not taken.
  const Setup tall{ControlKind::ScrollArea, 0, 0, 0, 1, 200, 1000};
  // Here the content is wider but not taller, so End goes across, to 1000 - 200 = 800.
  const Setup wide{ControlKind::ScrollArea, 0, 0, 0, 1, 1000, 0};
  // Sliders and knobs act when a key goes down. Buttons and toggles wait for it to go up, and then
  // only after a matching down: a release alone is taken but activates nothing. A result of false
  // leaves the key to the owner.
  const Row rows[] = {
      {"slider Right to the next step", slider, {keyDown(Key::Right)}, true, 0.5f, 1},
      {"slider Left to the step below", slider, {keyDown(Key::Left)}, true, 0.25f, 1},
      {"slider Left from a step moves a whole step",
       {ControlKind::Slider, 0.25f, 0, 1, 0.25f},
       {keyDown(Key::Left)},
       true,
       0,
       1},
      {"within a ten-thousandth of a step counts as on it",
       {ControlKind::Slider, 0.99999f, 0, 1, 1},
       {keyDown(Key::Right)},
       true,
       1,
       1},
      {"knob Up", {ControlKind::Knob, 2, 0, 10, 2}, {keyDown(Key::Up)}, true, 4, 1},
      {"knob Down", {ControlKind::Knob, 2, 0, 10, 2}, {keyDown(Key::Down)}, true, 0, 1},
      {"Home at the minimum still activates",
       {ControlKind::Slider, 0, 0, 1, 0.1f},
       {keyDown(Key::Home)},
       true,
       0,
       1},
      {"End", slider, {keyDown(Key::End)}, true, 1, 1},
      {"step 0 is step 1", {ControlKind::Slider, 0, 0, 3, 0}, {keyDown(Key::Right)}, true, 1, 1},
      {"no range: keys are not taken",
       {ControlKind::Slider, 0, 1, 1, 1},
       {keyDown(Key::Right)},
       false,
       0,
       0},
      {"slider ignores Enter", slider, {keyDown(Key::Enter)}, false, 0.3f, 0},
      {"slider takes every key going up", slider, {keyUp(Key::Enter)}, true, 0.3f, 0},
      {"button Enter down holds the press",
       button,
       {keyDown(Key::Enter)},
       true,
       kSkip,
       0,
       0,
       false,
       true},
      {"button Enter down and up activates",
       button,
       {keyDown(Key::Enter), keyUp(Key::Enter)},
       true,
       kSkip,
       1},
      {"button Space up alone does not", button, {keyUp(Key::Space)}, true, kSkip, 0},
      {"button ignores arrows", button, {keyDown(Key::Left)}, false, kSkip, 0},
      {"toggle Space flips it",
       toggle,
       {keyDown(Key::Space), keyUp(Key::Space)},
       true,
       kSkip,
       1,
       0,
       true},
      {"Escape drops focus", button, {keyDown(Key::Escape), keyDown(Key::Enter)}, false, kSkip, 0},
      {"codes outside 1..15 are not keys",
       button,
       {keyDown(Key::None), keyDown(Key::B)},
       false,
       kSkip,
       0},
      {"area Down", tall, {keyDown(Key::Down)}, true, 40, 0},
      {"area Up at the top", tall, {keyDown(Key::Up)}, true, 0, 0},
      {"area PageDown by its height",
       tall,
       {keyDown(Key::PageDown), keyDown(Key::PageDown)},
       true,
       80,
       0},
      {"area End", tall, {keyDown(Key::End)}, true, 960, 0},
      {"area End then Home", tall, {keyDown(Key::End), keyDown(Key::Home)}, true, 0, 0},
      {"area Left when not wider", tall, {keyDown(Key::Left)}, false, 0, 0},
      {"wide area Right", wide, {keyDown(Key::Right)}, true, 0, 0, 40},
      {"wide area End goes across", wide, {keyDown(Key::End)}, true, 0, 0, 800},
      {"area ignores Enter", tall, {keyDown(Key::Enter)}, false, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Controls ui;
    Control c, other;
    c.kind = row.setup.kind;
    c.value = row.setup.value;
    c.min = row.setup.min;
    c.max = row.setup.max;
    c.step = row.setup.step;
    c.contentWidth = row.setup.contentWidth;
    c.contentHeight = row.setup.contentHeight;
    Changes changes;
    changes.watch(c);
    ui.begin(400, 400, uiFont());
    ui.add(c, {0, 0, 200, 40});
    ui.add(other, {0, 100, 200, 40});
    ui.end();
    // Keys go to the focused control, so this has to come before the events.
    ui.focus(&c);
    EXPECT_EQ(play(ui, row.events), row.result);
    // Button and toggle rows carry kSkip, as their outcome shows in changes, on and keyPressed
    // instead.
    if (!std::isnan(row.value)) {
      EXPECT_FLOAT_EQ(c.value, row.value);
    }
    EXPECT_EQ(changes.count, row.changes);
    EXPECT_EQ(c.scrollX, row.scrollX);
    EXPECT_EQ(c.on, row.on);
    // True at the end only for the row that leaves Enter held down; a release clears it again.
    EXPECT_EQ(ui.keyPressed, row.keyPressed);
  }
}

TEST(ControlsKeys, KeysMakeFocusVisibleAndTabCycles) {
  Controls ui;
  Control a, b, off, c;
  // Disabled and placed between b and c, so that going through the controls in order has to pass
  // over it.
  off.disabled = true;
  ui.begin(400, 400, uiFont());
  ui.add(a, {0, 0, 50, 40});
  ui.add(b, {60, 0, 50, 40});
  ui.add(off, {120, 0, 50, 40});
  ui.add(c, {180, 0, 50, 40});
  ui.end();

  // B is outside the key table, so it is refused and leaves the focus ring hidden, whereas the Tab
  // after it turns the ring on.
  EXPECT_FALSE(ui.key(Key::B, true, false, false));
  EXPECT_FALSE(ui.focusVisible);  // not a key of the table: nothing changes
  // With nothing focused, Tab starts at the first control.
  EXPECT_TRUE(ui.key(Key::Tab, true, false, false));
  EXPECT_TRUE(ui.focusVisible);
  EXPECT_EQ(ui.focused, &a);
  // The release is taken but must not move focus. Two more presses then lead from a to b to c; had
  // the release moved it as well, they would end on a.
  EXPECT_TRUE(ui.key(Key::Tab, false, false, false));
  ui.key(Key::Tab, true, false, false);
  ui.key(Key::Tab, true, false, false);  // skips the disabled one
  EXPECT_EQ(ui.focused, &c);
  ui.key(Key::Tab, true, false, false);  // wraps
  EXPECT_EQ(ui.focused, &a);
  // Shift-Tab from the first control wraps backwards to the last enabled one.
  ui.key(Key::Tab, true, true, false);
  EXPECT_EQ(ui.focused, &c);
  ui.focus(nullptr);
  ui.key(Key::Tab, true, true, false);  // Shift-Tab without focus takes the last
  EXPECT_EQ(ui.focused, &c);

  // Without an enabled control Tab is not taken; without focus other keys are not either.
  Controls none;
  // This set holds the disabled control alone, so there is nothing Tab could focus.
  none.begin(100, 100, uiFont());
  none.add(off, {0, 0, 10, 10});
  none.end();
  EXPECT_FALSE(none.key(Key::Tab, true, false, false));
  EXPECT_FALSE(none.key(Key::Enter, true, false, false));
}

TEST(ControlsKeys, ArrowNavigationKeepsArrowsForControlsThatUseThem) {
  Controls ui;
  ui.arrowNavigation = true;
  // The first three stand in one row and the fourth lies under the slider, which gives each arrow
  // pressed below at most one sensible target.
  Control left, slider, right, below;
  slider.kind = ControlKind::Slider;
  ui.begin(400, 400, uiFont());
  ui.add(left, {0, 0, 50, 40});
  ui.add(slider, {100, 0, 100, 40});
  ui.add(right, {250, 0, 50, 40});
  ui.add(below, {100, 100, 100, 40});
  ui.end();
  ui.focus(&left);
  EXPECT_TRUE(ui.key(Key::Right, true, false, false));
  EXPECT_EQ(ui.focused, &slider);
  // The control to the right would be the next target, but a slider uses this key for its value,
  // so focus stays and the value goes up one step from 0 to 1.
  EXPECT_TRUE(ui.key(Key::Right, true, false, false));  // the slider keeps Left and Right
  EXPECT_EQ(ui.focused, &slider);
  EXPECT_EQ(slider.value, 1);
  // The slider has no use for Down while arrows navigate, so the key moves focus instead of
  // changing the value.
  EXPECT_TRUE(ui.key(Key::Down, true, false, false));  // but not Up and Down
  EXPECT_EQ(ui.focused, &below);
  EXPECT_FALSE(ui.key(Key::Up, false, false, false));   // a navigation key going up
  // A direction without a target is reported as not taken, and focus stays where it is.
  EXPECT_FALSE(ui.key(Key::Down, true, false, false));  // nothing below
}

// A text field 200 wide (inset 10, size 16), focused; keys and text in, text and selection out.
TEST(ControlsText, EditTable) {
  // Six bytes short of the 4096 byte limit, so that six more just fit and seven do not.
  const std::string full(4090, 'x');
  // Already past the limit, as when the owner sets the text directly.
  const std::string over(5000, 'x');
  // Offsets are bytes, not characters. The caret is the end that moves and the anchor the end that
  // stays, so either may be the larger, and equal values mean no selection.
  struct Row {
    const char* name;
    std::string text;
    size_t caret, anchor;
    std::vector<Event> events;
    bool result;
    std::string after;
    size_t caretAfter, anchorAfter;
    int changes;
  };
  // Steps and deletions cover whole clusters: the accented letter at bytes 1 to 4 goes in one
  // Backspace, and the eight emoji bytes in one Delete. In Hebrew a letter takes two bytes and
  // Left moves forward, so 0 becomes 2. The limit refuses growth alone: 5000 - 3 + 1 = 4998 is
  // accepted, 5001 is not. A refused insertion is still taken, so result is true while text and
  // changes stay as they were.
  const Row rows[] = {
      {"Backspace at the start", "abc", 0, 0, {keyDown(Key::Backspace)}, true, "abc", 0, 0, 0},
      {"Delete at the end", "abc", 3, 3, {keyDown(Key::Delete)}, true, "abc", 3, 3, 0},
      {"Backspace deletes a selection",
       "abcdef",
       4,
       1,
       {keyDown(Key::Backspace)},
       true,
       "aef",
       1,
       1,
       1},
      {"Delete deletes a selection", "abcdef", 1, 4, {keyDown(Key::Delete)}, true, "aef", 1, 1, 1},
      {"Backspace takes a letter with its accent",
       "xe\xCC\x81",
       4,
       4,
       {keyDown(Key::Backspace)},
       true,
       "x",
       1,
       1,
       1},
      {"Delete takes a whole emoji cluster",
       "a\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"
       "b",
       1,
       1,
       {keyDown(Key::Delete)},
       true,
       "ab",
       1,
       1,
       1},
      {"Left steps over a combining mark",
       "e\xCC\x81x",
       3,
       3,
       {keyDown(Key::Left)},
       true,
       "e\xCC\x81x",
       0,
       0,
       0},
      {"Right steps over it",
       "e\xCC\x81x",
       0,
       0,
       {keyDown(Key::Right)},
       true,
       "e\xCC\x81x",
       3,
       3,
       0},
      {"Left in Hebrew moves forward",
       "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
       0,
       0,
       {keyDown(Key::Left)},
       true,
       "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
       2,
       2,
       0},
      {"Right in Hebrew moves backward",
       "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
       4,
       4,
       {keyDown(Key::Right)},
       true,
       "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
       2,
       2,
       0},
      {"Shift-Left twice then a letter",
       "abcd",
       4,
       4,
       {keyDown(Key::Left, true), keyDown(Key::Left, true), type("x")},
       true,
       "abx",
       3,
       3,
       1},
      {"Left collapses a selection to its start",
       "abcd",
       3,
       1,
       {keyDown(Key::Left)},
       true,
       "abcd",
       1,
       1,
       0},
      {"Right collapses it to its end", "abcd", 1, 3, {keyDown(Key::Right)}, true, "abcd", 3, 3, 0},
      {"Shift-Right grows it", "abcd", 1, 1, {keyDown(Key::Right, true)}, true, "abcd", 2, 1, 0},
      {"Shift-Left shrinks it", "abcd", 3, 1, {keyDown(Key::Left, true)}, true, "abcd", 2, 1, 0},
      {"Home", "abcd", 2, 2, {keyDown(Key::Home)}, true, "abcd", 0, 0, 0},
      {"Shift-End", "abcd", 2, 2, {keyDown(Key::End, true)}, true, "abcd", 4, 2, 0},
      {"Command-A selects all",
       "abcd",
       2,
       2,
       {keyDown(Key::A, false, true)},
       true,
       "abcd",
       4,
       0,
       0},
      {"A alone is the owner's", "abcd", 2, 2, {keyDown(Key::A)}, false, "abcd", 2, 2, 0},
      {"Enter is the owner's", "abcd", 2, 2, {keyDown(Key::Enter)}, false, "abcd", 2, 2, 0},
      {"Up is the owner's", "abcd", 2, 2, {keyDown(Key::Up)}, false, "abcd", 2, 2, 0},
      {"PageDown is the owner's", "abcd", 2, 2, {keyDown(Key::PageDown)}, false, "abcd", 2, 2, 0},
      {"any key going up is taken", "abcd", 2, 2, {keyUp(Key::Enter)}, true, "abcd", 2, 2, 0},
      {"4090 bytes and six more fit",
       full,
       4090,
       4090,
       {type("abcdef")},
       true,
       full + "abcdef",
       4096,
       4096,
       1},
      {"seven more are refused whole",
       full,
       4090,
       4090,
       {type("abcdefg")},
       true,
       full,
       4090,
       4090,
       0},
      {"a paste loses its control characters",
       "",
       0,
       0,
       {type("a\tb\nc\x7F")},
       true,
       "abc",
       3,
       3,
       1},
      {"typing into a selection replaces it", "abcd", 1, 3, {type("XYZ")}, true, "aXYZd", 4, 4, 1},
      {"nothing typed and nothing selected", "abcd", 1, 1, {type("")}, true, "abcd", 1, 1, 0},
      {"nothing typed deletes the selection", "abcd", 1, 3, {type("")}, true, "ad", 1, 1, 1},
      {"a caret beyond the owner's text is clamped",
       "ab",
       10,
       7,
       {type("c")},
       true,
       "abc",
       3,
       3,
       1},
      {"a caret inside a cluster moves back to its start",
       "e\xCC\x81",
       2,
       2,
       {type("x")},
       true,
       "xe\xCC\x81",
       1,
       1,
       1},
      // A field the owner filled past the limit can still shrink, and take same-size edits.
      {"past the limit, Backspace deletes",
       over,
       5000,
       5000,
       {keyDown(Key::Backspace)},
       true,
       std::string(4999, 'x'),
       4999,
       4999,
       1},
      {"past the limit, a shorter replacement",
       over,
       5000,
       4997,
       {type("y")},
       true,
       std::string(4997, 'x') + "y",
       4998,
       4998,
       1},
      {"past the limit, growth is refused",
       over,
       5000,
       5000,
       {type("y")},
       true,
       over,
       5000,
       5000,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Controls ui;
    Control field;
    field.kind = ControlKind::TextField;
    field.text = row.text;
    Changes changes;
    changes.watch(field);
    ui.begin(400, 400, uiFont());
    ui.add(field, {0, 0, 200, 40});
    ui.end();
    // Focus comes before the offsets, so that the row's caret and anchor are the ones the first
    // event meets.
    ui.focus(&field);
    field.caret = row.caret;  // as the owner may set them, unclamped
    field.anchor = row.anchor;
    EXPECT_EQ(play(ui, row.events), row.result);
    EXPECT_EQ(field.text, row.after);
    EXPECT_EQ(field.caret, row.caretAfter);
    EXPECT_EQ(field.anchor, row.anchorAfter);
    // Counts edits that altered the text. Moving the caret, deleting at either end and refused
    // text leave it at 0.
    EXPECT_EQ(changes.count, row.changes);
  }
}

TEST(ControlsText, TypingNeedsAFocusedEnabledTextField) {
  Controls ui;
  Control field, button;
  field.kind = ControlKind::TextField;
  ui.begin(400, 400, uiFont());
  ui.add(field, {0, 0, 200, 40});
  ui.add(button, {0, 50, 200, 40});
  ui.end();
  // With nothing focused, typing and composing are refused and the selection reads as empty.
  EXPECT_FALSE(ui.insert("a"));
  EXPECT_FALSE(ui.compose("a", 1));
  EXPECT_EQ(ui.selectedText(), "");
  ui.focus(&button);
  // Focus alone is not enough: a button has no text to receive the letter.
  EXPECT_FALSE(ui.insert("a"));
  ui.focus(&field);
  field.disabled = true;  // disabled after it took focus, before the next end
  // The disabled flag is checked when text arrives, not just when focus is given, so a field that
  // still holds focus refuses it.
  EXPECT_FALSE(ui.insert("a"));
  EXPECT_FALSE(ui.compose("a", 1));
  EXPECT_EQ(field.text, "");
}

TEST(ControlsText, CompositionShowsInPlaceOfTheSelection) {
  // The composition caret counts bytes within the composition, shownCaret bytes within the text as
  // displayed. Over the selection from 1 to 3, XY turns abcd into aXYd and its caret lands at 1 +
  // 1 = 2. An offset of 9 is cut to the size of 2, giving 4 + 2 = 6. In the control byte row the
  // offset applies after the filtering, so 1 lies behind the X. The last row would reach 4090 + 7
  // = 4097 bytes, one over the limit, so nothing of it is shown.
  struct Row {
    const char* name;
    std::string text;
    size_t caret, anchor;
    std::string composition;
    size_t compositionCaret;
    std::string shown;
    size_t shownCaret;
  } rows[] = {
      {"at a caret", "abcd", 2, 2, "\xC3\xBC", 2,
       "ab\xC3\xBC"
       "cd",
       4},
      {"over a selection", "abcd", 3, 1, "XY", 1, "aXYd", 2},
      {"its caret moves back to a cluster start", "abcd", 0, 0, "e\xCC\x81", 2,
       "e\xCC\x81"
       "abcd",
       0},
      {"its caret at most its size", "abcd", 4, 4, "XY", 9, "abcdXY", 6},
      {"control bytes dropped", "ab", 1, 1, "\tX\n", 1, "aXb", 2},
      {"too long for the field: empty", std::string(4090, 'x'), 0, 0, "1234567", 7,
       std::string(4090, 'x'), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Controls ui;
    Control field;
    field.kind = ControlKind::TextField;
    field.text = row.text;
    int changes = 0;
    field.onChange = [&] { ++changes; };
    ui.begin(400, 400, uiFont());
    ui.add(field, {0, 0, 200, 40});
    ui.end();
    ui.focus(&field);
    field.caret = row.caret;
    field.anchor = row.anchor;
    const uint64_t before = ui.version;
    // Holds for the row that is too long as well: the call is taken even though the composition
    // ends up empty.
    EXPECT_TRUE(ui.compose(row.composition, row.compositionCaret));
    EXPECT_EQ(ui.shown(field), row.shown);
    EXPECT_EQ(ui.shownCaret(field), row.shownCaret);
    // The version rises even though text and handlers are untouched, because what the field
    // displays may be different now.
    EXPECT_GT(ui.version, before);
    EXPECT_EQ(changes, 0);  // no handler while composing
    // A composition lives beside the text and does not alter it; the text changes when insert()
    // commits the result.
    EXPECT_EQ(field.text, row.text);
  }
}

TEST(ControlsText, CompositionEndsWithTypingEscapeOrTheLastFinger) {
  Controls ui;
  Control field;
  field.kind = ControlKind::TextField;
  field.text = "abcd";
  ui.begin(400, 400, uiFont());
  ui.add(field, {0, 0, 200, 40});
  ui.end();
  // Brings the field back to a focused state with a composition at byte 2, whatever the step
  // before did to focus or caret. The text itself is not restored, so later steps run on the
  // longer one.
  const auto start = [&] {
    ui.focus(&field);
    field.caret = field.anchor = 2;
    ui.compose("\xC3\xBC", 2);
  };

  start();
  // The committed letter takes the composition's place, so it appears once in the text and not
  // twice.
  ui.insert("\xC3\xBC");  // the committed text
  EXPECT_EQ(field.text,
            "ab\xC3\xBC"
            "cd");
  EXPECT_TRUE(ui.composition.empty());

  start();
  // One Escape ends the composition and drops focus together.
  EXPECT_TRUE(ui.key(Key::Escape, true, false, false));
  EXPECT_TRUE(ui.composition.empty());
  EXPECT_EQ(ui.focused, nullptr);

  // A finger released normally keeps the composition; the last one cancelled drops it.
  start();
  ui.pointer(PointerPhase::Press, 0, 300, 300, true);  // on nothing: focus goes
  start();
  ui.pointer(PointerPhase::Press, 0, 50, 20, true);
  // Composed again after the press, so that a composition is certain to exist when the finger
  // lifts.
  ui.compose("\xC3\xBC", 2);
  ui.pointer(PointerPhase::Release, 0, 50, 20, true);
  EXPECT_FALSE(ui.composition.empty());
  ui.pointer(PointerPhase::Press, 0, 50, 20, true);
  ui.pointer(PointerPhase::Cancel, 0, 50, 20, true);
  EXPECT_TRUE(ui.composition.empty());
  // Cancelling also clears the hover, which a lifted finger could otherwise leave on the field.
  EXPECT_EQ(ui.hovered, nullptr);
}

TEST(ControlsText, SelectedTextAndTheCaretBox) {
  Controls ui;
  Control field;
  field.kind = ControlKind::TextField;
  field.text = "caf\xC3\xA9 au lait";
  ui.begin(400, 400, uiFont());
  ui.add(field, {20, 30, 200, 40});
  ui.end();
  // Without a focused field there is no caret, and the empty rectangle says so.
  EXPECT_EQ(ui.caret(), Rect{});
  ui.focus(&field);
  ui.key(Key::A, true, false, true);
  EXPECT_EQ(ui.selectedText(), field.text);
  // A selection made backwards, with the caret before the anchor, still reads in text order: bytes
  // 1 to 3 are "af", ending just before the two-byte letter.
  field.anchor = 3;
  field.caret = 1;
  EXPECT_EQ(ui.selectedText(), "af");
  const Rect box = ui.caret();
  // The box is in the coordinates of the whole surface: the field's x, its inset of 10, and the
  // width of the one letter before the caret. Its y adds (40 - 24) / 2 = 8 to the field's top.
  EXPECT_FLOAT_EQ(box.x, 20 + 10 + measureText("c", uiFont(), 16));
  EXPECT_FLOAT_EQ(box.height, 24);  // 1.5 x the text size
  EXPECT_FLOAT_EQ(box.y, 30 + 8);
  EXPECT_FLOAT_EQ(box.width, 1.5f);
}

TEST(ControlsText, TheCaretStaysInViewWithinTheRightMargin) {
  Controls ui;
  Control field;
  field.kind = ControlKind::TextField;
  ui.begin(400, 400, uiFont());
  ui.add(field, {0, 0, 200, 40});  // room: 200 - 10 - 14 = 176
  ui.end();
  ui.focus(&field);
  // Guards against a loop that proves nothing: if the letters never outgrew the room, each
  // expected scroll would be 0.
  bool scrolled = false;
  for (int i = 0; i < 40; ++i) {
    ui.insert("m");
    const float x = ui.caretX(field);
    SCOPED_TRACE(x);
    // The field scrolls by just enough to hold the caret at the right margin: with the caret at
    // 200 the scroll is 24, and it appears at 176.
    EXPECT_FLOAT_EQ(field.textScroll, std::max(x - 176, 0.0f));
    scrolled = scrolled || field.textScroll > 0;
  }
  EXPECT_TRUE(scrolled);
  // Moving left within the shown part keeps the scroll; past its left end it follows.
  const float scroll = field.textScroll;
  // One letter back is still inside the shown stretch, so the text must not shift under the caret.
  ui.key(Key::Left, true, false, false);
  EXPECT_EQ(field.textScroll, scroll);
  // Home puts the caret left of the shown stretch, and the scroll follows it back to 0.
  ui.key(Key::Home, true, false, false);
  EXPECT_EQ(field.textScroll, 0);
  // Losing focus scrolls back.
  ui.key(Key::End, true, false, false);
  // Makes sure the field is scrolled again, so that the 0 after losing focus is a real change.
  EXPECT_GT(field.textScroll, 0);
  ui.focus(nullptr);
  EXPECT_EQ(field.textScroll, 0);
}

TEST(ControlsText, APressPlacesTheCaretAndADragSelects) {
  Controls ui;
  Control field;
  field.kind = ControlKind::TextField;
  field.text = "abcdef";
  ui.begin(400, 400, uiFont());
  ui.add(field, {0, 0, 300, 40});
  ui.end();
  // The boundary between c and d, measured with the field's font and size. The press lands half a
  // pixel past it, where the nearest boundary is byte 3.
  const float w = measureText("abc", uiFont(), 16);
  ui.pointer(PointerPhase::Press, 0, 10 + w + 0.5f, 20, false);
  EXPECT_EQ(field.caret, 3u);
  EXPECT_EQ(field.anchor, 3u);
  // Left of the text the caret stops at the first boundary. The anchor keeps the place of the
  // press, so bytes 0 to 3 are now selected.
  ui.pointer(PointerPhase::Move, 0, 0, 20, false);
  EXPECT_EQ(field.caret, 0u);
  EXPECT_EQ(field.anchor, 3u);
  // With the button still down the drag goes on beyond the field's right edge at 300, and the
  // caret stops at the end of the text.
  ui.pointer(PointerPhase::Move, 0, 1000, 20, false);
  EXPECT_EQ(field.caret, 6u);
}

}  // namespace
}  // namespace tarn::ui::test
