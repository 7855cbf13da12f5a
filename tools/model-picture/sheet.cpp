// The model picture's sheets: the model layer drawn on a device of its own, read back and laid
// over the theme's card colour.
#include "tools/model-picture/sheet.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "editor/editor.h"
#include "editor/scene/model_layer.h"
#include "editor/theme/keys.h"
#include "tarn/gpu.h"
#include "tarn/gpu_make.h"
#include "tarn/ui/canvas_renderer.h"

namespace {

using editor::Editor;

// A GPU device without a window, with the waits that turn the asynchronous calls into blocking
// ones. The request callbacks keep a pointer to this object, so it must stay where it is while a
// request is open.
struct Device {
  WGPUInstance instance = nullptr;
  WGPUAdapter adapter = nullptr;
  WGPUDevice device = nullptr;
  // Counts callbacks, whether they bring success or failure: 1 once the adapter request is
  // answered, 2 once the device request is. A failed request therefore ends the wait at once, and
  // the null handle tells it apart.
  int answers = 0;

  // Polls about once a millisecond until `done` holds, and gives up after 60 seconds. The
  // callbacks are registered to run while events are processed, so without this loop no answer
  // would arrive. A condition that already holds returns before any event is handled.
  bool pump(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      wgpuInstanceProcessEvents(instance);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  bool open() {
    instance = wgpuCreateInstance(nullptr);
    WGPURequestAdapterCallbackInfo adapterInfo = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
    adapterInfo.mode = WGPUCallbackMode_AllowProcessEvents;
    adapterInfo.callback = [](WGPURequestAdapterStatus, WGPUAdapter a, WGPUStringView, void* self,
                              void*) {
      static_cast<Device*>(self)->adapter = a;
      static_cast<Device*>(self)->answers += 1;
    };
    adapterInfo.userdata1 = this;
    wgpuInstanceRequestAdapter(instance, nullptr, adapterInfo);
    if (!pump([&] { return answers == 1; }) || adapter == nullptr) return false;
    WGPURequestDeviceCallbackInfo deviceInfo = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
    deviceInfo.mode = WGPUCallbackMode_AllowProcessEvents;
    deviceInfo.callback = [](WGPURequestDeviceStatus, WGPUDevice d, WGPUStringView, void* self,
                             void*) {
      static_cast<Device*>(self)->device = d;
      static_cast<Device*>(self)->answers += 1;
    };
    deviceInfo.userdata1 = this;
    WGPUDeviceDescriptor desc = WGPU_DEVICE_DESCRIPTOR_INIT;
    // GPU errors that no call returns are only printed; drawing goes on. The message is a view
    // with a length, hence the %.*s.
    desc.uncapturedErrorCallbackInfo.callback = [](const WGPUDevice*, WGPUErrorType,
                                                   WGPUStringView message, void*, void*) {
      std::fprintf(stderr, "model picture: %.*s\n", int(tarn::fromView(message).size()),
                   tarn::fromView(message).data());
    };
    wgpuAdapterRequestDevice(adapter, &desc, deviceInfo);
    return pump([&] { return answers == 2; }) && device != nullptr;
  }
  ~Device() {
    if (device != nullptr) wgpuDeviceDestroy(device);
    tarn::release(device);
    tarn::release(adapter);
    // Lets callbacks left over from destroying the device run while the instance still exists.
    if (instance != nullptr) wgpuInstanceProcessEvents(instance);
    tarn::release(instance);
  }

  // Leaves the encoder to the caller, who releases it. The queue is a reference of its own and is
  // released here.
  void submit(WGPUCommandEncoder encoder) {
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    WGPUQueue queue = wgpuDeviceGetQueue(device);
    wgpuQueueSubmit(queue, 1, &commands);
    tarn::release(commands);
    tarn::release(queue);
  }

  // The texture's RGBA bytes, rows packed.
  std::vector<uint8_t> read(WGPUTexture texture, uint32_t width, uint32_t height) {
    // A copy from texture to buffer needs rows of a multiple of 256 bytes: at width 100, 400 bytes
    // become 512.
    const uint32_t row = (width * 4 + 255) / 256 * 256;
    WGPUBuffer staging = tarn::make::buffer(device, uint64_t(row) * height,
                                            WGPUBufferUsage_CopyDst | WGPUBufferUsage_MapRead);
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device, nullptr);
    WGPUTexelCopyTextureInfo from = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    from.texture = texture;
    WGPUTexelCopyBufferInfo to = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
    to.buffer = staging;
    to.layout.bytesPerRow = row;
    to.layout.rowsPerImage = height;
    const WGPUExtent3D size{width, height, 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder, &from, &to, &size);
    submit(encoder);
    tarn::release(encoder);
    bool mapped = false;
    WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    // Set whatever the status, so that a failed mapping also ends the wait; the mapped range is
    // then null and the result stays empty, which the caller takes as failure.
    info.callback = [](WGPUMapAsyncStatus, WGPUStringView, void* done, void*) {
      *static_cast<bool*>(done) = true;
    };
    info.userdata1 = &mapped;
    wgpuBufferMapAsync(staging, WGPUMapMode_Read, 0, uint64_t(row) * height, info);
    std::vector<uint8_t> out;
    if (pump([&] { return mapped; })) {
      const auto* bytes = static_cast<const uint8_t*>(
          wgpuBufferGetConstMappedRange(staging, 0, uint64_t(row) * height));
      if (bytes != nullptr) {
        // Drops the row padding: at width 100, 400 bytes are kept out of each 512.
        out.resize(size_t(width) * height * 4);
        for (uint32_t y = 0; y < height; ++y)
          std::memcpy(out.data() + size_t(y) * width * 4, bytes + size_t(y) * row, width * 4);
      }
      wgpuBufferUnmap(staging);
    }
    tarn::destroy(staging);
    return out;
  }
};

// Decodes an sRGB byte to linear light from 0 to 1; 128 gives about 0.216.
double linear(uint8_t byte) {
  const double v = byte / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
// The inverse of linear(). The clamp comes first, so that a sum slightly over 1 becomes 255 and
// does not wrap; 0.5 gives 188.
uint8_t encoded(double v) {
  v = std::clamp(v, 0.0, 1.0);
  v = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return uint8_t(std::lround(v * 255));
}

}  // namespace

namespace modelpicture {

// Gives all the sheets or none: a failed read-back drops the finished ones too. `error` must be
// empty on entry, because the theme loop also uses it as its stop signal.
std::vector<Sheet> draw(const std::vector<int>& themes, float scale, std::string& error) {
  // Written as a negation so that NaN is refused as well.
  if (!(scale > 0 && scale <= 4)) {
    error = "the scale is not above 0 and at most 4";
    return {};
  }
  Device gpu;
  if (!gpu.open()) {
    error = "no GPU device";
    return {};
  }
  // Remembered because useTheme below changes state shared by all editors. The returns before the
  // theme loop need no restore.
  const int previousTheme = Editor::currentTheme();
  std::vector<Sheet> sheets;
  editor::ModelLayer layer;
  layer.initialize(gpu.device, [] {});
  // No longer pending does not mean ready, so the three parts are checked after the wait.
  if (!gpu.pump([&] { return !layer.pending(); }) ||
      !(layer.mouthReady() && layer.knobReady() && layer.nameReady())) {
    error = "the models are not ready";
    layer.release();
    return {};
  }
  {
    // The canvas renderer only holds the picture's binding here: it needs no pipeline.
    tarn::CanvasRenderer canvas(
        gpu.device, WGPUTextureFormat_RGBA8Unorm,
        [](WGPURenderPipeline&, const WGPURenderPipelineDescriptor&) {}, false);
    for (int theme : themes) {
      Editor::useTheme(theme);
      std::array<Editor::KnobFace, Editor::kKnobFaceCount> faces{};
      // Read after useTheme, as is the card colour below, so that both belong to this theme.
      const tarn::ui::Color accent = editor::kPink;
      for (int i = 0; i < 6; ++i) {
        // The faces lie in rows of five. i = 0 to 2 fills 5 to 7, unlit, and i = 3 to 5 fills 10
        // to 12, lit, each run at -135, 0 and 135 degrees; the first row keeps its empty faces.
        Editor::KnobFace& f = faces[size_t(5 * (1 + i / 3) + i % 3)];
        f.angle = -135.0f + 135.0f * float(i % 3);
        f.color = {accent.red, accent.green, accent.blue, 1};
        f.large = 1;
        f.lit = i >= 3;
        f.shown = 1;
      }
      const uint32_t gap = uint32_t(std::lround(8 * scale));
      uint32_t width = 0, height = 0;
      std::vector<std::vector<uint8_t>> pictures;
      for (int vowel = 0; vowel < 5; ++vowel) {
        WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
        // The five vowels are spread evenly from 0 to 1 in steps of 0.25.
        layer.render(encoder, Editor::vowelWeights(float(vowel) / 4), faces, scale, canvas);
        gpu.submit(encoder);
        tarn::release(encoder);
        // The size is asked for after rendering. The last vowel's size serves for the whole sheet,
        // so all five pictures must be equally large.
        width = layer.pictureWidth(), height = layer.pictureHeight();
        // One layer draws every vowel, so each picture is copied out before the next is drawn.
        pictures.push_back(gpu.read(layer.picture(), width, height));
        if (pictures.back().empty()) {
          error = "the model picture could not be read back";
          sheets.clear();
          break;
        }
      }
      if (!error.empty()) break;
      // Side by side over the card colour: premultiplied linear over opaque linear.
      Sheet& sheet = sheets.emplace_back();
      sheet.theme = theme;
      // A gap on both sides of each picture: five pictures 100 wide with gaps of 16 make 596.
      sheet.width = 5 * width + 6 * gap;
      sheet.height = height + 2 * gap;
      const tarn::ui::Color card = editor::kCard;
      sheet.rgba.resize(size_t(sheet.width) * sheet.height * 4);
      // Fills the whole sheet first, so that the gaps have the card colour and every pixel is
      // opaque.
      for (size_t p = 0; p < sheet.rgba.size(); p += 4) {
        sheet.rgba[p] = encoded(card.red), sheet.rgba[p + 1] = encoded(card.green);
        sheet.rgba[p + 2] = encoded(card.blue), sheet.rgba[p + 3] = 255;
      }
      for (uint32_t k = 0; k < 5; ++k)
        for (uint32_t y = 0; y < height; ++y)
          for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* c = pictures[k].data() + (size_t(y) * width + x) * 4;
            // With pictures 100 wide and gaps of 16, the second picture starts at column 16 + 116
            // = 132.
            uint8_t* o = sheet.rgba.data() +
                         (size_t(y + gap) * sheet.width + gap + k * (width + gap) + x) * 4;
            // Alpha is not sRGB-encoded, so it is only scaled. The colour already contains it and
            // is not multiplied again: alpha 0 with black leaves the card, alpha 255 leaves the
            // picture.
            const double a = c[3] / 255.0;
            o[0] = encoded(linear(c[0]) + card.red * (1 - a));
            o[1] = encoded(linear(c[1]) + card.green * (1 - a));
            o[2] = encoded(linear(c[2]) + card.blue * (1 - a));
          }
    }
  }
  // The canvas went with its scope; the layer gives up its GPU objects while the device still
  // exists.
  layer.release();
  Editor::useTheme(previousTheme);
  return sheets;
}

std::string fileName(int theme) {
  std::string name = Editor::themeName(theme);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); });
  return "model-picture-" + name + ".png";
}

}  // namespace modelpicture
