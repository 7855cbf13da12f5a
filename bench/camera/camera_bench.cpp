// The mouth camera's cost per frame, run by hand (build/out/camera_bench):
//
// - FollowFace: 300 frames of 640 x 480 made from the test photo, the face 180 px wide and
//   drifting. Per frame, the finder that follows the face (`FaceFinder::find`) against the plain
//   way on the same frame in the same run (dlib's detector on the whole frame, then the landmarks:
//   `findPlain`). Counters: the mean and the largest share of a 30 fps frame (33.3 ms) each takes,
//   and how far the followed gap and width stray from the plain way's (the goal: mean <= 10 %,
//   no frame over 30 %, gap within 0.015 and width within 0.02 on every frame).
// - Picture: the camera picture of such a frame with its outlines (goal: <= 1 ms).
// - Track / ChangeFromMain: one follower step with a face, in the plug-in, against the bare change
//   of Vowel it makes (goal: <= 1.2x), with the allocations per call (goal: none).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>

#include "camera/face_finder.h"
#include "camera/follower.h"
#include "camera/mouth.h"
#include "camera/mouth_camera.h"
#include "camera/picture.h"
#include "plugin/plugin.h"
#include "tests/engine/count_allocations.h"
#include "tools/camera-probe/photo.h"

namespace {

using namespace formant::camera;
using Clock = std::chrono::steady_clock;

constexpr int kFrames = 300;
constexpr double kFrameMs = 1000.0 / 30;

std::optional<camera_photo::Image> photo() {
  static std::optional<camera_photo::Image> image = [] {
    std::string error;
    auto p = camera_photo::astronaut(error);
    if (!p) std::fprintf(stderr, "%s\n", error.c_str());
    return p;
  }();
  return image;
}

// Frame k: the face 180 px wide, drifting on a slow loop around the middle.
camera_photo::Image driftingFrame(const camera_photo::Image& face, int k) {
  const double phase = 2 * std::numbers::pi * k / kFrames;
  return camera_photo::place(
      face, 640, 480,
      camera_photo::faceAt(face, 180, 320 + 80 * std::sin(phase), 230 + 40 * std::sin(2 * phase)));
}

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void FollowFace(benchmark::State& state) {
  const auto face = photo();
  if (!face) {
    state.SkipWithError("no test photo");
    return;
  }
  std::shared_ptr<const FaceModel> model;
  try {
    model = loadFaceModel(faceModelPath());
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  for (auto _ : state) {
    FaceFinder followed(model), plain(model);
    {  // the detector is copied on first use: not part of a frame's cost
      const camera_photo::Image image = driftingFrame(*face, 0);
      Face ignored;
      followed.find(image.frame(), ignored);
      plain.findPlain(image.frame(), ignored);
      followed.forget();
    }
    double followedSum = 0, followedMax = 0, plainSum = 0, plainMax = 0;
    double gapWorst = 0, widthWorst = 0;
    int both = 0, strays = 0;
    for (int k = 0; k < kFrames; ++k) {
      const camera_photo::Image image = driftingFrame(*face, k);
      const Frame frame = image.frame();
      Face a, b;
      auto start = Clock::now();
      const bool foundA = followed.find(frame, a);
      const double ms = msSince(start);
      start = Clock::now();
      const bool foundB = plain.findPlain(frame, b);
      const double plainMs = msSince(start);
      followedSum += ms;
      followedMax = std::max(followedMax, ms);
      plainSum += plainMs;
      plainMax = std::max(plainMax, plainMs);
      formant::mouth::Shape sa, sb;
      if (foundA && foundB && formant::mouth::measureMouth(a.regions(), sa) &&
          formant::mouth::measureMouth(b.regions(), sb)) {
        ++both;
        const double gap = std::fabs(sa.gap - sb.gap), width = std::fabs(sa.width - sb.width);
        gapWorst = std::max(gapWorst, gap);
        widthWorst = std::max(widthWorst, width);
        strays += gap > 0.015 || width > 0.02;
      }
    }
    state.SetIterationTime(followedSum / 1000);
    state.counters["mean_%"] = 100 * followedSum / kFrames / kFrameMs;
    state.counters["max_%"] = 100 * followedMax / kFrameMs;
    state.counters["plain_mean_%"] = 100 * plainSum / kFrames / kFrameMs;
    state.counters["plain_max_%"] = 100 * plainMax / kFrameMs;
    state.counters["mean_ms"] = followedSum / kFrames;
    state.counters["plain_mean_ms"] = plainSum / kFrames;
    state.counters["measured"] = both;
    state.counters["gap_worst"] = gapWorst;
    state.counters["width_worst"] = widthWorst;
    state.counters["frames_astray"] = strays;
    state.counters["searches"] = static_cast<double>(followed.counts().searches) - 1;
  }
}
BENCHMARK(FollowFace)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void Picture(benchmark::State& state) {
  const auto face = photo();
  if (!face) {
    state.SkipWithError("no test photo");
    return;
  }
  const camera_photo::Image image = driftingFrame(*face, 0);
  const Frame frame = image.frame();
  std::array<formant::mouth::Point, 12> outerLips{};
  std::array<formant::mouth::Point, 8> innerLips{};
  PictureMaker maker;
  std::vector<uint8_t> pixels;
  std::vector<float> outer, inner;
  for (auto _ : state) {
    maker.make(frame, outerLips, innerLips, pixels, outer, inner);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(Picture)->Unit(benchmark::kMicrosecond);

// A host that answers the plug-in's parameter flush requests with nothing but a count, as a host
// that only sets a flag would.
struct QuietHost {
  static const void* extension(const clap_host*, const char* id) {
    return std::strcmp(id, CLAP_EXT_PARAMS) == 0 ? &params : nullptr;
  }
  static void nothing(const clap_host*) {}
  static void rescan(const clap_host*, clap_param_rescan_flags) {}
  static void clear(const clap_host*, clap_id, clap_param_clear_flags) {}
  static void flush(const clap_host*) { ++flushes; }
  static inline clap_host_params params{rescan, clear, flush};
  static inline uint64_t flushes = 0;
  clap_host host{CLAP_VERSION_INIT, this,    "bench", "quenz", "", "1", extension,
                 nothing,           nothing, nothing};
};

// The plug-in as the follower drives it: an inactive instance whose change ring is emptied (on
// this, its main thread) every 512 changes, outside the timing.
struct DrivenPlugin {
  QuietHost quiet;
  plugin::Plugin plugin{&quiet.host};
  DrivenPlugin() { plugin.init(); }
  void drainNow(benchmark::State& state, int64_t i) {
    if (i % 512 != 0) return;
    state.PauseTiming();
    plugin.drainMain(nullptr);
    state.ResumeTiming();
  }
};

// A face that alternates between a wide-open A and a U, so that every step moves Vowel.
Snapshot faceSnapshot(int64_t now, bool open) {
  Snapshot s;
  s.state = ReaderState::Running;
  s.reading.seen = true;
  s.reading.time = now;
  s.reading.shape = open ? formant::mouth::Shape{0.3f, 0.8f} : formant::mouth::Shape{0.08f, 0.52f};
  return s;
}

void Track(benchmark::State& state) {
  DrivenPlugin driven;
  int64_t now = 1'000'000'000, i = 0;
  driven.plugin.cameraFollower().lastTrack = now;
  bool open = false;
  long made = 0;
  {
    AllocationCount counted;
    for (auto _ : state) {
      now += 15'000'000;
      open = !open;
      driven.plugin.trackMouth(faceSnapshot(now, open), now);
      driven.drainNow(state, ++i);
    }
    made = counted.made();
  }
  state.counters["allocations_per_call"] =
      static_cast<double>(made) / static_cast<double>(state.iterations());
}
BENCHMARK(Track);

void ChangeFromMain(benchmark::State& state) {
  DrivenPlugin driven;
  double v = 0;
  int64_t i = 0;
  for (auto _ : state) {
    v = v > 0.5 ? 0.2 : 0.8;
    driven.plugin.changeFromMain(kVowelIndex, v, core::MainChange::Kind::Reported, false);
    driven.drainNow(state, ++i);
  }
}
BENCHMARK(ChangeFromMain);

}  // namespace

BENCHMARK_MAIN();
