#pragma once
// Small helpers shared by Tarn's WebGPU code: string views in and out of the C interface, one
// release helper per handle type, and size checks that pin the vendored webgpu.h. Dawn's binary and
// this header come from one revision; a header of another date shifts enum values and struct
// layouts, so a mismatch must stop the build rather than corrupt memory at run time.

#include <webgpu/webgpu.h>

#include <cstddef>
#include <string>
#include <string_view>

static_assert(sizeof(WGPULimits) == 152, "webgpu.h does not match the Dawn binary");
static_assert(sizeof(WGPUStringView) == 16, "webgpu.h does not match the Dawn binary");
static_assert(sizeof(WGPUSurfaceConfiguration) == 64, "webgpu.h does not match the Dawn binary");
static_assert(sizeof(WGPUCompilationMessage) == 64, "webgpu.h does not match the Dawn binary");
static_assert(WGPUTextureFormat_RGBA8Unorm == 0x12, "webgpu.h does not match the Dawn binary");

namespace tarn {

// A view of `text` for WebGPU; the bytes must outlive the call that takes it.
inline WGPUStringView toView(std::string_view text) {
  return WGPUStringView{text.data(), text.size()};
}

// WebGPU's string views may be null or NUL-terminated (length WGPU_STRLEN).
inline std::string_view fromView(WGPUStringView view) {
  if (view.data == nullptr) return {};
  if (view.length == WGPU_STRLEN) return std::string_view(view.data);
  return std::string_view(view.data, view.length);
}

// ---- Releasing handles --------------------------------------------------------------------------
// release(handle) drops the reference when there is one and nulls the handle, so it is safe to
// repeat and a released field never dangles. destroy(handle) first frees the object's GPU memory
// (or ends the device) at once instead of when the last reference goes, then releases it. A
// renderer keeps the handles that live and die with its device in one struct and frees them in one
// function, which its destructor and its device-loss recovery both call.

#define TARN_RELEASE(Type)                              \
  inline void release(WGPU##Type& handle) {             \
    if (handle != nullptr) wgpu##Type##Release(handle); \
    handle = nullptr;                                   \
  }
TARN_RELEASE(Instance)
TARN_RELEASE(Adapter)
TARN_RELEASE(Device)
TARN_RELEASE(Queue)
TARN_RELEASE(Surface)
TARN_RELEASE(Texture)
TARN_RELEASE(TextureView)
TARN_RELEASE(Sampler)
TARN_RELEASE(Buffer)
TARN_RELEASE(QuerySet)
TARN_RELEASE(ShaderModule)
TARN_RELEASE(BindGroup)
TARN_RELEASE(BindGroupLayout)
TARN_RELEASE(PipelineLayout)
TARN_RELEASE(RenderPipeline)
TARN_RELEASE(ComputePipeline)
TARN_RELEASE(CommandEncoder)
TARN_RELEASE(CommandBuffer)
TARN_RELEASE(RenderPassEncoder)
TARN_RELEASE(ComputePassEncoder)
#undef TARN_RELEASE

#define TARN_DESTROY(Type)                              \
  inline void destroy(WGPU##Type& handle) {             \
    if (handle != nullptr) wgpu##Type##Destroy(handle); \
    release(handle);                                    \
  }
TARN_DESTROY(Device)
TARN_DESTROY(Texture)
TARN_DESTROY(Buffer)
TARN_DESTROY(QuerySet)
#undef TARN_DESTROY

}  // namespace tarn
