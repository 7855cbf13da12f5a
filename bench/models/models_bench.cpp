// The model reader on a model of 1M vertices and 1M triangles written by our writer with VERT and
// INDX filtered, next to copying the parsed model's bytes into fresh memory in the same run; and
// the vector unfiltering of the two streams next to the scalar rule. After the usual table the
// program prints the ratios the goals are stated in.
//
//   build/out/models_bench     # goals: parse within 2x of the copy; unfiltering 3x the scalar rule
//   build/out/models_bench --benchmark_repetitions=9   # ratios of the fastest runs

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "bench/support/kept_runs.h"
#include "tarn/model.h"
#include "tarn/model_streams.h"
#include "tools/model_writer/model_writer.h"

namespace {

constexpr uint32_t kVertices = 1000000;
constexpr uint32_t kTriangles = 1000000;
constexpr uint32_t kWidth = 1000;  // vertices a grid row

// A rippled sheet: a grid of vertices with varied normals, colours and texture coordinates, and
// its quads' triangles row by row, as a mesh exporter would write them.
const tarn::Model& sourceModel() {
  static const tarn::Model model = [] {
    tarn::Model m;
    m.vertices.resize(kVertices);
    for (uint32_t i = 0; i < kVertices; ++i) {
      const float x = static_cast<float>(i % kWidth) * 0.01f,
                  y = static_cast<float>(i / kWidth) * 0.01f;
      tarn::ModelVertex& v = m.vertices[i];
      const float z = 0.1f * std::sin(x * 7.0f) * std::cos(y * 5.0f);
      v.position = {x, y, z};
      const float nx = -0.7f * std::cos(x * 7.0f) * std::cos(y * 5.0f);
      const float ny = 0.5f * std::sin(x * 7.0f) * std::sin(y * 5.0f);
      const float length = std::sqrt(nx * nx + ny * ny + 1.0f);
      v.normal = {nx / length, ny / length, 1.0f / length};
      v.color = {0.5f + 0.5f * std::sin(x), 0.5f, 0.5f + 0.5f * std::cos(y), 1.0f};
      v.emissive = {1, 1, 1};
      v.metalness = 1;
      v.uv = {x, y};
    }
    for (uint32_t t = 0; m.indices.size() < 3 * uint64_t{kTriangles}; ++t) {
      const uint32_t quad = t / 2, row = quad / (kWidth - 1), column = quad % (kWidth - 1);
      const uint32_t a = row * kWidth + column, b = a + 1, c = a + kWidth, d = c + 1;
      if (t % 2 == 0)
        m.indices.insert(m.indices.end(), {a, b, d});
      else
        m.indices.insert(m.indices.end(), {a, d, c});
    }
    m.materials.resize(1);
    tarn::ModelPrimitive p;
    p.indexCount = static_cast<uint32_t>(m.indices.size());
    p.vertexCount = kVertices;
    p.material = 0;
    m.primitives.push_back(p);
    m.meshes.resize(1);
    m.meshes[0].primitiveCount = 1;
    m.nodes.resize(1);
    m.nodes[0].mesh = 0;
    modelwriter::applyDerived(m);
    return m;
  }();
  return model;
}

const std::vector<uint8_t>& file() {
  static const std::vector<uint8_t> bytes = [] {
    modelwriter::Options options;
    options.filterVertices = options.filterIndices = true;
    return *modelwriter::writeModel(sourceModel(), options, nullptr);
  }();
  return bytes;
}

// The filtered bodies of VERT and INDX as the file stores them.
const std::vector<uint8_t>& planes(size_t recordBytes) {
  static std::map<size_t, std::vector<uint8_t>> bodies = [] {
    modelwriter::Options options;
    options.filterVertices = options.filterIndices = true;
    std::map<size_t, std::vector<uint8_t>> found;
    const std::vector<modelwriter::RawSection> sections =
        *modelwriter::modelSections(sourceModel(), options, nullptr);
    for (const modelwriter::RawSection& s : sections)
      if (s.tag == "vERT" || s.tag == "iNDX") found[s.body.size() / s.count] = s.body;
    return found;
  }();
  return bodies[recordBytes];
}

void ParseModel(benchmark::State& state) {
  for (auto _ : state) {
    std::optional<tarn::Model> m = tarn::parseModel(file(), nullptr, false);
    if (!m) state.SkipWithError("the model does not parse");
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file().size()));
}

// What a parse cannot beat: the parsed model's vertex and index bytes copied into fresh memory.
void CopyParsedModel(benchmark::State& state) {
  const tarn::Model parsed = *tarn::parseModel(file(), nullptr, false);
  const size_t vertexBytes = parsed.vertices.size() * sizeof(tarn::ModelVertex);
  const size_t indexBytes = parsed.indices.size() * sizeof(uint32_t);
  for (auto _ : state) {
    auto vertices = std::make_unique_for_overwrite<uint8_t[]>(vertexBytes);
    auto indices = std::make_unique_for_overwrite<uint8_t[]>(indexBytes);
    std::memcpy(vertices.get(), parsed.vertices.data(), vertexBytes);
    std::memcpy(indices.get(), parsed.indices.data(), indexBytes);
    benchmark::DoNotOptimize(vertices.get());
    benchmark::DoNotOptimize(indices.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file().size()));
}

template <bool Vector>
void Unfilter(benchmark::State& state) {
  const size_t recordBytes = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t>& body = planes(recordBytes);
  const size_t count = body.size() / recordBytes;
  std::vector<uint8_t> out(body.size());
  for (auto _ : state) {
    if (Vector)
      tarn::unfilterStream(body.data(), count, recordBytes, out.data());
    else
      tarn::unfilterStreamScalar(body.data(), count, recordBytes, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}

void UnfilterVector(benchmark::State& state) { Unfilter<true>(state); }
void UnfilterScalar(benchmark::State& state) { Unfilter<false>(state); }

double fastest(const std::vector<double>& times) {
  return times.empty() ? 0.0 : *std::min_element(times.begin(), times.end());
}

BENCHMARK(ParseModel)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(CopyParsedModel)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
BENCHMARK(UnfilterVector)
    ->Arg(32)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);
BENCHMARK(UnfilterScalar)
    ->Arg(32)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("model file: %zu bytes, %u vertices, %u triangles\n", file().size(), kVertices,
              kTriangles);
  // The ratios take CPU times, of the fastest repetition when repeated: the machines this runs on
  // are often shared, and other programs only ever make a run slower.
  bench::KeptRuns reporter("min");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto ratio = [&](const char* a, const char* b) {
    double x = reporter.cpuTime(a), y = reporter.cpuTime(b);
    return x > 0 && y > 0 ? x / y : 0.0;
  };
  std::printf("\nparse / copy:                    %.2fx (goal: at most 2x)\n",
              ratio("ParseModel", "CopyParsedModel"));
  std::printf("VERT unfiltering, scalar / vector: %.2fx (goal: at least 3x)\n",
              ratio("UnfilterScalar/32", "UnfilterVector/32"));
  std::printf("INDX unfiltering, scalar / vector: %.2fx (goal: at least 3x)\n",
              ratio("UnfilterScalar/4", "UnfilterVector/4"));
  return 0;
}
