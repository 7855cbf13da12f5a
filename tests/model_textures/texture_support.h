#pragma once
// What the texture tests share: one device for the whole program (with BC texture compression
// when the adapter offers it), the renderers they use, read-backs of a texture's levels, small
// textured models, and the BC7 round trip a packed level must sample to.

#include <webgpu/webgpu.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "tarn/model.h"
#include "tarn/model_renderer.h"
#include "tests/renderer/gpu_support.h"

namespace texturetest {

// The program's device, made on first use; it keeps every uncaught device error in `errors`.
tarn::test::Gpu& gpu();
bool hasBc();

// Renderers built once per program. Their render maker builds only the single-sided main variant
// (what the pictures draw); every compute pipeline is built at once.
tarn::ModelRenderer& packer();      // packs to BC7 (budget 1024) when the device offers it
tarn::ModelRenderer& otherPacker(); // a second one, for adoption
tarn::ModelRenderer& plain();       // packBudget 0: textures stay RGBA8

// A renderer whose compute maker holds back the three mips pipelines ("halve") and the unpack
// pipeline ("unpack") until they are published, as an asynchronous compiler would.
struct Delayed {
  std::unique_ptr<tarn::ModelRenderer> renderer;
  void publish(std::string_view entry);
  ~Delayed();
  struct Held;
  std::vector<std::unique_ptr<Held>> held;
};
Delayed& delayed();

// The texels of one mip level of one layer as a shader's textureLoad returns them, packed to
// RGBA8: `format` is the view's (BC7RGBAUnorm reads blocks decoded, without sRGB conversion).
std::vector<uint8_t> loadTexels(WGPUTexture texture, WGPUTextureFormat format, uint32_t layer,
                                uint32_t mip);
// The same for an RGBA8 texture, its bytes as stored.
std::vector<uint8_t> copyTexels(WGPUTexture texture, uint32_t layer, uint32_t mip);

// The first `size` bytes (a multiple of 4) of a storage buffer, read through a compute shader:
// the model's buffers have no copy-source usage.
std::vector<uint8_t> readStorage(WGPUBuffer buffer, uint64_t size);

// Waits until the queue has run everything submitted so far.
void finish();

using Rgba = std::array<uint8_t, 4>;
using Texel = std::function<Rgba(uint32_t layer, uint32_t x, uint32_t y)>;

// A unit quad facing +z on one node, textured by `layers` layers of side `side` made by `texel`,
// its material's base colour from layer 0; alphaMode 0 opaque, 1 masked, 2 blended.
tarn::Model quadModel(uint32_t side, uint32_t layers, const Texel& texel, uint8_t alphaMode = 0);

// One layer's texels as the model holds them.
std::vector<uint8_t> layerOf(const tarn::Model& model, uint32_t layer);

// A level of side n halved by the 2 x 2 rule of the GPU mips (clamped at the last texel), in
// double precision: colour averaged in linear light, optionally weighted by alpha.
std::vector<uint8_t> halveTwoByTwo(const std::vector<uint8_t>& level, uint32_t n, bool colour,
                                   bool coverage);

// Draws `model` (a quad of quadModel) filling most of a size x size RGBA8 sRGB picture, lit only
// by its emissive layer, over black; returns the picture's bytes.
std::vector<uint8_t> drawQuad(tarn::ModelRenderer& renderer, tarn::GpuModel& model,
                              uint32_t size);

// The largest difference between two byte vectors of one size (256 when the sizes differ).
int largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace texturetest
