// [SECTION] shadow maps · frame groups · reflection probes · sky prefilter
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "tarn/gpu.h"
#include "tarn/gpu_make.h"
#include "tarn/model_records.h"
#include "tarn/model_renderer.h"

namespace tarn {

namespace {

// A half float's value (IEEE binary16).
float halfToFloat(uint16_t h) {
  const uint32_t sign = (h >> 15) & 1, exponent = (h >> 10) & 31, mantissa = h & 1023;
  float magnitude;
  if (exponent == 0) {
    magnitude = std::ldexp(float(mantissa), -24);
  } else if (exponent == 31) {
    magnitude = mantissa == 0 ? INFINITY : NAN;
  } else {
    // The implied leading bit is restored, and 25 is the bias of 15 plus the ten mantissa bits:
    // 0x3C00 has exponent 15 and mantissa 0, so 1024 * 2^-10 gives 1.
    magnitude = std::ldexp(float(mantissa | 1024), int(exponent) - 25);
  }
  return sign != 0 ? -magnitude : magnitude;
}

// Rounds up to blocks of eight, so a side from 1 to 8 still dispatches one group, and 64 gives
// eight.
uint32_t workgroups(uint32_t side) { return (side + 7) / 8; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] shadow maps and frame groups

void ModelRenderer::setShadowSize(uint32_t size) {
  uint32_t side = size == 0 ? 1 : std::min(size, maxDimension_);
  if (side == options_.shadowSize) return;
  options_.shadowSize = side;
  uint32_t layers = std::max<uint32_t>(shadowLayers_, 1);
  // Zero makes `reserveShadows` see too few layers; without it the early return there would keep
  // the texture at the old size.
  shadowLayers_ = 0;
  reserveShadows(layers);
}

// The array only grows: a call for fewer layers keeps what there is. Growing replaces the texture,
// so earlier depth contents are lost.
void ModelRenderer::reserveShadows(uint32_t views) {
  if (views <= shadowLayers_) return;
  for (WGPUTextureView& view : gpu_.shadowLayerViews) release(view);
  gpu_.shadowLayerViews.clear();
  release(gpu_.shadowArrayView);
  destroy(gpu_.shadowTexture);
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.size = {options_.shadowSize, options_.shadowSize, views};
  desc.format = WGPUTextureFormat_Depth32Float;
  desc.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment;
  gpu_.shadowTexture = wgpuDeviceCreateTexture(device_, &desc);
  gpu_.shadowArrayView = make::view(gpu_.shadowTexture, WGPUTextureViewDimension_2DArray);
  for (uint32_t layer = 0; layer < views; ++layer) {
    gpu_.shadowLayerViews.push_back(
        make::view(gpu_.shadowTexture, WGPUTextureViewDimension_2D, 0, 1, layer, 1));
  }
  shadowLayers_ = views;
  // The frame groups still refer to the old array view at binding 1, so they have to be made
  // again.
  bindFrame();
}

// Makes one group for `frameLayout`, which the caller must release. Absent views fall back to
// placeholders, since a binding cannot stay empty; passing false for `surfaces` or `mask` forces
// the placeholder even when the real view exists.
WGPUBindGroup ModelRenderer::frameGroup(WGPUBuffer uniform, bool surfaces, bool mask) {
  auto orPlaceholder = [&](WGPUTextureView view) {
    return view != nullptr ? view : gpu_.placeholderView;
  };
  WGPUTextureView surfaceView = surfaces ? orPlaceholder(views_.surfaces) : gpu_.placeholderView;
  WGPUTextureView maskView =
      mask && gpu_.maskArrayView != nullptr ? gpu_.maskArrayView : gpu_.maskPlaceholderView;
  return make::group(
      device_, gpu_.frameLayout,
      {make::bind(0, uniform), make::bind(1, gpu_.shadowArrayView),
       make::bind(2, gpu_.shadowSampler), make::bind(3, gpu_.clusterBuffer),
       make::bind(4, gpu_.environmentView), make::bind(5, gpu_.environmentSampler),
       make::bind(6, gpu_.lightBuffer), make::bind(7, orPlaceholder(views_.occlusion)),
       make::bind(8, orPlaceholder(views_.indirect)),
       make::bind(9, orPlaceholder(views_.indirectGeometry)), make::bind(10, surfaceView),
       make::bind(11, gpu_.reflectionView), make::bind(12, orPlaceholder(views_.lastScene)),
       make::bind(13, maskView)});
}

// Needed whenever a buffer or view used by `frameGroup` is replaced, since a bind group keeps the
// resources it was made with.
void ModelRenderer::bindFrame() {
  for (WGPUBindGroup* group :
       {&gpu_.frameMain, &gpu_.frameMask, &gpu_.frameNormals, &gpu_.frameGlow}) {
    release(*group);
  }
  if (gpu_.reflectionTexture == nullptr) {
    // The groups are built by the nested call, which finds the texture present; carrying on here
    // would build them twice.
    reserveReflections(1);  // binds the frame again
    return;
  }
  gpu_.frameMain = frameGroup(gpu_.frameUniform, true, true);
  if (options_.maskedShadows) gpu_.frameMask = frameGroup(gpu_.frameUniform, true, false);
  gpu_.frameNormals = frameGroup(gpu_.frameUniform, false, false);
  if (gpu_.glowUniform != nullptr) gpu_.frameGlow = frameGroup(gpu_.glowUniform, false, false);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] reflection probes

void ModelRenderer::reserveReflections(uint32_t cubes) {
  cubes = std::max<uint32_t>(cubes, 1);
  if (gpu_.reflectionTexture != nullptr && slots_.size() >= cubes) return;
  release(gpu_.reflectionView);
  destroy(gpu_.reflectionTexture);
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.size = {options_.probeSize, options_.probeSize, 6 * cubes};
  desc.format = WGPUTextureFormat_RGBA16Float;
  desc.mipLevelCount = probeMips_;
  desc.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_StorageBinding;
  gpu_.reflectionTexture = wgpuDeviceCreateTexture(device_, &desc);
  gpu_.reflectionView = make::view(gpu_.reflectionTexture, WGPUTextureViewDimension_CubeArray);
  // The new texture holds no prefiltered cubes yet, so the slot records are cleared too; a kept
  // record would make `placeReflections` skip an upload it needs.
  slots_.assign(cubes, ReflectionSlot{});
  bindFrame();
}

// Picks a slot for the frame's probe cubes and lists them in `placed_`. Slots act as a cache keyed
// by serial and cube index, so a cube is prefiltered again only after its slot was reused or the
// array rebuilt.
void ModelRenderer::placeReflections(const Frame& frame) {
  placed_.clear();
  struct Candidate {
    const ModelProbes::Cube* cube;
    uint64_t serial;
    uint32_t index;
    std::array<float, 3> offset;
  };
  std::array<Candidate, gpu::kMaxReflections> candidates;
  size_t count = 0;
  for (const ProbeSet& set : frame.probes) {
    if (set.probes == nullptr) continue;
    for (size_t i = 0; i < set.probes->cubes.size() && count < candidates.size(); ++i) {
      candidates[count++] = {&set.probes->cubes[i], set.probes->serial, uint32_t(i), set.offset};
    }
    if (count == candidates.size()) break;
  }
  // Growth empties the slots, so it comes before any slot is chosen. Rounding up to a power of two
  // makes it rarer: five candidates reserve eight slots.
  if (count > slots_.size()) reserveReflections(std::bit_ceil(uint32_t(count)));

  for (size_t c = 0; c < count; ++c) {
    const Candidate& candidate = candidates[c];
    std::optional<uint32_t> chosen;
    for (uint32_t s = 0; s < slots_.size() && !chosen; ++s) {
      // The offset is not part of the key, so one set placed twice shares a slot and still gives
      // two entries in `placed_`.
      if (slots_[s].probes == candidate.serial && slots_[s].cube == candidate.index) chosen = s;
    }
    if (!chosen) {
      // The least recently used slot that holds none of this frame's candidates.
      for (uint32_t s = 0; s < slots_.size(); ++s) {
        bool wanted = false;
        for (size_t k = 0; k < count && !wanted; ++k) {
          wanted = slots_[s].probes != 0 && slots_[s].probes == candidates[k].serial &&
                   slots_[s].cube == candidates[k].index;
        }
        if (!wanted && (!chosen || slots_[s].used < slots_[*chosen].used)) chosen = s;
      }
      // A refused upload has touched nothing on the GPU, so the slot's old record still holds and
      // only this cube is left out.
      if (!chosen || !uploadReflection(*chosen, *candidate.cube)) continue;
      ReflectionSlot& slot = slots_[*chosen];
      slot.probes = candidate.serial;
      slot.cube = candidate.index;
      slot.irradiance = cubeIrradiance(*candidate.cube);
    }
    ReflectionSlot& slot = slots_[*chosen];
    slot.used = frameCounter_;
    const ModelProbes::Cube& cube = *candidate.cube;
    PlacedCube placed;
    placed.slot = *chosen;
    for (int axis = 0; axis < 3; ++axis) {
      placed.low[axis] = cube.min[axis] + candidate.offset[axis];
      placed.high[axis] = cube.max[axis] + candidate.offset[axis];
      placed.position[axis] = cube.position[axis] + candidate.offset[axis];
    }
    placed.fade = cube.fade;
    placed_.push_back(placed);
  }
}

// Projects the radiance onto nine spherical harmonic functions and folds in the cosine lobe,
// giving irradiance divided by pi. A cube of constant 1 yields 1 in the first entry and about 0 in
// the others. Code that evaluates the result must use the same unnormalised `basis` in the same
// order.
std::array<std::array<float, 4>, 9> ModelRenderer::cubeIrradiance(const ModelProbes::Cube& cube) {
  std::array<std::array<float, 4>, 9> result{};
  const uint32_t side = cube.size;
  // 48 is six faces of eight-byte texels, four halves each. A mismatch returns all zeros; the
  // reads below rely on this check to stay within `texels`.
  if (side == 0 || cube.texels.size() != uint64_t(side) * side * 48) return result;
  // Large faces are thinned: a side of 256 steps by 4 from texel 2, giving 64 by 64 samples per
  // face, while sides below 128 use every texel.
  const uint32_t step = std::max<uint32_t>(side / 64, 1);
  double weights = 0.0;
  double sums[9][3] = {};
  for (uint32_t face = 0; face < 6; ++face) {
    for (uint32_t j = step / 2; j < side; j += step) {
      for (uint32_t i = step / 2; i < side; i += step) {
        const double u = (i + 0.5) / side * 2.0 - 1.0, v = (j + 0.5) / side * 2.0 - 1.0;
        double d[3];
        // Faces run +X, -X, +Y, -Y, +Z, -Z, the layer order of a cube view, with v growing down
        // the image.
        switch (face) {
          case 0:
            d[0] = 1;
            d[1] = -v;
            d[2] = -u;
            break;
          case 1:
            d[0] = -1;
            d[1] = -v;
            d[2] = u;
            break;
          case 2:
            d[0] = u;
            d[1] = 1;
            d[2] = v;
            break;
          case 3:
            d[0] = u;
            d[1] = -1;
            d[2] = -v;
            break;
          case 4:
            d[0] = u;
            d[1] = -v;
            d[2] = 1;
            break;
          default:
            d[0] = -u;
            d[1] = -v;
            d[2] = -1;
            break;
        }
        const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const double x = d[0] / length, y = d[1] / length, z = d[2] / length;
        // Proportional to the texel's solid angle: 1 at a face centre, about 0.19 at a corner. The
        // missing constant cancels in the division by `weights`.
        const double w = 1.0 / std::pow(1.0 + u * u + v * v, 1.5);
        const uint8_t* texel = cube.texels.data() + ((uint64_t(face) * side + j) * side + i) * 8;
        double colour[3];
        for (int k = 0; k < 3; ++k) {
          uint16_t half;
          std::memcpy(&half, texel + 2 * k, 2);
          colour[k] = halfToFloat(half);
        }
        // One infinity or NaN would spoil all the sums. Leaving before `weights` grows keeps the
        // skipped texel from darkening the average.
        if (!std::isfinite(colour[0] + colour[1] + colour[2])) continue;
        const double basis[9] = {1, x, y, z, x * y, y * z, x * z, 3 * y * y - 1, x * x - z * z};
        weights += w;
        for (int b = 0; b < 9; ++b) {
          for (int k = 0; k < 3; ++k) sums[b][k] += w * colour[k] * basis[b];
        }
      }
    }
  }
  if (weights <= 0.0) return result;
  // Each factor is the cosine lobe's weight for the band (1, 2/3 or 1/4) times 4 pi times the
  // squared normalisation of the basis function: 2/3 * 3 = 2 for x, 1/4 * 15 = 3.75 for x * y.
  const double scale[9] = {1, 2, 2, 2, 3.75, 3.75, 3.75, 0.3125, 0.9375};
  for (int b = 0; b < 9; ++b) {
    for (int k = 0; k < 3; ++k) result[b][k] = float(sums[b][k] / weights * scale[b]);
  }
  return result;
}

// Fills the six layers of `slot` by way of a temporary cube texture: the texels go to its mip 0,
// `probeDownsample` makes the smaller mips, and `probePrefilter` samples the whole cube for each
// target mip. False is returned before any GPU work; after true the caller updates the slot
// record.
bool ModelRenderer::uploadReflection(uint32_t slot, const ModelProbes::Cube& cube) {
  if (gpu_.pipelines.probePrefilter == nullptr || gpu_.pipelines.probeDownsample == nullptr) {
    return false;
  }
  // Records made by a host, not the reader, must not drive writes past their texels.
  const uint32_t side = cube.size;
  if (side == 0 || !std::has_single_bit(side) || side > maxDimension_ ||
      cube.texels.size() != uint64_t(side) * side * 48 || slot >= slots_.size()) {
    return false;
  }
  const uint32_t sourceMips = uint32_t(std::countr_zero(side)) + 1;
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.size = {side, side, 6};
  desc.format = WGPUTextureFormat_RGBA16Float;
  desc.mipLevelCount = sourceMips;
  desc.usage =
      WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding | WGPUTextureUsage_StorageBinding;
  WGPUTexture source = wgpuDeviceCreateTexture(device_, &desc);
  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = source;
  WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
  layout.bytesPerRow = side * 8;
  layout.rowsPerImage = side;
  wgpuQueueWriteTexture(gpu_.queue, &destination, cube.texels.data(), cube.texels.size(), &layout,
                        &desc.size);

  const uint32_t mips = probeMips_;
  // Spreads the first field of the level evenly from 0 to 1: five mips give 0, 0.25, 0.5, 0.75 and
  // 1. A single mip divides 0 by 1 instead of by 0.
  const uint32_t last = mips <= 2 ? 1 : mips - 1;
  // Records sit 256 bytes apart, WebGPU's default alignment for uniform buffer offsets, so each
  // dispatch can bind its own slice of one buffer.
  std::vector<uint8_t> levels(std::max<size_t>(size_t(mips) * 256, 4), 0);
  for (uint32_t m = 0; m < mips; ++m) {
    gpu::Level level{float(m) / float(last), float(options_.probeSize >> m), m == 0 ? 1.0f : 64.0f,
                     float(side)};
    std::memcpy(levels.data() + size_t(m) * 256, &level, sizeof(level));
  }
  WGPUBuffer uniform = makeBuffer(levels.size(), WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst);
  wgpuQueueWriteBuffer(gpu_.queue, uniform, 0, levels.data(), levels.size());

  std::vector<WGPUBindGroup> groups;
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device_, nullptr);
  WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
  if (side > 1) {
    wgpuComputePassEncoderSetPipeline(pass, gpu_.pipelines.probeDownsample);
    // Ascending order matters, as mip m is made from m - 1. The views cover a single mip because
    // one dispatch may not both sample and write the same subresource.
    for (uint32_t m = 1; m < sourceMips; ++m) {
      WGPUTextureView larger = make::view(source, WGPUTextureViewDimension_2DArray, m - 1, 1, 0, 6);
      WGPUTextureView smaller = make::view(source, WGPUTextureViewDimension_2DArray, m, 1, 0, 6);
      groups.push_back(make::group(device_, gpu_.probeDownsampleLayout,
                                   {make::bind(4, larger), make::bind(5, smaller)}));
      release(larger);
      release(smaller);
      wgpuComputePassEncoderSetBindGroup(pass, 0, groups.back(), 0, nullptr);
      const uint32_t n = workgroups(side >> m);
      wgpuComputePassEncoderDispatchWorkgroups(pass, n, n, 6);
    }
  }
  WGPUTextureView whole = make::view(source, WGPUTextureViewDimension_Cube);
  wgpuComputePassEncoderSetPipeline(pass, gpu_.pipelines.probePrefilter);
  for (uint32_t m = 0; m < mips; ++m) {
    WGPUTextureView target =
        make::view(gpu_.reflectionTexture, WGPUTextureViewDimension_2DArray, m, 1, 6 * slot, 6);
    groups.push_back(make::group(
        device_, gpu_.probePrefilterLayout,
        {make::bind(0, uniform, 256 * uint64_t(m), sizeof(gpu::Level)), make::bind(1, whole),
         make::bind(2, gpu_.probeSampler), make::bind(3, target)}));
    release(target);
    wgpuComputePassEncoderSetBindGroup(pass, 0, groups.back(), 0, nullptr);
    const uint32_t n = workgroups(options_.probeSize >> m);
    wgpuComputePassEncoderDispatchWorkgroups(pass, n, n, 6);
  }
  wgpuComputePassEncoderEnd(pass);
  release(pass);
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(gpu_.queue, 1, &commands);
  release(commands);
  release(encoder);
  for (WGPUBindGroup& group : groups) release(group);
  release(whole);
  // Submitted work still completes after its resources are destroyed, but destroying them before
  // the submit would make it fail.
  destroy(uniform);
  destroy(source);
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] sky prefilter

bool ModelRenderer::bakeEnvironment() {
  // Renders `sky_` into the environment mips, one dispatch per mip. The settings are copied, so a
  // later change to `sky_` shows only after another call. `environmentUniform` and
  // `environmentGroups` must exist beforehand.
  if (gpu_.pipelines.environment == nullptr) return false;
  std::array<uint8_t, kEnvironmentMips * 256> records{};
  for (uint32_t k = 0; k < kEnvironmentMips; ++k) {
    gpu::Sky sky;
    sky.zenith = sky_.zenith;
    sky.horizon = sky_.horizon;
    sky.nadir = sky_.nadir;
    sky.sun = sky_.sun;
    sky.sunColor = sky_.sunColor;
    sky.level = {float(k) / 6.0f, float(64 >> k), k == 0 ? 1.0f : 128.0f, 0.0f};
    std::memcpy(records.data() + size_t(k) * 256, &sky, sizeof(sky));
  }
  // The writes all land before the single submit, so the levels need separate slices; one reused
  // record would leave every dispatch with the last level.
  write(gpu_.environmentUniform, 0, records.data(), records.size());
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device_, nullptr);
  WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
  wgpuComputePassEncoderSetPipeline(pass, gpu_.pipelines.environment);
  for (uint32_t k = 0; k < kEnvironmentMips; ++k) {
    wgpuComputePassEncoderSetBindGroup(pass, 0, gpu_.environmentGroups[k], 0, nullptr);
    const uint32_t n = workgroups(64 >> k);
    wgpuComputePassEncoderDispatchWorkgroups(pass, n, n, 6);
  }
  wgpuComputePassEncoderEnd(pass);
  release(pass);
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(gpu_.queue, 1, &commands);
  release(commands);
  release(encoder);
  return true;
}

}  // namespace tarn
