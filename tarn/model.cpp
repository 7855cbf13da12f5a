/*
 * Carries out the operations on a model already in memory: moves, name lookup, key widths, bounds
 * and texture decoding. Bounds come from the mesh boxes and the stored world matrices, without
 * reading a vertex. Decoding walks the compressed images and returns new texels, leaving the model
 * itself unchanged.
 */
#include "tarn/model.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "tarn/webp.h"

namespace tarn {

// The GPU reads these records as they are.
static_assert(sizeof(ModelVertex) == 72 && std::is_trivially_copyable_v<ModelVertex>);
static_assert(sizeof(ModelSkinVertex) == 24 && std::is_trivially_copyable_v<ModelSkinVertex>);
static_assert(sizeof(ModelSurfaceVertex) == 32 && std::is_trivially_copyable_v<ModelSurfaceVertex>);
static_assert(sizeof(ModelMorphDelta) == 24 && std::is_trivially_copyable_v<ModelMorphDelta>);
static_assert(sizeof(ModelLight) == 36 && std::is_trivially_copyable_v<ModelLight>);
static_assert(sizeof(Matrix4) == 64);

// In double precision: the squares of large finite components would overflow a float (and give a
// zero quaternion), those of tiny ones underflow (and give the identity).
Quaternion Quaternion::normalized() const {
  const double s = double{x} * x + double{y} * y + double{z} * z + double{w} * w;
  // Negated so that a NaN sum also gives the identity; `s <= 0.0` would let it through.
  if (!(s > 0.0)) return {};
  const double length = std::sqrt(s);
  return {static_cast<float>(x / length), static_cast<float>(y / length),
          static_cast<float>(z / length), static_cast<float>(w / length)};
}

// A defaulted move would copy the two texture counts and leave `other` claiming layers whose
// texels have gone. The members are listed by hand, so a new one must be added here and in the
// move assignment or it is silently lost.
Model::Model(Model&& other) noexcept
    : vertices(std::move(other.vertices)),
      indices(std::move(other.indices)),
      primitives(std::move(other.primitives)),
      meshes(std::move(other.meshes)),
      nodes(std::move(other.nodes)),
      lights(std::move(other.lights)),
      skinVertices(std::move(other.skinVertices)),
      surfaceVertices(std::move(other.surfaceVertices)),
      morphDeltas(std::move(other.morphDeltas)),
      materials(std::move(other.materials)),
      skins(std::move(other.skins)),
      animations(std::move(other.animations)),
      textureSize(other.textureSize),
      textureLayers(other.textureLayers),
      texels(std::move(other.texels)),
      images(std::move(other.images)) {
  other.textureSize = 0;
  other.textureLayers = 0;
}

Model& Model::operator=(Model&& other) noexcept {
  // Without this test a self-move would end by zeroing the model's own texture counts.
  if (this == &other) return *this;
  vertices = std::move(other.vertices);
  indices = std::move(other.indices);
  primitives = std::move(other.primitives);
  meshes = std::move(other.meshes);
  nodes = std::move(other.nodes);
  lights = std::move(other.lights);
  skinVertices = std::move(other.skinVertices);
  surfaceVertices = std::move(other.surfaceVertices);
  morphDeltas = std::move(other.morphDeltas);
  materials = std::move(other.materials);
  skins = std::move(other.skins);
  animations = std::move(other.animations);
  textureSize = other.textureSize;
  textureLayers = other.textureLayers;
  texels = std::move(other.texels);
  images = std::move(other.images);
  other.textureSize = 0;
  other.textureLayers = 0;
  return *this;
}

uint64_t Model::channelWidth(const ModelChannel& channel) const {
  uint64_t width = 0;
  switch (static_cast<ChannelPath>(channel.path)) {
    case ChannelPath::Translation:
    case ChannelPath::Scale:
      width = 3;
      break;
    case ChannelPath::Rotation:
      width = 4;
      break;
    case ChannelPath::Weights: {
      // Only a negative mesh is tested here; any other mesh index must already be in range, like
      // the node's.
      int32_t mesh = nodes[static_cast<size_t>(channel.node)].mesh;
      width = mesh < 0 ? 0 : meshes[static_cast<size_t>(mesh)].weights.size();
      break;
    }
  }
  // A cubic rotation key takes 4 * 3 = 12 floats; a path outside the four cases keeps width 0.
  return channel.interpolation == kCubicSpline ? width * 3 : width;
}

namespace {

// Scans from the front, so the first of several equal names wins and the cost grows with the list.
template <typename Item>
uint32_t findName(const std::vector<Item>& items, std::string_view name) {
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].name == name) return static_cast<uint32_t>(i);
  return kNoIndex;
}

}  // namespace

uint32_t Model::find(std::string_view name) const { return findName(nodes, name); }
uint32_t Model::findMaterial(std::string_view name) const { return findName(materials, name); }
uint32_t Model::findAnimation(std::string_view name) const { return findName(animations, name); }

std::array<Vec3, 2> Model::bounds() const {
  constexpr float inf = std::numeric_limits<float>::infinity();
  float low[3] = {inf, inf, inf};
  float high[3] = {-inf, -inf, -inf};
  for (const ModelNode& node : nodes) {
    if (node.mesh < 0 || static_cast<size_t>(node.mesh) >= meshes.size()) continue;
    const ModelMesh& mesh = meshes[static_cast<size_t>(node.mesh)];
    // An empty box must go before the centre is formed: with the default infinities, min + max
    // would be NaN.
    bool empty = false;
    for (int a = 0; a < 3; ++a) empty |= mesh.min[a] > mesh.max[a];
    if (empty) continue;
    float m[3], h[3];
    for (int a = 0; a < 3; ++a) {
      m[a] = (mesh.min[a] + mesh.max[a]) * 0.5f;
      h[a] = (mesh.max[a] - mesh.min[a]) * 0.5f;
    }
    const Matrix4& w = node.world;
    float centre[3], extent[3];
    for (int r = 0; r < 3; ++r) {
      centre[r] = w[r] * m[0] + w[4 + r] * m[1] + w[8 + r] * m[2] + w[12 + r];
      // Absolute values give the half size of the axis-aligned box around the turned box, without
      // visiting its eight corners. A quarter turn about z takes half sizes (2, 1, 0) to (1, 2,
      // 0).
      extent[r] = std::fabs(w[r]) * h[0] + std::fabs(w[4 + r]) * h[1] + std::fabs(w[8 + r]) * h[2];
    }
    bool skip = false;
    for (int a = 0; a < 3; ++a) skip |= centre[a] - extent[a] > centre[a] + extent[a];
    if (skip) continue;
    for (int a = 0; a < 3; ++a) {
      float lo = centre[a] - extent[a], hi = centre[a] + extent[a];
      if (lo < low[a]) low[a] = lo;
      if (hi > high[a]) high[a] = hi;
    }
  }
  return {Vec3{low[0], low[1], low[2]}, Vec3{high[0], high[1], high[2]}};
}

std::vector<uint8_t> Model::decodeTextures() const {
  if (!images) return {};
  // A parsed model has at most 256 layers of 4096 x 4096; a model made by hand may claim more.
  if (textureSize > 65535 || textureLayers > 65536) return {};
  // Formed in 64 bits, since a side of 65535 already needs about 17 GB. The limits above keep the
  // product with the layer count near 2^50 at most, so it cannot wrap before the test against
  // 2^40.
  const uint64_t layerBytes = uint64_t{textureSize} * textureSize * 4;
  const uint64_t total = layerBytes * textureLayers;
  if (total > (uint64_t{1} << 40)) return {};
  std::vector<uint8_t> texels(static_cast<size_t>(total), 0);
  const std::vector<uint8_t>& body = *images;
  uint64_t r = 0;
  for (uint32_t layer = 0; layer < textureLayers; ++layer) {
    // Rounding up to a multiple of 4 can carry `r` past the end when the last image has no
    // padding, so that is tested first; the subtraction would otherwise wrap to a huge value.
    if (r > body.size() || body.size() - r < 4) return {};
    uint32_t length;
    std::memcpy(&length, body.data() + r, 4);
    // The test above proved that four bytes remain, so this subtraction cannot wrap either.
    if (length > body.size() - r - 4) return {};
    std::span<const uint8_t> image(body.data() + r + 4, length);
    std::span<uint8_t> out(texels.data() + layer * layerBytes, static_cast<size_t>(layerBytes));
    if (!decodeWebp(image, textureSize, textureSize, out)) return {};
    // Each record is a 4-byte length, the image, then padding to a multiple of 4. From r = 0 a
    // 5-byte image ends at 9, and (0 + 4 + 5 + 3) / 4 * 4 puts the next record at 12.
    r = (r + 4 + length + 3) / 4 * 4;
  }
  return texels;
}

}  // namespace tarn
