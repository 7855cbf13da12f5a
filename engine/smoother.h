#pragma once
// Small building blocks of the engine's per-frame chain.
//
// Smoother: a one-pole glide towards a target, stepped once per frame. A step that no longer
// changes the value in float precision, or lands within 1e-5 of the target (relative to
// max(|target|, 1)), snaps to the target exactly, so settled values are bit-exact.
//
// AlignDelay: a fixed 37-frame delay, the delay of the oversampler, used to keep side paths
// aligned with the wet path. The ring is written twice so a read never needs a modulo.

#include <array>
#include <cmath>
#include <cstdint>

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
    const float next = current + coefficient * (target - current);
    const float tolerance = std::fmax(std::fabs(target), 1.0f) * 0.00001f;
    current = (next == current || std::fabs(target - next) < tolerance) ? target : next;
    return current;
  }
};

struct AlignDelay {
  static constexpr uint32_t kDelay = 37;
  static constexpr uint32_t kLength = kDelay + 1;

  std::array<float, 2 * kLength> ring{};
  uint32_t index = 0;

  // Writes x and returns the sample written 37 frames earlier.
  float push(float x) {
    index = index == 0 ? kLength - 1 : index - 1;
    ring[index] = x;
    ring[index + kLength] = x;
    return ring[index + kDelay];
  }
  void clear() { *this = AlignDelay{}; }
};

}  // namespace formant::engine
