#pragma once
// The layout derived from the theme's layout numbers: the cards' rectangles, the ring's centre, the
// meters' columns and the other places the geometry, layout and painting code reads instead of
// recomputing them, plus the applied text sizes and the section colours. Every theme application
// (editor::Editor::applyTheme) recomputes all of it at its end, in single-precision floats, and
// checks that the numbers still fit the 706 x 830 design canvas. A theme text cannot set these.
//
// Design pixels, y down. Values with the base theme (Nebula) in the comments.
// [main-thread]: process-wide, 0 until the first application (at static initialisation).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "editor/theme/keys.h"
#include "tarn/ui/types.h"

namespace editor {

inline constexpr float kDesignWidth = 706;
inline constexpr float kDesignHeight = 830;

// The six Repeat sliders: slider i (0 to 5) starts at left + i (width + gap).
struct RepeatSliderRow {
  float left = 0;   // 28
  float width = 0;  // 50
  float gap = 0;    // 18.4
  float slotY = 0;  // 645: the slot's centre line
  float nameY = 0;  // 664: the names' centre line
  // Always set: a slider's hit box reaches 19 px above its slot (clear, it would end at the
  // thumb's top).
  bool tallHitBox = false;
};

extern std::array<float, 4> knobSizes;  // large disc, large track, small disc, small track radii
extern tarn::ui::Rect displayBezel;     // (16, 52, 674, 128) the display's card
extern tarn::ui::Rect displayScreen;    // (30, 66, 646, 100)
extern float curveBottom;               // 148: lowest y of the filter curve's nodes
extern float curveTop;                  // 78: highest y
extern tarn::ui::Rect stepsCard;        // (16, 698, 674, 116) the vowel steps' card
extern tarn::ui::Rect vowelStepsStrip;  // (28, 738, 650, 36) the sequencer lane
extern tarn::ui::Rect stepKnobsRow;     // (28, 784, 650, 20) the steps' octave knobs
extern tarn::ui::Rect filterCard;       // (16, 190, 150, 270)
extern tarn::ui::Rect outputCard;       // (540, 190, 150, 270)
extern tarn::ui::Rect formantCard;      // (176, 190, 354, 270)
extern tarn::ui::Rect repeatCard;       // (16, 470, 416, 218)
extern tarn::ui::Rect modulationCard;   // (442, 470, 248, 218)
extern tarn::ui::Rect lfoTile;          // (454, 510, 107, 164)
extern tarn::ui::Rect envTile;          // (571, 510, 107, 164)
extern tarn::ui::Point ringCenter;      // (353, 325) Formant's ring, arcs, knobs and mouth
extern tarn::ui::Rect vowelScreen;      // (293.5, 265.5, 119, 119) the mouth's screen
extern tarn::ui::Rect vowelBox;         // (271.5, 243.5, 163, 163) the ring's box
extern float arcReach;                  // 116: how far Formant's arcs and names reach from the ring
extern float letterRadius;              // 71.5: the vowel letters on the ring
extern float vowelTrackRadius;          // 62.5: the Vowel thumb's track
extern tarn::ui::Point mouthCenter;     // (353, 325) the flat and LED mouths
extern tarn::ui::Rect mouthModelBox;    // (293, 293, 120, 64) where the 3D mouth's picture goes
extern tarn::ui::Rect repeatStrip;      // (28, 510, 392, 72)
extern RepeatSliderRow repeatSliderRow;
extern float meterTop;                     // 247: top of the Output card's meters
extern float meterReadoutY;                // 238: centre line of the gain-reduction readout
extern float meterNameY;                   // 353: centre line of the meters' names
extern float levelTop;                     // 248.5: the 0 dB line of the level columns
extern float levelHeight;                  // 89: the height of their 60 dB scale
extern std::array<float, 4> levelColumns;  // 566, 579, 602, 615: input pair, output pair
extern float reductionMeterX;              // 649.5: left of the gain-reduction meter
extern float reductionMeterWidth;          // 9
extern float meterScaleX;                  // 636.75: the dB scale's x
extern tarn::ui::Point mixKnobCenter;      // (589, 395)

// The text sizes drawing uses, each kTitleText ... kScaleText x kTextScale (declared with their
// keys in keys.h): titleTextSize 21.25, headerTextSize 10.2, smallTextSize 9.35,
// nameTextSize 10.2, valueTextSize 9.35, smallValueTextSize 8.925, scaleTextSize 7.65.

// Filter, Formant, Repeat and Output's colours, then their light versions: kTeal, kViolet,
// kOrange, kGreen, kTealLight, kVioletLight, kOrangeLight, kGreenLight.
extern std::array<tarn::ui::Color, 8> sectionColours;

// Recomputes everything above from the keys, in order, and appends the messages of the layout
// checks that fail (the only change a check makes: kNameHeight is kept within 8 to 40).
void deriveThemeLayout(std::vector<std::string>& messages);
// Counts the derivations: what is computed from the theme globals stays valid while it is the
// same. (Every theme application derives, so it counts them too.)
uint64_t themeLayoutGeneration();

// A length as messages write it: "%g px" with '.' as the decimal point in every locale.
std::string pixels(float length);

}  // namespace editor
