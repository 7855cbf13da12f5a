// The render target pool on a real device: reuse by equal keys, trimming, and the memory estimate.
#include "tarn/render_target_pool.h"

#include <gtest/gtest.h>

#include "tests/renderer/gpu_support.h"

namespace {

using tarn::RenderTargetPool;

constexpr WGPUTextureUsage kUsage =
    WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding;

TEST(RenderTargetPool, EqualKeysReuseAndTrimDestroysWhatNobodyTook) {
  tarn::test::Gpu gpu;
  ASSERT_NE(gpu.device, nullptr);
  RenderTargetPool pool(gpu.device);
  RenderTargetPool::Key key{64, 32, WGPUTextureFormat_RGBA8Unorm, 1, kUsage};

  RenderTargetPool::Target a = pool.acquire(key);
  ASSERT_NE(a.texture, nullptr);
  ASSERT_NE(a.view, nullptr);
  EXPECT_EQ(wgpuTextureGetWidth(a.texture), 64u);
  WGPUTexture first = a.texture;
  pool.release(a);
  EXPECT_EQ(a.texture, nullptr);
  EXPECT_EQ(a.view, nullptr);

  RenderTargetPool::Target again = pool.acquire(key);
  EXPECT_EQ(again.texture, first) << "an equal key gets the released texture back";
  EXPECT_EQ(pool.created(), 1u);

  RenderTargetPool::Target second = pool.acquire(key);  // the first is still held
  EXPECT_NE(second.texture, first);
  RenderTargetPool::Key other = key;
  other.format = WGPUTextureFormat_RGBA16Float;
  pool.release(second);
  RenderTargetPool::Target differs = pool.acquire(other);
  EXPECT_NE(differs.texture, second.texture) << "a key differing in one field is not equal";
  EXPECT_EQ(pool.created(), 3u);

  // `second`'s texture is free, the others are held: trim drops only it, keeping the order.
  pool.trim();
  ASSERT_EQ(pool.entries().size(), 2u);
  EXPECT_EQ(pool.entries()[0].texture, first);
  EXPECT_EQ(pool.entries()[1].texture, differs.texture);

  pool.release(again);
  pool.trim();
  RenderTargetPool::Target fresh = pool.acquire(key);
  EXPECT_EQ(pool.created(), 4u) << "a trimmed texture is not handed out again";

  RenderTargetPool::Target stranger{differs.texture, differs.view};
  pool.release(stranger);  // double release of the same texture only marks it free again
  RenderTargetPool::Target none{};
  pool.release(none);
  EXPECT_EQ(none.texture, nullptr);
  (void)fresh;
}

TEST(RenderTargetPool, BytesCountTheKeysOwnSizes) {
  tarn::test::Gpu gpu;
  ASSERT_NE(gpu.device, nullptr);
  RenderTargetPool pool(gpu.device);
  // A 0x0 key makes a 1x1 texture but counts nothing.
  RenderTargetPool::Target empty = pool.acquire({0, 0, WGPUTextureFormat_RGBA8Unorm, 1, kUsage});
  ASSERT_NE(empty.texture, nullptr);
  EXPECT_EQ(wgpuTextureGetWidth(empty.texture), 1u);
  EXPECT_EQ(wgpuTextureGetHeight(empty.texture), 1u);
  EXPECT_EQ(pool.bytes(), 0u);
  // 100 * 50 texels * 4 samples * 8 bytes = 160000.
  pool.acquire({100, 50, WGPUTextureFormat_RGBA16Float, 4, WGPUTextureUsage_RenderAttachment});
  EXPECT_EQ(pool.bytes(), 160000u);
  // Free entries count until trimmed: + 10 * 10 * 1 byte.
  RenderTargetPool::Target small = pool.acquire({10, 10, WGPUTextureFormat_R8Unorm, 1, kUsage});
  pool.release(small);
  EXPECT_EQ(pool.bytes(), 160100u);
  pool.trim();
  EXPECT_EQ(pool.bytes(), 160000u);
}

TEST(RenderTargetPool, TexelSizes) {
  struct Case {
    WGPUTextureFormat format;
    uint32_t bytes;
  };
  for (Case c :
       {Case{WGPUTextureFormat_R8Unorm, 1}, Case{WGPUTextureFormat_R16Float, 2},
        Case{WGPUTextureFormat_RG8Unorm, 2}, Case{WGPUTextureFormat_RG32Float, 8},
        Case{WGPUTextureFormat_RGBA16Float, 8}, Case{WGPUTextureFormat_Depth32FloatStencil8, 8},
        Case{WGPUTextureFormat_RGBA32Float, 16}, Case{WGPUTextureFormat_BGRA8Unorm, 4},
        Case{WGPUTextureFormat_Depth24Plus, 4}, Case{WGPUTextureFormat_BC7RGBAUnorm, 4}}) {
    EXPECT_EQ(tarn::texelBytes(c.format), c.bytes) << int(c.format);
  }
}

}  // namespace
