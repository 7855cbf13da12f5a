#pragma once
// Lookahead limiter: a delay of (lookahead - 1) frames with a gain that never lets a peak past
// the ceiling.
//
// Per frame: wanted gain w = ceiling / peak when the peak exceeds the ceiling, else 1; m = the
// minimum of w over the last `lookahead` frames (a monotonic queue, O(1) amortised); a smoothed
// gain that drops to m at once and recovers towards it with a 100 ms one-pole; the applied gain
// is the box average of the smoothed gain over the lookahead window. The average therefore falls
// linearly across the window in front of a peak and reaches w exactly when the peak leaves the
// delay; a final clamp to the ceiling catches what the averaging leaves over.
//
// With the ceiling at kOff (positive infinity) nothing is limited or clamped, but the delay
// stays, so the latency does not depend on the limiter switch. Lookahead = round(1.5 ms x rate).

#include <cstdint>
#include <limits>
#include <vector>

namespace formant::engine {

class Limiter {
 public:
  static constexpr float kOff = std::numeric_limits<float>::infinity();

  // Main thread, engine not processing: sizes the rings (allocates) and resets.
  void prepare(double sampleRate);
  // Back to the freshly prepared state without allocating.
  void reset();
  // Limits the pair in place and delays it by lookahead - 1 frames.
  void process(float& left, float& right, float ceiling);

  uint32_t lookahead() const { return lookahead_; }
  // The gain applied to the frame just returned.
  float gain() const { return gain_; }

 private:
  uint32_t lookahead_ = 0;  // frames; 0 until prepared
  double releaseCoefficient_ = 0.0;
  std::vector<float> left_, right_;
  std::vector<float> ceilings_;
  std::vector<double> gains_;
  std::vector<float> queueValues_;
  std::vector<uint64_t> queueTimes_;
  uint64_t queueHead_ = 0, queueTail_ = 0;  // ring positions; the queue holds [head, tail)
  uint64_t index_ = 0;
  double runningSum_ = 0.0;
  double smoothed_ = 1.0;
  float gain_ = 1.0f;
  uint64_t frameCount_ = 0;
};

}  // namespace formant::engine
