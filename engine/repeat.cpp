// Repeat: the voices, their triggering on the grid, and the engine's Repeat settings.

#include <algorithm>
#include <cmath>

#include "engine/engine.h"

namespace formant::engine {

void Repeat::prepare(double newSampleRate) {
  sampleRate = newSampleRate;
  bufferLength = static_cast<uint32_t>(std::ceil(0.6 * sampleRate)) + 1;
  fade = std::max<uint32_t>(16, static_cast<uint32_t>(std::round(0.0015 * sampleRate)));
  spliceStep = std::max<uint32_t>(1, static_cast<uint32_t>(std::round(sampleRate / 12000.0)));
  const size_t scratchPairs = static_cast<size_t>(std::ceil(0.01 * sampleRate)) + 2;
  for (Voice& v : voices) {
    v.left.assign(bufferLength, 0.0f);
    v.right.assign(bufferLength, 0.0f);
    v.scratch.assign(2 * scratchPairs, 0.0f);
    v.searchRadius = static_cast<uint32_t>(std::round(0.01 * sampleRate));
    v.spliceStep = spliceStep;
  }
  stop();
}

// FIXME: no repeat starts until the voices land.
void Repeat::trigger(double, float) {}

void Repeat::silence() {
  for (Voice& v : voices) v.gainTarget = 0.0f;
}

void Repeat::stop() {
  for (Voice& v : voices) {
    v.active = false;
    v.gain = 0.0f;
    v.gainTarget = 0.0f;
  }
}

bool Repeat::anyActive() const {
  return std::any_of(voices.begin(), voices.end(), [](const Voice& v) { return v.active; });
}

// FIXME: silent until the voices land.
float Repeat::Voice::process(float, float, float&, float&, uint32_t, float) {
  active = false;
  gain = 0.0f;
  return 0.0f;
}

double Repeat::Voice::headStartFor(double start, double) { return start; }

void Engine::setRepeat(bool on) {
  if (on == repeatOn) return;
  repeatOn = on;
  if (on) {
    if (!clock.playing) {
      clock.clockOrigin = clock.beatPosition;
      clock.barOrigin = 0.0;
    }
    clock.lastGridLine = BeatClock::kNoLine;
    clock.resync = clock.playing;
    clock.resyncWindow = 0.0;
  } else {
    repeat.silence();
  }
}

void Engine::setRepeatPattern(uint64_t newPattern) {
  pattern = newPattern & ((uint64_t{1} << 48) - 1);
  if (repeatOn && pattern != 0 && clock.lastGridLine != BeatClock::kNoLine &&
      lineRests(clock.lastGridLine)) {
    repeat.silence();
  }
}

void Engine::setRepeatGrid(double baseBeats, bool triplet) {
  baseRate = baseBeats;
  repeatTriplet = triplet;
  const double newGrid = triplet ? baseBeats * 2.0 / 3.0 : baseBeats;
  if (newGrid == grid) return;
  grid = newGrid;
  clock.lastGridLine = BeatClock::kNoLine;
  clock.resync = true;
  clock.resyncWindow = 0.0;
}

bool Engine::lineRests(int64_t line) const {
  if (pattern == 0) return false;
  const double b = grid * static_cast<double>(line) - clock.barOrigin;
  const double q = b - std::floor(b / clock.beatsPerBar) * clock.beatsPerBar;
  int64_t step = static_cast<int64_t>(std::floor(12.0 * q + 0.000001)) % 48;
  if (step < 0) step += 48;
  return (pattern >> step) & 1;
}

// FIXME: the chance test and the trigger land with the voices.
void Engine::lineComesRound(int64_t, bool) { clock.beatsSinceGridLine = 0.0; }

void Engine::triggerRepeat() {}

}  // namespace formant::engine
