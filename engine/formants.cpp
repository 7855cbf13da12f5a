// The formant band-passes and their coefficient groups.

#include "engine/engine.h"

namespace formant::engine {

// FIXME: neutral coefficients until the formant stage lands.
void formantCoefficients(const float*, double, float* coefficients, double, double, double,
                         double) {
  coefficients[kFormantG1] = 0.0f;
  coefficients[kFormantG2] = 0.0f;
  coefficients[kFormantG3] = 0.0f;
  coefficients[kFormantDamping] = 1.0f;
}

void formantGainCoefficient(const float*, float* coefficients) {
  coefficients[kFormantGain] = 1.0f;
}

void Engine::updateFormantNormalisers() {}

// FIXME: pass-through until the formant stage lands.
float Engine::formantSample(int, float x) { return x; }

}  // namespace formant::engine
