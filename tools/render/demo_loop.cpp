// The built-in input of the renderer: a drum-and-chord loop, synthesised so that it needs no
// sample files. Four chords (Am, F, C, G) of detuned saw pads, a sine kick with a pitch drop on
// every beat, a noise snare on beats 2 and 4 and closed hats on the eighths.

#include <cmath>
#include <cstdint>
#include <numbers>

#include "tools/render/render.h"

namespace formant::render {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

double midiHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// A small deterministic noise source (xorshift), so every render is identical.
struct Noise {
  uint32_t state = 0x9e3779b9u;
  float next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<float>(state) / 2147483648.0f - 1.0f;
  }
};

}  // namespace

std::pair<std::vector<float>, std::vector<float>> demoLoop(double sampleRate, double tempo,
                                                           int bars) {
  const double beatSeconds = 60.0 / tempo;
  const size_t frames = static_cast<size_t>(std::llround(bars * 4 * beatSeconds * sampleRate));
  std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
  Noise noise;

  static constexpr int kChords[4][3] = {{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62}};
  std::array<double, 6> phases{};
  double hatState = 0.0;  // a one-pole highpass on the hat noise

  for (size_t i = 0; i < frames; ++i) {
    const double t = i / sampleRate;
    const double beats = t / beatSeconds;
    const double inBeat = (beats - std::floor(beats)) * beatSeconds;  // seconds since the beat
    const int beat = static_cast<int>(beats) % 4;
    const int bar = static_cast<int>(beats / 4.0);
    const double eighth = beats * 2.0 - std::floor(beats * 2.0);

    // Kick: a sine sweeping from 150 Hz down to 50 Hz, 300 ms decay.
    const double kickHz = 50.0 + 100.0 * std::exp(-inBeat * 30.0);
    const double kick = std::sin(kTwoPi * kickHz * inBeat) * std::exp(-inBeat * 10.0);

    // Snare on 2 and 4: noise with a 180 Hz body.
    double snare = 0.0;
    if (beat == 1 || beat == 3) {
      snare =
          (0.6 * noise.next() + 0.5 * std::sin(kTwoPi * 180.0 * inBeat)) * std::exp(-inBeat * 18.0);
    }

    // Hats on every eighth, high-passed noise, short.
    const double hatTime = eighth * beatSeconds / 2.0;
    const double hatNoise = noise.next();
    hatState += 0.3 * (hatNoise - hatState);
    const double hat = (hatNoise - hatState) * std::exp(-hatTime * 60.0) * 0.35;

    // Pad: two detuned saws per chord note, chords change every bar.
    const int* chord = kChords[bar % 4];
    double padL = 0.0, padR = 0.0;
    for (int v = 0; v < 6; ++v) {
      const double hz = midiHz(chord[v / 2]) * (v % 2 == 0 ? 0.997 : 1.003);
      phases[v] += hz / sampleRate;
      phases[v] -= std::floor(phases[v]);
      const double saw = 2.0 * phases[v] - 1.0;
      (v % 2 == 0 ? padL : padR) += saw;
    }
    const double barPosition = beats / 4.0 - std::floor(beats / 4.0);
    const double swell = 0.6 + 0.4 * std::sin(std::numbers::pi * barPosition);
    const double pad = 0.05 * swell;

    const double drums = 0.4 * kick + 0.22 * snare;
    left[i] = static_cast<float>(drums + 0.6 * hat + pad * padL);
    right[i] = static_cast<float>(drums + 0.45 * hat + pad * padR);
  }
  return {std::move(left), std::move(right)};
}

}  // namespace formant::render
