// Modulation sources, the modulation pass, the beat clock, the trace and the vowel steps.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/engine.h"
#include "engine/params.h"

namespace formant::engine {

using params::Target;

namespace {

constexpr float kInputLimit = 100000.0f;
// The envelope detector's range: 0 at -48 dBFS, 1 at 0 dBFS.
constexpr double kDetectorRangeDb = 48.0;

// NaN and infinities become silence; anything else is clamped to +-100000.
float sanitise(float x) {
  if (!std::isfinite(x)) return 0.0f;
  return std::clamp(x, -kInputLimit, kInputLimit);
}

// The smoother's value at each of the block's n frames (stepped once per frame). A settled
// smoother's value is written once, not again for every block.
template <class Smoothed>
[[gnu::noinline]] void stepIntoChanged(Smoother& s, Smoothed& out, int n) {
  if (s.settled()) {
    s.step();  // holds the target
    out.restingPair = Smoothed::pairOf(s.current);
    if (out.constant &&
        std::bit_cast<uint32_t>(out.values[0]) == std::bit_cast<uint32_t>(s.current)) {
      return;
    }
    out.values.fill(s.current);
    out.constant = true;
    return;
  }
  out.constant = false;
  out.restingPair = Smoothed::kMoving;
  int f = 0;
  for (; f < n && !s.settled(); ++f) out.values[f] = s.step();
  std::fill(out.values.begin() + f, out.values.begin() + n, s.current);
}

// The same; a smoother that rests where the block's values already are (the usual case, and
// called for ten smoothers per block) costs a few comparisons and no call.
template <class Smoothed>
[[gnu::always_inline]] inline void stepInto(Smoother& s, Smoothed& out, int n) {
  static_assert(offsetof(Smoother, target) == offsetof(Smoother, current) + sizeof(float));
  uint64_t pair;  // the bits of (current, target)
  std::memcpy(&pair, &s.current, sizeof pair);
  if (pair == out.restingPair) return;
  stepIntoChanged(s, out, n);
}

// The LFO's step, inline in the control pass's frame loop.
[[gnu::always_inline]] inline void stepLfoOf(Engine::ModulationStage& modulation,
                                             const BeatClock& clock, const LfoShape& shape) {
  const double beat = clock.beatPosition;
  const double raw = shape.at(beat);
  if (modulation.lfo.rateChanged ||
      std::fabs(beat - modulation.lfo.expected) > 0.25 * clock.beatsPerFrame) {
    // A new rate or a transport jump: glide from where the LFO was onto the new ramp.
    modulation.lfo.jumpOffset = static_cast<float>(modulation.lfo.output - raw);
    modulation.lfo.offsetStep =
        static_cast<float>(std::fabs(modulation.lfo.jumpOffset) / modulation.lfo.slewFrames);
    modulation.lfo.rateChanged = false;
  } else if (modulation.lfo.jumpOffset > 0.0f) {
    modulation.lfo.jumpOffset =
        std::max(modulation.lfo.jumpOffset - modulation.lfo.offsetStep, 0.0f);
  } else if (modulation.lfo.jumpOffset < 0.0f) {
    modulation.lfo.jumpOffset =
        std::min(modulation.lfo.jumpOffset + modulation.lfo.offsetStep, 0.0f);
  }
  modulation.lfo.expected = beat + clock.beatsPerFrame;
  modulation.lfo.output = static_cast<float>(raw + modulation.lfo.jumpOffset);
}

}  // namespace

void Engine::resolveLowpasses() {
  Block& b = block_;
  int count = 0;
  for (int k = 0; k < b.settingsCount; ++k) {
    if (b.lowpassNew[k]) b.pendingInputs[count++] = b.lowpassInputs[k];
  }
  if (count == 0) {
    // The usual case: the block keeps the filter's coefficients.
    const StereoLowpass lowpass(filter.lowpass);
    for (int k = 0; k < b.settingsCount; ++k) b.settings[k].lowpass = lowpass;
    return;
  }
  setLowpasses(b.pendingInputs.data(), b.pendingOutputs.data(), count, instructionSet_);
  for (int k = 0, j = 0; k < b.settingsCount; ++k) {
    if (b.lowpassNew[k]) filter.lowpass = b.pendingOutputs[j++];
    b.settings[k].lowpass = StereoLowpass(filter.lowpass);
  }
}

// The control pass of a block (Engine::process): per frame the sources, the clock and the
// modulation, and what each frame's audio stages need of them (engine.cpp).
void Engine::recordSettings(int frame) {
  Block& b = block_;
  FrameSettings& s = b.settings[b.settingsCount];
  b.settingsFrom[b.settingsCount] = frame;
  ++b.settingsCount;
  const auto& c = modulation.state.coefficients;
  b.lowpassNew[b.settingsCount - 1] = lowpassPending_;
  if (lowpassPending_) b.lowpassInputs[b.settingsCount - 1] = pendingLowpass_;
  lowpassPending_ = false;
  s.biteGain = filter.bite.gain;
  s.biteMakeup = filter.bite.makeup;
  s.formantG = {c[kFormantG1], c[kFormantG2], c[kFormantG3]};
  s.formantNormaliser = filter.formants.normaliser;
  s.formantGain = c[kFormantGain];
  s.formantMix = modulation.modulated[Target::FormantMix];
  s.subWarp = allpassWarp(c[kFilterG]);
  recordedPasses_ = modulation.state.passes;
}

int Engine::controlBlock(const float* inLeft, const float* inRight, int n) {
  Block& b = block_;
  for (int f = 0; f < n; ++f) {
    b.input[0][f] = sanitise(inLeft[f]);
    b.input[1][f] = sanitise(inRight[f]);
  }
  // The last block's one record still holds for this block's first frame when no modulation
  // pass ran since it was made (as between short calls while the sound rests).
  const bool recordHolds = b.settingsCount == 1 && modulation.state.passes == recordedPasses_;
  b.settingsCount = 0;
  b.eventCount = 0;
  b.switchAt = -1;

  Smoother& repeatKnob = modulation.knobs[Target::RepeatMix];
  Smoother& repeatLfo = modulation.lfoDepths[Target::RepeatMix];
  Smoother& repeatEnv = modulation.envDepths[Target::RepeatMix];
  followEnvelope(b.input[0].data(), b.input[1].data(), n, b.envelope.data());
  const LfoShape shape(modulation.lfo.cyclesPerBeat, clock.beatsPerFrame,
                       modulation.lfo.slewFrames);

  // What stays the same over the block is written once: Repeat Mix and Repeat Decay without a
  // depth (their knob then is their value), the fade without a switch under way.
  const bool mixMoves = !repeatKnob.settled() || !repeatLfo.settled() || !repeatEnv.settled() ||
                        repeatLfo.current > 0.0f || repeatEnv.current != 0.0f;
  const bool decayMoves = modulation.lfoDepths[Target::RepeatDecay].target > 0.0f ||
                          modulation.envDepths[Target::RepeatDecay].target != 0.0f;
  const bool fading = Oversampler::factorFor(oversampling.requestedFactor) != oversampling.factor ||
                      oversampling.fadeGain < 1.0f;
  // (Each such value is written over the whole block once, not again while it stays.)
  if (!mixMoves) b.repeatMix.hold(repeatKnob.step());
  b.repeatMix.constant = !mixMoves;
  if (!decayMoves) {
    const float decay = modulation.knobs[Target::RepeatDecay].target;
    repeat.decayFactor = 1.0f - std::clamp(decay, 0.0f, 1.0f);
    b.decay.hold(repeat.decayFactor);
  }
  b.decay.constant = !decayMoves;
  if (!fading) b.fade.hold(std::max(oversampling.fadeGain, 0.0f));
  b.fade.constant = !fading;

  recording_ = true;
  bool kept = false;  // settings[0] kept from the last block
  int f = 0;
  while (f < n) {
    controlFrame_ = f;
    stepLfoOf(modulation, clock, shape);
    modulation.follower.value = b.envelope[f];
    writeTrace();
    if (modulation.vowel.active) followVowelSteps();
    advanceClock();
    bool changed = f == 0;
    if (!modulation.state.settled || modulation.state.anyDepth) {
      modulate(false);
      changed = true;
    }

    // Repeat Mix (smoothed, every frame) and Repeat Decay (from the targets).
    const float lfoNow = modulation.lfo.output;
    const float envNow = static_cast<float>(modulation.follower.value);
    if (mixMoves) {
      b.repeatMix[f] =
          modulatedValue(repeatKnob.step(), repeatLfo.step(), repeatEnv.step(), lfoNow, envNow);
    }
    if (decayMoves) {
      const float decay =
          modulatedValue(modulation.knobs[Target::RepeatDecay].target,
                         modulation.lfoDepths[Target::RepeatDecay].target,
                         modulation.envDepths[Target::RepeatDecay].target, lfoNow, envNow);
      repeat.decayFactor = 1.0f - std::clamp(decay, 0.0f, 1.0f);
      b.decay[f] = repeat.decayFactor;
    }

    // Oversampling switch: fade the wet path out, switch, stay silent while the cleared
    // filters fill (37 frames), fade back in. The switch ends the block at its frame.
    bool switched = false;
    if (fading) {
      if (Oversampler::factorFor(oversampling.requestedFactor) != oversampling.factor) {
        oversampling.fadeGain = std::max(oversampling.fadeGain - oversampling.fadeStep, 0.0f);
        if (oversampling.fadeGain <= 0.0f) {
          oversampling.factor = Oversampler::factorFor(oversampling.requestedFactor);
          applyLowpassCoefficients();
          oversampling.fadeGain = -static_cast<float>(Oversampler::kDelay) * oversampling.fadeStep;
          b.switchAt = f;
          switched = changed = true;
        }
      } else if (oversampling.fadeGain < 1.0f) {
        oversampling.fadeGain = std::min(oversampling.fadeGain + oversampling.fadeStep, 1.0f);
      }
      b.fade[f] = std::max(oversampling.fadeGain, 0.0f);
    }

    if (f == 0 && recordHolds && !switched && modulation.state.passes == recordedPasses_) {
      b.settingsCount = 1;  // settings[0], from frame 0, as it was
      b.lowpassNew[0] = false;
      kept = true;
    } else if (changed) {
      setBiteDrive();
      recordSettings(f);
    }
    ++f;
    if (switched) break;
  }
  recording_ = false;
  b.frames = f;
  // A kept record holds the filter's coefficients already.
  if (!kept || b.settingsCount > 1) resolveLowpasses();

  stepInto(sub.amount, b.sub, f);
  stepInto(filter.formantBypass, b.formantBypass, f);
  stepInto(filter.filterBypass, b.filterBypass, f);
  stepInto(filter.biteAmount, b.bite, f);
  stepInto(filter.lowpassWeight, b.lowpassWeight, f);
  stepInto(filter.highpassWeight, b.highpassWeight, f);
  stepInto(filter.bandpassWeight, b.bandpassWeight, f);
  stepInto(output.mix, b.mix, f);
  stepInto(output.outputGain, b.outputGain, f);
  stepInto(output.bypass, b.bypass, f);
  return f;
}

double lfoRamp(double beat, double cyclesPerBeat, double beatsPerFrame, double slewFrames) {
  return LfoShape(cyclesPerBeat, beatsPerFrame, slewFrames).at(beat);
}

double lfoRampAtLine(double beat, double cyclesPerBeat) {
  const double t = beat * cyclesPerBeat;
  const double u = std::max(t - std::floor(t + 0.000001), 0.0);
  return 2.0 * u - 1.0;
}

float envelopeDetector(float magnitude) {
  if (!(magnitude > 0.000001f)) return 0.0f;
  constexpr float kRange = static_cast<float>(kDetectorRangeDb);
  return std::clamp(1.0f + 20.0f * std::log10(magnitude) / kRange, 0.0f, 1.0f);
}

void Engine::startLfo() {
  modulation.lfo.output =
      static_cast<float>(lfoRamp(clock.beatPosition, modulation.lfo.cyclesPerBeat,
                                 clock.beatsPerFrame, modulation.lfo.slewFrames));
  modulation.lfo.expected = clock.beatPosition;
  modulation.lfo.jumpOffset = 0.0f;
  modulation.lfo.offsetStep = 0.0f;
  modulation.lfo.rateChanged = false;
}

void Engine::stepLfo(const LfoShape& shape) { stepLfoOf(modulation, clock, shape); }

[[gnu::always_inline]] inline void Engine::followEnvelope(const float* left, const float* right,
                                                          int n, double* values) {
  // The detector matters only when it reaches above value - release step: below that the value
  // falls by the step whatever it is. Over n frames the value falls by at most n steps, so a
  // magnitude under the one whose detector is that low at the block's start (`lowest`), with a
  // margin far beyond the detector's rounding, needs no logarithm: the detector's inverse,
  // 10^((d - 1) x 48 / 20), where 48 / 20 is 2.4 in 64-bit as the literal was.
  // That power is worked out for a fall of kBlock frames and kept while this block's `lowest`
  // is no lower than the one it was worked out for (a lower threshold only leaves more frames to
  // the logarithm), so that calls of a frame or two share it; again once the value has risen
  // far above it.
  const double lowest =
      modulation.follower.value - (n + 1) * modulation.follower.releaseStep - 0.0001;
  if (!(lowest >= quietLowest_ &&
        lowest <= quietLowest_ + 2 * kBlock * modulation.follower.releaseStep)) {
    quietLowest_ =
        modulation.follower.value - (kBlock + 1) * modulation.follower.releaseStep - 0.0001;
    quietLevel_ =
        quietLowest_ > 0.0 ? std::pow(10.0, kDetectorRangeDb / 20.0 * (quietLowest_ - 1.0)) : -1.0;
  }
  const double quiet = quietLevel_;
  double value = modulation.follower.value;
  for (int f = 0; f < n; ++f) {
    const float magnitude = std::max(std::fabs(left[f]), std::fabs(right[f]));
    if (magnitude <= quiet) {
      value -= modulation.follower.releaseStep;
    } else {
      const double detector = envelopeDetector(magnitude);
      if (detector > value) {
        value += modulation.follower.attack * (detector - value);
      } else {
        value = std::max(detector, value - modulation.follower.releaseStep);
      }
    }
    values[f] = value;
  }
}

[[gnu::always_inline]] inline void Engine::writeTrace() {
  if (modulation.trace == nullptr) return;
  const uint64_t frame = modulation.trace->frame.load(std::memory_order_relaxed);
  if (frame % LfoTrace::kFramesPerEntry == 0) {
    const uint64_t count = modulation.trace->count.load(std::memory_order_relaxed);
    const size_t slot = count % LfoTrace::kEntries;
    modulation.trace->lfo[slot].store(modulation.lfo.output, std::memory_order_relaxed);
    modulation.trace->env[slot].store(static_cast<float>(modulation.follower.value),
                                      std::memory_order_relaxed);
    modulation.trace->beat[slot].store(clock.relativePosition(), std::memory_order_relaxed);
    modulation.trace->offset[slot].store(clock.playing ? 0.0 : clock.clockOrigin,
                                         std::memory_order_relaxed);
    modulation.trace->count.store(count + 1, std::memory_order_release);
  }
  modulation.trace->frame.store(frame + 1, std::memory_order_relaxed);
}

namespace {

// The sixteenth the position `sixteenths` into the bar falls in.
int32_t stepAt(double sixteenths, int32_t stepsPerBar) {
  const double whole = std::floor(std::max(sixteenths, 0.0));
  return whole >= stepsPerBar - 1 ? stepsPerBar - 1 : static_cast<int32_t>(whole);
}

// How far the glide into `step` has come at `sixteenths` into a bar of `beatsPerBar`: over 4
// x `glideBeats` sixteenths, cut short so that it ends with the bar; 1 without a glide.
double glideProgress(double sixteenths, int32_t step, double beatsPerBar, double glideBeats) {
  const double left = 4.0 * beatsPerBar - step;  // sixteenths from the step's start to bar end
  if (!(left > 0.0) || !(glideBeats > 0.0)) return 1.0;
  const double into = sixteenths - step;
  const double progress = left < 4.0 * glideBeats ? into / left : into / (4.0 * glideBeats);
  return std::clamp(progress, 0.0, 1.0);
}

float vowelPosition(int32_t vowel) { return static_cast<float>(vowel - 1) * 0.25f; }

}  // namespace

double positionInBar(double position, double barOrigin, double beatsPerBar) {
  if (!(beatsPerBar > 0.0) || !std::isfinite(beatsPerBar)) return 0.0;
  const double x = position - barOrigin;
  const double q = x - std::floor(x / beatsPerBar) * beatsPerBar;
  return q >= 0.0 ? q : 0.0;  // NaN too
}

int32_t stepsPerBarFor(double beatsPerBar) {
  constexpr int32_t kMost = 1048576;
  const double steps = std::ceil(4.0 * beatsPerBar - 0.000001);
  if (!(steps >= 1.0)) return 1;  // NaN too
  return steps >= kMost ? kMost : static_cast<int32_t>(steps);
}

StepVowels stepVowelsAt(uint64_t steps, uint64_t octaves, int32_t step, int32_t stepsPerBar) {
  // Step n of a bar reads entry n mod 16; the search wraps within the bar, at most 32 steps.
  const int32_t reach = std::min(stepsPerBar, 32);
  const auto find = [&](int32_t from) {
    for (int32_t back = 0; back < reach; ++back) {
      int32_t n = (from - back) % stepsPerBar;
      if (n < 0) n += stepsPerBar;
      if (const int v = params::stepVowel(steps, n); v != 0) return v;
    }
    return 0;
  };
  const int32_t previous = step == 0 ? stepsPerBar - 1 : step - 1;
  StepVowels found;
  found.vowel = find(step);
  found.previousVowel = find(previous);
  if (found.vowel != 0) found.octave = params::stepOctave(octaves, step);
  if (found.previousVowel != 0) found.previousOctave = params::stepOctave(octaves, previous);
  return found;
}

void Engine::followVowelSteps() {
  VowelSequencer& v = modulation.vowel;
  if (clock.beatsPerBar != v.beatsPerBarSeen) {
    v.beatsPerBarSeen = clock.beatsPerBar;
    v.stepsPerBar = stepsPerBarFor(clock.beatsPerBar);
    v.lastStep = -1;
  }
  const double sixteenths =
      4.0 * positionInBar(clock.relativePosition(), clock.barOrigin, clock.beatsPerBar);
  const int32_t step = stepAt(sixteenths, v.stepsPerBar);

  if (step != v.lastStep) {
    v.lastStep = step;
    const StepVowels found = stepVowelsAt(v.steps, v.octaves, step, v.stepsPerBar);
    if (v.recheck) {
      // The octaves changed under a sounding pattern: ramp the formants when the octave heard
      // or glided from jumps.
      const bool jumped = step != v.recheckIndex
                              ? v.octave != found.previousOctave
                              : found.octave != v.octave ||
                                    (v.progress < 1.0f && found.previousOctave != v.previousOctave);
      if (jumped) modulation.state.rampRequested = true;
      v.recheck = false;
    }
    v.recheckIndex = step;
    v.vowel = found.vowel;
    v.previousVowel = found.previousVowel;
    v.octave = found.octave;
    v.previousOctave = found.previousOctave;
  }

  bool sounding = false;
  float position = 0.0f, from = 0.0f, progress = 1.0f, octave = 0.0f, fromOctave = 0.0f;
  if (v.vowel != 0) {
    sounding = true;
    position = vowelPosition(v.vowel);
    from = vowelPosition(v.previousVowel != 0 ? v.previousVowel : v.vowel);
    octave = static_cast<float>(v.octave);
    fromOctave = static_cast<float>(v.previousOctave);
    if (v.vowel != v.previousVowel || v.octave != v.previousOctave) {
      const double glideBeats =
          std::max(static_cast<double>(v.glide) * 0.25, 0.005 * std::max(clock.tempo, 0.0) / 60.0);
      progress = static_cast<float>(glideProgress(sixteenths, step, clock.beatsPerBar, glideBeats));
    }
  }
  if (sounding != v.sounding || position != v.position || from != v.fromPosition ||
      progress != v.progress || octave != v.outOctave || fromOctave != v.fromOctave) {
    v.sounding = sounding;
    v.position = position;
    v.fromPosition = from;
    v.progress = progress;
    v.outOctave = octave;
    v.fromOctave = fromOctave;
    modulation.state.settled = false;
  }
}

[[gnu::always_inline]] inline void Engine::advanceClock() {
  const double p = repeatSettings.on ? clock.relativePosition() : 0.0;
  const double line = repeatSettings.on ? std::floor(p / repeatSettings.grid + 0.000000001) : 0.0;
  // A position beyond any line number (or not a number) has no grid.
  if (repeatSettings.on && std::fabs(line) < 9.0e18) {
    const int64_t lineNumber = static_cast<int64_t>(line);
    if (clock.lastGridLine == BeatClock::kNoLine) {
      clock.lastGridLine = lineNumber;
      const double past =
          (p / repeatSettings.grid - line) * repeatSettings.grid;  // beats since the line
      if (!clock.resync) {
        lineComesRound(lineNumber, false);
      } else if (past < clock.beatsPerFrame ||
                 (past <= clock.resyncWindow &&
                  std::fabs(past - clock.beatsSinceGridLine) > 2.0 * clock.beatsPerFrame)) {
        lineComesRound(lineNumber, true);
      } else if (lineRests(lineNumber)) {
        silenceRepeat();
      }
      clock.resync = false;
      clock.resyncWindow = 0.0;
    } else if (lineNumber > clock.lastGridLine) {
      clock.lastGridLine = lineNumber;
      lineComesRound(lineNumber, true);
    }
  }

  clock.beatPosition += clock.beatsPerFrame;
  clock.beatsSinceTransport += clock.beatsPerFrame;
  clock.beatsSinceGridLine += clock.beatsPerFrame;

  if (clock.loopEnd > clock.loopStart &&
      clock.beatPosition + repeatSettings.grid * 0.000000001 >= clock.loopEnd) {
    clock.beatPosition -= clock.loopEnd - clock.loopStart;
    clock.lastGridLine = BeatClock::kNoLine;
    clock.resync = true;
    clock.resyncWindow = 0.0;
    if (modulation.vowel.active) {
      modulation.state.rampRequested = true;
      modulation.state.settled = false;
    }
  }
}

void Engine::resyncClock(double window) {
  clock.lastGridLine = BeatClock::kNoLine;
  clock.resync = true;
  clock.resyncWindow = window;
  if (modulation.vowel.active) {
    modulation.state.settled = false;
    modulation.state.rampRequested = true;
  }
}

namespace {

enum Group : unsigned { kNoGroup = 0, kFilterGroup = 1, kFormantGroup = 2, kGainGroup = 4 };

// The targets up to Formant Shift feed the stage coefficients, each the group below (Formant Mix
// none: it is read every frame); the Repeat targets after it are read where the Repeat uses them.
constexpr std::size_t kLastStageTarget = Target::FormantShift;
static_assert(Target::RepeatPitch > kLastStageTarget && Target::RepeatMix > kLastStageTarget);
constexpr std::array<unsigned, kLastStageTarget + 1> kTargetGroup = [] {
  std::array<unsigned, kLastStageTarget + 1> group{};
  group[Target::Cutoff] = kFilterGroup;
  group[Target::Resonance] = kFilterGroup;
  group[Target::Drive] = kFilterGroup;
  group[Target::FormantMix] = kNoGroup;
  group[Target::Formant1] = kFormantGroup;
  group[Target::Formant2] = kFormantGroup;
  group[Target::Formant3] = kFormantGroup;
  group[Target::FormantQ] = kFormantGroup;
  group[Target::FormantGain] = kGainGroup;
  group[Target::Vowel] = kFormantGroup;
  group[Target::FormantShift] = kFormantGroup;
  return group;
}();

// Frames per coefficient step: while only the sources move the values, the stage coefficients
// are computed exactly once per step and interpolated linearly between (not the engine's blocks
// of Engine::kBlock frames, which the audio stages run over).
constexpr int kStepFrames = 16;

}  // namespace

void Engine::modulate(bool full) {
  ModulationState& m = modulation.state;
  ++m.passes;
  if (m.rampRequested) {
    m.rampRequested = false;
    if (!full) {
      m.ramp = true;
      m.rampSteps = static_cast<int>(std::ceil(sampleRate_ * 0.005 / kStepFrames));
      m.countdown = 0;
    }
  }

  bool moved = false;   // a smoother stepped
  bool moving = false;  // a smoother has not arrived yet
  unsigned pending = (m.pendingFilter ? kFilterGroup : 0u) |
                     (m.pendingFormant ? kFormantGroup : 0u) | (m.pendingGain ? kGainGroup : 0u);
  const bool stepsSound = modulation.vowel.active && modulation.vowel.sounding;
  const float envelope = static_cast<float>(modulation.follower.value);
  // A target whose smoothers rest and which has no depth keeps its value: only the others (and
  // the Vowel, which the steps and their glide move) are looked at.
  constexpr uint32_t kAll = (1u << (kLastStageTarget + 1)) - 1;
  uint32_t visit = full ? kAll : ((m.unsettledTargets | m.depthTargets) & kAll);
  visit |= 1u << Target::Vowel;
  for (; visit != 0; visit &= visit - 1) {
    const std::size_t i = static_cast<std::size_t>(std::countr_zero(visit));
    const uint32_t bit = 1u << i;
    if (!modulation.knobs[i].settled() || !modulation.lfoDepths[i].settled() ||
        !modulation.envDepths[i].settled()) {
      modulation.knobs[i].step();
      modulation.lfoDepths[i].step();
      modulation.envDepths[i].step();
      moved = true;
      const bool arrived = modulation.knobs[i].settled() && modulation.lfoDepths[i].settled() &&
                           modulation.envDepths[i].settled();
      moving = moving || !arrived;
      m.unsettledTargets = arrived ? m.unsettledTargets & ~bit : m.unsettledTargets | bit;
    } else {
      m.unsettledTargets &= ~bit;
    }
    const float dl = modulation.lfoDepths[i].current;
    const float de = modulation.envDepths[i].current;
    const bool depth = dl > 0.0f || de != 0.0f;
    m.depthTargets = depth ? m.depthTargets | bit : m.depthTargets & ~bit;
    float value =
        i == Target::Vowel && stepsSound ? modulation.vowel.position : modulation.knobs[i].current;
    if (depth) value = modulatedValue(value, dl, de, modulation.lfo.output, envelope);

    if (i == Target::Vowel) {
      float progress = 1.0f, octave = 0.0f;
      float from = m.glideFrom, fromOctave = m.glideFromOctave;
      if (stepsSound) {
        octave = modulation.vowel.outOctave;
        if (modulation.vowel.progress < 1.0f) {
          progress = modulation.vowel.progress;
          from = depth ? modulatedValue(modulation.vowel.fromPosition, dl, de,
                                        modulation.lfo.output, envelope)
                       : modulation.vowel.fromPosition;
          fromOctave = modulation.vowel.fromOctave;
        }
      }
      if (progress != m.glideProgress || from != m.glideFrom || octave != m.glideOctave ||
          fromOctave != m.glideFromOctave) {
        m.glideProgress = progress;
        m.glideFrom = from;
        m.glideOctave = octave;
        m.glideFromOctave = fromOctave;
        pending |= kFormantGroup;
      }
    }
    if (value != modulation.modulated[i]) {
      modulation.modulated[i] = value;
      pending |= kTargetGroup[i];
    }
  }
  const bool anyDepth = (m.depthTargets & kAll) != 0;
  m.anyDepth = anyDepth;

  const auto compute = [&](unsigned groups, std::array<float, kStageCoefficients>& into) {
    coefficientsFor(modulation.modulated, sampleRate_, into, (groups & kFilterGroup) != 0,
                    (groups & kFormantGroup) != 0, (groups & kGainGroup) != 0, m.glideFrom,
                    m.glideProgress, m.glideFromOctave, m.glideOctave, &m.memo);
  };
  const auto finish = [&](unsigned groups) {
    compute(groups, m.coefficients);
    pending = 0;
    m.increments = {};
    m.ramp = false;
    m.rampSteps = 0;
    m.countdown = 0;
  };

  if (full) {
    finish(kFilterGroup | kFormantGroup | kGainGroup);
  } else if (moved && !m.ramp) {
    // A knob or depth glides: exact coefficients every frame, following its smoother.
    if (pending != 0) finish(pending);
  } else if (m.countdown > 0) {
    --m.countdown;
    for (int c = 0; c < kStageCoefficients; ++c) m.coefficients[c] += m.increments[c];
  } else if (!moved && !anyDepth && !m.ramp) {
    // The values came to rest: one exact computation replaces the interpolated coefficients.
    if (pending != 0) finish(pending);
    m.increments = {};
  } else {
    // Only the sources or a step ramp move the values: head linearly for the coefficients of
    // the values now, over this step of 16 frames or, in a ramp, over its remaining steps.
    std::array<float, kStageCoefficients> target = m.coefficients;
    if (pending != 0) compute(pending, target);
    const int steps = std::max(m.ramp ? m.rampSteps : 0, 1);
    if (m.ramp && m.rampSteps > 0) --m.rampSteps;
    for (int c = 0; c < kStageCoefficients; ++c) {
      m.increments[c] = (target[c] - m.coefficients[c]) / static_cast<float>(kStepFrames * steps);
      m.coefficients[c] += m.increments[c];
    }
    m.countdown = kStepFrames - 1;
  }
  if (m.ramp && m.rampSteps == 0 && m.countdown == 0) m.ramp = false;

  m.pendingFilter = (pending & kFilterGroup) != 0;
  m.pendingFormant = (pending & kFormantGroup) != 0;
  m.pendingGain = (pending & kGainGroup) != 0;
  m.settled = !moving && pending == 0 && !m.ramp;

  // The per-rate filter coefficients need tangents (and more at 2x and 4x): derive them only
  // when the filter's coefficients or the rate changed.
  const std::array<float, 3> filter{m.coefficients[kFilterG], m.coefficients[kFilterK],
                                    m.coefficients[kFilterDrive]};
  if (full || filter != m.appliedFilter || oversampling.factor != m.appliedFactor) {
    applyLowpassCoefficients();
    m.appliedFilter = filter;
    m.appliedFactor = oversampling.factor;
  }
  updateFormantNormalisers();
}

void Engine::setVowelSteps(uint64_t steps) {
  const uint64_t kept = steps & ((uint64_t{1} << 48) - 1);
  const bool wasActive = modulation.vowel.active;
  const bool changed = kept != modulation.vowel.steps;
  modulation.vowel.steps = kept;
  modulation.vowel.active = vowelStepsAny(modulation.vowel.steps) && !modulation.vowel.bypass;
  if (changed || wasActive != modulation.vowel.active) modulation.state.rampRequested = true;
  modulation.vowel.lastStep = -1;
  modulation.state.settled = false;
}

void Engine::setVowelStepsBypass(bool bypassSteps) {
  const bool wasActive = modulation.vowel.active;
  modulation.vowel.bypass = bypassSteps;
  modulation.vowel.active = vowelStepsAny(modulation.vowel.steps) && !modulation.vowel.bypass;
  if (wasActive != modulation.vowel.active) modulation.state.rampRequested = true;
  modulation.vowel.lastStep = -1;
  modulation.state.settled = false;
}

void Engine::setVowelStepOctaves(uint32_t octaves) {
  if (octaves == modulation.vowel.octaves) return;
  modulation.vowel.octaves = octaves;
  if (modulation.vowel.active) {
    modulation.vowel.recheck = true;
    modulation.vowel.lastStep = -1;
    modulation.state.settled = false;
  }
}

bool vowelStepsAny(uint64_t steps) {
  for (int n = 0; n < params::kVowelStepCount; ++n) {
    if (params::stepVowel(steps, n) != 0) return true;
  }
  return false;
}

VowelStep vowelSteppedAt(uint64_t steps, double positionInBar, double beatsPerBar,
                         double glideBeats, uint64_t octaves) {
  const int32_t stepsPerBar = stepsPerBarFor(beatsPerBar);
  const double sixteenths = 4.0 * (positionInBar > 0.0 ? positionInBar : 0.0);
  const int32_t step = stepAt(sixteenths, stepsPerBar);
  const StepVowels found = stepVowelsAt(steps, octaves, step, stepsPerBar);
  VowelStep result;
  result.vowel = found.vowel;
  result.fromVowel = found.previousVowel;
  result.octave = found.octave;
  result.fromOctave = found.previousOctave;
  if (found.vowel != found.previousVowel || found.octave != found.previousOctave) {
    result.progress = glideProgress(sixteenths, step, beatsPerBar, glideBeats);
  }
  return result;
}

}  // namespace formant::engine
