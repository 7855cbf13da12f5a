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
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/params.h"
#include "engine/simd.h"
#include "engine/stereo.h"
#include "engine/tanh.h"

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

// The modulated position (0 to 1) of every modulation target, subscripted by params::Target.
using TargetPositions = std::array<float, params::kTargetCount>;

// The last arguments and results of the transcendental functions in coefficientsFor, so that a
// modulation pass in which one knob moves recomputes only what depends on it. A result is taken
// again only for an argument with the same bits, so it is the very value the function would give.
struct CoefficientMemo {
  struct Entry {
    uint64_t argument = 0;  // the bits of the argument
    double result = 0.0;
    bool valid = false;
  };
  // f(x) from the entry when x has its bits, else computed and kept; without an entry (no
  // memo) just f(x).
  template <class F>
  static double of(Entry* entry, double x, F f) {
    if (entry == nullptr) return f(x);
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    if (!entry->valid || entry->argument != bits) *entry = {bits, f(x), true};
    return entry->result;
  }

  double sampleRate = 0.0;                // the entries below belong to this rate
  Entry cutoff;                           // the Cutoff position: coefficient 0
  Entry shift;                            // the Formant Shift position: its factor
  Entry octave;                           // the octave: 2^octave
  std::array<Entry, 3> vowel, fromVowel;  // a vowel position: each formant's ratio
  std::array<Entry, 3> formant;           // a formant's frequency: its coefficient
  Entry gain;                             // the Formant Gain position: coefficient 7
};

// Writes the selected groups of the 8 stage coefficients from the modulated target positions. The
// last four arguments carry a vowel glide: the position and octave it comes from, its progress (1 =
// arrived, no glide) and the octave it goes to. Pure; the engine and the editor's curve both call
// it. With a memo (the engine's), functions whose arguments did not change are not evaluated again.
void coefficientsFor(TargetPositions const& positions, double sampleRate,
                     std::array<float, kStageCoefficients>& coefficients, bool filter,
                     bool formants, bool gain, double fromPosition, double progress,
                     double fromOctave, double octave, CoefficientMemo* memo = nullptr);

// The filter's cutoff in Hz for a modulated Cutoff position (20 Hz to 20 kHz, at most 0.45 of
// the sample rate).
double cutoffHz(double position, double sampleRate);

// The smoothed weights of the three filter outputs (Filter Mode sets one to 1).
struct ModeWeights {
  float lowpass = 1.0f;
  float highpass = 0.0f;
  float bandpass = 0.0f;
};

// One channel's filter memory (T = float), or both channels' (T = Stereo); zeroed by reset, an
// oversampling switch and a blow-up.
template <class T>
struct FilterMemory {
  T s1{};           // band integrator
  T s2{};           // low integrator
  T bandAllpass{};  // the bandpass output's allpass state
};
using FilterChannel = FilterMemory<float>;
using FilterStates = std::array<FilterChannel, 2>;

// The filter's coefficients for one oversampling factor.
struct Lowpass {
  // Re-derives g and h for a rate `factor` times higher so that the linearised filter keeps its
  // poles (64-bit throughout).
  static void raise(int factor, double k, double& g, double& h);

  // From the stage coefficients g (base rate), k and drive d, for factor N (1, 2 or 4).
  void set(double g, double k, double drive, int factor);

  // One oversampled sample through the filter; mixes the three outputs by `weights`. The
  // Stereo form runs both channels with exactly the float operations of the scalar one.
  template <class T>
  T step(FilterMemory<T>& state, T x, ModeWeights const& weights) const;
  // The same with fastTanh (as accurate as tanhOf, a shorter chain), the series in Estrin's
  // scheme and the band state's update summed in another order, so that the next sample waits
  // for fewer operations; it differs from step by rounding (see the engine's reference test).
  template <class T>
  T stepFast(FilterMemory<T>& state, T x, ModeWeights const& weights) const;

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

// What Lowpass::set takes: the stage coefficients g, k and drive, and the factor.
struct LowpassInput {
  float g = 0.0f, k = 5.0f, drive = 0.0f;
  int factor = 1;
};
// out[i].set(in[i]) for i < count, several at once where their factor is the same (2 lanes
// with SSE2, 4 with AVX2), each lane with exactly the operations of Lowpass::set.
void setLowpasses(const LowpassInput* in, Lowpass* out, int count, InstructionSet set);

// First-order allpass at frequency coefficient K (-90 degrees at that frequency), given as
// warp = K / (K + 1) so the per-sample work has no division:
// t = warp (x - s); l = s + t; s <- t + l; out = 2 l - x.
inline float allpassWarp(float K) { return K / (K + 1.0f); }
template <class T, class W>
[[gnu::always_inline]] inline T onePoleAllpass(T x, T& state, W warp) {
  const T t = warp * (x - state);
  const T l = state + t;
  state = t + l;
  return 2.0f * l - x;
}

// The filter's work on one sample, with its coefficients C (a Lowpass, or a StereoLowpass with
// each in both lanes) and weights M (ModeWeights or StereoWeights): Lowpass::step, or with Fast
// Lowpass::stepFast.
template <bool Fast, class T, class C, class M>
[[gnu::always_inline]] inline T lowpassStep(const C& c, FilterMemory<T>& state, T x,
                                            const M& weights) {
  const T v = c.a * (c.g * (x - state.s2) + state.s1);
  const T S = c.h * v;
  // tanh(S) - S; below |S| = 0.25 from its series, because the difference loses most of its
  // digits near 0. (A Stereo needs the tanh when either lane is above and picks per lane.)
  // (Constants as whole vectors: loaded as they stand rather than spread at every use.)
  const auto k = [](float constant) __attribute__((always_inline)) { return T{} + constant; };
  const T S2 = S * S;
  T series;
  if constexpr (Fast) {
    // Estrin's scheme: two short chains instead of one long one.
    const T S4 = S2 * S2;
    series = (S * S2) * ((S2 * k(0.13333334f) - k(0.33333334f)) +
                         S4 * (S2 * k(0.021869488f) - k(0.053968254f)));
  } else {
    series =
        S * S2 *
        (S2 * (S2 * (S2 * k(0.021869488f) - k(0.053968254f)) + k(0.13333334f)) - k(0.33333334f));
  }
  T W = series;
  if constexpr (std::is_same_v<T, float>) {
    if (!(std::fabs(S) < 0.25f)) W = (Fast ? fastTanh(S) : tanhOf(S)) - S;
  } else {
    const auto small = absOf(S) < 0.25f;
    if (!(small[0] && small[1])) W = select(small, series, (Fast ? fastTanh(S) : tanhOf(S)) - S);
  }
  const T lp = c.g * v + state.s2;
  // The saturation acts on the band state, spread over the N sub-steps of one base sample.
  // tanh(S) + b (S - tanh(S)) = S + W / N, written with the precise W. Doubling is exact, so
  // 2S + (2 (1 - b)) W rounds exactly as 2 (S + (1 - b) W), one step shorter. (Fast: summed as
  // (2S - s1) + 2 (1 - b) W, whose first part does not wait for W.)
  if constexpr (Fast) {
    state.s1 = (2.0f * S - state.s1) + (2.0f * (1.0f - c.b)) * W;
  } else {
    state.s1 = (2.0f * S + (2.0f * (1.0f - c.b)) * W) - state.s1;
  }
  state.s2 = 2.0f * lp - state.s2;
  const T hp = x - c.kBand * v - lp + c.c * W;
  const T ap = onePoleAllpass(c.bandWeight * v, state.bandAllpass, c.allpassWarp);
  return weights.lowpass * lp - weights.highpass * hp + weights.bandpass * ap;
}

template <class T>
[[gnu::always_inline]] inline T Lowpass::step(FilterMemory<T>& state, T x,
                                              ModeWeights const& weights) const {
  return lowpassStep<false>(*this, state, x, weights);
}

template <class T>
[[gnu::always_inline]] inline T Lowpass::stepFast(FilterMemory<T>& state, T x,
                                                  ModeWeights const& weights) const {
  return lowpassStep<true>(*this, state, x, weights);
}

// A Lowpass's coefficients and the mode weights with each value in both lanes, so that the
// stereo loop multiplies without spreading a float over the lanes at every use.
struct StereoLowpass {
  StereoLowpass() = default;
  explicit StereoLowpass(const Lowpass& l)
      : g{l.g, l.g},
        a{l.a, l.a},
        h{l.h, l.h},
        kBand{l.kBand, l.kBand},
        bandWeight{l.bandWeight, l.bandWeight},
        c{l.c, l.c},
        b{l.b, l.b},
        allpassWarp{l.allpassWarp, l.allpassWarp} {}
  Stereo g{}, a{}, h{}, kBand{}, bandWeight{}, c{}, b{}, allpassWarp{};
};
struct StereoWeights {
  explicit StereoWeights(const ModeWeights& w)
      : lowpass{w.lowpass, w.lowpass},
        highpass{w.highpass, w.highpass},
        bandpass{w.bandpass, w.bandpass} {}
  Stereo lowpass, highpass, bandpass;
};

// The make-up gain for drive i/32, i = 0..32: the RMS of a 0.5-amplitude sine over the AC RMS of
// its bitten version. Entry 0 is about 1.096, entry 32 about 0.369.
std::array<float, 33> driveMakeupTable();

// The bite curve, makeup (tanh(gain x + 0.2) - tanh(0.2)), of frames [from, to): y[f] from x[f],
// gain[f] and makeup[f], several frames at once (the arrays reach 8 floats past `to`), with the
// same operations as Bite::curve.
void biteCurve(const float* x, const float* gain, const float* makeup, float* y, int from, int to,
               InstructionSet set);
// The same for frame f of Count streams (2, 4 or 8), in[i][f] to out[i][f], for a call of a frame
// or two: the frame's samples of every stream in the lanes of one vector, rather than each
// stream's in its own with the lanes of the frames after it computed and left. Every lane does
// the same operations either way.
template <int Count>
void biteCurveOfFrame(const float* const* in, float* const* out, float gain, float makeup, int f,
                      InstructionSet set);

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
    const float y = curve(x);
    return follow(x, y, dc[channel], amount);
  }
  // The `count` oversampled samples of both channels at once, with the same float and 64-bit
  // operations as step: the curve of every sample first (they do not depend on each other),
  // then the DC blockers in order.
  void stepStereo(Stereo* samples, int count, float amount) {
    if (amount <= 0.0f) {
      dc = {};
      return;
    }
    Stereo y[4];
    for (int i = 0; i < count; ++i) y[i] = curve(samples[i]);
    Stereo64 state{dc[0], dc[1]};
    for (int i = 0; i < count; ++i) samples[i] = follow(samples[i], y[i], state, amount);
    dc = {state[0], state[1]};
  }
  void clear() { dc = {}; }

  template <class T>
  [[gnu::always_inline]] T curve(T x) const {
    return makeup * (tanhOf(gain * x + kOffset) - kTanhOffset);
  }
  // The DC blocker (64-bit) and the crossfade by the bite amount.
  template <class T, class Wide>
  [[gnu::always_inline]] T follow(T x, T y, Wide& state, float amount) const {
    const Wide wide = widen(y);
    state += dcCoefficient * (wide - state);
    return x + amount * (narrow(wide - state) - x);
  }

  static constexpr float kOffset = 0.2f;             // makes the curve asymmetric
  static constexpr float kTanhOffset = 0.19737533f;  // tanh(0.2)

  float drive = -1.0f;  // the drive the gains were computed for (-1: none yet)
  float gain = 1.0f;    // 0 to +24 dB
  float makeup = 1.0f;
  double dcCoefficient = 0.0;  // one-pole DC blocker at 5 Hz of the oversampled rate
  std::array<double, 2> dc{};
};

}  // namespace formant::engine
