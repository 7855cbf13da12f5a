#pragma once
// Vectors of W floats for the block kernels, which run the same float operations on W frames at
// once (GCC and Clang vector extensions): W = 4 is SSE2 on x86-64 and NEON on ARM, W = 8 is AVX2
// in the functions compiled for it (QUENZ_AVX2). Every lane performs exactly the operations the
// scalar form would, in the same order, so a kernel gives the same bits at either width.
//
// The helpers are always inlined, so that each kernel compiles them for its own instruction set;
// a shared out-of-line copy would carry one set's instructions into the other's callers. (GCC
// notes that a default-target function returning an eight-lane vector would pass it otherwise
// than AVX2 code does; inlined, none is ever called, so that note is silenced for the helpers
// below, and only for them here; the engine's kernels, which instantiate them, silence it for
// the engine's own sources in engine/CMakeLists.txt.)

#include <cstdint>
#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace formant::engine {

// The instruction set of the engine's block kernels, chosen once per engine at construction.
enum class InstructionSet : uint8_t {
  Sse2,  // the baseline (NEON on ARM)
  Avx2,  // eight lanes, on x86-64 processors that have it
};

// Avx2 when the processor (and the system, which must save its registers) supports it.
InstructionSet bestInstructionSet();
bool supported(InstructionSet set);

// QUENZ_X86_64: SSE2 is the baseline, its intrinsics are there. QUENZ_HAS_AVX2: AVX2 kernels are
// compiled beside the baseline ones (QUENZ_AVX2 marks them) and run where the processor has it.
// Only on x86-64: 32-bit x86 has no SSE2 baseline and gets the portable forms.
#if defined(__x86_64__)
#define QUENZ_X86_64 1
#define QUENZ_HAS_AVX2 1
#define QUENZ_AVX2 __attribute__((target("avx2")))
#else
#define QUENZ_X86_64 0
#define QUENZ_HAS_AVX2 0
#define QUENZ_AVX2
#endif

template <int W>
struct Lanes;
template <>
struct Lanes<4> {
  typedef float Floats __attribute__((vector_size(16)));
  typedef int32_t Ints __attribute__((vector_size(16)));
  typedef double Doubles __attribute__((vector_size(32)));
  typedef int64_t Longs __attribute__((vector_size(32)));
  // Half the lanes, widened to 64-bit: one register.
  typedef float HalfFloats __attribute__((vector_size(8)));
  typedef double HalfDoubles __attribute__((vector_size(16)));
  typedef int64_t HalfLongs __attribute__((vector_size(16)));
};
template <>
struct Lanes<8> {
  typedef float Floats __attribute__((vector_size(32)));
  typedef int32_t Ints __attribute__((vector_size(32)));
  typedef double Doubles __attribute__((vector_size(64)));
  typedef int64_t Longs __attribute__((vector_size(64)));
  typedef float HalfFloats __attribute__((vector_size(16)));
  typedef double HalfDoubles __attribute__((vector_size(32)));
  typedef int64_t HalfLongs __attribute__((vector_size(32)));
};
template <int W>
using Floats = typename Lanes<W>::Floats;

template <int W>
[[gnu::always_inline]] inline Floats<W> load(const float* p) {
  Floats<W> v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <int W>
[[gnu::always_inline]] inline void store(float* p, Floats<W> v) {
  std::memcpy(p, &v, sizeof v);
}
// x in every lane (a copy, no arithmetic: -0 stays -0).
template <int W>
[[gnu::always_inline]] inline Floats<W> splat(float x) {
  if constexpr (W == 4) {
    return Floats<W>{x, x, x, x};
  } else {
    return Floats<W>{x, x, x, x, x, x, x, x};
  }
}

}  // namespace formant::engine

#pragma GCC diagnostic pop
