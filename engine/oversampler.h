#pragma once
// Oversampler: one host-rate frame to 1, 2 or 4 samples and back, through linear-phase
// Kaiser-windowed half-band filters (59 taps for 1x<->2x, 31 taps for 2x<->4x, 90 dB).
//
// up + down always delays by exactly 37 frames, whatever the factor, so switching the factor
// never moves the sound in time: at 1x a plain 37-frame delay; at 2x the two 59-tap stages
// delay 29 frames and an 8-frame alignment delay follows; at 4x the four stages add up to 37.
// Passband flat (within 0.01 dB) to 0.4 fs, about -1 dB at 0.45 fs, -6 dB at fs/2.
//
// Histories are rings written twice with a count-down index, so every dot product reads
// consecutive samples without a modulo.

#include <array>
#include <cstdint>

namespace formant::engine {

template <int N>
struct History {
  std::array<float, 2 * N> ring{};
  int index = 0;

  void push(float x) {
    index = index == 0 ? N - 1 : index - 1;
    ring[index] = x;
    ring[index + N] = x;
  }
  // The sample pushed `k` pushes ago (0 = newest).
  float ago(int k) const { return ring[index + k]; }
  const float* newest() const { return ring.data() + index; }
};

// Designs a half-band lowpass of N taps (N = 4m + 3) with attenuation `attenuationDb`:
// every other tap is zero, the centre tap is 0.5, and the odd taps sum to exactly 0.5.
template <int N>
std::array<double, N> halfbandTaps(double attenuationDb);

class Oversampler {
 public:
  static constexpr int kOuterTaps = 30;  // non-zero side taps of the 59-tap stage
  static constexpr int kInnerTaps = 16;  // non-zero side taps of the 31-tap stage
  static constexpr int kDelay = 37;      // frames, at every factor

  // The non-zero side taps, computed once per program.
  static const std::array<float, kOuterTaps>& outerTaps();
  static const std::array<float, kInnerTaps>& innerTaps();

  struct Channel {
    Channel();
    void clear();

    std::array<float, kOuterTaps> outer;
    std::array<float, kInnerTaps> inner;
    History<kOuterTaps> up1;         // input frames
    History<kInnerTaps> up2;         // 2x samples
    History<kInnerTaps> downInnerA;  // 4x: first sample of each pair
    History<9> downInnerB;           // 4x: second sample of each pair
    float downInnerCarry = 0.0f;     // 4x: the previous frame's second inner result
    History<kOuterTaps> downOuterA;  // 2x: first sample of each pair
    History<kInnerTaps> downOuterB;  // 2x: second sample of each pair
    History<38> align;               // alignment delay at 1x and 2x
  };

  // Writes `factor` samples for one input sample, oldest first.
  void up(int channel, float x, float* out);
  // Takes `factor` samples and returns one, so that up + down delays by 37 frames.
  float down(int channel, const float* in);
  // Both channels in one call: the same as up and down on channel 0 and then channel 1.
  void upStereo(const float (&x)[2], float (&out)[2][4]);
  void downStereo(const float (&in)[2][4], float (&out)[2]);

  // Sets the factor (1, 2 or 4) and zeroes the histories.
  void setFactor(int newFactor);
  void clear();
  int factor() const { return factor_; }

 private:
  std::array<Channel, 2> channels_;
  int factor_ = 1;
};

}  // namespace formant::engine
