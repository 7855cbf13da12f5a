// The prefiltered sky and the reflection probes, read back through a compute pass: a constant sky
// gives constant mips and mip 0 is the sky itself; a probe cube's irradiance is its radiance's
// cosine-weighted mean; probe uploads fill their slot's faces, refuse cubes that do not fit, and
// are placed, reused and evicted frame by frame.
#include <gtest/gtest.h>

#include <cstring>

#include "tarn/gpu_make.h"
#include "tests/model_renderer/shading.h"
#include "tests/model_renderer/support.h"

namespace {

using shading::V3;
using tarn::ModelRenderer;
using Texel = std::array<float, 4>;

tarn::test::Gpu& gpu() {
  static tarn::test::Gpu device;
  return device;
}

// No scene variants: these tests draw nothing.
ModelRenderer& renderer() {
  static std::unique_ptr<modeltest::TestRenderer> made;
  if (!made) {
    tarn::ModelRendererOptions options;
    options.probeSize = 16;
    made = modeltest::buildRenderer(gpu(), WGPUTextureFormat_RGBA8Unorm, 1, options, 0);
  }
  return *made->renderer;
}

class ModelEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(gpu().device, nullptr);
    gpu().errors.clear();
  }
  void TearDown() override {
    wgpuInstanceProcessEvents(gpu().instance);
    for (const std::string& error : gpu().errors) ADD_FAILURE() << "device error: " << error;
  }
};

// The direction through texel (i, j) of a face of side `side`, as the shaders and the irradiance
// take it.
V3 texelDirection(uint32_t face, uint32_t i, uint32_t j, uint32_t side) {
  const double u = (i + 0.5) / side * 2 - 1, v = (j + 0.5) / side * 2 - 1;
  const V3 faces[6] = {{1, -v, -u}, {-1, -v, u}, {u, 1, v}, {u, -1, -v}, {u, -v, 1}, {-u, -v, -1}};
  return shading::normalise(faces[face]);
}

// A cube whose radiance along d is a + (B . d) per channel, in half floats.
tarn::ModelProbes::Cube linearCube(uint32_t side, V3 a, std::array<V3, 3> b) {
  tarn::ModelProbes::Cube cube;
  cube.size = side;
  cube.min = {-1, -1, -1};
  cube.max = {1, 1, 1};
  cube.fade = 0.5f;
  cube.texels.resize(size_t(side) * side * 48);
  for (uint32_t face = 0; face < 6; ++face) {
    for (uint32_t j = 0; j < side; ++j) {
      for (uint32_t i = 0; i < side; ++i) {
        const V3 d = texelDirection(face, i, j, side);
        uint8_t* texel = cube.texels.data() + ((size_t(face) * side + j) * side + i) * 8;
        for (int k = 0; k < 4; ++k) {
          const double value = k < 3 ? a[k] + shading::dot(b[k], d) : 1.0;
          const uint16_t half = modeltest::floatToHalf(float(value));
          std::memcpy(texel + 2 * k, &half, 2);
        }
      }
    }
  }
  return cube;
}

ModelRenderer::SkyColours skyColours(std::array<float, 4> zenith, std::array<float, 4> horizon,
                                     std::array<float, 4> nadir) {
  ModelRenderer::SkyColours sky;
  sky.zenith = zenith;
  sky.horizon = horizon;
  sky.nadir = nadir;
  return sky;
}

TEST_F(ModelEnvironment, AConstantSkyGivesConstantMipsAndMipZeroIsTheSky) {
  ModelRenderer& r = renderer();
  tarn::ModelRendererPeer peer(r);
  WGPUTexture cube = peer.environmentTexture();
  const std::array<float, 4> c = {0.3f, 0.5f, 0.7f, 0};
  peer.setSky(false, skyColours(c, c, c));
  ASSERT_TRUE(r.bakeEnvironment());
  for (uint32_t mip = 0; mip < ModelRenderer::kEnvironmentMips; ++mip) {
    int wrong = 0;
    for (const Texel& t : modeltest::readLayers(gpu(), cube, mip, 0, 6)) {
      for (int k = 0; k < 3; ++k) wrong += std::abs(t[k] - c[k]) > 1e-3f;
      wrong += t[3] != 1.0f;
    }
    EXPECT_EQ(wrong, 0) << "mip " << mip;
  }

  // A sky with a gradient and a sun: mip 0 holds its colour along each texel's direction.
  shading::Sky sky;
  sky.zenith = {0.1, 0.2, 0.6, 0};
  sky.horizon = {0.7, 0.6, 0.5, 0.8};
  sky.nadir = {0.2, 0.15, 0.1, 2};
  const V3 sun = shading::normalise({0.3, 0.5, -0.8});
  sky.sun = {sun[0], sun[1], sun[2], 1};
  sky.sunColor = {2, 1.8, 1.5, 0};
  auto f = [](const std::array<double, 4>& v) {
    return std::array<float, 4>{float(v[0]), float(v[1]), float(v[2]), float(v[3])};
  };
  ModelRenderer::SkyColours colours = skyColours(f(sky.zenith), f(sky.horizon), f(sky.nadir));
  colours.sun = f(sky.sun);
  colours.sunColor = f(sky.sunColor);
  peer.setSky(false, colours);
  ASSERT_TRUE(r.bakeEnvironment());
  std::vector<Texel> mip0 = modeltest::readLayers(gpu(), cube, 0, 0, 6);
  int wrong = 0;
  for (uint32_t face = 0; face < 6; ++face) {
    for (uint32_t j = 0; j < 64; ++j) {
      for (uint32_t i = 0; i < 64; ++i) {
        const V3 expected = shading::skyColour(sky, texelDirection(face, i, j, 64));
        const Texel& t = mip0[(face * 64 + j) * 64 + i];
        for (int k = 0; k < 3; ++k)
          wrong += std::abs(t[k] - expected[k]) > 2e-3 * (1 + expected[k]);
      }
    }
  }
  EXPECT_EQ(wrong, 0);

  // Without its pipeline the bake reports false and the cube keeps what it holds.
  peer.setSky(false, skyColours(c, c, c));
  tarn::ModelRendererPeer(r).dropEnvironmentPipeline();
  EXPECT_FALSE(r.bakeEnvironment());
  std::vector<Texel> after = modeltest::readLayers(gpu(), cube, 0, 0, 6);
  EXPECT_EQ(after[0], mip0[0]);
  EXPECT_EQ(after.back(), mip0.back());
}

TEST_F(ModelEnvironment, CubeIrradianceIsTheCosineWeightedMeanOfItsRadiance) {
  // Radiance a + B . d has irradiance / pi of a + (2/3) B . n: the constant term a and the
  // linear terms 2B/3; nothing of the second order.
  const V3 a = {0.5, 0.25, 1.0};
  const std::array<V3, 3> b = {{{0.3, -0.2, 0.1}, {0.0, 0.4, 0.0}, {-0.1, 0.05, 0.3}}};
  auto sh = ModelRenderer::cubeIrradiance(linearCube(32, a, b));
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(sh[0][k], a[k], 2e-3) << k;
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_NEAR(sh[1 + axis][k], 2 * b[k][axis] / 3, 3e-3) << k << " " << axis;
    }
    for (int term = 4; term < 9; ++term) EXPECT_NEAR(sh[term][k], 0, 3e-3) << term;
  }
  EXPECT_EQ(sh[0][3], 0.0f);

  // Large faces are sampled every (side / 64)-th texel from the middle of the first step: at 128
  // every odd texel, at 64 every texel. Odd columns 1, even columns 0.
  for (uint32_t side : {64u, 128u}) {
    tarn::ModelProbes::Cube stripes = linearCube(side, {0, 0, 0}, {});
    for (size_t t = 0; t < stripes.texels.size() / 8; ++t) {
      const uint16_t one = modeltest::floatToHalf((t % side) % 2 == 1 ? 1.0f : 0.0f);
      for (int k = 0; k < 3; ++k) std::memcpy(stripes.texels.data() + t * 8 + 2 * k, &one, 2);
    }
    EXPECT_NEAR(ModelRenderer::cubeIrradiance(stripes)[0][0], side == 128 ? 1.0 : 0.5, 0.02);
  }
  // A NaN texel is left out, not spread.
  tarn::ModelProbes::Cube holed = linearCube(16, {1, 1, 1}, {});
  const uint16_t nan = 0x7E00;
  std::memcpy(holed.texels.data(), &nan, 2);
  EXPECT_NEAR(ModelRenderer::cubeIrradiance(holed)[0][0], 1.0, 1e-3);
}

TEST_F(ModelEnvironment, UploadedProbesFillTheirSlotAndRefuseCubesThatDoNotFit) {
  ModelRenderer& r = renderer();
  tarn::ModelRendererPeer peer(r);
  r.reserveReflections(2);
  const V3 a = {0.5, 0.25, 1.0};
  const std::array<V3, 3> b = {{{0.3, -0.2, 0.1}, {0.0, 0.4, 0.0}, {-0.1, 0.05, 0.3}}};
  ASSERT_TRUE(r.uploadReflection(1, linearCube(32, a, b)));
  // Mip 0 of the 16-texel probe reads the 32-texel source one mip down: the linear radiance at
  // each texel's direction, within the filtering's curvature.
  std::vector<Texel> faces = modeltest::readLayers(gpu(), peer.reflectionTexture(), 0, 6, 6);
  int wrong = 0;
  for (uint32_t face = 0; face < 6; ++face) {
    for (uint32_t j = 0; j < 16; ++j) {
      for (uint32_t i = 0; i < 16; ++i) {
        const V3 d = texelDirection(face, i, j, 16);
        const Texel& t = faces[(face * 16 + j) * 16 + i];
        for (int k = 0; k < 3; ++k) wrong += std::abs(t[k] - (a[k] + shading::dot(b[k], d))) > 0.02;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  // The rougher mips blur but keep the mean.
  std::vector<Texel> last =
      modeltest::readLayers(gpu(), peer.reflectionTexture(), r.probeMips() - 1, 6, 6);
  double mean = 0;
  for (const Texel& t : last) mean += t[0];
  EXPECT_NEAR(mean / last.size(), a[0], 0.03);

  struct Case {
    const char* name;
    uint32_t slot;
    tarn::ModelProbes::Cube cube;
  };
  tarn::ModelProbes::Cube good = linearCube(8, a, b);
  tarn::ModelProbes::Cube shortOne = good;
  shortOne.texels.pop_back();
  tarn::ModelProbes::Cube twelve = good;
  twelve.size = 12;
  twelve.texels.resize(48 * 144);
  tarn::ModelProbes::Cube huge = good;
  huge.size = 1u << 31;  // 48 x side^2 does not fit 64 bits; the side is refused first
  huge.texels.clear();
  tarn::ModelProbes::Cube empty = good;
  empty.size = 0;
  empty.texels.clear();
  const Case cases[] = {{"one byte short", 0, shortOne},
                        {"side not a power of two", 0, twelve},
                        {"side 2^31", 0, huge},
                        {"side 0", 0, empty},
                        {"slot beyond the array", 2, good}};
  for (const Case& c : cases) EXPECT_FALSE(r.uploadReflection(c.slot, c.cube)) << c.name;
}

tarn::ModelProbes probeSet(size_t cubes, float level) {
  tarn::ModelProbes probes;
  static uint64_t serial = 1000;
  probes.serial = ++serial;
  for (size_t i = 0; i < cubes; ++i) {
    probes.cubes.push_back(linearCube(8, {level + 0.1 * i, 0, 0}, {}));
    probes.cubes.back().position = {float(i), 0, 0};
  }
  return probes;
}

TEST_F(ModelEnvironment, ProbesArePlacedReusedAndEvictedOldestFirst) {
  tarn::ModelRendererOptions options;
  options.probeSize = 16;
  auto built = modeltest::buildRenderer(gpu(), WGPUTextureFormat_RGBA8Unorm, 1, options, 0);
  ModelRenderer& r = *built->renderer;
  tarn::ModelRendererPeer peer(r);
  ASSERT_EQ(r.reflectionCubes(), 1u);

  // Three candidates for one slot: the array grows to four cubes and all three are uploaded.
  tarn::ModelProbes three = probeSet(3, 0.2f);
  ModelRenderer::ProbeSet sets[] = {{&three, {0, 10, 0}}};
  ModelRenderer::Frame frame;
  frame.probes = sets;
  peer.setFrameCounter(1);
  r.placeReflections(frame);
  EXPECT_EQ(r.reflectionCubes(), 4u);
  ASSERT_EQ(r.placedCubes().size(), 3u);
  EXPECT_EQ(r.placedCubes()[1].position, (std::array<float, 3>{1, 10, 0}));  // plus the offset
  EXPECT_EQ(r.placedCubes()[1].low, (std::array<float, 3>{-1, 9, -1}));
  EXPECT_NEAR(r.reflectionSlots()[r.placedCubes()[2].slot].irradiance[0][0], 0.4, 2e-3);

  // The same probes again: reused without uploading (the prefilter is gone, so an upload would
  // fail and leave the cube out), with their use refreshed.
  std::vector<uint32_t> slots;
  for (const auto& placed : r.placedCubes()) slots.push_back(placed.slot);
  tarn::ModelProbes two = probeSet(2, 0.6f);
  peer.setFrameCounter(2);
  peer.dropProbePipelines();
  r.placeReflections(frame);
  ASSERT_EQ(r.placedCubes().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.placedCubes()[i].slot, slots[i]);
    EXPECT_EQ(r.reflectionSlots()[slots[i]].used, 2u);
  }
  // New cubes need an upload, which fails without the pipeline: they are not placed this frame.
  ModelRenderer::ProbeSet others[] = {{&two, {0, 0, 0}}};
  frame.probes = others;
  r.placeReflections(frame);
  EXPECT_TRUE(r.placedCubes().empty());
}

TEST_F(ModelEnvironment, OnlyFourCubesAFrameAndTheLeastRecentlyUsedSlotGoesFirst) {
  tarn::ModelRendererOptions options;
  options.probeSize = 16;
  auto built = modeltest::buildRenderer(gpu(), WGPUTextureFormat_RGBA8Unorm, 1, options, 0);
  ModelRenderer& r = *built->renderer;
  tarn::ModelRendererPeer peer(r);
  tarn::ModelProbes first = probeSet(3, 0.1f), second = probeSet(2, 0.5f);
  ModelRenderer::ProbeSet both[] = {{&first, {}}, {nullptr, {}}, {&second, {}}};
  ModelRenderer::Frame frame;
  frame.probes = both;
  peer.setFrameCounter(5);
  r.placeReflections(frame);
  ASSERT_EQ(r.placedCubes().size(), 4u);  // the fifth cube waits
  EXPECT_EQ(r.reflectionCubes(), 4u);
  // Slot of first's cube 0 used at frame 5 ... now a frame with first's cubes 1 and 2 only
  // refreshes their slots; a new set then takes the two oldest.
  ModelRenderer::ProbeSet onlyFirst[] = {{&first, {}}};
  frame.probes = onlyFirst;
  peer.setFrameCounter(6);
  r.placeReflections(frame);
  tarn::ModelProbes third = probeSet(4, 0.9f);
  ModelRenderer::ProbeSet withThird[] = {{&first, {}}, {&third, {}}};
  frame.probes = withThird;
  peer.setFrameCounter(7);
  r.placeReflections(frame);
  ASSERT_EQ(r.placedCubes().size(), 4u);  // first's three, third's cube 0
  // Third's cube 0 took the slot last used at frame 5 (second's cube 0), not one of first's.
  const auto& slot = r.reflectionSlots()[r.placedCubes()[3].slot];
  EXPECT_EQ(slot.probes, third.serial);
  EXPECT_EQ(slot.cube, 0u);
  int firstsKept = 0;
  for (const auto& s : r.reflectionSlots()) firstsKept += s.probes == first.serial;
  EXPECT_EQ(firstsKept, 3);
}

}  // namespace
