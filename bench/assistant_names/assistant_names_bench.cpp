// What the assistant's name lookup and controls reference cost against their bare work.
//
// - Names: `controlNamed` over the whole vocabulary (the 61 names, the 7 extra names, spellings a
//   model uses, and misses) against exact lookups of the same texts in a std::unordered_map with
//   transparent hashing, whose keys are made once. Goal: at most 1.25x, no allocation per call.
// - Reference: `Server::controls()` built anew against a bare loop of the same formatParam calls
//   appending the same prose to a reserved string. Goal: at most 1.2x.
//
// Compare the rows of each pair from one run; `allocs` counts allocations per lookup or per call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "assistant/control_names.h"
#include "assistant/controls_reference.h"
#include "assistant/server.h"
#include "engine/params.h"
#include "engine/value_text.h"
#include "tests/engine/count_allocations.h"

namespace {

namespace fp = formant::params;
namespace mcp = formant::mcp;

std::string spelt(std::string name, int way) {
  std::string out;
  for (char c : name) {
    if (way == 1 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (way == 2 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (way == 3 && c == ' ') c = '-';
    if (way == 4 && c == ' ') continue;
    out += c;
  }
  return out;
}

// Every text a lookup is tried with, and what the map holds: each hit's exact text.
struct Vocabulary {
  std::vector<std::string> texts;
  std::vector<std::string> hits;
};

const Vocabulary& vocabulary() {
  static const Vocabulary v = [] {
    Vocabulary v;
    for (const auto& def : fp::kParams) {
      if (!mcp::isSettable(def.id)) continue;
      for (int way = 0; way <= 4; ++way) v.hits.push_back(spelt(def.name, way));
    }
    for (const char* alias :
         {"repeats", "Peak 1", "peak-2", "PEAK3", "Shift", "release", "Ceiling"}) {
      v.hits.push_back(alias);
    }
    v.texts = v.hits;
    for (const char* miss : {"Vowel Glide", "Bypass", "Oversampling", "Formant 1 LFO", "Cutof",
                             "R\xc3\xa9sonance", "Peak 4", "", "Repeat Pattern", "Mixes"}) {
      v.texts.push_back(miss);
    }
    return v;
  }();
  return v;
}

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

void BM_NamesUnorderedMap(benchmark::State& state) {
  const Vocabulary& v = vocabulary();
  std::unordered_map<std::string, fp::ParamId, TextHash, std::equal_to<>> map;
  for (const std::string& hit : v.hits) map.emplace(hit, *mcp::controlNamed(hit));
  std::vector<std::string_view> texts(v.texts.begin(), v.texts.end());
  AllocationCount counted;
  for (auto _ : state) {
    unsigned sum = 0;
    for (const std::string_view text : texts) {
      const auto it = map.find(text);
      sum += it == map.end() ? 0u : it->second;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(counted.made()) / static_cast<double>(texts.size()),
                         benchmark::Counter::kAvgIterations);
  state.counters["texts"] = static_cast<double>(texts.size());
}

void BM_NamesControlNamed(benchmark::State& state) {
  const Vocabulary& v = vocabulary();
  std::vector<std::string_view> texts(v.texts.begin(), v.texts.end());
  AllocationCount counted;
  for (auto _ : state) {
    unsigned sum = 0;
    for (const std::string_view text : texts) {
      const auto id = mcp::controlNamed(text);
      sum += id ? static_cast<unsigned>(*id) : 0u;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(counted.made()) / static_cast<double>(texts.size()),
                         benchmark::Counter::kAvgIterations);
  state.counters["texts"] = static_cast<double>(texts.size());
}

// The bare work of the reference: the same prose and the same formatParam calls, appended in
// order to a string reserved once.
void appendShown(std::string& out, fp::ParamId id, double value) {
  char text[64];
  out.append(text, static_cast<std::size_t>(fp::formatParam(id, value, text, sizeof text, false)));
}

std::string bareReference(const std::string& header) {
  std::string out;
  out.reserve(8192);
  out += header;
  for (const mcp::Section& section : mcp::sections()) {
    out += '\n';
    out += section.name;
    out += ": ";
    out += section.blurb;
    out += '\n';
    for (const fp::ParamId id : section.controls) {
      const fp::ParamDef& def = *fp::findParam(id);
      out += "- ";
      out += def.name;
      out += ": ";
      if (def.choices) {
        for (double v = def.min; v <= def.max; v += 1) {
          if (v > def.min) out += ", ";
          appendShown(out, id, v);
        }
      } else {
        appendShown(out, id, def.min);
        out += " to ";
        appendShown(out, id, def.max);
      }
      out += "; default ";
      appendShown(out, id, def.defaultValue);
      out += ". ";
      out += mcp::descriptionOf(id);
      out += '\n';
    }
    if (section.lfoDepths || section.envDepths) {
      const fp::ParamId last = section.lfoDepths ? fp::RepeatMixLfo : fp::RepeatMixEnv;
      out += "- Depths, ";
      appendShown(out, last, fp::findParam(last)->min);
      out += " to ";
      appendShown(out, last, fp::findParam(last)->max);
      out += ", default 0%: ";
      bool first = true;
      for (const auto& def : fp::kParams) {
        const bool depth =
            section.lfoDepths ? fp::depthTarget(def.id) >= 0 : fp::envTarget(def.id) >= 0;
        if (!depth || !mcp::isSettable(def.id)) continue;
        if (!first) out += ", ";
        out += def.name;
        first = false;
      }
      out += ".\n";
    }
  }
  return out;
}

void BM_ReferenceBare(benchmark::State& state) {
  const mcp::Server server({});
  const std::string reference = server.controls();
  const std::string header = reference.substr(0, reference.find('\n') + 1);
  if (bareReference(header) != reference) {
    state.SkipWithError("the bare loop does not write the reference");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(bareReference(header));
  state.counters["bytes"] = static_cast<double>(reference.size());
}

void BM_ReferenceControls(benchmark::State& state) {
  const mcp::Server server({});
  AllocationCount counted;
  for (auto _ : state) benchmark::DoNotOptimize(server.controls());
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(counted.made()), benchmark::Counter::kAvgIterations);
}

}  // namespace

// The fastest repetition is the least disturbed by other work on the machine; run with
// --benchmark_repetitions=20 --benchmark_enable_random_interleaving=true and compare the "min"
// rows.
double fastest(const std::vector<double>& times) {
  return *std::min_element(times.begin(), times.end());
}

BENCHMARK(BM_NamesUnorderedMap)->ComputeStatistics("min", fastest);
BENCHMARK(BM_NamesControlNamed)->ComputeStatistics("min", fastest);
BENCHMARK(BM_ReferenceBare)->ComputeStatistics("min", fastest);
BENCHMARK(BM_ReferenceControls)->ComputeStatistics("min", fastest);

BENCHMARK_MAIN();
