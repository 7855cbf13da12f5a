/*
 * Keeps one hosted plug-in instance, an editor on it and an offscreen GPU view for the tests, and
 * drives them from the test's own thread. The constructor draws a first frame and leaves the view
 * paused; frame and pump resume it while they wait and pause it again before they return. The
 * waits for the device go through pump: submit waits there for the queue, the read-backs for a
 * mapping, capture for its last pixels. Texture and buffer read-backs share one path: copy into a
 * mappable buffer, submit, map, copy the bytes out.
 */
#include "tests/editor/scene/effects/effects_rig.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "tarn/gpu.h"
#include "tests/support/png_file.h"

namespace effects_test {

namespace {

constexpr const char* kPluginId = "com.reravezadav.quenz";

// Owns the rig. Being local to a function, the static is made on the first call, whatever order
// file-level objects start in; it is empty before the first get and after end.
std::unique_ptr<Rig>& slot() {
  static std::unique_ptr<Rig> rig;
  return rig;
}

// Aborts when linking fails: a recorded failure alone would let the code go on to move from an
// empty module.
testhost::Module linkedModule() {
  std::string error;
  auto module = testhost::Module::linked(&plugin::entry::kEntry, "linked", error);
  if (!module) {
    ADD_FAILURE() << error;
    std::abort();
  }
  return std::move(*module);
}

// GoogleTest tears global environments down after the last test, so the rig ends there and not
// among the destructors of statics. GoogleTest owns the object registered below.
struct EndRig : ::testing::Environment {
  void TearDown() override { Rig::end(); }
};
::testing::Environment* const endRig = ::testing::AddGlobalTestEnvironment(new EndRig);

}  // namespace

Rig& Rig::get() {
  // Plain new, because the constructor is private and std::make_unique could not reach it.
  if (!slot()) slot().reset(new Rig());
  return *slot();
}

void Rig::end() {
  // The rig's own view goes before what the views share is joined.
  slot().reset();
  editor::GpuView::joinShared();
}

Rig::Rig() : module_(linkedModule()) {
  if (!host_.create(module_, kPluginId)) {
    ADD_FAILURE() << "the plug-in was not made";
    std::abort();
  }
  editor_ = makeEditor();
  view_ = std::make_unique<editor::GpuView>(*editor_);
  view_->pause();
  // Without a first frame no test could use the rig, so the program stops here with the view's own
  // error.
  if (!frame()) {
    ADD_FAILURE() << "no frame: " << view_->error();
    std::abort();
  }
}

WGPUQueue Rig::queue() {
  // wgpuDeviceGetQueue returns a reference the caller must release, so one is kept for as long as
  // the device's handle stays the same. With no device the queue is null.
  if (queueDevice_ != device()) {
    tarn::release(queue_);
    queueDevice_ = device();
    queue_ = queueDevice_ != nullptr ? wgpuDeviceGetQueue(queueDevice_) : nullptr;
  }
  return queue_;
}

// Goes against the order of making: the view draws the editor, and the editor was made from the
// host's plug-in. The view is resumed first because the rig otherwise keeps it paused.
Rig::~Rig() {
  tarn::release(queue_);
  view_->resume();
  view_.reset();
  editor_.reset();
  host_.destroy();
}

std::unique_ptr<editor::Editor> Rig::makeEditor() {
  return std::make_unique<editor::Editor>(plugin::Plugin::from(host_.plugin()));
}

bool Rig::frame() {
  // Marked dirty so that a frame is due even when nothing in the editor changed.
  view_->dirty = true;
  view_->resume();
  const int before = view_->framesSubmitted;
  bool drawn = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!drawn && std::chrono::steady_clock::now() < until) {
    // A turn that brings no frame sleeps for a millisecond, so the wait does not spin.
    if (view_->idle(true) || view_->framePending()) view_->sync(20);
    drawn = view_->framesSubmitted > before;
    if (!drawn) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  view_->pause();
  return drawn;
}

// `done` is called while the view is paused, so it may read the scene and what callbacks wrote. A
// condition that already holds skips the loop but still gets the closing sync.
bool Rig::pump(const std::function<bool()>& done, bool draw) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Done: the editor hears the renderer's thread's news of now.
  const auto heard = [&] {
    view_->resume();
    view_->sync(5);
    view_->pause();
    return true;
  };
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    // The renderer's thread takes a few turns: the device's answers arrive there.
    view_->resume();
    // Frames only until the view is ready again: drawing while pipelines compile slows them.
    const bool drawNow = draw && !view_->ready();
    // Only ever adds a request: a view that was already dirty stays so.
    view_->dirty = view_->dirty || drawNow;
    view_->idle(drawNow);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    view_->pause();
  }
  return heard();
}

bool Rig::effectsReady() {
  return pump([&] { return effects().compiled(); });
}

std::optional<Picture> Rig::capture() {
  std::optional<Picture> picture;
  if (!view_->capture([&](unsigned w, unsigned h, std::vector<uint8_t> rgba) {
        picture = Picture{w, h, std::move(rgba)};
      }))
    return std::nullopt;
  // Frames until one is read back: a capture waits for a painting with every glyph in.
  for (int i = 0; i < 200 && !picture.has_value(); ++i)
    if (!frame()) return std::nullopt;
  // Without further drawing, lets a picture still on its way arrive. If none does, the empty
  // optional is the answer.
  pump([&] { return picture.has_value(); });
  return picture;
}

// Takes over the encoder: it is finished and released here, and the caller must not use it again.
void Rig::submit(WGPUCommandEncoder encoder) {
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(queue(), 1, &commands);
  tarn::release(commands);
  tarn::release(encoder);
  bool done = false;
  WGPUQueueWorkDoneCallbackInfo info = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
  // In this mode the callback runs only while events are being processed, which is why the wait
  // has to be a pump and not a plain loop on the flag.
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* flag, void*) {
    *static_cast<bool*>(flag) = true;
  };
  info.userdata1 = &done;
  wgpuQueueOnSubmittedWorkDone(queue(), info);
  EXPECT_TRUE(pump([&] { return done; }));
}

namespace {

// Maps `buffer` (MapRead) and copies `size` bytes out; empty when it never maps.
std::vector<uint8_t> mapOut(Rig& rig, WGPUBuffer buffer, uint64_t size) {
  bool mapped = false;
  WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = [](WGPUMapAsyncStatus, WGPUStringView, void* flag, void*) {
    *static_cast<bool*>(flag) = true;
  };
  info.userdata1 = &mapped;
  wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, size_t(size), info);
  rig.pump([&] { return mapped; });
  std::vector<uint8_t> bytes;
  // The callback's status is not looked at: a buffer that failed to map has no mapped range, and
  // the null pointer tells.
  const auto* data = static_cast<const uint8_t*>(wgpuBufferGetConstMappedRange(buffer, 0, size));
  if (data != nullptr) {
    bytes.assign(data, data + size);
    wgpuBufferUnmap(buffer);
  } else {
    ADD_FAILURE() << "read-back did not map";
  }
  return bytes;
}

// WebGPU lets MapRead be combined with CopyDst only, so textures and working buffers cannot be
// mapped themselves and are copied into one of these.
WGPUBuffer readable(WGPUDevice device, uint64_t size) {
  WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  desc.size = size;
  desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
  return wgpuDeviceCreateBuffer(device, &desc);
}

}  // namespace

std::vector<uint8_t> Rig::readTexture(WGPUTexture texture, uint32_t layer, uint32_t width,
                                      uint32_t height, uint32_t bytesPerTexel) {
  const uint32_t rowBytes = width * bytesPerTexel;
  // WebGPU wants the rows of a texture copy to start at multiples of 256 bytes: 100 texels of 4
  // bytes are 400, padded to 512.
  const uint32_t bytesPerRow = (rowBytes + 255) / 256 * 256;
  WGPUBuffer buffer = readable(device(), uint64_t(bytesPerRow) * height);
  WGPUCommandEncoder commands = encoder();
  WGPUTexelCopyTextureInfo source = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  source.texture = texture;
  source.origin = {0, 0, layer};
  WGPUTexelCopyBufferInfo destination = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
  destination.buffer = buffer;
  destination.layout.bytesPerRow = bytesPerRow;
  destination.layout.rowsPerImage = height;
  const WGPUExtent3D extent{width, height, 1};
  wgpuCommandEncoderCopyTextureToBuffer(commands, &source, &destination, &extent);
  submit(commands);
  const std::vector<uint8_t> padded = mapOut(*this, buffer, uint64_t(bytesPerRow) * height);
  tarn::destroy(buffer);
  // Drops the padding row by row. After a failed mapping the texels stay zero at full size, with
  // the failure already recorded by mapOut.
  std::vector<uint8_t> texels(size_t(rowBytes) * height);
  if (padded.size() == size_t(bytesPerRow) * height)
    for (uint32_t y = 0; y < height; ++y)
      std::memcpy(texels.data() + size_t(y) * rowBytes, padded.data() + size_t(y) * bytesPerRow,
                  rowBytes);
  return texels;
}

// `source` needs CopySrc usage, and `size` must be a multiple of 4, as WebGPU asks of buffer
// copies.
std::vector<uint8_t> Rig::readBuffer(WGPUBuffer source, uint64_t size) {
  WGPUBuffer buffer = readable(device(), size);
  WGPUCommandEncoder commands = encoder();
  wgpuCommandEncoderCopyBufferToBuffer(commands, source, 0, buffer, 0, size);
  submit(commands);
  std::vector<uint8_t> bytes = mapOut(*this, buffer, size);
  tarn::destroy(buffer);
  return bytes;
}

std::vector<float> Rig::readFloats(WGPUBuffer buffer, uint64_t count) {
  const std::vector<uint8_t> bytes = readBuffer(buffer, count * 4);
  std::vector<float> values(count);
  if (bytes.size() == count * 4) std::memcpy(values.data(), bytes.data(), bytes.size());
  return values;
}

// The values are copied during the call, and the write comes before any work submitted later.
void Rig::writeFloats(WGPUBuffer buffer, const std::vector<float>& values) {
  wgpuQueueWriteBuffer(queue(), buffer, 0, values.data(), values.size() * 4);
}

void writePng(const std::string& name, uint32_t width, uint32_t height,
              const std::vector<uint8_t>& rgba) {
  quenz::test::writeRgbaPng(QUENZ_PICTURES_DIR, name, width, height, rgba);
}

void RigTest::SetUp() {
  Rig& rig = Rig::get();
  ASSERT_TRUE(rig.effectsReady()) << "the effects did not compile";
  // Counted only once the effects are compiled, so errors from that wait are not charged to this
  // test.
  errorsBefore = rig.validationErrors();
}

void RigTest::TearDown() {
  EXPECT_EQ(Rig::get().validationErrors(), errorsBefore) << "the device reported errors";
}

}  // namespace effects_test
