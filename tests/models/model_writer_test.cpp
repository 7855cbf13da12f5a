// Random models through our writer and back through the reader, in every layout and filter
// choice, and what the writer derives.

#include "tools/model_writer/model_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tarn/model.h"
#include "tests/models/model_fixture.h"
#include "tests/models/model_support.h"

namespace {

using modeltest::checkModel;
using modeltest::modelDifference;
using modeltest::randomModel;

// Octahedral normals, 16-bit colours, tangents and weights.
constexpr float kQuantisation = 1e-3f;

// Runs the writer and then the reader over one model. Both report through the same `error`, so an
// empty result carries the message of whichever step failed, and callers print it without knowing
// which one it was.
std::optional<tarn::Model> writeAndRead(const tarn::Model& m, const modelwriter::Options& options,
                                        std::string& error) {
  std::optional<std::vector<uint8_t>> file = modelwriter::writeModel(m, options, &error);
  if (!file) return std::nullopt;
  return tarn::parseModel(*file, &error, false);
}

// The comparison uses the default tolerance of 0, so normals, colours, tangents and weights must
// also come back unchanged.
TEST(ModelRoundTrip, Tarnmdl1IsExact) {
  modelwriter::Options options;
  options.layout = modelwriter::Layout::Tarnmdl1;
  modeltest::RandomOptions random;
  random.tarnmdl1 = true;
  for (uint32_t seed = 0; seed < 300; ++seed) {
    tarn::Model m = randomModel(seed, random);
    // Checks the generated model before it is written, so a broken generator shows up here and is
    // not mistaken for a writer or reader failure.
    ASSERT_EQ(checkModel(m), "") << "seed " << seed;
    std::string error;
    std::optional<tarn::Model> back = writeAndRead(m, options, error);
    // Must be an ASSERT: the lines below dereference `back`, which is empty when writing or
    // parsing failed.
    ASSERT_TRUE(back) << "seed " << seed << ": " << error;
    EXPECT_EQ(checkModel(*back), "") << "seed " << seed;
    EXPECT_EQ(modelDifference(m, *back), "") << "seed " << seed;
  }
}

TEST(ModelRoundTrip, Tarnmdl2WithinItsQuantisationWhateverIsFiltered) {
  for (uint32_t seed = 0; seed < 200; ++seed) {
    tarn::Model m = randomModel(seed);
    modelwriter::Options plain;
    // The remainders by 2 and 3 go through all four pairings every six seeds: seed 0 has both
    // short forms, 1 neither, 2 short indices only, 3 short materials only.
    plain.shortIndices = seed % 2 == 0;
    plain.shortMaterials = seed % 3 == 0;
    // The strength is cleared in `m` itself, not in a copy, so the comparison with what is read
    // back expects 0 as well.
    if (plain.shortMaterials)
      for (tarn::ModelMaterial& x : m.materials) x.occlusionStrength = 0;
    std::string error;
    std::optional<tarn::Model> reference = writeAndRead(m, plain, error);
    ASSERT_TRUE(reference) << "seed " << seed << ": " << error;
    EXPECT_EQ(checkModel(*reference), "") << "seed " << seed;
    EXPECT_EQ(modelDifference(m, *reference, kQuantisation), "") << "seed " << seed;
    // Every choice of filtered streams reads back exactly as the plain file.
    for (uint32_t filters = 1; filters < 16; ++filters) {
      // The mask gives one bit to each stream and starts at 1 because `reference` already covers
      // 0. For example, 5 filters vertices and surfaces and leaves skins and indices plain.
      modelwriter::Options options = plain;
      options.filterVertices = filters & 1;
      options.filterSkins = filters & 2;
      options.filterSurfaces = filters & 4;
      options.filterIndices = filters & 8;
      std::optional<tarn::Model> filtered = writeAndRead(m, options, error);
      ASSERT_TRUE(filtered) << "seed " << seed << " filters " << filters << ": " << error;
      // Compared with the plain file's result rather than with `m`: both went through the same
      // quantisation, so no tolerance is needed and a filter that changed a single value would
      // fail.
      EXPECT_EQ(modelDifference(*reference, *filtered), "")
          << "seed " << seed << " filters " << filters;
    }
  }
}

TEST(ModelRoundTrip, LongFilteredStreams) {
  // More vertices than the reader unfilters at once, and 32-bit indices unfiltered in place.
  tarn::Model m = modeltest::fixtureModel();
  // A copy, not a reference: the `push_back` calls below may reallocate `m.vertices`.
  const tarn::ModelVertex corner = m.vertices[0];
  for (uint32_t k = 0; k < 5001; ++k) {
    tarn::ModelVertex v = corner;
    // Lays the vertices out in rows of 71, so no two share a position and a misplaced one is
    // noticed. The last, k = 5000, lands at (30, 70).
    v.position = {static_cast<float>(k % 71), static_cast<float>(k / 71), 0.5f};
    v.color = {static_cast<float>(k % 3) / 2, 1, 0, 1};
    m.vertices.push_back(v);
    // The new vertices follow the fixture's four, so vertex k has index 4 + k, the last being
    // 5004.
    m.indices.push_back(4 + k);
  }
  m.skinVertices.clear();
  m.surfaceVertices.clear();
  // The flags go together with the arrays cleared above, as a primitive still marked skinned or
  // surface-mapped would refer to vertices that are gone.
  m.primitives[0].skinned = m.primitives[0].surfaceMaps = false;
  // Copying an existing primitive keeps its material, which TARNMDL2 requires. The ranges are then
  // replaced: indices start after the fixture's 6, vertices after its 4, and 4998 indices make
  // 1666 whole triangles.
  m.primitives.push_back(m.primitives[1]);
  m.primitives[2].firstIndex = 6;
  m.primitives[2].indexCount = 4998;
  m.primitives[2].firstVertex = 4;
  m.primitives[2].vertexCount = 5001;
  // The copy must not carry over morph targets that belong to the other primitive's vertices.
  m.primitives[2].targetCount = 0;
  m.meshes.push_back({});
  m.meshes[1].firstPrimitive = 2;
  m.meshes[1].primitiveCount = 1;
  // Has to come after the last change to the model. The final check compares `m` itself with the
  // parsed file, so the fields the writer derives must already be set in it.
  modelwriter::applyDerived(m);
  std::string error;
  std::optional<tarn::Model> plain = writeAndRead(m, {}, error);
  ASSERT_TRUE(plain) << error;
  modelwriter::Options filtered;
  filtered.filterVertices = filtered.filterIndices = true;
  std::optional<tarn::Model> back = writeAndRead(m, filtered, error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(modelDifference(*plain, *back), "");
  EXPECT_EQ(modelDifference(m, *back, kQuantisation), "");
}

TEST(ModelWriter, WorldIsTheParentsWorldTimesLocal) {
  tarn::Model m;
  m.nodes.resize(3);
  m.nodes[0].translation = {1, 0, 0};
  m.nodes[0].scale = {2, 2, 2};
  m.nodes[1].parent = 0;
  m.nodes[1].translation = {0, 1, 0};
  // The sine and cosine of 45 degrees, half the turn angle, as a quaternion stores it; the
  // components are ordered x, y, z, w.
  const float half = std::sqrt(0.5f);
  m.nodes[1].rotation = {0, 0, half, half};  // a quarter turn about z
  m.nodes[2].parent = 1;
  m.nodes[2].translation = {1, 0, 0};
  modelwriter::Options options;
  std::string error;
  std::optional<tarn::Model> back = writeAndRead(m, options, error);
  ASSERT_TRUE(back) << error;
  const tarn::Matrix4& w1 = back->nodes[1].world;
  // Matrices are column-major: elements 12 to 14 hold the translation and 0 to 2 the image of the
  // x axis.
  EXPECT_NEAR(w1[12], 1, 1e-6);  // (1, 0, 0) + 2 * (0, 1, 0)
  EXPECT_NEAR(w1[13], 2, 1e-6);
  EXPECT_NEAR(w1[0], 0, 1e-6);  // x turned to 2y
  EXPECT_NEAR(w1[1], 2, 1e-6);
  const tarn::Matrix4& w2 = back->nodes[2].world;
  EXPECT_NEAR(w2[12], 1, 1e-6);  // one step along the turned and scaled x: 2 up
  EXPECT_NEAR(w2[13], 4, 1e-6);
  // The local matrix stays relative to the parent, so the ancestors' scale and turn do not show in
  // it.
  EXPECT_EQ(back->nodes[2].local[12], 1.0f);
}

TEST(ModelWriter, MeshBoxesComeFromTheNamedVertices) {
  tarn::Model m;
  for (float x : {-3.0f, 1.0f, 2.0f, 50.0f}) {
    tarn::ModelVertex v;
    // The negated z swaps the ends of the range: x = -3 gives the largest z, 3, and x = 2 the
    // smallest, -2. Including vertex 3 would push the maximum x to 50 and the minimum z to -50.
    v.position = {x, x / 2, -x};
    m.vertices.push_back(v);
  }
  m.indices = {0, 1, 2};  // vertex 3 is in the range but named by no index
  m.materials.resize(1);
  tarn::ModelPrimitive p;
  p.indexCount = 3;
  p.vertexCount = 4;
  p.material = 0;
  m.primitives.push_back(p);
  m.meshes.resize(2);
  m.meshes[0].primitiveCount = 1;
  m.nodes.resize(2);
  m.nodes[0].mesh = 0;
  m.nodes[1].mesh = 1;  // an empty mesh
  std::string error;
  std::optional<tarn::Model> back = writeAndRead(m, {}, error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->meshes[0].min, (std::array<float, 3>{-3, -1.5f, -2}));
  EXPECT_EQ(back->meshes[0].max, (std::array<float, 3>{2, 1, 3}));
  // A mesh without primitives gets an inverted box, its minimum 1 above its maximum -1, which no
  // real extent can produce.
  EXPECT_EQ(back->meshes[1].min, (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(back->meshes[1].max, (std::array<float, 3>{-1, -1, -1}));
  std::array<tarn::Vec3, 2> box = back->bounds();  // the empty mesh adds nothing
  EXPECT_EQ(box[0].x, -3.0f);
  EXPECT_EQ(box[1].x, 2.0f);
}

TEST(ModelWriter, SharedChannelsAreWrittenOnce) {
  tarn::Model m = modeltest::fixtureModel();
  m.animations.push_back(m.animations[0]);
  m.animations.push_back(m.animations[0]);
  // The three animations now use 2 + 2 + 1 = 5 channels between them, but only two distinct ones,
  // which is the count expected in CHAN.
  m.animations[2].channels.erase(m.animations[2].channels.begin());  // the second channel only
  std::optional<std::vector<modelwriter::RawSection>> sections =
      modelwriter::modelSections(m, {}, nullptr);
  ASSERT_TRUE(sections);
  for (const modelwriter::RawSection& s : *sections)
    if (s.tag == "CHAN") {
      EXPECT_EQ(s.count, 2u);
    }
  std::string error;
  std::optional<tarn::Model> back = writeAndRead(m, {}, error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(modelDifference(m, *back, kQuantisation), "");
}

TEST(ModelWriter, UnweightedJointSlotsAreWrittenAsZero) {
  tarn::Model m = modeltest::fixtureModel(true);
  // Only the first slot has weight, so joints 7 and 9 influence nothing and must come back as 0,
  // while joint 1 is kept.
  m.skinVertices[0].joints = {1, 0, 7, 9};
  m.skinVertices[0].weights = {1, 0, 0, 0};
  for (modelwriter::Layout layout :
       {modelwriter::Layout::Tarnmdl1, modelwriter::Layout::Tarnmdl2}) {
    // Each layout works on its own copy, because the material added for TARNMDL2 would make
    // TARNMDL1 refuse the model.
    tarn::Model x = m;
    if (layout == modelwriter::Layout::Tarnmdl2) {
      x.materials.resize(1);
      for (tarn::ModelPrimitive& p : x.primitives) p.material = 0;
    }
    modelwriter::Options options;
    options.layout = layout;
    std::string error;
    std::optional<tarn::Model> back = writeAndRead(x, options, error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->skinVertices[0].joints, (std::array<uint16_t, 4>{1, 0, 0, 0}));
  }
}

TEST(ModelWriter, RefusesWhatTheLayoutCannotHold) {
  struct Case {
    const char* what;
    modelwriter::Layout layout;
    bool shortIndices;
    std::function<void(tarn::Model&)> change;
    const char* message;
  };
  // The first case changes nothing, since the fixture already has materials. 65536 is one more
  // than the largest 16-bit value, 65535.
  const Case cases[] = {
      {"materials in TARNMDL1", modelwriter::Layout::Tarnmdl1, false, [](tarn::Model&) {},
       "TARNMDL1 holds no materials"},
      {"a primitive without a material", modelwriter::Layout::Tarnmdl2, false,
       [](tarn::Model& m) { m.primitives[0].material = -1; },
       "A TARNMDL2 primitive needs a material"},
      {"index 65536 in 16 bits", modelwriter::Layout::Tarnmdl2, true,
       [](tarn::Model& m) { m.indices.push_back(65536); }, "An index does not fit 16 bits"},
      {"layers without texels", modelwriter::Layout::Tarnmdl2, false,
       [](tarn::Model& m) { m.texels.clear(); }, "Texture layers without texels"},
  };
  for (const Case& c : cases) {
    // A fresh fixture for each case, so one case's change cannot cause the next one's refusal.
    tarn::Model m = modeltest::fixtureModel();
    c.change(m);
    modelwriter::Options options;
    options.layout = c.layout;
    options.shortIndices = c.shortIndices;
    std::string error;
    EXPECT_FALSE(modelwriter::writeModel(m, options, &error)) << c.what;
    // The whole message is compared, so a model refused for some other reason does not pass.
    EXPECT_EQ(error, c.message) << c.what;
  }
}

}  // namespace
