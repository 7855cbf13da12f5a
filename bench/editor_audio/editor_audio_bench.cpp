// The editor's audio analysis against FFTW, in the same run on the same buffers.
//
// FollowAudio/new: one editor frame's followAudio on the real plug-in (linked into the test host)
// after a 60 Hz frame of new audio (800 frames at 48 kHz; the block is played untimed), against
// Fftw4: FFTW (fftwf, FFTW_MEASURE) doing four 4096-point complex transforms, the two channels
// of the input and of the output, each windowed into the buffer first as the analyser does.
// `ratio` on FollowAudio/new:1 is its time over that, measured in the same run: the goal is at most
// 1.0; `ratio_bare` counts FFTW's four transforms alone. FollowAudio/new:0: without new audio (goal
// under 2 us).
// Transform and Analyze: the analyser alone; Fftw: one transform.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "editor/editor.h"
#include "editor/motion/analyser.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "tools/clap-host/host.h"

namespace {

constexpr int kN = editor::Spectrum::kSize;

std::vector<float> tone() {
  std::vector<float> s(2 * kN);
  for (int n = 0; n < 2 * kN; ++n)
    s[size_t(n)] = 0.5f * std::sin(0.01f * float(n)) + 0.001f * float(n % 7);
  return s;
}

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// FFTW's four transforms of one frame, on the buffers an editor holds: time per frame, seconds.
struct FourTransforms {
  FourTransforms() {
    buffer = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * kN));
    plan = fftwf_plan_dft_1d(kN, buffer, buffer, FFTW_FORWARD, FFTW_MEASURE);
  }
  ~FourTransforms() {
    fftwf_destroy_plan(plan);
    fftwf_free(buffer);
  }
  // The windowed channels of 4096 interleaved frames of input and of output; the seconds spent in
  // the transforms alone go to `bare`.
  void run(const float* in, const float* out, const float* window, double& bare) {
    for (const float* frames : {in, out})
      for (int c = 0; c < 2; ++c) {
        for (int n = 0; n < kN; ++n) {
          buffer[n][0] = window[n] * frames[2 * n + c];
          buffer[n][1] = 0;
        }
        const double a = seconds();
        fftwf_execute(plan);
        bare += seconds() - a;
      }
    benchmark::DoNotOptimize(buffer);
  }
  fftwf_complex* buffer;
  fftwf_plan plan;
};

void FollowAudio(benchmark::State& state) {
  const bool fresh = state.range(0) != 0;
  std::string error;
  auto module = testhost::Module::linked(&plugin::entry::kEntry, "bench", error);
  testhost::Host host;
  if (!module || !host.create(*module, "com.reravezadav.quenz") || !host.activate(48000, 1, 4096) ||
      !host.startProcessing()) {
    state.SkipWithError("cannot make the plug-in");
    return;
  }
  plugin::Plugin& plugin = plugin::Plugin::from(host.plugin());
  auto editor = std::make_unique<editor::Editor>(plugin);
  testhost::Block block(800);
  uint64_t frame = 0;
  const auto play = [&] {
    for (uint32_t j = 0; j < block.frames; ++j)
      block.in[0][j] = block.in[1][j] = float(0.5 * std::sin(0.0625 * double(frame + j)));
    frame += block.frames;
    host.process(block);
  };
  for (int i = 0; i < 20; ++i) play();
  long long now = 1'000'000'000;
  editor->followAudio(now, 0.016);
  play();
  editor->followAudio(now += 16'000'000, 0.016);

  FourTransforms fftw;
  double ours = 0, theirs = 0, bare = 0;
  for (auto _ : state) {
    if (fresh) play();
    now += 16'000'000;
    const double a = seconds();
    editor->followAudio(now, 0.016);
    const double b = seconds();
    ours += b - a;
    state.SetIterationTime(b - a);
    if (fresh) {
      const float* in = editor->inputFrames.data() + 2 * (editor->audioEnd - kN);
      const float* out = editor->outputFrames.data() + 2 * (editor->audioEnd - kN);
      const double c = seconds();
      fftw.run(in, out, editor->spectrum.window.data(), bare);
      theirs += seconds() - c;
    }
  }
  if (fresh) {
    state.counters["ratio"] = ours / theirs;
    state.counters["ratio_bare"] = ours / bare;
    state.counters["fftw4_us"] = theirs / double(state.iterations()) * 1e6;
  }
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

BENCHMARK(FollowAudio)->ArgName("new")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Transform)->Unit(benchmark::kMicrosecond);
BENCHMARK(Analyze)->ArgName("fine")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(Fftw)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
