// The layout derived from the theme numbers, its checks and their messages in any locale.
#include <locale.h>

#include <clocale>

#include "support.h"

namespace {

using editor::Editor;
using tarn::ui::Point;
using tarn::ui::Rect;

// Every derived value against what the base numbers give, worked out by hand from the numbers.
void expectBaseLayout() {
  using namespace editor;
  // Exact comparison works here because both sides come out as the same float; the sizes
  // multiplied by the text scale further down need EXPECT_FLOAT_EQ instead.
  EXPECT_EQ(knobSizes, (std::array<float, 4>{20, 24.5f, 12.5f, 16.5f}));
  EXPECT_EQ(displayBezel, (Rect{16, 52, 674, 128}));   // y 42 + 10; 706 - 2 x 16
  EXPECT_EQ(displayScreen, (Rect{30, 66, 646, 100}));  // inset 9 + 5
  // The screen spans y 66 to 166, so the curve keeps 12 px clear at the top and 18 px at the
  // bottom.
  EXPECT_EQ(curveBottom, 148);
  EXPECT_EQ(curveTop, 78);
  EXPECT_EQ(stepsCard, (Rect{16, 698, 674, 116}));  // 830 - 16 - 116
  EXPECT_EQ(vowelStepsStrip, (Rect{28, 738, 650, 36}));
  EXPECT_EQ(stepKnobsRow, (Rect{28, 784, 650, 20}));
  EXPECT_EQ(filterCard, (Rect{16, 190, 150, 270}));  // card top 42 + 10 + 128 + 10
  EXPECT_EQ(outputCard, (Rect{540, 190, 150, 270}));
  // Formant gets what its neighbours leave: from 16 + 150 + 10 = 176 to 540 - 10 = 530, so 354
  // wide. Widening either side card narrows it.
  EXPECT_EQ(formantCard, (Rect{176, 190, 354, 270}));
  EXPECT_EQ(repeatCard, (Rect{16, 470, 416, 218}));  // row 2 from 470 to 698 - 10
  EXPECT_EQ(modulationCard, (Rect{442, 470, 248, 218}));
  EXPECT_EQ(lfoTile, (Rect{454, 510, 107, 164}));  // (248 - 24 - 10) / 2 wide
  EXPECT_EQ(envTile, (Rect{571, 510, 107, 164}));
  // The middle of Formant's card: 176 + 354 / 2 and 190 + 135. The screen, the box and the mouth
  // below are all centred on this point, so they move with it.
  EXPECT_EQ(ringCenter, (Point{353, 325}));
  // A square of twice 59.5 around the ring's middle: 353 - 59.5 = 293.5 and 325 - 59.5 = 265.5.
  EXPECT_EQ(vowelScreen, (Rect{293.5f, 265.5f, 119, 119}));
  EXPECT_EQ(vowelBox, (Rect{271.5f, 243.5f, 163, 163}));
  EXPECT_EQ(arcReach, 116);
  EXPECT_EQ(letterRadius, 71.5f);
  EXPECT_EQ(vowelTrackRadius, 62.5f);
  EXPECT_EQ(mouthCenter, (Point{353, 325}));
  EXPECT_EQ(mouthModelBox, (Rect{293, 293, 120, 64}));
  EXPECT_EQ(repeatStrip, (Rect{28, 510, 392, 72}));
  EXPECT_EQ(repeatSliderRow.left, 28);
  // Six sliders and five gaps fill the strip exactly: 6 x 50 + 5 x 18.4 = 392. There is no slack,
  // so a slightly wider slider already fails a check.
  EXPECT_EQ(repeatSliderRow.width, 50);
  EXPECT_EQ(repeatSliderRow.gap, 18.4f);
  EXPECT_EQ(repeatSliderRow.slotY, 645);
  EXPECT_EQ(repeatSliderRow.nameY, 664);
  EXPECT_TRUE(repeatSliderRow.tallHitBox);
  EXPECT_EQ(meterTop, 247);
  EXPECT_EQ(meterReadoutY, 238);
  EXPECT_EQ(meterNameY, 353);
  EXPECT_EQ(levelTop, 248.5f);
  EXPECT_EQ(levelHeight, 89);
  // Two pairs of columns: 13 px apart within a pair, and the second pair starts 36 px after the
  // first.
  EXPECT_EQ(levelColumns, (std::array<float, 4>{566, 579, 602, 615}));
  EXPECT_EQ(reductionMeterX, 649.5f);
  EXPECT_EQ(reductionMeterWidth, 9);
  EXPECT_EQ(meterScaleX, 636.75f);
  EXPECT_EQ(mixKnobCenter, (Point{589, 395}));
  // Sizes are the written size times 0.85 in floats, which is not always the nearest float to the
  // decimal product (12 x 0.85f rounds up from 10.2f).
  EXPECT_FLOAT_EQ(titleTextSize, 21.25f);
  EXPECT_FLOAT_EQ(headerTextSize, 10.2f);
  EXPECT_FLOAT_EQ(smallTextSize, 9.35f);
  EXPECT_FLOAT_EQ(nameTextSize, 10.2f);
  EXPECT_FLOAT_EQ(valueTextSize, 9.35f);
  EXPECT_FLOAT_EQ(smallValueTextSize, 8.925f);
  EXPECT_FLOAT_EQ(scaleTextSize, 7.65f);
  // Compared with the live globals and not with fixed colours, so that the same expectation holds
  // whichever theme is applied.
  EXPECT_EQ(sectionColours,
            (std::array<tarn::ui::Color, 8>{kTeal, kViolet, kOrange, kGreen, kTealLight,
                                            kVioletLight, kOrangeLight, kGreenLight}));
}

// The theme lives in globals shared by the whole process, so a test here chooses its theme before
// it reads anything.
TEST(ThemeLayout, EveryBuiltInThemeHasTheBaseLayout) {
  for (int theme = 0; theme < Editor::kThemeCount; ++theme) {
    SCOPED_TRACE(Editor::themeName(theme));
    Editor::useTheme(theme);
    expectBaseLayout();
    // The section colours follow the theme: Formant's violet is each theme's own accent.
    EXPECT_EQ(editor::sectionColours[1], editor::kViolet);
  }
}

TEST(ThemeLayout, TextScaleScalesTheSevenSizes) {
  Editor::useTheme(0);
  // Each of the 160 keys without a line gives one message, so a text with a single valid line
  // gives 159.
  EXPECT_EQ(Editor::applyTheme("kTextScale: 1").size(), 159u);
  EXPECT_EQ(editor::titleTextSize, 25);
  EXPECT_EQ(editor::smallValueTextSize, 10.5f);
  // Applied over the scale of 1 without a reset. The title's and header's written sizes stay, so
  // the header is 12 x 2 = 24, while the scale text takes both new numbers: 4.5 x 2 = 9.
  Editor::applyTheme("kTextScale: 2\nkScaleText: 4.5");
  EXPECT_EQ(editor::headerTextSize, 24);
  EXPECT_EQ(editor::scaleTextSize, 9);
  Editor::useTheme(0);
}

// One line that breaks a single rule, and the whole message it must produce.
struct Check {
  const char* text;  // over the base theme
  std::string message;
};

// Each value breaks exactly one check, since expectChecks wants a single message. For example, a
// kRepeatCardWidth of 560 leaves Modulation 674 - 560 - 10 = 104 px. Many lengths have a fraction
// on purpose: the locale test needs a decimal separator to look at.
const Check kChecks[] = {
    {"kNameHeight: 50", "the name is 50 px tall: the 3D one's picture holds 40 px at most"},
    {"kNameHeight: 6.5", "the name is 6.5 px tall: the 3D one's picture needs 8 px at least"},
    {"kBezelHeight: 300",  // the second row: 698 - 10 - (42 + 10 + 300 + 10 + 270 + 10)
     "the second row is only 46 px tall: take some from kHeaderBottom, kBezelHeight or "
     "kTopRowHeight"},
    {"kVowelBarOuter: 59.25",  // 59.25 + 1.4 / 2 is past 59.5
     "Vowel's bars run from 50.5 px to 59.25 px: keep them inside its screen, kVowelRadius"},
    {"kVowelBarInner: 55.5",
     "Vowel's bars run from 55.5 px to 55.5 px: keep them inside its "
     "screen, kVowelRadius"},
    {"kFilterCardWidth: 300.5",  // 540 - 10 - (16 + 300.5 + 10), below 2 x 116
     "Formant is only 203.5 px wide, narrower than its ring and arcs"},
    {"kRepeatCardWidth: 560", "Modulation is only 104 px wide: make kRepeatCardWidth smaller"},
    {"kRepeatSliderWidth: 50.25", "Repeat's sliders run 1.5 px past its strip"},  // 301.5 + 92
    {"kRingCenterY: 141.5",  // 141.5 + 122.5 + 8 past 270
     "Gain's name, 122.5 px below the ring's middle, runs past Formant's card: make kRingCenterY "
     "smaller"},
};

// Runs under whatever locale the calling thread has, which lets the locale test reuse it.
void expectChecks() {
  for (const Check& check : kChecks) {
    SCOPED_TRACE(check.text);
    // Back to the base before each case; otherwise the previous bad number would stay, as its key
    // has no line in the next text, and add its own message.
    Editor::useTheme(0);
    EXPECT_EQ(theme_test::lineMessages(Editor::applyTheme(check.text)),
              std::vector<std::string>{check.message});
  }
  // A height out of range is reported and also clamped to the nearer limit: 50 becomes 40 and 6.5
  // becomes 8.
  Editor::useTheme(0);
  Editor::applyTheme("kNameHeight: 50");
  EXPECT_EQ(editor::kNameHeight, 40);
  Editor::applyTheme("kNameHeight: 6.5");
  EXPECT_EQ(editor::kNameHeight, 8);
  Editor::applyTheme("kBezelHeight: 300");
  EXPECT_EQ(editor::repeatCard.height, 46);  // reported, and laid out all the same
  Editor::useTheme(0);
}

TEST(ThemeLayout, EachCheckSaysWhatDoesNotFit) { expectChecks(); }

TEST(ThemeLayout, LengthsUseAPointInEveryLocale) {
  for (const char* name : {"de_DE.UTF-8", "ps_AF.UTF-8"}) {
    SCOPED_TRACE(name);
    locale_t locale = newlocale(LC_ALL_MASK, name, nullptr);
    // newlocale returns null when the locale is not installed. Stopping here keeps that null from
    // uselocale, where it would only query the current locale and the test would run without
    // changing anything.
    ASSERT_NE(locale, nullptr) << "tools/setup installs the locale";
    // Changes the locale of this thread only, and returns the one to put back.
    const locale_t previous = uselocale(locale);
    char sample[16];
    std::snprintf(sample, sizeof sample, "%g", 1.5);
    EXPECT_STRNE(sample, "1.5");  // the locale really writes another separator
    EXPECT_EQ(editor::pixels(-0.75f), "-0.75 px");
    expectChecks();
    // The old locale must be back before the new one is freed, because freeing a locale still in
    // use is undefined. expectChecks has only EXPECT macros, which never return early, so a failed
    // check still gets here.
    uselocale(previous);
    freelocale(locale);
  }
}

}  // namespace
