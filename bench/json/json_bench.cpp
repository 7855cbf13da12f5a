// Parse and dump throughput of tarn::Json on a 1 MB document of mixed content, next to RapidJSON
// (full-precision number reading, like ours) and nlohmann-json in the same run. After the usual
// table the program prints each library's throughput as a ratio to tarn's.
//
//   build/out/json_bench                  # goal: tarn parses at least as fast as nlohmann-json

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "bench/support/kept_runs.h"
#include "tarn/json.h"

namespace {

using tarn::Json;

// Records of the kind the assistant and the editor exchange: keys, short and long texts with
// escapes and UTF-8, whole and fractional numbers, booleans, nulls, small arrays and nesting.
std::string makeDocument(size_t targetBytes) {
  // The fixed seed gives each run of one build the same document, so runs can be compared. All
  // values come from this one generator, so adding or moving a draw changes everything after it.
  std::mt19937 random(1);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
  // Both draws below use pick(15), the number of entries here; a changed list needs both changed
  // too.
  static constexpr const char* kWords[] = {
      "formant", "vowel",       "drive",  "Überschall", "\xE6\x97\xA5\xE6\x9C\xAC",
      "repeat",  "filter",      "cutoff", "tab\there",  "line\nbreak",
      "quote\"", "back\\slash", "mix",    "sub",        "limiter"};
  Json root = Json::makeArray();
  std::string text;
  // No end condition: the size check at the bottom is the only way out.
  for (int id = 0;; ++id) {
    Json record = Json::makeObject();
    record.set("id", Json::makeNumber(id));
    std::string name;
    for (uint32_t w = 1 + pick(4); w > 0; --w) name += std::string(kWords[pick(15)]) + " ";
    record.set("name", Json::makeString(name));
    record.set("gain", Json::makeNumber(std::uniform_real_distribution<double>(-60, 12)(random)));
    // Eighths from 0 to 124.875 are exact in binary and short in decimal, unlike the gain above.
    record.set("ratio", Json::makeNumber(double(pick(1000)) / 8));
    record.set("active", Json::makeBool(pick(2)));
    record.set("note", pick(3)
                           ? Json()
                           : Json::makeString(std::string(40 + pick(200), 'a' + char(pick(26)))));
    // set() hands back the stored value, so the array is filled in place; each such reference is
    // finished with before the next set() on the record.
    Json& position = record.set("position", Json::makeArray());
    for (int axis = 0; axis < 3; ++axis)
      position.push(Json::makeNumber(std::ldexp(double(random()), -20)));
    Json& tags = record.set("tags", Json::makeArray());
    // Zero to four tags, so empty arrays occur too.
    for (uint32_t t = pick(5); t > 0; --t) tags.push(Json::makeString(kWords[pick(15)]));
    Json& nested = record.set("envelope", Json::makeObject());
    nested.set("attack", Json::makeNumber(pick(500)));
    // Runs from exp(0) = 1 to exp(9.9), about 19930, mostly with long fractions.
    nested.set("release", Json::makeNumber(std::exp(double(pick(100)) / 10)));
    nested.set("curve", Json::makeArray()).push(Json::makeNumber(1e-3 * pick(1000)));
    root.push(std::move(record));
    // Dumping the whole array after each record would make building quadratic, so the size is
    // tested only at ids 0, 64, 128 and so on. The dump argument alternates: 0 at ids 0 and 128, 2
    // at 64 and 192. The first text long enough is returned whole, so it can exceed the target.
    if (id % 64 == 0) {
      text = root.dump(id % 128 == 0 ? 0 : 2);
      if (text.size() >= targetBytes) return text;
    }
  }
}

const std::string& document() {
  // Built once, on the first call, which main makes before the benchmarks run, so no timed loop
  // pays for it.
  static const std::string text = makeDocument(1 << 20);
  return text;
}

void setBytes(benchmark::State& state) {
  // Belongs after the timed loop, when the iteration count is final. The library turns this total
  // into the bytes_per_second counter that main reads.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(document().size()));
}

void ParseTarn(benchmark::State& state) {
  for (auto _ : state) {
    // The value is made and destroyed in each iteration, so freeing the tree counts as parse time,
    // as in the other two parsers.
    std::optional<Json> value = Json::parse(document());
    if (!value) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value);
  }
  setBytes(state);
}

void ParseNlohmann(benchmark::State& state) {
  for (auto _ : state) {
    // Needs no check of the result: this parse throws on malformed input.
    nlohmann::json value = nlohmann::json::parse(document());
    benchmark::DoNotOptimize(value);
  }
  setBytes(state);
}

void ParseRapidJson(benchmark::State& state) {
  for (auto _ : state) {
    rapidjson::Document value;
    // Without this flag RapidJSON takes a faster number path that can be off in the last digits,
    // and the comparison would be uneven.
    value.Parse<rapidjson::kParseFullPrecisionFlag>(document().data(), document().size());
    if (value.HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value);
  }
  setBytes(state);
}

// Dump throughput is counted in bytes of the source document, so the three are comparable even
// where their number texts differ in length.
void DumpTarn(benchmark::State& state) {
  // Parsed before the loop, so only dumping is timed.
  Json value = *Json::parse(document());
  for (auto _ : state) benchmark::DoNotOptimize(value.dump());
  setBytes(state);
}

void DumpNlohmann(benchmark::State& state) {
  nlohmann::json value = nlohmann::json::parse(document());
  for (auto _ : state) benchmark::DoNotOptimize(value.dump());
  setBytes(state);
}

void DumpRapidJson(benchmark::State& state) {
  rapidjson::Document value;
  value.Parse<rapidjson::kParseFullPrecisionFlag>(document().data(), document().size());
  for (auto _ : state) {
    // A fresh buffer each time makes its growth part of the cost, like the new string the other
    // two dumps return.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  setBytes(state);
}

// main looks results up by these function names, operation plus library, so a rename must be made
// there as well.
BENCHMARK(ParseTarn)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseRapidJson)->Unit(benchmark::kMillisecond);
BENCHMARK(DumpTarn)->Unit(benchmark::kMillisecond);
BENCHMARK(DumpNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(DumpRapidJson)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Takes the library's own flags out of argv first; whatever remains is reported as unrecognized.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("document: %zu bytes\n", document().size());
  bench::KeptRuns reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-8s %12s %12s %12s   %s\n", "", "tarn MB/s", "nlohmann", "RapidJSON",
              "tarn / nlohmann, tarn / RapidJSON");
  for (const char* operation : {"Parse", "Dump"}) {
    double tarn = reporter.counter(std::string(operation) + "Tarn", "bytes_per_second");
    double nlohmann = reporter.counter(std::string(operation) + "Nlohmann", "bytes_per_second");
    double rapid = reporter.counter(std::string(operation) + "RapidJson", "bytes_per_second");
    // Skips the row unless all three rates are positive, which also keeps the ratios from dividing
    // by zero.
    if (tarn <= 0 || nlohmann <= 0 || rapid <= 0) continue;
    // MB here means 10^6 bytes. A ratio above 1 means tarn is faster: 500 against 250 MB/s prints
    // 2.00x.
    std::printf("%-8s %12.1f %12.1f %12.1f   %.2fx, %.2fx\n", operation, tarn / 1e6, nlohmann / 1e6,
                rapid / 1e6, tarn / nlohmann, tarn / rapid);
  }
  return 0;
}
