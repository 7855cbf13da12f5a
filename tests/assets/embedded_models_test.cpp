// The three embedded models: that they parse, pass the model layer's checks, carry exactly what
// the layer and the renderer expect, and are sound solids or surfaces facing the viewer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "assets/models.h"
#include "tarn/model_extras.h"
#include "tests/assets/model_checks.h"

namespace quenz::test {
namespace {

enum class Kind { Mouth, Knob, Name };

struct Embedded {
  const char* name;
  Kind kind;
  std::span<const uint8_t> bytes;
  const tarn::Model& (*model)();
};

const Embedded kEmbedded[] = {
    {"mouth", Kind::Mouth, formant::kVowelMouthModel, mouthModel},
    {"knob", Kind::Knob, formant::kKnobModel, knobModel},
    {"name", Kind::Name, formant::kNameModel, nameModel},
};

// The model layer's construction checks, as it makes them before it keeps a model.
bool layerKeeps(const tarn::Model& m, Kind kind) {
  switch (kind) {
    case Kind::Mouth: {
      if (m.meshes.size() != 1 || m.meshes[0].weights.size() != 5) return false;
      std::string extras = m.meshes[0].extras;
      std::erase_if(extras, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
      if (extras.find(R"("targetNames":["A","E","I","O","U"])") == std::string::npos) return false;
      return std::any_of(m.nodes.begin(), m.nodes.end(),
                         [](const tarn::ModelNode& n) { return n.mesh == 0; });
    }
    case Kind::Knob:
      return m.findMaterial("Knob Cap") != tarn::kNoIndex &&
             m.findMaterial("Knob Pointer") != tarn::kNoIndex;
    case Kind::Name:
      return m.meshes.size() == 1 && m.findMaterial("Name Letters") != tarn::kNoIndex &&
             m.findMaterial("Name Edge") != tarn::kNoIndex;
  }
  return false;
}

// The tags of a TARNMDL2 file's section table, as stored (case kept).
std::vector<std::string> sectionTags(std::span<const uint8_t> bytes) {
  std::vector<std::string> tags;
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "TARNMDL2", 8) != 0) return tags;
  uint32_t count = 0;
  std::memcpy(&count, bytes.data() + 8, 4);
  for (uint32_t i = 0; i < count && 12 + 16 * (i + 1) <= bytes.size(); ++i)
    tags.emplace_back(reinterpret_cast<const char*>(bytes.data() + 12 + 16 * i), 4);
  return tags;
}

double determinant3(const tarn::Matrix4& w) {
  return w[0] * (w[5] * w[10] - w[9] * w[6]) - w[4] * (w[1] * w[10] - w[9] * w[2]) +
         w[8] * (w[1] * w[6] - w[5] * w[2]);
}

std::vector<std::string> materialNames(const tarn::Model& m) {
  std::vector<std::string> names;
  for (const tarn::ModelPrimitive& p : m.primitives)
    names.push_back(m.materials.at(p.material).name);
  return names;
}

TEST(EmbeddedModels, ParseAndCarryWhatTheLayerAndRendererExpect) {
  for (const Embedded& e : kEmbedded) {
    SCOPED_TRACE(e.name);
    const tarn::Model& m = e.model();
    EXPECT_TRUE(layerKeeps(m, e.kind));

    // VERT and INDX stored filtered: their tags start with a lower-case letter.
    for (const char* stream : {"VERT", "INDX"}) {
      const std::vector<std::string> tags = sectionTags(e.bytes);
      const auto tag = std::find_if(tags.begin(), tags.end(), [&](const std::string& t) {
        return std::equal(t.begin(), t.end(), stream, stream + 4,
                          [](char a, char b) { return std::toupper(a) == b; });
      });
      ASSERT_NE(tag, tags.end()) << stream;
      EXPECT_TRUE(std::islower(static_cast<unsigned char>((*tag)[0]))) << *tag;
    }

    // Nothing the layer does not draw.
    EXPECT_EQ(m.textureLayers, 0u);
    EXPECT_TRUE(m.lights.empty());
    EXPECT_TRUE(m.skins.empty() && m.skinVertices.empty() && m.surfaceVertices.empty());
    EXPECT_TRUE(m.animations.empty());

    // One node per mesh, placed without a mirror (one pipeline variant: counter-clockwise fronts).
    ASSERT_EQ(m.nodes.size(), m.meshes.size());
    for (size_t i = 0; i < m.meshes.size(); ++i)
      EXPECT_EQ(std::count_if(m.nodes.begin(), m.nodes.end(),
                              [&](const tarn::ModelNode& n) { return n.mesh == int32_t(i); }),
                1);
    for (const tarn::ModelNode& n : m.nodes) EXPECT_GT(determinant3(n.world), 0.0);

    // Opaque, single-sided, unskinned primitives; materials whose emissive is 0 (the file's
    // vertices bring emissive 1, so the material's factor is final).
    for (const tarn::ModelPrimitive& p : m.primitives) {
      EXPECT_EQ(p.alphaMode, 0);
      EXPECT_FALSE(p.doubleSided || p.skinned || p.surfaceMaps);
    }
    for (const tarn::ModelMaterial& mat : m.materials) {
      SCOPED_TRACE(mat.name);
      EXPECT_EQ(mat.emissive, (std::array<float, 3>{0, 0, 0}));
      EXPECT_EQ(mat.baseColorLayer, -1);
    }
  }

  const tarn::Model& mouth = mouthModel();
  EXPECT_EQ(materialNames(mouth),
            (std::vector<std::string>{"Mouth Lips", "Mouth Inside", "Mouth Tongue"}));
  EXPECT_EQ(mouth.meshes[0].weights, (std::vector<float>{1, 0, 0, 0, 0}));
  EXPECT_EQ(mouth.nodes[0].weights, (std::vector<float>{1, 0, 0, 0, 0}));
  EXPECT_EQ(tarn::extraNumber(mouth.nodes[0].extras, "vowel"), 0.0);
  for (const tarn::ModelPrimitive& p : mouth.primitives) EXPECT_EQ(p.targetCount, 5u);

  EXPECT_EQ(materialNames(knobModel()),
            (std::vector<std::string>{"Knob Cap", "Knob Pointer", "Knob Bezel"}));
  for (const tarn::ModelPrimitive& p : knobModel().primitives) EXPECT_EQ(p.targetCount, 0u);

  const tarn::Model& name = nameModel();
  EXPECT_EQ(materialNames(name), (std::vector<std::string>{"Name Letters", "Name Edge"}));
  // White letters: the layer bakes its gradient into their vertex colours.
  const tarn::ModelPrimitive& letters = name.primitives[0];
  for (uint32_t v = 0; v < letters.vertexCount; ++v)
    ASSERT_EQ(name.vertices[letters.firstVertex + v].color, (std::array<float, 4>{1, 1, 1, 1}));
}

// ---------------------------------------------------------------------------------------------
// Geometry

P3 sub(P3 a, P3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P3 cross(P3 a, P3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(P3 a, P3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Every triangle of primitive p in a target: its corners, its (unnormalised) normal.
template <typename Visit>
void forTriangles(const tarn::Model& m, const tarn::ModelPrimitive& p, int target, Visit visit) {
  for (uint32_t i = 0; i < p.indexCount; i += 3) {
    uint32_t v[3];
    P3 c[3];
    for (int k = 0; k < 3; ++k) {
      v[k] = m.indices[p.firstIndex + i + k] - p.firstVertex;
      c[k] = positionOf(m, p, v[k], target);
    }
    visit(v, c, cross(sub(c[1], c[0]), sub(c[2], c[0])));
  }
}

// Closed and consistently wound once corners at the same position count as one: every edge is
// met once in each direction. Returns the enclosed volume (positive when the fronts face out),
// or NaN when the surface is not closed.
double closedVolume(const tarn::Model& m, std::span<const tarn::ModelPrimitive> prims) {
  std::map<std::array<float, 3>, uint32_t> welded;
  std::map<std::pair<uint32_t, uint32_t>, int> edges;
  double volume = 0.0;
  for (const tarn::ModelPrimitive& p : prims)
    forTriangles(m, p, -1, [&](const uint32_t* v, const P3* c, P3) {
      uint32_t id[3];
      for (int k = 0; k < 3; ++k)
        id[k] =
            welded.try_emplace(m.vertices[p.firstVertex + v[k]].position, uint32_t(welded.size()))
                .first->second;
      for (int k = 0; k < 3; ++k) ++edges[{id[k], id[(k + 1) % 3]}];
      volume += dot(c[0], cross(c[1], c[2])) / 6.0;
    });
  for (const auto& [edge, count] : edges) {
    const auto back = edges.find({edge.second, edge.first});
    if (count != 1 || back == edges.end() || back->second != 1) return std::nan("");
  }
  return volume;
}

TEST(EmbeddedModels, AreSoundSurfacesInEveryTarget) {
  for (const Embedded& e : kEmbedded) {
    SCOPED_TRACE(e.name);
    const tarn::Model& m = e.model();
    for (size_t pi = 0; pi < m.primitives.size(); ++pi) {
      const tarn::ModelPrimitive& p = m.primitives[pi];
      SCOPED_TRACE(m.materials[p.material].name);
      const int targets = std::max<int>(int(p.targetCount), 1);
      // The mouth and the name's front faces face the viewer on +z; everything else closes.
      const bool facesViewer = e.kind == Kind::Mouth || (e.kind == Kind::Name && pi == 0);
      for (int t = 0; t < targets; ++t) {
        SCOPED_TRACE("target " + std::to_string(t));
        const int target = p.targetCount ? t : -1;
        int degenerate = 0, turned = 0, away = 0, badNormals = 0;
        for (uint32_t v = 0; v < p.vertexCount; ++v) {
          const P3 n = normalOf(m, p, v, target);
          if (std::fabs(std::sqrt(dot(n, n)) - 1.0) > 1e-3) ++badNormals;
        }
        forTriangles(m, p, target, [&](const uint32_t* v, const P3*, P3 face) {
          const double twiceArea = std::sqrt(dot(face, face));
          if (!(twiceArea > 1e-9)) {
            ++degenerate;
            return;
          }
          // The vertex normals lean the way the triangle faces: its winding is its front.
          for (int k = 0; k < 3; ++k)
            if (dot(normalOf(m, p, v[k], target), face) <= 0.0) ++turned;
          if (facesViewer && !(face.z > 0.0)) ++away;
        });
        EXPECT_EQ(badNormals, 0) << "normals not of unit length";
        EXPECT_EQ(degenerate, 0) << "triangles without area";
        EXPECT_EQ(turned, 0) << "vertex normals against their triangle's front";
        EXPECT_EQ(away, 0) << "triangles facing away from +z";
      }
    }
  }
  // Closed solids of positive volume: each knob part on its own, the name's mesh as a whole (the
  // letters' faces close the walls and backs of the edge).
  for (const tarn::ModelPrimitive& p : knobModel().primitives) {
    SCOPED_TRACE(knobModel().materials[p.material].name);
    EXPECT_GT(closedVolume(knobModel(), std::span(&p, 1)), 0.0);
  }
  EXPECT_GT(closedVolume(nameModel(), nameModel().primitives), 0.0);
}

}  // namespace
}  // namespace quenz::test
