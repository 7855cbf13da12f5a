/*
 * Each function starts a WebGPU struct from the header's INIT macro and overwrites only the fields
 * its arguments name, so the others keep WebGPU's defaults. The entry makers return plain values
 * with borrowed handles in them; a braced list of those goes into `layout` or `group`, which pass
 * it to the device as a pointer and a count. Nothing is validated here: a descriptor WebGPU
 * rejects is reported through the device's error handling, not by a null handle.
 */
#pragma once
// Short forms for making WebGPU objects from plain values: bind-group layout entries, bind-group
// entries, layouts and groups from lists, texture views, WGSL modules and pipeline layouts. Each
// returns a handle the caller owns (release it with tarn::release).

#include <webgpu/webgpu.h>

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "tarn/gpu.h"

namespace tarn::make {

// With `minSize` 0, WebGPU checks the bound size against the shader at each draw or dispatch
// rather than once when the group is made. A `dynamic` binding expects an offset each time its
// group is set.
inline WGPUBindGroupLayoutEntry buffer(uint32_t binding, WGPUShaderStage visibility,
                                       WGPUBufferBindingType type, uint64_t minSize = 0,
                                       bool dynamic = false) {
  WGPUBindGroupLayoutEntry entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
  entry.binding = binding;
  entry.visibility = visibility;
  entry.buffer.type = type;
  entry.buffer.minBindingSize = minSize;
  entry.buffer.hasDynamicOffset = dynamic;
  return entry;
}

inline WGPUBindGroupLayoutEntry texture(uint32_t binding, WGPUShaderStage visibility,
                                        WGPUTextureSampleType type,
                                        WGPUTextureViewDimension dimension) {
  // The INIT value marks every binding kind as unused; filling in `texture` alone makes this a
  // sampled texture. `multisampled` stays false.
  WGPUBindGroupLayoutEntry entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
  entry.binding = binding;
  entry.visibility = visibility;
  entry.texture.sampleType = type;
  entry.texture.viewDimension = dimension;
  return entry;
}

inline WGPUBindGroupLayoutEntry sampler(uint32_t binding, WGPUShaderStage visibility,
                                        WGPUSamplerBindingType type) {
  WGPUBindGroupLayoutEntry entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
  entry.binding = binding;
  entry.visibility = visibility;
  entry.sampler.type = type;
  return entry;
}

// A write-only storage texture for compute.
inline WGPUBindGroupLayoutEntry storageTexture(uint32_t binding, WGPUTextureFormat format,
                                               WGPUTextureViewDimension dimension) {
  WGPUBindGroupLayoutEntry entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
  entry.binding = binding;
  entry.visibility = WGPUShaderStage_Compute;
  entry.storageTexture.access = WGPUStorageTextureAccess_WriteOnly;
  // WebGPU wants this to equal both the format of the view bound here and the texel format
  // declared in the WGSL.
  entry.storageTexture.format = format;
  entry.storageTexture.viewDimension = dimension;
  return entry;
}

inline WGPUBindGroupLayout layout(WGPUDevice device,
                                  std::initializer_list<WGPUBindGroupLayoutEntry> entries) {
  WGPUBindGroupLayoutDescriptor desc = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  desc.entryCount = entries.size();
  // The list's array lives until the call that made it ends, and creation reads it at once, so the
  // pointer need not outlast this function.
  desc.entries = entries.begin();
  return wgpuDeviceCreateBindGroupLayout(device, &desc);
}

inline WGPUBindGroupEntry bind(uint32_t binding, WGPUBuffer buffer, uint64_t offset = 0,
                               uint64_t size = WGPU_WHOLE_SIZE) {
  WGPUBindGroupEntry entry = WGPU_BIND_GROUP_ENTRY_INIT;
  entry.binding = binding;
  entry.buffer = buffer;
  entry.offset = offset;
  // WGPU_WHOLE_SIZE binds from `offset` to the end: offset 64 in a 256-byte buffer binds 192
  // bytes.
  entry.size = size;
  return entry;
}

inline WGPUBindGroupEntry bind(uint32_t binding, WGPUTextureView view) {
  WGPUBindGroupEntry entry = WGPU_BIND_GROUP_ENTRY_INIT;
  entry.binding = binding;
  entry.textureView = view;
  return entry;
}

// The resource's handle type alone selects the `bind` overload, so a bare nullptr is ambiguous and
// does not compile.
inline WGPUBindGroupEntry bind(uint32_t binding, WGPUSampler sampler) {
  WGPUBindGroupEntry entry = WGPU_BIND_GROUP_ENTRY_INIT;
  entry.binding = binding;
  entry.sampler = sampler;
  return entry;
}

// Entries are matched to the layout by binding number, not by position, and must name each of its
// bindings exactly once.
inline WGPUBindGroup group(WGPUDevice device, WGPUBindGroupLayout layout,
                           std::initializer_list<WGPUBindGroupEntry> entries) {
  WGPUBindGroupDescriptor desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
  desc.layout = layout;
  desc.entryCount = entries.size();
  desc.entries = entries.begin();
  return wgpuDeviceCreateBindGroup(device, &desc);
}

// A view of `mips` levels from `mip` and `layers` layers from `layer`; format Undefined keeps the
// texture's own.
inline WGPUTextureView view(WGPUTexture texture, WGPUTextureViewDimension dimension,
                            uint32_t mip = 0, uint32_t mips = WGPU_MIP_LEVEL_COUNT_UNDEFINED,
                            uint32_t layer = 0, uint32_t layers = WGPU_ARRAY_LAYER_COUNT_UNDEFINED,
                            WGPUTextureFormat format = WGPUTextureFormat_Undefined) {
  WGPUTextureViewDescriptor desc = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
  desc.format = format;
  desc.dimension = dimension;
  desc.baseMipLevel = mip;
  // An undefined count runs to the last level: `mip` 2 of 5 levels gives 3. An undefined layer
  // count depends on the dimension: 1 for 2D, 6 for a cube, the remaining layers for a 2D array.
  desc.mipLevelCount = mips;
  desc.baseArrayLayer = layer;
  desc.arrayLayerCount = layers;
  return wgpuTextureCreateView(texture, &desc);
}

inline WGPUShaderModule module(WGPUDevice device, std::string_view wgsl) {
  WGPUShaderSourceWGSL source = WGPU_SHADER_SOURCE_WGSL_INIT;
  source.code = toView(wgsl);
  WGPUShaderModuleDescriptor desc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
  // The descriptor points into `source`, so both must stay in scope until the create call returns.
  desc.nextInChain = &source.chain;
  return wgpuDeviceCreateShaderModule(device, &desc);
}

// A layout's index in the array is the @group number the shaders use for it.
inline WGPUPipelineLayout pipelineLayout(WGPUDevice device, const WGPUBindGroupLayout* layouts,
                                         uint32_t count) {
  WGPUPipelineLayoutDescriptor desc = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
  desc.bindGroupLayoutCount = count;
  desc.bindGroupLayouts = layouts;
  return wgpuDeviceCreatePipelineLayout(device, &desc);
}

// The buffer starts unmapped and zero-filled; its usage is fixed here, so filling it later through
// the queue needs CopyDst in `usage`.
inline WGPUBuffer buffer(WGPUDevice device, uint64_t size, WGPUBufferUsage usage) {
  WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  desc.size = size;
  desc.usage = usage;
  return wgpuDeviceCreateBuffer(device, &desc);
}

}  // namespace tarn::make
