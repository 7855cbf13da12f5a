/*
 * Lends textures from one flat list, matching on the exact key. An acquire takes a free entry or
 * makes a new one; a release only marks the entry free, so the texture lives on until a trim or
 * the destructor destroys it. Borrowers hold plain handles and the free flag is the sole record of
 * a loan.
 */
#include "tarn/render_target_pool.h"

#include <algorithm>

#include "tarn/gpu.h"

namespace tarn {

namespace {

void destroyEntry(RenderTargetPool::Entry& entry) {
  release(entry.view);
  destroy(entry.texture);
}

}  // namespace

uint32_t texelBytes(WGPUTextureFormat format) {
  switch (format) {
    case WGPUTextureFormat_R8Unorm:
      return 1;
    case WGPUTextureFormat_R16Float:
    case WGPUTextureFormat_RG8Unorm:
      return 2;
    case WGPUTextureFormat_RG32Float:
    case WGPUTextureFormat_RGBA16Float:
    case WGPUTextureFormat_Depth32FloatStencil8:
      return 8;
    case WGPUTextureFormat_RGBA32Float:
      return 16;
    default:
      return 4;
  }
}

RenderTargetPool::RenderTargetPool(WGPUDevice device) : device_(device) {}

RenderTargetPool::~RenderTargetPool() {
  for (Entry& entry : entries_) destroyEntry(entry);
}

RenderTargetPool::Target RenderTargetPool::acquire(const Key& key) {
  for (Entry& entry : entries_) {
    if (entry.free && entry.key == key) {
      entry.free = false;
      return {entry.texture, entry.view};
    }
  }
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.dimension = WGPUTextureDimension_2D;
  // The entry keeps the key as given, so a later request for 0x0 still finds this 1x1 texture.
  desc.size = {std::max(key.width, 1u), std::max(key.height, 1u), 1};
  desc.format = key.format;
  desc.mipLevelCount = 1;
  desc.sampleCount = key.samples;
  desc.usage = key.usage;
  Entry entry;
  entry.key = key;
  entry.texture = wgpuDeviceCreateTexture(device_, &desc);
  entry.view = wgpuTextureCreateView(entry.texture, nullptr);
  created_ += 1;
  entries_.push_back(entry);
  return {entry.texture, entry.view};
}

// Entries are found by texture handle; the view plays no part.
void RenderTargetPool::release(Target& target) {
  for (Entry& entry : entries_) {
    if (target.texture != nullptr && entry.texture == target.texture) entry.free = true;
  }
  target.texture = nullptr;
  target.view = nullptr;
}

void RenderTargetPool::trim() {
  std::erase_if(entries_, [](Entry& entry) {
    if (!entry.free) return false;
    destroyEntry(entry);
    return true;
  });
}

uint64_t RenderTargetPool::bytes() const {
  uint64_t total = 0;
  for (const Entry& entry : entries_) {
    // The first factor is widened so the whole product is 64-bit: 1920x1080 RGBA16Float at one
    // sample gives 16,588,800 bytes.
    total += uint64_t(entry.key.width) * entry.key.height * entry.key.samples *
             texelBytes(entry.key.format);
  }
  return total;
}

}  // namespace tarn
