#pragma once
// The frequency response of the whole effect for the editor's curve: the filter in its mode,
// Filter Bypass, the three formants with Formant Mix and Formant Gain, the phase-matched dry
// path with Mix, and the Sub crossover, from the same stage coefficients the engine runs on.
// It leaves out what is not linear: the saturation, Filter Bite, the Repeat, the limiter and the
// output level. At small signal and 1x the engine's measured transfer function, its latency
// taken off, equals this.
//
// Pure; called on the editor's thread.

#include <array>
#include <complex>

#include "engine/filter.h"

namespace formant::engine {

// The complex response at `frequency` (Hz) for:
//   coefficients  the 8 stage coefficients (coefficientsFor)
//   formantMix    the modulated Formant Mix, 0 when Formant Bypass is on
//   mix           Mix, 0 to 1
//   filterMode    the rounded Filter Mode: 0 LP, 1 HP, 2 BP (anything else counts as LP)
//   filterBypass  and sub: 1 or 0 by their switches (amounts in between blend as the engine does)
std::complex<double> response(std::array<float, kStageCoefficients> const& coefficients,
                              float formantMix, float mix, double frequency, double sampleRate,
                              int filterMode, double filterBypass, double sub);

}  // namespace formant::engine
