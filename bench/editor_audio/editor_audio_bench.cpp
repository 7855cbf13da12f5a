// The editor's audio analysis against FFTW.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <complex>
#include <vector>

#include "editor/spectrum.h"

namespace {

constexpr int kN = editor::Spectrum::kSize;

std::vector<float> tone() {
  std::vector<float> s(2 * kN);
  for (int n = 0; n < 2 * kN; ++n) s[size_t(n)] = 0.5f * std::sin(0.01f * float(n)) + 0.001f * float(n % 7);
  return s;
}

void Transform(benchmark::State& state) {
  editor::Spectrum s;
  const std::vector<float> in = tone();
  for (int n = 0; n < kN; ++n) s.work[size_t(n)] = {in[size_t(2 * n)], in[size_t(2 * n + 1)]};
  for (auto _ : state) {
    s.transform();
    benchmark::DoNotOptimize(s.work.data());
  }
}

void Analyze(benchmark::State& state) {
  editor::Spectrum s;
  const std::vector<float> in = tone();
  std::array<float, 32> bands;
  std::array<float, 128> fine;
  for (auto _ : state) {
    s.analyze(in.data(), 48000, bands, state.range(0) ? &fine : nullptr);
    benchmark::DoNotOptimize(bands.data());
  }
}

void Fftw(benchmark::State& state) {
  auto* buffer = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * kN));
  fftwf_plan plan = fftwf_plan_dft_1d(kN, buffer, buffer, FFTW_FORWARD, FFTW_MEASURE);
  const std::vector<float> in = tone();
  for (int n = 0; n < kN; ++n) {
    buffer[n][0] = in[size_t(2 * n)];
    buffer[n][1] = in[size_t(2 * n + 1)];
  }
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::DoNotOptimize(buffer);
  }
  fftwf_destroy_plan(plan);
  fftwf_free(buffer);
}

BENCHMARK(Transform)->Unit(benchmark::kMicrosecond);
BENCHMARK(Analyze)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(Fftw)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
