// Proves the GPU dependency chain: Dawn from npm, the vendored webgpu.h and a Vulkan driver
// (lavapipe on machines without a GPU). A clear plus one triangle is drawn offscreen, read back
// and checked. No adapter is a failure, never a skip: every GPU test after this one needs it.
#include <webgpu/webgpu.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Walks the WebGPU C API from instance to adapter, device, pipeline and submitted commands, then
// maps a buffer and compares two pixels. The adapter, device and mapping requests answer through
// callbacks, which run while pump() processes the instance's events and which fill a local answer
// struct whose flag ends the wait. Each stage needs the handle from the one before, so an ASSERT
// ends the test at the first that is missing. Strings cross the API as WGPUStringView: text()
// copies one out, giving an empty string for null data and reading up to the terminator when the
// length is WGPU_STRLEN.
std::string text(WGPUStringView view) {
  if (view.data == nullptr) return {};
  return view.length == WGPU_STRLEN ? std::string(view.data) : std::string(view.data, view.length);
}

// The view borrows the characters, so `s` must outlive its use; the callers pass constants.
WGPUStringView view(const char* s) { return WGPUStringView{s, std::strlen(s)}; }

// Pumps the instance until `done` or a generous bound; every wait in a GPU test is bounded.
template <typename Done>
bool pump(WGPUInstance instance, Done done) {
  // A steady clock keeps the bound unaffected by changes to the system time.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    // Lets pending callbacks run on this thread. Without this call the flag that `done` reads
    // would stay false until the bound.
    wgpuInstanceProcessEvents(instance);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// At 4 bytes a pixel one row is 256 bytes, the alignment that the copy to a buffer needs.
constexpr uint32_t kSize = 64;

// The corners come from vertex_index, so the pipeline needs no vertex buffer. Solid red is easy to
// tell from the blue clear colour.
constexpr const char* kShader = R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  // A triangle covering the lower-left half of the target (clip space y points up).
  var p = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(1.0, -1.0), vec2f(-1.0, 1.0));
  return vec4f(p[i], 0.0, 1.0);
}
@fragment fn fs() -> @location(0) vec4f { return vec4f(1.0, 0.0, 0.0, 1.0); }
)";

TEST(GpuSmoke, DrawsATriangleOffscreenAndReadsItBack) {
  WGPUInstance instance = wgpuCreateInstance(nullptr);
  ASSERT_NE(instance, nullptr);

  // Reached from the callback through userdata1, because a lambda that becomes a C function
  // pointer cannot capture.
  struct AdapterAnswer {
    bool done = false;
    WGPUAdapter adapter = nullptr;
    std::string message;
  } adapterAnswer;
  WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
  WGPURequestAdapterCallbackInfo adapterCallback = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
  // The callback may fire inside wgpuInstanceProcessEvents, which is what pump() calls.
  adapterCallback.mode = WGPUCallbackMode_AllowProcessEvents;
  adapterCallback.callback = [](WGPURequestAdapterStatus status, WGPUAdapter adapter,
                                WGPUStringView message, void* userdata1, void*) {
    auto* answer = static_cast<AdapterAnswer*>(userdata1);
    answer->done = true;
    // Copied because the message view is valid only during the callback.
    answer->message = text(message);
    // The adapter stays null on failure, so `done` tells that an answer came and the handle tells
    // whether it succeeded.
    if (status == WGPURequestAdapterStatus_Success) answer->adapter = adapter;
  };
  adapterCallback.userdata1 = &adapterAnswer;
  wgpuInstanceRequestAdapter(instance, &options, adapterCallback);
  ASSERT_TRUE(pump(instance, [&] { return adapterAnswer.done; }));
  ASSERT_NE(adapterAnswer.adapter, nullptr) << "no WebGPU adapter: " << adapterAnswer.message;

  WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
  ASSERT_EQ(wgpuAdapterGetInfo(adapterAnswer.adapter, &info), WGPUStatus_Success);
  std::printf("adapter: %s (backend %d)\n", text(info.device).c_str(), int(info.backendType));
  // Frees the strings that wgpuAdapterGetInfo allocated, so it must follow the printing.
  wgpuAdapterInfoFreeMembers(info);

  struct DeviceAnswer {
    bool done = false;
    WGPUDevice device = nullptr;
    std::string message;
  } deviceAnswer;
  WGPURequestDeviceCallbackInfo deviceCallback = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
  deviceCallback.mode = WGPUCallbackMode_AllowProcessEvents;
  deviceCallback.callback = [](WGPURequestDeviceStatus status, WGPUDevice device,
                               WGPUStringView message, void* userdata1, void*) {
    auto* answer = static_cast<DeviceAnswer*>(userdata1);
    answer->done = true;
    answer->message = text(message);
    if (status == WGPURequestDeviceStatus_Success) answer->device = device;
  };
  deviceCallback.userdata1 = &deviceAnswer;
  // A null descriptor asks for a device with default features and limits.
  wgpuAdapterRequestDevice(adapterAnswer.adapter, nullptr, deviceCallback);
  ASSERT_TRUE(pump(instance, [&] { return deviceAnswer.done; }));
  ASSERT_NE(deviceAnswer.device, nullptr) << deviceAnswer.message;
  WGPUDevice device = deviceAnswer.device;
  WGPUQueue queue = wgpuDeviceGetQueue(device);

  WGPUTextureDescriptor textureDesc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  textureDesc.size = {kSize, kSize, 1};
  // One byte per channel in the order red, green, blue, alpha, the order in which pixel() reads
  // them; 1.0 is stored as 255.
  textureDesc.format = WGPUTextureFormat_RGBA8Unorm;
  // Drawn to as an attachment, then copied from, since a texture cannot itself be mapped for
  // reading.
  textureDesc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
  WGPUTexture texture = wgpuDeviceCreateTexture(device, &textureDesc);
  WGPUTextureView textureView = wgpuTextureCreateView(texture, nullptr);

  WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
  wgsl.code = view(kShader);
  WGPUShaderModuleDescriptor moduleDesc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
  // The WGSL source is passed as a chained struct, so `wgsl` must stay alive until the module is
  // created.
  moduleDesc.nextInChain = &wgsl.chain;
  WGPUShaderModule module = wgpuDeviceCreateShaderModule(device, &moduleDesc);

  WGPUColorTargetState colorTarget = WGPU_COLOR_TARGET_STATE_INIT;
  // Must equal the texture's format, or the pipeline is not valid in this render pass.
  colorTarget.format = WGPUTextureFormat_RGBA8Unorm;
  WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
  fragment.module = module;
  fragment.entryPoint = view("fs");
  fragment.targetCount = 1;
  fragment.targets = &colorTarget;
  WGPURenderPipelineDescriptor pipelineDesc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  pipelineDesc.vertex.module = module;
  pipelineDesc.vertex.entryPoint = view("vs");
  pipelineDesc.fragment = &fragment;
  WGPURenderPipeline pipeline = wgpuDeviceCreateRenderPipeline(device, &pipelineDesc);
  ASSERT_NE(pipeline, nullptr);

  // WebGPU requires bytesPerRow to be a multiple of 256 in texture-to-buffer copies. A kSize that
  // is not a multiple of 64 would need padded rows.
  constexpr uint32_t kRowBytes = 256;  // kSize * 4 is already a multiple of 256
  WGPUBufferDescriptor bufferDesc = WGPU_BUFFER_DESCRIPTOR_INIT;
  bufferDesc.size = uint64_t(kRowBytes) * kSize;
  // A buffer with MapRead may otherwise only be a copy destination, hence a separate buffer for
  // the readback.
  bufferDesc.usage = WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead;
  WGPUBuffer readback = wgpuDeviceCreateBuffer(device, &bufferDesc);

  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device, nullptr);
  WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  attachment.view = textureView;
  attachment.loadOp = WGPULoadOp_Clear;
  // Keeps the result after the pass ends; with Discard the copy would not see the picture.
  attachment.storeOp = WGPUStoreOp_Store;
  attachment.clearValue = {0.0, 0.0, 1.0, 1.0};
  WGPURenderPassDescriptor passDesc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  passDesc.colorAttachmentCount = 1;
  passDesc.colorAttachments = &attachment;
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &passDesc);
  wgpuRenderPassEncoderSetPipeline(pass, pipeline);
  wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
  // The pass must end before the encoder can record the copy.
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);

  WGPUTexelCopyTextureInfo source = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  source.texture = texture;
  WGPUTexelCopyBufferInfo destination = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
  destination.buffer = readback;
  destination.layout.bytesPerRow = kRowBytes;
  destination.layout.rowsPerImage = kSize;
  WGPUExtent3D extent = {kSize, kSize, 1};
  // Recorded after the pass in the same encoder, so it copies the finished picture.
  wgpuCommandEncoderCopyTextureToBuffer(encoder, &source, &destination, &extent);
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(queue, 1, &commands);

  struct MapAnswer {
    bool done = false;
    // Starts as an error, so only a success reported by the callback passes the check.
    WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
  } mapAnswer;
  WGPUBufferMapCallbackInfo mapCallback = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
  mapCallback.mode = WGPUCallbackMode_AllowProcessEvents;
  mapCallback.callback = [](WGPUMapAsyncStatus status, WGPUStringView, void* userdata1, void*) {
    auto* answer = static_cast<MapAnswer*>(userdata1);
    answer->done = true;
    answer->status = status;
  };
  mapCallback.userdata1 = &mapAnswer;
  // Called after the submit: the mapping completes only once the submitted work that uses the
  // buffer is done, so no other wait is needed.
  wgpuBufferMapAsync(readback, WGPUMapMode_Read, 0, bufferDesc.size, mapCallback);
  ASSERT_TRUE(pump(instance, [&] { return mapAnswer.done; }));
  ASSERT_EQ(mapAnswer.status, WGPUMapAsyncStatus_Success);

  const auto* bytes =
      static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(readback, 0, bufferDesc.size));
  ASSERT_NE(bytes, nullptr);
  // Pixel (4, 59) starts at byte 59 * 256 + 4 * 4 = 15120. The values are widened to int so that a
  // failed comparison prints numbers.
  auto pixel = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = bytes + y * kRowBytes + x * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // Row 0 is the top of the picture: the triangle covers the bottom-left corner.
  EXPECT_EQ(pixel(4, kSize - 5), (std::vector<int>{255, 0, 0, 255})) << "inside the triangle";
  // The slanted edge is where clip x + y = 0. This pixel's centre lies near (0.86, 0.86), far on
  // the clear side, and the one above near (-0.86, -0.86), so neither depends on how the edge is
  // rasterised.
  EXPECT_EQ(pixel(kSize - 5, 4), (std::vector<int>{0, 0, 255, 255})) << "outside the triangle";
  // Ends the life of `bytes`, so pixel() must not be called after it.
  wgpuBufferUnmap(readback);

  // Each create, get or request call gave a reference that is dropped once; the pass encoder's
  // went when the pass ended. The device, adapter and instance go last, after the objects made
  // from them.
  wgpuBufferRelease(readback);
  wgpuCommandBufferRelease(commands);
  wgpuCommandEncoderRelease(encoder);
  wgpuRenderPipelineRelease(pipeline);
  wgpuShaderModuleRelease(module);
  wgpuTextureViewRelease(textureView);
  wgpuTextureRelease(texture);
  wgpuQueueRelease(queue);
  wgpuDeviceRelease(device);
  wgpuAdapterRelease(adapterAnswer.adapter);
  wgpuInstanceRelease(instance);
}

}  // namespace
