#pragma once
// Both channels of a frame in one vector (GCC and Clang vector extensions: SSE2 on x86-64, NEON
// on ARM, plain scalar code elsewhere), so the per-sample stages of the wet path run once for
// left and right together. Lane 0 is the left channel, lane 1 the right.
//
// Every operation on a Stereo is the same float operation on each lane as the scalar code
// performs, so a stage written once as a template over float and Stereo gives bit-identical
// results either way.

#include <bit>
#include <cmath>
#include <cstdint>

namespace formant::engine {

using Stereo = float __attribute__((vector_size(8)));
using Stereo64 = double __attribute__((vector_size(16)));
using StereoBits64 = int64_t __attribute__((vector_size(16)));

inline double widen(float x) { return static_cast<double>(x); }
inline Stereo64 widen(Stereo x) { return __builtin_convertvector(x, Stereo64); }
inline float narrow(double x) { return static_cast<float>(x); }
inline Stereo narrow(Stereo64 x) { return __builtin_convertvector(x, Stereo); }

inline float absOf(float x) { return std::fabs(x); }
inline Stereo absOf(Stereo x) {
  using Bits = int32_t __attribute__((vector_size(8)));
  return std::bit_cast<Stereo>(std::bit_cast<Bits>(x) & Bits{0x7fffffff, 0x7fffffff});
}

// A lane mask (all bits set where true) or a bool picks between a and b.
inline float select(bool mask, float a, float b) { return mask ? a : b; }
inline Stereo select(decltype(Stereo{} < Stereo{}) mask, Stereo a, Stereo b) {
  return mask ? a : b;
}

}  // namespace formant::engine
