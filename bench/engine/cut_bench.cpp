// engine_cut_bench: Engine::process cut into calls of 1, 2, 8 and 64 frames (cut_rows.cpp), the
// plain and the busy sound at 1x, 2x and 4x. Each row reports
//   rt_fraction  CPU seconds per audio second (0.02 = 2 % of one core)
// and, when the build names an earlier engine (cmake -DQUENZ_BENCH_ENGINE_BEFORE=<its source
// tree>), every row runs right after the same row of that engine ("before/..."), and reports
//   vs_before    its CPU time over the earlier engine's in this run (below 1: faster)
// Run with --benchmark_min_time=1 or more, and --benchmark_repetitions for spread.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>

namespace formant::bench {
void registerCutRow(const std::string& name, bool busy, double oversampling, uint32_t cut);
}
#ifdef QUENZ_BENCH_BEFORE
namespace formant_before::bench {
void registerCutRow(const std::string& name, bool busy, double oversampling, uint32_t cut);
}
#endif

namespace {

// The CPU time of each "before/..." row, by the name of the row that follows it.
std::map<std::string, double> gBefore;

class CutReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> copy = runs;
    for (Run& run : copy) {
      if (run.error_occurred || run.iterations == 0) continue;
      if (run.aggregate_name == "stddev" || run.aggregate_name == "cv") continue;
      const double cpuSeconds = run.GetAdjustedCPUTime() * 1e-3;     // rows are in milliseconds
      run.counters["rt_fraction"] = benchmark::Counter(cpuSeconds);  // 1 s of audio per iteration
      const std::string name = run.run_name.function_name;
      const std::string key = name + "/" + run.aggregate_name;
      if (name.rfind("before/", 0) == 0) {
        gBefore[name.substr(7) + "/" + run.aggregate_name] = cpuSeconds;
        run.counters["vs_before"] = benchmark::Counter(1.0);  // one table header for all rows
      } else if (gBefore.count(key) != 0) {
        run.counters["vs_before"] = benchmark::Counter(cpuSeconds / gBefore[key]);
      }
    }
    ConsoleReporter::ReportRuns(copy);
  }
};

}  // namespace

int main(int argc, char** argv) {
  for (const bool busy : {false, true}) {
    for (const int factor : {1, 2, 4}) {
      for (const uint32_t cut : {1u, 2u, 8u, 64u}) {
        const std::string name = std::string(busy ? "Busy_" : "Plain_") + std::to_string(factor) +
                                 "x/cut:" + std::to_string(cut);
        const double oversampling = factor == 4 ? 2.0 : factor == 2 ? 1.0 : 0.0;
#ifdef QUENZ_BENCH_BEFORE
        formant_before::bench::registerCutRow("before/" + name, busy, oversampling, cut);
#endif
        formant::bench::registerCutRow(name, busy, oversampling, cut);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CutReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
