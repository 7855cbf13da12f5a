#include "engine/lfo_trace.h"

#include <algorithm>

namespace formant {

namespace {
constexpr size_t kMostArrivals = 31;
constexpr int64_t kOldestNs = 500'000'000;  // arrivals further back than r0 are not used
}  // namespace

double LfoTrace::playingFrame(int64_t now, uint64_t arrivalsSeen) const {
  if (arrivalsSeen == 0) return 0;
  const double rate = sampleRate.load(std::memory_order_relaxed);
  std::array<double, kMostArrivals> estimates{}, lengths{};
  size_t k = 0;
  int64_t newest = 0;
  for (; k < kMostArrivals && k < arrivalsSeen; ++k) {
    const Arrival& r = arrivals[(arrivalsSeen - 1 - k) % kArrivals];
    const int64_t time = r.time.load(std::memory_order_relaxed);
    if (k == 0)
      newest = time;
    else if (newest - time > kOldestNs)
      break;
    estimates[k] =
        double(r.frame.load(std::memory_order_relaxed)) + double(now - time) * 1e-9 * rate;
    lengths[k] = double(r.frames.load(std::memory_order_relaxed));
  }
  // The median of K values is the element at K / 2 of their ascending order.
  std::nth_element(estimates.begin(), estimates.begin() + k / 2, estimates.begin() + k);
  std::nth_element(lengths.begin(), lengths.begin() + k / 2, lengths.begin() + k);
  return estimates[k / 2] - lengths[k / 2];
}

}  // namespace formant
