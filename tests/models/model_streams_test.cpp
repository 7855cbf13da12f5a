// The filter of the bulk streams and the compact record decoders.

#include "tarn/model_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "tests/models/model_support.h"
#include "tools/model_writer/model_writer.h"

namespace {

using modeltest::Bytes;

// A fixed seed makes the engine produce the same sequence on each run, so a failing case can be
// repeated. The cast keeps the low eight bits of each draw.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 engine(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(engine());
  return bytes;
}

TEST(ModelStreams, VectorAndScalarUnfilteringAgree) {
  for (size_t recordBytes : {2, 4, 8, 16, 32}) {
    // The counts cover an empty stream, a single record, and lengths on both sides of a
    // sixteen-record boundary.
    for (size_t count : {0, 1, 15, 16, 17, 1000}) {
      // Random planes reach every zigzag code, and therefore every carry between blocks.
      std::vector<uint8_t> planes =
          randomBytes(count * recordBytes, static_cast<uint32_t>(count * 64 + recordBytes));
      // The two buffers start with different fills, so a byte that neither decoder writes shows up
      // as a mismatch instead of passing as equal.
      std::vector<uint8_t> vector(count * recordBytes, 0xAA), scalar(count * recordBytes, 0x55);
      tarn::unfilterStream(planes.data(), count, recordBytes, vector.data());
      tarn::unfilterStreamScalar(planes.data(), count, recordBytes, scalar.data());
      EXPECT_EQ(vector, scalar) << recordBytes << " bytes, " << count << " records";
      // Filtering the plain records gives the planes back: the filter is exact both ways.
      std::vector<uint8_t> again(planes.size());
      tarn::filterStream(vector.data(), count, recordBytes, again.data());
      EXPECT_EQ(again, planes) << recordBytes << " bytes, " << count << " records";
    }
  }
}

TEST(ModelStreams, PiecesEqualTheWhole) {
  for (size_t recordBytes : {2, 4, 8, 16, 32}) {
    const size_t count = 1000;
    std::vector<uint8_t> planes =
        randomBytes(count * recordBytes, static_cast<uint32_t>(recordBytes));
    std::vector<uint8_t> whole(planes.size()), pieces(planes.size());
    tarn::unfilterStream(planes.data(), count, recordBytes, whole.data());
    // Sixteen lanes of two bytes are enough for the widest record, 32 bytes. The lanes start at
    // zero because the first record has no predecessor, and the same array goes to each call so
    // that the sums continue from piece to piece.
    uint16_t running[16] = {};
    std::mt19937 engine(static_cast<uint32_t>(recordBytes));
    for (size_t first = 0; first < count;) {
      // The draw gives 0 to 69 records, clipped to what is left. A draw of zero tests an empty
      // piece: first stays put and the loop draws again.
      const size_t n = std::min<size_t>(count - first, engine() % 70);
      // The input pointer stays at the start of the stream while the output pointer moves. The
      // bytes of one record are spread over planes that are count bytes long, so a piece is
      // located by first and count together.
      tarn::unfilterRecords(planes.data(), count, recordBytes, first, n, running,
                            pieces.data() + first * recordBytes);
      first += n;
    }
    EXPECT_EQ(pieces, whole) << recordBytes << " bytes";
  }
}

TEST(ModelStreams, UnfilteringFollowsTheRule) {
  // Two records of one lane: codes 3 then 4, zigzag -2 then +2: values 65534, 0.
  const uint8_t planes[] = {3, 4, 0, 0};
  uint8_t out[4];
  tarn::unfilterStream(planes, 2, 2, out);
  EXPECT_EQ(out[0] | out[1] << 8, 65534);
  // 65534 + 2 is 65536, which wraps to 0: lane sums are taken modulo 65536.
  EXPECT_EQ(out[2] | out[3] << 8, 0);
  // One record of two lanes: the zigzag values themselves, no previous record.
  const uint8_t one[] = {0x01, 0x00, 0xFF, 0x80};  // planes: lane 0 codes 0x0001, lane 1 0x80FF
  // With a single record each plane is one byte long, so the input reads low byte, high byte for
  // lane 0 and then the same for lane 1.
  tarn::unfilterStream(one, 1, 4, out);
  EXPECT_EQ(out[0] | out[1] << 8, 0xFFFF);                        // -1
  // An odd code 2k + 1 stands for -(k + 1), here -16512. The cast is needed because the joined
  // bytes form the positive int 49024.
  EXPECT_EQ(static_cast<int16_t>(out[2] | out[3] << 8), -16512);  // 0x80FF = 2 * 16511 + 1
}

TEST(ModelStreams, RefilteringReproducesAWrittenSection) {
  tarn::Model m = modeltest::randomModel(7);
  // Without vertices the round trip below could pass without having tested a vertex record.
  ASSERT_FALSE(m.vertices.empty());
  modelwriter::Options options;
  options.filterVertices = options.filterIndices = true;
  std::optional<std::vector<modelwriter::RawSection>> sections =
      modelwriter::modelSections(m, options, nullptr);
  ASSERT_TRUE(sections);
  for (const modelwriter::RawSection& s : *sections) {
    if (s.tag != "vERT" && s.tag != "iNDX") continue;
    // The stride comes from the body size and the record count, so the same loop serves both tags.
    const size_t recordBytes = s.body.size() / s.count;
    std::vector<uint8_t> plain(s.body.size()), again(s.body.size());
    tarn::unfilterStream(s.body.data(), s.count, recordBytes, plain.data());
    tarn::filterStream(plain.data(), s.count, recordBytes, again.data());
    EXPECT_EQ(again, s.body) << s.tag;
  }
}

TEST(ModelStreams, OctahedralNormals) {
  struct Case {
    int16_t x, y;
    std::array<float, 3> normal;
  };
  const float r = 1.0f / std::sqrt(2.0f);
  // With x and y scaled to -1..1, the third component is c = 1 - |x| - |y|. At 32767, 32767 that
  // is -1, and the fold turns x and y into 1 - 1 = 0, which leaves 0, 0, -1. At 16384, 16384 both
  // are about 0.5 and c is nearly 0, so normalising gives r, r, 0.
  const Case cases[] = {
      {0, 0, {0, 0, 1}},
      {32767, 0, {1, 0, 0}},
      {-32767, 0, {-1, 0, 0}},
      {0, -32768, {0, -1, 0}},  // clamped to -1
      {-32768, -32768, {0, 0, -1}},
      {32767, 32767, {0, 0, -1}},  // folded: c = -1
      {16384, 16384, {r, r, 0}},
  };
  for (const Case& c : cases) {
    std::array<float, 3> n = tarn::decodeOctahedral(c.x, c.y);
    for (int a = 0; a < 3; ++a)
      EXPECT_NEAR(n[a], c.normal[a], 1e-4) << c.x << ", " << c.y << " axis " << a;
  }
  // Every code decodes to a finite unit vector; the writer's encoding comes back within 1e-4.
  std::mt19937 engine(3);
  // ASSERT stops at the first bad code, where EXPECT could report thousands.
  for (int k = 0; k < 200000; ++k) {
    int16_t x = static_cast<int16_t>(engine()), y = static_cast<int16_t>(engine());
    std::array<float, 3> n = tarn::decodeOctahedral(x, y);
    ASSERT_TRUE(tarn::finite(n)) << x << ", " << y;
    ASSERT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-5f) << x << ", " << y;
    // Normals are compared rather than codes, since several codes can mean one direction: two of
    // the cases above both decode to 0, 0, -1.
    std::array<int16_t, 2> code = modelwriter::encodeOctahedral(n);
    std::array<float, 3> back = tarn::decodeOctahedral(code[0], code[1]);
    for (int a = 0; a < 3; ++a) ASSERT_NEAR(back[a], n[a], 1e-4) << x << ", " << y;
  }
}

TEST(ModelStreams, VertexRecords) {
  Bytes b;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::mt19937 engine(11);
  // Nine records so that both the four-at-a-time and the single-record paths decode some.
  for (int k = 0; k < 9; ++k) {
    // A record takes 32 bytes: position at 0, the two normal codes at 12, four colour channels at
    // 16 and the texture coordinates at 24. The offsets used further down rely on this.
    b.floats({static_cast<float>(k), 2, 3})
        .i16(static_cast<int16_t>(engine()))
        .i16(static_cast<int16_t>(engine()));
    b.u16(65535).u16(0).u16(static_cast<uint16_t>(engine())).u16(1).floats({0.5f, -0.5f});
  }
  std::vector<tarn::ModelVertex> vertices(3);  // replaced, not appended to
  EXPECT_TRUE(tarn::decodeVertices(b.data.data(), 9, vertices));
  ASSERT_EQ(vertices.size(), 9u);
  for (int k = 0; k < 9; ++k) {
    const uint8_t* record = b.data.data() + 32 * k;
    int16_t ox, oy;
    // Copying the bytes avoids reading an int16_t through a uint8_t pointer, which would break the
    // aliasing rules.
    std::memcpy(&ox, record + 12, 2);
    std::memcpy(&oy, record + 14, 2);
    EXPECT_EQ(vertices[k].normal, tarn::decodeOctahedral(ox, oy)) << k;  // bit for bit
    EXPECT_EQ(vertices[k].position[0], static_cast<float>(k));
    EXPECT_EQ(vertices[k].color[0], 1.0f);
    EXPECT_EQ(vertices[k].color[1], 0.0f);
    EXPECT_EQ(vertices[k].color[3], 1.0f / 65535.0f);
    // The compact record has no room for emissive, roughness, metalness or layer, so the decoder
    // must fill in these neutral values.
    EXPECT_EQ(vertices[k].emissive, (std::array<float, 3>{1, 1, 1}));
    EXPECT_EQ(vertices[k].roughness, 1.0f);
    EXPECT_EQ(vertices[k].metalness, 1.0f);
    EXPECT_EQ(vertices[k].uv, (std::array<float, 2>{0.5f, -0.5f}));
    EXPECT_EQ(vertices[k].layer, -1.0f);
  }
  // A NaN texture coordinate in either path fails the whole call but decodes every record.
  for (int bad : {1, 8}) {
    std::vector<uint8_t> copy = b.data;
    // Offset 24 is the first texture coordinate, so the patched bytes start at 56 for record 1 and
    // at 280 for record 8, the one left over after two groups of four.
    modeltest::patch<float>(copy, 32 * bad + 24, nan);
    EXPECT_FALSE(tarn::decodeVertices(copy.data(), 9, vertices)) << bad;
    EXPECT_EQ(vertices.size(), 9u);
    EXPECT_EQ(vertices[8].position[0], 8.0f);
  }
}

TEST(ModelStreams, SkinSurfaceAndIndexRecords) {
  Bytes skin;
  // Four joints come first, then four weights. These weights add up to more than 1, so the
  // expected values also show that decoding does not normalise them.
  skin.u16(1).u16(2).u16(3).u16(65535).u16(65535).u16(0).u16(32768).u16(1);
  std::vector<tarn::ModelSkinVertex> skins;
  tarn::decodeSkins(skin.data.data(), 1, skins);
  ASSERT_EQ(skins.size(), 1u);
  EXPECT_EQ(skins[0].joints, (std::array<uint16_t, 4>{1, 2, 3, 65535}));
  EXPECT_EQ(skins[0].weights, (std::array<float, 4>{1, 0, 32768 / 65535.0f, 1 / 65535.0f}));

  Bytes surf;
  // Both -32768 and -32767 must give exactly -1, so the lowest code is clamped after the division
  // by 32767.
  surf.i16(32767).i16(-32768).i16(-32767).i16(0);
  std::vector<tarn::ModelSurfaceVertex> surfaces;
  tarn::decodeSurfaces(surf.data.data(), 1, surfaces);
  EXPECT_EQ(surfaces[0].tangent, (std::array<float, 4>{1, -1, -1, 0}));
  EXPECT_EQ(surfaces[0].normalLayer, -1.0f);
  EXPECT_EQ(surfaces[0].normalScale, 1.0f);
  EXPECT_EQ(surfaces[0].metallicRoughnessLayer, -1.0f);
  EXPECT_EQ(surfaces[0].emissiveLayer, -1.0f);

  Bytes indices;
  indices.u16(0).u16(65535).u16(7);
  // The five old entries must be gone afterwards, and 65535 must widen to 65535 with no sign
  // extension.
  std::vector<uint32_t> wide{9, 9, 9, 9, 9};
  tarn::widenIndices(indices.data.data(), 3, wide);
  EXPECT_EQ(wide, (std::vector<uint32_t>{0, 65535, 7}));
}

TEST(ModelStreams, Finite) {
  const float inf = std::numeric_limits<float>::infinity();
  // An empty span has no element that could fail, so it counts as finite.
  EXPECT_TRUE(tarn::finite(std::span<const float>()));
  // Negative zero, a value close to the largest float and a subnormal are all finite.
  const float values[] = {0, -0.0f, 3.4e38f, 1e-45f};
  EXPECT_TRUE(tarn::finite(values));
  for (float bad : {inf, -inf, std::numeric_limits<float>::quiet_NaN()}) {
    tarn::Matrix4 m{};
    // The bad value sits in the last element, so a check that stops early would miss it.
    m[15] = bad;
    EXPECT_FALSE(tarn::finite(m)) << bad;
  }
}

}  // namespace
