// The design overlay: its outlines, the box under the pointer, the panel and where it goes, its
// numbers in any locale, and its own texts kept out of the label records.
#include <clocale>
#include <string>
#include <vector>

#include "tarn/ui/text.h"
#include "tests/editor/paint/menus/menus_fixture.h"

namespace menus_test {
namespace {

const Color kArea = Color::hsla(0, 0, 100, 0.45f);
const Color kCyan = Color::hsla(182.5f, 100, 50, 0.9f);
const Color kYellow = Color::hsla(56.9f, 100, 50, 0.7f);
const Color kCross = Color::hsla(0, 0, 100, 0.3f);

class Overlay : public MenusTest {
 protected:
  void SetUp() override {
    MenusTest::SetUp();
    editor->layout();
  }
  std::vector<Drawn> at(float x, float y) {
    editor->pointerAt = {x, y};
    canvas.reset(706, 830);
    editor->overlayOn = true;
    editor->drawOverlay(canvas);
    return drawn(canvas);
  }
  // The highlighted box: its rect and colour; width -1 when none.
  static Drawn highlight(const std::vector<Drawn>& shapes) {
    for (const Drawn& d : shapes)
      if (d.kind == ShapeKind::Box && near(d.width, 2) && near(d.fill.alpha, 0.14f, 1e-3f))
        return d;
    Drawn none;
    none.rect.width = -1;
    return none;
  }
  // The panel: the box with corner radii 4.
  static Drawn panel(const std::vector<Drawn>& shapes) {
    for (const Drawn& d : shapes)
      if (d.kind == ShapeKind::Box && near(d.radius, 4)) return d;
    Drawn none;
    none.rect.width = -1;
    return none;
  }
  float panelWidth(const std::vector<std::string>& lines) const {
    float widest = 0;
    for (const std::string& line : lines)
      widest = std::max(widest, tarn::ui::measureText(line, *editor->uiFont, 10));
    return 12 + widest;
  }
};

TEST_F(Overlay, OutlinesTheAreasControlsAndLabelsInOrder) {
  editor->labelRecords.push_back({{10, 20, 30, 40}, "\"Hello\""});
  const std::vector<Drawn> shapes = at(-1, -1);
  const std::vector<Rect> areas{
      {16, 52, 674, 128},         {30, 66, 646, 100},        {16, 190, 150, 270},
      {176, 190, 354, 270},       {540, 190, 150, 270},      {16, 470, 416, 218},
      {442, 470, 248, 218},       {16, 698, 674, 116},       {28, 738, 650, 36},
      {28, 510, 392, 72},         {454, 510, 107, 164},      {571, 510, 107, 164},
      {271.5f, 243.5f, 163, 163}, {293.5f, 265.5f, 119, 119}};
  const size_t items = editor->controls.items.size();
  ASSERT_EQ(shapes.size(), areas.size() + items + 1) << "outlines only without a pointer";
  for (size_t i = 0; i < shapes.size(); ++i) {
    const Drawn& d = shapes[i];
    EXPECT_EQ(d.kind, ShapeKind::Box);
    EXPECT_TRUE(sameColour(d.fill, {0, 0, 0, 0}));
    EXPECT_TRUE(near(d.width, 1)) << i;
    const Color want = i < areas.size() ? kArea : i < areas.size() + items ? kCyan : kYellow;
    EXPECT_TRUE(sameColour(d.stroke, want)) << i;
    if (i < areas.size()) {
      EXPECT_TRUE(same(d.rect, areas[i])) << i << " " << show(d.rect);
    }
    if (i >= areas.size() && i < areas.size() + items) {
      EXPECT_TRUE(same(d.rect, editor->controls.items[i - areas.size()].rect)) << i;
    }
  }
  EXPECT_TRUE(same(shapes.back().rect, {10, 20, 30, 40}));

  // Without the font, outlines only too.
  editor->uiFont.reset();
  EXPECT_EQ(at(353, 300).size(), shapes.size());
}

TEST_F(Overlay, TheSmallestBoxUnderThePointerIsNamedInThePanel) {
  // The mouth's screen lies inside the ring's box, the Vowel knob's control and the Formant card.
  std::vector<Drawn> shapes = at(353, 300);
  Drawn k = highlight(shapes);
  EXPECT_TRUE(same(k.rect, {293.5f, 265.5f, 119, 119})) << show(k.rect);
  EXPECT_TRUE(sameColour(k.stroke, kArea));
  Drawn p = panel(shapes);
  EXPECT_TRUE(same(p.rect, {367, 318,
                            panelWidth({"the mouth's screen (kVowelBox)",
                                        "293.5, 265.5   119 x 119", "at 353, 300"}),
                            12 + 14 * 3}));
  EXPECT_TRUE(sameColour(p.stroke, kArea));
  EXPECT_GE(find(shapes, lineAt({0, 300}, {706, 300}, kCross)), 0);
  EXPECT_GE(find(shapes, lineAt({353, 0}, {353, 830}, kCross)), 0);

  // Left and top edges are in, right and bottom out.
  struct Case {
    Point p;
    Rect k;
  };
  for (const Case c : {Case{{353, 265.5f}, {293.5f, 265.5f, 119, 119}},
                       Case{{353, 384.5f}, {271.5f, 243.5f, 163, 163}},
                       Case{{30, 66}, {30, 66, 646, 100}}, Case{{676, 100}, {16, 52, 674, 128}}}) {
    k = highlight(at(c.p.x, c.p.y));
    EXPECT_TRUE(same(k.rect, c.k)) << c.p.x << ", " << c.p.y << ": " << show(k.rect);
  }
}

TEST_F(Overlay, EqualAreasGoByListOrder) {
  // The ring's box is also the Vowel knob's control: the area, listed first, wins.
  Drawn k = highlight(at(275, 250));
  EXPECT_TRUE(same(k.rect, {271.5f, 243.5f, 163, 163}));
  EXPECT_TRUE(sameColour(k.stroke, kArea));

  // A control and a label over the same rect: the control wins; a nameless one is "control".
  tarn::ui::Control nameless;
  editor->controls.items.push_back({&nameless, {600, 20, 40, 10}, {}, nullptr});
  editor->labelRecords.push_back({{600, 20, 40, 10}, "\"Hello\""});
  std::vector<Drawn> shapes = at(610, 25);
  k = highlight(shapes);
  EXPECT_TRUE(same(k.rect, {600, 20, 40, 10}));
  EXPECT_TRUE(sameColour(k.stroke, kCyan));
  const float w = panelWidth({"control", "600, 20   40 x 10", "at 610, 25"});
  EXPECT_TRUE(same(panel(shapes).rect, {610 - 14 - w, 43, w, 54})) << "flipped left of the pointer";
  editor->controls.items.pop_back();
  k = highlight(at(610, 25));
  EXPECT_TRUE(sameColour(k.stroke, kYellow)) << "the label, once alone";
}

TEST_F(Overlay, ThePanelFlipsPerAxisAndIsGreyWithNothingUnder) {
  // (5, 5) is on no box: one grey line, a white border at 0.3.
  struct Case {
    Point p;
    bool left, up;
  };
  for (const Case c : {Case{{5, 5}, false, false}, Case{{700, 5}, true, false},
                       Case{{5, 828}, false, true}, Case{{700, 828}, true, true}}) {
    const std::vector<Drawn> shapes = at(c.p.x, c.p.y);
    EXPECT_LT(highlight(shapes).rect.width, 0);
    const Drawn p = panel(shapes);
    const float w =
        panelWidth({"at " + editor::overlayNumber(c.p.x) + ", " + editor::overlayNumber(c.p.y)});
    const float x = c.left ? c.p.x - 14 - w : c.p.x + 14, y = c.up ? c.p.y - 18 - 26 : c.p.y + 18;
    EXPECT_TRUE(same(p.rect, {x, y, w, 26})) << c.p.x << ", " << c.p.y << ": " << show(p.rect);
    EXPECT_TRUE(sameColour(p.stroke, kCross));
    EXPECT_TRUE(sameColour(inkIn(shapes, p.rect), Color::hsla(0, 0, 80, 1)));
  }
}

TEST_F(Overlay, ItsOwnTextsAreNeverRecorded) {
  editor->labelRecords.push_back({{10, 20, 30, 40}, "\"Hello\""});
  at(353, 300);
  ASSERT_EQ(editor->labelRecords.size(), 1u);
  EXPECT_FALSE(editor->overlayDrawing);
  // A whole frame: the yellow boxes are the frame's labels, none of the panel's.
  editor->overlayOn = true;
  editor->pointerAt = {353, 300};
  editor->paint(canvas, 706, 830);
  for (const auto& [rect, text] : editor->labelRecords)
    EXPECT_EQ(text.find("at 353"), std::string::npos) << text;
}

TEST_F(Overlay, NumbersPrintAlikeInEveryLocale) {
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    if (!std::setlocale(LC_NUMERIC, locale)) {
      ADD_FAILURE() << locale << " is not installed";
      continue;
    }
    struct Case {
      float v;
      const char* text;
    };
    for (const Case c : {Case{325, "325"}, Case{12.25f, "12.3"}, Case{293.5f, "293.5"},
                         Case{-0.25f, "-0.3"}, Case{0.04f, "0"}, Case{1234567, "1.23457e+06"}})
      EXPECT_EQ(editor::overlayNumber(c.v), c.text) << locale;
  }
  std::setlocale(LC_NUMERIC, before.c_str());
}

}  // namespace
}  // namespace menus_test
