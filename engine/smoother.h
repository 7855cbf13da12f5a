#pragma once
// Small building blocks of the engine's per-frame chain.
//
// Smoother: a one-pole glide towards a target, stepped once per frame. A step that no longer
// changes the value in float precision, or lands within 1e-5 of the target (relative to
// max(|target|, 1)), snaps to the target exactly, so settled values are bit-exact. A settled
// smoother's step is the target at once (what the arithmetic gives for a finite target, and
// every target is finite).

#include <cmath>

namespace formant::engine {

struct Smoother {
  float current = 0.0f;
  float target = 0.0f;
  float coefficient = 1.0f;

  // Coefficient for a time constant of `seconds` at `sampleRate` (Hz).
  void setTime(double sampleRate, double seconds) {
    coefficient = static_cast<float>(1.0 - std::exp(-1.0 / (sampleRate * seconds)));
  }
  void snap() { current = target; }
  bool settled() const { return current == target; }

  float step() {
    if (current == target) return current = target;
    const float next = current + coefficient * (target - current);
    // max(|target|, 1) in two instructions rather than a call to fmaxf: the same value for every
    // target (a NaN target gives 1 either way).
    const float magnitude = std::fabs(target);
    const float tolerance = (1.0f < magnitude ? magnitude : 1.0f) * 0.00001f;
    current = (next == current || std::fabs(target - next) < tolerance) ? target : next;
    return current;
  }
};

}  // namespace formant::engine
