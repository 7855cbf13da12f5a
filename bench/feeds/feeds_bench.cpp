// What one editor tick spends reading the audio feeds: the scope (133 columns), the meter (64
// readings), the scope position, LFO, envelope and timing heard, the sample rate and the newest
// 7168 frames of audio, as the editor reads them every 15 ms.
//
// `tick_share` is the reading's time as a fraction of the 15 ms tick (the goal is below 0.05).
// "Playing" reads while another thread keeps the plug-in processing 512-frame blocks, so the
// reader competes with the writer for the feeds' cache lines.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/steady_clock.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "tools/clap-host/host.h"

namespace {

constexpr double kTickSeconds = 0.015;

using formant::platform::steadyNow;

void readOneTick(benchmark::State& state, bool playing) {
  std::string error;
  auto module = testhost::Module::linked(&plugin::entry::kEntry, "bench", error);
  testhost::Host host;
  if (!module || !host.create(*module, "com.reravezadav.quenz") || !host.activate(48000, 1, 4096) ||
      !host.startProcessing()) {
    state.SkipWithError("cannot make the plug-in");
    return;
  }
  plugin::Plugin& controller = plugin::Plugin::from(host.plugin());

  testhost::Block block(512);
  for (uint32_t j = 0; j < block.frames; ++j)
    block.in[0][j] = block.in[1][j] = float(j % 64) / 64.0f - 0.5f;
  double beats = 0;
  auto playBlock = [&] {
    block.transport = testhost::transportEvent(120, beats);
    host.process(block);
    beats += 512.0 / 48000 * 2;
  };
  for (int b = 0; b < 400; ++b) playBlock();  // every feed's ring full

  std::atomic<bool> stop{false};
  std::thread audio;
  if (playing)
    audio = std::thread([&] {
      while (!stop.load(std::memory_order_relaxed)) playBlock();
    });

  std::vector<formant::ScopeColumn> scope(133);
  std::vector<float> meter(64), in(2 * 7168), out(2 * 7168);
  editor::HeardTiming timing;
  const int64_t began = steadyNow();
  for (auto _ : state) {
    const int64_t now = steadyNow();
    benchmark::DoNotOptimize(controller.readScope(scope.data(), scope.size()));
    benchmark::DoNotOptimize(controller.readMeter(meter.data(), meter.size()));
    benchmark::DoNotOptimize(controller.scopeHeard(now));
    benchmark::DoNotOptimize(controller.sampleRate());
    benchmark::DoNotOptimize(controller.lfoValue(now));
    benchmark::DoNotOptimize(controller.envValue(now));
    benchmark::DoNotOptimize(controller.timingHeard(now, timing));
    benchmark::DoNotOptimize(controller.readAudio(in.data(), out.data(), 7168));
    benchmark::ClobberMemory();
  }
  const double seconds = double(steadyNow() - began) * 1e-9;
  stop = true;
  if (audio.joinable()) audio.join();
  state.counters["tick_share"] = seconds / double(state.iterations()) / kTickSeconds;
}

void Idle(benchmark::State& state) { readOneTick(state, false); }
void Playing(benchmark::State& state) { readOneTick(state, true); }

BENCHMARK(Idle)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(Playing)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
