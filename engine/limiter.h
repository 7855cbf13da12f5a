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
//
// At rest (every gain of the window 1, the running sum exactly the lookahead) a frame that needs
// no limiting changes nothing but the delay and the queue's one entry, so process takes that
// short way; the result is the same as the full step's, bit for bit.

#include <algorithm>
#include <cmath>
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
  [[gnu::always_inline]] void process(float& left, float& right, float ceiling) {
    if (lookahead_ == 0) return;
    if (!std::isfinite(left) || !std::isfinite(right)) left = right = 0.0f;
    const float peak = std::max(std::fabs(left), std::fabs(right));
    if (!(atRest_ && !(ceiling < peak))) {
      limit(left, right, ceiling, peak);
      return;
    }
    // Wanted gain 1 on a window of 1s: the queue keeps one entry (1, this frame), the smoothed
    // gain, the gain ring and the running sum stay, and the gain is 1.
    queueTimes_[queueHead_] = frameCount_;
    delay(left, right, ceiling);
    ++frameCount_;
  }

  uint32_t lookahead() const { return lookahead_; }
  // The gain applied to the frame just returned.
  float gain() const { return gain_; }

 private:
  // The full step, with the frame's peak.
  void limit(float& left, float& right, float ceiling, float peak);
  // Stores the pair, returns the one lookahead - 1 frames older, with the gain and its ceiling.
  [[gnu::always_inline]] void delay(float& left, float& right, float ceiling) {
    left_[index_] = left;
    right_[index_] = right;
    ceilings_[index_] = ceiling;
    index_ = index_ + 1 == lookahead_ ? 0 : index_ + 1;
    left = left_[index_] * gain_;
    right = right_[index_] * gain_;
    const float frameCeiling = ceilings_[index_];
    if (!std::isinf(frameCeiling)) {
      left = std::clamp(left, -frameCeiling, frameCeiling);
      right = std::clamp(right, -frameCeiling, frameCeiling);
    }
  }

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
  uint64_t restingFrames_ = 0;  // frames in a row with the smoothed gain at 1
  bool atRest_ = false;         // the window holds only 1s and the running sum is exact
};

}  // namespace formant::engine
