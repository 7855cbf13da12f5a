// The preset menu: its width and columns by the user list, the scrolled user column with its
// icons and scroll bar, a list that shrank under the open menu, the keyboard highlight against
// hover, the loaded rows and the delete question.
#include <string>
#include <vector>

#include "sound/factory_presets.h"
#include "tests/editor/paint/menus/menus_fixture.h"

namespace menus_test {
namespace {

// The tests read what one paint leaves behind: find gives a shape's place in the paint order,
// negative when there is none, and recordOf gives a label's box, with a negative width when the
// text was not drawn. After changing the editor a test must paint again before it looks.
class PresetMenu : public MenusTest {
 protected:
  // The names must be in the controller before readUserPresets takes them from it, and layout
  // comes last so that it sees the new names and the scroll together. The scroll may lie past the
  // last full page: 20 presets at scroll 9 are shown from 4.
  void withPresets(int n, int scroll = 0) {
    controller.userPresets.clear();
    for (int i = 0; i < n; ++i) controller.userPresets.push_back("Preset " + std::to_string(i));
    // The rows are made again: nothing may stay hovered on the old ones.
    editor->controls.hovered = nullptr;
    editor->readUserPresets();
    editor->firstPresetRow = scroll;
    editor->presetMenuOpen = true;
    editor->layout();
  }
  std::vector<Drawn> paint() { return draw(&Editor::drawPresetMenu); }
  // The pencil's first stroke and the bin's lid on row j of the shown user rows, for the icons'
  // right end rx.
  static Match pencil(float rx, int j) {
    // User rows start at 74, one 22-high row below the heading at 52, and 11 more reaches the
    // row's middle. The stroke runs 5.6568 left and as far down, which is 8 long at 45 degrees.
    const float y = 74 + 22 * float(j) + 11;
    return lineAt({rx - 32 + 4.73136f, y - 2.46864f}, {rx - 32 - 0.92544f, y + 3.18816f});
  }
  static Match lid(float rx, int j) {
    const float y = 74 + 22 * float(j) + 11;
    return lineAt({rx - 10 - 4.4f, y - 3.2f}, {rx - 10 + 4.4f, y - 3.2f});
  }
};

TEST_F(PresetMenu, ItsWidthColumnsAndScrollFollowTheUserList) {
  struct Case {
    int presets, scroll;
    int shown;        // user rows drawn
    int firstShown;   // the list index of the first
    float thumbFrom;  // the thumb's top and bottom (0: no scroll bar)
    float thumbTo;
  };
  // The scroll bar's track: sixteen rows span 74 to 426, and 2 off each end leaves 348, from 76 to
  // 424.
  const float h16 = 22 * 16 - 4;
  // With 20 presets the thumb is 348 * 16 / 20 = 278.4 long and at scroll 4 starts 348 * 4 / 20 =
  // 69.6 down the track; its line is then drawn 1.5 inside both ends. Scroll 9 expects the same
  // picture, since 20 - 16 = 4 is the last start that fills the page. The pair 16 and 17 marks
  // where the bar appears.
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0},
      {1, 0, 1, 0, 0, 0},
      {16, 0, 16, 0, 0, 0},
      {17, 0, 16, 0, 76 + 1.5f, 76 + h16 * 16 / 17 - 1.5f},
      {20, 4, 16, 4, 76 + h16 * 4 / 20 + 1.5f, 76 + h16 * 4 / 20 + h16 * 16 / 20 - 1.5f},
      {20, 9, 16, 4, 76 + h16 * 4 / 20 + 1.5f, 76 + h16 * 4 / 20 + h16 * 16 / 20 - 1.5f},
      {10000, 5000, 16, 5000, 76 + h16 / 2 + 1.5f, 76 + h16 / 2 + h16 * 16 / 10000 - 1.5f},
  };
  for (const Case& c : cases) {
    withPresets(c.presets, c.scroll);
    const std::vector<Drawn> shapes = paint();
    const bool user = c.presets > 0;
    // Either box keeps its middle at 353, so the third column's 180 goes half to each side: 173 -
    // 90 = 83.
    const float w = user ? 540 : 360, x0 = user ? 83 : 173;
    const std::string what = std::to_string(c.presets) + " presets";
    EXPECT_GE(find(shapes, boxAt({x0, 48, w, 413},
                                 editor::withAlpha(editor::kMenuBack, editor::kPresetMenuFill))),
              0)
        << what;
    EXPECT_GE(find(shapes, lineAt({x0 + 10, 430.5f}, {x0 + w - 10, 430.5f}, editor::kPillEdge)), 0);
    EXPECT_GE(find(shapes, lineAt({x0 + 180, 58}, {x0 + 180, 430.5f}, editor::kPillEdge)), 0);
    EXPECT_EQ(find(shapes, lineAt({x0 + 360, 58}, {x0 + 360, 430.5f})) >= 0, user) << what;
    EXPECT_EQ(recordOf("Your presets").width > 0, user) << what;
    if (user) {
      EXPECT_TRUE(same(recordOf("Your presets"), {457, 52, 152, 22}));
    }

    // The factory rows, numbered, and Save As and Import under them.
    EXPECT_TRUE(same(recordOf("01 - Init"), {x0 + 14, 52, 172, 22})) << what;
    // A factory column holds 17 rows, so the 34th preset is row 16 of the second, at 404, level
    // with the sixteenth user row.
    EXPECT_TRUE(same(recordOf(std::string("34 - ") + formant::presets::kPresets[33].name),
                     {x0 + 194, 52 + 22 * 16, 172, 22}));
    EXPECT_TRUE(same(recordOf("Save As\xE2\x80\xA6"), {x0 + 14, 435, 172, 22}));
    EXPECT_TRUE(same(recordOf("Import\xE2\x80\xA6"), {x0 + 194, 435, 172, 22}));

    int rows = 0;
    for (int j = 0; j < 16; ++j) {
      const Rect r = recordOf("Preset " + std::to_string(c.firstShown + j));
      // A name that was not drawn is skipped, not failed here; the count after the loop decides
      // whether enough rows were shown.
      if (r.width < 0) continue;
      ++rows;
      EXPECT_TRUE(same(r, {457, 74 + 22 * float(j), 172, 22})) << what << " row " << j;
    }
    EXPECT_EQ(rows, c.shown) << what;
    // The total catches what the loop cannot, such as a row drawn before the first expected one:
    // 20 presets give 34 + 2 + 1 + 16 = 53 texts.
    EXPECT_EQ(texts().size(), size_t(34 + 2 + (user ? 1 : 0) + c.shown)) << what;

    // The thumb lies on its track at the same x, so only the colour tells the two lines apart.
    const int thumb = find(shapes, [](const Drawn& d) {
      return d.kind == ShapeKind::Line && d.a.x == 614 && sameColour(d.fill, editor::kPillEdgeHot);
    });
    EXPECT_EQ(thumb >= 0, c.thumbTo > 0) << what;
    if (thumb >= 0) {
      EXPECT_NEAR(shapes[size_t(thumb)].a.y, c.thumbFrom, 1e-3) << what;
      EXPECT_NEAR(shapes[size_t(thumb)].b.y, c.thumbTo, 1e-3) << what;
      EXPECT_GE(find(shapes, lineAt({614, 76}, {614, 76 + h16}, editor::kPill)), 0);
    }
  }
}

TEST_F(PresetMenu, HoveredUserRowsShowIconsAClearOfTheScrollBar) {
  for (const int n : {5, 20}) {
    withPresets(n, 0);
    // Above sixteen presets the scroll bar takes 8 from the rows' right, and the icons move left
    // with the edge: rx is 618 without it and 610 with it.
    const float k = n > 16 ? 8 : 0, rx = 618 - k;
    hover(editor->presetRowButtons[2]);
    std::vector<Drawn> shapes = paint();
    EXPECT_GE(find(shapes, boxAt({447, 74 + 44, 172 - k, 22}, editor::kMenuRowHot)), 0) << n;
    EXPECT_GE(find(shapes, pencil(rx, 2)), 0) << n;
    EXPECT_GE(find(shapes, lid(rx, 2)), 0) << n;
    EXPECT_LT(find(shapes, pencil(rx, 1)), 0) << "only the hovered row";

    // Hovering an icon lights it; the bin in kPink.
    hover(editor->deleteButtons[2]);
    shapes = paint();
    EXPECT_GE(find(shapes,
                   boxAt({rx - 20, 74 + 44 + 1, 20, 20}, editor::withAlpha(editor::kPink, 0.18f))),
              0);
    // The hovered control is now the bin's button, not the row's, and the row must still keep its
    // icons.
    const int bin = find(shapes, lid(rx, 2));
    ASSERT_GE(bin, 0);
    EXPECT_TRUE(sameColour(shapes[size_t(bin)].fill, editor::kPink));
    hover(editor->renameButtons[2]);
    shapes = paint();
    EXPECT_GE(find(shapes, boxAt({rx - 42, 74 + 44 + 1, 20, 20},
                                 editor::withAlpha(editor::kButtonHot, 0.8f))),
              0);
  }
}

TEST_F(PresetMenu, AListThatShrankUnderTheOpenMenuShowsWhatIsLeft) {
  // 24 is the last start for 40 presets, so after the cut to ten it points well past the end. The
  // paint has to bring it back to 0 itself, as layout is not there to do it.
  withPresets(40, 24);
  // The folder lost presets; no new layout has run yet.
  editor->presetNames.resize(10);
  const std::vector<Drawn> shapes = paint();
  for (int j = 0; j < 10; ++j)
    EXPECT_TRUE(same(recordOf("Preset " + std::to_string(j)), {457, 74 + 22 * float(j), 172, 22}))
        << j;
  EXPECT_EQ(texts().size(), size_t(34 + 2 + 1 + 10));
  EXPECT_EQ(count(shapes, [](const Drawn& d) { return d.kind == ShapeKind::Line && d.a.x == 614; }),
            0)
      << "no scroll bar for ten rows";

  // With no names left even the heading goes, again without a layout.
  editor->presetNames.clear();
  paint();
  EXPECT_LT(recordOf("Your presets").width, 0);
}

TEST_F(PresetMenu, TheKeyboardHighlightBeatsHoverAndHidesIcons) {
  withPresets(6, 0);
  hover(editor->presetRowButtons[1]);
  // The highlight counts through the whole menu: 0 to 33 are the factory presets, user presets
  // follow from 34, and -1 is none.
  editor->presetHighlight = 34 + 3;  // user preset 3
  std::vector<Drawn> shapes = paint();
  EXPECT_GE(find(shapes, boxAt({447, 74 + 66, 172, 22}, editor::kMenuRowHot)), 0);
  EXPECT_LT(find(shapes, boxAt({447, 74 + 22, 172, 22})), 0) << "the hovered row stays dark";
  EXPECT_EQ(count(shapes, anyLine()) - 3, 0) << "no icons: only the separator and two rules";

  // The delete question's row keeps its icons (and its bin lit) under a highlight.
  editor->deletingPreset = 4;
  // Three rows now compete: the highlight is on 3, the question on 4 and the pointer on 1. Only
  // the question's row may show icons.
  editor->layout();
  hover(editor->presetRowButtons[1]);
  shapes = paint();
  EXPECT_GE(find(shapes, pencil(618, 4)), 0);
  const int bin = find(shapes, lid(618, 4));
  ASSERT_GE(bin, 0);
  EXPECT_TRUE(sameColour(shapes[size_t(bin)].fill, editor::kPink));
  EXPECT_LT(find(shapes, pencil(618, 1)), 0);

  // Save As and Import follow the user rows in the keyboard's order.
  editor->deletingPreset = -1;
  // Six user presets take 34 to 39, which leaves 40 for Save As and 41 for Import.
  editor->presetHighlight = 34 + 6;
  shapes = paint();
  EXPECT_GE(find(shapes, boxAt({87, 435, 172, 22}, editor::kMenuRowHot)), 0);
  editor->presetHighlight = 34 + 7;
  shapes = paint();
  EXPECT_GE(find(shapes, boxAt({267, 435, 172, 22}, editor::kMenuRowHot)), 0);
}

TEST_F(PresetMenu, LoadedRowsAreLitUnlessEditedAndHighlightWins) {
  withPresets(6, 0);
  // 20 - 17 = 3 gives the row, so the factory box is at 52 + 66 = 118, the same height as user row
  // 2 at 74 + 44.
  editor->matchingFactoryPreset = 20;  // column 1, row 3
  editor->currentUserPreset = "Preset 2";
  const Rect factory{87 + 180, 52 + 66, 172, 22}, user{447, 74 + 44, 172, 22};
  struct Case {
    bool edited;
    int highlight;
    Color factoryFill, userFill;  // alpha -1: no box
  };
  const Color none{0, 0, 0, -1};
  // An edit takes the light from the user row but not from the factory row. A highlight replaces
  // the loaded fill on its own row and leaves the other row's alone.
  for (const Case c : {Case{false, -1, editor::kButtonHot, editor::kButtonHot},
                       Case{true, -1, editor::kButtonHot, none},
                       Case{false, 20, editor::kMenuRowHot, editor::kButtonHot},
                       Case{false, 34 + 2, editor::kButtonHot, editor::kMenuRowHot}}) {
    editor->presetEdited = c.edited;
    editor->presetHighlight = c.highlight;
    const std::vector<Drawn> shapes = paint();
    for (const auto& [rect, fill] :
         {std::pair{factory, c.factoryFill}, std::pair{user, c.userFill}}) {
      // The box is looked up without a colour, so a row expected to be dark fails on any fill at
      // all.
      const int at = find(shapes, boxAt(rect));
      EXPECT_EQ(at >= 0, fill.alpha >= 0) << show(rect) << c.edited << c.highlight;
      if (at >= 0 && fill.alpha >= 0) {
        EXPECT_TRUE(sameColour(shapes[size_t(at)].fill, fill)) << show(rect) << c.highlight;
        EXPECT_TRUE(sameColour(inkIn(shapes, rect), editor::kText));
      }
    }
  }
}

TEST_F(PresetMenu, TheDeleteQuestionShowsOnlyWhileItsRowIsShown) {
  withPresets(30, 0);
  controller.userPresets[5] = "A name far too long to be asked about in one short line of text";
  // The long name reaches the editor only through this read; the scroll is set after it, as in
  // withPresets.
  editor->readUserPresets();
  editor->firstPresetRow = 2;
  editor->deletingPreset = 5;  // shown row 3
  editor->layout();
  hover(editor->deleteNo);
  std::vector<Drawn> shapes = paint();
  // Row 3 starts at 74 + 66 = 140 and the buttons 24 below that, at 164. The question's box runs
  // from 136 to 190, beside the user column.
  const float y0 = 98 + 22 * 3;
  EXPECT_GE(find(shapes, boxAt({269, y0 - 28, 168, 54}, editor::kMenuBack)), 0);
  EXPECT_GE(find(shapes, boxAt({355, y0, 78, 22}, editor::kMenuRowHot)), 0);
  EXPECT_LT(find(shapes, boxAt({273, y0, 78, 22})), 0);
  EXPECT_TRUE(same(recordOf("Delete"), {283, y0, 58, 22}));
  EXPECT_TRUE(same(recordOf("Cancel"), {365, y0, 58, 22}));
  // The question, Delete and Cancel are the last three texts painted, in that order.
  const std::string question = texts()[texts().size() - 3];
  // The literal is split because the A of the name is a hex digit and would otherwise be read into
  // the escape before it.
  EXPECT_EQ(question.rfind("Delete \xE2\x80\x9C"
                           "A name",
                           0),
            0u)
      << question;
  // The ellipsis is three bytes in UTF-8. It ends the text, so the cut falls on the whole
  // question, closing quote included.
  EXPECT_EQ(question.substr(question.size() - 3), "\xE2\x80\xA6") << "cut to 148";

  // Scrolled out: nothing of it is drawn, though the question stays open.
  editor->firstPresetRow = 6;
  // Preset 5 is now one row above the first shown; with 30 presets the scroll can go to 14, so 6
  // stands.
  editor->layout();
  shapes = paint();
  EXPECT_LT(find(shapes, boxAt({269, y0 - 28, 168, 54})), 0);
  EXPECT_LT(recordOf("Cancel").width, 0);
  EXPECT_EQ(editor->deletingPreset, 5);
}

}  // namespace
}  // namespace menus_test
