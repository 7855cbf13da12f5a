#pragma once
// editor::Spectrum: the audio display's analyser, one per editor. It turns 4096 stereo frames into
// band levels in dB for the spectrum bars (32 bands) and the sonogram (128 bands).
//
//   window[n]   = 0.5 - 0.5 cos(2 pi n / 4096)      the periodic Hann window, in double, stored
//   float scale       = sum(window) / 2 (about 1024)       a full-scale sine's bin magnitude: 0 dB
//   twiddles[k] = exp(-2 pi i k / 4096), k < 2048    the angle in float
//   power[k]    = mean over both channels of |X[k]|^2 / 2, bins 0 .. 2048
//
//   editor::Spectrum spectrum;                       // tables and buffers, made once
//   spectrum.analyze(frames, 48000, bands, &fine);   // 8192 interleaved floats in, dB out
//
// Band i of n spans 20 x 1000^(i/n) to 20 x 1000^((i+1)/n) Hz. Its level is the loudest bin inside
// it (sqrt(power) / scale); a band narrower than a bin reads the magnitude interpolated at its
// centre, 20 x 1000^((i+0.5)/n) Hz; a band above the last bin, a level at or below 1e-6 and a rate
// that is not positive and finite read kSilentDb.
//
// The transform is a 64 x 64 four-step FFT on split real and imaginary arrays; its vector loops are
// compiled for x86-64-v3 (AVX2, FMA) as well as the baseline and picked when the program starts.
// `analyze` transforms both channels at once, the left as the real part and the right as the
// imaginary part, and separates their power from the bins k and 4096 - k.
//
// Nothing allocates after construction. [main-thread]: one editor's.

#include <array>
#include <complex>
#include <memory>
#include <vector>

namespace editor {

class Spectrum {
 public:
  static constexpr int kSize = 4096;           // points of one transform
  static constexpr int kBins = kSize / 2 + 1;  // 2049 power bins, 0 Hz to half the rate
  static constexpr int kFrames = kSize;        // stereo frames one analysis reads
  static constexpr float kSilentDb = -120;     // the level of a band with nothing in it
  static constexpr float kLargest = 100000;    // samples are clamped to +-this before the window

  Spectrum();
  ~Spectrum();
  Spectrum(const Spectrum&) = delete;
  Spectrum& operator=(const Spectrum&) = delete;

  // The forward DFT of `work` in place, kernel exp(-2 pi i k n / 4096), natural order in and out.
  void transform();
  // `count` band levels in dB from `power` into out[0 .. count - 1].
  void readBands(double sampleRate, float* out, int count) const;
  // 4096 interleaved stereo frames (8192 floats) into power and 32 band levels, and 128 more when
  // `fine` is not null. Non-finite samples count as 0; the rest are clamped to +-kLargest.
  void analyze(const float* samples, double sampleRate, std::array<float, 32>& bands,
               std::array<float, 128>* fine);

  std::array<float, kSize> window{};
  std::array<float, kBins> power{};           // the last analysis; zero until then
  std::vector<std::complex<float>> work;      // kSize: `transform`'s buffer
  std::vector<std::complex<float>> twiddles;  // kSize / 2
  float scale = 0;

  // The transform's split, 64-byte aligned buffers and tables (analyser.cpp).
  struct Tables;

 private:
  std::unique_ptr<Tables> tables;

  // Where each band of one (rate, count) pair reads the power: worked out on the first call with
  // that pair and kept, two pairs at a time (the 32 and 128 bands of one rate).
  struct Band {
    int first = 0;        // first bin read; -1: the band is silent
    int last = 0;         // last bin read (inclusive); -1: interpolated at first + fraction
    double fraction = 0;  // of the way to the next bin
  };
  static Band bandAt(int i, int count, double binWidth);
  struct BandLayout {
    double sampleRate = 0;
    int count = 0;
    std::array<Band, 128> bands{};
  };
  mutable std::array<BandLayout, 2> layouts{};
  mutable int nextLayout = 0;
  const BandLayout* layoutFor(double sampleRate, int count) const;
};

}  // namespace editor
