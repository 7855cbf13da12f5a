// Pointer contacts and the wheel, driven by event scripts: presses, drags, releases, touch
// scrolling with its thresholds and axis claims, scroll-bar drags, nested wheels.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/controls/fixtures.h"

namespace tarn::ui::test {
namespace {

// NaN marks the column because 0 is a real expectation in several rows. It never compares equal,
// even to itself, so it has to be tested with isnan before any comparison.
constexpr float kSkip = std::numeric_limits<float>::quiet_NaN();

// A button, a slider (0..100 step 1) and a knob (0..1 step 0.01) on top, and below them a list
// (a scroll area 200 high) holding a button and a slider.
struct PointerScene {
  // The list refers to controls by address, as the focus test shows by comparing with &s.button,
  // so a scene must stay where it was built.
  Controls ui;
  Control button, slider, knob, list, listButton, listSlider;
  Changes changes;

  // With the default content of 600 in a view 200 high, the list can scroll by at most 400.
  explicit PointerScene(bool multiTouch = false, float listContent = 600) {
    slider.kind = listSlider.kind = ControlKind::Slider;
    knob.kind = ControlKind::Knob;
    knob.max = 1;
    knob.step = 0.01f;
    list.kind = ControlKind::ScrollArea;
    list.contentHeight = listContent;
    // The list itself is not watched, so scrolling it leaves the change count alone: the 6 px
    // touch row expects an offset of 6 and 0 changes.
    for (Control* c : {&button, &slider, &knob, &listButton, &listSlider}) changes.watch(*c);
    ui.multiTouch = multiTouch;
    ui.begin(400, 400, uiFont());
    ui.add(button, {10, 10, 100, 40});
    ui.add(slider, {10, 60, 200, 30});
    ui.add(knob, {250, 10, 60, 60});
    ui.add(list, {0, 100, 300, 200});
    // Children are placed in the same coordinates as the list, not relative to it: a press at (50,
    // 130) hits this button at y 110 to 150. The parent goes in first.
    ui.add(listButton, {10, 110, 200, 40}, &list);
    ui.add(listSlider, {10, 160, 200, 40}, &list);
    ui.end();
  }
};

// Each row plays one script on a new scene, then checks the last result, one control's state and
// value, the change count and the list's offset. Two drags give the scales. The knob moves 0.1 for
// 16 px, so 160 px cover its range. The list slider at x 140 expects 67, not the 65 that 130 of
// 200 px would give, because its track stops short of the rect's edges.
TEST(ControlsPointer, ContactTable) {
  using S = PointerScene;
  struct Row {
    const char* name;
    std::vector<Event> events;
    bool result;          // of the last event
    // A pointer to member, since the scene does not exist yet when the table is built.
    Control S::*control;  // whose state and value are checked
    // Compared as a whole, so 0 also means not hovered. A held control loses both bits while the
    // pointer is outside it: the slider dragged to x 399 shows 0 and still follows to 100.
    uint32_t state;
    float value;     // kSkip: not checked
    // Counts all watched controls, not just the one named in the row. A button adds one on a
    // release over it, a slider only when its value moves: pressing at its left edge keeps 0 and
    // adds none.
    int changes;     // onChange calls in all
    // Checked in every row, so a row that leaves it out asserts that the list did not scroll. A
    // touch scroll counts from the press, without subtracting the threshold: 130 to 124 gives 6.
    float list = 0;  // the list's offset
    bool multiTouch = false;
    // The shortest-thumb row uses 100000, where a proportional thumb would be 0.4 px. Its 88 px
    // drag must give 49900, half of the 99800 overflow, so the travel is 176 px and the thumb 24.
    float listContent = 600;
  };
  // The thumb is 200 * 200 / 600 = 66.67 px high, and dragging it over the remaining 133.33 px
  // must scroll the full 600 - 200 = 400.
  const float bar = 133.33333f;  // track minus thumb of the list's vertical bar: 200 - 200²/600
  const Row rows[] = {
      {"click", {press(20, 20), release(20, 20)}, true, &S::button, Controls::kHovered, kSkip, 1},
      {"off the pressed button", {press(20, 20), drag(350, 350)}, true, &S::button, 0, kSkip, 0},
      {"leave and come back",
       {press(20, 20), drag(350, 350), drag(20, 20), release(20, 20)},
       true,
       &S::button,
       Controls::kHovered,
       kSkip,
       1},
      {"release elsewhere", {press(20, 20), release(350, 350)}, true, &S::button, 0, kSkip, 0},
      {"same id twice",
       {press(20, 20), press(20, 20)},
       false,
       &S::button,
       Controls::kHovered | Controls::kPressed,
       kSkip,
       0},
      {"mouse press while a contact is down",
       {press(20, 20), press(110, 75, 1)},
       false,
       &S::slider,
       0,
       0,
       0},
      {"second finger without multi-touch",
       {press(20, 20, 0, true), press(110, 75, 1, true)},
       false,
       &S::slider,
       0,
       0,
       0},
      {"second finger with multi-touch",
       {press(20, 20, 0, true), press(110, 75, 1, true)},
       true,
       &S::slider,
       Controls::kHovered | Controls::kPressed,
       50,
       1,
       0,
       true},
      {"second finger on the pressed control",
       {press(20, 20, 0, true), press(30, 30, 1, true)},
       false,
       &S::button,
       Controls::kHovered | Controls::kPressed,
       kSkip,
       0,
       0,
       true},
      {"slider press at its left edge",
       {press(10, 75)},
       true,
       &S::slider,
       Controls::kHovered | Controls::kPressed,
       0,
       0},
      {"slider jumps to the press",
       {press(110, 75)},
       true,
       &S::slider,
       Controls::kHovered | Controls::kPressed,
       50,
       1},
      {"slider past its track",
       {press(205, 75)},
       true,
       &S::slider,
       Controls::kHovered | Controls::kPressed,
       100,
       1},
      {"slider follows beyond its rect",
       {press(110, 75), drag(399, 75)},
       true,
       &S::slider,
       0,
       100,
       2},
      {"knob press changes nothing",
       {press(280, 40)},
       true,
       &S::knob,
       Controls::kHovered | Controls::kPressed,
       0,
       0},
      {"knob up 16 px adds a tenth",
       {press(280, 40), drag(280, 24)},
       true,
       &S::knob,
       Controls::kHovered | Controls::kPressed,
       0.1f,
       1},
      {"knob down from its minimum", {press(280, 40), drag(280, 80)}, true, &S::knob, 0, 0, 0},
      {"knob travel is the whole range",
       {press(280, 40), drag(280, -120)},
       true,
       &S::knob,
       0,
       1,
       1},
      {"touch: 6 px scrolls the list",
       {press(50, 130, 0, true), drag(50, 124, 0, true), release(50, 124, 0, true)},
       true,
       &S::listButton,
       Controls::kHovered,
       kSkip,
       0,
       6},
      {"touch: 5 px still presses",
       {press(50, 130, 0, true), drag(50, 125, 0, true), release(50, 125, 0, true)},
       true,
       &S::listButton,
       Controls::kHovered,
       kSkip,
       1,
       0},
      {"touch: back within 5 px changes nothing more",
       {press(50, 130, 0, true), drag(50, 110, 0, true), drag(50, 128, 0, true)},
       true,
       &S::listButton,
       Controls::kHovered,
       kSkip,
       0,
       20},
      {"touch: a sideways slider drag keeps the slider",
       {press(110, 180, 0, true), drag(140, 183, 0, true), drag(140, 250, 0, true)},
       true,
       &S::listSlider,
       0,
       67,
       2,
       0},
      {"touch: an upward drag on a slider scrolls",
       {press(110, 180, 0, true), drag(112, 160, 0, true)},
       true,
       &S::listSlider,
       Controls::kHovered,
       50,
       1,
       20},
      {"mouse: dragging an area's content",
       {press(250, 250), drag(250, 200)},
       true,
       &S::list,
       Controls::kHovered,
       kSkip,
       0,
       50},
      {"vertical bar: the track moves the whole overflow",
       {press(295, 110), drag(295, 110 + bar)},
       true,
       &S::list,
       Controls::kHovered,
       kSkip,
       0,
       400},
      {"vertical bar: a shortest thumb",
       {press(295, 110), drag(295, 110 + 88)},
       true,
       &S::list,
       Controls::kHovered,
       kSkip,
       0,
       49900,
       false,
       100000},
      {"press on empty space", {press(350, 350)}, false, &S::button, 0, kSkip, 0},
      {"cancel of the last contact",
       {press(20, 20), cancelAt(20, 20)},
       true,
       &S::button,
       0,
       kSkip,
       0},
      {"cancel of an unknown contact",
       {press(20, 20), cancelAt(20, 20, 3)},
       false,
       &S::button,
       Controls::kHovered | Controls::kPressed,
       kSkip,
       0},
      {"release of an unknown contact", {release(20, 20, 4)}, false, &S::button, 0, kSkip, 0},
      {"hover", {hover(20, 20)}, true, &S::button, Controls::kHovered, kSkip, 0},
      {"hover over nothing", {hover(20, 20), hover(350, 350)}, false, &S::button, 0, kSkip, 0},
      {"the pointer leaves the view",
       {hover(20, 20), drag(-1, -1, -1)},
       false,
       &S::button,
       0,
       kSkip,
       0},
      {"hover while another contact is down",
       {press(20, 20, 0, true), drag(110, 75, 1)},
       false,
       &S::slider,
       0,
       0,
       0},
      {"NaN coordinates",
       {press(20, 20), release(std::nanf(""), 20)},
       false,
       &S::button,
       Controls::kHovered | Controls::kPressed,
       kSkip,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh scene per row keeps contacts, focus and offsets from leaking into the next one.
    PointerScene s(row.multiTouch, row.listContent);
    EXPECT_EQ(play(s.ui, row.events), row.result);
    const Control& c = s.*row.control;
    EXPECT_EQ(s.ui.state(c), row.state);
    if (!std::isnan(row.value)) {
      EXPECT_FLOAT_EQ(c.value, row.value);
    }
    EXPECT_EQ(s.changes.count, row.changes);
    // The tolerance absorbs the rounding of bar and of the division by the track length.
    EXPECT_NEAR(s.list.value, row.list, 1e-2);
  }
}

TEST(ControlsPointer, PressFocusesWithoutShowingFocus) {
  PointerScene s;
  // Starts as true so that the check below proves the press cleared it.
  s.ui.focusVisible = true;
  ASSERT_TRUE(s.ui.pointer(PointerPhase::Press, 0, 20, 20, false));
  EXPECT_EQ(s.ui.focused, &s.button);
  EXPECT_FALSE(s.ui.focusVisible);
  // The contact has to end first. A press with an id that is still down is refused, so the next
  // press would return false without ever testing empty space.
  s.ui.pointer(PointerPhase::Release, 0, 20, 20, false);
  EXPECT_FALSE(s.ui.pointer(PointerPhase::Press, 0, 350, 350, false));
  // A press that hits nothing returns false but still takes the focus away.
  EXPECT_EQ(s.ui.focused, nullptr);
}

TEST(ControlsPointer, OnPressSeesThePressAndEveryDragButNotTheRelease) {
  PointerScene s;
  std::vector<std::pair<Point, bool>> seen;
  s.button.onPress = [&](Point p, bool pressed) { seen.push_back({p, pressed}); };
  play(s.ui, {press(20, 20), drag(25, 22), drag(30, 40), release(30, 40)});
  // Four events give three calls. This is an ASSERT because the lines below index into the vector.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (std::pair<Point, bool>{{20, 20}, true}));
  // The flag is true for the press and false for this drag, although (30, 40) is still inside the
  // button, so it does not tell whether the pointer is over the control.
  EXPECT_EQ(seen[2], (std::pair<Point, bool>{{30, 40}, false}));
}

// Handlers may rebuild or cancel the list; the contact is looked up again after each one.
TEST(ControlsPointer, HandlersThatCancelOrRebuildTheListEndTheGesture) {
  {
    PointerScene s;
    // Runs inside the press, after the slider has jumped to 50, and removes the contact that the
    // press is still handling. The press must still report true.
    s.slider.onChange = [&] { s.ui.cancel(); };
    EXPECT_TRUE(s.ui.pointer(PointerPhase::Press, 0, 110, 75, false));
    EXPECT_TRUE(s.ui.contacts.empty());
    s.ui.pointer(PointerPhase::Move, 0, 150, 75, false);  // a plain hover now: no drag
    // A live drag to x 150 would have raised the value well above 50.
    EXPECT_EQ(s.slider.value, 50);
  }
  {
    PointerScene s;
    // Held by pointer so that the test can free it while the scene lives on.
    auto knob = std::make_unique<Control>();
    knob->kind = ControlKind::Knob;
    knob->max = 1;
    knob->step = 0.01f;
    int changes = 0;
    knob->onChange = [&] {
      ++changes;
      // An empty list replaces the one holding the knob while the knob's own handler is running.
      // Freeing the knob here would destroy the running handler, so that waits until the move has
      // returned.
      s.ui.begin(400, 400, uiFont());  // the knob goes; the owner frees it after this end
      s.ui.end();
    };
    s.ui.begin(400, 400, uiFont());
    s.ui.add(*knob, {0, 0, 100, 100});
    s.ui.end();
    EXPECT_TRUE(s.ui.pointer(PointerPhase::Press, 0, 50, 50, false));
    // 20 px up is enough to change the value and run the handler. The move counts as handled even
    // though its control has left the list.
    EXPECT_TRUE(s.ui.pointer(PointerPhase::Move, 0, 50, 30, false));
    EXPECT_TRUE(s.ui.contacts.empty());
    // Freed before the release, so a contact that still pointed at the knob would show up as a use
    // after free under a sanitizer.
    knob.reset();
    EXPECT_FALSE(s.ui.pointer(PointerPhase::Release, 0, 50, 30, false));
    EXPECT_EQ(changes, 1);
  }
  {
    // A button's handler that clears itself while it runs.
    PointerScene s;
    int runs = 0;
    s.button.onChange = [&] {
      ++runs;
      // Assigning null destroys the stored callable, so this stays the last statement and the
      // count is raised before it.
      s.button.onChange = nullptr;
    };
    // The second click finds no handler and must pass quietly, leaving the count at 1.
    play(s.ui, {press(20, 20), release(20, 20), press(20, 20), release(20, 20)});
    EXPECT_EQ(runs, 1);
  }
}

// A wheel step goes to the innermost enabled area that can still move. The limits are content
// minus view: 300 for outer, 50 for inner, 600 for across. Two steps of 30 take inner to 50, and
// the 10 left over is dropped, not handed to outer; only the third step moves outer.
TEST(ControlsPointer, NestedWheels) {
  struct Row {
    const char* name;
    std::vector<Event> events;
    bool result;
    float outer, inner, across;
    bool innerDisabled = false;
  };
  const Row rows[] = {
      {"the inner area first", {wheel(100, 100, 30)}, true, 0, 30, 0},
      {"the inner area to its limit", {wheel(100, 100, 30), wheel(100, 100, 30)}, true, 0, 50, 0},
      {"at its limit the outer one moves",
       {wheel(100, 100, 30), wheel(100, 100, 30), wheel(100, 100, 30)},
       true,
       30,
       50,
       0},
      {"outside the inner area", {wheel(10, 10, 30)}, true, 30, 0, 0},
      {"both at 0", {wheel(100, 100, -30)}, false, 0, 0, 0},
      {"a disabled inner area passes it on", {wheel(100, 100, 30)}, true, 30, 0, 0, true},
      {"an area only wider than its view moves across", {wheel(100, 375, 100)}, true, 0, 0, 100},
      {"across to its limit", {wheel(100, 375, 5000)}, true, 0, 0, 600},
      {"over nothing", {wheel(350, 350, 30)}, false, 0, 0, 0},
      {"NaN delta", {wheel(100, 100, std::nanf(""))}, false, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Controls ui;
    Control outer, inner, across;
    outer.kind = inner.kind = across.kind = ControlKind::ScrollArea;
    outer.contentHeight = 600;
    inner.contentHeight = 150;
    inner.disabled = row.innerDisabled;
    // Only the width overflows here, which is what turns a wheel delta into sideways movement.
    across.contentWidth = 900;
    ui.begin(400, 400, uiFont());
    ui.add(outer, {0, 0, 300, 300});
    // The parent link lets the wheel pass from inner to outer; the point (100, 100) lies in both.
    ui.add(inner, {50, 50, 200, 100}, &outer);
    ui.add(across, {0, 350, 300, 50});
    ui.end();
    // Read after end, so building the list does not count as a change.
    const uint64_t before = ui.version;
    EXPECT_EQ(play(ui, row.events), row.result);
    EXPECT_EQ(outer.value, row.outer);
    EXPECT_EQ(inner.value, row.inner);
    EXPECT_EQ(across.scrollX, row.across);
    // The version must rise exactly when something scrolled. The sum can stand for that because
    // offsets start at 0, are never negative and no row scrolls back to 0.
    EXPECT_EQ(ui.version > before, row.outer + row.inner + row.across > 0);
  }
}

}  // namespace
}  // namespace tarn::ui::test
