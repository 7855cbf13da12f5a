// The breath smoke: each compute stage alone and whole substeps against the double-precision
// mirror, the shading, and what must hold whatever the flow does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "tests/editor/scene/effects/effects_mirror.h"
#include "tests/editor/scene/effects/effects_rig.h"

namespace effects_test {
namespace {

using Breath = editor::Editor::Breath;
using Stage = Layer::Stage;
using BufferId = Layer::Buffer;

constexpr std::array<int, Layer::kBufferCount> kComponents{2, 2, 4, 4, 1, 1, 2};

Breath typicalBreath() {
  Breath breath;
  breath.on = true;
  breath.clock = 7.3;
  breath.strength = 0.8f;
  breath.lfo = -0.6f;
  breath.mouthWidth = 0.3f;
  breath.mouthHeight = 0.2f;
  breath.colour = {0.9f, 0.3f, 0.6f, 1};
  return breath;
}

// The GPU's seven buffers as floats, in Buffer order.
using Buffers = std::array<std::vector<float>, Layer::kBufferCount>;

Buffers readAll(Rig& rig) {
  Buffers out;
  for (int b = 0; b < Layer::kBufferCount; ++b)
    out[size_t(b)] =
        rig.readFloats(rig.effects().buffer(BufferId(b)), kCells * kComponents[size_t(b)]);
  return out;
}

void writeAll(Rig& rig, const Buffers& buffers) {
  for (int b = 0; b < Layer::kBufferCount; ++b)
    rig.writeFloats(rig.effects().buffer(BufferId(b)), buffers[size_t(b)]);
}

template <size_t K>
void unpack(const std::vector<float>& from, std::vector<std::array<double, K>>& to) {
  for (size_t i = 0; i < kCells; ++i)
    for (size_t k = 0; k < K; ++k) to[i][k] = from[i * K + k];
}

Fluid toFluid(const Buffers& b) {
  Fluid f;
  unpack(b[0], f.velocity);
  unpack(b[1], f.velocityOut);
  unpack(b[2], f.dye);
  unpack(b[3], f.dyeOut);
  for (size_t i = 0; i < kCells; ++i) {
    f.pressure[i] = b[4][i];
    f.pressureOut[i] = b[5][i];
  }
  unpack(b[6], f.scratch);
  return f;
}

// The mirror's buffers flattened like the GPU's.
Buffers flatten(const Fluid& f) {
  Buffers out;
  const auto put = [](auto& field, std::vector<float>& to) {
    for (const auto& value : field)
      for (double c : value) to.push_back(float(c));
  };
  put(f.velocity, out[0]);
  put(f.velocityOut, out[1]);
  put(f.dye, out[2]);
  put(f.dyeOut, out[3]);
  out[4].assign(f.pressure.begin(), f.pressure.end());
  out[5].assign(f.pressureOut.begin(), f.pressureOut.end());
  put(f.scratch, out[6]);
  return out;
}

// The largest error of a buffer relative to its largest expected magnitude.
double worstRelative(const std::vector<float>& got, const std::vector<float>& want) {
  double worst = 0, scale = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    worst = std::max(worst, std::abs(double(got[i]) - want[i]));
    scale = std::max(scale, std::abs(double(want[i])));
  }
  return worst / std::max(scale, 1e-30);
}

// ||got - want|| / ||want||.
double relativeL2(const std::vector<float>& got, const std::vector<float>& want) {
  double error = 0, norm = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    error += std::pow(double(got[i]) - want[i], 2);
    norm += std::pow(double(want[i]), 2);
  }
  return std::sqrt(error / std::max(norm, 1e-30));
}

double sum(const std::vector<float>& values, size_t stride, size_t offset) {
  double total = 0;
  for (size_t i = offset; i < values.size(); i += stride) total += values[i];
  return total;
}

bool allFinite(const Buffers& buffers) {
  for (const auto& buffer : buffers)
    for (float v : buffer)
      if (!std::isfinite(v)) return false;
  return true;
}

class BreathFluid : public RigTest {
 protected:
  // Steps the layer as a frame does, at `clock`, without waiting for the GPU.
  void step(const Breath& breath) {
    WGPUCommandEncoder encoder = Rig::get().encoder();
    Rig::get().effects().stepBreath(encoder, breath);
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(Rig::get().queue(), 1, &commands);
    wgpuCommandBufferRelease(commands);
    wgpuCommandEncoderRelease(encoder);
  }
  // Starts the smoke over: the next step clears the buffers and records the clock.
  void restart() { Rig::get().effects().forget(); }
};

TEST_F(BreathFluid, EachStageAloneMatchesTheMirror) {
  Rig& rig = Rig::get();
  std::mt19937 random(3);
  const auto uniform = [](float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi);
  };
  const Layer::BreathUniform u = Layer::breathUniform(typicalBreath(), 1.0f / 60);
  rig.effects().writeBreathUniform(u);
  struct Run {
    Stage stage;
    int group;
    double tolerance;
  };
  const Run runs[] = {{Stage::Forces, 0, 1e-4},  {Stage::MeasureCurl, 0, 1e-5},
                      {Stage::Confine, 0, 1e-5}, {Stage::MeasureDivergence, 0, 1e-5},
                      {Stage::Jacobi, 0, 1e-5},  {Stage::Jacobi, 1, 1e-5},
                      {Stage::Project, 0, 1e-5}, {Stage::Advect, 0, 1e-5}};
  for (const Run& run : runs) {
    Buffers start;
    auto velocity = uniform(-30, 30), colour = uniform(0, 1), density = uniform(0, 2),
         pressure = uniform(-2, 2), scratch = uniform(-3, 3);
    for (int b = 0; b < Layer::kBufferCount; ++b) {
      std::vector<float>& buffer = start[size_t(b)];
      const int k = kComponents[size_t(b)];
      for (size_t i = 0; i < kCells * size_t(k); ++i) {
        switch (BufferId(b)) {
          case BufferId::Velocity:
          case BufferId::VelocityOut:
            buffer.push_back(velocity(random));
            break;
          case BufferId::Dye:
          case BufferId::DyeOut:
            buffer.push_back(i % 4 == 3 ? density(random) : colour(random));
            break;
          case BufferId::Pressure:
          case BufferId::PressureOut:
            buffer.push_back(pressure(random));
            break;
          case BufferId::Scratch:
            buffer.push_back(scratch(random));
            break;
        }
      }
    }
    writeAll(rig, start);
    WGPUCommandEncoder encoder = rig.encoder();
    rig.effects().dispatch(encoder, run.stage, run.group);
    rig.submit(encoder);
    const Buffers got = readAll(rig);
    Fluid mirror = toFluid(start);
    runStage(mirror, u, run.stage, run.group);
    const Buffers want = flatten(mirror);
    for (int b = 0; b < Layer::kBufferCount; ++b)
      EXPECT_LE(worstRelative(got[size_t(b)], want[size_t(b)]), run.tolerance)
          << Layer::stageName(run.stage) << " (group " << run.group << "), buffer " << b;
  }
}

// One run of 600 substeps at 60 frames a second, against the mirror: pointwise while the flow is
// still predictable, then in total once it is chaotic; then what must hold of any flow.
TEST_F(BreathFluid, WholeSubstepsFollowTheMirrorAndKeepTheirBounds) {
  Rig& rig = Rig::get();
  Breath breath = typicalBreath();
  breath.clock = 0;
  restart();
  step(breath);  // clears and records the clock
  Fluid mirror;
  double last = breath.clock;
  for (int frame = 1; frame <= 600; ++frame) {
    breath.clock = frame / 60.0;
    breath.lfo = float(std::sin(frame * 0.05));  // the swirl turns both ways
    const double a = breath.clock - last;
    last = breath.clock;
    ASSERT_EQ(Layer::substeps(a), 1);
    step(breath);
    substep(mirror, Layer::breathUniform(breath, float(a)));
    if (frame == 10) {
      // Vorticity confinement doubles a difference every two or three substeps, from a floor of
      // about 6e-6 set by the GPU's sine and exponential: 1.2e-4 here, 4e-3 by substep 30.
      const Buffers got = readAll(rig);
      const Buffers want = flatten(mirror);
      EXPECT_LE(relativeL2(got[0], want[0]), 1e-3) << "velocity after 10 substeps";
      EXPECT_LE(relativeL2(got[2], want[2]), 1e-3) << "dye after 10 substeps";
    }
  }
  const Buffers got = readAll(rig);
  const Buffers want = flatten(mirror);
  const double gpuSum = sum(got[2], 4, 3), cpuSum = sum(want[2], 4, 3);
  EXPECT_NEAR(gpuSum / cpuSum, 1, 0.05) << "the smoke's total after 600 substeps";

  // Bounds: density within 0 .. 7 / ln(10/3) (emission against the loss per second); each cell's
  // colour is the breath's; the cells at the grid's edge hold none.
  const double most = 7 / std::log(10.0 / 3);
  float densest = 0;
  int coloured = 0;
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) {
      const float* d = got[2].data() + (size_t(y) * N + size_t(x)) * 4;
      ASSERT_GE(d[3], -1e-6f) << x << ", " << y;
      densest = std::max(densest, d[3]);
      if (x == 0 || y == 0 || x == N - 1 || y == N - 1) {
        EXPECT_EQ(d[0] + d[1] + d[2] + d[3], 0) << "edge cell " << x << ", " << y;
      } else if (d[3] > 1e-3f) {
        ++coloured;
        const float colour[3] = {breath.colour.red, breath.colour.green, breath.colour.blue};
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(d[c] / d[3], colour[c], 1e-3) << x << ", " << y;
      }
    }
  EXPECT_LE(densest, most);
  EXPECT_GT(densest, 0.2f) << "the breath made smoke";
  EXPECT_GT(coloured, 500);

  // The shading of that smoke.
  WGPUCommandEncoder encoder = rig.encoder();
  rig.effects().renderBreath(encoder);
  rig.submit(encoder);
  const std::vector<uint8_t> shaded = rig.readTexture(rig.effects().atlas(), 1, 256, 256, 4);
  std::vector<Vec4> dye(kCells);
  unpack(got[2], dye);
  const std::vector<Vec4> expected = shadeSmoke(dye);
  double worst = 0;
  for (size_t p = 0; p < expected.size(); ++p) {
    for (int c = 0; c < 3; ++c)
      worst =
          std::max(worst, std::abs(shaded[p * 4 + size_t(c)] - encoded(expected[p][size_t(c)])));
    worst = std::max(worst, std::abs(shaded[p * 4 + 3] - 255 * expected[p][3]));
  }
  EXPECT_LE(worst, 2.5) << "the shaded smoke against the mirror, in 8-bit steps";
  writePng("smoke", 256, 256, shaded);
  // The same, opaque over black, to be seen: the layer itself is at most 4 % opaque.
  std::vector<uint8_t> seen(shaded.size());
  for (size_t p = 0; p < seen.size(); p += 4) {
    const double a = std::min(1.0, shaded[p + 3] / 255.0 * 25);
    for (int c = 0; c < 3; ++c)
      seen[p + size_t(c)] = uint8_t(std::lround(shaded[p + size_t(c)] * a));
    seen[p + 3] = 255;
  }
  writePng("smoke-seen", 256, 256, seen);

  // Without breath the smoke only fades: a substep keeps at most 0.3^dt of the peak.
  breath.strength = 0;
  float peak = densest;
  for (int frame = 601; frame <= 604; ++frame) {
    breath.clock = frame / 60.0;
    const double dt = breath.clock - last;
    last = breath.clock;
    step(breath);
    const std::vector<float> dyeNow =
        rig.readFloats(rig.effects().buffer(BufferId::Dye), kCells * 4);
    float now = 0;
    for (size_t i = 3; i < dyeNow.size(); i += 4) now = std::max(now, dyeNow[i]);
    EXPECT_LE(now, peak * std::pow(0.3, dt) * (1 + 1e-5)) << "frame " << frame;
    peak = now;
  }
}

TEST_F(BreathFluid, AStallRunsThreeSixtiethsAndAClockGoingBackRunsNothing) {
  Rig& rig = Rig::get();
  Breath breath = typicalBreath();
  restart();
  step(breath);
  for (int k = 0; k < 20; ++k) {
    breath.clock += 1.0 / 60;
    step(breath);
  }
  const Buffers before = readAll(rig);

  // Ten seconds late: three substeps of 1/60 s, one uniform write.
  uint64_t uniformBytes = rig.effects().writes.uniformBytes;
  breath.clock += 10;
  step(breath);
  EXPECT_EQ(rig.effects().writes.uniformBytes - uniformBytes, 80u);
  Fluid mirror = toFluid(before);
  const Layer::BreathUniform u = Layer::breathUniform(breath, float(Layer::kLongestFrame / 3));
  for (int k = 0; k < 3; ++k) substep(mirror, u);
  const Buffers stalled = readAll(rig);
  const Buffers want = flatten(mirror);
  EXPECT_LE(relativeL2(stalled[0], want[0]), 1e-4);
  EXPECT_LE(relativeL2(stalled[2], want[2]), 1e-4);

  // Back in time: nothing is computed and nothing is written.
  uniformBytes = rig.effects().writes.uniformBytes;
  breath.clock -= 3;
  step(breath);
  EXPECT_EQ(rig.effects().writes.uniformBytes, uniformBytes);
  const Buffers after = readAll(rig);
  EXPECT_EQ(after[0], stalled[0]);
  EXPECT_EQ(after[2], stalled[2]);
}

// Worst case: full strength, the swirl at both ends, the smallest and largest mouths, frames of
// 16 and 50 ms. CI runs a few seconds of it; QUENZ_BREATH_SOAK_MINUTES runs longer by hand.
TEST_F(BreathFluid, TheWorstCaseStaysFinite) {
  Rig& rig = Rig::get();
  const char* minutes = std::getenv("QUENZ_BREATH_SOAK_MINUTES");
  const double seconds = minutes != nullptr ? 60 * std::atof(minutes) : 3;
  Breath breath = typicalBreath();
  breath.strength = 1;
  restart();
  step(breath);
  int frame = 0;
  const double start = breath.clock;
  while (breath.clock - start < seconds) {
    ++frame;
    breath.clock += frame % 2 ? 0.016 : 0.05;
    breath.lfo = (frame / 7) % 2 ? 1.0f : -1.0f;
    const bool small = (frame / 13) % 2 == 0;
    breath.mouthWidth = small ? 0 : 1;
    breath.mouthHeight = small ? 0 : 1;
    step(breath);
    if (frame % 300 == 0) {
      ASSERT_TRUE(allFinite(readAll(rig))) << "after " << frame << " frames";
    }
  }
  const Buffers end = readAll(rig);
  EXPECT_TRUE(allFinite(end)) << "after " << frame << " frames";
  float densest = 0;
  for (size_t i = 3; i < end[2].size(); i += 4) densest = std::max(densest, end[2][i]);
  EXPECT_LE(densest, 7 / std::log(10.0 / 3));
}

}  // namespace
}  // namespace effects_test
