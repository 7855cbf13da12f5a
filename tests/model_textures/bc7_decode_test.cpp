// decodeBc7 against the GPU's own BC7 decoding (Mesa's, on lavapipe): blocks in a BC7RGBAUnorm
// texture, read by textureLoad and packed to RGBA8, must equal what decodeBc7 makes of them, byte
// for byte. The blocks: random mode 1 and mode 6 blocks over every partition, both p-bits each
// and the extreme indices, and the encoder's own output on the test pictures.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tarn/bc7.h"
#include "tarn/gpu.h"
#include "tests/bc7/bc7_images.h"
#include "tests/model_textures/texture_support.h"

namespace {

using texturetest::gpu;

struct BitPacker {
  std::array<uint8_t, 16> block{};
  uint32_t at = 0;
  void put(uint32_t value, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, ++at) {
      if ((value >> i & 1) != 0) block[at / 8] |= uint8_t(1u << (at % 8));
    }
  }
};

enum class Indices { Random, Lowest, Highest };

std::array<uint8_t, 16> modeOne(std::mt19937& random, uint32_t partition, uint32_t pbits,
                                Indices indices) {
  BitPacker b;
  b.put(2, 2);
  b.put(partition, 6);
  for (int i = 0; i < 12; ++i) b.put(random() & 63, 6);
  b.put(pbits & 1, 1);
  b.put(pbits >> 1, 1);
  // 46 index bits: texel 0 and the second anchor take two bits, the rest three.
  for (int i = 0; i < 46; ++i) {
    b.put(indices == Indices::Random ? random() & 1 : indices == Indices::Highest ? 1 : 0, 1);
  }
  return b.block;
}

std::array<uint8_t, 16> modeSix(std::mt19937& random, uint32_t pbits, Indices indices) {
  BitPacker b;
  b.put(64, 7);
  for (int i = 0; i < 8; ++i) b.put(random() & 127, 7);
  b.put(pbits & 1, 1);
  b.put(pbits >> 1, 1);
  for (int i = 0; i < 63; ++i) {
    b.put(indices == Indices::Random ? random() & 1 : indices == Indices::Highest ? 1 : 0, 1);
  }
  return b.block;
}

// Uploads `blocks` as a BC7 texture `width` x `height` texels and reads it back decoded.
std::vector<uint8_t> gpuDecode(const std::vector<uint8_t>& blocks, uint32_t width,
                               uint32_t height) {
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.size = {width, height, 1};
  desc.format = WGPUTextureFormat_BC7RGBAUnorm;
  desc.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
  WGPUTexture texture = wgpuDeviceCreateTexture(gpu().device, &desc);
  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = texture;
  WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
  layout.bytesPerRow = (width + 3) / 4 * 16;
  layout.rowsPerImage = (height + 3) / 4;
  WGPUQueue queue = wgpuDeviceGetQueue(gpu().device);
  wgpuQueueWriteTexture(queue, &destination, blocks.data(), blocks.size(), &layout, &desc.size);
  tarn::release(queue);
  std::vector<uint8_t> texels =
      texturetest::loadTexels(texture, WGPUTextureFormat_BC7RGBAUnorm, 0, 0);
  tarn::destroy(texture);
  return texels;
}

// The first texel that differs, as "x,y: ours vs GPU's".
std::string firstDifference(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& theirs,
                            uint32_t width) {
  for (size_t i = 0; i < ours.size() && i < theirs.size(); i += 4) {
    if (!std::equal(ours.begin() + i, ours.begin() + i + 4, theirs.begin() + i)) {
      const size_t texel = i / 4;
      std::string text = std::to_string(texel % width) + "," + std::to_string(texel / width) + ":";
      for (int c = 0; c < 4; ++c) text += " " + std::to_string(ours[i + c]);
      text += " vs";
      for (int c = 0; c < 4; ++c) text += " " + std::to_string(theirs[i + c]);
      return text;
    }
  }
  return ours.size() == theirs.size() ? "" : "sizes differ";
}

TEST(Bc7Decode, RandomBlocksDecodeAsTheGpuDoes) {
  if (!texturetest::hasBc()) GTEST_SKIP() << "the adapter offers no BC texture compression";
  std::mt19937 random(30);
  std::vector<uint8_t> blocks;
  // Every partition with each of the four p-bit pairs and each kind of indices, then as many mode
  // 6 blocks: 64 x 4 x 3 = 768 of each, in a texture 64 blocks wide.
  for (Indices indices : {Indices::Random, Indices::Lowest, Indices::Highest}) {
    for (uint32_t pbits = 0; pbits < 4; ++pbits) {
      for (uint32_t partition = 0; partition < 64; ++partition) {
        const auto one = modeOne(random, partition, pbits, indices);
        const auto six = modeSix(random, pbits, indices);
        blocks.insert(blocks.end(), one.begin(), one.end());
        blocks.insert(blocks.end(), six.begin(), six.end());
      }
    }
  }
  const uint32_t width = 64 * 4, height = uint32_t(blocks.size() / 16 / 64) * 4;
  const std::vector<uint8_t> theirs = gpuDecode(blocks, width, height);
  const std::vector<uint8_t> ours = tarn::decodeBc7(blocks, width, height);
  EXPECT_EQ(firstDifference(ours, theirs, width), "");
  EXPECT_TRUE(gpu().errors.empty()) << gpu().errors.front();
}

TEST(Bc7Decode, EncodedPicturesDecodeAsTheGpuDoes) {
  if (!texturetest::hasBc()) GTEST_SKIP() << "the adapter offers no BC texture compression";
  for (bc7test::Picture picture : bc7test::kPictures) {
    SCOPED_TRACE(bc7test::name(picture));
    const uint32_t side = 128;
    const std::vector<uint8_t> blocks =
        tarn::encodeBc7(bc7test::make(picture, side, side), side, side);
    EXPECT_EQ(firstDifference(tarn::decodeBc7(blocks, side, side), gpuDecode(blocks, side, side),
                              side),
              "");
  }
}

}  // namespace
