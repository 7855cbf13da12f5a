// Meters, peak hint, drag, resize grip, the vowel ring with its mouth screen (LED, flat or camera
// mouth, glow and particles), the audio displays (sonogram, spectrum, response curve), the
// screens' well and glass and the markers' dots. The sonogram, the camera picture and the breath
// smoke are the GPU scene's pictures, placed here where the editor shows them.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "editor/editor.h"
#include "editor/paint/paint.h"
#include "editor/paint/robot_and_stars.h"
#include "editor/theme/layout.h"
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

// Positions in the values array, worked out from the parameter ids at compile time. The same
// numbers are compared with gestureParam to tell which parameter is being dragged.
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
  // The clamp keeps an amount outside 0 to 1 from running past either colour.
  return Color::mix(c, {0, 0, 0, c.alpha}, std::clamp(darken, 0.0f, 1.0f));
}

// `value` with one decimal ("%.1f", or "%+.1f" with `sign`), its decimal point '.' whatever the
// numeric locale prints.
void oneDecimal(float value, bool sign, char* text, size_t size) {
  // Printed in the current locale first; the rest of the function only replaces the separator if
  // it is not a point.
  std::snprintf(text, size, sign ? "%+.1f" : "%.1f", double(value));
  // The locale's separator: what it prints between the digits of 0.5.
  char half[16];
  std::snprintf(half, sizeof half, "%.1f", 0.5);
  const size_t length = std::strlen(half);
  // A length of 3 with a point in the middle needs no change, and anything shorter holds no
  // separator to learn from.
  if (length < 3 || (length == 3 && half[1] == '.')) return;
  // Dropping the leading 0 and the trailing 5 leaves the separator, which may be several bytes: a
  // printed half of 4 bytes has a separator of 2.
  const std::string_view separator(half + 1, length - 2);
  const std::string_view printed(text);
  const size_t at = printed.find(separator);
  if (at == std::string_view::npos) return;
  text[at] = '.';
  // Closes the gap a longer separator leaves. The ranges may overlap, hence memmove, and the extra
  // 1 carries the terminating zero along. With a one-byte separator the tail stays where it is.
  std::memmove(text + at + 1, text + at + separator.size(),
               printed.size() - at - separator.size() + 1);
}

// A held peak's reading: "-inf" at -60 dB or less, else tenths of a dB, signed above 0, a zero
// never "-0.0".
void peakText(float db, char* text, size_t size) {
  // Written as a negation so that NaN reads "-inf" as well.
  if (!(db > -60)) {
    std::snprintf(text, size, "-inf");
    return;
  }
  // Rounding comes before the sign is chosen, so 0.04 becomes 0 and prints "0.0" rather than
  // "+0.0".
  float v = std::round(10 * db) / 10;
  // Negative zero compares equal to 0 and is replaced by the positive one: -0.04 rounds to -0 and
  // would print a minus sign.
  if (v == 0) v = 0;
  oneDecimal(v, v > 0, text, size);
}

// Samples a curve that passes through all 24 points. Each of the 23 segments gives its start and
// two points inside it; its end is the next segment's start, so only the very last point is added
// by hand, 70 in all.
std::array<tarn::ui::Point, kWirePoints> wirePoints(const std::array<tarn::ui::Point, 24>& p) {
  std::array<tarn::ui::Point, kWirePoints> out;
  size_t n = 0;
  for (size_t i = 0; i < 23; ++i) {
    // The first and last segments lack an outer neighbour and use their own end point twice.
    const tarn::ui::Point q0 = p[i == 0 ? 0 : i - 1], q1 = p[i], q2 = p[i + 1],
                          q3 = p[std::min<size_t>(i + 2, 23)];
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
  // NaN is taken as the left edge because clamp would let it through to the integer cast below.
  const float t = (std::isnan(across) ? 0 : std::clamp(across, 0.0f, 1.0f)) * 8;
  // At the right edge t is 8, so the segment is held at 7 and f becomes 1, which lands on the
  // ninth stop without reading past it.
  const int seg = std::min(int(t), 7);
  const float f = t - float(seg);
  const HslStop& a = ramp[size_t(seg)];
  const HslStop& b = ramp[size_t(seg) + 1];
  // The inner fmod turns the difference into -180 to 180: from 350 to 10 it is fmod(200, 360) -
  // 180 = 20, so the hue climbs through 360. The outer one brings the result back below 360.
  const float hue =
      std::fmod(a.hue + f * (std::fmod(b.hue - a.hue + 540, 360.0f) - 180) + 360, 360.0f);
  return Color::hsla(hue, a.saturation + f * (b.saturation - a.saturation),
                     a.lightness + f * (b.lightness - a.lightness), alpha);
}

// The LED mouth's outline for a vowel position.
struct LedMouth {
  // Distances from the mouth's centre: open and half are the opening's half height and half width,
  // outer is the lips' half width, top and bottom are the lips' reach up and down. dip is how far
  // the upper lip's middle is lowered.
  float open, half, outer, tongueHalf, tongueHigh, top, dip, bottom;
};

// Uses the proportions of drawFlatMouth, but with lips 1.6 times as thick and an opening narrowed
// to 0.88, so a change to one mouth's shape usually belongs in the other too.
LedMouth ledMouth(float vowel) {
  const Editor::MouthShape shape = Editor::mouthShape(vowel);
  LedMouth m;
  m.open = shape.halfHeight;
  const float lip = shape.lip * 1.6f;
  m.half = shape.halfWidth * 0.88f;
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

// The ring's angle of a vowel position: degrees clockwise from straight up, A at 300, U at 60.
float vowelAngle(float v) { return v >= 0 ? 300 - 240 * std::min(v, 1.0f) : 300; }

// The point at `radius` and `degrees` (clockwise from straight up) about `centre`.
tarn::ui::Point polar(tarn::ui::Point centre, float radius, float degrees) {
  // Screen y grows downward, so the cosine is subtracted: 0 degrees is above the centre and 90 is
  // to its right.
  const double a = double(degrees) * std::numbers::pi / 180;
  return {centre.x + radius * float(std::sin(a)), centre.y - radius * float(std::cos(a))};
}

// One particle rising in the mouth screen.
struct Particle {
  float slot;        // -1..1 across the screen
  float phase;       // 0..1 of its rise at clock 0
  float speed;       // design pixels per particle-clock second
  float sway;        // design pixels
  float swayPeriod;  // particle-clock seconds
  float swayPhase;   // turns
  float size;        // the core's radius
  float opacity;
  Color core, glow;
};

// The 26 particles from a fixed LCG stream, in the theme's colours of the moment.
std::array<Particle, 26> makeParticles() {
  // The seed is fixed, so the particles have the same places and speeds in each run.
  uint32_t state = 0x5EED;
  const auto draw = [&state] {
    // The unsigned product wraps at 2^32, which is the generator's modulus.
    state = state * 1664525u + 1013904223u;
    // The upper 24 bits fit a float exactly, so the result stays below 1.
    return float(state >> 8) / 16777216.0f;
  };
  std::array<Particle, 26> table;
  for (size_t i = 0; i < table.size(); ++i) {
    float r[8];
    // Eight draws per particle, taken in order. Adding or removing one shifts the stream and
    // changes all the particles after it.
    for (float& x : r) x = draw();
    Particle& p = table[i];
    // Each particle gets its own 1/13 of the width and is placed at random inside it, so the 26
    // spread over the screen instead of clumping.
    p.slot = (float(i) + r[0]) * 2 / 26 - 1;
    p.phase = r[1];
    p.speed = 5 + 7 * r[2];
    p.sway = 1.5f + 2.5f * r[3];
    p.swayPeriod = 2.5f + 2.5f * r[4];
    p.swayPhase = r[5];
    p.size = 0.22f + 0.3f * r[6];
    p.opacity = 0.25f + 0.3f * r[7];
    static constexpr std::array<const Color*, 3> kCores{&kVioletLight, &kPinkLight, &kTitle};
    static constexpr std::array<const Color*, 3> kGlows{&kViolet, &kPink, &kViolet};
    p.core = *kCores[i % 3];
    p.glow = *kGlows[i % 3];
  }
  return table;
}

const std::array<Particle, 26>& particles() {
  // Built on the first call and kept, so the frames move one and the same set of particles.
  static const std::array<Particle, 26> table = makeParticles();
  return table;
}

// Formant peak k's colour (0-2).
Color peakColour(int k) { return k == 0 ? kPeak1Color : k == 1 ? kPeak2Color : kPeak3Color; }

// Exact comparison is right here: the rectangles are a cache key, and the smallest change must
// count as one.
bool sameRect(const Rect& a, const Rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Decides whether drawCurve may reuse its points. A new field of Curve that alters the response
// has to be compared here, or the old curve stays on screen. A NaN in a compared number makes the
// curves differ and so forces new points.
bool sameCurve(const Editor::Curve& a, const Editor::Curve& b) {
  return a.coefficients == b.coefficients && a.formantMix == b.formantMix && a.mix == b.mix &&
         a.filterBypass == b.filterBypass && a.sub == b.sub && a.sampleRate == b.sampleRate &&
         a.mode == b.mode;
}

}  // namespace

// Draws the empty screen, to be called before its content. The negative inset widens the well by
// `grow` on each side, and the screen then covers its middle so that only a rim is left.
void sinkScreen(tarn::ui::Canvas& canvas, tarn::ui::Rect rect, float radius, float grow,
                float wellRadius, float darken) {
  canvas.box(rect.inset(-grow), darkened(kWellBack, darken), all(wellRadius));
  canvas.box(rect, darkened(kScreenBack, darken), all(radius), {1, 1, 1, 1},
             darkened(kScreenEdge, darken));
}

// The counterpart of sinkScreen, to be called after the content, since its shading and glow lie on
// top like glass.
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
  // While one of the card's own parameters is being dragged the readings stand at full opacity;
  // otherwise they follow the card's glow.
  if (pressing &&
      (gestureParam == kLimiterCeiling || gestureParam == kMix || gestureParam == kOutputLevel))
    return 1;
  return cardGlows[4];
}

// Paints the output card from values and meter state prepared elsewhere: the two switches, the
// scale, four level columns and one reduction column, the Output Level marker, and last the
// readouts, which fade with meterReadings().
void Editor::drawMeters(tarn::ui::Canvas& canvas) {
  const Rect& o = outputCard;
  const float right = o.x + o.width;
  constexpr uint32_t kHot = tarn::ui::Controls::kHovered | tarn::ui::Controls::kPressed;
  const auto switchColour = [](bool on, bool hovered) {
    return on ? kGreen : Color::mix(kCard, kGreen, hovered ? 0.5f : 0.3f);
  };

  // The Limiter's switch.
  const bool limiterHovered = controls.state(limiterSwitch) & tarn::ui::Controls::kHovered;
  // Switches are stored as numbers, with 0.5 and up meaning on.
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
    // The 17 points span one period in 16 steps. The sine is subtracted so that its first half
    // rises on screen.
    sine[k] = {s.x + 3.9f * (2 * t - 1), s.y - 2.3f * std::sin(2 * std::numbers::pi_v<float> * t)};
  }
  canvas.polyline(sine, 1.2f,
                  subOn        ? withAlpha(kWellBack, 0.85f)
                  : subHovered ? kText
                               : kFaintText);

  // The dB scale.
  char text[32];
  for (const int mark : {0, -12, -24, -36, -48}) {
    // The scale runs from 0 dB at the top to -60 at the bottom, so -12 lies a fifth of the way
    // down.
    const float y = levelTop + float(mark) / -60 * levelHeight;
    const float x0 = levelColumns[0];
    // The 0 mark gets its number but no line.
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
    // A bar of half a unit or less is left out, and so is one whose fill is NaN.
    if (c > 0.5f) {
      // A negative corner would make the builder drop the bar.
      const float radius = std::max(std::min(c / 2, 3 - kLevelInset), 0.0f);
      // The corner is at most half the bar's length, so short bars stay rounded without
      // overlapping corners, and at most the column's own radius less the inset.
      canvas.box({inner.x, fromTop ? inner.y : inner.y + inner.height - c, inner.width, c}, colour,
                 all(radius));
    }
    shadeScreen(canvas, box, 3, kOutputGlow);
  };
  for (size_t k = 0; k < 4; ++k) {
    const float p = channelPeaks[k];
    // -12 dB fills 48 / 60 = 0.8 of the column. Pink begins just under full scale, at -0.1 dB.
    column(false, levelColumns[k], kLevelMeterWidth, (p + 60) / 60, p >= -0.1f ? kPink : kGreen);
  }
  // 12 dB of reduction fills the column, 6 dB half of it. With the limiter off the last reduction
  // is ignored and the column is empty.
  column(true, reductionMeterX, reductionMeterWidth, limiterOn ? shownReduction / 12 : 0, kPink);

  // The Output Level marker.
  const float outputDb = float(values[kOutputLevel]);
  const float markerY = levelTop + outputDb / -60 * levelHeight;
  // Hovering, pressing or dragging the fader all bring out the line across the output columns and,
  // further down, the value in place of the name.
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
    // Nothing is drawn at zero opacity, and the opacity layer is used only for a partial fade. The
    // push and the pop test the same r, so they stay paired.
    if (!(r > 0)) return;
    if (r < 1) canvas.pushOpacity(r);
    label(canvas, rect, text, smallTextSize, colour, tarn::ui::Align::Center, true);
    if (r < 1) canvas.popOpacity();
  };
  for (int pair = 0; pair < 2; ++pair) {
    const float a = levelColumns[size_t(2 * pair)], b = levelColumns[size_t(2 * pair + 1)];
    // The centre of the pair's full span: columns at 100 and 110, each 8 wide, reach from 100 to
    // 118 and give 109.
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
    // Below 0.05 the negated reading would round to "-0.0", so a plain zero is written. NaN comes
    // here too.
    std::snprintf(text, sizeof text, "0.0");
    reductionColour = kText;
  } else {
    // Reduction is held as a positive number and shown as a loss: 3.24 reads "-3.2".
    oneDecimal(-shownReduction, false, text, sizeof text);
  }
  fadedLabel({g, meterReadoutY - 6, 36, 12}, text, reductionColour);
  label(canvas, {g, meterNameY - 7, 36, 14}, "gr", smallTextSize,
        controls.state(reductionMeter) & tarn::ui::Controls::kHovered ? kText : kFaintText,
        tarn::ui::Align::Center, false);
}

void Editor::drawDrag(tarn::ui::Canvas& canvas) {
  // A negative source means that no wire is held; 0 is the LFO, drawn in gold, and the other is
  // the envelope, in pink.
  if (wireSource < 0) return;
  const Color k = wireSource == 0 ? kGold : kPink;
  const Color light = wireSource == 0 ? kGoldLight : kPinkLight;
  // Until the curve has been laid its points are not usable, so just the plug is drawn at the
  // pointer's end.
  if (wire.laid) {
    const std::array<Point, kWirePoints> points = wirePoints(wire.curve);
    std::array<Point, kWirePoints> moved;
    // One curve is drawn three times: a wide shadow 3 lower, the wire itself, then a thin
    // highlight 0.6 higher. The order matters because each covers part of the one before.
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
    // The light dot lies 0.35 lower than the dark one drawn over it, which leaves a thin lit rim
    // under each pin hole.
    canvas.circle({e.x + d.x, e.y + d.y + 0.35f}, 0.7475f, pinLight);
    canvas.circle({e.x + d.x, e.y + d.y}, 0.7475f, pinHole);
  }
}

void Editor::drawResizeGrip(tarn::ui::Canvas& canvas) {
  if (!controller.editorResizable()) return;
  const Color ink = gripDragging || gripHovered ? kValueText : kPillEdgeHot;
  // Three parallel diagonals, 3, 6 and 9 units across, step away from the window's lower right
  // corner.
  canvas.line({699, 826}, {702, 823}, 1.2f, ink, true);
  canvas.line({696, 826}, {702, 820}, 1.2f, ink, true);
  canvas.line({693, 826}, {702, 817}, 1.2f, ink, true);
  if (!gripDragging) return;
  const Fit fit = fitView(view.width, view.height);
  // A view without a usable size may give a zero or infinite scale, and the default is then shown
  // instead.
  const float s = std::isfinite(fit.scale) && fit.scale > 0 ? fit.scale : kDefaultScale;
  char text[16];
  // The percentage is relative to a scale of 1.2: 1.2 reads 100% and 1.5 reads 125%.
  std::snprintf(text, sizeof text, "%.0f%%", std::round(100 * double(s) / 1.2));
  label(canvas, {638, 814, 50, 16}, text, smallTextSize, kValueText, tarn::ui::Align::Right, true);
}

void Editor::drawPeakHint(tarn::ui::Canvas& canvas) {
  const int node = hoveredNode();
  // The hint gives way to anything that covers the display or competes for the pointer: a dragged
  // wire, open menus, a turned card or the robot.
  if (node < 0 || node > 2 || wireSource >= 0 || presetMenuOpen || settingsMenuOpen || cardBack ||
      dialMenu.dial >= 0 || robotShown())
    return;
  const Curve c = curve();
  // Undoes the filter's tangent prewarping g = tan(pi f / rate): at 48000 Hz a coefficient of
  // 0.0655 gives back about 1000 Hz.
  const double f =
      c.sampleRate * std::atan(double(c.coefficients[size_t(3 + node)])) / std::numbers::pi;
  const float level = c.db(f);
  // Maps 24 dB to 0 and -36 dB to 1, as drawCurve does, so the hint follows the drawn node: 0 dB
  // gives 0.4.
  const float t = level < -36 ? 1 : (24 - std::min(level, 24.0f)) / 60;
  const float y0 = curveTop + t * (curveBottom - curveTop);
  // The bracket hangs 12 under the peak, but its end ticks must still fit above the screen's lower
  // edge.
  const float y = std::min(y0 + 12, displayScreen.y + displayScreen.height - 6);
  // The band's edges about the peak: their product is f squared, their distance d f.
  const double d = c.coefficients[6], root = std::sqrt(1 + d * d / 4);
  const Rect& s = displayScreen;
  const auto xAt = [&s](double hz) {
    // A logarithmic axis over three decades: 20 Hz at the left, 20 kHz at the right and about 632
    // Hz in the middle.
    return s.x + s.width * float(std::log(hz / 20) / std::log(1000.0));
  };
  // With d = 1.5 the root is 1.25, so the edges are f / 2 and 2 f: their product is f squared and
  // they lie 1.5 f apart.
  const float lo = xAt(f * (root - d / 2)), hi = xAt(f * (root + d / 2));
  const Color ink = withAlpha(peakColour(node), 0.7f);
  canvas.line({lo, y}, {hi, y}, 1.5f, ink, true);
  canvas.line({lo, y - 3}, {lo, y + 3}, 1.5f, ink, true);
  canvas.line({hi, y - 3}, {hi, y + 3}, 1.5f, ink, true);
}

// Paints the ring and its mouth screen from back to front. Two positions are used throughout:
// `position` is the vowel as modulated and drives the letters, mouth and bars, while v is the
// parameter's own value and places the thumb.
void Editor::drawVowelRing(tarn::ui::Canvas& canvas) {
  const Point ctr = ringCenter;
  const float position = drawnPosition(kVowelRow);
  drawnVowel = position;
  const float shownValue = float(values[kVowel]);
  // clamp passes NaN on, so it is replaced first.
  const float v = std::isnan(shownValue) ? 0 : std::clamp(shownValue, 0.0f, 1.0f);
  // Five vowels make four intervals: 0.6 gives round(2.4) = 2, the letter I.
  const int nearest = int(std::round(4 * (std::isnan(position) ? 0 : position)));
  const bool hot = formantHot(kVowelRow);
  const formant::engine::VowelStep step = steppedVowel();

  // The ring: its well, band, empty top, the nearest vowel's segment, dividers and letters.
  canvas.circle(ctr, kRingOuter + kSmallWellLip, kWellBack);
  const float band = kRingOuter - kRingInner;
  canvas.arc(ctr, letterRadius, band, 0, 360,
             tarn::ui::Paint::linear(180, {{kRingTop, 0}, {kRingBottom, 1}}), true);
  // The 60 degrees about the top lie between U and A and belong to no vowel, so they are darkened.
  canvas.arc(ctr, letterRadius, band, 330, 60, withAlpha(kWellBack, 0.55f), false);
  canvas.arc(ctr, letterRadius, band, vowelAngle(float(nearest) / 4) - 30, 60,
             withAlpha(kViolet, 0.22f), false);
  for (const float a : {30.0f, 90.0f, 150.0f, 210.0f, 270.0f, 330.0f})
    canvas.line(polar(ctr, kRingInner, a), polar(ctr, kRingOuter, a), 1, kRingDivider, true);
  static constexpr std::array<const char*, 5> kLetters{"A", "E", "I", "O", "U"};
  for (int i = 0; i < 5; ++i) {
    const Point c = vowelLetterCenter(i);
    label(canvas, {c.x - 9, c.y - 8, 18, 16}, kLetters[size_t(i)], headerTextSize,
          i == nearest ? kVioletLight : kDimText, tarn::ui::Align::Center, false);
  }
  canvas.ring(vowelBox, hot ? kPillEdgeHot : kRingEdge, all(kRingOuter), {1, 1, 1, 1});

  // The modulation wedges about the Vowel, or about the sounding step's glide.
  float g = v;
  // Step vowels count from 1, with 0 for none. While the user drags Vowel the wedges stay with the
  // parameter instead of the sequencer.
  if (gestureParam != int(kVowel) && step.vowel != 0) {
    const float a = float(step.fromVowel - 1) / 4, b = float(step.vowel - 1) / 4;
    // Halfway from A (1) to I (3) gives 0 + 0.5 * 0.5 = 0.25, the place of E.
    g = a + (b - a) * float(step.progress);
  }
  const float d = lfoDepth(kVowelRow), e = envDepth(kVowelRow);
  const auto wedge = [&](float from, float to, float radius, int source) {
    // Sorting the ends lets a negative envelope depth pass as it is, and clamping stops the wedge
    // at A and U.
    const float lo = std::clamp(std::min(from, to), 0.0f, 1.0f);
    const float hi = std::clamp(std::max(from, to), 0.0f, 1.0f);
    if (!(hi > lo)) return;
    const Control& sourceControl = source == 0 ? lfoWireSource : envWireSource;
    // A wedge is thin and paler until its source is hovered, pressed or dragged, or the row's
    // modulation is revealed.
    const bool quiet = !(controls.state(sourceControl) & kHotBits) && wireSource != source &&
                       !modulationRevealed(kVowelRow);
    // Angles fall as the vowel rises, so the arc starts at the upper end: 0.25 to 0.75 starts at
    // 120 degrees and sweeps 120 to reach 240.
    canvas.arc(ctr, radius, quiet ? 1.2f : 2, vowelAngle(hi), 240 * (hi - lo),
               withAlpha(source == 0 ? kGold : kPink, quiet ? 0.8f : 1), true);
  };
  // The LFO swings to both sides of the centre, whereas the envelope pushes one way, given by its
  // sign. Their different radii keep both wedges visible.
  if (d > 0) wedge(g - d, g + d, kRingOuter + 4, 0);
  if (e != 0) wedge(g, g + e, kRingOuter + 7, 1);
  if (d > 0 || e != 0) drawMarker(canvas, polar(ctr, kRingOuter + 4, vowelAngle(position)), 4);

  // The screen and what it shows.
  const Rect& s = vowelScreen;
  sinkScreen(canvas, s, kVowelRadius, 1.5f, kVowelRadius + 1.5f, 0);
  // Everything down to popClip is cut to the round screen; a path that left in between would leave
  // the clip on the canvas.
  canvas.pushClip(s, all(kVowelRadius));
  // The pictures exclude one another in this order: the camera if it has pixels, the LED mouth,
  // then the glow, smoke and particles with the model or flat mouth on top.
  if (cameraPictureOn && !cameraPicture.pixels.empty()) {
    drawCameraPicture(canvas);
  } else if (ledMouthShown()) {
    drawLedMouth(canvas, position);
  } else {
    drawMouthGlow(canvas);
    if (gpuEffects && breath.on) canvas.image(s, layer(1, 1), kWhite);
    drawParticles(canvas);
    if (mouthModelReady) {
      const float fade = modelFade;
      if (fade > 0) {
        if (fade < 1) canvas.pushOpacity(fade);
        // The texture coordinates pick the mouth out of the shared model picture: the left half of
        // its width and the top 64 of its 368 rows.
        canvas.previewPart(onPixels(canvas, mouthModelBox), {0, 0, 0.5f, 64.0f / kPictureHeight},
                           kWhite, true);
        if (fade < 1) canvas.popOpacity();
      }
    } else if (!modelsComing) {
      // The flat mouth stands in only if no model is on its way, so it does not flash up shortly
      // before the model appears.
      drawFlatMouth(canvas, position);
    }
  }
  canvas.popClip();

  // The glass: light and shade inside its edge, the glow along the bottom.
  const std::array<tarn::ui::BoxShadow, 3> edges{
      tarn::ui::BoxShadow{0, 1, 0, 0, kScreenLight, true},
      tarn::ui::BoxShadow{0, 3, 4, 0, withAlpha(kScreenLight, 0.7f), true},
      tarn::ui::BoxShadow{0, 0, 6, 0, withAlpha(kScreenShade, 0.6f), true}};
  canvas.boxShadows(s, all(s.width / 2), edges);
  const Color glow = kScreenGlow;
  // The arc covers the lower third of the circle, from 120 to 240 degrees. The stops are fractions
  // of a whole turn, so the brightest, at 1/6, falls 60 degrees in, at the very bottom.
  canvas.arc({s.x + s.width / 2, s.y + s.height / 2}, s.width / 2 - 0.5f, 1, 120, 120,
             tarn::ui::Paint::conic({{withAlpha(glow, 0), 0},
                                     {withAlpha(glow, 0.2f), 17.0f / 300},
                                     {withAlpha(glow, 0.34f), 35.0f / 300},
                                     {withAlpha(glow, 1), 1.0f / 6},
                                     {withAlpha(glow, 0.34f), 65.0f / 300},
                                     {withAlpha(glow, 0.2f), 83.0f / 300},
                                     {withAlpha(glow, 0), 1.0f / 3}},
                                    120, 0.5f, 0.5f),
             false);

  // The bars round the inside, lit about the vowel heard.
  const float heard = vowelAngle(position);
  // 61 bars, 4 degrees apart, run from 60 to 300 degrees, the same span as vowelAngle from U to A.
  for (int i = 0; i <= 60; ++i) {
    const float phi = 60 + 4 * float(i);
    const float delta = std::fabs(phi - heard);
    // With the vowel at 180 the bar there is bright, those 4 and 8 degrees away are lit, and those
    // at 12, 16 and 20 are near.
    const Color c = delta <= 2.5f    ? kVowelBarBright
                    : delta <= 10.5f ? kVowelBarLit
                    : delta <= 22.5f ? kVowelBarNear
                                     : kVowelBarOff;
    const Point inner = polar(ctr, kVowelBarInner, phi), outer = polar(ctr, kVowelBarOuter, phi);
    // The two brightest kinds get a wider, faint stroke underneath as a halo.
    if (delta <= 10.5f) canvas.line(inner, outer, kVowelBarWidth + 2, withAlpha(c, 0.3f), true);
    canvas.line(inner, outer, kVowelBarWidth, c, true);
  }

  // The thumb.
  const Point thumb = vowelTrackPoint(v);
  if (hot) canvas.circle(thumb, kRingThumbRadius + 3, withAlpha(kViolet, 0.25f));
  canvas.circle(thumb, kRingThumbRadius, kDisc);
  // The thumb is toned down while a step sounds, since the vowel then comes from the pattern and
  // not from the thumb's place.
  canvas.circle(thumb, kRingThumbRadius - 1.8f,
                step.vowel != 0 ? Color::mix(kDisc, kVioletLight, 0.4f) : kVioletLight);

  // Where a dragged wire would land.
  if (wireSource >= 0) {
    // The vowel ring is drop target 4. It is outlined faintly as soon as a wire is dragged and
    // strongly once the wire is over it.
    const bool onRing = dropTarget() == 4;
    const float w = onRing ? 2 : 1;
    canvas.ring(vowelBox.inset(-3),
                withAlpha(wireSource == 0 ? kGold : kPink, onRing ? 0.95f : 0.3f),
                all(kRingOuter + 3), {w, w, w, w});
  }
}

void Editor::drawMouthGlow(tarn::ui::Canvas& canvas) {
  const float half = kVowelBarInner - 2;
  const Color colour = Color::mix(kMouthLips, kNamePink, kMouthGlowPink);
  std::array<tarn::ui::GradientStop, 8> stops;
  for (size_t k = 0; k < stops.size(); ++k) {
    const float t = float(k) / 7;
    // Half a cosine wave: full strength at the centre, 0 at the eighth stop. Dividing by the
    // square root of 2 puts that last stop at about 0.71 of the gradient.
    stops[k] = {withAlpha(colour, kMouthGlow * (1 + std::cos(std::numbers::pi_v<float> * t)) / 2),
                t / std::numbers::sqrt2_v<float>};
  }
  canvas.box({ringCenter.x - half, ringCenter.y - half, 2 * half, 2 * half},
             tarn::ui::Paint::radial(
                 {stops[0], stops[1], stops[2], stops[3], stops[4], stops[5], stops[6], stops[7]},
                 0.5f, 0.5f, true));
}

void Editor::drawParticles(tarn::ui::Canvas& canvas) {
  const std::array<Particle, 26>& table = particles();
  // The path is 8 longer than the screen is high, so particles start 4 below it and leave 4 above.
  const float r = kVowelRadius, h = 2 * r + 8;
  const float amount = 0.35f + 0.65f * particleLevel;
  const double clock = particleClock;
  const Point ctr = ringCenter;
  for (const Particle& p : table) {
    // Kept in double because the clock keeps growing and a float would lose the small steps
    // between frames. The remainder sends a particle back to the bottom after its rise.
    const double risen = std::fmod(double(p.phase) * h + double(p.speed) * clock, double(h));
    const float x = ctr.x + p.slot * (r - 6) +
                    p.sway * float(std::sin(2 * std::numbers::pi *
                                            (clock / double(p.swayPeriod) + double(p.swayPhase))));
    const float y = ctr.y + r + 4 - float(risen);
    const float dist = std::hypot(x - ctr.x, y - ctr.y);
    // The sine is 0 at both ends of the rise, which hides the jump back to the bottom. The last
    // factor fades a particle over the final 10 units before the round edge.
    const float alpha = amount * p.opacity * float(std::sin(std::numbers::pi * risen / h)) *
                        std::clamp((r - dist) / 10, 0.0f, 1.0f);
    if (!(alpha > 0)) continue;
    canvas.circle({x, y}, 4 * p.size,
                  tarn::ui::Paint::radial(
                      {{withAlpha(p.glow, 0.4f * alpha), 0}, {withAlpha(p.glow, 0), 0.7f}}, 0.5f,
                      0.5f, false));
    canvas.circle({x, y}, p.size, withAlpha(p.core, alpha));
  }
}

// Builds the mouth from vertical strokes, lips first, then the opening and the tongue over them,
// and traces the outlines last to cover the strokes' stepped edges.
void Editor::drawFlatMouth(tarn::ui::Canvas& canvas, float position) {
  // The opening's half width and height and the lips' thickness.
  const MouthShape shape = mouthShape(position);
  const float a = shape.halfWidth, b = shape.halfHeight, l = shape.lip;
  const float cx = mouthCenter.x, cy = mouthCenter.y;
  const Color lips = Color::mix(kScreenBack, kViolet, 0.35f);
  const Color tongue = Color::mix(kMouthOpening, kPink, 0.35f);
  const auto upper = [&](float u) {
    const float q = 1 - u * u;
    // The exponential lowers the lip's middle into a notch: at u = 0 the top lies b + 0.6 l above
    // the centre instead of b + 1.2 l.
    return cy - (b + 1.2f * l) * std::pow(q, 0.8f) +
           0.6f * l * std::exp(-(u / 0.18f) * (u / 0.18f));
  };
  const auto lower = [&](float u) { return cy + (b + 1.3f * l) * std::pow(1 - u * u, 0.9f); };
  // The opening's bottom at x; the middle line outside it.
  const auto openingBottom = [&](float x) {
    const float u = (x - cx) / a;
    // Outside the opening the middle line is returned before u can put a negative number under the
    // root. This also covers a width of 0, where u is not finite.
    return std::fabs(x - cx) >= a ? cy : cy + b * std::sqrt(1 - u * u);
  };

  // The lips, then the opening, then the tongue, a 1.6-wide column each design pixel.
  const float outer = a + l;
  for (float x = cx - outer; x < cx + outer; x += 1) {
    const float xc = x + 0.5f, u = (xc - cx) / outer;
    // A last column past the lips' corner has a negative base in pow and yields NaN; the
    // comparison below then skips it.
    const float top = upper(u), bottom = lower(u);
    if (bottom > top) canvas.line({xc, top}, {xc, bottom}, 1.6f, lips, false);
  }
  for (float x = cx - a; x < cx + a; x += 1) {
    const float xc = x + 0.5f, u = (xc - cx) / a;
    // The column's centre may fall just outside the ellipse, where the root would be NaN.
    if (!(std::fabs(u) < 1)) continue;
    const float h = b * std::sqrt(1 - u * u);
    if (h >= 0.3f) canvas.line({xc, cy - h}, {xc, cy + h}, 1.6f, kMouthOpening, false);
  }
  // A tongue appears only in an opening more than 6 high on each side of the middle.
  const bool tongueShown = b > 6;
  const float tw = 0.42f * a, th = 0.3f * b, ty = cy + 0.45f * b;
  if (tongueShown) {
    for (float x = cx - tw; x < cx + tw; x += 1) {
      const float xc = x + 0.5f, u = (xc - cx) / tw;
      if (!(std::fabs(u) < 1)) continue;
      const float k = std::sqrt(1 - u * u);
      const float top = ty - th * k, bottom = std::min(ty + th * k, openingBottom(xc));
      if (bottom > top) canvas.line({xc, top}, {xc, bottom}, 1.6f, tongue, false);
    }
  }

  // The outlines.
  std::array<Point, 64> points;
  // The closed outline has 64 points: 33 along the upper lip from left to right, then 31 back
  // along the lower.
  for (size_t k = 0; k <= 32; ++k) {
    const float u = float(k) / 16 - 1;
    points[k] = {cx + u * outer, upper(u)};
  }
  // Both corners are already in the upper half, so k runs from 31 to 1 and fills entries 33 to 63.
  for (size_t k = 31; k >= 1; --k) {
    const float u = float(k) / 16 - 1;
    points[33 + (31 - k)] = {cx + u * outer, lower(u)};
  }
  canvas.polyline(points, 2, kViolet, true);
  // The same limit as for the strokes above, so a closed mouth gets no outline of its opening.
  if (b >= 0.3f) {
    for (size_t k = 0; k < 64; ++k) {
      const float phi = float(k) * std::numbers::pi_v<float> / 32;
      points[k] = {cx + a * std::cos(phi), cy + b * std::sin(phi)};
    }
    canvas.polyline(points, 1.5f, kMouthOpening, true);
  }
  if (tongueShown) {
    for (size_t k = 0; k < 64; ++k) {
      const float phi = float(k) * std::numbers::pi_v<float> / 32;
      const float x = cx + tw * std::cos(phi);
      points[k] = {x, std::min(ty + th * std::sin(phi), openingBottom(x))};
    }
    canvas.polyline(points, 1, tongue, true);
  }
}

void Editor::drawSonogram(tarn::ui::Canvas& canvas) {
  const Rect& s = displayScreen;
  // The picture goes down first and the grid over it.
  canvas.image(s, layer(1, 0), kWhite);
  const Color ink = kHintText;
  const float cx = s.x + s.width / 2, bottom = s.y + s.height;
  for (const float q : {0.23299f, 0.56632334f, 0.89965665f}) {
    const float front = s.x + q * s.width;
    // The far end lies at 0.55 of the near end's distance from the centre, which makes the lines
    // converge as in perspective.
    canvas.line({front, bottom}, {cx + 0.55f * (front - cx), s.y}, 1, withAlpha(ink, 0.07f), true);
  }
  // One line a second of history, on the rows the GPU pass draws. The row count is taken in
  // double: the first rows would wrap an unsigned count below 0.
  const double rows = double(sonogram.rowsWritten) - 3 + double(sonogram.phase);
  // The distance of the newest line in rows; the others follow 60 apart. A count of 130 gives 10,
  // 70, 130, 190 and 250, and as the count grows they all move back together.
  const double first = std::fmod(std::max(rows, 0.0), 60.0);
  for (double g = first; g < 252; g += 60) {
    const float d = float(g / 252);
    // Foreshortening: depth 0 is the bottom edge and 1 the top, but half the depth is already 0.5
    // / 0.7 = 0.71 of the way up.
    const float y = bottom - s.height * d / (0.4f + 0.6f * d);
    // Falls to 0.55 at the back, matching the ends of the converging lines.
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
  // Over a visible sonogram the bars are dimmed so that it shows through, and their tops are drawn
  // again afterwards.
  const bool faded = gpuEffects && sonogram.shown;
  // -78 dB and less give no height, -39 half and 0 dB the full height, which leaves 10 free at the
  // top.
  const auto height = [full](float db) { return full * std::clamp((db + 78) / 78, 0.0f, 1.0f); };
  const auto barX = [&s](int i) { return s.x + s.width * (float(i) + 0.5f) / 32; };
  if (faded) canvas.pushOpacity(0.32f);
  // The input goes first and the output over it, at 0.7 so that the input remains visible behind.
  for (int pass = 0; pass < 2; ++pass) {
    const std::array<float, 32>& bands = pass == 0 ? inputBands : outputBands;
    const ColourRamp& ramp = pass == 0 ? kSpectrumInput : kSpectrumOutput;
    for (int i = 0; i < 32; ++i) {
      const float h = height(bands[size_t(i)]);
      // Bars less than one unit high are left out, as are bands that hold NaN.
      if (!(h >= 1)) continue;
      const float x = barX(i);
      canvas.rectangle({x - bw / 2, floor - h, bw, h},
                       barColour(ramp, (x - s.x) / s.width, pass == 0 ? 1 : 0.7f));
    }
  }
  if (!faded) return;
  canvas.popOpacity();
  // Drawn after the opacity is popped, so these 2-unit caps keep the output's level readable above
  // the dimmed bars.
  for (int i = 0; i < 32; ++i) {
    const float h = height(outputBands[size_t(i)]);
    if (!(h >= 1)) continue;
    const float x = barX(i);
    canvas.rectangle({x - bw / 2, floor - h, bw, 2},
                     barColour(kSpectrumOutput, (x - s.x) / s.width, 0.9f));
  }
}
void Editor::drawCurve(tarn::ui::Canvas& canvas) {
  const Rect& s = displayScreen;
  // A theme whose bezel leaves no screen shows no curve.
  if (!(s.width > 0 && s.height > 0)) {
    drawHint(canvas);
    return;
  }
  const Curve c = curve();
  CurvePoints& kept = curvePoints;
  // The 480 points and three nodes are worked out anew only if the curve or the screen has
  // changed; hover and colours are applied on each call and need no new points.
  if (!kept.valid || !sameCurve(kept.curve, c) || !sameRect(kept.screen, s)) {
    kept.curve = c;
    kept.screen = s;
    kept.valid = true;
    const float top = s.y + 12, bottom = s.y + s.height - 18;
    const auto yOf = [&](float level) {
      // Levels are held between 24 dB at the top and -36 at the bottom, so a steep peak or notch
      // cannot leave the screen.
      const float u = level < -36 ? 1 : (24 - std::min(level, 24.0f)) / 60;
      return top + (bottom - top) * u;
    };
    const auto xOf = [&s](double hz) {
      return s.x + s.width * float(std::log(hz / 20) / std::log(1000.0));
    };
    kept.count = 0;
    for (int i = 0; i < 480; ++i) {
      // Equal steps in pitch: i = 0 is 20 Hz and i = 479 is 20 kHz, so the points are evenly
      // spaced across the logarithmic axis.
      const double f = 20 * std::pow(1000.0, double(i) / 479);
      // There is no response above half the sample rate. At 32000 Hz the curve ends near 16 kHz
      // and fewer than 480 points are kept.
      if (f > c.sampleRate / 2) break;
      kept.points[size_t(kept.count++)] = {xOf(f), yOf(c.db(f))};
    }
    for (size_t k = 0; k < 3; ++k) {
      const double f = c.sampleRate * std::atan(double(c.coefficients[3 + k])) / std::numbers::pi;
      kept.nodes[k] = {xOf(f), yOf(c.db(f))};
    }
  }
  const size_t count = size_t(kept.count);
  const float floor = s.y + s.height;
  // Written as i + 1 < count because count - 1 would wrap to a huge number when there are no
  // points.
  for (size_t i = 0; i + 1 < count; ++i) {
    const Point a = kept.points[i], b = kept.points[i + 1];
    const float x = (a.x + b.x) / 2;
    // The fill is one upright stroke per segment, as wide as the segment and reaching from its
    // middle height to the floor, so neighbours meet without overlapping.
    canvas.line({x, (a.y + b.y) / 2}, {x, floor}, b.x - a.x, kCurveFill, false);
  }
  for (size_t i = 0; i + 1 < count; ++i)
    canvas.line(kept.points[i], kept.points[i + 1], 2, kCurve, true);

  drawHint(canvas);

  const int hovered = hoveredNode();
  for (int k = 0; k < 3; ++k) {
    const Point node = kept.nodes[size_t(k)];
    const Color colour = peakColour(k);
    if (k == hovered) canvas.circle(node, 10, withAlpha(colour, 0.25f));
    // The nodes fade once the formants are practically mixed out. The smaller disc in the screen's
    // colour turns each into a ring.
    canvas.circle(node, 6, withAlpha(colour, c.formantMix > 0.01f ? 1 : 0.35f));
    canvas.circle(node, 3.8f, kScreenBack);
  }
}

// ---- The mouth screen's pictures ----------------------------------------------------------------

void Editor::drawLedMouth(tarn::ui::Canvas& canvas, float vowel) {
  const RobotLeds& table = robotLeds(displayScreen);
  const float p = table.pitch, r = table.radius;
  // Below half a unit the disc would hold tens of thousands of LEDs of sixteen samples each.
  if (!(p >= 0.5f)) return;
  const float cx = mouthCenter.x, cy = mouthCenter.y;
  const LedMouth m = ledMouth(vowel);

  // The LED's radius is taken off so that whole LEDs, not just their centres, stay inside the
  // vowel bars.
  const float disc = kVowelBarInner - 2 - r;
  // The last column whose centre still fits: a disc of 20 with a pitch of 3 gives n = 6, centred
  // at 19.5. Columns then run from -7 to 6, which is 2 n + 2 = 14.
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
  // The centres of four equal cells across the pitch. Used in both directions they give 16 samples
  // per LED.
  constexpr std::array<float, 4> kOffsets{-0.375f, -0.125f, 0.125f, 0.375f};
  // Room for 64 columns on the stack; a finer grid moves to the heap. The vector is sized once
  // before its pointer is taken, so the pointer stays valid.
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
      // Starts as outside the mouth, with lips closed and no tongue. Each early continue below
      // leaves the remaining fields in that state.
      b = {1, 0, -1, 1, 0};
      const float u = dx / m.outer;
      if (!(std::fabs(u) < 1)) continue;
      const float q = 1 - u * u;
      b.top = cy - std::pow(q, 0.8f) * m.top + std::exp(-(u / 0.18f) * (u / 0.18f)) * m.dip;
      b.bottom = cy + std::pow(q, 0.9f) * m.bottom;
      const float a = dx / m.half;
      if (!(std::fabs(a) < 1)) continue;
      const float h = m.open * std::sqrt(1 - a * a);
      // An opening this thin stays marked as closed, so its samples count as lips and the mouth
      // shows a solid line.
      if (h < 0.3f) continue;
      b.open = h;
      if (m.open > 6 && std::fabs(dx) < m.tongueHalf) {
        const float w = dx / m.tongueHalf;
        const float th = m.tongueHigh * std::sqrt(1 - w * w);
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
  // Lit LEDs are collected and drawn after the whole unlit grid. Past 256 they go to the vector,
  // which is drawn second.
  std::array<Lit, 256> litScratch;
  std::vector<Lit> litSpill;
  size_t litCount = 0;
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
      const auto sample = [&](const Bounds& b, float sy) {
        if (!(sy >= b.top && sy <= b.bottom)) return;
        // Inside the outline a sample is lip where the mouth is closed or beyond the opening,
        // tongue within the tongue's bounds, and otherwise the dark opening, which counts for
        // neither.
        if (b.open < 0 || std::fabs(sy - cy) >= b.open) {
          ++lip;
        } else if (sy > b.tongueTop && sy < b.tongueBottom) {
          ++tongue;
        }
      };
      for (size_t a = 0; a < 4; ++a)
        for (size_t b = 0; b < 4; ++b) sample(column[a], y + kOffsets[b] * p);
      // Full brightness needs 11.2 of the 16 samples, so 12 already saturate, while 8 give 0.71.
      // This keeps LEDs at the edge of the lips from looking too dim.
      if (lip > 0 || tongue > 0)
        keep({{x, y}, std::min(float(lip) / 11.2f, 1.0f), std::min(float(tongue) / 11.2f, 1.0f)});
    }
  }
  const Color tongueColour = Color::hex(0xFF70B6, 1);
  const auto light = [&](const Lit& lit) {
    // The tongue goes first, so an LED that has both shows its lip light on top.
    if (lit.tongue > 0) canvas.circle(lit.centre, r, withAlpha(tongueColour, 0.7f * lit.tongue));
    if (lit.lip > 0) canvas.circle(lit.centre, r, withAlpha(kVioletLight, lit.lip));
  };
  for (size_t k = 0; k < litCount; ++k) light(litScratch[k]);
  for (const Lit& lit : litSpill) light(lit);
}

void Editor::drawCameraPicture(tarn::ui::Canvas& canvas) {
  const Rect& s = vowelScreen;
  canvas.image(s, layer(0, 2), kWhite);
  const auto outline = [&](const std::vector<float>& xy, Color colour) {
    // The numbers are x and y in turn, as fractions of the screen, so two make a point.
    const size_t count = xy.size() / 2;
    // Fewer than three points enclose nothing, which also covers an empty outline.
    if (count < 3) return;
    std::array<Point, 128> scratch;
    std::vector<Point> spill;
    Point* points = scratch.data();
    // Up to 128 points stay on the stack. The spill is resized before the loop writes to it.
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
  // Rows outside the table are ignored, because the depths are looked up by row next.
  if (row < 0 || row >= kTargetRows) return;
  // The envelope's depth is signed, so any value but 0 counts; the LFO's counts only above 0.
  const bool lfo = lfoDepth(row) > 0, env = envDepth(row) != 0;
  if (!lfo && !env) return;
  // The larger disc in the background colour leaves a 1.5 rim that sets the dot off from what lies
  // beneath.
  canvas.circle(point, 4.7f, kBackground);
  canvas.circle(point, 3.2f, lfo && env ? kTitle : lfo ? kGoldLight : kPinkLight);
}

}  // namespace editor
