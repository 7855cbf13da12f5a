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
#include "editor/theme_layout.h"
#include "engine/params.h"
#include "engine/value_text.h"
#include "tarn/ui/canvas.h"

namespace editor {

namespace {

using tarn::ui::Color;
using tarn::ui::Rect;

namespace params = formant::params;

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
  std::snprintf(half, sizeof half, "%.1f", 0.5);
  const size_t length = std::strlen(half);
  if (length < 3 || (length == 3 && half[1] == '.')) return;
  const std::string_view separator(half + 1, length - 2);
  const std::string_view printed(text);
  const size_t at = printed.find(separator);
  if (at == std::string_view::npos) return;
  text[at] = '.';
  std::memmove(text + at + 1, text + at + separator.size(),
               printed.size() - at - separator.size() + 1);
}

// A held peak's reading: "-inf" at -60 dB or less, else tenths of a dB, signed above 0, a zero
// never "-0.0".
void peakText(float db, char* text, size_t size) {
  if (!(db > -60)) {
    std::snprintf(text, size, "-inf");
    return;
  }
  float v = std::round(10 * db) / 10;
  if (v == 0) v = 0;
  oneDecimal(v, v > 0, text, size);
}

std::array<tarn::ui::Point, kWirePoints> wirePoints(const std::array<tarn::ui::Point, 24>& p) {
  std::array<tarn::ui::Point, kWirePoints> out;
  size_t n = 0;
  for (size_t i = 0; i < 23; ++i) {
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

}  // namespace

void sinkScreen(tarn::ui::Canvas& canvas, tarn::ui::Rect rect, float radius, float grow,
                float wellRadius, float darken) {
  canvas.box(rect.inset(-grow), darkened(kWellBack, darken), all(wellRadius));
  canvas.box(rect, darkened(kScreenBack, darken), all(radius), {1, 1, 1, 1},
             darkened(kScreenEdge, darken));
}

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
  if (pressing &&
      (gestureParam == kLimiterCeiling || gestureParam == kMix || gestureParam == kOutputLevel))
    return 1;
  return cardGlows[4];
}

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
    column(false, levelColumns[k], kLevelMeterWidth, (p + 60) / 60, p >= -0.1f ? kPink : kGreen);
  }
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
  std::snprintf(text, sizeof text, "%.0f%%", std::round(100 * double(s) / 1.2));
  label(canvas, {638, 814, 50, 16}, text, smallTextSize, kValueText, tarn::ui::Align::Right, true);
}

void Editor::drawPeakHint(tarn::ui::Canvas&) {}

void Editor::drawVowelRing(tarn::ui::Canvas& canvas) {
  if (cameraPictureOn && !cameraPicture.pixels.empty()) {
    canvas.image(vowelScreen, layer(0, 2), kWhite);
  } else if (gpuEffects && breath.on) {
    canvas.image(vowelScreen, layer(1, 1), kWhite);
  }
}

void Editor::drawSonogram(tarn::ui::Canvas& canvas) {
  canvas.image(displayScreen, layer(1, 0), kWhite);
}
void Editor::drawSpectrum(tarn::ui::Canvas&) {}
void Editor::drawCurve(tarn::ui::Canvas& canvas) { drawHint(canvas); }

void Editor::drawMarker(tarn::ui::Canvas& canvas, Point point, int row) {
  if (row < 0 || row > 16) return;
  const bool lfo = lfoDepth(row) > 0, env = envDepth(row) != 0;
  if (!lfo && !env) return;
  canvas.circle(point, 4.7f, kBackground);
  canvas.circle(point, 3.2f, lfo && env ? kTitle : lfo ? kGoldLight : kPinkLight);
}

}  // namespace editor
