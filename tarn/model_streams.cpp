/*
 * Turns byte-plane streams back into records and unpacks fixed-size records into the model's
 * vertex, skin, surface and index arrays. A filtered stream holds, for each 16-bit lane of a
 * record, a plane of low bytes and then a plane of high bytes, `count` bytes each, of zigzag-coded
 * differences from the previous record. unfilterRecords picks a vector kernel by record size and
 * leaves the remainder to unfilterTail; the `running` array carries the lane sums from one to the
 * other, and from one range to the next. The decoders further down read plain records, so a
 * filtered stream has to be unfiltered before it reaches them.
 */
#include "tarn/model_streams.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

// The filter runs on the compiler's generic 16-byte vectors (GCC 12 and Clang), which become SSE2
// on x86-64 and NEON on Arm; the vertex decoder has an SSE2 form. Both fall back to plain loops.
#if defined(__has_builtin)
#if __has_builtin(__builtin_shufflevector)
#define TARN_STREAMS_VECTOR 1
#endif
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#define TARN_STREAMS_SSE2 1
#endif

namespace tarn {

// The vector kernels and the memcpy loads take stored bytes in native order, so a big-endian build
// would swap the bytes of the values they read.
static_assert(std::endian::native == std::endian::little, "the model streams are little-endian");

// [SECTION] filter
// [SECTION] decoders

// ---------------------------------------------------------------------------------------------
// [SECTION] filter

namespace {

inline uint16_t zigzagDecode(uint16_t z) {
  // The low bit is the sign: 0u - 1 gives a mask of all ones that inverts z >> 1. So 3 becomes 1 ^
  // 0xFFFF = 0xFFFE, which is -2, and 4 becomes 2.
  return static_cast<uint16_t>((z >> 1) ^ static_cast<uint16_t>(0u - (z & 1u)));
}

inline uint16_t zigzagEncode(uint16_t delta) {
  int16_t d = static_cast<int16_t>(delta);
  // The inverse of zigzagDecode: the arithmetic shift gives 0 or all ones from the sign. For -2,
  // 0xFFFC ^ 0xFFFF = 3. Differences from -128 to 127 give codes below 256, whose high byte is 0.
  return static_cast<uint16_t>(static_cast<uint16_t>(d * 2) ^ static_cast<uint16_t>(d >> 15));
}

// Records [from, end) of a stream of `count` records, written from `out` on, each lane continuing
// from `running[lane]`, which it leaves at the last record's value.
void unfilterTail(const uint8_t* planes, size_t count, size_t recordBytes, size_t from, size_t end,
                  uint16_t* running, uint8_t* out) {
  // An empty range leaves `running` as it was.
  if (from >= end) return;
  const size_t lanes = recordBytes / 2;
  for (size_t lane = 0; lane < lanes; ++lane) {
    const uint8_t* low = planes + 2 * lane * count;
    const uint8_t* high = low + count;
    uint16_t value = running[lane];
    uint8_t* at = out + 2 * lane;
    for (size_t i = from; i < end; ++i, at += recordBytes) {
      // The sum wraps modulo 65536, which undoes the wrapped subtraction in filterStream exactly.
      value =
          static_cast<uint16_t>(value + zigzagDecode(static_cast<uint16_t>(low[i] | high[i] << 8)));
      at[0] = static_cast<uint8_t>(value);
      at[1] = static_cast<uint8_t>(value >> 8);
    }
    // The next range of records continues from here, so consecutive ranges must be decoded in
    // order with the same array.
    running[lane] = value;
  }
}

#if TARN_STREAMS_VECTOR

// Sixteen bytes as the compiler's generic vectors: SSE2 on x86-64, NEON on Arm.
typedef uint8_t U8x16 __attribute__((vector_size(16)));
typedef uint16_t U16x8 __attribute__((vector_size(16)));
typedef uint32_t U32x4 __attribute__((vector_size(16)));
typedef uint64_t U64x2 __attribute__((vector_size(16)));

inline U8x16 load16(const uint8_t* at) {
  U8x16 v;
  std::memcpy(&v, at, 16);
  return v;
}

inline void store16(uint8_t* at, U16x8 v) { std::memcpy(at, &v, 16); }

// Interleaves the low or high halves of two vectors, element by element.
inline U16x8 lowBytes(U8x16 a, U8x16 b) {
  // With `a` from the low plane and `b` from the high plane, each pair of bytes lands as low,
  // high, which is a little-endian 16-bit code.
  return (U16x8)__builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7,
                                        23);
}
inline U16x8 highBytes(U8x16 a, U8x16 b) {
  return (U16x8)__builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30,
                                        15, 31);
}
inline U16x8 lowHalves(U16x8 a, U16x8 b) {
  return __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
}
inline U16x8 highHalves(U16x8 a, U16x8 b) {
  return __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
}
inline U16x8 lowPairs(U16x8 a, U16x8 b) {
  return (U16x8)__builtin_shufflevector((U32x4)a, (U32x4)b, 0, 4, 1, 5);
}
inline U16x8 highPairs(U16x8 a, U16x8 b) {
  return (U16x8)__builtin_shufflevector((U32x4)a, (U32x4)b, 2, 6, 3, 7);
}
inline U16x8 lowQuads(U16x8 a, U16x8 b) {
  return (U16x8)__builtin_shufflevector((U64x2)a, (U64x2)b, 0, 2);
}
inline U16x8 highQuads(U16x8 a, U16x8 b) {
  return (U16x8)__builtin_shufflevector((U64x2)a, (U64x2)b, 1, 3);
}

// The elements are unsigned, so the shift brings in zeros, and -(z & 1) is 0xFFFF for odd codes,
// as in the scalar form.
inline U16x8 zigzagDecode(U16x8 z) { return (z >> 1) ^ (U16x8)(-(z & 1)); }

// All eight elements set to the last one of `v`.
inline U16x8 broadcastLast(U16x8 v) {
  return __builtin_shufflevector(v, v, 7, 7, 7, 7, 7, 7, 7, 7);
}

// Inclusive running sum of eight elements, starting from `carry` (all elements equal).
inline U16x8 runningSum(U16x8 d, U16x8 carry) {
  const U16x8 zero = {};
  // Adding copies shifted by one, two and four elements sums eight values in three steps. Eight
  // ones become 1,2,2,2,2,2,2,2, then 1,2,3,4,4,4,4,4, then 1 to 8.
  d += __builtin_shufflevector(zero, d, 0, 8, 9, 10, 11, 12, 13, 14);
  d += __builtin_shufflevector(zero, d, 0, 1, 8, 9, 10, 11, 12, 13);
  d += __builtin_shufflevector(zero, d, 0, 1, 2, 3, 8, 9, 10, 11);
  return d + carry;
}

// Rows of eight 16-bit lanes (v[l] holds lane l of eight records) into the eight records.
inline void transpose8(const U16x8* v, U16x8* r) {
  // The interleaved unit doubles at each stage: a0 has lanes 0-1 of records 0-3, b0 lanes 0-3 of
  // records 0-1, and r[0] all eight lanes of record 0. The results are written to `r` only after
  // all of `v` has been read.
  U16x8 a0 = lowHalves(v[0], v[1]), a1 = highHalves(v[0], v[1]);
  U16x8 a2 = lowHalves(v[2], v[3]), a3 = highHalves(v[2], v[3]);
  U16x8 a4 = lowHalves(v[4], v[5]), a5 = highHalves(v[4], v[5]);
  U16x8 a6 = lowHalves(v[6], v[7]), a7 = highHalves(v[6], v[7]);
  U16x8 b0 = lowPairs(a0, a2), b1 = highPairs(a0, a2);
  U16x8 b2 = lowPairs(a1, a3), b3 = highPairs(a1, a3);
  U16x8 b4 = lowPairs(a4, a6), b5 = highPairs(a4, a6);
  U16x8 b6 = lowPairs(a5, a7), b7 = highPairs(a5, a7);
  r[0] = lowQuads(b0, b4);
  r[1] = highQuads(b0, b4);
  r[2] = lowQuads(b1, b5);
  r[3] = highQuads(b1, b5);
  r[4] = lowQuads(b2, b6);
  r[5] = highQuads(b2, b6);
  r[6] = lowQuads(b3, b7);
  r[7] = highQuads(b3, b7);
}

// Records [from, from + 16 * blocks) of one, two or four lanes: each lane's running sum is
// scanned in place, then the lanes are interleaved into records.
template <int Lanes>
void unfilterLanes(const uint8_t* planes, size_t count, size_t from, size_t blocks,
                   uint16_t* running, uint8_t* out) {
  constexpr size_t recordBytes = 2 * Lanes;
  U16x8 carry[Lanes];
  // Adding a scalar to a vector spreads it over all elements, which is the form of carry that
  // runningSum expects.
  for (int l = 0; l < Lanes; ++l) carry[l] = U16x8{} + running[l];
  for (size_t block = 0; block < blocks; ++block) {
    const size_t i = from + block * 16;
    U16x8 first[Lanes], second[Lanes];  // lane l of records i..i+7 and i+8..i+15
    for (int l = 0; l < Lanes; ++l) {
      const uint8_t* low = planes + 2 * l * count + i;
      const U8x16 lo = load16(low), hi = load16(low + count);
      first[l] = runningSum(zigzagDecode(lowBytes(lo, hi)), carry[l]);
      // The second eight records continue from the last sum of the first eight, so the two halves
      // cannot be computed in the other order.
      second[l] = runningSum(zigzagDecode(highBytes(lo, hi)), broadcastLast(first[l]));
      carry[l] = broadcastLast(second[l]);
    }
    uint8_t* at = out + block * 16 * recordBytes;
    for (const U16x8* v : {first, second}) {
      if constexpr (Lanes == 1) {
        store16(at, v[0]);
      } else if constexpr (Lanes == 2) {
        store16(at, lowHalves(v[0], v[1]));
        store16(at + 16, highHalves(v[0], v[1]));
      } else {
        static_assert(Lanes == 4);
        // t0 and t2 hold lanes 0-1 and 2-3 of the first four records, so pairing their 32-bit
        // elements gives whole 8-byte records, two to a store.
        U16x8 t0 = lowHalves(v[0], v[1]), t1 = highHalves(v[0], v[1]);
        U16x8 t2 = lowHalves(v[2], v[3]), t3 = highHalves(v[2], v[3]);
        store16(at, lowPairs(t0, t2));
        store16(at + 16, highPairs(t0, t2));
        store16(at + 32, lowPairs(t1, t3));
        store16(at + 48, highPairs(t1, t3));
      }
      at += 8 * recordBytes;
    }
  }
  // All elements of the carry are equal, so element 0 is the lane's last value.
  for (int l = 0; l < Lanes; ++l) running[l] = carry[l][0];
}

// Records [from, from + 16 * blocks) of 8 or 16 lanes: the codes are transposed into records
// first, so that the running sum is one addition a record (per 8 lanes) instead of a scan a lane.
template <int Groups>
void unfilterRows(const uint8_t* planes, size_t count, size_t from, size_t blocks,
                  uint16_t* running, uint8_t* out) {
  constexpr size_t recordBytes = 16 * Groups;
  U16x8 sum[Groups];
  for (int g = 0; g < Groups; ++g) std::memcpy(&sum[g], running + 8 * g, 16);
  for (size_t block = 0; block < blocks; ++block) {
    const size_t i = from + block * 16;
    for (int g = 0; g < Groups; ++g) {
      U16x8 first[8], second[8];  // lane 8g + l of records i..i+7 and i+8..i+15
      for (int l = 0; l < 8; ++l) {
        const uint8_t* low = planes + 2 * (8 * g + l) * count + i;
        // 16 or 32 planes are more streams than the hardware prefetcher follows: ask for each
        // plane's line 512 records ahead once per 64 records.
        if (i % 64 == 0) {
          // Near the end of a plane this address lies beyond it; a prefetch is only a hint and
          // does not fault on a bad address.
          __builtin_prefetch(low + 512);
          __builtin_prefetch(low + count + 512);
        }
        const U8x16 lo = load16(low), hi = load16(low + count);
        first[l] = lowBytes(lo, hi);
        second[l] = highBytes(lo, hi);
      }
      U16x8 records[16];
      transpose8(first, records);
      transpose8(second, records + 8);
      // Each group fills its own 16-byte column of the records, so for 32-byte records group 1
      // writes bytes 16-31 of the same sixteen records.
      uint8_t* at = out + block * 16 * recordBytes + 16 * g;
      for (int k = 0; k < 16; ++k) {
        // One vector holds eight lanes of a single record, so the records must be added in
        // sequence: each sum is the previous record's value plus this one's differences.
        sum[g] += zigzagDecode(records[k]);
        store16(at + k * recordBytes, sum[g]);
      }
    }
  }
  for (int g = 0; g < Groups; ++g) std::memcpy(running + 8 * g, &sum[g], 16);
}

#endif

}  // namespace

// Decodes the whole stream with the plain loop alone, giving the same bytes as unfilterStream.
void unfilterStreamScalar(const uint8_t* planes, size_t count, size_t recordBytes, uint8_t* out) {
  std::vector<uint16_t> running(recordBytes / 2, 0);
  unfilterTail(planes, count, recordBytes, 0, count, running.data(), out);
}

// Decodes records [first, first + n). `count` is the length of the whole stream, since it locates
// the planes, while `out` points at where record `first` goes. `running` needs recordBytes / 2
// elements holding the values of record first - 1, or zeros when `first` is 0, and is left at the
// last record decoded.
void unfilterRecords(const uint8_t* planes, size_t count, size_t recordBytes, size_t first,
                     size_t n, uint16_t* running, uint8_t* out) {
  size_t done = 0;
#if TARN_STREAMS_VECTOR
  // The kernels take sixteen records at a time. For n = 37 they do two blocks, 32 records, and the
  // tail loop does the last 5 from the sums they leave.
  const size_t blocks = n / 16;
  switch (recordBytes) {
    case 2:
      unfilterLanes<1>(planes, count, first, blocks, running, out);
      break;
    case 4:
      unfilterLanes<2>(planes, count, first, blocks, running, out);
      break;
    case 8:
      unfilterLanes<4>(planes, count, first, blocks, running, out);
      break;
    case 16:
      unfilterRows<1>(planes, count, first, blocks, running, out);
      break;
    case 32:
      unfilterRows<2>(planes, count, first, blocks, running, out);
      break;
    default:
      // Other sizes, such as 12 bytes, have no kernel, so the plain loop does the whole range.
      return unfilterTail(planes, count, recordBytes, first, first + n, running, out);
  }
  done = blocks * 16;
#endif
  unfilterTail(planes, count, recordBytes, first + done, first + n, running,
               out + done * recordBytes);
}

void unfilterStream(const uint8_t* planes, size_t count, size_t recordBytes, uint8_t* out) {
  // Sixteen lanes cover records of up to 32 bytes without a heap allocation; wider ones take the
  // vector below.
  uint16_t running[16] = {};
  if (recordBytes <= 32) return unfilterRecords(planes, count, recordBytes, 0, count, running, out);
  std::vector<uint16_t> many(recordBytes / 2, 0);
  unfilterRecords(planes, count, recordBytes, 0, count, many.data(), out);
}

// The inverse of unfilterStream. In each lane the first record is coded against 0 and later ones
// against the record before: values 5, 3 give differences 5, -2 and codes 10, 3.
void filterStream(const uint8_t* records, size_t count, size_t recordBytes, uint8_t* planes) {
  const size_t lanes = recordBytes / 2;
  for (size_t lane = 0; lane < lanes; ++lane) {
    uint8_t* low = planes + 2 * lane * count;
    uint8_t* high = low + count;
    uint16_t previous = 0;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* at = records + i * recordBytes + 2 * lane;
      uint16_t value = static_cast<uint16_t>(at[0] | at[1] << 8);
      uint16_t z = zigzagEncode(static_cast<uint16_t>(value - previous));
      low[i] = static_cast<uint8_t>(z);
      high[i] = static_cast<uint8_t>(z >> 8);
      previous = value;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] decoders

namespace {

template <typename T>
inline T load(const uint8_t* at) {
  T value;
  // Copying the bytes puts no alignment demand on `at`, and avoids reading them through a pointer
  // of another type.
  std::memcpy(&value, at, sizeof(T));
  return value;
}

// An exponent of all ones means infinity or NaN, so this one integer test covers both.
inline bool finiteBits(uint32_t bits) { return (bits & 0x7F800000u) != 0x7F800000u; }

}  // namespace

std::array<float, 3> decodeOctahedral(int16_t ox, int16_t oy) {
  // -32768 / 32767 falls just below -1, so it is clamped; otherwise 1 - |a| could go negative in
  // the fold.
  float a = std::max(static_cast<float>(ox) / 32767.0f, -1.0f);
  float b = std::max(static_cast<float>(oy) / 32767.0f, -1.0f);
  // A negative c marks the lower half, whose points are folded over the diagonals. Input (32767,
  // 32767) gives a = b = 1 and c = -1, folds to a = b = 0, and ends as (0, 0, -1).
  float c = 1.0f - std::fabs(a) - std::fabs(b);
  if (c < 0.0f) {
    // a and b are never -0 here (a quotient of an integer), so copysign gives + for 0.
    float folded = std::copysign(1.0f - std::fabs(b), a);
    // This still needs the unfolded a, which is why the new one waits in `folded`.
    b = std::copysign(1.0f - std::fabs(a), b);
    a = folded;
  }
  float s = a * a + b * b + c * c;
  if (s > 0.0f) {
    float length = std::sqrt(s);
    a /= length;
    b /= length;
    c /= length;
  }
  return {a, b, c};
}

// Replaces the contents of `out`, where appendVertices keeps them.
bool decodeVertices(const uint8_t* bytes, size_t count, std::vector<ModelVertex>& out) {
  out.clear();
  out.reserve(count);
  return appendVertices(bytes, count, out);
}

// Appended to, not resized: each vertex is written once, not set to its defaults first.
bool appendVertices(const uint8_t* bytes, size_t count, std::vector<ModelVertex>& out) {
  // Gathers the result over all records without leaving early. When a position or uv is not finite
  // the function returns false, but all `count` vertices have still been appended.
  uint32_t nonFinite = 0;
  size_t i = 0;
#if TARN_STREAMS_SSE2
  // Normals four records at a time, with the same operations in the same order as
  // decodeOctahedral, so the results are equal bit for bit.
  const __m128 one = _mm_set1_ps(1.0f), minusOne = _mm_set1_ps(-1.0f);
  const __m128 scale = _mm_set1_ps(32767.0f), sign = _mm_set1_ps(-0.0f);
  const __m128 colourScale = _mm_set1_ps(65535.0f);
  for (; i + 4 <= count; i += 4) {
    const uint8_t* r = bytes + i * 32;
    // The records are 32 bytes apart with the normal at byte 12; each 32-bit element takes one
    // record's ox in its low half and oy in its high half.
    __m128i pairs = _mm_setr_epi32(load<int32_t>(r + 12), load<int32_t>(r + 44),
                                   load<int32_t>(r + 76), load<int32_t>(r + 108));
    // Shifting up and then arithmetically down sign-extends the low half; the high half needs only
    // the shift down. 0x0001FFFF gives ox = -1 and oy = 1.
    __m128 a = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16));
    __m128 b = _mm_cvtepi32_ps(_mm_srai_epi32(pairs, 16));
    a = _mm_max_ps(_mm_div_ps(a, scale), minusOne);
    b = _mm_max_ps(_mm_div_ps(b, scale), minusOne);
    __m128 absA = _mm_andnot_ps(sign, a), absB = _mm_andnot_ps(sign, b);
    __m128 c = _mm_sub_ps(_mm_sub_ps(one, absA), absB);
    __m128 fold = _mm_cmplt_ps(c, _mm_setzero_ps());
    // Or-ing in the sign bit equals copysign here, because after the clamp 1 - |b| is never
    // negative. Both folded values are computed before a or b is replaced.
    __m128 foldedA = _mm_or_ps(_mm_sub_ps(one, absB), _mm_and_ps(sign, a));
    __m128 foldedB = _mm_or_ps(_mm_sub_ps(one, absA), _mm_and_ps(sign, b));
    // A select by mask: folded values where c is negative, the old ones elsewhere.
    a = _mm_or_ps(_mm_and_ps(fold, foldedA), _mm_andnot_ps(fold, a));
    b = _mm_or_ps(_mm_and_ps(fold, foldedB), _mm_andnot_ps(fold, b));
    __m128 s = _mm_add_ps(_mm_add_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b)), _mm_mul_ps(c, c));
    __m128 length = _mm_sqrt_ps(s);
    __m128 positive = _mm_cmpgt_ps(s, _mm_setzero_ps());
    // Elements whose s is not positive keep their undivided value, as the scalar branch does.
    a = _mm_or_ps(_mm_and_ps(positive, _mm_div_ps(a, length)), _mm_andnot_ps(positive, a));
    b = _mm_or_ps(_mm_and_ps(positive, _mm_div_ps(b, length)), _mm_andnot_ps(positive, b));
    c = _mm_or_ps(_mm_and_ps(positive, _mm_div_ps(c, length)), _mm_andnot_ps(positive, c));
    alignas(16) float na[4], nb[4], nc[4];
    _mm_store_ps(na, a);
    _mm_store_ps(nb, b);
    _mm_store_ps(nc, c);
    for (int k = 0; k < 4; ++k) {
      const uint8_t* record = r + 32 * k;
      ModelVertex v;
      std::memcpy(v.position.data(), record, 12);
      v.normal = {na[k], nb[k], nc[k]};
      // Interleaving with zeros widens the four 16-bit channels to 32 bits without sign extension,
      // so 65535 stays positive and becomes 1.0.
      __m128i colour = _mm_unpacklo_epi16(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(record + 16)), _mm_setzero_si128());
      _mm_storeu_ps(v.color.data(), _mm_div_ps(_mm_cvtepi32_ps(colour), colourScale));
      // The record has no emissive, roughness, metalness or layer, so they are set to constants.
      // The plain loop below sets the same ones, and the two must stay in step.
      v.emissive = {1.0f, 1.0f, 1.0f};
      v.roughness = 1.0f;
      v.metalness = 1.0f;
      std::memcpy(v.uv.data(), record + 24, 8);
      v.layer = -1.0f;
      uint32_t x = load<uint32_t>(record), y = load<uint32_t>(record + 4),
               z = load<uint32_t>(record + 8), u = load<uint32_t>(record + 24),
               w = load<uint32_t>(record + 28);
      nonFinite |=
          !finiteBits(x) | !finiteBits(y) | !finiteBits(z) | !finiteBits(u) | !finiteBits(w);
      out.push_back(v);
    }
  }
#endif
  // Takes the last zero to three records after the SSE2 loop, or all of them in a build without
  // it.
  for (; i < count; ++i) {
    const uint8_t* record = bytes + i * 32;
    ModelVertex v;
    std::memcpy(v.position.data(), record, 12);
    v.normal = decodeOctahedral(load<int16_t>(record + 12), load<int16_t>(record + 14));
    for (int k = 0; k < 4; ++k)
      v.color[k] = static_cast<float>(load<uint16_t>(record + 16 + 2 * k)) / 65535.0f;
    v.emissive = {1.0f, 1.0f, 1.0f};
    v.roughness = 1.0f;
    v.metalness = 1.0f;
    std::memcpy(v.uv.data(), record + 24, 8);
    v.layer = -1.0f;
    // These are the offsets of the three position and two uv floats; the normal and colour are
    // stored as integers and cannot be non-finite.
    for (int offset : {0, 4, 8, 24, 28}) nonFinite |= !finiteBits(load<uint32_t>(record + offset));
    out.push_back(v);
  }
  return nonFinite == 0;
}

// A record is 16 bytes: four 16-bit joint indices, then four 16-bit weights scaled to 0..1. The
// indices are copied unchecked against any joint count, and the weights are not rescaled to sum to
// 1.
void decodeSkins(const uint8_t* bytes, size_t count, std::vector<ModelSkinVertex>& out) {
  out.clear();
  out.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* record = bytes + i * 16;
    for (int k = 0; k < 4; ++k) {
      out[i].joints[k] = load<uint16_t>(record + 2 * k);
      out[i].weights[k] = static_cast<float>(load<uint16_t>(record + 8 + 2 * k)) / 65535.0f;
    }
  }
}

void decodeSurfaces(const uint8_t* bytes, size_t count, std::vector<ModelSurfaceVertex>& out) {
  // Clearing first makes resize build every element anew; without it, reused elements would keep
  // old values in the fields not written below.
  out.clear();
  out.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* record = bytes + i * 8;
    for (int k = 0; k < 4; ++k)
      out[i].tangent[k] =
          std::max(static_cast<float>(load<int16_t>(record + 2 * k)) / 32767.0f, -1.0f);
    // The remaining fields keep their defaults: no layers, normal scale 1.
  }
}

void widenIndices(const uint8_t* bytes, size_t count, std::vector<uint32_t>& out) {
  // No clear is needed, since every element is overwritten.
  out.resize(count);
  uint32_t* to = out.data();
  for (size_t i = 0; i < count; ++i) to[i] = load<uint16_t>(bytes + 2 * i);
}

// True for an empty span. The bits are tested as in appendVertices, with no early exit.
bool finite(std::span<const float> values) {
  uint32_t bad = 0;
  for (float value : values) bad |= !finiteBits(std::bit_cast<uint32_t>(value));
  return bad == 0;
}

bool finite(const Matrix4& matrix) { return finite(std::span<const float>(matrix)); }

}  // namespace tarn
