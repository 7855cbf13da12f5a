// The Formant card's veil while Formant is bypassed: none while it sounds; a disc over the ring
// clipped at the ring's foot and the card's lower part, the header left clear.
#include "tests/editor/paint/sections/fixture.h"

namespace sections_test {
namespace {

TEST_F(SectionsTest, FormantVeilOnlyWhileBypassedAndClearOfTheHeader) {
  editor->values[index(params::FormantBypass)] = 0;
  draw([&] { editor->fadeFormant(canvas); });
  EXPECT_TRUE(canvas.shapes.empty());

  editor->values[index(params::FormantBypass)] = 1;
  draw([&] { editor->fadeFormant(canvas); });
  const Color veil = withAlpha(editor::kCard, 0.65f);
  const Rect f = editor::formantCard;
  const float e = editor::ringCenter.y + editor::kRingOuter + 4;
  const float r = editor::kRingCenterY - editor::kCardHeader + 16;
  int disc = 0, foot = 0;
  for (const Shape& s : canvas.shapes) {
    if (!nearColor(fillOf(s), veil)) continue;
    if (isCircle(s)) {
      EXPECT_NEAR(radiusOf(s), r, 1e-3f);
      EXPECT_NEAR(centreOf(s).x, editor::ringCenter.x, 1e-3f);
      // The disc reaches no higher than the header's foot.
      EXPECT_GE(centreOf(s).y - r, f.y + editor::kCardHeader - 16.5f);
      ++disc;
    } else {
      EXPECT_TRUE(nearRect(rectOf(s), {f.x + 1, e, f.width - 2, f.y + f.height - e - 1}));
      EXPECT_EQ(s.radii.x, 0);
      ++foot;
    }
  }
  EXPECT_EQ(disc, 1);
  EXPECT_EQ(foot, 1);
}

}  // namespace
}  // namespace sections_test
