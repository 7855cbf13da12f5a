#pragma once
// A reporter for the benchmark programs that print a summary (ratios, goals) after the usual
// table: it prints the table and keeps one run per benchmark, by run name ("Name/arg"):
//
//   bench::KeptRuns reporter("median");
//   benchmark::RunSpecifiedBenchmarks(&reporter);
//   double ours = reporter.realTime("Ours/1000"), peer = reporter.realTime("Peer/1000");
//
// With repetitions, the aggregate the reporter was made with ("median", "min": on a shared machine
// the fastest repetition is the steadiest figure) stands for the benchmark; with none named, or
// without repetitions, the last run does. Runs that ended in an error are not kept. Times are in
// the benchmark's own unit, per iteration; a benchmark or counter that did not run reads as 0.

#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class KeptRuns : public benchmark::ConsoleReporter {
 public:
  explicit KeptRuns(std::string aggregate = {}) : aggregate_(std::move(aggregate)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate) {
        if (aggregate_.empty() || run.aggregate_name != aggregate_) continue;
        aggregated_.insert(name);
      } else if (aggregated_.count(name) != 0) {
        continue;
      }
      kept_.insert_or_assign(name, run);
    }
  }

  double realTime(const std::string& name) const {
    const Run* run = find(name);
    return run ? run->GetAdjustedRealTime() : 0.0;
  }
  double cpuTime(const std::string& name) const {
    const Run* run = find(name);
    return run ? run->GetAdjustedCPUTime() : 0.0;
  }
  double counter(const std::string& name, const std::string& counter) const {
    const Run* run = find(name);
    if (run == nullptr) return 0.0;
    auto found = run->counters.find(counter);
    return found == run->counters.end() ? 0.0 : found->second.value;
  }
  const Run* find(const std::string& name) const {
    auto found = kept_.find(name);
    return found == kept_.end() ? nullptr : &found->second;
  }

 private:
  std::string aggregate_;
  std::set<std::string> aggregated_;  // names whose chosen aggregate has been kept
  std::map<std::string, Run> kept_;
};

}  // namespace bench
