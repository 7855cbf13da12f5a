// The engine's frame: construction, prepare and reset, and process, which runs the chain in
// blocks: the control pass frame by frame, then the audio stages over the block.
//
// [SECTION] Construction, prepare, reset
// [SECTION] process (its control pass is in modulation.cpp)
// [SECTION] The audio stages: Sub split and Repeat, the filter, the frame's end

#include "engine/engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <type_traits>

namespace formant::engine {

using params::Target;

namespace {

Stereo pair(const float* left, const float* right, int f) { return Stereo{left[f], right[f]}; }

bool finite(Stereo x) { return std::isfinite(x[0]) && std::isfinite(x[1]); }

}  // namespace

// ---- [SECTION] Construction, prepare, reset ------------------------------------------------

Engine::Engine() {
  // A neutral sound until applyParam writes the real one: unity output, full wet, lowpass
  // mode, filter open.
  output.mix.target = 1.0f;
  output.outputGain.target = 1.0f;
  filter.lowpassWeight.target = 1.0f;
  modulation.knobs[Target::Cutoff].target = 1.0f;
  filter.driveMakeup = driveMakeupTable();
  setupSmoothers();
  oversampling.fadeStep = static_cast<float>(1.0 / (0.002 * sampleRate_));
  clock.beatsPerFrame = clock.tempo / 60.0 / sampleRate_;
  modulation.lfo.slewFrames = std::max(0.002 * sampleRate_, 1.0);
  filter.bite.dcCoefficient = Bite::dcCoefficientFor(sampleRate_, 1);
  setInstructionSet(bestInstructionSet());
}

void Engine::setInstructionSet(InstructionSet set) {
  if (!supported(set)) set = InstructionSet::Sse2;
  instructionSet_ = set;
  oversampling.wet.setInstructionSet(set);
  oversampling.dry.setInstructionSet(set);
  repeat.instructionSet = set;
  for (Repeat::Voice& voice : repeat.voices) voice.instructionSet = set;
}

void Engine::setupSmoothers() {
  for (std::size_t i = 0; i < params::kTargetCount; ++i) {
    modulation.knobs[i].setTime(sampleRate_, i == Target::Cutoff ? 0.015 : 0.020);
    modulation.lfoDepths[i].setTime(sampleRate_, 0.020);
    modulation.envDepths[i].setTime(sampleRate_, 0.020);
    modulation.knobs[i].snap();
    modulation.lfoDepths[i].snap();
    modulation.envDepths[i].snap();
  }

  modulation.follower.sampleRate = sampleRate_;
  modulation.follower.attack = static_cast<float>(1.0 - std::exp(-1.0 / (sampleRate_ * 0.003)));
  modulation.follower.releaseSeconds = std::max(modulation.follower.releaseSeconds, 0.001);
  modulation.follower.releaseStep =
      static_cast<float>(1.0 / (sampleRate_ * modulation.follower.releaseSeconds));
  modulation.follower.value = 0.0f;

  for (Smoother* s : {&output.mix, &output.outputGain}) s->setTime(sampleRate_, 0.020);
  output.bypass.setTime(sampleRate_, 0.005);
  for (Smoother* s :
       {&filter.lowpassWeight, &filter.highpassWeight, &filter.bandpassWeight, &filter.filterBypass,
        &filter.formantBypass, &filter.biteAmount, &sub.amount}) {
    s->setTime(sampleRate_, 0.010);
  }
  for (Smoother* s : {&output.mix, &output.outputGain, &output.bypass, &filter.lowpassWeight,
                      &filter.highpassWeight, &filter.bandpassWeight, &filter.filterBypass,
                      &filter.formantBypass, &filter.biteAmount, &sub.amount}) {
    s->snap();
  }
}

void Engine::prepare(double newSampleRate) {
  // A rate no host uses would size nothing sensible (or everything enormous): keep to a sane
  // range, and to 48 kHz for a rate that is not a number.
  sampleRate_ =
      std::isfinite(newSampleRate) ? std::clamp(newSampleRate, 1000.0, 1536000.0) : 48000.0;
  setupSmoothers();
  modulation.lfo.slewFrames = std::max(0.002 * sampleRate_, 1.0);

  repeat.prepare(sampleRate_);
  output.limiter.prepare(sampleRate_);
  const uint32_t lookahead = output.limiter.lookahead();
  output.bypassRing.assign((lookahead > 0 ? lookahead - 1 : 0) + kAlignDelay + 1, {0.0f, 0.0f});

  oversampling.factor = Oversampler::factorFor(oversampling.requestedFactor);
  oversampling.wet.setFactor(oversampling.factor);
  oversampling.dry.setFactor(oversampling.factor);
  filter.bite.dcCoefficient = Bite::dcCoefficientFor(sampleRate_, oversampling.factor);

  sub.crossover.prepare(sampleRate_);

  oversampling.fadeGain = 1.0f;
  oversampling.fadeStep = static_cast<float>(1.0 / (0.002 * sampleRate_));
  clock.beatsPerFrame = clock.tempo / 60.0 / sampleRate_;

  reset();

  startLfo();
  if (modulation.vowel.active) followVowelSteps();
  modulate(true);
}

void Engine::reset() {
  filter.states = {};
  filter.formants.clear();
  repeat.stop();
  output.limiter.reset();
  oversampling.wet.clear();
  oversampling.dry.clear();
  sub.band = {};
  dryInput = {};
  filterInput = {};
  sideStart_ = 0;
  std::fill(output.bypassRing.begin(), output.bypassRing.end(), std::array<float, 2>{0.0f, 0.0f});
  output.bypassIndex = 0;
  filter.bite.dc = {};
  sub.crossover.clear();
  dryAllpass = {};
  sub.allpass = {};
  sub.crossoverIdle = true;
  modulation.follower.value = 0.0f;
  output.lowestGain = 1.0f;

  restartGrid();
}

uint32_t Engine::latency() const {
  const uint32_t lookahead = output.limiter.lookahead();
  return (lookahead > 0 ? lookahead - 1 : 0) + kAlignDelay;
}

float Engine::takeLowestGain() {
  const float gain = output.lowestGain;
  output.lowestGain = 1.0f;
  return gain;
}

// ---- [SECTION] process (its control pass is in modulation.cpp) ---------------------------

void Engine::process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                     uint32_t first, uint32_t end) {
  if (first >= end) return;
  if (output.bypassRing.empty()) {
    // Not prepared: nothing is sized yet.
    std::fill(outLeft + first, outLeft + end, 0.0f);
    std::fill(outRight + first, outRight + end, 0.0f);
    return;
  }
  for (uint32_t at = first; at < end;) {
    const int wanted = static_cast<int>(std::min<uint32_t>(kBlock, end - at));
    // The whole block's input is read before any of its output is written (in place).
    const int frames = controlBlock(inLeft + at, inRight + at, wanted);
    audioBlock(outLeft + at, outRight + at);
    at += static_cast<uint32_t>(frames);
  }
}

// ---- [SECTION] The audio stages ---------------------------------------------------------------

void Engine::audioBlock(float* outLeft, float* outRight) {
  Block& b = block_;
  const int n = b.frames;
  splitAndRepeat();

  int from = 0;
  int to = b.switchAt >= 0 ? b.switchAt : n;
  for (;;) {
    int done = runFrames(from, to, outLeft, outRight);
    while (done < to) {
      // A blown-up wet path starts again from silence after this frame; the dry path, whose
      // filters share the reset, from this frame itself.
      filter.states = {};
      filter.formants.clear();
      filter.bite.dc = {};
      dryAllpass = {};
      oversampling.wet.silenceBefore(done + 1);
      oversampling.dry.silenceBefore(done);
      oversampling.wet.up(done + 1, to);
      oversampling.dry.up(done, to);
      filterFrames(done, done + 1, false, true);
      filterFrames(done + 1, to, true, true);
      oversampling.wet.down(done + 1, to);
      oversampling.dry.down(done, to);
      done = finishFrames(done, to, done, outLeft, outRight);
    }
    if (to == n) break;
    // The oversampling factor switches at the block's last frame: the histories and the filter
    // start from silence.
    oversampling.wet.setFactorFrom(oversampling.factor, to);
    oversampling.dry.setFactorFrom(oversampling.factor, to);
    filter.states = {};
    filter.bite.dcCoefficient = Bite::dcCoefficientFor(sampleRate_, oversampling.factor);
    from = to;
    to = n;
  }

  oversampling.wet.endBlock(n);
  oversampling.dry.endBlock(n);
  if (Oversampler::advance(sideStart_, n)) {
    for (int c = 0; c < 2; ++c) {
      dryInput[c].moveBack(sideStart_);
      filterInput[c].moveBack(sideStart_);
      sub.band[c].moveBack(sideStart_);
    }
    sideStart_ = 0;
  }
}

inline void Engine::splitAndRepeat() {
  Block& b = block_;
  const int n = b.frames;
  b.subOn = 0;
  b.subCleared = 0;

  bool subWork = !sub.crossoverIdle || (b.sub.constant && b.sub[0] > 0.0f);
  for (int f = 0; f < n && !subWork && !b.sub.constant; ++f) subWork = b.sub[f] > 0.0f;
  if (!subWork && b.eventCount == 0 && !repeat.anyActive()) {
    // Neither Sub nor a repeat: the effect input is the input, and the Repeat's mix with no
    // voice, x (1 - m x 0) + m x 0, is x. It is still computed as such: it turns an input of -0
    // into +0 unless m is -0, and the sound keeps those bits.
    for (int c = 0; c < 2; ++c) {
      const float* in = b.input[c].data();
      float* effect = oversampling.dry.input(c);
      float* dry = dryInputBlock(c);
      float* band = subBandBlock(c);
      float* wet = oversampling.wet.input(c);
      float* filterIn = filterInputBlock(c);
      for (int f = 0; f < n; ++f) {
        const float m = b.repeatMix[f];
        const float x = in[f];
        effect[f] = x;
        dry[f] = x;
        band[f] = 0.0f;
        const float silent = m * 0.0f;  // m times the voices' sum and gain, none sounding
        const float y = x * (1.0f - silent) + silent;
        wet[f] = y;
        filterIn[f] = y;
      }
    }
    return;
  }
  splitAndRepeatFrames();
}

void Engine::splitAndRepeatFrames() {
  Block& b = block_;
  const int n = b.frames;
  const float* in[2] = {b.input[0].data(), b.input[1].data()};
  float* effect[2] = {oversampling.dry.input(0), oversampling.dry.input(1)};
  float* wet[2] = {oversampling.wet.input(0), oversampling.wet.input(1)};

  int event = 0;
  for (int f = 0; f < n; ++f) {
    while (event < b.eventCount && b.events[event].frame == f) applyRepeatEvent(b.events[event++]);
    const float x[2] = {in[0][f], in[1][f]};

    // Sub split: the effect input loses the low band, which goes round the effect.
    const float subAmount = b.sub[f];
    float e[2] = {x[0], x[1]};
    float band[2] = {0.0f, 0.0f};
    if (subAmount > 0.0f) {
      sub.crossoverIdle = false;
      Stereo64 low, high;
      sub.crossover.splitStereo(Stereo64{x[0], x[1]}, low, high);
      for (int c = 0; c < 2; ++c) {
        e[c] = x[c] + subAmount * (static_cast<float>(high[c]) - x[c]);
        band[c] = subAmount * static_cast<float>(low[c]);
      }
    } else if (!sub.crossoverIdle) {
      // The band's delay and allpass start afresh: the delay's last 37 frames now (no frame
      // before this one reads them any more), the allpass at this frame's return.
      sub.crossover.clear();
      for (int c = 0; c < 2; ++c) std::fill_n(subBandBlock(c) + f - kAlignDelay, kAlignDelay, 0.0f);
      b.subCleared |= uint64_t{1} << f;
      sub.crossoverIdle = true;
    }
    if (!sub.crossoverIdle) b.subOn |= uint64_t{1} << f;

    // Repeat, fed the full band; its voices duck the input by their own gain.
    float voiceSum[2] = {0.0f, 0.0f};
    float voiceGain = 0.0f;
    for (Repeat::Voice& voice : repeat.voices) {
      if (voice.active) {
        voiceGain += voice.process(x[0], x[1], voiceSum[0], voiceSum[1], repeat.fade, b.decay[f]);
      }
    }
    const float m = b.repeatMix[f];
    const float duck = 1.0f - m * std::min(voiceGain, 1.0f);
    float filterIn[2];
    for (int c = 0; c < 2; ++c) filterIn[c] = x[c] * duck + m * voiceSum[c];
    if (subAmount > 0.0f) {
      const Stereo64 cut = sub.crossover.highCutStereo(Stereo64{filterIn[0], filterIn[1]});
      for (int c = 0; c < 2; ++c) {
        const float y = filterIn[c];
        filterIn[c] = y + subAmount * (static_cast<float>(cut[c]) - y);
      }
    }
    for (int c = 0; c < 2; ++c) {
      effect[c][f] = e[c];
      dryInputBlock(c)[f] = e[c];
      subBandBlock(c)[f] = band[c];
      wet[c][f] = filterIn[c];
      filterInputBlock(c)[f] = filterIn[c];
    }
  }
}

// The filter's work frame by frame (bite, filter and the dry path's allpass on every phase),
// with what it carries in locals: the stores to the phases cannot touch those, so they stay in
// registers.
template <bool Fast, int N>
class Engine::FilterPass {
 public:
  [[gnu::always_inline]] FilterPass(Engine& engine, int from, bool wet, bool dry)
      : e_(engine),
        b_(engine.block_),
        wet_(wet),
        dry_(dry),
        state_(loadStates(e_.filter.states)),
        dc_{e_.filter.bite.dc[0], e_.filter.bite.dc[1]},
        dcCoefficient_(e_.filter.bite.dcCoefficient),
        allpass_{e_.dryAllpass[0], e_.dryAllpass[1]},
        k_(from == 0 ? 0 : settingsAt(b_, from)),
        lowpass_(&b_.settings[k_].lowpass) {
    // (Both oversamplers run at the factor N.)
#pragma GCC unroll 2
    for (int c = 0; c < 2; ++c) {
#pragma GCC unroll 4
      for (int p = 0; p < N; ++p) {
        up_[c][p] = e_.oversampling.wet.upPhaseAt<N>(c, p);
        down_[c][p] = e_.oversampling.wet.downPhase(c, p);
        dryUp_[c][p] = e_.oversampling.dry.upPhaseAt<N>(c, p);
        dryDown_[c][p] = e_.oversampling.dry.downPhase(c, p);
      }
    }
  }
  // Filter Bite's curve for every sample of frames [from, to) it works on, before they run.
  [[gnu::always_inline]] void computeBiteCurves(int from, int to) {
    if (!wet_) return;
    // (A resting amount is read once.)
    bool biting = b_.bite.constant && b_.bite[0] > 0.0f;
    for (int f = from; f < to && !biting && !b_.bite.constant; ++f) biting = b_.bite[f] > 0.0f;
    if (!biting) return;
    for (int j = settingsAt(b_, from), f = from; f < to; ++f) {
      if (j + 1 < b_.settingsCount && b_.settingsFrom[j + 1] == f) ++j;
      b_.biteGain[f] = b_.settings[j].biteGain;
      b_.biteMakeup[f] = b_.settings[j].biteMakeup;
    }
    if (to - from <= Oversampler::kFramesAlone) {
      const float* in[8];
      float* out[8];
      for (int c = 0; c < 2; ++c) {
        for (int p = 0; p < N; ++p) {
          in[c * N + p] = up_[c][p];
          out[c * N + p] = b_.biteCurve[c][p].data();
        }
      }
      for (int f = from; f < to; ++f) {
        biteCurveOfFrame<2 * N>(in, out, b_.biteGain[f], b_.biteMakeup[f], f, e_.instructionSet_);
      }
      return;
    }
    for (int c = 0; c < 2; ++c) {
      for (int p = 0; p < N; ++p) {
        biteCurve(up_[c][p], b_.biteGain.data(), b_.biteMakeup.data(), b_.biteCurve[c][p].data(),
                  from, to, e_.instructionSet_);
      }
    }
  }
  [[gnu::always_inline]] void frame(int f) {
    if (k_ + 1 < b_.settingsCount && b_.settingsFrom[k_ + 1] == f) {
      lowpass_ = &b_.settings[++k_].lowpass;
    }
    if (wet_) {
      const float amount = b_.bite[f];
      const StereoWeights weights(
          ModeWeights{b_.lowpassWeight[f], b_.highpassWeight[f], b_.bandpassWeight[f]});
      if (amount <= 0.0f) dc_ = Stereo64{0.0, 0.0};
#pragma GCC unroll 4
      for (int p = 0; p < N; ++p) {
        Stereo x = pair(up_[0][p], up_[1][p], f);
        if (amount > 0.0f) {
          // Filter Bite: the curve, the DC blocker (64-bit), the crossfade by the amount.
          const Stereo64 wide =
              widen(pair(b_.biteCurve[0][p].data(), b_.biteCurve[1][p].data(), f));
          dc_ += dcCoefficient_ * (wide - dc_);
          x = x + amount * (narrow(wide - dc_) - x);
        }
        const Stereo y = lowpassStep<Fast>(*lowpass_, state_, x, weights);
        down_[0][p][f] = y[0];
        down_[1][p][f] = y[1];
      }
    }
    if (dry_) {
#pragma GCC unroll 4
      for (int p = 0; p < N; ++p) {
        const Stereo y =
            onePoleAllpass(pair(dryUp_[0][p], dryUp_[1][p], f), allpass_, lowpass_->allpassWarp);
        dryDown_[0][p][f] = y[0];
        dryDown_[1][p][f] = y[1];
      }
    }
  }
  // Puts the carried state back.
  void end() {
    if (wet_) {
      FilterStates& states = e_.filter.states;
      const Stereo first = __builtin_shufflevector(state_.s1, state_.s2, 0, 2);
      const Stereo second = __builtin_shufflevector(state_.s1, state_.s2, 1, 3);
      std::memcpy(&states[0].s1, &first, sizeof(Stereo));
      std::memcpy(&states[1].s1, &second, sizeof(Stereo));
      states[0].bandAllpass = state_.bandAllpass[0];
      states[1].bandAllpass = state_.bandAllpass[1];
      e_.filter.bite.dc = {dc_[0], dc_[1]};
    }
    if (dry_) e_.dryAllpass = {allpass_[0], allpass_[1]};
  }

 private:
  Engine& e_;
  Block& b_;
  bool wet_, dry_;
  const float* up_[2][4];
  float* down_[2][4];
  const float* dryUp_[2][4];
  float* dryDown_[2][4];
  FilterMemory<Stereo> state_;
  Stereo64 dc_;

  // A channel's s1 and s2 lie side by side: one load (and one store, end) per channel, the
  // lanes paired across channels by a shuffle.
  static_assert(offsetof(FilterChannel, s2) == offsetof(FilterChannel, s1) + sizeof(float));
  static FilterMemory<Stereo> loadStates(const FilterStates& states) {
    Stereo first, second;  // (s1, s2) of each channel
    std::memcpy(&first, &states[0].s1, sizeof(Stereo));
    std::memcpy(&second, &states[1].s1, sizeof(Stereo));
    return {__builtin_shufflevector(first, second, 0, 2),
            __builtin_shufflevector(first, second, 1, 3),
            Stereo{states[0].bandAllpass, states[1].bandAllpass}};
  }
  double dcCoefficient_;
  Stereo allpass_;
  int k_;                         // the settings of the current frame
  const StereoLowpass* lowpass_;  // the current frame's coefficients, in the block's settings
};

// The end of the chain frame by frame: fade, Filter Bypass, formants, dry path, Mix, Sub return,
// limiter, output gain, Bypass; the formants' states in locals.
class Engine::FinishPass {
 public:
  // N: the oversamplers' factor, or 0 where it is not known here.
  template <int N>
  [[gnu::always_inline]] FinishPass(Engine& engine, int from, float* outLeft, float* outRight,
                                    std::integral_constant<int, N> /*factor*/)
      : e_(engine),
        b_(engine.block_),
        outLeft_(outLeft),
        outRight_(outRight),
        wetOut_{resultOf<N>(e_.oversampling.wet, 0), resultOf<N>(e_.oversampling.wet, 1)},
        dryOut_{resultOf<N>(e_.oversampling.dry, 0), resultOf<N>(e_.oversampling.dry, 1)},
        ringLength_(static_cast<uint32_t>(e_.output.bypassRing.size())),
        k_(from == 0 ? 0 : settingsAt(b_, from)) {
    // Each band's state pair is both channels side by side: one load.
    static_assert(sizeof(e_.filter.formants.ic1[0]) == sizeof(Stereo));
    for (int j = 0; j < 3; ++j) {
      std::memcpy(&ic1_[j], e_.filter.formants.ic1[j].data(), sizeof(Stereo));
      std::memcpy(&ic2_[j], e_.filter.formants.ic2[j].data(), sizeof(Stereo));
    }
  }
  // False when the wet path blew up at f (the frame is left undone).
  [[gnu::always_inline]] bool frame(int f, bool silentWet) {
    if (k_ + 1 < b_.settingsCount && b_.settingsFrom[k_ + 1] == f) ++k_;
    const FrameSettings& s = b_.settings[k_];
    const float fade = b_.fade[f];
    const float fb = b_.filterBypass[f];

    // Wet: the filter's output faded, Filter Bypass, the formants.
    Stereo wet{0.0f, 0.0f};
    if (!silentWet) {
      const Stereo y = pair(wetOut_[0], wetOut_[1], f) * fade;
      const Stereo delayedInput =
          pair(e_.filterInputBlock(0), e_.filterInputBlock(1), f - kAlignDelay);
      wet = y + fb * (delayedInput - y);
      // Formant Mix is read every frame (it moves no coefficient); bypass fades it out.
      const float formantMix = s.formantMix * (1.0f - b_.formantBypass[f]);
      Stereo sum{0.0f, 0.0f};
      for (int j = 0; j < 3; ++j) {
        sum += FormantBank::bandStep(wet, ic1_[j], ic2_[j], s.formantG[j], s.formantNormaliser[j]);
      }
      wet = wet + formantMix * (s.formantGain * sum - wet);
      // A blown-up wet path starts again from silence (audioBlock).
      if (!finite(wet)) return false;
    }

    // Dry: the same delay as the wet path, with the filter's phase at its cutoff while the
    // filter is in use; the plain delayed input while it is bypassed or faded out.
    const float mixAmount = b_.mix[f];
    const float plain = fb + (1.0f - fade) * (1.0f - fb);
    const Stereo shifted = pair(dryOut_[0], dryOut_[1], f);
    const Stereo delayed = pair(e_.dryInputBlock(0), e_.dryInputBlock(1), f - kAlignDelay);
    const Stereo dry = shifted + plain * (delayed - shifted);
    Stereo out = dry * (1.0f - mixAmount) + wet * mixAmount;

    // The Sub band returns after Mix, aligned and phase-matched with the rest.
    if (b_.subCleared >> f & 1) e_.sub.allpass = {};
    if (b_.subOn >> f & 1) {
      for (int c = 0; c < 2; ++c) {
        const float band = e_.subBandBlock(c)[f - kAlignDelay];
        const float bandShifted = onePoleAllpass(band, e_.sub.allpass[c], s.subWarp);
        out[c] += bandShifted + plain * (band - bandShifted);
      }
    }

    float left = out[0], right = out[1];
    e_.output.limiter.process(left, right, e_.output.ceilingGain);
    const float gain = b_.outputGain[f];
    left *= gain;
    right *= gain;

    // The bypass signal: the sanitised input, lookahead + 36 frames old.
    e_.output.bypassRing[e_.output.bypassIndex] = {b_.input[0][f], b_.input[1][f]};
    e_.output.bypassIndex =
        e_.output.bypassIndex + 1 == ringLength_ ? 0 : e_.output.bypassIndex + 1;
    const std::array<float, 2> delayedDry = e_.output.bypassRing[e_.output.bypassIndex];

    const float bypassAmount = b_.bypass[f];
    e_.output.lowestGain = std::min(
        e_.output.lowestGain, (1.0f - bypassAmount) * e_.output.limiter.gain() + bypassAmount);
    outLeft_[f] = left * (1.0f - bypassAmount) + delayedDry[0] * bypassAmount;
    outRight_[f] = right * (1.0f - bypassAmount) + delayedDry[1] * bypassAmount;
    return true;
  }
  void end() {
    for (int j = 0; j < 3; ++j) {
      std::memcpy(e_.filter.formants.ic1[j].data(), &ic1_[j], sizeof(Stereo));
      std::memcpy(e_.filter.formants.ic2[j].data(), &ic2_[j], sizeof(Stereo));
    }
  }

 private:
  Engine& e_;
  Block& b_;
  float* outLeft_;
  float* outRight_;
  const float* wetOut_[2];
  const float* dryOut_[2];
  uint32_t ringLength_;
  int k_;
  Stereo ic1_[3], ic2_[3];

  template <int N>
  static const float* resultOf(const Oversampler& os, int c) {
    if constexpr (N == 0) {
      return os.result(c);
    } else {
      return os.resultAt<N>(c);
    }
  }
};

int Engine::settingsAt(const Block& b, int frame) {
  int k = 0;
  while (k + 1 < b.settingsCount && b.settingsFrom[k + 1] <= frame) ++k;
  return k;
}

int Engine::runFrames(int from, int to, float* outLeft, float* outRight) {
  const int n = oversampling.wet.factor();
  const bool fast = maths_ == Maths::Fast;
  if (n == 4) {
    return fast ? runFramesWith<true, 4>(from, to, outLeft, outRight)
                : runFramesWith<false, 4>(from, to, outLeft, outRight);
  }
  if (n == 2) {
    return fast ? runFramesWith<true, 2>(from, to, outLeft, outRight)
                : runFramesWith<false, 2>(from, to, outLeft, outRight);
  }
  return fast ? runFramesWith<true, 1>(from, to, outLeft, outRight)
              : runFramesWith<false, 1>(from, to, outLeft, outRight);
}

template <bool Fast, int N>
int Engine::runFramesWith(int from, int to, float* outLeft, float* outRight) {
  Oversampler::upPair(oversampling.wet, oversampling.dry, from, to);
  FilterPass<Fast, N> filter(*this, from, true, true);
  filter.computeBiteCurves(from, to);
  FinishPass finish(*this, from, outLeft, outRight, std::integral_constant<int, N>{});
  int done = from;  // frames [from, done) have ended
  if constexpr (N == 1) {
    // The wet path's output is 37 frames old at 1x, so each frame ends right after its filter,
    // and the end of the chain fills the time the filter's next sample waits on the last.
    for (int f = from; f < to; ++f) {
      filter.frame(f);
      if (!finish.frame(f, false)) break;
      done = f + 1;
    }
    filter.end();
  } else {
    for (int f = from; f < to; ++f) filter.frame(f);
    filter.end();
    Oversampler::downPair(oversampling.wet, oversampling.dry, from, to);
    for (; done < to; ++done) {
      if (!finish.frame(done, false)) break;
    }
  }
  finish.end();
  return done;
}

void Engine::filterFrames(int from, int to, bool wet, bool dry) {
  const int n = oversampling.wet.factor();
  const auto run = [&](auto pass) {
    pass.computeBiteCurves(from, to);
    for (int f = from; f < to; ++f) pass.frame(f);
    pass.end();
  };
  const bool fast = maths_ == Maths::Fast;
  if (n == 4) {
    fast ? run(FilterPass<true, 4>(*this, from, wet, dry))
         : run(FilterPass<false, 4>(*this, from, wet, dry));
  } else if (n == 2) {
    fast ? run(FilterPass<true, 2>(*this, from, wet, dry))
         : run(FilterPass<false, 2>(*this, from, wet, dry));
  } else {
    fast ? run(FilterPass<true, 1>(*this, from, wet, dry))
         : run(FilterPass<false, 1>(*this, from, wet, dry));
  }
}

int Engine::finishFrames(int from, int to, int silentWetAt, float* outLeft, float* outRight) {
  FinishPass finish(*this, from, outLeft, outRight, std::integral_constant<int, 0>{});
  int f = from;
  for (; f < to; ++f) {
    if (!finish.frame(f, f == silentWetAt)) break;
  }
  finish.end();
  return f;
}

}  // namespace formant::engine
