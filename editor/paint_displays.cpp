// Meters, peak hint, drag, resize grip, the vowel ring's screen, the audio displays and the
// screens' well and glass, in their least form: the GPU scene's pictures where the editor shows
// them (the sonogram over the display's screen, the camera picture or the breath smoke over the
// mouth's screen), the well and the glass's inset shades, the markers' dots, and the hint over
// the display.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "editor/editor.h"
#include "editor/paint.h"
#include "editor/robot_and_stars.h"
#include "editor/theme_layout.h"
#include "engine/formants.h"
#include "engine/params.h"
#include "engine/value_text.h"
#include "tarn/ui/canvas.h"

namespace editor {

namespace {

using tarn::ui::Color;
using tarn::ui::Point;
using tarn::ui::Rect;

namespace params = formant::params;

// Paints the output card's meters, the wire being dragged, the resize grip and the pictures on the
// display's and the mouth's screens. The Editor draw methods read the editor's laid-out rectangles
// and current values and assign none of its fields; the free helpers turn such values into text,
// colours, curve points and outlines. Paint order matters throughout: sinkScreen goes down before
// a screen's content and shadeScreen over it, and shadows and unlit dots come before what lies on
// them. A pushed opacity is popped on the same path.
constexpr size_t kLimiter = params::kParamIndices[params::Limiter];
constexpr int kLimiterCeiling = params::kParamIndices[params::LimiterCeiling];
constexpr int kMix = params::kParamIndices[params::Mix];
constexpr size_t kOutputLevel = params::kParamIndices[params::OutputLevel];
constexpr size_t kSub = params::kParamIndices[params::Sub];

// The dragged wire's drawn curve: three Catmull-Rom points per segment of its 24, then the last.
constexpr size_t kWirePoints = 3 * 23 + 1;

constexpr Color kWhite{1, 1, 1, 1};

// A whole 256 x 256 layer of an atlas slot.
tarn::ui::Image layer(int atlas, int index) { return {index, {0, 0, 256, 256}, 1, atlas}; }

tarn::ui::Radii all(float r) { return {r, r, r, r}; }

// The colour mixed toward black of the same alpha.
Color darkened(Color c, float darken) {
  return Color::mix(c, {0, 0, 0, c.alpha}, std::clamp(darken, 0.0f, 1.0f));
}

// `value` with one decimal ("%.1f", or "%+.1f" with `sign`), its decimal point '.' whatever the
// numeric locale prints.
void oneDecimal(float value, bool sign, char* text, size_t size) {
  std::snprintf(text, size, sign ? "%+.1f" : "%.1f", double(value));
  // The locale's separator: what it prints between the digits of 0.5.
  char half[16];
  // 0.5 prints as "0", the separator and "5", so cutting one byte off each end leaves the
  // separator, even one of several bytes.
  std::snprintf(half, sizeof half, "%.1f", 0.5);
  const size_t length = std::strlen(half);
  if (length < 3 || (length == 3 && half[1] == '.')) return;
  const std::string_view separator(half + 1, length - 2);
  const std::string_view printed(text);
  const size_t at = printed.find(separator);
  if (at == std::string_view::npos) return;
  text[at] = '.';
  // The tail moves left over the rest of a longer separator, and the + 1 brings the terminating
  // zero along. The two ranges may overlap, hence memmove.
  std::memmove(text + at + 1, text + at + separator.size(),
               printed.size() - at - separator.size() + 1);
}

// A held peak's reading: "-inf" at -60 dB or less, else tenths of a dB, signed above 0, a zero
// never "-0.0".
void peakText(float db, char* text, size_t size) {
  // Written as a negated test so that a NaN also reads "-inf".
  if (!(db > -60)) {
    std::snprintf(text, size, "-inf");
    return;
  }
  // Rounding comes before the sign is chosen: 0.04 becomes 0 and prints "0.0" with no plus, while
  // 0.06 becomes 0.1 and prints "+0.1". A value such as -0.04 rounds to -0, which compares equal
  // to 0 and is replaced by it.
  float v = std::round(10 * db) / 10;
  if (v == 0) v = 0;
  oneDecimal(v, v > 0, text, size);
}

std::array<tarn::ui::Point, kWirePoints> wirePoints(const std::array<tarn::ui::Point, 24>& p) {
  std::array<tarn::ui::Point, kWirePoints> out;
  size_t n = 0;
  for (size_t i = 0; i < 23; ++i) {
    // The end points stand in for the neighbours that the first and last segments lack: segment 0
    // uses p[0] twice, segment 22 uses p[23] twice.
    const tarn::ui::Point q0 = p[i == 0 ? 0 : i - 1], q1 = p[i], q2 = p[i + 1],
                          q3 = p[std::min<size_t>(i + 2, 23)];
    // t stops short of 1 because the next segment starts at that point. At t = 0 the formula gives
    // q1 itself, so the curve passes through the input points.
    for (const float t : {0.0f, 1.0f / 3, 2.0f / 3}) {
      const float t2 = t * t, t3 = t2 * t;
      const auto at = [&](float a0, float a1, float a2, float a3) {
        return 0.5f * (2 * a1 + (a2 - a0) * t + (2 * a0 - 5 * a1 + 4 * a2 - a3) * t2 +
                       (-a0 + 3 * a1 - 3 * a2 + a3) * t3);
      };
      out[n++] = {at(q0.x, q1.x, q2.x, q3.x), at(q0.y, q1.y, q2.y, q3.y)};
    }
  }
  out[n] = p[23];
  return out;
}

// A spectrum bar's colour from its nine-stop ramp at `across` (0..1 of the screen's width), the
// hue the shorter way round.
Color barColour(const ColourRamp& ramp, float across, float alpha) {
  const float t = (std::isnan(across) ? 0 : std::clamp(across, 0.0f, 1.0f)) * 8;
  // Capped at 7 so that seg + 1 stays within the nine stops: across = 1 gives t = 8, segment 7 and
  // f = 1, which is the last stop itself.
  const int seg = std::min(int(t), 7);
  const float f = t - float(seg);
  const HslStop& a = ramp[size_t(seg)];
  const HslStop& b = ramp[size_t(seg) + 1];
  // The inner fmod brings the step into -180..180. From 350 to 10 the step is -340 + 540 = 200,
  // less 180 = 20, so halfway is 350 + 10 + 360 = 720, which wraps to hue 0. The added 360 keeps
  // the sum positive before the outer fmod.
  const float hue =
      std::fmod(a.hue + f * (std::fmod(b.hue - a.hue + 540, 360.0f) - 180) + 360, 360.0f);
  return Color::hsla(hue, a.saturation + f * (b.saturation - a.saturation),
                     a.lightness + f * (b.lightness - a.lightness), alpha);
}

// The LED mouth's outline for a vowel position: the mouth's opening and width from the first two
// formants, log-interpolated between the neighbouring vowels; a NaN counts as A.
struct LedMouth {
  // Lengths from the mouth's centre: `open` and `tongueHigh` are half heights, `half` and `outer`
  // half widths without and with the lips, `top` and `bottom` the lips' reach up and down, and
  // `dip` the depth of the notch in the upper lip.
  float open, half, outer, tongueHalf, tongueHigh, top, dip, bottom;
};
LedMouth ledMouth(float vowel) {
  const float t = (std::isnan(vowel) ? 0 : std::clamp(vowel, 0.0f, 1.0f)) * 4;
  // Five vowels share 0..1 in four segments: 0.375 gives t = 1.5, halfway in logarithm between
  // vowels 1 and 2. The cap lets 1 end segment 3 with f = 1 instead of reading past the last
  // vowel.
  const int seg = std::min(int(t), 3);
  const float f = t - float(seg);
  const auto& hz = formant::engine::kVowelHz;
  const auto between = [&](size_t k) {
    return std::exp((1 - f) * std::log(hz[size_t(seg)][k]) + f * std::log(hz[size_t(seg) + 1][k]));
  };
  const float f1 = between(0), f2 = between(1);
  // A first formant of 250 Hz gives the smallest opening and 760 Hz the largest; a second of 800
  // Hz makes the mouth narrowest and 2400 Hz widest. At 505 Hz the opening is 0.5 and `open` is
  // 10.5.
  const float opening = std::clamp((f1 - 250) / 510, 0.0f, 1.0f);
  const float width = std::clamp(std::log(f2 / 800) / std::log(3.0f), 0.0f, 1.0f);
  LedMouth m;
  m.open = 17 * opening + 2;
  const float lip = (3.5f * (1 - width) + 5) * 1.6f;
  m.half = (26 * width + 14) * 0.88f;
  m.outer = m.half + lip;
  m.tongueHalf = 0.42f * m.half;
  m.tongueHigh = 0.3f * m.open;
  m.top = m.open + 1.2f * lip;
  m.dip = 0.6f * lip;
  m.bottom = m.open + 1.3f * lip;
  return m;
}

constexpr size_t kVowel = params::kParamIndices[params::Vowel];
constexpr uint32_t kHotBits = tarn::ui::Controls::kHovered | tarn::ui::Controls::kPressed;
// The model picture's height, design pixels: the mouth is its top-left 120 x 64.
constexpr float kPictureHeight = 368;

}  // namespace

// Lays the well first, `grow` larger than the screen on each side, then the screen over it, so a
// rim of the well shows. Call it before drawing the content, which it would otherwise paint over.
void sinkScreen(tarn::ui::Canvas& canvas, tarn::ui::Rect rect, float radius, float grow,
                float wellRadius, float darken) {
  canvas.box(rect.inset(-grow), darkened(kWellBack, darken), all(wellRadius));
  canvas.box(rect, darkened(kScreenBack, darken), all(radius), {1, 1, 1, 1},
             darkened(kScreenEdge, darken));
}

// Goes over the screen's content, so it has to be called after that is drawn, with the rectangle
// and radius given to sinkScreen for the edges to coincide.
void shadeScreen(tarn::ui::Canvas& canvas, tarn::ui::Rect rect, float radius, Color glow) {
  const std::array<tarn::ui::BoxShadow, 3> edges{
      tarn::ui::BoxShadow{0, 1, 0, 0, kScreenLight, true},
      tarn::ui::BoxShadow{0, 3, 4, 0, withAlpha(kScreenLight, 0.7f), true},
      tarn::ui::BoxShadow{0, 0, 6, 0, withAlpha(kScreenShade, 0.6f), true}};
  canvas.boxShadows(rect, all(radius), edges);
  // The glow's line along the bottom edge: brightest in the middle, gone at both ends.
  canvas.box({rect.x, rect.y + rect.height - 1, rect.width, 1},
             tarn::ui::Paint::linear(90, {{withAlpha(glow, 0), 0},
                                          {withAlpha(glow, 0.2f), 0.17f},
                                          {withAlpha(glow, 0.34f), 0.35f},
                                          {glow, 0.5f},
                                          {withAlpha(glow, 0.34f), 0.65f},
                                          {withAlpha(glow, 0.2f), 0.83f},
                                          {withAlpha(glow, 0), 1}}));
}

// ---- Meters, peak hint, wire and grip
// -------------------------------------------------------------

float Editor::meterReadings() const {
  // The result is the readouts' opacity: full while a press works one of these three parameters,
  // else the card's own glow.
  if (pressing &&
      (gestureParam == kLimiterCeiling || gestureParam == kMix || gestureParam == kOutputLevel))
    return 1;
  return cardGlows[4];
}

// Draws back to front: the scale's lines come before the columns, which are painted over them, and
// the Output Level marker comes after both.
void Editor::drawMeters(tarn::ui::Canvas& canvas) {
  const Rect& o = outputCard;
  const float right = o.x + o.width;
  constexpr uint32_t kHot = tarn::ui::Controls::kHovered | tarn::ui::Controls::kPressed;
  const auto switchColour = [](bool on, bool hovered) {
    return on ? kGreen : Color::mix(kCard, kGreen, hovered ? 0.5f : 0.3f);
  };

  // The Limiter's switch.
  const bool limiterHovered = controls.state(limiterSwitch) & tarn::ui::Controls::kHovered;
  const bool limiterOn = values[kLimiter] >= 0.5;
  label(canvas, {right - 72, o.y + 7, 46, 24}, "Limiter", smallTextSize,
        limiterHovered ? kText : kFaintText, tarn::ui::Align::Right, false);
  drawDomeButton(canvas, {right - 14, o.y + 19}, 5, switchColour(limiterOn, limiterHovered),
                 limiterOn);

  // Sub, with one period of a sine on it.
  const bool subHovered = controls.state(subSwitch) & tarn::ui::Controls::kHovered;
  const bool subOn = values[kSub] >= 0.5;
  const Point s{(o.x + 101 + mixKnobCenter.x) / 2, o.y + 181};
  drawDomeButton(canvas, s, 7, switchColour(subOn, subHovered), subOn);
  std::array<Point, 17> sine;
  for (size_t k = 0; k < sine.size(); ++k) {
    const float t = float(k) / 16;
    sine[k] = {s.x + 3.9f * (2 * t - 1), s.y - 2.3f * std::sin(2 * std::numbers::pi_v<float> * t)};
  }
  canvas.polyline(sine, 1.2f,
                  subOn        ? withAlpha(kWellBack, 0.85f)
                  : subHovered ? kText
                               : kFaintText);

  // The dB scale.
  char text[32];
  for (const int mark : {0, -12, -24, -36, -48}) {
    // 0 dB sits at levelTop and -60 a full levelHeight below it, so -12 is a fifth of the way
    // down. The marker further on uses the same mapping and so lines up with these numbers.
    const float y = levelTop + float(mark) / -60 * levelHeight;
    const float x0 = levelColumns[0];
    if (mark < 0)
      canvas.box({x0 - 4, y - 0.5f, (meterScaleX - 10) - (x0 - 4), 1},
                 withAlpha(kFaintText, 0.22f));
    std::snprintf(text, sizeof text, "%d", mark);
    label(canvas, {meterScaleX - 12, y - 6, 24, 12}, text, scaleTextSize, kFaintText,
          tarn::ui::Align::Center, true);
  }

  // The columns: a sunk screen each, filled from the bottom (levels) or the top (reduction).
  const auto column = [&canvas](bool fromTop, float x, float width, float fill, Color colour) {
    const Rect box{x, meterTop, width, kMeterHeight};
    sinkScreen(canvas, box, 3, 1.5f, 4.5f, 0);
    const Rect inner = box.inset(kLevelInset);
    const float c = std::clamp(fill, 0.0f, 1.0f) * inner.height;
    if (c > 0.5f) {
      // A negative corner would make the builder drop the bar.
      const float radius = std::max(std::min(c / 2, 3 - kLevelInset), 0.0f);
      canvas.box({inner.x, fromTop ? inner.y : inner.y + inner.height - c, inner.width, c}, colour,
                 all(radius));
    }
    shadeScreen(canvas, box, 3, kOutputGlow);
  };
  for (size_t k = 0; k < 4; ++k) {
    const float p = channelPeaks[k];
    // -60 dB is empty, -30 half and 0 full; from -0.1 dB up the column turns pink.
    column(false, levelColumns[k], kLevelMeterWidth, (p + 60) / 60, p >= -0.1f ? kPink : kGreen);
  }
  // 12 dB of reduction fills the column, so 3 dB hangs a quarter of the way down. With the Limiter
  // off it stays empty whatever shownReduction holds.
  column(true, reductionMeterX, reductionMeterWidth, limiterOn ? shownReduction / 12 : 0, kPink);

  // The Output Level marker.
  const float outputDb = float(values[kOutputLevel]);
  const float markerY = levelTop + outputDb / -60 * levelHeight;
  const bool active = (controls.state(outputFader) & kHot) || gestureParam == kOutputLevel;
  const float markerX = levelColumns[3] + kLevelMeterWidth;
  if (active)
    canvas.box({levelColumns[2], markerY - 0.75f, markerX - levelColumns[2], 1.5f},
               withAlpha(kMeterLine, 0.9f));
  canvas.triangle({markerX + 1.5f, markerY}, {markerX + 5, markerY - 2.5f},
                  {markerX + 5, markerY + 2.5f}, withAlpha(kText, active ? 0.9f : 0.45f));

  // The readouts, faded in by the readings' opacity.
  const float r = meterReadings();
  const auto fadedLabel = [&](Rect rect, const char* text, Color colour) {
    // Both opacity tests read the same r, so push and pop stay paired; at 0 or NaN nothing is
    // drawn, and at 1 no opacity is pushed.
    if (!(r > 0)) return;
    if (r < 1) canvas.pushOpacity(r);
    label(canvas, rect, text, smallTextSize, colour, tarn::ui::Align::Center, true);
    if (r < 1) canvas.popOpacity();
  };
  for (int pair = 0; pair < 2; ++pair) {
    const float a = levelColumns[size_t(2 * pair)], b = levelColumns[size_t(2 * pair + 1)];
    const float c = a + (b - a + kLevelMeterWidth) / 2;
    if (pair == 1 && active) {
      formant::params::formatParam(formant::params::OutputLevel, values[kOutputLevel], text, 17,
                                   false);
      label(canvas, {c - 22, meterNameY - 7, 44, 14}, text, smallTextSize, kText,
            tarn::ui::Align::Center, true);
    } else {
      label(canvas, {c - 16, meterNameY - 7, 32, 14}, pair == 0 ? "in" : "out", smallTextSize,
            kFaintText, tarn::ui::Align::Center, false);
    }
    const float held = heldPeaks[size_t(pair)];
    peakText(held, text, sizeof text);
    fadedLabel({c - 18, meterReadoutY - 6, 36, 12}, text, held >= -0.1f ? kPinkLight : kText);
  }

  const float g = reductionMeterX + reductionMeterWidth / 2 - 18;
  Color reductionColour = kPinkLight;
  if (!limiterOn) {
    std::snprintf(text, sizeof text, "off");
    reductionColour = kFaintText;
  } else if (!(shownReduction >= 0.05f)) {
    // Below 0.05 the negated value would print as "-0.0". The negated comparison sends a NaN here
    // as well; from 0.05 on the readings start at "-0.1".
    std::snprintf(text, sizeof text, "0.0");
    reductionColour = kText;
  } else {
    oneDecimal(-shownReduction, false, text, sizeof text);
  }
  fadedLabel({g, meterReadoutY - 6, 36, 12}, text, reductionColour);
  label(canvas, {g, meterNameY - 7, 36, 14}, "gr", smallTextSize,
        controls.state(reductionMeter) & tarn::ui::Controls::kHovered ? kText : kFaintText,
        tarn::ui::Align::Center, false);
}

void Editor::drawDrag(tarn::ui::Canvas& canvas) {
  if (wireSource < 0) return;
  const Color k = wireSource == 0 ? kGold : kPink;
  const Color light = wireSource == 0 ? kGoldLight : kPinkLight;
  if (wire.laid) {
    const std::array<Point, kWirePoints> points = wirePoints(wire.curve);
    std::array<Point, kWirePoints> moved;
    // One array serves two copies of the wire: a shadow moved 3 down beneath it, then, refilled, a
    // thin highlight 0.6 up on top.
    for (size_t i = 0; i < points.size(); ++i) moved[i] = {points[i].x, points[i].y + 3};
    canvas.polyline(moved, 3.5f, withAlpha(kDropShadow, 0.35f));
    canvas.polyline(points, 3, withAlpha(k, 0.9f));
    for (size_t i = 0; i < points.size(); ++i) moved[i] = {points[i].x, points[i].y - 0.6f};
    canvas.polyline(moved, 1, withAlpha(light, 0.45f));
  }
  // The plug.
  const Point e = wireEnd;
  canvas.boxShadow({e.x - 6.5f, e.y - 6.5f, 13, 13}, all(6.5f),
                   {0, 2.47f, 4.03f, 0, withAlpha(kDropShadow, 0.95f), false});
  canvas.circle(
      e, 6.5f,
      tarn::ui::Paint::radial(
          {{Color::mix(k, kWhite, 0.18f), 0}, {k, 0.45f}, {Color::mix(k, kWellBack, 0.35f), 1}},
          0.5f, 0.2f, true));
  const Color pinLight = withAlpha(Color::mix(k, kWhite, 0.4f), 0.7f);
  const Color pinHole = withAlpha(kWellBack, 0.55f);
  for (const Point d :
       {Point{-1.69f, -1.69f}, Point{-1.69f, 1.69f}, Point{1.69f, -1.69f}, Point{1.69f, 1.69f}}) {
    canvas.circle({e.x + d.x, e.y + d.y + 0.35f}, 0.7475f, pinLight);
    canvas.circle({e.x + d.x, e.y + d.y}, 0.7475f, pinHole);
  }
}

void Editor::drawResizeGrip(tarn::ui::Canvas& canvas) {
  if (!controller.editorResizable()) return;
  const Color ink = gripDragging || gripHovered ? kValueText : kPillEdgeHot;
  canvas.line({699, 826}, {702, 823}, 1.2f, ink, true);
  canvas.line({696, 826}, {702, 820}, 1.2f, ink, true);
  canvas.line({693, 826}, {702, 817}, 1.2f, ink, true);
  if (!gripDragging) return;
  const Fit fit = fitView(view.width, view.height);
  const float s = std::isfinite(fit.scale) && fit.scale > 0 ? fit.scale : kDefaultScale;
  char text[16];
  // A scale of 1.2 reads 100%, so 0.9 reads 75%. std::round sends a half away from zero before the
  // print, where "%.0f" alone could give the even neighbour.
  std::snprintf(text, sizeof text, "%.0f%%", std::round(100 * double(s) / 1.2));
  label(canvas, {638, 814, 50, 16}, text, smallTextSize, kValueText, tarn::ui::Align::Right, true);
}

void Editor::drawPeakHint(tarn::ui::Canvas&) {}

void Editor::drawVowelRing(tarn::ui::Canvas& canvas) {
  // At most one picture is drawn: the camera's, else the LED mouth, else the smoke. A camera that
  // is on but has no pixels falls through to the others.
  if (cameraPictureOn && !cameraPicture.pixels.empty()) {
    drawCameraPicture(canvas);
  } else if (ledMouthShown()) {
    drawLedMouth(canvas, drawnVowel);
  } else if (gpuEffects && breath.on) {
    canvas.image(vowelScreen, layer(1, 1), kWhite);
  }
}

void Editor::drawSonogram(tarn::ui::Canvas& canvas) {
  const Rect& s = displayScreen;
  canvas.image(s, layer(1, 0), kWhite);
  const Color ink = kHintText;
  const float cx = s.x + s.width / 2, bottom = s.y + s.height;
  for (const float q : {0.23299f, 0.56632334f, 0.89965665f}) {
    // Each line runs from the bottom edge to 0.55 of its distance from the centre at the top, the
    // same narrowing the rows below reach at d = 1.
    const float front = s.x + q * s.width;
    canvas.line({front, bottom}, {cx + 0.55f * (front - cx), s.y}, 1, withAlpha(ink, 0.07f), true);
  }
  // One line a second of history, on the rows the GPU pass draws. The row count is taken in
  // double: the first rows would wrap an unsigned count below 0.
  const double rows = double(sonogram.rowsWritten) - 3 + double(sonogram.phase);
  // With 103 rows written and a phase of 0 this is 100 mod 60 = 40, so lines fall at depths 40,
  // 100, 160 and 220 and move back as rows are added.
  const double first = std::fmod(std::max(rows, 0.0), 60.0);
  for (double g = first; g < 252; g += 60) {
    const float d = float(g / 252);
    // Perspective: d = 0 is the bottom edge and d = 1 the top, but d = 0.5 is already 0.5 / 0.7 =
    // 0.71 of the way up, so older rows crowd together.
    const float y = bottom - s.height * d / (0.4f + 0.6f * d);
    const float k = 1 - 0.45f * d;
    canvas.line({cx + (s.x - cx) * k, y}, {cx + (s.x + s.width - cx) * k, y}, 1,
                withAlpha(ink, 0.14f * std::pow(1 - d, 1.5f)), true);
  }
}

void Editor::drawSpectrum(tarn::ui::Canvas& canvas) {
  const Rect& s = displayScreen;
  // A theme whose bezel leaves no screen shows no bars.
  if (!(s.width > 0 && s.height > 0)) return;
  const float bw = s.width / 32, floor = s.y + s.height, full = s.height - 10;
  const bool faded = gpuEffects && sonogram.shown;
  // -78 dB or less has no height, -39 dB half, and 0 dB the full height, which ends 10 short of
  // the screen's top.
  const auto height = [full](float db) { return full * std::clamp((db + 78) / 78, 0.0f, 1.0f); };
  const auto barX = [&s](int i) { return s.x + s.width * (float(i) + 0.5f) / 32; };
  // Over the sonogram both sets of bars are dimmed together; after the matching pop, the output's
  // tops are drawn again as 2-unit caps at 0.9, so its level stays readable.
  if (faded) canvas.pushOpacity(0.32f);
  // Input first, at full alpha; the output lies over it at 0.7, so both stay visible where they
  // overlap.
  for (int pass = 0; pass < 2; ++pass) {
    const std::array<float, 32>& bands = pass == 0 ? inputBands : outputBands;
    const ColourRamp& ramp = pass == 0 ? kSpectrumInput : kSpectrumOutput;
    for (int i = 0; i < 32; ++i) {
      const float h = height(bands[size_t(i)]);
      if (!(h >= 1)) continue;
      const float x = barX(i);
      canvas.rectangle({x - bw / 2, floor - h, bw, h},
                       barColour(ramp, (x - s.x) / s.width, pass == 0 ? 1 : 0.7f));
    }
  }
  if (!faded) return;
  canvas.popOpacity();
  for (int i = 0; i < 32; ++i) {
    const float h = height(outputBands[size_t(i)]);
    if (!(h >= 1)) continue;
    const float x = barX(i);
    canvas.rectangle({x - bw / 2, floor - h, bw, 2},
                     barColour(kSpectrumOutput, (x - s.x) / s.width, 0.9f));
  }
}
void Editor::drawCurve(tarn::ui::Canvas& canvas) { drawHint(canvas); }

// ---- The mouth screen's pictures ----------------------------------------------------------------

void Editor::drawLedMouth(tarn::ui::Canvas& canvas, float vowel) {
  const RobotLeds& table = robotLeds(displayScreen);
  const float p = table.pitch, r = table.radius;
  // Below half a unit the disc would hold tens of thousands of LEDs of sixteen samples each.
  if (!(p >= 0.5f)) return;
  const float cx = mouthCenter.x, cy = mouthCenter.y;
  const LedMouth m = ledMouth(vowel);

  const float disc = kVowelBarInner - 2 - r;
  // The highest column whose centre, (n + 0.5) p, still fits. With disc 20 and pitch 4, n is 4
  // with its centre at 18, and columns -5 to 4 make 10, half on each side. A negative n means that
  // not even the innermost dots fit.
  const int n = int(std::floor(disc / p - 0.5f));
  if (!(disc > 0) || n < 0) return;
  const int columns = 2 * n + 2;
  // Each LED column's four sample columns share the outline's
  // bounds at their x; worked out once per sample column.
  struct Bounds {
    float top, bottom;              // the lips' outline; top > bottom: outside
    float open;                     // the opening's half height; < 0 where the lips close
    float tongueTop, tongueBottom;  // top > bottom: no tongue
  };
  constexpr std::array<float, 4> kOffsets{-0.375f, -0.125f, 0.125f, 0.375f};
  std::array<Bounds, 4 * 64> scratch;
  std::vector<Bounds> spill;
  Bounds* bounds = scratch.data();
  if (size_t(columns) * 4 > scratch.size()) {
    spill.resize(size_t(columns) * 4);
    bounds = spill.data();
  }
  for (int i = -n - 1; i <= n; ++i)
    for (size_t k = 0; k < 4; ++k) {
      const float dx = (float(i) + 0.5f + kOffsets[k]) * p;
      Bounds& b = bounds[size_t(i + n + 1) * 4 + k];
      // Starts as outside, with closed lips and no tongue; each `continue` below leaves the rest
      // in that state.
      b = {1, 0, -1, 1, 0};
      const float u = dx / m.outer;
      if (!(std::fabs(u) < 1)) continue;
      const float q = 1 - u * u;
      // The exponential is 1 at the centre and nearly gone by u = 0.5, so it lowers the upper edge
      // by `dip` only around the middle.
      b.top = cy - std::pow(q, 0.8f) * m.top + std::exp(-(u / 0.18f) * (u / 0.18f)) * m.dip;
      b.bottom = cy + std::pow(q, 0.9f) * m.bottom;
      const float a = dx / m.half;
      if (!(std::fabs(a) < 1)) continue;
      // The opening is an ellipse. Where its half height is under 0.3, near the corners, `open`
      // stays negative and the lips fill the column.
      const float h = m.open * std::sqrt(1 - a * a);
      if (h < 0.3f) continue;
      b.open = h;
      if (m.open > 6 && std::fabs(dx) < m.tongueHalf) {
        const float w = dx / m.tongueHalf;
        const float th = m.tongueHigh * std::sqrt(1 - w * w);
        // The tongue's ellipse is centred 0.45 `open` below the middle and reaches 0.3 `open`
        // either way, so at its deepest it ends at 0.75 `open`, inside the opening.
        const float ty = cy + 0.45f * m.open;
        b.tongueTop = ty - th;
        b.tongueBottom = ty + th;
      }
    }

  const Color unlit = Color::mix(kScreenBack, kWhite, 0.049f);
  const float disc2 = disc * disc;
  struct Lit {
    Point centre;
    float lip, tongue;
  };
  std::array<Lit, 256> litScratch;
  std::vector<Lit> litSpill;
  size_t litCount = 0;
  // Lit LEDs are gathered during the scan and drawn after it, so the unlit dots all lie beneath
  // them. The first 256 use the stack array, the rest the vector.
  const auto keep = [&](const Lit& lit) {
    if (litCount < litScratch.size()) {
      litScratch[litCount++] = lit;
    } else {
      litSpill.push_back(lit);
    }
  };
  for (int j = -n - 1; j <= n; ++j) {
    const float y = cy + (float(j) + 0.5f) * p;
    for (int i = -n - 1; i <= n; ++i) {
      const float x = cx + (float(i) + 0.5f) * p;
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > disc2) continue;
      canvas.circle({x, y}, r, unlit);
      const Bounds* column = bounds + size_t(i + n + 1) * 4;
      int lip = 0, tongue = 0;
      // Tests run from the outside in: beyond the outline, on the lips, on the tongue. A sample in
      // the opening but off the tongue counts for neither, which leaves the mouth's inside dark.
      const auto sample = [&](const Bounds& b, float sy) {
        if (!(sy >= b.top && sy <= b.bottom)) return;
        if (b.open < 0 || std::fabs(sy - cy) >= b.open) {
          ++lip;
        } else if (sy > b.tongueTop && sy < b.tongueBottom) {
          ++tongue;
        }
      };
      for (size_t a = 0; a < 4; ++a)
        for (size_t b = 0; b < 4; ++b) sample(column[a], y + kOffsets[b] * p);
      // 11.2 is 70% of the 16 samples, so 12 hits light an LED fully and 4 give 0.36.
      if (lip > 0 || tongue > 0)
        keep({{x, y}, std::min(float(lip) / 11.2f, 1.0f), std::min(float(tongue) / 11.2f, 1.0f)});
    }
  }
  const Color tongueColour = Color::hex(0xFF70B6, 1);
  const auto light = [&](const Lit& lit) {
    if (lit.tongue > 0) canvas.circle(lit.centre, r, withAlpha(tongueColour, 0.7f * lit.tongue));
    if (lit.lip > 0) canvas.circle(lit.centre, r, withAlpha(kVioletLight, lit.lip));
  };
  for (size_t k = 0; k < litCount; ++k) light(litScratch[k]);
  for (const Lit& lit : litSpill) light(lit);
}

void Editor::drawCameraPicture(tarn::ui::Canvas& canvas) {
  const Rect& s = vowelScreen;
  canvas.image(s, layer(0, 2), kWhite);
  // Points are x, y pairs in fractions of the screen, so (0.5, 0.5) lands in its middle. An odd
  // value at the end is ignored, and fewer than three points enclose nothing.
  const auto outline = [&](const std::vector<float>& xy, Color colour) {
    const size_t count = xy.size() / 2;
    if (count < 3) return;
    std::array<Point, 128> scratch;
    std::vector<Point> spill;
    Point* points = scratch.data();
    if (count > scratch.size()) {
      spill.resize(count);
      points = spill.data();
    }
    for (size_t i = 0; i < count; ++i)
      points[i] = {s.x + xy[2 * i] * s.width, s.y + xy[2 * i + 1] * s.height};
    canvas.polyline({points, count}, 1.5f, colour, true);
  };
  outline(cameraPicture.outer, kVioletLight);
  outline(cameraPicture.inner, kPinkLight);
}

void Editor::drawMarker(tarn::ui::Canvas& canvas, Point point, int row) {
  if (row < 0 || row > 16) return;
  const bool lfo = lfoDepth(row) > 0, env = envDepth(row) != 0;
  if (!lfo && !env) return;
  // The wider disc in the background colour leaves a rim of 1.5 that sets the dot apart from
  // whatever lies under it.
  canvas.circle(point, 4.7f, kBackground);
  canvas.circle(point, 3.2f, lfo && env ? kTitle : lfo ? kGoldLight : kPinkLight);
}

}  // namespace editor
