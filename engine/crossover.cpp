// The Sub crossover.

#include "engine/crossover.h"

namespace formant::engine {

// FIXME: the split passes everything to the high band until the crossover lands.
void Crossover::prepare(double) { clear(); }

void Crossover::clear() { states = {}; }

void Crossover::split(int, double x, double& low, double& high) {
  low = 0.0;
  high = x;
}

double Crossover::highCut(int, double y) { return y; }

std::array<double, 4> Crossover::responses(double, double) { return {0.0, 0.0, 1.0, 0.0}; }

}  // namespace formant::engine
