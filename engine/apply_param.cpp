/*
 * Turns one parameter number into engine state, so that the audio code reads finished gains, table
 * values and smoother targets. An id is first looked up among the known parameters, then among
 * three groups of modulation settings, each kept in an array indexed by target; the remaining ids
 * go through the switch. Values that should glide are written as targets, which leaves the
 * movement to the smoothers, while changes to the repeat grid, the patterns and the vowel steps go
 * through the engine's own setters.
 */
#include "engine/apply_param.h"

#include <algorithm>
#include <cmath>

namespace formant::params {

namespace {

// NaN fails the comparison and so counts as off.
bool on(double value) { return value >= 0.5; }

// Rounded to the nearest whole number (halves away from zero) and clamped to [0, last].
std::size_t roundedIndex(double value, std::size_t last) {
  const double r = std::round(value);
  // The negated test also catches NaN, which gives index 0 like zero and negative values.
  if (!(r > 0.0)) return 0;
  // The limit is tested before the cast, because converting a double too large for size_t is
  // undefined. With last = 2, 1.5 gives 2 and so does 7.
  return r >= static_cast<double>(last) ? last : static_cast<std::size_t>(r);
}

float clampedFloat(double value, double lo, double hi) {
  // std::clamp would return NaN unchanged, since its comparisons are both false.
  if (std::isnan(value)) return static_cast<float>(lo);
  return static_cast<float>(std::clamp(value, lo, hi));
}

float switchTarget(double value) { return on(value) ? 1.0f : 0.0f; }

// ceilingDb survives while the limiter is off, so switching it on again restores the same ceiling.
// Both limiter parameters call this after writing their field. At -6 dB the gain is 10^-0.3, about
// 0.501.
void applyCeiling(engine::Engine& engine) {
  engine.output.ceilingGain = engine.output.limiterOn
                                  ? std::pow(10.0f, engine.output.ceilingDb / 20.0f)
                                  : engine::Limiter::kOff;
}

}  // namespace

void applyParam(engine::Engine& engine, ParamId id, double value) {
  const ParamDef* def = findParam(id);
  if (def == nullptr) return;

  if (const int target = knobTarget(id); target >= 0) {
    // A knob is held as its position within the parameter's range: with a range of 20 to 120, 70
    // would become 0.5.
    const double position = (value - def->min) / (def->max - def->min);
    engine.modulation.knobs[target].target = clampedFloat(position, 0.0, 1.0);
    engine.modulation.state.settled = false;
    // Knobs, LFO depths and envelope depths share this mask, so a change to one of them marks the
    // whole target.
    engine.modulation.state.unsettledTargets |= 1u << target;
    return;
  }
  if (const int target = depthTarget(id); target >= 0) {
    engine.modulation.lfoDepths[target].target = clampedFloat(value, 0.0, 1.0);
    engine.modulation.state.settled = false;
    engine.modulation.state.unsettledTargets |= 1u << target;
    return;
  }
  if (const int target = envTarget(id); target >= 0) {
    // Unlike the LFO depth, this one is signed.
    engine.modulation.envDepths[target].target = clampedFloat(value, -1.0, 1.0);
    engine.modulation.state.settled = false;
    engine.modulation.state.unsettledTargets |= 1u << target;
    return;
  }

  switch (id) {
    case Repeat:
      engine.setRepeat(on(value));
      break;
    case RepeatRate:
      // The grid is set from rate and triplet together, so each of the two cases passes the
      // other's stored setting back unchanged.
      engine.setRepeatGrid(kRateBeats[roundedIndex(value, kRateBeats.size() - 1)],
                           engine.repeatSettings.triplet);
      break;
    case RepeatTriplet:
      engine.setRepeatGrid(engine.repeatSettings.baseRate, on(value));
      break;
    case Limiter:
      engine.output.limiterOn = on(value);
      applyCeiling(engine);
      break;
    case LimiterCeiling:
      engine.output.ceilingDb = static_cast<float>(value);
      applyCeiling(engine);
      break;
    case LfoRate: {
      const double cycles = kLfoCyclesPerBeat[roundedIndex(value, kLfoCyclesPerBeat.size() - 1)];
      // Sending the same rate again must not raise rateChanged.
      if (cycles != engine.modulation.lfo.cyclesPerBeat) {
        engine.modulation.lfo.cyclesPerBeat = cycles;
        engine.modulation.lfo.rateChanged = true;
      }
      break;
    }
    case Mix:
      engine.output.mix.target = clampedFloat(value, 0.0, 1.0);
      break;
    case EnvRelease: {
      // 10 x 100^value milliseconds; the release falls through the whole 48 dB scale in it.
      const double seconds = std::max(10.0 * std::pow(100.0, value) / 1000.0, 0.001);
      // NaN passes through the std::max above, because it is the first argument and the comparison
      // fails, so it is replaced here. Values 0, 0.5 and 1 give 10, 100 and 1000 ms.
      engine.modulation.follower.releaseSeconds = std::isnan(seconds) ? 0.15 : seconds;
      engine.modulation.follower.releaseStep =
          static_cast<float>(1.0 / (engine.modulation.follower.releaseSeconds *
                                    engine.modulation.follower.sampleRate));
      break;
    }
    case FilterMode: {
      // Exactly one weight aims at 1, so a mode change becomes a crossfade between the filter
      // outputs.
      const std::size_t mode = roundedIndex(value, 2);
      engine.filter.lowpassWeight.target = mode == 0 ? 1.0f : 0.0f;
      engine.filter.highpassWeight.target = mode == 1 ? 1.0f : 0.0f;
      engine.filter.bandpassWeight.target = mode == 2 ? 1.0f : 0.0f;
      break;
    }
    case Bypass:
      engine.output.bypassOn = on(value);
      engine.output.bypass.target = switchTarget(value);
      break;
    case FilterBypass:
      engine.filter.filterBypass.target = switchTarget(value);
      break;
    case FormantBypass:
      engine.filter.formantBypass.target = switchTarget(value);
      break;
    case Oversampling: {
      static constexpr int kFactors[3] = {1, 2, 4};
      engine.oversampling.requestedFactor = kFactors[roundedIndex(value, 2)];
      break;
    }
    case RepeatReverse:
      engine.repeat.reverse = on(value);
      break;
    case RepeatPitchMode:
      engine.repeat.stretch = on(value);
      break;
    case OutputLevel: {
      float db = static_cast<float>(value);
      // An infinite level also falls back to 0 dB. The min below lets the level only attenuate:
      // -20 dB gives 0.1, +6 dB gives 1.
      if (!std::isfinite(db)) db = 0.0f;
      engine.output.outputGain.target = std::pow(10.0f, std::min(db, 0.0f) / 20.0f);
      break;
    }
    case RepeatPattern:
      engine.setRepeatPattern(packedBits(value));
      break;
    case FilterBite:
      engine.filter.biteAmount.target = switchTarget(value);
      break;
    case Sub:
      engine.sub.amount.target = switchTarget(value);
      break;
    case VowelSteps:
      engine.setVowelSteps(packedBits(value));
      break;
    case VowelGlide:
      engine.modulation.vowel.glide = clampedFloat(value, 0.0, 1.0);
      break;
    case VowelStepsBypass:
      engine.setVowelStepsBypass(on(value));
      break;
    case VowelStepOctaves:
      engine.setVowelStepOctaves(static_cast<uint32_t>(packedBits(value) & 0xffffffffu));
      break;
    default:
      break;
  }
}

}  // namespace formant::params
