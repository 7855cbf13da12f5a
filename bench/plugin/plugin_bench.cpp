// process through the plug-in against the bare engine on the same audio: what the shell costs
// (bus checks, ring drain, transport, event walk, chunking, host automation).
//
// Each iteration runs one block through both, timing each; the reported time is the plug-in's,
// and `ratio` is plug-in time / engine time over the whole run. Blocks of 32, 128, 512 and 4096
// frames at 48 kHz, with 0 or 8 parameter events per block (the bare engine gets the same values
// through applyParam at the same frames).
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "engine/apply_param.h"
#include "engine/engine.h"
#include "engine/params.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "tools/clap-host/host.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using namespace formant::params;

void processPlugin(benchmark::State& state) {
  const uint32_t frames = uint32_t(state.range(0));
  const int eventsPerBlock = int(state.range(1));

  std::string error;
  auto module = testhost::Module::linked(&plugin::entry::kEntry, "bench", error);
  testhost::Host host;
  if (!module || !host.create(*module, "com.reravezadav.quenz") || !host.activate(48000, 1, 4096)) {
    state.SkipWithError("cannot make the plug-in");
    return;
  }
  const clap_plugin* p = host.plugin();
  p->start_processing(p);  // this thread is the audio thread from here on

  formant::engine::Engine engine;
  for (const ParamDef& def : kParams) applyParam(engine, def.id, def.defaultValue);
  engine.prepare(48000);

  std::mt19937 random(1);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  std::vector<float> in[2], out[2];
  for (int c = 0; c < 2; ++c) {
    in[c].resize(frames);
    out[c].resize(frames);
    for (float& s : in[c]) s = noise(random);
  }
  float* inPtrs[2] = {in[0].data(), in[1].data()};
  float* outPtrs[2] = {out[0].data(), out[1].data()};
  clap_audio_buffer inBus{}, outBus{};
  inBus.data32 = inPtrs;
  inBus.channel_count = 2;
  outBus.data32 = outPtrs;
  outBus.channel_count = 2;

  testhost::InputEvents events;
  testhost::OutputEvents back;
  clap_process process{};
  process.frames_count = frames;
  process.audio_inputs = &inBus;
  process.audio_outputs = &outBus;
  process.audio_inputs_count = 1;
  process.audio_outputs_count = 1;
  process.in_events = events.list();
  process.out_events = back.list();

#if defined(__x86_64__)
  const unsigned csr = _mm_getcsr();
  _mm_setcsr(csr | _MM_FLUSH_ZERO_ON);  // the bare engine gets what the plug-in sets itself
#endif
  double pluginSeconds = 0, engineSeconds = 0;
  uint64_t block = 0;
  for (auto _ : state) {
    events.clear();
    for (int k = 0; k < eventsPerBlock; ++k)
      events.add(testhost::paramValueEvent(uint32_t(k) * frames / uint32_t(eventsPerBlock),
                                           k % 2 ? Cutoff : Drive, double((block + k) % 10) / 10));
    ++block;

    const auto t0 = Clock::now();
    p->process(p, &process);
    const auto t1 = Clock::now();
    // The bare engine: the same events at the same frames, chunks of at most 1024.
    uint32_t pos = 0;
    for (int k = 0; k <= eventsPerBlock; ++k) {
      const uint32_t end =
          k < eventsPerBlock ? uint32_t(k) * frames / uint32_t(eventsPerBlock) : frames;
      while (pos < end) {
        const uint32_t chunkEnd = std::min(pos + 1024, end);
        engine.process(in[0].data(), in[1].data(), out[0].data(), out[1].data(), pos, chunkEnd);
        pos = chunkEnd;
      }
      if (k < eventsPerBlock)
        applyParam(engine, k % 2 ? Cutoff : Drive, double((block - 1 + k) % 10) / 10);
    }
    const auto t2 = Clock::now();
    const double pluginTime = std::chrono::duration<double>(t1 - t0).count();
    pluginSeconds += pluginTime;
    engineSeconds += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(pluginTime);
    benchmark::ClobberMemory();
  }
#if defined(__x86_64__)
  _mm_setcsr(csr);
#endif
  p->stop_processing(p);
  state.counters["ratio"] = engineSeconds > 0 ? pluginSeconds / engineSeconds : 0;
  state.counters["x_realtime"] =
      benchmark::Counter(double(frames) / 48000.0 * double(block) / std::max(pluginSeconds, 1e-12));
}

BENCHMARK(processPlugin)
    ->ArgNames({"frames", "events"})
    ->ArgsProduct({{32, 128, 512, 4096}, {0, 8}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
