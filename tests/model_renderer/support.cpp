/*
 * Builds small models, uploads them, draws them offscreen and reads the pixels back for tests to
 * compare. A shape builder makes one primitive and passes it through the file writer and parser;
 * makeGpuModel uploads the result, prepare flattens placed models into draw records and batches,
 * and apply hands these to the renderer before renderScene draws. Matrices are column-major with
 * clip depth from 0 to 1, and the depth direction chosen in lookAt must match the one given to
 * renderScene. Batches point into the GPU models, so those must outlive the Prepared that holds
 * them.
 */
#include "tests/model_renderer/support.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "tarn/gpu_make.h"
#include "tools/model_writer/model_writer.h"

namespace modeltest {

using tarn::GpuModel;
using tarn::Model;
using tarn::ModelMaterial;

namespace {

constexpr float kPi = 3.14159265358979f;

// One mesh on one node, one primitive over every vertex.
Model single(std::vector<tarn::ModelVertex> vertices, std::vector<uint32_t> indices,
             const ModelMaterial& material, bool doubleSided, uint8_t alphaMode = 0,
             float cutoff = 0.5f) {
  Model model;
  model.vertices = std::move(vertices);
  model.indices = std::move(indices);
  tarn::ModelPrimitive primitive;
  // The counts are read from the model because the parameters were moved from just above and no
  // longer hold the data.
  primitive.indexCount = uint32_t(model.indices.size());
  primitive.vertexCount = uint32_t(model.vertices.size());
  primitive.doubleSided = doubleSided;
  primitive.alphaMode = alphaMode;
  primitive.alphaCutoff = cutoff;
  // Index 0 is the one material pushed below, just as the node's mesh 0 is the one mesh.
  primitive.material = 0;
  model.primitives.push_back(primitive);
  model.materials.push_back(material);
  tarn::ModelMesh mesh;
  mesh.name = "mesh";
  mesh.primitiveCount = 1;
  model.meshes.push_back(mesh);
  tarn::ModelNode node;
  node.name = "node";
  node.mesh = 0;
  model.nodes.push_back(node);
  return model;
}

// Colour, emission, roughness and the other attributes keep ModelVertex's defaults.
tarn::ModelVertex vertex(std::array<float, 3> p, std::array<float, 3> n,
                         std::array<float, 2> uv = {0, 0}) {
  tarn::ModelVertex v;
  v.position = p;
  v.normal = n;
  v.uv = uv;
  return v;
}

int16_t snorm16(float x) { return int16_t(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f)); }
uint16_t unorm16(float x) { return uint16_t(std::lround(std::clamp(x, 0.0f, 1.0f) * 65535.0f)); }
// Rounds to nearest rather than truncating: 0.5 is 127.5 and becomes 128.
uint8_t unorm8(float x) { return uint8_t(std::lround(std::clamp(x, 0.0f, 1.0f) * 255.0f)); }

// The type of `value` decides how many bytes are written, so a caller must pass exactly the width
// of the field. The copy goes through memcpy because `at` need not be aligned for T; at +
// sizeof(T) must lie within `bytes`.
template <typename T>
void put(std::vector<uint8_t>& bytes, size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof(T));
}

// The allocation is rounded up to a multiple of four and to at least `least` bytes, so that an
// empty stream still yields a buffer that can be bound: size 10 allocates 12, size 0 with least 24
// allocates 24. The write takes `size` as it is, and WebGPU wants that to be a multiple of four
// too.
WGPUBuffer buffer(WGPUDevice device, WGPUQueue queue, const void* data, uint64_t size,
                  WGPUBufferUsage usage, uint64_t least = 4) {
  WGPUBuffer b = tarn::make::buffer(device, std::max<uint64_t>((size + 3) / 4 * 4, least),
                                    usage | WGPUBufferUsage_CopyDst);
  if (size > 0) wgpuQueueWriteBuffer(queue, b, 0, data, size);
  return b;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Models

Model roundTrip(const Model& model) {
  // Going through the file format gives tests a model as the parser delivers it, not as it was
  // assembled here. A failure to write or to parse drops the error text and returns an empty
  // model, which a caller notices by its lack of vertices.
  std::string error;
  std::optional<std::vector<uint8_t>> file = modelwriter::writeModel(model, {}, &error);
  if (!file) return Model{};
  std::optional<Model> read = tarn::parseModel(*file, &error, false);
  return read ? std::move(*read) : Model{};
}

// A unit sphere about the origin on a grid of (rings + 1) x (segments + 1) vertices. The column at
// the seam is doubled so that u can run to 1 there instead of jumping back to 0. With 2 rings and
// 4 segments that is 15 vertices and 48 indices. Both counts must be above zero.
Model sphereModel(uint32_t rings, uint32_t segments, const ModelMaterial& material,
                  bool doubleSided) {
  std::vector<tarn::ModelVertex> vertices;
  std::vector<uint32_t> indices;
  for (uint32_t r = 0; r <= rings; ++r) {
    // Runs from the +y pole at r = 0 down to the -y pole at r = rings.
    float theta = kPi * float(r) / float(rings);
    for (uint32_t s = 0; s <= segments; ++s) {
      float phi = 2.0f * kPi * float(s) / float(segments);
      // The minus on z makes growing s turn from +x towards -z; the index order below faces
      // outwards because of it.
      std::array<float, 3> n = {std::sin(theta) * std::cos(phi), std::cos(theta),
                                -std::sin(theta) * std::sin(phi)};
      // At radius one the position and the normal are the same vector.
      vertices.push_back(vertex(n, n, {float(s) / segments, float(r) / rings}));
    }
  }
  for (uint32_t r = 0; r < rings; ++r) {
    for (uint32_t s = 0; s < segments; ++s) {
      // b lies directly below a in the next ring: with 4 segments, r = 1 and s = 2 give a = 7 and
      // b = 12. At the poles one triangle of each pair collapses, which leaves the shape intact.
      uint32_t a = r * (segments + 1) + s, b = a + segments + 1;
      // Counter-clockwise seen from outside.
      indices.insert(indices.end(), {a, b, a + 1, a + 1, b, b + 1});
    }
  }
  return roundTrip(single(std::move(vertices), std::move(indices), material, doubleSided));
}

// A cube from -1 to 1 on each axis. It has 24 vertices, not 8, because a corner shared between
// faces could carry just one normal.
Model cubeModel(const ModelMaterial& material, bool doubleSided) {
  std::vector<tarn::ModelVertex> vertices;
  std::vector<uint32_t> indices;
  // Each face: its normal n and two in-plane axes u, v with u x v = n.
  const std::array<std::array<std::array<float, 3>, 3>, 6> faces = {{
      {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},
      {{{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}},
      {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}},
      {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}},
      {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}},
      {{{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}},
  }};
  for (const auto& [n, u, v] : faces) {
    uint32_t first = uint32_t(vertices.size());
    // The corners go round counter-clockwise in (u, v), which is counter-clockwise from outside
    // because u x v = n.
    for (auto [a, b] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
      std::array<float, 3> p;
      // On the +x face, a = 1 and b = -1 give (1, -1, -1) with UV (1, 1): texture v grows
      // downwards, against the face's v axis.
      for (int k = 0; k < 3; ++k) p[k] = n[k] + a * u[k] + b * v[k];
      vertices.push_back(vertex(p, n, {(a + 1) * 0.5f, (1 - b) * 0.5f}));
    }
    // The quad is split along the diagonal from its first to its third corner, and both halves
    // keep the winding.
    indices.insert(indices.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
  }
  return roundTrip(single(std::move(vertices), std::move(indices), material, doubleSided));
}

// A single-sided square at y = 0 facing +y, with `size` its whole edge. Its vertices share UV (0,
// 0), so a texture would show one point of itself across the plane.
Model planeModel(float size, const ModelMaterial& material) {
  float h = size * 0.5f;
  // Starting on the +z edge and going to +x makes the winding counter-clockwise from above; the
  // reverse order would have the plane culled from there.
  std::vector<tarn::ModelVertex> vertices = {
      vertex({-h, 0, h}, {0, 1, 0}), vertex({h, 0, h}, {0, 1, 0}), vertex({h, 0, -h}, {0, 1, 0}),
      vertex({-h, 0, -h}, {0, 1, 0})};
  return roundTrip(single(std::move(vertices), {0, 1, 2, 0, 2, 3}, material, false));
}

// A 2 x 2 double-sided quad facing +z with alpha mode 1. Its left half has alpha `leftAlpha` and
// its right half 255, so a cutoff between the two keeps the right half alone.
Model maskedQuadModel(float cutoff, uint8_t leftAlpha) {
  // UVs within the outer texel centres, so that the repeating sampler never blends the two
  // edges of the layer.
  const float lo = 1.0f / 32, hi = 31.0f / 32;
  // With 16 texels across, 1/32 is half a texel: the UVs run from the centre of texel 0 (0.5 / 16)
  // to that of texel 15 (15.5 / 16). Texture v is 0 at the top, hence `hi` on the lower corners.
  std::vector<tarn::ModelVertex> vertices = {
      vertex({-1, -1, 0}, {0, 0, 1}, {lo, hi}), vertex({1, -1, 0}, {0, 0, 1}, {hi, hi}),
      vertex({1, 1, 0}, {0, 0, 1}, {hi, lo}), vertex({-1, 1, 0}, {0, 0, 1}, {lo, lo})};
  ModelMaterial material;
  material.baseColorLayer = 0;
  material.metalness = 0.0f;
  Model model = single(std::move(vertices), {0, 1, 2, 0, 2, 3}, material, true, 1, cutoff);
  // Size and layer count must agree with the 16 x 16 x 4 = 1024 bytes added below, or makeGpuModel
  // treats the model as untextured.
  model.textureSize = 16;
  model.textureLayers = 1;
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      // The colour is white throughout, so alpha is the one thing that differs. The change between
      // texels 7 and 8 is at u = 0.5, which the quad has at x = 0.
      model.texels.insert(model.texels.end(), {255, 255, 255, x < 8 ? leftAlpha : uint8_t(255)});
    }
  }
  return roundTrip(model);
}

// ---------------------------------------------------------------------------------------------
// GPU models

std::unique_ptr<GpuModel> makeGpuModel(tarn::ModelRenderer& renderer, const Model& model) {
  // Packs the vertices into two streams, uploads the rest as it is, and lists the drawable parts.
  // The peer gives access to the device and queue of the renderer, so the resources belong to the
  // same device that will draw them.
  tarn::ModelRendererPeer peer(renderer);
  WGPUDevice device = peer.device();
  WGPUQueue queue = peer.queue();
  auto gpu = std::make_unique<GpuModel>();
  // Texels count only if their number matches the stated size exactly; otherwise the model gets a
  // single white texel. The product is widened to 64 bits before the first multiplication so that
  // it cannot wrap.
  const bool textured = model.textureLayers > 0 &&
                        model.texels.size() == uint64_t(model.textureLayers) * model.textureSize *
                                                   model.textureSize * 4;
  const size_t count = model.vertices.size();
  std::vector<float> positions;
  // Each vertex takes 32 bytes: normal at 0, colour at 4, UV at 12, emission at 20, layer at 26,
  // roughness at 28 and metalness at 29, with the last two bytes left zero. A change to these
  // offsets has to be matched where the stream is read.
  std::vector<uint8_t> attributes(count * 32, 0);
  for (size_t i = 0; i < count; ++i) {
    const tarn::ModelVertex& v = model.vertices[i];
    positions.insert(positions.end(), v.position.begin(), v.position.end());
    // Octahedral encoding: dividing by the sum of magnitudes projects the normal onto an
    // octahedron, whose upper half fills the diamond |x| + |y| <= 1. A zero normal skips the
    // division and becomes (0, 0), the code for +z.
    float sum = std::fabs(v.normal[0]) + std::fabs(v.normal[1]) + std::fabs(v.normal[2]);
    float x = sum > 0 ? v.normal[0] / sum : 0, y = sum > 0 ? v.normal[1] / sum : 0;
    // The lower half is folded outwards into the square's corners. For (0.6, 0, -0.8) the sum is
    // 1.4, x is 0.429 and y is 0, which fold to (1, 0.571). Zero counts as positive, so that -z
    // goes to the corner (1, 1) and not to (0, 0), which is +z. Both results are computed before
    // either is stored, as each needs the other's old value.
    if (v.normal[2] < 0) {
      float fx = (1 - std::fabs(y)) * (x >= 0 ? 1 : -1),
            fy = (1 - std::fabs(x)) * (y >= 0 ? 1 : -1);
      x = fx;
      y = fy;
    }
    size_t at = i * 32;
    put(attributes, at, snorm16(x));
    put(attributes, at + 2, snorm16(y));
    for (int k = 0; k < 4; ++k) put(attributes, at + 4 + 2 * k, unorm16(v.color[k]));
    put(attributes, at + 12, v.uv[0]);
    put(attributes, at + 16, v.uv[1]);
    // Emission may exceed one, so it is kept as half floats, where floatToHalf stops at 65504.
    for (int k = 0; k < 3; ++k) put(attributes, at + 20 + 2 * k, floatToHalf(v.emissive[k]));
    // -1 marks a vertex without a texture layer; the value is signed and fits a half exactly.
    put(attributes, at + 26, floatToHalf(textured ? v.layer : -1.0f));
    put(attributes, at + 28, unorm8(v.roughness));
    put(attributes, at + 29, unorm8(v.metalness));
  }
  const WGPUBufferUsage streams =
      WGPUBufferUsage_Vertex | WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst;
  gpu->positions = buffer(device, queue, positions.data(), positions.size() * 4, streams);
  gpu->attributes = buffer(device, queue, attributes.data(), attributes.size(), streams);
  gpu->indexBuffer =
      buffer(device, queue, model.indices.data(), model.indices.size() * 4, WGPUBufferUsage_Index);
  // The minimum of 24 bytes is one element: a storage binding must hold at least one even when the
  // model has no skin. The surface and morph buffers follow the same rule with their own element
  // sizes.
  gpu->skinBuffer = buffer(device, queue, model.skinVertices.data(), model.skinVertices.size() * 24,
                           WGPUBufferUsage_Storage, 24);
  gpu->surfaceBuffer = buffer(device, queue, model.surfaceVertices.data(),
                              model.surfaceVertices.size() * 32, WGPUBufferUsage_Storage, 32);
  gpu->morphBuffer = buffer(device, queue, model.morphDeltas.data(), model.morphDeltas.size() * 24,
                            WGPUBufferUsage_Storage, 24);
  // Kept apart because the buffer is never empty, so its size cannot tell whether the model has
  // surface data.
  gpu->hasSurfaces = !model.surfaceVertices.empty();
  gpu->materials = model.materials;
  // The layers named by the materials do not exist in the one-texel texture, so the references are
  // cleared. This works on the GPU model's copy and leaves the source model alone.
  if (!textured) {
    for (ModelMaterial& m : gpu->materials) {
      m.baseColorLayer = m.normalLayer = m.metallicRoughnessLayer = m.emissiveLayer = -1;
    }
  }

  const uint32_t side = textured ? model.textureSize : 1,
                 layers = textured ? model.textureLayers : 1;
  WGPUTextureFormat srgb = WGPUTextureFormat_RGBA8UnormSrgb;
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.size = {side, side, layers};
  desc.format = WGPUTextureFormat_RGBA8Unorm;
  desc.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
  // The sRGB format must be declared here for a view to use it later. The same texels can then be
  // read decoded, as colour, or raw, as data such as normals.
  desc.viewFormatCount = 1;
  desc.viewFormats = &srgb;
  gpu->colorTexture = wgpuDeviceCreateTexture(device, &desc);
  const std::vector<uint8_t> white = {255, 255, 255, 255};
  const std::vector<uint8_t>& texels = textured ? model.texels : white;
  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = gpu->colorTexture;
  WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
  // Queue writes take tightly packed rows; the 256-byte row alignment seen in readTexture applies
  // to buffer copies recorded in an encoder.
  layout.bytesPerRow = side * 4;
  layout.rowsPerImage = side;
  wgpuQueueWriteTexture(queue, &destination, texels.data(), texels.size(), &layout, &desc.size);
  if (textured) {
    gpu->textureSize = side;
    gpu->textureLayers = layers;
  }

  // One matrix per node, even for nodes without a mesh, so that Part::node can index this list
  // directly.
  for (const tarn::ModelNode& node : model.nodes) gpu->nodeMatrices.push_back(node.world);
  // The first pass takes opaque and masked primitives and the second takes alpha mode 2, so
  // blended parts end up last in the list.
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t n = 0; n < model.nodes.size(); ++n) {
      if (model.nodes[n].mesh < 0) continue;
      const tarn::ModelMesh& mesh = model.meshes[size_t(model.nodes[n].mesh)];
      for (uint32_t p = mesh.firstPrimitive; p < mesh.firstPrimitive + mesh.primitiveCount; ++p) {
        const tarn::ModelPrimitive& primitive = model.primitives[p];
        if ((primitive.alphaMode == 2) != (pass == 1) || primitive.indexCount == 0) continue;
        GpuModel::Part part;
        part.node = n;
        part.firstIndex = primitive.firstIndex;
        part.indexCount = primitive.indexCount;
        // -1 means no alpha test. Prepare relies on the sign when it picks the shadow variant, so
        // a mask's cutoff must not be negative.
        part.cutoff = primitive.alphaMode == 1 ? primitive.alphaCutoff : -1.0f;
        part.blended = primitive.alphaMode == 2;
        part.doubleSided = primitive.doubleSided;
        part.firstVertex = primitive.firstVertex;
        part.vertexCount = primitive.vertexCount;
        part.material = primitive.material;
        gpu->parts.push_back(part);
      }
    }
  }
  // Binding comes last, when the buffers, the texture and the parts are in place.
  renderer.bindModel(*gpu);
  return gpu;
}

// Builds a renderer whose pipelines go through a compiler and waits until they are published or
// one fails. A caller must look at `published` to tell the two apart. `variants` is a bit mask in
// which bit k lets variant k be built; a scene must not need a variant that was left out.
std::unique_ptr<TestRenderer> buildRenderer(tarn::test::Gpu& gpu, WGPUTextureFormat format,
                                            uint32_t samples, tarn::ModelRendererOptions options,
                                            uint32_t variants) {
  auto built = std::make_unique<TestRenderer>();
  // The object lives on the heap, so this pointer stays valid when the unique_ptr is returned to
  // the caller.
  TestRenderer* self = built.get();
  bool failed = false;
  built->compiler = std::make_unique<tarn::PipelineCompiler>(
      gpu.device, [self] { self->published = true; },
      [&failed](std::string_view) { failed = true; });
  tarn::PipelineCompiler* compiler = built->compiler.get();
  options.renderMaker = [compiler, variants](WGPURenderPipeline& target,
                                             const WGPURenderPipelineDescriptor& desc) {
    // Every variant table: main, over the normals pass, glow and normals.
    const std::string_view vertex = tarn::fromView(desc.vertex.entryPoint);
    if (vertex == "vertexMain" || vertex == "motionVertex") {
      // Rebuilds the variant number from the pipeline state: blending adds 4, back-face culling 2
      // and clockwise front faces 1. A blended, single-sided, unmirrored pipeline is 6 and needs
      // mask bit 64.
      uint32_t bits = (desc.primitive.cullMode == WGPUCullMode_Back ? 2 : 0) |
                      (desc.primitive.frontFace == WGPUFrontFace_CW ? 1 : 0) |
                      (desc.fragment->targets[0].blend != nullptr ? 4 : 0);
      // Returning without a call to the compiler leaves `target` as it was. Pipelines with other
      // vertex entry points do not reach this test and are compiled whatever the mask says.
      if ((variants & (1u << bits)) == 0) return;
    }
    compiler->create(target, desc);
  };
  options.computeMaker = [compiler](WGPUComputePipeline& target,
                                    const WGPUComputePipelineDescriptor& desc) {
    compiler->create(target, desc);
  };
  // The renderer is constructed between begin and end because the makers above pass its pipeline
  // requests to this compiler; waiting makes sense only after end.
  compiler->begin();
  built->renderer = std::make_unique<tarn::ModelRenderer>(gpu.device, format, samples, options);
  compiler->end();
  tarn::test::pumpUntil(gpu.instance, [&] { return built->published || failed; });
  return built;
}

// ---------------------------------------------------------------------------------------------
// Maths

Matrix4 identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

Matrix4 multiply(const Matrix4& a, const Matrix4& b) { return modelwriter::multiply(a, b); }

// The offset sits in elements 12 to 14, the fourth column, as vectors are multiplied from the
// right.
Matrix4 translation(float x, float y, float z) {
  Matrix4 m = identity();
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

Matrix4 scaling(float x, float y, float z) {
  Matrix4 m = identity();
  m[0] = x;
  m[5] = y;
  m[10] = z;
  return m;
}

// Element (r, c) is m[c * 4 + r]. The sums are in double, and w is returned without dividing by
// it: a projected point still needs that from the caller.
std::array<double, 4> transform(const Matrix4& m, std::array<double, 4> v) {
  std::array<double, 4> out{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) out[r] += double(m[c * 4 + r]) * v[c];
  }
  return out;
}

namespace {

Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The vector must not be zero, as its length is the divisor.
Vec3 normalised(Vec3 v) {
  float l = std::sqrt(dot(v, v));
  return {v.x / l, v.y / l, v.z / l};
}

// A right-handed view looking along -z: the rows are right, up and the negated forward. From (0,
// 0, 5) towards the origin, f is (0, 0, -1), s is (1, 0, 0) and u is (0, 1, 0), and m[14] = -5
// puts the origin five units ahead.
Matrix4 viewMatrix(Vec3 eye, Vec3 target, Vec3& forward) {
  Vec3 f = normalised(sub(target, eye));
  // Within about eight degrees of vertical the usual up vector is nearly parallel to f, and the
  // cross product would shrink towards zero, so -z serves as up instead.
  Vec3 up = std::fabs(f.y) > 0.99f ? Vec3{0, 0, -1} : Vec3{0, 1, 0};
  Vec3 s = normalised(cross(f, up));
  // s and f are perpendicular unit vectors, so u has unit length already.
  Vec3 u = cross(s, f);
  forward = f;
  Matrix4 m{};
  m[0] = s.x, m[4] = s.y, m[8] = s.z, m[12] = -dot(s, eye);
  m[1] = u.x, m[5] = u.y, m[9] = u.z, m[13] = -dot(u, eye);
  m[2] = -f.x, m[6] = -f.y, m[10] = -f.z, m[14] = dot(f, eye);
  m[15] = 1;
  return m;
}

}  // namespace

// `fovY` is the full vertical angle in radians. `near` and `far` must be finite and different, and
// eye and target must not coincide.
Camera lookAt(Vec3 eye, Vec3 target, float fovY, float aspect, float near, float far,
              bool reversed) {
  Camera camera;
  camera.view = viewMatrix(eye, target, camera.forward);
  camera.eye = eye;
  camera.near = near;
  camera.far = far;
  float f = 1.0f / std::tan(fovY * 0.5f);
  Matrix4& p = camera.projection;
  p = {};
  p[0] = f / aspect;
  p[5] = f;
  // With near 1 and far 10, p[10] is 1/9 and p[14] is 10/9: z = -1 gives depth 1 and z = -10 gives
  // 0. The other branch yields 0 and 1 for the same points.
  if (reversed) {
    p[10] = near / (far - near);
    p[14] = near * far / (far - near);
  } else {
    p[10] = far / (near - far);
    p[14] = near * far / (near - far);
  }
  // Puts -z, the distance ahead of the eye, into w for the perspective divide.
  p[11] = -1;
  camera.viewProjection = multiply(camera.projection, camera.view);
  return camera;
}

// Covers a square 2 x halfWidth on a side. Depth is 0 at `near` and 1 at `far`, not reversed, and
// w stays 1, so no divide is needed.
Matrix4 orthographic(Vec3 eye, Vec3 target, float halfWidth, float near, float far) {
  Vec3 forward;
  Matrix4 view = viewMatrix(eye, target, forward);
  Matrix4 p{};
  p[0] = 1.0f / halfWidth;
  p[5] = 1.0f / halfWidth;
  p[10] = -1.0f / (far - near);
  p[14] = -near / (far - near);
  p[15] = 1;
  return multiply(p, view);
}

// The world-space ray from the eye through the centre of a pixel, with row 0 at the top.
Ray pixelRay(const Camera& camera, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  Matrix4 inverse;
  tarn::invert(camera.viewProjection, inverse);
  // The half moves to the pixel's centre: column 0 of 4 gives -0.75. Rows grow downwards while
  // clip y grows upwards, hence the flip: row 0 of 4 gives +0.75.
  const double nx = (x + 0.5) / width * 2 - 1, ny = 1 - (y + 0.5) / height * 2;
  // Any depth inside the frustum would do, since the points behind a pixel lie on one line through
  // the eye; 0.5 serves both depth directions.
  auto a = transform(inverse, {nx, ny, 0.5, 1});
  shading::V3 pa = {a[0] / a[3], a[1] / a[3], a[2] / a[3]};
  shading::V3 eye = {camera.eye.x, camera.eye.y, camera.eye.z};
  return {eye, shading::normalise(shading::sub(pa, eye))};
}

// Intersects the ray with the three pairs of planes and keeps the overlap of the intervals. From
// (0, 0, 5) along -z, a box from -1 to 1 gives 6 and 4 on z and returns 4. The result is negative
// when the origin is inside the box, and it is a distance because pixelRay's directions have unit
// length.
std::optional<double> hitBox(const Ray& ray, shading::V3 low, shading::V3 high) {
  double near = -1e30, far = 1e30;
  for (int k = 0; k < 3; ++k) {
    // A ray parallel to these planes would divide by almost nothing. It misses if it starts
    // outside them; otherwise this axis sets no limit.
    if (std::abs(ray.direction[k]) < 1e-12) {
      if (ray.origin[k] < low[k] || ray.origin[k] > high[k]) return std::nullopt;
      continue;
    }
    double a = (low[k] - ray.origin[k]) / ray.direction[k];
    double b = (high[k] - ray.origin[k]) / ray.direction[k];
    // Which plane comes first depends on the sign of the direction, so the two are ordered here.
    near = std::max(near, std::min(a, b));
    far = std::min(far, std::max(a, b));
  }
  // An empty overlap is a miss, and a negative `far` means that the box lies wholly behind the
  // origin.
  if (near > far || far < 0) return std::nullopt;
  return near;
}

// ---------------------------------------------------------------------------------------------
// Records

tarn::gpu::Frame frameRecord(const Camera& camera, uint32_t lights,
                             const tarn::LightClusters& clusters, uint32_t shadowSize) {
  // A neutral frame: black sky, no fog and no camera motion, so that a test sees just the light it
  // adds.
  tarn::gpu::Frame f;
  f.viewProjection = camera.viewProjection;
  tarn::invert(camera.viewProjection, f.inverseViewProjection);
  // Equal to the current matrix, so the camera contributes no motion.
  f.previousViewProjection = camera.viewProjection;
  f.eye = {camera.eye.x, camera.eye.y, camera.eye.z, 1.0f};
  f.sky = {0, 0, 0, float(lights)};
  f.shadowTexel = {1.0f / float(shadowSize), 1.0f, 0.0f, 0.0f};
  // No cosine reaches 2, and skyColour in shading.h likewise draws the disc only for values below
  // 1.
  f.nadir = {0, 0, 0, 2.0f};  // no sun disc
  // Zero density turns fog off, as in fogAmount, whatever the maximum of 1 allows.
  f.fog = {0, 0, 0, 1};
  auto [view, grid] = clusters.parameters();
  f.clusterView = view;
  f.clusterGrid = grid;
  return f;
}

// Colour is multiplied by intensity here, so the record has no separate strength. The w of
// `direction` is 1 for this kind and 0 for the directional one.
tarn::gpu::Light pointLight(Vec3 position, Vec3 colour, float intensity) {
  tarn::gpu::Light l;
  l.position = {position.x, position.y, position.z, 0};
  l.direction = {0, -1, 0, 1};
  l.color = {colour.x * intensity, colour.y * intensity, colour.z * intensity, 0};
  l.cones = {1.0f, std::cos(0.785398f), 0, 0};
  l.shadow = {-1, 0, 0, 0};
  return l;
}

// Starts from a point light at the origin and replaces the direction, which must not be zero.
tarn::gpu::Light directionalLight(Vec3 direction, Vec3 colour, float intensity) {
  tarn::gpu::Light l = pointLight({0, 0, 0}, colour, intensity);
  Vec3 d = normalised(direction);
  l.direction = {d.x, d.y, d.z, 0};
  return l;
}

// Makes one draw record, one instance and one batch for each part of each placed model. Batches
// keep pointers to the model and to elements of its part list, so neither may go away or be
// reallocated while the result is in use.
Prepared prepare(std::span<const Placed> scene, uint32_t shadowViews) {
  Prepared out;
  out.shadows.resize(shadowViews);
  for (const Placed& placed : scene) {
    const GpuModel& model = *placed.model;
    for (const GpuModel::Part& part : model.parts) {
      // The node's matrix applies first and the placement after it. The product must be
      // invertible, since the normal matrix comes from its inverse.
      Matrix4 world = multiply(placed.transform, model.nodeMatrices[part.node]);
      Matrix4 inverse;
      tarn::invert(world, inverse);
      tarn::gpu::Draw d;
      d.model = world;
      d.previous = world;
      // The normal matrix: the inverse transpose's columns are the inverse's rows.
      d.normal0 = {inverse[0], inverse[4], inverse[8], 0};
      d.normal1 = {inverse[1], inverse[5], inverse[9], 0};
      d.normal2 = {inverse[2], inverse[6], inverse[10], 0};
      d.params = {part.cutoff, part.blended ? 1.0f : 0.0f, 0, 0};
      d.surface = {model.hasSurfaces ? 1.0f : 0.0f, 0, 0, 0};
      ModelMaterial material =
          part.material >= 0 ? model.materials[size_t(part.material)] : ModelMaterial{};
      d.baseColor = material.baseColor;
      d.emissive = {material.emissive[0], material.emissive[1], material.emissive[2], 0};
      d.pbr = {material.roughness, material.metalness, material.normalScale,
               material.occlusionStrength};
      d.maps = {material.baseColorLayer, material.normalLayer, material.metallicRoughnessLayer,
                material.emissiveLayer};
      // The determinant of the upper 3 x 3 part is negative when the transform mirrors, as with a
      // scale of (-1, 1, 1). That reverses the winding on screen, so the batch needs the mirrored
      // variant or its front faces would be culled.
      const float det = world[0] * (world[5] * world[10] - world[9] * world[6]) -
                        world[4] * (world[1] * world[10] - world[9] * world[2]) +
                        world[8] * (world[1] * world[6] - world[5] * world[2]);
      // Taken before the push, so it is the new record's own position. Instance i therefore refers
      // to draw i, and `first` serves for both.
      uint32_t index = uint32_t(out.draws.size());
      out.draws.push_back(d);
      out.instances.push_back(index);
      tarn::ModelRenderer::Batch batch;
      batch.model = placed.model;
      batch.part = &part;
      batch.variant = (det < 0 ? tarn::ModelRenderer::kMirrored : 0) |
                      (part.doubleSided ? 0 : tarn::ModelRenderer::kSingleSided) |
                      (part.blended ? tarn::ModelRenderer::kBlended : 0);
      batch.first = index;
      batch.count = 1;
      (part.blended ? out.blended : out.opaque).push_back(batch);
      // Blended parts cast no shadow. The others go into each shadow view without any culling
      // against it.
      if (!part.blended) {
        tarn::ModelRenderer::Batch caster = batch;
        // Shadow variants have their own numbering: 1 for parts with an alpha test, 0 for those
        // without. The flags of the main pass mean nothing here.
        caster.variant = part.cutoff >= 0 ? 1 : 0;
        for (auto& view : out.shadows) view.push_back(caster);
      }
    }
  }
  return out;
}

// Batches address instances and draws by index, so the three calls must take their data from the
// same Prepared.
void apply(tarn::ModelRendererPeer& peer, const Prepared& prepared) {
  peer.writeDraws(prepared.draws, prepared.instances);
  peer.setBatches(prepared.opaque, prepared.blended);
  peer.setShadowBatches(prepared.shadows);
}

// ---------------------------------------------------------------------------------------------
// Offscreen stage

Target::Target(WGPUDevice device, uint32_t w, uint32_t h, WGPUTextureFormat f)
    : width(w), height(h), format(f) {
  // Both textures are single-sampled, so a renderer that draws here must be built for one sample
  // and for this colour format.
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.size = {w, h, 1};
  desc.format = f;
  desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc |
               WGPUTextureUsage_TextureBinding;
  colour = wgpuDeviceCreateTexture(device, &desc);
  // The descriptor is reused, so the depth texture has the same size and can be copied and sampled
  // too.
  desc.format = WGPUTextureFormat_Depth32Float;
  depth = wgpuDeviceCreateTexture(device, &desc);
  colourView = tarn::make::view(colour, WGPUTextureViewDimension_2D);
  depthView = tarn::make::view(depth, WGPUTextureViewDimension_2D);
}

Target::~Target() {
  tarn::release(colourView);
  tarn::release(depthView);
  tarn::destroy(colour);
  tarn::destroy(depth);
}

// Copies through a staging buffer, because WebGPU allows MapRead to be combined with CopyDst
// alone. `source` needs CopySrc and must be as long as `size` rounded up to four.
std::vector<uint8_t> readBuffer(tarn::test::Gpu& gpu, WGPUBuffer source, uint64_t size) {
  WGPUBuffer staging = tarn::make::buffer(gpu.device, (size + 3) / 4 * 4,
                                          WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
  wgpuCommandEncoderCopyBufferToBuffer(encoder, source, 0, staging, 0, (size + 3) / 4 * 4);
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  WGPUQueue queue = wgpuDeviceGetQueue(gpu.device);
  wgpuQueueSubmit(queue, 1, &commands);
  tarn::release(commands);
  tarn::release(encoder);
  bool mapped = false;
  WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  // Sets the flag whatever the status, so that a failed mapping ends the wait as well.
  info.callback = [](WGPUMapAsyncStatus, WGPUStringView, void* done, void*) {
    *static_cast<bool*>(done) = true;
  };
  info.userdata1 = &mapped;
  wgpuBufferMapAsync(staging, WGPUMapMode_Read, 0, (size + 3) / 4 * 4, info);
  tarn::test::pumpUntil(gpu.instance, [&] { return mapped; });
  std::vector<uint8_t> out(size);
  const void* data = wgpuBufferGetConstMappedRange(staging, 0, (size + 3) / 4 * 4);
  // When mapping failed the pointer is null, and the caller gets `size` zero bytes.
  if (data != nullptr) std::memcpy(out.data(), data, size);
  wgpuBufferUnmap(staging);
  tarn::destroy(staging);
  tarn::release(queue);
  return out;
}

std::vector<uint8_t> readTexture(tarn::test::Gpu& gpu, WGPUTexture texture, uint32_t width,
                                 uint32_t height, uint32_t bytesPerTexel, uint32_t layer,
                                 uint32_t mip) {
  // Texture-to-buffer copies need rows that are a multiple of 256 bytes: 100 texels of 4 bytes are
  // 400 and take 512. `width` and `height` are those of the chosen mip, not of the base level.
  const uint32_t row = (width * bytesPerTexel + 255) / 256 * 256;
  // CopySrc, because readBuffer copies this buffer once more into one it can map.
  WGPUBuffer staging = tarn::make::buffer(gpu.device, uint64_t(row) * height,
                                          WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc);
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
  WGPUTexelCopyTextureInfo from = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  from.texture = texture;
  from.mipLevel = mip;
  from.origin = {0, 0, layer};
  WGPUTexelCopyBufferInfo to = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
  to.buffer = staging;
  to.layout.bytesPerRow = row;
  to.layout.rowsPerImage = height;
  WGPUExtent3D size = {width, height, 1};
  wgpuCommandEncoderCopyTextureToBuffer(encoder, &from, &to, &size);
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  WGPUQueue queue = wgpuDeviceGetQueue(gpu.device);
  wgpuQueueSubmit(queue, 1, &commands);
  tarn::release(commands);
  tarn::release(encoder);
  tarn::release(queue);
  std::vector<uint8_t> padded = readBuffer(gpu, staging, uint64_t(row) * height);
  tarn::destroy(staging);
  std::vector<uint8_t> out(size_t(width) * height * bytesPerTexel);
  // Drops the padding, so that rows follow each other directly in the result.
  for (uint32_t y = 0; y < height; ++y) {
    std::memcpy(out.data() + size_t(y) * width * bytesPerTexel, padded.data() + size_t(y) * row,
                size_t(width) * bytesPerTexel);
  }
  return out;
}

// Every texel of one mip of `layers` layers from `first`, layer after layer, rows top first.
std::vector<std::array<float, 4>> readLayers(tarn::test::Gpu& gpu, WGPUTexture texture,
                                             uint32_t mip, uint32_t first, uint32_t layers) {
  // Loads the texels in a compute shader instead of copying bytes, so that different float and
  // normalised formats arrive alike as four floats. The texture needs TextureBinding usage and
  // must be square, since `side` is taken from its width.
  WGPUDevice device = gpu.device;
  // A mip never falls below one texel: 4 >> 3 is 0 and becomes 1.
  const uint32_t side = std::max<uint32_t>(wgpuTextureGetWidth(texture) >> mip, 1);
  WGPUShaderModule module = tarn::make::module(device, R"(
@group(0) @binding(0) var source : texture_2d_array<f32>;
@group(0) @binding(1) var<storage, read_write> texels : array<vec4f>;
@compute @workgroup_size(8, 8) fn copy(@builtin(global_invocation_id) id : vec3u) {
  let size = textureDimensions(source);
  if (id.x >= size.x || id.y >= size.y) { return; }
  texels[(id.z * size.y + id.y) * size.x + id.x] = textureLoad(source, id.xy, id.z, 0);
}
)");
  WGPUComputePipelineDescriptor desc = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
  desc.compute.module = module;
  desc.compute.entryPoint = tarn::toView("copy");
  WGPUComputePipeline pipeline = wgpuDeviceCreateComputePipeline(device, &desc);
  const uint64_t bytes = uint64_t(side) * side * layers * 16;
  WGPUBuffer out =
      tarn::make::buffer(device, bytes, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc);
  // The view holds just the wanted mip and layers, which is why the shader loads level 0 and
  // counts layers from 0.
  WGPUTextureView view =
      tarn::make::view(texture, WGPUTextureViewDimension_2DArray, mip, 1, first, layers);
  WGPUBindGroupLayout layout = wgpuComputePipelineGetBindGroupLayout(pipeline, 0);
  WGPUBindGroup group =
      tarn::make::group(device, layout, {tarn::make::bind(0, view), tarn::make::bind(1, out)});
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device, nullptr);
  WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
  wgpuComputePassEncoderSetPipeline(pass, pipeline);
  wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
  // Rounds up to whole 8 x 8 groups: a side of 12 runs 2 groups, 16 invocations across, and the
  // shader's bounds check discards the extra four. Without it they would write into the following
  // row.
  wgpuComputePassEncoderDispatchWorkgroups(pass, (side + 7) / 8, (side + 7) / 8, layers);
  wgpuComputePassEncoderEnd(pass);
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  WGPUQueue queue = wgpuDeviceGetQueue(device);
  wgpuQueueSubmit(queue, 1, &commands);
  std::vector<uint8_t> raw = modeltest::readBuffer(gpu, out, bytes);
  std::vector<std::array<float, 4>> texels(raw.size() / 16);
  std::memcpy(texels.data(), raw.data(), raw.size());
  tarn::release(commands);
  tarn::release(pass);
  tarn::release(encoder);
  tarn::release(queue);
  tarn::release(group);
  tarn::release(layout);
  tarn::release(view);
  tarn::destroy(out);
  tarn::release(pipeline);
  tarn::release(module);
  return texels;
}

// A zero exponent means a subnormal, mantissa x 2^-24. Normal values restore the hidden bit:
// 0x3C00 has exponent 15 and mantissa 0, so 1024 x 2^-10 = 1.
float halfToFloat(uint16_t h) {
  const uint32_t sign = h >> 15, exponent = (h >> 10) & 31, mantissa = h & 1023;
  float magnitude = exponent == 0    ? std::ldexp(float(mantissa), -24)
                    : exponent == 31 ? (mantissa == 0 ? INFINITY : NAN)
                                     : std::ldexp(float(mantissa | 1024), int(exponent) - 25);
  return sign ? -magnitude : magnitude;
}

// Rounds to nearest and clamps to 65504, the largest finite half, so large or infinite input never
// turns into a half infinity.
uint16_t floatToHalf(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  const uint16_t sign = uint16_t((bits >> 16) & 0x8000);
  float magnitude = std::min(std::fabs(f), 65504.0f);
  // Below 2^-14 the result is subnormal and counts steps of 2^-24. Rounding up to 1024 is fine,
  // since that bit pattern is the smallest normal half.
  if (magnitude < 6.103515625e-05f)
    return uint16_t(sign | uint16_t(std::lround(magnitude * 16777216.0f)));
  std::memcpy(&bits, &magnitude, 4);
  // Moves the exponent from bias 127 to bias 15, a difference of 112, and adds the highest dropped
  // bit to round. 1.0 gives 0x1FC00 - 0x1C000 = 0x3C00. A carry out of the mantissa correctly
  // raises the exponent: 1.9999 becomes 0x4000, which is 2.
  uint32_t h = ((bits >> 13) - (112u << 10)) + ((bits >> 12) & 1);
  return uint16_t(sign | h);
}

// Draws the batches set by apply. It submits without waiting; a later readTexture is still correct
// because its copy goes to the same queue afterwards.
void renderScene(tarn::test::Gpu& gpu, tarn::ModelRenderer& renderer, Target& target,
                 std::array<double, 4> clear, bool reversedDepth) {
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
  // Shadows are recorded ahead of the colour pass, which samples them.
  renderer.renderShadows(encoder, {});
  WGPURenderPassColorAttachment colour = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  colour.view = target.colourView;
  colour.loadOp = WGPULoadOp_Clear;
  colour.storeOp = WGPUStoreOp_Store;
  colour.clearValue = {clear[0], clear[1], clear[2], clear[3]};
  WGPURenderPassDepthStencilAttachment depth = WGPU_RENDER_PASS_DEPTH_STENCIL_ATTACHMENT_INIT;
  depth.view = target.depthView;
  depth.depthLoadOp = WGPULoadOp_Clear;
  depth.depthStoreOp = WGPUStoreOp_Store;
  // Clears to the farthest depth, which is 0 when reversed. A mismatch with the camera's
  // projection would make the depth test reject the scene.
  depth.depthClearValue = reversedDepth ? 0.0f : 1.0f;
  WGPURenderPassDescriptor desc = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  desc.colorAttachmentCount = 1;
  desc.colorAttachments = &colour;
  desc.depthStencilAttachment = &depth;
  WGPURenderPassEncoder pass = wgpuCommandEncoderBeginRenderPass(encoder, &desc);
  renderer.draw(pass, false);
  wgpuRenderPassEncoderEnd(pass);
  tarn::release(pass);
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  WGPUQueue queue = wgpuDeviceGetQueue(gpu.device);
  wgpuQueueSubmit(queue, 1, &commands);
  tarn::release(commands);
  tarn::release(encoder);
  tarn::release(queue);
}

// Writes 8-bit RGBA, top row first. `rgba` must hold width x height x 4 bytes without row padding,
// as readTexture returns for 4-byte texels. Returns false if the file cannot be opened or libpng
// reports an error.
bool writePng(const std::string& path, uint32_t width, uint32_t height,
              std::span<const uint8_t> rgba) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here with a nonzero value, so this has to be set before
  // the first call that can fail while writing.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Opaque, so that what the clear colour left shows as it is.
  std::vector<uint8_t> row(size_t(width) * 4);
  for (uint32_t y = 0; y < height; ++y) {
    // Works on a copy of the row, because alpha is changed and the caller's pixels are read-only.
    std::memcpy(row.data(), rgba.data() + size_t(y) * width * 4, row.size());
    for (uint32_t x = 0; x < width; ++x) row[x * 4 + 3] = 255;
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
  return true;
}

// `name` comes without an extension; the directory is fixed when the tests are built.
std::string picturePath(const std::string& name) {
  return std::string(QUENZ_PICTURE_DIR) + "/" + name + ".png";
}

}  // namespace modeltest
