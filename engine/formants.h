#pragma once
// The three formant band-passes after the filter, at the host's rate.
//
// Each formant is a linear trapezoidal state-variable band-pass at tan-warped frequency g with
// damping kF = 1 / Formant Q:
//   v = a (g (x - ic2) + ic1),  a = 1 / (1 + g (g + kF))
//   lp = g v + ic2;  ic1 <- 2 v - ic1;  ic2 <- 2 lp - ic2
// Its band output v peaks at the formant's frequency with a gain of Q. The stage sums the three
// bands B and blends: out = x + m (G B - x), m the Formant Mix (0 while bypassed), G the
// Formant Gain.
//
// The frequencies start from the Formant 1 to 3 knobs (the vowel A) and move through the vowels
// A, E, I, O, U by the same ratios as the table below: geometrically between neighbours.

#include <array>
#include <cstddef>

#include "engine/filter.h"
#include "engine/stereo.h"

namespace formant::engine {

// Formant frequencies F1, F2, F3 of the vowels A, E, I, O, U (Hz): averaged adult male voices.
inline constexpr std::array<std::array<float, 3>, 5> kVowelHz{{
    {730.0f, 1090.0f, 2440.0f},
    {530.0f, 1840.0f, 2480.0f},
    {270.0f, 2290.0f, 3010.0f},
    {570.0f, 840.0f, 2410.0f},
    {300.0f, 870.0f, 2240.0f},
}};
// The range of each formant (the Formant 1 to 3 knobs), Hz.
inline constexpr std::array<float, 3> kFormantLowHz{80.0f, 400.0f, 1000.0f};
inline constexpr std::array<float, 3> kFormantHighHz{1200.0f, 3500.0f, 4500.0f};

// How far formant j (0..2) moves from A at vowel position v (0 A, 0.25 E, 0.5 I, 0.75 O, 1 U).
double vowelRatio(int formant, double position);

// The formant group (coefficients 3 to 6) and the gain group (coefficient 7) of coefficientsFor.
void formantCoefficients(TargetPositions const& positions, double sampleRate,
                         std::array<float, kStageCoefficients>& coefficients, double fromPosition,
                         double progress, double fromOctave, double octave, CoefficientMemo* memo);
void formantGainCoefficient(TargetPositions const& positions,
                            std::array<float, kStageCoefficients>& coefficients,
                            CoefficientMemo* memo);

// The formant a band-pass coefficient g stands for, in Hz.
double formantHz(float g, double sampleRate);

// The three band-passes of both channels.
struct FormantBank {
  // Normalisers from coefficients 3 to 6; call after every change of them.
  void update(std::array<float, kStageCoefficients> const& coefficients);
  // One sample of formant j through its band-pass; returns the band output.
  float band(int formant, int channel, float x, float g) {
    return bandStep(x, ic1[formant][channel], ic2[formant][channel], g, normaliser[formant]);
  }
  // The stage on one sample: the bands always run; `mix` (0 to 1) decides how much is heard.
  float step(std::array<float, kStageCoefficients> const& coefficients, int channel, float x,
             float mix) {
    float sum = 0.0f;
    for (int j = 0; j < 3; ++j) sum += band(j, channel, x, coefficients[kFormantG1 + j]);
    return x + mix * (coefficients[kFormantGain] * sum - x);
  }
  // The same on both channels at once, with the same float operations per channel.
  Stereo stepStereo(std::array<float, kStageCoefficients> const& coefficients, Stereo x,
                    float mix) {
    Stereo sum{0.0f, 0.0f};
    for (int j = 0; j < 3; ++j) {
      Stereo s1{ic1[j][0], ic1[j][1]};
      Stereo s2{ic2[j][0], ic2[j][1]};
      sum += bandStep(x, s1, s2, coefficients[kFormantG1 + j], normaliser[j]);
      ic1[j] = {s1[0], s1[1]};
      ic2[j] = {s2[0], s2[1]};
    }
    return x + mix * (coefficients[kFormantGain] * sum - x);
  }
  template <class T>
  [[gnu::always_inline]] static T bandStep(T x, T& s1, T& s2, float g, float a) {
    const T v = a * (g * (x - s2) + s1);
    const T lp = g * v + s2;
    s1 = 2.0f * v - s1;
    s2 = 2.0f * lp - s2;
    return v;
  }
  void clear() {
    ic1 = {};
    ic2 = {};
  }

  std::array<float, 3> normaliser{1.0f, 1.0f, 1.0f};  // a_j = 1 / (1 + g_j (g_j + kF))
  std::array<std::array<float, 2>, 3> ic1{};          // per formant, per channel
  std::array<std::array<float, 2>, 3> ic2{};
};

}  // namespace formant::engine
