#pragma once
// A small model that uses every part of the format, for tests that change one thing of a valid
// file, and helpers to change its sections.

#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "tarn/model.h"
#include "tools/model_writer/model_writer.h"

namespace modeltest {

// Two 2 x 2 texture layers; materials "skin" and "lips" (none for TARNMDL1); a quad of four
// vertices with skin and surface vertices; indices 0 1 2 0 2 3; primitive 0 (indices 0-2,
// skinned, surface maps, material 0) and primitive 1 (indices 3-5, material 1), both over
// vertices 0-3 with one morph target (deltas 0-3 and 4-7); mesh "face" (weights 0.5); nodes
// "root", "face" (parent 0, mesh 0, skin 0, weights 0.25) and "jaw" (parent 1); a point light on
// "jaw"; skin "rig" with joints 1 and 2; animation "open" with a rotation channel on "jaw" (keys at
// 0 and 1) and a weights channel on "face" (one key).
tarn::Model fixtureModel(bool tarnmdl1 = false);

// The fixture's TARNMDL2 file after `change`, written plain with 32-bit indices and 68-byte
// materials unless `options` says otherwise.
std::vector<uint8_t> fixtureFile(const std::function<void(tarn::Model&)>& change = {},
                                 modelwriter::Options options = {});
std::vector<uint8_t> fixtureFile1(const std::function<void(tarn::Model&)>& change = {});

// The fixture's TARNMDL2 sections, to change at the section level.
struct Sections {
  std::vector<modelwriter::RawSection> list;

  // The section whose tag reads `tag` in upper case; it must exist.
  modelwriter::RawSection& operator[](std::string_view tag);
  bool has(std::string_view tag) const;
  void remove(std::string_view tag);
  template <typename T>
  void put(std::string_view tag, size_t at, T value) {
    std::memcpy((*this)[tag].body.data() + at, &value, sizeof(T));
  }
  std::vector<uint8_t> bytes() const { return modelwriter::buildSections(list); }
};

Sections fixtureSections(const std::function<void(tarn::Model&)>& change = {},
                         modelwriter::Options options = {});

// Where the table entry of `tag` starts in a TARNMDL2 file (its tag; count at +4, offset at +8,
// size at +12).
size_t tableEntry(const std::vector<uint8_t>& file, std::string_view tag);

}  // namespace modeltest
