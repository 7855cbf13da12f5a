/*
 * Builds triangle surfaces and packs them into a tarn::Model. The shape builders, lathe and
 * convexPrism, fill a Surface with vertices that carry their own normals, while surfaces given one
 * position per morph target have normals smoothed from their triangles on demand. addPrimitive
 * then appends a finished Surface to the model's shared arrays, recording where its part begins.
 * finishModel comes last, because its single mesh spans the primitives present at that moment.
 */
#include "tools/modelgen/surface.h"

#include <algorithm>

#include "tools/model_writer/model_writer.h"

namespace modelgen {

namespace {

// The normal a TARNMDL2 reader decodes from the octahedral pair the writer stores for `n`.
V3 storedNormal(V3 n) {
  const std::array<int16_t, 2> code = modelwriter::encodeOctahedral(
      {static_cast<float>(n.x), static_cast<float>(n.y), static_cast<float>(n.z)});
  // The code -32768 would give slightly less than -1, hence the limit.
  float a = std::max(code[0] / 32767.0f, -1.0f);
  float b = std::max(code[1] / 32767.0f, -1.0f);
  const float c = 1.0f - std::fabs(a) - std::fabs(b);
  if (c < 0.0f) {
    // A negative c marks the lower half, folded over the square's edges. For a = 0.8 and b = 0.6,
    // c is -0.4 and unfolding gives (0.4, 0.2, -0.4), then (0.67, 0.33, -0.67) at unit length. The
    // new a waits in folded because the next line still needs the old one.
    const float folded = (1.0f - std::fabs(b)) * (a < 0.0f ? -1.0f : 1.0f);
    b = (1.0f - std::fabs(a)) * (b < 0.0f ? -1.0f : 1.0f);
    a = folded;
  }
  const float s = a * a + b * b + c * c;
  const float l = s > 0.0f ? std::sqrt(s) : 1.0f;
  return {a / l, b / l, c / l};
}

std::array<float, 3> toFloats(V3 v) {
  return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

// The outward normal of a profile segment from p to q: the right of the direction of travel.
V3 segmentNormal(const ProfilePoint& p, const ProfilePoint& q) {
  // Going straight up, from z = 0 to z = 1 at constant r, gives (1, 0, 0), away from the axis. An
  // outer wall must therefore be listed upward.
  return normalise({q.z - p.z, 0.0, -(q.r - p.r)});  // (r, unused, z)
}

}  // namespace

// Expects one position per target, in target order, and drops the cached normals, which no longer
// cover every vertex.
uint32_t Surface::add(std::span<const V3> perTarget) {
  const uint32_t index = vertexCount();
  positions_.insert(positions_.end(), perTarget.begin(), perTarget.end());
  smoothed_.clear();
  return index;
}

// For surfaces with a single target, as it stores one position. A surface should use just one of
// the two forms of add: once a normal is given, normal() looks up every vertex in given_ by its
// index.
uint32_t Surface::add(V3 position, V3 normal) {
  const uint32_t index = vertexCount();
  positions_.push_back(position);
  given_.push_back(normalise(normal));
  return index;
}

// Given normals win and ignore the target. Otherwise the first call computes all vertices and
// targets at once and keeps them, so a const call may write to the cache.
V3 Surface::normal(uint32_t vertex, int target) const {
  if (!given_.empty()) return given_[vertex];
  if (smoothed_.empty()) {
    smoothed_.assign(positions_.size(), V3{});
    for (size_t i = 0; i + 2 < indices_.size(); i += 3) {
      const uint32_t a = indices_[i], b = indices_[i + 1], c = indices_[i + 2];
      for (int t = 0; t < targets_; ++t) {
        // Weighted by area: the cross product's length is twice the triangle's area.
        const V3 face = cross(position(b, t) - position(a, t), position(c, t) - position(a, t));
        // Triangles that share a vertex index blend into one smooth normal; separate vertices at
        // the same place keep a crease.
        for (uint32_t v : {a, b, c}) {
          V3& sum = smoothed_[v * targets_ + t];
          sum = sum + face;
        }
      }
    }
    for (V3& n : smoothed_) n = normalise(n);
  }
  return smoothed_[vertex * targets_ + target];
}

// Revolves the profile about the z axis. An open profile needs at least two points, and its first
// and last are put on the axis whatever their r; a looped one joins its last point to its first
// and has no poles.
void lathe(Surface& surface, std::span<const ProfilePoint> profile, int segments, bool loop) {
  const size_t n = profile.size();
  const size_t segmentCount = loop ? n : n - 1;
  auto at = [&](size_t i) -> const ProfilePoint& { return profile[i % n]; };
  auto onAxis = [&](size_t i) { return !loop && (i == 0 || i == n - 1); };

  // The ring of vertices at profile point i with the profile normal (nr, nz), or the pole.
  auto ring = [&](size_t i, V3 profileNormal) {
    std::vector<uint32_t> ids;
    const ProfilePoint& p = at(i);
    if (onAxis(i)) {
      const uint32_t pole = surface.add({0.0, 0.0, p.z}, {0.0, 0.0, profileNormal.z});
      // Repeating the one pole vertex gives it the shape of a full ring, so the triangle loop can
      // index both alike.
      ids.assign(segments, pole);
      return ids;
    }
    for (int k = 0; k < segments; ++k) {
      const double angle = 2.0 * kPi * k / segments;
      const double c = std::cos(angle), s = std::sin(angle);
      ids.push_back(surface.add({p.r * c, p.r * s, p.z},
                                {profileNormal.x * c, profileNormal.x * s, profileNormal.z}));
    }
    return ids;
  };

  // Each segment's own rings at its two ends; smooth points share one ring between segments.
  std::vector<std::vector<uint32_t>> starts(segmentCount), ends(segmentCount);
  std::vector<V3> normals(segmentCount);
  for (size_t j = 0; j < segmentCount; ++j) normals[j] = segmentNormal(at(j), at(j + 1));
  for (size_t i = 0; i < (loop ? n : n); ++i) {
    const bool hasBefore = loop || i > 0;
    const bool hasAfter = loop || i + 1 < n;
    // Segment j runs from point j to j + 1. In an open profile of 4 points there are 3 segments,
    // and point 3 gets before = (3 + 2) % 3 = 2. Where no such neighbour exists, the flags keep
    // the wrapped value from being used.
    const size_t before = (i + segmentCount - 1) % segmentCount;
    const size_t after = i % segmentCount;
    if (hasBefore && hasAfter && !at(i).hard && !onAxis(i)) {
      std::vector<uint32_t> shared = ring(i, normalise(normals[before] + normals[after]));
      ends[before] = shared;
      starts[after] = shared;
    } else {
      // A hard point gets two rings in the same place, each with its own segment's normal, which
      // leaves a visible edge.
      if (hasBefore) ends[before] = ring(i, normals[before]);
      if (hasAfter) starts[after] = ring(i, normals[after]);
    }
  }
  for (size_t j = 0; j < segmentCount; ++j) {
    const bool startPole = onAxis(j), endPole = onAxis(j + 1);
    for (int k = 0; k < segments; ++k) {
      // The last column wraps to vertex 0, closing the seam without duplicate vertices.
      const int k1 = (k + 1) % segments;
      const uint32_t a = starts[j][k], b = starts[j][k1], c = ends[j][k1], d = ends[j][k];
      // At a starting pole a and b are the same vertex, and at an ending pole c and d are, so one
      // half of the quad has no area and is left out.
      if (!startPole) surface.triangle(a, b, c);
      if (!endPole) surface.triangle(a, c, d);
    }
  }
}

// The outline must be convex and counter-clockwise seen from +z, with z1 above z0; otherwise the
// normals and windings point inward or the fans of the caps spill outside.
void convexPrism(Surface& surface, std::span<const V3> outline, double z0, double z1,
                 double smoothDegrees) {
  const size_t n = outline.size();
  std::vector<V3> sides(n);  // outward normal of edge i, from point i to point i + 1
  for (size_t i = 0; i < n; ++i) {
    const V3 d = outline[(i + 1) % n] - outline[i];
    sides[i] = normalise({d.y, -d.x, 0.0});
  }
  const double smooth = std::cos(smoothDegrees * kPi / 180.0);
  // The normal at point i as seen from edge `edge` (i - 1 or i).
  auto cornerNormal = [&](size_t i, size_t edge) {
    const V3 before = sides[(i + n - 1) % n], after = sides[i];
    // With a limit of 30 degrees (cosine 0.866), a 15-degree turn has dot product 0.966 and is
    // averaged, while a square corner has 0 and keeps the edge's own normal.
    return dot(before, after) >= smooth ? normalise(before + after) : sides[edge];
  };
  for (size_t i = 0; i < n; ++i) {
    const size_t j = (i + 1) % n;
    const V3 p = outline[i], q = outline[j];
    const V3 np = cornerNormal(i, i), nq = cornerNormal(j, i);
    // Each edge has its own four vertices. At a smooth corner both edges arrive at the same
    // averaged normal, so the shading still runs on unbroken.
    const uint32_t pTop = surface.add({p.x, p.y, z1}, np),
                   pBottom = surface.add({p.x, p.y, z0}, np);
    const uint32_t qTop = surface.add({q.x, q.y, z1}, nq),
                   qBottom = surface.add({q.x, q.y, z0}, nq);
    surface.triangle(pTop, pBottom, qBottom);
    surface.triangle(pTop, qBottom, qTop);
  }
  // The caps need vertices of their own, as their normals point along z and those of the walls
  // sideways.
  std::vector<uint32_t> top, bottom;
  for (const V3& p : outline) {
    top.push_back(surface.add({p.x, p.y, z1}, {0.0, 0.0, 1.0}));
    bottom.push_back(surface.add({p.x, p.y, z0}, {0.0, 0.0, -1.0}));
  }
  for (size_t i = 1; i + 1 < n; ++i) {
    surface.triangle(top[0], top[i], top[i + 1]);
    // Reversed against the top, so that the bottom faces -z.
    surface.triangle(bottom[0], bottom[i + 1], bottom[i]);
  }
}

// The first positions must be read before anything is appended, since they are the current array
// sizes.
void addPrimitive(tarn::Model& model, const Surface& surface, int32_t material) {
  tarn::ModelPrimitive primitive;
  primitive.firstIndex = static_cast<uint32_t>(model.indices.size());
  primitive.indexCount = static_cast<uint32_t>(surface.indices().size());
  primitive.firstVertex = static_cast<uint32_t>(model.vertices.size());
  primitive.vertexCount = surface.vertexCount();
  primitive.material = material;
  const int targets = surface.targets();
  for (uint32_t v = 0; v < surface.vertexCount(); ++v) {
    tarn::ModelVertex vertex;
    vertex.position = toFloats(surface.position(v, 0));
    vertex.normal = toFloats(surface.normal(v, 0));
    model.vertices.push_back(vertex);
  }
  for (uint32_t index : surface.indices()) model.indices.push_back(primitive.firstVertex + index);
  if (targets > 1) {
    primitive.firstDelta = static_cast<uint32_t>(model.morphDeltas.size());
    primitive.targetCount = static_cast<uint32_t>(targets);
    // Target 0 is the base shape, so its position deltas are zero. Blocks go target by target, the
    // layout that draw reads.
    for (int t = 0; t < targets; ++t) {
      for (uint32_t v = 0; v < surface.vertexCount(); ++v) {
        tarn::ModelMorphDelta delta;
        delta.position = toFloats(surface.position(v, t) - surface.position(v, 0));
        // Measured from the rounded base normal a reader gets back, so that base plus delta at
        // weight 1 returns the target's normal without the rounding error. Even target 0 can thus
        // have small normal deltas.
        delta.normal = toFloats(surface.normal(v, t) - storedNormal(surface.normal(v, 0)));
        model.morphDeltas.push_back(delta);
      }
    }
  }
  model.primitives.push_back(primitive);
}

tarn::ModelMaterial material(std::string name, std::array<float, 3> base, float roughness,
                             float metalness) {
  tarn::ModelMaterial m;
  m.name = std::move(name);
  m.baseColor = {base[0], base[1], base[2], 1.0f};
  m.emissive = {0.0f, 0.0f, 0.0f};
  m.roughness = roughness;
  m.metalness = metalness;
  return m;
}

// Call once, after the last addPrimitive, on a model with no meshes yet: the node refers to mesh
// 0.
void finishModel(tarn::Model& model, std::string meshName, std::string meshExtras,
                 std::vector<float> weights, std::string nodeName, std::string nodeExtras) {
  tarn::ModelMesh mesh;
  mesh.name = std::move(meshName);
  mesh.firstPrimitive = 0;
  mesh.primitiveCount = static_cast<uint32_t>(model.primitives.size());
  mesh.extras = std::move(meshExtras);
  // Copied here because the node takes the same weights by move further down.
  mesh.weights = weights;
  model.meshes.push_back(std::move(mesh));
  tarn::ModelNode node;
  node.name = std::move(nodeName);
  node.extras = std::move(nodeExtras);
  node.mesh = 0;
  node.weights = std::move(weights);
  model.nodes.push_back(std::move(node));
  modelwriter::applyDerived(model);
}

}  // namespace modelgen
