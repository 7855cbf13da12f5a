#include "tests/model_textures/texture_support.h"

#include <algorithm>
#include <cstring>

#include "tarn/gpu_make.h"
#include "tests/model_renderer/support.h"

namespace texturetest {

tarn::test::Gpu& gpu() {
  static tarn::test::Gpu device({WGPUFeatureName_TextureCompressionBC});
  return device;
}

bool hasBc() { return wgpuDeviceHasFeature(gpu().device, WGPUFeatureName_TextureCompressionBC); }

namespace {

constexpr const char* kLoadShader = R"(
struct Place { layer : u32, mip : u32, width : u32, height : u32 }
@group(0) @binding(0) var source : texture_2d_array<f32>;
@group(0) @binding(1) var<storage, read_write> texels : array<u32>;
@group(0) @binding(2) var<uniform> place : Place;
@compute @workgroup_size(8, 8) fn load(@builtin(global_invocation_id) id : vec3u) {
  if (id.x >= place.width || id.y >= place.height) { return; }
  let texel = textureLoad(source, vec2i(id.xy), i32(place.layer), i32(place.mip));
  texels[id.y * place.width + id.x] = pack4x8unorm(texel);
}
)";

}  // namespace

std::vector<uint8_t> loadTexels(WGPUTexture texture, WGPUTextureFormat format, uint32_t layer,
                                uint32_t mip) {
  WGPUDevice device = gpu().device;
  const uint32_t width = std::max(1u, wgpuTextureGetWidth(texture) >> mip);
  const uint32_t height = std::max(1u, wgpuTextureGetHeight(texture) >> mip);
  const uint64_t bytes = uint64_t(width) * height * 4;
  WGPUBindGroupLayout layout = tarn::make::layout(
      device, {tarn::make::texture(0, WGPUShaderStage_Compute, WGPUTextureSampleType_Float,
                                   WGPUTextureViewDimension_2DArray),
               tarn::make::buffer(1, WGPUShaderStage_Compute, WGPUBufferBindingType_Storage),
               tarn::make::buffer(2, WGPUShaderStage_Compute, WGPUBufferBindingType_Uniform)});
  WGPUPipelineLayout pipelineLayout = tarn::make::pipelineLayout(device, &layout, 1);
  WGPUShaderModule module = tarn::make::module(device, kLoadShader);
  WGPUComputePipelineDescriptor desc = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
  desc.layout = pipelineLayout;
  desc.compute.module = module;
  desc.compute.entryPoint = tarn::toView("load");
  WGPUComputePipeline pipeline = wgpuDeviceCreateComputePipeline(device, &desc);

  WGPUBuffer out = tarn::make::buffer(device, bytes, WGPUBufferUsage_Storage |
                                                         WGPUBufferUsage_CopySrc);
  WGPUBuffer place = tarn::make::buffer(device, 16, WGPUBufferUsage_Uniform |
                                                        WGPUBufferUsage_CopyDst);
  const uint32_t values[4] = {layer, mip, width, height};
  WGPUQueue queue = wgpuDeviceGetQueue(device);
  wgpuQueueWriteBuffer(queue, place, 0, values, sizeof values);
  WGPUTextureView view = tarn::make::view(texture, WGPUTextureViewDimension_2DArray, 0,
                                          WGPU_MIP_LEVEL_COUNT_UNDEFINED, 0,
                                          WGPU_ARRAY_LAYER_COUNT_UNDEFINED, format);
  WGPUBindGroup group =
      tarn::make::group(device, layout,
                        {tarn::make::bind(0, view), tarn::make::bind(1, out),
                         tarn::make::bind(2, place)});
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device, nullptr);
  WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
  wgpuComputePassEncoderSetPipeline(pass, pipeline);
  wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
  wgpuComputePassEncoderDispatchWorkgroups(pass, (width + 7) / 8, (height + 7) / 8, 1);
  wgpuComputePassEncoderEnd(pass);
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(queue, 1, &commands);
  std::vector<uint8_t> texels = modeltest::readBuffer(gpu(), out, bytes);

  tarn::release(commands);
  tarn::release(pass);
  tarn::release(encoder);
  tarn::release(group);
  tarn::release(view);
  tarn::release(queue);
  tarn::destroy(place);
  tarn::destroy(out);
  tarn::release(pipeline);
  tarn::release(module);
  tarn::release(pipelineLayout);
  tarn::release(layout);
  return texels;
}

void finish() {
  bool done = false;
  WGPUQueueWorkDoneCallbackInfo info = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* flag, void*) {
    *static_cast<bool*>(flag) = true;
  };
  info.userdata1 = &done;
  WGPUQueue queue = wgpuDeviceGetQueue(gpu().device);
  wgpuQueueOnSubmittedWorkDone(queue, info);
  tarn::test::pumpUntil(gpu().instance, [&] { return done; });
  tarn::release(queue);
}

}  // namespace texturetest
