// Uploading models: the vertex streams read back against an independent encoding, the CPU tables,
// every mip level against a double-precision box filter, models without usable textures, the
// layer limit, the bytes counted, packing jobs, and sharing with the buffers' lifetimes.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <random>

#include "tarn/gpu_make.h"
#include "tarn/model_packing.h"
#include "tests/model_renderer/support.h"
#include "tests/model_textures/texture_support.h"

namespace {

using tarn::GpuModel;
using tarn::Model;
using texturetest::gpu;
using texturetest::Rgba;

// Test bodies here may assume a live device and an error list holding nothing from earlier tests.
// Any uncaught device error recorded while a test runs fails it in TearDown, even when all of its
// own expectations held.
class Upload : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use the device
    // without checking it again.
    ASSERT_NE(gpu().device, nullptr);
    // The device and its list outlive each test, so an error left by one test would otherwise be
    // reported against the next.
    gpu().errors.clear();
  }
  void TearDown() override {
    // Runs the callbacks that are ready, so that errors they deliver reach the list before it is
    // read.
    wgpuInstanceProcessEvents(gpu().instance);
    for (const std::string& error : gpu().errors) ADD_FAILURE() << "device error: " << error;
  }
};

// Reads a T at a byte offset, not an element index. There is no bounds check: the caller must keep
// offset + sizeof(T) within the vector.
template <typename T>
T at(const std::vector<uint8_t>& bytes, size_t offset) {
  T value;
  // Copying avoids the alignment and aliasing rules that a cast of the byte pointer to T* would
  // break.
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// The hardware's half conversion (round to nearest even), which differs from the upload's only
// where a value lies exactly halfway between two halves.
__attribute__((target("f16c"))) uint16_t hardwareHalf(float v) {
  // Converts four lanes and takes the lowest. The target attribute enables F16C for this function
  // alone, so the caller must check that the CPU has it first.
  return uint16_t(_mm_extract_epi16(_mm_cvtps_ph(_mm_set_ss(v), _MM_FROUND_TO_NEAREST_INT), 0));
}

// Tells whether v is a tie between two neighbouring halves, for either sign, by looking at the
// part of the float that a half cannot hold.
bool halfwayToHalf(float v) {
  const float m = std::fabs(v);
  // Below 2^-14 halves are subnormal, evenly spaced by 2^-24. Scaled by 2^24 a tie has a fraction
  // of exactly one half: 2^-25 becomes 0.5.
  if (m < 0x1p-14f) return std::fmod(m * 0x1p24f, 1.0f) == 0.5f;
  uint32_t bits;
  std::memcpy(&bits, &m, 4);
  // A normal half keeps 10 of the float's 23 mantissa bits. The 13 dropped bits make a tie when
  // only their top one is set, as in 1 + 2^-11, whose low bits are 0x1000.
  return (bits & 0x1FFFu) == 0x1000u;
}

// Octahedral encoding written from its definition, in double precision.
std::array<int16_t, 2> octahedral(std::array<float, 3> n) {
  // Dividing by the sum of magnitudes projects the normal onto the octahedron, so the input need
  // not have unit length. A zero normal gives (0, 0) instead of dividing by zero.
  const double sum = std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]);
  double x = sum > 0 ? n[0] / sum : 0, y = sum > 0 ? n[1] / sum : 0;
  // Normals with negative z fold outwards over the square's diagonals. The new x waits in fx
  // because y's formula still needs the old x. For (0, 0, -1) both start at 0, count as positive
  // and become 1, giving (32767, 32767).
  if (n[2] < 0) {
    const double fx = (1 - std::fabs(y)) * (x >= 0 ? 1 : -1);
    y = (1 - std::fabs(x)) * (y >= 0 ? 1 : -1);
    x = fx;
  }
  // Scaling by 32767 on both sides keeps the code symmetric, so -32768 is not produced.
  return {int16_t(std::lround(std::clamp(x, -1.0, 1.0) * 32767)),
          int16_t(std::lround(std::clamp(y, -1.0, 1.0) * 32767))};
}

// Two layers make each layer number used below (-1, 0 or 1) either "none" or valid, so the upload
// is expected to store it unchanged.
TEST_F(Upload, VertexStreamsHoldTheirEncodings) {
  Model model = texturetest::quadModel(4, 2, [](uint32_t, uint32_t, uint32_t) {
    return Rgba{1, 2, 3, 4};
  });
  // The stated values first, then random vertices.
  struct Stated {
    std::array<float, 3> normal;
    std::array<int16_t, 2> encoded;
  };
  // The last entry tests the fold at its edge: z is barely negative, x is -1 and y is 0, and
  // folding gives (1 - 0) x -1 = -1 and (1 - 1) x 1 = 0, the point it started from.
  const Stated normals[] = {{{0, 0, -1}, {32767, 32767}}, {{0, 0, 1}, {0, 0}},
                            {{1, 0, 0}, {32767, 0}},      {{0, -1, 0}, {0, -32767}},
                            {{0, 0, 0}, {0, 0}},          {{-1, 0, -1e-9f}, {-32767, 0}}};
  model.vertices.clear();
  for (const Stated& s : normals) {
    tarn::ModelVertex v;
    v.normal = s.normal;
    model.vertices.push_back(v);
  }
  // Vertex 0 also carries values outside each field's range, so its record shows the clamping of
  // colour, emissive, roughness and metalness.
  model.vertices[0].color = {1.5f, -0.2f, 0.5f, 1.0f};
  model.vertices[0].emissive = {70000.0f, 1e-6f, -2.5f};
  model.vertices[0].roughness = 2.0f;
  model.vertices[0].metalness = -1.0f;
  model.vertices[0].layer = 1.0f;
  // The fixed seed gives the same vertices on every run, so a failing index can be looked up
  // again.
  std::mt19937 random(3);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (int i = 0; i < 200; ++i) {
    tarn::ModelVertex v;
    v.position = {unit(random) * 50, unit(random), unit(random) * 1e-3f};
    v.normal = {unit(random), unit(random), unit(random)};
    v.color = {unit(random) * 1.2f, unit(random), unit(random) + 0.5f, unit(random)};
    v.uv = {unit(random) * 8, unit(random)};
    // The middle component is scaled below 2^-16, which exercises subnormal halves. The third
    // reaches 30000 and stays under the largest half, 65504.
    v.emissive = {unit(random) * 9, std::ldexp(unit(random), -16), unit(random) * 3e4f};
    v.roughness = unit(random) + 0.5f;
    v.metalness = unit(random) * 2;
    v.layer = float(i % 3) - 1.0f;
    model.vertices.push_back(v);
  }
  model.primitives[0].vertexCount = uint32_t(model.vertices.size());
  model.indices = {0, 1, 2};

  uint64_t bytes = 0;
  std::unique_ptr<GpuModel> gpuModel = texturetest::plain().upload(model, bytes);
  ASSERT_NE(gpuModel, nullptr);
  const size_t count = model.vertices.size();
  const std::vector<uint8_t> positions =
      texturetest::readStorage(gpuModel->positions, count * 12);
  // Each 32-byte record holds the normal as two int16 at 0, the colour as four uint16 at 4, the uv
  // as two floats at 12, the emissive as three halves at 20, the layer as a half at 26, roughness
  // and metalness as bytes at 28 and 29, and two zero bytes.
  const std::vector<uint8_t> attributes =
      texturetest::readStorage(gpuModel->attributes, count * 32);

  // The stated values.
  for (size_t i = 0; i < std::size(normals); ++i) {
    EXPECT_EQ(at<int16_t>(attributes, 32 * i), normals[i].encoded[0]) << i;
    EXPECT_EQ(at<int16_t>(attributes, 32 * i + 2), normals[i].encoded[1]) << i;
  }
  EXPECT_EQ(at<uint16_t>(attributes, 4), 65535);
  EXPECT_EQ(at<uint16_t>(attributes, 6), 0);
  EXPECT_EQ(at<uint16_t>(attributes, 8), 32768);  // 0.5 x 65535 = 32767.5, half away from zero
  EXPECT_EQ(at<uint16_t>(attributes, 20), 0x7BFF);  // 70000 clamped to 65504
  EXPECT_EQ(at<uint16_t>(attributes, 22), 17);      // round(1e-6 x 2^24), a subnormal
  // -2.5 is -1.25 x 2: sign bit 0x8000, exponent 15 + 1 = 16 giving 0x4000, and a fraction of 0.25
  // x 1024 = 0x100.
  EXPECT_EQ(at<uint16_t>(attributes, 24), 0xC100);  // -2.5
  EXPECT_EQ(at<uint16_t>(attributes, 26), 0x3C00);  // layer 1
  // Roughness 2 clamps to 1 and metalness -1 clamps to 0 before scaling to a byte.
  EXPECT_EQ(attributes[28], 255);
  EXPECT_EQ(attributes[29], 0);

  // On a CPU without F16C the comparison with the hardware is left out; the stated values above
  // still cover the half encoding.
  const bool f16c = __builtin_cpu_supports("f16c");
  int compared = 0;
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const tarn::ModelVertex& v = model.vertices[i];
    const size_t a = 32 * i;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(at<float>(positions, 12 * i + 4 * k), v.position[k]);
    const std::array<int16_t, 2> normal = octahedral(v.normal);
    EXPECT_EQ(at<int16_t>(attributes, a), normal[0]);
    EXPECT_EQ(at<int16_t>(attributes, a + 2), normal[1]);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(at<uint16_t>(attributes, a + 4 + 2 * k),
                std::lround(std::clamp<double>(v.color[k], 0, 1) * 65535));
    }
    EXPECT_EQ(at<float>(attributes, a + 12), v.uv[0]);
    EXPECT_EQ(at<float>(attributes, a + 16), v.uv[1]);
    const float halves[4] = {v.emissive[0], v.emissive[1], v.emissive[2], v.layer};
    for (int k = 0; k < 4; ++k) {
      // The two conversions differ on purpose for these values: the hardware turns 70000 into
      // infinity where the upload clamps it, and it breaks ties to even. Both cases are checked
      // with stated values elsewhere.
      if (!f16c || std::fabs(halves[k]) > 65504 || halfwayToHalf(halves[k])) continue;
      EXPECT_EQ(at<uint16_t>(attributes, a + 20 + 2 * k), hardwareHalf(halves[k])) << halves[k];
      compared += 1;
    }
    EXPECT_EQ(attributes[a + 28], std::lround(std::clamp<double>(v.roughness, 0, 1) * 255));
    EXPECT_EQ(attributes[a + 29], std::lround(std::clamp<double>(v.metalness, 0, 1) * 255));
    EXPECT_EQ(attributes[a + 30], 0);
    EXPECT_EQ(attributes[a + 31], 0);
  }
  if (f16c) {
    // There are 206 vertices with four halves each, 824 in all. The bound keeps the skip above
    // from quietly emptying the comparison.
    EXPECT_GT(compared, 600);
  }
}

// A half float lying exactly halfway rounds up, where the hardware rounds to even.
TEST_F(Upload, HalvesRoundHalfUp) {
  Model model = texturetest::quadModel(4, 1, [](uint32_t, uint32_t, uint32_t) {
    return Rgba{0, 0, 0, 255};
  });
  // 1 + 2^-11 lies halfway between 1 and 1 + 2^-10; 2^-25 halfway between 0 and 2^-24.
  model.vertices[0].emissive = {1.0f + 0x1p-11f, 0x1p-25f, -(1.0f + 3 * 0x1p-11f)};
  uint64_t bytes = 0;
  std::unique_ptr<GpuModel> gpuModel = texturetest::plain().upload(model, bytes);
  const std::vector<uint8_t> attributes = texturetest::readStorage(gpuModel->attributes, 32);
  // The tie lies between 0x3C00 and 0x3C01; rounding to even would give 0x3C00.
  EXPECT_EQ(at<uint16_t>(attributes, 20), 0x3C01);
  // Rounding to even would give zero here, losing the value altogether.
  EXPECT_EQ(at<uint16_t>(attributes, 22), 0x0001);
  // The magnitude 1 + 3 x 2^-11 lies between 0x3C01 and 0x3C02. Taking the larger one for a
  // negative value shows that ties go away from zero, not towards positive infinity.
  EXPECT_EQ(at<uint16_t>(attributes, 24), 0xBC02);
}

// A model of nodes without and with meshes, blended and opaque primitives, morph targets, skins
// and default weights.
Model tablesModel() {
  Model model = texturetest::quadModel(4, 1, [](uint32_t, uint32_t x, uint32_t y) {
    return Rgba{uint8_t(x * 60), uint8_t(y * 60), 0, 255};
  });
  // Primitive 0: the quad, blended. Primitive 1: indices 4..6 over vertices 4..7 (vertex 7
  // unnamed), opaque, masked, two morph targets. Primitive 2: no indices.
  model.primitives[0].alphaMode = 2;
  for (int i = 0; i < 4; ++i) {
    tarn::ModelVertex v;
    v.position = {float(i), float(-i), 2.0f * float(i)};
    model.vertices.push_back(v);
  }
  // The indices start with 6, not 4, so the first used vertex has to be found as a minimum and
  // cannot be read off the first index.
  model.indices.insert(model.indices.end(), {6, 4, 5});
  tarn::ModelPrimitive second;
  second.firstIndex = 6;
  second.indexCount = 3;
  second.firstVertex = 4;
  second.vertexCount = 4;
  second.alphaMode = 1;
  second.alphaCutoff = 0.25f;
  second.doubleSided = true;
  second.skinned = true;
  second.targetCount = 2;
  second.material = 0;
  model.primitives.push_back(second);
  // This primitive has morph targets but nothing to draw, so it should contribute morph boxes and
  // no part. Its deltas start at 8, after the 2 targets x 4 vertices of the primitive before it.
  tarn::ModelPrimitive empty;
  empty.firstVertex = 0;
  empty.vertexCount = 4;
  empty.targetCount = 2;
  empty.firstDelta = 8;
  model.primitives.push_back(empty);
  // The mesh must span the two appended primitives, or its nodes would not reach them.
  model.meshes[0].primitiveCount = 3;
  // One default weight per target, used by nodes that bring no weights of their own.
  model.meshes[0].weights = {0.25f, 0.75f};
  // Two primitives x two targets x four vertices. The first eight deltas vary, so each target's
  // box differs; the last eight are all alike.
  model.morphDeltas.resize(16);
  for (size_t d = 0; d < 8; ++d) {
    model.morphDeltas[d].position = {float(d) - 3.0f, float(d % 3), -float(d)};
  }
  for (size_t d = 8; d < 16; ++d) model.morphDeltas[d].position = {1, 2, 3};
  model.skinVertices.resize(model.vertices.size());
  tarn::ModelSkin skin;
  skin.joints = {0, 2};
  skin.inverseBind.resize(2);
  // This value, like the odd matrix entries of the nodes below, is a marker that shows the right
  // matrix arrived in the right slot.
  skin.inverseBind[1][15] = 7.0f;
  model.skins.push_back(skin);
  // Node 0: no mesh. Node 1: the mesh with its own weights and the skin. Node 2: the mesh with
  // the mesh's weights.
  tarn::ModelNode bare;
  bare.world[0] = 3.0f;
  tarn::ModelNode own = model.nodes[0];
  own.weights = {1.0f, 0.5f};
  own.skin = 0;
  tarn::ModelNode shared = model.nodes[0];
  shared.world[12] = 5.0f;
  model.nodes = {bare, own, shared};
  return model;
}

TEST_F(Upload, TablesDescribeNodesPartsAndMorphs) {
  const Model model = tablesModel();
  uint64_t bytes = 0;
  std::unique_ptr<GpuModel> m = texturetest::plain().upload(model, bytes);
  ASSERT_NE(m, nullptr);

  ASSERT_EQ(m->nodeMatrices.size(), 3u);
  EXPECT_EQ(m->nodeMatrices[0][0], 3.0f);
  EXPECT_EQ(m->nodeMatrices[2][12], 5.0f);
  EXPECT_EQ(m->nodeSkins, (std::vector<int32_t>{-1, 0, -1}));
  // A node without a mesh has an inverted box, minimum at +infinity and maximum at -infinity,
  // which leaves any box it is merged with unchanged.
  EXPECT_TRUE(std::isinf(m->nodeBounds[0][0]) && m->nodeBounds[0][0] > 0);
  EXPECT_TRUE(std::isinf(m->nodeBounds[0][3]) && m->nodeBounds[0][3] < 0);
  // This is the quad's box alone. Primitive 1, which is skinned on this node, reaches (2, 0, 4)
  // and does not widen it.
  EXPECT_EQ(m->nodeBounds[1], (GpuModel::Box{-1, -1, 0, 1, 1, 0}));
  EXPECT_EQ(m->weights, (std::vector<float>{1.0f, 0.5f, 0.25f, 0.75f}));
  // Node i's weights run from entry i to entry i + 1, hence four offsets for three nodes: node 0
  // has an empty range, node 1 has 0 to 2 and node 2 has 2 to 4.
  EXPECT_EQ(m->weightOffsets, (std::vector<uint32_t>{0, 0, 2, 4}));
  ASSERT_EQ(m->skins.size(), 1u);
  EXPECT_EQ(m->skins[0].joints, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(m->skins[0].inverseBind[1][15], 7.0f);

  // Opaque parts of both nodes first, then the blended ones; none for the primitive without
  // indices.
  ASSERT_EQ(m->parts.size(), 4u);
  // Two nodes share the mesh and two of its three primitives have indices, which makes four parts.
  // Within each group the nodes keep their order.
  const uint32_t nodes[] = {1, 2, 1, 2};
  const uint8_t blended[] = {0, 0, 1, 1};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(m->parts[i].node, nodes[i]) << i;
    EXPECT_EQ(m->parts[i].blended, blended[i]) << i;
  }
  const GpuModel::Part& masked = m->parts[0];
  EXPECT_EQ(masked.cutoff, 0.25f);
  EXPECT_EQ(masked.doubleSided, 1);
  EXPECT_EQ(masked.skin, 0);
  EXPECT_EQ(m->parts[1].skin, -1);  // node 2 has no skin
  EXPECT_EQ(masked.firstIndex, 6u);
  EXPECT_EQ(masked.usedFirst, 4u);
  EXPECT_EQ(masked.usedCount, 3u);
  // Only the vertices named by the indices count. Vertices 4 to 6 lie at (i, -i, 2i) for i from 0
  // to 2; the unnamed vertex 7 would have stretched the box to (3, -3, 6).
  EXPECT_EQ(masked.min, (std::array<float, 3>{0, -2, 0}));
  EXPECT_EQ(masked.max, (std::array<float, 3>{2, 0, 4}));
  EXPECT_EQ(masked.targetCount, 2u);
  // A cutoff of -1 marks a part without an alpha test, here the blended quad.
  EXPECT_EQ(m->parts[2].cutoff, -1.0f);
  EXPECT_EQ(m->parts[2].usedFirst, 0u);
  EXPECT_EQ(m->parts[2].usedCount, 4u);

  // Morph boxes: per primitive with targets and per target, always holding the origin.
  ASSERT_EQ(m->morphBounds.size(), 4u);
  EXPECT_EQ(masked.firstMorphBounds, 0u);
  // Deltas 0 to 3 have x from -3 to 0, y of 0, 1, 2, 0 and z from 0 down to -3.
  EXPECT_EQ(m->morphBounds[0], (GpuModel::Box{-3, 0, -3, 0, 2, 0}));
  // Deltas 4 to 7 have x from 1 to 4 and z from -4 to -7. The box still starts at 0 in x and ends
  // at 0 in z, because it must hold the origin.
  EXPECT_EQ(m->morphBounds[1], (GpuModel::Box{0, 0, -7, 4, 2, 0}));
  EXPECT_EQ(m->morphBounds[2], (GpuModel::Box{0, 0, 0, 1, 2, 3}));
  EXPECT_EQ(m->lightLengths.size(), 0u);

  // Empty streams still bind a whole record.
  EXPECT_EQ(wgpuBufferGetSize(m->surfaceBuffer), 32u);
  Model bare = model;
  bare.skinVertices.clear();
  bare.morphDeltas.clear();
  // With the deltas gone, no primitive may still claim targets that would index into them.
  for (tarn::ModelPrimitive& p : bare.primitives) p.targetCount = 0;
  std::unique_ptr<GpuModel> b = texturetest::plain().upload(bare, bytes);
  EXPECT_EQ(wgpuBufferGetSize(b->skinBuffer), 24u);
  EXPECT_EQ(wgpuBufferGetSize(b->morphBuffer), 24u);
}

// The level of side max(1, n / 2) made from side n by the area-weighted box filter, in double
// precision, as colour or as data.
std::vector<uint8_t> boxFilter(const std::vector<uint8_t>& level, uint32_t n, bool colour) {
  // The result has side m. Odd sides round down, so a target texel may cover fractions of source
  // texels, which is why the weights below are areas.
  const uint32_t m = std::max(1u, n / 2);
  auto linear = [](double c) {
    c /= 255;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  auto encode = [](double v) {
    const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return std::lround(std::clamp(e, 0.0, 1.0) * 255);
  };
  // Source texels per target texel along one axis: 2 for side 6, 3 for side 3, and 2.5 for side 5.
  const double scale = double(n) / m;
  std::vector<uint8_t> out(size_t(m) * m * 4);
  for (uint32_t y = 0; y < m; ++y) {
    for (uint32_t x = 0; x < m; ++x) {
      double sum[4] = {0, 0, 0, 0};
      for (uint32_t sy = 0; sy < n; ++sy) {
        // The length of source row sy that falls inside target row y, or 0 if they do not meet.
        // With side 5, target row 0 spans 0 to 2.5, so rows 0 and 1 weigh 1 and row 2 weighs 0.5.
        const double wy = std::max(0.0, std::min(sy + 1.0, (y + 1) * scale) -
                                             std::max(double(sy), y * scale));
        for (uint32_t sx = 0; sx < n && wy > 0; ++sx) {
          const double wx = std::max(0.0, std::min(sx + 1.0, (x + 1) * scale) -
                                              std::max(double(sx), x * scale));
          // Dividing by the covered area makes the weights of one target texel add up to 1.
          const double w = wx * wy / (scale * scale);
          const uint8_t* p = level.data() + (size_t(sy) * n + sx) * 4;
          // Colour is averaged in linear light and encoded back to sRGB afterwards; data is
          // averaged as stored. Alpha takes no part in weighting the colour.
          for (int c = 0; c < 3; ++c) sum[c] += w * (colour ? linear(p[c]) : p[c]);
          sum[3] += w * p[3];
        }
      }
      uint8_t* q = out.data() + (size_t(y) * m + x) * 4;
      for (int c = 0; c < 3; ++c) {
        q[c] = uint8_t(colour ? encode(sum[c]) : std::lround(sum[c]));
      }
      q[3] = uint8_t(std::lround(sum[3]));
    }
  }
  return out;
}

// Every level of every layer of `texture` against the box filter's chain from `level0`.
void expectChain(WGPUTexture texture, uint32_t layer, std::vector<uint8_t> level, uint32_t side,
                 uint32_t levels, bool colour) {
  for (uint32_t i = 0; i < levels; ++i) {
    SCOPED_TRACE(testing::Message() << "layer " << layer << " level " << i);
    const std::vector<uint8_t> texels = texturetest::copyTexels(texture, layer, i);
    // Level 0 is a plain copy and must match exactly. Lower levels may be off by one, since the
    // upload may round differently from this double-precision reference.
    EXPECT_LE(texturetest::largestDifference(texels, level), i == 0 ? 0 : 1);
    // Each level is made from the one above as uploaded, as the upload does.
    level = boxFilter(texels, side, colour);
    // Halved only after boxFilter has used the old side. The floor of 1 matches the filter's own.
    side = std::max(1u, side / 2);
  }
}

TEST_F(Upload, MipLevelsFollowTheBoxFilterAsColourOrData) {
  std::mt19937 random(11);
  // A 6 x 6 layer: levels of 6, 3 and 1; the last averages the nine texels of the 3 x 3 with
  // equal weights.
  Model six = texturetest::quadModel(6, 1, [&](uint32_t, uint32_t, uint32_t) {
    return Rgba{uint8_t(random()), uint8_t(random()), uint8_t(random()), uint8_t(random())};
  });
  uint64_t bytes = 0;
  std::unique_ptr<GpuModel> m6 = texturetest::plain().upload(six, bytes);
  EXPECT_EQ(m6->mipLevels, 3u);
  expectChain(m6->colorTexture, 0, texturetest::layerOf(six, 0), 6, 3, true);
  const std::vector<uint8_t> three = texturetest::copyTexels(m6->colorTexture, 0, 1);
  const std::vector<uint8_t> one = texturetest::copyTexels(m6->colorTexture, 0, 2);
  double alpha = 0;
  // Alpha is stored linearly, so a plain mean of the nine texels must match exactly, with no
  // transfer curve involved.
  for (int t = 0; t < 9; ++t) alpha += three[4 * t + 3] / 9.0;
  EXPECT_EQ(one[3], std::lround(alpha));

  // Layer 0 colour only, layer 1 data only (normal map), layer 2 both: a data texture exists,
  // the colour texture's levels are all colour and the data texture's all data.
  Model both = texturetest::quadModel(16, 3, [&](uint32_t, uint32_t, uint32_t) {
    return Rgba{uint8_t(random()), uint8_t(random()), uint8_t(random()), uint8_t(random())};
  });
  // Naming a layer as the normal map is enough to mark it as data.
  both.materials[0].normalLayer = 1;
  both.surfaceVertices.resize(both.vertices.size());
  // A single vertex naming layer 2 here makes it data, and the base colour layer of vertex 1 below
  // makes it colour as well.
  both.surfaceVertices[2].metallicRoughnessLayer = 2.0f;
  both.vertices[1].layer = 2.0f;
  std::unique_ptr<GpuModel> mb = texturetest::plain().upload(both, bytes);
  EXPECT_EQ(mb->dataLayers, (std::vector<bool>{false, true, true}));
  ASSERT_NE(mb->dataTexture, nullptr);
  for (uint32_t l = 0; l < 3; ++l) {
    expectChain(mb->colorTexture, l, texturetest::layerOf(both, l), 16, 5, true);
    expectChain(mb->dataTexture, l, texturetest::layerOf(both, l), 16, 5, false);
  }

  // Without a layer read both ways there is no data texture, and data layers get data mips in
  // the colour texture.
  Model apart = both;
  apart.vertices[1].layer = 7.5f;  // beyond the layers: names nothing
  std::unique_ptr<GpuModel> ma = texturetest::plain().upload(apart, bytes);
  EXPECT_EQ(ma->dataTexture, nullptr);
  expectChain(ma->colorTexture, 0, texturetest::layerOf(apart, 0), 16, 5, true);
  expectChain(ma->colorTexture, 1, texturetest::layerOf(apart, 1), 16, 5, false);
  expectChain(ma->colorTexture, 2, texturetest::layerOf(apart, 2), 16, 5, false);
}

TEST_F(Upload, ModelsWithoutUsableTexturesGetOneWhiteTexel) {
  Model model = texturetest::quadModel(4, 2, [](uint32_t, uint32_t, uint32_t) {
    return Rgba{9, 9, 9, 9};
  });
  // Every place that can name a layer gets a valid one, so each -1 found after the upload must
  // have been written by the upload.
  model.materials[0].normalLayer = 1;
  model.materials[0].emissiveLayer = 0;
  model.surfaceVertices.resize(model.vertices.size());
  for (tarn::ModelSurfaceVertex& s : model.surfaceVertices) {
    s.normalLayer = 1;
    s.metallicRoughnessLayer = 0;
    s.emissiveLayer = 1;
  }
  for (tarn::ModelVertex& v : model.vertices) v.layer = 1;
  Model none = model;
  none.texels.pop_back();  // one byte short of two layers
  Model empty = texturetest::quadModel(4, 0, {});

  for (const Model* m : {&none, &empty}) {
    uint64_t bytes = 0;
    // The renderer that packs is used, so the missing packing below follows from the model having
    // no usable texture and not from a budget of 0.
    std::unique_ptr<GpuModel> g = texturetest::packer().upload(*m, bytes);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->textureSize, 0u);
    EXPECT_EQ(g->textureLayers, 0u);
    EXPECT_EQ(g->mipLevels, 1u);
    EXPECT_EQ(g->dataTexture, nullptr);
    EXPECT_EQ(g->paint->packing, nullptr);
    EXPECT_EQ(wgpuTextureGetWidth(g->colorTexture), 1u);
    EXPECT_EQ(wgpuTextureGetDepthOrArrayLayers(g->colorTexture), 1u);
    EXPECT_EQ(texturetest::copyTexels(g->colorTexture, 0, 0),
              (std::vector<uint8_t>{255, 255, 255, 255}));
    for (const tarn::ModelMaterial& material : g->materials) {
      EXPECT_EQ(material.baseColorLayer, -1);
      EXPECT_EQ(material.normalLayer, -1);
      EXPECT_EQ(material.metallicRoughnessLayer, -1);
      EXPECT_EQ(material.emissiveLayer, -1);
    }
    const size_t n = m->vertices.size();
    const std::vector<uint8_t> surfaces =
        texturetest::readStorage(g->surfaceBuffer, m->surfaceVertices.size() * 32);
    const std::vector<uint8_t> attributes = texturetest::readStorage(g->attributes, n * 32);
    for (size_t v = 0; v < n; ++v) {
      EXPECT_EQ(at<uint16_t>(attributes, 32 * v + 26), 0xBC00);  // -1
    }
    for (size_t v = 0; v < m->surfaceVertices.size(); ++v) {
      EXPECT_EQ(at<float>(surfaces, 32 * v + 16), -1.0f);
      EXPECT_EQ(at<float>(surfaces, 32 * v + 20), 1.0f);  // the normal scale stays
      EXPECT_EQ(at<float>(surfaces, 32 * v + 24), -1.0f);
      EXPECT_EQ(at<float>(surfaces, 32 * v + 28), -1.0f);
    }
    // Streams and indices, the surfaces, and the white texel.
    EXPECT_EQ(bytes, n * 12 + n * 32 + m->indices.size() * 4 + m->surfaceVertices.size() * 32 + 4);
  }
}

TEST_F(Upload, LayersBeyondTheDeviceLimitAreRefused) {
  tarn::ModelRenderer& renderer = texturetest::plain();
  const uint32_t limit = renderer.maxTextureLayers();
  auto grey = [](uint32_t l, uint32_t, uint32_t) { return Rgba{uint8_t(l), 0, 0, 255}; };
  // An arbitrary starting count, which shows that a refused upload leaves the caller's total
  // untouched.
  uint64_t bytes = 17;
  EXPECT_EQ(renderer.upload(texturetest::quadModel(1, limit + 1, grey), bytes), nullptr);
  EXPECT_EQ(bytes, 17u);
  std::unique_ptr<GpuModel> full = renderer.upload(texturetest::quadModel(1, limit, grey), bytes);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->textureLayers, limit);
  // The layer number wraps at 256 in the red byte, so both sides apply the same cast. Reading the
  // last layer shows that it was really written.
  EXPECT_EQ(texturetest::copyTexels(full->colorTexture, limit - 1, 0)[0], uint8_t(limit - 1));
}

TEST_F(Upload, BytesCountEveryWrite) {
  Model model = tablesModel();
  model.surfaceVertices.resize(model.vertices.size());
  model.textureSize = 8;
  model.textureLayers = 2;
  model.texels.assign(8 * 8 * 4 * 2, 128);
  model.materials[0].normalLayer = 1;
  model.vertices[0].layer = 1;  // layer 1 both ways: a data texture
  // Starting from 5 shows that the upload adds to the count instead of setting it.
  uint64_t bytes = 5;
  std::unique_ptr<GpuModel> m = texturetest::plain().upload(model, bytes);
  ASSERT_NE(m->dataTexture, nullptr);
  const uint64_t n = model.vertices.size();
  const uint64_t levels = (64 + 16 + 4 + 1) * 4;  // sides 8, 4, 2, 1
  // With 8 vertices, 9 indices and 16 deltas this is 5 + 96 + 256 + 36 + 192 + 256 + 384 + 1360 =
  // 2585. The last term is two layers in two textures, each layer taking 85 texels of 4 bytes.
  EXPECT_EQ(bytes, 5 + n * 12 + n * 32 + model.indices.size() * 4 + n * 24 + n * 32 +
                       model.morphDeltas.size() * 24 + 2 * 2 * levels);
}

TEST_F(Upload, PackingJobsOnlyForSidesOfWholeBlocks) {
  if (!texturetest::hasBc()) GTEST_SKIP() << "the adapter offers no BC texture compression";
  auto any = [](uint32_t, uint32_t x, uint32_t y) { return Rgba{uint8_t(x), uint8_t(y), 0, 255}; };
  uint64_t bytes = 0;
  std::unique_ptr<GpuModel> six = texturetest::packer().upload(texturetest::quadModel(6, 1, any),
                                                              bytes);
  // BC7 works on blocks of 4 x 4 texels and 6 is not a multiple of 4, so this texture stays
  // unpacked even in the packing renderer.
  EXPECT_EQ(six->paint->packing, nullptr);
  std::unique_ptr<GpuModel> unpacked =
      texturetest::plain().upload(texturetest::quadModel(8, 1, any), bytes);
  EXPECT_EQ(unpacked->paint->packing, nullptr);
  Model two = texturetest::quadModel(8, 2, any);
  std::unique_ptr<GpuModel> eight = texturetest::packer().upload(two, bytes);
  ASSERT_NE(eight->paint->packing, nullptr);
  const tarn::GpuModel::Packing& packing = *eight->paint->packing;
  EXPECT_EQ(packing.renderer, &texturetest::packer());
  // Two layers of levels 8, 4, 2 and 1, each job holding its level as uploaded.
  ASSERT_EQ(packing.jobs.size(), 8u);
  // Jobs run layer by layer, each from its largest level down: job 5 is level 1 of layer 1, with
  // side 4. Levels smaller than a block keep their true side, 2 or 1.
  for (size_t j = 0; j < 8; ++j) {
    const tarn::PackingLevel& job = packing.jobs[j];
    EXPECT_EQ(job.layer, j / 4);
    EXPECT_EQ(job.level, j % 4);
    EXPECT_EQ(job.size, 8u >> (j % 4));
    EXPECT_EQ(job.rgba, texturetest::copyTexels(eight->colorTexture, job.layer, job.level));
  }
}

TEST_F(Upload, SharedModelsKeepTheirBuffersUntilTheLastGoes) {
  Model model = texturetest::quadModel(8, 1, [](uint32_t, uint32_t x, uint32_t y) {
    return Rgba{uint8_t(x < 4 ? 240 : 20), uint8_t(y < 4 ? 200 : 30), 90, 255};
  });
  // A black base colour leaves the emissive layer as the source of the picture's colour.
  model.materials[0].baseColor = {0, 0, 0, 1};
  model.materials[0].emissiveLayer = 0;
  tarn::ModelRenderer& renderer = texturetest::packer();
  uint64_t bytes = 0;
  std::unique_ptr<GpuModel> source = renderer.upload(model, bytes);
  std::unique_ptr<GpuModel> copy = renderer.share(*source);
  EXPECT_EQ(copy->positions, source->positions);
  EXPECT_EQ(copy->colorTexture, source->colorTexture);
  EXPECT_EQ(copy->paint, source->paint);
  EXPECT_EQ(copy->parts.size(), source->parts.size());
  // The paint lists its users by plain pointer, so a model has to leave the list when it is
  // destroyed; the check after the reset below covers that.
  EXPECT_EQ(source->paint->users, (std::vector<GpuModel*>{source.get(), copy.get()}));
  ASSERT_NE(source->sharing, nullptr);
  EXPECT_EQ(copy->sharing, source->sharing);
  // Buffers and textures are shared, but each model has its own material bind group.
  EXPECT_NE(copy->materialGroup, source->materialGroup);

  const std::vector<uint8_t> before = texturetest::drawQuad(renderer, *copy, 64);
  WGPUBuffer kept = copy->positions;
  // The extra reference keeps the handle valid once both models are gone, so the test can tell a
  // destroyed buffer from a released one.
  wgpuBufferAddRef(kept);
  source.reset();
  EXPECT_EQ(copy->paint->users, (std::vector<GpuModel*>{copy.get()}));
  const std::vector<uint8_t> after = texturetest::drawQuad(renderer, *copy, 64);
  modeltest::writePng(modeltest::picturePath("shared-quad"), 64, 64, after);
  EXPECT_EQ(after, before);
  // The quad's four quarters show: top left red-yellow, bottom right dark.
  EXPECT_GT(after[(16 * 64 + 16) * 4], 150);
  EXPECT_LT(after[(48 * 64 + 48) * 4], 100);
  modeltest::writePng(modeltest::picturePath("shared-quad"), 64, 64, after);

  copy.reset();
  // The last holder destroyed the buffer: writing to it is now a validation error.
  wgpuDevicePushErrorScope(gpu().device, WGPUErrorFilter_Validation);
  const float zero[3] = {0, 0, 0};
  WGPUQueue queue = wgpuDeviceGetQueue(gpu().device);
  // The open error scope catches the expected error, which would otherwise land in the device's
  // list and fail the test in TearDown.
  wgpuQueueWriteBuffer(queue, kept, 0, zero, sizeof zero);
  tarn::release(queue);
  bool answered = false;
  WGPUErrorType type = WGPUErrorType_NoError;
  WGPUPopErrorScopeCallbackInfo info = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
  // In this mode the callback runs while the instance processes events, so the loop below has to
  // pump it. The callback captures nothing and reports through the two user pointers, which must
  // stay alive until it has run.
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType error, WGPUStringView, void* out,
                     void* done) {
    *static_cast<WGPUErrorType*>(out) = error;
    *static_cast<bool*>(done) = true;
  };
  info.userdata1 = &type;
  info.userdata2 = &answered;
  wgpuDevicePopErrorScope(gpu().device, info);
  tarn::test::pumpUntil(gpu().instance, [&] { return answered; });
  EXPECT_EQ(type, WGPUErrorType_Validation);
  // Gives back the reference taken above, the last one this test holds on the buffer.
  tarn::release(kept);
}

}  // namespace
