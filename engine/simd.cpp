#include "engine/simd.h"

namespace formant::engine {

bool supported(InstructionSet set) {
  if (set == InstructionSet::Sse2) return true;
#if QUENZ_HAS_AVX2
  // The processor's flags, and whether the system saves the AVX registers, are read once.
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
#else
  return false;
#endif
}

InstructionSet bestInstructionSet() {
  return supported(InstructionSet::Avx2) ? InstructionSet::Avx2 : InstructionSet::Sse2;
}

}  // namespace formant::engine
