/*
 * Builds random models from a seed, checks that a model is consistent, and finds the first field
 * in which two models differ. The three parts share their rules: the generator draws indices,
 * weights, rotations and key times so that they meet what the checker demands, and it picks values
 * that survive being stored and read. The checker and the comparison both report through a string
 * that is empty on success and otherwise names one place. Both work from sizes towards contents,
 * because the later steps index arrays on the strength of the earlier ones. The generator fills
 * the model from materials and meshes up to nodes and animations, and ends with the writer's
 * applyDerived.
 */
#include "tests/models/model_support.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "tools/model_writer/model_writer.h"

namespace modeltest {

// [SECTION] invariants
// [SECTION] comparison
// [SECTION] random models

// ---------------------------------------------------------------------------------------------
// [SECTION] invariants

namespace {

// The length is deduced, so one template serves colours, vectors and matrices alike.
template <size_t N>
bool allFinite(const std::array<float, N>& values) {
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// An empty vector passes. Where a length matters, the caller tests it separately.
bool allFinite(const std::vector<float>& values) {
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// A layer is stored as a float but must be -1 for none or a whole number below layers. With 3
// layers, 0, 1 and 2 pass while 1.5 and 3 fail; with 0 layers only -1 passes. NaN fails too,
// because its comparisons are all false.
bool layerOk(float layer, uint32_t layers) {
  return layer == -1.0f ||
         (layer >= 0.0f && layer < static_cast<float>(layers) && std::floor(layer) == layer);
}

// The sum is taken in double so that rounding does not use up the tolerance, which applies to the
// length and not to its square. A NaN component makes the last comparison false.
bool unit(float x, float y, float z, float w) {
  double s = std::sqrt(double{x} * x + double{y} * y + double{z} * z + double{w} * w);
  return std::fabs(s - 1.0) < 1e-5;
}

std::string at(const char* what, size_t i, const char* problem) {
  return std::string(what) + "[" + std::to_string(i) + "]: " + problem;
}

}  // namespace

// Returns the first broken rule, or an empty string for a consistent model. The order of the
// blocks matters: ranges are proved before a later block indexes through them, so a new check
// belongs after those it depends on.
std::string checkModel(const tarn::Model& m) {
  const size_t V = m.vertices.size();
  const uint32_t L = m.textureLayers;
  if (L > 256) return "more than 256 layers";
  // Size and layer count must be both zero or both non-zero.
  if ((m.textureSize == 0) != (L == 0)) return "texture size and layers disagree";
  // Widening the first factor makes the product 64-bit. A texel takes four bytes, so size 4 with 3
  // layers needs 4 * 4 * 4 * 3 = 192 bytes.
  const uint64_t texelBytes = uint64_t{m.textureSize} * m.textureSize * 4 * L;
  // Texels may be absent although layers are declared, but only when the model has images. A
  // partly filled array fails either way.
  if (m.texels.size() != texelBytes && !(m.texels.empty() && m.images))
    return "texels do not fill the layers";
  // The optional per-vertex arrays are either absent or exactly parallel to the vertices. The
  // primitive checks below rely on this when they index skinVertices with a vertex number.
  if (!m.skinVertices.empty() && m.skinVertices.size() != V) return "skin vertices vs vertices";
  if (!m.surfaceVertices.empty() && m.surfaceVertices.size() != V)
    return "surface vertices vs vertices";

  for (size_t i = 0; i < V; ++i) {
    const tarn::ModelVertex& v = m.vertices[i];
    if (!allFinite(v.position) || !allFinite(v.normal) || !allFinite(v.color) ||
        !allFinite(v.emissive) || !std::isfinite(v.roughness) || !std::isfinite(v.metalness) ||
        !allFinite(v.uv))
      return at("vertices", i, "not finite");
    // The layer was left out of the finite test above because layerOk already turns down NaN and
    // infinity.
    if (!layerOk(v.layer, L)) return at("vertices", i, "layer");
  }
  for (size_t i = 0; i < m.skinVertices.size(); ++i)
    if (!allFinite(m.skinVertices[i].weights)) return at("skinVertices", i, "not finite");
  for (size_t i = 0; i < m.surfaceVertices.size(); ++i) {
    const tarn::ModelSurfaceVertex& s = m.surfaceVertices[i];
    if (!allFinite(s.tangent) || !std::isfinite(s.normalScale) || !layerOk(s.normalLayer, L) ||
        !layerOk(s.metallicRoughnessLayer, L) || !layerOk(s.emissiveLayer, L))
      return at("surfaceVertices", i, "invalid");
  }
  for (size_t i = 0; i < m.morphDeltas.size(); ++i)
    if (!allFinite(m.morphDeltas[i].position) || !allFinite(m.morphDeltas[i].normal))
      return at("morphDeltas", i, "not finite");

  for (size_t i = 0; i < m.materials.size(); ++i) {
    const tarn::ModelMaterial& x = m.materials[i];
    // The occlusion range is written as a negated "inside" test so that NaN, for which both
    // comparisons are false, is reported.
    if (!allFinite(x.baseColor) || !allFinite(x.emissive) || !std::isfinite(x.roughness) ||
        !std::isfinite(x.metalness) || !std::isfinite(x.normalScale) ||
        !(x.occlusionStrength >= 0.0f && x.occlusionStrength <= 1.0f))
      return at("materials", i, "factors");
    // The layer count is cast to a signed 64-bit type. Compared with the unsigned count directly,
    // a layer of -1 would become a huge number and fail.
    for (int32_t layer :
         {x.baseColorLayer, x.normalLayer, x.metallicRoughnessLayer, x.emissiveLayer})
      if (layer < -1 || layer >= static_cast<int64_t>(L)) return at("materials", i, "layer");
  }

  for (size_t i = 0; i < m.primitives.size(); ++i) {
    const tarn::ModelPrimitive& p = m.primitives[i];
    // Indices are read as separate triangles, three to each. A count of zero is allowed.
    if (p.indexCount % 3 != 0) return at("primitives", i, "index count");
    // The sum is made in 64 bits, since 32-bit arithmetic could wrap round to a small number and
    // pass.
    if (uint64_t{p.firstIndex} + p.indexCount > m.indices.size())
      return at("primitives", i, "indices");
    if (uint64_t{p.firstVertex} + p.vertexCount > V) return at("primitives", i, "vertices");
    // A primitive owns one delta per vertex and target in a single run: 5 vertices with 2 targets
    // take 10 deltas from firstDelta on.
    if (p.firstDelta + uint64_t{p.vertexCount} * p.targetCount > m.morphDeltas.size())
      return at("primitives", i, "deltas");
    if (p.alphaMode > 2 || !std::isfinite(p.alphaCutoff)) return at("primitives", i, "alpha");
    // Since skinVertices is either empty or as long as vertices, this test is enough to make the
    // weight lookups below stay in range.
    if (p.skinned && m.skinVertices.empty()) return at("primitives", i, "skinned");
    if (p.surfaceMaps && m.surfaceVertices.empty()) return at("primitives", i, "surface maps");
    if (p.material < -1 || p.material >= static_cast<int64_t>(m.materials.size()))
      return at("primitives", i, "material");
    for (uint32_t k = 0; k < p.indexCount; ++k) {
      uint32_t index = m.indices[p.firstIndex + k];
      // Indices count from the start of the shared vertex array, not from the primitive. With
      // firstVertex 10 and vertexCount 4, only 10 to 13 pass. The first test has to come first, as
      // the unsigned subtraction would wrap for a smaller index.
      if (index < p.firstVertex || index - p.firstVertex >= p.vertexCount)
        return at("primitives", i, "index outside");
    }
    // Weights are held to these rules only for vertices of skinned primitives; elsewhere they just
    // have to be finite.
    if (p.skinned)
      for (uint32_t v = 0; v < p.vertexCount; ++v) {
        const std::array<float, 4>& w = m.skinVertices[p.firstVertex + v].weights;
        if (w[0] < 0 || w[1] < 0 || w[2] < 0 || w[3] < 0)
          return at("primitives", i, "negative weight");
        // The first operand is a double, so the whole sum is, and the tolerance covers only the
        // rounding of the stored weights.
        if (std::fabs(double{w[0]} + w[1] + w[2] + w[3] - 1.0) > 1e-5)
          return at("primitives", i, "weights not normalised");
      }
  }

  for (size_t i = 0; i < m.meshes.size(); ++i) {
    const tarn::ModelMesh& x = m.meshes[i];
    if (uint64_t{x.firstPrimitive} + x.primitiveCount > m.primitives.size())
      return at("meshes", i, "primitives");
    if (!allFinite(x.min) || !allFinite(x.max) || !allFinite(x.weights))
      return at("meshes", i, "finite");
    // The primitives of a mesh must share its number of morph targets, because one list of mesh
    // weights drives them all.
    for (uint32_t k = 0; k < x.primitiveCount; ++k)
      if (m.primitives[x.firstPrimitive + k].targetCount != x.weights.size())
        return at("meshes", i, "targets");
  }

  for (size_t i = 0; i < m.skins.size(); ++i) {
    const tarn::ModelSkin& s = m.skins[i];
    // A skin needs at least one joint and exactly one inverse bind matrix per joint.
    if (s.joints.empty() || s.inverseBind.size() != s.joints.size())
      return at("skins", i, "joints");
    for (int32_t j : s.joints)
      if (j < 0 || static_cast<size_t>(j) >= m.nodes.size()) return at("skins", i, "joint node");
    for (const tarn::Matrix4& b : s.inverseBind)
      if (!allFinite(b)) return at("skins", i, "inverse bind");
    if (s.skeleton < -1 || s.skeleton >= static_cast<int64_t>(m.nodes.size()))
      return at("skins", i, "skeleton");
  }

  for (size_t i = 0; i < m.nodes.size(); ++i) {
    const tarn::ModelNode& n = m.nodes[i];
    // A parent must come before its child. This rules out cycles, and it lets a single forward
    // pass work out world transforms.
    if (n.parent < -1 || n.parent >= static_cast<int64_t>(i)) return at("nodes", i, "parent");
    if (n.mesh < -1 || n.mesh >= static_cast<int64_t>(m.meshes.size()))
      return at("nodes", i, "mesh");
    if (n.skin < -1 || n.skin >= static_cast<int64_t>(m.skins.size()))
      return at("nodes", i, "skin");
    // A node's own weights are optional, but need a mesh with the same number of them. The test
    // for a missing mesh comes first so that -1 is never used as an index.
    if (!n.weights.empty() && (n.mesh < 0 || m.meshes[n.mesh].weights.size() != n.weights.size()))
      return at("nodes", i, "weights");
    if (!allFinite(n.translation) || !allFinite(n.scale) || !allFinite(n.local) ||
        !allFinite(n.world) || !allFinite(n.weights) || !std::isfinite(n.rotation.x) ||
        !std::isfinite(n.rotation.y) || !std::isfinite(n.rotation.z) ||
        !std::isfinite(n.rotation.w))
      return at("nodes", i, "finite");
    if (!unit(n.rotation.x, n.rotation.y, n.rotation.z, n.rotation.w))
      return at("nodes", i, "rotation");
    // Joint slots index the skin's joint list, not the nodes, so their range is known only once a
    // node pairs a mesh with a skin. A mesh used by two nodes is therefore checked against each
    // node's skin.
    if (n.skin >= 0 && n.mesh >= 0) {
      const tarn::ModelMesh& mesh = m.meshes[n.mesh];
      const size_t joints = m.skins[n.skin].joints.size();
      for (uint32_t k = 0; k < mesh.primitiveCount; ++k) {
        // The mesh and primitive loops above have already proved these ranges, so the lookups here
        // need no further tests.
        const tarn::ModelPrimitive& p = m.primitives[mesh.firstPrimitive + k];
        if (!p.skinned) continue;
        for (uint32_t v = 0; v < p.vertexCount; ++v) {
          const tarn::ModelSkinVertex& s = m.skinVertices[p.firstVertex + v];
          // A slot with zero weight has no influence, so its joint number may be anything.
          for (int slot = 0; slot < 4; ++slot)
            if (s.weights[slot] != 0.0f && s.joints[slot] >= joints)
              return at("nodes", i, "joint slot");
        }
      }
    }
  }

  for (size_t i = 0; i < m.lights.size(); ++i) {
    const tarn::ModelLight& l = m.lights[i];
    // The limits are written as negated comparisons so that NaN cone angles fail as well. The
    // inner cone may equal the outer one.
    if (l.kind > 2 || l.node >= m.nodes.size() || !allFinite(l.color) ||
        !std::isfinite(l.intensity) || !(l.intensity >= 0) || !std::isfinite(l.range) ||
        !(l.range >= 0) || !(l.innerCone >= 0) || !(l.innerCone <= l.outerCone) ||
        !(l.outerCone <= 1.5707964f))
      return at("lights", i, "invalid");
  }

  for (size_t i = 0; i < m.animations.size(); ++i) {
    const tarn::ModelAnimation& a = m.animations[i];
    // A duration of -0.0 passes, because it compares equal to zero.
    if (!std::isfinite(a.duration) || !(a.duration >= 0)) return at("animations", i, "duration");
    for (const tarn::ModelChannel& c : a.channels) {
      // The node is range-checked before channelWidth gets the channel, and an empty key list is
      // turned down here.
      if (c.node < 0 || static_cast<size_t>(c.node) >= m.nodes.size() || c.path > 3 ||
          c.interpolation > 2 || c.times.empty())
        return at("animations", i, "channel");
      // The width is the number of floats per key, so 3 keys of width 4 need 12 values. A width of
      // zero means the channel has nothing to animate and is rejected.
      const uint64_t width = m.channelWidth(c);
      if (width == 0 || c.values.size() != c.times.size() * width)
        return at("animations", i, "values");
      if (!allFinite(c.times) || !allFinite(c.values)) return at("animations", i, "finite");
      // Equal neighbouring times are allowed; only a step backwards fails.
      for (size_t k = 1; k < c.times.size(); ++k)
        if (c.times[k] < c.times[k - 1]) return at("animations", i, "times");
      // Path 1 holds rotations. Key k starts at k * width, and with interpolation 2 the quaternion
      // sits behind four other floats, which need not have unit length. The fixed offset of 4 has
      // to match the one used in randomModel.
      if (c.path == 1)
        for (size_t k = 0; k < c.times.size(); ++k) {
          const float* q = c.values.data() + k * width + (c.interpolation == 2 ? 4 : 0);
          if (!unit(q[0], q[1], q[2], q[3])) return at("animations", i, "rotation");
        }
    }
  }
  return "";
}

// ---------------------------------------------------------------------------------------------
// [SECTION] comparison

namespace {

// Keeps the first difference and ignores whatever comes later, so callers can list their
// comparisons without testing after each one. The arguments are still evaluated after a hit, which
// is why loops that index both models must test found() themselves.
class Differ {
 public:
  explicit Differ(float tolerance) : tolerance_(tolerance) {}

  // Compares exactly with ==. Both arguments must have the same type, and for floats this means
  // that 0 equals -0 while NaN differs from itself.
  template <typename T>
  void same(const std::string& where, const T& a, const T& b) {
    if (!found_.empty()) return;
    if (!(a == b)) {
      std::ostringstream out;
      out << where << " differs";
      // The unary plus promotes small integers, so that a uint8_t prints as a number and not as a
      // character. The branch is resolved at compile time because strings and vectors have neither
      // the operator nor a printed form here.
      if constexpr (std::is_arithmetic_v<T>) out << ": " << +a << " vs " << +b;
      found_ = out.str();
    }
  }
  void floats(const std::string& where, std::span<const float> a, std::span<const float> b,
              bool loose = false) {
    if (!found_.empty()) return;
    if (a.size() != b.size()) {
      found_ = where + " sizes differ";
      return;
    }
    // The tolerance applies only when the caller asks for it. Otherwise it is zero and the values
    // must be equal.
    const float tolerance = loose ? tolerance_ : 0.0f;
    for (size_t k = 0; k < a.size(); ++k) {
      // A subtraction involving NaN never satisfies the first test, so two NaNs are accepted
      // explicitly.
      bool equal = std::fabs(a[k] - b[k]) <= tolerance || (std::isnan(a[k]) && std::isnan(b[k]));
      if (!equal) {
        std::ostringstream out;
        // Nine significant digits are enough to tell any two different floats apart.
        out.precision(9);
        out << where << "[" << k << "]: " << a[k] << " vs " << b[k];
        found_ = out.str();
        return;
      }
    }
  }
  const std::string& found() const { return found_; }

 private:
  float tolerance_;
  std::string found_;
};

std::string item(const char* what, size_t i, const char* field) {
  return std::string(what) + "[" + std::to_string(i) + "]." + field;
}

}  // namespace

// Returns the first difference, or an empty string when none is found. Sizes are compared before
// the elements: a mismatch fills found(), which keeps the following loop from running and so from
// reading past the end of the shorter array in b.
std::string modelDifference(const tarn::Model& a, const tarn::Model& b, float tolerance) {
  Differ d(tolerance);
  d.same("vertices.size", a.vertices.size(), b.vertices.size());
  for (size_t i = 0; i < a.vertices.size() && d.found().empty(); ++i) {
    const tarn::ModelVertex &x = a.vertices[i], &y = b.vertices[i];
    d.floats(item("vertices", i, "position"), x.position, y.position);
    // Normals and colours are compared loosely, as are skin weights and tangents further down. The
    // compact records hold these in 16 bits, so they do not come back exactly; positions and
    // texture coordinates are whole floats and must.
    d.floats(item("vertices", i, "normal"), x.normal, y.normal, true);
    d.floats(item("vertices", i, "color"), x.color, y.color, true);
    d.floats(item("vertices", i, "emissive"), x.emissive, y.emissive);
    // Single floats are packed into a temporary array for the span. The array lives until the call
    // returns, which is long enough.
    d.floats(item("vertices", i, "roughness/metalness"), std::array{x.roughness, x.metalness},
             std::array{y.roughness, y.metalness});
    d.floats(item("vertices", i, "uv"), x.uv, y.uv);
    d.same(item("vertices", i, "layer"), x.layer, y.layer);
  }
  // A vector has no printed form here, so a mismatch says only that the indices differ, not where.
  d.same("indices", a.indices, b.indices);
  d.same("primitives.size", a.primitives.size(), b.primitives.size());
  for (size_t i = 0; i < a.primitives.size() && d.found().empty(); ++i) {
    const tarn::ModelPrimitive &x = a.primitives[i], &y = b.primitives[i];
    d.same(item("primitives", i, "firstIndex"), x.firstIndex, y.firstIndex);
    d.same(item("primitives", i, "indexCount"), x.indexCount, y.indexCount);
    d.same(item("primitives", i, "firstVertex"), x.firstVertex, y.firstVertex);
    d.same(item("primitives", i, "vertexCount"), x.vertexCount, y.vertexCount);
    d.same(item("primitives", i, "alphaMode"), x.alphaMode, y.alphaMode);
    d.same(item("primitives", i, "doubleSided"), x.doubleSided, y.doubleSided);
    d.same(item("primitives", i, "skinned"), x.skinned, y.skinned);
    d.same(item("primitives", i, "surfaceMaps"), x.surfaceMaps, y.surfaceMaps);
    d.same(item("primitives", i, "alphaCutoff"), x.alphaCutoff, y.alphaCutoff);
    d.same(item("primitives", i, "firstDelta"), x.firstDelta, y.firstDelta);
    d.same(item("primitives", i, "targetCount"), x.targetCount, y.targetCount);
    d.same(item("primitives", i, "material"), x.material, y.material);
  }
  d.same("meshes.size", a.meshes.size(), b.meshes.size());
  for (size_t i = 0; i < a.meshes.size() && d.found().empty(); ++i) {
    const tarn::ModelMesh &x = a.meshes[i], &y = b.meshes[i];
    d.same(item("meshes", i, "name"), x.name, y.name);
    d.same(item("meshes", i, "extras"), x.extras, y.extras);
    d.same(item("meshes", i, "firstPrimitive"), x.firstPrimitive, y.firstPrimitive);
    d.same(item("meshes", i, "primitiveCount"), x.primitiveCount, y.primitiveCount);
    d.floats(item("meshes", i, "min"), x.min, y.min);
    d.floats(item("meshes", i, "max"), x.max, y.max);
    d.floats(item("meshes", i, "weights"), x.weights, y.weights);
  }
  d.same("nodes.size", a.nodes.size(), b.nodes.size());
  for (size_t i = 0; i < a.nodes.size() && d.found().empty(); ++i) {
    const tarn::ModelNode &x = a.nodes[i], &y = b.nodes[i];
    d.same(item("nodes", i, "name"), x.name, y.name);
    d.same(item("nodes", i, "extras"), x.extras, y.extras);
    d.same(item("nodes", i, "parent"), x.parent, y.parent);
    d.same(item("nodes", i, "mesh"), x.mesh, y.mesh);
    d.same(item("nodes", i, "skin"), x.skin, y.skin);
    d.floats(item("nodes", i, "weights"), x.weights, y.weights);
    d.floats(item("nodes", i, "translation"), x.translation, y.translation);
    d.floats(item("nodes", i, "rotation"),
             std::array{x.rotation.x, x.rotation.y, x.rotation.z, x.rotation.w},
             std::array{y.rotation.x, y.rotation.y, y.rotation.z, y.rotation.w});
    d.floats(item("nodes", i, "scale"), x.scale, y.scale);
    d.floats(item("nodes", i, "local"), x.local, y.local);
    d.floats(item("nodes", i, "world"), x.world, y.world);
  }
  d.same("lights.size", a.lights.size(), b.lights.size());
  for (size_t i = 0; i < a.lights.size() && d.found().empty(); ++i) {
    const tarn::ModelLight &x = a.lights[i], &y = b.lights[i];
    d.same(item("lights", i, "kind"), x.kind, y.kind);
    d.same(item("lights", i, "node"), x.node, y.node);
    // The number in a report is the position in this array: 0 to 2 are the colour, 3 the
    // intensity, 4 the range, 5 and 6 the inner and outer cone.
    d.floats(item("lights", i, "values"),
             std::array{x.color[0], x.color[1], x.color[2], x.intensity, x.range, x.innerCone,
                        x.outerCone},
             std::array{y.color[0], y.color[1], y.color[2], y.intensity, y.range, y.innerCone,
                        y.outerCone});
  }
  d.same("skinVertices.size", a.skinVertices.size(), b.skinVertices.size());
  for (size_t i = 0; i < a.skinVertices.size() && d.found().empty(); ++i) {
    d.same(item("skinVertices", i, "joints"), a.skinVertices[i].joints, b.skinVertices[i].joints);
    d.floats(item("skinVertices", i, "weights"), a.skinVertices[i].weights,
             b.skinVertices[i].weights, true);
  }
  d.same("surfaceVertices.size", a.surfaceVertices.size(), b.surfaceVertices.size());
  for (size_t i = 0; i < a.surfaceVertices.size() && d.found().empty(); ++i) {
    const tarn::ModelSurfaceVertex &x = a.surfaceVertices[i], &y = b.surfaceVertices[i];
    d.floats(item("surfaceVertices", i, "tangent"), x.tangent, y.tangent, true);
    d.floats(item("surfaceVertices", i, "maps"),
             std::array{x.normalLayer, x.normalScale, x.metallicRoughnessLayer, x.emissiveLayer},
             std::array{y.normalLayer, y.normalScale, y.metallicRoughnessLayer, y.emissiveLayer});
  }
  d.same("morphDeltas.size", a.morphDeltas.size(), b.morphDeltas.size());
  for (size_t i = 0; i < a.morphDeltas.size() && d.found().empty(); ++i) {
    d.floats(item("morphDeltas", i, "position"), a.morphDeltas[i].position,
             b.morphDeltas[i].position);
    // Unlike vertex normals, delta normals must match exactly.
    d.floats(item("morphDeltas", i, "normal"), a.morphDeltas[i].normal, b.morphDeltas[i].normal);
  }
  d.same("materials.size", a.materials.size(), b.materials.size());
  for (size_t i = 0; i < a.materials.size() && d.found().empty(); ++i) {
    const tarn::ModelMaterial &x = a.materials[i], &y = b.materials[i];
    d.same(item("materials", i, "name"), x.name, y.name);
    d.floats(item("materials", i, "baseColor"), x.baseColor, y.baseColor);
    d.floats(item("materials", i, "emissive"), x.emissive, y.emissive);
    d.floats(item("materials", i, "factors"),
             std::array{x.roughness, x.metalness, x.normalScale, x.occlusionStrength},
             std::array{y.roughness, y.metalness, y.normalScale, y.occlusionStrength});
    d.same(item("materials", i, "layers"),
           std::array{x.baseColorLayer, x.normalLayer, x.metallicRoughnessLayer, x.emissiveLayer},
           std::array{y.baseColorLayer, y.normalLayer, y.metallicRoughnessLayer, y.emissiveLayer});
  }
  d.same("skins.size", a.skins.size(), b.skins.size());
  for (size_t i = 0; i < a.skins.size() && d.found().empty(); ++i) {
    d.same(item("skins", i, "name"), a.skins[i].name, b.skins[i].name);
    d.same(item("skins", i, "joints"), a.skins[i].joints, b.skins[i].joints);
    d.same(item("skins", i, "skeleton"), a.skins[i].skeleton, b.skins[i].skeleton);
    // The matrix count is compared on its own so that the inner loop can index both skins.
    d.same(item("skins", i, "inverseBind.size"), a.skins[i].inverseBind.size(),
           b.skins[i].inverseBind.size());
    for (size_t j = 0; j < a.skins[i].inverseBind.size() && d.found().empty(); ++j)
      d.floats(item("skins", i, "inverseBind"), a.skins[i].inverseBind[j],
               b.skins[i].inverseBind[j]);
  }
  d.same("animations.size", a.animations.size(), b.animations.size());
  for (size_t i = 0; i < a.animations.size() && d.found().empty(); ++i) {
    const tarn::ModelAnimation &x = a.animations[i], &y = b.animations[i];
    d.same(item("animations", i, "name"), x.name, y.name);
    // Exact equality still lets -0 match 0, so the sign of a zero duration is not compared.
    d.same(item("animations", i, "duration"), x.duration, y.duration);
    d.same(item("animations", i, "channels.size"), x.channels.size(), y.channels.size());
    for (size_t c = 0; c < x.channels.size() && d.found().empty(); ++c) {
      // Channels are matched by position, so the same channels in another order count as a
      // difference.
      const tarn::ModelChannel &p = x.channels[c], &q = y.channels[c];
      d.same(item("animations", i, "channel node"), p.node, q.node);
      d.same(item("animations", i, "channel path"), p.path, q.path);
      d.same(item("animations", i, "channel interpolation"), p.interpolation, q.interpolation);
      d.floats(item("animations", i, "channel times"), p.times, q.times);
      d.floats(item("animations", i, "channel values"), p.values, q.values);
    }
  }
  d.same("textureSize", a.textureSize, b.textureSize);
  d.same("textureLayers", a.textureLayers, b.textureLayers);
  d.same("texels", a.texels, b.texels);
  // First both models must agree on having images at all. The bytes are compared only when both
  // pointers are set, so neither is dereferenced while null.
  d.same("images", a.images != nullptr, b.images != nullptr);
  if (a.images && b.images) d.same("images bytes", *a.images, *b.images);
  return d.found();
}

// ---------------------------------------------------------------------------------------------
// [SECTION] random models

namespace {

// All draws come from one engine, so the order of the calls shapes the model. An added or removed
// draw changes everything generated after it for the same seed.
class Random {
 public:
  explicit Random(uint32_t seed) : engine_(seed) {}
  // Gives 0 to n - 1. For n = 0 the result is 0 and the engine does not advance; without that case
  // n - 1 would wrap to the largest uint32_t.
  uint32_t below(uint32_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<uint32_t>(0, n - 1)(engine_);
  }
  bool coin() { return below(2) == 1; }
  float uniform(float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(engine_);
  }

  // A quaternion the reader's normalisation (double precision) leaves exactly as it is.
  std::array<float, 4> rotation() {
    std::array<float, 4> q;
    double s = 0;
    // Candidates shorter than 0.1 are drawn again, since dividing by a tiny length would magnify
    // rounding errors.
    do {
      for (float& x : q) x = uniform(-1, 1);
      s = 0;
      for (float x : q) s += double{x} * x;
    } while (s < 0.01);
    // Rounding to float can leave the length slightly off 1, so normalising is repeated until a
    // round changes nothing. Such a fixed point is what makes another normalisation harmless.
    for (int round = 0; round < 8; ++round) {
      s = 0;
      for (float x : q) s += double{x} * x;
      double length = std::sqrt(s);
      std::array<float, 4> next;
      for (int k = 0; k < 4; ++k) next[k] = static_cast<float>(q[k] / length);
      if (next == q) return q;
      q = next;
    }
    // If eight rounds do not settle, the identity is returned, which has length exactly 1 and is a
    // fixed point too.
    return {0, 0, 0, 1};
  }

  std::array<float, 3> unitVector() {
    for (;;) {
      std::array<float, 3> v{uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
      float s = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      // Points outside the unit ball are dropped, because keeping the corners of the cube would
      // favour the diagonals. Points near the centre are dropped to keep the division accurate.
      if (s > 0.1f && s <= 1.0f) return {v[0] / s, v[1] / s, v[2] / s};
    }
  }

  std::string name() {
    // The list holds an empty name, one with a space, one with two-byte UTF-8 characters and the
    // same name twice, so names are neither unique nor always present.
    static const char* const kNames[] = {"", "a", "Mouth Lips", "b", "\xC3\xA9t\xC3\xA9", "a"};
    return kNames[below(6)];
  }

 private:
  std::mt19937 engine_;
};

}  // namespace

// The same seed and options give the same model. Parts are built in the order in which they refer
// to each other: an index is drawn only when the size of its target is known.
tarn::Model randomModel(uint32_t seed, const RandomOptions& options) {
  Random r(seed);
  tarn::Model m;
  // In the compact form the look of a surface lives in materials, and the vertices keep neutral
  // factors. In the other form there are no materials, primitives have material -1, and the
  // factors are drawn per vertex.
  const bool compact = !options.tarnmdl1;

  uint32_t layers = 0;
  if (options.textures && r.coin()) {
    // The edge is 1, 2 or 4 texels and there are 1 to 3 layers, which keeps the array at 192 bytes
    // or less.
    m.textureSize = 1u << r.below(3);
    m.textureLayers = layers = 1 + r.below(3);
    m.texels.resize(size_t{m.textureSize} * m.textureSize * 4 * layers);
    for (uint8_t& t : m.texels) t = static_cast<uint8_t>(r.below(256));
  }
  // Gives -1 for no layer or a valid layer number. Without textures the answer is -1 and no coin
  // is drawn.
  auto layer = [&]() -> int32_t {
    return layers == 0 || r.coin() ? -1 : static_cast<int32_t>(r.below(layers));
  };

  if (compact) {
    // At least one material exists, so the primitives below can draw a valid material index.
    const uint32_t count = 1 + r.below(3);
    for (uint32_t i = 0; i < count; ++i) {
      tarn::ModelMaterial x;
      x.name = r.name();
      for (float& c : x.baseColor) c = r.uniform(0, 1);
      for (float& c : x.emissive) c = r.uniform(0, 4);
      x.roughness = r.uniform(0, 1);
      x.metalness = r.uniform(0, 1);
      x.normalScale = r.uniform(-2, 2);
      x.baseColorLayer = layer();
      x.normalLayer = layer();
      x.metallicRoughnessLayer = layer();
      x.emissiveLayer = layer();
      // Half of the materials get a strength of exactly 0, a value the uniform draw would hardly
      // ever hit.
      x.occlusionStrength = r.coin() ? 0.0f : r.uniform(0, 1);
      m.materials.push_back(x);
    }
  }

  // These two decide for the whole model whether skinning and surface maps can occur. Each
  // primitive then tosses its own coin.
  const bool skinned = r.coin();
  const bool surfaces = r.coin();
  const uint32_t joints = 2 + r.below(3);
  const uint32_t meshCount = 1 + r.below(3);
  uint32_t primitivesLeft = options.maxPrimitives;
  std::vector<bool> meshSkinned(meshCount, false);
  for (uint32_t mi = 0; mi < meshCount; ++mi) {
    tarn::ModelMesh mesh;
    mesh.name = r.name();
    mesh.extras =
        r.coin() ? "" : "{\"targetNames\":[\"A\",\"E\"],\"vowel\":" + std::to_string(mi) + "}";
    // Drawn once per mesh, since its primitives must share the target count.
    const uint32_t targets = r.below(3);
    for (uint32_t t = 0; t < targets; ++t) mesh.weights.push_back(r.uniform(-1, 1));
    mesh.firstPrimitive = static_cast<uint32_t>(m.primitives.size());
    // A mesh gets 0 to 3 primitives, cut to what is left of the budget. With a maximum of 2, a
    // first draw of 3 yields 2 and the later meshes stay empty.
    mesh.primitiveCount = std::min(primitivesLeft, r.below(4));
    primitivesLeft -= mesh.primitiveCount;
    for (uint32_t pi = 0; pi < mesh.primitiveCount; ++pi) {
      tarn::ModelPrimitive p;
      p.firstVertex = static_cast<uint32_t>(m.vertices.size());
      p.vertexCount = 3 + r.below(6);
      p.firstIndex = static_cast<uint32_t>(m.indices.size());
      // Gives 0 to 4 triangles. Their corners are drawn independently, so a triangle may use one
      // vertex twice.
      p.indexCount = 3 * r.below(5);
      for (uint32_t k = 0; k < p.indexCount; ++k)
        m.indices.push_back(p.firstVertex + r.below(p.vertexCount));
      p.alphaMode = static_cast<uint8_t>(r.below(3));
      p.doubleSided = r.coin();
      p.skinned = skinned && r.coin();
      // Remembers that the mesh holds a skinned primitive, because a node showing it must then be
      // given a skin.
      meshSkinned[mi] = meshSkinned[mi] || p.skinned;
      p.surfaceMaps = surfaces && r.coin();
      p.alphaCutoff = r.uniform(0, 1);
      p.targetCount = targets;
      // Taken before the deltas are appended, so it points at the first of the targets *
      // vertexCount entries added below.
      p.firstDelta = static_cast<uint32_t>(m.morphDeltas.size());
      p.material =
          compact ? static_cast<int32_t>(r.below(static_cast<uint32_t>(m.materials.size()))) : -1;
      for (uint32_t k = 0; k < p.vertexCount; ++k) {
        tarn::ModelVertex v;
        for (float& x : v.position) x = r.uniform(-5, 5);
        v.normal = r.unitVector();
        for (float& x : v.color) x = r.uniform(0, 1);
        for (float& x : v.uv) x = r.uniform(-2, 2);
        if (compact) {
          // These are the values that decoding a compact vertex record fills in, so the model can
          // be compared equal after a round trip.
          v.emissive = {1, 1, 1};
          v.roughness = 1;
          v.metalness = 1;
          v.layer = -1;
        } else {
          for (float& x : v.emissive) x = r.uniform(0, 2);
          v.roughness = r.uniform(0, 1);
          v.metalness = r.uniform(0, 1);
          v.layer = static_cast<float>(layer());
        }
        m.vertices.push_back(v);
      }
      for (uint32_t k = 0; k < targets * p.vertexCount; ++k) {
        tarn::ModelMorphDelta d;
        for (float& x : d.position) x = r.uniform(-1, 1);
        for (float& x : d.normal) x = r.uniform(-1, 1);
        m.morphDeltas.push_back(d);
      }
      m.primitives.push_back(p);
    }
    m.meshes.push_back(mesh);
  }

  bool anySkinned = false;
  for (const tarn::ModelPrimitive& p : m.primitives) anySkinned |= p.skinned;
  // One skinned primitive is enough to require an entry for each vertex of the model. Otherwise
  // the array is added by chance, which covers skin data that no primitive uses.
  if (anySkinned || (skinned && r.coin())) {
    for (size_t i = 0; i < m.vertices.size(); ++i) {
      tarn::ModelSkinVertex s;
      // Sixteenths summing to 1: exact, so normalising leaves them as they are.
      uint32_t left = 16;
      const uint32_t used = 1 + r.below(4);
      for (uint32_t k = 0; k < used; ++k) {
        // The last slot takes whatever remains, so the parts always add up to 16. With three
        // slots, draws of 5 and 11 leave 0 for the last, giving weights 0.3125, 0.6875 and 0.
        uint32_t part = k + 1 == used ? left : r.below(left + 1);
        left -= part;
        s.weights[k] = static_cast<float>(part) / 16.0f;
        // A slot without weight gets joint 0; the others draw a valid joint slot of the skin built
        // later.
        s.joints[k] = part == 0 ? 0 : static_cast<uint16_t>(r.below(joints));
      }
      m.skinVertices.push_back(s);
    }
  }
  bool anySurface = false;
  for (const tarn::ModelPrimitive& p : m.primitives) anySurface |= p.surfaceMaps;
  if (anySurface || (surfaces && r.coin())) {
    for (size_t i = 0; i < m.vertices.size(); ++i) {
      tarn::ModelSurfaceVertex s;
      std::array<float, 3> t = r.unitVector();
      // The fourth component is exactly 1 or -1, a sign rather than a length.
      s.tangent = {t[0], t[1], t[2], r.coin() ? 1.0f : -1.0f};
      // In the compact form the map fields keep the defaults of the type, because the compact
      // surface record stores nothing but the tangent.
      if (!compact) {
        s.normalLayer = static_cast<float>(layer());
        s.normalScale = r.uniform(0, 2);
        s.metallicRoughnessLayer = static_cast<float>(layer());
        s.emissiveLayer = static_cast<float>(layer());
      }
      m.surfaceVertices.push_back(s);
    }
  }

  // There is at least one node more than there are meshes, so nodes without a mesh occur in each
  // model.
  const uint32_t nodeCount = meshCount + 1 + r.below(3);
  const bool hasSkin = skinned;
  for (uint32_t i = 0; i < nodeCount; ++i) {
    tarn::ModelNode n;
    n.name = r.name();
    n.extras = r.coin() ? "" : "{\"tarn_radius\":0.5}";
    // Only an earlier node can be the parent, which is the order checkModel insists on. Node 0 is
    // a root without drawing a coin.
    n.parent = i == 0 || r.coin() ? -1 : static_cast<int32_t>(r.below(i));
    // Meshes are handed out in reverse: with three of them, nodes 0, 1 and 2 show meshes 2, 1 and
    // 0. Code that confuses a node index with a mesh index therefore fails when there are several
    // meshes.
    n.mesh = i < meshCount ? static_cast<int32_t>(meshCount - 1 - i) : -1;
    // Index 0 is the single skin added after this loop. A mesh can be marked as skinned only if
    // the whole model is, so that skin is certain to be created.
    if (n.mesh >= 0 && (meshSkinned[n.mesh] || (hasSkin && r.coin()))) n.skin = 0;
    if (n.mesh >= 0 && !m.meshes[n.mesh].weights.empty() && r.coin())
      for (size_t t = 0; t < m.meshes[n.mesh].weights.size(); ++t)
        n.weights.push_back(r.uniform(0, 1));
    for (float& x : n.translation) x = r.uniform(-3, 3);
    std::array<float, 4> q = r.rotation();
    n.rotation = {q[0], q[1], q[2], q[3]};
    // About one factor in eight is negative, which covers mirrored nodes. The size stays at 0.5 or
    // more, so no axis collapses.
    for (float& x : n.scale) x = r.uniform(0.5f, 2.0f) * (r.below(8) == 0 ? -1.0f : 1.0f);
    m.nodes.push_back(n);
  }
  bool skinUsed = false;
  for (const tarn::ModelNode& n : m.nodes) skinUsed |= n.skin >= 0;
  if (hasSkin || skinUsed) {
    tarn::ModelSkin s;
    s.name = r.name();
    for (uint32_t j = 0; j < joints; ++j) {
      // Drawn after the nodes exist, so the index is valid. Two joints may name the same node.
      s.joints.push_back(static_cast<int32_t>(r.below(nodeCount)));
      tarn::Matrix4 b;
      for (float& x : b) x = r.uniform(-2, 2);
      s.inverseBind.push_back(b);
    }
    s.skeleton = r.coin() ? -1 : static_cast<int32_t>(r.below(nodeCount));
    m.skins.push_back(s);
  }

  const uint32_t lightCount = r.below(3);
  for (uint32_t i = 0; i < lightCount; ++i) {
    tarn::ModelLight l;
    l.kind = r.below(3);
    l.node = r.below(nodeCount);
    for (float& x : l.color) x = r.uniform(0, 1);
    l.intensity = r.uniform(0, 10);
    l.range = r.coin() ? 0.0f : r.uniform(0, 20);
    l.outerCone = r.uniform(0, 1.5707964f);
    // Using the outer cone as the upper bound keeps the inner one from exceeding it.
    l.innerCone = r.uniform(0, l.outerCone);
    m.lights.push_back(l);
  }

  // Channels, some of them taken by several animations.
  std::vector<tarn::ModelChannel> pool;
  const uint32_t channelCount = r.below(5);
  for (uint32_t i = 0; i < channelCount; ++i) {
    tarn::ModelChannel c;
    c.node = static_cast<int32_t>(r.below(nodeCount));
    const tarn::ModelNode& n = m.nodes[c.node];
    const bool weights = n.mesh >= 0 && !m.meshes[n.mesh].weights.empty();
    // Path 3 animates morph weights, so it is offered only when the node's mesh has some;
    // otherwise the channel would have no values.
    c.path = r.below(weights ? 4 : 3);
    c.interpolation = r.below(3);
    const uint32_t keys = 1 + r.below(4);
    float t = r.uniform(0, 1);
    for (uint32_t k = 0; k < keys; ++k) {
      c.times.push_back(t);
      // Time moves forward on about half of the keys, so runs of equal times occur but never a
      // step back.
      if (r.coin()) t += r.uniform(0, 1);
    }
    // The probe carries just the nodes and meshes, so the width has to follow from the channel and
    // those two lists.
    tarn::Model probe;
    probe.nodes = m.nodes;
    probe.meshes = m.meshes;
    const uint64_t width = probe.channelWidth(c);
    for (uint32_t k = 0; k < keys; ++k) {
      std::vector<float> key(width);
      for (float& x : key) x = r.uniform(-2, 2);
      if (c.path == 1) {
        std::array<float, 4> q = r.rotation();
        // Random values already fill the whole key. Only the quaternion is overwritten, behind the
        // four leading floats when interpolation is 2.
        std::copy(q.begin(), q.end(), key.begin() + (c.interpolation == 2 ? 4 : 0));
      }
      c.values.insert(c.values.end(), key.begin(), key.end());
    }
    pool.push_back(c);
  }
  const uint32_t animationCount = r.below(4);
  for (uint32_t i = 0; i < animationCount; ++i) {
    tarn::ModelAnimation a;
    a.name = r.name();
    // Half of the animations get negative zero, which passes the checker's test for a non-negative
    // duration.
    a.duration = r.coin() ? -0.0f : r.uniform(0, 3);
    if (!pool.empty()) {
      const uint32_t first = r.below(static_cast<uint32_t>(pool.size()));
      // The slice starts at first and cannot run past the end: with 4 channels and first = 2 it
      // holds 0 to 2 of them. Slices of different animations may overlap, which is how channels
      // come to be shared.
      const uint32_t n = r.below(static_cast<uint32_t>(pool.size()) - first + 1);
      a.channels.assign(pool.begin() + first, pool.begin() + first + n);
    }
    m.animations.push_back(a);
  }

  // Nothing above sets the mesh bounds or the nodes' local and world matrices. The call stands
  // last so that it works on finished vertices, meshes and nodes.
  modelwriter::applyDerived(m);
  return m;
}

}  // namespace modeltest
