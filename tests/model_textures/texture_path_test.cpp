// Writing texture layers at run time: the change marks of opaque live writes, the mip jobs each
// kind of write queues, refusals, the GPU mips against the 2 x 2 rule with and without colour and
// coverage, and jobs waiting for pipelines that are still being made.
#include <gtest/gtest.h>

#include <random>

#include "tarn/model_packing.h"
#include "tests/model_renderer/peer.h"
#include "tests/model_textures/texture_support.h"

namespace {

using tarn::GpuModel;
using tarn::Model;
using tarn::ModelRenderer;
using texturetest::gpu;
using texturetest::Rgba;

class TexturePath : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(gpu().device, nullptr);
    gpu().errors.clear();
  }
  void TearDown() override {
    texturetest::plain().makeMips();  // nothing left for the next test
    wgpuInstanceProcessEvents(gpu().instance);
    for (const std::string& error : gpu().errors) ADD_FAILURE() << "device error: " << error;
  }
};

std::vector<uint8_t> randomLayer(std::mt19937& random, uint32_t side) {
  std::vector<uint8_t> out(size_t(side) * side * 4);
  for (uint8_t& b : out) b = uint8_t(random());
  return out;
}

Rgba noise(uint32_t layer, uint32_t x, uint32_t y) {
  return Rgba{uint8_t(x * 31 + layer), uint8_t(y * 17), uint8_t(x ^ y), uint8_t(200 + layer)};
}

TEST_F(TexturePath, OpaqueLiveWritesMarkChangedTexelsInAlpha) {
  ModelRenderer& renderer = texturetest::plain();
  tarn::ModelRendererPeer(renderer).setFrameCounter(41);
  uint64_t bytes = 0;
  std::unique_ptr<GpuModel> m = renderer.upload(texturetest::quadModel(8, 3, noise), bytes);
  std::mt19937 random(5);
  std::vector<uint8_t> texels = randomLayer(random, 8);

  struct Step {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    std::function<uint8_t(size_t texel)> alpha;
  };
  const Step steps[] = {
      {"first write: every texel changed", [](std::vector<uint8_t>&) {},
       [](size_t) { return uint8_t(0); }},
      {"the same bytes again: none changed", [](std::vector<uint8_t>&) {},
       [](size_t) { return uint8_t(255); }},
      {"one texel's red changed", [](std::vector<uint8_t>& t) { t[4 * 9] ^= 1; },
       [](size_t texel) { return uint8_t(texel == 9 ? 0 : 255); }},
      {"only alpha changed: not a change", [](std::vector<uint8_t>& t) { t[4 * 3 + 3] ^= 7; },
       [](size_t) { return uint8_t(255); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(texels);
    ASSERT_TRUE(renderer.writeLayer(*m, 1, texels, true));
    EXPECT_EQ(m->paint->written, (std::vector<uint64_t>{0, 42, 0}));
    ASSERT_EQ(m->paint->previous.size(), 3u);
    EXPECT_EQ(m->paint->previous[1], texels);
    // One job for the colour texture: colour mips without coverage, the alpha being marks.
    ASSERT_EQ(renderer.mipJobs().size(), 1u);
    const ModelRenderer::MipJob& job = renderer.mipJobs()[0];
    EXPECT_EQ(job.layer, 1u);
    EXPECT_EQ(job.size, 8u);
    EXPECT_EQ(job.levels, 4u);
    EXPECT_TRUE(job.color);
    EXPECT_FALSE(job.coverage);
    const std::vector<uint8_t> stored = texturetest::copyTexels(m->colorTexture, 1, 0);
    for (size_t t = 0; t < 64; ++t) {
      EXPECT_TRUE(std::equal(stored.begin() + 4 * t, stored.begin() + 4 * t + 3,
                             texels.begin() + 4 * t))
          << t;
      EXPECT_EQ(stored[4 * t + 3], step.alpha(t)) << t;
    }
    renderer.makeMips();
  }
  // The other layers are untouched.
  EXPECT_EQ(texturetest::copyTexels(m->colorTexture, 0, 0),
            texturetest::layerOf(texturetest::quadModel(8, 3, noise), 0));
}

TEST_F(TexturePath, OtherWritesUploadTheBytesAsGiven) {
  ModelRenderer& renderer = texturetest::plain();
  std::mt19937 random(8);
  uint64_t bytes = 0;
  struct Case {
    const char* what;
    uint8_t alphaMode;
    bool live;
    bool dataLayer;    // layer 0 is also a normal map
    bool dataTexture;  // and also read as colour, so the model has a data texture
    std::vector<std::pair<bool, bool>> jobs;  // (color, coverage) per queued job
  };
  const Case cases[] = {
      {"masked, live", 1, true, false, false, {{true, true}}},
      {"blended, live", 2, true, false, false, {{true, true}}},
      {"opaque, not live", 0, false, false, false, {{true, true}}},
      {"data layer", 1, true, true, false, {{false, false}}},
      {"read both ways", 1, true, true, true, {{true, true}, {false, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model model = texturetest::quadModel(4, 2, noise, c.alphaMode);
    if (c.dataLayer) {
      model.materials[0].baseColorLayer = c.dataTexture ? 0 : 1;
      model.materials[0].normalLayer = 0;
    }
    std::unique_ptr<GpuModel> m = renderer.upload(model, bytes);
    ASSERT_EQ(m->dataTexture != nullptr, c.dataTexture);
    // A model whose paint already knows layer 0 from an opaque live write keeps it current.
    m->paint->previous.resize(2);
    const std::vector<uint8_t> texels = randomLayer(random, 4);
    m->paint->written = {7, 7};
    ASSERT_TRUE(renderer.writeLayer(*m, 0, texels, c.live));
    EXPECT_EQ(m->paint->written, (std::vector<uint64_t>{0, 7}));
    EXPECT_EQ(m->paint->previous[0], texels);
    EXPECT_EQ(texturetest::copyTexels(m->colorTexture, 0, 0), texels);
    if (m->dataTexture != nullptr) {
      EXPECT_EQ(texturetest::copyTexels(m->dataTexture, 0, 0), texels);
    }
    ASSERT_EQ(renderer.mipJobs().size(), c.jobs.size());
    for (size_t j = 0; j < c.jobs.size(); ++j) {
      EXPECT_EQ(renderer.mipJobs()[j].color, c.jobs[j].first) << j;
      EXPECT_EQ(renderer.mipJobs()[j].coverage, c.jobs[j].second) << j;
    }
    renderer.makeMips();
  }
}

TEST_F(TexturePath, WrongLayersAndSizesAreRefused) {
  ModelRenderer& renderer = texturetest::plain();
  uint64_t bytes = 0;
  std::unique_ptr<GpuModel> m = renderer.upload(texturetest::quadModel(4, 3, noise), bytes);
  const std::vector<uint8_t> good(4 * 4 * 4, 9);
  struct Case {
    uint32_t layer;
    size_t size;
  };
  for (const Case& c : {Case{3, 64}, Case{0, 65}, Case{0, 63}, Case{0, 0}, Case{99, 64}}) {
    std::vector<uint8_t> texels(c.size, 9);
    EXPECT_FALSE(renderer.writeLayer(*m, c.layer, texels, true)) << c.layer << " " << c.size;
  }
  EXPECT_TRUE(m->paint->written.empty());
  EXPECT_TRUE(m->paint->previous.empty());
  EXPECT_TRUE(renderer.mipJobs().empty());
  EXPECT_EQ(texturetest::copyTexels(m->colorTexture, 0, 0),
            texturetest::layerOf(texturetest::quadModel(4, 3, noise), 0));

  // A model without textures has no layer to write; one of side 1 has no mips to make.
  std::unique_ptr<GpuModel> bare = renderer.upload(texturetest::quadModel(4, 0, {}), bytes);
  EXPECT_FALSE(renderer.writeLayer(*bare, 0, {}, true));
  std::unique_ptr<GpuModel> one = renderer.upload(texturetest::quadModel(1, 1, noise), bytes);
  EXPECT_TRUE(renderer.writeLayer(*one, 0, std::vector<uint8_t>{1, 2, 3, 4}, false));
  EXPECT_TRUE(renderer.mipJobs().empty());
}

// Each level the GPU made against the 2 x 2 rule applied to the level above it as read back.
void expectTwoByTwo(WGPUTexture texture, uint32_t layer, uint32_t side, uint32_t levels,
                    bool colour, bool coverage) {
  std::vector<uint8_t> above = texturetest::copyTexels(texture, layer, 0);
  for (uint32_t i = 1; i < levels; ++i) {
    SCOPED_TRACE(testing::Message() << "level " << i);
    const std::vector<uint8_t> level = texturetest::copyTexels(texture, layer, i);
    EXPECT_LE(texturetest::largestDifference(
                  level, texturetest::halveTwoByTwo(above, side, colour, coverage)),
              1);
    above = level;
    side = std::max(1u, side / 2);
  }
}

TEST_F(TexturePath, GpuMipsHalveTwoByTwo) {
  ModelRenderer& renderer = texturetest::plain();
  std::mt19937 random(13);
  uint64_t bytes = 0;

  // Two opaque red texels beside two clear black ones make one texel: red with alpha one half
  // when colour is weighted by coverage (a masked model), and half the light of red, averaged in
  // linear light, without it (an opaque live write, whose alpha then holds the marks).
  const std::vector<uint8_t> redAndClear = {255, 0, 0, 255, 0, 0, 0, 0,
                                            255, 0, 0, 255, 0, 0, 0, 0};
  std::unique_ptr<GpuModel> masked =
      renderer.upload(texturetest::quadModel(2, 1, noise, 1), bytes);
  ASSERT_TRUE(renderer.writeLayer(*masked, 0, redAndClear, true));
  std::unique_ptr<GpuModel> opaque = renderer.upload(texturetest::quadModel(2, 1, noise), bytes);
  ASSERT_TRUE(renderer.writeLayer(*opaque, 0, redAndClear, true));
  renderer.makeMips();
  const std::vector<uint8_t> weighted = texturetest::copyTexels(masked->colorTexture, 0, 1);
  EXPECT_EQ(weighted[0], 255);
  EXPECT_EQ(weighted[1], 0);
  EXPECT_NEAR(weighted[3], 128, 1);
  const std::vector<uint8_t> unweighted = texturetest::copyTexels(opaque->colorTexture, 0, 1);
  EXPECT_NEAR(unweighted[0], 188, 1);  // linear 0.5 encoded as sRGB
  EXPECT_EQ(unweighted[3], 0);         // every texel marked changed

  // Whole chains of random layers, every pipeline, even and odd sides.
  struct Case {
    const char* what;
    uint32_t side;
    uint8_t alphaMode;
    bool live;
    bool dataLayer;
    bool colour, coverage;
  };
  const Case cases[] = {
      {"colour with coverage", 16, 1, true, false, true, true},
      {"colour", 16, 0, true, false, true, false},
      {"data", 16, 0, false, true, false, false},
      {"odd side, colour with coverage", 12, 2, false, false, true, true},
      {"odd side, data", 6, 0, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model model = texturetest::quadModel(c.side, 2, noise, c.alphaMode);
    if (c.dataLayer) model.materials[0].normalLayer = 1;
    std::unique_ptr<GpuModel> m = renderer.upload(model, bytes);
    ASSERT_TRUE(renderer.writeLayer(*m, 1, randomLayer(random, c.side), c.live));
    ASSERT_EQ(renderer.mipJobs().size(), 1u);
    EXPECT_EQ(renderer.mipJobs()[0].color, c.colour);
    EXPECT_EQ(renderer.mipJobs()[0].coverage, c.coverage);
    renderer.makeMips();
    EXPECT_TRUE(renderer.mipJobs().empty());
    expectTwoByTwo(m->colorTexture, 1, c.side, m->mipLevels, c.colour, c.coverage);
  }
}

TEST_F(TexturePath, JobsWaitForTheMipsPipelines) {
  texturetest::Delayed& delayed = texturetest::delayed();
  ModelRenderer& renderer = *delayed.renderer;
  uint64_t bytes = 0;
  std::unique_ptr<GpuModel> m = renderer.upload(texturetest::quadModel(8, 1, noise, 1), bytes);
  std::unique_ptr<GpuModel> gone = renderer.upload(texturetest::quadModel(8, 1, noise, 1), bytes);
  std::mt19937 random(21);
  const std::vector<uint8_t> texels = randomLayer(random, 8);
  ASSERT_TRUE(renderer.writeLayer(*m, 0, texels, false));
  ASSERT_TRUE(renderer.writeLayer(*gone, 0, texels, false));
  for (int frame = 0; frame < 3; ++frame) {
    renderer.makeMips();
    EXPECT_EQ(renderer.mipJobs().size(), 2u);
  }
  // Until the mips are made, the lower levels keep what upload made.
  const std::vector<uint8_t> uploaded = texturetest::copyTexels(m->colorTexture, 0, 1);
  gone.reset();  // its job is skipped
  delayed.publish("halve");
  renderer.makeMips();
  EXPECT_TRUE(renderer.mipJobs().empty());
  EXPECT_NE(texturetest::copyTexels(m->colorTexture, 0, 1), uploaded);
  expectTwoByTwo(m->colorTexture, 0, 8, 4, true, true);
}

}  // namespace
