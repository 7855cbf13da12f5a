#pragma once
// The audio thread's record of what the modulation did, for the editor: one entry every 32
// frames (LFO, envelope, beat position and clock origin) and the arrival times of blocks, from
// which a reader estimates which frame is being heard at a steady-clock moment.
//
// Single writer (the audio thread). Slots are relaxed atomics; `count` and `arrivalCount` are
// published with release stores after their slots are written, so a reader that loads a count
// with acquire order reads complete entries below it. Counts are 64-bit and never wrap; entry k
// sits at position k mod the ring's size.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace formant {

struct LfoTrace {
  static constexpr size_t kEntries = 4096;
  static constexpr size_t kArrivals = 64;
  static constexpr uint64_t kFramesPerEntry = 32;

  struct Arrival {
    std::atomic<int64_t> time{0};     // steady-clock nanoseconds when process began
    std::atomic<uint64_t> frame{0};   // the trace's `frame` at that moment
    std::atomic<uint32_t> frames{0};  // frames delivered (several blocks may be merged)
  };

  std::array<std::atomic<float>, kEntries> lfo{};
  std::array<std::atomic<float>, kEntries> env{};
  std::array<std::atomic<double>, kEntries> beat{};    // beats, less the clock origin when stopped
  std::array<std::atomic<double>, kEntries> offset{};  // the origin subtracted; 0 while playing
  std::array<Arrival, kArrivals> arrivals{};
  std::atomic<uint64_t> count{0};         // entries written since activation
  std::atomic<uint64_t> arrivalCount{0};  // arrivals recorded since activation
  std::atomic<double> sampleRate{48000.0};
  std::atomic<uint32_t> latency{0};     // frames, as reported at the last activation
  std::atomic<uint64_t> frame{0};       // frames processed since activation
  std::atomic<int64_t> lastArrival{0};  // steady-clock nanoseconds
  std::atomic<uint32_t> lastFrames{0};  // frames of the last block

  // [reader] The frame being heard at `now` (steady-clock nanoseconds), from the newest of the
  // first `arrivalsSeen` arrivals (at least 1). Each recent arrival predicts the frame being
  // computed now; the block heard is the one before it, so one block length is taken off. Medians
  // over up to 31 arrivals of the last half second reject scheduling jitter.
  double playingFrame(int64_t now, uint64_t arrivalsSeen) const;
};

}  // namespace formant
