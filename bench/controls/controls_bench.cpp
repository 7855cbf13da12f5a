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
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assets/fonts.h"
#include "bench/support/kept_runs.h"
#include "tarn/ui/controls.h"
#include "tests/engine/count_allocations.h"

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
  long made = 0;
  {
    AllocationCount counted;
    for (auto _ : state) benchmark::DoNotOptimize(frame.run(moves));
    made = counted.made();
  }
  state.counters["allocs/frame"] = double(made) / double(std::max<int64_t>(state.iterations(), 1));
}

void ControlsList(benchmark::State& state) { runFrames<ControlsFrame>(state); }
void PlainRects(benchmark::State& state) { runFrames<FloorFrame>(state); }

BENCHMARK(ControlsList)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainRects)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::KeptRuns reporter("median");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (!reporter.find("ControlsList") || !reporter.find("PlainRects")) return 0;
  const double controls = reporter.realTime("ControlsList"),
               floor = reporter.realTime("PlainRects");
  std::printf("\n%14s %12s %10s %14s\n", "controls us", "floor us", "ratio", "allocs/frame");
  std::printf("%14.2f %12.2f %10.3f %14.2f\n", controls, floor, controls / floor,
              reporter.counter("ControlsList", "allocs/frame"));
  return 0;
}
