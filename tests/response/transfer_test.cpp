// The cross-check that ties the engine together: at small signal, with Bite, the limiter and the
// Repeat off, the engine's measured transfer function (sine probes, latency taken off) equals
// response() computed from the stage coefficients the engine runs on, across the filter modes,
// Filter Bypass, Mix, the formants and Sub; at 2x and 4x below 0.3 of the sample rate (above,
// the half-band filters of the oversamplers begin to show).

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>

#include "engine/response.h"
#include "engine_probe.h"

namespace formant::engine {
namespace {

using namespace formant::params;
using formant::testing::db;
using formant::testing::degreesBetween;
using formant::testing::logFrequencies;
using formant::testing::ProbeTiming;

struct Case {
  std::string name;
  testing::Overrides sound;
};

// The response() the editor would draw for the engine's present settings.
std::complex<double> drawn(const Engine& engine, int filterMode, double frequency) {
  const float formantMix = engine.modulation.modulated[Target::FormantMix] *
                           (1.0f - engine.filter.formantBypass.current);
  return response(engine.modulation.state.coefficients, formantMix, engine.output.mix.current,
                  frequency, engine.sampleRate(), filterMode, engine.filter.filterBypass.current,
                  engine.sub.amount.current);
}

void crossCheck(const Case& c, double rate, int factorParam, double highest) {
  testing::Overrides sound = {
      {FilterBite, 0}, {params::Limiter, 0}, {params::Repeat, 0}, {Oversampling, factorParam}};
  sound.insert(sound.end(), c.sound.begin(), c.sound.end());
  int filterMode = 0;
  for (const auto& [id, value] : sound) {
    if (id == FilterMode) filterMode = static_cast<int>(value);
  }
  // Formant Q up to 8 at 80 Hz rings for a while: 0.4 s settles it to well below 0.1 dB.
  const ProbeTiming timing{0.4, 0.04};
  for (double f : logFrequencies(25.0, highest * rate, 14)) {
    Engine engine;
    testing::applySound(engine, sound);
    engine.prepare(rate);
    const std::complex<double> want = drawn(engine, filterMode, f);
    const std::complex<double> got = formant::testing::probeEngine(engine, f, rate, timing, 0.0001);
    const std::string where =
        c.name + " at " + std::to_string(f) + " Hz, factor param " + std::to_string(factorParam);
    // Oversampled, the filter keeps its poles but its zeros sit at the higher rate's Nyquist
    // frequency: from about two octaves above the cutoff the heard stop band lies above the
    // drawn (1x) curve, by up to a few dB at 0.3 fs. There the check is -26 dB of full scale.
    const double cutoff =
        rate * std::atan(engine.modulation.state.coefficients[kFilterG]) / std::numbers::pi;
    if (factorParam != 0 && f > 2.0 * cutoff) {
      EXPECT_LT(std::abs(got - want), 0.05)
          << where << ": " << db(got) << " dB, drawn " << db(want) << " dB";
      continue;
    }
    // Far down in a stop band the float path's rounding is larger than 0.1 dB of the result.
    if (std::abs(want) < 1e-3) {
      EXPECT_LT(std::abs(got - want), 2e-5) << where;
      continue;
    }
    EXPECT_NEAR(db(got), db(want), 0.1) << where;
    EXPECT_NEAR(degreesBetween(got, want), 0.0, 1.0) << where;
  }
}

const Case kCases[] = {
    {"lowpass", {{Cutoff, 0.5}, {Resonance, 0.0}, {FormantBypass, 1}}},
    {"resonant lowpass", {{Cutoff, 0.4}, {Resonance, 1.0}, {Drive, 0.0}, {FormantBypass, 1}}},
    {"driven lowpass", {{Cutoff, 0.6}, {Resonance, 0.7}, {Drive, 0.8}, {FormantBypass, 1}}},
    {"highpass", {{FilterMode, 1}, {Cutoff, 0.45}, {Resonance, 0.5}, {FormantBypass, 1}}},
    {"driven highpass",
     {{FilterMode, 1}, {Cutoff, 0.5}, {Resonance, 0.9}, {Drive, 0.6}, {FormantBypass, 1}}},
    {"bandpass", {{FilterMode, 2}, {Cutoff, 0.5}, {Resonance, 0.6}, {FormantBypass, 1}}},
    {"undriven bandpass",
     {{FilterMode, 2}, {Cutoff, 0.5}, {Resonance, 0.6}, {Drive, 0}, {FormantBypass, 1}}},
    {"half mix", {{Cutoff, 0.35}, {Resonance, 0.8}, {Mix, 0.5}, {FormantBypass, 1}}},
    {"dry only", {{Cutoff, 0.35}, {Resonance, 0.8}, {Mix, 0}, {FormantBypass, 1}}},
    {"filter bypass", {{FilterBypass, 1}, {FormantBypass, 1}, {Mix, 0.7}}},
    {"formants",
     {{FilterBypass, 1}, {FormantMix, 1}, {Vowel, 0.5}, {FormantQ, 8}, {FormantGain, 0.7}}},
    {"formants after the filter",
     {{Cutoff, 0.7},
      {Resonance, 0.5},
      {FormantMix, 0.6},
      {Vowel, 0.2},
      {FormantShift, 0.7},
      {Mix, 0.8}}},
    {"sub", {{Sub, 1}, {Cutoff, 0.3}, {Resonance, 0.6}, {FormantBypass, 1}}},
    {"sub with everything",
     {{Sub, 1},
      {FilterMode, 1},
      {Cutoff, 0.25},
      {Resonance, 0.8},
      {Drive, 0.5},
      {FormantMix, 0.5},
      {Mix, 0.6}}},
    {"sub with filter bypass", {{Sub, 1}, {FilterBypass, 1}, {FormantBypass, 1}, {Mix, 0.3}}},
};

TEST(Transfer, EngineMatchesTheDrawnResponseAt1x) {
  for (const Case& c : kCases) crossCheck(c, 48000.0, 0, 0.45);
}

TEST(Transfer, EngineMatchesTheDrawnResponseOversampled) {
  for (const Case& c : kCases) {
    crossCheck(c, 48000.0, 1, 0.3);
    crossCheck(c, 44100.0, 2, 0.3);
  }
}

}  // namespace
}  // namespace formant::engine
