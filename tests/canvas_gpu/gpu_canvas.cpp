/*
 * Gives the canvas tests one lazily made WebGPU device and turns GPU and Cairo drawing into
 * pictures of the same RGBA layout. Drawing renders a canvas into a fresh texture, submits and
 * waits, then copies the texture into a mappable buffer and strips the row padding. Waiting means
 * running the instance's events, because the callbacks here are registered to fire while events
 * are processed. The device object also holds the pipeline cache that the renderers made here draw
 * from, so it has to outlive them.
 */
#include "tests/canvas_gpu/gpu_canvas.h"

#include <cmath>
#include <cstring>
#include <filesystem>

#include "tarn/shaders.h"
#include "tarn/ui/canvas_scene.h"

#ifndef QUENZ_PICTURES_DIR
// Used when the build defines no directory; being relative, it resolves against the working
// directory of the run.
#define QUENZ_PICTURES_DIR "pictures"
#endif

namespace canvas_test {

double Image::alphaSum() const {
  double sum = 0;
  // Alpha is the fourth byte of a pixel, so a 2 x 1 picture adds bytes 3 and 7. An empty picture
  // gives 0.
  for (size_t i = 3; i < rgba.size(); i += 4) sum += rgba[i];
  return sum;
}

Gpu& Gpu::get() {
  static Gpu gpu;
  return gpu;
}

Gpu::Gpu() {
  tarn::RendererOptions options;
  options.strictValidation = true;
  renderer_ = std::make_unique<tarn::Renderer>(wgpuCreateInstance(nullptr), nullptr, options);
  renderer_->resize(4, 4);
  renderer_->init();
  // Start-up is asynchronous. The wait ends when the status leaves Waiting, for better or worse,
  // or when the time bound runs out; ready() tells these outcomes apart afterwards.
  pump([&] { return renderer_->status() != tarn::RenderStatus::Waiting; });
  if (renderer_->device() != nullptr) queue_ = wgpuDeviceGetQueue(renderer_->device());
}

Gpu::~Gpu() {
  // The pipelines and the queue belong to the renderer's device, so their references are dropped
  // before the renderer goes.
  for (auto& [key, pipeline] : pipelines_) tarn::release(pipeline);
  tarn::release(queue_);
  renderer_.reset();
}

bool Gpu::pump(const std::function<bool()>& done) const {
  return tarn::test::pumpUntil(renderer_->instance(), done);
}

tarn::CanvasRenderer::PipelineMaker Gpu::maker() {
  return [this](WGPURenderPipeline& pipeline, const WGPURenderPipelineDescriptor& desc) {
    // Label, fragment entry point and first target format form the key. Pipelines that differ in
    // anything else, such as blending, need different labels or entry points, or they would share
    // one cache entry. The descriptor must have a fragment stage with at least one target.
    auto key = std::make_tuple(std::string(tarn::fromView(desc.label)),
                               std::string(tarn::fromView(desc.fragment->entryPoint)),
                               int(desc.fragment->targets[0].format));
    // A replaced shader text is another program.
    std::get<0>(key) += "#" + std::to_string(tarn::shaderRevision());
    // A new key inserts a null handle, which marks the pipeline as still to be made.
    WGPURenderPipeline& cached = pipelines_[key];
    if (cached == nullptr) cached = wgpuDeviceCreateRenderPipeline(device(), &desc);
    // The caller's old reference is swapped for a new one. The cache keeps its own, so the
    // pipeline survives the caller's release.
    tarn::release(pipeline);
    wgpuRenderPipelineAddRef(cached);
    pipeline = cached;
  };
}

WGPUCommandEncoder Gpu::encoder() const {
  return wgpuDeviceCreateCommandEncoder(device(), nullptr);
}

void Gpu::submit(WGPUCommandEncoder encoder) {
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(queue_, 1, &commands);
  // Submitted work keeps what it needs alive, so both handles can go before the GPU has finished.
  tarn::release(commands);
  tarn::release(encoder);
  bool done = false;
  WGPUQueueWorkDoneCallbackInfo info = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
  // In this mode the callback runs inside event processing, that is, during the pump below.
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* flag, void*) {
    *static_cast<bool*>(flag) = true;
  };
  info.userdata1 = &done;
  wgpuQueueOnSubmittedWorkDone(queue_, info);
  pump([&] { return done; });
}

Target::Target(uint32_t w, uint32_t h, WGPUTextureFormat f, WGPUTextureUsage extra)
    : width(w), height(h), format(f) {
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.size = {w, h, 1};
  desc.format = f;
  // CopySrc is what allows read() to copy the texture into a buffer.
  desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc | extra;
  texture = wgpuDeviceCreateTexture(Gpu::get().device(), &desc);
  view = wgpuTextureCreateView(texture, nullptr);
}

Target::~Target() {
  tarn::release(view);
  tarn::destroy(texture);
}

std::vector<uint8_t> Target::read() const {
  Gpu& gpu = Gpu::get();
  // WebGPU wants rows in a texture-to-buffer copy aligned to 256 bytes: a width of 160 needs 640
  // bytes and gets 768, a width of 64 stays at 256.
  const uint32_t bytesPerRow = (width * 4 + 255) / 256 * 256;
  WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  desc.size = uint64_t(bytesPerRow) * height;
  desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  WGPUBuffer buffer = wgpuDeviceCreateBuffer(gpu.device(), &desc);
  WGPUCommandEncoder encoder = gpu.encoder();
  WGPUTexelCopyTextureInfo source = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  source.texture = texture;
  WGPUTexelCopyBufferInfo destination = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
  destination.buffer = buffer;
  destination.layout.bytesPerRow = bytesPerRow;
  destination.layout.rowsPerImage = height;
  WGPUExtent3D extent = {width, height, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder, &source, &destination, &extent);
  gpu.submit(encoder);

  bool mapped = false;
  WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  // The status is not looked at: a failed map also ends the wait and then shows as a null range.
  info.callback = [](WGPUMapAsyncStatus, WGPUStringView, void* flag, void*) {
    *static_cast<bool*>(flag) = true;
  };
  info.userdata1 = &mapped;
  wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, size_t(desc.size), info);
  gpu.pump([&] { return mapped; });
  // Allocated before the map is checked, so a failed read-back still returns a zero-filled picture
  // of the full size.
  std::vector<uint8_t> texels(size_t(width) * height * 4);
  const auto* data =
      static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(buffer, 0, size_t(desc.size)));
  if (data != nullptr) {
    for (uint32_t y = 0; y < height; ++y)
      std::memcpy(texels.data() + size_t(y) * width * 4, data + size_t(y) * bytesPerRow,
                  size_t(width) * 4);
    wgpuBufferUnmap(buffer);
  } else {
    ADD_FAILURE() << "read-back did not map";
  }
  tarn::destroy(buffer);
  return texels;
}

Image Target::image() const {
  Image out(width, height);
  out.rgba = read();
  if (format == WGPUTextureFormat_BGRA8Unorm || format == WGPUTextureFormat_BGRA8UnormSrgb) {
    // Swapping bytes 0 and 2 turns BGRA into RGBA; green and alpha already sit in place.
    for (size_t i = 0; i < out.rgba.size(); i += 4) std::swap(out.rgba[i], out.rgba[i + 2]);
  }
  return out;
}

std::unique_ptr<tarn::CanvasRenderer> makeRenderer(WGPUTextureFormat format, bool encoded) {
  return std::make_unique<tarn::CanvasRenderer>(Gpu::get().device(), format, Gpu::get().maker(),
                                                encoded);
}

Image draw(tarn::CanvasRenderer& renderer, const tarn::ui::Canvas& canvas, uint32_t width,
           uint32_t height, WGPUTextureFormat format) {
  Target target(width, height, format);
  // Stays in scope until the submit below has waited for the queue.
  tarn::CanvasRenderer::Target buffers;
  uint64_t bytes = 0;
  WGPUCommandEncoder encoder = Gpu::get().encoder();
  EXPECT_TRUE(renderer.render(encoder, target.view, canvas, buffers, bytes, nullptr, false));
  Gpu::get().submit(encoder);
  return target.image();
}

Image cairoImage(uint32_t width, uint32_t height, const std::function<void(cairo_t*)>& paint) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height));
  cairo_t* cr = cairo_create(surface);
  paint(cr);
  cairo_destroy(cr);
  // Pending drawing must reach the pixel memory before it is read directly.
  cairo_surface_flush(surface);
  Image out(width, height);
  // Cairo chooses the row length, which may exceed width * 4, so rows are found by the stride.
  const int stride = cairo_image_surface_get_stride(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t argb;
      // Cairo keeps a pixel as a native-endian word with alpha on top. Shifting the word works on
      // either byte order: 0x80402010 becomes 64, 32, 16, 128.
      std::memcpy(&argb, data + size_t(y) * stride + x * 4, 4);
      uint8_t* p = out.at(x, y);
      p[0] = uint8_t(argb >> 16);
      p[1] = uint8_t(argb >> 8);
      p[2] = uint8_t(argb);
      p[3] = uint8_t(argb >> 24);
    }
  }
  cairo_surface_destroy(surface);
  return out;
}

void writePng(const Image& image, const std::string& name) {
  const std::filesystem::path dir = QUENZ_PICTURES_DIR;
  // The error-code overload keeps a directory that cannot be made from throwing.
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(image.width), int(image.height));
  cairo_surface_flush(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  uint8_t* data = cairo_image_surface_get_data(surface);
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* p = image.at(x, y);
      // Premultiplied colour can exceed alpha by rounding; Cairo's PNG writer divides by alpha.
      const uint32_t a = p[3];
      // A red of 129 under an alpha of 128 is written as 128.
      const uint32_t argb = a << 24 | std::min<uint32_t>(p[0], a) << 16 |
                            std::min<uint32_t>(p[1], a) << 8 | std::min<uint32_t>(p[2], a);
      std::memcpy(data + size_t(y) * stride + x * 4, &argb, 4);
    }
  }
  // Tells Cairo that the pixels changed without its drawing calls.
  cairo_surface_mark_dirty(surface);
  cairo_surface_write_to_png(surface, (dir / (name + ".png")).c_str());
  cairo_surface_destroy(surface);
}

double encode(double c) {
  // Negative values would break pow, so they become 0; values above 1 are not limited. An input of
  // 0.5 gives about 0.735.
  c = std::max(c, 0.0);
  return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}

// A fatal failure here makes GoogleTest skip the test body, so no test draws without a device.
void GpuTest::SetUp() { ASSERT_TRUE(Gpu::get().ready()) << Gpu::get().error(); }

void GpuTest::TearDown() {
  // Lets pending error callbacks arrive before the status is read, so that they count against this
  // test.
  wgpuInstanceProcessEvents(Gpu::get().instance());
  EXPECT_TRUE(Gpu::get().ready()) << "the device reported: " << Gpu::get().error();
}

}  // namespace canvas_test
