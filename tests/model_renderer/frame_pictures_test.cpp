// begin on the device, end to end: the pose pass against skinning and morphs computed on the CPU
// in double precision (with last frame's pose), posed parts drawn like rigid twins holding the
// CPU's vertices, pictures through begin identical to the same records written directly, and
// shadows of every light kind that appear with castsShadows and vanish without it, also under an
// infinite reversed projection. Pictures go under build/model-pictures/.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <optional>

#include "tarn/model_renderer.h"
#include "tests/model_renderer/frame_models.h"
#include "tests/model_renderer/shading.h"
#include "tests/model_renderer/support.h"
#include "tools/model_writer/model_writer.h"

namespace {

using modeltest::Camera;
using modeltest::Matrix4d;
using modeltest::Target;
using shading::V3;
using tarn::GpuModel;
using tarn::Matrix4;
using tarn::ModelRenderer;
using Frame = tarn::ModelRenderer::Frame;
using Instance = tarn::ModelRenderer::Instance;
using Light = tarn::ModelRenderer::Light;

// One device serves the whole run, so cached renderers and models stay usable from test to test.
// SetUp reaches it before a test body first calls made(), and statics are destroyed in reverse
// order of construction, so at exit the renderers and models go before the device.
tarn::test::Gpu& gpu() {
  static tarn::test::Gpu device;
  return device;
}

// Posing only (with last frame's pose kept), or drawing with the variants these scenes use:
// double-sided (0, 1 mirrored) and single-sided (2, 3 mirrored).
enum class Rig { Pose, Pictures };

// What one rig keeps between tests. Members are destroyed in reverse order, so the uploaded models
// go before the renderer that made them; keep `built` declared first.
struct Made {
  std::unique_ptr<modeltest::TestRenderer> built;
  std::map<std::string, std::unique_ptr<GpuModel>> models;
};
// Map entries don't move when others are added, so references and raw model pointers taken from
// here stay good while later calls add more models or the other rig.
std::map<Rig, Made>& made() {
  static std::map<Rig, Made> all;
  return all;
}

// Builds the rig's renderer on first use and hands back the same one afterwards, so state left by
// one test's frames is still there in the next.
ModelRenderer& renderer(Rig rig) {
  Made& m = made()[rig];
  if (!m.built) {
    tarn::ModelRendererOptions options;
    options.shadowSize = 512;
    if (rig == Rig::Pose) options.normals = options.motion = true;
    // The last argument is a bit mask of variants: 0xF sets bits 0 to 3, the four listed at Rig.
    // The Pose rig passes 0, as its test only prepares frames and draws nothing.
    m.built = modeltest::buildRenderer(gpu(), WGPUTextureFormat_RGBA8Unorm, 1, options,
                                       rig == Rig::Pose ? 0 : 0xF);
  }
  return *m.built->renderer;
}

// Builds a named model once and caches it, with an empty node list marking an entry not built yet.
// An unknown name matches no branch and comes back as an empty model. The references stay valid as
// more names are added, so a test can hold several at once.
const tarn::Model& sourceModel(const std::string& name) {
  static std::map<std::string, tarn::Model> models;
  tarn::Model& model = models[name];
  if (model.nodes.empty()) {
    tarn::ModelMaterial grey;
    grey.metalness = 0;
    grey.roughness = 0.7f;
    grey.emissive = {0, 0, 0};
    if (name == "cube") model = modeltest::cubeModel(grey);
    if (name == "floor") model = modeltest::planeModel(8, grey);
    if (name == "sphere") model = modeltest::sphereModel(24, 48, grey);
    if (name == "strip") model = modeltest::skinnedStrip();
    if (name == "grid") model = modeltest::morphGrid();
  }
  return model;
}

// Uploads on first use and keeps ownership in made(); callers get a borrowed pointer. The same
// name under two rigs gives two uploads, each made by its own rig's renderer, so pass the rig
// whose renderer will use the model.
const GpuModel* model(Rig rig, const std::string& name) {
  auto& slot = made()[rig].models[name];
  if (!slot) slot = modeltest::upload(renderer(rig), sourceModel(name));
  return slot.get();
}

// The device outlives a single test, so its error list is emptied before each test and checked
// after it; a device error thus fails the test that was running.
class ModelFramePictures : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
    // device.
    ASSERT_NE(gpu().device, nullptr);
    gpu().errors.clear();
  }
  void TearDown() override {
    // Lets callbacks that are due run first, so that errors they report are in the list before it
    // is read.
    wgpuInstanceProcessEvents(gpu().instance);
    for (const std::string& error : gpu().errors) ADD_FAILURE() << "device error: " << error;
  }
};

// Matrices are stored by columns, so m[0] and m[1] are where the x axis goes. A positive angle
// turns +x towards +y: at a quarter turn m[1] is 1 and m[4] is -1, and (1, 0, 0) becomes (0, 1,
// 0).
Matrix4 rotationZ(float angle) {
  Matrix4 m = modeltest::identity();
  m[0] = std::cos(angle);
  m[1] = std::sin(angle);
  m[4] = -std::sin(angle);
  m[5] = std::cos(angle);
  return m;
}

// A turn about y by `angle`, then a move to `at`.
Matrix4 turned(float angle, std::array<float, 3> at) {
  // A rotation quaternion holds the sine and cosine of half the turn, in the order x, y, z, w: for
  // 0.3 radians that is sin 0.15 = 0.149 in y and cos 0.15 = 0.989 in w.
  return modelwriter::compose(at, tarn::Quaternion{0, std::sin(angle / 2), 0, std::cos(angle / 2)},
                              {1, 1, 1});
}

// Node matrices, morph weights and the key stay at their defaults; callers that pose a part set
// them afterwards. The instance only borrows the model, which made() owns.
Instance place(const GpuModel* m, const Matrix4& transform) {
  Instance instance;
  instance.model = m;
  instance.transform = transform;
  return instance;
}

// Copies the camera as it is now, so change the camera's matrices before calling this. Lights are
// left for the caller to set.
Frame frameFor(const Camera& c) {
  Frame frame;
  frame.viewProjection = c.viewProjection;
  frame.eye = {c.eye.x, c.eye.y, c.eye.z};
  frame.skyColor = {0.06f, 0.06f, 0.07f};
  frame.groundColor = {0.04f, 0.04f, 0.04f};
  return frame;
}

// Renders one frame prepared by begin (shadows first) and reads it back.
std::vector<uint8_t> shoot(ModelRenderer& r, const Frame& frame, std::span<const Instance> scene,
                           uint32_t width, uint32_t height, const std::string& name) {
  // begin replaces what the previous frame left in the renderer, so it has to run before
  // renderScene for each picture, even if only a light changed.
  r.begin(frame, scene);
  Target target(gpu().device, width, height, r.format());
  // Clearing to alpha 0 lets the tests tell covered pixels from background by their alpha alone.
  modeltest::renderScene(gpu(), r, target, {0, 0, 0, 0}, r.options().reversedDepth);
  // Four bytes a pixel without row padding: the tests find pixel (x, y) at (y * width + x) * 4.
  std::vector<uint8_t> bytes = modeltest::readTexture(gpu(), target.colour, width, height, 4);
  // An empty name skips the picture file; the bytes are returned either way.
  if (!name.empty()) modeltest::writePng(modeltest::picturePath(name), width, height, bytes);
  return bytes;
}

// The joint matrices of a skin in double: transform x node x inverse bind.
std::vector<Matrix4d> jointsOf(const tarn::Model& model, const Matrix4& transform,
                               std::span<const Matrix4> nodes) {
  std::vector<Matrix4d> out;
  // Reads the first skin only, so the model must have one. Entry j of the result belongs to the
  // skin's joint j, whose matrix is nodes[skin.joints[j]]; `nodes` is therefore indexed by node,
  // not by joint, and must reach the highest node the skin names. Factors are widened before
  // multiplying, so the products carry no single-precision rounding.
  const tarn::ModelSkin& skin = model.skins[0];
  for (size_t j = 0; j < skin.joints.size(); ++j) {
    out.push_back(
        modeltest::multiply(modeltest::multiply(modeltest::toDouble(transform),
                                                modeltest::toDouble(nodes[size_t(skin.joints[j])])),
                            modeltest::toDouble(skin.inverseBind[j])));
  }
  return out;
}

// The strip's nodes with the tip joint bent by `angle` about z and scaled by `mirror` in y.
std::vector<Matrix4> bent(float angle, float mirror = 1) {
  const tarn::Model& strip = sourceModel("strip");
  // The matrices are in model space with parents already applied. Nodes 0 and 1 keep their rest
  // placement.
  std::vector<Matrix4> nodes = {strip.nodes[0].world, strip.nodes[1].world};
  // Applied right to left: mirror, turn, then move to the joint at x = 1. With angle -0.3 and
  // mirror -1, the point (1, 0.1) in the joint's space becomes (1, -0.1), turns to (0.926, -0.391)
  // and ends at (1.926, -0.391). A mirror of -1 makes the determinant negative, which is what
  // flips the tangent sign.
  nodes.push_back(
      modeltest::multiply(modeltest::translation(1, 0, 0),
                          modeltest::multiply(rotationZ(angle), modeltest::scaling(1, mirror, 1))));
  return nodes;
}

// ---- The pose pass --------------------------------------------------------------------------

// Skinned and morphed parts posed on the GPU equal the CPU's linear-blend skinning plus morphs,
// with a mirrored joint's tangent sign, and last frame's pose as their previous positions; joint
// slots of weight 0 that name another skin's joints (here not numbers) change nothing.
TEST_F(ModelFramePictures, PoseMatchesSkinningAndMorphsOnTheCpu) {
  ModelRenderer& r = renderer(Rig::Pose);
  tarn::ModelRendererPeer peer(r);
  const tarn::Model& stripSource = sourceModel("strip");
  const tarn::Model& gridSource = sourceModel("grid");
  const GpuModel* strip = model(Rig::Pose, "strip");
  const GpuModel* grid = model(Rig::Pose, "grid");

  // A strip whose unused joint slots name joints 2 and 3: the next instance's, which are NaN.
  made()[Rig::Pose].models["stray"] = modeltest::upload(r, stripSource);
  // A separate upload, because its skin buffer is overwritten below; doing that to the cached
  // strip would change the other instances that use it.
  const GpuModel* stray = made()[Rig::Pose].models["stray"].get();
  // A skin vertex takes 24 bytes: four 16-bit joint indices in the first 8, then four float
  // weights in the other 16.
  std::vector<uint8_t> skin(stripSource.skinVertices.size() * 24);
  for (size_t v = 0; v < stripSource.skinVertices.size(); ++v) {
    tarn::ModelSkinVertex s = stripSource.skinVertices[v];
    for (int k = 0; k < 4; ++k) {
      // Slots 0 and 2 get joint 2, slots 1 and 3 get joint 3. The strip has only joints 0 and 1,
      // so these indices run past its own matrices. Slots with a weight keep their joint, so the
      // expected pose is unchanged.
      if (s.weights[size_t(k)] == 0.0f) s.joints[size_t(k)] = uint16_t(2 + k % 2);
    }
    std::memcpy(skin.data() + v * 24, s.joints.data(), 8);
    std::memcpy(skin.data() + v * 24 + 8, s.weights.data(), 16);
  }
  // Queued ahead of both begin calls, so the pose work they submit reads the altered joints.
  wgpuQueueWriteBuffer(peer.queue(), stray->skinBuffer, 0, skin.data(), skin.size());
  Matrix4 broken = modeltest::identity();
  // The NaN spreads into this instance's joint matrices. As 0 times NaN is still NaN, a blend that
  // merely multiplied the unused slots by their zero weight would spoil the vertices and fail the
  // comparison.
  broken[12] = NAN;

  struct Pose {
    std::vector<Matrix4> bend, mirrored;
    std::vector<float> weights;
    Matrix4 gridPlace;
  };
  // Entry 0 is last frame's pose and entry 1 the current one. They differ in every member, so
  // mixing up the two frames shows in the results.
  const Pose poses[2] = {
      {bent(0.4f), bent(-0.3f, -1), {0.2f, 0.1f}, turned(0.3f, {0, 0, 0})},
      {bent(1.05f), bent(0.6f, -1), {0.7f, -0.4f}, turned(-0.2f, {0.5f, 0, -1})},
  };
  const Matrix4 stripPlace = modeltest::translation(-1, 0.5f, 0);
  const Matrix4 mirrorPlace = modeltest::translation(-1, -1, 0);
  auto instancesFor = [&](const Pose& pose) {
    // The order matters: the broken strip has to follow the stray one directly for joints 2 and 3
    // to land on its matrices. Instance 2 has the stray's place and pose with untouched joint
    // slots, so both are held to the same values. The checks below also use these indices.
    std::vector<Instance> scene = {place(stray, stripPlace), place(strip, broken),
                                   place(strip, stripPlace), place(strip, mirrorPlace),
                                   place(grid, pose.gridPlace)};
    scene[0].nodes = pose.bend;
    scene[2].nodes = pose.bend;
    scene[3].nodes = pose.mirrored;
    scene[4].weights = pose.weights;
    // Both frames give an instance the same key, 100 to 104, which ties it to its own pose of the
    // frame before.
    for (size_t i = 0; i < scene.size(); ++i) scene[i].key = 100 + i;
    return scene;
  };
  const Camera c = modeltest::lookAt({0, 1, 8}, {0, 0, 0}, 0.9f, 1, 0.1f, 50, true);
  const std::vector<Instance> first = instancesFor(poses[0]), second = instancesFor(poses[1]);
  // Two frames are needed: the first supplies the previous positions, and the second is the one
  // read back and compared.
  r.begin(frameFor(c), first);
  r.begin(frameFor(c), second);
  // One job per instance, in scene order; the loop below uses the instance's index to find its
  // job.
  ASSERT_EQ(peer.poseJobs().size(), 5u);
  const std::vector<tarn::gpu::Posed> posed =
      modeltest::readPosed(gpu(), peer.posedBuffer(), uint32_t(peer.posedCount()));

  // Instance 1 is left out: it exists only to supply the NaN joints, and its own vertices have no
  // meaningful expected value.
  const uint32_t checked[] = {0, 2, 3, 4};
  int mirroredTangents = 0;
  for (uint32_t i : checked) {
    SCOPED_TRACE(testing::Message() << "instance " << i);
    // As used below, span[0] is the first source vertex, span[1] the vertex count and span[2]
    // where the part starts in the posed buffer.
    const auto& job = peer.poseJobs()[i].second;
    const bool isGrid = i == 4;
    const tarn::Model& source = isGrid ? gridSource : stripSource;
    std::vector<Matrix4d> joints, previousJoints;
    std::vector<double> weights, previousWeights;
    // The grid has weights and no joints, which makes poseOnCpu use the instance's transform; the
    // strips have joints and no weights.
    if (isGrid) {
      for (int t = 0; t < 2; ++t) {
        weights.push_back(poses[1].weights[size_t(t)]);
        previousWeights.push_back(poses[0].weights[size_t(t)]);
      }
    } else {
      joints = jointsOf(source, second[i].transform, second[i].nodes);
      previousJoints = jointsOf(source, first[i].transform, first[i].nodes);
    }
    const std::vector<modeltest::PosedVertex> want =
        modeltest::poseOnCpu(source, source.primitives[0], job.span[0], job.span[1], joints,
                             previousJoints, modeltest::toDouble(second[i].transform),
                             modeltest::toDouble(first[i].transform), weights, previousWeights);
    // Fatal, since the loop indexes `want` up to this count.
    ASSERT_EQ(want.size(), job.span[1]);
    for (uint32_t v = 0; v < job.span[1]; ++v) {
      const tarn::gpu::Posed& got = posed[job.span[2] + v];
      for (int k = 0; k < 3; ++k) {
        // The GPU works in single precision, whose steps are about 2.4e-7 for values from 2 to 4,
        // so 1e-5 leaves room for rounding over several operations. A NaN fails the check too.
        EXPECT_NEAR(got.position[size_t(k)], want[v].position[size_t(k)], 1e-5) << "vertex " << v;
        EXPECT_NEAR(got.normal[size_t(k)], want[v].normal[size_t(k)], 1e-5) << "vertex " << v;
        EXPECT_NEAR(got.tangent[size_t(k)], want[v].tangent[size_t(k)], 1e-5) << "vertex " << v;
        EXPECT_NEAR(got.previous[size_t(k)], want[v].previous[size_t(k)], 1e-5) << "vertex " << v;
      }
      // The sign is exactly 1 or -1 in both, so no tolerance is needed.
      EXPECT_EQ(got.tangent[3], float(want[v].handedness)) << "vertex " << v;
      EXPECT_EQ(got.position[3], 1.0f);
      mirroredTangents += got.tangent[3] < 0 ? 1 : 0;
    }
  }
  // Makes sure that negative signs really occurred; otherwise the sign checks could pass with
  // nothing but +1.
  EXPECT_GE(mirroredTangents, 4);  // the mirrored strip's tip
}

// ---- Pictures -------------------------------------------------------------------------------

// The bent strip and the morphed grid, posed on the GPU, draw like rigid models whose vertices
// are those the CPU posed: equal everywhere but at their silhouettes.
TEST_F(ModelFramePictures, PosedPartsDrawLikeTheirRigidTwins) {
  ModelRenderer& r = renderer(Rig::Pictures);
  const tarn::Model& stripSource = sourceModel("strip");
  const tarn::Model& gridSource = sourceModel("grid");
  const std::vector<Matrix4> bend = bent(1.1f);
  const std::vector<float> weights = {0.9f, 0.6f};
  const Matrix4 stripPlace = modeltest::translation(-1.2f, 0.3f, 0);
  const Matrix4 gridPlace = modeltest::translation(0.6f, -0.6f, 0);

  // The twins: the CPU's posed vertices in world space, placed with the identity.
  auto twin = [](const tarn::Model& source, const std::vector<modeltest::PosedVertex>& posed) {
    // Works on a copy, as the source is the shared cached model. posed[v] must be the pose of
    // vertex v, so callers pose the full vertex range starting at 0.
    tarn::Model m = source;
    for (size_t v = 0; v < m.vertices.size(); ++v) {
      const modeltest::PosedVertex& p = posed[v];
      // Blended or inverse-transposed normals need not have unit length, so they are normalised
      // before being stored.
      const double l = std::sqrt(p.normal[0] * p.normal[0] + p.normal[1] * p.normal[1] +
                                 p.normal[2] * p.normal[2]);
      for (int k = 0; k < 3; ++k) {
        m.vertices[v].position[size_t(k)] = float(p.position[size_t(k)]);
        m.vertices[v].normal[size_t(k)] = float(p.normal[size_t(k)] / l);
      }
    }
    // The skin, morph and surface data go together with the flags and target counts that refer to
    // them; leaving either half would describe data the model no longer has.
    m.skinVertices.clear();
    m.skins.clear();
    m.morphDeltas.clear();
    m.surfaceVertices.clear();
    for (tarn::ModelPrimitive& primitive : m.primitives) {
      primitive.skinned = primitive.surfaceMaps = false;
      primitive.targetCount = 0;
    }
    for (tarn::ModelMesh& mesh : m.meshes) mesh.weights.clear();
    // The vertices already include every transform, so a node placement left here would be applied
    // a second time. This comes before placeNodes, which has to see the reset values.
    for (tarn::ModelNode& node : m.nodes) {
      node.skin = -1;
      node.parent = -1;
      node.translation = {0, 0, 0};
      node.rotation = {};
    }
    modelwriter::placeNodes(m);
    return modeltest::roundTrip(m);
  };
  // The same matrices serve as current and previous pose below, because these pictures don't
  // compare motion.
  const std::vector<Matrix4d> joints = jointsOf(stripSource, stripPlace, bend);
  const std::vector<double> w = {weights[0], weights[1]};
  const auto stripPosed = modeltest::poseOnCpu(
      stripSource, stripSource.primitives[0], 0, uint32_t(stripSource.vertices.size()), joints,
      joints, modeltest::toDouble(stripPlace), modeltest::toDouble(stripPlace), {}, {});
  const auto gridPosed = modeltest::poseOnCpu(
      gridSource, gridSource.primitives[0], 0, uint32_t(gridSource.vertices.size()), {}, {},
      modeltest::toDouble(gridPlace), modeltest::toDouble(gridPlace), w, w);
  auto& models = made()[Rig::Pictures].models;
  // Stored beside the cached models so that the twins outlive the instances pointing at them.
  models["strip twin"] = modeltest::upload(r, twin(stripSource, stripPosed));
  models["grid twin"] = modeltest::upload(r, twin(gridSource, gridPosed));

  std::vector<Instance> posed = {place(model(Rig::Pictures, "strip"), stripPlace),
                                 place(model(Rig::Pictures, "grid"), gridPlace)};
  posed[0].nodes = bend;
  posed[1].weights = weights;
  const std::vector<Instance> twins = {place(models["strip twin"].get(), modeltest::identity()),
                                       place(models["grid twin"].get(), modeltest::identity())};
  const uint32_t width = 96, height = 80;
  const Camera c = modeltest::lookAt({0.3f, 1.1f, 3.6f}, {0, 0.1f, 0}, 0.9f, float(width) / height,
                                     0.1f, 30, true);
  Frame frame = frameFor(c);
  Light light;
  light.kind = 0;
  light.direction = {-0.3f, -0.8f, -0.5f};
  light.intensity = 2.5f;
  // Without shadows the comparison is about posed geometry and its shading alone.
  light.castsShadows = false;
  const std::vector<Light> lights = {light};
  frame.lights = lights;
  const auto a = shoot(r, frame, posed, width, height, "posed");
  const auto b = shoot(r, frame, twins, width, height, "posed-twins");

  int covered = 0, wrong = 0;
  auto alpha = [&](const std::vector<uint8_t>& p, int x, int y) {
    return p[(size_t(y) * width + size_t(x)) * 4 + 3];
  };
  // The outermost rows and columns are skipped so that the 3 x 3 neighbourhood below stays inside
  // the picture.
  for (int y = 1; y + 1 < int(height); ++y) {
    for (int x = 1; x + 1 < int(width); ++x) {
      bool edge = false;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          // A pixel counts as an edge if, in either picture, a neighbour's alpha differs from its
          // own. Tiny position differences can change coverage there, so such pixels are not
          // compared.
          edge = edge || alpha(a, x + dx, y + dy) != alpha(a, x, y) ||
                 alpha(b, x + dx, y + dy) != alpha(b, x, y);
        }
      }
      if (edge) continue;
      const size_t at = (size_t(y) * width + size_t(x)) * 4;
      covered += alpha(a, x, y) != 0 ? 1 : 0;
      // Counts channels, not pixels. A difference of 2 steps out of 255 is let through, as the two
      // pictures reach their positions and normals by different arithmetic.
      for (int k = 0; k < 4; ++k) wrong += std::abs(int(a[at + k]) - int(b[at + k])) > 2 ? 1 : 0;
    }
  }
  // Two empty pictures would agree perfectly, so a minimum of covered pixels is required.
  EXPECT_GT(covered, 500);
  EXPECT_EQ(wrong, 0);
}

// The cube and the sphere lit by point and directional lights come out pixel for pixel the same
// through begin as from records written directly (the model renderer's own pictures).
TEST_F(ModelFramePictures, UnshadowedPicturesComeOutTheSameThroughBegin) {
  ModelRenderer& r = renderer(Rig::Pictures);
  tarn::ModelRendererPeer peer(r);
  const uint32_t width = 96, height = 80;
  const Camera c =
      modeltest::lookAt({2.5f, 1.8f, 4.0f}, {0, 0, 0}, 0.9f, float(width) / height, 0.5f, 20, true);
  std::vector<Light> lights(3);
  lights[0].kind = 0;
  lights[0].direction = {-0.4f, -0.5f, -1.0f};
  lights[0].intensity = 3;
  // Lights 1 and 2 keep the default kind, which must be the point light for them to match the
  // pointLight records below.
  lights[1].position = {2, 2, 2};
  lights[1].color = {1, 0.6f, 0.3f};
  lights[1].intensity = 6;
  lights[2].position = {-2, 1, 1};
  lights[2].color = {0.3f, 0.5f, 1};
  lights[2].intensity = 4;
  for (Light& l : lights) l.castsShadows = false;

  for (const char* name : {"cube", "sphere"}) {
    SCOPED_TRACE(name);
    const GpuModel* m = model(Rig::Pictures, name);
    // The quaternion's length is about 1.001, so it is normalised to keep the transform a pure
    // rotation and move.
    const Matrix4 transform = modelwriter::compose(
        {0.1f, -0.1f, 0}, tarn::Quaternion{0.1f, 0.3f, 0, 0.95f}.normalized(), {1, 1, 1});
    const std::vector<Instance> scene = {place(m, transform)};
    Frame frame;
    frame.viewProjection = c.viewProjection;
    frame.eye = {c.eye.x, c.eye.y, c.eye.z};
    // The direct frame record is given no sky, ground or sun, so these terms are zeroed to leave
    // just the three lights.
    frame.skyColor = frame.groundColor = {0, 0, 0};
    frame.zenith = frame.horizon = frame.nadir = {0, 0, 0};
    frame.sunHalo = 0;
    frame.sunRadius = 0;
    frame.lightCutoff = 0;  // the direct records have no range
    frame.lights = lights;
    const auto through = shoot(r, frame, scene, width, height, std::string(name) + "-begin");

    // The same scene from records written directly, as the model renderer's pictures make them.
    const std::vector<modeltest::Placed> placed = {{const_cast<GpuModel*>(m), transform}};
    // Runs after the begin picture is taken, since these writes replace the records begin made.
    // The lights must repeat the values and order of `lights` above.
    modeltest::apply(peer, modeltest::prepare(placed));
    peer.writeShadowViews({});
    std::vector<tarn::gpu::Light> records = {
        modeltest::directionalLight({-0.4f, -0.5f, -1.0f}, {1, 1, 1}, 3),
        modeltest::pointLight({2, 2, 2}, {1, 0.6f, 0.3f}, 6),
        modeltest::pointLight({-2, 1, 1}, {0.3f, 0.5f, 1}, 4)};
    tarn::LightClusters clusters;
    std::vector<tarn::LightClusters::Sphere> spheres(3);  // every light in every cell
    clusters.bin(c.viewProjection, c.eye, c.forward, c.near, c.far, spheres);
    std::vector<uint32_t> words(6144);
    // The binned list has a stride of 8 words a cell and only the first is kept: cell 5 comes from
    // word 40. With three lights the first word is enough.
    for (uint32_t cell = 0; cell < 6144; ++cell) words[cell] = clusters.words[size_t(cell) * 8];
    peer.writeClusters(words);
    peer.writeLights(records);
    tarn::gpu::Frame direct = modeltest::frameRecord(c, 3, clusters, r.shadowSize());
    peer.writeFrame(direct);
    Target target(gpu().device, width, height, r.format());
    // Renders without shoot, whose begin would overwrite the records just written.
    modeltest::renderScene(gpu(), r, target, {0, 0, 0, 0}, true);
    const auto written = modeltest::readTexture(gpu(), target.colour, width, height, 4);
    modeltest::writePng(modeltest::picturePath(std::string(name) + "-direct"), width, height,
                        written);
    int covered = 0, different = 0;
    for (size_t i = 0; i < through.size(); i += 4) {
      covered += through[i + 3] != 0 ? 1 : 0;
      // Exact equality is asked for, unlike in the twin test, because both pictures draw the same
      // uploaded model with the same transform.
      for (size_t k = 0; k < 4; ++k) different += through[i + k] != written[i + k] ? 1 : 0;
    }
    EXPECT_GT(covered, 500);
    EXPECT_EQ(different, 0);
  }
}

// Shadows of each light kind: where the box stands between the floor and the light, the floor
// is darker with castsShadows than without; elsewhere the two pictures agree. The directional
// light also under an infinite reversed projection.
TEST_F(ModelFramePictures, ShadowsFallWithCastsShadowsAndVanishWithout) {
  ModelRenderer& r = renderer(Rig::Pictures);
  const uint32_t width = 112, height = 88;
  // The cube's bounds in world space, used by the ray tests below: scaled by 0.6 about y = 1.2 it
  // spans 0.6 to 1.8 in y. Change these together with the cube's placement.
  const V3 boxLow = {-0.6, 0.6, -0.6}, boxHigh = {0.6, 1.8, 0.6};
  const std::vector<Instance> scene = {
      place(model(Rig::Pictures, "floor"), modeltest::identity()),
      place(model(Rig::Pictures, "cube"),
            modelwriter::compose({0, 1.2f, 0}, tarn::Quaternion{}, {0.6f, 0.6f, 0.6f}))};

  struct Case {
    const char* name;
    Light light;
    bool infinite;
  };
  // castsShadows is not set on these lights, so the first picture of each case relies on its
  // default being true.
  Light sun;
  sun.kind = 0;
  sun.direction = {-0.45f, -1, -0.35f};
  sun.intensity = 3;
  Light point;
  point.kind = 1;
  point.position = {1.2f, 3.2f, 0.9f};
  point.intensity = 25;
  point.range = 12;
  Light spot;
  spot.kind = 2;
  spot.position = {-0.8f, 4.0f, 0.6f};
  spot.direction = {0.2f, -1, -0.15f};
  spot.innerCone = 0.5f;
  spot.outerCone = 0.75f;
  spot.intensity = 40;
  spot.range = 15;
  const std::vector<Case> cases = {{"directional", sun, false},
                                   {"point", point, false},
                                   {"spot", spot, false},
                                   {"directional-infinite", sun, true}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Camera c = modeltest::lookAt({0.5f, 4.5f, 6.5f}, {0, 0.4f, 0}, 0.85f, float(width) / height,
                                 0.1f, 40, true);
    if (test.infinite) {
      // Clip z becomes the constant near distance, so depth is near divided by distance: with near
      // at 0.1 it is 1 at distance 0.1, 0.01 at distance 10, and tends to 0 far away. The
      // view-projection has to be rebuilt, as frameFor and the inverse below read that.
      c.projection[10] = 0;
      c.projection[14] = c.near;
      c.viewProjection = modeltest::multiply(c.projection, c.view);
    }
    Frame frame = frameFor(c);
    Light light = test.light;
    std::vector<Light> lights = {light};
    frame.lights = lights;
    const auto shadowed = shoot(r, frame, scene, width, height, std::string("shadow-") + test.name);
    EXPECT_GT(r.counters().views, 0u);
    // Only the vector changes; frame.lights is not assigned again, so the second picture depends
    // on it viewing this storage.
    lights[0].castsShadows = false;
    const auto plain = shoot(r, frame, scene, width, height, std::string("lit-") + test.name);
    EXPECT_EQ(r.counters().views, 0u);

    // Floor pixels by whether the box hides the light from them, with a margin either way.
    Matrix4 inverse;
    ASSERT_TRUE(tarn::invert(c.viewProjection, inverse));
    const V3 eye = {c.eye.x, c.eye.y, c.eye.z};
    // Follows the ray from floor point p towards the light and reports whether it meets the box,
    // grown by `margin` or shrunk if that is negative. For the sun, p at the origin and margin
    // -0.12, the y planes are met at 0.83 and 1.93 and the ray leaves the x planes at 1.23; 0.83
    // <= 1.23, so the light is blocked.
    auto blocked = [&](const V3& p, double margin) {
      V3 toward = light.kind == 0
                      ? shading::mul(shading::normalise({light.direction[0], light.direction[1],
                                                         light.direction[2]}),
                                     -1.0)
                      : shading::sub({light.position[0], light.position[1], light.position[2]}, p);
      // Measured before normalising, while `toward` still has the light's distance as its length.
      // It ends the ray at the light, so a box beyond the light would not count; a directional
      // light has no such end.
      const double reach = light.kind == 0 ? 1e9 : shading::length(toward);
      toward = shading::normalise(toward);
      double near = 0, far = reach;
      for (int k = 0; k < 3; ++k) {
        const double low = boxLow[size_t(k)] - margin, high = boxHigh[size_t(k)] + margin;
        // A ray parallel to this pair of planes never crosses them, and dividing would blow up; it
        // can only hit if p already lies between them.
        if (std::abs(toward[size_t(k)]) < 1e-12) {
          if (p[size_t(k)] < low || p[size_t(k)] > high) return false;
          continue;
        }
        double a = (low - p[size_t(k)]) / toward[size_t(k)];
        double b = (high - p[size_t(k)]) / toward[size_t(k)];
        // Keeps the stretch of ray inside all the slabs so far. Starting at 0 rules out a box
        // behind p.
        near = std::max(near, std::min(a, b));
        far = std::min(far, std::max(a, b));
      }
      return near <= far;
    };
    int inShadow = 0, darker = 0, lit = 0, same = 0;
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        // Pixel centres in clip coordinates, with y flipped because row 0 is the top: in a 112 x
        // 88 picture, pixel (0, 0) is at (-0.991, 0.989).
        const double nx = (x + 0.5) / width * 2 - 1, ny = 1 - (y + 0.5) / height * 2;
        // Any finite depth picks a point on the pixel's ray. Depth 0 would not do, as under the
        // infinite projection it lies at infinity and the division by h[3] would fail.
        auto h = modeltest::transform(inverse, {nx, ny, 0.5, 1});
        const V3 through = {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
        const V3 d = shading::normalise(shading::sub(through, eye));
        // Rays that are level or rise never reach the floor at y = 0, and the division below needs
        // d[1] to be non-zero.
        if (d[1] >= 0) continue;
        const double t = -eye[1] / d[1];
        const V3 p = shading::add(eye, shading::mul(d, t));
        // The hit is on an endless plane while the floor is finite, so only points within 3.8 of
        // the centre on both axes are compared.
        if (std::abs(p[0]) > 3.8 || std::abs(p[2]) > 3.8) continue;
        // Skip pixels where the box itself is in front of the floor.
        bool boxFirst = false;
        {
          // The same slab test along the camera ray, ending at the floor hit, so a box behind the
          // floor point is ignored. The extra 0.05 also drops pixels on the box's outline.
          double near = 0, far = t;
          boxFirst = true;
          for (int k = 0; k < 3 && boxFirst; ++k) {
            if (std::abs(d[size_t(k)]) < 1e-12) {
              boxFirst = eye[size_t(k)] >= boxLow[size_t(k)] - 0.05 &&
                         eye[size_t(k)] <= boxHigh[size_t(k)] + 0.05;
              continue;
            }
            double a = (boxLow[size_t(k)] - 0.05 - eye[size_t(k)]) / d[size_t(k)];
            double b = (boxHigh[size_t(k)] + 0.05 - eye[size_t(k)]) / d[size_t(k)];
            near = std::max(near, std::min(a, b));
            far = std::min(far, std::max(a, b));
            boxFirst = near <= far;
          }
        }
        if (boxFirst) continue;
        const size_t at = (size_t(y) * width + x) * 4;
        const int with = shadowed[at] + shadowed[at + 1] + shadowed[at + 2];
        const int without = plain[at] + plain[at + 1] + plain[at + 2];
        // A point counts as shadowed only if even the shrunk box hides the light, and as lit only
        // if the grown box doesn't: in x, -0.48 to 0.48 against -0.72 to 0.72. Points in between
        // lie near the shadow's edge and join neither count.
        if (blocked(p, -0.12)) {
          inShadow += 1;
          // Sky and ground light still reach a shadowed floor, so the check asks for under 70% of
          // the lit sum and not for black.
          darker += with < 0.7 * without ? 1 : 0;
        } else if (!blocked(p, 0.12)) {
          lit += 1;
          // The sums cover three channels, so 6 allows about 2 steps in each.
          same += std::abs(with - without) <= 6 ? 1 : 0;
        }
      }
    }
    // The equalities that follow would hold with nothing counted, so both groups need a minimum
    // size.
    EXPECT_GT(inShadow, 30);
    EXPECT_EQ(darker, inShadow);
    EXPECT_GT(lit, 1000);
    EXPECT_EQ(same, lit);
  }
}

}  // namespace
