// One frame of the control list with 300 controls in three scroll areas of 100: the list built
// (begin, 303 adds, end), 100 hovering pointer moves and `state` of every control; against the
// floor, the same work on a plain vector of rects addressed by index (each child shifted by its
// area's offset and clipped to it, hit-tested from the top, its bits read by index). After the
// table the program prints both times per frame, their ratio and the heap allocations per frame
// (operator new calls, counted in this program).
//
//   build/out/controls_bench   # goals: at most 2x the floor; no allocation in a steady frame

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "assets/fonts.h"
#include "tarn/ui/controls.h"

// GCC takes the replaced operators below for the library's own and warns that free() meets new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<uint64_t> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t a = std::size_t(align);
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using tarn::ui::Control;
using tarn::ui::ControlKind;
using tarn::ui::Controls;
using tarn::ui::PointerPhase;
using tarn::ui::Rect;

constexpr int kAreas = 3;
constexpr int kPerArea = 100;
constexpr int kMoves = 100;
constexpr float kWidth = 900, kHeight = 600;
constexpr float kRow = 40;  // content px per child

// The frame's layout, shared by both sides: an area's rect, and each child's rect in the area's
// content coordinates.
Rect areaRect(int a) { return {a * 300.0f, 0, 300, kHeight}; }
Rect childRect(int a, int i) { return {a * 300.0f + 10, i * kRow, 280, kRow - 4}; }
float areaOffset(int a) { return 300.0f + 700.0f * float(a); }
// Hover points over the view, the same every frame.
std::array<std::pair<float, float>, kMoves> movePoints() {
  std::array<std::pair<float, float>, kMoves> out{};
  for (int i = 0; i < kMoves; ++i)
    out[size_t(i)] = {float((i * 97) % int(kWidth)), float((i * 61) % int(kHeight))};
  return out;
}

const tarn::ui::BitmapFont& font() {
  static const tarn::ui::BitmapFont f = [] {
    std::string error;
    auto loaded = tarn::ui::loadFont(formant::kUiFont, {}, &error);
    if (!loaded) std::fprintf(stderr, "font: %s\n", error.c_str());
    return loaded ? *loaded : tarn::ui::BitmapFont{};
  }();
  return f;
}

struct ControlsFrame {
  std::vector<Control> areas = std::vector<Control>(kAreas);
  std::vector<Control> children = std::vector<Control>(kAreas * kPerArea);
  Controls ui;

  ControlsFrame() {
    for (int a = 0; a < kAreas; ++a) {
      areas[size_t(a)].kind = ControlKind::ScrollArea;
      areas[size_t(a)].contentHeight = kPerArea * kRow;
      areas[size_t(a)].value = areaOffset(a);
    }
    for (size_t i = 0; i < children.size(); ++i) children[i].disabled = i % 17 == 0;
  }

  uint32_t run(const std::array<std::pair<float, float>, kMoves>& moves) {
    ui.begin(kWidth, kHeight, font());
    for (int a = 0; a < kAreas; ++a) {
      Control& area = areas[size_t(a)];
      ui.add(area, areaRect(a));
      for (int i = 0; i < kPerArea; ++i)
        ui.add(children[size_t(a * kPerArea + i)], childRect(a, i), &area);
    }
    ui.end();
    for (const auto& [x, y] : moves) ui.pointer(PointerPhase::Move, 0, x, y, false);
    uint32_t bits = 0;
    for (const Control& c : areas) bits += ui.state(c);
    for (const Control& c : children) bits += ui.state(c);
    return bits;
  }
};

// The floor: the same list as plain records, lookups by index.
struct FloorFrame {
  struct Entry {
    Rect rect;
    Rect clip;
    int parent = -1;
    bool disabled = false;
  };
  std::vector<Entry> entries;
  std::vector<float> offsets = std::vector<float>(kAreas);
  std::vector<bool> disabled = std::vector<bool>(kAreas * kPerArea);
  int hovered = -1, focused = -1;

  FloorFrame() {
    for (int a = 0; a < kAreas; ++a) offsets[size_t(a)] = areaOffset(a);
    for (size_t i = 0; i < disabled.size(); ++i) disabled[i] = i % 17 == 0;
  }

  static bool contains(const Entry& e, float x, float y) {
    const Rect v = e.rect.intersect(e.clip);
    return v.width > 0 && v.height > 0 && x >= v.x && x < v.x + v.width && y >= v.y &&
           y < v.y + v.height;
  }

  uint32_t run(const std::array<std::pair<float, float>, kMoves>& moves) {
    entries.clear();
    const Rect view{0, 0, kWidth, kHeight};
    for (int a = 0; a < kAreas; ++a) {
      const int parent = int(entries.size());
      entries.push_back({areaRect(a), view, -1, false});
      const Rect clip = entries[size_t(parent)].rect.intersect(view);
      for (int i = 0; i < kPerArea; ++i) {
        Rect r = childRect(a, i);
        r.y -= offsets[size_t(a)];
        entries.push_back({r, clip, parent, disabled[size_t(a * kPerArea + i)]});
      }
    }
    for (const auto& [x, y] : moves) {
      int hit = -1;
      for (size_t i = entries.size(); i-- > 0;)
        if (!entries[i].disabled && contains(entries[i], x, y)) {
          hit = int(i);
          break;
        }
      hovered = hit;
    }
    uint32_t bits = 0;
    for (size_t i = 0; i < entries.size(); ++i)
      bits += (int(i) == hovered ? 1u : 0u) | (int(i) == focused ? 2u : 0u) |
              (entries[i].disabled ? 8u : 0u);
    return bits;
  }
};

template <typename Frame>
void runFrames(benchmark::State& state) {
  Frame frame;
  const auto moves = movePoints();
  frame.run(moves);  // a first frame: capacities grow here
  const uint64_t before = allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(frame.run(moves));
  state.counters["allocs/frame"] =
      double(allocations.load() - before) / double(std::max<int64_t>(state.iterations(), 1));
}

void ControlsList(benchmark::State& state) { runFrames<ControlsFrame>(state); }
void PlainRects(benchmark::State& state) { runFrames<FloorFrame>(state); }

BENCHMARK(ControlsList)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainRects)->Unit(benchmark::kMicrosecond);

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      Result& result = results[run.run_name.str()];
      result.micros = run.GetAdjustedRealTime();
      auto allocs = run.counters.find("allocs/frame");
      if (allocs != run.counters.end()) result.allocations = allocs->second.value;
    }
  }
  struct Result {
    double micros = 0;
    double allocations = 0;
  };
  std::map<std::string, Result> results;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto controls = reporter.results.find("ControlsList");
  const auto floor = reporter.results.find("PlainRects");
  if (controls == reporter.results.end() || floor == reporter.results.end()) return 0;
  std::printf("\n%14s %12s %10s %14s\n", "controls us", "floor us", "ratio", "allocs/frame");
  std::printf("%14.2f %12.2f %10.3f %14.2f\n", controls->second.micros, floor->second.micros,
              controls->second.micros / floor->second.micros, controls->second.allocations);
  return 0;
}
