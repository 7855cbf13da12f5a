// The paint pass: what it resets each frame, where it places the design in the canvas, the order
// of the frame's pieces, the card while it turns, the veils and the label records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "engine/params.h"
#include "tests/editor/paint/paint_fixture.h"

namespace paint_test {
namespace {

namespace params = formant::params;

constexpr int kFilterBypass = params::kParamIndices[params::FilterBypass];
constexpr int kFormantBypass = params::kParamIndices[params::FormantBypass];

using Order = PaintTest;

// The view's own fill: a hard-edged rectangle over the whole canvas before the design's transform.
bool isViewFill(const Drawn& d) {
  return d.kind == ShapeKind::Box && d.hard && d.transform == tarn::ui::Affine{} &&
         sameColour(d.fill, editor::kBackground);
}

TEST_F(Order, OnlyAViewLargerThanTheDesignGetsAFillOfItsOwn) {
  struct Case {
    float width, height;
    bool filled;
  };
  for (const Case c : {Case{706, 830, false}, Case{706.5f, 830.5f, false}, Case{707, 830, true},
                       Case{706, 831, true}, Case{1200, 900, true}}) {
    const std::vector<Drawn> shapes = paint(c.width, c.height);
    const int fill = find(shapes, isViewFill);
    EXPECT_EQ(fill >= 0, c.filled) << c.width << " x " << c.height;
    if (fill < 0) continue;
    EXPECT_EQ(fill, 0) << "under everything";
    EXPECT_TRUE(same(shapes[size_t(fill)].rect, {0, 0, c.width, c.height}))
        << show(shapes[size_t(fill)].rect);
  }
}

TEST_F(Order, TheDesignIsCentredAcrossAndPlacedDownAsTheViewFitsIt) {
  // The panel's box is the design's first shape: its translation is the design's.
  const auto placed = [&](float width, float height) {
    const std::vector<Drawn> shapes = paint(width, height);
    const int panel = find(shapes, boxOf({0, 0, 706, 830}, editor::kBackground));
    EXPECT_GE(panel, 0);
    const tarn::ui::Affine t = panel >= 0 ? shapes[size_t(panel)].transform : tarn::ui::Affine{};
    EXPECT_EQ(t.a, 1);
    EXPECT_EQ(t.d, 1);
    return Point{t.tx, t.ty};
  };
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    float top, bottom;  // view margins, points
    Editor::Size view;  // points
    float width, height;
    Point want;
  };
  const Case cases[] = {
      {"the design's size", 0, 0, {847, 996}, 706, 830, {0, 0}},
      {"equal margins centre it", 0, 0, {1100, 1200}, 900, 1000, {97, 85}},
      {"equal non-zero margins too", 20, 20, {847, 1044}, 706, 870, {0, 20}},
      // 900 points less 70 of margins leaves 830 at scale 1: the design starts 40 down.
      {"unequal margins at scale 1", 40, 30, {706, 900}, 706, 900, {0, 40}},
      // 1800 less 70 leaves 1730; scale 2 (the width decides) centres 1660 in it: (40 + 35) / 2.
      {"unequal margins at scale 2", 40, 30, {1412, 1800}, 706, 900, {0, 37.5f}},
      {"no view size yet: centred", 40, 30, {0, 900}, 706, 900, {0, 35}},
      {"a view size that is not finite: at the top", 40, 30, {kInf, 900}, 706, 900, {0, 0}},
  };
  for (const Case& c : cases) {
    Editor::setViewMargin(c.top, c.bottom);
    editor->view = c.view;
    const Point p = placed(c.width, c.height);
    EXPECT_NEAR(p.x, c.want.x, 1e-4) << c.what;
    EXPECT_NEAR(p.y, c.want.y, 1e-4) << c.what;
  }
}

TEST_F(Order, EachPaintResetsTheFramesRecordsAndLatchesTheModelsWaiting) {
  editor->repaint = true;
  editor->labelRecords.assign(3, {Rect{1, 2, 3, 4}, "\"stale\""});
  for (Editor::KnobFace& face : editor->knobFaces) face.shown = 1;
  editor->modelsComing = true;
  editor->modelsWaiting = false;
  editor->controls.version += 7;  // what the next paint must take
  paint();
  EXPECT_FALSE(editor->repaint);
  EXPECT_EQ(editor->paintedControlsVersion, editor->controls.version);
  EXPECT_TRUE(editor->labelRecords.empty()) << "the overlay is off";
  for (const Editor::KnobFace& face : editor->knobFaces) EXPECT_EQ(face.shown, 0);
  EXPECT_TRUE(editor->modelsWaiting);
  editor->modelsComing = false;
  paint();
  EXPECT_TRUE(editor->modelsWaiting) << "the latch holds until a model arrives";
}

TEST_F(Order, PanelStarsShadowsHeaderDisplayCardsVeilAndTheTurningCardInThatOrder) {
  editor->settingsMenuOpen = true;  // the header's highlight, wherever the pointer is
  editor->values[size_t(kFilterBypass)] = 1;
  editor->cardTurn = 0.75f;
  const std::vector<Drawn> shapes = paint();
  using editor::kCard;
  const Rect f = editor::filterCard;
  const int panel = find(shapes, boxOf({0, 0, 706, 830}, editor::kBackground));
  const int star = find(
      shapes, [](const Drawn& d) { return d.rect.width < 4; }, size_t(panel));
  const int shadow = find(shapes, [](const Drawn& d) {
    return d.kind == ShapeKind::Shadow && !d.inset &&
           near(d.rect.width, editor::displayBezel.width);
  });
  const int header =
      find(shapes, boxOf(Editor::themeButtonBounds(), editor::withAlpha(editor::kButtonHot, 0.6f)));
  const int display = find(shapes, boxOf(editor::displayBezel, kCard));
  const int cards = find(shapes, boxOf(f, kCard));
  const int veil = find(shapes, boxOf({f.x + 1, f.y + 32, f.width - 2, f.height - 33},
                                      editor::withAlpha(kCard, 0.65f)));
  const int turning = find(shapes, [](const Drawn& d) { return d.transform.a != 1; });
  const int order[] = {panel, star, shadow, header, display, cards, veil, turning};
  const char* names[] = {"panel", "stars", "shadows", "header", "display", "cards", "veil", "turn"};
  for (size_t i = 0; i < std::size(order); ++i) {
    EXPECT_GE(order[i], 0) << names[i];
    if (i > 0) {
      EXPECT_LT(order[i - 1], order[i]) << names[i - 1] << " before " << names[i];
    }
  }
}

TEST_F(Order, TheFilterVeilFromHalfOn) {
  const Rect f = editor::filterCard;
  const auto veil = boxOf({f.x + 1, f.y + 32, f.width - 2, f.height - 33},
                          editor::withAlpha(editor::kCard, 0.65f));
  for (const auto& [value, veiled] : {std::pair{0.0, false}, std::pair{0.4999, false},
                                      std::pair{0.5, true}, std::pair{1.0, true}}) {
    editor->values[size_t(kFilterBypass)] = value;
    EXPECT_EQ(find(paint(), veil) >= 0, veiled) << value;
  }
}

// The card's turn: a smoothstep eased half turn about its middle line; edge-on it is not drawn,
// and it darkens by half its sine.
TEST_F(Order, TheTurningCardIsMissingEdgeOnAndShadedAsItTurnsAway) {
  editor->setOverlay(true);  // the front's and back's texts show in the label records
  const Rect card = editor::formantCard;
  const Point middle{card.x + card.width / 2, card.y + card.height / 2};
  struct Case {
    float turn;
    bool drawn;
    float shade;       // the darkening box's alpha; 0 none
    const char* face;  // a label the face shows
  };
  // t = 0.4979: e = 0.496860, a = 1.560931, cos a = 0.009865: edge-on. t = 0.497: cos a = 0.01414.
  // t = 0.02: e = 0.001184, sin(pi e) = 0.0037196, shade 0.0018598; t = 0.01: sin = 0.00093620.
  const Case cases[] = {{0.01f, true, 0, "\"Formant\""},
                        {0.02f, true, 0.0018598f, "\"Formant\""},
                        {0.497f, true, -1, "\"Formant\""},
                        {0.4979f, false, 0, nullptr},
                        {0.5f, false, 0, nullptr},
                        {0.5021f, false, 0, nullptr},
                        {0.503f, true, -1, "\"Version " QUENZ_VERSION "\""},
                        {1, true, 0, "\"Version " QUENZ_VERSION "\""}};
  for (const Case& c : cases) {
    editor->cardTurn = c.turn;
    const std::vector<Drawn> shapes = paint();
    const float e = c.turn * c.turn * (3 - 2 * c.turn);
    const float a = std::numbers::pi_v<float> * e;
    const float sx = 1 - 0.06f * std::sin(a), sy = std::abs(std::cos(a));
    const int turned = count(shapes, [&](const Drawn& d) {
      return near(d.transform.a, sx) && near(d.transform.d, sy) &&
             near(d.transform.tx, middle.x * (1 - sx), 1e-3f) &&
             near(d.transform.ty, middle.y * (1 - sy), 1e-3f);
    });
    EXPECT_EQ(turned > 0, c.drawn) << c.turn;
    const int shade = find(shapes, [&](const Drawn& d) {
      return d.kind == ShapeKind::Box && same(d.rect, card) && d.transform.d != 1 &&
             near(d.fill.red, editor::kCardShadow.red) && d.fill.alpha < 0.6f;
    });
    if (c.shade == 0) {
      EXPECT_LT(shade, 0) << c.turn;
    } else {
      ASSERT_GE(shade, 0) << c.turn;
      if (c.shade > 0) {
        EXPECT_NEAR(shapes[size_t(shade)].fill.alpha, c.shade, 1e-6) << c.turn;
      }
    }
    bool shown = false;
    for (const auto& [rect, text] : editor->labelRecords)
      shown = shown || (c.face && text == c.face);
    EXPECT_EQ(shown, c.face != nullptr) << c.turn;
  }
}

// While the card turns, the flat pass leaves out what turns with it: its switch is drawn only
// inside the turn.
TEST_F(Order, TheFormantSwitchTurnsWithItsCard) {
  const Rect b = Editor::formantBypassBounds();
  const Point c{b.x + b.width / 2, b.y + b.height / 2};
  const auto flatDome = [&](const Drawn& d) {
    return d.kind == ShapeKind::Box && d.transform.a == 1 && d.transform.d == 1 &&
           same(d.rect, {c.x - 6, c.y - 6, 12, 12});
  };
  EXPECT_EQ(count(paint(), flatDome), 1);
  editor->cardTurn = 0.3f;
  EXPECT_EQ(count(paint(), flatDome), 0);
}

TEST_F(Order, LabelsAreRecordedOnceInOrderAndQuotedOnlyWhileTheOverlayIsOnAndNotDrawing) {
  paint();
  EXPECT_TRUE(editor->labelRecords.empty());
  editor->setOverlay(true);
  paint();
  // The cards' titles, in order, among the labels the painters record.
  const std::vector<std::string> cards{"\"Filter\"",     "\"Formant\"",   "\"Repeat\"",
                                       "\"Modulation\"", "\"Sequencer\"", "\"Output\""};
  std::vector<std::string> titles;
  for (const auto& [rect, text] : editor->labelRecords)
    if (std::find(cards.begin(), cards.end(), text) != cards.end()) titles.push_back(text);
  EXPECT_EQ(titles, cards);
  const Rect f = editor::filterCard;
  const auto filter = std::find_if(editor->labelRecords.begin(), editor->labelRecords.end(),
                                   [](const auto& record) { return record.second == "\"Filter\""; });
  ASSERT_NE(filter, editor->labelRecords.end());
  EXPECT_TRUE(same(filter->first, {f.x + 14, f.y + editor::kCardHeader - 10, 100, 20}));

  // The overlay's own texts are not its labels; without the UI font labels are still recorded.
  editor->labelRecords.clear();
  editor->overlayDrawing = true;
  editor->label(canvas, {0, 0, 50, 20}, "Own", 10, editor::kText, tarn::ui::Align::Left, false);
  EXPECT_TRUE(editor->labelRecords.empty());
  editor->overlayDrawing = false;
  editor->uiFont.reset();
  const size_t before = canvas.shapes.size();
  editor->label(canvas, {0, 0, 50, 20}, "Cutoff", 10, editor::kText, tarn::ui::Align::Left, false);
  EXPECT_EQ(canvas.shapes.size(), before) << "no font, no text";
  ASSERT_EQ(editor->labelRecords.size(), 1u);
  EXPECT_EQ(editor->labelRecords[0].second, "\"Cutoff\"");
}

}  // namespace
}  // namespace paint_test
