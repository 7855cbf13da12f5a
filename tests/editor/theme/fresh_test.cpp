// What a process sees before anything chose a theme: its own program, so that no other test ran
// before it in the same process.
#include "support.h"

namespace {

using editor::Editor;

TEST(FreshProcess, HasNebulaAppliedAndEverySwitchOn) {
  EXPECT_EQ(Editor::currentTheme(), 0);
  EXPECT_EQ(Editor::themeRevision(), 0);
  EXPECT_EQ(Editor::hintsRevision(), 0);
  EXPECT_EQ(Editor::displayRevision(), 0);
  EXPECT_TRUE(Editor::hintsShown());
  EXPECT_TRUE(Editor::robotShown());
  EXPECT_TRUE(Editor::ledMouthShown());

  // The base text, and the layout derived from it, are in place.
  EXPECT_EQ(editor::kCard, tarn::ui::Color::hsla(282, 65.5f, 10.4f));
  EXPECT_EQ(editor::kGrainLight, tarn::ui::Color::hsla(275.2f, 69.7f, 87.1f, 0.012f));
  EXPECT_EQ(editor::kSlotDarken, 0);
  EXPECT_EQ(editor::kRepeatSliderGap, 18.4f);
  EXPECT_EQ(editor::kSpectrumOutput[8], (editor::HslStop{330.4f, 77.9f, 45.9f}));
  EXPECT_EQ(editor::kStarOpacity, 0.15f);
  EXPECT_EQ(editor::formantCard, (tarn::ui::Rect{176, 190, 354, 270}));
  EXPECT_EQ(editor::titleTextSize, 21.25f);
  const theme_test::Snapshot loaded = theme_test::capture();
  Editor::useTheme(0);
  EXPECT_EQ(theme_test::capture(), loaded);
}

}  // namespace
