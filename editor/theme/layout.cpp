/*
 * Turns the theme's layout numbers into the rectangles, points and lengths that drawing reads,
 * kept in process-wide globals. One pass of deriveThemeLayout fills them, and later values are
 * built from earlier ones, so the order of its assignments matters. It then tests the result,
 * appends a message for each failed test, and ends by scaling the text sizes and copying the
 * section colours. Each pass also raises a counter, by which holders of computed results can tell
 * that theirs are out of date.
 */
#include "editor/theme/layout.h"

#include <cstdio>

#include "engine/numbers.h"

namespace editor {

// constinit rules out run-time initialisers here: one running after the base theme was applied
// during static initialisation would wipe the derived layout.
constinit std::array<float, 4> knobSizes{};
constinit tarn::ui::Rect displayBezel{};
constinit tarn::ui::Rect displayScreen{};
constinit float curveBottom = 0;
constinit float curveTop = 0;
constinit tarn::ui::Rect stepsCard{};
constinit tarn::ui::Rect vowelStepsStrip{};
constinit tarn::ui::Rect stepKnobsRow{};
constinit tarn::ui::Rect filterCard{};
constinit tarn::ui::Rect outputCard{};
constinit tarn::ui::Rect formantCard{};
constinit tarn::ui::Rect repeatCard{};
constinit tarn::ui::Rect modulationCard{};
constinit tarn::ui::Rect lfoTile{};
constinit tarn::ui::Rect envTile{};
constinit tarn::ui::Point ringCenter{};
constinit tarn::ui::Rect vowelScreen{};
constinit tarn::ui::Rect vowelBox{};
constinit float arcReach = 0;
constinit float letterRadius = 0;
constinit float vowelTrackRadius = 0;
constinit tarn::ui::Point mouthCenter{};
constinit tarn::ui::Rect mouthModelBox{};
constinit tarn::ui::Rect repeatStrip{};
constinit RepeatSliderRow repeatSliderRow{};
constinit float meterTop = 0;
constinit float meterReadoutY = 0;
constinit float meterNameY = 0;
constinit float levelTop = 0;
constinit float levelHeight = 0;
constinit std::array<float, 4> levelColumns{};
constinit float reductionMeterX = 0;
constinit float reductionMeterWidth = 0;
constinit float meterScaleX = 0;
constinit tarn::ui::Point mixKnobCenter{};
constinit std::array<tarn::ui::Color, 8> sectionColours{};

namespace {
uint64_t generation = 0;
}  // namespace

uint64_t themeLayoutGeneration() { return generation; }

namespace {

constexpr float W = kDesignWidth;
constexpr float H = kDesignHeight;
constexpr float kStepsCardHeight = 116;
constexpr float kNameHeightMax = 40;  // what the 3D name's picture holds
constexpr float kNameHeightMin = 8;

}  // namespace

std::string pixels(float length) {
  char text[64];
  std::snprintf(text, sizeof text, "%g px", double(length));
  // snprintf takes its decimal mark from the C locale, which may be a comma.
  formant::numbers::plainPoint(text);
  return text;
}

// Expects the theme globals to hold their new values already. Sizes aren't clamped, so numbers
// that don't fit can give negative widths or heights; messages already in the list are kept.
void deriveThemeLayout(std::vector<std::string>& messages) {
  ++generation;
  knobSizes = {kLargeKnobDisc, kLargeKnobTrack, kSmallKnobDisc, kSmallKnobTrack};

  displayBezel = {kMargin, kHeaderBottom + kCardGap, W - 2 * kMargin, kBezelHeight};
  // The screen is inset by padding plus lip on all four sides: 14 px in the base theme, so 674 x
  // 128 becomes 646 x 100.
  displayScreen = {displayBezel.x + kBezelPadding + kWellLip,
                   displayBezel.y + kBezelPadding + kWellLip,
                   displayBezel.width - 2 * kBezelPadding - 2 * kWellLip,
                   kBezelHeight - 2 * kBezelPadding - 2 * kWellLip};
  curveBottom = displayScreen.y + displayScreen.height - 18;
  curveTop = displayScreen.y + 12;

  // Placed up from the canvas bottom, 830 - 16 - 116 = 698, before the second row, which needs its
  // top edge.
  stepsCard = {kMargin, H - kMargin - kStepsCardHeight, W - 2 * kMargin, kStepsCardHeight};
  vowelStepsStrip = {kMargin + kCardPadding, stepsCard.y + kLowerScreensTop,
                     W - 2 * kMargin - 2 * kCardPadding, 36};
  stepKnobsRow = {vowelStepsStrip.x, vowelStepsStrip.y + 36 + 12 - 2, vowelStepsStrip.width, 20};

  const float cardTop = kHeaderBottom + kCardGap + kBezelHeight + kCardGap;
  filterCard = {kMargin, cardTop, kFilterCardWidth, kTopRowHeight};
  outputCard = {W - kMargin - kOutputCardWidth, cardTop, kOutputCardWidth, kTopRowHeight};
  formantCard.x = kMargin + kFilterCardWidth + kCardGap;
  formantCard.y = cardTop;
  // Formant gets what the two side cards leave: 540 - 10 - 176 = 354 in the base theme.
  formantCard.width = outputCard.x - kCardGap - formantCard.x;
  formantCard.height = kTopRowHeight;

  const float row2Top = cardTop + kTopRowHeight + kCardGap;
  // The second row takes the height left between the top row and the steps' card: 698 - 10 - 470 =
  // 218.
  const float row2Height = stepsCard.y - kCardGap - row2Top;
  repeatCard = {kMargin, row2Top, kRepeatCardWidth, row2Height};
  modulationCard.x = kMargin + kRepeatCardWidth + kCardGap;
  modulationCard.y = row2Top;
  modulationCard.width = W - kMargin - modulationCard.x;
  modulationCard.height = row2Height;

  // Two equal tiles share the card's inner width less one gap: (248 - 24 - 10) / 2 = 107.
  const float tileWidth = (modulationCard.width - 2 * kCardPadding - kCardGap) * 0.5f;
  lfoTile = {modulationCard.x + kCardPadding, row2Top + kLowerScreensTop, tileWidth,
             row2Height - kLowerScreensTop - 14};
  envTile = {lfoTile.x + tileWidth + kCardGap, lfoTile.y, tileWidth, lfoTile.height};

  ringCenter = {formantCard.x + formantCard.width * 0.5f, cardTop + kRingCenterY};
  vowelScreen = {ringCenter.x - kVowelRadius, ringCenter.y - kVowelRadius, 2 * kVowelRadius,
                 2 * kVowelRadius};
  vowelBox = {ringCenter.x - kRingOuter, ringCenter.y - kRingOuter, 2 * kRingOuter, 2 * kRingOuter};
  // The distance from the ring's middle up to the bottom of the card's header, used below for the
  // sides and bottom too.
  arcReach = kRingCenterY - kCardHeader;
  letterRadius = (kRingInner + kRingOuter) * 0.5f;
  vowelTrackRadius = kRingInner + 1;
  mouthCenter = ringCenter;
  // Fixed at the 120 x 64 of Editor::mouthArea and centred on the ring, whatever the ring's radii.
  mouthModelBox = {ringCenter.x - 60, ringCenter.y - 32, 120, 64};

  repeatStrip = {kMargin + kCardPadding, row2Top + kLowerScreensTop,
                 kRepeatCardWidth - 2 * kCardPadding, kRepeatStripHeight};
  repeatSliderRow = {kMargin + kCardPadding,   kRepeatSliderWidth,           kRepeatSliderGap,
                     row2Top + kRepeatSliderY, row2Top + kRepeatSliderNameY, true};

  meterTop = cardTop + kMeterY;
  meterReadoutY = meterTop - 9;
  meterNameY = meterTop + kMeterHeight + 14;
  levelTop = meterTop + kLevelInset;
  levelHeight = kMeterHeight - 2 * kLevelInset;
  // Columns stand 4 px apart within a pair and 14 px between the pairs: 566, 579, 602, 615 with 9
  // px meters.
  levelColumns[0] = outputCard.x + 26;
  levelColumns[1] = levelColumns[0] + kLevelMeterWidth + 4;
  levelColumns[2] = levelColumns[1] + kLevelMeterWidth + 14;
  levelColumns[3] = levelColumns[2] + kLevelMeterWidth + 4;
  // Subtracting half the width keeps the meter centred 114 px into the card when kLevelMeterWidth
  // changes.
  reductionMeterX = outputCard.x + 114 - kLevelMeterWidth * 0.5f;
  reductionMeterWidth = kLevelMeterWidth;
  // Midway between the last column's right edge and the reduction meter: (624 + 649.5) / 2 =
  // 636.75.
  meterScaleX = (reductionMeterX + levelColumns[3] + kLevelMeterWidth) * 0.5f;
  mixKnobCenter = {outputCard.x + 49, cardTop + 205};

  // The checks: each failed one is reported; only the first changes a value.
  if (kNameHeight > kNameHeightMax) {
    messages.push_back("the name is " + pixels(kNameHeight) + " tall: the 3D one's picture holds " +
                       pixels(kNameHeightMax) + " at most");
    // Overwrites the theme's own key, so later readers get the limited height. The message is
    // built first and so quotes the height asked for.
    kNameHeight = kNameHeightMax;
  } else if (kNameHeight < kNameHeightMin) {
    messages.push_back("the name is " + pixels(kNameHeight) + " tall: the 3D one's picture needs " +
                       pixels(kNameHeightMin) + " at least");
    kNameHeight = kNameHeightMin;
  }
  if (row2Height < kLowerScreensTop + 60)
    messages.push_back("the second row is only " + pixels(row2Height) +
                       " tall: take some from kHeaderBottom, kBezelHeight or kTopRowHeight");
  // Equal radii fail as well, and the negated comparison also catches NaN. Half a bar's width is
  // counted beyond the outer radius.
  if (!(kVowelBarInner < kVowelBarOuter) || kVowelBarOuter + kVowelBarWidth * 0.5f > kVowelRadius)
    messages.push_back("Vowel's bars run from " + pixels(kVowelBarInner) + " to " +
                       pixels(kVowelBarOuter) + ": keep them inside its screen, kVowelRadius");
  if (formantCard.width < 2 * arcReach)
    messages.push_back("Formant is only " + pixels(formantCard.width) +
                       " wide, narrower than its ring and arcs");
  // The 100 leaves each of the two tiles at least 50 px.
  if (modulationCard.width < 2 * kCardPadding + kCardGap + 100)
    messages.push_back("Modulation is only " + pixels(modulationCard.width) +
                       " wide: make kRepeatCardWidth smaller");
  // Six sliders have five gaps between them: 300 + 92 = 392 in the base theme, exactly the strip's
  // width, so the half pixel of slack absorbs float rounding.
  const float sliders = 6 * kRepeatSliderWidth + 5 * kRepeatSliderGap;
  if (sliders > repeatStrip.width + 0.5f)
    messages.push_back("Repeat's sliders run " + pixels(sliders - repeatStrip.width) +
                       " past its strip");
  // arcReach itself grows with kRingCenterY, so lowering the ring by 1 px uses up 2 px here.
  if (kRingCenterY + arcReach + 8 > formantCard.height)
    messages.push_back("Gain's name, " + pixels(arcReach) +
                       " below the ring's middle, runs past Formant's card: make kRingCenterY "
                       "smaller");

  // Scales from the size as written, not the applied one, so repeated derivations don't compound
  // kTextScale.
  for (const ThemeTextSizeKey& size : kThemeTextSizes) *size.applied = *size.base * kTextScale;

  // These are copies, so a changed section colour shows here only after another derivation. The
  // light version of entry i is at i + 4.
  sectionColours = {kTeal,      kViolet,      kOrange,      kGreen,
                    kTealLight, kVioletLight, kOrangeLight, kGreenLight};
}

}  // namespace editor
