// The Sub crossover.

#include "engine/crossover.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace formant::engine {

namespace {

struct Outputs {
  double low, high;
};

// One state-variable filter step with damping sqrt(2).
Outputs step(const Crossover& c, std::array<double, 2>& s, double x) {
  const double diff = x - s[1];
  const double band = c.a1 * s[0] + c.a2 * diff;
  const double low = s[1] + c.a2 * s[0] + c.a3 * diff;
  s[0] = 2.0 * band - s[0];
  s[1] = 2.0 * low - s[1];
  return {low, x - std::numbers::sqrt2 * band - low};
}

}  // namespace

void Crossover::prepare(double sampleRate) {
  const double g = std::tan(std::numbers::pi * kFrequency / sampleRate);
  a1 = 1.0 / (1.0 + g * (g + std::numbers::sqrt2));
  a2 = g * a1;
  a3 = g * a2;
  clear();
}

void Crossover::clear() { states = {}; }

void Crossover::split(int channel, double x, double& low, double& high) {
  auto& s = states[channel];
  const Outputs first = step(*this, s[0], x);
  low = step(*this, s[1], first.low).low;
  high = step(*this, s[2], first.high).high;
}

double Crossover::highCut(int channel, double y) {
  auto& s = states[channel];
  return step(*this, s[4], step(*this, s[3], y).high).high;
}

std::array<double, 4> Crossover::responses(double frequency, double sampleRate) {
  // The frequency relative to 110 Hz, prewarped as the bilinear transform warps it.
  const double c = std::tan(std::numbers::pi * frequency / sampleRate) /
                   std::tan(std::numbers::pi * kFrequency / sampleRate);
  const std::complex<double> s(0.0, c);
  const std::complex<double> l2 = 1.0 / (1.0 + std::numbers::sqrt2 * s + s * s);
  const std::complex<double> l4 = l2 * l2;
  const std::complex<double> h4 = l4 * (c * c * c * c);
  return {l4.real(), l4.imag(), h4.real(), h4.imag()};
}

}  // namespace formant::engine
