/*
 * Serialises a tarn::Model in one of two layouts: TARNMDL2, a table of tagged sections with bodies
 * aligned to 4 bytes, or TARNMDL1, a fixed header of counts with bodies in a set order. Both
 * collect their data in one Records: commonRecords first, then the vertex and index streams in the
 * layout's own form, then the textures. For TARNMDL2, modelSections turns the result into sections
 * and buildSections joins them; writeModel assembles TARNMDL1 itself. Node matrices and mesh boxes
 * are computed while writing, not taken from the model. Refused input gives an empty result and,
 * if asked for, a message.
 */
#include "tools/model_writer/model_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "tarn/model_streams.h"

namespace modelwriter {

namespace {

// [SECTION] bytes
// [SECTION] records
// [SECTION] layouts

// ---------------------------------------------------------------------------------------------
// [SECTION] bytes

struct Bytes {
  std::vector<uint8_t> data;

  // Appends the value's bytes as they lie in memory, so the file has the byte order of the machine
  // that writes it.
  template <typename T>
  void put(T value) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    data.insert(data.end(), raw, raw + sizeof(T));
  }
  void u16(uint16_t v) { put(v); }
  void i16(int16_t v) { put(v); }
  void u32(uint32_t v) { put(v); }
  void i32(int32_t v) { put(v); }
  void f32(float v) { put(v); }
  void floats(std::span<const float> values) {
    for (float v : values) f32(v);
  }
  void raw(const void* bytes, size_t size) {
    const uint8_t* first = static_cast<const uint8_t*>(bytes);
    data.insert(data.end(), first, first + size);
  }
  // Pads with zeros to a multiple of 4 counted from the start of this buffer: 13 bytes become 16,
  // and 16 stay 16.
  void pad4() {
    while (data.size() % 4 != 0) data.push_back(0);
  }
};

// STRS: each distinct text stored once.
class Strings {
 public:
  // Writes an offset and a length into the record; the text itself goes to the shared bytes
  // without a terminator. try_emplace offers the current end as the offset and yields the earlier
  // one if the text is known: "a", "bc", "a" give (0,1), (1,2), (0,1). An empty text is written as
  // (0,0), wherever the end is by then.
  void put(Bytes& out, const std::string& text) {
    auto [it, added] = at_.try_emplace(text, static_cast<uint32_t>(bytes_.size()));
    if (added) bytes_.insert(bytes_.end(), text.begin(), text.end());
    out.u32(text.empty() ? 0 : it->second);
    out.u32(static_cast<uint32_t>(text.size()));
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  std::map<std::string, uint32_t> at_;
};

// Maps 0 to 1 onto 0 to 65535 and clamps the rest; 0.5 gives 32768.
uint16_t unorm16(float x) {
  return static_cast<uint16_t>(std::lround(std::clamp(x, 0.0f, 1.0f) * 65535.0f));
}

// Uses -32767 to 32767, so that -1 and 1 have the same magnitude and -32768 does not occur.
int16_t snorm16(float x) {
  return static_cast<int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
}

// Weights in units of 1/65535 that sum to 65535 exactly (largest remainders), so that the
// reader's normalisation changes them as little as possible. All zero stays all zero.
std::array<uint16_t, 4> quantiseWeights(const std::array<float, 4>& w) {
  double sum = 0.0;
  // Negative weights count as zero, here and in the shares below.
  for (float x : w) sum += std::max(0.0f, x);
  std::array<uint16_t, 4> q{0, 0, 0, 0};
  // The negated test also catches NaN; an infinite sum would make the shares meaningless.
  if (!(sum > 0.0) || !std::isfinite(sum)) return q;
  double exact[4];
  uint32_t total = 0;
  for (int k = 0; k < 4; ++k) {
    exact[k] = std::max(0.0f, w[k]) / sum * 65535.0;
    // Rounding down keeps the total from passing 65535, so units only have to be added: 0.5, 0.5,
    // 0, 0 gives 32767 twice and one unit to spare.
    q[k] = static_cast<uint16_t>(std::floor(exact[k]));
    total += q[k];
  }
  // Hands out the missing units one by one, to the largest remainder first. On a tie the lower
  // index wins, so the example ends as 32768, 32767, 0, 0.
  while (total < 65535) {
    int best = 0;
    for (int k = 1; k < 4; ++k)
      if (exact[k] - q[k] > exact[best] - q[best]) best = k;
    ++q[best];
    exact[best] = q[best];  // taken: its remainder is spent
    ++total;
  }
  return q;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] records

// clang-format off
enum Tag : int {
  // The values index kTagNames and Records::bodies, and their order is the order of the sections
  // in TARNMDL2. A new tag must go into the same place in both lists.
  VERT, SKIN, SURF, MRPH, INDX, PRIM, MATL, MESH, NODE, LITE,
  SKNS, JOIN, ANIM, CHAN, TIME, VALU, WGHT, STRS, TEXR, IMGS, kTagCount
};
// clang-format on
constexpr const char* kTagNames[kTagCount] = {
    "VERT", "SKIN", "SURF", "MRPH", "INDX", "PRIM", "MATL", "MESH", "NODE", "LITE",
    "SKNS", "JOIN", "ANIM", "CHAN", "TIME", "VALU", "WGHT", "STRS", "TEXR", "IMGS"};

// `count` is in records, not bytes, and has 64 bits so that an excess can be seen before it is
// narrowed for the file.
struct Body {
  uint64_t count = 0;
  Bytes bytes;
};

// Returns false so that a caller can report and leave in one statement; `error` may be null.
bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

bool fits(uint64_t n) { return n <= std::numeric_limits<uint32_t>::max(); }

// Everything but the four bulk streams and the textures, identical in both layouts.
struct Records {
  Body bodies[kTagCount];
  Strings strings;
};

// Compares exactly, without a tolerance: channels that differ in a single key are not shared.
bool sameChannel(const tarn::ModelChannel& a, const tarn::ModelChannel& b) {
  return a.node == b.node && a.path == b.path && a.interpolation == b.interpolation &&
         a.times == b.times && a.values == b.values;
}

// Fills the records, for TARNMDL1 if `old` is set. Records that point into a shared body take its
// count before appending as their first index, so the order of the appends fixes the indices. On
// failure `out` is left half filled and must not be used.
bool commonRecords(const tarn::Model& model, const Options& options, bool old, Records& out,
                   std::string* error) {
  Strings& strings = out.strings;
  Body* bodies = out.bodies;

  for (const tarn::ModelMorphDelta& d : model.morphDeltas) {
    bodies[MRPH].bytes.floats(d.position);
    bodies[MRPH].bytes.floats(d.normal);
  }
  bodies[MRPH].count = model.morphDeltas.size();

  for (const tarn::ModelPrimitive& p : model.primitives) {
    Bytes& b = bodies[PRIM].bytes;
    b.u32(p.firstIndex);
    b.u32(p.indexCount);
    b.u32(p.firstVertex);
    b.u32(p.vertexCount);
    // Bit 0 is double-sided, bits 1 and 2 the alpha mode, bit 3 skinned, bit 4 surface maps. A
    // double-sided, skinned primitive with mode 2 gives 1 + 4 + 8 = 13.
    b.u32((p.doubleSided ? 1u : 0u) | (uint32_t{p.alphaMode} & 3u) << 1 | (p.skinned ? 8u : 0u) |
          (p.surfaceMaps ? 16u : 0u));
    b.f32(p.alphaCutoff);
    b.u32(p.firstDelta);
    b.u32(p.targetCount);
    // The material index makes the new record 4 bytes longer than the old one, which has no place
    // for it; -1, no material, is thus all that the old layout accepts.
    if (old) {
      if (p.material != -1) return fail(error, "TARNMDL1 holds no materials");
    } else {
      if (p.material < 0) return fail(error, "A TARNMDL2 primitive needs a material");
      b.u32(static_cast<uint32_t>(p.material));
    }
  }
  bodies[PRIM].count = model.primitives.size();

  if (old && !model.materials.empty()) return fail(error, "TARNMDL1 holds no materials");
  for (const tarn::ModelMaterial& m : model.materials) {
    Bytes& b = bodies[MATL].bytes;
    strings.put(b, m.name);
    b.floats(m.baseColor);
    b.floats(m.emissive);
    b.f32(m.roughness);
    b.f32(m.metalness);
    b.f32(m.normalScale);
    b.i32(m.baseColorLayer);
    b.i32(m.normalLayer);
    b.i32(m.metallicRoughnessLayer);
    b.i32(m.emissiveLayer);
    // The optional field is the last one, so leaving it out moves no other field.
    if (!options.shortMaterials) b.f32(m.occlusionStrength);
  }
  bodies[MATL].count = model.materials.size();

  Body& weights = bodies[WGHT];
  // Appends to the one WGHT body that meshes and nodes share and returns the first index, in
  // floats. A mesh with 2 weights followed by a node with 3 gives 0 and 2.
  auto addWeights = [&](const std::vector<float>& w) {
    uint32_t first = static_cast<uint32_t>(weights.count);
    weights.bytes.floats(w);
    weights.count += w.size();
    return first;
  };

  for (const tarn::ModelMesh& m : model.meshes) {
    Bytes& b = bodies[MESH].bytes;
    strings.put(b, m.name);
    strings.put(b, m.extras);
    b.u32(m.firstPrimitive);
    b.u32(m.primitiveCount);
    // Taken from the vertices the mesh uses; the min and max stored in the model are ignored.
    std::array<std::array<float, 3>, 2> box = meshBox(model, m);
    b.floats(box[0]);
    b.floats(box[1]);
    b.u32(static_cast<uint32_t>(m.weights.size()));
    b.u32(addWeights(m.weights));
  }
  bodies[MESH].count = model.meshes.size();

  // The model is const, so the matrices are computed on a copy that holds only the nodes.
  tarn::Model placed;
  placed.nodes = model.nodes;
  placeNodes(placed);
  for (size_t i = 0; i < model.nodes.size(); ++i) {
    const tarn::ModelNode& n = model.nodes[i];
    Bytes& b = bodies[NODE].bytes;
    strings.put(b, n.name);
    strings.put(b, n.extras);
    b.i32(n.parent);
    b.i32(n.mesh);
    b.i32(n.skin);
    // First index, then count: the reverse of the mesh record. Without weights the index is 0,
    // whereas a mesh without weights writes the current end of WGHT.
    b.u32(n.weights.empty() ? 0 : addWeights(n.weights));
    b.u32(static_cast<uint32_t>(n.weights.size()));
    b.floats(n.translation);
    // Written as given, although the matrices below come from the normalised rotation.
    b.f32(n.rotation.x);
    b.f32(n.rotation.y);
    b.f32(n.rotation.z);
    b.f32(n.rotation.w);
    b.floats(n.scale);
    b.floats(placed.nodes[i].local);
    b.floats(placed.nodes[i].world);
  }
  bodies[NODE].count = model.nodes.size();

  for (const tarn::ModelLight& l : model.lights) {
    Bytes& b = bodies[LITE].bytes;
    b.u32(l.kind);
    b.u32(l.node);
    b.floats(l.color);
    b.f32(l.intensity);
    b.f32(l.range);
    b.f32(l.innerCone);
    b.f32(l.outerCone);
  }
  bodies[LITE].count = model.lights.size();

  for (const tarn::ModelSkin& s : model.skins) {
    Bytes& b = bodies[SKNS].bytes;
    strings.put(b, s.name);
    // The count before this skin's joints are added is the index of its first joint.
    b.u32(static_cast<uint32_t>(bodies[JOIN].count));
    b.u32(static_cast<uint32_t>(s.joints.size()));
    b.i32(s.skeleton);
    for (size_t j = 0; j < s.joints.size(); ++j) {
      bodies[JOIN].bytes.i32(s.joints[j]);
      // A joint without an inverse bind matrix gets a default one, so that every JOIN record has
      // the same length.
      bodies[JOIN].bytes.floats(j < s.inverseBind.size() ? s.inverseBind[j] : tarn::Matrix4{});
      ++bodies[JOIN].count;
    }
  }
  bodies[SKNS].count = model.skins.size();

  // Points into the model's own channels, which do not change while this runs.
  std::vector<const tarn::ModelChannel*> written;
  for (const tarn::ModelAnimation& a : model.animations) {
    const size_t n = a.channels.size();
    size_t first = written.size();
    bool shared = false;
    // Looks for a run of earlier channels equal to all of this animation's, in order. With A, B, C
    // written, an animation of B, C gets first = 1 and adds nothing. The run must be complete: an
    // animation of C, D is written in full.
    if (options.shareChannels && n != 0) {
      for (size_t start = 0; start + n <= written.size() && !shared; ++start) {
        shared = true;
        for (size_t k = 0; k < n && shared; ++k)
          shared = sameChannel(*written[start + k], a.channels[k]);
        if (shared) first = start;
      }
    }
    if (!shared)
      for (const tarn::ModelChannel& c : a.channels) written.push_back(&c);
    Bytes& b = bodies[ANIM].bytes;
    strings.put(b, a.name);
    b.u32(static_cast<uint32_t>(first));
    b.u32(static_cast<uint32_t>(n));
    b.f32(a.duration);
  }
  bodies[ANIM].count = model.animations.size();
  for (const tarn::ModelChannel* c : written) {
    Bytes& b = bodies[CHAN].bytes;
    b.i32(c->node);
    b.u32(c->path);
    b.u32(c->interpolation);
    // Positions in TIME and VALU count floats. The number of times is stored but not the number of
    // values, so a reader has to work that out from the rest.
    b.u32(static_cast<uint32_t>(bodies[TIME].count));
    b.u32(static_cast<uint32_t>(c->times.size()));
    b.u32(static_cast<uint32_t>(bodies[VALU].count));
    bodies[TIME].bytes.floats(c->times);
    bodies[TIME].count += c->times.size();
    bodies[VALU].bytes.floats(c->values);
    bodies[VALU].count += c->values.size();
  }
  bodies[CHAN].count = written.size();

  // Copied last, because the records above keep adding texts.
  bodies[STRS].bytes.data = strings.bytes();
  bodies[STRS].count = strings.bytes().size();

  // The casts above narrow to 32 bits unchecked. Counts only grow, so testing the final ones here
  // covers every index taken on the way. The vertex, index and texture bodies are still empty at
  // this point.
  for (int t = 0; t < kTagCount; ++t)
    if (!fits(bodies[t].count) || !fits(bodies[t].bytes.data.size()))
      return fail(error, std::string("Too much for one file: ") + kTagNames[t]);
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] layouts

bool compactStreams(const tarn::Model& model, const Options& options, Records& out,
                    std::string* error) {
  Body* bodies = out.bodies;
  // A vertex takes 32 bytes: 12 for the position, 4 for the normal, 8 for the colour, 8 for the
  // uv. Skin records take 16 and surface records 8. modelSections passes these sizes to the
  // filter, so a change here needs one there.
  for (const tarn::ModelVertex& v : model.vertices) {
    Bytes& b = bodies[VERT].bytes;
    b.floats(v.position);
    std::array<int16_t, 2> normal = encodeOctahedral(v.normal);
    b.i16(normal[0]);
    b.i16(normal[1]);
    for (float c : v.color) b.u16(unorm16(c));
    b.floats(v.uv);
  }
  bodies[VERT].count = model.vertices.size();

  for (const tarn::ModelSkinVertex& s : model.skinVertices) {
    Bytes& b = bodies[SKIN].bytes;
    std::array<uint16_t, 4> w = quantiseWeights(s.weights);
    // Tests the quantised weight, so a joint whose weight rounds to 0 is cleared too.
    for (int k = 0; k < 4; ++k) b.u16(w[k] == 0 ? 0 : s.joints[k]);
    for (int k = 0; k < 4; ++k) b.u16(w[k]);
  }
  bodies[SKIN].count = model.skinVertices.size();

  for (const tarn::ModelSurfaceVertex& s : model.surfaceVertices) {
    Bytes& b = bodies[SURF].bytes;
    for (int k = 0; k < 3; ++k) b.i16(snorm16(s.tangent[k]));
    // Only the sign of the fourth component is kept; 0 counts as positive.
    b.i16(s.tangent[3] < 0.0f ? -32767 : 32767);
  }
  bodies[SURF].count = model.surfaceVertices.size();

  for (uint32_t index : model.indices) {
    if (options.shortIndices) {
      // 65535 still fits; 65536 fails the whole write.
      if (index > 0xFFFF) return fail(error, "An index does not fit 16 bits");
      bodies[INDX].bytes.u16(static_cast<uint16_t>(index));
    } else {
      bodies[INDX].bytes.u32(index);
    }
  }
  bodies[INDX].count = model.indices.size();
  return true;
}

// Copies vertices and surface vertices straight from memory, so the layout of those structs is
// part of TARNMDL1: a member added or moved there changes the file. Weights stay floats, and only
// a weight of exactly 0 clears its joint. The result is true in every case, so that the call fits
// into writeModel's chain.
bool plainStreams(const tarn::Model& model, Records& out) {
  Body* bodies = out.bodies;
  bodies[VERT].bytes.raw(model.vertices.data(), model.vertices.size() * sizeof(tarn::ModelVertex));
  bodies[VERT].count = model.vertices.size();
  for (const tarn::ModelSkinVertex& s : model.skinVertices) {
    for (int k = 0; k < 4; ++k) bodies[SKIN].bytes.u16(s.weights[k] == 0.0f ? 0 : s.joints[k]);
    bodies[SKIN].bytes.floats(s.weights);
  }
  bodies[SKIN].count = model.skinVertices.size();
  bodies[SURF].bytes.raw(model.surfaceVertices.data(),
                         model.surfaceVertices.size() * sizeof(tarn::ModelSurfaceVertex));
  bodies[SURF].count = model.surfaceVertices.size();
  for (uint32_t index : model.indices) bodies[INDX].bytes.u32(index);
  bodies[INDX].count = model.indices.size();
  return true;
}

bool textureBody(const tarn::Model& model, bool old, Records& out, std::string* error) {
  if (model.textureLayers == 0) return true;
  // The first factor has 64 bits, so the whole product is computed in 64: two layers of size 1024
  // need 8388608 bytes.
  const uint64_t expected =
      uint64_t{model.textureSize} * model.textureSize * 4 * model.textureLayers;
  // Raw texels are taken only if their size matches exactly, and then win over images. The section
  // counts layers, not texels. TARNMDL1 has the texture size in its header, so the body omits it.
  if (model.texels.size() == expected) {
    Body& texr = out.bodies[TEXR];
    if (!old) texr.bytes.u32(model.textureSize);
    texr.bytes.raw(model.texels.data(), model.texels.size());
    texr.count = model.textureLayers;
    return true;
  }
  // Image bytes are the fallback and are copied unchanged after the size; only TARNMDL2 has a
  // section for them.
  if (model.images && !old) {
    Body& imgs = out.bodies[IMGS];
    imgs.bytes.u32(model.textureSize);
    imgs.bytes.raw(model.images->data(), model.images->size());
    imgs.count = model.textureLayers;
    return true;
  }
  return fail(error, old ? "TARNMDL1 holds only raw texels" : "Texture layers without texels");
}

}  // namespace

std::vector<uint32_t> bodyOffsets(std::span<const RawSection> sections) {
  std::vector<uint32_t> offsets;
  // 8 bytes of magic, 4 for the section count and 16 for each table entry come before the first
  // body.
  uint64_t at = 12 + 16 * uint64_t{sections.size()};
  for (const RawSection& s : sections) {
    // A given offset is used as it is and takes no room, matching buildSections, which leaves out
    // that section's body.
    if (s.offset) {
      offsets.push_back(*s.offset);
      continue;
    }
    offsets.push_back(static_cast<uint32_t>(at));
    // Rounds up to a multiple of 4 just as pad4 does; the two must agree. Bodies of 5 and 8 bytes
    // start at 12 + 32 = 44 and at 52.
    at = (at + s.body.size() + 3) / 4 * 4;
  }
  return offsets;
}

// Writes the table, then the bodies. An offset or size set on a section goes into the table
// unchecked, even if it does not fit the body.
std::vector<uint8_t> buildSections(std::span<const RawSection> sections) {
  Bytes file;
  file.raw("TARNMDL2", 8);
  file.u32(static_cast<uint32_t>(sections.size()));
  std::vector<uint32_t> offsets = bodyOffsets(sections);
  for (size_t i = 0; i < sections.size(); ++i) {
    const RawSection& s = sections[i];
    // A tag is filled up with spaces or cut to 4 characters.
    char tag[4] = {' ', ' ', ' ', ' '};
    std::memcpy(tag, s.tag.data(), std::min<size_t>(4, s.tag.size()));
    file.raw(tag, 4);
    file.u32(s.count);
    file.u32(offsets[i]);
    file.u32(s.size ? *s.size : static_cast<uint32_t>(s.body.size()));
  }
  for (const RawSection& s : sections) {
    if (s.offset) continue;
    file.raw(s.body.data(), s.body.size());
    file.pad4();
  }
  return std::move(file.data);
}

// Gives the sections in the order of Tag without placing them, so that a caller can alter them
// before buildSections. Sections without records are left out.
std::optional<std::vector<RawSection>> modelSections(const tarn::Model& model,
                                                     const Options& options, std::string* error) {
  Records records;
  // The chain stops at the first step that fails, so its message is the one kept.
  if (!commonRecords(model, options, false, records, error) ||
      !compactStreams(model, options, records, error) || !textureBody(model, false, records, error))
    return std::nullopt;
  // Bytes per record, in the stream order 0 to 3 used below: VERT, SKIN, SURF, INDX.
  const uint32_t recordBytes[4] = {32, 16, 8, options.shortIndices ? 2u : 4u};
  const bool filtered[4] = {options.filterVertices, options.filterSkins, options.filterSurfaces,
                            options.filterIndices};
  std::vector<RawSection> sections;
  for (int t = 0; t < kTagCount; ++t) {
    Body& body = records.bodies[t];
    if (body.count == 0) continue;
    if (!fits(body.bytes.data.size())) {
      if (error) *error = std::string("Too much for one file: ") + kTagNames[t];
      return std::nullopt;
    }
    RawSection section;
    section.tag = kTagNames[t];
    section.count = static_cast<uint32_t>(body.count);
    const int stream = t == VERT ? 0 : t == SKIN ? 1 : t == SURF ? 2 : t == INDX ? 3 : -1;
    if (stream >= 0 && filtered[stream]) {
      // A small first letter marks a filtered stream: VERT becomes vERT. The filtered body is as
      // long as the plain one.
      section.tag[0] = static_cast<char>(section.tag[0] - 'A' + 'a');
      section.body.resize(body.bytes.data.size());
      tarn::filterStream(body.bytes.data.data(), body.count, recordBytes[stream],
                         section.body.data());
    } else {
      section.body = std::move(body.bytes.data);
    }
    sections.push_back(std::move(section));
  }
  return sections;
}

std::optional<std::vector<uint8_t>> writeModel(const tarn::Model& model, const Options& options,
                                               std::string* error) {
  if (options.layout == Layout::Tarnmdl2) {
    std::optional<std::vector<RawSection>> sections = modelSections(model, options, error);
    if (!sections) return std::nullopt;
    // Repeats the sum of bodyOffsets in 64 bits, so that a file too large is refused before its
    // offsets are cut to 32.
    uint64_t total = 12 + 16 * uint64_t{sections->size()};
    for (const RawSection& s : *sections) total += (s.body.size() + 3) / 4 * 4;
    if (!fits(total)) {
      if (error) *error = "Too much for one file";
      return std::nullopt;
    }
    return buildSections(*sections);
  }

  // TARNMDL1 ignores the filter and short-index options; shareChannels still applies.
  Records records;
  if (!commonRecords(model, options, true, records, error) || !plainStreams(model, records) ||
      !textureBody(model, true, records, error))
    return std::nullopt;
  Body* bodies = records.bodies;
  Bytes file;
  file.raw("TARNMDL1", 8);
  // 19 numbers follow the magic, which makes a header of 84 bytes. The -1 marks the slot for the
  // texture size, which is no record count.
  const int headerTags[19] = {VERT, INDX, PRIM, MESH, NODE, LITE, STRS, -1,   TEXR, SKIN,
                              SURF, SKNS, JOIN, ANIM, CHAN, TIME, VALU, MRPH, WGHT};
  for (int t : headerTags) {
    if (t < 0) {
      file.u32(model.textureLayers == 0 ? 0 : model.textureSize);
      continue;
    }
    file.u32(static_cast<uint32_t>(bodies[t].count));
  }
  // The bodies come in another order than their counts in the header. The file holds no offsets,
  // so a reader finds each body by adding up those before it: both orders are part of the format.
  for (int t : {VERT, SKIN, SURF, MRPH, INDX, PRIM, MESH, NODE, LITE, SKNS, JOIN, ANIM, CHAN, TIME,
                VALU, WGHT, STRS})
    file.raw(bodies[t].bytes.data.data(), bodies[t].bytes.data.size());
  // The texts can have any length and come last, so the padding after them puts the texels on a
  // multiple of 4.
  file.pad4();
  file.raw(bodies[TEXR].bytes.data.data(), bodies[TEXR].bytes.data.size());
  return std::move(file.data);
}

// Matrices are stored by columns: row r of column c is at c * 4 + r. The product applies b first,
// then a.
tarn::Matrix4 multiply(const tarn::Matrix4& a, const tarn::Matrix4& b) {
  tarn::Matrix4 c{};
  for (int col = 0; col < 4; ++col)
    for (int row = 0; row < 4; ++row) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[col * 4 + k];
      c[col * 4 + row] = sum;
    }
  return c;
}

// Scales, then rotates, then translates: each rotation column is multiplied by its axis' scale and
// the translation fills the last column. The rotation is normalised first, as another length would
// distort the matrix. A quarter turn about z has zz = wz = 0.5, so the first column is (0, 1, 0)
// times s[0].
tarn::Matrix4 compose(const std::array<float, 3>& t, const tarn::Quaternion& rotation,
                      const std::array<float, 3>& s) {
  const tarn::Quaternion q = rotation.normalized();
  const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
  const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
  const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
  return {(1 - 2 * (yy + zz)) * s[0],
          2 * (xy + wz) * s[0],
          2 * (xz - wy) * s[0],
          0.0f,
          2 * (xy - wz) * s[1],
          (1 - 2 * (xx + zz)) * s[1],
          2 * (yz + wx) * s[1],
          0.0f,
          2 * (xz + wy) * s[2],
          2 * (yz - wx) * s[2],
          (1 - 2 * (xx + yy)) * s[2],
          0.0f,
          t[0],
          t[1],
          t[2],
          1.0f};
}

// Spans the vertices that the mesh's indices reach, at their base positions without morph deltas.
// An index counts from the start of all vertices; firstVertex is not added.
std::array<std::array<float, 3>, 2> meshBox(const tarn::Model& model, const tarn::ModelMesh& mesh) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  std::array<float, 3> low{inf, inf, inf}, high{-inf, -inf, -inf};
  bool any = false;
  // Added in 64 bits and cut to the list's end, so that a large first plus count cannot wrap; the
  // index range below is treated alike.
  const uint64_t last = std::min<uint64_t>(uint64_t{mesh.firstPrimitive} + mesh.primitiveCount,
                                           model.primitives.size());
  for (uint64_t p = mesh.firstPrimitive; p < last; ++p) {
    const tarn::ModelPrimitive& primitive = model.primitives[p];
    const uint64_t end = std::min<uint64_t>(uint64_t{primitive.firstIndex} + primitive.indexCount,
                                            model.indices.size());
    for (uint64_t i = primitive.firstIndex; i < end; ++i) {
      const uint32_t v = model.indices[i];
      if (v >= model.vertices.size()) continue;
      any = true;
      for (int a = 0; a < 3; ++a) {
        low[a] = std::min(low[a], model.vertices[v].position[a]);
        high[a] = std::max(high[a], model.vertices[v].position[a]);
      }
    }
  }
  // Nothing reached: a box with its low corner above its high one marks it as empty and keeps the
  // infinities out of the file.
  if (!any) return {std::array<float, 3>{1, 1, 1}, std::array<float, 3>{-1, -1, -1}};
  return {low, high};
}

// Puts the writer's derived values into the model itself: node matrices, mesh boxes, and joint 0
// wherever the weight is exactly 0. Weights too small for the 16-bit form are not touched here.
void applyDerived(tarn::Model& model) {
  placeNodes(model);
  for (tarn::ModelMesh& mesh : model.meshes) {
    std::array<std::array<float, 3>, 2> box = meshBox(model, mesh);
    mesh.min = box[0];
    mesh.max = box[1];
  }
  for (tarn::ModelSkinVertex& s : model.skinVertices)
    for (int k = 0; k < 4; ++k)
      if (s.weights[k] == 0.0f) s.joints[k] = 0;
}

// One pass in list order, so a parent must come before its children: its world matrix has to be
// done already. A node whose parent is negative, itself or later in the list is placed as a root.
void placeNodes(tarn::Model& model) {
  for (size_t i = 0; i < model.nodes.size(); ++i) {
    tarn::ModelNode& node = model.nodes[i];
    node.local = compose(node.translation, node.rotation, node.scale);
    const bool hasParent = node.parent >= 0 && static_cast<size_t>(node.parent) < i;
    node.world = hasParent
                     ? multiply(model.nodes[static_cast<size_t>(node.parent)].world, node.local)
                     : node.local;
  }
}

// Projects the direction onto the octahedron |x| + |y| + |z| = 1 and keeps x and y. Dividing by
// the sum means the input need not have unit length. (0, 0, 1) gives (0, 0), and (0, 0, -1) folds
// out to (32767, 32767).
std::array<int16_t, 2> encodeOctahedral(const std::array<float, 3>& n) {
  const float l1 = std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]);
  // A zero or non-finite normal gets the same code as (0, 0, 1).
  if (!(l1 > 0.0f) || !std::isfinite(l1)) return {0, 0};
  float a = n[0] / l1, b = n[1] / l1;
  if (n[2] < 0.0f) {
    // Fold the lower half over the diagonals; the sign of 0 counts as positive, as when read.
    const float folded = (1.0f - std::fabs(b)) * (a < 0.0f ? -1.0f : 1.0f);
    // Needs the unfolded a, which is why the new a waits in `folded`.
    b = (1.0f - std::fabs(a)) * (b < 0.0f ? -1.0f : 1.0f);
    a = folded;
  }
  return {snorm16(a), snorm16(b)};
}

}  // namespace modelwriter
