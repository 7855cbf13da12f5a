#include "engine/oversampler.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace formant::engine {

namespace {

// Modified Bessel function of the first kind, order 0, as its power series (64 terms).
double besselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int m = 1; m < 64; ++m) {
    term *= (x / 2.0) / m;
    sum += term * term;
  }
  return sum;
}

// The dot product of the taps with the newest `Taps` history samples, as partial sums in 4-float
// vectors (GCC and Clang vector extensions: SSE or NEON), so the compiler needs no fast-math to
// vectorise it and the result is the same on every run. The first `Fresh` samples were pushed
// during this frame and are read one by one: a vector load over a just-stored float would stall
// on store forwarding.
using Float4 = float __attribute__((vector_size(16)));

template <std::size_t Fresh, std::size_t Taps>
[[gnu::always_inline]] inline float weighted(const std::array<float, Taps>& taps,
                                             const float* history) {
  float head = 0.0f;
  for (std::size_t i = 0; i < Fresh; ++i) head += taps[i] * history[i];
  constexpr std::size_t kEnd = Fresh + (Taps - Fresh) / 4 * 4;
  Float4 acc[2] = {{0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}};
#pragma GCC unroll 8
  for (std::size_t i = Fresh; i < kEnd; i += 4) {
    Float4 t, x;
    std::memcpy(&t, taps.data() + i, sizeof t);
    std::memcpy(&x, history + i, sizeof x);
    acc[((i - Fresh) / 4) % 2] += t * x;
  }
  const Float4 both = acc[0] + acc[1];
  float sum = (both[0] + both[1]) + (both[2] + both[3]);
  if constexpr (kEnd < Taps) {
    for (std::size_t i = kEnd; i < Taps; ++i) sum += taps[i] * history[i];
  }
  return head + sum;
}

template <int Used, int N>
std::array<float, Used> sideTaps(double attenuationDb) {
  const auto taps = halfbandTaps<N>(attenuationDb);
  std::array<float, Used> side{};
  for (int i = 0; i < Used; ++i) side[i] = static_cast<float>(taps[2 * i]);
  return side;
}

}  // namespace

template <int N>
std::array<double, N> halfbandTaps(double attenuationDb) {
  static_assert(N % 4 == 3, "a half-band filter has 4m + 3 taps");
  constexpr int M = (N - 1) / 2;
  const double beta = 0.1102 * (attenuationDb - 8.7);
  const double i0Beta = besselI0(beta);
  std::array<double, N> taps{};
  double oddSum = 0.0;
  for (int i = 0; i < N; ++i) {
    const int e = i - M;
    if (e % 2 == 0) continue;
    const double r = static_cast<double>(e) / M;
    const double w = besselI0(beta * std::sqrt(1.0 - r * r)) / i0Beta;
    taps[i] = std::sin(std::numbers::pi * e / 2.0) / (std::numbers::pi * e) * w;
    oddSum += taps[i];
  }
  for (int i = 0; i < N; ++i) {
    if ((i - M) % 2 != 0) taps[i] *= 0.5 / oddSum;
  }
  taps[M] = 0.5;
  return taps;
}

template std::array<double, 59> halfbandTaps<59>(double);
template std::array<double, 31> halfbandTaps<31>(double);

const std::array<float, Oversampler::kOuterTaps>& Oversampler::outerTaps() {
  static const auto taps = sideTaps<kOuterTaps, 59>(90.0);
  return taps;
}

const std::array<float, Oversampler::kInnerTaps>& Oversampler::innerTaps() {
  static const auto taps = sideTaps<kInnerTaps, 31>(90.0);
  return taps;
}

Oversampler::Channel::Channel() : outer(outerTaps()), inner(innerTaps()) {}

void Oversampler::Channel::clear() {
  up1 = {};
  up2 = {};
  downInnerA = {};
  downInnerB = {};
  downInnerCarry = 0.0f;
  downOuterA = {};
  downOuterB = {};
  align = {};
}

namespace {

// One channel's up and down at a given factor, inlined into the one- and two-channel calls so
// that the two channels' independent work interleaves.
template <int Factor>
[[gnu::always_inline]] inline void upChannel(Oversampler::Channel& c, float x, float* out) {
  if constexpr (Factor == 1) {
    out[0] = x;
  } else {
    c.up1.push(x);
    const float y0 = 2.0f * weighted<1>(c.outer, c.up1.newest());
    const float y1 = c.up1.ago(14);  // centre tap 0.5 times the interpolation gain 2
    if constexpr (Factor == 2) {
      out[0] = y0;
      out[1] = y1;
    } else {
      c.up2.push(y0);
      out[0] = 2.0f * weighted<1>(c.inner, c.up2.newest());
      out[1] = c.up2.ago(7);
      c.up2.push(y1);
      out[2] = 2.0f * weighted<2>(c.inner, c.up2.newest());
      out[3] = c.up2.ago(7);
    }
  }
}

template <int Factor>
[[gnu::always_inline]] inline float downChannel(Oversampler::Channel& c, const float* in) {
  if constexpr (Factor == 4) {
    c.downInnerA.push(in[0]);
    c.downInnerB.push(in[1]);
    const float n = weighted<1>(c.inner, c.downInnerA.newest()) + 0.5f * c.downInnerB.ago(8);
    c.downInnerA.push(in[2]);
    c.downInnerB.push(in[3]);
    const float m = weighted<2>(c.inner, c.downInnerA.newest()) + 0.5f * c.downInnerB.ago(8);
    c.downOuterA.push(c.downInnerCarry);
    c.downOuterB.push(n);
    c.downInnerCarry = m;
    // The four stages already add up to the full delay.
    return weighted<1>(c.outer, c.downOuterA.newest()) + 0.5f * c.downOuterB.ago(15);
  } else if constexpr (Factor == 2) {
    c.downOuterA.push(in[0]);
    c.downOuterB.push(in[1]);
    const float a = weighted<1>(c.outer, c.downOuterA.newest()) + 0.5f * c.downOuterB.ago(15);
    c.align.push(a);
    return c.align.ago(8);
  } else {
    c.align.push(in[0]);
    return c.align.ago(Oversampler::kDelay);
  }
}

}  // namespace

void Oversampler::up(int channel, float x, float* out) {
  Channel& c = channels_[channel];
  if (factor_ == 4) {
    upChannel<4>(c, x, out);
  } else if (factor_ == 2) {
    upChannel<2>(c, x, out);
  } else {
    upChannel<1>(c, x, out);
  }
}

float Oversampler::down(int channel, const float* in) {
  Channel& c = channels_[channel];
  if (factor_ == 4) return downChannel<4>(c, in);
  if (factor_ == 2) return downChannel<2>(c, in);
  return downChannel<1>(c, in);
}

void Oversampler::upStereo(const float (&x)[2], float (&out)[2][4]) {
  Channel& l = channels_[0];
  Channel& r = channels_[1];
  if (factor_ == 4) {
    upChannel<4>(l, x[0], out[0]);
    upChannel<4>(r, x[1], out[1]);
  } else if (factor_ == 2) {
    upChannel<2>(l, x[0], out[0]);
    upChannel<2>(r, x[1], out[1]);
  } else {
    upChannel<1>(l, x[0], out[0]);
    upChannel<1>(r, x[1], out[1]);
  }
}

void Oversampler::downStereo(const float (&in)[2][4], float (&out)[2]) {
  Channel& l = channels_[0];
  Channel& r = channels_[1];
  if (factor_ == 4) {
    out[0] = downChannel<4>(l, in[0]);
    out[1] = downChannel<4>(r, in[1]);
  } else if (factor_ == 2) {
    out[0] = downChannel<2>(l, in[0]);
    out[1] = downChannel<2>(r, in[1]);
  } else {
    out[0] = downChannel<1>(l, in[0]);
    out[1] = downChannel<1>(r, in[1]);
  }
}

void Oversampler::setFactor(int newFactor) {
  factor_ = newFactor >= 4 ? 4 : (newFactor >= 2 ? 2 : 1);
  clear();
}

void Oversampler::clear() {
  for (Channel& c : channels_) c.clear();
}

}  // namespace formant::engine
