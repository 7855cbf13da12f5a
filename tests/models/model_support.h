#pragma once
// What the model tests and fuzzers share: the invariant check every successful parse must pass,
// a field-by-field comparison, random models for the writer, and a little-endian byte builder for
// files assembled by hand.

#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/model.h"

namespace modeltest {

// The first invariant of a parsed model that `model` breaks, or "" when it holds them all.
std::string checkModel(const tarn::Model& model);

// The first difference between two models, or "". Normals, colours, tangents and skin weights
// may differ by `tolerance` (the quantisation of TARNMDL2); everything else must be equal.
std::string modelDifference(const tarn::Model& a, const tarn::Model& b, float tolerance = 0.0f);

struct RandomOptions {
  // A model TARNMDL1 stores exactly: no materials, every vertex field used.
  bool tarnmdl1 = false;
  bool textures = true;
  uint32_t maxPrimitives = 6;
};

// A valid model (it passes checkModel) with skins, morph targets, surface vertices, lights,
// materials, texture layers and animations that share channels, as far as the seed decides.
// Values are chosen so that the reader's normalisations leave them as they are, and everything
// the writer derives is already set (modelwriter::applyDerived).
tarn::Model randomModel(uint32_t seed, const RandomOptions& options = {});

// Little-endian bytes for files written by hand.
struct Bytes {
  std::vector<uint8_t> data;

  template <typename T>
  Bytes& put(T value) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    data.insert(data.end(), raw, raw + sizeof(T));
    return *this;
  }
  Bytes& u8(uint8_t v) { return put(v); }
  Bytes& u16(uint16_t v) { return put(v); }
  Bytes& i16(int16_t v) { return put(v); }
  Bytes& u32(uint32_t v) { return put(v); }
  Bytes& i32(int32_t v) { return put(v); }
  Bytes& f32(float v) { return put(v); }
  Bytes& floats(std::initializer_list<float> values) {
    for (float v : values) f32(v);
    return *this;
  }
  Bytes& text(std::string_view s) {
    data.insert(data.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& zeros(size_t n) {
    data.insert(data.end(), n, 0);
    return *this;
  }
  Bytes& pad4() {
    while (data.size() % 4 != 0) data.push_back(0);
    return *this;
  }
  size_t size() const { return data.size(); }
  template <typename T>
  void patch(size_t at, T value) {
    std::memcpy(data.data() + at, &value, sizeof(T));
  }
};

template <typename T>
void patch(std::vector<uint8_t>& bytes, size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof(T));
}

}  // namespace modeltest
