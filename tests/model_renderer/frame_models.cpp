/*
 * Builds small models for the renderer tests, sums up recorded queue writes, and computes on the
 * CPU the posed vertices that the GPU's can be compared with. The model builders fill the vertex,
 * index and node arrays by hand, and their cross references are plain indices, so the order of the
 * pushes matters. poseOnCpu then takes a model's vertices through morphing, skinning or placing,
 * and the normal matrix, in double precision, while readPosed fetches posed vertices from a GPU
 * buffer. Matrices are column-major throughout: element (row r, column c) sits at c * 4 + r.
 */
#include "tests/model_renderer/frame_models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tarn/gpu_make.h"
#include "tests/model_renderer/support.h"
#include "tools/model_writer/model_writer.h"

namespace modeltest {

using tarn::Model;

namespace {

tarn::ModelVertex vertex(std::array<float, 3> p, std::array<float, 3> n) {
  tarn::ModelVertex v;
  v.position = p;
  v.normal = n;
  return v;
}

// Metalness, roughness and emission are fixed here, so the materials of these models differ in
// colour and alpha alone.
tarn::ModelMaterial material(std::array<float, 4> colour) {
  tarn::ModelMaterial m;
  m.baseColor = colour;
  m.metalness = 0.0f;
  m.roughness = 0.6f;
  m.emissive = {0, 0, 0};
  return m;
}

// A cube of half side `half` about `centre` as one primitive of material `materialIndex`.
tarn::ModelPrimitive appendCube(Model& model, std::array<float, 3> centre, float half,
                                int32_t materialIndex, uint8_t alphaMode) {
  tarn::ModelPrimitive primitive;
  // Both firsts are taken before anything is appended, and the counts below are the growth since
  // then. A second cube in the same model starts at vertex 24 and index 36.
  primitive.firstIndex = uint32_t(model.indices.size());
  primitive.firstVertex = uint32_t(model.vertices.size());
  // Each row is a face's normal n and its in-plane axes u and v, chosen so that u x v = n. That
  // makes the corner order below counter-clockwise seen from outside; swapping u and v in a row
  // would turn that face inside out.
  const std::array<std::array<std::array<float, 3>, 3>, 6> faces = {{
      {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},
      {{{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}},
      {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}},
      {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}},
      {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}},
      {{{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}},
  }};
  for (const auto& [n, u, v] : faces) {
    // Corners are not shared between faces, because each face needs its own flat normal: 24
    // vertices, not 8. The indices count from the start of the model's vertex array, not from the
    // primitive's firstVertex.
    const uint32_t first = uint32_t(model.vertices.size());
    for (auto [a, b] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
      std::array<float, 3> p;
      for (int k = 0; k < 3; ++k)
        p[size_t(k)] = centre[size_t(k)] + half * (n[k] + a * u[k] + b * v[k]);
      model.vertices.push_back(vertex(p, n));
    }
    model.indices.insert(model.indices.end(),
                         {first, first + 1, first + 2, first, first + 2, first + 3});
  }
  primitive.indexCount = uint32_t(model.indices.size()) - primitive.firstIndex;
  primitive.vertexCount = uint32_t(model.vertices.size()) - primitive.firstVertex;
  primitive.material = materialIndex;
  primitive.alphaMode = alphaMode;
  return primitive;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Models

Model skinnedStrip(uint32_t joints) {
  // Five columns of two vertices at x = 0, 0.5, 1, 1.5 and 2. The second joint's weight there is
  // 0, 0, 0.5, 1 and 1, so the bend is shared at x = 1 alone, exactly where the tip joint sits.
  Model m;
  for (int i = 0; i <= 4; ++i) {
    const float x = 0.5f * float(i);
    const float w1 = std::clamp(x - 0.5f, 0.0f, 1.0f);
    for (float y : {-0.1f, 0.1f}) {
      m.vertices.push_back(vertex({x, y, 0}, {0, 0, 1}));
      tarn::ModelSkinVertex skin;
      // These are positions in the skin's joint list, not node indices: 0 is the root and 1 the
      // tip. The skin and surface arrays get one entry per vertex, since poseOnCpu reads them with
      // the same index as the vertex.
      skin.joints = {0, 1, 0, 0};
      skin.weights = {1.0f - w1, w1, 0.0f, 0.0f};
      m.skinVertices.push_back(skin);
      m.surfaceVertices.push_back(tarn::ModelSurfaceVertex{});
    }
  }
  for (uint32_t i = 0; i < 4; ++i) {
    // a and b are the lower and upper vertex of column i, c and d those of the next. Both
    // triangles run counter-clockwise seen from +z, the side the normals face.
    const uint32_t a = 2 * i, b = a + 1, c = a + 2, d = a + 3;
    m.indices.insert(m.indices.end(), {a, c, d, a, d, b});
  }
  tarn::ModelPrimitive primitive;
  primitive.indexCount = uint32_t(m.indices.size());
  primitive.vertexCount = uint32_t(m.vertices.size());
  primitive.skinned = true;
  primitive.surfaceMaps = true;
  primitive.doubleSided = true;
  primitive.material = 0;
  m.primitives.push_back(primitive);
  m.materials.push_back(material({0.8f, 0.5f, 0.2f, 1}));
  tarn::ModelMesh mesh;
  mesh.name = "strip";
  mesh.primitiveCount = 1;
  m.meshes.push_back(mesh);
  tarn::ModelNode strip, root, tip;
  strip.name = "strip";
  strip.mesh = 0;
  strip.skin = 0;
  root.name = "root";
  tip.name = "tip";
  tip.parent = 1;
  tip.translation = {1, 0, 0};
  // This order fixes the indices used around it: the tip's parent 1 is the root, and the skin's
  // joints 1 and 2 are root and tip.
  m.nodes = {strip, root, tip};
  tarn::ModelSkin skin;
  skin.name = "strip";
  skin.joints = {1, 2};
  // The tip rests at x = 1, so its inverse bind moves by -1 and the rest pose leaves the strip
  // where it was modelled.
  skin.inverseBind = {identity(), translation(-1, 0, 0)};
  // Pads the skin to the requested joint count with copies of the tip. No vertex refers to them,
  // so the shape stays the same; asking for fewer than two joints still gives two.
  while (skin.joints.size() < joints) {
    skin.joints.push_back(2);
    skin.inverseBind.push_back(translation(-1, 0, 0));
  }
  skin.skeleton = 1;
  m.skins.push_back(skin);
  modelwriter::placeNodes(m);
  return roundTrip(m);
}

Model morphGrid() {
  Model m;
  constexpr int kSide = 5;
  for (int j = 0; j < kSide; ++j) {
    for (int i = 0; i < kSide; ++i) {
      m.vertices.push_back(
          vertex({-1.0f + 0.5f * float(i), 0.0f, -1.0f + 0.5f * float(j)}, {0, 1, 0}));
      m.surfaceVertices.push_back(tarn::ModelSurfaceVertex{});
    }
  }
  for (int j = 0; j + 1 < kSide; ++j) {
    for (int i = 0; i + 1 < kSide; ++i) {
      // Going a, c, b steps along +z and then +x, which winds the triangles counter-clockwise seen
      // from +y, the side of the normals.
      const uint32_t a = uint32_t(j * kSide + i), b = a + 1, c = a + kSide, d = c + 1;
      m.indices.insert(m.indices.end(), {a, c, b, b, c, d});
    }
  }
  // Deltas are laid out target after target, each in vertex order. poseOnCpu relies on this when
  // it steps by vertexCount from one target to the next.
  for (int target = 0; target < 2; ++target) {
    for (const tarn::ModelVertex& v : m.vertices) {
      tarn::ModelMorphDelta delta;
      if (target == 0) {
        const float x = v.position[0], z = v.position[2];
        // The bump is 1 in the middle and 0 along the border, so the edge stays put. At x = 0.5, z
        // = 0 it is 0.75, which lifts the vertex by 0.375 and tilts the normal by -0.225 in x.
        const float bump = (1.0f - x * x) * (1.0f - z * z);
        delta.position = {0.0f, 0.5f * bump, 0.0f};
        delta.normal = {-0.6f * x * bump, 0.0f, -0.6f * z * bump};
      } else {
        // The second target slides the whole grid and leaves its normals alone. Its default weight
        // is 0, so it has no effect until a test sets one.
        delta.position = {0.25f, 0.0f, -0.25f};
      }
      m.morphDeltas.push_back(delta);
    }
  }
  tarn::ModelPrimitive primitive;
  primitive.indexCount = uint32_t(m.indices.size());
  primitive.vertexCount = uint32_t(m.vertices.size());
  primitive.surfaceMaps = true;
  primitive.targetCount = 2;
  primitive.material = 0;
  m.primitives.push_back(primitive);
  m.materials.push_back(material({0.3f, 0.6f, 0.9f, 1}));
  tarn::ModelMesh mesh;
  mesh.name = "grid";
  mesh.primitiveCount = 1;
  mesh.weights = {0.5f, 0.0f};
  m.meshes.push_back(mesh);
  tarn::ModelNode node;
  node.name = "grid";
  node.mesh = 0;
  m.nodes = {node};
  modelwriter::placeNodes(m);
  return roundTrip(m);
}

Model threePartModel() {
  Model m;
  m.materials = {material({0.7f, 0.7f, 0.7f, 1}), material({0.9f, 0.9f, 0.9f, 1}),
                 material({0.2f, 0.8f, 0.3f, 0.5f})};
  // The three cubes use alpha modes 0, 1 and 2 in turn, and each must be pushed in that order
  // because the meshes pick their primitives by range: "body" has the first, "top" the other two.
  m.primitives.push_back(appendCube(m, {0, 0, 0}, 1.0f, 0, 0));
  tarn::ModelPrimitive masked = appendCube(m, {0, 0, 0}, 0.5f, 1, 1);
  masked.alphaCutoff = 0.5f;
  m.primitives.push_back(masked);
  m.primitives.push_back(appendCube(m, {0, 0, 0}, 0.75f, 2, 2));
  tarn::ModelMesh body, top;
  body.name = "body";
  body.primitiveCount = 1;
  top.name = "top";
  top.firstPrimitive = 1;
  top.primitiveCount = 2;
  m.meshes = {body, top};
  tarn::ModelNode a, b;
  a.name = "body";
  a.mesh = 0;
  b.name = "top";
  b.mesh = 1;
  // Lifts the top clear of the body, which ends at y = 1, while the larger of the top's cubes
  // begins at 2.5 - 0.75 = 1.75.
  b.translation = {0, 2.5f, 0};
  m.nodes = {a, b};
  modelwriter::placeNodes(m);
  return roundTrip(m);
}

// A refusal is recorded as a non-fatal failure and null is returned, so the test goes on and the
// caller has to check before using the model.
std::unique_ptr<tarn::GpuModel> upload(tarn::ModelRenderer& renderer, const Model& model) {
  uint64_t bytes = 0;
  std::unique_ptr<tarn::GpuModel> uploaded = renderer.upload(model, bytes);
  if (!uploaded) ADD_FAILURE() << "the upload refused the model";
  return uploaded;
}

// ---------------------------------------------------------------------------------------------
// Queue writes

std::vector<Recorder::Write> Recorder::to(WGPUBuffer buffer) const {
  // The copies keep the order in which the writes were recorded.
  std::vector<Write> out;
  for (const Write& w : writes) {
    if (w.buffer == buffer) out.push_back(w);
  }
  return out;
}

// Adds up sizes without looking at offsets, so a range written twice counts twice.
uint64_t Recorder::bytes(WGPUBuffer buffer) const {
  uint64_t sum = 0;
  for (const Write& w : writes) sum += w.buffer == buffer ? w.size : 0;
  return sum;
}

// ---------------------------------------------------------------------------------------------
// Posing on the CPU

Matrix4d toDouble(const tarn::Matrix4& m) {
  Matrix4d out;
  for (size_t i = 0; i < 16; ++i) out[i] = m[i];
  return out;
}

// Gives a * b, which applies b first and then a. The result must start at zero because the
// products are added into it.
Matrix4d multiply(const Matrix4d& a, const Matrix4d& b) {
  Matrix4d out{};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      for (int k = 0; k < 4; ++k)
        out[size_t(c * 4 + r)] += a[size_t(k * 4 + r)] * b[size_t(c * 4 + k)];
    }
  }
  return out;
}

namespace {

using D3 = std::array<double, 3>;

D3 cross(const D3& a, const D3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
D3 column(const Matrix4d& m, int c) {
  return {m[size_t(c * 4)], m[size_t(c * 4 + 1)], m[size_t(c * 4 + 2)]};
}
// Pass w = 1 for a point, which picks up the translation, and w = 0 for a direction, which must
// not. The fourth row is ignored, so the matrix has to be affine.
D3 apply(const Matrix4d& m, const D3& v, double w) {
  D3 out;
  for (int r = 0; r < 3; ++r) {
    out[size_t(r)] = m[size_t(r)] * v[0] + m[size_t(4 + r)] * v[1] + m[size_t(8 + r)] * v[2] +
                     m[size_t(12 + r)] * w;
  }
  return out;
}

// The normal as the attribute stream holds it: octahedral, two signed 16-bit values, decoded.
D3 streamNormal(const std::array<float, 3>& n) {
  const double sum = std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]);
  // A zero normal would divide by zero; it is encoded as (0, 0) instead, which decodes to +z.
  double x = sum > 0 ? n[0] / sum : 0, y = sum > 0 ? n[1] / sum : 0;
  if (n[2] < 0) {
    // Folds the lower half of the octahedron outwards. Both values need the old x and y, hence the
    // temporaries. For (0, 0, -1) the fold gives (1, 1); decoding finds z = -1 and f = 1, and
    // comes back to (0, 0, -1).
    const double fx = (1 - std::fabs(y)) * (x >= 0 ? 1 : -1);
    const double fy = (1 - std::fabs(x)) * (y >= 0 ? 1 : -1);
    x = fx;
    y = fy;
  }
  auto snorm = [](double v) {
    const double s = std::clamp(v, -1.0, 1.0) * 32767.0;
    // The cast truncates towards zero, so adding half with the value's sign rounds to nearest: 0.5
    // becomes 16384 and -0.5 becomes -16384.
    return std::max(double(int(s < 0 ? s - 0.5 : s + 0.5)) / 32767.0, -1.0);
  };
  D3 d = {snorm(x), snorm(y), 0};
  d[2] = 1 - std::fabs(d[0]) - std::fabs(d[1]);
  const double f = std::max(-d[2], 0.0);
  d[0] += d[0] >= 0 ? -f : f;
  d[1] += d[1] >= 0 ? -f : f;
  const double l = std::sqrt(dot(d, d));
  return {d[0] / l, d[1] / l, d[2] / l};
}

}  // namespace

// Poses count vertices from first, which is an index into the model's whole vertex array and must
// lie within the primitive. Both weight spans need an entry per target, and previousJoints must be
// as long as joints. With joints given, world and previousWorld are not used, so the joint
// matrices must already contain the full placement.
std::vector<PosedVertex> poseOnCpu(const Model& model, const tarn::ModelPrimitive& primitive,
                                   uint32_t first, uint32_t count, std::span<const Matrix4d> joints,
                                   std::span<const Matrix4d> previousJoints, const Matrix4d& world,
                                   const Matrix4d& previousWorld, std::span<const double> weights,
                                   std::span<const double> previousWeights) {
  std::vector<PosedVertex> out;
  for (uint32_t v = first; v < first + count; ++v) {
    const tarn::ModelVertex& source = model.vertices[v];
    D3 p = {source.position[0], source.position[1], source.position[2]};
    const D3 rest = streamNormal(source.normal);
    // q follows the previous frame's weights and p the current ones. The normal has no previous
    // counterpart.
    D3 n = rest, q = p;
    for (uint32_t t = 0; t < primitive.targetCount; ++t) {
      const tarn::ModelMorphDelta& delta =
          model.morphDeltas[primitive.firstDelta + t * primitive.vertexCount +
                            (v - primitive.firstVertex)];
      for (int k = 0; k < 3; ++k) {
        p[size_t(k)] += weights[t] * delta.position[size_t(k)];
        q[size_t(k)] += previousWeights[t] * delta.position[size_t(k)];
        n[size_t(k)] += weights[t] * delta.normal[size_t(k)];
      }
    }
    std::array<double, 4> tangent = {1, 0, 0, 1};
    if (!model.surfaceVertices.empty()) {
      for (int k = 0; k < 4; ++k) tangent[size_t(k)] = model.surfaceVertices[v].tangent[size_t(k)];
    }
    // Turns the tangent by the smallest rotation that takes the rest normal to the morphed one,
    // using t * c + k x t + k * (k . t) / (1 + c). With rest +z, morphed +x and tangent +x, k is
    // +y and c is 0, and the tangent becomes -z. A vanishing normal gives no direction, so the
    // tangent is kept.
    if (primitive.targetCount > 0 && dot(n, n) > 1e-12) {
      const double l = std::sqrt(dot(n, n));
      const D3 m = {n[0] / l, n[1] / l, n[2] / l};
      const D3 k = cross(rest, m);
      const double c = dot(rest, m);
      // Near opposite normals 1 + c approaches zero and the rotation axis is undefined, so the
      // tangent stays as it was.
      if (c > -0.999) {
        const D3 t = {tangent[0], tangent[1], tangent[2]};
        const D3 kt = cross(k, t);
        const double s = dot(k, t) / (1 + c);
        for (int a = 0; a < 3; ++a) {
          tangent[size_t(a)] = t[size_t(a)] * c + kt[size_t(a)] + k[size_t(a)] * s;
        }
      }
    }

    Matrix4d place = world, before = previousWorld;
    if (!joints.empty()) {
      place = {};
      before = {};
      const tarn::ModelSkinVertex& skin = model.skinVertices[v];
      for (int k = 0; k < 4; ++k) {
        const double w = skin.weights[size_t(k)];
        // An unused influence is skipped before its joint index is looked up.
        if (w == 0.0) continue;
        for (size_t e = 0; e < 16; ++e) {
          place[e] += w * joints[skin.joints[size_t(k)]][e];
          before[e] += w * previousJoints[skin.joints[size_t(k)]][e];
        }
      }
    }
    // The normal matrix: cofactors of the placing matrix over its determinant.
    const D3 x = column(place, 0), y = column(place, 1), z = column(place, 2);
    const double det = dot(x, cross(y, z));
    // These columns over det form the inverse transpose, which keeps normals perpendicular under
    // uneven scale; the matrix must be invertible. Scaling x by 2 takes (1, 1, 0) to (0.5, 1, 0).
    // The result is not brought to unit length.
    const D3 c0 = cross(y, z), c1 = cross(z, x), c2 = cross(x, y);
    PosedVertex posed;
    for (int r = 0; r < 3; ++r) {
      posed.normal[size_t(r)] =
          (c0[size_t(r)] * n[0] + c1[size_t(r)] * n[1] + c2[size_t(r)] * n[2]) / det;
    }
    posed.position = apply(place, p, 1);
    posed.previous = apply(before, q, 1);
    posed.tangent = apply(place, {tangent[0], tangent[1], tangent[2]}, 0);
    // A mirroring matrix reverses the cross product of normal and tangent, so the sign flips to
    // keep the bitangent on its proper side.
    posed.handedness = tangent[3] * (det < 0 ? -1 : 1);
    out.push_back(posed);
  }
  return out;
}

// Copies through a compute pass, so posed needs storage usage but not copy usage. It must hold at
// least one vertex, even when count is 0.
std::vector<tarn::gpu::Posed> readPosed(tarn::test::Gpu& gpu, WGPUBuffer posed, uint32_t count) {
  WGPUDevice device = gpu.device;
  WGPUShaderModule module = tarn::make::module(device, R"(
@group(0) @binding(0) var<storage, read> source : array<vec4f>;
@group(0) @binding(1) var<storage, read_write> copied : array<vec4f>;
@compute @workgroup_size(64) fn copy(@builtin(global_invocation_id) id : vec3u) {
  if (id.x < arrayLength(&copied)) { copied[id.x] = source[id.x]; }
}
)");
  WGPUComputePipelineDescriptor desc = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
  desc.compute.module = module;
  desc.compute.entryPoint = tarn::toView("copy");
  WGPUComputePipeline pipeline = wgpuDeviceCreateComputePipeline(device, &desc);
  // A count of 0 still makes a one-vertex buffer, since an empty range cannot be bound; the
  // returned vector is then empty.
  const uint64_t bytes = uint64_t(std::max<uint32_t>(count, 1)) * sizeof(tarn::gpu::Posed);
  WGPUBuffer out =
      tarn::make::buffer(device, bytes, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc);
  WGPUBindGroupLayout layout = wgpuComputePipelineGetBindGroupLayout(pipeline, 0);
  WGPUBindGroup group = tarn::make::group(
      device, layout, {tarn::make::bind(0, posed, 0, bytes), tarn::make::bind(1, out)});
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device, nullptr);
  WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
  wgpuComputePassEncoderSetPipeline(pass, pipeline);
  wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
  // The shader copies 16-byte vectors in groups of 64, rounded up: 65 vectors take 2 groups. The
  // arrayLength test in the shader stops the surplus invocations of the last group.
  wgpuComputePassEncoderDispatchWorkgroups(pass, uint32_t((bytes / 16 + 63) / 64), 1, 1);
  wgpuComputePassEncoderEnd(pass);
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  WGPUQueue queue = wgpuDeviceGetQueue(device);
  wgpuQueueSubmit(queue, 1, &commands);
  // The read has to follow the submit, and out must live until it returns; the releases come after
  // it.
  std::vector<uint8_t> raw = readBuffer(gpu, out, bytes);
  std::vector<tarn::gpu::Posed> vertices(count);
  std::memcpy(vertices.data(), raw.data(), size_t(count) * sizeof(tarn::gpu::Posed));
  tarn::release(commands);
  tarn::release(pass);
  tarn::release(encoder);
  tarn::release(queue);
  tarn::release(group);
  tarn::release(layout);
  tarn::destroy(out);
  tarn::release(pipeline);
  tarn::release(module);
  return vertices;
}

}  // namespace modeltest
