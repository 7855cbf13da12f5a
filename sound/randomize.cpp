#include "sound/randomize.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/params.h"

namespace formant::presets {
namespace {

using namespace formant::params;

// ln(1000): Cutoff x sounds at 20 x 1000^x Hz.
constexpr double kLn1000 = 6.907755278982137;

// One draw: the next 32-bit output over 2^32, so 0 <= u < 1.
double draw(std::mt19937& random) { return double(random()) / 4294967296.0; }

double roundedStep(const ParamDef& def, double v) {
  v = std::clamp(v, def.min, def.max);
  return def.stepped ? std::round(v) : v;
}

}  // namespace

bool keptByRandomize(unsigned id) {
  switch (id) {
    case Repeat:
    case Limiter:
    case LimiterCeiling:
    case Mix:
    case Bypass:
    case FilterBypass:
    case FormantBypass:
    case Oversampling:
    case OutputLevel:
    case RepeatPattern:
    case FilterBite:
    case Sub:
    case VowelSteps:
    case VowelGlide:
    case VowelStepsBypass:
    case VowelStepOctaves:
    case Formant1Lfo:
    case Formant2Lfo:
    case Formant3Lfo:
    case Formant1Env:
    case Formant2Env:
    case Formant3Env:
      return true;
    default:
      return false;
  }
}

bool thrownBy(Dice dice, unsigned id) {
  if (findParam(id) == nullptr || keptByRandomize(id)) return false;
  if (dice == Dice::WholeSound) return true;
  // The Repeat section: a depth counts as the knob it moves. Repeat Mix stays where the user put
  // it, and so do its depths.
  unsigned knob = id;
  if (const int t = depthTarget(id); t >= 0) knob = kTargetKnobs[std::size_t(t)];
  if (const int t = envTarget(id); t >= 0) knob = kTargetKnobs[std::size_t(t)];
  if (knob == RepeatMix) return false;
  return std::strcmp(findParam(knob)->group, "Repeat") == 0;
}

const RandomRange* randomDepthRange(unsigned id) {
  const int lfo = depthTarget(id);
  const int env = envTarget(id);
  if (lfo < 0 && env < 0) return nullptr;
  const unsigned knob = kTargetKnobs[std::size_t(lfo >= 0 ? lfo : env)];
  switch (knob) {
    case Cutoff:
      return lfo >= 0 ? &kRandomCutoffLfo : &kRandomCutoffEnv;
    case FormantQ:
      return lfo >= 0 ? &kRandomFormantQLfo : &kRandomFormantQEnv;
    case FormantGain:
      return lfo >= 0 ? &kRandomFormantGainLfo : &kRandomFormantGainEnv;
    default:
      return lfo >= 0 ? &kRandomLfo : &kRandomEnv;
  }
}

state::Values randomized(const state::Values& values, std::mt19937& random, Dice dice) {
  state::Values out = values;
  for (std::size_t i = 0; i < kParamCount; ++i) {
    const ParamDef& def = kParams[i];
    if (def.id == Cutoff || !thrownBy(dice, def.id)) continue;

    if (const RandomRange* range = randomDepthRange(def.id)) {
      // Four in five depths are switched off.
      if (random() % 5 != 0) {
        out[i] = 0;
        continue;
      }
      double depth = range->low + draw(random) * (range->high - range->low);
      if (envTarget(def.id) >= 0 && (random() & 1) != 0) depth = -depth;
      out[i] = depth;
      continue;
    }

    RandomRange range{def.min, def.max};
    if (def.id == FormantQ) range = kRandomFormantQ;
    if (def.id == FormantGain) range = kRandomFormantGainDb;
    const double u = draw(random);
    // Stepped: every whole number of the range equally likely.
    const double v = def.stepped ? range.low + std::floor((range.high - range.low + 1) * u)
                                 : range.low + u * (range.high - range.low);
    out[i] = roundedStep(def, v);
  }
  if (dice != Dice::WholeSound) return out;

  // The Cutoff last, inside the range of the Filter Mode drawn, with room for its modulation.
  const std::size_t cutoff = std::size_t(kParamIndices[Cutoff]);
  const std::size_t cutoffLfo = std::size_t(kParamIndices[CutoffLfo]);
  const std::size_t cutoffEnv = std::size_t(kParamIndices[CutoffEnv]);
  const int mode =
      int(std::clamp(std::round(out[std::size_t(kParamIndices[FilterMode])]), 0.0, 2.0));
  const RandomRange hz = kRandomCutoffHz[std::size_t(mode)];
  const double low = std::log(hz.low / 20) / kLn1000;
  const double span = std::log(hz.high / 20) / kLn1000 - low;

  double lfo = out[cutoffLfo];
  double env = out[cutoffEnv];
  if (2 * lfo + std::fabs(env) > span) {
    // Shrink both towards the smallest depth each range allows, so that they fit the span.
    const double m = lfo > 0 ? 0.05 : 0;
    const double o = env != 0 ? 0.1 : 0;
    const double t = (span - (2 * m + o)) / (2 * lfo + std::fabs(env) - (2 * m + o));
    lfo = m + (lfo - m) * t;
    env = std::copysign(o + (std::fabs(env) - o) * t, env);
    out[cutoffLfo] = lfo;
    out[cutoffEnv] = env;
  }
  const double below = lfo + std::max(-env, 0.0);
  const double above = lfo + std::max(env, 0.0);
  out[cutoff] = std::clamp(low + below + draw(random) * (span - below - above), 0.0, 1.0);
  return out;
}

}  // namespace formant::presets
