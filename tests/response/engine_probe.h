#pragma once
// Sine probes through the whole engine: the measured transfer function with the latency taken
// off, for comparing with response().

#include <algorithm>
#include <complex>
#include <numbers>
#include <vector>

#include "../engine/engine_test_support.h"
#include "sine_probe.h"

namespace formant::testing {

using engine::testing::Overrides;

// Frames long enough for the slowest settling part of a probed sound, and for a few periods of
// the probe.
struct ProbeTiming {
  double settleSeconds = 0.25;
  double measureSeconds = 0.05;
};

// Feeds amplitude x cos(2 pi f n / rate) into both channels of an engine prepared at `rate` with
// the sound, and returns the left output's response, delay removed.
inline std::complex<double> probeEngine(engine::Engine& engine, double frequency, double rate,
                                        ProbeTiming timing = {}, double amplitude = 0.001) {
  const double w = 2.0 * std::numbers::pi * frequency / rate;
  const size_t settle = static_cast<size_t>(timing.settleSeconds * rate);
  const size_t measure = std::max(static_cast<size_t>(timing.measureSeconds * rate),
                                  static_cast<size_t>(3.0 / frequency * rate));
  const size_t delay = engine.latency();
  const size_t frames = settle + measure + delay;
  std::vector<float> input(frames), left(frames), right(frames);
  for (size_t n = 0; n < frames; ++n) {
    input[n] = static_cast<float>(amplitude * std::cos(w * static_cast<double>(n)));
  }
  for (size_t start = 0; start < frames; start += 512) {
    const uint32_t end = static_cast<uint32_t>(std::min(start + 512, frames));
    engine.process(input.data(), input.data(), left.data(), right.data(),
                   static_cast<uint32_t>(start), end);
  }
  std::vector<double> output(left.begin(), left.end());
  for (double& y : output) y /= amplitude;
  return fitResponse(output, w, settle, measure, delay);
}

// A fresh engine with the default sound plus overrides, prepared at `rate`.
inline std::complex<double> probeSound(const Overrides& sound, double frequency, double rate,
                                       ProbeTiming timing = {}) {
  engine::Engine engine;
  engine::testing::applySound(engine, sound);
  engine.prepare(rate);
  return probeEngine(engine, frequency, rate, timing);
}

}  // namespace formant::testing
