#pragma once
// What the texture tests share: one device for the whole program (with BC texture compression
// when the adapter offers it), a read-back of any texture's texels as the shaders see them, and
// small model builders.

#include <webgpu/webgpu.h>

#include <cstdint>
#include <vector>

#include "tarn/model.h"
#include "tests/renderer/gpu_support.h"

namespace texturetest {

// The program's device, made on first use; it keeps every uncaught device error in `errors`.
tarn::test::Gpu& gpu();
bool hasBc();

// The texels of one mip level of one layer as a shader's textureLoad returns them, packed to
// RGBA8: `format` is the view's (BC7RGBAUnorm reads blocks decoded, without sRGB conversion).
std::vector<uint8_t> loadTexels(WGPUTexture texture, WGPUTextureFormat format, uint32_t layer,
                                uint32_t mip);

// Waits until the queue has run everything submitted so far.
void finish();

}  // namespace texturetest
