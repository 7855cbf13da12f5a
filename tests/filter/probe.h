#pragma once
// Sine probes for the filter tests: the complex gain of a running block at one frequency,
// measured by correlation over a whole number of cycles after the block has settled.

#include <cmath>
#include <complex>
#include <numbers>

namespace formant::engine::testing {

// `step(x)` runs one sample. The frequency must be a whole number of hertz so that one second
// holds whole cycles.
template <typename Step>
std::complex<double> probeGain(Step&& step, double frequency, double sampleRate, double amplitude,
                               double settleSeconds = 0.5) {
  const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
  const long settle = static_cast<long>(settleSeconds * sampleRate);
  const long measure = static_cast<long>(sampleRate);
  std::complex<double> sum{};
  for (long n = 0; n < settle + measure; ++n) {
    const double phase = w * static_cast<double>(n);
    const float y = step(static_cast<float>(amplitude * std::sin(phase)));
    if (n >= settle)
      sum += static_cast<double>(y) * std::complex<double>(std::sin(phase), std::cos(phase));
  }
  return sum * (2.0 / (static_cast<double>(measure) * amplitude));
}

inline double decibels(double magnitude) { return 20.0 * std::log10(magnitude); }

}  // namespace formant::engine::testing
