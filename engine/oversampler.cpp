#include "engine/oversampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>

namespace formant::engine {

namespace {

// Modified Bessel function of the first kind, order 0, as its power series (64 terms).
double besselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int m = 1; m < 64; ++m) {
    term *= (x / 2.0) / m;
    sum += term * term;
  }
  return sum;
}

template <int Used, int N>
std::array<float, Used> sideTaps(double attenuationDb) {
  const auto taps = halfbandTaps<N>(attenuationDb);
  std::array<float, Used> side{};
  for (int i = 0; i < Used; ++i) side[i] = static_cast<float>(taps[2 * i]);
  return side;
}

// ---- The kernels ----------------------------------------------------------------------------
//
// Every kernel piece is inlined (always_inline, which fails the build otherwise) into the
// functions that pick the width, so the eight-lane forms only ever run as AVX2 code.
//
// dot<Fresh, Taps>: for each frame f in [from, to), in W lanes, the dot product of the taps with
// the history h(i), i = 0..Taps-1 (newest first), summed exactly as the per-frame filter sums it:
//   head = the first Fresh products, added one by one to 0;
//   for the products from Fresh on, in runs of four: lane j of run r goes to the partial sum
//   acc[r % 2][j]; then both[j] = acc[0][j] + acc[1][j], sum = (both0 + both1) + (both2 + both3);
//   the products left over past the last whole run are added to sum one by one;
//   result = head + sum.
// (The per-frame form kept the four lanes j in one SSE register; here each is its own register
// across W frames.) h(i) reads one stream at f - i, or, for a polyphase split, `even` at
// f - i/2 for even i and `odd` at f - (i - 1)/2 for odd i.
template <int W, int Fresh, int Taps, bool Split, class Finish>
[[gnu::always_inline]] inline void dot(const float (*taps)[8], const float* even, const float* odd,
                                       int from, int to, float* out, Finish finish) {
  using F = Floats<W>;
  constexpr int kEnd = Fresh + (Taps - Fresh) / 4 * 4;
  const auto history = [&](int i, int f) __attribute__((always_inline))->F {
    if constexpr (Split) {
      return (i % 2 == 0) ? load<W>(even + f - i / 2) : load<W>(odd + f - (i - 1) / 2);
    } else {
      return load<W>(even + f - i);
    }
  };
  const auto tap = [&](int i) __attribute__((always_inline))->F { return load<W>(taps[i]); };
  for (int f = from; f < to; f += W) {
    F head{};
#pragma GCC unroll 4
    for (int i = 0; i < Fresh; ++i) head = head + tap(i) * history(i, f);
    F acc0[4] = {}, acc1[4] = {};
#pragma GCC unroll 32
    for (int i = Fresh; i < kEnd; i += 4) {
      F* acc = ((i - Fresh) / 4) % 2 == 0 ? acc0 : acc1;
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) acc[j] = acc[j] + tap(i + j) * history(i + j, f);
    }
    F sum =
        ((acc0[0] + acc1[0]) + (acc0[1] + acc1[1])) + ((acc0[2] + acc1[2]) + (acc0[3] + acc1[3]));
#pragma GCC unroll 4
    for (int i = kEnd; i < Taps; ++i) sum = sum + tap(i) * history(i, f);
    store<W>(out + f, finish(head + sum, f));
  }
}

// A run of four of dotFrame's split history, lanes (h(i + 3), h(i + 2), h(i + 1), h(i)) for a run
// from tap i, where k = f - (i + 1) / 2. From an odd i: (even[k - 1], odd[k], even[k],
// odd[k + 1]); from an even i: (odd[k - 1], even[k - 1], odd[k], even[k]).
template <bool EvenStart>
[[gnu::always_inline]] inline Floats<4> splitRun(const float* even, const float* odd, int k) {
  using Half = Lanes<4>::HalfFloats;
  Half e, o;
  std::memcpy(&e, even + k - 1, sizeof e);
  std::memcpy(&o, odd + (EvenStart ? k - 1 : k), sizeof o);
  if constexpr (EvenStart) {
    return __builtin_shufflevector(o, e, 0, 2, 1, 3);
  } else {
    return __builtin_shufflevector(e, o, 0, 2, 1, 3);
  }
}

// dotFrame: dot's sum for the one frame f, in the per-frame form itself: the four products of a
// run in one 4-lane vector. The history reads oldest first, so lane L holds j = 3 - L and the
// taps are read back to front from `reversed` (reversed[k] is tap Taps - 1 - k). Every lane
// performs the operations of dot's lane j in the same order, and the reduction adds the same
// pairs: the same bits, with a quarter of the instructions for one frame.
template <int Fresh, int Taps, bool Split>
[[gnu::always_inline]] inline float dotFrame(const float* reversed, const float* even,
                                             const float* odd, int f) {
  using F = Floats<4>;
  constexpr int kEnd = Fresh + (Taps - Fresh) / 4 * 4;
  const auto history = [&](int i) __attribute__((always_inline))->float {
    if constexpr (Split) {
      return (i % 2 == 0) ? even[f - i / 2] : odd[f - (i - 1) / 2];
    } else {
      return even[f - i];
    }
  };
  const auto tap = [&](int i) __attribute__((always_inline)) { return reversed[Taps - 1 - i]; };
  float head = 0.0f;
#pragma GCC unroll 4
  for (int i = 0; i < Fresh; ++i) head = head + tap(i) * history(i);
  F acc[2] = {};
#pragma GCC unroll 8
  for (int i = Fresh; i < kEnd; i += 4) {
    F h;
    if constexpr (Split) {
      // Lanes (history(i + 3), ..., history(i)) alternate between the two streams, each pair
      // of a stream two neighbours: two 2-lane loads, interleaved.
      h = splitRun<Fresh % 2 == 0>(even, odd, f - (i + 1) / 2);
    } else {
      h = load<4>(even + f - i - 3);
    }
    F& a = acc[((i - Fresh) / 4) % 2];
    a = a + load<4>(reversed + Taps - 4 - i) * h;
  }
  // (both3 + both2) + (both1 + both0), with the lanes paired by a shuffle: a sum does not
  // depend on the order of its two terms, so these are the same bits.
  const F both = acc[0] + acc[1];
  const F pairs = both + __builtin_shufflevector(both, both, 1, 0, 3, 2);
  float sum = pairs[2] + pairs[0];
#pragma GCC unroll 4
  for (int i = kEnd; i < Taps; ++i) sum = sum + tap(i) * history(i);
  return head + sum;
}

// Down reads the second phase of a 2x pair at the 59-tap stage's centre, one frame further back
// than up's y1 (f - 15), and the second and fourth 4x phases at the 31-tap stage's (f - 4).
constexpr int kOuter2x = Oversampler::kOuterCentre + 1;
constexpr int kInner4x = Oversampler::kInnerCentre;

// Up, one channel, frames [from, to) (factor 2 or 4).
//   y0(f) = 2 outer . x(f - i),  y1(f) = x(f - 14)               (the 2x stream: y0, y1)
// and at 4x, the 31-tap stage on that stream:
//   out0(f) = 2 inner . (y0(f), y1(f - 1), y0(f - 1), ...),  out1(f) = y1(f - 4)
//   out2(f) = 2 inner . (y1(f), y0(f), y1(f - 1), ...),      out3(f) = y0(f - 3)
// with y1(f) = x(f - 14).
template <int W>
[[gnu::always_inline]] inline void upKernel(Oversampler::Channel& c, int start,
                                            const Oversampler::TapLanes& taps, int factor, int from,
                                            int to) {
  using F = Floats<W>;
  const auto twice = [](F r, int) __attribute__((always_inline)) { return r + r; };  // 2 r, exactly
  const float* x = c.input.at(start);
  float* y0 = factor == 4 ? c.half.at(start) : c.up0.data();
  dot<W, 1, Oversampler::kOuterTaps, false>(taps.outer, x, nullptr, from, to, y0, twice);
  if (factor == 4) {
    const auto& inner = taps.inner;
    const float* y1 = x - Oversampler::kOuterCentre;  // y1(f) = x(f - 14)
    dot<W, 1, Oversampler::kInnerTaps, true>(inner, y0, y1 - 1, from, to, c.up0.data(), twice);
    dot<W, 2, Oversampler::kInnerTaps, true>(inner, y1, y0, from, to, c.up2.data(), twice);
  }
}

// Down, one channel, frames [from, to) (factor 2 or 4).
// 2x: a(f) = outer . p0(f - i) + 0.5 p1(f - 15); the result is a(f - 8).
// 4x: the inner stage on (p0, p2) and (p1, p3):
//   n(f) = inner . (p0(f), p2(f - 1), p0(f - 1), ...) + 0.5 p1(f - 4)
//   m(f) = inner . (p2(f), p0(f), p2(f - 1), ...) + 0.5 p3(f - 4)
// then the outer stage on the 2x stream (m(f - 1), n(f)):
//   result(f) = outer . m(f - 1 - i) + 0.5 n(f - 15).
template <int W>
[[gnu::always_inline]] inline void downKernel(Oversampler::Channel& c, int start,
                                              const Oversampler::TapLanes& taps, int factor,
                                              int from, int to) {
  using F = Floats<W>;
  const auto& outer = taps.outer;
  if (factor == 2) {
    const float* p1 = c.phase1.at(start);
    dot<W, 1, Oversampler::kOuterTaps, false>(
        outer, c.phase0.at(start), nullptr, from, to,
        c.aligned.at(start), [p1](F r, int f) __attribute__((always_inline)) {
          return r + splat<W>(0.5f) * load<W>(p1 + f - kOuter2x);
        });
    return;
  }
  const auto& inner = taps.inner;
  const float* p0 = c.phase0.at(start);
  const float* p1 = c.phase1.at(start);
  const float* p2 = c.phase2.at(start);
  const float* p3 = c.phase3.at(start);
  float* n = c.innerFirst.at(start);
  float* m = c.innerSecond.at(start);
  // The inner stage pairs each p0 with the p2 of the frame before, and the outer stage each n
  // with the m of the frame before (the 2x stream (m(f - 1), n(f))).
  const float* previousP2 = p2 - 1;
  const float* previousM = m - 1;
  dot<W, 1, Oversampler::kInnerTaps, true>(
      inner, p0, previousP2, from, to, n, [p1](F r, int f) __attribute__((always_inline)) {
        return r + splat<W>(0.5f) * load<W>(p1 + f - kInner4x);
      });
  dot<W, 2, Oversampler::kInnerTaps, true>(
      inner, p2, p0, from, to, m, [p3](F r, int f) __attribute__((always_inline)) {
        return r + splat<W>(0.5f) * load<W>(p3 + f - kInner4x);
      });
  dot<W, 1, Oversampler::kOuterTaps, false>(
      outer, previousM, nullptr, from, to,
      c.out4.data(), [n](F r, int f) __attribute__((always_inline)) {
        return r + splat<W>(0.5f) * load<W>(n + f - kOuter2x);
      });
}

// Up and down, frame by frame in the per-frame form (dotFrame): the same samples as upKernel and
// downKernel, for calls of a frame or two, where a block kernel would compute several frames'
// lanes for one.
[[gnu::always_inline]] inline void upFrames(Oversampler::Channel& c, int start,
                                            const Oversampler::TapLanes& taps, int factor, int from,
                                            int to) {
  const float* x = c.input.at(start);
  float* y0 = factor == 4 ? c.half.at(start) : c.up0.data();
  for (int f = from; f < to; ++f) {
    const float a = dotFrame<1, Oversampler::kOuterTaps, false>(taps.outerReversed, x, nullptr, f);
    y0[f] = a + a;
    if (factor == 4) {
      const float* inner = taps.innerReversed;
      const float* y1 = x - Oversampler::kOuterCentre;  // y1(f) = x(f - 14)
      const float b = dotFrame<1, Oversampler::kInnerTaps, true>(inner, y0, y1 - 1, f);
      const float d = dotFrame<2, Oversampler::kInnerTaps, true>(inner, y1, y0, f);
      c.up0[f] = b + b;
      c.up2[f] = d + d;
    }
  }
}

[[gnu::always_inline]] inline void downFrames(Oversampler::Channel& c, int start,
                                              const Oversampler::TapLanes& taps, int factor,
                                              int from, int to) {
  const float* outer = taps.outerReversed;
  const float* p0 = c.phase0.at(start);
  const float* p1 = c.phase1.at(start);
  if (factor == 2) {
    float* aligned = c.aligned.at(start);
    for (int f = from; f < to; ++f) {
      aligned[f] = dotFrame<1, Oversampler::kOuterTaps, false>(outer, p0, nullptr, f) +
                   0.5f * p1[f - kOuter2x];
    }
    return;
  }
  const float* inner = taps.innerReversed;
  const float* p2 = c.phase2.at(start);
  const float* p3 = c.phase3.at(start);
  float* n = c.innerFirst.at(start);
  float* m = c.innerSecond.at(start);
  // The inner stage pairs each p0 with the p2 of the frame before, and the outer stage each n
  // with the m of the frame before (the 2x stream (m(f - 1), n(f))).
  const float* previousP2 = p2 - 1;
  const float* previousM = m - 1;
  for (int f = from; f < to; ++f) {
    n[f] = dotFrame<1, Oversampler::kInnerTaps, true>(inner, p0, previousP2, f) +
           0.5f * p1[f - kInner4x];
    m[f] = dotFrame<2, Oversampler::kInnerTaps, true>(inner, p2, p0, f) + 0.5f * p3[f - kInner4x];
    c.out4[f] = dotFrame<1, Oversampler::kOuterTaps, false>(outer, previousM, nullptr, f) +
                0.5f * n[f - kOuter2x];
  }
}

// Both channels in one call.
void upFramesStereo(std::array<Oversampler::Channel, 2>& c, int start,
                    const Oversampler::TapLanes& taps, int factor, int from, int to) {
  upFrames(c[0], start, taps, factor, from, to);
  upFrames(c[1], start, taps, factor, from, to);
}
void downFramesStereo(std::array<Oversampler::Channel, 2>& c, int start,
                      const Oversampler::TapLanes& taps, int factor, int from, int to) {
  downFrames(c[0], start, taps, factor, from, to);
  downFrames(c[1], start, taps, factor, from, to);
}

void upNarrow(Oversampler::Channel& c, int start, const Oversampler::TapLanes& taps, int factor,
              int from, int to) {
  upKernel<4>(c, start, taps, factor, from, to);
}
void downNarrow(Oversampler::Channel& c, int start, const Oversampler::TapLanes& taps, int factor,
                int from, int to) {
  downKernel<4>(c, start, taps, factor, from, to);
}
#if QUENZ_HAS_AVX2
QUENZ_AVX2 void upWide(Oversampler::Channel& c, int start, const Oversampler::TapLanes& taps,
                       int factor, int from, int to) {
  upKernel<8>(c, start, taps, factor, from, to);
}
QUENZ_AVX2 void downWide(Oversampler::Channel& c, int start, const Oversampler::TapLanes& taps,
                         int factor, int from, int to) {
  downKernel<8>(c, start, taps, factor, from, to);
}
#else
void upWide(Oversampler::Channel& c, int start, const Oversampler::TapLanes& taps, int factor,
            int from, int to) {
  upNarrow(c, start, taps, factor, from, to);
}
void downWide(Oversampler::Channel& c, int start, const Oversampler::TapLanes& taps, int factor,
              int from, int to) {
  downNarrow(c, start, taps, factor, from, to);
}
#endif

}  // namespace

template <int N>
std::array<double, N> halfbandTaps(double attenuationDb) {
  static_assert(N % 4 == 3, "a half-band filter has 4m + 3 taps");
  constexpr int M = (N - 1) / 2;
  const double beta = 0.1102 * (attenuationDb - 8.7);
  const double i0Beta = besselI0(beta);
  std::array<double, N> taps{};
  double oddSum = 0.0;
  for (int i = 0; i < N; ++i) {
    const int e = i - M;
    if (e % 2 == 0) continue;
    const double r = static_cast<double>(e) / M;
    const double w = besselI0(beta * std::sqrt(1.0 - r * r)) / i0Beta;
    taps[i] = std::sin(std::numbers::pi * e / 2.0) / (std::numbers::pi * e) * w;
    oddSum += taps[i];
  }
  for (int i = 0; i < N; ++i) {
    if ((i - M) % 2 != 0) taps[i] *= 0.5 / oddSum;
  }
  taps[M] = 0.5;
  return taps;
}

template std::array<double, 59> halfbandTaps<59>(double);
template std::array<double, 31> halfbandTaps<31>(double);

Oversampler::Oversampler() {
  const auto splat = [](const auto& from, float(*lanes)[8]) {
    for (std::size_t i = 0; i < from.size(); ++i) std::fill_n(lanes[i], 8, from[i]);
  };
  splat(outerTaps(), taps_.outer);
  splat(innerTaps(), taps_.inner);
  std::reverse_copy(outerTaps().begin(), outerTaps().end(), taps_.outerReversed);
  std::reverse_copy(innerTaps().begin(), innerTaps().end(), taps_.innerReversed);
}

const std::array<float, Oversampler::kOuterTaps>& Oversampler::outerTaps() {
  static const auto taps = sideTaps<kOuterTaps, 59>(90.0);
  return taps;
}

const std::array<float, Oversampler::kInnerTaps>& Oversampler::innerTaps() {
  static const auto taps = sideTaps<kInnerTaps, 31>(90.0);
  return taps;
}

void Oversampler::upChannel(int c, int from, int to) {
  if (factor_ == 1 || from >= to) return;
  if (to - from <= kFramesAlone) {
    upFrames(channels_[c], upStart_, taps_, factor_, from, to);
  } else if (wide_) {
    upWide(channels_[c], upStart_, taps_, factor_, from, to);
  } else {
    upNarrow(channels_[c], upStart_, taps_, factor_, from, to);
  }
}

void Oversampler::downChannel(int c, int from, int to) {
  if (factor_ == 1 || from >= to) return;
  if (to - from <= kFramesAlone) {
    downFrames(channels_[c], downStart_, taps_, factor_, from, to);
  } else if (wide_) {
    downWide(channels_[c], downStart_, taps_, factor_, from, to);
  } else {
    downNarrow(channels_[c], downStart_, taps_, factor_, from, to);
  }
}

void Oversampler::upBlock(int from, int to) {
  if (from >= to) return;
  if (to - from <= kFramesAlone) {
    upFramesStereo(channels_, upStart_, taps_, factor_, from, to);
    return;
  }
  upChannel(0, from, to);
  upChannel(1, from, to);
}

void Oversampler::downBlock(int from, int to) {
  if (from >= to) return;
  if (to - from <= kFramesAlone) {
    downFramesStereo(channels_, downStart_, taps_, factor_, from, to);
    return;
  }
  downChannel(0, from, to);
  downChannel(1, from, to);
}

// A call of a frame or two: the four channels' frames with the factor known, in one call; at 2x
// a single frame (std::true_type) without a loop. (At 4x, where a frame's work is three dot
// products a channel, the same form measured slower than the loop.)
template <class Frames>
[[gnu::always_inline]] inline void pairFrames(int factor, int from, int to, Frames frames) {
  const auto two = [] { return 2; };
  const auto four = [] { return 4; };
  if (factor == 2) {
    to - from == 1 ? frames(two, std::true_type{}) : frames(two, std::false_type{});
  } else {
    frames(four, std::false_type{});
  }
}

void Oversampler::upPairBlock(Oversampler& a, Oversampler& b, int from, int to) {
  if (to - from <= kFramesAlone) {
    pairFrames(a.factor_, from, to, [&](auto factor, auto single) {
      const int last = single ? from + 1 : to;
      upFrames(a.channels_[0], a.upStart_, a.taps_, factor(), from, last);
      upFrames(a.channels_[1], a.upStart_, a.taps_, factor(), from, last);
      upFrames(b.channels_[0], b.upStart_, b.taps_, factor(), from, last);
      upFrames(b.channels_[1], b.upStart_, b.taps_, factor(), from, last);
    });
    return;
  }
  for (int c = 0; c < 2; ++c) a.upChannel(c, from, to);
  for (int c = 0; c < 2; ++c) b.upChannel(c, from, to);
}

void Oversampler::downPairBlock(Oversampler& a, Oversampler& b, int from, int to) {
  if (to - from <= kFramesAlone) {
    pairFrames(a.factor_, from, to, [&](auto factor, auto single) {
      const int last = single ? from + 1 : to;
      downFrames(a.channels_[0], a.downStart_, a.taps_, factor(), from, last);
      downFrames(a.channels_[1], a.downStart_, a.taps_, factor(), from, last);
      downFrames(b.channels_[0], b.downStart_, b.taps_, factor(), from, last);
      downFrames(b.channels_[1], b.downStart_, b.taps_, factor(), from, last);
    });
    return;
  }
  for (int c = 0; c < 2; ++c) a.downChannel(c, from, to);
  for (int c = 0; c < 2; ++c) b.downChannel(c, from, to);
}

// Only the streams the factor reads keep their history: the others are silenced when the factor
// switches to one that reads them (setFactor, setFactorFrom).
void Oversampler::moveUpBack() {
  for (Channel& ch : channels_) {
    ch.input.moveBack(upStart_);
    if (factor_ == 4) ch.half.moveBack(upStart_);
  }
  upStart_ = 0;
}

void Oversampler::moveDownBack() {
  const int start = downStart_;
  downStart_ = 0;
  for (Channel& ch : channels_) moveDownBack(ch, start);
}

void Oversampler::moveDownBack(Channel& ch, int start) {
  ch.phase0.moveBack(start);  // also the 1x delay line
  if (factor_ == 1) return;
  ch.phase1.moveBack(start);
  if (factor_ == 2) {
    ch.aligned.moveBack(start);
    return;
  }
  ch.phase2.moveBack(start);
  ch.phase3.moveBack(start);
  ch.innerFirst.moveBack(start);
  ch.innerSecond.moveBack(start);
}

void Oversampler::silenceBefore(int frame) {
  for (Channel& ch : channels_) {
    ch.input.silenceBefore(upStart_, frame);
    ch.half.silenceBefore(upStart_, frame);
    ch.phase0.silenceBefore(downStart_, frame);
    ch.phase1.silenceBefore(downStart_, frame);
    ch.phase2.silenceBefore(downStart_, frame);
    ch.phase3.silenceBefore(downStart_, frame);
    ch.innerFirst.silenceBefore(downStart_, frame);
    ch.innerSecond.silenceBefore(downStart_, frame);
    ch.aligned.silenceBefore(downStart_, frame);
  }
}

void Oversampler::up(int channel, float x, float* out) {
  input(channel)[0] = x;
  upChannel(channel, 0, 1);
  for (int p = 0; p < factor_; ++p) out[p] = upPhase(channel, p)[0];
  keepUp(1);
}

float Oversampler::down(int channel, const float* in) {
  for (int p = 0; p < factor_; ++p) downPhase(channel, p)[0] = in[p];
  downChannel(channel, 0, 1);
  const float y = result(channel)[0];
  keepDown(1);
  return y;
}

void Oversampler::setFactor(int newFactor) {
  factor_ = factorFor(newFactor);
  clear();
}

void Oversampler::setFactorFrom(int newFactor, int frame) {
  factor_ = factorFor(newFactor);
  silenceBefore(frame);
}

void Oversampler::clear() {
  for (Channel& c : channels_) c.clear();
  upStart_ = 0;
  downStart_ = 0;
}

}  // namespace formant::engine
