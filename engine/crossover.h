#pragma once
// The Sub crossover: a fourth-order (Linkwitz-Riley) split at 110 Hz built from trapezoidal
// state-variable filters with damping sqrt(2), in 64-bit. The low band bypasses the effect and
// is added back, delayed and phase-matched, after Mix (engine.cpp); the low and high parts sum
// to a second-order allpass, so the split itself is flat in level.
//
// Per channel, five filters: filter 0 splits the input, filter 1 takes its low output (LP4),
// filter 2 its high output (HP4); filters 3 and 4 are the high cut after the Repeat (HP4 of
// HP2), which removes the repeats of the low band along with the dry low band.

#include <array>

#include "engine/stereo.h"

namespace formant::engine {

struct Crossover {
  static constexpr double kFrequency = 110.0;  // Hz

  // Coefficients for 110 Hz at `sampleRate`; clears the states.
  void prepare(double sampleRate);
  void clear();
  // Splits x of one channel (0 or 1) into its fourth-order low and high parts.
  void split(int channel, double x, double& low, double& high);
  // The fourth-order high part of y, from the two further filters (after the Repeat).
  double highCut(int channel, double y);
  // The same for both channels at once (lane 0 left, lane 1 right), with the same operations.
  void splitStereo(Stereo64 x, Stereo64& low, Stereo64& high);
  Stereo64 highCutStereo(Stereo64 y);
  // The analogue (prewarped) fourth-order low and high responses at `frequency`, which the
  // filters above match exactly: {low real, low imaginary, high real, high imaginary}.
  static std::array<double, 4> responses(double frequency, double sampleRate);

  double a1 = 0.0, a2 = 0.0, a3 = 0.0;
  // Per channel, five filters of two states (i1, i2).
  std::array<std::array<std::array<double, 2>, 5>, 2> states{};
};

}  // namespace formant::engine
