#pragma once
// Writes a tarn::Model as a TARNMDL2 or TARNMDL1 file (the layouts tarn::parseModel reads), and
// builds TARNMDL2 files from raw sections for tests that need files no model makes.
//
//   modelwriter::Options options;
//   options.filterVertices = options.filterIndices = true;
//   std::string error;
//   std::optional<std::vector<uint8_t>> file = modelwriter::writeModel(model, options, &error);
//
// What the writer derives instead of copying from the model:
// - each node's `local` is translation x rotation x scale, and its `world` the parent's `world` x
//   `local` (the reader copies both as stored; nothing recomputes them);
// - each mesh's box is the box of the vertices its primitives' indices name; a mesh without any
//   gets min (1, 1, 1), max (-1, -1, -1), an empty box that `Model::bounds` skips;
// - skin joint slots of weight 0 are written as 0.
// TARNMDL2 stores vertices, skin and surface vertices in compact records: normals as octahedral
// pairs, colours and skin weights in 16 bits (a vertex's weights are scaled to sum 65535 exactly),
// tangents in 16 bits with w at +-32767; a vertex's emissive, roughness, metalness and layer and a
// surface vertex's maps are not stored (the reader gives 1, 1, 1, -1 and no maps). TARNMDL1 stores
// everything exactly but has no materials and no compressed images.
//
// This is a tool for tests and the model generator; the plug-in never links it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarn/model.h"

namespace modelwriter {

enum class Layout { Tarnmdl2, Tarnmdl1 };

struct Options {
  Layout layout = Layout::Tarnmdl2;
  // TARNMDL2 only: which bulk streams are stored filtered, the index width, the material record.
  bool filterVertices = false;
  bool filterSkins = false;
  bool filterSurfaces = false;
  bool filterIndices = false;
  bool shortIndices = false;    // 16-bit indices; every index must be below 65536
  bool shortMaterials = false;  // 64-byte materials, without occlusionStrength (read as 0)
  // Animations whose channels equal a run of channels already written share that run.
  bool shareChannels = true;
};

// One TARNMDL2 section as a file stores it.
struct RawSection {
  std::string tag;  // four bytes, any case (a lower-case first letter marks a filtered body)
  uint32_t count = 0;
  std::vector<uint8_t> body;
  // Set to make an entry that points elsewhere (overlaps, faults): its offset and size as
  // written. An entry with an offset adds no body of its own to the file.
  std::optional<uint32_t> offset;
  std::optional<uint32_t> size;
};

// "TARNMDL2", the section count, the table in the given order, then the bodies in that order,
// each at the next multiple of 4 after the table and the previous body.
std::vector<uint8_t> buildSections(std::span<const RawSection> sections);

// The offset at which buildSections puts each section's body (or the entry's own offset).
std::vector<uint32_t> bodyOffsets(std::span<const RawSection> sections);

// The TARNMDL2 sections of `model`, in tag order, without empty ones. Nothing, with a message in
// `error`, for what the layout cannot hold: a primitive without a material, an index too large
// for 16 bits, more than 2^32 - 1 of anything.
std::optional<std::vector<RawSection>> modelSections(const tarn::Model& model,
                                                     const Options& options, std::string* error);

// The whole file. TARNMDL1 also refuses materials and compressed images.
std::optional<std::vector<uint8_t>> writeModel(const tarn::Model& model, const Options& options,
                                               std::string* error);

// Sets every node's `local` and `world` as the writer stores them (parents before children).
void placeNodes(tarn::Model& model);

// The box the writer stores for `mesh`: minimum, maximum.
std::array<std::array<float, 3>, 2> meshBox(const tarn::Model& model, const tarn::ModelMesh& mesh);

// Sets everything the writer derives (node matrices, mesh boxes, joint slots of weight 0) as it
// stores them, so that the model equals what a reader reads back from a TARNMDL1 file.
void applyDerived(tarn::Model& model);

// Column-major products and the translation x rotation x scale matrix.
tarn::Matrix4 multiply(const tarn::Matrix4& a, const tarn::Matrix4& b);
tarn::Matrix4 compose(const std::array<float, 3>& translation, const tarn::Quaternion& rotation,
                      const std::array<float, 3>& scale);

// The octahedral pair of a normal (any length but 0; 0 gives (0, 0), which reads as +z).
std::array<int16_t, 2> encodeOctahedral(const std::array<float, 3>& normal);

}  // namespace modelwriter
