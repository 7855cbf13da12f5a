// Where everything sits on the design canvas: cards, switches, pills, menu rows, knob centres,
// slider tracks, depth handles and the Formant card's hit-tests. Pure functions of the theme's
// layout numbers and the layout derived from them (theme/keys.h, theme/layout.h), so drawing and
// hit-testing always agree.
//
// Angles are degrees clockwise from 12 o'clock: angle a at radius r round c is
// (c.x + r sin a, c.y - r cos a).
#include <algorithm>
#include <cmath>
#include <numbers>

#include "editor/editor.h"
#include "editor/editor_fonts.h"
#include "editor/editor_internal.h"
#include "engine/params.h"
#include "platform/system_name.h"
#include "tarn/ui/text.h"

namespace editor {

namespace {

using tarn::ui::Point;
using tarn::ui::Rect;

// Degrees in one radian: dividing by it turns degrees into radians, multiplying turns them back.
constexpr double kDegrees = 180 / std::numbers::pi;

Point at(Point c, double radius, double degrees) {
  const double a = degrees / kDegrees;
  return {float(c.x + radius * std::sin(a)), float(c.y - radius * std::cos(a))};
}

// Zero counts as positive, so a direction taken from a sweep is never 0.
double sign(double v) { return v < 0 ? -1 : 1; }

// Degrees of arc that `length` design pixels make on kArcRadius.
double arcDegrees(double length) { return length / kArcRadius * kDegrees; }

// How far before its start an arc's hit window and box reach, degrees: the beside arcs 5, the
// others the 32 px where their handles sit.
double reachBefore(const Arc& arc) { return arc.beside ? 5 : arcDegrees(32); }

// x - 360 round(x / 360), halves away from zero.
double wrap(double x) { return x - 360 * std::round(x / 360); }

// The left of Repeat slider row `row` (11-16).
float repeatSliderX(int row) {
  return repeatSliderRow.left +
         float(row - kRepeatPitchRow) * (repeatSliderRow.width + repeatSliderRow.gap);
}

// Step i's bar fraction, f(i) = min(i / 4 / b, 1), with b 4 unless positive and finite.
double stepFraction(int i, double beats) {
  // Four steps make a beat. With 4 beats step 8 lies at 8 / 4 / 4 = 0.5 of the bar; with 3 beats
  // every step from 12 on is held at 1.
  if (!(std::isfinite(beats) && beats > 0)) beats = 4;
  return std::clamp(double(i) / 4 / beats, 0.0, 1.0);
}

Rect sectionSwitch(const Rect& card) { return {card.x + card.width - 34, card.y + 7, 26, 24}; }

}  // namespace

// ---- Cards and screens --------------------------------------------------------------------------

Rect Editor::displayBounds() { return displayScreen; }
Rect Editor::formantCardBounds() { return formantCard; }
Rect Editor::stepsCardBounds() { return stepsCard; }
Rect Editor::vowelStepsBounds() { return vowelStepsStrip; }
Rect Editor::vowelStepKnobsBounds() { return stepKnobsRow; }
Rect Editor::lfoTileBounds() { return lfoTile; }
Rect Editor::repeatStripBounds() { return repeatStrip; }
Rect Editor::vowelBoxBounds() { return vowelBox; }
Rect Editor::mouthModelBounds() { return mouthModelBox; }

Rect Editor::weeQuenzCardBounds() {
  // The height is what remains: the bottom edge comes out kCardGap above an 80 px strip that
  // itself ends kMargin above the canvas's bottom.
  const float y0 = kHeaderBottom + 2 * kCardGap + 96;
  return {kMargin, y0, kDesignWidth - 2 * kMargin, kDesignHeight - kMargin - 80 - kCardGap - y0};
}

Rect Editor::aboutBounds() {
  const Rect& card = formantCard;
  // A part 124 px high is centred in the card; the box starts 44 above it and ends 206 - 44 - 124
  // = 38 below it. The top is rounded to a whole pixel.
  return {card.x, std::round(card.y + (card.height - 124) / 2 - 44), card.width, 206};
}

// ---- Section switches and header buttons --------------------------------------------------------

Rect Editor::filterBypassBounds() { return sectionSwitch(filterCard); }
Rect Editor::formantBypassBounds() { return sectionSwitch(formantCard); }
Rect Editor::repeatBounds() { return sectionSwitch(repeatCard); }
Rect Editor::vowelStepsBypassBounds() { return sectionSwitch(stepsCard); }
Rect Editor::limiterBounds() {
  return {outputCard.x + outputCard.width - 72, outputCard.y + 7, 64, 24};
}
Rect Editor::aboutCloseBounds() {
  return {formantCard.x + formantCard.width - 34, formantCard.y + 6, 26, 26};
}
Rect Editor::bypassBounds() { return {602, 18, 78, 24}; }

// ---- Filter and Output cards --------------------------------------------------------------------

Rect Editor::modeBounds(int i) {
  // Pills 26 wide at a pitch of 31 make 2 * 31 + 26 = 88 for three of them, which is the width
  // centred in the card.
  return {filterCard.x + (filterCard.width - 88) / 2 + 31 * float(i),
          filterCard.y + kFilterModesTop, 26, kPillHeight};
}
Rect Editor::biteBounds() { return {filterCard.x + 68, filterCard.y + 170, 14, 14}; }
Rect Editor::subBounds() {
  // Halfway between a point 101 px into the card and the mix knob's centre, so it moves when the
  // theme moves the knob.
  const float x = (outputCard.x + 101 + mixKnobCenter.x) / 2, y = outputCard.y + 181;
  return {x - 7, y - 7, 14, 14};
}
Point Editor::mixCenter() { return mixKnobCenter; }
Point Editor::meterCenter() {
  return {reductionMeterX + reductionMeterWidth / 2, meterTop + kMeterHeight / 2};
}
Rect Editor::outputFaderBounds() {
  // The box covers level columns 2 and 3 with 4 px to spare at the sides and 6 above and below.
  // Its width is the right edge minus the left one, hence the second x2 - 4.
  const float x2 = levelColumns[2], x3 = levelColumns[3];
  return {x2 - 4, meterTop - 6, x3 + kLevelMeterWidth + 4 - (x2 - 4), kMeterHeight + 12};
}
// 0 dB is at levelTop and -60 dB a full levelHeight below it. Nothing is clamped: 6 dB lands a
// tenth of the height above levelTop.
float Editor::outputFaderY(double db) { return float(levelTop + db / -60 * levelHeight); }

// ---- Repeat card --------------------------------------------------------------------------------

Rect Editor::rateBounds(int i) {
  // Five pills share what the two option buttons and the gaps leave. Four of the five kRatePillGap
  // lie between the pills and the fifth between the options, so exactly kRepeatOptionsGap
  // separates the last pill from the triplet button.
  const float w =
      (repeatStrip.width - 2 * kRepeatOptionWidth - 5 * kRatePillGap - kRepeatOptionsGap) / 5;
  return {repeatStrip.x + float(i) * (kRatePillGap + w),
          repeatStrip.y + repeatStrip.height + kRatePillTop, w, kPillHeight};
}
Rect Editor::repeatTripletBounds() {
  return {repeatStrip.x + repeatStrip.width - 2 * kRepeatOptionWidth - kRatePillGap,
          repeatStrip.y + repeatStrip.height + kRatePillTop, kRepeatOptionWidth, kPillHeight};
}
Rect Editor::repeatReverseBounds() {
  return {repeatStrip.x + repeatStrip.width - kRepeatOptionWidth,
          repeatStrip.y + repeatStrip.height + kRatePillTop, kRepeatOptionWidth, kPillHeight};
}
Rect Editor::repeatPitchModeBounds(int i) {
  const float right = repeatCard.x + repeatCard.width, y = repeatCard.y + 9;
  // Counted back from the card's right edge, the first pill spans 129 to 93 and the second 88 to
  // 40, which leaves 6 px before the section switch at 34.
  if (i <= 0) return {right - 129, y, 36, 20};
  return {right - 88, y, 48, 20};
}
Rect Editor::repeatRandomizeBounds() {
  return {repeatCard.x + repeatCard.width - 159, repeatCard.y + 9, 20, 20};
}

// ---- Steps card ---------------------------------------------------------------------------------

Rect Editor::vowelStepBounds(int i, double beats) {
  const Rect& strip = vowelStepsStrip;
  // Each edge comes from stepFraction, so a step ends just where the next begins. A step past the
  // bar's end has both edges at 1 and thus no width.
  const float x0 = float(strip.x + stepFraction(i, beats) * strip.width);
  const float x1 = float(strip.x + stepFraction(i + 1, beats) * strip.width);
  return {x0, strip.y + 3, x1 - x0, strip.height - 6};
}

Rect Editor::vowelStepKnobBounds(int i, double beats) {
  const Rect cell = vowelStepBounds(i, beats);
  const float r = std::min(0.4f * cell.width, 8.0f);
  // The radius is 0.4 of the cell up to 8 px. Cells narrower than 6.25 px, including those past
  // the bar's end, get an empty rectangle instead of a knob too small to use.
  if (r < 2.5f || !(stepKnobsRow.height > 0)) return {};
  const float cx = cell.x + cell.width / 2, cy = stepKnobsRow.y + stepKnobsRow.height / 2;
  return {cx - r, cy - r, 2 * r, 2 * r};
}

Rect Editor::vowelGlideBounds() {
  // The travel is 60 px, from 108 to 48 before the card's right edge. The thumb's radius and 1.5
  // px are added at both ends, so that a thumb at either limit still lies inside.
  return {stepsCard.x + stepsCard.width - 108 - kBarThumbRadius - 1.5f,
          stepsCard.y + kCardHeader - 10, 60 + 2 * kBarThumbRadius + 3, 20};
}

// ---- Modulation card ----------------------------------------------------------------------------

Point Editor::lfoSourceCenter() { return {lfoTile.x + lfoTile.width - 14, lfoTile.y + 18}; }
Point Editor::envSourceCenter() { return {envTile.x + envTile.width - 14, envTile.y + 18}; }
Rect Editor::lfoRateArrowBounds(int i) {
  // Arrow 0 starts 8 px inside the tile's left edge, and arrow 1 ends 8 px inside its right edge:
  // 8 + (width - 36) + 20 = width - 8.
  return {lfoTile.x + 8 + float(i) * (lfoTile.width - 36), lfoTile.y + 132, 20, 22};
}
Point Editor::lfoRateCenter() {
  // The tile's middle across, and the middle of the 22 px arrows down: 132 + 11 = 143.
  return {lfoTile.x + 8 + (lfoTile.width - 16) / 2, lfoTile.y + 143};
}
Point Editor::envCenter() { return {envTile.x + 8 + (envTile.width - 16) / 2, envTile.y + 143}; }

// ---- Header and settings menu -------------------------------------------------------------------

Rect Editor::themeButtonBounds() {
  float w;
  if (const auto& font = fonts::title()) {
    const tarn::ui::TextStyle style{.size = titleTextSize,
                                    .spacing = titleTextSize * kTitleSpacing};
    // The wider of the title measured as text and nameLetters' width, so the button is large
    // enough for either. Without the title font, 60 stands in for the measured text.
    w = std::max(tarn::ui::measureText("quenz", *font, style), nameLetters(kNameHeight));
  } else {
    w = std::max(60.0f, nameLetters(kNameHeight));
  }
  return {kTitleX - 8, kHeaderMiddle - 19, w + 16, 38};
}

namespace {
// The theme button ends 19 px below kHeaderMiddle, so the menu opens 8 px under it.
float menuTop() { return kHeaderMiddle + 27; }    // T
float themeRowsEnd() { return menuTop() + 158; }  // Y0
}  // namespace

Rect Editor::themeMenuBounds() { return {kTitleX - 8, menuTop(), 150, 291}; }
Rect Editor::hintsSwitchBounds() { return {kTitleX - 4, themeRowsEnd() + 9, 142, 22}; }
Rect Editor::oversamplingBounds(int i) {
  return {kTitleX + 6 + 42 * float(i), themeRowsEnd() + 64, 38, 22};
}
Rect Editor::aboutRowBounds() { return {kTitleX - 4, themeRowsEnd() + 101, 142, 22}; }
Rect Editor::updateRowBounds() {
  Rect r = aboutRowBounds();
  r.y += 22;
  return r;
}
Rect Editor::cameraRowBounds() const {
  // The camera row moves down 22 px while the update row is there. This is why follow() asks for a
  // new layout when newerVersion changes.
  const float y = newerVersion.empty() ? aboutRowBounds().y : updateRowBounds().y;
  return {kTitleX - 4, y + 31, 142, 22};
}
Rect Editor::cameraNoteBounds() const {
  const Rect row = cameraRowBounds();
  return {row.x + 10, row.y + 19, 122, 15};
}

Rect Editor::presetMenuBounds(bool users) {
  // Columns are 180 px apart: two without the user presets, three with them.
  const float width = users ? 540 : 360;
  return {(kDesignWidth - width) / 2, 48, width, 413};
}
Rect Editor::factoryRowBounds(int i, bool users) {
  // i has to stay below 2 * kFactoryColumnRows; the remainder would fold later rows back over the
  // second column.
  const float column = i >= kFactoryColumnRows ? 180 : 0;
  return {presetMenuBounds(users).x + 4 + column, 52 + 22 * float(i % kFactoryColumnRows), 172, 22};
}
Rect Editor::presetActionBounds(int i, bool users) {
  return {presetMenuBounds(users).x + 4 + 180 * float(i), 435, 172, 22};
}
// The user list's positions are fixed numbers, while the menu and its factory rows are centred
// from kDesignWidth. A change of canvas width has to move these as well.
Rect Editor::presetListBounds() { return {447, 74, 172, 22 * float(kShownUserRows)}; }
// k counts rows from the top one on show, not from the first preset.
Rect Editor::presetRowBounds(int k) { return {447, 74 + 22 * float(k), 172, 22}; }
Rect Editor::presetRenameBounds(int k, bool scrolls) {
  // The right limit moves in by 8 px when the list scrolls. Rename ends 22 px before that limit
  // and Delete starts 20 before it, leaving 2 px between them.
  return {(scrolls ? 610.0f : 618.0f) - 42, presetRowBounds(k).y + 1, 20, 20};
}
Rect Editor::presetDeleteBounds(int k, bool scrolls) {
  return {(scrolls ? 610.0f : 618.0f) - 20, presetRowBounds(k).y + 1, 20, 20};
}
Rect Editor::deleteAnswerBounds(int k, int which) {
  // The two answers lie left of the user list, 4 px apart, and start 2 px under the 22 px row they
  // belong to.
  return {which == 0 ? 273.0f : 355.0f, presetRowBounds(k).y + 24, 78, 22};
}

std::string Editor::cameraNote() const {
  switch (cameraState.state) {
    case 1:
      return "Vowel follows your mouth";
    case 2:
      return "Starting";
    case 3:
      if (!cameraState.hasShape) return "No face in view";
      // Rounded by the same hundredths that follow() compares, so the text changes only when
      // follow() sees a change.
      return "Open " + std::to_string(hundredths(cameraState.opening)) + "  Wide " +
             std::to_string(hundredths(cameraState.width));
    case 4:
      return std::string("Not allowed by ") + formant::platform::kSystemName;
    case 5:
      return "No camera found";
    case 6:
      return "Stopped. Turn off and on";
    default:
      return {};
  }
}

// ---- Formant ring, arcs and knobs ---------------------------------------------------------------

Point Editor::vowelTrackPoint(float v) {
  if (!(v >= 0)) v = 0;  // NaN too
  v = std::min(v, 1.0f);
  // 0 is at 300 degrees, 0.5 at 180 (the bottom) and 1 at 60. The track therefore runs
  // anticlockwise and leaves 120 degrees open at the top, where handleCenter puts the vowel's
  // depth handles.
  return at(ringCenter, vowelTrackRadius, 300 - 240 * double(v));
}

Point Editor::vowelLetterCenter(int i) {
  // The same angles as vowelTrackPoint, so letter i stands beside the value i / 4.
  return at(ringCenter, letterRadius, 300 - 240 * (double(i) / 4));
}

float Editor::vowelTravel() { return 120; }

Point Editor::sliderPoint(int row, float t) {
  // Anything not finite goes to the start of an arc or slot. The vowel row passes t on untouched,
  // as vowelTrackPoint does its own clamping, and a plain knob has no track, so t does not matter
  // there.
  const float clamped = std::isfinite(t) ? std::clamp(t, 0.0f, 1.0f) : 0.0f;
  if (row == kVowelRow) return vowelTrackPoint(t);
  if (const Arc* arc = arcOf(row))
    return at(ringCenter, kArcRadius, double(arc->start) + double(arc->sweep) * clamped);
  if (isRepeatSliderRow(row))
    return {repeatSliderX(row) + clamped * repeatSliderRow.width, repeatSliderRow.slotY};
  return knobCenter(row);
}

Point Editor::knobCenter(int row) {
  if (row == kVowelRow) return ringCenter;
  if (isPeakRow(row)) {
    // The node's place on the display at the parameter's default frequency.
    const double f = formant::params::kParams[size_t(kKnobParam[size_t(row)])].defaultValue;
    const Rect& screen = displayScreen;
    // A logarithmic axis from 20 Hz at the left edge to 20 * 1000 = 20000 Hz at the right: 200 Hz
    // falls at log 10 / log 1000, a third of the width.
    return {float(screen.x + std::log(f / 20) / std::log(1000.0) * screen.width),
            screen.y + screen.height / 2};
  }
  // sliderPoint sends the rows it does not place back to this method. isArcRow must therefore
  // accept only rows that arcOf finds, or the two would call each other without end.
  if (isArcRow(row) || isRepeatSliderRow(row)) return sliderPoint(row, 0.5f);
  // A row outside the table gets an empty place instead of reading past the array.
  const KnobPlace place = row >= 0 && row < kKnobRows ? kKnobPlaces[size_t(row)] : KnobPlace{};
  const Rect& card = isFilterRow(row) ? filterCard : outputCard;
  return {card.x + place.x, card.y + place.y};
}

Rect Editor::sliderBounds(int row) {
  if (const Arc* arc = arcOf(row)) {
    // The band kArcRadius ± 12 from p before the start to 5 degrees past the end, sampled.
    const double p = reachBefore(*arc), direction = sign(arc->sweep);
    // direction makes this work for arcs drawn either way. For a sweep of -60 with p = 5, a0 is
    // start + 5 and the sweep becomes -70, which ends 5 degrees past the arc's end.
    const double a0 = arc->start - p * direction;
    const double sweep = arc->sweep + (p + 5) * direction;
    // Low begins at the far corner and high at the origin, so the first points on the canvas
    // replace both. Sampling along the whole band is needed because an arc can reach furthest
    // between its ends.
    Point low{kDesignWidth, kDesignHeight}, high{0, 0};
    for (int k = 0; k <= 24; ++k) {
      const double a = a0 + sweep * k / 24;
      for (double r : {double(kArcRadius) - 12, double(kArcRadius) + 12}) {
        const Point q = at(ringCenter, r, a);
        low = {std::min(low.x, q.x), std::min(low.y, q.y)};
        high = {std::max(high.x, q.x), std::max(high.y, q.y)};
      }
    }
    return {low.x, low.y, high.x - low.x, high.y - low.y};
  }
  if (isRepeatSliderRow(row)) {
    const RepeatSliderRow& s = repeatSliderRow;
    // The tall box reaches past the depth handles, whose centres handleCenter puts 14 px above the
    // slot. The bottom is 8 px below nameY in either case.
    const float top = s.tallHitBox ? s.slotY - 19 : s.slotY - kBarThumbRadius - 2.5f;
    return {repeatSliderX(row) - kBarThumbRadius - 1.5f, top, s.width + 2 * kBarThumbRadius + 3,
            s.nameY + 8 - top};
  }
  return {};
}

int Editor::formantPartAt(Point p) {
  const double dx = double(p.x) - ringCenter.x, dy = double(p.y) - ringCenter.y;
  const double d = std::sqrt(dx * dx + dy * dy);
  if (d <= double(kRingOuter) + 2) return kVowelRow;
  // Written as a negation so that a NaN distance also counts as a miss.
  if (!(std::abs(d - kArcRadius) <= 12)) return -1;
  // With the arguments in this order the angle runs clockwise from 12 o'clock: a point straight to
  // the right gives 90. Adding 360 brings the left half to 180-360.
  double a = std::atan2(dx, -dy) * kDegrees;
  if (a < 0) a += 360;
  for (const Arc& arc : kArcs) {
    const double middle = arc.start + arc.sweep / 2.0;
    // u is 0 at the arc's start and 1 at its end, whichever way it runs, because the signed sweep
    // divides. Wrapping the distance from the middle handles arcs across 12 o'clock: for start 350
    // and sweep 40 the middle is 370, and a = 10 gives wrap(-360) = 0, so u = 0.5.
    const double u = wrap(a - middle) / arc.sweep + 0.5;
    const double span = std::abs(arc.sweep);
    // The margins sliderBounds uses, as fractions of the sweep. Where two windows overlap, the
    // earlier arc in kArcs wins.
    const double before = reachBefore(arc) / span, after = 5 / span;
    if (u >= -before && u <= 1 + after) return arc.row;
  }
  return -1;
}

int Editor::besideArcAt(Point p) {
  for (int row : {kFormantShiftRow, kFormantGainRow}) {
    // Both rows need an entry that arcOf can find, as its result is used directly.
    const Arc& arc = *arcOf(row);
    const double m = (arc.start + arc.sweep / 2.0) / kDegrees;
    // A box 22 px high at the height of the arc's middle, from 22 px left of the arc's reach to 8
    // px right of the envelope handle's centre. handleCenter puts the handles of the beside arcs
    // at this same height.
    const double left = ringCenter.x + arcReach * std::sin(m) - 22;
    const double right = envHandleCenter(row).x + 8;
    const double middle = ringCenter.y - arcReach * std::cos(m);
    if (p.x >= left && p.x < right && p.y >= middle - 11 && p.y < middle + 11) return row;
  }
  return -1;
}

Point Editor::handleCenter(int row, int which) {
  // The two handles of a row are 13 px apart; subtracting 6.5 puts them evenly about a centre.
  const float k = which == 0 ? 0.0f : 13.0f;
  if (row == kVowelRow)
    return at(ringCenter, letterRadius, (double(k) - 6.5) / letterRadius * kDegrees);
  if (const Arc* arc = arcOf(row)) {
    if (arc->beside) {
      const double m = (arc->start + arc->sweep / 2.0) / kDegrees;
      return {ringCenter.x + 34 + k, float(ringCenter.y - arcReach * std::cos(m))};
    }
    // The handles sit 13 and 26 px before the arc's start, measured along it, and so within the 32
    // px that reachBefore adds to the hit window.
    return at(ringCenter, kArcRadius, arc->start - arcDegrees(k + 13) * sign(arc->sweep));
  }
  if (isRepeatSliderRow(row))
    return {repeatSliderX(row) + repeatSliderRow.width / 2 - 6.5f + k, repeatSliderRow.slotY - 14};
  const Point c = knobCenter(row);
  const bool large = largeKnob(row);
  return {c.x - 6.5f + k, c.y + (large ? kLargeKnobDisc : kSmallKnobDisc) + 7.5f};
}

}  // namespace editor
