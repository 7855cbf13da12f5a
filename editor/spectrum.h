#pragma once
// editor::Spectrum: the audio display's analyser, one per editor. Its tables and buffers are made
// once, in the constructor, so analysing a frame allocates nothing.
//
//   window[n] = 0.5 - 0.5 cos(2 pi n / 4096)       the periodic Hann window
//   scale     = sum(window) / 2                     a full-scale sine's bin magnitude
//   twiddles[k] = exp(-2 pi i k / 4096)             k = 0 .. 2047
//
// [main-thread]: one editor's.

#include <complex>
#include <vector>

namespace editor {

class Spectrum {
 public:
  static constexpr int kSize = 4096;             // points of one transform
  static constexpr int kBins = kSize / 2 + 1;    // 2049 power bins, 0 Hz to Nyquist
  static constexpr float kSilentDb = -120;       // the band level that stands for silence

  Spectrum();

  std::vector<float> window;                    // kSize
  float scale = 0;                              // half the window's sum
  std::vector<std::complex<float>> twiddles;    // kSize / 2
  std::vector<float> power;                     // kBins, the last analysis; zero until then
  std::vector<std::complex<float>> work;        // kSize, the transform's buffer
};

}  // namespace editor
