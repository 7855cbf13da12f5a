// The reader of TARNMDL2 and TARNMDL1 model files.
//
// TARNMDL2: "TARNMDL2", u32 section count N (at most 256), N table entries of (tag, u32 count,
// u32 offset, u32 size), then the bodies anywhere after the table at multiples of 4, in any order,
// possibly overlapping. Tags are compared in upper case; a lower-case first letter marks a filtered
// body (VERT, SKIN, SURF and INDX only, tarn/model_streams.h). Unknown tags are skipped.
// TARNMDL1: "TARNMDL1", 19 u32 counts, then the bodies back to back in a fixed order, the strings
// padded to 4 bytes, then raw RGBA8 texture layers; its bulk records are the in-memory ones.
//
// Each record is read field by field from the file (or from the unfiltered copy of a filtered
// body). Everything is tested in a fixed order so that a file always gets the same first message.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tarn/model.h"
#include "tarn/model_streams.h"
#include "tarn/webp.h"

namespace tarn {

namespace {

// [SECTION] layout
// [SECTION] parser

// ---------------------------------------------------------------------------------------------
// [SECTION] layout

// clang-format off
enum Tag : int {
  // The value is the index into kTagNames, both record-size tables and sections_, so a new tag
  // needs a matching entry in each. VERT, SKIN and SURF must also stay at 0, 1 and 2, because
  // unfilter() uses them directly as slots of plain_ and gives INDX slot 3.
  VERT, SKIN, SURF, MRPH, INDX, PRIM, MATL, MESH, NODE, LITE,
  SKNS, JOIN, ANIM, CHAN, TIME, VALU, WGHT, STRS, TEXR, IMGS, kTagCount
};
// clang-format on
constexpr char kTagNames[kTagCount][5] = {"VERT", "SKIN", "SURF", "MRPH", "INDX", "PRIM", "MATL",
                                          "MESH", "NODE", "LITE", "SKNS", "JOIN", "ANIM", "CHAN",
                                          "TIME", "VALU", "WGHT", "STRS", "TEXR", "IMGS"};

// Record bytes in TARNMDL2 (0: decided by the section's size) and TARNMDL1.
constexpr uint32_t kRecordBytes2[kTagCount] = {32, 16, 8,  24, 0, 36, 0, 56, 204, 36,
                                               20, 68, 20, 24, 4, 4,  4, 1,  0,   0};
// PRIM is 4 bytes shorter than in TARNMDL2 because it lacks the material number at offset 32. MATL
// is 0 since materials() reads nothing from this format.
constexpr uint32_t kRecordBytes1[kTagCount] = {72, 24, 32, 24, 4, 32, 0, 56, 204, 36,
                                               20, 68, 20, 24, 4, 4,  4, 1,  0,   0};

// 2^26 records of the largest kind (204 bytes) stay below 2^34, so count times record size cannot
// overflow 64 bits. counts() applies the same limit to the texels of all layers together.
constexpr uint64_t kMaxCount = uint64_t{1} << 26;
// 8 bytes of magic plus 19 words of 4 bytes.
constexpr size_t kHeader1Bytes = 84;

// TARNMDL1's header words, in header order, and the section each counts.
constexpr int kHeader1Tags[19] = {VERT, INDX, PRIM, MESH, NODE, LITE, STRS, -1,   TEXR, SKIN,
                                  SURF, SKNS, JOIN, ANIM, CHAN, TIME, VALU, MRPH, WGHT};
// TARNMDL1's bodies, in file order (the texture layers follow, after padding).
constexpr int kBody1Order[17] = {VERT, SKIN, SURF, MRPH, INDX, PRIM, MESH, NODE, LITE,
                                 SKNS, JOIN, ANIM, CHAN, TIME, VALU, WGHT, STRS};

// Copying with memcpy works at any address, which matters because the caller's span may start
// unaligned even though section offsets are multiples of 4. The bytes are taken in the host's
// order.
template <typename T>
inline T load(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

inline bool isFinite(float x) { return std::isfinite(x); }

// A layer number stored as a float: -1, or a whole number in [0, layers).
inline bool validLayer(float layer, uint32_t layers) {
  // With 3 layers, 2.0 passes, 2.5 fails the floor test and 3.0 fails the upper bound. NaN fails
  // each comparison, and with 0 layers nothing but -1 passes.
  if (layer == -1.0f) return true;
  return layer >= 0.0f && layer < static_cast<float>(layers) && std::floor(layer) == layer;
}

// A section the file lacks keeps count 0 and, in TARNMDL2, a null data pointer, so readers either
// loop up to count or test it before a memcpy.
struct Section {
  bool present = false;
  bool filtered = false;
  uint64_t offset = 0;            // in the file
  uint64_t size = 0;              // bytes
  uint64_t count = 0;             // records (bytes for STRS, layers for TEXR and IMGS)
  const uint8_t* data = nullptr;  // the plain records: in the file or in the unfiltered copy
  // Stays 0 after table(); sizes() fills it in for TARNMDL2 and header1() for TARNMDL1. record()
  // gives wrong addresses before that.
  uint32_t record = 0;            // bytes a record
};

// A range of STRS, tested but not copied yet.
struct StringRef {
  // Held in 64 bits although the file stores u32, so that valid() can add the two without
  // wrapping.
  uint64_t offset = 0;
  uint64_t length = 0;
};

// ---------------------------------------------------------------------------------------------
// [SECTION] parser

class Parser {
 public:
  // The bytes are not copied, so they must outlive the parser. An object is good for one parse(),
  // since nothing resets the sections, the budget or old_.
  Parser(std::span<const uint8_t> bytes, bool keepImages) : file_(bytes), keepImages_(keepImages) {}

  // The order of the chain is a dependency order as well as a message order. Primitives need
  // vertices, indices, deltas and materials; meshes need primitives; nodes need meshes; lights,
  // skins and animations need nodes; weights() fills arrays that meshes() and nodes() have sized.
  // On failure the model is left half filled.
  bool parse(Model& model) {
    // 12 bytes are the magic and the section count, which table() reads without a further size
    // test.
    if (file_.size() < 12) return fail("Not a TARNMDL1 or TARNMDL2 model");
    if (std::memcmp(file_.data(), "TARNMDL2", 8) == 0) {
      if (!table()) return false;
    } else {
      if (file_.size() < kHeader1Bytes || std::memcmp(file_.data(), "TARNMDL1", 8) != 0)
        return fail("Not a TARNMDL1 or TARNMDL2 model");
      old_ = true;
      if (!header1()) return false;
    }
    if (!counts()) return false;
    // header1() computes its sizes from the counts, so there is nothing to compare for TARNMDL1.
    if (!old_ && !sizes()) return false;
    // Since ranges may overlap, a small file could ask for the same data many times over. The
    // budget ties total work and memory to the file's size: a 1000-byte file gets 4 * 1000 + 65536
    // = 69536 units.
    budget_ = 4 * uint64_t{file_.size()} + 65536;
    return unfilter() && vertices(model) && skins(model) && surfaces(model) && morphs(model) &&
           indices(model) && materials(model) && primitives(model) && meshes(model) &&
           nodes(model) && lights(model) && skinsAndJoints(model) && jointSlots(model) &&
           animations(model) && weights(model) && textures(model);
  }

  const char* error() const { return error_; }

 private:
  // Keeps the pointer and not a copy, so the message must be a string literal or live as long as
  // the parser. The false result lets a caller write return fail(...).
  bool fail(const char* message) {
    error_ = message;
    return false;
  }

  // Call it before the allocation or loop it pays for. The unit is up to the caller: bytes for
  // strings and filtered bodies, elements for indices, keys and weights. Comparing before
  // subtracting keeps the unsigned budget from wrapping.
  bool charge(uint64_t amount) {
    if (budget_ < amount) return fail("Model ranges overlap too much");
    budget_ -= amount;
    return true;
  }

  // Does no bounds test: k must be below count(tag), or inside a range already tested against it.
  const uint8_t* record(int tag, uint64_t k) const {
    return sections_[tag].data + k * sections_[tag].record;
  }
  uint64_t count(int tag) const { return sections_[tag].count; }

  // A string field is 8 bytes, a u32 offset into STRS followed by a u32 length.
  StringRef stringAt(const uint8_t* at) const {
    return {load<uint32_t>(at), load<uint32_t>(at + 4)};
  }
  // STRS has 1-byte records, so its count is its length in bytes. An empty string whose offset
  // equals that count is accepted.
  bool valid(StringRef s) const { return s.offset + s.length <= sections_[STRS].count; }
  // Requires valid(s). The length alone decides the end, so zero bytes inside the string are kept.
  std::string text(StringRef s) const {
    const uint8_t* first = sections_[STRS].data + s.offset;
    return std::string(reinterpret_cast<const char*>(first), static_cast<size_t>(s.length));
  }

  // -- header ---------------------------------------------------------------------------------

  bool table() {
    // Widened to 64 bits before the multiplication, so a huge section count cannot wrap tableEnd.
    // Two entries give 12 + 16 * 2 = 44, the lowest offset a body may have.
    const uint64_t n = load<uint32_t>(file_.data() + 8);
    const uint64_t tableEnd = 12 + 16 * n;
    if (n > 256 || tableEnd > file_.size()) return fail("Invalid section table");
    for (uint64_t e = 0; e < n; ++e) {
      const uint8_t* entry = file_.data() + 12 + 16 * e;
      const uint64_t entryCount = load<uint32_t>(entry + 4);
      const uint64_t offset = load<uint32_t>(entry + 8);
      const uint64_t size = load<uint32_t>(entry + 12);
      // The sum is done in 64 bits, so two large u32 values cannot wrap back into the file. This
      // runs before the tag is looked up, so an unknown section with a bad range fails too, and an
      // empty section still needs a valid offset.
      if (offset % 4 != 0 || offset < tableEnd || offset + size > file_.size())
        return fail("Section out of bounds");
      char tag[4];
      // Only ASCII letters are changed, independent of the locale. All four letters are folded, so
      // "Vert" and "vert" both name VERT, but the first is plain and the second filtered.
      for (int k = 0; k < 4; ++k) {
        char c = static_cast<char>(entry[k]);
        tag[k] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      }
      const bool filtered = entry[0] >= 'a' && entry[0] <= 'z';
      int known = -1;
      for (int t = 0; t < kTagCount; ++t)
        if (std::memcmp(tag, kTagNames[t], 4) == 0) known = t;
      if (known < 0) continue;
      Section& section = sections_[known];
      // The plain and the filtered spelling of a tag share one slot, so a file with both VERT and
      // vert is refused here.
      if (section.present) return fail("Section repeated");
      if (filtered && known != VERT && known != SKIN && known != SURF && known != INDX)
        return fail("Section cannot be filtered");
      section.present = true;
      section.filtered = filtered;
      section.offset = offset;
      section.size = size;
      section.count = entryCount;
      section.data = file_.data() + offset;
    }
    // Both sections may be present as long as one has a count of 0. counts() relies on this when
    // it adds the two counts to get the number of layers.
    if (sections_[TEXR].count != 0 && sections_[IMGS].count != 0)
      return fail("Textures given twice");
    // IMGS's size word, when it has one, wins over TEXR's.
    for (int t : {TEXR, IMGS})
      if (sections_[t].size >= 4) textureSize_ = load<uint32_t>(sections_[t].data);
    return true;
  }

  // Derives each body's offset by adding up the sizes of those before it, so a wrong count shifts
  // all later bodies. The final comparison with the file size is what ties the result to the real
  // data.
  bool header1() {
    uint64_t words[19];
    for (int k = 0; k < 19; ++k) words[k] = load<uint32_t>(file_.data() + 8 + 4 * k);
    for (uint64_t word : words)
      if (word > kMaxCount) return fail("Model counts are too large");
    // Word 7 is the side of the square texture layers, which is why kHeader1Tags has -1 there;
    // word 8 is the layer count. Both are bounded before they are multiplied below.
    textureSize_ = static_cast<uint32_t>(words[7]);
    if (words[7] > 4096 || words[8] > 256) return fail("Invalid texture size");
    for (int k = 0; k < 19; ++k)
      if (kHeader1Tags[k] >= 0) sections_[kHeader1Tags[k]].count = words[k];
    uint64_t at = kHeader1Bytes;
    for (int t : kBody1Order) {
      Section& section = sections_[t];
      section.present = true;
      section.record = kRecordBytes1[t];
      section.offset = at;
      section.size = section.count * section.record;
      at += section.size;
    }
    // Rounds up to a multiple of 4, so 101 becomes 104. STRS is the last body and the one whose
    // size need not be a multiple of 4, so this is the one place that needs padding.
    at = (at + 3) / 4 * 4;
    Section& texels = sections_[TEXR];
    texels.present = texels.count != 0;
    texels.offset = at;
    // At most 4096 * 4096 * 4 * 256 = 2^34, well inside 64 bits.
    texels.size = uint64_t{textureSize_} * textureSize_ * 4 * texels.count;
    at += texels.size;
    // Equality refuses both short files and trailing bytes. As the offsets only grow, it also
    // proves that each body lies inside the file, so the data pointers are set after it.
    if (at != file_.size()) return fail("Model size does not match its header");
    // MATL and IMGS are not in kBody1Order, so their offset is 0 and they point at the start of
    // the file. Their count of 0 keeps them from being read.
    for (Section& section : sections_) section.data = file_.data() + section.offset;
    return true;
  }

  // Tests shared by both formats. They must pass before sizes() multiplies counts and before the
  // readers convert them to size_t.
  bool counts() {
    for (const Section& section : sections_)
      if (section.count > kMaxCount) return fail("Model counts are too large");
    // At most one of the two is nonzero. The texture side and the layer count must then be both
    // zero or both nonzero. At the largest side, 4096, one layer is 2^24 texels, so 4 layers just
    // reach kMaxCount and 5 are refused.
    layers_ = sections_[TEXR].count + sections_[IMGS].count;
    // Each factor is bounded before the product is formed.
    if (textureSize_ > 4096 || layers_ > 256 || (textureSize_ == 0) != (layers_ == 0) ||
        layers_ * textureSize_ * textureSize_ > kMaxCount)
      return fail("Invalid texture size");
    // SKIN and SURF run parallel to VERT, with entry v of each belonging to vertex v. Because the
    // counts are either 0 or equal, a vertex range tested against the vertices also holds for the
    // other two.
    const uint64_t vertexCount = count(VERT);
    if (count(SKIN) != 0 && count(SKIN) != vertexCount)
      return fail("Skin vertices must match the vertices");
    if (count(SURF) != 0 && count(SURF) != vertexCount)
      return fail("Surface vertices must match the vertices");
    return true;
  }

  // Finds the record sizes that vary between files, then checks each section's size against its
  // count. Filtered bodies pass the same test, since filtering does not change the length.
  bool sizes() {
    Section& indx = sections_[INDX];
    // The division drops any remainder, and the loop below catches it: 13 bytes for 6 indices give
    // a width of 2, but 6 * 2 = 12 does not match 13. With no indices a width of 4 is assumed, and
    // the size must then be 0.
    const uint64_t width = indx.count == 0 ? 4 : indx.size / indx.count;
    if (width != 2 && width != 4) return fail("Indices must be 16 or 32 bits");
    indx.record = static_cast<uint32_t>(width);
    Section& matl = sections_[MATL];
    // 68-byte records carry an occlusion strength after the 64 bytes common to both lengths;
    // materials() reads record to tell them apart.
    const uint64_t materialBytes = matl.count == 0 ? 64 : matl.size / matl.count;
    if (materialBytes != 64 && materialBytes != 68)
      return fail("Section size does not match its count");
    matl.record = static_cast<uint32_t>(materialBytes);
    for (int t = 0; t < kTagCount; ++t) {
      Section& section = sections_[t];
      // The size of encoded images cannot be worked out from the count, so textures() checks their
      // bounds as it walks them.
      if (t == IMGS) continue;
      uint64_t expected;
      if (t == TEXR) {
        expected = uint64_t{textureSize_} * textureSize_ * 4 * section.count;
        // TEXR starts with the u32 side, followed by the texels. Three layers of side 2 need 2 * 2
        // * 4 * 3 = 48 bytes after it, so the section must be 52 bytes.
        if ((section.size >= 4 ? section.size - 4 : 0) != expected)
          return fail("Section size does not match its count");
        continue;
      }
      // Leaves the INDX and MATL sizes found above alone. An absent section has count 0 and size 0
      // and passes.
      if (section.record == 0) section.record = kRecordBytes2[t];
      expected = section.count * section.record;
      if (section.size != expected) return fail("Section size does not match its count");
    }
    return true;
  }

  // A filtered VERT is unfiltered a piece at a time as it is decoded, and filtered 32-bit indices
  // straight into the model; the other filtered sections get a plain copy here.
  bool unfilter() {
    for (int t : {VERT, SKIN, SURF, INDX}) {
      Section& section = sections_[t];
      if (!section.filtered || section.count == 0) continue;
      // Charged for all four tags, including the two kinds whose unfiltering is put off to
      // vertices() and indices(), which do not charge again.
      if (!charge(section.size)) return false;
      if (t == VERT || (t == INDX && section.record == 4)) continue;
      // The copy belongs to the parser because section.data points into it until parsing ends.
      std::vector<uint8_t>& plain = plain_[t == INDX ? 3 : t];
      plain.resize(static_cast<size_t>(section.size));
      unfilterStream(section.data, static_cast<size_t>(section.count), section.record,
                     plain.data());
      // From here on readers see plain records. The filtered flag stays set, though, so it must
      // not be taken to mean that data is still filtered: SKIN, SURF and 16-bit INDX are already
      // plain.
      section.data = plain.data();
    }
    return true;
  }

  // -- bulk streams ---------------------------------------------------------------------------

  bool vertices(Model& model) {
    // Three ways in: filtered TARNMDL2 in pieces, plain TARNMDL2 in one call, and TARNMDL1 as a
    // straight copy. The first two leave conversion and the finite test to tarn/model_streams.h.
    const size_t n = static_cast<size_t>(count(VERT));
    const Section& vert = sections_[VERT];
    if (!old_ && vert.filtered) {
      // Pieces small enough to stay in the cache between unfiltering and decoding.
      constexpr size_t kPiece = 2048;
      // 2048 records of 32 bytes, so 65536 bytes of stack.
      uint8_t plain[kPiece * 32];
      // Declared outside the loop and handed to each call, so its state carries over from one
      // piece to the next. The pieces therefore have to be taken in order from record 0; they
      // cannot be skipped or run in parallel.
      uint16_t running[16] = {};
      bool allFinite = true;
      model.vertices.reserve(n);
      for (size_t first = 0; first < n; first += kPiece) {
        // The last piece may be short: 5000 vertices are taken as 2048, 2048 and 904.
        const size_t piece = std::min(kPiece, n - first);
        unfilterRecords(vert.data, n, 32, first, piece, running, plain);
        // A bad value does not stop the loop; the results are combined and reported once at the
        // end.
        allFinite &= appendVertices(plain, piece, model.vertices);
      }
      if (!allFinite) return fail("Vertex values must be finite");
      return true;
    }
    if (!old_) {
      if (!decodeVertices(vert.data, n, model.vertices))
        return fail("Vertex values must be finite");
      return true;
    }
    // The raw copy needs ModelVertex to be laid out exactly like the file's 72-byte record. A
    // change to that struct requires reading the fields one at a time here.
    model.vertices.resize(n);
    if (n != 0) std::memcpy(model.vertices.data(), sections_[VERT].data, n * sizeof(ModelVertex));
    for (const ModelVertex& v : model.vertices)
      if (!finite(v.position) || !finite(v.normal) || !finite(v.color) || !finite(v.emissive) ||
          !isFinite(v.roughness) || !isFinite(v.metalness) || !finite(v.uv))
        return fail("Vertex values must be finite");
    // A second pass, so that a value that is not finite anywhere in the file is reported ahead of
    // a bad layer on an earlier vertex.
    for (const ModelVertex& v : model.vertices)
      if (!validLayer(v.layer, static_cast<uint32_t>(layers_)))
        return fail("Vertex texture layer out of range");
    return true;
  }

  // The TARNMDL2 branch relies on unfilter() having replaced a filtered body with its plain copy.
  bool skins(Model& model) {
    const size_t n = static_cast<size_t>(count(SKIN));
    if (!old_) {
      decodeSkins(sections_[SKIN].data, n, model.skinVertices);
      return true;
    }
    model.skinVertices.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* r = record(SKIN, i);
      ModelSkinVertex& v = model.skinVertices[i];
      // The 24-byte record is four u16 joint slots, then four float weights. The slots are not
      // compared with any skin until jointSlots(), when it is known which skins a mesh is used
      // with.
      for (int k = 0; k < 4; ++k) v.joints[k] = load<uint16_t>(r + 2 * k);
      for (int k = 0; k < 4; ++k) v.weights[k] = load<float>(r + 8 + 4 * k);
      // Sign and sum are left to primitives(), which tests them just for vertices that a skinned
      // primitive covers.
      if (!finite(v.weights)) return fail("Skin weights must be finite");
    }
    return true;
  }

  bool surfaces(Model& model) {
    const size_t n = static_cast<size_t>(count(SURF));
    if (!old_) {
      decodeSurfaces(sections_[SURF].data, n, model.surfaceVertices);
      return true;
    }
    const uint32_t layers = static_cast<uint32_t>(layers_);
    model.surfaceVertices.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* r = record(SURF, i);
      ModelSurfaceVertex& v = model.surfaceVertices[i];
      for (int k = 0; k < 4; ++k) v.tangent[k] = load<float>(r + 4 * k);
      v.normalLayer = load<float>(r + 16);
      v.normalScale = load<float>(r + 20);
      v.metallicRoughnessLayer = load<float>(r + 24);
      v.emissiveLayer = load<float>(r + 28);
      // The layers are whole numbers stored as floats, so they go through validLayer(), which also
      // refuses NaN and infinity. The tangent and the scale need the separate finite tests.
      if (!finite(v.tangent) || !isFinite(v.normalScale) || !validLayer(v.normalLayer, layers) ||
          !validLayer(v.metallicRoughnessLayer, layers) || !validLayer(v.emissiveLayer, layers))
        return fail("Invalid surface vertex");
    }
    return true;
  }

  bool morphs(Model& model) {
    const size_t n = static_cast<size_t>(count(MRPH));
    model.morphDeltas.resize(n);
    // The record is 24 bytes in both formats, a position and a normal of three floats each, so
    // ModelMorphDelta must keep that size and order.
    if (n != 0) std::memcpy(model.morphDeltas.data(), sections_[MRPH].data, n * 24);
    for (const ModelMorphDelta& d : model.morphDeltas)
      if (!finite(d.position) || !finite(d.normal)) return fail("Morph deltas must be finite");
    return true;
  }

  bool indices(Model& model) {
    const size_t n = static_cast<size_t>(count(INDX));
    const Section& indx = sections_[INDX];
    // The width has to be tested before the filtered flag: a filtered 16-bit section was already
    // unfiltered by unfilter() and just needs widening, while a filtered 32-bit one is still in
    // its file form.
    if (indx.record == 2) {
      widenIndices(indx.data, n, model.indices);
    } else if (indx.filtered) {
      model.indices.resize(n);
      unfilterStream(indx.data, n, 4, reinterpret_cast<uint8_t*>(model.indices.data()));
    } else {
      model.indices.resize(n);
      if (n != 0) std::memcpy(model.indices.data(), indx.data, n * 4);
    }
    // The values are not tested yet. primitives() compares each one with the vertex range of the
    // primitive that uses it.
    return true;
  }

  // -- records --------------------------------------------------------------------------------

  bool materials(Model& model) {
    // The list stays empty, and primitives() skips the material number for the same format.
    if (old_) return true;
    const uint64_t n = count(MATL);
    model.materials.resize(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t* r = record(MATL, i);
      ModelMaterial& m = model.materials[static_cast<size_t>(i)];
      StringRef name = stringAt(r);
      if (!valid(name)) return fail("Material name out of bounds");
      for (int k = 0; k < 4; ++k) m.baseColor[k] = load<float>(r + 8 + 4 * k);
      for (int k = 0; k < 3; ++k) m.emissive[k] = load<float>(r + 24 + 4 * k);
      m.roughness = load<float>(r + 36);
      m.metalness = load<float>(r + 40);
      m.normalScale = load<float>(r + 44);
      m.baseColorLayer = load<int32_t>(r + 48);
      m.normalLayer = load<int32_t>(r + 52);
      m.metallicRoughnessLayer = load<int32_t>(r + 56);
      m.emissiveLayer = load<int32_t>(r + 60);
      // A 64-byte record ends before this field, so reading it there would take the start of the
      // next record. Such materials get 0.
      m.occlusionStrength = sections_[MATL].record == 68 ? load<float>(r + 64) : 0.0f;
      // Occlusion strength has no finite test of its own because the negated range test is also
      // true for NaN.
      if (!finite(m.baseColor) || !finite(m.emissive) || !isFinite(m.roughness) ||
          !isFinite(m.metalness) || !isFinite(m.normalScale) ||
          !(m.occlusionStrength >= 0.0f && m.occlusionStrength <= 1.0f))
        return fail("Material factors must be finite");
      // -1 is accepted as well as a real layer. The comparison is done in signed 64 bits so that
      // -1 is not turned into a huge unsigned number; with no textures, -1 is the one value that
      // passes.
      for (int32_t layer :
           {m.baseColorLayer, m.normalLayer, m.metallicRoughnessLayer, m.emissiveLayer})
        if (layer < -1 || static_cast<int64_t>(layer) >= static_cast<int64_t>(layers_))
          return fail("Material texture layer out of range");
      if (!charge(name.length)) return false;
      m.name = text(name);
    }
    return true;
  }

  // Checks all ranges and indices in a first pass, then normalizes skin weights in a second, so no
  // weight is changed before all primitives have passed.
  bool primitives(Model& model) {
    const uint64_t n = count(PRIM);
    model.primitives.resize(static_cast<size_t>(n));
    // Taken from the decoded arrays, which is why those readers have to run first.
    const uint64_t indexCount = model.indices.size(), vertexCount = model.vertices.size();
    const uint64_t deltaCount = model.morphDeltas.size();
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t* r = record(PRIM, i);
      ModelPrimitive& p = model.primitives[static_cast<size_t>(i)];
      p.firstIndex = load<uint32_t>(r);
      p.indexCount = load<uint32_t>(r + 4);
      p.firstVertex = load<uint32_t>(r + 8);
      p.vertexCount = load<uint32_t>(r + 12);
      const uint32_t flags = load<uint32_t>(r + 16);
      p.alphaCutoff = load<float>(r + 20);
      p.firstDelta = load<uint32_t>(r + 24);
      p.targetCount = load<uint32_t>(r + 28);
      // Bit 0 is double-sided, bits 1 and 2 the alpha mode, bit 3 skinned and bit 4 surface maps.
      // Flags of 13 (binary 01101) mean double-sided, alpha mode 2 and skinned. Any higher bit or
      // an alpha mode of 3 is refused.
      const uint32_t alphaMode = (flags >> 1) & 3;
      if (flags > 31 || alphaMode == 3 || !isFinite(p.alphaCutoff))
        return fail("Invalid primitive material flags");
      p.doubleSided = flags & 1;
      p.alphaMode = static_cast<uint8_t>(alphaMode);
      p.skinned = flags & 8;
      p.surfaceMaps = flags & 16;
      // counts() made a non-empty skin array as long as the vertex array, so testing for empty is
      // enough; the vertex range below then covers both.
      if (p.skinned && model.skinVertices.empty())
        return fail("Skinned primitive without skin vertices");
      if (p.surfaceMaps && model.surfaceVertices.empty())
        return fail("Surface maps without surface vertices");
      if (!old_) {
        // In TARNMDL2 a primitive cannot go without a material: with no materials, even number 0
        // is out of range.
        const uint32_t material = load<uint32_t>(r + 32);
        if (material >= model.materials.size()) return fail("Primitive material out of range");
        p.material = static_cast<int32_t>(material);
      }
      // Each morph target holds one delta for each of the primitive's vertices. The product of two
      // u32 values, and the sum with firstDelta, both fit in 64 bits.
      const uint64_t deltas = uint64_t{p.vertexCount} * p.targetCount;
      if (p.indexCount % 3 != 0 || uint64_t{p.firstIndex} + p.indexCount > indexCount ||
          uint64_t{p.firstVertex} + p.vertexCount > vertexCount ||
          p.firstDelta + deltas > deltaCount)
        return fail("Primitive range out of bounds");
      // Paid before the index scan, since many primitives may name the same range. The target
      // count is added separately because with 0 vertices the product is 0 and would let any
      // target count through for free.
      if (!charge(deltas + p.indexCount + (p.skinned ? p.vertexCount : 0) + p.targetCount))
        return false;
      const uint32_t* first = model.indices.data() + p.firstIndex;
      // Indices count from the start of the whole vertex array, not from firstVertex. One unsigned
      // comparison tests both ends: with low 100 and span 50, index 149 gives 49 and passes, 150
      // gives 50 and fails, and 99 wraps to 4294967295 and fails.
      const uint32_t low = p.firstVertex;
      const uint32_t span = p.vertexCount;
      uint32_t outside = 0;
      // The results are gathered without leaving the loop early, as its length is already limited
      // by the charge above.
      for (uint32_t k = 0; k < p.indexCount; ++k) outside |= (first[k] - low) >= span;
      if (outside) return fail("Index outside its primitive's vertices");
    }
    for (const ModelPrimitive& p : model.primitives) {
      if (!p.skinned) continue;
      // Vertices shared by several primitives are normalized again, which changes little because
      // their weights already sum to about 1.
      for (uint64_t v = p.firstVertex; v < uint64_t{p.firstVertex} + p.vertexCount; ++v) {
        std::array<float, 4>& w = model.skinVertices[static_cast<size_t>(v)].weights;
        if (w[0] < 0.0f || w[1] < 0.0f || w[2] < 0.0f || w[3] < 0.0f)
          return fail("Skinned vertices need weights");
        // Summed in double, since four large floats could overflow to infinity. Weights of 2, 1, 1
        // and 0 sum to 4 and become 0.5, 0.25, 0.25 and 0; a vertex with no weight at all is
        // refused rather than divided by zero.
        double sum = double{w[0]} + double{w[1]} + double{w[2]} + double{w[3]};
        if (!(sum > 1e-6)) return fail("Skinned vertices need weights");
        for (float& weight : w) weight = static_cast<float>(weight / sum);
      }
    }
    return true;
  }

  bool meshes(Model& model) {
    const uint64_t n = count(MESH);
    model.meshes.resize(static_cast<size_t>(n));
    meshWeights_.resize(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t* r = record(MESH, i);
      ModelMesh& m = model.meshes[static_cast<size_t>(i)];
      StringRef name = stringAt(r), extras = stringAt(r + 8);
      if (!valid(name) || !valid(extras)) return fail("Mesh name out of bounds");
      m.firstPrimitive = load<uint32_t>(r + 16);
      m.primitiveCount = load<uint32_t>(r + 20);
      for (int k = 0; k < 3; ++k) m.min[k] = load<float>(r + 24 + 4 * k);
      for (int k = 0; k < 3; ++k) m.max[k] = load<float>(r + 36 + 4 * k);
      const uint32_t targets = load<uint32_t>(r + 48);
      const uint32_t firstWeight = load<uint32_t>(r + 52);
      if (uint64_t{m.firstPrimitive} + m.primitiveCount > model.primitives.size() ||
          !finite(m.min) || !finite(m.max) || uint64_t{firstWeight} + targets > count(WGHT))
        return fail("Invalid mesh");
      // Comes after the ranges are tested and before the strings and weights are allocated.
      if (!charge(name.length + extras.length + m.primitiveCount + targets)) return false;
      m.name = text(name);
      m.extras = text(extras);
      // Sets just the length, which is the mesh's number of morph targets and is what nodes()
      // compares with. The values come later in weights(), from the start kept in meshWeights_.
      m.weights.resize(targets);
      meshWeights_[static_cast<size_t>(i)] = firstWeight;
      // The mesh has one set of weights for all its primitives, so each of them must have exactly
      // that many targets.
      for (uint32_t k = 0; k < m.primitiveCount; ++k)
        if (model.primitives[m.firstPrimitive + k].targetCount != targets)
          return fail("Primitives must match their mesh's morph targets");
    }
    return true;
  }

  bool nodes(Model& model) {
    const uint64_t n = count(NODE);
    model.nodes.resize(static_cast<size_t>(n));
    nodeWeights_.resize(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t* r = record(NODE, i);
      ModelNode& node = model.nodes[static_cast<size_t>(i)];
      StringRef name = stringAt(r), extras = stringAt(r + 8);
      if (!valid(name) || !valid(extras)) return fail("Node name out of bounds");
      node.parent = load<int32_t>(r + 16);
      node.mesh = load<int32_t>(r + 20);
      node.skin = load<int32_t>(r + 24);
      const uint32_t firstWeight = load<uint32_t>(r + 28);
      const uint32_t weightCount = load<uint32_t>(r + 32);
      // A parent must have a lower number than its child, so node 0 is always a root, cycles are
      // impossible, and one forward pass meets each parent before its children.
      if (node.parent < -1 || static_cast<int64_t>(node.parent) >= static_cast<int64_t>(i))
        return fail("Node parents must precede their children");
      if (node.mesh < -1 ||
          static_cast<int64_t>(node.mesh) >= static_cast<int64_t>(model.meshes.size()))
        return fail("Node mesh out of range");
      // Compared with the section's count because model.skins is still empty: skins name nodes, so
      // they are read after them.
      if (node.skin < -1 || static_cast<int64_t>(node.skin) >= static_cast<int64_t>(count(SKNS)))
        return fail("Node skin out of range");
      const ModelMesh* mesh =
          node.mesh < 0 ? nullptr : &model.meshes[static_cast<size_t>(node.mesh)];
      // A count of 0 means the node has no weights of its own. Otherwise it needs a mesh with
      // exactly as many morph targets.
      if (uint64_t{firstWeight} + weightCount > count(WGHT) ||
          (weightCount != 0 && (!mesh || mesh->weights.size() != weightCount)))
        return fail("Node weights must match its mesh's morph targets");
      // A node pays again for the weights and primitives of the mesh it names, so many nodes
      // placed on one large mesh use up the budget.
      if (!charge(name.length + extras.length + weightCount +
                  (mesh ? mesh->weights.size() + mesh->primitiveCount : 0)))
        return false;
      node.name = text(name);
      node.extras = text(extras);
      node.weights.resize(weightCount);
      nodeWeights_[static_cast<size_t>(i)] = firstWeight;
      for (int k = 0; k < 3; ++k) node.translation[k] = load<float>(r + 36 + 4 * k);
      float q[4];
      for (int k = 0; k < 4; ++k) q[k] = load<float>(r + 48 + 4 * k);
      for (int k = 0; k < 3; ++k) node.scale[k] = load<float>(r + 64 + 4 * k);
      // Both matrices are taken as stored. They are not rebuilt from translation, rotation and
      // scale, nor compared with them.
      for (int k = 0; k < 16; ++k) node.local[k] = load<float>(r + 76 + 4 * k);
      for (int k = 0; k < 16; ++k) node.world[k] = load<float>(r + 140 + 4 * k);
      if (!finite(node.local) || !finite(node.world) || !finite(node.translation) ||
          !finite(node.scale) || !finite(std::span<const float>(q, 4)))
        return fail("Node transforms must be finite");
      // Guards the division inside normalized(). It follows the finite test, so NaN and infinity
      // are already ruled out.
      if (!(std::fabs(q[0]) + std::fabs(q[1]) + std::fabs(q[2]) + std::fabs(q[3]) > 1e-6f))
        return fail("Node rotations must not be zero");
      node.rotation = Quaternion{q[0], q[1], q[2], q[3]}.normalized();
    }
    return true;
  }

  bool lights(Model& model) {
    const uint64_t n = count(LITE);
    model.lights.resize(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t* r = record(LITE, i);
      ModelLight& l = model.lights[static_cast<size_t>(i)];
      l.kind = load<uint32_t>(r);
      l.node = load<uint32_t>(r + 4);
      for (int k = 0; k < 3; ++k) l.color[k] = load<float>(r + 8 + 4 * k);
      l.intensity = load<float>(r + 20);
      l.range = load<float>(r + 24);
      l.innerCone = load<float>(r + 28);
      l.outerCone = load<float>(r + 32);
      // The node is unsigned and must exist, so a light cannot be unattached. The cone angles are
      // tested for all kinds, with 0 <= inner <= outer <= about half pi; an intensity or range of
      // 0 is allowed.
      if (l.kind > 2 || l.node >= model.nodes.size() || !finite(l.color) ||
          !isFinite(l.intensity) || !isFinite(l.range) || !isFinite(l.innerCone) ||
          !isFinite(l.outerCone) || l.intensity < 0.0f || l.range < 0.0f || l.innerCone < 0.0f ||
          l.innerCone > l.outerCone || l.outerCone > 1.5707964f)
        return fail("Invalid light");
    }
    return true;
  }

  // Three passes: skin headers, then all joints, then the copying. Joints are tested once however
  // many skins share them, and those that no skin names are tested as well.
  bool skinsAndJoints(Model& model) {
    const uint64_t n = count(SKNS);
    model.skins.resize(static_cast<size_t>(n));
    std::vector<std::pair<uint32_t, uint32_t>> ranges(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t* r = record(SKNS, i);
      ModelSkin& s = model.skins[static_cast<size_t>(i)];
      StringRef name = stringAt(r);
      if (!valid(name)) return fail("Skin name out of bounds");
      const uint32_t firstJoint = load<uint32_t>(r + 8);
      const uint32_t jointCount = load<uint32_t>(r + 12);
      s.skeleton = load<int32_t>(r + 16);
      if (jointCount == 0 || uint64_t{firstJoint} + jointCount > count(JOIN) || s.skeleton < -1 ||
          static_cast<int64_t>(s.skeleton) >= static_cast<int64_t>(model.nodes.size()))
        return fail("Invalid skin");
      // One joint costs 17 units, its node number plus the 16 floats of its matrix, which matches
      // the 68 bytes of a JOIN record. Skins with overlapping ranges each pay, because each gets
      // its own copy.
      if (!charge(name.length + 17 * uint64_t{jointCount})) return false;
      s.name = text(name);
      ranges[static_cast<size_t>(i)] = {firstJoint, jointCount};
    }
    const uint64_t joints = count(JOIN);
    for (uint64_t j = 0; j < joints; ++j) {
      const uint8_t* r = record(JOIN, j);
      const uint32_t node = load<uint32_t>(r);
      Matrix4 inverseBind;
      std::memcpy(inverseBind.data(), r + 4, 64);
      if (node >= model.nodes.size() || !finite(inverseBind)) return fail("Invalid joint");
    }
    for (size_t i = 0; i < model.skins.size(); ++i) {
      ModelSkin& s = model.skins[i];
      auto [first, jointCount] = ranges[i];
      s.joints.resize(jointCount);
      s.inverseBind.resize(jointCount);
      for (uint32_t k = 0; k < jointCount; ++k) {
        const uint8_t* r = record(JOIN, uint64_t{first} + k);
        // Reading the u32 as signed loses nothing: the pass above showed it is below the node
        // count, which is at most 2^26.
        s.joints[k] = load<int32_t>(r);
        std::memcpy(s.inverseBind[k].data(), r + 4, 64);
      }
    }
    return true;
  }

  // Works out the highest joint slot each mesh really uses, then compares it with the skin of each
  // node that has both. Splitting it this way scans the vertices once for a mesh instead of once
  // for each node using it.
  bool jointSlots(Model& model) {
    std::vector<int32_t> highest(model.meshes.size(), -1);
    for (size_t m = 0; m < model.meshes.size(); ++m) {
      const ModelMesh& mesh = model.meshes[m];
      for (uint32_t k = 0; k < mesh.primitiveCount; ++k) {
        const ModelPrimitive& p = model.primitives[mesh.firstPrimitive + k];
        if (!p.skinned) continue;
        // Meshes may share primitives, so the same vertices can be scanned several times and are
        // charged each time.
        if (!charge(p.vertexCount)) return false;
        for (uint32_t v = 0; v < p.vertexCount; ++v) {
          const ModelSkinVertex& sv = model.skinVertices[p.firstVertex + v];
          // Slots with zero weight are ignored and may hold any number. Weights are already
          // normalized by primitives() at this point.
          for (int slot = 0; slot < 4; ++slot)
            if (sv.weights[slot] != 0.0f)
              highest[m] = std::max<int32_t>(highest[m], sv.joints[slot]);
        }
      }
    }
    for (const ModelNode& node : model.nodes) {
      if (node.skin < 0 || node.mesh < 0) continue;
      const size_t joints = model.skins[static_cast<size_t>(node.skin)].joints.size();
      // Slots count from 0, so a highest slot of 5 needs a skin with at least 6 joints. A mesh
      // without skinned primitives keeps -1 and fits any skin.
      if (highest[static_cast<size_t>(node.mesh)] >= static_cast<int64_t>(joints))
        return fail("Invalid joint index");
    }
    return true;
  }

  // Where a channel's keys lie, counted in floats from the start of TIME and VALU; width is the
  // number of value floats for one key.
  struct ChannelRange {
    uint32_t firstTime = 0;
    uint32_t firstValue = 0;
    uint32_t keys = 0;
    uint64_t width = 0;
  };

  // Channels are first read and checked in a local table, since animations may share them, and
  // handed to the animations at the end. Nothing is copied out of TIME or VALU until the channel
  // ranges have passed.
  bool animations(Model& model) {
    const uint64_t n = count(ANIM);
    model.animations.resize(static_cast<size_t>(n));
    std::vector<std::pair<uint32_t, uint32_t>> ranges(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t* r = record(ANIM, i);
      ModelAnimation& a = model.animations[static_cast<size_t>(i)];
      StringRef name = stringAt(r);
      if (!valid(name)) return fail("Animation name out of bounds");
      const uint32_t first = load<uint32_t>(r + 8);
      const uint32_t channelCount = load<uint32_t>(r + 12);
      a.duration = load<float>(r + 16);
      // The negated comparison refuses NaN as well as negative numbers; infinity needs the second
      // test.
      if (uint64_t{first} + channelCount > count(CHAN) || !(a.duration >= 0.0f) ||
          !isFinite(a.duration))
        return fail("Invalid animation");
      if (!charge(name.length + 16 * uint64_t{channelCount})) return false;
      a.name = text(name);
      ranges[static_cast<size_t>(i)] = {first, channelCount};
    }

    const uint64_t channelCount = count(CHAN);
    std::vector<ModelChannel> channels(static_cast<size_t>(channelCount));
    std::vector<ChannelRange> spans(static_cast<size_t>(channelCount));
    for (uint64_t i = 0; i < channelCount; ++i) {
      const uint8_t* r = record(CHAN, i);
      ModelChannel& c = channels[static_cast<size_t>(i)];
      ChannelRange& s = spans[static_cast<size_t>(i)];
      c.node = load<int32_t>(r);
      c.path = load<uint32_t>(r + 4);
      c.interpolation = load<uint32_t>(r + 8);
      s.firstTime = load<uint32_t>(r + 12);
      s.keys = load<uint32_t>(r + 16);
      s.firstValue = load<uint32_t>(r + 20);
      if (c.node < 0 || static_cast<uint64_t>(c.node) >= model.nodes.size() || c.path > 3 ||
          c.interpolation > 2 || s.keys == 0 || uint64_t{s.firstTime} + s.keys > count(TIME))
        return fail("Invalid animation channel");
      // Must follow the node and path tests, and needs the nodes and meshes already read, because
      // the width of a weights channel depends on morph targets.
      s.width = model.channelWidth(c);
      if (s.width == 0) return fail("Weights channel without morph targets");
      const uint64_t values = uint64_t{s.keys} * s.width;
      if (s.firstValue + values > count(VALU)) return fail("Animation values out of bounds");
      if (!charge(s.keys + values)) return false;
    }

    // The whole sections are copied and tested, so a value that is not finite fails the file even
    // if no channel uses it.
    std::vector<float> times(static_cast<size_t>(count(TIME)));
    std::vector<float> values(static_cast<size_t>(count(VALU)));
    if (!times.empty()) std::memcpy(times.data(), sections_[TIME].data, times.size() * 4);
    if (!values.empty()) std::memcpy(values.data(), sections_[VALU].data, values.size() * 4);
    if (!finite(times) || !finite(values)) return fail("Animation keys must be finite");

    for (size_t i = 0; i < channels.size(); ++i) {
      ModelChannel& c = channels[i];
      const ChannelRange& s = spans[i];
      // Each channel gets its own copy. Value ranges may overlap, and normalizing rotations in
      // place on shared data would change the other channels.
      c.times.assign(times.begin() + s.firstTime, times.begin() + s.firstTime + s.keys);
      // Equal neighbours are allowed: 0, 1, 1, 2 passes and 0, 2, 1 fails.
      for (size_t k = 1; k < c.times.size(); ++k)
        if (c.times[k] < c.times[k - 1]) return fail("Animation times must not decrease");
      const size_t valueCount = static_cast<size_t>(uint64_t{s.keys} * s.width);
      c.values.assign(values.begin() + s.firstValue, values.begin() + s.firstValue + valueCount);
      if (static_cast<ChannelPath>(c.path) == ChannelPath::Rotation) {
        const size_t stride = static_cast<size_t>(s.width);
        // In a cubic spline key four floats come before the rotation itself, so the quaternion
        // starts at float 4. Just that part is normalized; the floats around it stay as stored.
        const size_t middle = c.interpolation == kCubicSpline ? 4 : 0;
        for (size_t key = 0; key < s.keys; ++key) {
          float* q = c.values.data() + key * stride + middle;
          // Computed in double so that squaring large floats does not overflow. A rotation of 0,
          // 0, 3, 4 has length 5 and becomes 0, 0, 0.6, 0.8.
          double length = std::sqrt(double{q[0]} * q[0] + double{q[1]} * q[1] +
                                    double{q[2]} * q[2] + double{q[3]} * q[3]);
          if (!(length > 1e-6)) return fail("Animation rotations must not be zero");
          for (int k = 0; k < 4; ++k) q[k] = static_cast<float>(q[k] / length);
        }
      }
    }
    // Releases the two buffers before the channels are copied below, which keeps the peak memory
    // down.
    times = {};
    values = {};

    // A channel several animations share is copied into all but the last, which takes it.
    std::vector<uint64_t> lastUser(channels.size(), ~uint64_t{0});
    // Animations are visited in rising order, so the entry left standing is the highest one that
    // uses the channel. A channel that no animation names keeps the initial value and is dropped
    // with the local table.
    for (size_t a = 0; a < ranges.size(); ++a)
      for (uint32_t k = 0; k < ranges[a].second; ++k) lastUser[ranges[a].first + k] = a;
    for (size_t a = 0; a < ranges.size(); ++a) {
      std::vector<ModelChannel>& taken = model.animations[a].channels;
      taken.reserve(ranges[a].second);
      for (uint32_t k = 0; k < ranges[a].second; ++k) {
        ModelChannel& c = channels[ranges[a].first + k];
        // Moving is allowed just for the last user, since it empties the channel in the table; any
        // earlier animation has already made its copy.
        if (lastUser[ranges[a].first + k] == a) {
          taken.push_back(std::move(c));
        } else {
          // The charge made while reading covered one copy of the keys, so each further copy is
          // paid for here.
          if (!charge(c.times.size() + c.values.size())) return false;
          taken.push_back(c);
        }
      }
    }
    return true;
  }

  // Fills the arrays whose lengths and starting points meshes() and nodes() set. They tested each
  // range against count(WGHT), so the copies need no bounds test here.
  bool weights(Model& model) {
    const size_t n = static_cast<size_t>(count(WGHT));
    std::vector<float> all(n);
    if (n != 0) std::memcpy(all.data(), sections_[WGHT].data, n * 4);
    if (!finite(all)) return fail("Morph weights must be finite");
    for (size_t i = 0; i < model.meshes.size(); ++i) {
      std::vector<float>& w = model.meshes[i].weights;
      std::copy_n(all.begin() + meshWeights_[i], w.size(), w.begin());
    }
    for (size_t i = 0; i < model.nodes.size(); ++i) {
      std::vector<float>& w = model.nodes[i].weights;
      std::copy_n(all.begin() + nodeWeights_[i], w.size(), w.begin());
    }
    return true;
  }

  // Also handles files with no textures: the first branch then finds 0 bytes and leaves the texels
  // empty.
  bool textures(Model& model) {
    const uint64_t layerBytes = uint64_t{textureSize_} * textureSize_ * 4;
    const Section& imgs = sections_[IMGS];
    if (imgs.count == 0) {
      const Section& texr = sections_[TEXR];
      const uint64_t bytes = layerBytes * texr.count;
      if (bytes != 0) {
        // Skips the leading side word in TARNMDL2; TARNMDL1 keeps the side in its header, so its
        // texels start at once.
        const uint8_t* first = texr.data + (old_ ? 0 : 4);
        model.texels.assign(first, first + bytes);
      }
    } else {
      // Limits the unpacked size to 64 times the section plus 16 MiB, so 1 MiB of images may
      // unpack to at most 80 MiB. It is tested before the texels are allocated, and also when the
      // images are kept encoded.
      if (layers_ * layerBytes > 64 * imgs.size + 16777216)
        return fail("Texture images expand too far");
      // The min keeps the pointer inside a section shorter than the 4-byte side word; its body
      // size is then 0 and the first image fails.
      const uint8_t* body = imgs.data + std::min<uint64_t>(imgs.size, 4);
      const uint64_t bodySize = imgs.size >= 4 ? imgs.size - 4 : 0;
      if (!keepImages_) model.texels.assign(static_cast<size_t>(layers_ * layerBytes), 0);
      uint64_t r = 0;
      for (uint64_t layer = 0; layer < layers_; ++layer) {
        // Padding after an image can carry r past the end of the body, so that is tested first;
        // otherwise the subtraction would wrap to a huge number.
        if (r > bodySize || bodySize - r < 4) return fail("Texture image out of bounds");
        const uint64_t length = load<uint32_t>(body + r);
        if (length > bodySize - r - 4) return fail("Texture image out of bounds");
        std::span<const uint8_t> image(body + r + 4, static_cast<size_t>(length));
        // With keepImages_ the image is checked but no pixels are stored; otherwise it is decoded
        // straight into its own layer's part of the texels.
        bool ok = keepImages_
                      ? checkWebp(image, textureSize_, textureSize_)
                      : decodeWebp(image, textureSize_, textureSize_,
                                   std::span<uint8_t>(model.texels.data() + layer * layerBytes,
                                                      static_cast<size_t>(layerBytes)));
        if (!ok)
          return fail(canDecodeWebp() ? "Invalid texture image" : "Tarn was built without WebP");
        // Steps over the length word and the image, then rounds up to 4. An image of 5 bytes at r
        // = 0 puts the next length word at (0 + 4 + 5 + 3) / 4 * 4 = 12.
        r = (r + 4 + length + 3) / 4 * 4;
      }
      // The copy starts after the side word and keeps the length words and padding, so a later
      // reader has to walk it by the same steps as the loop above. Copies of the model share this
      // one buffer.
      if (keepImages_)
        model.images = std::make_shared<const std::vector<uint8_t>>(body, body + bodySize);
    }
    model.textureSize = textureSize_;
    model.textureLayers = static_cast<uint32_t>(layers_);
    return true;
  }

  std::span<const uint8_t> file_;
  bool keepImages_ = false;
  bool old_ = false;  // TARNMDL1
  const char* error_ = "";
  // Indexed by Tag. The data pointers lead into file_ or plain_, so neither may change while
  // records are still being read.
  Section sections_[kTagCount];
  std::vector<uint8_t> plain_[4];  // unfiltered SKIN, SURF and 16-bit INDX (VERT unused)
  uint32_t textureSize_ = 0;
  uint64_t layers_ = 0;
  // Units left for charge(). It is 0 until parse() sets it, so a nonzero charge made during the
  // header steps would fail.
  uint64_t budget_ = 0;
  std::vector<uint32_t> meshWeights_;  // each mesh's first weight
  std::vector<uint32_t> nodeWeights_;  // each node's first weight
};

}  // namespace

// The error pointer may be null; otherwise it receives the message on failure and is emptied on
// success. The model holds copies of all it needs, so the bytes may be released after the call.
std::optional<Model> parseModel(std::span<const uint8_t> bytes, std::string* error,
                                bool keepImages) {
  Model model;
  Parser parser(bytes, keepImages);
  if (!parser.parse(model)) {
    if (error) *error = parser.error();
    // The partly filled model is discarded, so the caller gets a fully checked model or none.
    return std::nullopt;
  }
  if (error) error->clear();
  return model;
}

}  // namespace tarn
