// The editor's spectrum analyser against outside references: a direct DFT in double and FFTW for
// the transform, Parseval's sums for the transform and the power, and a double-precision reading
// of the band rule for the levels.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "editor/motion/analyser.h"

namespace {

using editor::Spectrum;
constexpr int kN = Spectrum::kSize;
constexpr double kPi = std::numbers::pi;

std::vector<std::complex<double>> directDft(const std::vector<std::complex<float>>& x) {
  // The kernel's powers from one table of exact angles: W^(kn) = W^(kn mod N).
  std::vector<std::complex<double>> w(kN), out(kN);
  for (int k = 0; k < kN; ++k) w[size_t(k)] = std::polar(1.0, -2 * kPi * k / kN);
  for (int k = 0; k < kN; ++k) {
    std::complex<double> sum = 0;
    for (int n = 0; n < kN; ++n)
      sum += std::complex<double>(x[size_t(n)]) * w[size_t((size_t(k) * size_t(n)) % kN)];
    out[size_t(k)] = sum;
  }
  return out;
}

std::vector<std::complex<float>> noise(unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<std::complex<float>> x(kN);
  for (auto& v : x) v = {u(random), u(random)};
  return x;
}

TEST(Spectrum, TransformAgreesWithADirectDftAndFftw) {
  Spectrum s;
  const std::vector<std::complex<float>> x = noise(7);
  s.work = x;
  s.transform();
  const std::vector<std::complex<double>> exact = directDft(x);

  std::vector<std::complex<float>> f(kN);
  fftwf_plan plan = fftwf_plan_dft_1d(kN, reinterpret_cast<fftwf_complex*>(f.data()),
                                      reinterpret_cast<fftwf_complex*>(f.data()), FFTW_FORWARD,
                                      FFTW_ESTIMATE);
  f = x;
  fftwf_execute(plan);
  fftwf_destroy_plan(plan);

  double rms = 0, worst = 0, worstFftw = 0, inEnergy = 0, outEnergy = 0;
  for (int k = 0; k < kN; ++k) {
    rms += std::norm(exact[size_t(k)]);
    worst = std::max(worst, std::abs(std::complex<double>(s.work[size_t(k)]) - exact[size_t(k)]));
    worstFftw = std::max(worstFftw, std::abs(std::complex<double>(s.work[size_t(k)]) -
                                             std::complex<double>(f[size_t(k)])));
    inEnergy += std::norm(std::complex<double>(x[size_t(k)]));
    outEnergy += std::norm(std::complex<double>(s.work[size_t(k)]));
  }
  rms = std::sqrt(rms / kN);
  EXPECT_LE(worst, 1e-5 * rms);
  EXPECT_LE(worstFftw, 1e-5 * rms);
  // Parseval: sum |X|^2 = N sum |x|^2.
  EXPECT_NEAR(outEnergy / (kN * inEnergy), 1.0, 1e-5);
}

// Interleaved stereo frames.
std::vector<float> frames(const std::function<float(int, int)>& sample) {
  std::vector<float> s(2 * kN);
  for (int n = 0; n < kN; ++n)
    for (int c = 0; c < 2; ++c) s[size_t(2 * n + c)] = sample(n, c);
  return s;
}

TEST(Spectrum, PowerKeepsTheWindowedEnergyAndEqualsTheChannelsTransformedApart) {
  Spectrum s;
  std::mt19937 random(3);
  std::normal_distribution<float> g(0, 0.3f);
  const std::vector<float> in = frames([&](int n, int c) {
    return c == 0 ? g(random) : 0.8f * std::sin(float(n) * 0.37f) + 0.1f * g(random);
  });
  std::array<float, 32> bands;
  s.analyze(in.data(), 48000, bands, nullptr);

  double windowed = 0, sum = 0;
  for (int n = 0; n < 2 * kN; ++n) {
    const double v = double(s.window[size_t(n / 2)]) * in[size_t(n)];
    windowed += v * v;
  }
  sum = s.power[0] + s.power[kN / 2];
  for (int k = 1; k < kN / 2; ++k) sum += 2.0 * s.power[size_t(k)];
  EXPECT_NEAR(sum / (kN / 2.0 * windowed), 1.0, 1e-5);

  // Each channel alone through `transform`: the mean of their |X|^2 / 2.
  std::vector<double> apart(Spectrum::kBins, 0.0);
  for (int c = 0; c < 2; ++c) {
    for (int n = 0; n < kN; ++n) s.work[size_t(n)] = {s.window[size_t(n)] * in[size_t(2 * n + c)], 0};
    s.transform();
    for (int k = 0; k < Spectrum::kBins; ++k) apart[size_t(k)] += 0.5 * std::norm(s.work[size_t(k)]);
  }
  double worst = 0;
  for (int k = 0; k < Spectrum::kBins; ++k)
    worst = std::max(worst, std::abs(apart[size_t(k)] - s.power[size_t(k)]));
  EXPECT_LE(worst, 1e-6 * sum);
}

// The band rule read in double: the bins band i of n reads, or its interpolation point.
struct ReferenceBand {
  bool silent = false;
  bool interpolated = false;
  int first = 0, last = 0;  // bins read, inclusive (interpolated: first and first + 1)
  double fraction = 0;
};
ReferenceBand referenceBand(double rate, int i, int n) {
  const double width = rate / kN;
  const double lo = 20 * std::pow(1000.0, double(i) / n), hi = 20 * std::pow(1000.0, double(i + 1) / n);
  ReferenceBand b;
  const double first = std::ceil(lo / width);
  if (first > 2048) {
    b.silent = true;
    return b;
  }
  const double last = std::floor(hi / width);
  if (last < first) {
    const double c = 20 * std::pow(1000.0, (i + 0.5) / n) / width;
    b.interpolated = true;
    b.first = int(std::floor(c));
    b.last = std::min(b.first + 1, 2048);
    b.fraction = c - std::floor(c);
  } else {
    b.first = int(first);
    b.last = int(std::min(last, 2048.0));
  }
  return b;
}
// Levels from bin magnitudes (already divided by the scale).
double referenceLevel(const ReferenceBand& b, const std::function<double(int)>& magnitude) {
  if (b.silent) return -120;
  double level;
  if (b.interpolated) {
    level = magnitude(b.first) + (magnitude(b.last) - magnitude(b.first)) * b.fraction;
  } else {
    level = 0;
    for (int k = b.first; k <= b.last; ++k) level = std::max(level, magnitude(k));
  }
  return level > 1e-6 ? 20 * std::log10(level) : -120;
}

TEST(Spectrum, ABinCentredSineReadsItsAmplitudeInItsBandAndNothingWhereItHasNoBin) {
  Spectrum s;
  std::array<float, 32> bands;
  std::array<float, 128> fine;
  for (const double rate : {32000.0, 44100.0, 48000.0, 88200.0, 96000.0}) {
    for (const int count : {32, 128}) {
      for (int i = 0; i < count; ++i) {
        const ReferenceBand b = referenceBand(rate, i, count);
        // Bins 0 and 1 would also meet the sine's mirror image below 0 Hz.
        const int bin = std::max((b.first + b.last) / 2, 2);
        if (b.silent || b.interpolated || bin > b.last) continue;
        const double a = i % 3 == 0 ? 1.0 : (i % 3 == 1 ? 0.5 : 1e-3);
        // Left sine, right cosine: the packed transform must keep the two apart.
        const std::vector<float> in = frames([&](int n, int c) {
          const double phase = 2 * kPi * double(bin) * n / kN;
          return float(a * (c == 0 ? std::sin(phase) : std::cos(phase)));
        });
        s.analyze(in.data(), rate, bands, &fine);
        const float* got = count == 32 ? bands.data() : fine.data();
        SCOPED_TRACE(testing::Message() << rate << " Hz, " << count << " bands, bin " << bin);
        EXPECT_NEAR(got[i], 20 * std::log10(a), 0.01) << "band " << i;
        // The Hann window spreads a bin-centred sine over its bin (a) and the two beside (a / 2).
        const auto magnitude = [&](int k) {
          return k == bin ? a : (std::abs(k - bin) == 1 ? a / 2 : 0.0);
        };
        for (int j = 0; j < count; ++j) {
          const ReferenceBand r = referenceBand(rate, j, count);
          const bool holds = !r.silent && r.first <= bin + 1 && r.last >= bin - 1;
          if (holds) {
            EXPECT_NEAR(got[j], referenceLevel(r, magnitude), 0.01) << "band " << j;
          } else {
            EXPECT_EQ(got[j], -120) << "band " << j;
          }
        }
      }
    }
  }
}

TEST(Spectrum, NarrowBandsInterpolateAtTheirCentre) {
  // A magnitude rising by 1/8 per bin tells a band that takes its largest bin from one read
  // between two bins.
  Spectrum s;
  for (int k = 0; k < Spectrum::kBins; ++k) {
    const double m = (k + 1) / 8.0 * s.scale;
    s.power[size_t(k)] = float(m * m);
  }
  const auto magnitude = [&](int k) { return std::sqrt(double(s.power[size_t(k)])) / s.scale; };
  struct Case {
    double rate;
    int count;
    int interpolated;  // how many bands the rule interpolates; -1 not counted
  };
  for (const Case c : {Case{44100, 32, 1}, Case{44100, 128, 26}, Case{32000, 128, -1},
                       Case{96000, 32, -1}, Case{192000, 128, -1}}) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.count << " bands");
    std::vector<float> got(size_t(c.count));
    s.readBands(c.rate, got.data(), c.count);
    int interpolated = 0;
    for (int i = 0; i < c.count; ++i) {
      const ReferenceBand b = referenceBand(c.rate, i, c.count);
      interpolated += b.interpolated;
      EXPECT_NEAR(got[size_t(i)], referenceLevel(b, magnitude), 1e-4) << "band " << i;
    }
    if (c.interpolated >= 0) {
      EXPECT_EQ(interpolated, c.interpolated);
    }
  }
}

TEST(Spectrum, RatesThatAreNoRateAndBandsAboveTheLastBinReadSilence) {
  Spectrum s;
  s.power.fill(float(s.scale) * float(s.scale));  // 0 dB everywhere
  std::array<float, 128> out;
  for (const double rate : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(), 1e-300}) {
    out.fill(1);
    s.readBands(rate, out.data(), 128);
    for (float v : out) EXPECT_EQ(v, -120) << rate;
  }
  // At 32 kHz the bands from 16 kHz up hold no bin.
  s.readBands(32000, out.data(), 32);
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(out[size_t(i)] == -120, 20 * std::pow(1000.0, i / 32.0) > 16000.0 + 1e-9) << i;
  // A huge rate puts every band below the first bin: read between bins 0 and 1.
  s.readBands(1e300, out.data(), 32);
  for (int i = 0; i < 32; ++i) EXPECT_NEAR(out[size_t(i)], 0, 1e-4);
}

TEST(Spectrum, SamplesThatAreNotFiniteCountAsSilenceAndHugeOnesAreClamped) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float sample, reads;
  };
  for (const Case c : {Case{nan, 0}, Case{inf, 0}, Case{-inf, 0}, Case{1e30f, 1e5f},
                       Case{-3e5f, -1e5f}, Case{99999, 99999}}) {
    SCOPED_TRACE(c.sample);
    // Every 7th left and every 5th right sample is the odd one, over a quiet tone.
    const auto tone = [&](int n, int ch, float odd) {
      return (ch == 0 ? n % 7 == 0 : n % 5 == 0) ? odd : 0.25f * std::sin(0.05f * float(n));
    };
    Spectrum a, b;
    std::array<float, 32> ab, bb;
    std::array<float, 128> af, bf;
    a.analyze(frames([&](int n, int ch) { return tone(n, ch, c.sample); }).data(), 48000, ab, &af);
    b.analyze(frames([&](int n, int ch) { return tone(n, ch, c.reads); }).data(), 48000, bb, &bf);
    EXPECT_EQ(a.power, b.power);
    EXPECT_EQ(ab, bb);
    EXPECT_EQ(af, bf);
  }
  // Silence reads -120 everywhere.
  Spectrum s;
  std::array<float, 32> bands;
  std::array<float, 128> fine;
  s.analyze(std::vector<float>(2 * kN, 0.0f).data(), 48000, bands, &fine);
  for (float v : bands) EXPECT_EQ(v, -120);
  for (float v : fine) EXPECT_EQ(v, -120);
}

}  // namespace
