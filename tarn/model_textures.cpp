// [SECTION] vertex streams · CPU mips · upload · adopt and share · texture path · BC7 packing
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "tarn/bc7.h"
#include "tarn/gpu.h"
#include "tarn/gpu_make.h"
#include "tarn/model_packing.h"
#include "tarn/model_renderer.h"

namespace tarn {

// The encoders copy numbers into the GPU records with memcpy, in the machine's own byte order, so
// a big-endian build would write swapped values and is refused at compile time.
static_assert(std::endian::native == std::endian::little, "the GPU records are little-endian");

namespace {

// CopyDst is in all three usages because upload fills these buffers with wgpuQueueWriteBuffer,
// which needs it.
constexpr WGPUBufferUsage kStreams =
    WGPUBufferUsage_Vertex | WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst;
constexpr WGPUBufferUsage kStorage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst;
constexpr WGPUBufferUsage kIndices = WGPUBufferUsage_Index | WGPUBufferUsage_CopyDst;
constexpr float kInfinity = std::numeric_limits<float>::infinity();
// Lows at +infinity and highs at -infinity, so the first point merged by min and max replaces
// both; a box left like this has held no point.
constexpr GpuModel::Box kEmptyBox = {kInfinity,  kInfinity,  kInfinity,
                                     -kInfinity, -kInfinity, -kInfinity};

// ---------------------------------------------------------------------------------------------
// [SECTION] vertex streams
//
// Every conversion to an integer rounds to nearest, halves away from zero; a value that is not a
// number becomes 0.

// Rounds v, clamped to [low, high], times scale; in double so that the product rounds exactly.
int32_t scaled(double v, double low, double high, double scale) {
  // Only a NaN differs from itself. It has to go before the clamp, which would pass it on to
  // lround, whose result for NaN is unspecified. As an example, scaled(0.5, 0, 1, 255) is 127.5
  // and gives 128.
  if (!(v == v)) return 0;
  return int32_t(std::lround(std::clamp(v, low, high) * scale));
}

// Half float: the magnitude clamped to 65504; below 2^-14 the subnormal round(|v| 2^24);
// otherwise the float's bits shifted right by 13 with the exponent re-biased, rounding half up on
// the first dropped bit. The sign is copied.
uint16_t toHalf(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  // Moves the sign from bit 31 of the float to bit 15 of the half, which also keeps the sign of
  // -0.
  const uint16_t sign = uint16_t((bits >> 16) & 0x8000u);
  float magnitude = std::fabs(v);
  // Infinity becomes 65504, the largest finite half, and NaN becomes 0, so the result is never an
  // infinity or a NaN.
  magnitude = magnitude == magnitude ? std::min(magnitude, 65504.0f) : 0.0f;
  // A value just below 2^-14 can round up to 1024, which is 0x0400, the bit pattern of the
  // smallest normal half, so the two branches meet without a gap.
  if (magnitude < 0x1p-14f) return uint16_t(sign | uint16_t(std::lround(magnitude * 0x1p24f)));
  std::memcpy(&bits, &magnitude, 4);
  // 112 is the difference of the exponent biases, 127 - 15. For 1.0 the bits 0x3F800000 shift to
  // 0x1FC00, and less 0x1C000 that is 0x3C00. A rounding carry may run from the mantissa into the
  // exponent, which correctly gives the next power of two; it can't reach infinity because of the
  // clamp above.
  return uint16_t(sign | (((bits >> 13) - (112u << 10)) + ((bits >> 12) & 1u)));
}

// Octahedral normal: x and y over |x| + |y| + |z|, folded over for z < 0, as snorm16.
std::array<int16_t, 2> octahedral(const std::array<float, 3>& n) {
  const double sum = std::fabs(double(n[0])) + std::fabs(double(n[1])) + std::fabs(double(n[2]));
  // A zero normal, or one with a NaN in it, fails the test and becomes (0, 0), the same code as a
  // normal along +z, rather than dividing by zero.
  double x = sum > 0.0 ? n[0] / sum : 0.0, y = sum > 0.0 ? n[1] / sum : 0.0;
  // The lower half of the octahedron folds out into the corners of the square. (3, 0, -4) has the
  // sum 7 and starts as (3/7, 0); folding gives (1, 4/7), stored as 32767 and 18724. Both folded
  // values need the unfolded x and y, hence fx and fy.
  if (n[2] < 0.0f) {
    const double fx = (1.0 - std::fabs(y)) * (x >= 0.0 ? 1.0 : -1.0);
    const double fy = (1.0 - std::fabs(x)) * (y >= 0.0 ? 1.0 : -1.0);
    x = fx;
    y = fy;
  }
  return {int16_t(scaled(x, -1, 1, 32767)), int16_t(scaled(y, -1, 1, 32767))};
}

// Copying bytes instead of storing through a cast pointer keeps this valid for any alignment of
// `at`. The width written is that of T, so callers cast to the exact field type first.
template <typename T>
void put(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof(T));
}

// Stream 0 (positions, 12 bytes a vertex) and stream 1 (attributes, 32 bytes).
void encodeStreams(const Model& model, bool textured, std::vector<uint8_t>& positions,
                   std::vector<uint8_t>& attributes) {
  const size_t count = model.vertices.size();
  positions.resize(count * 12);
  // Filled with zeros because bytes 30 and 31 of each record are not written below and should not
  // vary between uploads.
  attributes.assign(count * 32, 0);
  for (size_t i = 0; i < count; ++i) {
    const ModelVertex& v = model.vertices[i];
    std::memcpy(positions.data() + 12 * i, v.position.data(), 12);
    // Byte offsets in the record: 0 normal, 4 colour as four unorm16, 12 texture coordinates as
    // two floats, 20 emissive as three halves, 26 layer as a half, 28 roughness and 29 metalness
    // as bytes. Whatever reads stream 1 depends on these offsets.
    uint8_t* a = attributes.data() + 32 * i;
    const std::array<int16_t, 2> normal = octahedral(v.normal);
    put(a, normal[0]);
    put(a + 2, normal[1]);
    for (int c = 0; c < 4; ++c) put(a + 4 + 2 * c, uint16_t(scaled(v.color[c], 0, 1, 65535)));
    std::memcpy(a + 12, v.uv.data(), 8);
    for (int c = 0; c < 3; ++c) put(a + 20 + 2 * c, toHalf(v.emissive[c]));
    // A half holds whole numbers exactly up to 2048, so layer numbers in that range survive. -1
    // means no layer, and is forced when the model's textures can't be used.
    put(a + 26, toHalf(textured ? v.layer : -1.0f));
    a[28] = uint8_t(scaled(v.roughness, 0, 1, 255));
    a[29] = uint8_t(scaled(v.metalness, 0, 1, 255));
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] CPU mips

struct ColourTables {
  std::array<float, 256> linear;      // sRGB byte to linear light
  std::array<uint8_t, 16384> encode;  // linear light at k / 16383 to an sRGB byte
};

// Made once, on first use, shared by every renderer (a function-local static is initialised once
// even when threads race).
const ColourTables& colourTables() {
  static const ColourTables tables = [] {
    ColourTables t;
    for (int i = 0; i < 256; ++i) {
      const double c = i / 255.0;
      t.linear[size_t(i)] = float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    // The table is fine enough for dark colours: sRGB byte 1 is about 0.0003035 in linear light,
    // nearly 5 table steps, so it looks up entry 5 and comes back as 1. With only 256 entries,
    // several dark bytes would fall together.
    for (int k = 0; k < 16384; ++k) {
      const double v = k / 16383.0;
      const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
      t.encode[size_t(k)] = uint8_t(std::lround(std::clamp(e, 0.0, 1.0) * 255.0));
    }
    return t;
  }();
  return tables;
}

// One source texel's share in an output texel along one axis. The weights of one output add up to
// 1 apart from rounding, so filtering keeps a flat colour flat.
struct Tap {
  uint32_t index;
  float weight;
};

// The source texels under each output texel of side m made from side n: output i covers
// [i n / m, (i + 1) n / m); a source texel weighs the length it shares with that, over n / m.
std::vector<std::vector<Tap>> boxTaps(uint32_t n, uint32_t m) {
  // For n = 5 and m = 2, output 0 covers [0, 5) in these units and gets texels 0, 1 and 2 with
  // weights 0.4, 0.4 and 0.2; output 1 gets texels 2, 3 and 4 with 0.2, 0.4 and 0.4. The middle
  // texel is split evenly, so odd sides don't shift the image.
  std::vector<std::vector<Tap>> taps(m);
  for (uint64_t i = 0; i < m; ++i) {
    // In units of 1 / m: the interval is [i n, (i + 1) n), source s is [s m, (s + 1) m).
    const uint64_t low = i * n, high = (i + 1) * n;
    // Starts at the source texel that contains `low` and stops at the first one beginning at or
    // after `high`. The 64-bit loop variables keep the products from wrapping for large sides.
    for (uint64_t s = low / m; s * m < high && s < n; ++s) {
      const uint64_t shared = std::min((s + 1) * m, high) - std::max(s * m, low);
      if (shared > 0) taps[i].push_back({uint32_t(s), float(double(shared) / double(n))});
    }
  }
  return taps;
}

// The next level of a square RGBA8 level of side n, by the area-weighted box filter: as colour
// (red, green and blue averaged in linear light), or as data (every channel as bytes).
std::vector<uint8_t> halveLevel(const uint8_t* texels, uint32_t n, bool colour) {
  // Halves rounding down, as the GPU's mip chain does (6, 3, 1), and never below one texel. The
  // image is square, so one set of taps serves both axes.
  const uint32_t m = std::max(1u, n / 2);
  const std::vector<std::vector<Tap>> taps = boxTaps(n, m);
  const ColourTables& tables = colourTables();
  std::vector<uint8_t> out(size_t(m) * m * 4);
  for (uint32_t y = 0; y < m; ++y) {
    for (uint32_t x = 0; x < m; ++x) {
      float sum[4] = {0, 0, 0, 0};
      for (const Tap& ty : taps[y]) {
        for (const Tap& tx : taps[x]) {
          const uint8_t* p = texels + (size_t(ty.index) * n + tx.index) * 4;
          // The filter is separable, so the weight of a texel is the product of its row and column
          // weights; for an even side that is four texels of 0.25 each.
          const float w = ty.weight * tx.weight;
          for (int c = 0; c < 3; ++c) sum[c] += w * (colour ? tables.linear[p[c]] : float(p[c]));
          // Alpha is averaged as plain bytes in both modes, since it is not sRGB coded.
          sum[3] += w * float(p[3]);
        }
      }
      uint8_t* q = out.data() + (size_t(y) * m + x) * 4;
      for (int c = 0; c < 3; ++c) {
        // Adding 0.5 before the cut to an integer picks the nearest table entry. The clamp keeps a
        // sum slightly over 1 from rounding error at index 16383, the last entry, instead of
        // reading past the table.
        q[c] = colour ? tables.encode[size_t(std::clamp(sum[c], 0.0f, 1.0f) * 16383.0f + 0.5f)]
                      : uint8_t(std::lround(std::clamp(sum[c], 0.0f, 255.0f)));
      }
      q[3] = uint8_t(std::lround(std::clamp(sum[3], 0.0f, 255.0f)));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] small device helpers

WGPUTexture makeLayers(WGPUDevice device, WGPUTextureFormat format, WGPUTextureFormat view,
                       uint32_t side, uint32_t layers, uint32_t mips, WGPUTextureUsage usage) {
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.size = {side, side, layers};
  desc.format = format;
  desc.mipLevelCount = mips;
  desc.usage = usage;
  // `view` is a second format the texture may be read as, such as the sRGB twin. Its address is
  // that of the parameter, which lives until the create call below returns.
  desc.viewFormatCount = view == WGPUTextureFormat_Undefined ? 0 : 1;
  desc.viewFormats = &view;
  return wgpuDeviceCreateTexture(device, &desc);
}

// Writes one level of one layer: `rowBytes` a row of `rows` rows, extent width x height.
void writeLevel(WGPUQueue queue, WGPUTexture texture, uint32_t mip, uint32_t layer,
                const uint8_t* data, size_t size, uint32_t rowBytes, uint32_t rows, uint32_t width,
                uint32_t height) {
  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = texture;
  destination.mipLevel = mip;
  destination.origin = {0, 0, layer};
  WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
  // For a BC7 texture a row means a row of 4 x 4 blocks, so callers pass 16 bytes a block and the
  // number of block rows, while the extent stays in texels.
  layout.bytesPerRow = rowBytes;
  layout.rowsPerImage = rows;
  const WGPUExtent3D extent = {width, height, 1};
  wgpuQueueWriteTexture(queue, &destination, data, size, &layout, &extent);
}

// Rounds up to a multiple of 4, as WebGPU asks for buffer writes, with a minimum so that an empty
// stream still gets a buffer of at least one record: 0 bytes with `least` 24 gives 24.
uint64_t bufferSize(uint64_t bytes, uint64_t least) {
  return std::max((bytes + 3) / 4 * 4, std::max<uint64_t>(least, 4));
}

// Returns its argument so that a handle can be stored and counted in one expression. Null passes
// through, which matters because dataTexture is often null.
WGPUTexture addRef(WGPUTexture texture) {
  if (texture != nullptr) wgpuTextureAddRef(texture);
  return texture;
}

WGPUBuffer addRef(WGPUBuffer buffer) {
  if (buffer != nullptr) wgpuBufferAddRef(buffer);
  return buffer;
}

// Compares the base format, not that of a view, so it also holds for BC7 textures that have an
// sRGB view.
bool isBc7(WGPUTexture texture) {
  return texture != nullptr && wgpuTextureGetFormat(texture) == WGPUTextureFormat_BC7RGBAUnorm;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] upload

std::unique_ptr<GpuModel> ModelRenderer::upload(const Model& model, uint64_t& bytes) {
  // `bytes` is added to, not reset, and a refusal leaves it unchanged, because every return of
  // nullptr comes before the first write.
  if (model.textureLayers > maxLayers_) return nullptr;

  // Texels, decoded from the kept images when the model has none of its own.
  std::vector<uint8_t> decoded;
  const std::vector<uint8_t>* texels = &model.texels;
  // `texels` then points into the local `decoded`, which has to live until the texture levels have
  // been written below.
  if (model.texels.empty() && model.images != nullptr) {
    decoded = model.decodeTextures();
    texels = &decoded;
  }
  uint64_t layerBytes = 0, allBytes = 0;
  // The textures are used only when the texel count matches size x size x 4 x layers exactly. The
  // overflow checks keep a huge size from wrapping round to a small number that happens to match.
  // A model that fails is still uploaded, with one white texel instead.
  const bool usable =
      model.textureLayers != 0 &&
      !__builtin_mul_overflow(uint64_t(model.textureSize) * model.textureSize, 4, &layerBytes) &&
      !__builtin_mul_overflow(layerBytes, model.textureLayers, &allBytes) &&
      texels->size() == allBytes;
  const uint32_t side = usable ? model.textureSize : 1;
  const uint32_t layers = usable ? model.textureLayers : 1;

  // Refuse, before anything is made, what the device cannot hold.
  WGPULimits limits = WGPU_LIMITS_INIT;
  // A failed query, or a limit of 0, counts as no limit, so the size test below then refuses
  // nothing.
  const uint64_t maxBuffer =
      wgpuDeviceGetLimits(device_, &limits) == WGPUStatus_Success && limits.maxBufferSize != 0
          ? limits.maxBufferSize
          : std::numeric_limits<uint64_t>::max();
  const uint64_t vertices = model.vertices.size();
  // The order matters: sizes[0] to sizes[5] are picked by number when the buffers are made below.
  const uint64_t sizes[] = {
      bufferSize(vertices * 12, 4),
      bufferSize(vertices * 32, 4),
      bufferSize(uint64_t(model.indices.size()) * 4, 4),
      bufferSize(uint64_t(model.skinVertices.size()) * sizeof(ModelSkinVertex), 24),
      bufferSize(uint64_t(model.surfaceVertices.size()) * sizeof(ModelSurfaceVertex), 32),
      bufferSize(uint64_t(model.morphDeltas.size()) * sizeof(ModelMorphDelta), 24)};
  static_assert(sizeof(ModelSkinVertex) == 24 && sizeof(ModelSurfaceVertex) == 32 &&
                sizeof(ModelMorphDelta) == 24);
  if (side > maxDimension_ || std::any_of(std::begin(sizes), std::end(sizes),
                                          [&](uint64_t size) { return size > maxBuffer; })) {
    return nullptr;
  }

  auto gpu = std::make_unique<GpuModel>();
  GpuModel& m = *gpu;
  WGPUQueue queue = gpu_.queue;
  // An empty stream is not written; its buffer keeps the zeros WebGPU starts it with. `bytes`
  // therefore counts the data sent, not the padding or minimum sizes allocated.
  auto write = [&](WGPUBuffer buffer, const void* data, uint64_t size) {
    if (size == 0) return;
    wgpuQueueWriteBuffer(queue, buffer, 0, data, size);
    bytes += size;
  };

  // Vertex streams and indices.
  std::vector<uint8_t> positions, attributes;
  encodeStreams(model, usable, positions, attributes);
  m.positions = make::buffer(device_, sizes[0], kStreams);
  m.attributes = make::buffer(device_, sizes[1], kStreams);
  m.indexBuffer = make::buffer(device_, sizes[2], kIndices);
  write(m.positions, positions.data(), positions.size());
  write(m.attributes, attributes.data(), attributes.size());
  write(m.indexBuffer, model.indices.data(), model.indices.size() * 4);

  // Skin, surface and morph records; without usable textures nothing names a layer.
  m.skinBuffer = make::buffer(device_, sizes[3], kStorage);
  write(m.skinBuffer, model.skinVertices.data(), model.skinVertices.size() * 24);
  m.hasSurfaces = !model.surfaceVertices.empty();
  m.materials = model.materials;
  m.surfaceBuffer = make::buffer(device_, sizes[4], kStorage);
  if (usable) {
    write(m.surfaceBuffer, model.surfaceVertices.data(), model.surfaceVertices.size() * 32);
  } else {
    // Layer numbers would now point into a texture with a single white layer, so they are set to
    // -1 on copies of the materials and surface records; the caller's model stays as it was.
    for (ModelMaterial& material : m.materials) {
      material.baseColorLayer = material.normalLayer = material.metallicRoughnessLayer =
          material.emissiveLayer = -1;
    }
    std::vector<ModelSurfaceVertex> surfaces = model.surfaceVertices;
    for (ModelSurfaceVertex& s : surfaces) {
      s.normalLayer = s.metallicRoughnessLayer = s.emissiveLayer = -1.0f;
    }
    write(m.surfaceBuffer, surfaces.data(), surfaces.size() * 32);
  }
  m.morphBuffer = make::buffer(device_, sizes[5], kStorage);
  write(m.morphBuffer, model.morphDeltas.data(), model.morphDeltas.size() * 24);

  for (const ModelSkin& skin : model.skins) m.skins.push_back({skin.joints, skin.inverseBind});

  // Textures: which layers are data maps, and whether a layer is read both ways.
  constexpr WGPUTextureUsage kSampled = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
  // The full chain down to one texel: side 256 gives 9 levels, side 6 gives 3 (6, 3, 1) and side 1
  // gives 1.
  m.mipLevels = uint32_t(std::bit_width(side));
  m.colorTexture =
      makeLayers(device_, WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_RGBA8UnormSrgb, side,
                 layers, m.mipLevels, kSampled);
  std::shared_ptr<GpuModel::Packing> packing;
  if (usable) {
    m.textureSize = side;
    m.textureLayers = layers;
    m.dataLayers.assign(layers, false);
    std::vector<bool> colourLayers(layers, false);
    // Marks the layer a record names. Negative, NaN and too large numbers fail the range test and
    // are ignored, which also keeps the conversion to an index valid.
    auto name = [&](std::vector<bool>& flags, float value) {
      if (value >= 0.0f && value < float(layers)) flags[size_t(value)] = true;
    };
    for (const ModelSurfaceVertex& s : model.surfaceVertices) {
      name(m.dataLayers, s.normalLayer);
      name(m.dataLayers, s.metallicRoughnessLayer);
      name(colourLayers, s.emissiveLayer);
    }
    for (const ModelMaterial& material : model.materials) {
      name(m.dataLayers, float(material.normalLayer));
      name(m.dataLayers, float(material.metallicRoughnessLayer));
      name(colourLayers, float(material.baseColorLayer));
      name(colourLayers, float(material.emissiveLayer));
    }
    for (const ModelVertex& v : model.vertices) name(colourLayers, v.layer);
    // Colour mips average in linear light and data mips average bytes, so one set of levels can't
    // serve a layer used for both. A single such layer is enough to make a second texture with all
    // layers.
    bool both = false;
    for (uint32_t l = 0; l < layers; ++l) both = both || (colourLayers[l] && m.dataLayers[l]);
    if (both) {
      m.dataTexture =
          makeLayers(device_, WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_RGBA8UnormSrgb, side,
                     layers, m.mipLevels, kSampled);
    }
    // BC7 works in blocks of 4 x 4 texels and WebGPU wants the base side of such a texture to be a
    // multiple of 4. The textures start as RGBA8 in any case; packing only replaces them later.
    if (side % 4 == 0 && useBc7_) {
      packing = std::make_shared<GpuModel::Packing>();
      packing->renderer = this;
    }

    // Every level of every layer, made on the CPU.
    for (uint32_t t = 0; t < 2; ++t) {
      WGPUTexture texture = t == 0 ? m.colorTexture : m.dataTexture;
      if (texture == nullptr) continue;
      for (uint32_t l = 0; l < layers; ++l) {
        // Without a second texture, colorTexture also serves the data layers, so these are
        // filtered as bytes. With one, everything in colorTexture is filtered as colour and
        // everything in dataTexture as data. writeLayer uses the same rule for its mip jobs, and
        // the two must stay in step.
        const bool colour = t == 0 && (m.dataTexture != nullptr || !m.dataLayers[l]);
        std::vector<uint8_t> level(texels->begin() + ptrdiff_t(l * layerBytes),
                                   texels->begin() + ptrdiff_t((l + 1) * layerBytes));
        uint32_t size = side;
        for (uint32_t i = 0; i < m.mipLevels; ++i) {
          writeLevel(queue, texture, i, l, level.data(), level.size(), 4 * size, size, size, size);
          bytes += level.size();
          // The job takes its own copy, because `level` is overwritten by the next smaller level
          // just below. Jobs are listed by texture, then layer, then level.
          if (packing) packing->jobs.push_back({t, l, i, size, level, {}});
          if (i + 1 < m.mipLevels) {
            // Each level is made from the one before it, not from level 0, so the order of this
            // loop can't change.
            level = halveLevel(level.data(), size, colour);
            size = std::max(1u, size / 2);
          }
        }
      }
    }
  } else {
    const uint8_t white[4] = {255, 255, 255, 255};
    writeLevel(queue, m.colorTexture, 0, 0, white, 4, 4, 1, 1, 1);
    bytes += 4;
  }

  // A raw pointer to the model, which stays good when the returned unique_ptr is moved, as the
  // object itself stays in place. swapTextures reaches all users of a texture set through this
  // list.
  m.paint->users.push_back(&m);
  if (packing) {
    m.paint->packing = packing;
    // The queue keeps only a weak reference, so waiting to be packed does not keep a texture set
    // alive.
    packQueue_.push_back(m.paint);
  }
  // Called after the buffers and textures have been made, and again by swapTextures whenever the
  // texture handles change.
  bindModel(m);

  // Nodes: matrices, boxes, skins and default morph weights.
  for (const ModelNode& node : model.nodes) {
    m.nodeMatrices.push_back(node.world);
    // A mesh number that is negative or past the end counts as no mesh; the node then gets the
    // empty box.
    const ModelMesh* mesh = node.mesh >= 0 && size_t(node.mesh) < model.meshes.size()
                                ? &model.meshes[size_t(node.mesh)]
                                : nullptr;
    m.nodeBounds.push_back(mesh != nullptr ? GpuModel::Box{mesh->min[0], mesh->min[1], mesh->min[2],
                                                           mesh->max[0], mesh->max[1], mesh->max[2]}
                                           : kEmptyBox);
    m.nodeSkins.push_back(node.skin);
    // With the closing entry added after the loop, the weights of node n are those from
    // weightOffsets[n] up to weightOffsets[n + 1]. Nodes with 2, 0 and 3 weights give offsets 0,
    // 2, 2, 5.
    m.weightOffsets.push_back(uint32_t(m.weights.size()));
    // Weights on the node replace those of its mesh as a whole; they are not merged.
    const std::vector<float>& weights =
        !node.weights.empty() || mesh == nullptr ? node.weights : mesh->weights;
    m.weights.insert(m.weights.end(), weights.begin(), weights.end());
  }
  m.weightOffsets.push_back(uint32_t(m.weights.size()));

  m.lightLengths = lightExtra(model, "tarn_length");
  m.lightRadii = lightExtra(model, "tarn_radius");
  m.lightRims = lightExtra(model, "tarn_rim");
  m.lightBaked = lightExtra(model, "tarn_baked");

  // Primitives: the box and range of the vertices their indices name, their morph boxes.
  struct Reach {
    GpuModel::Box box = kEmptyBox;
    uint32_t usedFirst = 0, usedCount = 0, firstMorphBounds = 0;
  };
  std::vector<Reach> reach(model.primitives.size());
  for (size_t p = 0; p < model.primitives.size(); ++p) {
    const ModelPrimitive& primitive = model.primitives[p];
    Reach& r = reach[p];
    // `low` starts above `high`, so the range stays empty unless a valid index is found. Indices
    // 7, 5 and 9 give usedFirst 5 and usedCount 5, which includes the unused vertices 6 and 8.
    uint32_t low = std::numeric_limits<uint32_t>::max(), high = 0;
    // Added in 64 bits so that a large firstIndex can't wrap round, then cut to the indices that
    // exist.
    const uint64_t end = std::min<uint64_t>(uint64_t(primitive.firstIndex) + primitive.indexCount,
                                            model.indices.size());
    for (uint64_t i = primitive.firstIndex; i < end; ++i) {
      const uint32_t index = model.indices[i];
      // An index past the vertices is left out of the box and the range, but it stays in the index
      // buffer uploaded above.
      if (index >= model.vertices.size()) continue;
      low = std::min(low, index);
      high = std::max(high, index);
      const std::array<float, 3>& position = model.vertices[index].position;
      for (int k = 0; k < 3; ++k) {
        r.box[k] = std::min(r.box[k], position[k]);
        r.box[3 + k] = std::max(r.box[3 + k], position[k]);
      }
    }
    if (low <= high) {
      r.usedFirst = low;
      r.usedCount = high - low + 1;
    }
    r.firstMorphBounds = uint32_t(m.morphBounds.size());
    for (uint32_t t = 0; t < primitive.targetCount; ++t) {
      // Starts at zero, not empty, because a vertex that a target does not move has an offset of
      // 0. The box holds offsets, not positions, and stays zero for a target without deltas.
      GpuModel::Box box = {0, 0, 0, 0, 0, 0};
      // Deltas are stored target after target, vertexCount of them each: with firstDelta 100 and
      // 50 vertices, target 2 starts at 200.
      const uint64_t first = uint64_t(primitive.firstDelta) + uint64_t(t) * primitive.vertexCount;
      const uint64_t last =
          std::min<uint64_t>(first + primitive.vertexCount, model.morphDeltas.size());
      for (uint64_t d = first; d < last; ++d) {
        for (int k = 0; k < 3; ++k) {
          box[k] = std::min(box[k], model.morphDeltas[d].position[k]);
          box[3 + k] = std::max(box[3 + k], model.morphDeltas[d].position[k]);
        }
      }
      m.morphBounds.push_back(box);
    }
  }

  // Parts: opaque and masked ones first, then blended ones, each in node then primitive order.
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t n = 0; n < model.nodes.size(); ++n) {
      const ModelNode& node = model.nodes[n];
      if (node.mesh < 0 || size_t(node.mesh) >= model.meshes.size()) continue;
      const ModelMesh& mesh = model.meshes[size_t(node.mesh)];
      const uint64_t end = std::min<uint64_t>(uint64_t(mesh.firstPrimitive) + mesh.primitiveCount,
                                              model.primitives.size());
      for (uint64_t p = mesh.firstPrimitive; p < end; ++p) {
        const ModelPrimitive& primitive = model.primitives[p];
        // alphaMode 2 is blended and belongs to the second pass, everything else to the first.
        // Primitives without indices give no part.
        if (primitive.indexCount == 0 || (primitive.alphaMode == 2) != (pass == 1)) continue;
        GpuModel::Part part;
        part.node = n;
        part.firstIndex = primitive.firstIndex;
        part.indexCount = primitive.indexCount;
        // A negative cutoff marks a part that is not masked; writeLayer relies on that to tell
        // whether the model is opaque.
        part.cutoff = primitive.alphaMode == 1 ? primitive.alphaCutoff : -1.0f;
        part.blended = primitive.alphaMode == 2 ? 1 : 0;
        part.doubleSided = primitive.doubleSided ? 1 : 0;
        part.skin = primitive.skinned ? node.skin : -1;
        part.min = {reach[p].box[0], reach[p].box[1], reach[p].box[2]};
        part.max = {reach[p].box[3], reach[p].box[4], reach[p].box[5]};
        part.firstVertex = primitive.firstVertex;
        part.vertexCount = primitive.vertexCount;
        part.firstDelta = primitive.firstDelta;
        part.targetCount = primitive.targetCount;
        part.firstMorphBounds = reach[p].firstMorphBounds;
        part.usedFirst = reach[p].usedFirst;
        part.usedCount = reach[p].usedCount;
        part.material = primitive.material;
        m.parts.push_back(part);
      }
    }
  }
  return gpu;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] adopt and share

void ModelRenderer::adopt(GpuModel& model) {
  // The bindings are made anew here before the model is used with this renderer.
  bindModel(model);
  GpuModel::Paint& paint = *model.paint;
  if (paint.packing != nullptr && useBc7_) {
    // Changing the owner is enough to take the work over: pack in the renderer that held it before
    // drops its queue entry once it sees another owner. Levels already encoded are kept, and
    // packing goes on where it stopped.
    paint.packing->renderer = this;
    packQueue_.push_back(model.paint);
  }
  model.frameStamp = 0;
  // writeLayer takes these stamps from the frameCounter_ of the renderer it runs in, so numbers
  // from another renderer mean nothing here; 0 stands for no stamp.
  std::fill(paint.written.begin(), paint.written.end(), 0);
}

// Copies the CPU side and adds a reference to each GPU object, so either model may be released
// first. Both use the same paint, which is why a texture change made through one of them reaches
// the other.
std::unique_ptr<GpuModel> ModelRenderer::share(const GpuModel& model) {
  auto copy = std::make_unique<GpuModel>();
  GpuModel& c = *copy;
  c.nodeMatrices = model.nodeMatrices;
  c.parts = model.parts;
  c.materials = model.materials;
  c.morphBounds = model.morphBounds;
  c.skins = model.skins;
  c.nodeBounds = model.nodeBounds;
  c.nodeSkins = model.nodeSkins;
  c.weights = model.weights;
  c.weightOffsets = model.weightOffsets;
  c.lightLengths = model.lightLengths;
  c.lightRadii = model.lightRadii;
  c.lightRims = model.lightRims;
  c.lightBaked = model.lightBaked;
  c.textureSize = model.textureSize;
  c.textureLayers = model.textureLayers;
  c.mipLevels = model.mipLevels;
  c.dataLayers = model.dataLayers;
  c.paint = model.paint;
  c.hasSurfaces = model.hasSurfaces;
  c.positions = addRef(model.positions);
  c.attributes = addRef(model.attributes);
  c.indexBuffer = addRef(model.indexBuffer);
  c.skinBuffer = addRef(model.skinBuffer);
  c.surfaceBuffer = addRef(model.surfaceBuffer);
  c.morphBuffer = addRef(model.morphBuffer);
  c.colorTexture = addRef(model.colorTexture);
  c.dataTexture = addRef(model.dataTexture);
  // Made at the first share and passed on from then on, so copies of copies carry the same token,
  // while a model that was never shared has none.
  if (model.sharing == nullptr) model.sharing = std::make_shared<uint8_t>(0);
  c.sharing = model.sharing;
  c.paint->users.push_back(&c);
  bindModel(c);
  return copy;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] texture path

void ModelRenderer::swapTextures(GpuModel::Paint& paint, WGPUTexture colour, WGPUTexture data) {
  // Takes over the caller's reference to each new texture: every user adds one of its own, and the
  // caller's is dropped at the end. With three users, three references remain. `data` is null for
  // models with a single texture, and their dataTexture then stays null.
  for (GpuModel* user : paint.users) {
    release(user->colorTexture);
    user->colorTexture = addRef(colour);
    release(user->dataTexture);
    user->dataTexture = addRef(data);
    bindModel(*user);
  }
  release(colour);
  release(data);
}

// Writes level 0 at once and leaves the smaller levels to makeMips, so until that has run they
// still show the former picture. Returns false, with nothing changed, for a layer or size that
// doesn't fit or when BC7 textures can't be unpacked yet.
bool ModelRenderer::writeLayer(GpuModel& model, uint32_t layer, std::span<const uint8_t> texels,
                               bool live) {
  const uint64_t side = model.textureSize;
  if (layer >= model.textureLayers || texels.size() != side * side * 4) return false;
  GpuModel::Paint& paint = *model.paint;
  if (paint.packing == nullptr && isBc7(model.colorTexture) && gpu_.pipelines.unpack == nullptr) {
    return false;  // nothing can turn the BC7 textures back yet
  }

  // Opaque here means that alpha is free for another use: the write is live and no part is masked
  // or blended.
  bool opaque = live;
  for (const GpuModel::Part& part : model.parts) {
    opaque = opaque && part.cutoff < 0.0f && part.blended == 0;
  }
  if (paint.packing != nullptr) {
    // The waiting jobs hold copies of the texels from before this write, and finishing them would
    // bring the old picture back. pack drops the queue entry when it finds no packing.
    paint.packing.reset();  // the textures are still RGBA8
  } else if (isBc7(model.colorTexture)) {
    // BC7 levels can't take plain RGBA8 texels. Unpacking replaces the handles in all users, this
    // model included, so colorTexture and dataTexture must be read again after this point.
    unpack(model);
  }

  if (paint.written.size() < model.textureLayers) paint.written.resize(model.textureLayers, 0);
  std::span<const uint8_t> upload = texels;
  if (opaque) {
    // One more than the counter, so that a write in frame 0 is still told apart from 0, which
    // means that alpha holds no change marks.
    paint.written[layer] = frameCounter_ + 1;
    if (paint.previous.size() < model.textureLayers) paint.previous.resize(model.textureLayers);
    std::vector<uint8_t>& previous = paint.previous[layer];
    const bool known = previous.size() == texels.size();
    paintScratch_.resize(texels.size());
    // Alpha becomes a change mark: 255 where red, green and blue equal those of the last write, 0
    // where they differ or no last write is known. (10, 20, 30) followed by (10, 20, 31) gives 0.
    // The incoming alpha is not looked at.
    for (size_t i = 0; i < texels.size(); i += 4) {
      std::memcpy(&paintScratch_[i], &texels[i], 3);
      const bool same = known && std::memcmp(&previous[i], &texels[i], 3) == 0;
      paintScratch_[i + 3] = same ? 255 : 0;
    }
    // Keeps the texels as they came in, not the marked copy, and only after the comparison that
    // needs the old ones.
    previous.assign(texels.begin(), texels.end());
    upload = paintScratch_;
  } else {
    paint.written[layer] = 0;
    // Keeps an existing history up to date, so that the next live write compares with what the
    // texture really shows. Where there is none, that write marks all its texels as changed.
    if (layer < paint.previous.size()) paint.previous[layer].assign(texels.begin(), texels.end());
  }

  const uint32_t size = model.textureSize;
  const bool dataLayer = layer < model.dataLayers.size() && model.dataLayers[layer];
  for (WGPUTexture texture : {model.colorTexture, model.dataTexture}) {
    if (texture == nullptr) continue;
    writeLevel(gpu_.queue, texture, 0, layer, upload.data(), upload.size(), 4 * size, size, size,
               size);
    if (model.mipLevels < 2) continue;
    MipJob job;
    // The job holds its own reference, since the model may be released or its textures replaced
    // before makeMips runs, which releases it.
    job.texture = addRef(texture);
    job.layer = layer;
    job.size = size;
    job.levels = model.mipLevels;
    job.color = texture == model.colorTexture && (model.dataTexture != nullptr || !dataLayer);
    // Set only when alpha still holds real alpha; change marks must not be treated as coverage.
    job.coverage = job.color && !opaque;
    job.paint = model.paint;
    mipJobs_.push_back(std::move(job));
  }
  return true;
}

// Turns the BC7 textures of all users back into RGBA8 on the GPU. It does nothing without the
// pipeline or for textures that are not BC7, so writeLayer checks for the pipeline before it
// relies on this.
void ModelRenderer::unpack(GpuModel& model) {
  if (gpu_.pipelines.unpack == nullptr || !isBc7(model.colorTexture)) return;
  const uint32_t size = model.textureSize, layers = model.textureLayers, mips = model.mipLevels;
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device_, nullptr);
  WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
  wgpuComputePassEncoderSetPipeline(pass, gpu_.pipelines.unpack);
  std::array<WGPUTexture, 2> temporary{}, replacement{};
  const std::array<WGPUTexture, 2> packed = {model.colorTexture, model.dataTexture};
  for (size_t t = 0; t < 2; ++t) {
    if (packed[t] == nullptr) continue;
    // Two textures are needed because the shader writes through storage bindings while the final
    // texture is sampled with an sRGB view. The temporary one has storage use and no sRGB view,
    // the replacement the reverse, and a copy joins them.
    temporary[t] =
        makeLayers(device_, WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_Undefined, size, layers,
                   mips, WGPUTextureUsage_CopySrc | WGPUTextureUsage_StorageBinding);
    replacement[t] =
        makeLayers(device_, WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_RGBA8UnormSrgb, size,
                   layers, mips, WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding);
    for (uint32_t i = 0; i < mips; ++i) {
      WGPUTextureView from = make::view(packed[t], WGPUTextureViewDimension_2DArray, i, 1, 0,
                                        layers, WGPUTextureFormat_BC7RGBAUnorm);
      WGPUTextureView to =
          make::view(temporary[t], WGPUTextureViewDimension_2DArray, i, 1, 0, layers);
      WGPUBindGroup group =
          make::group(device_, gpu_.unpackLayout, {make::bind(0, from), make::bind(1, to)});
      wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
      // One workgroup for each 8 texels a side, rounded up: a level of side 32 takes 4 x 4 groups
      // and one of side 4 takes a single group. The third dimension runs over the layers.
      const uint32_t groups = (std::max(1u, size >> i) + 7) / 8;
      wgpuComputePassEncoderDispatchWorkgroups(pass, groups, groups, layers);
      release(group);
      release(to);
      release(from);
    }
  }
  // Copies can't be recorded inside a compute pass, so it ends first. Within the encoder the
  // copies then see the finished texels.
  wgpuComputePassEncoderEnd(pass);
  release(pass);
  for (size_t t = 0; t < 2; ++t) {
    if (temporary[t] == nullptr) continue;
    for (uint32_t i = 0; i < mips; ++i) {
      WGPUTexelCopyTextureInfo from = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
      from.texture = temporary[t];
      from.mipLevel = i;
      WGPUTexelCopyTextureInfo to = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
      to.texture = replacement[t];
      to.mipLevel = i;
      const uint32_t s = std::max(1u, size >> i);
      const WGPUExtent3D extent = {s, s, layers};
      wgpuCommandEncoderCopyTextureToTexture(encoder, &from, &to, &extent);
    }
  }
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(gpu_.queue, 1, &commands);
  release(commands);
  release(encoder);
  // Must follow the submit, as a command buffer that uses a destroyed texture is rejected; work
  // already submitted still completes.
  for (WGPUTexture& texture : temporary) destroy(texture);
  swapTextures(*model.paint, replacement[0], replacement[1]);
}

// Records all waiting jobs into one command buffer. Nothing is lost while a pipeline is missing:
// the jobs stay queued and the next call tries again.
void ModelRenderer::makeMips() {
  if (mipJobs_.empty()) return;
  for (WGPUComputePipeline pipeline : gpu_.pipelines.mips) {
    if (pipeline == nullptr) return;  // the jobs wait for the pipelines
  }
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device_, nullptr);
  std::vector<WGPUBindGroup> groups;
  std::vector<WGPUTextureView> views;
  for (const MipJob& job : mipJobs_) {
    // No model uses this texture set any more, so the work is skipped; the job's reference to the
    // texture is still released at the end.
    if (job.paint.expired()) continue;
    // One scratch texture for each side, kept between calls and shared by jobs of that size. That
    // works because each job's copies are recorded before the next job's pass overwrites the
    // scratch levels.
    WGPUTexture& scratch = mipScratch_[job.size];
    const uint32_t levels = uint32_t(std::bit_width(job.size));
    if (scratch == nullptr) {
      scratch = makeLayers(device_, WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_Undefined,
                           job.size, 1, levels,
                           WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding |
                               WGPUTextureUsage_StorageBinding);
    }
    const uint32_t n = std::min(levels, job.levels);
    WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
    // Pipeline 0 filters data, 1 colour, and 2 colour with coverage.
    wgpuComputePassEncoderSetPipeline(pass,
                                      gpu_.pipelines.mips[job.color ? (job.coverage ? 2 : 1) : 0]);
    // Step i reads level i and writes level i + 1 of the scratch texture; only the first step
    // reads the model's texture, which has no storage use and can't be written here. Level 0 of
    // the scratch texture is never filled.
    for (uint32_t i = 0; i + 1 < n; ++i) {
      WGPUTextureView from =
          i == 0 ? make::view(job.texture, WGPUTextureViewDimension_2DArray, 0, 1, job.layer, 1,
                              WGPUTextureFormat_RGBA8Unorm)
                 : make::view(scratch, WGPUTextureViewDimension_2DArray, i, 1, 0, 1);
      WGPUTextureView to = make::view(scratch, WGPUTextureViewDimension_2DArray, i + 1, 1, 0, 1);
      WGPUBindGroup group =
          make::group(device_, gpu_.mipsLayout, {make::bind(0, from), make::bind(1, to)});
      wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
      const uint32_t s = std::max(1u, job.size >> (i + 1));
      wgpuComputePassEncoderDispatchWorkgroups(pass, (s + 7) / 8, (s + 7) / 8, 1);
      views.push_back(from);
      views.push_back(to);
      groups.push_back(group);
    }
    wgpuComputePassEncoderEnd(pass);
    release(pass);
    // Starts at 1, because level 0 of the layer was written by writeLayer and is the source.
    for (uint32_t i = 1; i < n; ++i) {
      WGPUTexelCopyTextureInfo from = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
      from.texture = scratch;
      from.mipLevel = i;
      WGPUTexelCopyTextureInfo to = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
      to.texture = job.texture;
      to.mipLevel = i;
      to.origin = {0, 0, job.layer};
      const uint32_t s = std::max(1u, job.size >> i);
      const WGPUExtent3D extent = {s, s, 1};
      wgpuCommandEncoderCopyTextureToTexture(encoder, &from, &to, &extent);
    }
  }
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(gpu_.queue, 1, &commands);
  release(commands);
  release(encoder);
  // The views and groups are kept in lists until the submit and released together here.
  for (WGPUBindGroup& group : groups) release(group);
  for (WGPUTextureView& view : views) release(view);
  for (MipJob& job : mipJobs_) release(job.texture);
  mipJobs_.clear();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] BC7 packing

void ModelRenderer::encodeRow(GpuModel::Packing& packing) {
  // Encodes one row of blocks of the current level and moves on. The caller makes sure that
  // packing.next is still inside the list.
  PackingLevel& job = packing.jobs[packing.next];
  const uint32_t top = 4 * packing.row;
  // The last strip may be short: a level of side 6 has 4 rows and then 2, and a level of side 1
  // has a single row.
  const uint32_t rows = std::min(4u, job.size - top);
  const std::span<const uint8_t> strip(job.rgba.data() + size_t(top) * job.size * 4,
                                       size_t(rows) * job.size * 4);
  const std::vector<uint8_t> blocks = encodeBc7(strip, job.size, rows);
  // BC7 takes 16 bytes for a block of 4 x 4 texels, so this one reservation holds the whole level.
  if (job.encoded.empty()) job.encoded.reserve(size_t(job.blocks()) * job.blocks() * 16);
  job.encoded.insert(job.encoded.end(), blocks.begin(), blocks.end());
  if (++packing.row == job.blocks()) {
    // The level is complete: its texels are no longer needed, and the next job starts at its first
    // row.
    packing.row = 0;
    job.rgba = {};
    packing.next += 1;
  }
}

void ModelRenderer::finishPacking(GpuModel::Paint& paint) {
  // Moved out before the swap, so that afterwards the paint counts as packed and a later
  // writeLayer unpacks it instead of cancelling jobs.
  std::shared_ptr<GpuModel::Packing> packing = std::move(paint.packing);
  if (paint.users.empty()) return;
  // All users of a paint have the same textures, so any of them gives the side, the layers and the
  // levels.
  const GpuModel& first = *paint.users.front();
  std::array<WGPUTexture, 2> replacement{};
  for (size_t t = 0; t < 2; ++t) {
    if ((t == 0 ? first.colorTexture : first.dataTexture) == nullptr) continue;
    replacement[t] =
        makeLayers(device_, WGPUTextureFormat_BC7RGBAUnorm, WGPUTextureFormat_BC7RGBAUnormSrgb,
                   first.textureSize, first.textureLayers, first.mipLevels,
                   WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding);
  }
  for (const PackingLevel& job : packing->jobs) {
    WGPUTexture texture = replacement[job.texture & 1];
    if (texture == nullptr) continue;
    const uint32_t blocks = job.blocks();
    // The extent is given in whole blocks, as WebGPU requires for compressed formats: a level of
    // side 2 is written as 4 x 4 texels. The same rule covers sides that are not a multiple of 4.
    writeLevel(gpu_.queue, texture, job.level, job.layer, job.encoded.data(), job.encoded.size(),
               16 * blocks, blocks, 4 * blocks, 4 * blocks);
  }
  packing.reset();
  // Until here the models were drawn with their RGBA8 textures; they change over only once all the
  // levels are written.
  swapTextures(paint, replacement[0], replacement[1]);
}

// Encodes up to `budget` blocks, a row at a time, and returns true while work is left. With a
// budget of 100 and a level 64 blocks wide, the first row leaves 36, the second doesn't fit, and
// the call returns true.
bool ModelRenderer::pack(uint32_t budget) {
  bool worked = false;
  while (!packQueue_.empty()) {
    // The lock keeps the paint alive for this round even if its last model goes away.
    const std::shared_ptr<GpuModel::Paint> paint = packQueue_.front().lock();
    // Drops entries whose models are gone, whose packing was cancelled by a write, or which
    // another renderer has adopted.
    if (paint == nullptr || paint->packing == nullptr || paint->packing->renderer != this) {
      packQueue_.erase(packQueue_.begin());
      continue;
    }
    GpuModel::Packing& packing = *paint->packing;
    auto cost = [&] { return packing.jobs[packing.next].blocks(); };
    if (packing.next < packing.jobs.size()) {
      if (budget == 0) return true;
      // The first row of a call goes even when it alone is over the budget.
      if (cost() > budget && worked) return true;
      // Taking the smaller of the two keeps the unsigned budget from wrapping when the first row
      // costs more than there is.
      budget -= std::min(cost(), budget);
      encodeRow(packing);
      while (packing.next < packing.jobs.size()) {
        if (budget == 0 || cost() > budget) return true;
        budget -= cost();
        encodeRow(packing);
      }
      // From here on a further texture set no longer gets the first-row exception and waits for
      // the next call if its row doesn't fit.
      worked = true;
    }
    // Reached in the same call as the last row, even with no budget left. `packing` refers to an
    // object that this call releases, so it must not be used afterwards.
    finishPacking(*paint);
    packQueue_.erase(packQueue_.begin());
  }
  return false;
}

// Gives up the waiting mips and the scratch textures, which belong to this device. Only the queue
// of packings is emptied: the packing itself stays with its paint, where adopt can pick it up
// again.
void ModelRenderer::releaseTextureWork() {
  for (MipJob& job : mipJobs_) release(job.texture);
  mipJobs_.clear();
  for (auto& [side, texture] : mipScratch_) destroy(texture);
  mipScratch_.clear();
  packQueue_.clear();
}

}  // namespace tarn
