#include "editor/spectrum.h"

#include <cmath>
#include <numbers>

namespace editor {

Spectrum::Spectrum()
    : window(kSize), twiddles(kSize / 2), power(kBins, 0.0f), work(kSize) {
  // Double precision for the tables: the sum of 4096 window values and the twiddles' angles would
  // otherwise carry single-precision error into every band level.
  double sum = 0;
  for (int n = 0; n < kSize; ++n) {
    const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / kSize);
    window[size_t(n)] = float(w);
    sum += w;
  }
  scale = float(sum / 2);
  for (int k = 0; k < kSize / 2; ++k) {
    const double angle = -2 * std::numbers::pi * k / kSize;
    twiddles[size_t(k)] = {float(std::cos(angle)), float(std::sin(angle))};
  }
}

}  // namespace editor
