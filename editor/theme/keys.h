#pragma once
// The theme keys: the 160 process-wide values a theme text sets, each a global named after its key.
// The drawing and layout code reads them (and the layout derived from them, editor/theme/layout.h)
// at the moment it draws. What each key colours, sizes or places is written beside it in the base
// theme, editor/theme/themes/nebula.yaml.
//
//   87 colours       kBackground ... kGroundLight    opaque white until the first text is applied
//   61 layout numbers kMargin ... kSlotDarken         pixels of the 706 x 830 design canvas (a few
//                                                     are shares or opacities); 0 until then
//    7 text sizes     kTitleText ... kScaleText       the sizes as written; drawing reads the
//                                                     applied sizes titleTextSize ... (layout.h)
//    2 colour ramps   kSpectrumInput, kSpectrumOutput nine hsl stops each, kept as written
//    3 by name        kTextScale, kTitleSpacing, kStarOpacity
//
// Everything is set at static initialisation (the base text, Nebula) and afterwards only by
// editor::Editor::applyTheme. [main-thread]: shared by every editor of the process without locks.
//
// The key tables are constant and constant-initialised, like the globals, so applying a text during
// static initialisation depends on no other file's initialisation order.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tarn/ui/types.h"

namespace editor {

// One stop of a colour ramp as written: hue in degrees, saturation and lightness in percent.
struct HslStop {
  float hue = 0;
  float saturation = 0;
  float lightness = 0;
  bool operator==(const HslStop&) const = default;
};
inline constexpr int kRampStops = 9;
using ColourRamp = std::array<HslStop, kRampStops>;

// The key lists, in table order: the order of the "has no line" messages.
// clang-format off
#define QUENZ_THEME_COLOURS(X) \
    X(kBackground) X(kCard) X(kCardShadow) X(kCardLight) X(kGrainLight) X(kGrainDark) X(kWellBack) \
    X(kScreenBack) X(kScreenEdge) X(kScreenLight) X(kScreenGlow) X(kRepeatGlow) X(kLfoGlow) \
    X(kEnvGlow) X(kOutputGlow) X(kFormantGlow) X(kEnvTrack) X(kMeterLine) X(kTrack) X(kDisc) \
    X(kDiscHot) X(kPill) X(kPillEdge) X(kPillEdgeHot) X(kRingTop) X(kRingBottom) X(kRingDivider) \
    X(kRingEdge) X(kVowelBarBright) X(kVowelBarLit) X(kVowelBarNear) X(kVowelBarOff) X(kTitle) \
    X(kText) X(kNameColor) X(kDimText) X(kValueText) X(kFaintText) X(kHintText) X(kHintFaintText) \
    X(kTeal) X(kTealLight) X(kViolet) X(kVioletLight) X(kOrange) X(kOrangeLight) X(kGreen) \
    X(kGreenLight) X(kGold) X(kGoldLight) X(kPink) X(kPinkLight) X(kPeak1Color) X(kPeak1Light) \
    X(kPeak2Color) X(kPeak2Light) X(kPeak3Color) X(kPeak3Light) X(kCurve) X(kCurveFill) X(kWave) \
    X(kWaveRepeat) X(kWaveClip) X(kNameViolet) X(kNamePink) X(kSwatchFrom) X(kSwatchTo) \
    X(kScreenShade) X(kDropShadow) X(kButtonHot) X(kMenuBack) X(kMenuRowHot) X(kBypassOff) \
    X(kBypassOffHot) X(kOversamplingOn) X(kOversamplingLight) X(kRepeatGrid) X(kRepeatPlayed) \
    X(kRepeatPlayhead) X(kMouthOpening) X(kKnobCap) X(kMouthLips) X(kMouthInside) X(kMouthTongue) \
    X(kRimLight) X(kSkyLight) X(kGroundLight)
#define QUENZ_THEME_NUMBERS(X) \
    X(kMargin) X(kCardGap) X(kHeaderBottom) X(kBezelHeight) X(kBezelPadding) X(kWellLip) \
    X(kWellRadius) X(kScreenRadius) X(kSmallWellLip) X(kSmallWellRadius) X(kSmallScreenRadius) \
    X(kTopRowHeight) X(kFilterCardWidth) X(kOutputCardWidth) X(kRepeatCardWidth) X(kCardRadius) \
    X(kCardShadowDrop) X(kCardShadowScale) X(kCardHeader) X(kCardPadding) X(kLowerScreensTop) \
    X(kTitleX) X(kHeaderMiddle) X(kNameHeight) X(kFilterModesTop) X(kLargeKnobDisc) \
    X(kLargeKnobTrack) X(kSmallKnobDisc) X(kSmallKnobTrack) X(kTrackWidth) X(kThumbRadius) \
    X(kRingThumbRadius) X(kBarThumbRadius) X(kRingCenterY) X(kVowelRadius) X(kRingInner) \
    X(kRingOuter) X(kArcRadius) X(kVowelBarInner) X(kVowelBarOuter) X(kVowelBarWidth) \
    X(kRepeatStripHeight) X(kRatePillTop) X(kPillHeight) X(kRatePillGap) X(kRepeatOptionWidth) \
    X(kRepeatOptionsGap) X(kRepeatSliderWidth) X(kRepeatSliderGap) X(kRepeatSliderY) \
    X(kRepeatSliderNameY) X(kMeterY) X(kMeterHeight) X(kLevelInset) X(kLevelMeterWidth) \
    X(kTilePillFill) X(kPresetMenuFill) X(kPresetMenuEdge) X(kMouthGlow) X(kMouthGlowPink) \
    X(kSlotDarken)
#define QUENZ_THEME_TEXT_SIZES(X) \
    X(kTitleText, titleTextSize) X(kHeaderText, headerTextSize) X(kSmallText, smallTextSize) \
    X(kNameText, nameTextSize) X(kValueSize, valueTextSize) X(kSmallValueSize, smallValueTextSize) \
    X(kScaleText, scaleTextSize)
#define QUENZ_THEME_RAMPS(X) X(kSpectrumInput) X(kSpectrumOutput)
// clang-format on

#define QUENZ_DECLARE_COLOUR(key) extern tarn::ui::Color key;
#define QUENZ_DECLARE_NUMBER(key) extern float key;
#define QUENZ_DECLARE_TEXT_SIZE(key, applied) extern float key, applied;
#define QUENZ_DECLARE_RAMP(key) extern ColourRamp key;
QUENZ_THEME_COLOURS(QUENZ_DECLARE_COLOUR)
QUENZ_THEME_NUMBERS(QUENZ_DECLARE_NUMBER)
QUENZ_THEME_TEXT_SIZES(QUENZ_DECLARE_TEXT_SIZE)
QUENZ_THEME_RAMPS(QUENZ_DECLARE_RAMP)
#undef QUENZ_DECLARE_COLOUR
#undef QUENZ_DECLARE_NUMBER
#undef QUENZ_DECLARE_TEXT_SIZE
#undef QUENZ_DECLARE_RAMP

extern float kTextScale;     // every text size is drawn at its value times this; more than 0
extern float kTitleSpacing;  // the flat name's letter spacing, a share of its size: -0.2 to 1
extern float kStarOpacity;   // the panel stars' opacity over their own brightness: 0 to 1

// ---- Key tables -------------------------------------------------------------------------------

struct ThemeColourKey {
  std::string_view key;
  tarn::ui::Color* colour;
};
struct ThemeTextSizeKey {
  std::string_view key;
  float* applied;  // base x kTextScale, what drawing reads
  float* base;     // as last read
};
struct ThemeNumberKey {
  std::string_view key;
  float* value;
};
struct ThemeRampKey {
  std::string_view key;
  ColourRamp* stops;
};

inline constexpr int kThemeColourCount = 87;
inline constexpr int kThemeTextSizeCount = 7;
inline constexpr int kThemeNumberCount = 61;
inline constexpr int kThemeRampCount = 2;
inline constexpr int kThemeKeyCount =
    kThemeColourCount + kThemeTextSizeCount + kThemeNumberCount + kThemeRampCount + 3;

extern const std::array<ThemeColourKey, kThemeColourCount> kThemeColors;
extern const std::array<ThemeTextSizeKey, kThemeTextSizeCount> kThemeTextSizes;
extern const std::array<ThemeNumberKey, kThemeNumberCount> kThemeNumbers;
extern const std::array<ThemeRampKey, kThemeRampCount> kThemeStops;

// What a key sets, and so how its value is read and checked.
enum class ThemeKeyKind : uint8_t {
  Colour,        // kThemeColors[index]
  TextSize,      // kThemeTextSizes[index]
  Number,        // kThemeNumbers[index], 0 or more
  Ramp,          // kThemeStops[index]
  TextScale,     // kTextScale
  TitleSpacing,  // kTitleSpacing
  StarOpacity,   // kStarOpacity
};
struct ThemeKey {
  ThemeKeyKind kind;
  int index;  // into the kind's table; 0 for the three keys handled by name
};

// The key with exactly that name (case matters); nothing for any other text. Constant time.
std::optional<ThemeKey> findThemeKey(std::string_view name);

// Every key has a place 0 to 159 in the order of the "has no line" messages: the colours, the text
// sizes, the numbers and the ramps in table order, then kTextScale, kTitleSpacing, kStarOpacity.
int themeKeyOrder(ThemeKey key);
std::string_view themeKeyName(int order);  // "" outside 0 to 159

}  // namespace editor
