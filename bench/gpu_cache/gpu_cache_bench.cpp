// The editor's first open on lavapipe: a new device and every pipeline of both layers, until the
// first frame (the GPU view's headless warm-up), with the two disk caches that spare compiling
// empty or full: ours (Dawn's blobs: Tint's output and the Vulkan pipeline caches, in
// $XDG_CACHE_HOME/Quenz) and Mesa's (lavapipe's LLVM code, in $XDG_CACHE_HOME/mesa_shader_cache_db).
//
//   FreshAccount        both empty: the first open in a new account
//   NoDiskCache         Mesa's full, ours off: a later process before the disk cache
//   DiskCache           both full: a later process now
//   DiskCacheMesaEmpty  ours full, Mesa's empty: what ours spares on its own
//
// Each iteration makes its own device and empties the caches it wants empty; the full ones were
// filled by a warm-up before the timing. Counters: blobs loaded from and compiled into our cache
// per warm-up.
//
//   build/out/gpu_cache_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "editor/scene/gpu_view.h"
#include "tarn/gpu_disk_cache.h"

namespace {

namespace fs = std::filesystem;
using editor::GpuView;

const fs::path& root() {
  static const fs::path path =
      fs::temp_directory_path() / ("quenz-gpu-cache-bench-" + std::to_string(getpid()));
  return path;
}

enum Cache { kEmpty, kFull, kOff };

void warmUp(benchmark::State& state, Cache ours, Cache mesa) {
  const fs::path home = root() / (std::to_string(int(ours)) + "-" + std::to_string(int(mesa)));
  setenv("XDG_CACHE_HOME", home.c_str(), 1);  // where Mesa keeps its cache
  GpuView::setCacheFolder(ours == kOff ? fs::path() : home / "Quenz");
  if (!GpuView::warm(120)) state.SkipWithError("the warm-up failed");  // fills the full ones
  const auto before = tarn::GpuDiskCache::processTotals();
  for (auto _ : state) {
    state.PauseTiming();
    if (ours == kEmpty) fs::remove_all(home / "Quenz");
    if (mesa == kEmpty) {
      for (const char* name : {"mesa_shader_cache", "mesa_shader_cache_db"}) {
        fs::remove_all(home / name);
      }
    }
    state.ResumeTiming();
    if (!GpuView::warm(120)) state.SkipWithError("the warm-up failed");
  }
  const auto after = tarn::GpuDiskCache::processTotals();
  const auto perWarmUp = [&state](uint64_t n) { return double(n) / double(state.iterations()); };
  state.counters["loaded"] = perWarmUp(after.hits - before.hits);
  state.counters["compiled"] = perWarmUp(after.misses - before.misses);
  unsetenv("XDG_CACHE_HOME");
}

void FreshAccount(benchmark::State& state) { warmUp(state, kEmpty, kEmpty); }
void NoDiskCache(benchmark::State& state) { warmUp(state, kOff, kFull); }
void DiskCache(benchmark::State& state) { warmUp(state, kFull, kFull); }
void DiskCacheMesaEmpty(benchmark::State& state) { warmUp(state, kFull, kEmpty); }

BENCHMARK(FreshAccount)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(NoDiskCache)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(DiskCache)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(DiskCacheMesaEmpty)->Unit(benchmark::kMillisecond)->Iterations(5);

struct Cleanup {
  ~Cleanup() { fs::remove_all(root()); }
} cleanup;

}  // namespace

BENCHMARK_MAIN();
