// Lightmap and probe files, and irradiance lookups.

#include "tarn/lightmap_probes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "tests/models/model_support.h"

namespace {

using modeltest::Bytes;

struct GridSpec {
  std::array<float, 3> min{0, 0, 0}, max{1, 1, 1};
  std::array<uint32_t, 3> counts{1, 1, 1};
  float base = 0;  // coefficient k of probe p is base + 100 p + k
};

Bytes probeFile(const std::vector<GridSpec>& grids, uint32_t cubeSize = 0) {
  Bytes b;
  b.text("TARNPRB1").u32(static_cast<uint32_t>(grids.size())).u32(cubeSize ? 1 : 0);
  for (const GridSpec& g : grids) {
    for (float x : g.min) b.f32(x);
    for (float x : g.max) b.f32(x);
    for (uint32_t c : g.counts) b.u32(c);
    const uint32_t n = g.counts[0] * g.counts[1] * g.counts[2];
    for (uint32_t p = 0; p < n; ++p)
      for (int k = 0; k < 27; ++k)
        b.f32(g.base + 100.0f * static_cast<float>(p) + static_cast<float>(k));
  }
  if (cubeSize) {
    b.floats({1, 2, 3}).floats({-1, -1, -1}).floats({4, 4, 4}).f32(-0.0f).u32(cubeSize);
    for (uint32_t k = 0; k < 48 * cubeSize * cubeSize; ++k) b.u8(static_cast<uint8_t>(k));
  }
  return b;
}

tarn::ModelProbes parsed(const Bytes& file) {
  std::string error;
  std::optional<tarn::ModelProbes> probes = tarn::parseProbes(file.data, &error);
  EXPECT_TRUE(probes) << error;
  return probes ? std::move(*probes) : tarn::ModelProbes{};
}

TEST(Lightmap, ReadsEveryField) {
  Bytes b;
  b.text("TARNLMP1").u32(2).u32(2).f32(3.5f).u32(0xFFFFFFFE);  // bit 0 clear, others not read
  b.floats({0.25f, 0.5f, -1, -1});  // a negative UV is off the lightmap, not a fault
  for (int k = 0; k < 32; ++k) b.u8(static_cast<uint8_t>(k));
  std::string error = "stale";
  std::optional<tarn::ModelLightmap> lightmap = tarn::parseLightmap(b.data, 2, &error);
  ASSERT_TRUE(lightmap) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(lightmap->size, 2u);
  EXPECT_EQ(lightmap->range, 3.5f);
  EXPECT_FALSE(lightmap->holdsIndirect);
  EXPECT_EQ(lightmap->uvs, (std::vector<float>{0.25f, 0.5f, -1, -1}));
  ASSERT_EQ(lightmap->texels.size(), 32u);
  EXPECT_EQ(lightmap->texels[31], 31);

  Bytes smallest;  // no vertices, one texel: exactly 32 bytes
  smallest.text("TARNLMP1")
      .u32(0)
      .u32(1)
      .f32(std::numeric_limits<float>::denorm_min())
      .u32(1)
      .zeros(8);
  ASSERT_EQ(smallest.size(), 32u);
  std::optional<tarn::ModelLightmap> tiny =
      tarn::parseLightmap(smallest.data, std::nullopt, nullptr);
  ASSERT_TRUE(tiny);
  EXPECT_TRUE(tiny->holdsIndirect);
  EXPECT_TRUE(tiny->uvs.empty());
}

TEST(Probes, ReadsGridsAndCubes) {
  tarn::ModelProbes empty = parsed(probeFile({}));
  EXPECT_TRUE(empty.grids.empty() && empty.cubes.empty());
  EXPECT_GT(empty.serial, 0u);

  tarn::ModelProbes p = parsed(probeFile({{{0, 0, 0}, {2, 1, 1}, {2, 1, 1}, 0}}, 2));
  EXPECT_GT(p.serial, empty.serial);
  ASSERT_EQ(p.grids.size(), 1u);
  const tarn::ModelProbes::Grid& g = p.grids[0];
  EXPECT_EQ(g.counts, (std::array<uint32_t, 3>{2, 1, 1}));
  ASSERT_EQ(g.coefficients.size(), 27u * 2 + 1);
  EXPECT_EQ(g.coefficients[27 + 26], 126.0f);
  EXPECT_EQ(g.coefficients.back(), 0.0f);
  ASSERT_EQ(p.cubes.size(), 1u);
  const tarn::ModelProbes::Cube& c = p.cubes[0];
  EXPECT_EQ(c.position, (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ(c.max, (std::array<float, 3>{4, 4, 4}));
  EXPECT_EQ(c.fade, 0.0f);  // -0 passes
  EXPECT_EQ(c.size, 2u);
  ASSERT_EQ(c.texels.size(), 192u);
  EXPECT_EQ(c.texels[191], 191);
}

TEST(Probes, IrradianceIsTrilinearBetweenProbeCentres) {
  // Probes of a 2 x 2 x 2 grid over [0, 2]^3 stand at 0.5 and 1.5 on each axis. At (0.75, 1, 1.25)
  // the fractions are 0.25, 0.5, 0.75, so the expected probe number is 0.25 + 2 * 0.5 + 4 * 0.75
  // = 4.25, and coefficient k is 100 * 4.25 + k (the weights sum to 1).
  tarn::ModelProbes p = parsed(probeFile({{{0, 0, 0}, {2, 2, 2}, {2, 2, 2}, 0}}));
  std::array<float, 27> out;
  ASSERT_TRUE(p.irradiance({0.75f, 1.0f, 1.25f}, out));
  for (int k = 0; k < 27; ++k) EXPECT_NEAR(out[k], 425.0f + static_cast<float>(k), 1e-3f) << k;

  // Half a cell outside the box still finds the grid and takes the outermost probes; further out
  // finds none.
  ASSERT_TRUE(p.irradiance({-0.5f, 0.5f, 0.5f}, out));
  EXPECT_NEAR(out[0], 0.0f, 1e-4f);
  ASSERT_TRUE(p.irradiance({2.5f, 2.5f, 2.5f}, out));
  EXPECT_NEAR(out[3], 703.0f, 1e-3f);
  EXPECT_FALSE(p.irradiance({-0.51f, 0.5f, 0.5f}, out));
  EXPECT_FALSE(p.irradiance({0.5f, std::numeric_limits<float>::quiet_NaN(), 0.5f}, out));
  EXPECT_FALSE(p.irradiance({0.5f, std::numeric_limits<float>::infinity(), 0.5f}, out));
}

TEST(Probes, FlatAxesAndOverlappingGrids) {
  // Flat in y: only y = 1 is inside, and that axis takes t = 0.
  tarn::ModelProbes flat = parsed(probeFile({{{0, 1, 0}, {2, 1, 2}, {2, 1, 2}, 0}}));
  std::array<float, 27> out;
  ASSERT_TRUE(flat.irradiance({0.5f, 1.0f, 0.5f}, out));
  EXPECT_NEAR(out[0], 0.0f, 1e-4f);
  ASSERT_TRUE(flat.irradiance({1.5f, 1.0f, 1.5f}, out));
  EXPECT_NEAR(out[0], 300.0f, 1e-3f);  // probe (1, 0, 1) = (1 * 1 + 0) * 2 + 1
  EXPECT_FALSE(flat.irradiance({0.5f, 1.001f, 0.5f}, out));

  // The smaller grid wins even where the point is nearer the larger one's centre; the first of
  // equal volumes wins.
  tarn::ModelProbes two = parsed(probeFile({{{-10, -10, -10}, {10, 10, 10}, {1, 1, 1}, 5000},
                                            {{0, 0, 0}, {4, 4, 4}, {1, 1, 1}, 7000},
                                            {{0, 0, 0}, {4, 4, 4}, {1, 1, 1}, 9000}}));
  ASSERT_TRUE(two.irradiance({0.1f, 0.1f, 0.1f}, out));
  EXPECT_EQ(out[0], 7000.0f);
  ASSERT_TRUE(two.irradiance({-5, 0, 0}, out));
  EXPECT_EQ(out[0], 5000.0f);
}

TEST(Probes, BoxesWiderThanTheLargestFloat) {
  // max - min overflows to infinity; a point far along it divides infinity by infinity.
  tarn::ModelProbes p = parsed(probeFile({{{-3e38f, 0, 0}, {3e38f, 1, 1}, {4, 1, 1}, 0}}));
  std::array<float, 27> out;
  for (float x : {3e38f, 0.0f, -3e38f}) {
    ASSERT_TRUE(p.irradiance({x, 0.5f, 0.5f}, out)) << x;
    EXPECT_EQ(out[1], 1.0f) << x;  // the first probe: the NaN position clamps to it
  }
}

TEST(Probes, HandMadeGridsWithoutCoefficientsAreSkipped) {
  tarn::ModelProbes p;
  p.grids.resize(1);
  p.grids[0].max = {1, 1, 1};
  p.grids[0].counts = {2, 2, 2};  // but no coefficients
  std::array<float, 27> out;
  EXPECT_FALSE(p.irradiance({0.5f, 0.5f, 0.5f}, out));
}

TEST(Probes, SerialsAreDistinctAcrossThreads) {
  const Bytes file = probeFile({{}});
  std::vector<std::vector<uint64_t>> serials(8);
  std::vector<std::thread> threads;
  for (auto& mine : serials)
    threads.emplace_back([&file, &mine] {
      for (int k = 0; k < 200; ++k) {
        std::optional<tarn::ModelProbes> p = tarn::parseProbes(file.data, nullptr);
        mine.push_back(p ? p->serial : 0);
      }
    });
  for (std::thread& t : threads) t.join();
  std::set<uint64_t> all;
  for (const auto& mine : serials) all.insert(mine.begin(), mine.end());
  EXPECT_EQ(all.size(), 8u * 200);
  EXPECT_EQ(all.count(0), 0u);
  // A failed parse takes no serial.
  const uint64_t before = parsed(file).serial;
  EXPECT_FALSE(tarn::parseProbes(std::vector<uint8_t>(3), nullptr));
  EXPECT_EQ(parsed(file).serial, before + 1);
}

}  // namespace
