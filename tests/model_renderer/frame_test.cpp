// The frame preparation through ModelRenderer::begin on the device, its queue writes sent to a
// recorder: instances to draw records (skins, morphs, limits, probes, last frame's pose), the
// frame uniform and the sky's light, lights with shadow views and clusters, the cascades against
// the camera's slices, culling against brute force, the draw limit, batches, pose jobs, the
// posed-vertex buffer, diffed draw-record writes, and a steady frame that allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include "tarn/gpu_make.h"
#include "tarn/model_renderer.h"
#include "tests/engine/count_allocations.h"
#include "tests/model_renderer/frame_models.h"
#include "tests/model_renderer/support.h"
#include "tools/model_writer/model_writer.h"

namespace {

using modeltest::Camera;
using modeltest::Recorder;
using tarn::GpuModel;
using tarn::Matrix4;
using tarn::ModelRenderer;
using Frame = tarn::ModelRenderer::Frame;
using Instance = tarn::ModelRenderer::Instance;
using Light = tarn::ModelRenderer::Light;

tarn::test::Gpu& gpu() {
  static tarn::test::Gpu device;
  return device;
}

// The renderers these tests use; none builds the scene pipelines (nothing is drawn here).
enum class Rig {
  Plain,    // the editor's options, smaller shadow maps
  Limits,   // 3 draws, 3 morph weights, masked shadows
  Motion,   // with the normals pass and motion vectors
  Forward,  // depth 0 near
};

struct Made {
  std::unique_ptr<modeltest::TestRenderer> built;
  std::map<std::string, std::unique_ptr<GpuModel>> models;
};

std::map<Rig, Made>& made() {
  static std::map<Rig, Made> all;
  return all;
}

ModelRenderer& renderer(Rig setup) {
  Made& m = made()[setup];
  if (!m.built) {
    tarn::ModelRendererOptions options;
    options.shadowSize = 512;
    if (setup == Rig::Limits) {
      options.maxDraws = 3;
      options.maxMorphWeights = 3;
      options.maskedShadows = true;
    }
    if (setup == Rig::Motion) options.normals = options.motion = true;
    options.reversedDepth = setup != Rig::Forward;
    m.built = modeltest::buildRenderer(gpu(), WGPUTextureFormat_RGBA8Unorm, 1, options, 0);
  }
  return *m.built->renderer;
}

const tarn::Model& sourceModel(const std::string& name) {
  static std::map<std::string, tarn::Model> models;
  tarn::Model& model = models[name];
  if (model.nodes.empty()) {
    tarn::ModelMaterial grey;
    grey.metalness = 0;
    if (name == "cube") model = modeltest::cubeModel(grey);
    if (name == "three") model = modeltest::threePartModel();
    if (name == "strip") model = modeltest::skinnedStrip();
    if (name == "wide") model = modeltest::skinnedStrip(3000);
    if (name == "grid") model = modeltest::morphGrid();
  }
  return model;
}

const GpuModel* model(Rig setup, const std::string& name) {
  auto& slot = made()[setup].models[name];
  if (!slot) slot = modeltest::upload(renderer(setup), sourceModel(name));
  return slot.get();
}

class ModelFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(gpu().device, nullptr);
    gpu().errors.clear();
  }
  void TearDown() override {
    for (auto& [setup, m] : made()) {
      if (m.built) tarn::ModelRendererPeer(*m.built->renderer).setWriter({});
    }
    wgpuInstanceProcessEvents(gpu().instance);
    for (const std::string& error : gpu().errors) ADD_FAILURE() << "device error: " << error;
  }

  // Runs one frame with its writes recorded (afresh) in `recorder`.
  void begin(ModelRenderer& r, const Frame& frame, std::span<const Instance> instances) {
    recorder.writes.clear();
    tarn::ModelRendererPeer(r).setWriter(recorder.writer());
    r.begin(frame, instances);
  }

  Recorder recorder;
};

Camera camera(bool reversed = true) {
  return modeltest::lookAt({0, 3, 10}, {0, 0, 0}, 0.9f, 1.25f, 0.1f, 60.0f, reversed);
}

Frame frameFor(const Camera& c) {
  Frame frame;
  frame.viewProjection = c.viewProjection;
  frame.eye = {c.eye.x, c.eye.y, c.eye.z};
  return frame;
}

Instance place(const GpuModel* m, const Matrix4& transform) {
  Instance instance;
  instance.model = m;
  instance.transform = transform;
  return instance;
}

Matrix4 turned(std::array<float, 3> at, float angle, std::array<float, 3> scale) {
  tarn::Quaternion q{0, std::sin(angle / 2), 0, std::cos(angle / 2)};
  return modelwriter::compose(at, q, scale);
}

// The inverse transpose of m's upper 3 x 3, in double, as columns.
std::array<std::array<double, 3>, 3> normalColumns(const Matrix4& m) {
  auto a = [&](int r, int c) { return double(m[size_t(c * 4 + r)]); };
  const double det = a(0, 0) * (a(1, 1) * a(2, 2) - a(2, 1) * a(1, 2)) -
                     a(0, 1) * (a(1, 0) * a(2, 2) - a(2, 0) * a(1, 2)) +
                     a(0, 2) * (a(1, 0) * a(2, 1) - a(2, 0) * a(1, 1));
  std::array<std::array<double, 3>, 3> out{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
      // Cofactor (r, c) is column c's entry r of the inverse transpose times det.
      out[size_t(c)][size_t(r)] = (a(r1, c1) * a(r2, c2) - a(r1, c2) * a(r2, c1)) / det;
    }
  }
  return out;
}

// A box under a matrix, in double: corners transformed, then their extremes.
std::array<std::array<double, 3>, 2> worldBox(const Matrix4& m, std::array<double, 3> low,
                                              std::array<double, 3> high) {
  std::array<std::array<double, 3>, 2> box = {{{1e30, 1e30, 1e30}, {-1e30, -1e30, -1e30}}};
  for (int c = 0; c < 8; ++c) {
    auto p = modeltest::transform(
        m, {c & 1 ? high[0] : low[0], c & 2 ? high[1] : low[1], c & 4 ? high[2] : low[2], 1});
    for (int k = 0; k < 3; ++k) {
      box[0][size_t(k)] = std::min(box[0][size_t(k)], p[size_t(k)]);
      box[1][size_t(k)] = std::max(box[1][size_t(k)], p[size_t(k)]);
    }
  }
  return box;
}

void expectMatrix(const Matrix4& got, const Matrix4& want, double tolerance = 1e-5) {
  for (size_t i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "element " << i;
}

bool allFinite(const void* data, size_t bytes) {
  const float* f = static_cast<const float*>(data);
  for (size_t i = 0; i < bytes / 4; ++i) {
    if (!std::isfinite(f[i])) return false;
  }
  return true;
}

// ---- Instances to draw records ----------------------------------------------------------------

// Every shown part gets its world matrix, normal matrix, material, cutoff, variant and box;
// replacements apply only where they fit; hidden nodes and null models give nothing.
TEST_F(ModelFrame, PartsBecomeDrawRecords) {
  ModelRenderer& r = renderer(Rig::Plain);
  tarn::ModelRendererPeer peer(r);
  const GpuModel* three = model(Rig::Plain, "three");
  const Matrix4 mirroredPlace = turned({3, 0, -4}, 0.5f, {-1, 2, 1});
  std::vector<tarn::ModelMaterial> replacements(2);
  replacements[0].baseColor = {1, 0, 0, 1};
  replacements[1].baseColor = {0, 0, 1, 1};
  const std::vector<Matrix4> tooFew = {modeltest::translation(9, 9, 9)};
  const std::vector<Matrix4> moved = {modeltest::identity(), modeltest::translation(0, 5, 0)};
  const std::vector<uint8_t> hideTop = {0, 1};

  std::vector<Instance> instances(4);
  instances[0] = place(three, mirroredPlace);
  instances[0].materials = replacements;
  instances[1].transform = modeltest::translation(50, 0, 0);  // no model
  instances[2] = place(three, modeltest::translation(-3, 0, -4));
  instances[2].hidden = hideTop;
  instances[2].nodes = tooFew;
  instances[3] = place(three, modeltest::translation(0, 0, -8));
  instances[3].nodes = moved;
  const Camera c = camera();
  begin(r, frameFor(c), instances);

  const auto& prepared = peer.prepared();
  ASSERT_EQ(prepared.size(), 7u);
  const tarn::Model& source = sourceModel("three");
  struct Want {
    size_t instance;
    uint32_t part;
    Matrix4 world;
    float cutoff, blended;
    uint32_t variant;
    std::array<float, 4> colour;
  };
  const Matrix4 top = modeltest::translation(0, 2.5f, 0);
  const std::vector<Want> wants = {
      {0, 0, mirroredPlace, -1, 0, 3, {1, 0, 0, 1}},
      {0, 1, modeltest::multiply(mirroredPlace, top), 0.5f, 0, 3, {0, 0, 1, 1}},
      {0, 2, modeltest::multiply(mirroredPlace, top), -1, 1, 7, source.materials[2].baseColor},
      {2, 0, modeltest::translation(-3, 0, -4), -1, 0, 2, source.materials[0].baseColor},
      {3, 0, modeltest::translation(0, 0, -8), -1, 0, 2, source.materials[0].baseColor},
      {3, 1, modeltest::translation(0, 5, -8), 0.5f, 0, 2, source.materials[1].baseColor},
      {3, 2, modeltest::translation(0, 5, -8), -1, 1, 6, source.materials[2].baseColor},
  };
  const float halves[3] = {1.0f, 0.5f, 0.75f};
  for (size_t e = 0; e < wants.size(); ++e) {
    SCOPED_TRACE(testing::Message() << "entry " << e);
    const Want& want = wants[e];
    const auto& entry = prepared[e];
    const tarn::gpu::Draw& draw = peer.draws()[entry.drawIndex];
    EXPECT_EQ(entry.part, &three->parts[want.part]);
    EXPECT_EQ(entry.partIndex, want.part);
    EXPECT_EQ(entry.modelSlot, 0u);
    EXPECT_EQ(entry.variant, want.variant);
    expectMatrix(draw.model, want.world);
    expectMatrix(draw.previous, want.world);
    const auto normal = normalColumns(want.world);
    const tarn::gpu::Vec4* columns[3] = {&draw.normal0, &draw.normal1, &draw.normal2};
    for (int k = 0; k < 3; ++k) {
      for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR((*columns[k])[size_t(a)], normal[size_t(k)][size_t(a)], 1e-5);
      }
      EXPECT_EQ((*columns[k])[3], 0.0f);
    }
    EXPECT_EQ(draw.params[0], want.cutoff);
    EXPECT_EQ(draw.params[1], want.blended);
    EXPECT_EQ(draw.params[3], 0.0f);
    EXPECT_EQ(draw.baseColor, want.colour);
    EXPECT_EQ(draw.maps, (tarn::gpu::IVec4{-1, -1, -1, -1}));
    EXPECT_EQ(draw.posed, (tarn::gpu::UVec4{0, 0, 0, 0}));
    const double h = halves[want.part];
    const auto box = worldBox(want.world, {-h, -h, -h}, {h, h, h});
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(entry.min[size_t(k)], box[0][size_t(k)], 1e-4);
      EXPECT_NEAR(entry.max[size_t(k)], box[1][size_t(k)], 1e-4);
    }
    // Depth: along the camera's view, from the eye to the box's centre.
    double depth = 0;
    const double forward[3] = {c.forward.x, c.forward.y, c.forward.z};
    const double eye[3] = {c.eye.x, c.eye.y, c.eye.z};
    for (int k = 0; k < 3; ++k) {
      depth += forward[k] * ((box[0][size_t(k)] + box[1][size_t(k)]) / 2 - eye[k]);
    }
    EXPECT_NEAR(entry.depth, depth, 1e-4);
  }

  // The hidden node's box stays out of the scene box.
  instances = {instances[2]};
  begin(r, frameFor(c), instances);
  EXPECT_FLOAT_EQ(peer.sceneMax()[1], 1.0f);
  EXPECT_FLOAT_EQ(peer.sceneMin()[0], -4.0f);
}

// Two 3000-joint skins against 4096 joints: the second is drawn at rest, counted; weights over
// the limit leave a morph out the same way; a weight of -0.5 widens the box by half the target's
// box, its minimum and maximum swapped.
TEST_F(ModelFrame, SkinsAndMorphsBeyondTheirLimitsAreLeftOut) {
  {
    ModelRenderer& r = renderer(Rig::Plain);
    tarn::ModelRendererPeer peer(r);
    const GpuModel* wide = model(Rig::Plain, "wide");
    const std::vector<Instance> instances = {place(wide, modeltest::identity()),
                                             place(wide, modeltest::translation(0, 1, 0))};
    begin(r, frameFor(camera()), instances);
    EXPECT_EQ(peer.skinJoints(), (std::vector<int32_t>{0, -1}));
    EXPECT_EQ(peer.joints().size(), 3000u);
    ASSERT_EQ(peer.prepared().size(), 2u);
    EXPECT_EQ(peer.prepared()[0].skipped, 0);
    EXPECT_EQ(peer.prepared()[1].skipped, 1);
    const tarn::gpu::Draw& posed = peer.draws()[0];
    const tarn::gpu::Draw& rest = peer.draws()[1];
    EXPECT_EQ(posed.params[2], 0.0f);
    EXPECT_EQ(posed.params[3], 1.0f);
    EXPECT_EQ(posed.posed[0], 1u);
    EXPECT_EQ(rest.params[3], 0.0f);
    EXPECT_EQ(rest.posed[0], 0u);
    EXPECT_EQ(peer.poseJobs().size(), 1u);
    EXPECT_EQ(r.counters().dropped, 1u);
    // The joints reach the GPU at the start of the joint buffer.
    const auto writes = recorder.to(peer.jointBuffer());
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].offset, 0u);
    EXPECT_EQ(writes[0].size, 3000u * 64);
  }
  {
    ModelRenderer& r = renderer(Rig::Limits);  // 3 morph weights
    tarn::ModelRendererPeer peer(r);
    const GpuModel* grid = model(Rig::Limits, "grid");
    const std::vector<float> negative = {-0.5f, 0.0f};
    std::vector<Instance> instances = {place(grid, modeltest::identity()),
                                       place(grid, modeltest::translation(3, 0, 0))};
    instances[0].weights = negative;
    begin(r, frameFor(camera()), instances);
    ASSERT_EQ(peer.prepared().size(), 2u);
    EXPECT_EQ(peer.weights(), negative);
    EXPECT_EQ(peer.draws()[0].morph, (tarn::gpu::UVec4{0, 2, 0, 25}));
    EXPECT_EQ(peer.draws()[1].morph, (tarn::gpu::UVec4{0, 0, 0, 0}));
    EXPECT_EQ(peer.prepared()[1].skipped, 1);
    // Target 0 lifts by 0 to 0.5; at -0.5 the box goes from -0.25 to 0 in y.
    EXPECT_FLOAT_EQ(peer.prepared()[0].min[1], -0.25f);
    EXPECT_FLOAT_EQ(peer.prepared()[0].max[1], 0.0f);
    EXPECT_FLOAT_EQ(peer.prepared()[1].min[1], 0.0f);
    // Only the part that kept its morphs is posed.
    ASSERT_EQ(peer.poseJobs().size(), 1u);
    EXPECT_EQ(peer.poseJobs()[0].second.morph, (tarn::gpu::UVec4{0, 2, 0, 25}));
  }
}

// Probe light from the first set that answers; the reflection of the smallest box holding the
// part's centre, the first of two equal ones.
TEST_F(ModelFrame, PartsTakeProbeLightAndTheSmallestReflectionBox) {
  ModelRenderer& r = renderer(Rig::Plain);
  tarn::ModelRendererPeer peer(r);
  const GpuModel* cube = model(Rig::Plain, "cube");
  auto cubeAt = [](std::array<float, 3> low, std::array<float, 3> high) {
    tarn::ModelProbes::Cube c;
    c.min = low;
    c.max = high;
    c.size = 1;
    c.texels.assign(48, 0);
    return c;
  };
  tarn::ModelProbes empty, probes;
  empty.serial = 900001;
  probes.serial = 900002;
  tarn::ModelProbes::Grid grid;
  grid.min = {-5, -5, -5};  // answers within 10 m of the centre (half a cell beyond)
  grid.max = {5, 5, 5};
  grid.coefficients.assign(28, 0.0f);
  for (int k = 0; k < 27; ++k) grid.coefficients[size_t(k)] = 0.01f * float(k + 1);
  probes.grids.push_back(grid);
  probes.cubes = {cubeAt({-20, -20, -20}, {20, 20, 20}), cubeAt({-2, -2, -2}, {2, 2, 2}),
                  cubeAt({4, -2, -2}, {8, 2, 2}), cubeAt({4, -2, -2}, {8, 2, 2})};
  const std::vector<ModelRenderer::ProbeSet> sets = {{&empty, {0, 0, 0}}, {&probes, {0, 0, 0}}};
  Frame frame = frameFor(camera());
  frame.probes = sets;
  const std::vector<Instance> instances = {place(cube, modeltest::identity()),
                                           place(cube, modeltest::translation(6, 0, 0)),
                                           place(cube, modeltest::translation(0, 0, 15))};
  begin(r, frame, instances);
  ASSERT_EQ(r.placedCubes().size(), 4u);
  ASSERT_EQ(peer.prepared().size(), 3u);
  const auto& draws = peer.draws();
  EXPECT_EQ(draws[0].surface[2], 1.0f);  // probe light, no lightmap
  EXPECT_EQ(draws[0].surface[3], 2.0f);  // the 4 m box, not the 40 m one
  EXPECT_EQ(draws[1].surface[3], 3.0f);  // the first of two equal boxes
  EXPECT_EQ(draws[2].surface[2], 0.0f);  // outside the grid
  EXPECT_EQ(draws[2].surface[3], 1.0f);
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(draws[0].probe[size_t(k)],
              (tarn::gpu::Vec4{0.01f * float(3 * k + 1), 0.01f * float(3 * k + 2),
                               0.01f * float(3 * k + 3), 0.0f}));
  }
}

// With `motion`, a keyed instance drawn last frame gets last frame's matrices and joints as its
// previous ones; one that skipped a frame or changed its model starts from its current ones.
TEST_F(ModelFrame, LastFramesPoseCarriesOverOnlyFromTheFrameBefore) {
  ModelRenderer& r = renderer(Rig::Motion);
  tarn::ModelRendererPeer peer(r);
  const GpuModel* strip = model(Rig::Motion, "strip");
  const GpuModel* cube = model(Rig::Motion, "cube");
  const Frame frame = frameFor(camera());
  auto keyed = [&](const GpuModel* m, float x) {
    Instance instance = place(m, modeltest::translation(x, 0, 0));
    instance.key = 7;
    return instance;
  };
  std::vector<Instance> one = {keyed(strip, 1)};
  begin(r, frame, one);

  struct Step {
    const char* what;
    const GpuModel* model;
    float x;
    bool skipBefore;
    bool carries;
  };
  const std::vector<Step> steps = {
      {"frame n + 1", strip, 2, false, true},
      {"after a skipped frame", strip, 3, true, false},
      {"with another model", cube, 4, false, false},
  };
  float last = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.skipBefore) begin(r, frame, {});
    one = {keyed(step.model, step.x)};
    const std::vector<Matrix4> before = peer.joints();
    begin(r, frame, one);
    ASSERT_EQ(peer.draws().size(), 1u);
    const Matrix4 now = modeltest::translation(step.x, 0, 0);
    const Matrix4 then = modeltest::translation(step.carries ? last : step.x, 0, 0);
    expectMatrix(peer.draws()[0].model, now);
    expectMatrix(peer.draws()[0].previous, then);
    if (step.model == strip) {
      const std::vector<Matrix4>& previous = peer.previousJoints();
      ASSERT_EQ(previous.size(), 2u);
      for (size_t j = 0; j < 2; ++j) {
        expectMatrix(previous[j], step.carries ? before[j] : peer.joints()[j]);
      }
    }
    last = step.x;
  }
}

// ---- The frame uniform and the sky's light ------------------------------------------------------

TEST_F(ModelFrame, FrameUniformTakesTheFrameWithItsClamps) {
  ModelRenderer& r = renderer(Rig::Plain);
  tarn::ModelRendererPeer peer(r);
  const Camera c = camera();
  Frame frame = frameFor(c);
  frame.jitter = {0.25f, -0.5f};
  frame.exposure = 1.5f;
  frame.shadowTurn = 2.75f;
  frame.skyColor = {0.1f, 0.2f, 0.3f};
  frame.sunRadius = 0.0f;
  frame.reflectStrength = 0.5f;
  frame.reflectSteps = 2;
  frame.marchSteps = 0;
  frame.hazeScattering = 1.0f;
  frame.fogDensity = -1.0f;
  frame.fogMaximum = 3.0f;
  frame.mipBias = -0.5f;
  frame.reactive = true;
  frame.lastScene = nullptr;
  begin(r, frame, {});
  const tarn::gpu::Frame& f = peer.frame();

  Matrix4 jittered = c.viewProjection;
  for (int col = 0; col < 4; ++col) {
    jittered[size_t(col * 4)] += 0.25f * jittered[size_t(col * 4 + 3)];
    jittered[size_t(col * 4 + 1)] += -0.5f * jittered[size_t(col * 4 + 3)];
  }
  expectMatrix(f.viewProjection, jittered, 0);
  Matrix4 inverse;
  ASSERT_TRUE(tarn::invert(jittered, inverse));
  expectMatrix(f.inverseViewProjection, inverse, 0);
  EXPECT_EQ(f.eye, (tarn::gpu::Vec4{0, 3, 10, 1.5f}));
  EXPECT_EQ(f.sky, (tarn::gpu::Vec4{0.1f, 0.2f, 0.3f, 0}));
  EXPECT_EQ(f.shadowTexel, (tarn::gpu::Vec4{1.0f / 512, 1, 0.75f, 0}));
  EXPECT_EQ(f.nadir[3], 2.0f);
  EXPECT_EQ(f.fog, (tarn::gpu::Vec4{0, 0, 0, 1}));
  EXPECT_EQ(f.temporal, (tarn::gpu::Vec4{-0.5f, 1, 0, 0}));
  EXPECT_EQ(f.haze[3], 0.95f);
  EXPECT_EQ(f.volume[1], 1.0f);
  // Screen reflections need the last picture and the surfaces: off, whatever the strength.
  EXPECT_EQ(f.reflect, (tarn::gpu::Vec4{0, 6, 4, 0.3f}));
  EXPECT_EQ(f.environment, (tarn::gpu::Vec4{0, 0, 0, 0}));
  // The whole record goes out in one write.
  const auto writes = recorder.to(peer.frameUniform());
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].size, 4064u);

  // The other ends of the clamps; last frame's matrix is the previous frame's, unjittered.
  const Camera other = modeltest::lookAt({1, 2, 3}, {0, 0, 0}, 0.8f, 1.0f, 0.1f, 50, true);
  Frame next = frameFor(other);
  next.shadowTurn = -1.25f;
  next.sunRadius = 0.02f;
  next.reflectSteps = 100;
  next.marchSteps = 500;
  next.hazeScattering = -3.0f;
  begin(r, next, {});
  EXPECT_EQ(f.shadowTexel[2], -0.25f);
  EXPECT_EQ(f.nadir[3], std::cos(0.02f));
  EXPECT_EQ(f.reflect[0], 0.0f);  // still off
  EXPECT_EQ(f.reflect[2], 64.0f);
  EXPECT_EQ(f.volume[1], 128.0f);
  EXPECT_EQ(f.haze[3], -0.95f);
  expectMatrix(f.previousViewProjection, c.viewProjection, 0);

  // A singular view-projection gives identity inverses, and nothing that is not a number.
  Frame singular = frameFor(other);
  singular.viewProjection = {};
  begin(r, singular, {});
  expectMatrix(f.inverseViewProjection, modeltest::identity(), 0);
  EXPECT_TRUE(allFinite(&f, sizeof f));
}

// The frame group is rebuilt only when one of the optional views changes; the renderer holds
// its own reference on each, so the host may let go of them.
TEST_F(ModelFrame, OptionalViewsRebuildTheFrameGroupOnlyWhenTheyChange) {
  ModelRenderer& r = renderer(Rig::Plain);
  tarn::ModelRendererPeer peer(r);
  modeltest::Target target(gpu().device, 4, 4, WGPUTextureFormat_RGBA8Unorm);
  WGPUTextureView occlusion = tarn::make::view(target.colour, WGPUTextureViewDimension_2D);
  Frame frame = frameFor(camera());
  frame.occlusion = occlusion;
  begin(r, frame, {});
  const WGPUBindGroup first = peer.frameGroup();
  tarn::release(occlusion);  // the renderer keeps the view alive
  begin(r, frame, {});
  EXPECT_EQ(peer.frameGroup(), first);
  EXPECT_EQ(peer.frame().occlusion[0], 1.0f);
  frame.occlusion = nullptr;
  begin(r, frame, {});
  EXPECT_NE(peer.frameGroup(), first);
  EXPECT_EQ(peer.frame().occlusion[0], 0.0f);
}

TEST_F(ModelFrame, SkyLightIsIntegratedAndBakedOnlyWhenTheSkyChanges) {
  ModelRenderer& r = renderer(Rig::Plain);
  tarn::ModelRendererPeer peer(r);
  Light sun;
  sun.kind = 0;
  sun.direction = {0.3f, -0.8f, 0.2f};
  sun.color = {1, 0.9f, 0.8f};
  sun.intensity = 2;
  sun.castsShadows = false;
  const std::vector<Light> lights = {sun};
  Frame frame = frameFor(camera());
  frame.lights = lights;
  frame.lightScale = 0.5f;
  auto bakes = [&] { return recorder.to(peer.environmentUniform()).size(); };

  struct Step {
    const char* what;
    float environment;
    std::function<void(Frame&)> change;
    size_t bakes;
  };
  const std::vector<Step> steps = {
      {"no environment", 0,
       [](Frame& f) {
         f.zenith = {1, 0, 0};
       },
       0},
      {"environment 2", 2, [](Frame&) {}, 1},
      {"the same sky", 2, [](Frame&) {}, 0},
      {"only the fog", 2, [](Frame& f) { f.fogDensity = 0.3f; }, 0},
      {"the sun's halo", 2, [](Frame& f) { f.sunHalo = 0.9f; }, 1},
      {"off again, sky changed", 0,
       [](Frame& f) {
         f.horizon = {0, 1, 0};
       },
       0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    frame.environment = step.environment;
    step.change(frame);
    begin(r, frame, {});
    const tarn::gpu::Frame& f = peer.frame();
    EXPECT_EQ(bakes(), step.bakes);
    if (step.environment > 0) {
      EXPECT_EQ(f.environment, (tarn::gpu::Vec4{1, 6, 0, 0}));
      ModelRenderer::SkyColours sky{f.zenith, f.horizon, f.nadir, f.sun, f.sunColor};
      EXPECT_EQ(f.irradiance, ModelRenderer::skyIrradiance(sky));
    } else {
      EXPECT_EQ(f.environment, (tarn::gpu::Vec4{0, 0, 0, 0}));
      EXPECT_EQ(f.irradiance, (std::array<tarn::gpu::Vec4, 9>{}));
    }
    // The sun: the first directional light, toward it, its colour scaled.
    const float l = std::sqrt(0.09f + 0.64f + 0.04f);
    EXPECT_NEAR(f.sun[0], -0.3f / l, 1e-6);
    EXPECT_NEAR(f.sun[1], 0.8f / l, 1e-6);
    EXPECT_EQ(f.sun[3], 1.0f);
    EXPECT_EQ(f.sunColor, (tarn::gpu::Vec4{1, 0.9f, 0.8f, 0}));
  }
}

// The 2048-direction sum against the sky's cosine-weighted integral (order-2 harmonics keep it
// within 8 %), and against the irradiance of a cube filled with that sky (1 %).
TEST_F(ModelFrame, SkyIrradianceAgreesWithTheSkysIntegrals) {
  ModelRenderer::SkyColours sky;
  sky.zenith = {0.08f, 0.14f, 0.32f, 0};
  sky.horizon = {0.45f, 0.5f, 0.62f, 0.5f};
  sky.nadir = {0.1f, 0.1f, 0.12f, 2};
  const double s = std::sqrt(0.25 + 0.5 * 0.5 + 0.75);
  sky.sun = {float(0.5 / s), float(0.5 / s), float(std::sqrt(0.75) / s), 1};
  sky.sunColor = {1.2f, 1.0f, 0.8f, 0};
  auto radiance = [&](double x, double y, double z, int c) {
    const double h = sky.horizon[size_t(c)];
    double v = y >= 0 ? h + (sky.zenith[size_t(c)] - h) * std::sqrt(std::min(y, 1.0)) : [&] {
      const double t = std::clamp(y / -0.3, 0.0, 1.0);
      return h + (sky.nadir[size_t(c)] - h) * t * t * (3 - 2 * t);
    }();
    const double facing = std::max(x * sky.sun[0] + y * sky.sun[1] + z * sky.sun[2], 0.0);
    return v + sky.sunColor[size_t(c)] * sky.horizon[3] * std::pow(facing, 16);
  };
  auto evaluate = [](const std::array<tarn::gpu::Vec4, 9>& c, double x, double y, double z, int k) {
    const double basis[9] = {1, x, y, z, x * y, y * z, x * z, 3 * y * y - 1, x * x - z * z};
    double sum = 0;
    for (int b = 0; b < 9; ++b) sum += c[size_t(b)][size_t(k)] * basis[b];
    return std::max(sum, 0.0);
  };
  const std::array<tarn::gpu::Vec4, 9> coefficients = ModelRenderer::skyIrradiance(sky);

  // Normals: the axes and a few between.
  std::vector<std::array<double, 3>> normals = {{0, 1, 0}, {0, -1, 0}, {1, 0, 0},
                                                {0, 0, 1}, {-1, 0, 0}, {0.5, 0.5, 0.7071}};
  for (auto& n : normals) {
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (double& v : n) v /= l;
  }
  // Dense quadrature of E(n) / pi over the sphere.
  constexpr int kRings = 400, kSegments = 800;
  for (const auto& n : normals) {
    double integral[3] = {};
    for (int i = 0; i < kRings; ++i) {
      const double theta = M_PI * (i + 0.5) / kRings;
      for (int j = 0; j < kSegments; ++j) {
        const double phi = 2 * M_PI * (j + 0.5) / kSegments;
        const double x = std::sin(theta) * std::cos(phi), y = std::cos(theta),
                     z = std::sin(theta) * std::sin(phi);
        const double cosine = std::max(x * n[0] + y * n[1] + z * n[2], 0.0);
        const double area = std::sin(theta) * (M_PI / kRings) * (2 * M_PI / kSegments);
        for (int k = 0; k < 3; ++k) integral[k] += radiance(x, y, z, k) * cosine * area / M_PI;
      }
    }
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(evaluate(coefficients, n[0], n[1], n[2], k), integral[k], 0.08 * integral[k])
          << "normal " << n[0] << "," << n[1] << "," << n[2] << " channel " << k;
    }
  }

  // A cube of 64 texels a side filled with the sky, in half floats.
  tarn::ModelProbes::Cube cube;
  cube.size = 64;
  cube.texels.resize(size_t(64) * 64 * 6 * 8);
  for (uint32_t face = 0; face < 6; ++face) {
    for (uint32_t j = 0; j < 64; ++j) {
      for (uint32_t i = 0; i < 64; ++i) {
        const double u = (i + 0.5) / 64 * 2 - 1, v = (j + 0.5) / 64 * 2 - 1;
        const double d[6][3] = {{1, -v, -u}, {-1, -v, u}, {u, 1, v},
                                {u, -1, -v}, {u, -v, 1},  {-u, -v, -1}};
        const double l = std::sqrt(1 + u * u + v * v);
        uint8_t* texel = cube.texels.data() + ((size_t(face) * 64 + j) * 64 + i) * 8;
        for (int k = 0; k < 4; ++k) {
          const uint16_t h = modeltest::floatToHalf(
              k == 3 ? 1.0f : float(radiance(d[face][0] / l, d[face][1] / l, d[face][2] / l, k)));
          std::memcpy(texel + 2 * k, &h, 2);
        }
      }
    }
  }
  const auto fromCube = ModelRenderer::cubeIrradiance(cube);
  for (const auto& n : normals) {
    for (int k = 0; k < 3; ++k) {
      const double want = evaluate(fromCube, n[0], n[1], n[2], k);
      EXPECT_NEAR(evaluate(coefficients, n[0], n[1], n[2], k), want, 0.01 * want);
    }
  }
}

// ---- Lights, shadow views and clusters --------------------------------------------------------

TEST_F(ModelFrame, LightsBecomeShaderRecordsInTheirOrder) {
  ModelRenderer& r = renderer(Rig::Plain);
  tarn::ModelRendererPeer peer(r);
  std::vector<Light> lights(300);
  for (size_t i = 0; i < lights.size(); ++i) {
    lights[i].position = {float(i), 0, 0};
    lights[i].castsShadows = false;
    lights[i].baked = i < 40 ? uint32_t(40 - i) : 0;  // the first 40 are baked, numbers 40 to 1
  }
  // Eight with the same number: the last of them holds it.
  for (size_t i = 100; i < 108; ++i) lights[i].baked = 255;
  lights[41] = {};
  lights[41].kind = 1;
  lights[41].intensity = 10;  // range from the cutoff: sqrt(10 / 0.0001)
  lights[41].castsShadows = false;
  lights[42].kind = 0;
  lights[42].radius = 2;
  lights[43].radius = -1;
  lights[44].innerCone = 0.9f;  // wider than the outer cone
  lights[44].outerCone = 0.5f;
  lights[45].haze = 1;
  Frame frame = frameFor(camera());
  frame.lights = lights;
  frame.lightScale = 2;
  frame.hazeDensity = 0.1f;
  begin(r, frame, {});

  const auto& records = peer.lights();
  ASSERT_EQ(records.size(), 256u);
  const tarn::gpu::Frame& f = peer.frame();
  EXPECT_EQ(f.sky[3], 256.0f);
  EXPECT_EQ(f.temporal[2], 252.0f);  // the live ones: 300 - 40 baked - 8 baked

  // Live lights first in their order (0 is baked, so slot 0 holds light 40), then baked ones.
  EXPECT_EQ(records[0].position[0], 40.0f);
  EXPECT_EQ(records[251].position[0], 299.0f);
  EXPECT_EQ(records[252].position[0], 39.0f);  // baked 1
  EXPECT_EQ(f.bakedLights[0][1], 253u);        // number 1 -> slot 252 + 1
  EXPECT_EQ(f.bakedLights[63][3], 0u);         // the 255s were beyond 256 lights

  const tarn::gpu::Light& bright = records[1];                      // light 41
  EXPECT_NEAR(bright.position[3], std::sqrt(20.0 / 0.0001), 0.05);  // 316.2 x sqrt(2)
  EXPECT_EQ(bright.color, (tarn::gpu::Vec4{20, 20, 20, 0}));
  EXPECT_EQ(records[2].cones[2], std::sin(1.5f));  // directional, radius 2
  EXPECT_EQ(records[2].position[3], 0.0f);         // directional keeps its own range
  EXPECT_EQ(records[2].direction[3], 0.0f);
  EXPECT_EQ(records[3].cones[2], 0.0f);            // radius -1
  EXPECT_EQ(records[4].cones[0], std::cos(0.5f));  // max(cos inner, cos outer)
  EXPECT_EQ(records[4].cones[1], std::cos(0.5f));
  EXPECT_EQ(records[5].cones[3], 1.0f);
  EXPECT_EQ(peer.volumeLights(), 1u);
  EXPECT_EQ(f.volumeLights[0][0], 5u);
  for (const auto& record : records) EXPECT_EQ(record.shadow[0], -1.0f);

  // Whole cluster cells for 256 lights, and every record.
  EXPECT_EQ(recorder.bytes(peer.clusterBuffer()), 6144u * 32);
  EXPECT_EQ(recorder.bytes(peer.lightBuffer()), 256u * 96);

  // Eight with one number among the used lights: the last of them.
  std::vector<Light> few(10);
  for (size_t i = 0; i < few.size(); ++i) {
    few[i].castsShadows = false;
    few[i].baked = i >= 2 ? 7 : 0;
  }
  frame.lights = few;
  begin(r, frame, {});
  EXPECT_EQ(f.bakedLights[1][3], 10u);
  EXPECT_EQ(f.temporal[2], 2.0f);
  EXPECT_EQ(recorder.bytes(peer.clusterBuffer()), 6144u * 4);  // one word a cell

  // 33 lights: two words a cell. None: nothing written, yet the uniform goes out.
  std::vector<Light> many(33);
  for (Light& l : many) l.castsShadows = false;
  frame.lights = many;
  begin(r, frame, {});
  EXPECT_EQ(recorder.bytes(peer.clusterBuffer()), 6144u * 8);
  frame.lights = {};
  begin(r, frame, {});
  EXPECT_EQ(recorder.bytes(peer.clusterBuffer()), 0u);
  EXPECT_EQ(recorder.bytes(peer.lightBuffer()), 0u);
  EXPECT_EQ(recorder.bytes(peer.frameUniform()), 4064u);
  EXPECT_EQ(r.counters().views, 0u);
  EXPECT_EQ(r.counters().batches, 0u);
  EXPECT_TRUE(peer.poseJobs().empty());
}

// Shadow views go by importance within 16: directional lights (3 cascades each), then point
// lights by how much of the view they light; a light that does not fit gets none, a later one
// that fits still does. A point light behind the camera is no candidate.
TEST_F(ModelFrame, ShadowViewsGoToTheMostImportantLightsWithinTheBudget) {
  ModelRenderer& r = renderer(Rig::Plain);
  tarn::ModelRendererPeer peer(r);
  const GpuModel* cube = model(Rig::Plain, "cube");
  const std::vector<Instance> scene = {place(cube, modeltest::identity())};
  const Camera c = camera();
  std::vector<Light> lights;
  auto point = [](std::array<float, 3> at, float range) {
    Light l;
    l.kind = 1;
    l.position = at;
    l.range = range;
    return l;
  };
  Light sun;
  sun.kind = 0;
  sun.direction = {0.2f, -1, 0.1f};
  lights.push_back(point({0, 2, -6}, 2));  // slot 0: importance 4 / 16^2-ish
  lights.push_back(sun);                   // slot 1
  lights.push_back(point({0, 2, 0}, 3));   // slot 2: the nearest to the eye
  lights.push_back(point({2, 2, -3}, 2));
  lights.push_back(sun);  // slot 4
  lights.push_back(point({-2, 1, -9}, 2));
  lights.push_back(point({0, 0, -20}, 1));
  Light spot;
  spot.kind = 2;
  spot.position = {0, 3.5f, 0};
  spot.direction = {0, -1, 0};
  spot.outerCone = 0.5f;
  spot.range = 1;
  lights.push_back(spot);  // slot 7: least important, fits in one view
  Frame frame = frameFor(c);
  frame.lights = lights;
  begin(r, frame, scene);

  const auto& records = peer.lights();
  EXPECT_EQ(records[1].shadow[0], 0.0f);
  EXPECT_EQ(records[1].shadow[1], 3.0f);
  EXPECT_EQ(records[4].shadow[0], 3.0f);
  EXPECT_EQ(records[2].shadow[0], 6.0f);
  EXPECT_EQ(records[2].shadow[1], 6.0f);
  for (int slot : {0, 3, 5, 6}) EXPECT_EQ(records[size_t(slot)].shadow[0], -1.0f) << slot;
  EXPECT_EQ(records[7].shadow[0], 12.0f);
  EXPECT_EQ(records[7].shadow[1], 0.0f);
  EXPECT_EQ(r.counters().views, 13u);
  EXPECT_EQ(r.shadowLayers() >= 13, true);
  EXPECT_EQ(recorder.bytes(peer.shadowViewBuffer()), 13u * 256);
  // Near and far depths of the point light: its range, and a ten-thousandth of it (at least 2 cm).
  EXPECT_EQ(records[2].shadow[2], 0.02f);
  EXPECT_EQ(records[2].shadow[3], 3.0f);
  // Each cube face sees the direction it stands for.
  for (uint32_t face = 0; face < 6; ++face) {
    const float axes[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const Matrix4 m = peer.shadowMatrix(6 + face);
    auto clip = modeltest::transform(
        m, {axes[face][0] * 2.0, 2 + axes[face][1] * 2.0, axes[face][2] * 2.0, 1});
    EXPECT_NEAR(clip[0] / clip[3], 0, 1e-5);
    EXPECT_NEAR(clip[1] / clip[3], 0, 1e-5);
    EXPECT_GT(clip[2] / clip[3], 0);
    EXPECT_LT(clip[2] / clip[3], 1);
  }

  // A wide spot takes a cube; a point light behind the camera takes nothing; without
  // castsShadows or a scene, nothing either.
  Light wide = spot;
  wide.outerCone = 1.5f;
  Light behind = point({0, 3, 16}, 2);
  Light off = point({0, 1, 1}, 2);
  off.castsShadows = false;
  const std::vector<Light> others = {behind, wide, off};
  frame.lights = others;
  begin(r, frame, scene);
  EXPECT_EQ(records[0].shadow[0], -1.0f);
  EXPECT_EQ(records[1].shadow[0], 0.0f);
  EXPECT_EQ(records[1].shadow[1], 6.0f);
  EXPECT_EQ(records[2].shadow[0], -1.0f);
  EXPECT_EQ(r.counters().views, 6u);
  begin(r, frame, {});
  EXPECT_EQ(r.counters().views, 0u);
  EXPECT_EQ(recorder.bytes(peer.shadowViewBuffer()), 0u);
}

// Shadow-mask channels: lights with views first, then lights with contact shadows only.
TEST_F(ModelFrame, MaskChannelsGoToShadowedLightsThenContactShadows) {
  ModelRenderer& r = renderer(Rig::Limits);  // masked shadows
  tarn::ModelRendererPeer peer(r);
  const GpuModel* cube = model(Rig::Limits, "cube");
  const std::vector<Instance> scene = {place(cube, modeltest::identity())};
  std::vector<Light> lights(4);
  lights[0].castsShadows = false;
  lights[0].contactReach = 0.5f;
  lights[1].position = {0, 3, 0};
  lights[1].range = 5;
  lights[2].castsShadows = false;
  lights[3].castsShadows = false;
  lights[3].contactReach = 1;
  Frame frame = frameFor(camera());
  frame.lights = lights;
  begin(r, frame, scene);
  const tarn::gpu::Frame& f = peer.frame();
  EXPECT_EQ(peer.maskedLights(), 3u);
  EXPECT_EQ(f.maskLights[0], (tarn::gpu::UVec4{2, 1, 4, 0}));
  // Slot s: byte s % 4 of component s / 4: channel + 1.
  EXPECT_EQ(f.shadowSlots[0][0], 2u | (1u << 8) | (3u << 24));
}

// Each cascade's view holds its slice of the camera's frustum to within a texel, and nothing of
// the scene lies before its near plane; in both depth directions and with an infinite reversed
// projection, which also gives depth keys and nothing that is not a number.
TEST_F(ModelFrame, CascadesHoldTheirSlicesAndTheScene) {
  Light sun;
  sun.kind = 0;
  sun.direction = {-0.4f, -1, -0.3f};
  const std::vector<Light> lights = {sun};

  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode == 0 ? "reversed" : mode == 1 ? "forward depth" : "infinite reversed");
    const Rig rig = mode == 1 ? Rig::Forward : Rig::Plain;
    ModelRenderer& r = renderer(rig);
    tarn::ModelRendererPeer peer(r);
    const GpuModel* cube = model(rig, "cube");
    const GpuModel* three = model(rig, "three");
    const std::vector<Instance> scene = {place(cube, modeltest::scaling(6, 0.2f, 6)),
                                         place(three, modeltest::translation(1, 0.2f, -3)),
                                         place(three, modeltest::translation(-2, 0.2f, -12))};
    Camera c = camera(mode != 1);
    const float fovY = 0.9f, aspect = 1.25f;
    if (mode == 2) {
      c.projection[10] = 0;  // z' = near, w = -z: depth near / distance
      c.projection[14] = c.near;
      c.viewProjection = modeltest::multiply(c.projection, c.view);
    }
    Frame frame = frameFor(c);
    frame.lights = lights;
    begin(r, frame, scene);
    const tarn::gpu::Frame& f = peer.frame();
    EXPECT_TRUE(allFinite(&f, sizeof f));
    ASSERT_EQ(r.counters().views, 3u);
    EXPECT_EQ(peer.lights()[0].shadow[1], 3.0f);

    // The scene: the floor from -6 to 6, the cubes on it up to 3.45 m, from z -13 to 6.
    const std::array<float, 3> lo = peer.sceneMin(), hi = peer.sceneMax();
    EXPECT_FLOAT_EQ(lo[0], -6);
    EXPECT_FLOAT_EQ(lo[2], -13);
    EXPECT_FLOAT_EQ(hi[1], 3.45f);
    auto sceneCorner = [&](int k) {
      return std::array<double, 3>{k & 1 ? hi[0] : lo[0], k & 2 ? hi[1] : lo[1],
                                   k & 4 ? hi[2] : lo[2]};
    };
    // The slices: from the near plane to where the scene ends along the view.
    double reach = 0;
    for (int k = 0; k < 8; ++k) {
      const std::array<double, 3> p = sceneCorner(k);
      double d = 0;
      const double forward[3] = {c.forward.x, c.forward.y, c.forward.z};
      const double eye[3] = {c.eye.x, c.eye.y, c.eye.z};
      for (int a = 0; a < 3; ++a) d += (p[size_t(a)] - eye[a]) * forward[a];
      reach = std::max(reach, d);
    }
    const double nearDepth = c.near;
    const double end = mode == 2 ? reach : std::min<double>(c.far, reach);
    double splits[4] = {0, 0, 0, 0};
    for (int i = 1; i <= 3; ++i) {
      splits[i] = 0.1 * (nearDepth + i / 3.0 * (end - nearDepth)) +
                  0.9 * nearDepth * std::pow(end / nearDepth, i / 3.0);
      EXPECT_NEAR(f.cascadeSplits[size_t(i - 1)], splits[i], 1e-3 * splits[i]);
    }
    const double tangent = std::tan(fovY / 2);
    for (int k = 0; k < 3; ++k) {
      const double start = k == 0 ? nearDepth : splits[k] - 0.2 * (splits[k] - splits[k - 1]);
      const Matrix4 m = peer.shadowMatrix(uint32_t(k));
      const double texel = 2.0 / 512;
      // The slice's corners in the camera's own space, then in the world.
      Matrix4 toWorld;
      ASSERT_TRUE(tarn::invert(c.view, toWorld));
      for (double depth : {start, splits[k + 1]}) {
        for (int corner = 0; corner < 4; ++corner) {
          const double x = (corner & 1 ? 1 : -1) * depth * tangent * aspect;
          const double y = (corner & 2 ? 1 : -1) * depth * tangent;
          auto world = modeltest::transform(toWorld, {x, y, -depth, 1});
          auto clip = modeltest::transform(m, world);
          EXPECT_LE(std::abs(clip[0] / clip[3]), 1 + texel) << "cascade " << k;
          EXPECT_LE(std::abs(clip[1] / clip[3]), 1 + texel) << "cascade " << k;
          EXPECT_GE(clip[2] / clip[3], 0.0) << "cascade " << k;
          EXPECT_LE(clip[2] / clip[3], 1.0) << "cascade " << k;
        }
      }
      // No scene corner before the near plane.
      for (int corner = 0; corner < 8; ++corner) {
        const std::array<double, 3> p = sceneCorner(corner);
        auto clip = modeltest::transform(m, {p[0], p[1], p[2], 1});
        EXPECT_GE(clip[2] / clip[3], 0.0) << "cascade " << k;
      }
    }
    // Depth keys: the blended parts of the two models, one instanced batch, farthest first.
    const auto& batches = peer.batches();
    ASSERT_EQ(batches.size() - peer.opaqueBatches(), 1u);
    const auto& blended = batches.back();
    ASSERT_EQ(blended.count, 2u);
    EXPECT_EQ(peer.instances()[blended.first], 6u);
    EXPECT_EQ(peer.instances()[blended.first + 1], 3u);
    EXPECT_GT(blended.depth, 20.0f);
  }
}

// ---- Culling ---------------------------------------------------------------------------------

// No part with a point inside the camera's frustum is culled; many are.
TEST_F(ModelFrame, CullingNeverDropsAPartTheCameraCanSee) {
  std::mt19937 random(31);
  std::uniform_real_distribution<float> spread(-25, 25), size(0.05f, 3), angle(-3, 3);
  std::vector<Instance> instances;
  std::vector<Matrix4> transforms;
  for (int i = 0; i < 400; ++i) {
    tarn::Quaternion q{angle(random), angle(random), angle(random), angle(random)};
    q = q.normalized();
    transforms.push_back(modelwriter::compose({spread(random), spread(random), spread(random)}, q,
                                              {size(random), size(random), size(random)}));
    instances.push_back(place(nullptr, transforms.back()));
  }
  for (bool reversed : {true, false}) {
    const Camera c = camera(reversed);
    ModelRenderer& r = renderer(reversed ? Rig::Plain : Rig::Forward);
    tarn::ModelRendererPeer peer(r);
    const GpuModel* cube = model(reversed ? Rig::Plain : Rig::Forward, "cube");
    for (Instance& instance : instances) instance.model = cube;
    begin(r, frameFor(c), instances);
    ASSERT_EQ(peer.prepared().size(), instances.size());
    int seen = 0, culled = 0;
    for (size_t i = 0; i < instances.size(); ++i) {
      bool inside = false;
      for (int a = 0; a <= 8 && !inside; ++a) {
        for (int b = 0; b <= 8 && !inside; ++b) {
          for (int k = 0; k <= 8 && !inside; ++k) {
            auto p =
                modeltest::transform(transforms[i], {a / 4.0 - 1, b / 4.0 - 1, k / 4.0 - 1, 1});
            auto q = modeltest::transform(c.viewProjection, p);
            inside = q[3] > 0 && std::abs(q[0]) <= q[3] && std::abs(q[1]) <= q[3] && q[2] >= 0 &&
                     q[2] <= q[3];
          }
        }
      }
      const bool visible = peer.prepared()[i].visible;
      if (inside) {
        seen += 1;
        EXPECT_TRUE(visible) << "instance " << i;
      }
      culled += visible ? 0 : 1;
    }
    EXPECT_GT(seen, 20);
    EXPECT_GT(culled, 100);
    EXPECT_EQ(r.counters().culled, uint32_t(culled));  // all kept: no limit reached
  }
}

// ---- Draws, batches and uploads ----------------------------------------------------------------

// Over the limit of 3: what the camera sees, then what casts into a shadow view, in order.
TEST_F(ModelFrame, TheDrawLimitKeepsWhatIsSeenThenWhatCastsShadows) {
  ModelRenderer& r = renderer(Rig::Limits);
  tarn::ModelRendererPeer peer(r);
  const GpuModel* cube = model(Rig::Limits, "cube");
  const Camera c = camera();
  Light sun;
  sun.kind = 0;
  sun.direction = {0, -1, 0};
  const std::vector<Light> lights = {sun};
  Frame frame = frameFor(c);
  frame.lights = lights;
  frame.shadowDistance = 30;
  const std::vector<Instance> instances = {
      place(cube, modeltest::identity()),                // 0 seen
      place(cube, modeltest::translation(200, 0, 0)),    // 1 nowhere
      place(cube, modeltest::translation(-200, 0, 30)),  // 2 nowhere
      place(cube, modeltest::translation(2, 0, -3)),     // 3 seen
      place(cube, modeltest::translation(0, 40, -2)),    // 4 above the view, casts below
  };
  begin(r, frame, instances);
  EXPECT_EQ(peer.masks()[1], 0u);
  EXPECT_EQ(peer.masks()[2], 0u);
  EXPECT_EQ(peer.masks()[4] & 1, 0u);
  EXPECT_NE(peer.masks()[4], 0u);
  ASSERT_EQ(peer.prepared().size(), 5u);
  EXPECT_EQ(peer.prepared()[0].drawIndex, 0u);
  EXPECT_EQ(peer.prepared()[3].drawIndex, 1u);
  EXPECT_EQ(peer.prepared()[4].drawIndex, 2u);
  EXPECT_EQ(r.counters().dropped, 2u);
  EXPECT_EQ(r.counters().culled, 1u);  // 4, kept for its shadow
  ASSERT_EQ(peer.draws().size(), 3u);
  expectMatrix(peer.draws()[1].model, modeltest::translation(2, 0, -3), 0);
  expectMatrix(peer.draws()[2].model, modeltest::translation(0, 40, -2), 0);
  // 4 is in a shadow batch and not a camera batch.
  ASSERT_EQ(peer.batches().size(), 1u);
  EXPECT_EQ(peer.batches()[0].count, 2u);
  EXPECT_EQ(peer.instances()[0], 0u);  // 0 is nearer than 3
  EXPECT_EQ(peer.instances()[1], 1u);
  uint32_t shadowInstances = 0;
  for (const auto& batch : peer.shadowBatches()) {
    for (uint32_t k = 0; k < batch.count; ++k) {
      shadowInstances += peer.instances()[batch.first + k] == 2 ? 1 : 0;
    }
  }
  EXPECT_GE(shadowInstances, 1u);
}

// One opaque part in ten instances is one batch, nearest first; blended parts are drawn
// farthest first; alpha-masked casters take the masked shadow pipeline; a part only one view
// sees is drawn only there, and a part with an empty box into every view.
TEST_F(ModelFrame, BatchesJoinInstancesInDepthOrder) {
  ModelRenderer& r = renderer(Rig::Plain);
  tarn::ModelRendererPeer peer(r);
  const GpuModel* cube = model(Rig::Plain, "cube");
  const GpuModel* three = model(Rig::Plain, "three");
  const Camera c = camera();
  std::vector<Instance> instances;
  const int order[10] = {4, 9, 0, 7, 2, 5, 1, 8, 3, 6};
  for (int k : order) instances.push_back(place(cube, modeltest::translation(0, 0, -2.0f * k)));
  begin(r, frameFor(c), instances);
  ASSERT_EQ(peer.batches().size(), 1u);
  EXPECT_EQ(peer.opaqueBatches(), 1u);
  const auto& batch = peer.batches()[0];
  EXPECT_EQ(batch.count, 10u);
  EXPECT_EQ(batch.variant, ModelRenderer::kSingleSided);
  for (uint32_t k = 0; k < 10; ++k) {
    // Nearest (k = 0, the third instance) first.
    const uint32_t drawn = peer.instances()[batch.first + k];
    EXPECT_EQ(order[drawn], int(k));
  }

  // Two instances of the three-part model at 5 and 9 m: their blended parts after the opaque
  // ones, in one batch, farthest first.
  const std::vector<Instance> pair = {
      place(three, modeltest::translation(0, -2.5f, 10 - 5 - 0.0f)),
      place(three, modeltest::translation(0, -2.5f, 10 - 9 - 0.0f))};
  Light sun;
  sun.kind = 0;
  sun.direction = {0, -1, 0.2f};
  const std::vector<Light> lights = {sun};
  Frame frame = frameFor(c);
  frame.lights = lights;
  begin(r, frame, pair);
  const auto& batches = peer.batches();
  const uint32_t opaque = peer.opaqueBatches();
  ASSERT_EQ(batches.size() - opaque, 1u);
  EXPECT_EQ(batches[opaque].model, three);
  EXPECT_EQ(batches[opaque].part, &three->parts[2]);
  EXPECT_EQ(batches[opaque].count, 2u);
  EXPECT_EQ(peer.instances()[batches[opaque].first], 5u);  // the far instance's blended record
  EXPECT_EQ(peer.instances()[batches[opaque].first + 1], 2u);
  // Shadows: opaque variant 0, masked 1, no blended casters.
  bool masked = false, plain = false;
  for (const auto& b : peer.shadowBatches()) {
    EXPECT_NE(b.part, &three->parts[2]);
    masked = masked || (b.part == &three->parts[1] && b.variant == 1);
    plain = plain || (b.part == &three->parts[0] && b.variant == 0);
  }
  EXPECT_TRUE(masked);
  EXPECT_TRUE(plain);
  // Each view's batches hold only parts the view sees.
  for (uint32_t v = 0; v < r.counters().views; ++v) {
    for (uint32_t b = peer.shadowFirst()[v]; b < peer.shadowFirst()[v + 1]; ++b) {
      const auto& sb = peer.shadowBatches()[b];
      for (uint32_t k = 0; k < sb.count; ++k) {
        const uint32_t draw = peer.instances()[sb.first + k];
        for (size_t e = 0; e < peer.prepared().size(); ++e) {
          if (peer.prepared()[e].drawIndex == draw) {
            EXPECT_NE(peer.masks()[e] & (2u << v), 0u);
          }
        }
      }
    }
  }
  EXPECT_EQ(r.counters().batches, batches.size() + peer.shadowBatches().size());
}

// Pose jobs and their buffer: 5 jobs make room for 16, 17 for 32; the posed-vertex buffer grows
// to the next power of two and shrinks once three quarters of it stay empty.
TEST_F(ModelFrame, PoseJobsAndPosedVerticesGetTheirRoom) {
  ModelRenderer& r = renderer(Rig::Motion);  // a fresh job buffer
  tarn::ModelRendererPeer peer(r);
  const GpuModel* grid = model(Rig::Motion, "grid");    // 25 vertices
  const GpuModel* strip = model(Rig::Motion, "strip");  // 10 vertices
  auto many = [&](int grids, int strips) {
    std::vector<Instance> out;
    for (int i = 0; i < grids; ++i)
      out.push_back(place(grid, modeltest::translation(0, 0, -0.5f * i)));
    for (int i = 0; i < strips; ++i)
      out.push_back(place(strip, modeltest::translation(0, 0.2f * i, 0)));
    return out;
  };
  const Frame frame = frameFor(camera());
  struct Step {
    int grids, strips;
    uint32_t jobs, capacity, posed;
  };
  const std::vector<Step> steps = {
      {2, 2, 16, 128, 70},  {3, 2, 16, 128, 95},   {12, 0, 16, 512, 300},
      {8, 0, 16, 512, 200}, {17, 0, 32, 512, 425}, {0, 1, 32, 64, 10},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << step.grids << " grids, " << step.strips << " strips");
    const std::vector<Instance> instances = many(step.grids, step.strips);
    begin(r, frame, instances);
    EXPECT_EQ(peer.poseJobs().size(), size_t(step.grids + step.strips));
    EXPECT_EQ(peer.posedCount(), step.posed);
    EXPECT_EQ(peer.jobCapacity(), step.jobs);
    EXPECT_EQ(r.counters().dropped, 0u);
    EXPECT_EQ(peer.posedCapacity(), step.capacity);
    EXPECT_EQ(recorder.bytes(peer.jobBuffer()), uint64_t(step.grids + step.strips) * 256);
    // Posed ranges follow each other in preparation order.
    uint32_t next = 0;
    for (const auto& [m, job] : peer.poseJobs()) {
      EXPECT_EQ(job.span[2], next);
      EXPECT_EQ(job.flags[0], 3u);  // tangents; last frame's joints and weights
      next += job.span[1];
    }
  }
  // Beyond the posed-vertex limit a part stays unposed and is counted.
  peer.setPosedLimit(30);
  const std::vector<Instance> two = many(2, 0);
  begin(r, frame, two);
  EXPECT_EQ(peer.poseJobs().size(), 1u);
  EXPECT_EQ(peer.draws()[1].posed[0], 0u);
  EXPECT_EQ(r.counters().dropped, 1u);
  peer.setPosedLimit(r.storageCapacity() / 64);
}

// Only changed records are written, in runs that bridge up to 8 unchanged ones; a still scene
// writes none from its second frame; one moved instance rewrites only its own record.
TEST_F(ModelFrame, DrawRecordsAreWrittenWhereTheyChanged) {
  ModelRenderer& r = renderer(Rig::Plain);
  tarn::ModelRendererPeer peer(r);
  const GpuModel* cube = model(Rig::Plain, "cube");
  std::vector<Instance> instances;
  for (int i = 0; i < 100; ++i) {
    instances.push_back(place(cube, modeltest::translation(float(i % 10), float(i / 10), 0)));
  }
  const Frame frame = frameFor(camera());
  begin(r, frame, instances);
  begin(r, frame, instances);
  EXPECT_EQ(r.counters().drawBytes, 0u);
  EXPECT_TRUE(recorder.to(peer.drawBuffer()).empty());

  struct Step {
    std::vector<int> moved;
    std::vector<std::pair<uint32_t, uint32_t>> runs;  // first record, count
  };
  const std::vector<Step> steps = {
      {{20}, {{20, 1}}},
      {{5}, {{0, 6}}},
      {{20, 25}, {{20, 6}}},
      {{20, 29}, {{20, 10}}},
      {{20, 30}, {{20, 1}, {30, 1}}},
      {{20, 40}, {{20, 1}, {40, 1}}},
      {{8}, {{0, 9}}},
      {{99}, {{99, 1}}},
  };
  const std::vector<Instance> still = instances;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "moved " << step.moved[0]);
    for (int i : step.moved) instances[size_t(i)].transform[12] += 0.5f;
    begin(r, frame, instances);
    const auto writes = recorder.to(peer.drawBuffer());
    ASSERT_EQ(writes.size(), step.runs.size());
    uint64_t sum = 0;
    for (size_t w = 0; w < writes.size(); ++w) {
      EXPECT_EQ(writes[w].offset, step.runs[w].first * 480u);
      EXPECT_EQ(writes[w].size, step.runs[w].second * 480u);
      sum += writes[w].size;
    }
    EXPECT_EQ(r.counters().drawBytes, sum);
    instances = still;
    begin(r, frame, instances);  // back in place: those records are written again
  }
  // A frame with no parts writes no records and no instance list.
  begin(r, frame, {});
  EXPECT_TRUE(recorder.to(peer.drawBuffer()).empty());
  EXPECT_TRUE(recorder.to(peer.instanceBuffer()).empty());
}

// Numbers that are not numbers, infinities and huge values in the frame, its lights and its
// instances: begin finishes, sends the uniform whole and keeps its lists within their limits.
TEST_F(ModelFrame, HostileNumbersNeitherCrashNorOverrun) {
  ModelRenderer& r = renderer(Rig::Plain);
  tarn::ModelRendererPeer peer(r);
  const GpuModel* three = model(Rig::Plain, "three");
  const GpuModel* strip = model(Rig::Plain, "strip");
  const float nan = NAN, inf = INFINITY;
  const float values[] = {nan, inf, -inf, 1e30f, -1e30f, 0.0f};
  for (float v : values) {
    SCOPED_TRACE(testing::Message() << "value " << v);
    Matrix4 odd = modeltest::translation(v, 0, 0);
    odd[0] = v;
    const std::vector<Matrix4> nodes = {odd, odd, odd};
    const std::vector<float> weights = {v, v};
    std::vector<Instance> instances = {place(three, odd), place(strip, modeltest::identity()),
                                       place(three, modeltest::identity())};
    instances[1].nodes = nodes;
    instances[2].materials = {};
    std::vector<Light> lights(4);
    lights[0].kind = 0;
    lights[0].direction = {v, v, v};
    lights[1].position = {v, 0, 0};
    lights[1].range = v;
    lights[2].kind = 2;
    lights[2].outerCone = v;
    lights[2].intensity = v;
    lights[3].radius = v;
    lights[3].axis = {v, 0, 0};
    Camera c = camera();
    Frame frame = frameFor(c);
    frame.viewProjection[5] = v == 0.0f ? frame.viewProjection[5] : v;
    frame.jitter = {v, v};
    frame.exposure = v;
    frame.shadowTurn = v;
    frame.shadowDistance = v;
    frame.lightCutoff = v;
    frame.environment = v;
    frame.sunRadius = v;
    frame.reflectDistance = v;
    frame.lights = lights;
    begin(r, frame, instances);
    EXPECT_EQ(recorder.bytes(peer.frameUniform()), 4064u);
    EXPECT_EQ(recorder.bytes(peer.lightBuffer()), 4u * 96);
    EXPECT_LE(r.counters().views, 16u);
    EXPECT_LE(peer.draws().size(), 7u);
    EXPECT_EQ(peer.instances().size() >= peer.batches().size(), true);
    EXPECT_TRUE(std::isfinite(peer.frame().shadowTexel[2]));
  }
}

// The editor's frame: one rigid instance and three lights (one directional with shadows). From
// the second frame on begin allocates nothing (Dawn's allocations counted too) and writes no
// draw records.
TEST_F(ModelFrame, ASteadyFrameAllocatesNothing) {
  for (Rig setup : {Rig::Plain, Rig::Motion}) {
    ModelRenderer& r = renderer(setup);
    const GpuModel* three = model(setup, "three");
    std::vector<Instance> instances = {place(three, modeltest::translation(0, 0, -1))};
    instances[0].key = 11;
    std::vector<Light> lights(3);
    lights[0].kind = 0;
    lights[0].direction = {0.3f, -1, -0.2f};
    lights[1].position = {2, 2, 2};
    lights[2].position = {-2, 1, 2};
    lights[2].castsShadows = false;
    Frame frame = frameFor(camera());
    frame.lights = lights;
    frame.environment = 1;
    begin(r, frame, instances);
    begin(r, frame, instances);
    gAllocations = 0;
    gCounting = true;
    for (int i = 0; i < 5; ++i) {
      recorder.writes.clear();
      r.begin(frame, instances);
    }
    gCounting = false;
    EXPECT_EQ(gAllocations.load(), 0) << (setup == Rig::Plain ? "plain" : "with motion");
    EXPECT_EQ(r.counters().drawBytes, 0u);
    EXPECT_GT(r.counters().views, 0u);
  }
}

}  // namespace
