#pragma once
// Measures a linear system's complex response at one frequency: feed cos(w n), let it settle,
// then fit y[n + delay] = Re(H e^(j w n)) by least squares over whole-ish periods. Exact for a
// pure sinusoid whatever the window, so no leakage to worry about.

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace formant::testing {

// Fits H to output[start + delay ...] for input cos(w n), n from `start` for `count` frames.
inline std::complex<double> fitResponse(const std::vector<double>& output, double w, size_t start,
                                        size_t count, size_t delay) {
  double cc = 0.0, ss = 0.0, cs = 0.0, yc = 0.0, ys = 0.0;
  for (size_t n = start; n < start + count; ++n) {
    const double c = std::cos(w * static_cast<double>(n));
    const double s = -std::sin(w * static_cast<double>(n));
    const double y = output[n + delay];
    cc += c * c;
    ss += s * s;
    cs += c * s;
    yc += y * c;
    ys += y * s;
  }
  const double det = cc * ss - cs * cs;
  return {(yc * ss - ys * cs) / det, (ys * cc - yc * cs) / det};
}

inline double db(std::complex<double> h) { return 20.0 * std::log10(std::abs(h)); }

// Phase difference in degrees, wrapped to (-180, 180].
inline double degreesBetween(std::complex<double> a, std::complex<double> b) {
  return std::arg(a / b) * 180.0 / std::numbers::pi;
}

// n frequencies spaced logarithmically from `low` to `high` Hz.
inline std::vector<double> logFrequencies(double low, double high, int n) {
  std::vector<double> f(n);
  for (int i = 0; i < n; ++i) f[i] = low * std::pow(high / low, i / (n - 1.0));
  return f;
}

}  // namespace formant::testing
