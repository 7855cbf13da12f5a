// Every message of the model, lightmap and probe readers, each reached by one change of a valid
// file, and the reader's edge cases that are not faults.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "tarn/lightmap_probes.h"
#include "tarn/model.h"
#include "tarn/model_streams.h"
#include "tests/models/model_fixture.h"
#include "tests/models/model_support.h"

namespace {

using modeltest::Bytes;
using modeltest::checkModel;
using modeltest::fixtureFile;
using modeltest::fixtureFile1;
using modeltest::fixtureSections;
using modeltest::patch;
using modeltest::Sections;
using modeltest::tableEntry;
using Model = tarn::Model;

// NaN compares false with everything, so a check written as "reject when too small or too large"
// lets it through. That is why many cases below try NaN beside a value that is merely out of
// range.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Picks the parse call EachFaultGivesItsMessage makes. ModelKeepingImages differs from Model in
// passing true as the last argument of parseModel, and LightmapOf4 in passing an expected vertex
// count of 4 where Lightmap passes none.
enum class Reader { Model, ModelKeepingImages, Lightmap, LightmapOf4, Probes };

// One faulty file and the exact text its reader must report. The file is held as a function, so a
// test that reads just the messages need not build it. The two char pointers are stored as given,
// so they must point at text that outlives the static table, such as string literals.
struct Case {
  const char* what;
  std::function<std::vector<uint8_t>()> file;
  const char* message;
  Reader reader = Reader::Model;
};

// Edits the decoded fixture model and lets the writer encode it, so counts and section sizes
// follow the edit. Use it for bad values; a count that disagrees with its body needs sections() or
// bytes() instead. The change is captured by value because the returned function runs long after
// this call has ended.
std::function<std::vector<uint8_t>()> changed(std::function<void(Model&)> change) {
  return [change] { return fixtureFile(change); };
}
// The same edit written as TARNMDL1. The weight cases rely on it: a TARNMDL2 SKIN record has 8
// bytes for four weights, while here they can be any float, such as NaN, -1 or 2.
std::function<std::vector<uint8_t>()> changed1(std::function<void(Model&)> change) {
  return [change] { return fixtureFile1(change); };
}
// Edits the raw sections before the file is laid out, so a tag, count or body can be made to
// disagree with the others. Each call starts from a fresh fixture, which keeps one case from
// leaking into the next.
std::function<std::vector<uint8_t>()> sections(std::function<void(Sections&)> change) {
  return [change] {
    Sections s = fixtureSections();
    change(s);
    return s.bytes();
  };
}
// Edits the finished bytes, which is how the cases reach the section table and the TARNMDL1
// header. With old set, the file being edited is the TARNMDL1 one.
std::function<std::vector<uint8_t>()> bytes(std::function<void(std::vector<uint8_t>&)> change,
                                            bool old = false) {
  return [change, old] {
    std::vector<uint8_t> file = old ? fixtureFile1() : fixtureFile();
    change(file);
    return file;
  };
}
// Wraps bytes that already exist. Unlike the three helpers above, the file is built while the case
// table is built and stays in memory with it, so it suits small files.
std::function<std::vector<uint8_t>()> literal(std::vector<uint8_t> file) {
  return [file] { return file; };
}

// An IMGS body of `layers` records of `length` bytes each, for layers of side 2.
std::vector<uint8_t> images(uint32_t side, uint32_t layers, uint32_t length) {
  Bytes b;
  b.u32(side);
  // Each record is a 4-byte length, that many zero bytes, then padding to a multiple of four. With
  // length 5 a record takes 4 + 5 + 3 = 12 bytes, so two of them after the 4-byte side make a body
  // of 28.
  for (uint32_t k = 0; k < layers; ++k) b.u32(length).zeros(length).pad4();
  return b.data;
}

// Swaps the fixture's TEXR for an IMGS section. TEXR has to go, because a file with both is
// refused with "Textures given twice" before the images themselves matter. The body carries the
// side in its first word, as images() writes it, and the layer count goes in the section's count.
void useImages(Sections& s, uint32_t side, uint32_t layers, std::vector<uint8_t> body) {
  s.remove("TEXR");
  s.list.push_back({"IMGS", layers, std::move(body), std::nullopt, std::nullopt});
  (void)side;
}

// Builds a lightmap whose length agrees with its header: 24 bytes of header, 8 bytes of UV per
// vertex, then 8 bytes for each of size * size texels. lightmap(2, 2, 1) is 24 + 16 + 32 = 72
// bytes, and lightmap(0, 1, 1) is 32. The cases that cut, grow or patch the result rely on these
// offsets.
Bytes lightmap(uint32_t vertices, uint32_t size, float range) {
  Bytes b;
  b.text("TARNLMP1").u32(vertices).u32(size).f32(range).u32(1);
  for (uint32_t v = 0; v < vertices; ++v) b.floats({0.5f, -1.0f});
  for (uint64_t k = 0; k < 8ull * size * size; ++k) b.u8(static_cast<uint8_t>(k));
  return b;
}

// The defaults describe a valid grid of one probe in a unit box, so a case can spell out just the
// part it breaks.
struct GridSpec {
  std::array<float, 3> min{0, 0, 0}, max{1, 1, 1};
  std::array<uint32_t, 3> counts{1, 1, 1};
};

// Appends 24 bytes of box, 12 of counts and 27 floats per probe. The default single probe has 108
// coefficient bytes.
void grid(Bytes& b, const GridSpec& g, float value = 0.25f) {
  for (float x : g.min) b.f32(x);
  for (float x : g.max) b.f32(x);
  for (uint32_t c : g.counts) b.u32(c);
  // The first factor is widened so that the whole product is computed in 64 bits rather than
  // wrapping at 32.
  const uint64_t probes = uint64_t{g.counts[0]} * g.counts[1] * g.counts[2];
  for (uint64_t k = 0; k < 27 * probes; ++k) b.f32(value);
}

// Appends a position, a box, a fade and a size, 44 bytes together, then 48 zero bytes per size *
// size. A cube of size 2 therefore has 192 bytes of faces.
void cube(Bytes& b, uint32_t size, float fade = 0.5f) {
  b.floats({0, 0, 0}).floats({-1, -1, -1}).floats({1, 1, 1}).f32(fade).u32(size);
  b.zeros(48ull * size * size);
}

// Just the 16-byte header. The counts are promises: the caller appends the grids first and then
// the cubes, or leaves them out to test how the reader copes.
Bytes probes(uint32_t grids, uint32_t cubes) {
  Bytes b;
  b.text("TARNPRB1").u32(grids).u32(cubes);
  return b;
}

std::vector<uint8_t> grown(Bytes b, size_t extra) {
  b.zeros(extra);
  return b.data;
}

// Shortens the file from its end. The amount must not exceed the file's length, since the
// subtraction is unsigned and would wrap to a huge size.
std::vector<uint8_t> cut(Bytes b, size_t less) {
  b.data.resize(b.data.size() - less);
  return b.data;
}

// Each change is of the fixture (tests/models/model_fixture.h) unless it says otherwise.
const std::vector<Case>& cases() {
  // Built on first use and then shared by both tests of this table, so the literal files are not
  // made twice.
  static const std::vector<Case> all = [] {
    std::vector<Case> c;
    auto add = [&](const char* what, std::function<std::vector<uint8_t>()> file,
                   const char* message, Reader reader = Reader::Model) {
      c.push_back({what, std::move(file), message, reader});
    };
    const char* kNotModel = "Not a TARNMDL1 or TARNMDL2 model";
    // One byte short of the 12 that hold the magic and the section count.
    add("11 bytes", literal(Bytes().text("TARNMDL2").zeros(3).data), kNotModel);
    // One byte short of 84, the end of the header word at offset 80 that the "word above 2^26"
    // case patches.
    add("83 bytes of TARNMDL1", literal(Bytes().text("TARNMDL1").zeros(75).data), kNotModel);
    // 108 bytes, longer than either short file above, so the magic is what is wrong and not the
    // length.
    add("another magic", literal(Bytes().text("TARNMDL3").zeros(100).data), kNotModel);

    // The section count is the word at offset 8, straight after the magic.
    add("257 sections", bytes([](auto& f) { patch<uint32_t>(f, 8, 257); }),
        "Invalid section table");
    // One section is announced, and its 16-byte table entry (tag, count, offset, size) would end
    // at byte 28, but the file stops at 20.
    add("table past the end", literal(Bytes().text("TARNMDL2").u32(1).zeros(8).data),
        "Invalid section table");

    // The table starts at byte 12 and an entry keeps its body's offset at +8. Byte 13 falls inside
    // the table itself.
    add("offset 13", bytes([](auto& f) { patch<uint32_t>(f, 12 + 8, 13); }),
        "Section out of bounds");
    // A tag the reader does not know is still held to the bounds rules before it is skipped. The
    // last two values set the offset and size by hand, where other sections leave them to the
    // layout.
    add("unknown tag inside the table", sections([](Sections& s) {
          s.list.push_back({"ZZZZ", 0, {}, 12, 4});
        }),
        "Section out of bounds");
    // An entry keeps its size at +12. 2^30 bytes run far past the end of this small file.
    add("body past the end", bytes([](auto& f) { patch<uint32_t>(f, 12 + 12, 1u << 30); }),
        "Section out of bounds");
    // The filtered section names the very bytes of the plain one, so both entries are within
    // bounds and the fault left is that the section appears twice under tags differing in case.
    add("plain and filtered VERT", sections([](Sections& s) {
          // A copy, not a reference: the push_back below may move the list's elements.
          modelwriter::RawSection again = s["VERT"];
          again.tag = "vERT";
          // A placeholder. The real offset can be worked out only after the entry has joined the
          // list, because one more table entry shifts the bodies that follow. The size is taken
          // from the body before it is cleared, so the new entry adds no bytes of its own.
          again.offset = 0;
          again.size = static_cast<uint32_t>(again.body.size());
          again.body.clear();
          s.list.push_back(again);
          s.list.back().offset = modelwriter::bodyOffsets(s.list)[0];  // the plain VERT's body
        }),
        "Section repeated");
    // A lower-case first letter marks a section as filtered, and MRPH is not among those that may
    // be.
    add("filtered MRPH", sections([](Sections& s) { s["MRPH"].tag = "mRPH"; }),
        "Section cannot be filtered");
    // The IMGS entry has a count of 1. An entry with a count of 0 beside TEXR is accepted, as
    // TexelsBesideAnEmptyImagesEntryStayValid shows.
    add("TEXR and IMGS", sections([](Sections& s) {
          s.list.push_back({"IMGS", 1, images(2, 1, 4), std::nullopt, std::nullopt});
        }),
        "Textures given twice");

    // An entry keeps its count at +4. The body is left as it was, so the size would disagree too;
    // the expected message requires the limit on counts to be checked before the size.
    add("VERT count 2^26 + 1",
        bytes([](auto& f) { patch<uint32_t>(f, tableEntry(f, "VERT") + 4, (1u << 26) + 1); }),
        "Model counts are too large");
    // Word 18, counted from zero after the 8-byte magic, sits at offset 80.
    add("TARNMDL1 word above 2^26",
        bytes([](auto& f) { patch<uint32_t>(f, 8 + 4 * 18, (1u << 26) + 1); }, true),
        "Model counts are too large");

    // TEXR begins with the side of its layers, and the section's count is the number of layers.
    // This case and the next three break the side, the count, or the two together.
    add("texture size 4097", sections([](Sections& s) { s.put<uint32_t>("TEXR", 0, 4097); }),
        "Invalid texture size");
    add("257 layers", sections([](Sections& s) { s["TEXR"].count = 257; }), "Invalid texture size");
    add("layers of size 0", sections([](Sections& s) { s.put<uint32_t>("TEXR", 0, 0); }),
        "Invalid texture size");
    // Here it is the total that is refused. Four layers of 4096, which take 4096 * 4096 * 4 * 4
    // bytes = 256 MiB as texels, get past this check in the IMGS case below; a fifth would make
    // 320 MiB.
    add("5 layers of 4096", sections([](Sections& s) {
          s.put<uint32_t>("TEXR", 0, 4096);
          s["TEXR"].count = 5;
        }),
        "Invalid texture size");
    add("TARNMDL1 texture size 4097", bytes([](auto& f) { patch<uint32_t>(f, 36, 4097); }, true),
        "Invalid texture size");
    // A TARNMDL1 file must have exactly the length its header implies, so a single trailing byte
    // is a fault.
    add("TARNMDL1 one byte more", bytes([](auto& f) { f.push_back(0); }, true),
        "Model size does not match its header");

    add("3 skin vertices for 4", changed([](Model& m) { m.skinVertices.pop_back(); }),
        "Skin vertices must match the vertices");
    add("5 surface vertices for 4", changed([](Model& m) { m.surfaceVertices.emplace_back(); }),
        "Surface vertices must match the vertices");

    // The index width follows from the body's size and the count. Six indices in 18 bytes come to
    // 3 bytes each, which is neither of the two widths allowed.
    add("3-byte indices", sections([](Sections& s) { s["INDX"].body.resize(3 * s["INDX"].count); }),
        "Indices must be 16 or 32 bits");
    add("VERT one record short",
        sections([](Sections& s) { s["VERT"].body.resize(s["VERT"].body.size() - 32); }),
        "Section size does not match its count");
    // Material records may be 68 bytes, or 64 without the occlusion strength (see
    // SixteenBitIndicesAndShortMaterials). 60 fits neither.
    add("60-byte materials",
        sections([](Sections& s) { s["MATL"].body.resize(60 * s["MATL"].count); }),
        "Section size does not match its count");
    add("TEXR a texel short",
        sections([](Sections& s) { s["TEXR"].body.resize(s["TEXR"].body.size() - 4); }),
        "Section size does not match its count");

    // A small table can ask for a lot of work: a copy of the name for each of the 64 nodes would
    // come to 64 MiB from a string of 1 MiB.
    add("64 nodes naming one 1 MiB string", changed([](Model& m) {
          std::string big(1 << 20, 'n');
          m.nodes.resize(64);
          for (tarn::ModelNode& n : m.nodes) n.name = big;
        }),
        "Model ranges overlap too much");

    add("NaN u", changed([](Model& m) { m.vertices[1].uv[0] = kNaN; }),
        "Vertex values must be finite");
    add("TARNMDL1 infinite emissive", changed1([](Model& m) { m.vertices[2].emissive[1] = kInf; }),
        "Vertex values must be finite");
    // The layer is a float, so a fraction has to be refused as well as a number past the end. With
    // two layers the valid values are 0 and 1.
    add("TARNMDL1 layer 0.5", changed1([](Model& m) { m.vertices[0].layer = 0.5f; }),
        "Vertex texture layer out of range");
    add("TARNMDL1 layer 2 of 2", changed1([](Model& m) { m.vertices[3].layer = 2.0f; }),
        "Vertex texture layer out of range");
    add("TARNMDL1 NaN weight", changed1([](Model& m) { m.skinVertices[1].weights[2] = kNaN; }),
        "Skin weights must be finite");
    add("TARNMDL1 infinite normal scale",
        changed1([](Model& m) { m.surfaceVertices[0].normalScale = kInf; }),
        "Invalid surface vertex");
    add("TARNMDL1 emissive layer 2",
        changed1([](Model& m) { m.surfaceVertices[2].emissiveLayer = 2; }),
        "Invalid surface vertex");
    add("NaN morph normal", changed([](Model& m) { m.morphDeltas[3].normal[0] = kNaN; }),
        "Morph deltas must be finite");

    // A string is named by an offset and a length into STRS. Records are 68 bytes, so 68 + 4 is
    // the length in material 1. Other cases of this kind break the offset instead, as the node and
    // animation names do.
    add("material name past STRS",
        sections([](Sections& s) { s.put<uint32_t>("MATL", 68 + 4, 1000); }),
        "Material name out of bounds");
    add("NaN roughness", changed([](Model& m) { m.materials[0].roughness = kNaN; }),
        "Material factors must be finite");
    // Finite, but outside the range allowed for it; the message is shared with the NaN case.
    add("occlusion 1.5", changed([](Model& m) { m.materials[1].occlusionStrength = 1.5f; }),
        "Material factors must be finite");
    add("normal layer 2 of 2", changed([](Model& m) { m.materials[1].normalLayer = 2; }),
        "Material texture layer out of range");
    add("base colour layer -2", changed([](Model& m) { m.materials[0].baseColorLayer = -2; }),
        "Material texture layer out of range");

    // A primitive record is 36 bytes with its flags at +16. 32 is the sixth bit, which lies above
    // the flags in use.
    add("flags 32", sections([](Sections& s) { s.put<uint32_t>("PRIM", 16, 32); }),
        "Invalid primitive material flags");
    // The alpha mode takes bits 1 and 2 of the flags, so 6, binary 110, reads as mode 3. The
    // offset 36 + 16 makes this primitive 1.
    add("alpha mode 3", sections([](Sections& s) { s.put<uint32_t>("PRIM", 36 + 16, 6); }),
        "Invalid primitive material flags");
    add("NaN cutoff", changed([](Model& m) { m.primitives[1].alphaCutoff = kNaN; }),
        "Invalid primitive material flags");
    // An empty list of skin vertices gets past the check that it matches the vertices, which a
    // list of 3 does not. That leaves the skinned primitive to find it missing. The surface
    // vertices below work the same way.
    add("skinned without skin vertices", changed([](Model& m) { m.skinVertices.clear(); }),
        "Skinned primitive without skin vertices");
    add("surface maps without surface vertices",
        changed([](Model& m) { m.surfaceVertices.clear(); }),
        "Surface maps without surface vertices");
    // 0xFFFFFFFF is -1 when read as a signed index, and the material is the last word of the
    // record.
    add("material -1 in TARNMDL2",
        sections([](Sections& s) { s.put<uint32_t>("PRIM", 32, 0xFFFFFFFF); }),
        "Primitive material out of range");
    add("material 2 of 2", changed([](Model& m) { m.primitives[1].material = 2; }),
        "Primitive material out of range");
    // The index count is the second word of the record. Four indices do not make whole triangles.
    add("4 indices", sections([](Sections& s) { s.put<uint32_t>("PRIM", 4, 4); }),
        "Primitive range out of bounds");
    add("vertices past the end", changed([](Model& m) { m.primitives[1].firstVertex = 1; }),
        "Primitive range out of bounds");
    add("deltas past the end", changed([](Model& m) { m.primitives[1].firstDelta = 5; }),
        "Primitive range out of bounds");
    // Vertices 1 to 3 lie within the model's four, so the range check passes. The fault is an
    // index of 0, which falls below the primitive's first vertex.
    add("index below the range", changed([](Model& m) {
          m.primitives[1].firstVertex = 1;
          m.primitives[1].vertexCount = 3;
        }),
        "Index outside its primitive's vertices");
    // A SKIN record is 16 bytes: four 16-bit joints, then 8 bytes of weights. One 64-bit zero at
    // +8 therefore clears all four weights of vertex 0.
    add("weights 0 0 0 0", sections([](Sections& s) { s.put<uint64_t>("SKIN", 8, 0); }),
        "Skinned vertices need weights");
    // These weights are finite and sum to 1, so a check of the sum alone would accept them. The
    // negative one has to be caught by itself.
    add("TARNMDL1 weights -1 2", changed1([](Model& m) {
          m.skinVertices[2].weights = {-1, 2, 0, 0};
        }),
        "Skinned vertices need weights");

    add("mesh extras past STRS", sections([](Sections& s) { s.put<uint32_t>("MESH", 12, 1000); }),
        "Mesh name out of bounds");
    add("3 primitives of 2", changed([](Model& m) { m.meshes[0].primitiveCount = 3; }),
        "Invalid mesh");
    // The box follows six 4-byte words, so +24 is the first value of its minimum.
    add("NaN box", sections([](Sections& s) { s.put<float>("MESH", 24, kNaN); }), "Invalid mesh");
    // The last word of a 56-byte mesh record says where its weights start, and 2 leaves no room
    // for them in WGHT.
    add("weights past WGHT", sections([](Sections& s) { s.put<uint32_t>("MESH", 52, 2); }),
        "Invalid mesh");
    add("primitive without the target", changed([](Model& m) { m.primitives[1].targetCount = 0; }),
        "Primitives must match their mesh's morph targets");

    // Node records are 204 bytes, so this is the first word of node 2, the offset of its name.
    add("node name past STRS",
        sections([](Sections& s) { s.put<uint32_t>("NODE", 2 * 204, 1000); }),
        "Node name out of bounds");
    // A parent must have a lower index than its child, which also rules out cycles. Node 1 naming
    // itself is the nearest miss.
    add("own parent", changed([](Model& m) { m.nodes[1].parent = 1; }),
        "Node parents must precede their children");
    add("parent -2", changed([](Model& m) { m.nodes[2].parent = -2; }),
        "Node parents must precede their children");
    add("mesh 1 of 1", changed([](Model& m) { m.nodes[2].mesh = 1; }), "Node mesh out of range");
    add("mesh -2", changed([](Model& m) { m.nodes[2].mesh = -2; }), "Node mesh out of range");
    add("skin 1 of 1", changed([](Model& m) { m.nodes[1].skin = 1; }), "Node skin out of range");
    // Node 1 uses the mesh, which has one morph target. Node 0 in the next case has no mesh, so
    // even one weight is too many.
    add("two weights for one target", changed([](Model& m) {
          m.nodes[1].weights = {1, 2};
        }),
        "Node weights must match its mesh's morph targets");
    add("weights without a mesh", changed([](Model& m) { m.nodes[0].weights = {1}; }),
        "Node weights must match its mesh's morph targets");
    add("infinite translation", changed([](Model& m) { m.nodes[2].translation[1] = kInf; }),
        "Node transforms must be finite");
    // The world matrix fills the last 64 bytes of a node record, from +140. Adding 20 picks its
    // sixth float, here in node 1.
    add("NaN world", sections([](Sections& s) { s.put<float>("NODE", 204 + 140 + 20, kNaN); }),
        "Node transforms must be finite");
    add("zero rotation", changed([](Model& m) {
          m.nodes[2].rotation = {0, 0, 0, 0};
        }),
        "Node rotations must not be zero");
    // The length of this quaternion is 2e-7: not zero, but too small to normalise with any
    // meaning. The reader needs a threshold here rather than a comparison with zero.
    add("tiny rotation", changed([](Model& m) {
          m.nodes[2].rotation = {1e-7f, 1e-7f, 1e-7f, 1e-7f};
        }),
        "Node rotations must not be zero");

    add("light kind 3", changed([](Model& m) { m.lights[0].kind = 3; }), "Invalid light");
    add("light node 3", changed([](Model& m) { m.lights[0].node = 3; }), "Invalid light");
    add("negative intensity", changed([](Model& m) { m.lights[0].intensity = -1; }),
        "Invalid light");
    add("NaN range", changed([](Model& m) { m.lights[0].range = kNaN; }), "Invalid light");
    add("inner above outer", changed([](Model& m) { m.lights[0].innerCone = 0.8f; }),
        "Invalid light");
    add("outer 1.6", changed([](Model& m) { m.lights[0].outerCone = 1.6f; }), "Invalid light");

    add("skin name past STRS", sections([](Sections& s) { s.put<uint32_t>("SKNS", 4, 1000); }),
        "Skin name out of bounds");
    // Both lists are emptied so that they still agree in length, leaving the lack of joints as the
    // fault.
    add("no joints", changed([](Model& m) {
          m.skins[0].joints.clear();
          m.skins[0].inverseBind.clear();
        }),
        "Invalid skin");
    add("skeleton 3 of 3", changed([](Model& m) { m.skins[0].skeleton = 3; }), "Invalid skin");
    // The word at +8 is where the skin's joints start in JOIN. Starting at 1, its two joints would
    // run one past the end.
    add("joints past JOIN", sections([](Sections& s) { s.put<uint32_t>("SKNS", 8, 1); }),
        "Invalid skin");
    add("joint node 3", changed([](Model& m) { m.skins[0].joints[1] = 3; }), "Invalid joint");
    add("NaN inverse bind", changed([](Model& m) { m.skins[0].inverseBind[0][3] = kNaN; }),
        "Invalid joint");
    // The slot carries a weight, so its joint is checked: with two joints the valid numbers are 0
    // and 1. UnweightedJointSlotsAreKeptUnchecked covers the slot without a weight.
    add("weighted slot 2 of 2 joints", changed([](Model& m) { m.skinVertices[2].joints[1] = 2; }),
        "Invalid joint index");

    add("animation name past STRS", sections([](Sections& s) { s.put<uint32_t>("ANIM", 0, 1000); }),
        "Animation name out of bounds");
    add("duration -1", changed([](Model& m) { m.animations[0].duration = -1; }),
        "Invalid animation");
    add("NaN duration", changed([](Model& m) { m.animations[0].duration = kNaN; }),
        "Invalid animation");
    // The word at +12 of an animation is its number of channels, and the fixture has fewer than 3
    // in all.
    add("channels past CHAN", sections([](Sections& s) { s.put<uint32_t>("ANIM", 12, 3); }),
        "Invalid animation");
    add("path 4", changed([](Model& m) { m.animations[0].channels[0].path = 4; }),
        "Invalid animation channel");
    add("interpolation 3", changed([](Model& m) { m.animations[0].channels[0].interpolation = 3; }),
        "Invalid animation channel");
    add("channel node -1", changed([](Model& m) { m.animations[0].channels[1].node = -1; }),
        "Invalid animation channel");
    add("no keys", changed([](Model& m) { m.animations[0].channels[1].times.clear(); }),
        "Invalid animation channel");
    // Channel records are 24 bytes; +12 is where the times start and +20 where the values start.
    // The "values past VALU" case below patches the second of these in channel 1.
    add("times past TIME", sections([](Sections& s) { s.put<uint32_t>("CHAN", 12, 2); }),
        "Invalid animation channel");
    // Channel 1 animates morph weights, and node 2 has no mesh to take the number of targets from.
    add("weights channel on a node without a mesh",
        changed([](Model& m) { m.animations[0].channels[1].node = 2; }),
        "Weights channel without morph targets");
    add("values past VALU", sections([](Sections& s) { s.put<uint32_t>("CHAN", 24 + 20, 9); }),
        "Animation values out of bounds");
    add("NaN time", changed([](Model& m) { m.animations[0].channels[0].times[1] = kNaN; }),
        "Animation keys must be finite");
    add("infinite value", changed([](Model& m) { m.animations[0].channels[1].values[0] = kInf; }),
        "Animation keys must be finite");
    // Three rotation keys need 3 * 4 = 12 values, so the values are replaced along with the times.
    // Otherwise the counts would disagree as well as the order. Equal neighbours are allowed, as
    // NormalisesWeightsAndKeys shows.
    add("times 0 2 1", changed([](Model& m) {
          tarn::ModelChannel& c = m.animations[0].channels[0];
          c.times = {0, 2, 1};
          c.values = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
        }),
        "Animation times must not decrease");
    add("zero rotation key",
        changed([](Model& m) { m.animations[0].channels[0].values = {0, 0, 0, 1, 0, 0, 0, 0}; }),
        "Animation rotations must not be zero");
    // With interpolation 2 a key holds three quaternions: a tangent, the rotation, another
    // tangent. One key is thus 12 values, and it is the middle four that must not be zero.
    add("zero middle of a cubic rotation key", changed([](Model& m) {
          tarn::ModelChannel& c = m.animations[0].channels[0];
          c.interpolation = 2;
          c.times = {0};
          c.values = {1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1};
        }),
        "Animation rotations must not be zero");
    add("NaN mesh weight", changed([](Model& m) { m.meshes[0].weights[0] = kNaN; }),
        "Morph weights must be finite");
    add("infinite node weight", changed([](Model& m) { m.nodes[1].weights[0] = kInf; }),
        "Morph weights must be finite");

    // The body is 4 + 4 + 4 = 12 bytes with a single record, yet it claims 256 MiB of texels. The
    // message shows that the expansion is judged before the reader notices the three records that
    // are not there.
    add("4 images of 4096 in 12 bytes",
        sections([](Sections& s) { useImages(s, 4096, 4, images(4096, 1, 4)); }),
        "Texture images expand too far");
    // The body holds the side and nothing else, so even the first record's length cannot be read.
    add("2 images, no record", sections([](Sections& s) { useImages(s, 2, 2, images(2, 0, 0)); }),
        "Texture image out of bounds");
    // The body is 20 bytes and the first image starts at byte 8, after the side and its length. A
    // length of 13 would end at 21, one past the body.
    add("image longer than its section", sections([](Sections& s) {
          std::vector<uint8_t> body = images(2, 2, 4);
          patch<uint32_t>(body, 4, 13);
          useImages(s, 2, 2, body);
        }),
        "Texture image out of bounds");
    add("two WebP layers", sections([](Sections& s) { useImages(s, 2, 2, images(2, 2, 5)); }),
        "Tarn was built without WebP");
    // Asking to keep the images undecoded does not avoid the fault.
    add("two WebP layers, kept", sections([](Sections& s) { useImages(s, 2, 2, images(2, 2, 5)); }),
        "Tarn was built without WebP", Reader::ModelKeepingImages);

    // Lightmaps.
    add("23 bytes", literal(cut(lightmap(0, 1, 1), 9)), "Not a TARNLMP1 lightmap",
        Reader::Lightmap);
    add("another magic", literal([] {
          Bytes b = lightmap(0, 1, 1);
          b.data[7] = '2';
          return b.data;
        }()),
        "Not a TARNLMP1 lightmap", Reader::Lightmap);
    // LightmapOf4 says the model has 4 vertices. The plain Lightmap reader gives no number, so the
    // other cases are free to use any count.
    add("for 3 vertices, not 4", literal(lightmap(3, 1, 1).data),
        "The lightmap is for another model", Reader::LightmapOf4);
    const char* kBounds = "The lightmap's size or range is out of bounds";
    add("size 0", literal(lightmap(0, 0, 1).data), kBounds, Reader::Lightmap);
    // Written by hand because lightmap() would fill 8 * 8193 * 8193 bytes, over 500 MB. With no
    // texels in the file, the bound on the size has to be checked before the file's length.
    add("size 8193", literal(Bytes().text("TARNLMP1").u32(0).u32(8193).f32(1).u32(0).data), kBounds,
        Reader::Lightmap);
    add("range 0", literal(lightmap(0, 1, 0).data), kBounds, Reader::Lightmap);
    add("range -1", literal(lightmap(0, 1, -1).data), kBounds, Reader::Lightmap);
    add("infinite range", literal(lightmap(0, 1, kInf).data), kBounds, Reader::Lightmap);
    add("NaN range", literal(lightmap(0, 1, kNaN).data), kBounds, Reader::Lightmap);
    add("a byte more", literal(grown(lightmap(2, 2, 1), 1)),
        "The lightmap's size does not match its header", Reader::Lightmap);
    add("a byte less", literal(cut(lightmap(2, 2, 1), 1)),
        "The lightmap's size does not match its header", Reader::Lightmap);
    // The UVs start at byte 24 and take 8 bytes each, so 24 + 12 is the second coordinate of
    // vertex 1.
    add("NaN v", literal([] {
          Bytes b = lightmap(2, 1, 1);
          b.patch<float>(24 + 12, kNaN);
          return b.data;
        }()),
        "A lightmap UV is not finite", Reader::Lightmap);

    // Probes.
    add("15 bytes", literal(cut(probes(0, 0), 1)), "Not a TARNPRB1 probes file", Reader::Probes);
    add("another magic", literal(Bytes().text("TARNPRB2").u32(0).u32(0).data),
        "Not a TARNPRB1 probes file", Reader::Probes);
    // No grid follows the header, so the count must be refused before the reader looks for the
    // first one. The same goes for the cubes below.
    add("65 grids", literal(probes(65, 0).data), "Too many probe grids or cubes", Reader::Probes);
    add("65 cubes", literal(probes(0, 65).data), "Too many probe grids or cubes", Reader::Probes);
    const char* kGridBox = "A probe grid is cut short or has no box";
    // The box alone takes 24 bytes.
    add("grid of 20 bytes", literal(grown(probes(1, 0), 20)), kGridBox, Reader::Probes);
    // Only y is the wrong way round, so each axis has to be compared. The counts keep their
    // default of one probe.
    add("grid min above max", literal([] {
          Bytes b = probes(1, 0);
          grid(b, {{0, 2, 0}, {1, 1, 1}});
          return b.data;
        }()),
        kGridBox, Reader::Probes);
    // No ordering test between minimum and maximum that rejects on "greater" would notice this,
    // since NaN makes it false.
    add("grid NaN box", literal([] {
          Bytes b = probes(1, 0);
          grid(b, {{0, 0, 0}, {1, kNaN, 1}});
          return b.data;
        }()),
        kGridBox, Reader::Probes);
    // The box is whole and two of the three counts are present.
    add("grid without counts", literal([] {
          Bytes b = probes(1, 0);
          b.floats({0, 0, 0, 1, 1, 1}).u32(1).u32(1);
          return b.data;
        }()),
        kGridBox, Reader::Probes);
    const char* kGridSize = "A probe grid's size is out of bounds";
    // A grid with a good box, the given counts and 108 zero bytes, enough coefficients for one
    // probe.
    auto counts = [](uint32_t x, uint32_t y, uint32_t z) {
      Bytes b = probes(1, 0);
      b.floats({0, 0, 0, 1, 1, 1}).u32(x).u32(y).u32(z).zeros(108);
      return b.data;
    };
    add("count 0", literal(counts(1, 0, 1)), kGridSize, Reader::Probes);
    // 22 + 22 + 20 = 64, so the product is 2^64, which is 0 in 64 bits. A limit on the product
    // alone would take this for a small grid.
    add("2^22 x 2^22 x 2^20 (a product that wraps to 0)",
        literal(counts(1u << 22, 1u << 22, 1u << 20)), kGridSize, Reader::Probes);
    // 257 * 256 is 65792, just above 65536. The next case passes the same mark with a single axis.
    add("257 x 256 x 1", literal(counts(257, 256, 1)), kGridSize, Reader::Probes);
    add("65537 x 1 x 1", literal(counts(65537, 1, 1)), kGridSize, Reader::Probes);
    // The inner lambda is called on the spot because grid() appends to a named Bytes while cut()
    // takes a finished one. Removing one byte from the single probe's 108 leaves 107.
    add("107 coefficient bytes",
        literal(cut(
            [] {
              Bytes b = probes(1, 0);
              grid(b, {});
              return b;
            }(),
            1)),
        "A probe grid's coefficients are cut short", Reader::Probes);
    add("NaN coefficient", literal([] {
          Bytes b = probes(1, 0);
          grid(b, {}, kNaN);
          return b.data;
        }()),
        "A probe coefficient is not finite", Reader::Probes);
    const char* kCubeBox = "A reflection cube is cut short or has no box";
    // The position takes 12 bytes, and position and box together take 36, so this case and the
    // next each stop one byte short of a boundary.
    add("cube of 11 bytes", literal(grown(probes(0, 1), 11)), kCubeBox, Reader::Probes);
    add("cube of 35 bytes", literal(grown(probes(0, 1), 35)), kCubeBox, Reader::Probes);
    // Only x is reversed. The rest of the cube is complete, with the 48 face bytes of size 1, so
    // nothing else is wrong with it.
    add("cube min above max", literal([] {
          Bytes b = probes(0, 1);
          b.floats({0, 0, 0}).floats({1, 0, 0}).floats({0, 1, 1}).f32(0).u32(1).zeros(48);
          return b.data;
        }()),
        kCubeBox, Reader::Probes);
    add("cube without fade", literal([] {
          Bytes b = probes(0, 1);
          b.floats({0, 0, 0}).floats({0, 0, 0}).floats({1, 1, 1});
          return b.data;
        }()),
        kCubeBox, Reader::Probes);
    // The size is a 4-byte word and just two bytes of it are present.
    add("cube without size", literal([] {
          Bytes b = probes(0, 1);
          b.floats({0, 0, 0}).floats({0, 0, 0}).floats({1, 1, 1}).f32(0).u16(1);
          return b.data;
        }()),
        kCubeBox, Reader::Probes);
    const char* kPlace = "A reflection cube's place is not finite";
    add("fade -1", literal([] {
          Bytes b = probes(0, 1);
          cube(b, 1, -1);
          return b.data;
        }()),
        kPlace, Reader::Probes);
    add("NaN fade", literal([] {
          Bytes b = probes(0, 1);
          cube(b, 1, kNaN);
          return b.data;
        }()),
        kPlace, Reader::Probes);
    // The cube starts after the 16-byte header, so 16 + 4 is the y of its position.
    add("infinite position", literal([] {
          Bytes b = probes(0, 1);
          cube(b, 1);
          b.patch<float>(16 + 4, kInf);
          return b.data;
        }()),
        kPlace, Reader::Probes);
    const char* kPower = "A reflection cube's size is not a power of two";
    // 4096 is a power of two and is refused for being too large, under the same message. The 48 *
    // 9 face bytes are exactly what size 3 needs, so that case cannot fail for want of data.
    for (uint32_t size : {0u, 3u, 4096u}) {
      Bytes b = probes(0, 1);
      b.floats({0, 0, 0}).floats({0, 0, 0}).floats({1, 1, 1}).f32(0).u32(size).zeros(48 * 9);
      // The name is chosen from literals because the table keeps the pointer; text formatted
      // inside the loop would be gone by the time the case runs.
      add(size == 0   ? "cube size 0"
          : size == 3 ? "cube size 3"
                      : "cube size 4096",
          literal(b.data), kPower, Reader::Probes);
    }
    // A cube of size 2 needs 192 face bytes and 191 are left.
    add("faces a byte short",
        literal(cut(
            [] {
              Bytes b = probes(0, 1);
              cube(b, 2);
              return b;
            }(),
            1)),
        "A reflection cube's faces are cut short", Reader::Probes);
    // Grids and cubes are read one after the other with nothing between them, so the reader must
    // end exactly at the end of the file.
    add("a byte past the last cube",
        literal(grown(
            [] {
              Bytes b = probes(1, 1);
              grid(b, {});
              cube(b, 1);
              return b;
            }(),
            1)),
        "The probes file has bytes past its probes", Reader::Probes);
    return c;
  }();
  return all;
}

TEST(ModelMessages, EachFaultGivesItsMessage) {
  // The unchanged files are valid: every message below comes from the change alone.
  std::string error;
  ASSERT_TRUE(tarn::parseModel(fixtureFile(), &error, false)) << error;
  ASSERT_TRUE(tarn::parseModel(fixtureFile1(), &error, false)) << error;

  for (const Case& c : cases()) {
    std::vector<uint8_t> file = c.file();
    // The stale text shows up in the comparison if a reader fails without setting its message.
    std::string error = "stale";
    bool parsed = false;
    switch (c.reader) {
      case Reader::Model:
      case Reader::ModelKeepingImages:
        parsed = tarn::parseModel(file, &error, c.reader == Reader::ModelKeepingImages).has_value();
        break;
      case Reader::Lightmap:
        // With no expected count, the number of vertices in the header is not compared with a
        // model.
        parsed = tarn::parseLightmap(file, std::nullopt, &error).has_value();
        break;
      case Reader::LightmapOf4:
        parsed = tarn::parseLightmap(file, 4, &error).has_value();
        break;
      case Reader::Probes:
        parsed = tarn::parseProbes(file, &error).has_value();
        break;
    }
    EXPECT_FALSE(parsed) << c.what;
    EXPECT_EQ(error, c.message) << c.what;
  }
}

// Looks for each message among the cases without parsing anything. EachFaultGivesItsMessage proves
// that the case really produces it, so the two tests are needed together. The list is kept by
// hand: a message added to a reader has to be added here as well as given a case.
TEST(ModelMessages, EveryMessageIsReached) {
  const char* const messages[] = {"Not a TARNMDL1 or TARNMDL2 model",
                                  "Invalid section table",
                                  "Section out of bounds",
                                  "Section repeated",
                                  "Section cannot be filtered",
                                  "Textures given twice",
                                  "Model counts are too large",
                                  "Invalid texture size",
                                  "Model size does not match its header",
                                  "Skin vertices must match the vertices",
                                  "Surface vertices must match the vertices",
                                  "Indices must be 16 or 32 bits",
                                  "Section size does not match its count",
                                  "Model ranges overlap too much",
                                  "Vertex values must be finite",
                                  "Vertex texture layer out of range",
                                  "Skin weights must be finite",
                                  "Invalid surface vertex",
                                  "Morph deltas must be finite",
                                  "Material name out of bounds",
                                  "Material factors must be finite",
                                  "Material texture layer out of range",
                                  "Invalid primitive material flags",
                                  "Skinned primitive without skin vertices",
                                  "Surface maps without surface vertices",
                                  "Primitive material out of range",
                                  "Primitive range out of bounds",
                                  "Index outside its primitive's vertices",
                                  "Skinned vertices need weights",
                                  "Mesh name out of bounds",
                                  "Invalid mesh",
                                  "Primitives must match their mesh's morph targets",
                                  "Node name out of bounds",
                                  "Node parents must precede their children",
                                  "Node mesh out of range",
                                  "Node skin out of range",
                                  "Node weights must match its mesh's morph targets",
                                  "Node transforms must be finite",
                                  "Node rotations must not be zero",
                                  "Invalid light",
                                  "Skin name out of bounds",
                                  "Invalid skin",
                                  "Invalid joint",
                                  "Invalid joint index",
                                  "Animation name out of bounds",
                                  "Invalid animation",
                                  "Invalid animation channel",
                                  "Weights channel without morph targets",
                                  "Animation values out of bounds",
                                  "Animation keys must be finite",
                                  "Animation times must not decrease",
                                  "Animation rotations must not be zero",
                                  "Morph weights must be finite",
                                  "Texture images expand too far",
                                  "Texture image out of bounds",
                                  "Tarn was built without WebP",
                                  "Not a TARNLMP1 lightmap",
                                  "The lightmap is for another model",
                                  "The lightmap's size or range is out of bounds",
                                  "The lightmap's size does not match its header",
                                  "A lightmap UV is not finite",
                                  "Not a TARNPRB1 probes file",
                                  "Too many probe grids or cubes",
                                  "A probe grid is cut short or has no box",
                                  "A probe grid's size is out of bounds",
                                  "A probe grid's coefficients are cut short",
                                  "A probe coefficient is not finite",
                                  "A reflection cube is cut short or has no box",
                                  "A reflection cube's place is not finite",
                                  "A reflection cube's size is not a power of two",
                                  "A reflection cube's faces are cut short",
                                  "The probes file has bytes past its probes"};
  for (const char* message : messages) {
    bool reached = false;
    // The string_view makes this a comparison of text; two char pointers would be compared as
    // addresses.
    for (const Case& c : cases()) reached |= std::string_view(c.message) == message;
    EXPECT_TRUE(reached) << message;
  }
}

// -- what the reader accepts ----------------------------------------------------------------------

tarn::Model parseOrFail(const std::vector<uint8_t>& file, bool keepImages = false) {
  std::string error;
  std::optional<tarn::Model> m = tarn::parseModel(file, &error, keepImages);
  // An ASSERT cannot be used in a function that returns a value, so a failed parse is recorded
  // here and an empty model returned. Callers then carry on and may report further failures that
  // follow from this one.
  EXPECT_TRUE(m) << error;
  if (!m) return {};
  EXPECT_EQ(checkModel(*m), "");
  return std::move(*m);
}

// Filtering is an encoding of the same data, so a filtered file must decode to the very model of
// the plain one. The first loop writes filtered vertices under tags with a small first letter, the
// second plain vertices under tags with a capital one; the case of the other letters varies in
// both.
TEST(ModelReader, TagCaseDecidesFilteringByTheFirstLetterOnly) {
  modelwriter::Options filtered;
  filtered.filterVertices = true;
  const tarn::Model plain = parseOrFail(fixtureFile());
  for (const char* tag : {"vERT", "vert", "vErT"}) {
    Sections s = fixtureSections({}, filtered);
    s["VERT"].tag = tag;
    EXPECT_EQ(modeltest::modelDifference(plain, parseOrFail(s.bytes())), "") << tag;
  }
  for (const char* tag : {"Vert", "VERt"}) {
    Sections s = fixtureSections();
    s["VERT"].tag = tag;
    EXPECT_EQ(modeltest::modelDifference(plain, parseOrFail(s.bytes())), "") << tag;
  }
  // An unknown tag is skipped whatever its case once its bounds pass.
  Sections s = fixtureSections();
  // The count of 7 does not fit a body of 3 bytes, which nobody checks for an unknown tag.
  s.list.push_back({"mesx", 7, {1, 2, 3}, std::nullopt, std::nullopt});
  EXPECT_EQ(modeltest::modelDifference(plain, parseOrFail(s.bytes())), "");
}

TEST(ModelReader, NormalisesWeightsAndKeys) {
  tarn::Model m = parseOrFail(fixtureFile1([](Model& m) {
    // TARNMDL1 can carry weights that do not sum to 1. Here the sum is 4, so each 2 becomes 0.5.
    m.skinVertices[1].weights = {2, 2, 0, 0};
    tarn::ModelChannel& c = m.animations[0].channels[0];
    c.times = {0, 1, 1, 2};
    // The first key has length 2 and becomes 0 0 0 1. The last has length 5, from 3 and 4, and
    // becomes 0.6 and 0.8. The time 1 occurs twice on purpose: a repeated time is kept, not merged
    // or refused.
    c.values = {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 3, 4};
  }));
  EXPECT_EQ(m.skinVertices[1].weights, (std::array<float, 4>{0.5f, 0.5f, 0, 0}));
  const tarn::ModelChannel& c = m.animations[0].channels[0];
  EXPECT_EQ(c.times, (std::vector<float>{0, 1, 1, 2}));
  EXPECT_EQ(c.values, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0.6f, 0.8f}));
}

TEST(ModelReader, LargeRotationsStillComeOutUnitLength) {
  // Squares of these overflow single precision; the result must still be a unit quaternion.
  tarn::Model m = parseOrFail(fixtureFile([](Model& m) {
    // The length is 5e20, so the result is 0.6 and 0.8. The square of 3e20 is 9e40, above the
    // largest float of about 3.4e38.
    m.nodes[2].rotation = {3e20f, 0, 0, 4e20f};
    m.animations[0].channels[0].values = {0, 2e38f, 0, 0, 0, 0, 0, 1};
  }));
  EXPECT_FLOAT_EQ(m.nodes[2].rotation.x, 0.6f);
  EXPECT_FLOAT_EQ(m.nodes[2].rotation.w, 0.8f);
  EXPECT_EQ(m.animations[0].channels[0].values[1], 1.0f);
}

// Channels belong to animations by range, and ranges may overlap. Each animation gets its own copy
// of what its range covers, and a channel outside every range does not appear in the model at all.
TEST(ModelReader, SharedChannelsAreCopiedAndUncoveredOnesDropped) {
  Sections s = fixtureSections();
  // Three animations over channel 0 only; channel 1 is covered by none.
  Bytes anim;
  // Each record has an empty name, starts at channel 0, takes one channel and lasts a seconds,
  // from 0 to 2. A duration of 0 is therefore valid.
  for (int a = 0; a < 3; ++a) anim.u32(0).u32(0).u32(0).u32(1).f32(static_cast<float>(a));
  s["ANIM"].body = anim.data;
  s["ANIM"].count = 3;
  tarn::Model m = parseOrFail(s.bytes());
  ASSERT_EQ(m.animations.size(), 3u);
  for (const tarn::ModelAnimation& a : m.animations) {
    ASSERT_EQ(a.channels.size(), 1u);
    EXPECT_EQ(a.channels[0].node, 2);
    EXPECT_EQ(a.channels[0].values, (std::vector<float>{0, 0, 0, 1, 1, 0, 0, 0}));
  }
}

TEST(ModelReader, UnweightedJointSlotsAreKeptUnchecked) {
  Sections s = fixtureSections();
  // Records are 16 bytes and joints 2 bytes each, so 16 + 6 is the slot named here. 900 is far
  // beyond the skin's two joints.
  s.put<uint16_t>("SKIN", 16 + 6, 900);  // vertex 1, slot 3, weight 0
  tarn::Model m = parseOrFail(s.bytes());
  EXPECT_EQ(m.skinVertices[1].joints[3], 900);
  EXPECT_EQ(m.skinVertices[1].weights[3], 0.0f);
}

// An IMGS entry with a count of 0 and no body does not count as a second set of textures, so the
// texels of TEXR are used.
TEST(ModelReader, TexelsBesideAnEmptyImagesEntryStayValid) {
  Sections s = fixtureSections();
  s.list.push_back({"IMGS", 0, {}, std::nullopt, std::nullopt});
  tarn::Model m = parseOrFail(s.bytes());
  EXPECT_EQ(m.textureSize, 2u);
  EXPECT_EQ(m.textureLayers, 2u);
  // Two layers of 2 * 2 texels at 4 bytes each.
  EXPECT_EQ(m.texels.size(), 32u);
}

// Both compact forms decode to the usual model: the indices are widened to 32 bits, and the fields
// a 64-byte material does have are still read from their places.
TEST(ModelReader, SixteenBitIndicesAndShortMaterials) {
  modelwriter::Options options;
  options.shortIndices = true;
  options.shortMaterials = true;
  tarn::Model m = parseOrFail(fixtureFile({}, options));
  EXPECT_EQ(m.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(m.materials[0].occlusionStrength, 0.0f);  // not stored in 64-byte records
  EXPECT_EQ(m.materials[1].normalLayer, 1);
}

// A caller may reuse one string for several parses: success empties it and failure replaces it.
// Passing no string at all is allowed too.
TEST(ModelReader, ErrorTextIsReplacedAndCleared) {
  std::string error = "old";
  EXPECT_TRUE(tarn::parseModel(fixtureFile(), &error, false));
  EXPECT_EQ(error, "");
  error = "old";
  EXPECT_FALSE(tarn::parseModel(std::vector<uint8_t>(5), &error, false));
  EXPECT_EQ(error, "Not a TARNMDL1 or TARNMDL2 model");
  EXPECT_FALSE(tarn::parseModel(std::vector<uint8_t>(5), nullptr, false));
}

// The model is filled in by hand because parseModel refuses WebP layers in this build.
// decodeTextures has no message to give, so an empty result stands both for a model without
// textures and for images it cannot decode.
TEST(ModelReader, DecodedTexturesNeedWebp) {
  tarn::Model m;
  EXPECT_TRUE(m.decodeTextures().empty());
  m.textureSize = 2;
  m.textureLayers = 1;
  m.images = std::make_shared<const std::vector<uint8_t>>(images(2, 1, 8));
  EXPECT_TRUE(m.decodeTextures().empty());
}

}  // namespace
