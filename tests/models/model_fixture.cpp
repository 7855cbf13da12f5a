/*
 * Builds one small valid model in memory and turns it into file bytes or a list of sections
 * through the model writer. Every call starts from a fresh model, applies the caller's change and
 * then writes, so changes do not leak between tests. Derived values are filled in before the
 * change runs, and the code here does not refresh them afterwards. Section tags are compared in
 * upper case, which finds a section in whichever letter case it was written. A fixture that cannot
 * be written, or a tag that must exist and does not, aborts the program.
 */
#include "tests/models/model_fixture.h"

#include <cstdlib>
#include <cstring>

namespace modeltest {

namespace {

// Maps a to z only, independent of the locale, and leaves other bytes alone. Thus iNDX and INDX
// compare equal.
std::string upper(std::string_view tag) {
  std::string out(tag);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

tarn::Model fixtureModel(bool tarnmdl1) {
  tarn::Model m;
  m.textureSize = 2;
  m.textureLayers = 2;
  // 2 layers of 2 x 2 texels with 4 bytes each make 32, so layer 1 starts at value 16.
  for (int k = 0; k < 32; ++k) m.texels.push_back(static_cast<uint8_t>(k));
  if (!tarnmdl1) {
    tarn::ModelMaterial skin;
    skin.name = "skin";
    skin.baseColorLayer = 0;
    skin.occlusionStrength = 0.5f;
    tarn::ModelMaterial lips;
    lips.name = "lips";
    lips.baseColor = {0.8f, 0.2f, 0.3f, 1.0f};
    lips.normalLayer = 1;
    m.materials = {skin, lips};
  }
  const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (const auto& c : corners) {
    tarn::ModelVertex v;
    v.position = {c[0], c[1], 0};
    v.normal = {0, 0, 1};
    v.uv = {(c[0] + 1) / 2, (c[1] + 1) / 2};
    // TARNMDL2 vertex records do not hold these fields and parsing sets them to 1, so the model
    // must have 1 here to equal its parsed file.
    if (!tarnmdl1) {
      v.emissive = {1, 1, 1};
      v.metalness = 1;
    }
    m.vertices.push_back(v);
    tarn::ModelSkinVertex s;
    // Joints index the skin's joint list, not the nodes: 0 and 1 stand for nodes 1 and 2.
    s.joints = {0, 1, 0, 0};
    s.weights = {0.5f, 0.5f, 0, 0};
    m.skinVertices.push_back(s);
    tarn::ModelSurfaceVertex t;
    t.tangent = {1, 0, 0, 1};
    m.surfaceVertices.push_back(t);
  }
  // Both triangles run counter-clockwise seen from +z, in agreement with the vertex normals.
  m.indices = {0, 1, 2, 0, 2, 3};
  for (uint32_t p = 0; p < 2; ++p) {
    tarn::ModelPrimitive x;
    x.firstIndex = 3 * p;
    x.indexCount = 3;
    x.firstVertex = 0;
    x.vertexCount = 4;
    x.skinned = p == 0;
    x.surfaceMaps = p == 0;
    x.targetCount = 1;
    // One target over 4 vertices takes 4 deltas, so the second primitive starts at delta 4 and the
    // two need 8 in all.
    x.firstDelta = 4 * p;
    x.material = tarnmdl1 ? -1 : static_cast<int32_t>(p);
    m.primitives.push_back(x);
  }
  for (int d = 0; d < 8; ++d) {
    tarn::ModelMorphDelta delta;
    delta.position = {0, 0.1f * static_cast<float>(d), 0};
    m.morphDeltas.push_back(delta);
  }
  tarn::ModelMesh mesh;
  mesh.name = "face";
  mesh.extras = "{\"targetNames\":[\"A\"]}";
  mesh.primitiveCount = 2;
  mesh.weights = {0.5f};
  m.meshes.push_back(mesh);
  tarn::ModelNode root, face, jaw;
  root.name = "root";
  face.name = "face";
  face.parent = 0;
  face.mesh = 0;
  face.skin = 0;
  face.weights = {0.25f};
  face.extras = "{\"vowel\":0}";
  jaw.name = "jaw";
  jaw.parent = 1;
  jaw.translation = {0, -0.5f, 0};
  m.nodes = {root, face, jaw};
  tarn::ModelLight light;
  light.node = 2;
  m.lights.push_back(light);
  tarn::ModelSkin skin;
  skin.name = "rig";
  skin.joints = {1, 2};
  tarn::Matrix4 identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  skin.inverseBind = {identity, identity};
  skin.skeleton = 0;
  m.skins.push_back(skin);
  tarn::ModelAnimation open;
  open.name = "open";
  open.duration = 1;
  tarn::ModelChannel turn;
  turn.node = 2;
  turn.path = 1;
  turn.times = {0, 1};
  // A rotation takes four values per key: the identity at time 0, then a half turn about x at time
  // 1.
  turn.values = {0, 0, 0, 1, 1, 0, 0, 0};
  tarn::ModelChannel shape;
  shape.node = 1;
  shape.path = 3;
  shape.times = {0.5f};
  shape.values = {1};
  open.channels = {turn, shape};
  m.animations.push_back(open);
  // Runs last, when all the parts it may draw on are in place.
  modelwriter::applyDerived(m);
  return m;
}

std::vector<uint8_t> fixtureFile(const std::function<void(tarn::Model&)>& change,
                                 modelwriter::Options options) {
  // Replaces any layout the caller set; the other options are kept.
  options.layout = modelwriter::Layout::Tarnmdl2;
  tarn::Model m = fixtureModel(false);
  if (change) change(m);
  std::string error;
  std::optional<std::vector<uint8_t>> file = modelwriter::writeModel(m, options, &error);
  if (!file) std::abort();
  return *file;
}

std::vector<uint8_t> fixtureFile1(const std::function<void(tarn::Model&)>& change) {
  tarn::Model m = fixtureModel(true);
  if (change) change(m);
  modelwriter::Options options;
  options.layout = modelwriter::Layout::Tarnmdl1;
  std::optional<std::vector<uint8_t>> file = modelwriter::writeModel(m, options, nullptr);
  if (!file) std::abort();
  return *file;
}

// The reference points into list, so removing or adding sections can invalidate it.
modelwriter::RawSection& Sections::operator[](std::string_view tag) {
  for (modelwriter::RawSection& s : list)
    if (upper(s.tag) == upper(tag)) return s;
  std::abort();
}

bool Sections::has(std::string_view tag) const {
  for (const modelwriter::RawSection& s : list)
    if (upper(s.tag) == upper(tag)) return true;
  return false;
}

void Sections::remove(std::string_view tag) {
  // Drops every section that matches, and does nothing if there is none.
  std::erase_if(list, [&](const modelwriter::RawSection& s) { return upper(s.tag) == upper(tag); });
}

Sections fixtureSections(const std::function<void(tarn::Model&)>& change,
                         modelwriter::Options options) {
  tarn::Model m = fixtureModel(false);
  if (change) change(m);
  std::optional<std::vector<modelwriter::RawSection>> list =
      modelwriter::modelSections(m, options, nullptr);
  if (!list) std::abort();
  return Sections{std::move(*list)};
}

// Returns the position of the entry, not of the section's body. The count sits after the 8-byte
// magic and entries of 16 bytes follow from byte 12, so the third entry starts at 44. The file
// must have a complete table.
size_t tableEntry(const std::vector<uint8_t>& file, std::string_view tag) {
  uint32_t n;
  std::memcpy(&n, file.data() + 8, 4);
  for (size_t i = 0; i < n; ++i) {
    size_t at = 12 + 16 * i;
    if (upper(std::string_view(reinterpret_cast<const char*>(file.data() + at), 4)) == upper(tag))
      return at;
  }
  std::abort();
}

}  // namespace modeltest
