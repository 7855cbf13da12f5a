#pragma once
// Small helpers the editor's source files share.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace editor {

// The steady clock's time in nanoseconds, as the editor keeps times.
inline long long steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One 32-bit value from the random device named by `token` ("/dev/urandom"); from the steady
// clock when that device cannot be opened or read. Never throws.
uint32_t systemSeed(const char* token);

// v x 100 as a whole number, rounded half away from zero: how the camera's mouth shape is shown
// and compared. 0 for a value that is not finite.
inline long long hundredths(float v) {
  if (!std::isfinite(v)) return 0;
  return std::llround(std::clamp(double(v) * 100, -1e15, 1e15));
}

}  // namespace editor
