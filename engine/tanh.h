#pragma once
// tanh for the saturating stages (Filter Bite and the filter's band path), without a library
// call, on both channels or on several frames at once.
//
// tanhOf (the exact one): evaluated in 64-bit as m / (m + 2) with m = expm1(2|x|), then rounded
// to float once. Over every float input it is within 0.51 ulp of the exact tanh (the 64-bit
// result is good to about 1e-11 relative before the final rounding), and odd:
// tanhOf(-x) == -tanhOf(x). NaN stays NaN; +-infinity gives +-1.
//
// fastTanh: a rational function evaluated in 64-bit (below) and rounded to float once. It is as
// accurate as tanhOf, within 0.5001 ulp of the exact tanh over the floats (a scan of every 7th),
// and gives tanhOf's float in all but about 5 inputs in a million, one ulp apart; odd; NaN
// stays NaN. Its chain of dependent operations is about two thirds of tanhOf's (Estrin's scheme
// and one division, no exponent reduction), which matters where the filter's next sample waits
// for it.

#include <bit>
#include <cstdint>

#include "engine/stereo.h"

namespace formant::engine {

// The 64-bit tanh on a vector D of doubles, with I the 64-bit integers of the same lanes.
// Each constant below is a whole vector (v(c)), so that it is loaded from memory as it stands
// instead of being spread over the lanes at every use.
template <class D>
[[gnu::always_inline]] constexpr D v(double c) {
  return D{} + c;
}

template <class D, class I>
[[gnu::always_inline]] inline D tanh64(D x) {
  constexpr double kInvLn2 = 1.4426950408889634;
  // ln 2 in one part: for k up to 58 its rounding moves r by below 4e-15, far under a float's
  // precision; for k = 0 (|x| below ln2 / 4) r is exactly 2|x|.
  constexpr double kLn2 = 0.6931471805599453;
  // Adding 1.5 2^52 rounds to an integer, which then sits in the low bits of the mantissa.
  constexpr double kShifter = 6755399441055744.0;
  const I signBit = I{} + INT64_MIN;
  const I bits = std::bit_cast<I>(x);
  const I sign = bits & signBit;
  // tanh(20) is 1 in 64-bit already; the cap keeps 2^k finite (a NaN passes through).
  const D limit = v<D>(20.0);
  D a = std::bit_cast<D>(bits & ~signBit);
  a = a > limit ? limit : a;

  // 2|x| = k ln 2 + r, |r| <= ln2 / 2 (the doubling is exact and off the critical path).
  const D shifted = a * v<D>(2.0 * kInvLn2) + v<D>(kShifter);
  const D k = shifted - v<D>(kShifter);
  const D r = (a + a) - k * v<D>(kLn2);

  // expm1(r) = r + r^2 q(r), q from the Taylor series up to r^9 (relative error below 2e-11),
  // evaluated in Estrin's scheme to keep the dependency chain short.
  const D r2 = r * r;
  const D r6 = r2 * (r2 * r2);
  const D q0 =
      (v<D>(1.0 / 2.0) + r * v<D>(1.0 / 6.0)) + r2 * (v<D>(1.0 / 24.0) + r * v<D>(1.0 / 120.0));
  const D q1 = (v<D>(1.0 / 720.0) + r * v<D>(1.0 / 5040.0)) +
               r2 * (v<D>(1.0 / 40320.0) + r * v<D>(1.0 / 362880.0));
  const D p = (r + r2 * q0) + r6 * q1;

  // expm1(2|x|) = 2^k (1 + p) - 1 = 2^k p + (2^k - 1): exact for k = 0, no cancellation.
  const I exponent = (std::bit_cast<I>(shifted) - (I{} + (std::bit_cast<int64_t>(kShifter) - 1023)))
                     << 52;
  const D twoK = std::bit_cast<D>(exponent);
  const D m = twoK * p + (twoK - v<D>(1.0));
  const D t = m / (m + v<D>(2.0));
  return std::bit_cast<D>(std::bit_cast<I>(t) | sign);
}

[[gnu::always_inline]] inline Stereo64 tanh64(Stereo64 x) {
  return tanh64<Stereo64, StereoBits64>(x);
}

inline float tanhOf(float x) {
  const double wide = x;
  return static_cast<float>(tanh64(Stereo64{wide, wide})[0]);
}
[[gnu::always_inline]] inline Stereo tanhOf(Stereo x) { return narrow(tanh64(widen(x))); }

// fastTanh: x P(x^2) / Q(x^2) in 64-bit, with P of degree 6 and Q of degree 5 in x^2, fitted
// (near minimax, weighted least squares) to tanh on [0, 9.1] with a largest error of 1.7e-12;
// beyond 9.1, where tanh rounds to 1 in float, it counts as 9.1.
template <class D, class I>
[[gnu::always_inline]] inline D fastTanh64(D x) {
  const I signBit = I{} + INT64_MIN;
  const I bits = std::bit_cast<I>(x);
  const D limit = v<D>(9.1);
  D c = std::bit_cast<D>(bits & ~signBit);
  c = c > limit ? limit : c;  // a NaN passes through
  const D u = c * c;
  const D u2 = u * u;
  const D u4 = u2 * u2;
  const D p = ((v<D>(0.9999999999904861394522) + v<D>(0.1428520451979914849937) * u) +
               u2 * (v<D>(0.004679550954064391554039) + v<D>(0.00004936562589123920657931) * u)) +
              u4 * ((v<D>(1.61299267366458204414e-7) + v<D>(8.93051265263055399114e-11) * u) +
                    u2 * v<D>(-1.983838572625507020323e-14));
  const D q = ((v<D>(1.0) + v<D>(0.4761853784813200228699) * u) +
               u2 * (v<D>(0.0300746771906632352751) + v<D>(0.0005511281349240170701939) * u)) +
              u4 * (v<D>(0.000003318655406461047269165) + v<D>(5.213581706929936832459e-9) * u);
  const D t = (c * p) / q;
  return std::bit_cast<D>(std::bit_cast<I>(t) | (bits & signBit));
}

inline float fastTanh(float x) {
  const double wide = x;
  return static_cast<float>(fastTanh64<Stereo64, StereoBits64>(Stereo64{wide, wide})[0]);
}
[[gnu::always_inline]] inline Stereo fastTanh(Stereo x) {
  return narrow(fastTanh64<Stereo64, StereoBits64>(widen(x)));
}

}  // namespace formant::engine
