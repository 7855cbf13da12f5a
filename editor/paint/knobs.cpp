// Knobs and sliders: the rotary knobs of the Filter and Output cards (their faces flat or from the
// 3D knob picture), the Output card's Mix knob, the four arc sliders round the Formant ring and
// Repeat's six straight sliders. Each shows its value, the ranges the LFO and the envelope move it
// through, a marker at the modulated position, a highlight while a modulation wire is dragged, and
// a line under it with its name or, while it is hot or a depth handle speaks, its value.
//
// Angles are degrees, 0 up and clockwise; a knob's dial runs from -135 to +135.
//
// [SECTION] index
// - slotArc and the rows' names and colours.
// - drawFace, drawKnobLabel, valueText.
// - drawKnob, drawMixKnob, drawSlider.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "editor/editor.h"
#include "editor/editor_internal.h"
#include "editor/paint/paint.h"
#include "editor/theme/layout.h"
#include "engine/params.h"
#include "engine/value_text.h"
#include "tarn/ui/canvas.h"

namespace editor {

namespace {

using tarn::ui::Canvas;
using tarn::ui::Color;
using tarn::ui::Point;
using tarn::ui::Rect;

namespace params = formant::params;

constexpr float kRadians = std::numbers::pi_v<float> / 180;
// The model picture the 3D layer renders, design pixels.
constexpr float kPictureWidth = 240, kPictureHeight = 368;
constexpr Color kWhite{1, 1, 1, 1};

constexpr int kMixIndex = params::kParamIndices[params::Mix];
constexpr int kTripletIndex = params::kParamIndices[params::RepeatTriplet];

// The knob rows' names, row order.
constexpr std::array<const char*, Editor::kKnobRows> kKnobLabel{
    "Cutoff", "Res",   "Drive", "Mix",  "Vowel",   "Peak 1", "Peak 2", "Peak 3", "Q",
    "Gain",   "Shift", "Pitch", "Size", "Repeats", "Decay",  "Chance", "Mix",    "Ceiling"};

tarn::ui::Radii all(float r) { return {r, r, r, r}; }

// The point at `degrees` on a circle of `radius` round c.
Point around(Point c, float radius, float degrees) {
  const float a = degrees * kRadians;
  return {c.x + radius * std::sin(a), c.y - radius * std::cos(a)};
}

// The colour mixed toward black of its own alpha by d (0..1).
Color darkened(Color c, float d) { return Color::mix(c, {0, 0, 0, c.alpha}, d); }

// A row's section colour and its light version; the formant peaks keep their own.
struct RowColours {
  Color colour, light;
};
RowColours rowColours(int row) {
  switch (row) {
    case kVowelRow:
      return {kViolet, kVioletLight};
    case kFormant1Row:
      return {kPeak1Color, kPeak1Light};
    case kFormant2Row:
      return {kPeak2Color, kPeak2Light};
    case kFormant3Row:
      return {kPeak3Color, kPeak3Light};
    default:
      break;
  }
  // Filter, Formant, Repeat, Output.
  const int section = isFilterRow(row) ? 0 : isFormantRow(row) ? 1 : isRepeatSliderRow(row) ? 2 : 3;
  return {sectionColours[size_t(section)], sectionColours[size_t(section + 4)]};
}

// v: a value's place in its parameter's range, clamped to 0..1; NaN at 0.
float unitValue(double value, int index) {
  const params::ParamDef& def = params::kParams[size_t(index)];
  const double span = def.max - def.min;
  const double t = span > 0 ? (value - def.min) / span : 0;
  return t >= 0 ? float(std::min(t, 1.0)) : 0.0f;
}

float clamp01(float v) { return v >= 0 ? std::min(v, 1.0f) : 0.0f; }

// A row's LFO (0) or envelope (1) range as the editor styles it, asked once per range.
struct Stretch {
  Color colour;
  float width;
};
Stretch stretchOf(const Editor& editor, int row, int source) {
  return {editor.stretchColor(row, source), editor.stretchWidth(row, source).first};
}

// A depth handle's text of knob row `row` (0-17) and its colour, while the handle speaks: it is
// hovered or pressed with its depth set, or its depth is edited. False, with nothing written,
// otherwise.
bool depthText(const Editor& editor, int row, char* buffer, size_t size, Color& colour) {
  if (row >= Editor::kTargetRows) return false;
  constexpr uint32_t kHot = tarn::ui::Controls::kHovered | tarn::ui::Controls::kPressed;
  const int gesture = editor.gestureParam;
  const float lfo = editor.lfoDepth(row), env = editor.envDepth(row);
  const bool lfoEdited = gesture >= 0 && gesture == Editor::lfoIndex(row);
  const bool envEdited = gesture >= 0 && gesture == Editor::envIndex(row);
  if ((lfo != 0 || lfoEdited) &&
      ((editor.controls.state(editor.lfoHandles[size_t(row)]) & kHot) != 0 || lfoEdited)) {
    if (lfo > 0)
      std::snprintf(buffer, size, "lfo %.0f%%", double(lfo) * 100);
    else
      std::snprintf(buffer, size, "lfo off");
    colour = kGoldLight;
    return true;
  }
  if ((env != 0 || envEdited) &&
      ((editor.controls.state(editor.envHandles[size_t(row)]) & kHot) != 0 || envEdited)) {
    if (env != 0)
      std::snprintf(buffer, size, "env %+.0f%%", double(env) * 100);
    else
      std::snprintf(buffer, size, "env off");
    colour = kPinkLight;
    return true;
  }
  return false;
}

// Knob row `row`'s parameter value as text.
void plainText(const Editor& editor, int row, char* buffer, size_t size) {
  const int p = Editor::kKnobParam[size_t(row)];
  params::formatParam(params::kParams[size_t(p)].id, editor.values[size_t(p)], buffer, size,
                      editor.values[size_t(kTripletIndex)] >= 0.5);
}

// The line under a control: a speaking handle's text, else the value while the control is hot,
// else (nothing written) its name. The text is only formatted when it shows.
struct LabelText {
  std::array<char, 32> text;
  Color colour;  // the handle's colour, or the row's light colour while hot
  bool showValue;
};
void labelText(const Editor& editor, int row, bool hot, Color light, LabelText& out) {
  out.text[0] = 0;
  out.colour = kValueText;
  const bool handle = depthText(editor, row, out.text.data(), out.text.size(), out.colour);
  out.showValue = hot || handle;
  if (handle || !hot) return;
  plainText(editor, row, out.text.data(), out.text.size());
  out.colour = light;
}

}  // namespace

void slotArc(Canvas& canvas, Point centre, float radius, float start, float sweep, float glow,
             float mix, bool well, Color glowColour, float darken) {
  const float d = darken >= 0 ? std::min(darken, 1.0f) : 0.0f;
  if (well) canvas.arc(centre, radius, 8, start, sweep, darkened(kWellBack, d), true);
  canvas.arc(centre, radius, 4, start, sweep, darkened(kScreenEdge, d), true);
  canvas.arc(centre, radius, 2, start, sweep, darkened(Color::mix(kScreenBack, kTrack, mix), d),
             true);
  if (glow > 0) {
    // Brightest in the middle of the slot, nothing at its ends.
    const float f = sweep / 360;
    const auto at = [&](float alpha) { return withAlpha(glowColour, alpha * glow); };
    canvas.arc(centre, radius - 1.5f, 1, start, sweep,
               tarn::ui::Paint::conic({{at(0), 0},
                                       {at(0.2f), 0.17f * f},
                                       {at(0.34f), 0.35f * f},
                                       {at(1), 0.5f * f},
                                       {at(0.34f), 0.65f * f},
                                       {at(0.2f), 0.83f * f},
                                       {at(0), f}},
                                      start),
               false);
  }
}

// ---- Faces, labels and value texts --------------------------------------------------------------

void Editor::drawFace(Canvas& canvas, int face, Point centre, bool large, float position,
                      Color colour, bool hot) {
  if (face < 0 || face >= kKnobFaceCount) return;
  const float disc = large ? knobSizes[0] : knobSizes[2];
  const float track = large ? knobSizes[1] : knobSizes[3];
  position = clamp01(position);
  slotArc(canvas, centre, track, -135, 270, 0.4f, 0.8f, false, kScreenGlow, 0);
  if (position > 0.002f) canvas.arc(centre, track, kTrackWidth, -135, 270 * position, colour, true);
  drawSocket(canvas, centre, disc, large ? 1.0f : 0.8f, large ? 1.5f : 1.2f);
  const float angle = 270 * position - 135;

  if (knobModelReady) {
    // One whole record: an unchanged frame writes the same bytes, padding included, so the model
    // layer sees nothing new.
    KnobFace f = KnobFace();
    f.angle = angle;
    f.color = {colour.red, colour.green, colour.blue, colour.alpha};
    f.large = large ? 1 : 0;
    f.lit = hot ? 1 : 0;
    f.shown = 1;
    f.size = 0;
    knobFaces[size_t(face)] = f;
    const float fade = modelFade;
    if (!(fade > 0)) return;
    const bool group = fade < 1;
    if (group) canvas.pushOpacity(fade);
    canvas.boxShadow({centre.x - disc, centre.y - disc, 2 * disc, 2 * disc}, all(disc),
                     {0, 0.15f * disc, 0.4f * disc, 0, withAlpha(kDropShadow, 0.65f), false});
    const Rect cell = faceArea(face);
    const Rect source{cell.x / kPictureWidth, cell.y / kPictureHeight, cell.width / kPictureWidth,
                      cell.height / kPictureHeight};
    canvas.previewPart(onPixels(canvas, {centre.x - 24, centre.y - 24, 48, 48}), source, kWhite,
                       true);
    if (group) canvas.popOpacity();
    return;
  }
  if (modelsComing) return;
  canvas.circle(centre, disc, hot ? kDiscHot : kDisc);
  canvas.circle(around(centre, 0.6f * disc, angle), large ? 3 : 2.2f, colour);
}

void Editor::drawKnobLabel(Canvas& canvas, Point centre, bool large, const char* name,
                           const char* value, bool showValue, Color valueColour) {
  const char* text = showValue ? value : name;
  if (!text) return;
  const float size = showValue ? (large ? valueTextSize : smallValueTextSize) : nameTextSize;
  const float y = centre.y + (large ? 41 : 33);
  float x = centre.x;
  // Kept inside the card that holds the knob, by an estimate of the text's half width.
  for (const Rect* card : {&filterCard, &formantCard, &repeatCard, &outputCard}) {
    const Rect& r = *card;
    if (!(centre.x > r.x && centre.x < r.x + r.width && centre.y > r.y &&
          centre.y < r.y + r.height))
      continue;
    const float h = size * 0.6f * float(std::strlen(text)) / 2;
    const float lo = r.x + 4 + h, hi = r.x + r.width - 4 - h;
    if (lo >= hi) {
      x = lo;
    } else {
      x = std::clamp(x, lo, hi);
    }
    break;
  }
  label(canvas, {x - 40, y - 7.5f, 80, 15}, text, size, showValue ? valueColour : kNameColor,
        tarn::ui::Align::Center, showValue);
}

bool Editor::valueText(int row, char* buffer, size_t size, Color& colour) const {
  colour = kValueText;
  if (!buffer || size == 0) return false;
  buffer[0] = 0;
  if (row < 0 || row >= kKnobRows) return false;
  if (depthText(*this, row, buffer, size, colour)) return true;
  plainText(*this, row, buffer, size);
  return false;
}

// ---- Knobs --------------------------------------------------------------------------------------

void Editor::drawKnob(Canvas& canvas, int row) {
  if (row < 0 || row >= kKnobRows) return;
  const Point c = knobCenter(row);
  const bool large = largeKnob(row);
  const float R = large ? knobSizes[1] : knobSizes[3];
  const int p = kKnobParam[size_t(row)];
  const float v = unitValue(values[size_t(p)], p);
  const float d = lfoDepth(row), e = envDepth(row);
  const RowColours colours = rowColours(row);
  constexpr uint32_t kHot = tarn::ui::Controls::kHovered | tarn::ui::Controls::kPressed;
  const bool hot = (controls.state(knobs[size_t(row)]) & kHot) != 0 || p == gestureParam;

  // What the LFO or the envelope covers, between two positions on the dial.
  const auto drawKnobStretch = [&](float p0, float p1, float radius, float width, Color colour) {
    const float lo = clamp01(std::min(p0, p1)), hi = clamp01(std::max(p0, p1));
    if (!(hi > lo)) return;
    canvas.arc(c, radius, width, -135 + 270 * lo, 270 * (hi - lo), colour, true);
  };
  if (d > 0) {
    const Stretch lfo = stretchOf(*this, row, 0);
    drawKnobStretch(v - d, v + d, R + 5, lfo.width, lfo.colour);
  }
  if (e != 0) {
    const Stretch env = stretchOf(*this, row, 1);
    drawKnobStretch(v, v + e, R + 8, env.width, env.colour);
  }
  if (wireSource >= 0 && row < kTargetRows) {
    const bool drop = dropTarget() == row;
    const Color wire = withAlpha(wireSource == 0 ? kGold : kPink, drop ? 0.95f : 0.3f);
    canvas.arc(c, wireSource == 0 ? R + 5 : R + 8, drop ? 2.5f : 1.5f, 0, 360, wire, true);
  }
  drawFace(canvas, row, c, large, v, colours.colour, hot);
  if (d > 0 || e != 0) drawMarker(canvas, around(c, R, 270 * drawnPosition(row) - 135), row);

  LabelText line;
  labelText(*this, row, hot, colours.light, line);
  drawKnobLabel(canvas, c, large, kKnobLabel[size_t(row)], line.text.data(), line.showValue,
                line.colour);
}

void Editor::drawMixKnob(Canvas& canvas) {
  const Point c = mixCenter();
  constexpr uint32_t kHot = tarn::ui::Controls::kHovered | tarn::ui::Controls::kPressed;
  const bool hot = (controls.state(mixKnob) & kHot) != 0 || gestureParam == kMixIndex;
  const double mix = values[size_t(kMixIndex)];
  drawFace(canvas, kMixFace, c, false, unitValue(mix, kMixIndex), kGreen, hot);
  std::array<char, 24> text;
  std::snprintf(text.data(), text.size(), "%.0f%%", std::isfinite(mix) ? 100 * mix : 0.0);
  drawKnobLabel(canvas, c, false, "Mix", text.data(), hot, kGreenLight);
}

// ---- Sliders ------------------------------------------------------------------------------------

void Editor::drawSlider(Canvas& canvas, int row) {
  const Arc* arc = arcOf(row);
  const bool linear = isRepeatSliderRow(row);
  if (!arc && !linear) return;
  const int p = kKnobParam[size_t(row)];
  const float v = unitValue(values[size_t(p)], p);
  const float d = lfoDepth(row), e = envDepth(row);
  const RowColours colours = rowColours(row);
  constexpr uint32_t kHot = tarn::ui::Controls::kHovered | tarn::ui::Controls::kPressed;
  const bool hot =
      arc ? formantHot(row) : (controls.state(knobs[size_t(row)]) & kHot) != 0 || p == gestureParam;
  const bool wire = wireSource >= 0;
  const bool drop = wire && dropTarget() == row;
  const Color wireColour = withAlpha(wireSource == 0 ? kGold : kPink, drop ? 0.95f : 0.3f);

  if (linear) {
    const RepeatSliderRow& s = repeatSliderRow;
    const float w = s.width;
    const Rect t{s.left + float(row - kRepeatPitchRow) * (w + s.gap), s.slotY - 2, w, 4};
    sinkScreen(canvas, t, 2, 2, 3, kSlotDarken);
    shadeScreen(canvas, t, 2, kRepeatGlow);
    // Pitch fills from the middle of its track, the others from the left.
    const float zero = t.x + (row == kRepeatPitchRow ? w / 2 : 0), pos = t.x + v * w;
    if (std::abs(pos - zero) > 0.5f)
      canvas.box({std::min(pos, zero), t.y + 0.5f, std::abs(pos - zero), 3}, colours.colour,
                 all(1.5f));
    if (row == kRepeatPitchRow)
      canvas.line({t.x + w / 2, t.y - 5}, {t.x + w / 2, t.y - 2}, 1, kFaintText, true);
    const auto drawBarStretch = [&](int source, float p0, float p1, float offset) {
      const float x0 = t.x + w * clamp01(std::min(p0, p1));
      const float x1 = t.x + w * clamp01(std::max(p0, p1));
      if (!(x1 - x0 > 0.5f)) return;
      const float y = s.slotY + offset;
      const Stretch style = stretchOf(*this, row, source);
      canvas.line({x0, y}, {x1, y}, style.width, style.colour);
    };
    if (d > 0) drawBarStretch(0, v - d, v + d, 6);
    if (e != 0) drawBarStretch(1, v, v + e, 9);
    if (wire) {
      const float g = drop ? 2 : 1;
      canvas.ring(t.inset(-6), wireColour, all(7), {g, g, g, g});
    }
  } else {
    const float start = arc->start, sweep = arc->sweep;
    slotArc(canvas, ringCenter, kArcRadius, std::min(start, start + sweep), std::abs(sweep), 1,
            0.2f, true, kFormantGlow, kSlotDarken);
    const auto drawArcStretch = [&](float p0, float p1, float offset, float width, Color colour) {
      const float pa = start + sweep * clamp01(std::min(p0, p1));
      const float pb = start + sweep * clamp01(std::max(p0, p1));
      if (!(std::abs(pb - pa) > 0.3f)) return;
      canvas.arc(ringCenter, kArcRadius + offset, width, std::min(pa, pb), std::abs(pb - pa),
                 colour, true);
    };
    // Shift and Gain fill from the arc's middle, Mix and Q from its start.
    drawArcStretch(arc->beside ? 0.5f : 0, v, 0, 3, colours.colour);
    if (d > 0) {
      const Stretch lfo = stretchOf(*this, row, 0);
      drawArcStretch(v - d, v + d, 6, lfo.width, lfo.colour);
    }
    if (e != 0) {
      const Stretch env = stretchOf(*this, row, 1);
      drawArcStretch(v, v + e, 9, env.width, env.colour);
    }
    if (wire) drawArcStretch(0, 1, wireSource == 0 ? 6 : 9, drop ? 2.5f : 1.5f, wireColour);
    if (arc->beside) {
      const float m = start + sweep / 2;
      canvas.line(around(ringCenter, kArcRadius - 9, m), around(ringCenter, kArcRadius - 5, m), 1,
                  kFaintText, true);
    }
  }

  // The thumb, its halo while hot, and the marker at the modulated position.
  const Point thumb = sliderPoint(row, v);
  const float rT = arc ? kThumbRadius : kBarThumbRadius;
  if (hot) canvas.circle(thumb, rT + 3, withAlpha(colours.colour, 0.25f));
  canvas.circle(thumb, rT, kDisc);
  canvas.circle(thumb, rT - 1.8f, colours.light);
  if (d > 0 || e != 0) drawMarker(canvas, sliderPoint(row, drawnPosition(row)), row);

  LabelText line;
  labelText(*this, row, hot, colours.light, line);
  const bool showValue = line.showValue;
  const Color valueColour = line.colour;
  const char* text = line.text.data();
  if (linear) {
    drawKnobLabel(canvas, {sliderPoint(row, 0.5f).x, repeatSliderRow.nameY - 33}, false,
                  kKnobLabel[size_t(row)], text, showValue, valueColour);
    return;
  }
  const float m = arc->start + arc->sweep / 2;
  const Point q = around(ringCenter, arcReach, m);
  float x = q.x;
  tarn::ui::Align align = tarn::ui::Align::Left;
  if (arc->beside) {
    x = q.x - 40;
    align = tarn::ui::Align::Center;
  } else if (q.x < ringCenter.x) {
    x = q.x - 80;
    align = tarn::ui::Align::Right;
  }
  if (showValue)
    label(canvas, {x, q.y - 6.5f, 80, 13}, text, smallValueTextSize, valueColour, align, true);
  else
    label(canvas, {x, q.y - 7.5f, 80, 15}, kKnobLabel[size_t(row)], nameTextSize, kNameColor, align,
          false);
}

}  // namespace editor
