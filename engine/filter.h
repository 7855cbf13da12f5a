#pragma once
// Drive ("Filter Bite") and the non-linear state-variable filter of the wet path, run at the
// oversampled rate, and the stage coefficients that the modulation pass and the editor's
// response curve share.

#include <array>
#include <cstdint>

namespace formant::engine {

// The eight stage coefficients, written in three groups by coefficientsFor.
enum StageCoefficient : int {
  kFilterG = 0,      // tan(pi f / rate) of the cutoff
  kFilterK = 1,      // damping, 5 (no resonance) to 1
  kFilterDrive = 2,  // the modulated Drive, 0 to 1
  kFormantG1 = 3,    // the formant band-passes' tan-warped frequencies
  kFormantG2 = 4,
  kFormantG3 = 5,
  kFormantDamping = 6,
  kFormantGain = 7,
  kStageCoefficients = 8,
};

// Writes the selected groups of the 8 stage coefficients from the 17 modulated target values.
// The last four arguments carry a vowel glide (from position, progress 0..1, from octave,
// octave); progress 1 means no glide.
void coefficientsFor(const float* values, double sampleRate, float* coefficients, bool filter,
                     bool formants, bool gain, double fromPosition, double progress,
                     double fromOctave, double octave);

struct Lowpass {
  // Re-derives g and h for a rate `factor` times higher, keeping the poles in place.
  static void raise(int factor, double k, double& g, double& h);

  // Per-rate coefficients (from Engine::applyLowpassCoefficients).
  float g = 0.0f;         // frequency at the oversampled rate
  float k = 5.0f;         // damping
  float a = 1.0f;         // 1 / (1 + g (g + k))
  float h = 1.0f;         // band path gain
  float kBand = 5.0f;     // k - (h - 1) / g
  float c = 1.0f;         // 1 / (N g)
  float b = 0.0f;         // 1 - 1/N
  float allpassK = 0.0f;  // tan(atan(g0) / N): the one-pole allpasses at the cutoff
};

// Integrator and allpass states per channel; zeroed by reset, a factor switch and a blow-up.
struct FilterStates {
  std::array<float, 2> s1{};
  std::array<float, 2> s2{};
  std::array<float, 2> bandAllpass{};
};

struct Bite {
  float drive = -1.0f;  // the drive the gains were computed for
  float gain = 1.0f;    // input gain, 0 to +24 dB
  float makeup = 1.0f;
  double dcCoefficient = 0.0;  // one-pole DC blocker at 5 Hz of the oversampled rate
  std::array<double, 2> dc{};
};

// The make-up gain for drive i/32, i = 0..32: keeps the RMS of a 0.5-amplitude sine.
std::array<float, 33> driveMakeupTable();

}  // namespace formant::engine
