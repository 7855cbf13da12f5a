#pragma once
// Oversampler: host-rate frames to 1, 2 or 4 samples each and back, through linear-phase
// Kaiser-windowed half-band filters (59 taps for 1x<->2x, 31 taps for 2x<->4x, 90 dB).
//
// up + down always delays by exactly 37 frames, whatever the factor, so switching the factor
// never moves the sound in time: at 1x a plain 37-frame delay; at 2x the two 59-tap stages
// delay 29 frames and an 8-frame alignment delay follows; at 4x the four stages add up to 37.
// Passband flat (within 0.01 dB) to 0.4 fs, about -1 dB at 0.45 fs, -6 dB at fs/2.
//
// Blocks: the engine runs a block of up to kBlock frames through each stage in turn. Every
// signal is a Stream: one sample per frame of the block, with the samples of the frames before
// it in front, so that a filter reads its history and the block alike at negative offsets. The
// polyphase form reads the 2x and 4x signals as separate streams per phase: at 4x, up turns a
// frame into the phases (out0, y1 of 4 frames ago, out2, y0 of 3 frames ago), and down takes the
// four phases the filter wrote. The dot products run over W frames at once, each lane summing its
// 30 or 16 products in exactly the order of the per-frame form (two interleaved 4-lane partial
// sums, then the fixed reduction), so the result does not depend on W or on the block size.
//
// Usage per block of n frames: write the input at input(c)[0..n); up(0, n); the filter reads
// upPhase(c, p) and writes downPhase(c, p); down(0, n); read result(c)[0..n); endBlock(n).

#include <array>
#include <cstdint>
#include <cstring>

#include "engine/simd.h"

namespace formant::engine {

// Designs a half-band lowpass of N taps (N = 4m + 3) with attenuation `attenuationDb`:
// every other tap is zero, the centre tap is 0.5, and the odd taps sum to exactly 0.5.
template <int N>
std::array<double, N> halfbandTaps(double attenuationDb);

class Oversampler {
 public:
  static constexpr int kOuterTaps = 30;  // non-zero side taps of the 59-tap stage
  static constexpr int kInnerTaps = 16;  // non-zero side taps of the 31-tap stage
  static constexpr int kDelay = 37;      // frames, at every factor
  // Where the stages' centre taps fall, in frames back. The 59-tap stage's centre (tap 29, on the
  // 2x stream) is the input 14 frames back in up (y1(f) = x(f - 14)) and the second 2x phase 15
  // frames back in down; the 31-tap stage's centre (tap 15, on the 4x stream) is 4 frames back on
  // a 4x phase pair. At 2x an alignment delay makes up the rest of kDelay.
  static constexpr int kOuterCentre = kOuterTaps / 2 - 1;
  static constexpr int kInnerCentre = kInnerTaps / 4;
  static constexpr int kAlign2x = kDelay - (2 * kOuterCentre + 1);
  static_assert(2 * (2 * kOuterCentre + 1) + 1 == 2 * kOuterTaps - 1, "the 59 taps' centre");
  static_assert(4 * kInnerCentre - 1 == (2 * kInnerTaps - 2) / 2, "the 31 taps' centre");
  static_assert(kOuterCentre == 14 && kInnerCentre == 4 && kAlign2x == 8);
  static constexpr int kBlock = 64;  // frames per block at most
  static constexpr int kSpill = 8;   // a vector's worth past the block, written and ignored

  // The non-zero side taps, designed once per program by the first oversampler built.
  static const std::array<float, kOuterTaps>& outerTaps();
  static const std::array<float, kInnerTaps>& innerTaps();

  // Each side tap in 8 lanes, so that a block kernel multiplies by it straight from memory at
  // either width; and the taps back to front, for the per-frame form.
  struct TapLanes {
    alignas(32) float outer[kOuterTaps][8];
    alignas(32) float inner[kInnerTaps][8];
    float outerReversed[kOuterTaps];
    float innerReversed[kInnerTaps];
  };
  // Calls of up to this many frames run frame by frame, four taps at a time: a block kernel
  // would compute four or eight frames' lanes for them.
  static constexpr int kFramesAlone = 2;

  // Designs the taps (about 30 us the first time in a program) and keeps them: on the thread that
  // builds the oversampler, never on the audio thread's first 2x or 4x block.
  Oversampler();

  // One sample per frame of the block, after the `History` samples of the frames before it.
  // The next block starts where this one ended, in the slack behind it; only when the slack is
  // used up does the history move back to the front. So a call of a frame or two, as dense
  // automation cuts them, moves nothing most of the time.
  //
  // A stream leaves where the block starts to its owner, which moves several streams that
  // always advance together with one count (an oversampler's up streams of both channels, their
  // down streams, the engine's six side streams).
  static constexpr int kSlack = kBlock;  // frames a block may start behind the front
  template <int History>
  struct StreamSamples {
    static constexpr int kHistory = History;
    alignas(32) std::array<float, History + kSlack + kBlock + kSpill> samples{};

    // The block's frame 0 when the block's history begins at `start` (0 to kSlack).
    float* at(int start) { return samples.data() + start + History; }
    const float* at(int start) const { return samples.data() + start + History; }
    // The history of a block that began at `start` moves to the front.
    void moveBack(int start) {
      std::memmove(samples.data(), samples.data() + start, sizeof(float) * History);
    }
    // Frames before `frame` (of the block at `start`) read as silence.
    void silenceBefore(int start, int frame) {
      std::memset(samples.data() + start + frame, 0, sizeof(float) * History);
    }
  };
  // Moves `start` past a block of n frames; true when the slack is used up: the streams'
  // histories then move to the front (moveBack(start)), and start becomes 0.
  static bool advance(int& start, int n) {
    start += n;
    return start > kSlack;
  }

  struct Channel {
    // Up: the input frames and, at 4x, the first 2x sample of each frame (y0).
    StreamSamples<32> input;
    StreamSamples<8> half;
    // The computed phases of up: 0 at 2x and 4x, 2 at 4x.
    alignas(32) std::array<float, kBlock + kSpill> up0{}, up2{};
    // Down: the phases written by the caller (phase 0 is also the 1x delay line).
    StreamSamples<40> phase0;
    StreamSamples<16> phase1;
    StreamSamples<8> phase2, phase3;
    // 4x: the inner stage's results, first (n) and second (m) of each frame.
    StreamSamples<16> innerFirst;
    StreamSamples<32> innerSecond;
    // 2x: the outer stage's results before the 8-frame alignment delay.
    StreamSamples<8> aligned;
    // 4x: the output.
    alignas(32) std::array<float, kBlock + kSpill> out4{};

    void clear() { *this = Channel{}; }

    // How far back each stream is read, from the frame being computed: the dot products read
    // a tap's count of samples (a polyphase split half of them per phase, one further for the
    // phase paired with the frame before), the centre taps and delays their offsets.
    static_assert(decltype(input)::kHistory >= kOuterTaps - 1);         // up, 59 taps
    static_assert(decltype(half)::kHistory >= kInnerTaps / 2 - 1);      // up, 31 taps
    static_assert(decltype(phase0)::kHistory >= kDelay);                // the 1x delay line
    static_assert(decltype(phase1)::kHistory >= kOuterCentre + 1);      // down 2x, centre
    static_assert(decltype(phase2)::kHistory >= kInnerTaps / 2);        // down 4x, paired back
    static_assert(decltype(phase3)::kHistory >= kInnerCentre);          // down 4x, centre
    static_assert(decltype(innerFirst)::kHistory >= kOuterCentre + 1);  // down 4x, centre
    static_assert(decltype(innerSecond)::kHistory >= kOuterTaps);       // down 4x, paired back
    static_assert(decltype(aligned)::kHistory >= kAlign2x);             // the 2x alignment
  };

  // The input of channel c: frame f at input(c)[f].
  float* input(int c) { return channels_[c].input.at(upStart_); }
  // Up, frames [from, to) of both channels (nothing to do at 1x).
  void up(int from, int to) {
    if (factor_ != 1) upBlock(from, to);
  }
  // Phase p (below factor()) of channel c: frame f's sample at upPhase(c, p)[f].
  const float* upPhase(int c, int p) const;
  // The same where the factor is known (Factor == factor()).
  template <int Factor>
  const float* upPhaseAt(int c, int p) const;
  // Where the caller writes phase p of channel c for down.
  float* downPhase(int c, int p);
  // Down, frames [from, to) of both channels (nothing to do at 1x).
  void down(int from, int to) {
    if (factor_ != 1) downBlock(from, to);
  }
  // Up and down of two oversamplers at one factor (the wet and the dry path), in one call each.
  static void upPair(Oversampler& a, Oversampler& b, int from, int to) {
    if (a.factor_ != 1) upPairBlock(a, b, from, to);
  }
  static void downPair(Oversampler& a, Oversampler& b, int from, int to) {
    if (a.factor_ != 1) downPairBlock(a, b, from, to);
  }
  // The output of channel c: frame f at result(c)[f] (37 frames after its input).
  const float* result(int c) const;
  // The same where the factor is known (Factor == factor()).
  template <int Factor>
  const float* resultAt(int c) const;
  // After a block of n frames.
  void endBlock(int n) {
    keepUp(n);
    keepDown(n);
  }
  // The filters start from silence at `frame` of this block: everything before reads as 0.
  void silenceBefore(int frame);

  // One frame of one channel at a time (tests): writes `factor` samples, oldest first; and
  // takes `factor` samples to return one. The channels share where the block starts, so a
  // frame of one moves both: a test drives one channel.
  void up(int channel, float x, float* out);
  float down(int channel, const float* in);

  // The factor a requested one stands for: below 2 is 1, 2 and 3 are 2, 4 and above 4.
  static int factorFor(int requested) { return requested >= 4 ? 4 : (requested >= 2 ? 2 : 1); }
  // Sets the factor (1, 2 or 4) and zeroes the histories.
  void setFactor(int newFactor);
  // The same from `frame` of this block on: the frames before it read as silence.
  void setFactorFrom(int newFactor, int frame);
  void clear();
  int factor() const { return factor_; }
  void setInstructionSet(InstructionSet set) { wide_ = set == InstructionSet::Avx2; }

 private:
  void upBlock(int from, int to);
  void downBlock(int from, int to);
  static void upPairBlock(Oversampler& a, Oversampler& b, int from, int to);
  static void downPairBlock(Oversampler& a, Oversampler& b, int from, int to);
  void upChannel(int c, int from, int to);
  void downChannel(int c, int from, int to);
  void keepUp(int n) {
    // At 1x the filter reads the input at its own frame only.
    if (factor_ != 1 && advance(upStart_, n)) moveUpBack();
  }
  void keepDown(int n) {
    if (advance(downStart_, n)) moveDownBack();
  }
  // The histories move to the front, and the block starts there.
  void moveUpBack();
  void moveDownBack();
  void moveDownBack(Channel& ch, int start);

  TapLanes taps_;
  std::array<Channel, 2> channels_;
  // Where the block starts in both channels' up streams (input, half) and in their down streams
  // (the rest): the channels always advance together.
  int upStart_ = 0;
  int downStart_ = 0;
  int factor_ = 1;
  bool wide_ = false;
};

// Inline: the filter looks its phases up at every call, with the phase known where it asks.
inline const float* Oversampler::upPhase(int c, int p) const {
  if (factor_ == 1) return upPhaseAt<1>(c, p);
  return factor_ == 2 ? upPhaseAt<2>(c, p) : upPhaseAt<4>(c, p);
}

template <int Factor>
[[gnu::always_inline]] inline const float* Oversampler::upPhaseAt(int c, int p) const {
  const Channel& ch = channels_[c];
  if constexpr (Factor == 1) return ch.input.at(upStart_);
  if constexpr (Factor == 2) return p == 0 ? ch.up0.data() : ch.input.at(upStart_) - kOuterCentre;
  switch (p) {
    case 0:
      return ch.up0.data();
    case 1:
      return ch.input.at(upStart_) - kOuterCentre - kInnerCentre;  // y1(f - 4) = x(f - 18)
    case 2:
      return ch.up2.data();
    default:
      return ch.half.at(upStart_) - (kInnerCentre - 1);  // y0(f - 3)
  }
}

[[gnu::always_inline]] inline float* Oversampler::downPhase(int c, int p) {
  Channel& ch = channels_[c];
  switch (p) {
    case 0:
      return ch.phase0.at(downStart_);
    case 1:
      return ch.phase1.at(downStart_);
    case 2:
      return ch.phase2.at(downStart_);
    default:
      return ch.phase3.at(downStart_);
  }
}

inline const float* Oversampler::result(int c) const {
  if (factor_ == 1) return resultAt<1>(c);
  return factor_ == 2 ? resultAt<2>(c) : resultAt<4>(c);
}

template <int Factor>
[[gnu::always_inline]] inline const float* Oversampler::resultAt(int c) const {
  const Channel& ch = channels_[c];
  if constexpr (Factor == 1) return ch.phase0.at(downStart_) - kDelay;
  if constexpr (Factor == 2) return ch.aligned.at(downStart_) - kAlign2x;
  return ch.out4.data();
}

}  // namespace formant::engine
