// Modulation sources, the modulation pass, the beat clock, the trace and the vowel steps.

#include <algorithm>
#include <cmath>

#include "engine/engine.h"

namespace formant::engine {

float modulatedValue(float k, float dl, float de, float l, float e) {
  if (dl <= 0.0f && de == 0.0f) return k;
  return std::clamp(k + l * dl + e * de, 0.0f, 1.0f);
}

void Engine::startLfo() {
  lfo.expected = clock.beatPosition;
  lfo.jumpOffset = 0.0f;
  lfo.offsetStep = 0.0f;
  lfo.rateChanged = false;
}

// FIXME: the LFO stays at 0 until its ramp lands.
void Engine::stepLfo() { lfo.expected = clock.beatPosition + clock.beatsPerFrame; }

// FIXME: the follower stays at 0 until its detector lands.
void Engine::followEnvelope(float, float) {}

void Engine::writeTrace() {
  if (trace == nullptr) return;
  const uint64_t frame = trace->frame.load(std::memory_order_relaxed);
  if (frame % LfoTrace::kFramesPerEntry == 0) {
    const uint64_t count = trace->count.load(std::memory_order_relaxed);
    const size_t slot = count % LfoTrace::kEntries;
    trace->lfo[slot].store(lfo.output, std::memory_order_relaxed);
    trace->env[slot].store(follower.value, std::memory_order_relaxed);
    trace->beat[slot].store(clock.relativePosition(), std::memory_order_relaxed);
    trace->offset[slot].store(clock.playing ? 0.0 : clock.clockOrigin, std::memory_order_relaxed);
    trace->count.store(count + 1, std::memory_order_release);
  }
  trace->frame.store(frame + 1, std::memory_order_relaxed);
}

// FIXME: the sequencer's outputs stay silent until it lands.
void Engine::followVowelSteps() {}

void Engine::advanceClock() {
  if (repeatOn) {
    const double p = clock.relativePosition();
    const double line = std::floor(p / grid + 0.000000001);
    const int64_t lineNumber = static_cast<int64_t>(line);
    if (clock.lastGridLine == BeatClock::kNoLine) {
      clock.lastGridLine = lineNumber;
      const double past = (p / grid - line) * grid;  // beats since the line
      if (!clock.resync) {
        lineComesRound(lineNumber, false);
      } else if (past < clock.beatsPerFrame ||
                 (past <= clock.resyncWindow &&
                  std::fabs(past - clock.beatsSinceGridLine) > 2.0 * clock.beatsPerFrame)) {
        lineComesRound(lineNumber, true);
      } else if (lineRests(lineNumber)) {
        repeat.silence();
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

  if (clock.loopEnd > clock.loopStart && clock.beatPosition + grid * 0.000000001 >= clock.loopEnd) {
    clock.beatPosition -= clock.loopEnd - clock.loopStart;
    clock.lastGridLine = BeatClock::kNoLine;
    clock.resync = true;
    clock.resyncWindow = 0.0;
    if (vowel.active) {
      modulation.rampRequested = true;
      modulation.settled = false;
    }
  }
}

void Engine::resyncClock(double window) {
  clock.lastGridLine = BeatClock::kNoLine;
  clock.resync = true;
  clock.resyncWindow = window;
  if (vowel.active) {
    modulation.settled = false;
    modulation.rampRequested = true;
  }
}

// FIXME: a plain pass without the 16-frame interpolation or the step ramp: the knobs of
// targets 0 to 10 glide through their smoothers and every group is recomputed when one moves.
void Engine::modulate(bool full) {
  bool moved = false;
  bool moving = false;
  bool anyDepth = false;
  for (int i = 0; i <= 10; ++i) {
    if (!knobs[i].settled() || !lfoDepths[i].settled() || !envDepths[i].settled()) {
      knobs[i].step();
      lfoDepths[i].step();
      envDepths[i].step();
      moved = true;
      moving = moving || !knobs[i].settled() || !lfoDepths[i].settled() || !envDepths[i].settled();
    }
    float value = knobs[i].current;
    if (i == 9 && vowel.active && vowel.sounding) value = vowel.position;
    if (lfoDepths[i].current > 0.0f || envDepths[i].current != 0.0f) {
      anyDepth = true;
      value = modulatedValue(value, lfoDepths[i].current, envDepths[i].current, lfo.output,
                             follower.value);
    }
    if (value != modulated[i]) {
      modulated[i] = value;
      moved = true;
    }
  }
  modulation.anyDepth = anyDepth;
  if (full || moved) {
    coefficientsFor(modulated.data(), sampleRate, modulation.coefficients.data(), true, true, true,
                    0.0, 1.0, 0.0, 0.0);
    modulation.increments = {};
    modulation.pendingFilter = modulation.pendingFormant = modulation.pendingGain = false;
    modulation.ramp = modulation.rampRequested = false;
    modulation.countdown = 0;
  }
  modulation.settled = !moving;
  applyLowpassCoefficients();
  updateFormantNormalisers();
}

void Engine::setVowelSteps(uint64_t steps) {
  const uint64_t kept = steps & ((uint64_t{1} << 48) - 1);
  const bool wasActive = vowel.active;
  const bool changed = kept != vowel.steps;
  vowel.steps = kept;
  vowel.active = vowelStepsAny(vowel.steps) && !vowel.bypass;
  if (changed || wasActive != vowel.active) modulation.rampRequested = true;
  vowel.lastStep = -1;
  modulation.settled = false;
}

void Engine::setVowelStepsBypass(bool bypassSteps) {
  const bool wasActive = vowel.active;
  vowel.bypass = bypassSteps;
  vowel.active = vowelStepsAny(vowel.steps) && !vowel.bypass;
  if (wasActive != vowel.active) modulation.rampRequested = true;
  vowel.lastStep = -1;
  modulation.settled = false;
}

void Engine::setVowelStepOctaves(uint32_t octaves) {
  if (octaves == vowel.octaves) return;
  vowel.octaves = octaves;
  if (vowel.active) {
    vowel.recheck = true;
    vowel.lastStep = -1;
    modulation.settled = false;
  }
}

bool vowelStepsAny(uint64_t steps) {
  for (int n = 0; n < 16; ++n) {
    const uint64_t entry = (steps >> (3 * n)) & 7;
    if (entry >= 1 && entry <= 5) return true;
  }
  return false;
}

// FIXME: no vowel until the sequencer lands.
VowelStep vowelSteppedAt(uint64_t, double, double, double, uint64_t) { return {}; }

}  // namespace formant::engine
