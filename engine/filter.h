#pragma once
// Drive ("Filter Bite") and the non-linear state-variable filter of the wet path, run at the
// oversampled rate, and the stage coefficients that the modulation pass and the editor's
// response curve share.
//
// The filter, per oversampled sample x (trapezoidal state-variable filter, Simper form):
//   v  = a (g (x - s2) + s1)             band state, a = 1 / (1 + g (g + k))
//   S  = h v,  W = tanh(S) - S           the band path saturates; h >= 1 is the Drive's band gain
//   lp = g v + s2
//   s1 <- 2 (S + W / N) - s1,  s2 <- 2 lp - s2
//   hp = x - k' v - lp + c W             k' = k - (h - 1) / g, c = 1 / (N g)
//   ap = first-order allpass of k v at the cutoff (unit-peak bandpass, phase-matched to the dry;
//        scaled by N g / g0 when oversampled, see bandWeight)
//   y  = wLP lp - wHP hp + wBP ap        the highpass enters negated (in phase with lp - hp)
// With h = 1 and a small signal the lowpass is the bilinear image of 1 / (s^2 + k s + 1) with
// the cutoff prewarped (-3 dB at the cutoff when k = sqrt(2)); hp and k v are its highpass and
// unit-peak bandpass. At 2x and 4x `Lowpass::raise` moves g and h so the linearised filter keeps
// the poles it has at 1x.
//
// Filter Bite, before the filter, per oversampled sample:
//   y = makeup (tanh(G x + 0.2) - tanh(0.2)),  G = 0 to +24 dB by Drive
// then a one-pole DC blocker at 5 Hz takes away the offset the asymmetry leaves, and the bite
// amount crossfades x towards y. The make-up gain keeps a 0.5-amplitude sine at the same RMS.

#include <array>
#include <cmath>
#include <cstddef>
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
  kFormantDamping = 6,  // 1 / Formant Q
  kFormantGain = 7,     // linear, -12 to +12 dB
  kStageCoefficients = 8,
};

inline constexpr std::size_t kModulatedValues = 17;

// Writes the selected groups of the 8 stage coefficients from the 17 modulated target positions
// (0 to 1, in the order of the parameter table's modulation targets). The last four arguments
// carry a vowel glide: the position and octave it comes from, its progress (1 = arrived, no
// glide) and the octave it goes to. Pure; the engine and the editor's curve both call it.
void coefficientsFor(std::array<float, kModulatedValues> const& positions, double sampleRate,
                     std::array<float, kStageCoefficients>& coefficients, bool filter,
                     bool formants, bool gain, double fromPosition, double progress,
                     double fromOctave, double octave);

// The filter's cutoff in Hz for a modulated Cutoff position (20 Hz to 20 kHz, at most 0.45 of
// the sample rate).
double cutoffHz(double position, double sampleRate);

// The smoothed weights of the three filter outputs (Filter Mode sets one to 1).
struct ModeWeights {
  float lowpass = 1.0f;
  float highpass = 0.0f;
  float bandpass = 0.0f;
};

// One channel's filter memory; zeroed by reset, an oversampling switch and a blow-up.
struct FilterChannel {
  float s1 = 0.0f;           // band integrator
  float s2 = 0.0f;           // low integrator
  float bandAllpass = 0.0f;  // the bandpass output's allpass state
};
using FilterStates = std::array<FilterChannel, 2>;

// The filter's coefficients for one oversampling factor.
struct Lowpass {
  // Re-derives g and h for a rate `factor` times higher so that the linearised filter keeps its
  // poles (64-bit throughout).
  static void raise(int factor, double k, double& g, double& h);

  // From the stage coefficients g (base rate), k and drive d, for factor N (1, 2 or 4).
  void set(double g, double k, double drive, int factor);

  // One oversampled sample through the filter; mixes the three outputs by `weights`.
  float step(FilterChannel& state, float x, ModeWeights const& weights) const;

  float g = 0.0f;      // frequency at the oversampled rate
  float k = 5.0f;      // damping
  float a = 1.0f;      // 1 / (1 + g (g + k))
  float h = 1.0f;      // band path gain
  float kBand = 5.0f;  // k - (h - 1) / g: the highpass's band weight
  // The bandpass's weight of v: k at 1x; N g / g0 times that when oversampled, because the
  // raised g and h keep the poles but not the band output's level (v tends to j w / (2 g) at
  // low frequencies, w per sample of the filter's own rate).
  float bandWeight = 5.0f;
  float c = 1.0f;         // 1 / (N g): the highpass's share of the saturation
  float b = 0.0f;         // 1 - 1/N
  float allpassK = 0.0f;  // tan(atan(g at the base rate) / N): the one-pole allpasses at the cutoff
  float allpassWarp = 0.0f;  // allpassK / (allpassK + 1)
};

// First-order allpass at frequency coefficient K (-90 degrees at that frequency), given as
// warp = K / (K + 1) so the per-sample work has no division:
// t = warp (x - s); l = s + t; s <- t + l; out = 2 l - x.
inline float allpassWarp(float K) { return K / (K + 1.0f); }
inline float onePoleAllpass(float x, float& state, float warp) {
  const float t = warp * (x - state);
  const float l = state + t;
  state = t + l;
  return 2.0f * l - x;
}

// The make-up gain for drive i/32, i = 0..32: the RMS of a 0.5-amplitude sine over the AC RMS of
// its bitten version. Entry 0 is about 1.096, entry 32 about 0.369.
std::array<float, 33> driveMakeupTable();

// Filter Bite: gains for the current drive and the DC blockers of both channels.
struct Bite {
  // The DC blocker's coefficient for 5 Hz at sampleRate x factor.
  static double dcCoefficientFor(double sampleRate, int factor);

  // Once per frame: follows the drive (0 to 1); recomputes the gains only when it changed.
  void setDrive(float d, std::array<float, 33> const& makeupTable);

  // One oversampled sample with the smoothed bite amount u (0 passes x and holds the DC state
  // at 0).
  float step(int channel, float x, float amount) {
    if (amount <= 0.0f) {
      dc[channel] = 0.0;
      return x;
    }
    const double y = makeup * (std::tanh(gain * x + kOffset) - kTanhOffset);
    dc[channel] += dcCoefficient * (y - dc[channel]);
    return x + amount * (static_cast<float>(y - dc[channel]) - x);
  }
  void clear() { dc = {}; }

  static constexpr float kOffset = 0.2f;             // makes the curve asymmetric
  static constexpr float kTanhOffset = 0.19737533f;  // tanh(0.2)

  float drive = -1.0f;  // the drive the gains were computed for (-1: none yet)
  float gain = 1.0f;    // 0 to +24 dB
  float makeup = 1.0f;
  double dcCoefficient = 0.0;  // one-pole DC blocker at 5 Hz of the oversampled rate
  std::array<double, 2> dc{};
};

}  // namespace formant::engine
