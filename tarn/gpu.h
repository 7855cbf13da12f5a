#pragma once
// Small helpers shared by Tarn's WebGPU code: string views in and out of the C interface, and
// size checks that pin the vendored webgpu.h. Dawn's binary and this header come from one revision;
// a header of another date shifts enum values and struct layouts, so a mismatch must stop the build
// rather than corrupt memory at run time.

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

}  // namespace tarn
