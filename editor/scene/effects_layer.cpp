/*
 * Draws the sonogram and the breath smoke into two layers of one texture, each again only when
 * what it shows has changed. initialize() creates the textures and buffers at once and queues the
 * pipelines; compiledAll() then makes the bind groups that depend on them, and until then render()
 * draws nothing. For the sonogram, render() uploads the missing rows of a ring and shades them in
 * one pass. For the breath it advances a fluid grid in compute passes, then shades the dye buffer.
 * forget() resets the progress while keeping the GPU objects, and release() drops those too.
 */
#include "editor/scene/effects_layer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "tarn/gpu.h"
#include "tarn/log.h"
#include "tarn/pipeline_compiler.h"
#include "tarn/ui/canvas_renderer.h"

namespace editor {

namespace {

// Shared by the texture, its views and the render pipelines' colour targets, which WebGPU requires
// to agree.
constexpr WGPUTextureFormat kLayerFormat = WGPUTextureFormat_RGBA8UnormSrgb;
constexpr uint64_t kCells = uint64_t(EffectsLayer::kGrid) * EffectsLayer::kGrid;

// Bytes of each storage buffer, in Buffer order.
constexpr std::array<uint64_t, EffectsLayer::kBufferCount> kBufferBytes{
    kCells * 8, kCells * 8, kCells * 16, kCells * 16, kCells * 4, kCells * 4, kCells * 8};

// These are the entry points of the breath module and are indexed by Stage, so their order must
// follow the enum.
constexpr std::array<const char*, EffectsLayer::kStageCount> kStageNames{
    "forces", "measureCurl", "confine", "measureDivergence", "jacobi", "project", "advect"};

// The caller owns the returned buffer; the ones made here are destroyed in release().
WGPUBuffer makeBuffer(WGPUDevice device, uint64_t size, WGPUBufferUsage usage) {
  WGPUBufferDescriptor desc = WGPU_BUFFER_DESCRIPTOR_INIT;
  desc.size = size;
  desc.usage = usage;
  return wgpuDeviceCreateBuffer(device, &desc);
}

// The descriptor points into `wgsl`, so the text has to live until the module is created.
WGPUShaderModule makeModule(WGPUDevice device, const std::string& wgsl) {
  WGPUShaderSourceWGSL source = WGPU_SHADER_SOURCE_WGSL_INIT;
  source.code = tarn::toView(wgsl);
  WGPUShaderModuleDescriptor desc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
  desc.nextInChain = &source.chain;
  return wgpuDeviceCreateShaderModule(device, &desc);
}

// A render pass needs a view of a single layer, while the canvas samples both through one array
// view; the same helper makes both kinds.
WGPUTextureView layerView(WGPUTexture texture, WGPUTextureViewDimension dimension, uint32_t first,
                          uint32_t count) {
  WGPUTextureViewDescriptor desc = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
  desc.format = kLayerFormat;
  desc.dimension = dimension;
  desc.baseMipLevel = 0;
  desc.mipLevelCount = 1;
  desc.baseArrayLayer = first;
  desc.arrayLayerCount = count;
  return wgpuTextureCreateView(texture, &desc);
}

}  // namespace

const char* EffectsLayer::stageName(Stage stage) { return kStageNames[size_t(stage)]; }

// Entry k is the colour at k / 32, so neighbouring entries are 1/32 apart.
EffectsLayer::Palette EffectsLayer::palette() {
  Palette colours;
  for (int k = 0; k < kPaletteEntries; ++k)
    colours[size_t(k)] = Editor::sonogramColor(float(k) / 32);
  return colours;
}

// Adding 253 steps back three rows in a ring of 256 without going below zero: with 10 rows written
// the front is (10 + 253) % 256 = 7, and with 1 written it is 254. The phase adds the fraction of
// a row, so the picture glides between rows instead of jumping.
EffectsLayer::SonogramUniform EffectsLayer::sonogramUniform(const Editor::Sonogram& sonogram,
                                                            const Palette& colours) {
  // Value-initialized so that fields not set below are zero too: render() compares whole uniforms
  // byte by byte.
  SonogramUniform u{};
  for (int k = 0; k < kPaletteEntries; ++k) {
    const tarn::ui::Color& c = colours[size_t(k)];
    u.palette[size_t(k)] = {c.red, c.green, c.blue, 1};
  }
  // The front row lags three behind the rows written, so that the row after it, which the
  // smoothing reads, is there. Counted in integers: a float loses rows past 2^24.
  u.head = float((sonogram.rowsWritten + 253) % kRows) + sonogram.phase;
  u.rows = float(kRows);
  u.depthRows = 252;
  u.horizon = 0.6f;
  u.narrowing = 0.45f;
  u.strength = 0.9f;
  u.size = float(kSize);
  u.bands = float(kBands);
  return u;
}

EffectsLayer::BreathUniform EffectsLayer::breathUniform(const Editor::Breath& breath, float dt) {
  // Values the motion code should never give are held to their ranges rather than poisoning the
  // fluid for good.
  const float strength = std::isnan(breath.strength) ? 0 : std::clamp(breath.strength, 0.0f, 1.0f);
  // The NaN test comes first because std::clamp passes a NaN through.
  const float lfo = std::isnan(breath.lfo) ? 0 : std::clamp(breath.lfo, -1.0f, 1.0f);
  // Turns a share of 128 cells into a half axis of at least 4 cells: 0.25 gives 32, while 0.01
  // would give 1.28 and is raised to 4. The floor keeps a closed mouth from shrinking to nothing.
  const auto halfAxis = [](float share) {
    const float cells = 128 * share;
    return std::isnan(cells) ? 4.0f : std::max(4.0f, cells);
  };
  BreathUniform u{};
  // Even at strength 0 the drift is 0.35 x 22 = 7.7; at full strength it is 22.
  u.drift = (0.35f + 0.65f * strength) * 22;
  u.dt = dt;
  u.strength = strength;
  u.band = 0.16f;
  // The middle of 128 cells numbered from 0 to 127 lies between cells 63 and 64.
  u.centre = {63.5f, 63.5f};
  u.mouth = {halfAxis(breath.mouthWidth), halfAxis(breath.mouthHeight)};
  u.colour = {breath.colour.red, breath.colour.green, breath.colour.blue, 1};
  u.buoyancy = 8;
  u.vorticity = 24;
  // The factor is a power of dt, so the fading does not depend on how a frame is split: n steps of
  // a / n multiply up to 0.4^a. After one second 40% of the velocity is left, and 30% of the dye.
  u.velocityKeep = float(std::pow(0.4, double(dt)));
  u.dyeKeep = float(std::pow(0.3, double(dt)));
  u.push = 220;
  u.emission = 7;
  u.spin = lfo * 260;
  const double clock = std::isfinite(breath.clock) ? breath.clock : 0;
  // Wrapped while still a double, since a large clock as a float would move in coarse jumps. 20 pi
  // is ten full turns, so a sine of this time, or of a tenth of it, runs on without a break at the
  // wrap.
  u.time = float(std::fmod(clock, 20 * std::numbers::pi));
  return u;
}

// Rounds up so that a step stays within kLongestStep. The small subtraction absorbs rounding
// error: a quotient of 2.0000001 gives 2 steps, not 3, while 2.1 gives 3. Zero seconds still gives
// 1, so dividing by the result is defined.
int EffectsLayer::substeps(double seconds) {
  return std::max(1, int(std::ceil(seconds / kLongestStep - 1e-6)));
}

EffectsLayer::~EffectsLayer() { release(); }

// Runs from the destructor and at the start of initialize(), so it has to cope with a layer that
// was never set up or whose pipelines are still compiling.
void EffectsLayer::release() {
  // The compiler goes first: its callbacks use `this`, and its targets are the pipeline members
  // released below.
  if (compiler) compiler->cancel();
  compiler.reset();
  pipelinesReady = false;
  compileFailed = false;
  boundRenderer = nullptr;
  uploadedRows = 0;
  rowsValid = false;
  breathRunning_ = false;
  sonogramDrawn_ = false;
  smokeShaded_ = false;
  tarn::release(sonogramBindGroup);
  tarn::release(shadeBindGroup);
  for (WGPUBindGroup& group : computeGroups) tarn::release(group);
  tarn::release(sonogramPipeline);
  tarn::release(shadePipeline);
  for (WGPUComputePipeline& stage : stages) tarn::release(stage);
  tarn::release(computeLayout);
  tarn::destroy(sonogramBuffer);
  tarn::destroy(breathBuffer);
  for (WGPUBuffer& buffer : storage) tarn::destroy(buffer);
  tarn::release(historySampler);
  tarn::release(historyView);
  tarn::release(atlasView);
  tarn::release(sonogramView);
  tarn::release(smokeView);
  tarn::release(atlasTexture);  // a canvas renderer may still hold a view of it
  tarn::destroy(historyTexture);
  tarn::release(queue);
  tarn::release(device_);
  onChange = nullptr;
}

// Touches no GPU object. The cleared flags make the next render() upload the whole history, empty
// the fluid and draw both layers again if they are shown.
void EffectsLayer::forget() {
  uploadedRows = 0;
  rowsValid = false;
  breathRunning_ = false;
  sonogramDrawn_ = false;
  smokeShaded_ = false;
}

void EffectsLayer::initialize(WGPUDevice device, std::function<void()> changed,
                              tarn::GpuThread* thread) {
  // Comes before the null test, so initializing with no device leaves an empty layer rather than
  // the old device's objects.
  release();
  if (device == nullptr) return;
  // The layer holds its own reference to the device, which release() gives back.
  wgpuDeviceAddRef(device);
  device_ = device;
  queue = wgpuDeviceGetQueue(device);
  // Stored after release(), which clears onChange.
  onChange = std::move(changed);

  // The atlas: layer 0 the sonogram, layer 1 the smoke.
  WGPUTextureDescriptor atlasDesc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  atlasDesc.size = {kSize, kSize, 2};
  atlasDesc.format = kLayerFormat;
  atlasDesc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding |
                    WGPUTextureUsage_CopySrc;
  atlasTexture = wgpuDeviceCreateTexture(device, &atlasDesc);
  atlasView = layerView(atlasTexture, WGPUTextureViewDimension_2DArray, 0, 2);
  sonogramView = layerView(atlasTexture, WGPUTextureViewDimension_2D, 0, 1);
  smokeView = layerView(atlasTexture, WGPUTextureViewDimension_2D, 1, 1);

  // The history: x the band, y the row.
  WGPUTextureDescriptor historyDesc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  // One byte a texel, so a row of the texture is kBands bytes, just as writeRows() sends it.
  historyDesc.size = {kBands, kRows, 1};
  historyDesc.format = WGPUTextureFormat_R8Unorm;
  historyDesc.usage =
      WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopySrc;
  historyTexture = wgpuDeviceCreateTexture(device, &historyDesc);
  historyView = wgpuTextureCreateView(historyTexture, nullptr);

  // Clamped across the bands, repeating down the rows: the ring wraps.
  WGPUSamplerDescriptor samplerDesc = WGPU_SAMPLER_DESCRIPTOR_INIT;
  samplerDesc.addressModeU = WGPUAddressMode_ClampToEdge;
  samplerDesc.addressModeV = WGPUAddressMode_Repeat;
  samplerDesc.addressModeW = WGPUAddressMode_ClampToEdge;
  // Linear filtering lets a fractional row position blend two neighbouring rows; with the repeat
  // above, the last row blends into the first.
  samplerDesc.magFilter = WGPUFilterMode_Linear;
  samplerDesc.minFilter = WGPUFilterMode_Linear;
  samplerDesc.lodMaxClamp = 32;
  samplerDesc.maxAnisotropy = 1;
  historySampler = wgpuDeviceCreateSampler(device, &samplerDesc);

  const WGPUBufferUsage uniform = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
  sonogramBuffer = makeBuffer(device, sizeof(SonogramUniform), uniform);
  breathBuffer = makeBuffer(device, sizeof(BreathUniform), uniform);
  // The copy usages are needed as well as storage: stepBreath() copies results between these
  // buffers, and clearing one counts as a copy into it.
  const WGPUBufferUsage storageUsage =
      WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
  for (int i = 0; i < kBufferCount; ++i)
    storage[size_t(i)] = makeBuffer(device, kBufferBytes[size_t(i)], storageUsage);

  // The compute stages' group: the uniform, then the seven buffers.
  std::array<WGPUBindGroupLayoutEntry, 1 + kBufferCount> layoutEntries;
  for (uint32_t b = 0; b < layoutEntries.size(); ++b) {
    WGPUBindGroupLayoutEntry& entry = layoutEntries[b];
    entry = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
    entry.binding = b;
    entry.visibility = WGPUShaderStage_Compute;
    entry.buffer.type = b == 0 ? WGPUBufferBindingType_Uniform : WGPUBufferBindingType_Storage;
    // Stating the sizes lets WebGPU check them when the bind groups are made rather than at each
    // dispatch.
    entry.buffer.minBindingSize = b == 0 ? sizeof(BreathUniform) : kBufferBytes[b - 1];
  }
  WGPUBindGroupLayoutDescriptor layoutDesc = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
  layoutDesc.entryCount = layoutEntries.size();
  layoutDesc.entries = layoutEntries.data();
  computeLayout = wgpuDeviceCreateBindGroupLayout(device, &layoutDesc);
  // The second group swaps pressure and pressureOut, so Jacobi iterations ping-pong without copies.
  for (int g = 0; g < 2; ++g) {
    std::array<WGPUBindGroupEntry, 1 + kBufferCount> entries;
    for (uint32_t b = 0; b < entries.size(); ++b) {
      entries[b] = WGPU_BIND_GROUP_ENTRY_INIT;
      entries[b].binding = b;
      if (b == 0) {
        entries[b].buffer = breathBuffer;
        entries[b].size = sizeof(BreathUniform);
        continue;
      }
      // Binding 0 is the uniform, so binding b is buffer b - 1. In the second group the two
      // pressure buffers trade places and the others stay.
      int which = int(b) - 1;
      if (g == 1 && which == int(Buffer::Pressure))
        which = int(Buffer::PressureOut);
      else if (g == 1 && which == int(Buffer::PressureOut))
        which = int(Buffer::Pressure);
      entries[b].buffer = storage[size_t(which)];
      entries[b].size = kBufferBytes[size_t(which)];
    }
    WGPUBindGroupDescriptor groupDesc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    groupDesc.layout = computeLayout;
    groupDesc.entryCount = entries.size();
    groupDesc.entries = entries.data();
    computeGroups[size_t(g)] = wgpuDeviceCreateBindGroup(device, &groupDesc);
  }

  // Both callbacks capture `this`, which is why release() cancels the compiler before it resets
  // anything else.
  compiler = std::make_unique<tarn::PipelineCompiler>(
      device, [this] { compiledAll(true); },
      [this](std::string_view message) {
        tarn::logFormat(tarn::LogLevel::Error,
                        "Quenz editor: the effects' pipelines didn't compile: %.*s",
                        int(message.size()), message.data());
        pipelinesReady = false;
        // Kept apart from pipelinesReady: both false means still compiling, while this one set
        // means that waiting is pointless.
        compileFailed = true;
        if (onChange) onChange();
      },
      thread);
  ++compilations;
  compiler->begin();

  // An entry point the module lacks, for the stage a test breaks.
  const auto entry = [this](const char* name) {
    return brokenStage == name ? std::string(name) + "Missing" : std::string(name);
  };

  WGPUShaderModule sonogramModule = makeModule(device, moduleText("sonogram"));
  WGPUShaderModule smokeModule = makeModule(device, moduleText("smoke"));
  WGPUShaderModule breathModule = makeModule(device, moduleText("breath"));

  // The name strings are locals of the lambda because the descriptor just points at their
  // characters, so they have to last through create().
  const auto renderPipeline = [&](WGPURenderPipeline& target, WGPUShaderModule module,
                                  const char* fragmentEntry) {
    const std::string vertexName = entry("cover"), fragmentName = entry(fragmentEntry);
    WGPUColorTargetState colour = WGPU_COLOR_TARGET_STATE_INIT;
    colour.format = kLayerFormat;
    colour.writeMask = WGPUColorWriteMask_All;
    WGPUFragmentState fragment = WGPU_FRAGMENT_STATE_INIT;
    fragment.module = module;
    fragment.entryPoint = tarn::toView(fragmentName);
    fragment.targetCount = 1;
    fragment.targets = &colour;
    // No layout is given, so WebGPU derives one from the shader. compiledAll() asks the finished
    // pipeline for it, which is why the two render bind groups cannot be made here.
    WGPURenderPipelineDescriptor desc = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
    desc.vertex.module = module;
    desc.vertex.entryPoint = tarn::toView(vertexName);
    desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    desc.multisample.count = 1;
    desc.fragment = &fragment;
    compiler->create(target, desc);
  };
  renderPipeline(sonogramPipeline, sonogramModule, "draw");
  renderPipeline(shadePipeline, smokeModule, "shade");

  // The seven compute stages share an explicit layout. Derived layouts belong to a single
  // pipeline, so the two compute groups could not have served every stage.
  WGPUPipelineLayoutDescriptor pipelineLayoutDesc = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
  pipelineLayoutDesc.bindGroupLayoutCount = 1;
  pipelineLayoutDesc.bindGroupLayouts = &computeLayout;
  WGPUPipelineLayout pipelineLayout = wgpuDeviceCreatePipelineLayout(device, &pipelineLayoutDesc);
  for (int s = 0; s < kStageCount; ++s) {
    const std::string name = entry(kStageNames[size_t(s)]);
    WGPUComputePipelineDescriptor desc = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
    desc.layout = pipelineLayout;
    desc.compute.module = breathModule;
    desc.compute.entryPoint = tarn::toView(name);
    // The target is the member at the stage's own index, where stepBreath() and dispatch() look it
    // up.
    compiler->create(stages[size_t(s)], desc);
  }
  // These give up just the references held by this function.
  tarn::release(sonogramModule);
  tarn::release(smokeModule);
  tarn::release(breathModule);
  tarn::release(pipelineLayout);
  compiler->end();
}

// The compiler's success callback lands here, when the pipelines exist and can be asked for their
// layouts.
void EffectsLayer::compiledAll(bool ok) {
  if (ok) {
    std::array<WGPUBindGroupEntry, 3> entries;
    for (uint32_t b = 0; b < entries.size(); ++b) {
      entries[b] = WGPU_BIND_GROUP_ENTRY_INIT;
      entries[b].binding = b;
    }
    // The order has to match the sonogram module's bindings: the history at 0, its sampler at 1,
    // the uniform at 2.
    entries[0].textureView = historyView;
    entries[1].sampler = historySampler;
    entries[2].buffer = sonogramBuffer;
    entries[2].size = sizeof(SonogramUniform);
    WGPUBindGroupDescriptor desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    desc.layout = wgpuRenderPipelineGetBindGroupLayout(sonogramPipeline, 0);
    desc.entryCount = entries.size();
    desc.entries = entries.data();
    tarn::release(sonogramBindGroup);
    sonogramBindGroup = wgpuDeviceCreateBindGroup(device_, &desc);
    // The layout getter returns a new reference, which has to be released here; the bind group
    // keeps what it needs.
    wgpuBindGroupLayoutRelease(desc.layout);

    WGPUBindGroupEntry dyeEntry = WGPU_BIND_GROUP_ENTRY_INIT;
    dyeEntry.binding = 0;
    // The smoke is shaded from Dye and not DyeOut, so each step has to copy its result back before
    // shading.
    dyeEntry.buffer = storage[size_t(Buffer::Dye)];
    dyeEntry.size = kBufferBytes[size_t(Buffer::Dye)];
    desc.layout = wgpuRenderPipelineGetBindGroupLayout(shadePipeline, 0);
    desc.entryCount = 1;
    desc.entries = &dyeEntry;
    tarn::release(shadeBindGroup);
    shadeBindGroup = wgpuDeviceCreateBindGroup(device_, &desc);
    wgpuBindGroupLayoutRelease(desc.layout);
  }
  // Set after the bind groups exist, since render() takes it as leave to use them.
  pipelinesReady = ok;
  if (onChange) onChange();
}

void EffectsLayer::render(WGPUCommandEncoder encoder, const Input& input,
                          tarn::CanvasRenderer& canvasRenderer) {
  // Reset before the early return, so a frame that draws nothing does not report the previous
  // frame's layers as changed.
  drawnLayers_ = 0;
  if (!pipelinesReady || !input.on || input.sonogram == nullptr || input.breath == nullptr) return;
  // The atlas view is bound once per renderer; release() clears the pointer, so a new device's
  // view is bound again.
  if (boundRenderer != &canvasRenderer) {
    canvasRenderer.bindAtlas(atlasView, 1, false);
    boundRenderer = &canvasRenderer;
  }
  const Editor::Sonogram& sonogram = *input.sonogram;
  const Editor::Breath& breath = *input.breath;
  // Each layer is drawn again only when what it shows changed.
  if (sonogram.shown) {
    const SonogramUniform uniform = sonogramUniform(sonogram, input.palette);
    // The row count is compared on its own because the uniform holds the head modulo the ring:
    // exactly kRows new rows would leave it unchanged. A change of phase or palette shows up in
    // the bytes.
    if (!sonogramDrawn_ || !rowsValid || sonogram.rowsWritten != uploadedRows ||
        std::memcmp(&uniform, &drawnSonogram_, sizeof uniform) != 0) {
      renderSonogram(encoder, sonogram, input.palette);
      // Remembered only when drawn, so the comparison is with what the layer shows. While the
      // sonogram is hidden its rows wait, and uploadRows() catches up when it returns.
      drawnSonogram_ = uniform;
      sonogramDrawn_ = true;
      drawnLayers_ |= 1u;
    }
  }
  if (breath.on) {
    const bool stepped = stepBreath(encoder, breath);
    // A clock that went back advances no fluid but still differs from the shaded one, so the smoke
    // is shaded once more and then rests.
    if (stepped || !smokeShaded_ || breath.clock != shadedClock_) {
      renderBreath(encoder);
      smokeShaded_ = true;
      shadedClock_ = breath.clock;
      drawnLayers_ |= 2u;
    }
  } else {
    // Turning the breath off ends the simulation: when it comes back, stepBreath() starts from
    // empty buffers instead of old smoke.
    breathRunning_ = false;
  }
}

// Source and destination use the same row index, because sonogram.rows is the ring itself. A range
// may not cross the end, so first + count must be at most kRows; uploadRows() splits one that
// wraps.
void EffectsLayer::writeRows(const Editor::Sonogram& sonogram, uint32_t first, uint32_t count) {
  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = historyTexture;
  destination.origin = {0, first, 0};
  WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
  // Queue writes are free of the 256-byte row alignment that buffer copies need, so rows can be
  // packed tightly.
  layout.bytesPerRow = kBands;
  layout.rowsPerImage = count;
  const WGPUExtent3D extent{kBands, count, 1};
  const size_t bytes = size_t(count) * kBands;
  wgpuQueueWriteTexture(queue, &destination, sonogram.rows.data() + size_t(first) * kBands, bytes,
                        &layout, &extent);
  writes.rowWrites += 1;
  writes.rowBytes += bytes;
}

// In a ring of 256 rows, going from 250 to 260 written leaves 10 fresh rows: 6 go to rows 250 to
// 255 and 4 to rows 0 to 3. The whole ring is sent when nothing valid was uploaded, when the count
// went back, or when kRows or more rows were missed.
void EffectsLayer::uploadRows(const Editor::Sonogram& sonogram) {
  if (historyTexture == nullptr) return;
  const uint64_t written = sonogram.rowsWritten;
  if (rowsValid && written == uploadedRows) return;
  if (rowsValid && written > uploadedRows && written - uploadedRows < kRows) {
    // Only the rows written since: the tail of the ring at their place, then what wrapped.
    const uint32_t fresh = uint32_t(written - uploadedRows);
    const uint32_t start = uint32_t(uploadedRows % kRows);
    const uint32_t first = std::min(kRows - start, fresh);
    writeRows(sonogram, start, first);
    if (fresh > first) writeRows(sonogram, 0, fresh - first);
  } else {
    writeRows(sonogram, 0, kRows);
  }
  uploadedRows = written;
  // Until this is set uploadedRows means nothing, so a count of 0 is not mistaken for an upload
  // already made.
  rowsValid = true;
}

// Clears one layer to transparent and draws a single triangle over it. There is no vertex buffer,
// so the vertex stage has to place the three corners from their indices.
void EffectsLayer::cover(WGPUCommandEncoder encoder, int layer, WGPURenderPipeline pipeline,
                         WGPUBindGroup bindGroup) {
  WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  attachment.view = layer == 0 ? sonogramView : smokeView;
  attachment.loadOp = WGPULoadOp_Clear;
  attachment.storeOp = WGPUStoreOp_Store;
  attachment.clearValue = {0, 0, 0, 0};
  WGPURenderPassDescriptor passDesc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  passDesc.colorAttachmentCount = 1;
  passDesc.colorAttachments = &attachment;
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &passDesc);
  wgpuRenderPassEncoderSetPipeline(pass, pipeline);
  wgpuRenderPassEncoderSetBindGroup(pass, 0, bindGroup, 0, nullptr);
  wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
  wgpuRenderPassEncoderEnd(pass);
  wgpuRenderPassEncoderRelease(pass);
}

// Queue writes take effect before a command buffer submitted after them, so the rows and the
// uniform are in place when the pass recorded here runs.
void EffectsLayer::renderSonogram(WGPUCommandEncoder encoder, const Editor::Sonogram& sonogram,
                                  const Palette& colours) {
  if (!pipelinesReady) return;
  uploadRows(sonogram);
  const SonogramUniform uniform = sonogramUniform(sonogram, colours);
  wgpuQueueWriteBuffer(queue, sonogramBuffer, 0, &uniform, sizeof(uniform));
  writes.uniformBytes += sizeof(uniform);
  cover(encoder, 0, sonogramPipeline, sonogramBindGroup);
}

void EffectsLayer::writeBreathUniform(const BreathUniform& uniform) {
  wgpuQueueWriteBuffer(queue, breathBuffer, 0, &uniform, sizeof(uniform));
  writes.uniformBytes += sizeof(uniform);
}

// Advances the fluid to the breath's clock and tells render() whether the buffers changed. The
// work is recorded into the encoder and runs when that is submitted.
bool EffectsLayer::stepBreath(WGPUCommandEncoder encoder, const Editor::Breath& breath) {
  if (!pipelinesReady) return false;
  if (!breathRunning_) {
    // The smoke starts from nothing; this frame only records the clock.
    for (Buffer b : {Buffer::Velocity, Buffer::Dye, Buffer::Pressure, Buffer::PressureOut})
      wgpuCommandEncoderClearBuffer(encoder, storage[size_t(b)], 0, WGPU_WHOLE_SIZE);
    breathRunning_ = true;
    lastBreathClock = breath.clock;
    // Returning true makes render() shade the emptied dye, which wipes the smoke left in the layer
    // from before.
    return true;
  }
  // A clock that went back, or is not a number, advances nothing; a stall advances 50 ms.
  const double elapsed = breath.clock - lastBreathClock;
  const double a = std::isfinite(elapsed) ? std::clamp(elapsed, 0.0, kLongestFrame) : 0.0;
  // Stored even when nothing advances, so after a clock goes back the time is measured from its
  // new position, and time cut off by the clamp is not made up later.
  lastBreathClock = breath.clock;
  if (a == 0) return false;
  const int n = substeps(a);
  // One write serves all the steps of the frame: queue writes land before the recorded passes run,
  // so a second value would replace the first for every step. Hence the steps are equal, a / n
  // each.
  writeBreathUniform(breathUniform(breath, float(a / n)));

  for (int step = 0; step < n; ++step) {
    // Each step has a pass of its own, because the copies that follow it cannot be recorded inside
    // a compute pass.
    WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
    const auto run = [&](Stage stage, int group) {
      wgpuComputePassEncoderSetPipeline(pass, stages[size_t(stage)]);
      wgpuComputePassEncoderSetBindGroup(pass, 0, computeGroups[size_t(group)], 0, nullptr);
      wgpuComputePassEncoderDispatchWorkgroups(pass, kWorkgroups, kWorkgroups, 1);
    };
    // Each stage works on what the ones before it left in the shared buffers, so the order is
    // fixed. WebGPU makes one dispatch's storage writes visible to the next within a pass.
    run(Stage::Forces, 0);
    run(Stage::MeasureCurl, 0);
    run(Stage::Confine, 0);
    run(Stage::MeasureDivergence, 0);
    // Group 0 writes to PressureOut and group 1 back to Pressure. After an even number of
    // iterations the last result is in Pressure, which is where Project, run with group 0, finds
    // it.
    for (int k = 0; k < kJacobiIterations; ++k) run(Stage::Jacobi, k % 2);
    run(Stage::Project, 0);
    run(Stage::Advect, 0);
    wgpuComputePassEncoderEnd(pass);
    wgpuComputePassEncoderRelease(pass);
    // The next step and the shading read Velocity and Dye, so the results are copied back after
    // each step. The two buffers of a pair have the same size.
    wgpuCommandEncoderCopyBufferToBuffer(encoder, storage[size_t(Buffer::VelocityOut)], 0,
                                         storage[size_t(Buffer::Velocity)], 0,
                                         kBufferBytes[size_t(Buffer::Velocity)]);
    wgpuCommandEncoderCopyBufferToBuffer(encoder, storage[size_t(Buffer::DyeOut)], 0,
                                         storage[size_t(Buffer::Dye)], 0,
                                         kBufferBytes[size_t(Buffer::Dye)]);
  }
  return true;
}

// Runs one stage in a pass of its own, with none of the uniform writing or copying back that
// stepBreath() does, so the caller has to prepare the buffers. The mask keeps the group at 0 or 1:
// 3 selects group 1.
void EffectsLayer::dispatch(WGPUCommandEncoder encoder, Stage stage, int group) {
  if (!pipelinesReady) return;
  WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
  wgpuComputePassEncoderSetPipeline(pass, stages[size_t(stage)]);
  wgpuComputePassEncoderSetBindGroup(pass, 0, computeGroups[size_t(group & 1)], 0, nullptr);
  wgpuComputePassEncoderDispatchWorkgroups(pass, kWorkgroups, kWorkgroups, 1);
  wgpuComputePassEncoderEnd(pass);
  wgpuComputePassEncoderRelease(pass);
}

// Shades what Dye holds at this point of the encoder, so it has to be recorded after stepBreath().
void EffectsLayer::renderBreath(WGPUCommandEncoder encoder) {
  if (!pipelinesReady) return;
  cover(encoder, 1, shadePipeline, shadeBindGroup);
}

}  // namespace editor
