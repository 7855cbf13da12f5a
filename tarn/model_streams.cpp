#include "tarn/model_streams.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define TARN_STREAMS_SSE2 1
#endif

namespace tarn {

static_assert(std::endian::native == std::endian::little, "the model streams are little-endian");

// [SECTION] filter
// [SECTION] decoders

// ---------------------------------------------------------------------------------------------
// [SECTION] filter

namespace {

inline uint16_t zigzagDecode(uint16_t z) {
  return static_cast<uint16_t>((z >> 1) ^ static_cast<uint16_t>(0u - (z & 1u)));
}

inline uint16_t zigzagEncode(uint16_t delta) {
  int16_t d = static_cast<int16_t>(delta);
  return static_cast<uint16_t>(static_cast<uint16_t>(d * 2) ^ static_cast<uint16_t>(d >> 15));
}

// Lanes `first` onward of records [from, count), each lane continuing from `running[lane]`.
void unfilterTail(const uint8_t* planes, size_t count, size_t recordBytes, size_t from,
                  uint16_t* running, uint8_t* out) {
  const size_t lanes = recordBytes / 2;
  for (size_t lane = 0; lane < lanes; ++lane) {
    const uint8_t* low = planes + 2 * lane * count;
    const uint8_t* high = low + count;
    uint16_t value = running[lane];
    for (size_t i = from; i < count; ++i) {
      value =
          static_cast<uint16_t>(value + zigzagDecode(static_cast<uint16_t>(low[i] | high[i] << 8)));
      out[i * recordBytes + 2 * lane] = static_cast<uint8_t>(value);
      out[i * recordBytes + 2 * lane + 1] = static_cast<uint8_t>(value >> 8);
    }
    running[lane] = value;
  }
}

#if TARN_STREAMS_SSE2

// All eight 16-bit elements set to the last one of `v`.
inline __m128i broadcastLast(__m128i v) {
  __m128i high = _mm_shufflehi_epi16(v, 0xFF);
  return _mm_unpackhi_epi64(high, high);
}

// Inclusive running sum of eight 16-bit elements, starting from `carry` (all elements equal).
inline __m128i runningSum(__m128i d, __m128i carry) {
  d = _mm_add_epi16(d, _mm_slli_si128(d, 2));
  d = _mm_add_epi16(d, _mm_slli_si128(d, 4));
  d = _mm_add_epi16(d, _mm_slli_si128(d, 8));
  return _mm_add_epi16(d, carry);
}

inline __m128i zigzagDecode(__m128i z) {
  const __m128i one = _mm_set1_epi16(1);
  return _mm_xor_si128(_mm_srli_epi16(z, 1),
                       _mm_sub_epi16(_mm_setzero_si128(), _mm_and_si128(z, one)));
}

// Rows of eight 16-bit lanes (v[l] holds lane l of eight records) into the eight records.
inline void transpose8(const __m128i* v, __m128i* r) {
  __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
  __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
  __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
  __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

inline void store(uint8_t* at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); }

// Records of `Lanes` 16-bit lanes, 16 at a time; returns how many records it did.
template <int Lanes>
size_t unfilterBlocks(const uint8_t* planes, size_t count, uint8_t* out, uint16_t* running) {
  constexpr size_t recordBytes = 2 * Lanes;
  __m128i carry[Lanes];
  for (int l = 0; l < Lanes; ++l) carry[l] = _mm_setzero_si128();
  const size_t blocks = count / 16;
  for (size_t block = 0; block < blocks; ++block) {
    const size_t i = block * 16;
    __m128i first[Lanes], second[Lanes];  // lane l of records i..i+7 and i+8..i+15
    for (int l = 0; l < Lanes; ++l) {
      const uint8_t* low = planes + 2 * l * count + i;
      __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low));
      __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low + count));
      first[l] = runningSum(zigzagDecode(_mm_unpacklo_epi8(lo, hi)), carry[l]);
      second[l] = runningSum(zigzagDecode(_mm_unpackhi_epi8(lo, hi)), broadcastLast(first[l]));
      carry[l] = broadcastLast(second[l]);
    }
    uint8_t* at = out + i * recordBytes;
    for (const __m128i* v : {first, second}) {
      if constexpr (Lanes == 1) {
        store(at, v[0]);
      } else if constexpr (Lanes == 2) {
        store(at, _mm_unpacklo_epi16(v[0], v[1]));
        store(at + 16, _mm_unpackhi_epi16(v[0], v[1]));
      } else if constexpr (Lanes == 4) {
        __m128i t0 = _mm_unpacklo_epi16(v[0], v[1]), t1 = _mm_unpackhi_epi16(v[0], v[1]);
        __m128i t2 = _mm_unpacklo_epi16(v[2], v[3]), t3 = _mm_unpackhi_epi16(v[2], v[3]);
        store(at, _mm_unpacklo_epi32(t0, t2));
        store(at + 16, _mm_unpackhi_epi32(t0, t2));
        store(at + 32, _mm_unpacklo_epi32(t1, t3));
        store(at + 48, _mm_unpackhi_epi32(t1, t3));
      } else if constexpr (Lanes == 8) {
        __m128i r[8];
        transpose8(v, r);
        for (int k = 0; k < 8; ++k) store(at + 16 * k, r[k]);
      } else {
        static_assert(Lanes == 16);
        __m128i r0[8], r1[8];
        transpose8(v, r0);
        transpose8(v + 8, r1);
        for (int k = 0; k < 8; ++k) {
          store(at + 32 * k, r0[k]);
          store(at + 32 * k + 16, r1[k]);
        }
      }
      at += 8 * recordBytes;
    }
  }
  for (int l = 0; l < Lanes; ++l) running[l] = static_cast<uint16_t>(_mm_cvtsi128_si32(carry[l]));
  return blocks * 16;
}

#endif

}  // namespace

void unfilterStreamScalar(const uint8_t* planes, size_t count, size_t recordBytes, uint8_t* out) {
  uint16_t running[16] = {};
  if (recordBytes <= 32) return unfilterTail(planes, count, recordBytes, 0, running, out);
  std::vector<uint16_t> many(recordBytes / 2, 0);
  unfilterTail(planes, count, recordBytes, 0, many.data(), out);
}

void unfilterStream(const uint8_t* planes, size_t count, size_t recordBytes, uint8_t* out) {
#if TARN_STREAMS_SSE2
  uint16_t running[16] = {};
  size_t done = 0;
  switch (recordBytes) {
    case 2:
      done = unfilterBlocks<1>(planes, count, out, running);
      break;
    case 4:
      done = unfilterBlocks<2>(planes, count, out, running);
      break;
    case 8:
      done = unfilterBlocks<4>(planes, count, out, running);
      break;
    case 16:
      done = unfilterBlocks<8>(planes, count, out, running);
      break;
    case 32:
      done = unfilterBlocks<16>(planes, count, out, running);
      break;
    default:
      return unfilterStreamScalar(planes, count, recordBytes, out);
  }
  unfilterTail(planes, count, recordBytes, done, running, out);
#else
  unfilterStreamScalar(planes, count, recordBytes, out);
#endif
}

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
  std::memcpy(&value, at, sizeof(T));
  return value;
}

inline bool finiteBits(uint32_t bits) { return (bits & 0x7F800000u) != 0x7F800000u; }

}  // namespace

std::array<float, 3> decodeOctahedral(int16_t ox, int16_t oy) {
  float a = std::max(static_cast<float>(ox) / 32767.0f, -1.0f);
  float b = std::max(static_cast<float>(oy) / 32767.0f, -1.0f);
  float c = 1.0f - std::fabs(a) - std::fabs(b);
  if (c < 0.0f) {
    // a and b are never -0 here (a quotient of an integer), so copysign gives + for 0.
    float folded = std::copysign(1.0f - std::fabs(b), a);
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

bool decodeVertices(const uint8_t* bytes, size_t count, std::vector<ModelVertex>& out) {
  out.clear();
  out.resize(count);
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
    __m128i pairs = _mm_setr_epi32(load<int32_t>(r + 12), load<int32_t>(r + 44),
                                   load<int32_t>(r + 76), load<int32_t>(r + 108));
    __m128 a = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16));
    __m128 b = _mm_cvtepi32_ps(_mm_srai_epi32(pairs, 16));
    a = _mm_max_ps(_mm_div_ps(a, scale), minusOne);
    b = _mm_max_ps(_mm_div_ps(b, scale), minusOne);
    __m128 absA = _mm_andnot_ps(sign, a), absB = _mm_andnot_ps(sign, b);
    __m128 c = _mm_sub_ps(_mm_sub_ps(one, absA), absB);
    __m128 fold = _mm_cmplt_ps(c, _mm_setzero_ps());
    __m128 foldedA = _mm_or_ps(_mm_sub_ps(one, absB), _mm_and_ps(sign, a));
    __m128 foldedB = _mm_or_ps(_mm_sub_ps(one, absA), _mm_and_ps(sign, b));
    a = _mm_or_ps(_mm_and_ps(fold, foldedA), _mm_andnot_ps(fold, a));
    b = _mm_or_ps(_mm_and_ps(fold, foldedB), _mm_andnot_ps(fold, b));
    __m128 s = _mm_add_ps(_mm_add_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b)), _mm_mul_ps(c, c));
    __m128 length = _mm_sqrt_ps(s);
    __m128 positive = _mm_cmpgt_ps(s, _mm_setzero_ps());
    a = _mm_or_ps(_mm_and_ps(positive, _mm_div_ps(a, length)), _mm_andnot_ps(positive, a));
    b = _mm_or_ps(_mm_and_ps(positive, _mm_div_ps(b, length)), _mm_andnot_ps(positive, b));
    c = _mm_or_ps(_mm_and_ps(positive, _mm_div_ps(c, length)), _mm_andnot_ps(positive, c));
    alignas(16) float na[4], nb[4], nc[4];
    _mm_store_ps(na, a);
    _mm_store_ps(nb, b);
    _mm_store_ps(nc, c);
    for (int k = 0; k < 4; ++k) {
      const uint8_t* record = r + 32 * k;
      ModelVertex& v = out[i + k];
      std::memcpy(v.position.data(), record, 12);
      v.normal = {na[k], nb[k], nc[k]};
      __m128i colour = _mm_unpacklo_epi16(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(record + 16)), _mm_setzero_si128());
      _mm_storeu_ps(v.color.data(), _mm_div_ps(_mm_cvtepi32_ps(colour), colourScale));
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
    }
  }
#endif
  for (; i < count; ++i) {
    const uint8_t* record = bytes + i * 32;
    ModelVertex& v = out[i];
    std::memcpy(v.position.data(), record, 12);
    v.normal = decodeOctahedral(load<int16_t>(record + 12), load<int16_t>(record + 14));
    for (int k = 0; k < 4; ++k)
      v.color[k] = static_cast<float>(load<uint16_t>(record + 16 + 2 * k)) / 65535.0f;
    v.emissive = {1.0f, 1.0f, 1.0f};
    v.roughness = 1.0f;
    v.metalness = 1.0f;
    std::memcpy(v.uv.data(), record + 24, 8);
    v.layer = -1.0f;
    for (int offset : {0, 4, 8, 24, 28}) nonFinite |= !finiteBits(load<uint32_t>(record + offset));
  }
  return nonFinite == 0;
}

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
  out.resize(count);
  uint32_t* to = out.data();
  for (size_t i = 0; i < count; ++i) to[i] = load<uint16_t>(bytes + 2 * i);
}

bool finite(std::span<const float> values) {
  uint32_t bad = 0;
  for (float value : values) bad |= !finiteBits(std::bit_cast<uint32_t>(value));
  return bad == 0;
}

bool finite(const Matrix4& matrix) { return finite(std::span<const float>(matrix)); }

}  // namespace tarn
