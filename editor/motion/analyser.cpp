#include "editor/motion/analyser.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

// [SECTION] index
// - Vector helpers: eight floats at a time, compiled into each clone of the functions below.
// - The transform: X[k2 + 64 k1] = sum over n1 of W64^(n1 k1) W4096^(n1 k2) A[k2][n1], where
//   A[k2][n1] = sum over n2 of x[n1 + 64 n2] W64^(n2 k2). Seen as 64 x 64 (x[n2][n1]), both steps
//   are 64-point transforms down the columns, eight columns side by side in the lanes of a vector:
//   a strip of 64 x 8 complex values (4 KiB) goes through three radix-4 Stockham passes in L1 and
//   is read and written once. The second step reads A's rows in 8 x 8 blocks, applies the step
//   twiddles and transposes them into its strip, and writes X in natural order.
// - Analysis: both channels windowed into one complex signal as the first step loads it, power,
//   bands.

namespace editor {

namespace {

constexpr int kSide = 64;  // 4096 = 64 x 64
constexpr int kN = Spectrum::kSize;

// Vectors are only passed between always-inlined helpers, so the ABI warning about passing them
// without AVX does not apply.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
using V = float __attribute__((vector_size(32)));

#define QUENZ_INLINE inline __attribute__((always_inline))
// Each clone runs where the processor has what it was compiled for; the resolver picks one when
// the program starts. ThreadSanitizer instruments the resolver, which the loader runs before the
// sanitizer's runtime is up: its builds get the baseline code only.
#if defined(__SANITIZE_THREAD__)
#define QUENZ_CLONES
#else
#define QUENZ_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#endif

QUENZ_INLINE V load(const float* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
QUENZ_INLINE void store(float* p, V v) { std::memcpy(p, &v, sizeof v); }
QUENZ_INLINE V splat(float x) { return V{} + x; }

}  // namespace

// Split buffers and the transform's tables, 64-byte aligned for the vector loops.
struct Spectrum::Tables {
  alignas(64) float aRe[kN], aIm[kN];  // the first step's result A[k2][n1]
  alignas(64) float xRe[kN], xIm[kN];  // the transform's result, natural order
  // W4096^(n1 k2) at [k2][n1], applied between the two steps.
  alignas(64) float stepRe[kN], stepIm[kN];
  // The first pass of a 64-point transform (n = 64): W64^p, W64^2p, W64^3p for p = 0..15, and the
  // second (n = 16): W16^p, W16^2p, W16^3p for p = 0..3; re, im pairs. The third (n = 4) needs
  // none.
  float pass64[16][6];
  float pass16[4][6];
};

namespace {

// A strip: 64 complex values in each of eight lanes.
struct Strip {
  V re[kSide], im[kSide];
};

// Where a pass reads and writes element idx (0..63) of the strip: the strip itself, the input
// rows, or a 64 x 64 result.
struct StripIn {
  const Strip& s;
  QUENZ_INLINE void operator()(int idx, V& re, V& im) const {
    re = s.re[idx];
    im = s.im[idx];
  }
};
struct StripOut {
  Strip& s;
  QUENZ_INLINE void operator()(int idx, V re, V im) const {
    s.re[idx] = re;
    s.im[idx] = im;
  }
};
struct RowsOut {  // element idx of columns j..j+7: row idx
  float* re;
  float* im;
  int j;
  QUENZ_INLINE void operator()(int idx, V vr, V vi) const {
    store(re + idx * kSide + j, vr);
    store(im + idx * kSide + j, vi);
  }
};

// One radix-4 Stockham pass down a strip: n is the length still to transform, s the stride
// already formed; y[q + s(4p + k)] = W_n^(pk) times the k-th output of the 4-point DFT of
// x[q + s(p + j n / 4)], j = 0..3. Without twiddles (w null) every factor is 1.
template <class In, class Out>
QUENZ_INLINE void pass(const In& x, const Out& y, int n, int s, const float (*w)[6]) {
  const int m = n / 4;
  for (int p = 0; p < m; ++p) {
    const bool twiddled = w != nullptr && p > 0;
    const V w1r = splat(w ? w[p][0] : 1), w1i = splat(w ? w[p][1] : 0);
    const V w2r = splat(w ? w[p][2] : 1), w2i = splat(w ? w[p][3] : 0);
    const V w3r = splat(w ? w[p][4] : 1), w3i = splat(w ? w[p][5] : 0);
#pragma GCC unroll 4
    for (int q = 0; q < s; ++q) {
      const int ia = q + s * p, ib = ia + s * m, ic = ib + s * m, id = ic + s * m;
      const int oa = q + s * 4 * p, ob = oa + s, oc = ob + s, od = oc + s;
      V ar, ai, br, bi, cr, ci, dr, di;
      x(ia, ar, ai);
      x(ib, br, bi);
      x(ic, cr, ci);
      x(id, dr, di);
      const V apcR = ar + cr, apcI = ai + ci, amcR = ar - cr, amcI = ai - ci;
      const V bpdR = br + dr, bpdI = bi + di, bmdR = br - dr, bmdI = bi - di;
      y(oa, apcR + bpdR, apcI + bpdI);
      // (a - c) - i (b - d), (a + c) - (b + d), (a - c) + i (b - d)
      const V y1r = amcR + bmdI, y1i = amcI - bmdR;
      const V y2r = apcR - bpdR, y2i = apcI - bpdI;
      const V y3r = amcR - bmdI, y3i = amcI + bmdR;
      if (twiddled) {
        y(ob, y1r * w1r - y1i * w1i, y1r * w1i + y1i * w1r);
        y(oc, y2r * w2r - y2i * w2i, y2r * w2i + y2i * w2r);
        y(od, y3r * w3r - y3i * w3i, y3r * w3i + y3i * w3r);
      } else {
        y(ob, y1r, y1i);
        y(oc, y2r, y2i);
        y(od, y3r, y3i);
      }
    }
  }
}

// The 64-point transform down a strip: from `in` through the strips y and x to `out`.
template <class In, class Out>
QUENZ_INLINE void transform64(const In& in, Strip& x, Strip& y, const Out& out,
                              const Spectrum::Tables& t) {
  pass(in, StripOut{y}, 64, 1, t.pass64);
  pass(StripIn{y}, StripOut{x}, 16, 4, t.pass16);
  pass(StripIn{x}, out, 4, 16, nullptr);
}

// Eight rows of eight in, eight columns out.
QUENZ_INLINE void transpose8(V r[8]) {
  V t[8], u[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; i += 2) {
    t[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    t[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
#pragma GCC unroll 8
  for (int i = 0; i < 8; i += 4) {
    u[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    u[i + 1] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    u[i + 2] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    u[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i) {
    r[i] = __builtin_shufflevector(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    r[i + 4] = __builtin_shufflevector(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// Sixteen interleaved floats (eight pairs) into the pairs' first and second halves.
QUENZ_INLINE void deinterleave(const float* p, V& first, V& second) {
  const V a = load(p), b = load(p + 8);
  first = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
  second = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
}

// How the first step reads its input: interleaved complex values as they are, or interleaved
// stereo samples windowed, the left as the real part and the right as the imaginary part.
// Non-finite samples count as 0, the rest are clamped.
struct Complex {
  const float* values;
  QUENZ_INLINE void operator()(int n, V& re, V& im) const { deinterleave(values + 2 * n, re, im); }
};
struct Stereo {
  const float* samples;
  const float* window;
  QUENZ_INLINE void operator()(int n, V& re, V& im) const {
    const V top = splat(Spectrum::kLargest), bottom = splat(-Spectrum::kLargest), zero{};
    V l, r;
    deinterleave(samples + 2 * n, l, r);
    // x - x is 0 exactly when x is finite.
    l = (l - l) == zero ? l : zero;
    r = (r - r) == zero ? r : zero;
    l = l < bottom ? bottom : l;
    l = l > top ? top : l;
    r = r < bottom ? bottom : r;
    r = r > top ? top : r;
    const V w = load(window + n);
    re = l * w;
    im = r * w;
  }
};

// Element n2 of the input's columns j..j+7.
template <class Input>
struct Column {
  const Input& input;
  int j;
  QUENZ_INLINE void operator()(int n2, V& re, V& im) const { input(n2 * kSide + j, re, im); }
};

// The whole transform, from the input to t.x.
template <class Input>
QUENZ_INLINE void fft(const Input& input, Spectrum::Tables& t) {
  Strip x, y;
  // First step: the columns n1 = j..j+7 of x[n2][n1], down n2, into A[k2][n1].
  for (int j = 0; j < kSide; j += 8) {
    transform64(Column<Input>{input, j}, x, y, RowsOut{t.aRe, t.aIm, j}, t);
  }
  // Second step: rows k2 = j..j+7 of A, twiddled and transposed into a strip down n1, into
  // X[k1][k2] = X[k2 + 64 k1].
  for (int j = 0; j < kSide; j += 8) {
    for (int c = 0; c < kSide; c += 8) {
      V re[8], im[8];
#pragma GCC unroll 8
      for (int r = 0; r < 8; ++r) {
        const int at = (j + r) * kSide + c;
        const V vr = load(t.aRe + at), vi = load(t.aIm + at);
        const V wr = load(t.stepRe + at), wi = load(t.stepIm + at);
        re[r] = vr * wr - vi * wi;
        im[r] = vr * wi + vi * wr;
      }
      transpose8(re);
      transpose8(im);
#pragma GCC unroll 8
      for (int r = 0; r < 8; ++r) {
        x.re[c + r] = re[r];
        x.im[c + r] = im[r];
      }
    }
    transform64(StripIn{x}, x, y, RowsOut{t.xRe, t.xIm, j}, t);
  }
}

QUENZ_CLONES void transformComplex(const float* values, Spectrum::Tables& t) {
  fft(Complex{values}, t);
}

QUENZ_CLONES void transformStereo(const float* samples, const float* window, Spectrum::Tables& t) {
  fft(Stereo{samples, window}, t);
}

// power[k] = (|Z[k]|^2 + |Z[4096 - k]|^2) / 4 for k = 0..2048, Z in t.x: the mean of the two
// channels' |X[k]|^2 / 2, since X_left[k] = (Z[k] + conj Z[-k]) / 2 and
// X_right[k] = (Z[k] - conj Z[-k]) / 2i.
QUENZ_CLONES void packedPower(const Spectrum::Tables& t, float* power) {
  // Bins 0 and 2048 pair with themselves.
  power[0] = (t.xRe[0] * t.xRe[0] + t.xIm[0] * t.xIm[0]) * 0.5f;
  const int half = kN / 2;
  power[half] = (t.xRe[half] * t.xRe[half] + t.xIm[half] * t.xIm[half]) * 0.5f;
  // Bins 1..2047 in eights, k..k+7 against 4089-k..4096-k reversed; the last eight stop at 2047.
  const V quarter = splat(0.25f);
  for (int k = 1; k < half; k += 8) {
    const int at = std::min(k, half - 8);
    const V ar = load(t.xRe + at), ai = load(t.xIm + at);
    V br = load(t.xRe + kN - at - 7), bi = load(t.xIm + kN - at - 7);
    br = __builtin_shufflevector(br, br, 7, 6, 5, 4, 3, 2, 1, 0);
    bi = __builtin_shufflevector(bi, bi, 7, 6, 5, 4, 3, 2, 1, 0);
    store(power + at, (ar * ar + ai * ai + br * br + bi * bi) * quarter);
  }
}

}  // namespace

Spectrum::Spectrum() : work(kSize), twiddles(kSize / 2), tables(std::make_unique<Tables>()) {
  // The window's values and their sum in double: single precision would carry its rounding into
  // every band level.
  double sum = 0;
  for (int n = 0; n < kSize; ++n) {
    const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * n / kSize);
    window[size_t(n)] = float(w);
    sum += w;
  }
  scale = float(sum / 2);
  for (int k = 0; k < kSize / 2; ++k) {
    const float angle = -2.0f * std::numbers::pi_v<float> * float(k) / float(kSize);
    twiddles[size_t(k)] = {std::cos(angle), std::sin(angle)};
  }
  // Every table of the transform comes from the twiddles: W4096^k for k = 2048..4095 is
  // -W4096^(k - 2048).
  const auto w = [&](int k) {
    k &= kSize - 1;
    return k < kSize / 2 ? twiddles[size_t(k)] : -twiddles[size_t(k - kSize / 2)];
  };
  Tables& t = *tables;
  for (int k2 = 0; k2 < kSide; ++k2)
    for (int n1 = 0; n1 < kSide; ++n1) {
      const std::complex<float> v = w(n1 * k2);
      t.stepRe[k2 * kSide + n1] = v.real();
      t.stepIm[k2 * kSide + n1] = v.imag();
    }
  for (int p = 0; p < 16; ++p)
    for (int k = 1; k <= 3; ++k) {
      const std::complex<float> v = w(64 * k * p);  // W64^(kp)
      t.pass64[p][2 * k - 2] = v.real();
      t.pass64[p][2 * k - 1] = v.imag();
    }
  for (int p = 0; p < 4; ++p)
    for (int k = 1; k <= 3; ++k) {
      const std::complex<float> v = w(256 * k * p);  // W16^(kp)
      t.pass16[p][2 * k - 2] = v.real();
      t.pass16[p][2 * k - 1] = v.imag();
    }
}

Spectrum::~Spectrum() = default;

void Spectrum::transform() {
  Tables& t = *tables;
  // std::complex<float> is laid out as two floats, real first.
  transformComplex(reinterpret_cast<const float*>(work.data()), t);
  for (int n = 0; n < kSize; ++n) work[size_t(n)] = {t.xRe[n], t.xIm[n]};
}

void Spectrum::analyze(const float* samples, double sampleRate, std::array<float, 32>& bands,
                       std::array<float, 128>* fine) {
  // The clamped, windowed samples are at most 4096 x 1e5 in any bin, so no power is infinite.
  Tables& t = *tables;
  transformStereo(samples, window.data(), t);
  packedPower(t, power.data());
  readBands(sampleRate, bands.data(), int(bands.size()));
  if (fine) readBands(sampleRate, fine->data(), int(fine->size()));
}

Spectrum::Band Spectrum::bandAt(int i, int count, double binWidth) {
  const double lo = 20 * std::pow(1000.0, double(i) / count);
  const double hi = 20 * std::pow(1000.0, double(i + 1) / count);
  // In double until known to be a bin: a tiny rate makes these huge.
  const double first = std::ceil(lo / binWidth);
  if (first > kBins - 1) return {-1, 0, 0};
  const double last = std::floor(hi / binWidth);
  if (last < first) {
    const double c = 20 * std::pow(1000.0, (i + 0.5) / count) / binWidth;
    const double j = std::floor(c);
    return {int(j), -1, c - j};
  }
  return {int(first), int(std::min(last, double(kBins - 1))), 0};
}

const Spectrum::BandLayout* Spectrum::layoutFor(double sampleRate, int count) const {
  if (count > int(BandLayout{}.bands.size())) return nullptr;
  for (const BandLayout& l : layouts)
    if (l.count == count && l.sampleRate == sampleRate) return &l;
  BandLayout& l = layouts[size_t(nextLayout)];
  nextLayout = 1 - nextLayout;
  l.sampleRate = sampleRate;
  l.count = count;
  for (int i = 0; i < count; ++i) l.bands[size_t(i)] = bandAt(i, count, sampleRate / kSize);
  return &l;
}

void Spectrum::readBands(double sampleRate, float* out, int count) const {
  if (count <= 0) return;
  if (!(sampleRate > 0) || !std::isfinite(sampleRate)) {
    std::fill(out, out + count, kSilentDb);
    return;
  }
  const BandLayout* layout = layoutFor(sampleRate, count);
  const double invScale = 1.0 / scale;
  for (int i = 0; i < count; ++i) {
    // More bands than a layout keeps are worked out one by one.
    const Band b = layout ? layout->bands[size_t(i)] : bandAt(i, count, sampleRate / kSize);
    if (b.first < 0) {
      out[i] = kSilentDb;
      continue;
    }
    double level;
    if (b.last < 0) {
      const double m0 = std::sqrt(double(power[size_t(b.first)]));
      const double m1 = std::sqrt(double(power[size_t(std::min(b.first + 1, kBins - 1))]));
      level = (m0 + (m1 - m0) * b.fraction) * invScale;
    } else {
      // Four running maxima: one chain would wait on each comparison.
      float m[4] = {0, 0, 0, 0};
      int k = b.first;
      for (; k + 3 <= b.last; k += 4)
        for (int r = 0; r < 4; ++r) m[r] = std::max(m[r], power[size_t(k + r)]);
      for (; k <= b.last; ++k) m[0] = std::max(m[0], power[size_t(k)]);
      level = std::sqrt(double(std::max(std::max(m[0], m[1]), std::max(m[2], m[3])))) * invScale;
    }
    out[i] = level > 1e-6 ? float(20 * std::log10(level)) : kSilentDb;
  }
}

}  // namespace editor
