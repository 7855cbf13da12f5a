#pragma once
// Repeat: a stutter on the beat grid. At a grid line one of three voices records a slice of the
// input and loops it Repeat Count times, decaying, optionally reversed and pitched (Tape: speed;
// Stretch: grains). The voices duck the signal they replace by their own gain.

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "engine/simd.h"

namespace formant::engine {

class Repeat {
 public:
  struct Voice {
    struct Frame {
      float left = 0.0f, right = 0.0f;
    };

    // Adds this frame's output to outLeft/outRight and returns the voice's gain.
    float process(float left, float right, float& outLeft, float& outRight, uint32_t fade,
                  float decayFactor);
    // The start of the next grain: a splice search around `start` (frames).
    double headStartFor(double start, double span);
    // The recording at position x (frames into the slice, reversed when the voice plays
    // backwards), linearly interpolated; silence outside the slice.
    [[gnu::always_inline]] Frame read(double x) const {
      const double length = sliceLength;
      if (!(x >= 0.0) || x >= length) return {};
      const double index = reversed && x > 0.0 ? length - x : x;
      const uint32_t i = static_cast<uint32_t>(index);
      const float f = static_cast<float>(index - i);
      const uint32_t next = i + 1 >= sliceLength ? 0 : i + 1;
      const float* l = left.data();
      const float* r = right.data();
      return {l[i] + f * (l[next] - l[i]), r[i] + f * (r[next] - r[i])};
    }
    // 0 at either end of the slice, rising to 1 over `fade` frames.
    float edge(double x, uint32_t fade) const;

    std::vector<float> left, right;  // recordings, buffer length each
    uint32_t sliceLength = 0;
    uint32_t totalLength = 0;
    uint32_t frameCounter = 0;
    double readPosition = 0.0;
    float ratio = 1.0f;
    float gain = 0.0f, gainTarget = 0.0f;
    float decayGain = 1.0f;
    bool active = false, reversed = false, stretched = false;
    uint32_t pieces = 1;
    uint32_t crossfade = 0;
    uint32_t searchRadius = 0;
    uint32_t spliceStep = 1;
    InstructionSet instructionSet = InstructionSet::Sse2;  // of the splice search
    double pieceLength = 0.0;
    int32_t lastPiece = -1;
    double headStart = 0.0, previousHeadStart = 0.0;
    uint32_t repeatNumber = 0;   // Stretch: repeats since the recording pass
    uint32_t sincePass = 0;      // Stretch: frames into the current repeat
    std::vector<float> scratch;  // pairs (left, right): the splice search's template
  };

  // Main thread, engine not processing: sizes the recordings (allocates), voices idle.
  void prepare(double sampleRate);
  // Starts a repeat of `sliceSeconds` at pitch `ratio` on the most suitable voice.
  void trigger(double sliceSeconds, float ratio);
  // Every voice fades out.
  void silence();
  // Voices idle with gain 0 (reset).
  void stop();
  bool anyActive() const {
    // (A plain loop over the three voices unrolls to three tests; any_of counts its trip first.)
    for (const Voice& v : voices) {
      if (v.active) return true;
    }
    return false;
  }

  double sampleRate = 48000.0;
  uint32_t bufferLength = 0;  // frames per recording; 0 until prepared
  uint32_t fade = 72;         // frames of every fade and gain ramp
  std::array<Voice, 3> voices;
  uint32_t spliceStep = 4;
  InstructionSet instructionSet = InstructionSet::Sse2;  // the voices' splice search's
  bool reverse = false;
  bool stretch = false;
  float decayFactor = 1.0f;
  int32_t count = 8;
};

// The first output of SplitMix64 from `state`.
uint64_t splitMix64(uint64_t state);
// A number in [0, 1) that is the same for the same grid line every time: Repeat Chance's draw.
double lineDraw(int64_t line);

}  // namespace formant::engine
