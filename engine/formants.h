#pragma once
// The three formant band-passes after the filter, at the host's rate.

#include <array>

namespace formant::engine {

// Formant frequencies of the vowels A, E, I, O, U (Hz).
inline constexpr float kVowelHz[5][3] = {
    {730.0f, 1090.0f, 2440.0f}, {530.0f, 1840.0f, 2480.0f}, {270.0f, 2290.0f, 3010.0f},
    {570.0f, 840.0f, 2410.0f},  {300.0f, 870.0f, 2240.0f},
};
inline constexpr float kFormantLowHz[3] = {80.0f, 400.0f, 1000.0f};
inline constexpr float kFormantHighHz[3] = {1200.0f, 3500.0f, 4500.0f};

// The formant group (coefficients 3 to 6) and the gain group (coefficient 7) of
// coefficientsFor.
void formantCoefficients(const float* values, double sampleRate, float* coefficients,
                         double fromPosition, double progress, double fromOctave, double octave);
void formantGainCoefficient(const float* values, float* coefficients);

// Band-pass states per formant and channel; zeroed by reset and a blow-up.
struct FormantStates {
  std::array<std::array<float, 2>, 3> ic1{};
  std::array<std::array<float, 2>, 3> ic2{};
};

}  // namespace formant::engine
