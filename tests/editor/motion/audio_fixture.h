#pragma once
// A fake controller that plays audio to the editor: frames appended to its input and output rings
// are what readAudio hands out, newest last, zeros where none exist.

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "editor/editor.h"
#include "tests/editor/fake_controller.h"

namespace motion_test {

constexpr long long kMs = 1'000'000;  // ns
constexpr double kPi = 3.14159265358979323846;

class AudioController : public editor_test::FakeController {
 public:
  // Appends `frames` stereo frames: input (l, r) and output (l, r) of frame index j since the
  // start.
  void play(size_t frames, const std::function<std::array<float, 4>(uint64_t)>& sample) {
    for (size_t k = 0; k < frames; ++k) {
      const std::array<float, 4> s = sample(written + k);
      in.push_back(s[0]);
      in.push_back(s[1]);
      out.push_back(s[2]);
      out.push_back(s[3]);
    }
    written += frames;
  }
  void playSilence(size_t frames) {
    play(frames, [](uint64_t) { return std::array<float, 4>{}; });
  }

  uint64_t readAudio(float* input, float* output, size_t n) override {
    ++reads;
    copied += n;
    for (size_t j = 0; j < n; ++j) {
      const bool exists = written + j >= n;
      const size_t at = size_t(written + j - n);
      for (int c = 0; c < 2; ++c) {
        input[2 * j + c] = exists ? in[2 * at + c] : 0;
        output[2 * j + c] = exists ? out[2 * at + c] : 0;
      }
    }
    const uint64_t position = written;
    // Frames the audio side plays while the editor reads.
    if (duringRead) {
      auto f = std::move(duringRead);
      f();
    }
    return position;
  }
  double sampleRate() override { return rate; }
  float lfoValue(int64_t) override { return lfo; }

  std::vector<float> in, out;
  uint64_t written = 0;
  double rate = 48000;
  float lfo = 0;
  int reads = 0;
  size_t copied = 0;  // frames handed out
  std::function<void()> duringRead;
};

// Restores a process-wide value (a theme global, a stand-in table) when the test ends.
template <class T>
struct Keep {
  explicit Keep(T& v) : ref(v), saved(v) {}
  ~Keep() { ref = saved; }
  Keep(const Keep&) = delete;
  Keep& operator=(const Keep&) = delete;
  T& ref;
  T saved;
};

inline std::array<float, 4> sine(uint64_t j, double hz, double amplitude, double rate = 48000) {
  const float v = float(amplitude * std::sin(2 * kPi * hz * double(j) / rate));
  return {v, v, v, v};
}

}  // namespace motion_test
