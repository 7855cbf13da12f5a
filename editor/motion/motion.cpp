/*
 * Turns parameter values and the host's timing into a bar position, a stepped vowel and a wire's
 * resting bend, keeping no state between calls. Both sequencer queries test the bypass first, then
 * unpack the pattern's bits. Bar lengths pass through barBeats before they divide anything, so a
 * zero or infinite length counts as 4 beats.
 */
#include "editor/motion/motion.h"

#include <algorithm>
#include <cmath>

#include "engine/params.h"

namespace editor::motion {

namespace {

namespace params = formant::params;

double value(const formant::state::Values& values, params::ParamId id) {
  return values[size_t(params::kParamIndices[id])];
}

// A pattern parameter's bits; 0 for a value that is no count.
uint64_t bits(double v) {
  // The negated test also catches NaN, whose conversion to an integer is undefined.
  if (!(v >= 0)) return 0;
  // As a double this bound is 2^64, the first value the cast cannot hold.
  if (v >= 18446744073709551615.0) return ~uint64_t{0};
  return uint64_t(v);
}

bool bypassed(const formant::state::Values& values) {
  return value(values, params::VowelStepsBypass) >= 0.5;
}

}  // namespace

double barBeats(double beatsPerBar) {
  return beatsPerBar > 0 && std::isfinite(beatsPerBar) ? beatsPerBar : 4;
}

double playheadBeats(const HeardTiming& timing) {
  const double b = barBeats(timing.beatsPerBar);
  const double d = timing.beat - timing.transportBeat;
  // floor wraps negative distances forward: with b = 4, d = -1 gives 3.
  const double position = d - b * std::floor(d / b);
  return position >= 0 && position < b ? position : 0;
}

bool vowelStepsOn(const formant::state::Values& values, double beatsPerBar) {
  if (bypassed(values)) return false;
  const uint64_t pattern = bits(value(values, params::VowelSteps));
  const int32_t steps = formant::engine::stepsPerBarFor(barBeats(beatsPerBar));
  const int32_t looked = std::min(steps, 32);
  for (int32_t k = 0; k < looked; ++k) {
    // In a bar of 40 steps, k = 1 to 31 reads steps 39 down to 9.
    const int32_t step = k == 0 ? 0 : steps - k;
    if (params::stepVowel(pattern, step) != 0) return true;
  }
  return false;
}

formant::engine::VowelStep steppedVowel(const formant::state::Values& values,
                                        const HeardTiming* timing) {
  if (bypassed(values)) return {};
  const double b = barBeats(timing ? timing->beatsPerBar : 4);
  const int32_t steps = formant::engine::stepsPerBarFor(b);
  const uint64_t pattern = bits(value(values, params::VowelSteps));
  bool active = false;
  for (int32_t slot = 0; slot < std::min(steps, 16) && !active; ++slot)
    active = params::stepVowel(pattern, slot) != 0;
  if (!active) return {};
  double position = 0, glide = 0;
  if (timing) {
    position = playheadBeats(*timing);
    const double tempo = std::isfinite(timing->tempo) ? std::max(timing->tempo, 0.0) : 0.0;
    // The second term is 5 ms in beats: 0.01 at 120 beats a minute.
    glide = std::max(value(values, params::VowelGlide) * 0.25, tempo * 0.005 / 60);
  }
  return formant::engine::vowelSteppedAt(pattern, position, b, glide,
                                         bits(value(values, params::VowelStepOctaves)));
}

tarn::ui::Point wireBendAtRest(tarn::ui::Point socket, tarn::ui::Point end) {
  const double dx = double(end.x) - socket.x, dy = double(end.y) - socket.y;
  const double length = std::sqrt(dx * dx + dy * dy);
  const double level = length > 0 ? std::abs(dx) / length : 0;
  // A level wire 300 long sags about 160, an upright one about 80.
  const double sag =
      2 * std::sqrt(3 * length * (0.07 * length + 36 * std::min(length / 300, 1.0)) / 8) *
      (0.5 + 0.5 * level);
  return {float((double(socket.x) + end.x) / 2), float((double(socket.y) + end.y) / 2 + sag)};
}

}  // namespace editor::motion
