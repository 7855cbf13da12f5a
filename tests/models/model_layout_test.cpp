// Files assembled byte by byte from the layout tables (not by our writer) parse field for field,
// and the Model's own lookups.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tarn/model.h"
#include "tests/models/model_support.h"

namespace {

using modeltest::Bytes;
using modeltest::checkModel;

// One section to assemble. The count goes into the table as given and is independent of the body's
// size: three filtered 16-bit indices have count 3 and 6 bytes.
struct Entry {
  const char* tag;
  uint32_t count;
  Bytes body;
};

// "TARNMDL2", the table, then the bodies in the given order, with a 4-byte gap after each to show
// that bodies need not be back to back.
std::vector<uint8_t> assemble(const std::vector<Entry>& entries) {
  Bytes file;
  file.text("TARNMDL2").u32(static_cast<uint32_t>(entries.size()));
  // The magic and the section count take 12 bytes and each table entry 16, so with 20 entries the
  // first body starts at 332.
  uint32_t at = 12 + 16 * static_cast<uint32_t>(entries.size());
  std::vector<uint32_t> offsets;
  for (const Entry& e : entries) {
    offsets.push_back(at);
    // Rounds the size up to a multiple of 4 and adds the gap: a body of 6 bytes advances the
    // offset by 12. This must match the padding written after the bodies below, or the table would
    // point to the wrong places.
    at += (static_cast<uint32_t>(e.body.size()) + 3) / 4 * 4 + 4;
  }
  // The table comes before the bodies, which is why the offsets are worked out in a pass of their
  // own. The size written is the one without padding.
  for (size_t i = 0; i < entries.size(); ++i)
    file.text(entries[i].tag)
        .u32(entries[i].count)
        .u32(offsets[i])
        .u32(static_cast<uint32_t>(entries[i].body.size()));
  for (const Entry& e : entries) {
    file.data.insert(file.data.end(), e.body.data.begin(), e.body.data.end());
    file.pad4().zeros(4);
  }
  return file.data;
}

// In a 4 x 4 matrix the diagonal elements are 0, 5, 10 and 15, the multiples of 5.
Bytes identity() {
  Bytes b;
  for (int k = 0; k < 16; ++k) b.f32(k % 5 == 0 ? 1.0f : 0.0f);
  return b;
}

// The two arguments must be different objects, because a vector cannot insert a range of its own
// elements.
Bytes& append(Bytes& to, const Bytes& more) {
  to.data.insert(to.data.end(), more.data.begin(), more.data.end());
  return to;
}

// N is taken from got, as a braced list for want cannot supply it; a list that is too short is
// filled with zeros. With the default tolerance of 0 the values must be equal, though 0 and -0
// still match.
template <size_t N>
void expectFloats(const std::array<float, N>& got, std::array<float, N> want, const char* what,
                  float tolerance = 0.0f) {
  for (size_t k = 0; k < N; ++k) EXPECT_NEAR(got[k], want[k], tolerance) << what << "[" << k << "]";
}

// STRS: "root" 0..4, "face" 4..8, "mouth" 8..13, {"vowel":0} 13..24, "rig" 24..27, "open" 27..31,
// "Lips" 31..35.
const char kStrings[] = "rootfacemouth{\"vowel\":0}rigopenLips";

// Fills every section by hand with values that differ from field to field where possible, so that
// a wrong offset or a swapped pair shows up in the checks after parsing.
TEST(ModelLayout, Tarnmdl2FieldByField) {
  std::vector<Entry> entries;
  Bytes vert;  // 3 records of 32 bytes
  // Position takes 12 bytes, the packed normal 4, the colour 8 and the texture coordinates 8. The
  // normal is two signed numbers from which the third component is recovered: 0, 0 gives (0, 0,
  // 1), and 32767, 0 gives (1, 0, 0).
  vert.floats({1, 2, 3}).i16(0).i16(0).u16(65535).u16(0).u16(32768).u16(65535).floats(
      {0.25f, 0.75f});
  vert.floats({-1, 0, 0.5f}).i16(32767).i16(0).u16(0).u16(65535).u16(0).u16(0).floats({1, 1});
  // -32768 lies just beyond -32767, the value for -1, and must still give exactly (0, -1, 0).
  vert.floats({0, -2, 4}).i16(0).i16(-32768).u16(1).u16(2).u16(3).u16(4).floats({-1, 2});
  Bytes skin;  // joints then weights
  // The stored weights need not add up to 65535, because parsing scales them to a sum of 1: 30000
  // and 10000 become 0.75 and 0.25, and 2 and 2 become 0.5 each.
  skin.u16(0).u16(1).u16(0).u16(0).u16(30000).u16(10000).u16(0).u16(0);
  skin.u16(1).u16(0).u16(0).u16(0).u16(65535).u16(0).u16(0).u16(0);
  skin.u16(0).u16(1).u16(1).u16(0).u16(2).u16(2).u16(0).u16(0);
  Bytes surf;
  // Three tangent components and a sign, divided by 32767. The second record has -32768 in a
  // component and -32767 as the sign, and both must give -1.
  surf.i16(32767).i16(0).i16(0).i16(32767);
  surf.i16(0).i16(-32768).i16(0).i16(-32767);
  surf.i16(16384).i16(0).i16(-16384).i16(32767);
  Bytes mrph;
  mrph.floats({0.1f, 0, 0, 0, 0, 0.5f}).floats({0, 0.2f, 0, 0, 0, 0}).floats({0, 0, 0.3f, 0, 0, 0});
  // Indices 0, 1, 2 as a filtered 16-bit stream: deltas 0, 1, 1, zigzag 0, 2, 2, low plane then
  // high plane.
  Bytes indx;
  // Reading back, zigzag 0, 2, 2 gives the deltas 0, 1, 1, and their running sum gives 0, 1, 2.
  // The high bytes are all zero.
  indx.u8(0).u8(2).u8(2).u8(0).u8(0).u8(0);
  Bytes prim;  // flags: double-sided, mask, skinned, surface maps
  // The flags add up to 27. Bit 0 is double-sided, the alpha mode starts at bit 1 (here mode 1), 8
  // is skinned and 16 is surface maps. The last three words are the first delta, the target count
  // and the material.
  prim.u32(0).u32(3).u32(0).u32(3).u32(1 | 1 << 1 | 8 | 16).f32(0.25f).u32(0).u32(1).u32(1);
  Bytes matl;  // 68-byte records
  // Name offset and length, base colour, emissive, then roughness, metalness and normal scale. A
  // name of length 0 reads as empty.
  matl.u32(0)
      .u32(0)
      .floats({0.1f, 0.2f, 0.3f, 0.4f})
      .floats({0.5f, 0.6f, 0.7f})
      .floats({0.8f, 0.9f, 1.5f});
  // The layers are base colour, normal, metallic-roughness and emissive, with -1 for none; the
  // occlusion strength ends the record.
  matl.i32(0).i32(-1).i32(1).i32(-1).f32(0.5f);
  matl.u32(31).u32(4).floats({1, 0, 0, 1}).floats({0, 0, 0}).floats({0.3f, 0, 1});
  matl.i32(-1).i32(1).i32(-1).i32(0).f32(0);
  Bytes mesh;  // count then first weight
  // Name and extras as offset and length, the primitive range, the box, then the weights: one
  // weight starting at index 1 of WGHT, which is 0.7.
  mesh.u32(8)
      .u32(5)
      .u32(13)
      .u32(11)
      .u32(0)
      .u32(1)
      .floats({-1, -2, 0.5f})
      .floats({1, 2, 4})
      .u32(1)
      .u32(1);
  Bytes node;  // first weight then count
  // Name, extras, parent, mesh and skin, where -1 means none, then the weight range, which is
  // empty for the root.
  node.u32(0).u32(4).u32(0).u32(0).i32(-1).i32(-1).i32(-1).u32(0).u32(0);
  // The rotation has length 2 on purpose: parsing must bring it to (0, 0, 0, 1).
  node.floats({1, 2, 3}).floats({0, 0, 0, 2}).floats({1, 1, 1});
  append(node, identity());
  append(node, identity());
  node.u32(4).u32(4).u32(13).u32(11).i32(0).i32(0).i32(0).u32(2).u32(1);
  node.floats({0, 0, 0}).floats({0, 0, 0.6f, 0.8f}).floats({2, 2, 2});
  Bytes local;
  // These numbers do not follow from the node's translation, rotation and scale, so the check on
  // face.local shows that the stored matrix is kept and not computed anew.
  for (int k = 0; k < 16; ++k) local.f32(static_cast<float>(k));
  append(node, local);
  append(node, identity());
  Bytes lite;
  lite.u32(2).u32(1).floats({1, 0.5f, 0.25f}).floats({3, 10, 0.1f, 0.5f});
  Bytes skns;
  // Name offset and length, first joint, joint count and skeleton node.
  skns.u32(24).u32(3).u32(0).u32(2).i32(0);
  Bytes join;
  // A joint record is a node index followed by its inverse bind matrix, 68 bytes together. The
  // nodes are listed as 1, 0 so that a parser which sorted them would fail.
  join.u32(1);
  append(join, identity());
  join.u32(0);
  append(join, local);
  Bytes anim;  // "open" takes both channels, the unnamed one only the second
  // Name offset and length, first channel, channel count and duration. The negative zero tests
  // that the duration keeps its sign bit.
  anim.u32(27).u32(4).u32(0).u32(2).f32(1.5f);
  anim.u32(0).u32(0).u32(1).u32(1).f32(-0.0f);
  Bytes chan;  // rotation, then cubic-spline weights
  // Node, path, interpolation, first time, key count and first value. The second channel has one
  // key at time index 2, and its values start at index 8 after the two rotations of four.
  chan.i32(1).u32(1).u32(0).u32(0).u32(2).u32(0);
  chan.i32(1).u32(3).u32(2).u32(2).u32(1).u32(8);
  Bytes time;
  time.floats({0, 1, 0.5f});
  Bytes valu;
  // The rotation keys are not of unit length: (0, 3, 0, 4) has length 5 and must parse as (0, 0.6,
  // 0, 0.8). The weights 7, 8, 9 must come through unchanged.
  valu.floats({0, 0, 0, 2, 0, 3, 0, 4}).floats({7, 8, 9});
  Bytes wght;
  wght.floats({0.3f, 0.7f, 0.2f});
  Bytes strs;
  strs.text(kStrings);
  Bytes texr;  // size word 2, two layers of 2 x 2
  texr.u32(2);
  // The factor 7 keeps the 32 bytes distinct and within a byte, the last being 217.
  for (int k = 0; k < 32; ++k) texr.u8(static_cast<uint8_t>(k * 7));
  Bytes unknown;
  unknown.text("anything at all");

  // Out of tag order, an unknown tag among them, one filtered and one upper-case-first tag written
  // with lower-case letters after it (still the plain section).
  entries.push_back({"STRS", static_cast<uint32_t>(sizeof(kStrings) - 1), strs});
  entries.push_back({"iNDX", 3, indx});
  entries.push_back({"Vert", 3, vert});
  // The count of 99 has no relation to the 15 bytes of the body; parsing must succeed all the
  // same.
  entries.push_back({"xtra", 99, unknown});
  entries.push_back({"SKIN", 3, skin});
  entries.push_back({"SURF", 3, surf});
  entries.push_back({"MRPH", 3, mrph});
  entries.push_back({"PRIM", 1, prim});
  entries.push_back({"MATL", 2, matl});
  entries.push_back({"MESH", 1, mesh});
  entries.push_back({"NODE", 2, node});
  entries.push_back({"LITE", 1, lite});
  entries.push_back({"SKNS", 1, skns});
  entries.push_back({"JOIN", 2, join});
  entries.push_back({"ANIM", 2, anim});
  entries.push_back({"CHAN", 2, chan});
  entries.push_back({"TIME", 3, time});
  entries.push_back({"VALU", 11, valu});
  entries.push_back({"WGHT", 3, wght});
  entries.push_back({"TEXR", 2, texr});

  std::vector<uint8_t> file = assemble(entries);
  // Starts with text in it to show that a successful parse clears the message.
  std::string error = "stale";
  std::optional<tarn::Model> parsed = tarn::parseModel(file, &error, false);
  ASSERT_TRUE(parsed) << error;
  EXPECT_EQ(error, "");
  const tarn::Model& m = *parsed;
  EXPECT_EQ(checkModel(m), "");

  ASSERT_EQ(m.vertices.size(), 3u);
  const tarn::ModelVertex& v0 = m.vertices[0];
  expectFloats(v0.position, {1, 2, 3}, "v0.position");
  expectFloats(v0.normal, {0, 0, 1}, "v0.normal");
  expectFloats(v0.color, {1, 0, 32768 / 65535.0f, 1}, "v0.color");
  expectFloats(v0.emissive, {1, 1, 1}, "v0.emissive");
  EXPECT_EQ(v0.roughness, 1.0f);
  EXPECT_EQ(v0.metalness, 1.0f);
  expectFloats(v0.uv, {0.25f, 0.75f}, "v0.uv");
  EXPECT_EQ(v0.layer, -1.0f);
  expectFloats(m.vertices[1].normal, {1, 0, 0}, "v1.normal");
  expectFloats(m.vertices[1].uv, {1, 1}, "v1.uv");
  expectFloats(m.vertices[2].normal, {0, -1, 0}, "v2.normal");
  expectFloats(m.vertices[2].color, {1 / 65535.0f, 2 / 65535.0f, 3 / 65535.0f, 4 / 65535.0f},
               "v2.color");

  EXPECT_EQ(m.indices, (std::vector<uint32_t>{0, 1, 2}));

  ASSERT_EQ(m.skinVertices.size(), 3u);
  EXPECT_EQ(m.skinVertices[0].joints, (std::array<uint16_t, 4>{0, 1, 0, 0}));
  // The tolerance allows for rounding when the weights are scaled to a sum of 1.
  expectFloats(m.skinVertices[0].weights, {0.75f, 0.25f, 0, 0}, "skin0", 1e-6f);
  expectFloats(m.skinVertices[1].weights, {1, 0, 0, 0}, "skin1");
  EXPECT_EQ(m.skinVertices[2].joints, (std::array<uint16_t, 4>{0, 1, 1, 0}));
  expectFloats(m.skinVertices[2].weights, {0.5f, 0.5f, 0, 0}, "skin2", 1e-7f);

  ASSERT_EQ(m.surfaceVertices.size(), 3u);
  expectFloats(m.surfaceVertices[0].tangent, {1, 0, 0, 1}, "tangent0");
  expectFloats(m.surfaceVertices[1].tangent, {0, -1, 0, -1}, "tangent1");
  expectFloats(m.surfaceVertices[2].tangent, {16384 / 32767.0f, 0, -16384 / 32767.0f, 1},
               "tangent2");
  // The 8-byte surface record ends with the tangent, so these fields take their defaults: -1 for
  // no layer and 1 for the scale.
  EXPECT_EQ(m.surfaceVertices[2].normalLayer, -1.0f);
  EXPECT_EQ(m.surfaceVertices[2].normalScale, 1.0f);
  EXPECT_EQ(m.surfaceVertices[2].metallicRoughnessLayer, -1.0f);
  EXPECT_EQ(m.surfaceVertices[2].emissiveLayer, -1.0f);

  ASSERT_EQ(m.morphDeltas.size(), 3u);
  expectFloats(m.morphDeltas[0].position, {0.1f, 0, 0}, "delta0.position");
  expectFloats(m.morphDeltas[0].normal, {0, 0, 0.5f}, "delta0.normal");
  expectFloats(m.morphDeltas[2].position, {0, 0, 0.3f}, "delta2.position");

  ASSERT_EQ(m.primitives.size(), 1u);
  const tarn::ModelPrimitive& p = m.primitives[0];
  EXPECT_EQ(p.firstIndex, 0u);
  EXPECT_EQ(p.indexCount, 3u);
  EXPECT_EQ(p.firstVertex, 0u);
  EXPECT_EQ(p.vertexCount, 3u);
  EXPECT_TRUE(p.doubleSided);
  EXPECT_EQ(p.alphaMode, 1);
  EXPECT_TRUE(p.skinned);
  EXPECT_TRUE(p.surfaceMaps);
  EXPECT_EQ(p.alphaCutoff, 0.25f);
  EXPECT_EQ(p.firstDelta, 0u);
  EXPECT_EQ(p.targetCount, 1u);
  EXPECT_EQ(p.material, 1);

  ASSERT_EQ(m.materials.size(), 2u);
  const tarn::ModelMaterial& a = m.materials[0];
  EXPECT_EQ(a.name, "");
  expectFloats(a.baseColor, {0.1f, 0.2f, 0.3f, 0.4f}, "baseColor");
  expectFloats(a.emissive, {0.5f, 0.6f, 0.7f}, "emissive");
  EXPECT_EQ(a.roughness, 0.8f);
  EXPECT_EQ(a.metalness, 0.9f);
  EXPECT_EQ(a.normalScale, 1.5f);
  EXPECT_EQ(a.baseColorLayer, 0);
  EXPECT_EQ(a.normalLayer, -1);
  EXPECT_EQ(a.metallicRoughnessLayer, 1);
  EXPECT_EQ(a.emissiveLayer, -1);
  EXPECT_EQ(a.occlusionStrength, 0.5f);
  EXPECT_EQ(m.materials[1].name, "Lips");
  EXPECT_EQ(m.materials[1].emissiveLayer, 0);
  EXPECT_EQ(m.findMaterial("Lips"), 1u);

  ASSERT_EQ(m.meshes.size(), 1u);
  EXPECT_EQ(m.meshes[0].name, "mouth");
  EXPECT_EQ(m.meshes[0].extras, "{\"vowel\":0}");
  EXPECT_EQ(m.meshes[0].firstPrimitive, 0u);
  EXPECT_EQ(m.meshes[0].primitiveCount, 1u);
  expectFloats(m.meshes[0].min, {-1, -2, 0.5f}, "mesh.min");
  expectFloats(m.meshes[0].max, {1, 2, 4}, "mesh.max");
  EXPECT_EQ(m.meshes[0].weights, (std::vector<float>{0.7f}));

  ASSERT_EQ(m.nodes.size(), 2u);
  const tarn::ModelNode& root = m.nodes[0];
  EXPECT_EQ(root.name, "root");
  EXPECT_EQ(root.extras, "");
  EXPECT_EQ(root.parent, -1);
  EXPECT_EQ(root.mesh, -1);
  EXPECT_EQ(root.skin, -1);
  EXPECT_TRUE(root.weights.empty());
  expectFloats(root.translation, {1, 2, 3}, "root.translation");
  expectFloats(std::array{root.rotation.x, root.rotation.y, root.rotation.z, root.rotation.w},
               {0, 0, 0, 1}, "root.rotation");
  const tarn::ModelNode& face = m.nodes[1];
  EXPECT_EQ(face.name, "face");
  EXPECT_EQ(face.extras, "{\"vowel\":0}");
  EXPECT_EQ(face.parent, 0);
  EXPECT_EQ(face.mesh, 0);
  EXPECT_EQ(face.skin, 0);
  // The node's range starts at index 2 of WGHT, apart from the mesh's own weight of 0.7.
  EXPECT_EQ(face.weights, (std::vector<float>{0.2f}));
  expectFloats(std::array{face.rotation.x, face.rotation.y, face.rotation.z, face.rotation.w},
               {0, 0, 0.6f, 0.8f}, "face.rotation", 1e-7f);
  expectFloats(face.scale, {2, 2, 2}, "face.scale");
  for (int k = 0; k < 16; ++k) EXPECT_EQ(face.local[k], static_cast<float>(k));
  // The stored world matrix is the identity although the parent is moved by (1, 2, 3), so it too
  // is taken as stored. Element 0 would be 0 and element 1 would be 1 if the local matrix had been
  // read in its place.
  EXPECT_EQ(face.world[0], 1.0f);
  EXPECT_EQ(face.world[1], 0.0f);
  EXPECT_EQ(m.find("face"), 1u);

  ASSERT_EQ(m.lights.size(), 1u);
  EXPECT_EQ(m.lights[0].kind, 2u);
  EXPECT_EQ(m.lights[0].node, 1u);
  expectFloats(m.lights[0].color, {1, 0.5f, 0.25f}, "light.color");
  EXPECT_EQ(m.lights[0].intensity, 3.0f);
  EXPECT_EQ(m.lights[0].range, 10.0f);
  EXPECT_EQ(m.lights[0].innerCone, 0.1f);
  EXPECT_EQ(m.lights[0].outerCone, 0.5f);

  ASSERT_EQ(m.skins.size(), 1u);
  EXPECT_EQ(m.skins[0].name, "rig");
  EXPECT_EQ(m.skins[0].joints, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(m.skins[0].skeleton, 0);
  ASSERT_EQ(m.skins[0].inverseBind.size(), 2u);
  EXPECT_EQ(m.skins[0].inverseBind[0][5], 1.0f);
  // Element 13 is 13 only if the second joint record was read from its right place, 68 bytes after
  // the first.
  EXPECT_EQ(m.skins[0].inverseBind[1][13], 13.0f);

  ASSERT_EQ(m.animations.size(), 2u);
  const tarn::ModelAnimation& open = m.animations[0];
  EXPECT_EQ(open.name, "open");
  EXPECT_EQ(open.duration, 1.5f);
  ASSERT_EQ(open.channels.size(), 2u);
  EXPECT_EQ(open.channels[0].node, 1);
  EXPECT_EQ(open.channels[0].path, 1u);
  EXPECT_EQ(open.channels[0].times, (std::vector<float>{0, 1}));
  EXPECT_EQ(open.channels[0].values, (std::vector<float>{0, 0, 0, 1, 0, 0.6f, 0, 0.8f}));
  EXPECT_EQ(open.channels[1].path, 3u);
  EXPECT_EQ(open.channels[1].interpolation, 2u);
  EXPECT_EQ(open.channels[1].times, (std::vector<float>{0.5f}));
  EXPECT_EQ(open.channels[1].values, (std::vector<float>{7, 8, 9}));
  // The node's mesh has one weight, and interpolation 2 stores three values for each.
  EXPECT_EQ(m.channelWidth(open.channels[1]), 3u);
  EXPECT_EQ(m.animations[1].name, "");
  // -0.0f compares equal to 0, so the sign bit has to be tested itself.
  EXPECT_TRUE(std::signbit(m.animations[1].duration));
  ASSERT_EQ(m.animations[1].channels.size(), 1u);
  // Both animations refer to the same channel record, and each gets its values.
  EXPECT_EQ(m.animations[1].channels[0].values, (std::vector<float>{7, 8, 9}));

  EXPECT_EQ(m.textureSize, 2u);
  EXPECT_EQ(m.textureLayers, 2u);
  ASSERT_EQ(m.texels.size(), 32u);
  EXPECT_EQ(m.texels[31], 31 * 7);
  EXPECT_EQ(m.images, nullptr);
}

// This layout has no table: a fixed header of counts is followed by the bodies in a fixed order,
// which is not the order of the counts. The writes below must therefore keep their sequence.
TEST(ModelLayout, Tarnmdl1FieldByField) {
  Bytes file;
  file.text("TARNMDL1");
  // VERT INDX PRIM MESH NODE LITE STRS size layers SKIN SURF SKNS JOIN ANIM CHAN TIME VALU MRPH
  // WGHT
  const uint32_t strings = 9;  // "limbshake": padded with 3 bytes
  for (uint32_t word :
       {3u, 3u, 1u, 1u, 2u, 1u, strings, 1u, 1u, 3u, 3u, 1u, 1u, 1u, 1u, 2u, 6u, 3u, 2u})
    file.u32(word);
  // 8 bytes of magic and 19 words make 84. A word too few or too many would shift everything after
  // it, so the test stops here.
  ASSERT_EQ(file.size(), 84u);
  // The value tells its own place: vertex 1, float 13 is 113. Float 17 is the texture layer, which
  // must be 0 or -1 for none, as the file has one layer.
  for (int v = 0; v < 3; ++v)  // 18 floats each, every one of them kept
    for (int k = 0; k < 18; ++k)
      file.f32(k == 17 ? (v == 0 ? 0.0f : -1.0f) : static_cast<float>(v * 100 + k));
  file.u16(0).u16(0).u16(0).u16(0).floats({1, 0, 0, 0});  // SKIN: 24 bytes
  file.u16(0).u16(0).u16(0).u16(0).floats({0.5f, 0.5f, 0, 0});
  // A sum of 3 shows that float weights are normalised too, here to (0, 0, 0, 1).
  file.u16(0).u16(0).u16(0).u16(0).floats({0, 0, 0, 3});
  for (int v = 0; v < 3; ++v)
    file.floats({0, 1, 0, -1, v == 1 ? 0.0f : -1.0f, 0.5f, -1, -1});                // SURF
  for (int d = 0; d < 3; ++d) file.floats({static_cast<float>(d), 0, 0, 0, 0, 0});  // MRPH
  file.u32(2).u32(1).u32(0);                                                        // INDX
  // The 4 is alpha mode 2 shifted by one bit. The record has eight words with no material among
  // them, so the parsed primitive must report -1.
  file.u32(0).u32(3).u32(0).u32(3).u32(8 | 16 | 4).f32(0.5f).u32(0).u32(1);         // PRIM, blended
  file.u32(0)
      .u32(4)
      .u32(0)
      .u32(0)
      .u32(0)
      .u32(1)
      .floats({-1, -1, -1})
      .floats({1, 1, 1})
      .u32(1)
      .u32(0);
  for (int n = 0; n < 2; ++n) {                                  // NODE
    // The second name starts at byte 4, right behind the first; no terminator separates them.
    file.u32(n == 0 ? 0 : 4).u32(n == 0 ? 4 : 5).u32(0).u32(0);  // "limb" / "shake", no extras
    // n - 1 makes the first node a root with parent -1 and the second its child. The first alone
    // has a mesh, a skin and a weight.
    file.i32(n - 1).i32(n == 0 ? 0 : -1).i32(n == 0 ? 0 : -1);
    file.u32(n == 0 ? 1 : 0).u32(n == 0 ? 1 : 0);
    file.floats({0, 0, 0}).floats({0, 0, 0, 1}).floats({1, 1, 1});
    append(file, identity());
    append(file, identity());
  }
  file.u32(0).u32(1).floats({1, 1, 1}).floats({2, 0, 0, 0.7853982f});  // LITE: directional
  file.u32(0).u32(0).u32(0).u32(1).i32(-1);                            // SKNS
  file.u32(1);                                                         // JOIN
  append(file, identity());
  file.u32(4).u32(5).u32(0).u32(1).f32(2);         // ANIM
  // Two translation keys of three values each account for the six values below.
  file.i32(1).u32(0).u32(1).u32(0).u32(2).u32(0);  // CHAN: translation, 2 keys
  file.floats({0, 2});                             // TIME
  file.floats({0, 0, 0, 1, 2, 3});                 // VALU
  file.floats({0.25f, 0.75f});                     // WGHT
  // The 9 bytes of text are padded to 12, and the texels begin after the padding.
  file.text("limbshake").pad4();                   // STRS
  file.u8(10).u8(20).u8(30).u8(40);                // one 1 x 1 layer

  std::string error;
  std::optional<tarn::Model> parsed = tarn::parseModel(file.data, &error, false);
  ASSERT_TRUE(parsed) << error;
  const tarn::Model& m = *parsed;
  EXPECT_EQ(checkModel(m), "");
  ASSERT_EQ(m.vertices.size(), 3u);
  EXPECT_EQ(m.vertices[1].position[0], 100.0f);
  // Vertices here are stored as full floats, so the normal keeps its length, unlike the packed one
  // of TARNMDL2.
  EXPECT_EQ(m.vertices[1].normal[2], 105.0f);  // as stored: not normalised
  EXPECT_EQ(m.vertices[1].emissive[0], 110.0f);
  EXPECT_EQ(m.vertices[1].roughness, 113.0f);
  EXPECT_EQ(m.vertices[1].metalness, 114.0f);
  EXPECT_EQ(m.vertices[1].uv[1], 116.0f);
  EXPECT_EQ(m.vertices[0].layer, 0.0f);
  EXPECT_EQ(m.vertices[2].layer, -1.0f);
  expectFloats(m.skinVertices[2].weights, {0, 0, 0, 1}, "skin2");  // normalised
  EXPECT_EQ(m.surfaceVertices[1].normalLayer, 0.0f);
  EXPECT_EQ(m.surfaceVertices[1].normalScale, 0.5f);
  EXPECT_EQ(m.morphDeltas[2].position[0], 2.0f);
  EXPECT_EQ(m.indices, (std::vector<uint32_t>{2, 1, 0}));
  ASSERT_EQ(m.primitives.size(), 1u);
  EXPECT_EQ(m.primitives[0].alphaMode, 2);
  EXPECT_EQ(m.primitives[0].material, -1);
  EXPECT_TRUE(m.materials.empty());
  EXPECT_EQ(m.meshes[0].name, "limb");
  EXPECT_EQ(m.meshes[0].weights, (std::vector<float>{0.25f}));
  EXPECT_EQ(m.nodes[0].weights, (std::vector<float>{0.75f}));
  EXPECT_EQ(m.nodes[1].name, "shake");
  EXPECT_EQ(m.nodes[1].parent, 0);
  EXPECT_EQ(m.lights[0].kind, 0u);
  EXPECT_EQ(m.skins[0].joints, (std::vector<int32_t>{1}));
  EXPECT_EQ(m.animations[0].name, "shake");
  EXPECT_EQ(m.animations[0].channels[0].values, (std::vector<float>{0, 0, 0, 1, 2, 3}));
  EXPECT_EQ(m.textureSize, 1u);
  EXPECT_EQ(m.textureLayers, 1u);
  EXPECT_EQ(m.texels, (std::vector<uint8_t>{10, 20, 30, 40}));
}

TEST(ModelLayout, EmptyModels) {
  Bytes empty;
  // A file with no sections is valid and gives an empty model. The null error pointer shows that
  // the message is optional.
  empty.text("TARNMDL2").u32(0);
  std::optional<tarn::Model> m = tarn::parseModel(empty.data, nullptr, false);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->vertices.empty() && m->nodes.empty() && m->texels.empty());
  EXPECT_EQ(m->textureSize, 0u);

  Bytes old;
  // 76 zero bytes are the 19 header words, all of them zero, with no bodies behind them.
  old.text("TARNMDL1").zeros(76);
  EXPECT_TRUE(tarn::parseModel(old.data, nullptr, false));
}

TEST(ModelData, FindTakesTheFirstOfEqualNames) {
  tarn::Model m;
  // With no nodes even the empty name finds nothing; further down it finds node 0, whose name is
  // empty.
  EXPECT_EQ(m.find(""), tarn::kNoIndex);
  EXPECT_EQ(m.findMaterial("x"), tarn::kNoIndex);
  EXPECT_EQ(m.findAnimation("x"), tarn::kNoIndex);
  m.nodes.resize(4);
  m.nodes[1].name = "jaw";
  m.nodes[2].name = "jaw";
  m.nodes[3].name = "Jaw";
  EXPECT_EQ(m.find("jaw"), 1u);
  EXPECT_EQ(m.find("Jaw"), 3u);
  EXPECT_EQ(m.find(""), 0u);
  EXPECT_EQ(m.find("ja"), tarn::kNoIndex);
  // The view is four characters long with a zero at its end, so a comparison that stopped at the
  // zero would wrongly match jaw.
  EXPECT_EQ(m.find(std::string_view("jaw\0", 4)), tarn::kNoIndex);
  m.materials.resize(2);
  m.materials[0].name = "a";
  m.materials[1].name = "a";
  EXPECT_EQ(m.findMaterial("a"), 0u);
  m.animations.resize(2);
  m.animations[1].name = "idle";
  EXPECT_EQ(m.findAnimation("idle"), 1u);
}

TEST(ModelData, ChannelWidths) {
  tarn::Model m;
  m.meshes.resize(1);
  m.meshes[0].weights.assign(5, 0.0f);
  m.nodes.resize(2);
  m.nodes[1].mesh = 0;
  struct Case {
    int32_t node;
    uint32_t path, interpolation;
    uint64_t width;
  };
  // Paths 0 and 2 take 3 values per key and path 1 takes 4; path 3 takes one for each weight of
  // the node's mesh, or 0 if it has none. Interpolation 2 triples the width, so 5 weights give 15.
  const Case cases[] = {
      {0, 0, 0, 3}, {0, 2, 1, 3},  {0, 1, 0, 4}, {0, 1, 2, 12}, {0, 0, 2, 9},
      {1, 3, 0, 5}, {1, 3, 2, 15}, {0, 3, 0, 0}, {0, 3, 2, 0},
  };
  for (const Case& c : cases) {
    tarn::ModelChannel channel;
    channel.node = c.node;
    channel.path = c.path;
    channel.interpolation = c.interpolation;
    EXPECT_EQ(m.channelWidth(channel), c.width)
        << c.node << " " << c.path << " " << c.interpolation;
  }
}

TEST(ModelData, BoundsJoinTransformedMeshBoxes) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  tarn::Model m;
  std::array<tarn::Vec3, 2> none = m.bounds();
  // With nothing to enclose, the minimum is +infinity and the maximum -infinity, so the first real
  // box replaces both.
  EXPECT_EQ(none[0].x, inf);
  EXPECT_EQ(none[1].z, -inf);

  m.meshes.resize(2);
  m.meshes[0].min = {-1, -1, -1};
  m.meshes[0].max = {1, 1, 1};
  // A minimum above the maximum marks the box as empty. Node 2 uses this mesh with a matrix that
  // would otherwise move it into the result.
  m.meshes[1].min = {1, 1, 1};  // empty: skipped
  m.meshes[1].max = {-1, -1, -1};
  m.nodes.resize(4);
  m.nodes[0].mesh = -1;  // no mesh: skipped even with a matrix
  m.nodes[0].world = {100, 0, 0, 0, 0, 100, 0, 0, 0, 0, 100, 0, 50, 50, 50, 1};
  // A quarter turn about z, scaled by 2 along the mesh's x, moved to (10, 0, 0).
  m.nodes[1].mesh = 0;
  // The matrix is stored by columns, so x becomes 10 - y and y becomes 2x. The box from -1 to 1
  // then spans 9 to 11 in x, -2 to 2 in y and -1 to 1 in z.
  m.nodes[1].world = {0, 2, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
  m.nodes[2].mesh = 1;
  m.nodes[2].world = m.nodes[1].world;
  std::array<tarn::Vec3, 2> box = m.bounds();
  EXPECT_EQ(box[0].x, 9.0f);
  EXPECT_EQ(box[1].x, 11.0f);
  EXPECT_EQ(box[0].y, -2.0f);
  EXPECT_EQ(box[1].y, 2.0f);
  EXPECT_EQ(box[0].z, -1.0f);
  EXPECT_EQ(box[1].z, 1.0f);

  // A second box widens it; a NaN matrix never replaces a component.
  m.nodes[3].mesh = 0;
  // Moves the box by -5 in z, to the range -6 to -4, and leaves x at -1 to 1.
  m.nodes[3].world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -5, 1};
  box = m.bounds();
  EXPECT_EQ(box[0].z, -6.0f);
  EXPECT_EQ(box[0].x, -1.0f);
  // Element 12 is the x translation, so every x of this box is NaN. The minimum x returns to node
  // 1's 9, while the z of the same box still counts.
  m.nodes[3].world[12] = std::numeric_limits<float>::quiet_NaN();
  box = m.bounds();
  EXPECT_EQ(box[0].x, 9.0f);
  EXPECT_EQ(box[0].z, -6.0f);
}

TEST(ModelData, MovingLeavesTheSourceEmpty) {
  tarn::Model m;
  m.vertices.resize(3);
  m.nodes.resize(2);
  m.textureSize = 4;
  m.textureLayers = 1;
  m.texels.resize(64);
  m.images = std::make_shared<const std::vector<uint8_t>>(8, 1);
  tarn::Model moved(std::move(m));
  EXPECT_EQ(moved.vertices.size(), 3u);
  EXPECT_EQ(moved.textureSize, 4u);
  EXPECT_NE(moved.images, nullptr);
  EXPECT_TRUE(m.vertices.empty() && m.nodes.empty() && m.texels.empty());
  // A plain memberwise move copies integers and would leave 4 here, beside an empty texel array.
  // The model's move must reset them to keep size and texels in agreement.
  EXPECT_EQ(m.textureSize, 0u);
  EXPECT_EQ(m.textureLayers, 0u);
  EXPECT_EQ(m.images, nullptr);
  tarn::Model assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.nodes.size(), 2u);
  // Move assignment has to clear its source in the same way as the move constructor.
  EXPECT_EQ(moved.textureLayers, 0u);
}

TEST(ModelData, QuaternionNormalized) {
  tarn::Quaternion q{0, 0, 0, 2};
  tarn::Quaternion n = q.normalized();
  EXPECT_EQ(n.w, 1.0f);
  tarn::Quaternion zero{0, 0, 0, 0};
  // A zero quaternion has no direction to keep, so the identity is returned instead of a division
  // by zero.
  tarn::Quaternion id = zero.normalized();
  EXPECT_EQ(id.w, 1.0f);
  EXPECT_EQ(id.x, 0.0f);
  tarn::Quaternion r = tarn::Quaternion{3, 0, 4, 0}.normalized();
  EXPECT_FLOAT_EQ(r.x, 0.6f);
  EXPECT_FLOAT_EQ(r.z, 0.8f);
  // Squares beyond single precision either way still give a unit quaternion.
  EXPECT_EQ(tarn::Quaternion({0, 3e30f, 0, 0}).normalized().y, 1.0f);
  // In float, 1e-30 squared underflows to 0 and would look like the zero quaternion, giving the
  // identity; 3e30 squared would overflow to infinity.
  EXPECT_EQ(tarn::Quaternion({0, 0, 1e-30f, 0}).normalized().z, 1.0f);
}

}  // namespace
