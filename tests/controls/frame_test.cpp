// The frame list: adding under parents, hit-testing, state bits, focus, the caret clock and what
// `end` reconciles.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "tests/controls/fixtures.h"

namespace tarn::ui::test {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Two overlapping buttons, a disabled button over an enabled one, a lone disabled one, a
// zero-width one, a scroll area with a child half in view and one wholly clipped away, and a
// control under a parent that is not listed.
struct HitScene {
  Controls ui;
  Control a, b, under, disabled, lone, zero, area, child, hidden, orphan, orphanParent;
  HitScene() {
    disabled.disabled = lone.disabled = true;
    area.kind = ControlKind::ScrollArea;
    area.contentHeight = 300;
    ui.begin(400, 300, uiFont());
    ui.add(a, {0, 0, 100, 40});
    ui.add(b, {50, 20, 100, 40});
    ui.add(under, {200, 0, 50, 50});
    ui.add(disabled, {200, 0, 50, 50});
    ui.add(lone, {350, 250, 40, 40});
    ui.add(zero, {300, 0, 0, 50});
    ui.add(area, {0, 100, 200, 100});
    ui.add(child, {0, 150, 100, 80}, &area);
    ui.add(hidden, {0, 250, 100, 40}, &area);
    ui.add(orphan, {0, 0, 400, 300}, &orphanParent);
    ui.end();
  }
};

TEST(ControlsFrame, HitTestsTopMostVisibleEnabledItem) {
  HitScene s;
  struct Row {
    float x, y;
    Control* picked;
    bool hit;
  } rows[] = {
      {0, 0, &s.a, true},         // left and top edges belong to the item
      {99.9f, 10, &s.a, true},    //
      {100, 10, nullptr, false},  // the right edge does not
      {10, 40, nullptr, false},   // nor the bottom edge
      {60, 30, &s.b, true},       // later items lie on top
      {210, 10, &s.under, true},  // a disabled item lets the press through
      {360, 260, nullptr, true},  // but counts for `hit`
      {300, 10, nullptr, false},  // zero width
      {10, 160, &s.child, true},  // the child's part inside the area
      {10, 199.9f, &s.child, true},
      {10, 200, nullptr, false},  // the child's part below the area is clipped away
      {10, 110, &s.area, true},
      {10, 260, nullptr, false},  // the hidden child never hits
      {kNaN, 10, nullptr, false},
      {kInf, kInf, nullptr, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "at " << row.x << ", " << row.y);
    EXPECT_EQ(s.ui.hitControl(row.x, row.y), row.picked);
    const Controls::Item* item = s.ui.pick(row.x, row.y);
    EXPECT_EQ(item ? item->control : nullptr, row.picked);
    EXPECT_EQ(s.ui.hit(row.x, row.y), row.hit);
  }
  // The control under an unlisted parent is not listed at all.
  EXPECT_EQ(s.ui.item(&s.orphan), nullptr);
  EXPECT_EQ(s.ui.state(s.orphan), Controls::kDisabled);
  // The child's clip is its parent's rect.
  ASSERT_NE(s.ui.item(&s.child), nullptr);
  EXPECT_EQ(s.ui.item(&s.child)->clip, (Rect{0, 100, 200, 100}));
}

TEST(ControlsFrame, AddShiftsChildrenByEveryAncestorsOffsetsAndClampsAreas) {
  Controls ui;
  Control outer, inner, leaf, again;
  outer.kind = inner.kind = ControlKind::ScrollArea;
  outer.contentHeight = 1000;
  outer.value = 30;
  inner.contentHeight = 100;
  inner.value = 500;  // beyond its overflow: clamped when added
  inner.contentWidth = 400;
  inner.scrollX = -7;  // negative: 0
  ui.begin(300, 300, uiFont());
  ui.add(outer, {0, 0, 200, 200});
  ui.add(inner, {0, 50, 100, 60}, &outer);
  ui.add(leaf, {10, 80, 20, 20}, &inner);
  ui.add(leaf, {0, 0, 5, 5});  // listed twice: lookups take the first item
  ui.add(again, {0, 0, 5, 5}, &leaf);
  ui.end();

  EXPECT_EQ(inner.value, 40);  // 100 - 60
  EXPECT_EQ(inner.scrollX, 0);
  EXPECT_EQ(ui.item(&inner)->rect, (Rect{0, 20, 100, 60}));
  // The leaf moves by both areas' offsets: 80 - 40 - 30.
  EXPECT_EQ(ui.item(&leaf)->rect, (Rect{10, 10, 20, 20}));
  EXPECT_EQ(ui.item(&leaf)->clip, (Rect{0, 20, 100, 60}));
  EXPECT_EQ(ui.items.size(), 5u);
  EXPECT_EQ(ui.item(&again)->parent, &leaf);
}

TEST(ControlsFrame, StateBits) {
  Controls ui;
  Control button, other, off;
  off.disabled = true;
  ui.begin(300, 100, uiFont());
  ui.add(button, {0, 0, 100, 40});
  ui.add(other, {100, 0, 100, 40});
  ui.add(off, {200, 0, 100, 40});
  ui.end();

  EXPECT_EQ(ui.state(button), 0u);
  EXPECT_EQ(ui.state(off), Controls::kDisabled);
  ui.hoverAt(10, 10);
  EXPECT_EQ(ui.state(button), Controls::kHovered);

  // A press focuses the button but shows no focus; the contact presses it while over it.
  ASSERT_TRUE(ui.pointer(PointerPhase::Press, 0, 10, 10, false));
  EXPECT_EQ(ui.focused, &button);
  EXPECT_EQ(ui.state(button), Controls::kHovered | Controls::kPressed);
  EXPECT_TRUE(ui.pressedDown(button));
  ui.pointer(PointerPhase::Move, 0, 150, 10, false);
  EXPECT_EQ(ui.state(button), 0u);
  EXPECT_EQ(ui.state(other), Controls::kHovered);
  ui.pointer(PointerPhase::Release, 0, 150, 10, false);

  // A key makes focus visible; Space holds the press.
  ui.key(Key::Space, true, false, false);
  EXPECT_EQ(ui.state(button), Controls::kFocused | Controls::kPressed);
  ui.key(Key::Space, false, false, false);
  EXPECT_EQ(ui.state(button), Controls::kFocused);

  // focusState moves visible focus and may hold a press; not onto a disabled control.
  ui.focusState(&other, true);
  EXPECT_EQ(ui.state(other), Controls::kHovered | Controls::kFocused | Controls::kPressed);
  ui.focusState(&off, false);
  EXPECT_EQ(ui.focused, nullptr);
  EXPECT_FALSE(ui.focusVisible);
}

TEST(ControlsFrame, FocusChangesEmptyCompositionAndResetTheLeftFieldsScroll) {
  Controls ui;
  Control field, button, unlisted, off;
  field.kind = ControlKind::TextField;
  field.text = "hello";
  off.disabled = true;
  ui.begin(300, 100, uiFont());
  ui.add(field, {0, 0, 100, 40});
  ui.add(button, {100, 0, 100, 40});
  ui.add(off, {200, 0, 100, 40});
  ui.end();

  ui.focus(&field);
  EXPECT_TRUE(ui.compose("x", 1));
  field.textScroll = 12;
  const uint64_t before = ui.version;
  ui.focus(&unlisted);  // nothing happens for an unlisted or disabled control
  ui.focus(&off);
  EXPECT_EQ(ui.focused, &field);
  EXPECT_EQ(ui.version, before);
  ui.blink = 1.2f;
  ui.focus(&field);  // the same control: only the clock restarts
  EXPECT_EQ(ui.blink, 0);
  EXPECT_EQ(ui.composition, "x");
  ui.focus(&button);
  EXPECT_EQ(ui.focused, &button);
  EXPECT_EQ(field.textScroll, 0);
  EXPECT_TRUE(ui.composition.empty());
  EXPECT_GT(ui.version, before);
  ui.focus(nullptr);
  EXPECT_EQ(ui.focused, nullptr);
}

TEST(ControlsFrame, TickAdvancesTheCaretClockOnlyForAFocusedTextField) {
  struct Row {
    const char* name;
    bool focusField;
    float dt;
    int ticks;
    uint64_t versions;  // growth of `version`
    float blink;
  } rows[] = {
      {"one second in eighths", true, 0.125f, 8, 2, 1.0f},
      {"wraps at two seconds", true, 0.5f, 5, 5, 0.5f},
      {"negative steps count as 0", true, -1, 3, 0, 0},
      {"infinite step", true, kInf, 1, 0, 0},
      {"NaN step", true, kNaN, 1, 0, 0},
      {"no text field focused", false, 0.3f, 4, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Controls ui;
    Control field, button;
    field.kind = ControlKind::TextField;
    ui.begin(200, 100, uiFont());
    ui.add(field, {0, 0, 100, 40});
    ui.add(button, {100, 0, 100, 40});
    ui.end();
    ui.focus(row.focusField ? &field : &button);
    const uint64_t before = ui.version;
    for (int i = 0; i < row.ticks; ++i) ui.tick(row.dt);
    EXPECT_EQ(ui.version - before, row.versions);
    EXPECT_NEAR(ui.blink, row.blink, 1e-5);
  }
}

TEST(ControlsFrame, EndDropsWhatLeftTheListOrWasDisabled) {
  Controls ui;
  Control field, button, list, item;
  field.kind = ControlKind::TextField;
  field.text = "abcdef";
  list.kind = ControlKind::ScrollArea;
  list.contentHeight = 500;
  const auto frame = [&](bool withField, bool withButton) {
    ui.begin(300, 300, uiFont());
    if (withField) ui.add(field, {0, 0, 100, 40});
    if (withButton) ui.add(button, {100, 0, 100, 40});
    ui.add(list, {0, 100, 200, 100});
    ui.add(item, {0, 100, 200, 40}, &list);
    ui.end();
  };
  frame(true, true);

  // The owner shortens the focused field's text: the next end clamps the caret.
  ui.focus(&field);
  field.caret = field.anchor = 6;
  field.text = "ab";
  frame(true, true);
  EXPECT_EQ(field.caret, 2u);
  EXPECT_EQ(field.anchor, 2u);

  // A focused control that leaves the list loses focus; its composition goes with it.
  ui.compose("z", 1);
  field.textScroll = 5;
  uint64_t before = ui.version;
  frame(false, true);
  EXPECT_EQ(ui.focused, nullptr);
  EXPECT_TRUE(ui.composition.empty());
  EXPECT_GT(ui.version, before);

  // A pressed control that is disabled loses its contact; with none left, hover goes too.
  ASSERT_TRUE(ui.pointer(PointerPhase::Press, 0, 150, 10, false));
  EXPECT_EQ(ui.hovered, &button);
  button.disabled = true;
  before = ui.version;
  frame(false, true);
  EXPECT_TRUE(ui.contacts.empty());
  EXPECT_EQ(ui.hovered, nullptr);
  EXPECT_GT(ui.version, before);
  button.disabled = false;

  // A hovered control that leaves the list stops being hovered, without a version change.
  ui.hoverAt(150, 10);
  EXPECT_EQ(ui.hovered, &button);
  before = ui.version;
  frame(false, false);
  EXPECT_EQ(ui.hovered, nullptr);
  EXPECT_EQ(ui.version, before);

  // A finger scrolling a list (its press no longer pressing) is dropped when the list leaves.
  frame(false, false);
  ASSERT_TRUE(ui.pointer(PointerPhase::Press, 1, 50, 150, true));
  ASSERT_TRUE(ui.pointer(PointerPhase::Move, 1, 50, 130, true));
  ASSERT_EQ(list.value, 20);
  ASSERT_EQ(ui.contact(1)->pressed, nullptr);
  ui.begin(300, 300, uiFont());
  ui.end();
  EXPECT_TRUE(ui.contacts.empty());
}

TEST(ControlsFrame, EndForgetsANavigationPathThroughAnUnlistedControl) {
  Controls ui;
  Control left, right;
  ui.begin(300, 100, uiFont());
  ui.add(left, {0, 0, 50, 40});
  ui.add(right, {100, 0, 50, 40});
  ui.end();
  ui.focus(&left);
  ASSERT_TRUE(ui.navigate(Arrow::Right));
  EXPECT_EQ(ui.navFrom, &left);
  EXPECT_EQ(ui.navTo, &right);

  // `left` leaves the list; a new control could take its address, and must not inherit the
  // way back.
  ui.begin(300, 100, uiFont());
  ui.add(right, {100, 0, 50, 40});
  ui.end();
  EXPECT_EQ(ui.navFrom, nullptr);
  EXPECT_EQ(ui.navTo, &right);
  ui.begin(300, 100, uiFont());
  ui.end();
  EXPECT_EQ(ui.navTo, nullptr);
}

// An owner may free the controls it listed (a list rebuilt under the pointer) before the next
// frame: `end` forgets them by address alone, never reading the freed control.
TEST(ControlsFrame, EndForgetsFreedControlsWithoutReadingThem) {
  Controls ui;
  auto row = std::make_unique<Control>();
  auto field = std::make_unique<Control>();
  field->kind = ControlKind::TextField;
  ui.begin(300, 100, uiFont());
  ui.add(*row, {0, 0, 100, 40});
  ui.add(*field, {0, 50, 100, 40});
  ui.end();
  ui.focus(field.get());
  ASSERT_TRUE(ui.pointer(PointerPhase::Press, 0, 10, 10, false));
  ASSERT_EQ(ui.hovered, row.get());
  row.reset();
  field.reset();
  ui.begin(300, 100, uiFont());
  ui.end();
  EXPECT_EQ(ui.hovered, nullptr);
  EXPECT_EQ(ui.focused, nullptr);
  EXPECT_TRUE(ui.contacts.empty());
}

TEST(ControlsFrame, BeginCopiesTheFontOnlyWhenItChanged) {
  Controls ui;
  BitmapFont font = uiFont();
  ui.begin(100, 100, font);
  EXPECT_EQ(ui.lastFont, &font);
  EXPECT_TRUE(ui.font.filtered);
  EXPECT_TRUE(ui.font.distanceField);  // range 6
  EXPECT_EQ(ui.font.source, font.source);

  // The same object, changed in place, is copied again.
  font.size = 20;
  font.glyphs['x'].advance += 1;
  ui.begin(100, 100, font);
  EXPECT_EQ(ui.font.size, 20);
  EXPECT_EQ(ui.font.glyphs['x'].advance, font.glyphs['x'].advance);

  // A plain font (no distance range) is drawn as a plain image.
  BitmapFont plain = font;
  plain.range = 0;
  ui.begin(100, 100, plain);
  EXPECT_EQ(ui.lastFont, &plain);
  EXPECT_FALSE(ui.font.distanceField);
}

}  // namespace
}  // namespace tarn::ui::test
