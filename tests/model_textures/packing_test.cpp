// Incremental BC7 packing: how a budget spends itself over rows, jobs and models, the queue's
// treatment of expired, cancelled and adopted paints, and the finish, after which every model
// sharing the paint samples the BC7 round trip of each level, until a live write unpacks it.
#include <gtest/gtest.h>

#include <random>

#include "tarn/bc7.h"
#include "tarn/model_packing.h"
#include "tests/bc7/bc7_images.h"
#include "tests/model_renderer/support.h"
#include "tests/model_textures/texture_support.h"

namespace {

using tarn::GpuModel;
using tarn::Model;
using tarn::ModelRenderer;
using texturetest::gpu;
using texturetest::Rgba;

class Packing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(gpu().device, nullptr);
    if (!texturetest::hasBc()) GTEST_SKIP() << "the adapter offers no BC texture compression";
    gpu().errors.clear();
    // Whatever earlier tests left queued has gone with its models.
    texturetest::packer().pack(0);
    ASSERT_EQ(texturetest::packer().packingQueue(), 0u);
  }
  void TearDown() override {
    texturetest::packer().makeMips();
    wgpuInstanceProcessEvents(gpu().instance);
    for (const std::string& error : gpu().errors) ADD_FAILURE() << "device error: " << error;
  }
};

Rgba plasma(uint32_t layer, uint32_t x, uint32_t y) {
  auto wave = [](double t) { return uint8_t(std::lround(127.5 + 127.5 * std::sin(t))); };
  return Rgba{wave(x / 3.0 + layer), wave(y / 5.0 + x / 7.0), wave((x + y) / 4.0), 255};
}

bool packed(const GpuModel& m) {
  return wgpuTextureGetFormat(m.colorTexture) == WGPUTextureFormat_BC7RGBAUnorm;
}

TEST_F(Packing, BudgetSpendsItselfRowByRow) {
  ModelRenderer& renderer = texturetest::packer();
  uint64_t bytes = 0;
  std::unique_ptr<GpuModel> m = renderer.upload(texturetest::quadModel(16, 1, plasma), bytes);
  ASSERT_NE(m->paint->packing, nullptr);
  const std::shared_ptr<GpuModel::Packing> packing = m->paint->packing;
  // Five jobs, sides 16, 8, 4, 2 and 1, whose rows cost 4, 2, 1, 1 and 1 blocks.
  ASSERT_EQ(packing->jobs.size(), 5u);
  struct Call {
    bool more;
    uint64_t next;
    uint32_t row;
  };
  const Call calls[] = {
      {true, 0, 1}, {true, 0, 2}, {true, 0, 3},
      {true, 1, 1},  // the last row of level 0 and the first of level 1: the budget is spent
      {false, 5, 0},  // the rest, then the finish
  };
  for (size_t c = 0; c < std::size(calls); ++c) {
    SCOPED_TRACE(c + 1);
    EXPECT_EQ(renderer.pack(6), calls[c].more);
    EXPECT_EQ(packing->next, calls[c].next);
    EXPECT_EQ(packing->row, calls[c].row);
    EXPECT_EQ(packed(*m), !calls[c].more);
  }
  EXPECT_EQ(m->paint->packing, nullptr);
  EXPECT_EQ(renderer.packingQueue(), 0u);
  for (const tarn::PackingLevel& job : packing->jobs) {
    EXPECT_TRUE(job.rgba.empty());
    EXPECT_EQ(job.encoded.size(), size_t(job.blocks()) * job.blocks() * 16);
  }
  EXPECT_FALSE(renderer.pack(6));
}

TEST_F(Packing, ZeroAndSmallBudgets) {
  ModelRenderer& renderer = texturetest::packer();
  uint64_t bytes = 0;
  std::unique_ptr<GpuModel> m = renderer.upload(texturetest::quadModel(16, 1, plasma), bytes);
  const std::shared_ptr<GpuModel::Packing> packing = m->paint->packing;
  // Nothing at all with no budget.
  EXPECT_TRUE(renderer.pack(0));
  EXPECT_EQ(packing->next, 0u);
  EXPECT_EQ(packing->row, 0u);
  EXPECT_TRUE(packing->jobs[0].encoded.empty());
  // A budget below one row's cost still encodes one row a call.
  for (uint32_t row = 1; row <= 3; ++row) {
    EXPECT_TRUE(renderer.pack(1));
    EXPECT_EQ(packing->row, row);
    EXPECT_EQ(packing->jobs[0].encoded.size(), row * 4 * 16u);
  }
  // Once the model has gone, its entry is dropped and nothing is left.
  m.reset();
  EXPECT_EQ(renderer.packingQueue(), 1u);
  EXPECT_FALSE(renderer.pack(0));
  EXPECT_EQ(renderer.packingQueue(), 0u);
}

TEST_F(Packing, ASecondModelStartsOnlyWhenTheBudgetLeftCoversARow) {
  ModelRenderer& renderer = texturetest::packer();
  // The first model, 8 x 8, costs 2 + 2 + 1 + 1 + 1 = 7 blocks; the second's rows cost 4.
  struct Case {
    uint32_t budget;
    uint32_t secondRow;  // rows of the second model encoded after one call
  };
  for (const Case& c : {Case{7, 0}, Case{10, 0}, Case{11, 1}, Case{15, 2}}) {
    SCOPED_TRACE(c.budget);
    uint64_t bytes = 0;
    std::unique_ptr<GpuModel> first = renderer.upload(texturetest::quadModel(8, 1, plasma), bytes);
    std::unique_ptr<GpuModel> second =
        renderer.upload(texturetest::quadModel(16, 1, plasma), bytes);
    const std::shared_ptr<GpuModel::Packing> packing = second->paint->packing;
    EXPECT_TRUE(renderer.pack(c.budget));
    EXPECT_TRUE(packed(*first));
    EXPECT_EQ(packing->row, c.secondRow);
    EXPECT_EQ(renderer.packingQueue(), 1u);
    second.reset();
    renderer.pack(0);
  }
}

TEST_F(Packing, CancelledAndAdoptedPaintsLeaveTheQueue) {
  ModelRenderer& renderer = texturetest::packer();
  ModelRenderer& other = texturetest::otherPacker();
  uint64_t bytes = 0;

  // A live write cancels the packing: the textures stay RGBA8 and nothing re-queues it.
  std::unique_ptr<GpuModel> written = renderer.upload(texturetest::quadModel(8, 1, plasma), bytes);
  const std::vector<uint8_t> texels(8 * 8 * 4, 77);
  ASSERT_TRUE(renderer.writeLayer(*written, 0, texels, true));
  EXPECT_EQ(written->paint->packing, nullptr);
  EXPECT_FALSE(renderer.pack(1024));
  EXPECT_EQ(renderer.packingQueue(), 0u);
  EXPECT_FALSE(packed(*written));

  // Adopted by another renderer: the first drops it when it reaches it, the second packs it.
  std::unique_ptr<GpuModel> moved = renderer.upload(texturetest::quadModel(8, 1, plasma), bytes);
  moved->frameStamp = 12;
  moved->paint->written = {3};
  other.adopt(*moved);
  EXPECT_NE(moved->materialGroup, nullptr);
  EXPECT_EQ(moved->frameStamp, 0u);
  EXPECT_EQ(moved->paint->written, (std::vector<uint64_t>{0}));
  EXPECT_EQ(moved->paint->packing->renderer, &other);
  EXPECT_EQ(other.packingQueue(), 1u);
  EXPECT_FALSE(renderer.pack(1024));
  EXPECT_EQ(renderer.packingQueue(), 0u);
  EXPECT_FALSE(packed(*moved));
  EXPECT_FALSE(other.pack(1024));
  EXPECT_TRUE(packed(*moved));

  // A renderer without BC7 adopts the model's textures, not its packing.
  std::unique_ptr<GpuModel> kept = renderer.upload(texturetest::quadModel(8, 1, plasma), bytes);
  texturetest::plain().adopt(*kept);
  EXPECT_EQ(kept->paint->packing->renderer, &renderer);
  EXPECT_EQ(texturetest::plain().packingQueue(), 0u);
  EXPECT_FALSE(renderer.pack(1024));
  EXPECT_TRUE(packed(*kept));
}

// Packs a model of two 16 x 16 layers with a data texture and a shared copy, and checks what
// both sample: each level as the BC7 round trip of what upload made of it; then a live write
// unpacks both textures to exactly those texels before replacing its layer.
TEST_F(Packing, FinishedModelsSampleTheRoundTripUntilALiveWrite) {
  ModelRenderer& renderer = texturetest::packer();
  Model model = texturetest::quadModel(16, 2, plasma);
  model.materials[0].normalLayer = 0;  // layer 0 read both ways: a data texture
  model.materials[0].baseColor = {0, 0, 0, 1};
  model.materials[0].emissiveLayer = 1;
  uint64_t bytes = 0;
  std::unique_ptr<GpuModel> m = renderer.upload(model, bytes);
  std::unique_ptr<GpuModel> copy = renderer.share(*m);
  ASSERT_NE(m->dataTexture, nullptr);
  ASSERT_EQ(m->paint->packing->jobs.size(), 2u * 2u * 5u);

  // Every level as upload made it, and what BC7 makes of it.
  std::vector<std::vector<uint8_t>> expected;  // texture, layer, level
  for (WGPUTexture texture : {m->colorTexture, m->dataTexture}) {
    for (uint32_t layer = 0; layer < 2; ++layer) {
      for (uint32_t level = 0; level < 5; ++level) {
        const uint32_t side = 16u >> level;
        const std::vector<uint8_t> texels = texturetest::copyTexels(texture, layer, level);
        expected.push_back(tarn::decodeBc7(tarn::encodeBc7(texels, side, side), side, side));
      }
    }
  }
  const std::vector<uint8_t> before = texturetest::drawQuad(renderer, *copy, 96);

  int calls = 0;
  while (renderer.pack(5)) calls += 1;
  EXPECT_GT(calls, 10);
  for (const GpuModel* user : {m.get(), copy.get()}) {
    EXPECT_EQ(user->colorTexture, m->colorTexture);
    EXPECT_EQ(user->dataTexture, m->dataTexture);
  }
  ASSERT_TRUE(packed(*m));
  ASSERT_EQ(wgpuTextureGetFormat(m->dataTexture), WGPUTextureFormat_BC7RGBAUnorm);
  EXPECT_EQ(wgpuTextureGetMipLevelCount(m->colorTexture), 5u);
  auto expectAll = [&](WGPUTextureFormat view, uint32_t skipLayer) {
    size_t at = 0;
    for (WGPUTexture texture : {m->colorTexture, m->dataTexture}) {
      for (uint32_t layer = 0; layer < 2; ++layer) {
        for (uint32_t level = 0; level < 5; ++level, ++at) {
          if (layer == skipLayer && level == 0) continue;
          SCOPED_TRACE(testing::Message() << "layer " << layer << " level " << level);
          EXPECT_EQ(texturetest::loadTexels(texture, view, layer, level), expected[at]);
        }
      }
    }
  };
  expectAll(WGPUTextureFormat_BC7RGBAUnorm, 99);

  // The packed model draws as it did, give or take BC7's error.
  const std::vector<uint8_t> after = texturetest::drawQuad(renderer, *copy, 96);
  EXPECT_GT(bc7test::psnr(before, after, 3), 35.0);
  std::vector<uint8_t> both(before);
  for (uint32_t y = 0; y < 96; ++y) {
    both.insert(both.begin() + ptrdiff_t((y * 192 + 96) * 4), after.begin() + ptrdiff_t(y * 96 * 4),
                after.begin() + ptrdiff_t((y + 1) * 96 * 4));
  }
  modeltest::writePng(modeltest::picturePath("packed-quad"), 192, 96, both);

  // A live write unpacks first: RGBA8 again, every other level and layer the decoded texels.
  std::mt19937 random(2);
  std::vector<uint8_t> texels(16 * 16 * 4);
  for (uint8_t& b : texels) b = uint8_t(random());
  ASSERT_TRUE(renderer.writeLayer(*copy, 0, texels, false));
  EXPECT_FALSE(packed(*m));
  EXPECT_EQ(wgpuTextureGetFormat(m->dataTexture), WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(copy->colorTexture, m->colorTexture);
  EXPECT_EQ(renderer.packingQueue(), 0u);
  expectAll(WGPUTextureFormat_RGBA8Unorm, 0);
  EXPECT_EQ(texturetest::copyTexels(m->colorTexture, 0, 0), texels);
  EXPECT_EQ(texturetest::copyTexels(m->dataTexture, 0, 0), texels);
}

// Until the unpack pipeline exists, a write into BC7 textures is refused and changes nothing.
TEST_F(Packing, WritesIntoPackedTexturesWaitForTheUnpackPipeline) {
  texturetest::Delayed& delayed = texturetest::delayed();
  ModelRenderer& renderer = *delayed.renderer;
  uint64_t bytes = 0;
  std::unique_ptr<GpuModel> m = renderer.upload(texturetest::quadModel(8, 1, plasma), bytes);
  EXPECT_FALSE(renderer.pack(1024));
  ASSERT_TRUE(packed(*m));
  WGPUTexture texture = m->colorTexture;
  const std::vector<uint8_t> texels(8 * 8 * 4, 5);
  EXPECT_FALSE(renderer.writeLayer(*m, 0, texels, true));
  EXPECT_EQ(m->colorTexture, texture);
  EXPECT_TRUE(m->paint->written.empty());
  EXPECT_TRUE(m->paint->previous.empty());
  EXPECT_TRUE(renderer.mipJobs().empty());
  delayed.publish("unpack");
  EXPECT_TRUE(renderer.writeLayer(*m, 0, texels, true));
  EXPECT_FALSE(packed(*m));
  EXPECT_EQ(texturetest::copyTexels(m->colorTexture, 0, 0)[0], 5);
}

}  // namespace
