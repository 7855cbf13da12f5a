// The design canvas in the view: sizes, the fit, the view size the window reports, and the
// resize grip against a fake host window.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "tests/editor/fake_controller.h"

namespace editor_test {
namespace {

using editor::Editor;
using Pair = std::pair<float, float>;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// gtest can compare and print a std::pair, so one expectation covers both sides of a size. The
// comparison is exact, which suits view sizes that are whole numbers.
Pair pair(Editor::Size s) { return {s.width, s.height}; }

// The view margins are process-wide: every test starts and ends without them.
class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override { Editor::setViewMargin(0, 0); }
  void TearDown() override { Editor::setViewMargin(0, 0); }
};

// A scale is first clamped, then each side of the 706 x 830 design is multiplied and rounded by
// itself: 1.2 gives 847.2 x 996, so 847 x 996. Infinities and NaN are not clamped to an end but
// fall back to 1.2, so -infinity gives 847 x 996 while -3 gives the minimum, 544 x 640.
TEST_F(ViewTest, SizesOfScales) {
  const struct {
    float scale;
    Pair size;
  } cases[] = {
      {0.1f, {544, 640}},          {Editor::kMinScale, {544, 640}}, {1.2f, {847, 996}},
      {1.0f, {706, 830}},          {10, {1694, 1992}},              {kInf, {847, 996}},
      {-kInf, {847, 996}},         {kNaN, {847, 996}},              {-3, {544, 640}},
  };
  for (const auto& c : cases) EXPECT_EQ(pair(Editor::viewSizeAt(c.scale)), c.size) << c.scale;
}

// The fit takes the smaller of width / 706 and free height / 830, then halves what is left over on
// the other side. With margins 40 and 20 a height of 990 leaves 930, the design takes 830, and y
// is 40 + 100 / 2 = 90. A view of height 50 cannot hold the 60 points of margin, so the margins
// are dropped and the scale is 50 / 830.
TEST_F(ViewTest, FitPlacesTheDesignInTheMiddle) {
  const struct {
    const char* what;
    float top, bottom, w, h;
    Editor::Fit fit;
  } cases[] = {
      {"exact", 0, 0, 706, 830, {1, 0, 0}},
      {"wide: bands left and right", 0, 0, 1412, 830, {1, 353, 0}},
      {"tall: bands above and below", 0, 0, 706, 1030, {1, 0, 100}},
      {"margins kept free", 40, 20, 706, 890, {1, 0, 40}},
      {"margins with a band", 40, 20, 706, 990, {1, 0, 40 + 50}},
      {"too short for the margins", 40, 20, 900, 50, {50.0f / 830, (900 - 706 * 50.0f / 830) / 2, 0}},
      {"zero", 0, 0, 0, 996, {1.2f, 0, 0}},
      {"negative", 0, 0, 847, -1, {1.2f, 0, 0}},
      {"NaN", 0, 0, kNaN, 996, {1.2f, 0, 0}},
      {"infinite", 0, 0, 847, kInf, {1.2f, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The margins must be set before the fit, which takes no margin arguments and reads the shared
    // setting.
    Editor::setViewMargin(c.top, c.bottom);
    const Editor::Fit fit = Editor::fitView(c.w, c.h);
    EXPECT_NEAR(fit.scale, c.fit.scale, 1e-6);
    EXPECT_NEAR(fit.x, c.fit.x, 1e-3);
    EXPECT_NEAR(fit.y, c.fit.y, 1e-3);
  }
  // Bad margins are none.
  Editor::setViewMargin(-5, kNaN);
  EXPECT_EQ(Editor::fitView(706, 1030).y, 100);
  Editor::setViewMargin(kInf, 10);
  // Each margin is judged alone: the infinite top counts as 0 while the bottom 10 still applies,
  // so y is (1030 - 10 - 830) / 2 = 95.
  EXPECT_EQ(Editor::fitView(706, 1030).y, 95);
}

TEST_F(ViewTest, LayoutPointInvertsTheFit) {
  // Top and bottom margins are equal here on purpose: unequal ones would move the design's centre
  // away from the view's centre, and the expected point (353, 415) would no longer hold. The 3 x 3
  // view is shorter than the 60 points of margin, so it takes the path that drops them.
  for (Pair margins : {Pair{0, 0}, Pair{30, 30}}) {
    Editor::setViewMargin(margins.first, margins.second);
    for (Pair v : {Pair{847, 996}, Pair{1300, 700}, Pair{544, 2000}, Pair{3, 3}}) {
      const tarn::ui::Point centre = Editor::layoutPoint(v.first, v.second, v.first / 2, v.second / 2);
      EXPECT_NEAR(centre.x, 353, 1e-3) << v.first << " x " << v.second;
      EXPECT_NEAR(centre.y, 415, 1e-3) << v.first << " x " << v.second;
    }
  }
  // An invalid view reads as scale 1.2 without offset.
  const tarn::ui::Point p = Editor::layoutPoint(kNaN, 10, 120, 240);
  EXPECT_NEAR(p.x, 100, 1e-4);
  EXPECT_NEAR(p.y, 200, 1e-4);
}

// Every view size some allowed float scale gives, found by trying every float scale.
const std::set<Pair>& reachableSizes() {
  // The static local runs this search once per process, which matters because the range holds
  // millions of floats.
  static const std::set<Pair> sizes = [] {
    std::set<Pair> out;
    // nextafter steps to the adjacent float, so no scale is skipped. The target 3.0f has to stay
    // above kMaxScale: once s reached 3 it would stop growing and the loop would not end.
    for (float s = Editor::kMinScale; s <= Editor::kMaxScale; s = std::nextafter(s, 3.0f))
      out.insert(pair(Editor::viewSizeAt(s)));
    return out;
  }();
  return sizes;
}

TEST_F(ViewTest, AdjustedSizesAgreeWithABruteForceSearchOfScales) {
  const std::set<Pair>& reachable = reachableSizes();
  int kept = 0, moved = 0;
  // The widths run past both ends of the allowed range, 544 and 1694, so clamped proposals are
  // part of the grid as well.
  for (float w = 500; w <= 1750; w += 1) {
    // The height that matches w in the design's proportions. The offsets of up to 2 points around
    // it mix sizes that a scale can give with near misses.
    const float h0 = std::round(w * 830 / 706);
    for (float dh = -2; dh <= 2; dh += 1) {
      // None of these fractions changes the rounded width: 600.49 and 599.7 both round to 600.
      // They check that a fractional proposal is judged by its rounded size.
      for (float fraction : {0.0f, 0.49f, -0.3f}) {
        const Pair proposal{w + fraction, h0 + dh};
        const Pair rounded{std::round(proposal.first), std::round(proposal.second)};
        // {0, 0} stands for having no current size. A reachable proposal must be kept with either
        // value.
        for (Pair current : {Pair{847, 996}, Pair{0, 0}}) {
          const Pair got = pair(Editor::adjustViewSize(proposal.first, proposal.second,
                                                       current.first, current.second));
          // ASSERT rather than EXPECT, so that a broken rule stops at the first bad proposal
          // instead of printing thousands of failures.
          ASSERT_TRUE(reachable.count(got)) << proposal.first << " x " << proposal.second;
          if (reachable.count(rounded)) {
            ASSERT_EQ(got, rounded) << "a reachable proposal is kept";
            ++kept;
          } else {
            ++moved;
          }
        }
      }
    }
  }
  // The grid holds both kinds.
  EXPECT_GT(kept, 1000);
  EXPECT_GT(moved, 1000);
}

// The side that moved further from the current size sets the scale and the other side is derived
// from it. Going from 847 x 996 to 900 x 996 moves the width by 53 and the height by 0, so the
// scale is 900 / 706 and the result 900 x 1058. Without a current size the smaller of the two
// scales wins: 2000 x 900 follows 900 / 830. The NaN rows are not symmetrical: a NaN width leaves
// the height in charge, while a NaN height gives 847 x 996 whatever the width.
TEST_F(ViewTest, AdjustFollowsTheSideThatChangedMore) {
  const struct {
    const char* what;
    float w, h, cw, ch;
    Pair size;
  } cases[] = {
      {"kept", 847, 996, 847, 996, {847, 996}},
      {"width led", 900, 996, 847, 996, pair(Editor::viewSizeAt(900.0f / 706))},
      {"height led", 847, 1100, 847, 996, pair(Editor::viewSizeAt(1100.0f / 830))},
      {"no current size: the smaller", 2000, 900, 0, 0, pair(Editor::viewSizeAt(900.0f / 830))},
      {"clamped", 5000, 5000, 847, 996, {1694, 1992}},
      {"NaN width follows the height", kNaN, 1100, 847, 996, pair(Editor::viewSizeAt(1100.0f / 830))},
      {"NaN height", 900, kNaN, 847, 996, {847, 996}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pair(Editor::adjustViewSize(c.w, c.h, c.cw, c.ch)), c.size);
  }
}

TEST_F(ViewTest, TheViewSizeTakesOnlyPositiveFiniteSizes) {
  FakeController host;
  auto editor = makeEditor(host);
  EXPECT_EQ(pair(editor->viewSize()), Pair(847, 996)) << "what the plug-in reports before any";
  // Cleared by hand so that the flag can show which of the following calls raises it.
  editor->repaint = false;
  // A bad side rejects the whole size: the valid 900 beside it is not taken over either.
  for (Pair bad : {Pair{0, 900}, Pair{900, -1}, Pair{kNaN, 900}, Pair{900, kInf}}) {
    editor->setViewSize(bad.first, bad.second);
    EXPECT_EQ(pair(editor->viewSize()), Pair(847, 996));
  }
  editor->setViewSize(847, 996);
  // Also covers the rejected sizes above, since the flag has not been cleared again after them.
  EXPECT_FALSE(editor->repaint) << "unchanged";
  editor->setViewSize(900, 1058);
  EXPECT_EQ(pair(editor->viewSize()), Pair(900, 1058));
  EXPECT_TRUE(editor->repaint);
}

TEST_F(ViewTest, ResizeAsksOnlyForSizesAHostCanBeGiven) {
  FakeController host;
  auto editor = makeEditor(host);
  // take() hands over the recorded calls and empties the list, so whatever was recorded during
  // creation does not count below.
  host.take();
  // Fractions are cut off, not rounded: 900.9 is asked for as 900. The request carries unsigned
  // numbers, so -1 and 5e9, which is above the 32-bit maximum of 4294967295, are refused before
  // the host hears of them.
  const struct {
    Pair size;
    bool answer;
    const char* asked;  // "" nothing
  } cases[] = {
      {{847, 996}, true, ""},  // the current size: nothing to ask
      {{900.9f, 1058.2f}, true, "resizeEditor 900 1058"},
      {{kNaN, 1000}, false, ""},
      {{900, kInf}, false, ""},
      {{-1, 1000}, false, ""},
      {{5e9f, 1000}, false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(editor->resizeEditor({c.size.first, c.size.second}), c.answer) << c.size.first;
    const std::vector<std::string> calls = host.take();
    EXPECT_EQ(calls, c.asked[0] ? std::vector<std::string>{c.asked} : std::vector<std::string>{});
  }
  host.acceptResize = false;
  // With valid numbers the answer is the host's own, so a refusal comes back as false.
  EXPECT_FALSE(editor->resizeEditor({900, 1058}));
}

// The window a host gives: the size asked for when it accepts, reported back at once.
void move(Editor& editor, FakeController& host, tarn::ui::Point p) {
  editor.dragResizeGrip(p);
  // The list keeps calls until take(), so requests of earlier moves are replayed too. They run in
  // order and the newest is applied last, which leaves the view at the right size.
  for (const std::string& call : host.calls) {
    unsigned w, h;
    if (host.acceptResize && std::sscanf(call.c_str(), "resizeEditor %u %u", &w, &h) == 2)
      editor.setViewSize(float(w), float(h));
  }
}

TEST_F(ViewTest, TheGripScalesTheWindow) {
  FakeController host;
  auto editor = makeEditor(host);
  // In design coordinates, not view coordinates: at scale 1.2 this is the view point (844.8,
  // 993.6).
  const tarn::ui::Point corner{704, 828};

  // Refused while the host cannot resize, outside the grip, and under an open menu.
  host.resizable = false;
  // Each refusal changes one condition and restores it before the next, so that no other condition
  // can be the cause.
  EXPECT_FALSE(editor->pressResizeGrip(corner));
  host.resizable = true;
  EXPECT_FALSE(editor->pressResizeGrip({680, 828}));
  editor->settingsMenuOpen = true;
  EXPECT_FALSE(editor->pressResizeGrip(corner));
  editor->settingsMenuOpen = false;
  EXPECT_FALSE(editor->gripDragging);

  ASSERT_TRUE(editor->pressResizeGrip(corner));
  EXPECT_TRUE(editor->gripDragging);
  host.take();

  // The design point under the pointer, as the view maps it, for a pointer at view (x, y).
  const auto pointer = [&](float x, float y) {
    const Editor::Size v = editor->viewSize();
    return Editor::layoutPoint(v.width, v.height, x, y);
  };
  // The press was at view (844.8, 993.6). 10 points right and down is within 2 % of 100 %.
  move(*editor, host, pointer(854.8f, 1003.6f));
  EXPECT_EQ(host.take(), std::vector<std::string>{}) << "snapped to the size it has";
  // 60 points further asks for the part of the view the design fills plus the pointer's travel,
  // 907 x 1056, projected on the design's diagonal.
  move(*editor, host, pointer(904.8f, 1053.6f));
  // 1187336 is 706² + 830². The projection gives one scale from both sides, here about 1.2775,
  // which makes the view 902 x 1060.
  const float s = (706 * 907.0f + 830 * 1056.0f) / 1187336.0f;
  const Pair grown{std::round(706 * s), std::round(830 * s)};
  EXPECT_EQ(pair(editor->viewSize()), grown);
  host.take();
  // Back within 2 %: exactly 100 %.
  move(*editor, host, pointer(857, 1006));
  EXPECT_EQ(pair(editor->viewSize()), Pair(847, 996));
  // Far beyond either end: clamped.
  move(*editor, host, pointer(5000, 5000));
  EXPECT_EQ(pair(editor->viewSize()), Pair(1694, 1992));
  move(*editor, host, pointer(-3000, -3000));
  EXPECT_EQ(pair(editor->viewSize()), Pair(544, 640));

  // A refusal keeps the size; the next move asks again.
  host.acceptResize = false;
  host.take();
  move(*editor, host, pointer(700, 820));
  move(*editor, host, pointer(700, 820));
  // Two identical moves give two requests: a refused size is not remembered as already asked for.
  EXPECT_EQ(host.take().size(), 2u);
  EXPECT_EQ(pair(editor->viewSize()), Pair(544, 640));
  host.acceptResize = true;
  move(*editor, host, pointer(700, 820));
  EXPECT_NE(pair(editor->viewSize()), Pair(544, 640));

  // The release over the grip leaves it hovered; a cancel does not.
  editor->releaseResizeGrip(corner, false);
  EXPECT_FALSE(editor->gripDragging);
  EXPECT_TRUE(editor->gripHovered);
  editor->releaseResizeGrip(corner, true);
  EXPECT_FALSE(editor->gripHovered);
  host.take();
  // The pointer is far away, where a live drag would ask for the largest size.
  move(*editor, host, pointer(5000, 5000));
  EXPECT_EQ(host.take(), std::vector<std::string>{}) << "no drag after the release";
}

TEST_F(ViewTest, TheGripKeepsTheViewsExtraMargins) {
  FakeController host;
  auto editor = makeEditor(host);
  // A view 100 points wider than the design at 100 %: the drag scales the design and keeps them.
  editor->setViewSize(947, 996);
  const tarn::ui::Point corner{704, 828};
  ASSERT_TRUE(editor->pressResizeGrip(corner));
  // The design fills 847 of the 947 points, so 100 are extra in width and none in height.
  EXPECT_EQ(pair(editor->gripDrag.extra), Pair(100, 0));
  // Taken before the drag and kept, because it places the press point in the original view. The
  // lambda adds the travel there and converts back with the current fit.
  const Editor::Fit fit = Editor::fitView(947, 996);
  const auto pointerMovedBy = [&](float dx, float dy) {
    const Editor::Size v = editor->viewSize();
    const Editor::Fit now = Editor::fitView(v.width, v.height);
    const float x = corner.x * fit.scale + fit.x + dx, y = corner.y * fit.scale + fit.y + dy;
    return tarn::ui::Point{(x - now.x) / now.scale, (y - now.y) / now.scale};
  };
  move(*editor, host, pointerMovedBy(-200, -200));
  // The extra 100 stays out of the projection: 647 x 796 gives a scale of about 0.941, a design of
  // 664 x 781 and a view of 764 x 781.
  const float s = (706 * (847 - 200.0f) + 830 * (996 - 200.0f)) / 1187336.0f;
  EXPECT_EQ(pair(editor->viewSize()), Pair(100 + std::round(706 * s), std::round(830 * s)));
  move(*editor, host, pointerMovedBy(3, 3));
  EXPECT_EQ(pair(editor->viewSize()), Pair(947, 996)) << "snapped to 100 % plus the margin";
}

TEST_F(ViewTest, BackToOneHundredPercent) {
  FakeController host;
  auto editor = makeEditor(host);
  host.take();
  editor->resizeToDefault();
  EXPECT_EQ(host.take(), std::vector<std::string>{}) << "already 847 x 996";
  editor->setViewSize(1200, 1400);
  // Set directly, without a press, to show that going back to the default also ends a running
  // drag.
  editor->gripDragging = true;
  editor->resizeToDefault();
  EXPECT_FALSE(editor->gripDragging);
  EXPECT_EQ(host.take(), std::vector<std::string>{"resizeEditor 847 996"});
}

}  // namespace
}  // namespace editor_test
