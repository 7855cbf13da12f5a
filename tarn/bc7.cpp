#include "tarn/bc7.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace tarn {

namespace {

// ---- Tables -------------------------------------------------------------------------------------

// The 64 two-subset partitions: bit i set when texel i (row-major) is in subset 1.
constexpr std::array<uint16_t, 64> partitions = {
    0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80,
    0xE800, 0xFFE8, 0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310,
    0x3100, 0x8CCE, 0x088C, 0x3110, 0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA,
    0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696, 0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC,
    0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720, 0xC936, 0x936C, 0x39C6,
    0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22};

// The anchor texel of subset 1 of each partition (subset 0's is texel 0).
constexpr std::array<uint8_t, 64> anchors = {
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2,  8, 2, 2, 8,
    8,  15, 2,  8,  2,  2,  8,  8,  2,  2,  15, 15, 6,  8,  2,  8,  15, 15, 2, 8, 2, 2,
    2,  15, 15, 6,  6,  2,  6,  8,  15, 15, 2,  2,  15, 15, 15, 15, 15, 2,  2, 15};

constexpr std::array<uint32_t, 16> weights4 = {0,  4,  9,  13, 17, 21, 26, 30,
                                               34, 38, 43, 47, 51, 55, 60, 64};
constexpr std::array<uint32_t, 8> weights3 = {0, 9, 18, 27, 37, 46, 55, 64};

constexpr std::array<float, 64> secondCounts = [] {
  std::array<float, 64> out{};
  for (size_t p = 0; p < 64; ++p) out[p] = float(std::popcount(partitions[p]));
  return out;
}();

// ---- Encoder ------------------------------------------------------------------------------------
//
// Four blocks at a time, one in each lane of a 4-float vector (SSE2 here, NEON on Arm, through the
// compiler's generic vectors): every step below is the plain per-block rule, run in the four lanes
// at once, with per-lane selects where the rule branches. Fits take a per-lane texel mask, so the
// two subsets of four different partitions fit together. Blocks whose mode 6 fit is not good
// enough wait in a queue of four for the partition search.
//
// The arithmetic is ordered so that every lane computes exactly what the one-block rule computes:
// sums run over texels in order, masked-out texels add an exact zero, and sums of byte values and
// their products stay below 2^24, so they are exact in float whatever the order.

typedef float F4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));

constexpr uint32_t kLanes = 4;

inline F4 splat(float v) { return F4{v, v, v, v}; }
inline F4 vmin(F4 a, F4 b) { return b < a ? b : a; }  // std::min: a on ties
inline F4 vmax(F4 a, F4 b) { return a < b ? b : a; }  // std::max: a on ties
inline F4 pick(I4 m, F4 a, F4 b) { return m ? a : b; }
inline F4 vabs(F4 v) { return v < 0.0f ? -v : v; }
// floor of a value known to be >= 0 (truncation).
inline F4 floorPositive(F4 v) {
  return __builtin_convertvector(__builtin_convertvector(v, I4), F4);
}
inline I4 toInt(F4 v) { return __builtin_convertvector(v, I4); }
inline bool any(I4 m) { return (m[0] | m[1] | m[2] | m[3]) != 0; }

// One of the two modes the encoder writes.
struct Format {
  uint32_t channels;      // 4: RGBA with 16 indices; 3: RGB with 8
  uint32_t endpointBits;  // 7 or 6, before the p-bit
  bool sharedParity;      // the two endpoints share one p-bit
  uint32_t count() const { return channels == 4 ? 16 : 8; }
  // The weight of index i: round(64 i / (count - 1)), exact in float for these two counts.
  F4 weight(F4 i) const { return floorPositive(i * (64.0f / float(count() - 1)) + 0.5f); }
  // The index of the weight nearest to a whole t in [0, 64], the lower on a tie.
  F4 nearest(F4 t) const {
    return channels == 4 ? floorPositive((t * 15.0f + 26.0f) * (1.0f / 64.0f))
                         : floorPositive((t * 7.0f + 31.0f) * (1.0f / 64.0f));
  }
};
constexpr Format single = {4, 7, false};  // mode 6
constexpr Format split = {3, 6, true};    // mode 1

// Four blocks' texels, 0 to 255: x[channel][texel], one block a lane.
struct Lanes {
  std::array<std::array<F4, 16>, 4> x;
};

// Which texels a fit uses, per lane: 1 or 0, and how many; only the first `texels` are looked at.
struct Mask {
  std::array<F4, 16> weight;
  std::array<I4, 16> in;
  F4 count;
  uint32_t texels = 16;
};

// Each lane's texels of one subset, moved to the front in texel order, so that a subset's fit
// looks at as many texels as the largest subset of the four has: `order[k][j]` is the texel that
// position j of lane k holds. Positions past a lane's count repeat a texel and are masked out;
// sums in this order equal sums over the whole block with the others masked out.
struct Subsets {
  Lanes lanes;
  Mask mask;
  std::array<std::array<uint8_t, 16>, kLanes> order;
  std::array<uint32_t, kLanes> counts;
};

void gatherSubset(const Lanes& block, const std::array<uint16_t, kLanes>& bits, Subsets& out) {
  out.mask.texels = 0;
  for (uint32_t k = 0; k < kLanes; ++k) {
    uint32_t j = 0;
    for (uint32_t t = 0; t < 16; ++t) {
      if ((bits[k] >> t & 1) != 0) out.order[k][j++] = uint8_t(t);
    }
    out.counts[k] = j;
    out.mask.texels = std::max(out.mask.texels, j);
  }
  out.mask.count = splat(0.0f);
  for (uint32_t j = 0; j < out.mask.texels; ++j) {
    // Whole vectors made in registers: element stores followed by a vector load would stall.
    std::array<uint32_t, kLanes> t;
    for (uint32_t k = 0; k < kLanes; ++k) t[k] = out.order[k][j < out.counts[k] ? j : 0];
    for (uint32_t c = 0; c < 4; ++c) {
      out.lanes.x[c][j] =
          F4{block.x[c][t[0]][0], block.x[c][t[1]][1], block.x[c][t[2]][2], block.x[c][t[3]][3]};
    }
    const I4 in = {j < out.counts[0] ? -1 : 0, j < out.counts[1] ? -1 : 0,
                   j < out.counts[2] ? -1 : 0, j < out.counts[3] ? -1 : 0};
    out.mask.in[j] = in;
    out.mask.weight[j] = pick(in, splat(1.0f), splat(0.0f));
    out.mask.count += out.mask.weight[j];
  }
}

Mask maskOf(const std::array<uint16_t, kLanes>& bits) {
  Mask mask;
  mask.count = splat(0.0f);
  for (uint32_t t = 0; t < 16; ++t) {
    for (uint32_t k = 0; k < kLanes; ++k) {
      const bool in = (bits[k] >> t & 1) != 0;
      mask.weight[t][k] = in ? 1.0f : 0.0f;
      mask.in[t][k] = in ? -1 : 0;
    }
    mask.count += mask.weight[t];
  }
  return mask;
}

// Quantized endpoints and what they decode to. Channels beyond the format's are 0 and 255.
struct Ends {
  std::array<I4, 4> low, high;
  std::array<I4, 2> parity;               // of endpoint 0 and 1
  std::array<F4, 4> lowColor, highColor;  // 8-bit values, exact in float
};

struct Fit {
  Ends ends;
  std::array<F4, 16> indices;  // 0 outside the mask
  F4 error;                    // squared error over the masked texels and the format's channels
};

// The 8-bit value that endpoint bits q with p-bit p decode to (`endpointBits` 7: 2q + p; 6: the
// 7 bits 2q + p with their top bit repeated below).
inline F4 decodeEndpoint(const Format& f, F4 q, float p) {
  if (f.endpointBits == 7) return q * 2.0f + p;
  return q * 4.0f + 2.0f * p + pick(q >= 32.0f, splat(1.0f), splat(0.0f));
}

// Each endpoint channel tries the three codes around the nearest, per p-bit, and keeps the one
// that decodes closest, the lower on a tie; the p-bits follow from the summed errors. The decoded
// values rise with the code, so comparing with the midpoints between neighbours picks the same
// code as comparing squared distances (decoded values and 2x are exact in float).
Ends quantize(const std::array<F4, 4>& e0, const std::array<F4, 4>& e1, const Format& f) {
  const float most = float((1 << f.endpointBits) - 1);
  const float s = float((1 << (f.endpointBits + 1)) - 1) / 255.0f;
  std::array<std::array<std::array<F4, 4>, 2>, 2> q{}, d{};  // [endpoint][parity][channel]
  std::array<std::array<F4, 2>, 2> error{};
  for (int e = 0; e < 2; ++e) {
    const std::array<F4, 4>& ends = e == 0 ? e0 : e1;
    for (int p = 0; p < 2; ++p) {
      const float parity = float(p);
      F4 sum = splat(0.0f);
      for (uint32_t c = 0; c < f.channels; ++c) {
        const F4 x = vmin(vmax(ends[c], splat(0.0f)), splat(255.0f));
        const F4 base = vmin(floorPositive((x * s - parity) / 2.0f + 0.5f), splat(most));
        const F4 below = base - 1.0f, above = base + 1.0f;
        const F4 dBase = decodeEndpoint(f, base, parity);
        const F4 dBelow = decodeEndpoint(f, below, parity);
        const F4 dAbove = decodeEndpoint(f, above, parity);
        const F4 twice = x * 2.0f;
        const I4 down = (base >= 1.0f) & (twice <= dBelow + dBase);
        const I4 up = ~down & (above <= most) & (twice > dBase + dAbove);
        q[e][p][c] = pick(down, below, pick(up, above, base));
        d[e][p][c] = pick(down, dBelow, pick(up, dAbove, dBase));
        const F4 diff = d[e][p][c] - x;
        sum += diff * diff;
      }
      error[e][p] = sum;
    }
  }
  std::array<I4, 2> one;
  if (f.sharedParity) {
    one[0] = one[1] = error[0][1] + error[1][1] < error[0][0] + error[1][0];
  } else {
    for (int e = 0; e < 2; ++e) one[e] = error[e][1] < error[e][0];
  }
  Ends out;
  out.parity = {one[0] & 1, one[1] & 1};
  for (uint32_t c = 0; c < 4; ++c) {
    if (c < f.channels) {
      out.low[c] = toInt(pick(one[0], q[0][1][c], q[0][0][c]));
      out.high[c] = toInt(pick(one[1], q[1][1][c], q[1][0][c]));
      out.lowColor[c] = pick(one[0], d[0][1][c], d[0][0][c]);
      out.highColor[c] = pick(one[1], d[1][1][c], d[1][0][c]);
    } else {
      out.low[c] = out.high[c] = I4{0, 0, 0, 0};
      out.lowColor[c] = out.highColor[c] = splat(255.0f);
    }
  }
  return out;
}

Fit assign(const Ends& ends, const Format& f, const Lanes& block, const Mask& mask) {
  Fit fit;
  fit.ends = ends;
  fit.error = splat(0.0f);
  fit.indices.fill(splat(0.0f));
  const float last = float(f.count() - 1);
  std::array<F4, 4> dir;
  F4 length = splat(0.0f);
  for (uint32_t c = 0; c < f.channels; ++c) {
    dir[c] = ends.highColor[c] - ends.lowColor[c];
    length += dir[c] * dir[c];
  }
  const F4 k = pick(length == 0.0f, splat(0.0f), 64.0f / length);
  // The palette entry of weight w in channel c, as the decoder computes it:
  // (low (64 - w) + high w + 32) >> 6 = floor(low + 0.5 + (high - low) w / 64), exact in float.
  std::array<F4, 4> half;
  for (uint32_t c = 0; c < f.channels; ++c) half[c] = ends.lowColor[c] + 0.5f;
  auto entry = [&](uint32_t c, F4 w64) { return floorPositive(half[c] + dir[c] * w64); };
  F4 start = splat(0.0f);
  for (uint32_t c = 0; c < f.channels; ++c) start += ends.lowColor[c] * dir[c];
  for (uint32_t t = 0; t < mask.texels; ++t) {
    // (texel - low) . dir in whole numbers below 2^24, so exact in this form too.
    F4 dot = splat(0.0f);
    for (uint32_t c = 0; c < f.channels; ++c) dot += block.x[c][t] * dir[c];
    dot -= start;
    const F4 u = vmin(vmax(dot * k, splat(0.0f)), splat(64.0f));
    const F4 a = f.nearest(floorPositive(u + 0.5f));
    F4 b = pick(u > f.weight(a), a + 1.0f, a - 1.0f);
    b = vmin(vmax(b, splat(0.0f)), splat(last));
    const F4 wa = f.weight(a) * (1.0f / 64.0f), wb = f.weight(b) * (1.0f / 64.0f);
    F4 da = splat(0.0f), db = splat(0.0f);
    for (uint32_t c = 0; c < f.channels; ++c) {
      const F4 x = block.x[c][t];
      const F4 pa = x - entry(c, wa), pb = x - entry(c, wb);
      da += pa * pa;
      db += pb * pb;
    }
    const I4 second = db < da;
    fit.indices[t] = pick(mask.in[t], pick(second, b, a), splat(0.0f));
    fit.error += pick(mask.in[t], pick(second, db, da), splat(0.0f));
  }
  return fit;
}

// Keeps `b` in the lanes of `m`, `a` elsewhere.
void blend(Fit& a, const Fit& b, I4 m) {
  for (uint32_t c = 0; c < 4; ++c) {
    a.ends.low[c] = m ? b.ends.low[c] : a.ends.low[c];
    a.ends.high[c] = m ? b.ends.high[c] : a.ends.high[c];
    a.ends.lowColor[c] = pick(m, b.ends.lowColor[c], a.ends.lowColor[c]);
    a.ends.highColor[c] = pick(m, b.ends.highColor[c], a.ends.highColor[c]);
  }
  for (uint32_t e = 0; e < 2; ++e) a.ends.parity[e] = m ? b.ends.parity[e] : a.ends.parity[e];
  for (uint32_t t = 0; t < 16; ++t) a.indices[t] = pick(m, b.indices[t], a.indices[t]);
  a.error = pick(m, b.error, a.error);
}

Fit fit(const Lanes& block, const Mask& mask, const Format& f) {
  const uint32_t channels = f.channels;
  std::array<F4, 4> mean{};
  for (uint32_t c = 0; c < channels; ++c) {
    F4 sum = splat(0.0f);
    for (uint32_t t = 0; t < mask.texels; ++t) sum += mask.weight[t] * block.x[c][t];
    mean[c] = sum / mask.count;
  }
  std::array<std::array<F4, 16>, 4> centred;
  for (uint32_t c = 0; c < channels; ++c) {
    for (uint32_t t = 0; t < mask.texels; ++t) centred[c][t] = block.x[c][t] - mean[c];
  }
  std::array<std::array<F4, 4>, 4> cov{};
  for (uint32_t i = 0; i < channels; ++i) {
    for (uint32_t j = i; j < channels; ++j) {
      F4 sum = splat(0.0f);
      for (uint32_t t = 0; t < mask.texels; ++t) {
        sum += (centred[i][t] * centred[j][t]) * mask.weight[t];
      }
      cov[i][j] = cov[j][i] = sum;
    }
  }
  // Power iteration from the row of the largest variance.
  std::array<F4, 4> axis = cov[0];
  F4 largest = cov[0][0];
  for (uint32_t c = 1; c < channels; ++c) {
    const I4 larger = cov[c][c] > largest;
    largest = pick(larger, cov[c][c], largest);
    for (uint32_t j = 0; j < channels; ++j) axis[j] = pick(larger, cov[c][j], axis[j]);
  }
  I4 going = I4{-1, -1, -1, -1};
  for (int step = 0; step < 4 && any(going); ++step) {
    std::array<F4, 4> next{};
    F4 top = splat(0.0f);
    for (uint32_t i = 0; i < channels; ++i) {
      F4 sum = splat(0.0f);
      for (uint32_t j = 0; j < channels; ++j) sum += cov[i][j] * axis[j];
      next[i] = sum;
      top = vmax(top, vabs(sum));
    }
    going &= !(top < 1e-6f);
    for (uint32_t i = 0; i < channels; ++i) axis[i] = pick(going, next[i] / top, axis[i]);
  }
  F4 length = splat(0.0f);
  for (uint32_t c = 0; c < channels; ++c) length += axis[c] * axis[c];
  const I4 along = length > 1e-12f;
  F4 lo = splat(std::numeric_limits<float>::infinity()), hi = -lo;
  for (uint32_t t = 0; t < mask.texels; ++t) {
    F4 proj = splat(0.0f);
    for (uint32_t c = 0; c < channels; ++c) proj += centred[c][t] * axis[c];
    lo = pick(mask.in[t], vmin(lo, proj), lo);
    hi = pick(mask.in[t], vmax(hi, proj), hi);
  }
  std::array<F4, 4> e0 = mean, e1 = mean;
  for (uint32_t c = 0; c < channels; ++c) {
    e0[c] = pick(along, mean[c] + axis[c] * lo / length, mean[c]);
    e1[c] = pick(along, mean[c] + axis[c] * hi / length, mean[c]);
  }
  Fit first = assign(quantize(e0, e1, f), f, block, mask);

  // Least squares on the indices of the first fit, where it is poor.
  I4 refine = first.error > 2.0f * mask.count;
  if (!any(refine)) return first;
  F4 A = splat(0.0f), B = splat(0.0f), D = splat(0.0f);
  std::array<F4, 4> sx{}, swx{};
  for (uint32_t t = 0; t < mask.texels; ++t) {
    const F4 w = f.weight(first.indices[t]) / 64.0f;
    const F4 m = mask.weight[t];
    A += m * ((1.0f - w) * (1.0f - w));
    B += m * (w * w);
    D += m * (w * (1.0f - w));
    for (uint32_t c = 0; c < channels; ++c) {
      sx[c] += m * ((1.0f - w) * block.x[c][t]);
      swx[c] += m * (w * block.x[c][t]);
    }
  }
  const F4 det = A * B - D * D;
  refine &= !(vabs(det) < 1e-6f);
  if (!any(refine)) return first;
  for (uint32_t c = 0; c < channels; ++c) {
    e0[c] = (B * sx[c] - D * swx[c]) / det;
    e1[c] = (A * swx[c] - D * sx[c]) / det;
  }
  const Fit second = assign(quantize(e0, e1, f), f, block, mask);
  blend(first, second, refine & (second.error < first.error));
  return first;
}

// The partition of each lane's block whose two subsets lie closest to a line each, estimated
// from per-subset means and covariances without fitting.
std::array<uint32_t, kLanes> choosePartitions(const Lanes& block) {
  // Per texel: r, g, b, rr, gg, bb, rg, rb, gb. Sums over each 4-bit pattern of each texel row.
  constexpr uint32_t kFeatures = 9;
  std::array<std::array<F4, kFeatures>, 16> features;
  for (uint32_t t = 0; t < 16; ++t) {
    const F4 red = block.x[0][t], green = block.x[1][t], blue = block.x[2][t];
    features[t] = {red,         green,       blue,       red * red,   green * green,
                   blue * blue, red * green, red * blue, green * blue};
  }
  std::array<std::array<std::array<F4, kFeatures>, 16>, 4> rows;
  for (uint32_t r = 0; r < 4; ++r) {
    rows[r][0].fill(splat(0.0f));
    for (uint32_t pattern = 1; pattern < 16; ++pattern) {
      const std::array<F4, kFeatures>& f = features[4 * r + uint32_t(std::countr_zero(pattern))];
      const std::array<F4, kFeatures>& rest = rows[r][pattern & (pattern - 1)];
      for (uint32_t i = 0; i < kFeatures; ++i) rows[r][pattern][i] = rest[i] + f[i];
    }
  }
  std::array<F4, kFeatures> total;
  for (uint32_t i = 0; i < kFeatures; ++i) {
    total[i] = rows[0][15][i] + rows[1][15][i] + rows[2][15][i] + rows[3][15][i];
  }

  // n times the residual of a subset: its variance off the principal axis.
  // 1 / n for the texel counts a subset can have.
  static constexpr std::array<float, 17> reciprocals = [] {
    std::array<float, 17> out{};
    for (int n = 1; n <= 16; ++n) out[size_t(n)] = 1.0f / float(n);
    return out;
  }();
  auto residual = [](const std::array<F4, kFeatures>& s, float n) {
    const float rn = reciprocals[size_t(n)];
    const F4 m0 = s[0] * rn, m1 = s[1] * rn, m2 = s[2] * rn;
    const F4 c00 = s[3] * rn - m0 * m0, c11 = s[4] * rn - m1 * m1, c22 = s[5] * rn - m2 * m2;
    const F4 c01 = s[6] * rn - m0 * m1, c02 = s[7] * rn - m0 * m2, c12 = s[8] * rn - m1 * m2;
    // The row of the largest variance: red on a tie with a later one, green over blue.
    const I4 green = c11 > c00;
    F4 r0 = pick(green, c01, c00), r1 = pick(green, c11, c01), r2 = pick(green, c12, c02);
    const I4 blue = c22 > pick(green, c11, c00);
    r0 = pick(blue, c02, r0);
    r1 = pick(blue, c12, r1);
    r2 = pick(blue, c22, r2);
    const F4 x0 = c00 * r0 + c01 * r1 + c02 * r2;
    const F4 x1 = c01 * r0 + c11 * r1 + c12 * r2;
    const F4 x2 = c02 * r0 + c12 * r1 + c22 * r2;
    const F4 xx = x0 * x0 + x1 * x1 + x2 * x2;
    const F4 y0 = c00 * x0 + c01 * x1 + c02 * x2;
    const F4 y1 = c01 * x0 + c11 * x1 + c12 * x2;
    const F4 y2 = c02 * x0 + c12 * x1 + c22 * x2;
    const F4 trace = c00 + c11 + c22;
    const F4 rest = vmax(trace - (x0 * y0 + x1 * y1 + x2 * y2) / xx, splat(0.0f));
    return n * pick(xx >= 1e-12f, rest, trace);
  };

  F4 best = splat(std::numeric_limits<float>::infinity());
  I4 chosen = I4{0, 0, 0, 0};
  for (uint32_t p = 0; p < 64; ++p) {
    const uint16_t bits = partitions[p];
    std::array<F4, kFeatures> second, first;
    const auto& a = rows[0][bits & 15];
    const auto& b = rows[1][bits >> 4 & 15];
    const auto& c = rows[2][bits >> 8 & 15];
    const auto& d = rows[3][bits >> 12];
    for (uint32_t i = 0; i < kFeatures; ++i) {
      second[i] = a[i] + b[i] + c[i] + d[i];
      first[i] = total[i] - second[i];
    }
    const float n1 = secondCounts[p];
    const F4 estimate = residual(first, 16.0f - n1) + residual(second, n1);
    const I4 better = estimate < best;
    best = pick(better, estimate, best);
    chosen = better ? int32_t(p) : chosen;
  }
  return {uint32_t(chosen[0]), uint32_t(chosen[1]), uint32_t(chosen[2]), uint32_t(chosen[3])};
}

// One lane of a fit, for writing.
struct BlockFit {
  std::array<int32_t, 4> low, high;
  std::array<uint32_t, 2> parity;
  std::array<uint32_t, 16> indices;
};

BlockFit lane(const Fit& fit, uint32_t k) {
  BlockFit out;
  for (uint32_t c = 0; c < 4; ++c) {
    out.low[c] = fit.ends.low[c][k];
    out.high[c] = fit.ends.high[c][k];
  }
  out.parity = {uint32_t(fit.ends.parity[0][k]), uint32_t(fit.ends.parity[1][k])};
  for (uint32_t t = 0; t < 16; ++t) out.indices[t] = uint32_t(fit.indices[t][k]);
  return out;
}

// One lane of a subset's fit, its indices back at their texels (others 0).
BlockFit lane(const Fit& fit, const Subsets& subsets, uint32_t k) {
  BlockFit out = lane(fit, k);
  out.indices.fill(0);
  for (uint32_t j = 0; j < subsets.counts[k]; ++j) {
    out.indices[subsets.order[k][j]] = uint32_t(fit.indices[j][k]);
  }
  return out;
}

// After it the anchor texel's index has its top bit clear, as the format requires.
void anchor(BlockFit& fit, uint32_t texel, uint32_t count, uint16_t mask) {
  if (fit.indices[texel] < count / 2) return;
  std::swap(fit.low, fit.high);
  std::swap(fit.parity[0], fit.parity[1]);
  for (uint32_t t = 0; t < 16; ++t) {
    if ((mask >> t & 1) != 0) fit.indices[t] = count - 1 - fit.indices[t];
  }
}

// Writes bits low to high into a 16-byte block (fields of at most 8 bits).
struct BitWriter {
  uint64_t low = 0, high = 0;
  uint32_t at = 0;
  void put(uint32_t value, uint32_t count) {
    if (at < 64) {
      low |= uint64_t(value) << at;
      if (at + count > 64) high |= uint64_t(value) >> (64 - at);
    } else {
      high |= uint64_t(value) << (at - 64);
    }
    at += count;
  }
  void store(uint8_t* out) const {
    for (uint32_t i = 0; i < 8; ++i) {
      out[i] = uint8_t(low >> (8 * i));
      out[8 + i] = uint8_t(high >> (8 * i));
    }
  }
};

void writeMode6(BlockFit m6, uint8_t* out) {
  anchor(m6, 0, 16, 0xFFFF);
  BitWriter w;
  w.put(1u << 6, 7);
  for (uint32_t c = 0; c < 4; ++c) {
    w.put(uint32_t(m6.low[c]), 7);
    w.put(uint32_t(m6.high[c]), 7);
  }
  w.put(m6.parity[0], 1);
  w.put(m6.parity[1], 1);
  for (uint32_t t = 0; t < 16; ++t) w.put(m6.indices[t], t == 0 ? 3 : 4);
  w.store(out);
}

void writeMode1(const BlockFit& f0, const BlockFit& f1, uint32_t partition, uint8_t* out) {
  BitWriter w;
  w.put(2, 2);
  w.put(partition, 6);
  for (uint32_t c = 0; c < 3; ++c) {
    w.put(uint32_t(f0.low[c]), 6);
    w.put(uint32_t(f0.high[c]), 6);
    w.put(uint32_t(f1.low[c]), 6);
    w.put(uint32_t(f1.high[c]), 6);
  }
  w.put(f0.parity[0], 1);
  w.put(f1.parity[0], 1);
  const uint16_t second = partitions[partition];
  for (uint32_t t = 0; t < 16; ++t) {
    const uint32_t index = (second >> t & 1) != 0 ? f1.indices[t] : f0.indices[t];
    w.put(index, t == 0 || t == anchors[partition] ? 2 : 3);
  }
  w.store(out);
}

// A block's 16 texels as little-endian RGBA words, row by row.
using Texels = std::array<uint32_t, 16>;

// Four blocks into the lanes (the first again where fewer are given).
Lanes lanesOf(const std::array<const Texels*, kLanes>& blocks) {
  typedef uint32_t U4 __attribute__((vector_size(16)));
  Lanes lanes;
  for (uint32_t t = 0; t < 16; ++t) {
    const U4 v = {(*blocks[0])[t], (*blocks[1])[t], (*blocks[2])[t], (*blocks[3])[t]};
    for (uint32_t c = 0; c < 4; ++c) {
      lanes.x[c][t] = __builtin_convertvector((I4)(v >> (8 * c) & 0xFF), F4);
    }
  }
  return lanes;
}

// Encodes blocks four at a time; opaque blocks that mode 6 fits poorly wait for three more such
// blocks and are then tried with two subsets.
class Encoder {
 public:
  // Encodes one block into `out` (16 bytes).
  void add(const Texels& texels, uint8_t* out) {
    pending_[count_] = {texels, out, 0.0f};
    if (++count_ == kLanes) flushSingle();
  }
  void finish() {
    if (count_ > 0) flushSingle();
    if (splitCount_ > 0) flushSplit();
  }

 private:
  struct Pending {
    Texels texels;
    uint8_t* out;
    float error;  // of mode 6
  };

  static Lanes gather(const std::array<Pending, kLanes>& items, uint32_t count) {
    std::array<const Texels*, kLanes> blocks;
    for (uint32_t k = 0; k < kLanes; ++k) blocks[k] = &items[k < count ? k : 0].texels;
    return lanesOf(blocks);
  }

  void flushSingle() {
    static const Mask all = maskOf({0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});
    const Lanes lanes = gather(pending_, count_);
    const Fit m6 = fit(lanes, all, single);
    for (uint32_t k = 0; k < count_; ++k) {
      Pending& item = pending_[k];
      writeMode6(lane(m6, k), item.out);
      uint32_t alpha = 0xFF000000u;
      for (uint32_t texel : item.texels) alpha &= texel;
      if (alpha == 0xFF000000u && m6.error[k] > 128.0f) {
        splits_[splitCount_] = item;
        splits_[splitCount_].error = m6.error[k];
        if (++splitCount_ == kLanes) flushSplit();
      }
    }
    count_ = 0;
  }

  void flushSplit() {
    const Lanes lanes = gather(splits_, splitCount_);
    const std::array<uint32_t, kLanes> chosen = choosePartitions(lanes);
    std::array<uint16_t, kLanes> second, first;
    for (uint32_t k = 0; k < kLanes; ++k) {
      second[k] = partitions[chosen[k]];
      first[k] = uint16_t(~second[k]);
    }
    gatherSubset(lanes, first, subsets_[0]);
    gatherSubset(lanes, second, subsets_[1]);
    const Fit f0 = fit(subsets_[0].lanes, subsets_[0].mask, split);
    const Fit f1 = fit(subsets_[1].lanes, subsets_[1].mask, split);
    for (uint32_t k = 0; k < splitCount_; ++k) {
      if (!(f0.error[k] + f1.error[k] < splits_[k].error)) continue;
      BlockFit a = lane(f0, subsets_[0], k), b = lane(f1, subsets_[1], k);
      anchor(a, 0, 8, first[k]);
      anchor(b, anchors[chosen[k]], 8, second[k]);
      writeMode1(a, b, chosen[k], splits_[k].out);
    }
    splitCount_ = 0;
  }

  std::array<Pending, kLanes> pending_;
  uint32_t count_ = 0;
  std::array<Pending, kLanes> splits_;
  uint32_t splitCount_ = 0;
  std::array<Subsets, 2> subsets_;
};

// ---- Decoder ------------------------------------------------------------------------------------

struct BitReader {
  const uint8_t* in;
  uint32_t at = 0;
  uint32_t get(uint32_t bits) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < bits; ++i, ++at) value |= uint32_t(in[at >> 3] >> (at & 7) & 1) << i;
    return value;
  }
};

void decodeBlock(const uint8_t* in, std::array<std::array<uint8_t, 4>, 16>& texels) {
  const uint32_t mode = in[0] == 0 ? 8 : uint32_t(std::countr_zero(in[0]));
  BitReader r{in};
  r.get(mode + 1);
  if (mode == 6) {
    std::array<std::array<uint32_t, 4>, 2> e{};
    for (uint32_t c = 0; c < 4; ++c) {
      e[0][c] = r.get(7) << 1;
      e[1][c] = r.get(7) << 1;
    }
    const uint32_t p0 = r.get(1), p1 = r.get(1);
    for (uint32_t c = 0; c < 4; ++c) {
      e[0][c] |= p0;
      e[1][c] |= p1;
    }
    for (uint32_t t = 0; t < 16; ++t) {
      const uint32_t w = weights4[r.get(t == 0 ? 3 : 4)];
      for (uint32_t c = 0; c < 4; ++c) {
        texels[t][c] = uint8_t(((64 - w) * e[0][c] + w * e[1][c] + 32) >> 6);
      }
    }
  } else if (mode == 1) {
    const uint32_t partition = r.get(6);
    std::array<std::array<uint32_t, 3>, 4> e{};
    for (uint32_t c = 0; c < 3; ++c) {
      for (uint32_t k = 0; k < 4; ++k) e[k][c] = r.get(6);
    }
    const uint32_t p0 = r.get(1), p1 = r.get(1);
    for (uint32_t k = 0; k < 4; ++k) {
      for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t v = e[k][c] << 1 | (k < 2 ? p0 : p1);
        e[k][c] = v << 1 | v >> 6;
      }
    }
    const uint16_t second = partitions[partition];
    for (uint32_t t = 0; t < 16; ++t) {
      const uint32_t s = second >> t & 1;
      const uint32_t w = weights3[r.get(t == 0 || t == anchors[partition] ? 2 : 3)];
      for (uint32_t c = 0; c < 3; ++c) {
        texels[t][c] = uint8_t(((64 - w) * e[2 * s][c] + w * e[2 * s + 1][c] + 32) >> 6);
      }
      texels[t][3] = 255;
    }
  } else {
    texels = {};
  }
}

// a * b * c, false when it does not fit in 64 bits or in a byte vector.
bool product(uint64_t a, uint64_t b, uint64_t c, uint64_t& out) {
  uint64_t ab = 0;
  if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &out)) return false;
  return out <= std::vector<uint8_t>().max_size();
}

}  // namespace

std::vector<uint8_t> encodeBc7(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
  const uint64_t columns = (uint64_t(width) + 3) / 4, rows = (uint64_t(height) + 3) / 4;
  uint64_t outBytes = 0, inBytes = 0;
  if (!product(columns, rows, 16, outBytes)) return {};
  std::vector<uint8_t> out(outBytes, 0);
  if (width == 0 || height == 0 || !product(width, height, 4, inBytes) || rgba.size() < inBytes) {
    return out;
  }
  Encoder encoder;
  Texels texels;
  for (uint64_t by = 0; by < rows; ++by) {
    for (uint64_t bx = 0; bx < columns; ++bx) {
      if (bx * 4 + 4 <= width && by * 4 + 4 <= height) {
        for (uint32_t r = 0; r < 4; ++r) {
          std::memcpy(&texels[4 * r], rgba.data() + ((by * 4 + r) * width + bx * 4) * 4, 16);
        }
      } else {
        // Beyond the right and bottom edges, the last column and row repeat.
        for (uint32_t t = 0; t < 16; ++t) {
          const uint64_t x = std::min<uint64_t>(bx * 4 + (t & 3), width - 1);
          const uint64_t y = std::min<uint64_t>(by * 4 + (t >> 2), height - 1);
          std::memcpy(&texels[t], rgba.data() + (y * width + x) * 4, 4);
        }
      }
      if constexpr (std::endian::native == std::endian::big) {
        for (uint32_t& texel : texels) texel = __builtin_bswap32(texel);
      }
      encoder.add(texels, out.data() + (by * columns + bx) * 16);
    }
  }
  encoder.finish();
  return out;
}

std::vector<uint8_t> decodeBc7(std::span<const uint8_t> blocks, uint32_t width, uint32_t height) {
  const uint64_t columns = (uint64_t(width) + 3) / 4, rows = (uint64_t(height) + 3) / 4;
  uint64_t outBytes = 0, inBytes = 0;
  if (!product(width, height, 4, outBytes)) return {};
  std::vector<uint8_t> out(outBytes, 0);
  if (width == 0 || !product(columns, rows, 16, inBytes) || blocks.size() < inBytes) return out;
  std::array<std::array<uint8_t, 4>, 16> texels;
  for (uint64_t by = 0; by < rows; ++by) {
    for (uint64_t bx = 0; bx < columns; ++bx) {
      decodeBlock(blocks.data() + (by * columns + bx) * 16, texels);
      for (uint32_t t = 0; t < 16; ++t) {
        const uint64_t x = bx * 4 + (t & 3), y = by * 4 + (t >> 2);
        if (x >= width || y >= height) continue;
        std::memcpy(out.data() + (y * width + x) * 4, texels[t].data(), 4);
      }
    }
  }
  return out;
}

}  // namespace tarn
