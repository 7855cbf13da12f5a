// Stage coefficients, the per-rate filter coefficients, the filter step and Filter Bite.

#include "engine/filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "engine/engine.h"
#include "engine/formants.h"

#if QUENZ_HAS_AVX2
#include <immintrin.h>
#endif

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
  if (memo != nullptr && memo->sampleRate != sampleRate) {
    *memo = CoefficientMemo{};
    memo->sampleRate = sampleRate;
  }
  if (filter) {
    coefficients[kFilterG] = static_cast<float>(CoefficientMemo::of(
        memo ? &memo->cutoff : nullptr, positions[Target::Cutoff], [&](double position) {
          return std::tan(kPi * cutoffHz(position, sampleRate) / sampleRate);
        }));
    coefficients[kFilterK] = 5.0f - 4.0f * positions[Target::Resonance];
    coefficients[kFilterDrive] = positions[Target::Drive];
  }
  if (formants) {
    formantCoefficients(positions, sampleRate, coefficients, fromPosition, progress, fromOctave,
                        octave, memo);
  }
  if (gain) formantGainCoefficient(positions, coefficients, memo);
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

namespace {

// setLowpass on the lanes of D (doubles) with I (their 64-bit integers), for a factor N of 2
// or 4 given at compile time: both sides of each branch computed, each lane taking the side
// setLowpass takes. The inputs are finite and far below 1e150, so rewarp never needs its
// tangent (the caller sees to that).
typedef double Doubles2 __attribute__((vector_size(16)));
typedef int64_t Longs2 __attribute__((vector_size(16)));
typedef double Doubles4 __attribute__((vector_size(32)));
typedef int64_t Longs4 __attribute__((vector_size(32)));

// The correctly rounded square root of each lane, as std::sqrt gives it.
[[gnu::always_inline]] inline Doubles2 squareRoot(Doubles2 x) {
#if QUENZ_X86_64
  return reinterpret_cast<Doubles2>(_mm_sqrt_pd(reinterpret_cast<__m128d>(x)));
#else
  return Doubles2{std::sqrt(x[0]), std::sqrt(x[1])};
#endif
}
[[gnu::always_inline]] inline Doubles4 squareRoot(Doubles4 x) {
  const Doubles2 low = squareRoot(Doubles2{x[0], x[1]});
  const Doubles2 high = squareRoot(Doubles2{x[2], x[3]});
  return Doubles4{low[0], low[1], high[0], high[1]};
}

template <class D, class I>
[[gnu::always_inline]] inline D pick(I mask, D yes, D no) {
  return std::bit_cast<D>((mask & std::bit_cast<I>(yes)) | (~mask & std::bit_cast<I>(no)));
}

template <class D, class I, int N>
[[gnu::always_inline]] inline void setLowpassLanes(const LowpassInput* in, Lowpass* out) {
  constexpr int kLanes = sizeof(D) / sizeof(double);
  D g0, kIn, drive;
  for (int i = 0; i < kLanes; ++i) {
    g0[i] = in[i].g;
    kIn[i] = in[i].k;
    drive[i] = in[i].drive;
  }
  const auto ratio = [](D xx) __attribute__((always_inline)) {
    const D c = squareRoot(1.0 + xx);
    if constexpr (N == 2) {
      return 1.0 / (1.0 + c);
    } else {
      return 1.0 / (1.0 + c + squareRoot(2.0 * c * (1.0 + c)));
    }
  };
  const auto rewarpLanes = [&](D x) __attribute__((always_inline)) { return x * ratio(x * x); };
  const D capped = 0.9 * g0 * kIn;
  D h = 1.0 + pick<D, I>(drive < capped, drive, capped);
  D g = g0;
  {
    const D inverseH = 1.0 / h;
    const D p = g * g * inverseH;
    const D q = (1.0 + g * kIn - h) * inverseH;
    const I rising = (p > 0.0) & (q > 0.0) & (q - q == 0.0);
    const D discriminant = q * q / 4.0 - p;
    const D root = squareRoot(discriminant);
    const D r1 = rewarpLanes(q / 2.0 - root);
    const D r2 = rewarpLanes(q / 2.0 + root);
    const D w = ratio(p);
    const I real = discriminant >= 0.0;
    const D sum = pick<D, I>(real, r1 + r2, q * w);
    const D product = pick<D, I>(real, r1 * r2, p * w * w);
    const D onePlusSum = 1.0 + sum;
    const D gRaised =
        (product * kIn + squareRoot(product * product * kIn * kIn + 4.0 * product * onePlusSum)) /
        (2.0 * onePlusSum);
    const D hRaised = (1.0 + gRaised * (gRaised + kIn)) / (onePlusSum + product);
    g = pick<D, I>(rising, gRaised, rewarpLanes(g));
    h = pick<D, I>(rising, hRaised, h);
  }
  const D zero{};
  const D a = 1.0 / (1.0 + g * (g + kIn));
  const D kBand = pick<D, I>(g > 0.0, kIn - (h - 1.0) / g, kIn);
  const D bandWeight = pick<D, I>(g0 > 0.0, kIn * N * g / g0, kIn);
  const D c = pick<D, I>(g > 0.0, 1.0 / (N * g), zero);
  const D allpassK = rewarpLanes(g0);
  for (int i = 0; i < kLanes; ++i) {
    Lowpass& l = out[i];
    l.g = static_cast<float>(g[i]);
    l.k = static_cast<float>(kIn[i]);
    l.a = static_cast<float>(a[i]);
    l.h = static_cast<float>(h[i]);
    l.kBand = static_cast<float>(kBand[i]);
    l.bandWeight = static_cast<float>(bandWeight[i]);
    l.c = static_cast<float>(c[i]);
    l.b = static_cast<float>(1.0 - 1.0 / N);
    l.allpassK = static_cast<float>(allpassK[i]);
    l.allpassWarp = allpassWarp(l.allpassK);
  }
}

// Lanes the vector form can take: a factor of 2 or 4 and plain numbers.
bool lanesFit(const LowpassInput& in) {
  const auto plain = [](float x) { return std::fabs(x) < 1e30f; };
  return (in.factor == 2 || in.factor == 4) && plain(in.g) && plain(in.k) && plain(in.drive);
}

void setNarrow(const LowpassInput* in, Lowpass* out, int factor) {
  if (factor == 4) {
    setLowpassLanes<Doubles2, Longs2, 4>(in, out);
  } else {
    setLowpassLanes<Doubles2, Longs2, 2>(in, out);
  }
}
#if QUENZ_HAS_AVX2
QUENZ_AVX2 void setWide(const LowpassInput* in, Lowpass* out, int factor) {
  if (factor == 4) {
    setLowpassLanes<Doubles4, Longs4, 4>(in, out);
  } else {
    setLowpassLanes<Doubles4, Longs4, 2>(in, out);
  }
}
#else
void setWide(const LowpassInput* in, Lowpass* out, int factor) {
  setNarrow(in, out, factor);
  setNarrow(in + 2, out + 2, factor);
}
#endif

}  // namespace

void setLowpasses(const LowpassInput* in, Lowpass* out, int count, InstructionSet set) {
  const int lanes = set == InstructionSet::Avx2 ? 4 : 2;
  int i = 0;
  while (i < count) {
    bool together = i + lanes <= count;
    for (int j = i; j < i + lanes && together; ++j) {
      together = lanesFit(in[j]) && in[j].factor == in[i].factor;
    }
    if (!together) {
      out[i].set(in[i].g, in[i].k, in[i].drive, in[i].factor);
      ++i;
      continue;
    }
    if (lanes == 4) {
      setWide(in + i, out + i, in[i].factor);
    } else {
      setNarrow(in + i, out + i, in[i].factor);
    }
    i += lanes;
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

// The curve of W lanes.
template <int W>
[[gnu::always_inline]] inline Floats<W> biteCurveLanes(Floats<W> x, Floats<W> gain,
                                                       Floats<W> makeup) {
  // The 64-bit tanh on halves of W/2 doubles, each a whole register (two for SSE2, four for
  // AVX2): a wider vector would be split by the compiler, one lane at a time.
  using F = Floats<W>;
  using D = typename Lanes<W>::HalfDoubles;
  using L = typename Lanes<W>::HalfLongs;
  using H = typename Lanes<W>::HalfFloats;
  const F in = gain * x + Bite::kOffset;
  H low, high;
  std::memcpy(&low, &in, sizeof low);
  std::memcpy(&high, reinterpret_cast<const char*>(&in) + sizeof low, sizeof high);
  const H tLow = __builtin_convertvector(tanh64<D, L>(__builtin_convertvector(low, D)), H);
  const H tHigh = __builtin_convertvector(tanh64<D, L>(__builtin_convertvector(high, D)), H);
  F t;
  std::memcpy(&t, &tLow, sizeof tLow);
  std::memcpy(reinterpret_cast<char*>(&t) + sizeof tLow, &tHigh, sizeof tHigh);
  return makeup * (t - Bite::kTanhOffset);
}

template <int W>
[[gnu::always_inline]] inline void biteCurveKernel(const float* x, const float* gain,
                                                   const float* makeup, float* y, int from,
                                                   int to) {
  for (int f = from; f < to; f += W) {
    store<W>(y + f, biteCurveLanes<W>(load<W>(x + f), load<W>(gain + f), load<W>(makeup + f)));
  }
}

// Frame f of Count streams from `first` on, in the lanes of one vector built in registers (a
// vector loaded over the scalar stores just made would wait for them to reach the cache), the
// lanes past Count 0.
template <int W, int Count>
[[gnu::always_inline]] inline void biteCurveFrameKernel(const float* const* in, float* const* out,
                                                        float gain, float makeup, int f) {
  static_assert(Count <= W);
  const Floats<W> x = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return Floats<W>{(static_cast<int>(I) < Count ? in[I][f] : 0.0f)...};
  }
  (std::make_index_sequence<W>{});
  const Floats<W> y = biteCurveLanes<W>(x, splat<W>(gain), splat<W>(makeup));
  [&]<std::size_t... I>(std::index_sequence<I...>) { ((out[I][f] = y[I]), ...); }
  (std::make_index_sequence<Count>{});
}

// Eight streams in two vectors of four.
[[gnu::always_inline]] inline void biteCurveFrameNarrow8(const float* const* in, float* const* out,
                                                         float gain, float makeup, int f) {
  biteCurveFrameKernel<4, 4>(in, out, gain, makeup, f);
  biteCurveFrameKernel<4, 4>(in + 4, out + 4, gain, makeup, f);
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
QUENZ_AVX2 void biteCurveFrameWide(const float* const* in, float* const* out, float gain,
                                   float makeup, int f) {
  biteCurveFrameKernel<8, 8>(in, out, gain, makeup, f);
}
#else
void biteCurveWide(const float* x, const float* gain, const float* makeup, float* y, int from,
                   int to) {
  biteCurveNarrow(x, gain, makeup, y, from, to);
}
void biteCurveFrameWide(const float* const* in, float* const* out, float gain, float makeup,
                        int f) {
  biteCurveFrameNarrow8(in, out, gain, makeup, f);
}
#endif

}  // namespace

template <int Count>
void biteCurveOfFrame(const float* const* in, float* const* out, float gain, float makeup, int f,
                      InstructionSet set) {
  if constexpr (Count <= 4) {
    biteCurveFrameKernel<4, Count>(in, out, gain, makeup, f);
  } else {
    if (set == InstructionSet::Avx2) {
      biteCurveFrameWide(in, out, gain, makeup, f);
    } else {
      biteCurveFrameNarrow8(in, out, gain, makeup, f);
    }
  }
}
template void biteCurveOfFrame<2>(const float* const*, float* const*, float, float, int,
                                  InstructionSet);
template void biteCurveOfFrame<4>(const float* const*, float* const*, float, float, int,
                                  InstructionSet);
template void biteCurveOfFrame<8>(const float* const*, float* const*, float, float, int,
                                  InstructionSet);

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
  const LowpassInput input{modulation.state.coefficients[kFilterG],
                           modulation.state.coefficients[kFilterK],
                           modulation.state.coefficients[kFilterDrive], oversampling.factor};
  if (recording_) {
    // The control pass: worked out with the block's others (resolveLowpasses).
    pendingLowpass_ = input;
    lowpassPending_ = true;
    return;
  }
  filter.lowpass.set(input.g, input.k, input.drive, input.factor);
}

void Engine::setBiteDrive() {
  filter.bite.setDrive(modulation.state.coefficients[kFilterDrive], filter.driveMakeup);
}

}  // namespace formant::engine
