#pragma once
// tanh for the saturating stages (Filter Bite and the filter's band path), without a library
// call and for both channels at once: evaluated in 64-bit as m / (m + 2) with m = expm1(2|x|),
// then rounded to float once. Over every float input it is within 0.51 ulp of the exact tanh
// (the 64-bit result is good to about 1e-11 relative before the final rounding), and odd:
// tanhOf(-x) == -tanhOf(x). NaN stays NaN; +-infinity gives +-1.

#include <bit>
#include <cstdint>

#include "engine/stereo.h"

namespace formant::engine {

[[gnu::always_inline]] inline Stereo64 tanh64(Stereo64 x) {
  constexpr double kInvLn2 = 1.4426950408889634;
  // ln 2 in one part: for k up to 58 its rounding moves r by below 4e-15, far under a float's
  // precision; for k = 0 (|x| below ln2 / 4) r is exactly 2|x|.
  constexpr double kLn2 = 0.6931471805599453;
  // Adding 1.5 2^52 rounds to an integer, which then sits in the low bits of the mantissa.
  constexpr double kShifter = 6755399441055744.0;
  const StereoBits64 signBit{INT64_MIN, INT64_MIN};
  const StereoBits64 bits = std::bit_cast<StereoBits64>(x);
  const StereoBits64 sign = bits & signBit;
  // tanh(20) is 1 in 64-bit already; the cap keeps 2^k finite (a NaN passes through).
  const Stereo64 limit{20.0, 20.0};
  Stereo64 a = std::bit_cast<Stereo64>(bits & ~signBit);
  a = a > limit ? limit : a;

  // 2|x| = k ln 2 + r, |r| <= ln2 / 2 (the doubling is exact and off the critical path).
  const Stereo64 shifted = a * (2.0 * kInvLn2) + kShifter;
  const Stereo64 k = shifted - kShifter;
  const Stereo64 r = (a + a) - k * kLn2;

  // expm1(r) = r + r^2 q(r), q from the Taylor series up to r^9 (relative error below 2e-11),
  // evaluated in Estrin's scheme to keep the dependency chain short.
  const Stereo64 r2 = r * r;
  const Stereo64 r6 = r2 * (r2 * r2);
  const Stereo64 q0 = (1.0 / 2.0 + r * (1.0 / 6.0)) + r2 * (1.0 / 24.0 + r * (1.0 / 120.0));
  const Stereo64 q1 =
      (1.0 / 720.0 + r * (1.0 / 5040.0)) + r2 * (1.0 / 40320.0 + r * (1.0 / 362880.0));
  const Stereo64 p = (r + r2 * q0) + r6 * q1;

  // expm1(2|x|) = 2^k (1 + p) - 1 = 2^k p + (2^k - 1): exact for k = 0, no cancellation.
  const StereoBits64 exponent =
      (std::bit_cast<StereoBits64>(shifted) - std::bit_cast<int64_t>(kShifter) + 1023) << 52;
  const Stereo64 twoK = std::bit_cast<Stereo64>(exponent);
  const Stereo64 m = twoK * p + (twoK - 1.0);
  const Stereo64 t = m / (m + 2.0);
  return std::bit_cast<Stereo64>(std::bit_cast<StereoBits64>(t) | sign);
}

inline float tanhOf(float x) {
  const double wide = x;
  return static_cast<float>(tanh64(Stereo64{wide, wide})[0]);
}
[[gnu::always_inline]] inline Stereo tanhOf(Stereo x) { return narrow(tanh64(widen(x))); }

}  // namespace formant::engine
