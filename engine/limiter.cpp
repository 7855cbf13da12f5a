#include "engine/limiter.h"

#include <algorithm>
#include <cmath>

namespace formant::engine {

void Limiter::prepare(double sampleRate) {
  lookahead_ = static_cast<uint32_t>(std::max(1.0, std::round(0.0015 * sampleRate)));
  releaseCoefficient_ = 1.0 - std::exp(-1.0 / (0.1 * sampleRate));
  left_.assign(lookahead_, 0.0f);
  right_.assign(lookahead_, 0.0f);
  ceilings_.assign(lookahead_, kOff);
  gains_.assign(lookahead_, 1.0);
  queueValues_.assign(lookahead_ + 1, 1.0f);
  queueTimes_.assign(lookahead_ + 1, 0);
  reset();
}

void Limiter::reset() {
  std::fill(left_.begin(), left_.end(), 0.0f);
  std::fill(right_.begin(), right_.end(), 0.0f);
  std::fill(ceilings_.begin(), ceilings_.end(), kOff);
  std::fill(gains_.begin(), gains_.end(), 1.0);
  std::fill(queueValues_.begin(), queueValues_.end(), 1.0f);
  std::fill(queueTimes_.begin(), queueTimes_.end(), 0);
  queueHead_ = queueTail_ = 0;
  index_ = 0;
  runningSum_ = lookahead_;
  smoothed_ = 1.0;
  gain_ = 1.0f;
  frameCount_ = 0;
  restingFrames_ = 0;
  atRest_ = false;
}

void Limiter::limit(float& left, float& right, float ceiling, float peak) {
  const float wanted = ceiling < peak ? ceiling / peak : 1.0f;

  // Running minimum of `wanted` over the last `lookahead` frames. The queue never holds more
  // than lookahead + 1 entries: every entry older than the window is dropped below.
  // head and tail are positions in the queue's ring; head == tail means empty.
  const uint64_t size = queueValues_.size();
  auto previous = [size](uint64_t i) { return i == 0 ? size - 1 : i - 1; };
  auto next = [size](uint64_t i) { return i + 1 == size ? 0 : i + 1; };
  while (queueTail_ != queueHead_ && wanted <= queueValues_[previous(queueTail_)]) {
    queueTail_ = previous(queueTail_);
  }
  queueValues_[queueTail_] = wanted;
  queueTimes_[queueTail_] = frameCount_;
  queueTail_ = next(queueTail_);
  while (queueTimes_[queueHead_] + lookahead_ <= frameCount_) queueHead_ = next(queueHead_);
  const double minimum = queueValues_[queueHead_];

  if (smoothed_ > minimum) {
    smoothed_ = minimum;
  } else {
    smoothed_ += releaseCoefficient_ * (minimum - smoothed_);
    if (std::fabs(minimum - smoothed_) < 0.0000001) smoothed_ = minimum;
  }

  runningSum_ += smoothed_ - gains_[index_];
  gains_[index_] = smoothed_;
  if (index_ == 0) {
    // Once per window, against drift of the running sum.
    double exact = 0.0;
    for (double g : gains_) exact += g;
    runningSum_ = exact;
  }
  gain_ = static_cast<float>(std::clamp(runningSum_ / lookahead_, 0.0, 1.0));

  delay(left, right, ceiling);
  ++frameCount_;

  // A smoothed gain of 1 means every wanted gain of the window was 1: the queue holds one entry.
  // After a window of them the gain ring is all 1s; the exact re-sum then makes the sum exact.
  restingFrames_ = smoothed_ == 1.0 ? restingFrames_ + 1 : 0;
  atRest_ = restingFrames_ >= lookahead_ && runningSum_ == static_cast<double>(lookahead_);
}

}  // namespace formant::engine
