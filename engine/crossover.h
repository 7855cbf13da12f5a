#pragma once
// The Sub crossover: a fourth-order (Linkwitz-Riley) split at 110 Hz built from state-variable
// filters with damping sqrt(2). The low band bypasses the effect and is added back, delayed and
// phase-matched, after Mix.

#include <array>

namespace formant::engine {

struct Crossover {
  static constexpr double kFrequency = 110.0;  // Hz

  void prepare(double sampleRate);
  void clear();
  // Splits x of one channel into its fourth-order low and high parts.
  void split(int channel, double x, double& low, double& high);
  // The fourth-order high part of y, from the second pair of filters (after the Repeat).
  double highCut(int channel, double y);
  // The analogue low and high responses at `frequency` (real, imaginary, real, imaginary).
  static std::array<double, 4> responses(double frequency, double sampleRate);

  double a1 = 0.0, a2 = 0.0, a3 = 0.0;
  // Per channel, five filters of two states: three for the split, two for the high cut.
  std::array<std::array<std::array<double, 2>, 5>, 2> states{};
};

}  // namespace formant::engine
