#pragma once
// The compact bulk streams of TARNMDL2 models and their filter.
//
// VERT, SKIN, SURF and INDX records (32, 16, 8 and 2 or 4 bytes) may be stored filtered: a record
// is R / 2 lanes of 16 bits (lane l = bytes 2l low, 2l + 1 high); each lane is delta coded from
// record to record (the first record against 0), the delta zigzag coded (0, -1, +1, -2 ... as
// 0, 1, 2, 3 ...), and the codes split into R byte planes of n bytes, plane 2l holding the low and
// plane 2l + 1 the high bytes of lane l for every record in order. The filter is exact.
//
//   std::vector<uint8_t> plain(body.size());
//   tarn::unfilterStream(body.data(), count, 32, plain.data());
//   std::vector<tarn::ModelVertex> vertices;
//   bool finite = tarn::decodeVertices(plain.data(), count, vertices);
//
// Compact records (little-endian):
//   VERT 32: f32 x, y, z; i16 ox, oy (octahedral normal / 32767); u16 r, g, b, a (/ 65535);
//            f32 u, v
//   SKIN 16: u16 joint slots j0..j3; u16 weights w0..w3 (/ 65535)
//   SURF  8: i16 tangent x, y, z, w (/ 32767)
//   INDX 2 or 4: u16 or u32 index
//
// All functions are [thread-safe]; the decoders replace the vector's contents with exactly
// `count` records and allocate once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tarn/model.h"

namespace tarn {

// Undoes the filter of `count` records of `recordBytes` bytes (2, 4, 8, 16 or 32; any even size
// works): `planes` holds count * recordBytes bytes of byte planes, `out` gets as many bytes of
// plain records. The two ranges must not overlap. Runs 16 records at a time with vector
// instructions where the machine has them.
void unfilterStream(const uint8_t* planes, size_t count, size_t recordBytes, uint8_t* out);

// Records [first, first + n) of the same stream of `count` records, so that a long stream can be
// unfiltered a piece at a time: `running` holds each lane's value at record first - 1 (zeros for
// record 0), recordBytes / 2 of them, and is left at record first + n - 1.
void unfilterRecords(const uint8_t* planes, size_t count, size_t recordBytes, size_t first,
                     size_t n, uint16_t* running, uint8_t* out);

// The same, one lane of one record at a time: the rule the vector form must match.
void unfilterStreamScalar(const uint8_t* planes, size_t count, size_t recordBytes, uint8_t* out);

// The inverse, for writers: plain records to byte planes.
void filterStream(const uint8_t* records, size_t count, size_t recordBytes, uint8_t* planes);

// False when a position or texture coordinate is not finite; every record is decoded regardless.
// Normals come out unit length; emissive (1, 1, 1), roughness 1, metalness 1 and layer -1, so that
// the material alone decides those.
bool decodeVertices(const uint8_t* bytes, size_t count, std::vector<ModelVertex>& out);
// The same, appending to what `out` holds.
bool appendVertices(const uint8_t* bytes, size_t count, std::vector<ModelVertex>& out);
void decodeSkins(const uint8_t* bytes, size_t count, std::vector<ModelSkinVertex>& out);
// Tangents come out as stored (not normalised); the maps come from the material.
void decodeSurfaces(const uint8_t* bytes, size_t count, std::vector<ModelSurfaceVertex>& out);
void widenIndices(const uint8_t* bytes, size_t count, std::vector<uint32_t>& out);

// The normal of an octahedral pair.
std::array<float, 3> decodeOctahedral(int16_t ox, int16_t oy);

// True when no value is infinite or NaN (true for none).
bool finite(std::span<const float> values);
bool finite(const Matrix4& matrix);

}  // namespace tarn
