// Stage coefficients, the per-rate filter coefficients, the filter step and Filter Bite.

#include "engine/filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/engine.h"
#include "engine/formants.h"

namespace formant::engine {

using params::Target;

namespace {

constexpr double kPi = std::numbers::pi;

// tan(atan(x) / n) / x, from x^2: how a frequency coefficient x of one rate shrinks when
// re-warped for a rate n times higher. For n = 2 and 4 without a trigonometric call (these run
// on every frame while an LFO moves the cutoff): with t = atan x and c = sqrt(1 + x^2) = 1 / cos t,
// tan(t / 2) = x / (1 + c) and tan(t / 4) = x / (1 + c + sqrt(2 c (1 + c))), sums of positive
// terms that lose no digits (within 5e-16 of the exact ratio).
[[gnu::always_inline]] inline double rewarpRatio(double xx, int n) {
  const double c = std::sqrt(1.0 + xx);
  if (n == 2) return 1.0 / (1.0 + c);
  if (n == 4) return 1.0 / (1.0 + c + std::sqrt(2.0 * c * (1.0 + c)));
  const double x = std::sqrt(xx);
  return x > 0.0 ? std::tan(std::atan(x) / n) / x : 1.0 / n;
}

// tan(atan(x) / n).
[[gnu::always_inline]] inline double rewarp(double x, int n) {
  if (n == 1) return x;
  if (std::fabs(x) < 1e150) return x * rewarpRatio(x * x, n);
  return std::tan(std::atan(x) / n);
}

}  // namespace

double cutoffHz(double position, double sampleRate) {
  const double f = 20.0 * std::pow(1000.0, position);
  // Written so that a NaN position lands on 20 Hz rather than poisoning the filter.
  return f >= 20.0 ? std::min(f, 0.45 * sampleRate) : 20.0;
}

void coefficientsFor(TargetPositions const& positions, double sampleRate,
                     std::array<float, kStageCoefficients>& coefficients, bool filter,
                     bool formants, bool gain, double fromPosition, double progress,
                     double fromOctave, double octave, CoefficientMemo* memo) {
  CoefficientMemo none;
  CoefficientMemo& m = memo != nullptr ? *memo : none;
  if (m.sampleRate != sampleRate) {
    m = CoefficientMemo{};
    m.sampleRate = sampleRate;
  }
  if (filter) {
    coefficients[kFilterG] = static_cast<float>(
        CoefficientMemo::of(m.cutoff, positions[Target::Cutoff], [&](double position) {
          return std::tan(kPi * cutoffHz(position, sampleRate) / sampleRate);
        }));
    coefficients[kFilterK] = 5.0f - 4.0f * positions[Target::Resonance];
    coefficients[kFilterDrive] = positions[Target::Drive];
  }
  if (formants) {
    formantCoefficients(positions, sampleRate, coefficients, fromPosition, progress, fromOctave,
                        octave, m);
  }
  if (gain) formantGainCoefficient(positions, coefficients, m);
}

namespace {
[[gnu::always_inline]] inline void raiseFor(int factor, double k, double& g, double& h) {
  // The linearised loop's denominator, written in the tan domain as x^2 - q x + p, has
  // p = g^2 / h and q = (1 + g k - h) / h. Its roots are re-warped one by one for the higher
  // rate, giving their sum S and product P; g and h are then solved back from them:
  // g = (P k + sqrt(P^2 k^2 + 4 P (1 + S))) / (2 (1 + S)), h = (1 + g (g + k)) / (1 + S + P).
  // Every step lies on the path from the stage coefficients to the filter of each frame, so
  // the chain of divisions and square roots is kept short.
  const double inverseH = 1.0 / h;
  const double p = g * g * inverseH;
  const double q = (1.0 + g * k - h) * inverseH;
  if (p > 0.0 && q > 0.0 && std::isfinite(q)) {
    const double discriminant = q * q / 4.0 - p;
    double sum = 0.0;
    double product = 0.0;
    if (discriminant >= 0.0) {
      const double root = std::sqrt(discriminant);
      const double r1 = rewarp(q / 2.0 - root, factor);
      const double r2 = rewarp(q / 2.0 + root, factor);
      sum = r1 + r2;
      product = r1 * r2;
    } else {
      // A complex pair keeps its angle; its magnitude sqrt(p) is re-warped.
      const double w = rewarpRatio(p, factor);
      sum = q * w;
      product = p * w * w;
    }
    const double onePlusSum = 1.0 + sum;
    g = (product * k + std::sqrt(product * product * k * k + 4.0 * product * onePlusSum)) /
        (2.0 * onePlusSum);
    h = (1.0 + g * (g + k)) / (onePlusSum + product);
  } else {
    g = rewarp(g, factor);
  }
}
}  // namespace

void Lowpass::raise(int factor, double k, double& g, double& h) { raiseFor(factor, k, g, h); }

namespace {

// Lowpass::set for a factor n, given as a constant where it is 2 or 4 so that the re-warps'
// branches on it fold away.
[[gnu::always_inline]] inline void setLowpass(Lowpass& l, double g0, double kIn, double drive,
                                              int n) {
  double gN = g0;
  // Drive adds band gain up to the whole knob, capped at 0.9 g k so the loop stays stable.
  double hN = 1.0 + std::min(0.9 * g0 * kIn, drive);
  if (n >= 2) raiseFor(n, kIn, gN, hN);
  l.g = static_cast<float>(gN);
  l.k = static_cast<float>(kIn);
  l.a = static_cast<float>(1.0 / (1.0 + gN * (gN + kIn)));
  l.h = static_cast<float>(hN);
  // g is at least tan(pi 20 Hz / rate) once coefficientsFor ran; the guard keeps a never-set
  // engine finite.
  l.kBand = static_cast<float>(gN > 0.0 ? kIn - (hN - 1.0) / gN : kIn);
  l.bandWeight = static_cast<float>(g0 > 0.0 ? kIn * n * gN / g0 : kIn);
  l.c = static_cast<float>(gN > 0.0 ? 1.0 / (n * gN) : 0.0);
  l.b = static_cast<float>(1.0 - 1.0 / n);
  l.allpassK = static_cast<float>(rewarp(g0, n));
  l.allpassWarp = allpassWarp(l.allpassK);
}

}  // namespace

void Lowpass::set(double g0, double kIn, double drive, int factor) {
  const int n = std::max(factor, 1);
  if (n == 4) {
    setLowpass(*this, g0, kIn, drive, 4);
  } else if (n == 2) {
    setLowpass(*this, g0, kIn, drive, 2);
  } else {
    setLowpass(*this, g0, kIn, drive, n);
  }
}

std::array<float, 33> driveMakeupTable() {
  const double offset = Bite::kOffset;
  const double tanhOffset = Bite::kTanhOffset;
  std::array<float, 33> table{};
  for (int i = 0; i <= 32; ++i) {
    const double c = std::pow(10.0, i * 0.03125 * 24.0 / 20.0);
    double sum = 0.0;
    double squares = 0.0;
    for (int n = 0; n < 64; ++n) {
      const double y = std::tanh(0.5 * c * std::sin(2.0 * kPi * n / 64.0) + offset) - tanhOffset;
      sum += y;
      squares += y * y;
    }
    const double mean = sum / 64.0;
    // 0.3535... is the RMS of a sine of amplitude 0.5.
    table[i] = static_cast<float>(0.35355339059327373 / std::sqrt(squares / 64.0 - mean * mean));
  }
  return table;
}

namespace {

template <int W>
[[gnu::always_inline]] inline void biteCurveKernel(const float* x, const float* gain,
                                                   const float* makeup, float* y, int from,
                                                   int to) {
  // The 64-bit tanh on halves of W/2 doubles, each a whole register (two for SSE2, four for
  // AVX2): a wider vector would be split by the compiler, one lane at a time.
  using F = Floats<W>;
  using D = typename Lanes<W>::HalfDoubles;
  using L = typename Lanes<W>::HalfLongs;
  using H = typename Lanes<W>::HalfFloats;
  for (int f = from; f < to; f += W) {
    const F in = load<W>(gain + f) * load<W>(x + f) + Bite::kOffset;
    H low, high;
    std::memcpy(&low, &in, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char*>(&in) + sizeof low, sizeof high);
    const H tLow = __builtin_convertvector(tanh64<D, L>(__builtin_convertvector(low, D)), H);
    const H tHigh = __builtin_convertvector(tanh64<D, L>(__builtin_convertvector(high, D)), H);
    F t;
    std::memcpy(&t, &tLow, sizeof tLow);
    std::memcpy(reinterpret_cast<char*>(&t) + sizeof tLow, &tHigh, sizeof tHigh);
    store<W>(y + f, load<W>(makeup + f) * (t - Bite::kTanhOffset));
  }
}

void biteCurveNarrow(const float* x, const float* gain, const float* makeup, float* y, int from,
                     int to) {
  biteCurveKernel<4>(x, gain, makeup, y, from, to);
}
#if QUENZ_HAS_AVX2
QUENZ_AVX2 void biteCurveWide(const float* x, const float* gain, const float* makeup, float* y,
                              int from, int to) {
  biteCurveKernel<8>(x, gain, makeup, y, from, to);
}
#else
void biteCurveWide(const float* x, const float* gain, const float* makeup, float* y, int from,
                   int to) {
  biteCurveNarrow(x, gain, makeup, y, from, to);
}
#endif

}  // namespace

void biteCurve(const float* x, const float* gain, const float* makeup, float* y, int from, int to,
               InstructionSet set) {
  if (set == InstructionSet::Avx2) {
    biteCurveWide(x, gain, makeup, y, from, to);
  } else {
    biteCurveNarrow(x, gain, makeup, y, from, to);
  }
}

double Bite::dcCoefficientFor(double sampleRate, int factor) {
  return 1.0 - std::exp(-10.0 * kPi / (sampleRate * factor));
}

void Bite::setDrive(float d, std::array<float, 33> const& makeupTable) {
  if (d == drive) return;
  drive = d;
  const float amount = d >= 0.0f ? std::min(d, 1.0f) : 0.0f;  // NaN counts as 0
  gain = static_cast<float>(std::pow(10.0, 24.0 * amount / 20.0));
  const int i = std::min(static_cast<int>(32.0f * amount), 31);
  makeup = makeupTable[i] + (32.0f * amount - i) * (makeupTable[i + 1] - makeupTable[i]);
}

void Engine::applyLowpassCoefficients() {
  lowpass.set(modulation.coefficients[kFilterG], modulation.coefficients[kFilterK],
              modulation.coefficients[kFilterDrive], factor);
}

void Engine::prepareBite() { bite.setDrive(modulation.coefficients[kFilterDrive], driveMakeup); }

}  // namespace formant::engine
