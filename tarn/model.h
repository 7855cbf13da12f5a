#pragma once
// A 3D model held in plain memory, and its reader.
//
//   std::string error;
//   std::optional<tarn::Model> model = tarn::parseModel(bytes, &error, false);
//   if (!model) tarn::logFormat(tarn::LogLevel::Error, "model: %s", error.c_str());
//   uint32_t lips = model->findMaterial("Mouth Lips");              // 0xFFFFFFFF when absent
//   std::array<tarn::Vec3, 2> box = model->bounds();                  // minimum, maximum
//
// `parseModel` reads TARNMDL2 files (a table of tagged sections; VERT, SKIN, SURF and INDX may be
// stored filtered, see tarn/model_streams.h) and the older TARNMDL1 files (a header of counts and
// a fixed order of sections). It trusts nothing in the file: every count, offset, index and float
// is tested before use, sums of file values are formed in 64 bits, and a work budget of four
// elements per file byte (plus 64 Ki) bounds what overlapping ranges can make it allocate. A
// parsed model holds these invariants, on which the renderer relies without testing again:
// - every index one record holds into another vector is in range, except the joint slots of
//   skin vertices whose weight is 0 (users of `skinVertices` must not index with those);
// - `skinVertices` and `surfaceVertices` are empty or one per vertex;
// - a primitive's index, vertex and morph ranges lie inside their vectors, its indices inside its
//   vertex range, and its target count is its mesh's;
// - a mesh's primitive range lies inside `primitives`; a node's parent precedes it;
// - a node with a skin and a mesh uses no weighted joint slot beyond the skin's joint count;
// - every float read from the file is finite; node and rotation-key quaternions are unit length;
//   skin weights of skinned primitives are non-negative and sum to 1.
//
// All functions are [thread-safe] on distinct or constant objects; nothing throws but allocation.

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

struct Vec3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

// (x, y, z) is the rotation part, w the scalar part.
struct Quaternion {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 1.0f;

  // Each component divided by the length (computed in double precision), or the identity when
  // the length is 0.
  Quaternion normalized() const;
};

// A 4 x 4 matrix: four columns of four floats, the translation in the fourth column.
using Matrix4 = std::array<float, 16>;

inline constexpr uint32_t kNoIndex = 0xFFFFFFFFu;  // what the `find` functions give for "none"

// 72 bytes: uploaded to the GPU as it is.
struct ModelVertex {
  std::array<float, 3> position{0.0f, 0.0f, 0.0f};     // model space
  std::array<float, 3> normal{0.0f, 0.0f, 0.0f};       // unit length when decoded from TARNMDL2
  std::array<float, 4> color{1.0f, 1.0f, 1.0f, 1.0f};  // RGBA factor on the base colour
  std::array<float, 3> emissive{0.0f, 0.0f, 0.0f};     // RGB factor on the emissive colour
  float roughness = 1.0f;                              // factor on the material's roughness
  float metalness = 0.0f;                              // factor on the material's metalness
  std::array<float, 2> uv{0.0f, 0.0f};
  float layer = -1.0f;  // base colour layer (whole number) when the material names none; -1 none
};

// 24 bytes.
struct ModelSkinVertex {
  std::array<uint16_t, 4> joints{0, 0, 0, 0};  // positions in the drawing node's skin's `joints`
  std::array<float, 4> weights{0.0f, 0.0f, 0.0f, 0.0f};
};

// 32 bytes. Layers are floats holding whole numbers, -1 for none.
struct ModelSurfaceVertex {
  std::array<float, 4> tangent{1.0f, 0.0f, 0.0f, 1.0f};  // direction xyz, handedness w
  float normalLayer = -1.0f;
  float normalScale = 1.0f;
  float metallicRoughnessLayer = -1.0f;
  float emissiveLayer = -1.0f;
};

// 24 bytes: one vertex's offsets in one morph target.
struct ModelMorphDelta {
  std::array<float, 3> position{0.0f, 0.0f, 0.0f};
  std::array<float, 3> normal{0.0f, 0.0f, 0.0f};
};

// The morph deltas of a primitive are `targetCount` blocks of `vertexCount` deltas, block t at
// `firstDelta` + t * `vertexCount`; delta v of a block belongs to vertex `firstVertex` + v.
struct ModelPrimitive {
  uint32_t firstIndex = 0;   // into `indices`
  uint32_t indexCount = 0;   // a multiple of 3
  uint32_t firstVertex = 0;  // every index lies in [firstVertex, firstVertex + vertexCount)
  uint32_t vertexCount = 0;
  uint8_t alphaMode = 0;  // 0 opaque, 1 mask (cut at alphaCutoff), 2 blended
  bool doubleSided = false;
  bool skinned = false;      // requires `skinVertices`
  bool surfaceMaps = false;  // requires `surfaceVertices`
  float alphaCutoff = 0.5f;
  uint32_t firstDelta = 0;   // into `morphDeltas`
  uint32_t targetCount = 0;  // equal to its mesh's target count
  int32_t material = -1;     // into `materials`; -1 the neutral default material
};

// Every factor of a parsed material is finite and every layer in [-1, textureLayers). A default
// material is the neutral one that primitives with material -1 use.
struct ModelMaterial {
  std::string name;
  std::array<float, 4> baseColor{1.0f, 1.0f, 1.0f, 1.0f};
  std::array<float, 3> emissive{1.0f, 1.0f, 1.0f};
  float roughness = 1.0f;
  float metalness = 1.0f;
  float normalScale = 1.0f;
  int32_t baseColorLayer = -1;  // -1: the vertex's `layer` applies
  int32_t normalLayer = -1;     // -1: the surface vertex's applies
  int32_t metallicRoughnessLayer = -1;
  int32_t emissiveLayer = -1;
  float occlusionStrength = 0.0f;  // [0, 1]; darkening of ambient light by the red channel of
                                   // the metallic-roughness layer
};

struct ModelMesh {
  std::string name;
  uint32_t firstPrimitive = 0;
  uint32_t primitiveCount = 0;
  // The box in the node's space; min above max on an axis is an empty box.
  std::array<float, 3> min{std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::infinity()};
  std::array<float, 3> max{-std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
  std::string extras;          // JSON object text (tarn/model_extras.h)
  std::vector<float> weights;  // default morph weights, one per target
};

struct ModelNode {
  std::string name;
  std::string extras;   // JSON object text, also read for the node's lights
  int32_t parent = -1;  // smaller than this node's index; -1 a root
  int32_t mesh = -1;
  int32_t skin = -1;
  std::vector<float> weights;  // the node's own morph weights: empty or one per mesh target
  std::array<float, 3> translation{0.0f, 0.0f, 0.0f};
  Quaternion rotation;  // unit length after parsing
  std::array<float, 3> scale{1.0f, 1.0f, 1.0f};
  Matrix4 local{};  // relative to the parent, as stored in the file
  Matrix4 world{};  // in model space, as stored in the file; places meshes and lights
};

enum class LightKind : uint32_t { Directional = 0, Point = 1, Spot = 2 };

// 36 bytes.
struct ModelLight {
  uint32_t kind = 1;  // LightKind
  uint32_t node = 0;  // whose `world` places it; its extras are the node's
  std::array<float, 3> color{1.0f, 1.0f, 1.0f};
  float intensity = 1.0f;  // >= 0
  float range = 0.0f;      // >= 0; 0 no limit
  float innerCone = 0.0f;  // radians, 0 <= inner <= outer <= 1.5707964
  float outerCone = 0.7853982f;
};

struct ModelSkin {
  std::string name;
  std::vector<int32_t> joints;       // node indices, at least one
  std::vector<Matrix4> inverseBind;  // one per joint
  int32_t skeleton = -1;             // root node, -1 none
};

enum class ChannelPath : uint32_t { Translation = 0, Rotation = 1, Scale = 2, Weights = 3 };
inline constexpr uint32_t kCubicSpline = 2;  // interpolation with in-tangent, value, out-tangent

struct ModelChannel {
  int32_t node = 0;
  uint32_t path = 0;           // ChannelPath
  uint32_t interpolation = 0;  // 0, 1 or kCubicSpline
  std::vector<float> times;    // not decreasing, at least one key
  std::vector<float> values;   // keys * channelWidth floats, key after key
};

struct ModelAnimation {
  std::string name;
  float duration = 0.0f;  // finite, not negative
  std::vector<ModelChannel> channels;
};

struct Model {
  std::vector<ModelVertex> vertices;
  std::vector<uint32_t> indices;  // positions in `vertices`, not relative to a primitive
  std::vector<ModelPrimitive> primitives;
  std::vector<ModelMesh> meshes;  // named groups of consecutive primitives
  std::vector<ModelNode> nodes;   // a parent always comes before its children
  std::vector<ModelLight> lights;
  std::vector<ModelSkinVertex> skinVertices;        // empty or one per vertex
  std::vector<ModelSurfaceVertex> surfaceVertices;  // empty or one per vertex
  std::vector<ModelMorphDelta> morphDeltas;
  std::vector<ModelMaterial> materials;  // empty in a TARNMDL1 model
  std::vector<ModelSkin> skins;
  std::vector<ModelAnimation> animations;
  uint32_t textureSize = 0;    // texels per side of every layer; 0 without layers
  uint32_t textureLayers = 0;  // at most 256; 0 exactly when textureSize is 0
  // RGBA8, layer after layer, textureSize * textureSize * 4 bytes each; empty while the layers
  // are still compressed images.
  std::vector<uint8_t> texels;
  // The undecoded images of the layers (the IMGS body after its size word) when the reader was
  // asked to keep them; null otherwise.
  std::shared_ptr<const std::vector<uint8_t>> images;

  Model() = default;
  Model(const Model&) = default;
  Model& operator=(const Model&) = default;
  // Takes every member and leaves `other` empty (no layers, no images).
  Model(Model&& other) noexcept;
  Model& operator=(Model&& other) noexcept;
  ~Model() = default;

  // Floats per key of `channel`: 3 for translation and scale, 4 for rotation, the target count of
  // the channel's node's mesh for weights (0 without a mesh); three times that for cubic spline.
  // The channel's node must be in range.
  uint64_t channelWidth(const ModelChannel& channel) const;

  // Position of the first element with exactly this name, or kNoIndex.
  uint32_t find(std::string_view name) const;  // over `nodes`
  uint32_t findMaterial(std::string_view name) const;
  uint32_t findAnimation(std::string_view name) const;

  // Minimum and maximum of the boxes of all nodes with a mesh, each under the node's `world`;
  // +infinity, -infinity when no node contributes. Empty mesh boxes are skipped.
  std::array<Vec3, 2> bounds() const;

  // The RGBA8 texels of all layers decoded from `images`; empty without `images` or when an image
  // does not decode (always, in a build without WebP). Callers then treat the model as having no
  // texture layers.
  std::vector<uint8_t> decodeTextures() const;
};

// The model in `bytes`, or nothing. `error`, when given, gets the first fault's message, or is
// cleared on success. With `keepImages` the compressed images of an IMGS section are kept in
// `Model::images` (and only checked) instead of being decoded into `texels`.
std::optional<Model> parseModel(std::span<const uint8_t> bytes, std::string* error,
                                bool keepImages = false);

}  // namespace tarn
