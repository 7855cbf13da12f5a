// The drags: each press-and-drag handler opens its gesture on the press and turns pixels into
// values on every move, with the queries the drags share with the display: the positions after
// modulation, the response curve, the peak nodes and the sequencer's steps.
//
// The controls hand each handler the drag point of the pointer dispatch: the pointer, or a point
// moving at a tenth of its speed in a fine drag. Counts and indices are worked out in double,
// clamped (a NaN to the low end) and only then made integers.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "editor/editor.h"
#include "editor/editor_internal.h"
#include "editor/theme/layout.h"
#include "engine/filter.h"
#include "engine/formants.h"
#include "engine/modulation.h"
#include "engine/params.h"
#include "engine/response.h"

namespace editor {

namespace {

namespace params = formant::params;
namespace engine = formant::engine;
using tarn::ui::Point;

constexpr double kDegrees = 180 / std::numbers::pi;

constexpr int kVowel = params::kParamIndices[params::Vowel];
constexpr int kFormantGain = params::kParamIndices[params::FormantGain];
constexpr int kFormantMix = params::kParamIndices[params::FormantMix];
constexpr int kFormantBypass = params::kParamIndices[params::FormantBypass];
constexpr int kFilterBypass = params::kParamIndices[params::FilterBypass];
constexpr int kFilterMode = params::kParamIndices[params::FilterMode];
constexpr int kSub = params::kParamIndices[params::Sub];
constexpr int kMix = params::kParamIndices[params::Mix];
constexpr int kOutputLevel = params::kParamIndices[params::OutputLevel];
constexpr int kVowelGlide = params::kParamIndices[params::VowelGlide];
constexpr int kRepeatPattern = params::kParamIndices[params::RepeatPattern];
constexpr int kRepeatRate = params::kParamIndices[params::RepeatRate];
constexpr int kRepeatTriplet = params::kParamIndices[params::RepeatTriplet];
constexpr int kVowelSteps = params::kParamIndices[params::VowelSteps];
constexpr int kVowelStepOctaves = params::kParamIndices[params::VowelStepOctaves];

constexpr int kMostSteps = 1048576;     // sixteenths in the longest bar the sequencer counts
constexpr int kMostStripCells = 65536;  // grid cells one pass of the strip's walk visits

double clamp01(double v) { return v >= 0 ? (v <= 1 ? v : 1) : 0; }  // NaN to 0

// A double made an int in [low, high]; NaN gives low.
int clampedInt(double v, int low, int high) {
  if (!(v >= low)) return low;
  if (v >= high) return high;
  return int(v);
}

// Rounded half away from zero, clamped to [low, high].
int roundedInt(double v, int low, int high) { return clampedInt(std::round(v), low, high); }

float distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

bool inside(const tarn::ui::Rect& r, Point p) {
  return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

// The angle of p round c: degrees clockwise from 12 o'clock, in [0, 360).
double angleOf(Point c, Point p) {
  double a = std::atan2(double(p.x) - c.x, double(c.y) - p.y) * kDegrees;
  if (a < 0) a += 360;
  return a >= 360 ? 0 : a;
}

Point at(Point c, double radius, double degrees) {
  const double a = degrees / kDegrees;
  return {float(c.x + radius * std::sin(a)), float(c.y - radius * std::cos(a))};
}

// x - 360 round(x / 360), halves away from zero: into [-180, 180].
double wrap(double x) { return x - 360 * std::round(x / 360); }

// The ring's position of an angle: 300 degrees is 0 (A), 60 degrees 1 (U), through the bottom.
double ringPosition(double angle) { return clamp01((300 - angle) / 240); }

const params::ParamDef& def(int index) { return params::kParams[size_t(index)]; }

// A value's place in its parameter's range, 0..1.
double positionOf(int index, double value) {
  return clamp01((value - def(index).min) / (def(index).max - def(index).min));
}

double valueAt(int index, double position) {
  return def(index).min + position * (def(index).max - def(index).min);
}

// A vowel 1..5's position on the ring.
double vowelPosition(int vowel) { return (vowel - 1) / 4.0; }

}  // namespace

// ---- Shared queries -----------------------------------------------------------------------------

double Editor::heardBarBeats() const {
  const double b = timingKnown ? timing.beatsPerBar : 4;
  return std::isfinite(b) && b > 0 ? b : 4;
}

double Editor::stripSpacing() const {
  const int rate = roundedInt(values[size_t(kRepeatRate)], 0, 4);
  const double s = params::kRateBeats[size_t(rate)];
  return values[size_t(kRepeatTriplet)] >= 0.5 ? s * 2 / 3 : s;
}

int Editor::laneStepAt(float x) const {
  const double bar = heardBarBeats();
  const int steps = engine::stepsPerBarFor(bar);
  const Rect& lane = vowelStepsStrip;
  return clampedInt(std::floor(4 * bar * (double(x) - lane.x) / lane.width), 0, steps - 1);
}

int Editor::stepKnobAt(Point p) const {
  if (!inside(stepKnobsRow, p)) return -1;
  const int step = laneStepAt(p.x);
  return vowelStepKnobBounds(step, heardBarBeats()).width > 0 ? step : -1;
}

std::array<float, Editor::kTargetRows> Editor::appliedPositions(VowelBlend* blend) const {
  std::array<float, kTargetRows> out{};
  double modulation[kTargetRows] = {};
  for (size_t t = 0; t < params::kTargetCount; ++t) {
    const int index = params::kParamIndices[params::kTargetKnobs[t]];
    const double lfo = values[size_t(params::kParamIndices[params::kTargetDepths[t]])];
    const double env = values[size_t(params::kParamIndices[params::kTargetEnvs[t]])];
    double p = positionOf(index, values[size_t(index)]);
    if (lfo > 0 || env != 0) {
      modulation[t] = double(shownLfo) * lfo + double(shownEnv) * env;
      p = clamp01(p + modulation[t]);
    }
    out[t] = float(p);
  }
  const size_t vowel = params::Target::Vowel;
  const auto modulated = [&](double p) {
    return modulation[vowel] != 0 ? clamp01(p + modulation[vowel]) : p;
  };
  VowelBlend b;
  b.fromPosition = out[vowel];
  const engine::VowelStep step = steppedVowel();
  if (step.vowel >= 1 && step.vowel <= 5) {
    out[vowel] = float(modulated(vowelPosition(step.vowel)));
    const int from = step.fromVowel >= 1 && step.fromVowel <= 5 ? step.fromVowel : step.vowel;
    b.fromPosition = modulated(vowelPosition(from));
    b.progress = step.progress;
    b.fromOctave = step.fromOctave;
    b.octave = step.octave;
  }
  if (blend) *blend = b;
  return out;
}

float Editor::Curve::db(double frequency) const {
  const double magnitude = std::abs(engine::response(coefficients, formantMix, mix, frequency,
                                                     sampleRate, mode, filterBypass, sub));
  return float(20 * std::log10(std::fmax(magnitude, 0.000001)));
}

Editor::Curve Editor::curve() const {
  Curve c;
  const double rate = controller.sampleRate();
  c.sampleRate = std::isfinite(rate) && rate > 0 ? rate : 48000;
  VowelBlend blend;
  const auto positions = appliedPositions(&blend);
  engine::TargetPositions targets{};
  std::copy(positions.begin(), positions.end(), targets.begin());
  engine::coefficientsFor(targets, c.sampleRate, c.coefficients, true, true, true,
                          blend.fromPosition, blend.progress, blend.fromOctave, blend.octave);
  c.formantMix =
      values[size_t(kFormantBypass)] >= 0.5 ? 0.0f : positions[params::Target::FormantMix];
  c.mix = float(clamp01(values[size_t(kMix)]));
  c.filterBypass = values[size_t(kFilterBypass)] >= 0.5 ? 1.0f : 0.0f;
  c.sub = values[size_t(kSub)] >= 0.5 ? 1.0f : 0.0f;
  c.mode = roundedInt(values[size_t(kFilterMode)], -1, 3);
  return c;
}

std::array<Editor::Point, 3> Editor::peakNodeCenters() const {
  NodeCentres& kept = nodeCentres;
  const double rate = controller.sampleRate();
  const HeardTiming& t = timing;
  const bool same =
      kept.valid && kept.lfo == shownLfo && kept.env == shownEnv &&
      kept.timingKnown == timingKnown && kept.sampleRate == rate &&
      kept.layout == themeLayoutGeneration() &&
      (!timingKnown ||
       (kept.timing.beat == t.beat && kept.timing.beatsPerBar == t.beatsPerBar &&
        kept.timing.tempo == t.tempo && kept.timing.transportBeat == t.transportBeat));
  if (same) return kept.centres;

  const Curve c = curve();
  const Rect& screen = displayScreen;
  for (int i = 0; i < 3; ++i) {
    const double f = c.sampleRate * std::atan(c.coefficients[size_t(3 + i)]) / std::numbers::pi;
    const double level = c.db(f);
    const double y = level < -36 ? 1 : (24 - std::min(level, 24.0)) / 60;
    kept.centres[size_t(i)] = {float(screen.x + screen.width * std::log(f / 20) / std::log(1000.0)),
                               float(curveTop + (curveBottom - curveTop) * y)};
  }
  kept.valid = true;
  kept.lfo = shownLfo;
  kept.env = shownEnv;
  kept.timing = t;
  kept.timingKnown = timingKnown;
  kept.sampleRate = rate;
  kept.layout = themeLayoutGeneration();
  return kept.centres;
}

Editor::Point Editor::peakNodeCenter(int i) const {
  if (i < 0 || i > 2) return {};
  return peakNodeCenters()[size_t(i)];
}

int Editor::nearestNode(const std::array<Point, 3>& centres, Point p) {
  int best = -1;
  float nearest = 10;
  for (int i = 0; i < 3; ++i) {
    const float d = distance(p, centres[size_t(i)]);
    if (d <= nearest) {  // the later node wins a tie
      nearest = d;
      best = i;
    }
  }
  return best;
}

int Editor::nodeAt(Point p) const {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return -1;
  return nearestNode(peakNodeCenters(), p);
}

// ---- The Formant card ---------------------------------------------------------------------------

void Editor::dragVowel(Point p, bool pressed) {
  const double angle = angleOf(ringCenter, p);
  if (pressed) {
    begin(kVowel);
    VowelDrag& d = vowelDrag;
    d.press = p;
    d.value = clamp01(values[size_t(kVowel)]);
    d.lastPosition = ringPosition(angle);
    d.snapped = d.relative = false;
    // On the thumb: grabbed, nothing changes yet.
    if (distance(p, at(ringCenter, kRingInner + 1, 300 - 240 * d.value)) <= kRingThumbRadius + 2)
      return;
    // Inside the ring or in its top gap: the drag moves the value from where it is.
    if (distance(p, ringCenter) < kRingInner || angle < 30 || angle > 330) {
      d.relative = true;
      return;
    }
    // On a vowel's dot: exactly that vowel.
    for (int k = 0; k < 5; ++k) {
      if (distance(p, at(ringCenter, (kRingInner + kRingOuter) / 2, 300 - 60.0 * k)) <= 9) {
        d.value = k / 4.0;
        d.snapped = true;
        set(kVowel, d.value);
        return;
      }
    }
    // Anywhere else on the ring: the value jumps there.
    d.value = d.lastPosition;
    set(kVowel, d.value);
    return;
  }
  if (gestureParam != kVowel) return;
  VowelDrag& d = vowelDrag;
  if (!d.relative) {
    const double now = ringPosition(angle);
    d.value += (now - d.lastPosition) * fineFactor;
    d.lastPosition = now;
  }
  if (d.snapped) {
    if (distance(p, d.press) <= 3) return;
    d.snapped = false;
  }
  const double v = d.relative
                       ? d.value + ((double(p.x) - d.press.x) - (double(p.y) - d.press.y)) / 120
                       : d.value;
  set(kVowel, clamp01(v));
}

void Editor::dragSlider(int row, Point p, bool pressed) {
  if (row < 0 || row >= kKnobRows) return;
  const int index = kKnobParam[size_t(row)];
  const Arc* arc = arcOf(row);
  const bool repeat = isRepeatSliderRow(row);
  if (!arc && !repeat) return;
  const RepeatSliderRow& bar = repeatSliderRow;
  const double width = std::max(double(bar.width), 1.0);
  if (pressed) {
    begin(index);
    const double b = positionOf(index, values[size_t(index)]);
    const Point thumb = sliderPoint(row, float(b));
    const float grab = (repeat ? kBarThumbRadius : kThumbRadius) + 2.5f;
    double f = b;
    const bool keep = distance(p, thumb) <= grab ||
                      (repeat && p.y > bar.slotY + kBarThumbRadius + 2);  // on the name or value
    if (!keep) {
      if (repeat) {
        const float left = bar.left + float(row - kRepeatPitchRow) * (bar.width + bar.gap);
        f = clamp01((double(p.x) - left) / width);
      } else {
        const double d = wrap(angleOf(ringCenter, p) - (arc->start + arc->sweep / 2.0));
        f = clamp01(d / arc->sweep + 0.5);
      }
    }
    sliderDrag.startPosition = f;
    sliderDrag.press = sliderDrag.last = p;
    sliderDrag.angle = 0;
    if (f != b) set(index, valueAt(index, f));
    return;
  }
  if (gestureParam != index) return;
  double c;
  if (repeat) {
    // Right or up increases.
    c = ((double(p.x) - sliderDrag.press.x) - (double(p.y) - sliderDrag.press.y)) / width;
  } else {
    const double step = wrap(angleOf(ringCenter, p) - angleOf(ringCenter, sliderDrag.last));
    sliderDrag.angle += step * fineFactor;
    sliderDrag.last = p;
    c = sliderDrag.angle / arc->sweep;
  }
  set(index, valueAt(index, clamp01(sliderDrag.startPosition + c)));
}

// ---- The display's peak nodes -------------------------------------------------------------------

void Editor::dragNode(Point p, bool pressed) {
  if (pressed) {
    end();
    const std::array<Point, 3> centres = peakNodeCenters();
    draggedNode = nearestNode(centres, p);
    if (draggedNode < 0) return;
    nodeDrag.axis = 0;
    nodeDrag.press = p;
    const Curve c = curve();
    nodeDrag.frequency =
        c.sampleRate * std::atan(c.coefficients[size_t(3 + draggedNode)]) / std::numbers::pi;
    nodeDrag.gain = values[size_t(kFormantGain)];
    repaint = true;
    return;
  }
  if (draggedNode < 0) return;
  const int n = draggedNode;
  const int formant = kKnobParam[size_t(peakRow(n))];
  if (nodeDrag.axis == 0) {
    // The axis is decided by the pointer's first movement of more than 3 units.
    const double dx = double(pointerAt.x) - nodeDrag.press.x,
                 dy = double(nodeDrag.press.y) - pointerAt.y;
    if (!(std::hypot(dx, dy) > 3)) return;
    nodeDrag.axis = std::abs(dx) >= std::abs(dy) ? 1 : 2;
    end();
    openGesture(nodeDrag.axis == 1 ? formant : kFormantGain);
  }
  if (nodeDrag.axis == 2) {
    // The plot spans 60 dB.
    set(kFormantGain,
        nodeDrag.gain + (double(nodeDrag.press.y) - p.y) * 60 / (curveBottom - curveTop));
    return;
  }
  // The display's x axis is logarithmic from 20 Hz to 20 kHz: the target frequency, and the knob
  // value that puts the node there as the engine places it.
  const double target =
      nodeDrag.frequency * std::pow(1000.0, (double(p.x) - nodeDrag.press.x) / displayScreen.width);
  VowelBlend blend;
  const auto positions = appliedPositions(&blend);
  double vowel = engine::vowelRatio(n, positions[params::Target::Vowel]);
  double octave = blend.octave;
  if (blend.progress < 1) {
    const double w = blend.progress;
    vowel = std::exp((1 - w) * std::log(engine::vowelRatio(n, blend.fromPosition)) +
                     w * std::log(vowel));
    octave = (1 - w) * blend.fromOctave + w * blend.octave;
  }
  const double shiftPosition = positions[params::Target::FormantShift];
  const double shift =
      shiftPosition < 0 ? 0.5 : std::exp2((24 * std::min(shiftPosition, 1.0) - 12) / 12);
  const double hz =
      std::clamp(target / (std::exp2(octave) * shift), double(engine::kFormantLowHz[size_t(n)]),
                 double(engine::kFormantHighHz[size_t(n)]));
  const size_t t = params::Target::Formant1 + size_t(n);
  const double lfo = values[size_t(params::kParamIndices[params::kTargetDepths[t]])];
  const double env = values[size_t(params::kParamIndices[params::kTargetEnvs[t]])];
  const double range = def(formant).max - def(formant).min;
  set(formant, hz / vowel - range * (double(shownLfo) * lfo + double(shownEnv) * env));
}

// ---- Output fader and Vowel Glide ---------------------------------------------------------------

void Editor::dragOutputFader(Point p, bool pressed) {
  // 0 dB at the top of the track, 60 dB over its length.
  const double length = std::max(double(levelHeight), 1.0);
  if (pressed) {
    const float thumb = float(levelTop + values[size_t(kOutputLevel)] / -60 * length);
    faderGrab = std::abs(p.y - thumb) <= 5 ? thumb - p.y : 0;
    begin(kOutputLevel);
  } else if (gestureParam != kOutputLevel) {
    return;
  }
  set(kOutputLevel, (double(p.y) + faderGrab - levelTop) / length * -60);
}

void Editor::dragVowelGlide(Point p, bool pressed) {
  const double left = stepsCard.x + stepsCard.width - 48 - 60;  // a 60-unit slider
  if (pressed) {
    const float thumb = float(left + 60 * values[size_t(kVowelGlide)]);
    glideGrab = std::abs(p.x - thumb) <= kBarThumbRadius + 2.5f ? thumb - p.x : 0;
    begin(kVowelGlide);
  } else if (gestureParam != kVowelGlide) {
    return;
  }
  set(kVowelGlide, (double(p.x) + glideGrab - left) / 60);
}

// ---- The Repeat strip ---------------------------------------------------------------------------

uint64_t Editor::paintStrip(uint64_t pattern, double lo, double hi, bool decide) {
  // The strip shows the last bar heard: this bar up to now at its start, the rest of the bar
  // before after it. Times in beats.
  const double bar = heardBarBeats();
  double now = timingKnown ? timing.beat : 0, origin = timingKnown ? timing.transportBeat : 0;
  if (!std::isfinite(now)) now = 0;
  if (!std::isfinite(origin)) origin = 0;
  const double barStart = origin + bar * std::floor((now - origin) / bar);
  const double s = stripSpacing();
  const struct {
    double from, to, shift;
  } passes[2] = {{barStart, now, barStart}, {now - bar, barStart, barStart - bar}};
  for (const auto& pass : passes) {
    // The cells [g, g + s) that overlap [from, to) and whose shown part reaches into [lo, hi].
    const double first = std::floor(std::max(pass.from, lo + pass.shift) / s);
    for (int i = 0; i < kMostStripCells; ++i) {
      const double g = s * (first + i);
      if (!(g < pass.to) || g > hi + pass.shift) break;
      const double shownStart = std::max(g, pass.from) - pass.shift;
      const double shownEnd = std::min(g + s, pass.to) - pass.shift;
      if (!(shownStart <= hi && shownEnd > lo)) continue;
      const double l = engine::positionInBar(g, origin, bar);
      const int slice = clampedInt(std::fmod(std::floor(12 * l + 0.000001), 48), 0, 47);
      const int count = clampedInt(std::ceil(12 * std::min(bar - l, s) - 0.000001), 1, 48);
      if (decide) stripDrag.paint = !params::patternRest(pattern, slice);
      for (int k = 0; k < count; ++k)
        pattern = params::withPatternRest(pattern, slice + k, stripDrag.paint);
    }
  }
  return pattern;
}

void Editor::dragRepeatStrip(Point p, bool pressed) {
  if (pressed) {
    stripDrag.lastX = p.x;
    begin(kRepeatPattern);
  } else if (gestureParam != kRepeatPattern) {
    return;
  }
  // Strip x to a beat offset within the bar shown.
  const double bar = heardBarBeats();
  const Rect& strip = repeatStrip;
  const auto beatAt = [&](float x) {
    const double b = bar * (double(x) - strip.x) / strip.width;
    return b >= 0 ? std::min(b, std::nextafter(bar, 0.0)) : 0.0;  // NaN to 0
  };
  const double a = beatAt(stripDrag.lastX), b = beatAt(p.x);
  const uint64_t pattern = paintStrip(params::packedBits(values[size_t(kRepeatPattern)]),
                                      std::min(a, b), std::max(a, b), pressed);
  stripDrag.lastX = p.x;
  set(kRepeatPattern, double(pattern));
}

// ---- The vowel sequencer ------------------------------------------------------------------------

void Editor::dragVowelSteps(Point p, bool pressed) {
  LaneDrag& lane = laneDrag;
  const uint64_t steps = params::packedBits(values[size_t(kVowelSteps)]);
  if (pressed) {
    lane.press = lane.last = p;
    begin(kVowelSteps);
    lane.step = laneStepAt(p.x);
    const int vowel = params::stepVowel(steps, lane.step);
    if (vowel >= 1 && vowel <= 5) {
      lane.mode = 1;  // a tap on a filled step, so far
      lane.pressVowel = vowel;
    } else {
      lane.mode = 0;
      lane.pressVowel = lane.paintVowel;
    }
  } else {
    if (gestureParam != kVowelSteps || lane.step < 0) return;
    lane.last = p;
  }
  const int under = laneStepAt(p.x);
  int vowel = 0;
  if (lane.mode != 2) {
    // 7 units up raise the vowel by one.
    const int k = roundedInt((double(lane.press.y) - p.y) / 7, -8, 8);
    if (lane.mode == 1) {
      if (under != lane.step) {
        lane.mode = 2;  // a drag that started on a filled step erases
      } else if (k == 0 || std::abs(p.y - lane.press.y) < std::abs(p.x - lane.press.x)) {
        return;
      } else {
        lane.mode = 0;
      }
    }
    if (lane.mode == 0) {
      vowel = std::clamp(lane.pressVowel + k, 1, 5);
      lane.paintVowel = vowel;
    }
  }
  // Every step from the current one to the one under the pointer; a bar longer than 16 steps
  // reuses the 16 entries, so 16 steps in a row reach them all.
  const int low = std::min(lane.step, under), high = std::max(lane.step, under);
  uint64_t painted = steps;
  for (int s = low; s <= high && s < low + params::kVowelStepCount; ++s)
    painted = params::withStepVowel(painted, s, vowel);
  lane.step = under;
  set(kVowelSteps, double(painted));
}

void Editor::releaseVowelSteps() {
  if (laneDrag.mode == 1 && laneDrag.step >= 0)
    set(kVowelSteps, double(params::withStepVowel(params::packedBits(values[size_t(kVowelSteps)]),
                                                  laneDrag.step, 0)));
  laneDrag.mode = 0;
  laneDrag.step = -1;
}

void Editor::dragStepKnob(Point p, bool pressed) {
  StepKnobDragState& knob = stepKnobState;
  knob.last = p;
  const uint64_t octaves = params::packedBits(values[size_t(kVowelStepOctaves)]);
  if (pressed) {
    stepKnobDrag = stepKnobAt(p);
    knob.step = stepKnobDrag;
    knob.pressY = p.y;
    knob.code = stepKnobDrag >= 0 ? params::stepOctave(octaves, stepKnobDrag) : 0;
    return;  // the gesture opens with the first change
  }
  if (stepKnobDrag < 0) return;
  const int k = roundedInt((double(knob.pressY) - p.y) / 10, -4, 4);
  const uint64_t mask =
      params::withStepOctave(octaves, stepKnobDrag, std::clamp(knob.code + k, -1, 1));
  if (mask == octaves) return;
  if (gestureParam != kVowelStepOctaves) {
    const int step = stepKnobDrag;
    end();
    stepKnobDrag = step;
    openGesture(kVowelStepOctaves);
  }
  set(kVowelStepOctaves, double(mask));
}

void Editor::setStepOctave(int step, int octave) {
  end();
  set(kVowelStepOctaves, double(params::withStepOctave(
                             params::packedBits(values[size_t(kVowelStepOctaves)]), step, octave)));
}

void Editor::setStepOctaves(unsigned long long mask) {
  const double v = double(std::min<unsigned long long>(mask, 4294967295ull));
  if (v == values[size_t(kVowelStepOctaves)]) return;
  // Its own gesture, also inside an open one: the sound state nests them into one step.
  controller.beginEdit(kVowelStepOctaves);
  controller.edit(kVowelStepOctaves, v);
  controller.endEdit(kVowelStepOctaves);
  values[size_t(kVowelStepOctaves)] = v;
  mirrorChanged();
  repaint = true;
}

// ---- The dial menu's scroll ---------------------------------------------------------------------

void Editor::scrollDialMenu(float offset) {
  const float most = std::max(dialMenu.contentHeight - (dialMenu.box.height - 8), 0.0f);
  const float v = offset >= 0 ? std::min(offset, most) : 0;  // NaN to 0
  if (v == dialMenu.scroll) return;
  const float by = v - dialMenu.scroll;
  for (DialMenuRow& row : dialMenu.rows) row.rect.y -= by;
  dialMenu.scroll = v;
  layout();
  repaint = true;
}

}  // namespace editor
