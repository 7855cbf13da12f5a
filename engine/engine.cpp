#include "engine/engine.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace formant::engine {

using params::Target;

namespace {

constexpr float kInputLimit = 100000.0f;

// NaN and infinities become silence; anything else is clamped to +-100000.
float sanitise(float x) {
  if (!std::isfinite(x)) return 0.0f;
  return std::clamp(x, -kInputLimit, kInputLimit);
}

int mapFactor(int requested) { return requested >= 4 ? 4 : (requested >= 2 ? 2 : 1); }

}  // namespace

Engine::Engine() {
  // A neutral sound until applyParam writes the real one: unity output, full wet, lowpass
  // mode, filter open.
  mix.target = 1.0f;
  outputGain.target = 1.0f;
  lowpassWeight.target = 1.0f;
  knobs[Target::Cutoff].target = 1.0f;
  driveMakeup = driveMakeupTable();
  setupSmoothers();
  fadeStep = static_cast<float>(1.0 / (0.002 * sampleRate));
  clock.beatsPerFrame = clock.tempo / 60.0 / sampleRate;
  lfo.slewFrames = std::max(0.002 * sampleRate, 1.0);
  bite.dcCoefficient = Bite::dcCoefficientFor(sampleRate, 1);
}

void Engine::setupSmoothers() {
  for (std::size_t i = 0; i < params::kTargetCount; ++i) {
    knobs[i].setTime(sampleRate, i == Target::Cutoff ? 0.015 : 0.020);
    lfoDepths[i].setTime(sampleRate, 0.020);
    envDepths[i].setTime(sampleRate, 0.020);
    knobs[i].snap();
    lfoDepths[i].snap();
    envDepths[i].snap();
  }

  follower.sampleRate = sampleRate;
  follower.attack = static_cast<float>(1.0 - std::exp(-1.0 / (sampleRate * 0.003)));
  follower.releaseSeconds = std::max(follower.releaseSeconds, 0.001);
  follower.releaseStep = static_cast<float>(1.0 / (sampleRate * follower.releaseSeconds));
  follower.value = 0.0f;

  for (Smoother* s : {&mix, &outputGain}) s->setTime(sampleRate, 0.020);
  bypass.setTime(sampleRate, 0.005);
  for (Smoother* s : {&lowpassWeight, &highpassWeight, &bandpassWeight, &filterBypass,
                      &formantBypass, &biteAmount, &sub}) {
    s->setTime(sampleRate, 0.010);
  }
  for (Smoother* s : {&mix, &outputGain, &bypass, &lowpassWeight, &highpassWeight, &bandpassWeight,
                      &filterBypass, &formantBypass, &biteAmount, &sub}) {
    s->snap();
  }
}

void Engine::prepare(double newSampleRate) {
  // A rate no host uses would size nothing sensible (or everything enormous): keep to a sane
  // range, and to 48 kHz for a rate that is not a number.
  sampleRate =
      std::isfinite(newSampleRate) ? std::clamp(newSampleRate, 1000.0, 1536000.0) : 48000.0;
  setupSmoothers();
  lfo.slewFrames = std::max(0.002 * sampleRate, 1.0);

  repeat.prepare(sampleRate);
  limiter.prepare(sampleRate);
  const uint32_t lookahead = limiter.lookahead();
  bypassRing.assign((lookahead > 0 ? lookahead - 1 : 0) + AlignDelay::kLength, {0.0f, 0.0f});

  const int factor = mapFactor(requestedFactor);
  wetOversampler.setFactor(factor);
  dryOversampler.setFactor(factor);
  bite.dcCoefficient = Bite::dcCoefficientFor(sampleRate, factor);

  crossover.prepare(sampleRate);

  fadeGain = 1.0f;
  fadeStep = static_cast<float>(1.0 / (0.002 * sampleRate));
  clock.beatsPerFrame = clock.tempo / 60.0 / sampleRate;

  reset();

  startLfo();
  if (vowel.active) followVowelSteps();
  modulate(true);
}

void Engine::reset() {
  filterStates = {};
  formants.clear();
  repeat.stop();
  limiter.reset();
  wetOversampler.clear();
  dryOversampler.clear();
  for (auto* delays : {&dryDelay, &filterInputDelay, &subDelay}) {
    for (AlignDelay& d : *delays) d.clear();
  }
  std::fill(bypassRing.begin(), bypassRing.end(), std::array<float, 2>{0.0f, 0.0f});
  bypassIndex = 0;
  bite.dc = {};
  crossover.clear();
  dryAllpass = {};
  subAllpass = {};
  crossoverIdle = true;
  follower.value = 0.0f;
  lowestGain = 1.0f;

  restartGrid();
}

uint32_t Engine::latency() const {
  const uint32_t lookahead = limiter.lookahead();
  return (lookahead > 0 ? lookahead - 1 : 0) + AlignDelay::kDelay;
}

float Engine::takeLowestGain() {
  const float gain = lowestGain;
  lowestGain = 1.0f;
  return gain;
}

void Engine::process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                     uint32_t first, uint32_t end) {
  if (first >= end) return;
  if (bypassRing.empty()) {
    // Not prepared: nothing is sized yet.
    std::fill(outLeft + first, outLeft + end, 0.0f);
    std::fill(outRight + first, outRight + end, 0.0f);
    return;
  }

  const uint32_t ringLength = static_cast<uint32_t>(bypassRing.size());
  for (uint32_t frame = first; frame < end; ++frame) {
    const float in[2] = {sanitise(inLeft[frame]), sanitise(inRight[frame])};

    // Sources and clock.
    stepLfo();
    followEnvelope(in[0], in[1]);
    writeTrace();
    if (vowel.active) followVowelSteps();
    advanceClock();
    if (!modulation.settled || modulation.anyDepth) modulate(false);

    // Repeat Mix (smoothed, every frame) and Repeat Decay (from the targets).
    const float lfoNow = lfo.output;
    const float envNow = follower.value;
    const float repeatKnob = knobs[Target::RepeatMix].step();
    const float repeatLfo = lfoDepths[Target::RepeatMix].step();
    const float repeatEnv = envDepths[Target::RepeatMix].step();
    const float repeatMix = modulatedValue(repeatKnob, repeatLfo, repeatEnv, lfoNow, envNow);
    const float decay =
        modulatedValue(knobs[Target::RepeatDecay].target, lfoDepths[Target::RepeatDecay].target,
                       envDepths[Target::RepeatDecay].target, lfoNow, envNow);
    repeat.decayFactor = 1.0f - std::clamp(decay, 0.0f, 1.0f);

    // Sub split: the effect input loses the low band, which goes round the effect.
    const float subAmount = sub.step();
    float effect[2] = {in[0], in[1]};
    float band[2] = {0.0f, 0.0f};
    if (subAmount > 0.0f) {
      crossoverIdle = false;
      Stereo64 low, high;
      crossover.splitStereo(Stereo64{in[0], in[1]}, low, high);
      for (int ch = 0; ch < 2; ++ch) {
        effect[ch] = in[ch] + subAmount * (static_cast<float>(high[ch]) - in[ch]);
        band[ch] = subAmount * static_cast<float>(low[ch]);
      }
    } else if (!crossoverIdle) {
      crossover.clear();
      for (AlignDelay& d : subDelay) d.clear();
      subAllpass = {};
      crossoverIdle = true;
    }

    // Repeat, fed the full band; its voices duck the input by their own gain.
    float voiceSum[2] = {0.0f, 0.0f};
    float voiceGain = 0.0f;
    for (Repeat::Voice& voice : repeat.voices) {
      if (voice.active) {
        voiceGain +=
            voice.process(in[0], in[1], voiceSum[0], voiceSum[1], repeat.fade, repeat.decayFactor);
      }
    }
    const float duck = 1.0f - repeatMix * std::min(voiceGain, 1.0f);
    float filterIn[2];
    for (int ch = 0; ch < 2; ++ch) filterIn[ch] = in[ch] * duck + repeatMix * voiceSum[ch];
    if (subAmount > 0.0f) {
      const Stereo64 cut = crossover.highCutStereo(Stereo64{filterIn[0], filterIn[1]});
      for (int ch = 0; ch < 2; ++ch) {
        const float y = filterIn[ch];
        filterIn[ch] = y + subAmount * (static_cast<float>(cut[ch]) - y);
      }
    }

    // Oversampling switch: fade the wet path out, switch, stay silent while the cleared
    // filters fill (37 frames), fade back in.
    if (mapFactor(requestedFactor) != wetOversampler.factor()) {
      fadeGain = std::max(fadeGain - fadeStep, 0.0f);
      if (fadeGain <= 0.0f) {
        const int factor = mapFactor(requestedFactor);
        wetOversampler.setFactor(factor);
        dryOversampler.setFactor(factor);
        // The filter's states belong to the old rate; the wet path is silent, so start afresh.
        filterStates = {};
        bite.dcCoefficient = Bite::dcCoefficientFor(sampleRate, factor);
        applyLowpassCoefficients();
        fadeGain = -static_cast<float>(Oversampler::kDelay) * fadeStep;
      }
    } else if (fadeGain < 1.0f) {
      fadeGain = std::min(fadeGain + fadeStep, 1.0f);
    }
    const float fade = std::max(fadeGain, 0.0f);

    formantBypass.step();
    const float filterBypassAmount = filterBypass.step();
    biteAmount.step();
    prepareBite();
    lowpassWeight.step();
    highpassWeight.step();
    bandpassWeight.step();

    // Wet path.
    float wet[2];
    float oversampled[2][4];
    wetOversampler.upStereo(filterIn, oversampled);
    filterFrame(oversampled, wetOversampler.factor());
    float filtered[2];
    wetOversampler.downStereo(oversampled, filtered);
    for (int ch = 0; ch < 2; ++ch) {
      float y = filtered[ch] * fade;
      const float delayedInput = filterInputDelay[ch].push(filterIn[ch]);
      wet[ch] = y + filterBypassAmount * (delayedInput - y);
    }
    formantFrame(wet);

    // A blown-up wet path starts again from silence.
    if (!std::isfinite(wet[0]) || !std::isfinite(wet[1])) {
      filterStates = {};
      formants.clear();
      bite.dc = {};
      wetOversampler.clear();
      dryOversampler.clear();
      dryAllpass = {};
      wet[0] = wet[1] = 0.0f;
    }

    const float mixAmount = mix.step();

    // Dry path: the same delay as the wet path, with the filter's phase at its cutoff while the
    // filter is in use; the plain delayed input while it is bypassed or faded out.
    const float plain = filterBypassAmount + (1.0f - fade) * (1.0f - filterBypassAmount);
    const float dryWarp = lowpass.allpassWarp;
    float drySamples[2][4];
    dryOversampler.upStereo(effect, drySamples);
    Stereo allpassState{dryAllpass[0], dryAllpass[1]};
    for (int k = 0; k < dryOversampler.factor(); ++k) {
      const Stereo y =
          onePoleAllpass(Stereo{drySamples[0][k], drySamples[1][k]}, allpassState, dryWarp);
      drySamples[0][k] = y[0];
      drySamples[1][k] = y[1];
    }
    dryAllpass = {allpassState[0], allpassState[1]};
    float phaseMatched[2];
    dryOversampler.downStereo(drySamples, phaseMatched);
    float out[2];
    for (int ch = 0; ch < 2; ++ch) {
      const float shifted = phaseMatched[ch];
      const float delayed = dryDelay[ch].push(effect[ch]);
      const float dry = shifted + plain * (delayed - shifted);
      out[ch] = dry * (1.0f - mixAmount) + wet[ch] * mixAmount;
    }

    // The Sub band returns after Mix, aligned and phase-matched with the rest.
    if (!crossoverIdle) {
      const float g = modulation.coefficients[kFilterG];
      const float warp = allpassWarp(g);
      for (int ch = 0; ch < 2; ++ch) {
        const float delayed = subDelay[ch].push(band[ch]);
        const float shifted = onePoleAllpass(delayed, subAllpass[ch], warp);
        out[ch] += shifted + plain * (delayed - shifted);
      }
    }

    limiter.process(out[0], out[1], ceilingGain);

    const float gain = outputGain.step();
    out[0] *= gain;
    out[1] *= gain;

    // The bypass signal: the sanitised input, lookahead + 36 frames old.
    bypassRing[bypassIndex] = {in[0], in[1]};
    bypassIndex = bypassIndex + 1 == ringLength ? 0 : bypassIndex + 1;
    const std::array<float, 2> delayedInput = bypassRing[bypassIndex];

    const float b = bypass.step();
    lowestGain = std::min(lowestGain, (1.0f - b) * limiter.gain() + b);
    outLeft[frame] = out[0] * (1.0f - b) + delayedInput[0] * b;
    outRight[frame] = out[1] * (1.0f - b) + delayedInput[1] * b;
  }
}

}  // namespace formant::engine
