// The formant band-passes and their coefficient groups.

#include "engine/formants.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/engine.h"

namespace formant::engine {

using params::Target;

namespace {

// Turns modulated knob positions into stage coefficients 3 to 7, then into the normalisers the
// band-passes run with. Each formant's frequency is its knob's base times a vowel ratio, clamped
// to the knob's range, then shifted and warped by tan. Normalisers derive from coefficients 3 to
// 6, so those must be written first.
constexpr double kPi = std::numbers::pi;

}  // namespace

double vowelRatio(int formant, double position) {
  const double v = position >= 0.0 ? std::min(position, 1.0) : 0.0;  // NaN counts as A
  // The cap keeps row i + 1 inside the table: position 1 gives i = 3 and f = 1, exactly U.
  // Position 0.125 gives i = 0 and f = 0.5, halfway from A to E in log frequency, so F1's ratio is
  // sqrt(530 / 730), about 0.85.
  const int i = std::min(static_cast<int>(4.0 * v), 3);
  const double f = 4.0 * v - i;
  const double a = kVowelHz[0][formant];
  const double from = std::log(kVowelHz[i][formant] / a);
  const double to = std::log(kVowelHz[i + 1][formant] / a);
  return std::exp((1.0 - f) * from + f * to);
}

void formantCoefficients(TargetPositions const& positions, double sampleRate,
                         std::array<float, kStageCoefficients>& coefficients, double fromPosition,
                         double progress, double fromOctave, double octave, CoefficientMemo* memo) {
  // Formant Shift: -12 to +12 semitones over the knob.
  const double shiftFactor = CoefficientMemo::of(
      memo ? &memo->shift : nullptr, positions[Target::FormantShift], [](double shift) {
        return shift < 0.0 ? 0.5 : std::exp2((24.0 * std::min(shift, 1.0) - 12.0) / 12.0);
      });
  const bool gliding = progress < 1.0;
  // Linear in octaves, hence geometric in frequency: halfway from 0 to 1 gives a factor of 2^0.5,
  // about 1.41.
  const double o = gliding ? fromOctave * (1.0 - progress) + octave * progress : octave;
  const double octaveFactor =
      CoefficientMemo::of(memo ? &memo->octave : nullptr, o, [](double x) { return std::exp2(x); });
  const double vowel = positions[Target::Vowel];
  for (int j = 0; j < 3; ++j) {
    const double low = kFormantLowHz[j];
    const double high = kFormantHighHz[j];
    const double base = low + positions[Target::Formant1 + j] * (high - low);
    const auto ratioAt = [j](double position) { return vowelRatio(j, position); };
    double ratio = CoefficientMemo::of(memo ? &memo->vowel[j] : nullptr, vowel, ratioAt);
    if (gliding) {
      // Blending logarithms makes the glide geometric too. The two ends have separate memo
      // entries, so neither evicts the other.
      ratio = std::exp(progress * std::log(ratio) +
                       (1.0 - progress) *
                           std::log(CoefficientMemo::of(memo ? &memo->fromVowel[j] : nullptr,
                                                        fromPosition, ratioAt)));
    }
    // The knob's range bounds the vowel's movement; shift and octave may then leave it.
    const double hz = std::clamp(base * ratio, low, high) * shiftFactor * octaveFactor;
    // The memo compares only hz, though the result also depends on sampleRate, so an entry holds
    // for one rate only.
    coefficients[kFormantG1 + j] = static_cast<float>(
        CoefficientMemo::of(memo ? &memo->formant[j] : nullptr, hz, [sampleRate](double f) {
          // The 0.45 cap keeps the angle below pi / 2, where tan diverges; the largest g is about
          // 6.3.
          return std::tan(kPi * std::min(f, 0.45 * sampleRate) / sampleRate);
        }));
  }
  // Formant Q 1 to 30 over the knob; the damping is its inverse.
  coefficients[kFormantDamping] =
      static_cast<float>(1.0 / (1.0 + 29.0 * positions[Target::FormantQ]));
}

// Position 0.5 gives 0 dB, a gain of 1; 0.75 gives +6 dB, about 2.
void formantGainCoefficient(TargetPositions const& positions,
                            std::array<float, kStageCoefficients>& coefficients,
                            CoefficientMemo* memo) {
  // -12 to +12 dB over the knob.
  coefficients[kFormantGain] = static_cast<float>(CoefficientMemo::of(
      memo ? &memo->gain : nullptr, positions[Target::FormantGain],
      [](double position) { return std::pow(10.0, (24.0 * position - 12.0) / 20.0); }));
}

// Undoes the tan warp, so a formant that hit the cap reads back as 0.45 of the rate.
double formantHz(float g, double sampleRate) { return sampleRate * std::atan(g) / kPi; }

void FormantBank::update(std::array<float, kStageCoefficients> const& coefficients) {
  // The three at once (one division for all), each lane as 1 / (1 + g (g + kF)).
  const Floats<4> g{coefficients[kFormantG1], coefficients[kFormantG2], coefficients[kFormantG3],
                    0.0f};
  // The unused fourth lane has g = 0 and divides by 1.
  const Floats<4> a = 1.0f / (1.0f + g * (g + coefficients[kFormantDamping]));
  normaliser = {a[0], a[1], a[2]};
}

void Engine::updateFormantNormalisers() { filter.formants.update(modulation.state.coefficients); }

}  // namespace formant::engine
