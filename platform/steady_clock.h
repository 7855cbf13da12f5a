#pragma once
// The steady clock's time in nanoseconds, as the plug-in, the editor and the camera keep times (a
// count that only moves forward, from an arbitrary start). A plain helper below every library.

#include <chrono>
#include <cstdint>

namespace formant::platform {

inline int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace formant::platform
