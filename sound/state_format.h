#pragma once
// FFMT: the one binary form of a sound. The host's saved state, every ".ffpreset" file and the
// sounds exchanged with the window link and the assistant use it.
//
//   "FFMT"  u32 version (0, 1 or 2)  u32 n  n x {u32 id, f64 value}
//   version 2 only:  u32 L  L bytes of UTF-8 name  u32 m  m x {u32 id, f64 value}
//
// Everything is little-endian, unaligned and unpadded; the data ends after the last record.
// Records are tagged with the parameter id, so a reader skips ids it does not know and keeps its
// starting value for every parameter the data does not name. The optional second section is the
// preset the sound came from, so a preset's name and whether the sound was changed from it
// survive a reload.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace formant::state {

inline constexpr std::size_t kValueCount = 74;  // formant::params::kParamCount

// The 74 values of a sound in formant::params::kParams index order.
using Values = std::array<double, kValueCount>;

// The preset a sound came from.
struct PresetFile {
  std::string
      name;  // UTF-8: a factory preset's name, or a preset file's name without folder/extension
  Values values{};  // what that preset holds, in kParams index order
};

// Appends v as four bytes, least significant first.
void putU32(std::vector<std::uint8_t>& out, std::uint32_t v);

// The FFMT bytes of `values`: version 1 without a preset record (900 bytes), version 2 with one
// (1,796 bytes plus the name's length).
std::vector<std::uint8_t> saveState(const Values& values, const PresetFile* preset);

// Reads FFMT bytes. Values the data does not name keep what `values` held on entry. Every value
// read is clamped to its parameter's range and stepped values are rounded, halves away from zero.
// Fails on fewer than 12 bytes, a wrong magic, a version above 2, a short or malformed section
// and on any byte after the last record; on failure `values` and `*preset` are left untouched.
// On success `*preset` (when not null) holds the record of a version-2 sound, else is emptied.
bool loadState(const std::uint8_t* data, std::size_t size, Values& values,
               std::optional<PresetFile>* preset);

// Reads the preset section that starts at `at`: the preset's values start from `start`. Returns
// the first byte after the section, or null (leaving `out` alone) when the section is malformed.
const std::uint8_t* readPresetFile(const std::uint8_t* at, const std::uint8_t* end,
                                   const Values& start, std::optional<PresetFile>& out);

}  // namespace formant::state
