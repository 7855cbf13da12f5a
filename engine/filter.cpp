// Stage coefficients, the per-rate filter coefficients, Filter Bite and the filter itself.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/engine.h"

namespace formant::engine {

void coefficientsFor(const float* values, double sampleRate, float* coefficients, bool filter,
                     bool formants, bool gain, double fromPosition, double progress,
                     double fromOctave, double octave) {
  if (filter) {
    const double f = 20.0 * std::pow(1000.0, static_cast<double>(values[0]));
    const double clamped = f < 20.0 ? 20.0 : std::min(f, 0.45 * sampleRate);
    coefficients[kFilterG] = static_cast<float>(std::tan(std::numbers::pi * clamped / sampleRate));
    coefficients[kFilterK] = 5.0f - 4.0f * values[1];
    coefficients[kFilterDrive] = values[2];
  }
  if (formants) {
    formantCoefficients(values, sampleRate, coefficients, fromPosition, progress, fromOctave,
                        octave);
  }
  if (gain) formantGainCoefficient(values, coefficients);
}

// FIXME: only the plain re-warp; the pole-keeping derivation lands with the filter.
void Lowpass::raise(int factor, double, double& g, double&) { g = std::tan(std::atan(g) / factor); }

void Engine::applyLowpassCoefficients() {
  const int factor = wetOversampler.factor();
  double g = modulation.coefficients[kFilterG];
  const double k = modulation.coefficients[kFilterK];
  const double d = modulation.coefficients[kFilterDrive];
  const double base = g;
  double h = 1.0 + std::min(0.9 * g * k, d);
  if (factor >= 2) Lowpass::raise(factor, k, g, h);
  lowpass.g = static_cast<float>(g);
  lowpass.k = static_cast<float>(k);
  lowpass.a = static_cast<float>(1.0 / (1.0 + g * (g + k)));
  lowpass.h = static_cast<float>(h);
  lowpass.kBand = static_cast<float>(g > 0.0 ? k - (h - 1.0) / g : k);
  lowpass.c = static_cast<float>(g > 0.0 ? 1.0 / (factor * g) : 0.0);
  lowpass.b = static_cast<float>(1.0 - 1.0 / factor);
  lowpass.allpassK = static_cast<float>(std::tan(std::atan(base) / factor));
}

// FIXME: Filter Bite lands with the filter.
void Engine::prepareBite() {}

// FIXME: pass-through until the filter lands.
float Engine::filterSample(int, float x) { return x; }

// FIXME: unity make-up until the bite stage lands.
std::array<float, 33> driveMakeupTable() {
  std::array<float, 33> table{};
  table.fill(1.0f);
  return table;
}

}  // namespace formant::engine
