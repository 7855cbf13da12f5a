// The effect's response for the display.

#include "engine/response.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/crossover.h"

namespace formant::engine {

namespace {

using Complex = std::complex<double>;

struct FilterOutputs {
  Complex lowpass;  // lp
  Complex band;     // v, the band state (peak gain 1 / k when h = 1)
};

// The transfer functions of the linearised state-variable filter (tanh(S) replaced by S) at
// frequency coefficient g, damping k and band gain h, at z:
//   v = a (g (x - s2) + s1); lp = g v + s2; s1 <- 2 h v - s1; s2 <- 2 lp - s2.
FilterOutputs filterAt(Complex z, double g, double k, double h) {
  const double a = 1.0 / (1.0 + g * (g + k));
  const double m = 2.0 * h * a - 1.0;
  const double t = 1.0 - 2.0 * g * g * a;
  const double cross = 4.0 * g * g * h * a * a;
  const Complex q = (z - m) * (z - t) + cross;
  const Complex d = (2.0 * g * h * a * (z - t) - 4.0 * g * g * g * h * a * a) / q;
  const Complex e = (2.0 * g * g * a * (z - m) + cross) / q;
  return {g * g * a + g * a * d + (1.0 - a * g * g) * e, g * a + a * d - g * a * e};
}

// The engine's one-pole allpass at frequency coefficient g: -90 degrees at its frequency.
Complex allpassAt(Complex z, double g) {
  const double t = g / (g + 1.0);
  return (2.0 * t - 1.0) + 4.0 * t * (1.0 - t) / (z - (1.0 - 2.0 * t));
}

}  // namespace

std::complex<double> response(std::array<float, kStageCoefficients> const& coefficients,
                              float formantMix, float mix, double frequency, double sampleRate,
                              int filterMode, double filterBypass, double sub) {
  const Complex z = std::polar(1.0, 2.0 * std::numbers::pi * frequency / sampleRate);
  const double g = coefficients[kFilterG];
  const double k = coefficients[kFilterK];
  const double drive = coefficients[kFilterDrive];
  const double h = std::min(0.9 * g * k, drive) + 1.0;

  const FilterOutputs filter = filterAt(z, g, k, h);
  Complex wet;
  switch (filterMode) {
    case 1: {
      // The highpass enters negated, as the engine mixes it: lp - hp.
      const double kBand = g > 0.0 ? k - (h - 1.0) / g : k;
      wet = filter.lowpass + kBand * filter.band - 1.0;
      break;
    }
    case 2:
      wet = k * filter.band * allpassAt(z, g);
      break;
    default:
      wet = filter.lowpass;
      break;
  }
  wet += filterBypass * (1.0 - wet);

  Complex bands = 0.0;
  for (int j = kFormantG1; j <= kFormantG3; ++j) {
    bands += filterAt(z, coefficients[j], coefficients[kFormantDamping], 1.0).band;
  }
  wet *= 1.0 + static_cast<double>(formantMix) *
                   (static_cast<double>(coefficients[kFormantGain]) * bands - 1.0);

  Complex dry = allpassAt(z, g);
  dry += filterBypass * (1.0 - dry);

  const double m = mix;
  Complex result = (1.0 - m) * dry + m * wet;
  if (sub <= 0.0) return result;

  const std::array<double, 4> split = Crossover::responses(frequency, sampleRate);
  const Complex low(split[0], split[1]);
  const Complex high(split[2], split[3]);
  return result * (1.0 - sub + sub * high) + sub * low * dry;
}

}  // namespace formant::engine
