#pragma once
// Lends 2D render textures to scenes so that frame-sized intermediate targets are reused instead of
// re-created. One pool per device (the renderer makes it and hands it to scenes). A released
// texture goes to the next acquire with an equal key, or is destroyed at the next trim.
//
//   auto blur = pool.acquire({width / 2, height / 2, WGPUTextureFormat_RGBA16Float, 1, usage});
//   ... encode with blur.view ...
//   pool.release(blur);   // blur's handles are null from here on

#include <webgpu/webgpu.h>

#include <cstdint>
#include <vector>

namespace tarn {

class RenderTargetPool {
 public:
  struct Key {
    uint32_t width = 0;   // texels
    uint32_t height = 0;  // texels
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
    uint32_t samples = 1;
    WGPUTextureUsage usage = WGPUTextureUsage_None;
    bool operator==(const Key&) const = default;
  };

  struct Entry {
    Key key;
    WGPUTexture texture = nullptr;
    WGPUTextureView view = nullptr;
    bool free = false;  // released and available
  };

  // What a borrower holds until release (or until the pool goes with its device).
  struct Target {
    WGPUTexture texture = nullptr;
    WGPUTextureView view = nullptr;
  };

  explicit RenderTargetPool(WGPUDevice device);
  ~RenderTargetPool();
  RenderTargetPool(const RenderTargetPool&) = delete;
  RenderTargetPool& operator=(const RenderTargetPool&) = delete;

  // Sides of 0 make a 1x1 texture; the key is kept as given.
  Target acquire(const Key& key);
  // Returns the texture to the pool and nulls `target`; a texture the pool does not hold is only
  // cleared from `target`.
  void release(Target& target);
  // Destroys every texture nobody holds.
  void trim();
  // Estimated memory of every entry, free or in use, from the keys' own sizes.
  uint64_t bytes() const;

  const std::vector<Entry>& entries() const { return entries_; }
  uint64_t created() const { return created_; }  // textures made so far

 private:
  WGPUDevice device_;           // not owned
  std::vector<Entry> entries_;  // creation order
  uint64_t created_ = 0;
};

// Bytes per texel as the pool estimates memory: exact for the formats the renderer's scenes use,
// 4 for every other (compressed formats included).
uint32_t texelBytes(WGPUTextureFormat format);

}  // namespace tarn
