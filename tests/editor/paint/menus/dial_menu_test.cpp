// The dial menu: where each kind of row puts its text, which rows at the inner edges are drawn,
// hot rows by hover or by the keyboard, ticks, and the scroll bar.
#include <string>
#include <vector>

#include "tests/editor/paint/menus/menus_fixture.h"

namespace menus_test {
namespace {

using Item = editor::EditorController::HostMenuItem;

class DialMenu : public MenusTest {
 protected:
  // A menu at (100, 100), 200 wide, `height` high, its rows 22 high from the inner top, moved up
  // by `scroll`.
  void open(const std::vector<Item>& items, float height = 0, float scroll = 0) {
    Editor::DialMenu& menu = editor->dialMenu;
    menu.dial = 3;
    menu.rows.clear();
    menu.rows.reserve(items.size());
    menu.checkColumn = false;
    float y = 104 - scroll;
    for (const Item& item : items) {
      const float h = item.kind == 2 ? 9 : 22;
      Editor::DialMenuRow row;
      row.item = item;
      row.rect = {104, y, 192, h};
      row.control.label = item.label;
      menu.rows.push_back(std::move(row));
      y += h;
      menu.checkColumn = menu.checkColumn || item.kind == 1;
    }
    menu.contentHeight = y + scroll - 104;
    menu.box = {100, 100, 200, height > 0 ? height : menu.contentHeight + 8};
    menu.scroll = scroll;
    menu.highlighted = -1;
    editor->layout();
  }
  std::vector<Drawn> paint() { return draw(&Editor::drawDialMenu); }
  static Item entry(const char* label, int kind = 0, bool enabled = true, bool checked = false,
                    int depth = 0) {
    Item item;
    item.kind = kind;
    item.label = label;
    item.enabled = enabled;
    item.checked = checked;
    item.depth = depth;
    return item;
  }
  // The tick's first stroke for text starting at tx on the row whose middle is my.
  static Match tick(float tx, float my) { return lineAt({tx - 14, my}, {tx - 10.5f, my + 3.5f}); }
};

TEST_F(DialMenu, NothingWhileClosed) {
  editor->dialMenu.dial = -1;
  EXPECT_TRUE(paint().empty());
}

TEST_F(DialMenu, TextStartsAfterTheTickColumnAndTheDepth) {
  struct Case {
    bool check;  // the menu holds a check entry
    int depth;
    int kind;
    float tx;
  };
  for (const Case c : {Case{false, 0, 0, 114}, Case{true, 0, 0, 130}, Case{true, 0, 3, 114},
                       Case{false, 2, 0, 138}, Case{true, 1, 0, 142}, Case{true, 1, 3, 126}}) {
    std::vector<Item> items{entry("Row", c.kind, true, false, c.depth)};
    if (c.check) items.push_back(entry("Ticked", 1, true, true));
    open(items);
    paint();
    const Rect r = recordOf("Row");
    EXPECT_EQ(r.x, c.tx) << c.check << c.depth << c.kind;
    EXPECT_EQ(r.width, 296 - 10 - c.tx);
    if (c.kind == 3) {
      EXPECT_EQ(r.y, 107) << "a heading sits 3 lower";
    }
  }
}

TEST_F(DialMenu, RowsAtTheInnerEdgesAreDrawnOnlyWhenTheyReachIn) {
  // Inner rect: y 104 .. 104 + 92 = 196. A 22-high row.
  struct Case {
    float y;
    bool drawn;
  };
  for (const Case c : {Case{104 - 21, true}, Case{104 - 22, false}, Case{195, true},
                       Case{196, false}, Case{150, true}}) {
    open({entry("Row")}, 100);
    editor->dialMenu.rows[0].rect.y = c.y;
    editor->dialMenu.contentHeight = 50;
    paint();
    EXPECT_EQ(recordOf("Row").width > 0, c.drawn) << c.y;
  }
}

TEST_F(DialMenu, HotRowsByHoverOrByTheKeyboardAndNeverWhenDisabled) {
  open({entry("One"), entry("Two", 1, true, true), entry("Off", 1, false, true), entry("Head", 3)});
  const auto rowBox = [&](int i) {
    return boxAt(editor->dialMenu.rows[size_t(i)].rect, editor::kMenuRowHot);
  };
  struct Case {
    int hovered;   // row index, -1 none
    int keyboard;  // highlighted row, -1 none
    int lit;       // the row drawn hot, -1 none
  };
  for (const Case c : {Case{0, -1, 0}, Case{1, -1, 1}, Case{0, 1, 1}, Case{-1, 2, -1},
                       Case{-1, 3, -1}, Case{1, 0, 0}}) {
    editor->controls.hovered =
        c.hovered >= 0 ? &editor->dialMenu.rows[size_t(c.hovered)].control : nullptr;
    editor->dialMenu.highlighted = c.keyboard;
    const std::vector<Drawn> shapes = paint();
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(find(shapes, rowBox(i)) >= 0, i == c.lit)
          << c.hovered << c.keyboard << " row " << i;
    // The disabled check entry keeps its tick, faint.
    const Rect off = editor->dialMenu.rows[2].rect;
    const int t = find(shapes, tick(off.x + 26, off.y + 11));
    ASSERT_GE(t, 0);
    EXPECT_TRUE(sameColour(shapes[size_t(t)].fill, editor::kFaintText));
    EXPECT_TRUE(sameColour(inkIn(shapes, recordOf("Off")), editor::kFaintText));
    EXPECT_TRUE(sameColour(inkIn(shapes, recordOf("Head")), editor::kFaintText));
    const Rect two = editor->dialMenu.rows[1].rect;
    const int t2 = find(shapes, tick(two.x + 26, two.y + 11));
    ASSERT_GE(t2, 0);
    EXPECT_TRUE(sameColour(shapes[size_t(t2)].fill, c.lit == 1 ? editor::kText : editor::kDimText));
  }
  EXPECT_LT(find(paint(), tick(114 + 16, 104 + 11)), 0) << "an unchecked entry has no tick";
}

TEST_F(DialMenu, AScrollBarOnlyWhenTheRowsOverflowWithAThumbOfAtLeast12) {
  const auto thumb = [](const std::vector<Drawn>& shapes) {
    const int i = find(shapes, [](const Drawn& d) {
      return d.kind == ShapeKind::Line && d.a.x == 293 && sameColour(d.fill, editor::kPillEdgeHot);
    });
    return i >= 0 ? shapes[size_t(i)] : Drawn{};
  };
  std::vector<Item> items;
  for (int i = 0; i < 4; ++i) items.push_back(entry("Row"));
  open(items);
  EXPECT_EQ(count(paint(), [](const Drawn& d) { return d.kind == ShapeKind::Line; }), 0);

  std::vector<Item> many(500, entry("Row"));
  open(many, 308, 0);  // inner height 300 of 11,000
  Drawn t = thumb(paint());
  EXPECT_NEAR(t.a.y, 104 + 1.5f, 1e-3);
  EXPECT_NEAR(t.b.y - t.a.y, 12 - 3, 1e-3);
  open(many, 308, 11000 - 300);  // scrolled to the end
  t = thumb(paint());
  EXPECT_NEAR(t.b.y, 104 + 300 - 1.5f, 1e-2);

  open(std::vector<Item>(20, entry("Row")), 308, 70);  // 440 of content: thumb 300² / 440
  t = thumb(paint());
  const float q = 300.0f * 300 / 440;
  EXPECT_NEAR(t.a.y, 104 + (300 - q) * 70 / 140 + 1.5f, 1e-3);
  EXPECT_NEAR(t.b.y - t.a.y, q - 3, 1e-3);
}

}  // namespace
}  // namespace menus_test
