#pragma once
// The modulation sources (a tempo-locked LFO and an envelope follower), the modulation
// bookkeeping that turns moving knob values into stage coefficients, the beat clock that drives
// the LFO, the Repeat grid and the vowel steps, and the vowel step sequencer.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/filter.h"

namespace formant::engine {

// The modulated value of a knob k (0..1) with LFO depth dl (0..1), envelope depth de (-1..1),
// LFO l and envelope e: k itself while no depth is active.
inline float modulatedValue(float k, float dl, float de, float l, float e) {
  if (dl <= 0.0f && de == 0.0f) return k;
  return std::clamp(k + l * dl + e * de, 0.0f, 1.0f);
}

// The LFO's ramp at `beat` (absolute beats; cycle 0 starts at beat 0): -1 at the start of each
// cycle rising to +1 at its end, with the drop back to -1 drawn as a straight line across
// `slewFrames` frames centred on the cycle boundary, where the value is 0.
double lfoRamp(double beat, double cyclesPerBeat, double beatsPerFrame, double slewFrames);
// The same ramp with the slew's width worked out once for a rate and clock (per block).
struct LfoShape {
  LfoShape(double cyclesPerBeat, double beatsPerFrame, double slewFrames)
      : cyclesPerBeat(cyclesPerBeat),
        width(std::min(cyclesPerBeat * beatsPerFrame * slewFrames / 2.0, 0.25)),
        slope(2.0 - 1.0 / width) {}
  double at(double beat) const {
    const double t = beat * cyclesPerBeat;
    const double p = t - std::floor(t + 0.5);    // -0.5..0.5, 0 on the cycle boundary
    if (!std::isfinite(p)) return 0.0;           // a clock written with nonsense stays silent
    if (std::fabs(p) < width) return p * slope;  // the drop, through 0 at the boundary
    return p < 0.0 ? 2.0 * p + 1.0 : 2.0 * p - 1.0;
  }
  double cyclesPerBeat;
  double width;  // half the drop's width, in cycles
  double slope;  // of the drop
};
// The plain ramp without slew, as the Repeat samples it at a grid line: 2u - 1 with u the
// phase in the cycle (a hair of tolerance so a line that lands on a cycle start reads -1).
double lfoRampAtLine(double beat, double cyclesPerBeat);
// The envelope detector of the larger channel magnitude: 0 at -48 dBFS and below, 1 at 0 dBFS,
// linear in decibels in between.
float envelopeDetector(float magnitude);

struct Lfo {
  double cyclesPerBeat = 1.0;
  double slewFrames = 96.0;  // 2 ms, at least one frame
  double expected = 0.0;     // the beat position expected at the next frame
  bool rateChanged = false;
  float output = 0.0f;  // -1..1
  float jumpOffset = 0.0f;
  float offsetStep = 0.0f;
};

struct Follower {
  double sampleRate = 48000.0;
  double releaseSeconds = 0.15;
  // In 64 bits so that a release of seconds, thousands of equal steps, ends on its frame.
  double attack = 0.0;       // one-pole coefficient for 3 ms
  double releaseStep = 0.0;  // per frame, on the 0..1 (48 dB) scale
  double value = 0.0;        // 0 at -48 dBFS and below, 1 at 0 dBFS
};

struct ModulationState {
  bool settled = false;
  bool anyDepth = false;
  bool pendingFilter = false;
  bool pendingFormant = false;
  bool pendingGain = false;
  bool ramp = false;
  bool rampRequested = false;
  int rampSteps = 0;
  int countdown = 0;  // frames left in the current 16-frame interpolation step
  std::array<float, kStageCoefficients> coefficients{};
  std::array<float, kStageCoefficients> increments{};
  uint64_t passes = 0;  // modulation passes run since construction (tests, benchmarks)
  // Bit i: target i's knob or depths may still glide (applyParam sets it, the pass clears it on
  // arrival); target i has an LFO or envelope depth. The pass looks only at these targets.
  uint32_t unsettledTargets = ~0u;
  uint32_t depthTargets = 0;
  // The filter coefficients and oversampling factor the filter's per-rate coefficients were
  // last derived from (factor 0: never).
  std::array<float, 3> appliedFilter{};
  int appliedFactor = 0;
  CoefficientMemo memo;  // the coefficient functions' last arguments and results
  // The vowel glide as last handed to the formant group.
  float glideProgress = 1.0f;
  float glideFrom = 0.0f;
  float glideOctave = 0.0f;
  float glideFromOctave = 0.0f;
};

struct BeatClock {
  static constexpr int64_t kNoLine = std::numeric_limits<int64_t>::min();

  double tempo = 120.0;  // beats per minute
  double beatsPerFrame = 120.0 / 60.0 / 48000.0;
  double beatsPerBar = 4.0;
  double barOrigin = 0.0;                 // the host's bar start, beats
  double beatPosition = 0.0;              // beats
  double clockOrigin = 0.0;               // beats; subtracted while the transport is stopped
  double loopStart = 0.0, loopEnd = 0.0;  // beats; equal when no loop is followed
  bool playing = false;                   // the host's transport is followed
  int64_t lastGridLine = kNoLine;
  bool resync = false;
  double resyncWindow = 0.0;         // beats
  double beatsSinceTransport = 0.0;  // beats advanced since the last transport event
  double beatsSinceGridLine = 0.0;

  // The position the LFO-independent parts (Repeat grid, vowel steps, trace) run on.
  double relativePosition() const { return playing ? beatPosition : beatPosition - clockOrigin; }
};

struct VowelSequencer {
  uint64_t steps = 0;    // 16 entries of 3 bits
  uint32_t octaves = 0;  // 16 entries of 2 bits
  bool active = false;
  bool bypass = false;
  float glide = 0.4f;  // Vowel Glide, 0..1 of a sixteenth
  int32_t stepsPerBar = 16;
  double beatsPerBarSeen = -1.0;
  int32_t lastStep = -1;
  int32_t vowel = 0, previousVowel = 0;
  int32_t octave = 0, previousOctave = 0;
  int32_t recheckIndex = -1;
  bool recheck = false;
  // Outputs.
  bool sounding = false;
  float position = 0.0f, fromPosition = 0.0f, progress = 1.0f;
  float outOctave = 0.0f, fromOctave = 0.0f;
};

struct VowelStep {
  int32_t fromVowel = 0;  // 0 none, 1..5 = A..U
  int32_t vowel = 0;
  double progress = 1.0;
  int32_t fromOctave = 0;  // -1, 0, +1
  int32_t octave = 0;
};

// The position in the bar, in beats (0 to beatsPerBar), of `position` for a bar starting at
// `barOrigin`; 0 when the bar length or the position is no usable number.
double positionInBar(double position, double barOrigin, double beatsPerBar);

// Sixteenths in a bar of `beatsPerBar` beats (a partial sixteenth counts), 1 to 1048576.
int32_t stepsPerBarFor(double beatsPerBar);

// The vowels and octaves that step `step` of a bar of `stepsPerBar` steps sounds, and those of
// the step before it.
struct StepVowels {
  int32_t vowel = 0;  // 0 none, 1..5 = A..U
  int32_t previousVowel = 0;
  int32_t octave = 0;  // -1, 0, +1
  int32_t previousOctave = 0;
};
StepVowels stepVowelsAt(uint64_t steps, uint64_t octaves, int32_t step, int32_t stepsPerBar);

// True when any of the 16 three-bit entries holds a vowel (1 to 5).
bool vowelStepsAny(uint64_t steps);
// The sequencer's rule as a pure function of a position in the bar (beats).
VowelStep vowelSteppedAt(uint64_t steps, double positionInBar, double beatsPerBar,
                         double glideBeats, uint64_t octaves);

}  // namespace formant::engine
