// The sections' own controls: the Filter card's Bite switch and mode pills, the Repeat card's
// strip, pills, die and switch, the section switches, the Formant card's veil and front, and the
// round socket.
//
// [SECTION] index
// - drawSocket.
// - Filter: drawFilterModes.
// - Repeat: drawRepeat, drawRepeatStrip, drawDie; the header's drawRandomize.
// - Modulation: drawModulation, its tiles, drawHandle.
// - Vowel steps: the sequencer's bar, drawVowelSteps, drawStepKnobs, the Glide slider, the switch.
// - Section switches, the Formant veil and face.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "editor/editor.h"
#include "editor/paint/paint.h"
#include "editor/paint/strip_sections.h"
#include "editor/theme/layout.h"
#include "engine/modulation.h"
#include "engine/numbers.h"
#include "engine/params.h"
#include "tarn/ui/canvas.h"

namespace editor {

namespace {

namespace params = formant::params;

constexpr int kFilterBypass = params::kParamIndices[params::FilterBypass];
constexpr int kFormantBypass = params::kParamIndices[params::FormantBypass];

using tarn::ui::Canvas;
using tarn::ui::Color;
using tarn::ui::Point;
using tarn::ui::Rect;

constexpr int kFilterMode = params::kParamIndices[params::FilterMode];
constexpr int kFilterBite = params::kParamIndices[params::FilterBite];
constexpr int kRepeat = params::kParamIndices[params::Repeat];
constexpr int kRepeatRate = params::kParamIndices[params::RepeatRate];
constexpr int kRepeatTriplet = params::kParamIndices[params::RepeatTriplet];
constexpr int kRepeatReverse = params::kParamIndices[params::RepeatReverse];
constexpr int kRepeatPitchMode = params::kParamIndices[params::RepeatPitchMode];
constexpr int kRepeatPattern = params::kParamIndices[params::RepeatPattern];
constexpr int kLfoRate = params::kParamIndices[params::LfoRate];
constexpr int kEnvRelease = params::kParamIndices[params::EnvRelease];
constexpr int kVowelSteps = params::kParamIndices[params::VowelSteps];
constexpr int kVowelStepOctaves = params::kParamIndices[params::VowelStepOctaves];
constexpr int kVowelStepsBypass = params::kParamIndices[params::VowelStepsBypass];
constexpr int kVowelGlide = params::kParamIndices[params::VowelGlide];
constexpr int kFormantBypassIndex = params::kParamIndices[params::FormantBypass];

// The vowels' dot-matrix letters A, E, I, O, U: seven rows of five, '#' lit.
constexpr std::array<std::array<const char*, 7>, 5> kStepLetters{{
    {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"},
    {"#####", "#....", "#....", "####.", "#....", "#....", "#####"},
    {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"},
    {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."},
    {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."},
}};
constexpr Color kWhite{1, 1, 1, 1};

constexpr unsigned kHovered = tarn::ui::Controls::kHovered;
constexpr unsigned kPressed = tarn::ui::Controls::kPressed;

tarn::ui::Radii all(float r) { return {r, r, r, r}; }
tarn::ui::Insets lines(float w) { return {w, w, w, w}; }
Point centreOf(Rect r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

// A selector's choice: round half away from zero, clamped to 0..last.
int choice(double value, int last) {
  if (!(value > 0)) return 0;  // negatives and NaN
  return int(std::min(std::round(value), double(last)));
}

// The grey a muted Repeat slot takes: kOrange's luminance in all three channels.
Color mutedGrey(float alpha) {
  const float l = 0.2126f * kOrange.red + 0.7152f * kOrange.green + 0.0722f * kOrange.blue;
  return {l, l, l, alpha};
}

// A die's five face at `centre`, `size` times its 13-unit square.
void drawDie(Canvas& canvas, Point centre, float size, Color colour) {
  const float r = 1.2f * size / 0.85f, side = 13 * size, w = 2.5f * size;
  canvas.ring({centre.x - side / 2, centre.y - side / 2, side, side}, colour, all(r), lines(w));
  const float d = 2.9f * size;
  for (const Point p :
       {centre, Point{centre.x - d, centre.y - d}, Point{centre.x + d, centre.y - d},
        Point{centre.x - d, centre.y + d}, Point{centre.x + d, centre.y + d}})
    canvas.circle(p, 0.65f * r, colour);
}

// A parameter's value moved by its LFO depth times `lfo` (-1..1) within its range, when the
// depth is above 0.
double modulated(const formant::state::Values& values, params::ParamId id, params::ParamId depth,
                 double lfo) {
  // Works on the value's share of its range. With a range of -12 to 12, a value of 0, a depth of
  // 0.25 and lfo at 1, the share goes from 0.5 to 0.75 and the result is 6. Without a positive
  // depth, NaN included, the value comes back as stored, not clamped.
  const double v = values[size_t(params::kParamIndices[id])];
  const double d = values[size_t(params::kParamIndices[depth])];
  if (!(d > 0)) return v;
  const auto& p = params::kParams[size_t(params::kParamIndices[id])];
  const double span = p.max - p.min;
  const double at = std::clamp((v - p.min) / span + d * lfo, 0.0, 1.0);
  return p.min + at * span;
}

}  // namespace

// Draws the hollow that a round control sits in: a shaded lip ring out to r + gap + lip, then the
// well disc to r + gap. A cap of radius r has to be drawn afterwards by the caller, as
// drawStepKnobs does, or the well would cover it.
void drawSocket(tarn::ui::Canvas& canvas, tarn::ui::Point centre, float r, float gap, float lip) {
  const float outer = r + gap + lip;
  canvas.ring({centre.x - outer, centre.y - outer, 2 * outer, 2 * outer},
              tarn::ui::Paint::linear(180, {{withAlpha(kWellBack, 0.6f), 0},
                                            {withAlpha(kCardLight, 0), 0.45f},
                                            {withAlpha(kCardLight, 0.95f), 1}}),
              all(outer), {lip, lip, lip, lip});
  canvas.circle(centre, r + gap, kWellBack);
}

// ---- Filter -------------------------------------------------------------------------------------

void Editor::drawFilterModes(Canvas& canvas) {
  // The Bite switch and its teeth, in icon units of 1/23 design pixel.
  const Point c = centreOf(biteBounds());
  // Switch parameters are stored as numbers and count as on from 0.5. The bypass parameters use
  // the same threshold but read the other way round: below 0.5 their section is on.
  const bool bite = values[size_t(kFilterBite)] >= 0.5;
  const bool biteHovered = (controls.state(filterBite) & kHovered) != 0;
  Color icon;
  if (bite) {
    drawDomeButton(canvas, c, 7, kOrange, true);
    icon = withAlpha(kWellBack, 0.85f);
  } else {
    drawDomeButton(canvas, c, 7, Color::mix(kCard, kOrange, biteHovered ? 0.5f : 0.3f), false);
    icon = biteHovered ? kText : kFaintText;
  }
  constexpr float u = 1.0f / 23;
  const auto bar = [&](float top) {
    canvas.box({c.x - 91 * u, c.y + top * u, 182 * u, 16.8f * u}, icon, all(8.4f * u));
  };
  // A tooth's base lies on the inner edge of its bar: the upper bar runs from -75.6 to -58.8, the
  // lower from 58.8 to 75.6. The three lower teeth stand midway between the four upper ones, as
  // -45.5 does between -68.25 and -22.75.
  const auto tooth = [&](float at, float base, float tip) {
    canvas.triangle({c.x + (at - 20.3f) * u, c.y + base * u},
                    {c.x + (at + 20.3f) * u, c.y + base * u}, {c.x + at * u, c.y + tip * u}, icon);
  };
  bar(-75.6f);
  for (const float at : {-68.25f, -22.75f, 22.75f, 68.25f}) tooth(at, -58.8f, -15.4f);
  bar(58.8f);
  for (const float at : {-45.5f, 0.0f, 45.5f}) tooth(at, 58.8f, 15.4f);

  // The mode pills.
  const int mode = choice(values[size_t(kFilterMode)], 2);
  for (int i = 0; i < 3; ++i) {
    const Rect rect = modeBounds(i);
    const bool selected = i == mode;
    const bool hovered = (controls.state(modePills[size_t(i)]) & kHovered) != 0;
    const Rect r = seatPill(canvas, rect, 5);
    if (selected)
      canvas.box(r, withAlpha(kTeal, 0.16f), all(4), lines(1), withAlpha(kTeal, 0.85f));
    else
      canvas.box(r, kPill, all(4), lines(1), hovered ? kPillEdgeHot : kPillEdge);
    label(canvas, rect, params::kFilterModeNames[size_t(i)], smallTextSize,
          selected  ? kTealLight
          : hovered ? kText
                    : kFaintText,
          tarn::ui::Align::Center, false);
  }
}

// Shared by both section switches. The parameter is a bypass, so the lit dome means a value below
// 0.5; an off dome takes a share of the section's colour that grows under the pointer.
void Editor::drawSectionBypass(tarn::ui::Canvas& canvas, bool formant) {
  const Control& control = formant ? formantBypass : filterBypass;
  const tarn::ui::Color colour = formant ? kViolet : kTeal;
  const Rect bounds = formant ? formantBypassBounds() : filterBypassBounds();
  const double value = values[size_t(formant ? kFormantBypass : kFilterBypass)];
  const Point centre{bounds.x + bounds.width / 2, bounds.y + bounds.height / 2};
  if (value < 0.5) {
    drawDomeButton(canvas, centre, 6, colour, true);
  } else {
    const bool hovered = (controls.state(control) & tarn::ui::Controls::kHovered) != 0;
    drawDomeButton(canvas, centre, 6, tarn::ui::Color::mix(kCard, colour, hovered ? 0.5f : 0.3f),
                   false);
  }
}

// ---- Repeat -------------------------------------------------------------------------------------

void Editor::drawRepeat(Canvas& canvas) {
  const auto drawRepeatPill = [&](const Rect& rect, const std::string& text, bool chosen,
                                  bool hot) {
    const Rect r = seatPill(canvas, rect, 6);
    if (chosen)
      canvas.box(r, withAlpha(kOrange, 0.16f), all(5), lines(1), withAlpha(kOrange, 0.425f));
    else
      canvas.box(r, kPill, all(5), lines(1), withAlpha(hot ? kPillEdgeHot : kPillEdge, 0.5f));
    label(canvas, rect, text.c_str(), smallTextSize,
          chosen ? kOrangeLight
          : hot  ? kText
                 : kFaintText,
          tarn::ui::Align::Center, false);
  };
  // Pills and switches light on hover alone (bit 1); the die also while pressed.
  const auto hovered = [&](const Control& c) { return (controls.state(c) & kHovered) != 0; };
  const auto on = [&](int index) { return values[size_t(index)] >= 0.5; };

  drawRepeatStrip(canvas);

  const bool triplet = on(kRepeatTriplet);
  // The rate picks one of five pills. Triplet is a separate value that adds a T to the five names
  // at once, and drawRepeatStrip shortens its slots by that same value.
  const int rate = choice(values[size_t(kRepeatRate)], 4);
  for (int i = 0; i < 5; ++i) {
    std::string text = params::kRateNames[size_t(i)];
    if (triplet) text += 'T';
    drawRepeatPill(rateBounds(i), text, i == rate, hovered(ratePills[size_t(i)]));
  }
  drawRepeatPill(repeatTripletBounds(), "Triplet", triplet, hovered(repeatTriplet));
  drawRepeatPill(repeatReverseBounds(), "Reverse", on(kRepeatReverse), hovered(repeatReverse));
  const bool stretch = on(kRepeatPitchMode);
  drawRepeatPill(repeatPitchModeBounds(0), "Tape", !stretch, hovered(pitchModePills[0]));
  drawRepeatPill(repeatPitchModeBounds(1), "Stretch", stretch, hovered(pitchModePills[1]));

  const Rect dice = repeatRandomizeBounds();
  const bool hot = (controls.state(randomizeRepeatButton) & (kHovered | kPressed)) != 0;
  const Rect r = seatPill(canvas, dice, 6);
  canvas.box(r, kPill, all(5), lines(1), withAlpha(hot ? kPillEdgeHot : kPillEdge, 0.5f));
  drawDie(canvas, centreOf(dice), 0.7f, hot ? kText : kDimText);

  const Point c = centreOf(repeatBounds());
  if (on(kRepeat))
    drawDomeButton(canvas, c, 6, kOrange, true);
  else
    drawDomeButton(canvas, c, 6, Color::mix(kCard, kOrange, hovered(repeatSwitch) ? 0.5f : 0.3f),
                   false);
}

// The header's Randomize button, which the layout never seats (see randomizeButton in editor.h).
void Editor::drawRandomize(Canvas& canvas) {
  const Rect r = randomizeBounds();
  const bool hot = (controls.state(randomizeButton) & (kHovered | kPressed)) != 0;
  canvas.box(r, kCard, all(7), lines(1), hot ? kPillEdgeHot : kPillEdge);
  if (hot) canvas.box(r.inset(2), kButtonHot, all(5));
  drawDie(canvas, centreOf(r), 0.85f, hot ? kText : kDimText);
}

void Editor::drawRepeatStrip(Canvas& canvas) {
  // The strip shows one bar from left edge to right edge. Left of the playhead lies the bar being
  // played, right of it what is left of the bar before, so new slots replace old ones as the
  // playhead passes. The slots are worked out here from the parameters and the timing, while the
  // level bars come from the scope's columns.
  const Rect& card = repeatCard;
  const Rect box{card.x + kCardPadding, card.y + kLowerScreensTop,
                 kRepeatCardWidth - 2 * kCardPadding, kRepeatStripHeight};
  const float x = box.x, y = box.y, w = box.width, h = box.height;
  sinkScreen(canvas, box, kSmallScreenRadius, kSmallWellLip, kSmallWellRadius, 0);
  canvas.pushClip(box, all(kSmallScreenRadius));

  // Timing. A beat that is not finite makes the timing invalid; b and the tempo count only when
  // positive and finite.
  const auto usable = [](double v) { return v > 0 && std::isfinite(v); };
  const double b = usable(timing.beatsPerBar) ? timing.beatsPerBar : 4;
  const double tempo = usable(timing.tempo) ? timing.tempo : 120;
  const bool valid = timingKnown && std::isfinite(timing.beat) &&
                     std::isfinite(timing.transportBeat) && std::isfinite(timing.offset);
  // Without valid timing the beats fall back to 0 and the slots of one whole bar, from -b to 0,
  // are still drawn; the level bars and the playhead are left out.
  const double p = valid ? timing.beat : 0, r = valid ? timing.transportBeat : 0;
  const double offset = valid ? timing.offset : 0;
  // Floored, so that the playhead stays in the bar while the heard beat lags a new bar start.
  const double B0 = r + b * std::floor((p - r) / b);
  const bool triplet = values[size_t(kRepeatTriplet)] >= 0.5;
  const double s =
      params::kRateBeats[size_t(choice(values[size_t(kRepeatRate)], 4))] * (triplet ? 2.0 / 3 : 1);
  const double cycles = params::kLfoCyclesPerBeat[size_t(choice(values[size_t(kLfoRate)], 5))];
  const double rate = usable(controller.sampleRate()) ? controller.sampleRate() : 48000;
  const double samples2ms = std::max(rate * 0.002, 1.0);
  const double beatsPerSample = tempo / (rate * 60);
  const bool repeatOn = values[size_t(kRepeat)] >= 0.5;
  const uint64_t pattern = params::packedBits(values[size_t(kRepeatPattern)]);
  // The slice is the slot's place in its bar in twelfths of a beat, counted from transportBeat:
  // 5.25 beats past it in a bar of 4 is 1.25 beats in, slice 15. Slots of a third of a beat fall
  // on whole twelfths too, and the small addition keeps 3.9999999 from dropping to 3.
  const auto sliceAt = [&](double g) {
    return (long long)std::floor(strip::floorMod(g - r, b) * 12 + 1e-6);
  };

  const float laneY = y + h - 11;
  // Draws the part of the slot pattern between two beats, with beat `shift` at the strip's left
  // edge. slotBox cuts its boxes to that part, so a slot that crosses the playhead or the bar line
  // shows just the share that belongs to this span.
  const auto drawSpan = [&](double from, double to, double shift) {
    const auto xAt = [&](double t) { return float(x + w * (t - shift) / b); };
    const auto slotBox = [&](double a, double e, Color colour) {
      a = std::max(a, from);
      e = std::min(e, to);
      if (!(e - a > 1e-9)) return;  // nothing left of it, up to rounding in the beats
      const float x0 = xAt(a), x1 = xAt(e);
      canvas.box({x0 + 0.5f, laneY, std::max(x1 - x0 - 1, 1.0f), 7}, colour, all(2));
    };
    const auto visit = [&](double g) {
      // A slot that began before the span gets no grid line here, though its boxes still show
      // where they reach into the span. The line comes before the repeatOn test, so the grid stays
      // when Repeat is off.
      if (g >= from) canvas.line({xAt(g), y}, {xAt(g), y + h}, 1, kRepeatGrid);
      if (!repeatOn) return;
      Color colour = kOrange;
      double f = 1;
      // A pattern of 0 means no pattern and skips the lookup. A resting slot is drawn grey at 0.45
      // of its opacity rather than left out.
      if (pattern != 0 && params::patternRest(pattern, sliceAt(g))) {
        colour = mutedGrey(kOrange.alpha);
        f = 0.45;
      }
      const auto saw = [&](double t) {
        const double u = (t + offset) * cycles;
        return 2 * (u - std::floor(u)) - 1;
      };
      // The saw with its fall from 1 to -1 spread over 2 ms, for the decay. d is the distance to
      // the nearest wrap in cycles and m is half the ramp: at a tempo of 120, 48 kHz and one cycle
      // per beat, 96 / 24000 / 2 = 0.002. At d = m the line gives 2m - 1 and at d = -m it gives 1
      // - 2m, which are the saw's own values there, so the pieces join without a step.
      const auto decayLfo = [&](double t) {
        const double u = (t + offset) * cycles;
        const double d = u - std::round(u);
        const double m = std::min(cycles * beatsPerSample * samples2ms * 0.5, 0.25);
        if (std::abs(d) < m) return d * (2 - 1 / m);
        return 2 * (u - std::floor(u)) - 1;
      };
      // Chance, size, pitch and count take the LFO at the slot's start and hold for the whole
      // slot; the decay is read again at the start of each repeat in the loop below.
      const double lfo = saw(g);
      const double chance = modulated(values, params::RepeatChance, params::RepeatChanceLfo, lfo);
      const double size = modulated(values, params::RepeatSize, params::RepeatSizeLfo, lfo);
      const double pitch = modulated(values, params::RepeatPitch, params::RepeatPitchLfo, lfo);
      const double count = modulated(values, params::RepeatCount, params::RepeatCountLfo, lfo);
      // Chance shows as opacity, from 0.2 up to 1: a chance of 0.5 gives 0.6, or 0.27 in a resting
      // slot.
      const double a = f * (0.2 + 0.8 * chance);
      // The slice length goes from beats to seconds for its limits, then back to beats in l. The
      // upper limits come second and win over the 0.05 s floor. At a tempo of 120 with s = 0.5 and
      // size = 0.5, 0.25 s is cut to 0.8 of the slot, 0.2 s, so l is 0.4 beats.
      double L = std::max(size * 60 / tempo, 0.05);
      L = std::min({L, 0.8 * s * 60 / tempo, 0.6});
      const double l = tempo * L / 60;
      const double E = std::min(g + std::trunc(count) * l, g + s);
      slotBox(g, std::min(g + l, E), withAlpha(colour, float(0.9 * a)));
      const bool tape = values[size_t(kRepeatPitchMode)] < 0.5;
      // In Tape mode the pitch, in whole semitones, changes the length of the repeats too: +12
      // halves it and -12 doubles it. The first slice keeps length l in both modes.
      const double length = tape ? l / std::exp2(std::trunc(pitch) / 12) : l;
      if (!(length > 0)) return;
      // q gathers the decay from repeat to repeat. With a steady decay of 0.2 the second repeat (k
      // = 1) has 0.45 * 0.64 = 0.288 of a. The k term stops falling at 0.15, and the limit of 128
      // bounds the loop when slices are very short.
      double q = 1, start = g + l;
      for (int k = 0; k < 128 && start < E; ++k, start += length) {
        const double decay =
            modulated(values, params::RepeatDecay, params::RepeatDecayLfo, decayLfo(start));
        q *= 1 - decay;
        slotBox(start, std::min(start + length, E),
                withAlpha(colour, float(a * std::max(0.5 - 0.05 * k, 0.15) * q)));
      }
    };
    // No cells narrower than a design pixel: a bar of thousands of beats shows no grid.
    if (w * s / b >= 1) strip::forStripSections(from, to, shift, s, visit);
  };
  // The bar being played up to the playhead, then the bar before from there to the right edge.
  // With b = 4, B0 = 8 and p = 9, the first call covers beats 8 to 9 in the left quarter; the
  // second covers 5 to 8 with beat 4 at the left edge, filling the other three quarters.
  drawSpan(B0, p, B0);
  drawSpan(p - b, B0, B0 - b);

  // Level bars: the scope's columns heard in the last bar.
  if (valid && lastScopeCount != ~uint64_t{0}) {
    // n0 is the running number of the scope's first column, and A is the age of column n's middle
    // in beats. A column lasts b / 60 beats, so 60 of them make a bar.
    const double n0 = double(lastScopeCount) - double(scope.size());
    const float mid = y + 4 + (h - 19) / 2;
    for (size_t n = 0; n < scope.size(); ++n) {
      const double A = (2 * b / 120) * (scopePosition + 1 - (n0 + double(n) + 0.5));
      // Drops columns that lie ahead of the heard position, a NaN age, and those a bar old or
      // older, which would land on top of newer ones at the same place.
      if (!(A >= 0 && A < b)) continue;
      const float level = std::isfinite(scope[n].level) ? std::max(scope[n].level, 0.0f) : 0;
      // The power lifts quiet levels (0.1 becomes about 0.2), and the least half height of 1
      // leaves a mark for silence. The 19 is 4 pixels above the bars and 15 below, which keeps
      // them clear of the slot lane at h - 11.
      const float half =
          std::max((h - 19) * 0.75f * 0.5f * std::pow(std::min(level, 1.0f), 0.7f), 1.0f);
      Color colour = level > 1 ? kPink : scope[n].repeat ? kOrange : kRepeatPlayed;
      float alpha = float((0.35 + 0.65 * (1 - A / b)) * 0.45);
      const double t = p - A;
      // The column's place in the bar comes from the beat it was heard at. For the pattern it is
      // moved back to the start of its slot, the beat that visit tests, so bars and slot boxes
      // turn grey together.
      const double inBar = strip::floorMod(t - r, b);
      if (pattern != 0 && params::patternRest(pattern, sliceAt(r + std::floor(inBar / s) * s)))
        colour = mutedGrey(colour.alpha);
      const float bx = float(x + w * inBar / b);
      canvas.line({bx, mid - half}, {bx, mid + half}, 2.2f, withAlpha(colour, colour.alpha * alpha),
                  true);
    }
  }
  if (valid) {
    const float px = float(x + w * (p - B0) / b);
    canvas.line({px, y}, {px, y + h}, 1.5f, withAlpha(kRepeatPlayhead, repeatOn ? 0.9f : 0.45f));
  }
  canvas.popClip();
  shadeScreen(canvas, box, kSmallScreenRadius, kRepeatGlow);
}
// ---- Modulation ---------------------------------------------------------------------------------

void Editor::drawModulation(Canvas& canvas) {
  const Rect& card = modulationCard;
  // wireSource is 0 while a wire is dragged from the LFO and 1 from the envelope; other values
  // leave the resting hint and colour.
  const bool dragging = wireSource == 0 || wireSource == 1;
  label(canvas, {card.x + card.width - 132, card.y + kCardHeader - 10, 120, 20},
        dragging ? "drop on a control" : "drag onto a control", smallTextSize,
        !dragging         ? kFaintText
        : wireSource == 0 ? kGoldLight
                          : kPinkLight,
        tarn::ui::Align::Right, false);

  const auto hotState = [&](const Control& c) {
    return (controls.state(c) & (kHovered | kPressed)) != 0;
  };
  const auto drawModulationTile = [&](Rect tile, Color colour, const Control& tileControl,
                                      Point socket, int source, const char* name) {
    const bool hot = hotState(tileControl) || wireSource == source;
    sinkScreen(canvas, tile, kSmallScreenRadius, kSmallWellLip, kSmallWellRadius, 0);
    label(canvas, {tile.x + 10, tile.y + 8, 50, 20}, name, headerTextSize, colour,
          tarn::ui::Align::Left, false);
    if (hot) canvas.circle(socket, 9, withAlpha(colour, 0.3f));
    canvas.boxShadow({socket.x - 6, socket.y - 6, 12, 12}, all(6),
                     {0, 1.5f, 3, 0, withAlpha(kDropShadow, 0.8f), false});
    canvas.circle(socket, 6,
                  tarn::ui::Paint::radial({{Color::mix(colour, kWhite, 0.14f), 0},
                                           {colour, 0.45f},
                                           {Color::mix(colour, kWellBack, 0.35f), 1}},
                                          0.5f, 0.2f, true));
    canvas.circle({socket.x, socket.y + 0.6f}, 2.88f, Color::mix(colour, kWhite, 0.3f));
    canvas.circle(socket, 2.88f, kWellBack);
    canvas.circle({socket.x, socket.y - 0.5f}, 2.28f, kScreenBack);
  };
  const auto socketOf = [](Rect t) { return Point{t.x + t.width - 14, t.y + 18}; };
  drawModulationTile(lfoTile, kGold, lfoWireSource, socketOf(lfoTile), 0, "LFO");
  drawModulationTile(envTile, kPink, envWireSource, socketOf(envTile), 1, "Env");

  // The LFO's saw and the dot on its first ramp.
  {
    const Rect& t = lfoTile;
    const float x0 = t.x + 18, yt = t.y + 50, yb = t.y + 104, x1 = x0 + t.width - 36;
    const float xm = (x0 + x1) / 2;
    // Two ramps with a vertical drop between them. The dot rides the first: lfoTarget from -1 to 1
    // becomes 0 to 1 along both axes, so 0, or a value that is not finite, sits halfway up.
    const std::array<Point, 4> wave{Point{x0, yb}, Point{xm, yt}, Point{xm, yb}, Point{x1, yt}};
    canvas.polyline(wave, 1.5f, Color::mix(kScreenBack, kGold, 0.85f));
    const float lfo = std::isfinite(lfoTarget) ? lfoTarget : 0;
    const float p = std::clamp((lfo + 1) / 2, 0.0f, 1.0f);
    canvas.circle({x0 + p * (xm - x0), yb + p * (yt - yb)}, 3, kGoldLight);
  }
  // The envelope's rise and release, and its meter.
  {
    const Rect& t = envTile;
    const float x0 = t.x + 18, yb = t.y + 104, W = t.width - 42;
    const double release = values[size_t(kEnvRelease)];
    // The time constant runs from 0.08 to 0.63 of the width of the fall. At release 0 the curve is
    // flat well before the right end; at 1 it ends about 11 pixels above the base, which is 54 *
    // exp(-1 / 0.63).
    const double tau = 0.08 + 0.55 * (release > 0 ? std::min(release, 1.0) : 0.0);
    std::array<Point, 66> curve;
    curve[0] = {x0, yb};
    for (int k = 0; k <= 64; ++k) {
      const double u = k / 64.0;
      curve[size_t(k + 1)] = {float(x0 + 8 + u * (W - 8)), float(yb - 54 * std::exp(-u / tau))};
    }
    canvas.polyline(curve, 1.5f, Color::mix(kScreenBack, kPink, 0.85f));
    const Rect meter{t.x + t.width - 14, t.y + 50, 4, 54};
    canvas.box(meter, kEnvTrack, all(2));
    const float env = envTarget > 0 ? std::min(envTarget, 1.0f) : 0;  // NaN as 0
    const float h = 54 * env;
    if (h > 0.5f) canvas.box({meter.x, yb - h, 4, h}, kPink, all(std::min(h / 2, 2.0f)));
  }
  // The settings' pills.
  const auto pill = [&](Rect t, bool hot) {
    const Rect r{t.x + 8, t.y + 132, t.width - 16, 22};
    canvas.box(r, withAlpha(kPill, kTilePillFill), all(6), lines(1),
               hot ? kPillEdgeHot : kPillEdge);
    return r;
  };
  {
    const Rect& t = lfoTile;
    // gestureParam keeps the pill lit during a drag that has left its bounds, when the control's
    // own state may no longer say so.
    const Rect r = pill(t, hotState(lfoRate) || gestureParam == kLfoRate);
    const float cy = t.y + 143;
    const auto arrow = [&](const Control& c, Point a, Point m, Point b) {
      const Color ink = hotState(c) ? kText : kFaintText;
      canvas.line(a, m, 1.5f, ink, true);
      canvas.line(m, b, 1.5f, ink, true);
    };
    const float bl = t.x + 8, br = t.x + t.width - 28;
    arrow(lfoRateArrows[0], {bl + 11.5f, cy - 4}, {bl + 7.5f, cy}, {bl + 11.5f, cy + 4});
    arrow(lfoRateArrows[1], {br + 8.5f, cy - 4}, {br + 12.5f, cy}, {br + 8.5f, cy + 4});
    const bool hot = hotState(lfoRate) || gestureParam == kLfoRate;
    label(canvas, r, params::kLfoRateNames[size_t(choice(values[size_t(kLfoRate)], 5))],
          smallTextSize, hot ? kGoldLight : kText, tarn::ui::Align::Center, false);
  }
  {
    const bool hot = hotState(envRelease) || gestureParam == kEnvRelease;
    const Rect r = pill(envTile, hot);
    // The time grows by powers of ten: release 0 gives 10 ms, 0.5 gives 100 ms and 1 gives 1000
    // ms.
    const double release = values[size_t(kEnvRelease)];
    const double ms =
        10 * std::pow(100.0, std::isfinite(release) ? std::clamp(release, 0.0, 1.0) : 0);
    char text[24];
    // From 999.5 the whole-number format would round to 1000 ms, so the text changes to seconds
    // there and reads 1.00 s.
    if (ms < 999.5)
      std::snprintf(text, sizeof text, "%.0f ms", ms);
    else
      std::snprintf(text, sizeof text, "%.2f s", ms / 1000);
    formant::numbers::plainPoint(text);
    label(canvas, r, text, smallTextSize, hot ? kPinkLight : kText, tarn::ui::Align::Center, true);
  }
  shadeScreen(canvas, lfoTile, kSmallScreenRadius, kLfoGlow);
  shadeScreen(canvas, envTile, kSmallScreenRadius, kEnvGlow);
}

// Draws the small knob for one modulation depth. It shows while its depth is being edited, and
// otherwise if the row is revealed and the depth is not 0, so unused depths leave no handle.
// `value` is the knob's position from 0 to 1, already mapped by the caller because LFO and
// envelope depths have different ranges.
void Editor::drawHandle(Canvas& canvas, Point centre, const Control& control, int depthIndex,
                        Color colour, bool revealed, float value) {
  // A row without this depth has index -1: nothing, even with no gesture open (also -1).
  if (depthIndex < 0 || depthIndex >= int(values.size())) return;
  const bool edited = gestureParam == depthIndex;
  if (!edited && !(revealed && values[size_t(depthIndex)] != 0)) return;
  canvas.circle(centre, 5.5f, kCard);
  const bool hot = edited || (controls.state(control) & (kHovered | kPressed)) != 0;
  const float r = hot ? 4.5f : 4;
  canvas.boxShadow({centre.x - r, centre.y - r, 2 * r, 2 * r}, all(r),
                   {0, 0.38f * r, 0.62f * r, 0, withAlpha(kDropShadow, 0.95f), false});
  canvas.circle(centre, r,
                tarn::ui::Paint::radial({{Color::mix(colour, kWhite, 0.18f), 0},
                                         {colour, 0.45f},
                                         {Color::mix(colour, kWellBack, 0.35f), 1}},
                                        0.5f, 0.2f, true));
  canvas.arc(centre, r - 0.45f, 0.7f, 0, 360, withAlpha(kWellBack, 0.3f), true);
  // The slot: upright at 0.5, 70 degrees either way at 0 and 1 (NaN as 0).
  const float degrees = value > 0 ? (2 * std::min(value, 1.0f) - 1) * 70 : -70;
  const float a = degrees * std::numbers::pi_v<float> / 180;
  // The angle is measured clockwise from upright, and y grows downward, hence the minus. At value
  // 0.75 it is 35 degrees and d is about (0.41 r, -0.59 r), toward the upper right.
  const Point d{0.72f * r * std::sin(a), -0.72f * r * std::cos(a)};
  const float width = 0.26f * r;
  canvas.line({centre.x - d.x, centre.y - d.y + 0.35f}, {centre.x + d.x, centre.y + d.y + 0.35f},
              width, withAlpha(Color::mix(colour, kWhite, 0.4f), 0.7f), true);
  canvas.line({centre.x - d.x, centre.y - d.y}, {centre.x + d.x, centre.y + d.y}, width,
              withAlpha(kWellBack, 0.8f), true);
}
// ---- Vowel steps --------------------------------------------------------------------------------

Editor::StepsBar Editor::stepsBar() const {
  // Worked out anew for each caller: the cells, the knobs and the Glide slider go by the same
  // rules for the bar, so they agree on step widths, dimming and whether the steps are active.
  StepsBar bar;
  bar.beats = heardBarBeats();
  bar.steps = formant::engine::stepsPerBarFor(bar.beats);
  bar.pattern = params::packedBits(values[size_t(kVowelSteps)]);
  bar.octaves = params::packedBits(values[size_t(kVowelStepOctaves)]);
  const bool stepsOff = values[size_t(kVowelStepsBypass)] >= 0.5;
  const bool formantOff = values[size_t(kFormantBypassIndex)] >= 0.5;
  bar.dim = stepsOff || formantOff ? 0.5f : 1;
  const int32_t looked = std::min(bar.steps, 32);
  const auto vowelAt = [&](long long step) { return params::stepVowel(bar.pattern, step); };
  // Looks at step 0 and then back from the end of the bar, 32 steps at most. Step 0 is written
  // apart because bar.steps - 0 would be one past the last.
  bool hasVowel = false;
  for (int32_t k = 0; k < looked && !hasVowel; ++k)
    hasVowel = vowelAt(k == 0 ? 0 : bar.steps - k) != 0;
  bar.active = !stepsOff && !formantOff && hasVowel;
  // A playhead only from finite beats; the place in the bar as the sound takes it.
  if (bar.active && timingKnown && std::isfinite(timing.beat) &&
      std::isfinite(timing.transportBeat)) {
    // Steps are quarters of a beat, so 1.6 beats into the bar is step 6. The clamp below keeps a
    // place at the very end of the bar on the last step.
    const double at = strip::floorMod(timing.beat - timing.transportBeat, bar.beats);
    const double step = std::floor(4 * at);
    if (std::isfinite(step)) {
      bar.playhead = int32_t(std::clamp(step, 0.0, double(bar.steps - 1)));
      // The lit step is the nearest one at or before the playhead that has a vowel, searched
      // backwards across the bar line. With 16 steps, the playhead on 1 and a vowel on 14 alone, k
      // = 3 gives (1 - 3 + 16) % 16 = 14.
      for (int32_t k = 0; k < looked; ++k) {
        const int32_t s = int32_t((int64_t(bar.playhead) - k + bar.steps) % bar.steps);
        if (vowelAt(s) != 0) {
          bar.lit = s;
          break;
        }
      }
    }
  }
  return bar;
}

// Left edge of step i; i = bar.steps gives the right edge of the last. The cap at 1 keeps a part
// step inside the strip: with 3.6 beats, step 14 starts at 14 / 14.4 of the width and 15 is held
// at the end, so that cell is narrower than the others.
float Editor::stepX(const StepsBar& bar, int32_t i) {
  const Rect& strip = vowelStepsStrip;
  return float(strip.x + std::min(double(i) / (4 * bar.beats), 1.0) * strip.width);
}

void Editor::drawVowelSteps(Canvas& canvas) {
  const Rect& strip = vowelStepsStrip;
  const StepsBar bar = stepsBar();
  // Steps under 1.5 pixels wide cannot show cells, so the strip stays one empty screen.
  if (strip.width / float(bar.steps) < 1.5f) {
    sinkScreen(canvas, strip, 5, 2, 7, 0);
    shadeScreen(canvas, strip, 5, kFormantGlow);
    return;
  }
  const float G = bar.dim, h = strip.height;
  const Color base = Color::mix(kScreenBack, kWhite, 0.049f);
  const Color play = Color::mix(base, kVioletLight, 0.14f * G);
  const Color light = withAlpha(Color::mix(kVioletLight, kWhite, 0.7f), G);
  const Color letter = withAlpha(kVioletLight, 0.75f * G);
  const Color empty = withAlpha(kVioletLight, 0.3f * G);
  for (int32_t i = 0; i < bar.steps; ++i) {
    const float x0 = stepX(bar, i), S = stepX(bar, i + 1) - x0;
    // A fifth of the step is left between cells, at most 8 pixels: a step of 30 gives a gap of 6
    // and a cell of 24, set in by 3 on either side.
    const float gap = std::min(0.2f * S, 8.0f);
    const float Sp = S - gap;
    const Rect cell{x0 + gap / 2, strip.y, Sp, h};
    const float X = std::min(Sp / 2, 5.0f), lip = std::min(gap / 2, 2.0f);
    sinkScreen(canvas, cell, X, lip, lip + X, 0);
    canvas.pushClip(cell, all(X));
    const bool here = i == bar.playhead, lit = i == bar.lit;
    const int code = params::stepVowel(bar.pattern, i);
    // The LED pitch puts nine on the cell's shorter side. A cell of 24 by 36 has a pitch of 2.67,
    // 9 columns and 13 rows. The 0.01 keeps 8.9999 from becoming 8, and the counts are made odd so
    // that a middle column and row exist for the letter and the empty step's dot.
    const float Z = std::min(h / 9, Sp / 9);
    int cols = int(Sp / Z + 0.01f), rows = int(h / Z + 0.01f);
    if (cols % 2 == 0) --cols;
    if (rows % 2 == 0) --rows;
    if (Z >= 1 && cols >= 5 && rows >= 7) {
      // Top left of the 5 x 7 letter box in LEDs: column 2 and row 3 for 9 by 13. The octave mark
      // stands one column clear of the letter's right side, here in column 8: two LEDs level with
      // the letter's top for a positive octave, or with its foot for a negative one.
      const int lc = (cols - 5) / 2, lr = (rows - 7) / 2;
      const int mc = std::min(cols - 1, lc + 6);
      const int octave = params::stepOctave(bar.octaves, i);
      const Color markBase = octave > 0 ? kOrangeLight : kTealLight;
      const Color mark =
          here ? withAlpha(Color::mix(markBase, kWhite, 0.45f), G) : withAlpha(markBase, 0.85f * G);
      const float left = cell.x + (Sp - float(cols - 1) * Z) / 2;
      const float top = strip.y + (h - float(rows - 1) * Z) / 2;
      const float radius = 0.372f * Z;
      for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
          const Point c{left + float(col) * Z, top + float(row) * Z};
          canvas.circle(c, radius, here ? play : base);
          const bool markHere = cols > 5 && col == mc &&
                                ((octave > 0 && (row == lr || row == lr + 1)) ||
                                 (octave < 0 && (row == lr + 5 || row == lr + 6)));
          if (markHere) {
            canvas.circle(c, radius, mark);
          } else if (code != 0) {
            // Only inside the letter's 5 x 7 box.
            const int lx = col - lc, ly = row - lr;
            if (lx >= 0 && lx < 5 && ly >= 0 && ly < 7 &&
                kStepLetters[size_t(code - 1)][size_t(ly)][lx] == '#')
              canvas.circle(c, radius, lit ? light : letter);
          } else if (col == cols / 2 && row == rows / 2) {
            canvas.circle(c, radius, empty);
          }
        }
      }
    } else {
      if (here) canvas.rectangle(cell, withAlpha(kVioletLight, 0.14f * G));
      if (code != 0) {
        // Cells too small for letters show the vowel as a bar, a fifth of the height per code: A
        // is the lowest and U fills h - 4.
        const float H = (h - 4) * float(code) / 5, k = Sp > 3 ? 1.0f : 0.0f;
        canvas.rectangle({cell.x + k, strip.y + h - 2 - H, Sp - 2 * k, H}, lit ? light : letter);
      }
    }
    canvas.popClip();
    shadeScreen(canvas, cell, X, kFormantGlow);
  }
}

void Editor::drawStepKnobs(Canvas& canvas) {
  const StepsBar bar = stepsBar();
  const float e = bar.dim;
  const int hot = hoveredStepKnob();
  const Rect& row = stepKnobsRow;
  if (!(row.height > 0)) return;
  // Radius of the first step's knob, which stands for the row: if it is under 2.5 no knobs are
  // drawn, and it is the size given to the shared faces.
  const float u = std::min(0.4f * (stepX(bar, 1) - stepX(bar, 0)), 8.0f);
  if (!(u >= 2.5f)) return;
  const auto direction = [&](int32_t s) { return params::stepOctave(bar.octaves, s); };
  // Steps with the same direction share a face, so three faces, turned -50, 0 and 50 degrees,
  // serve the bar, plus one lit face for the step under the pointer. This needs stepOctave to stay
  // within -1 to 1, as it is also added to kStepFace below.
  if (knobModelReady) {
    const auto face = [&](int i, float angle, float amount, bool lit) {
      KnobFace f = KnobFace();
      const Color c = Color::mix(kCard, kViolet, amount);
      f.angle = angle;
      f.color = {c.red, c.green, c.blue, c.alpha};
      f.lit = lit ? 1 : 0;
      f.shown = 1;
      f.size = u;
      knobFaces[size_t(i)] = f;
    };
    face(kStepFace - 1, -50, e, false);
    face(kStepFace, 0, 0.35f * e, false);
    face(kStepFace + 1, 50, e, false);
    if (hot >= 0 && hot < bar.steps) {
      const int d = direction(hot);
      face(kHotStepFace, 50.0f * float(d), d != 0 ? e : 0.35f * e, true);
    }
  }
  for (int32_t i = 0; i < bar.steps; ++i) {
    const float x0 = stepX(bar, i), x1 = stepX(bar, i + 1);
    // Taken afresh for each step, since a bar's last step can be narrower than the first and may
    // then get no knob.
    const float a = std::min(0.4f * (x1 - x0), 8.0f);
    if (!(a >= 2.5f)) continue;
    const Point c{(x0 + x1) / 2, row.y + row.height / 2};
    canvas.arc(c, 1.40625f * a, 0.3125f * a, 0, 360, Color::mix(kCard, kWellBack, 0.06f), true);
    drawSocket(canvas, c, a, 0.15f * a, 0.1f * a);
    const Rect square{c.x - a, c.y - a, 2 * a, 2 * a};
    const int d = direction(i);
    if (knobModelReady) {
      const float fade = modelFade;
      // At fade 0 the socket stays empty. The test comes before pushOpacity, so this early exit
      // leaves no group open.
      if (!(fade > 0)) continue;
      // While fading, shadow and picture go into one group and fade as a whole instead of showing
      // through one another.
      const bool group = fade < 1;
      if (group) canvas.pushOpacity(fade);
      // The step knob's cap: the model picture's face for its direction, 22 for the hot step.
      canvas.boxShadow(square, all(a),
                       {0, 0.12f * a, 0.25f * a, 0, withAlpha(kDropShadow, 0.5f), false});
      const int faceIndex = i == hot ? kHotStepFace : kStepFace + d;
      const Rect cellArea = faceArea(faceIndex);
      constexpr float kPictureWidth = 240, kPictureHeight = 368;
      const Rect source{cellArea.x / kPictureWidth, cellArea.y / kPictureHeight,
                        cellArea.width / kPictureWidth, cellArea.height / kPictureHeight};
      // The cell covers 48 pixels when a equals u. A narrower step scales the picture with its
      // knob: a = 4 with u = 8 gives 24.
      const float side = 48 * a / u;
      canvas.previewPart(onPixels(canvas, {c.x - side / 2, c.y - side / 2, side, side}), source,
                         kWhite, true);
      if (group) canvas.popOpacity();
      continue;
    }
    if (modelsComing) continue;
    canvas.boxShadow(square, all(a),
                     {0, 0.12f * a, 0.25f * a, 0, withAlpha(kDropShadow, 0.5f), false});
    const Color faceColour = i == hot ? kDiscHot : kDisc;
    canvas.circle(c, a,
                  tarn::ui::Paint::radial({{Color::mix(faceColour, kWhite, 0.1f), 0},
                                           {faceColour, 0.45f},
                                           {Color::mix(faceColour, kWellBack, 0.35f), 1}},
                                          0.5f, 0.2f, true));
    canvas.arc(c, a - 0.45f, 0.7f, 0, 360, withAlpha(kWellBack, 0.3f), true);
    // The flat cap's pointer turns by the same 50 degrees as the model's faces, so the direction
    // reads alike in both.
    const float t = float(d) * 50 * std::numbers::pi_v<float> / 180;
    const Point dir{std::sin(t), -std::cos(t)};
    canvas.line({c.x + 0.2f * a * dir.x, c.y + 0.2f * a * dir.y},
                {c.x + 0.8f * a * dir.x, c.y + 0.8f * a * dir.y}, std::max(0.24f * a, 1.0f),
                d == 0 ? withAlpha(kTitle, 0.85f * e) : withAlpha(kVioletLight, e), true);
  }
}

void Editor::drawVowelGlide(Canvas& canvas) {
  const Rect track{stepsCard.x + stepsCard.width - 108, stepsCard.y + kCardHeader - 2, 60, 4};
  const bool hot =
      (controls.state(glideControl) & (kHovered | kPressed)) != 0 || gestureParam == kVowelGlide;
  // Dimmed while the steps have no effect, but hovering, pressing or dragging brings the slider to
  // full strength.
  const bool on = stepsBar().active || hot;
  const float a = on ? 1 : 0.5f;
  sinkScreen(canvas, track, 2, 2, 3, kSlotDarken);
  const double glide = values[size_t(kVowelGlide)];
  const float v = glide > 0 ? float(std::min(glide, 1.0)) : 0;
  const float px = track.x + 60 * v;
  if (px - track.x > 0.5f)
    canvas.box({track.x, track.y + 0.5f, px - track.x, 3}, withAlpha(kViolet, a), all(1.5f));
  const Point thumb{px, track.y + 2};
  if (hot) canvas.circle(thumb, kBarThumbRadius + 3, withAlpha(kViolet, 0.25f));
  canvas.circle(thumb, kBarThumbRadius, kDisc);
  canvas.circle(thumb, kBarThumbRadius - 1.8f, Color::mix(kDisc, kVioletLight, a));
  // The text ends 6 pixels left of the thumb's reach at value 0, so the thumb, and its halo 3
  // pixels wider, stay clear of it.
  const Rect text{track.x - kBarThumbRadius - 66, stepsCard.y + kCardHeader - 7.5f, 60, 15};
  if (hot) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.0f%%", 100 * (std::isfinite(glide) ? glide : 0));
    label(canvas, text, buffer, smallValueTextSize, kValueText, tarn::ui::Align::Right, true);
  } else {
    label(canvas, text, "Glide", nameTextSize, withAlpha(kNameColor, kNameColor.alpha * a),
          tarn::ui::Align::Right, false);
  }
}

void Editor::drawVowelStepsBypass(Canvas& canvas) {
  const Point c = centreOf(vowelStepsBypassBounds());
  if (values[size_t(kVowelStepsBypass)] < 0.5)
    drawDomeButton(canvas, c, 6, kViolet, true);
  else
    drawDomeButton(
        canvas, c, 6,
        Color::mix(kCard, kViolet, (controls.state(stepsBypass) & kHovered) != 0 ? 0.5f : 0.3f),
        false);
}

void Editor::fadeFormant(tarn::ui::Canvas& canvas) {
  if (values[size_t(kFormantBypass)] < 0.5) return;
  // A disc over the ring clipped above the ring's foot, and the card below it; the header's
  // name and switch stay clear.
  const Rect& f = formantCard;
  // The veil is translucent, so its two pieces must not overlap: the clip stops the disc at e,
  // where the box begins, and no band is covered twice.
  const Color veil = withAlpha(kCard, 0.65f);
  const float e = ringCenter.y + kRingOuter + 4;
  canvas.pushClip({f.x, f.y, f.width, e - f.y});
  canvas.circle(ringCenter, (kRingCenterY - kCardHeader) + 16, veil);
  canvas.popClip();
  canvas.box({f.x + 1, e, f.width - 2, f.y + f.height - e - 1}, veil, {0, 0, 9, 9});
}

// The order is that of the layers: the card first, then its contents and the handles, and the veil
// last so that a bypassed card fades together with its handles.
void Editor::drawFormantFace(tarn::ui::Canvas& canvas) {
  raiseCard(canvas, formantCard);
  drawFormantDots(canvas);
  label(canvas, {formantCard.x + 14, formantCard.y + kCardHeader - 10, 100, 20}, "Formant",
        headerTextSize, kDimText, tarn::ui::Align::Left, false);
  drawSectionBypass(canvas, true);
  drawFormant(canvas);
  // The card's depth handles turn with it: Formant Mix, Vowel, Q, Gain and Shift.
  for (const int row :
       {kFormantMixRow, kVowelRow, kFormantQRow, kFormantGainRow, kFormantShiftRow}) {
    const bool revealed = modulationRevealed(row);
    // A row without one of the depths has index -1; its value is then not read, and drawHandle
    // returns at once.
    const int lfo = lfoIndex(row), env = envIndex(row);
    drawHandle(canvas, handleCenter(row, 0), lfoHandles[size_t(row)], lfo, kGold, revealed,
               lfo >= 0 ? float(values[size_t(lfo)]) : 0);
    // Envelope depths run from -1 to 1 and are mapped so that 0 stands upright; LFO depths are
    // passed as they are, with 0 at the left stop.
    drawHandle(canvas, handleCenter(row, 1), envHandles[size_t(row)], env, kPink, revealed,
               env >= 0 ? float((values[size_t(env)] + 1) / 2) : 0.5f);
  }
  fadeFormant(canvas);
}

}  // namespace editor
