// The BC7 codec on the CPU: the modes it picks for blocks whose best fit is known, the bits of
// the blocks it writes, edge blocks and sizes, and the quality it reaches on the five test
// pictures. The decoder itself is checked against the GPU's in bc7_gpu_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "tarn/bc7.h"
#include "tests/bc7/bc7_images.h"

namespace {

using tarn::decodeBc7;
using tarn::encodeBc7;

using Rgba = std::array<uint8_t, 4>;

std::vector<uint8_t> filled(uint32_t width, uint32_t height, Rgba colour) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < width * height; ++i) out.insert(out.end(), colour.begin(), colour.end());
  return out;
}

// The mode of a block: the position of the lowest set bit of its first byte.
int modeOf(const uint8_t* block) {
  for (int m = 0; m < 8; ++m) {
    if ((block[0] >> m & 1) != 0) return m;
  }
  return 8;
}

// Bits [at, at + count) of a block, low bit first.
uint32_t bits(const uint8_t* block, uint32_t at, uint32_t count) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < count; ++i) {
    value |= uint32_t(block[(at + i) / 8] >> ((at + i) % 8) & 1) << i;
  }
  return value;
}

double squaredError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sum;
}

TEST(Bc7Blocks, UniformBlocksComeBackExactlyOrOneOffWherePBitsDiffer) {
  struct Case {
    Rgba colour;
    Rgba decoded;
  };
  // One p-bit per endpoint serves all four channels: the parity most channels share, 0 on a tie;
  // the other channels come back one lower (the lower of two equally near values wins).
  const Case cases[] = {
      {{10, 20, 30, 40}, {10, 20, 30, 40}},     {{11, 21, 31, 41}, {11, 21, 31, 41}},
      {{0, 0, 0, 0}, {0, 0, 0, 0}},             {{255, 255, 255, 255}, {255, 255, 255, 255}},
      {{10, 21, 30, 41}, {10, 20, 30, 40}},     {{11, 21, 31, 40}, {11, 21, 31, 39}},
      {{100, 101, 254, 255}, {100, 100, 254, 254}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.colour[0]) << "," << int(c.colour[1]) << ","
                                    << int(c.colour[2]) << "," << int(c.colour[3]));
    std::vector<uint8_t> block = encodeBc7(filled(4, 4, c.colour), 4, 4);
    ASSERT_EQ(block.size(), 16u);
    EXPECT_EQ(modeOf(block.data()), 6);
    // Both endpoints and both p-bits equal.
    for (uint32_t channel = 0; channel < 4; ++channel) {
      EXPECT_EQ(bits(block.data(), 7 + 14 * channel, 7), bits(block.data(), 14 + 14 * channel, 7));
    }
    EXPECT_EQ(bits(block.data(), 63, 1), bits(block.data(), 64, 1));
    EXPECT_EQ(decodeBc7(block, 4, 4), filled(4, 4, c.decoded));
  }
}

TEST(Bc7Blocks, ModeFollowsAlphaAndHowWellOneLineFits) {
  std::mt19937 random(7);
  std::vector<uint8_t> noise(64);
  for (uint8_t& b : noise) b = uint8_t(random());
  for (size_t i = 3; i < 64; i += 4) noise[i] = 255;

  // Opaque noise needs two subsets.
  std::vector<uint8_t> block = encodeBc7(noise, 4, 4);
  EXPECT_EQ(modeOf(block.data()), 1);
  // One texel's alpha below 255 keeps it in mode 6 however badly that fits.
  std::vector<uint8_t> clear = noise;
  clear[4 * 9 + 3] = 254;
  block = encodeBc7(clear, 4, 4);
  EXPECT_EQ(modeOf(block.data()), 6);
  std::vector<uint8_t> back = decodeBc7(block, 4, 4);
  EXPECT_EQ(back[4 * 9 + 3], 254);

  // Two colours lie on one line: mode 6, off by the p-bits' parity only.
  std::vector<uint8_t> two;
  for (int t = 0; t < 16; ++t) {
    const Rgba c = (t * 7) % 3 == 0 ? Rgba{12, 200, 77, 255} : Rgba{240, 31, 129, 255};
    two.insert(two.end(), c.begin(), c.end());
  }
  block = encodeBc7(two, 4, 4);
  EXPECT_EQ(modeOf(block.data()), 6);
  EXPECT_LE(squaredError(decodeBc7(block, 4, 4), two), 2.0 * 16);

  // Two subsets of two colours each, edge-on: mode 1 gets them exactly.
  std::vector<uint8_t> quarters;
  for (int t = 0; t < 16; ++t) {
    const bool right = (t & 3) >= 2, lower = t >= 8;
    const Rgba c = right ? (lower ? Rgba{4, 8, 200, 255} : Rgba{10, 250, 90, 255})
                         : (lower ? Rgba{250, 60, 20, 255} : Rgba{120, 14, 30, 255});
    quarters.insert(quarters.end(), c.begin(), c.end());
  }
  block = encodeBc7(quarters, 4, 4);
  EXPECT_EQ(modeOf(block.data()), 1);
  const std::vector<uint8_t> back4 = decodeBc7(block, 4, 4);
  for (size_t i = 0; i < quarters.size(); ++i) {
    EXPECT_LE(std::abs(int(back4[i]) - int(quarters[i])), 2) << i;
  }
}

// Texel 0 at the bright end of a ramp lands on a high index; the block is written with its
// endpoints swapped so that texel 0's index fits its three bits, and still decodes to the ramp.
TEST(Bc7Blocks, AnchorTexelsKeepTheirTopIndexBitClear) {
  std::vector<uint8_t> falling;
  for (int t = 0; t < 16; ++t) {
    const uint8_t v = uint8_t(240 - 15 * t);
    falling.insert(falling.end(), {v, uint8_t(v / 2), uint8_t(255 - v), 255});
  }
  std::vector<uint8_t> block = encodeBc7(falling, 4, 4);
  ASSERT_EQ(modeOf(block.data()), 6);
  // Red endpoint 0 is the bright one.
  EXPECT_GT(bits(block.data(), 7, 7), bits(block.data(), 14, 7));
  const std::vector<uint8_t> back = decodeBc7(block, 4, 4);
  for (size_t i = 0; i < falling.size(); ++i) {
    EXPECT_LE(std::abs(int(back[i]) - int(falling[i])), 3) << i;
  }

  // Mode 1 blocks of every partition's shape: each subset's anchor must be readable, so the
  // decoded block matches what was encoded as well as a two-colour-per-subset fit allows.
  const uint32_t side = 64;
  std::vector<uint8_t> tiles = bc7test::make(bc7test::Picture::Tiles, side, side);
  std::vector<uint8_t> blocks = encodeBc7(tiles, side, side);
  int modeOne = 0;
  for (size_t b = 0; b < blocks.size(); b += 16) modeOne += modeOf(&blocks[b]) == 1;
  EXPECT_GT(modeOne, 20);
  EXPECT_GT(bc7test::psnr(tiles, decodeBc7(blocks, side, side), 3), 50.0);
}

TEST(Bc7Blocks, EdgeBlocksRepeatTheLastColumnAndRow) {
  // A 2 x 2 picture gives the block of the 4 x 4 picture that repeats its edges.
  const std::vector<uint8_t> small = {200, 10, 10, 255, 10, 200, 10, 255,
                                      10,  10, 200, 255, 90, 90, 90, 128};
  std::vector<uint8_t> wide;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const uint8_t* p = small.data() + (std::min(y, 1) * 2 + std::min(x, 1)) * 4;
      wide.insert(wide.end(), p, p + 4);
    }
  }
  const std::vector<uint8_t> block = encodeBc7(small, 2, 2);
  EXPECT_EQ(block, encodeBc7(wide, 4, 4));
  const std::vector<uint8_t> back = decodeBc7(block, 2, 2);
  EXPECT_EQ(back.size(), 16u);
  const std::vector<uint8_t> full = decodeBc7(block, 4, 4);
  for (int t = 0; t < 4; ++t) {
    const int at = ((t / 2) * 4 + t % 2) * 4;
    EXPECT_TRUE(std::equal(full.begin() + at, full.begin() + at + 4, back.begin() + t * 4));
  }

  // 5 x 6: two columns and two rows of blocks, the outer ones partly outside.
  const std::vector<uint8_t> odd = bc7test::make(bc7test::Picture::Plasma, 5, 6);
  const std::vector<uint8_t> oddBlocks = encodeBc7(odd, 5, 6);
  EXPECT_EQ(oddBlocks.size(), 4u * 16);
  EXPECT_GT(bc7test::psnr(odd, decodeBc7(oddBlocks, 5, 6), 3), 35.0);
}

TEST(Bc7Sizes, ShortOrEmptyInputGivesZeros) {
  const std::vector<uint8_t> picture = bc7test::make(bc7test::Picture::Noise, 8, 4);
  // One byte short of 8 x 4 x 4: two blocks of zeros.
  EXPECT_EQ(encodeBc7(std::span(picture).first(picture.size() - 1), 8, 4),
            std::vector<uint8_t>(32, 0));
  EXPECT_EQ(encodeBc7(picture, 0, 4), std::vector<uint8_t>());
  EXPECT_EQ(encodeBc7({}, 5, 0), std::vector<uint8_t>());
  EXPECT_EQ(encodeBc7({}, 5, 1), std::vector<uint8_t>(32, 0));

  const std::vector<uint8_t> blocks = encodeBc7(picture, 8, 4);
  EXPECT_EQ(decodeBc7(std::span(blocks).first(31), 8, 4), std::vector<uint8_t>(128, 0));
  EXPECT_EQ(decodeBc7(blocks, 0, 4), std::vector<uint8_t>());
  EXPECT_EQ(decodeBc7(blocks, 3, 0), std::vector<uint8_t>());
  // Fewer texels than the blocks hold reads only what it needs.
  EXPECT_EQ(decodeBc7(blocks, 4, 4).size(), 64u);
}

// Sizes whose byte counts wrap in 64 bits give nothing and read nothing.
TEST(Bc7Sizes, SidesTooLargeToHoldGiveAnEmptyResult) {
  const std::vector<uint8_t> few(64, 255);
  EXPECT_TRUE(encodeBc7(few, 0xFFFFFFFFu, 0xFFFFFFFFu).empty());
  EXPECT_TRUE(decodeBc7(few, 0xFFFFFFFFu, 0xFFFFFFFFu).empty());
  EXPECT_TRUE(decodeBc7(few, 0x80000000u, 0x80000000u).empty());
}

TEST(Bc7Blocks, OtherModesDecodeToZeroTexels) {
  // Byte 0 picks the mode by its lowest set bit; 0 is no mode at all.
  for (uint8_t first : {0x01, 0x04, 0x08, 0x10, 0x20, 0x80, 0x00, 0xF8}) {
    std::array<uint8_t, 16> block;
    block.fill(0xA5);
    block[0] = first;
    EXPECT_EQ(decodeBc7(block, 4, 4), std::vector<uint8_t>(64, 0)) << int(first);
  }
}

// The quality each test picture reaches, 1024 x 1024, decoded back (RGB, RGBA for alpha).
TEST(Bc7Quality, PicturesReachTheirFloors) {
  struct Floor {
    bc7test::Picture picture;
    double psnr;
  };
  const Floor floors[] = {{bc7test::Picture::Ramp, 53.0},
                          {bc7test::Picture::Tiles, 55.5},
                          {bc7test::Picture::Plasma, 41.9},
                          {bc7test::Picture::Alpha, 51.9},
                          {bc7test::Picture::Noise, 16.2}};
  for (const Floor& floor : floors) {
    const std::vector<uint8_t> picture = bc7test::make(floor.picture, 1024, 1024);
    const std::vector<uint8_t> back = decodeBc7(encodeBc7(picture, 1024, 1024), 1024, 1024);
    const double psnr = bc7test::psnr(picture, back, bc7test::channels(floor.picture));
    EXPECT_GE(psnr, floor.psnr) << bc7test::name(floor.picture);
    RecordProperty(bc7test::name(floor.picture), std::to_string(psnr));
  }
}

}  // namespace
