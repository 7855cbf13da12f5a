/*
 * Serializes a sound's parameter values, with or without the preset they came from, and parses
 * them back. Both sections of the format share one record writer and one record reader, which tie
 * ids to array positions through the parameter table. Loading parses into local copies and assigns
 * the caller's objects only once the whole input has been accepted.
 */
#include "sound/state_format.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/params.h"

namespace formant::state {
namespace {

constexpr std::uint8_t kMagic[4] = {'F', 'F', 'M', 'T'};
constexpr std::uint32_t kNewestVersion = 2;
constexpr std::size_t kRecordBytes = 12;  // u32 id + f64 value
// The header states the count as a plain number, so this stops the build when the parameter table
// changes size without it.
static_assert(kValueCount == params::kParamCount);

std::uint32_t readU32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// Starts at the top byte so that p[0] ends up lowest; going byte by byte works at any alignment
// and host byte order.
double readF64(const std::uint8_t* p) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
  return std::bit_cast<double>(bits);
}

void putF64(std::vector<std::uint8_t>& out, double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(bits >> (8 * i)));
}

void putRecords(std::vector<std::uint8_t>& out, const Values& values) {
  putU32(out, std::uint32_t(kValueCount));
  for (std::size_t i = 0; i < kValueCount; ++i) {
    putU32(out, static_cast<std::uint32_t>(params::kParams[i].id));
    putF64(out, values[i]);
  }
}

// Reads a u32 count and that many value records into `values`. Returns the first byte after them,
// or null when the count or the records run past `end`.
const std::uint8_t* readRecords(const std::uint8_t* at, const std::uint8_t* end, Values& values) {
  if (end - at < 4) return nullptr;
  const std::uint64_t count = readU32(at);
  at += 4;
  // Whole records that fit are counted before the loop, so the reads in it need no bounds check:
  // 30 bytes left hold 2 records, and a count of 3 fails.
  if (std::uint64_t(end - at) / kRecordBytes < count) return nullptr;
  for (std::uint64_t r = 0; r < count; ++r, at += kRecordBytes) {
    const std::uint32_t id = readU32(at);
    double value = readF64(at + 4);
    // The id comes from the data and must be bounded before it indexes the table. NaN has to go
    // here, since fmax and fmin would turn it into def.min.
    if (id > 75 || std::isnan(value)) continue;
    const int index = params::kParamIndices[id];
    if (index < 0) continue;
    const auto& def = params::kParams[index];
    value = std::fmin(std::fmax(value, def.min), def.max);
    if (def.stepped) value = std::round(value);
    // When an id occurs twice, the later record wins.
    values[std::size_t(index)] = value;
  }
  return at;
}

}  // namespace

void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

std::vector<std::uint8_t> saveState(const Values& values, const PresetFile* preset) {
  std::vector<std::uint8_t> out;
  // The 12 bytes are magic, version and count; the 8 are the name's length and the second count.
  out.reserve(12 + kRecordBytes * kValueCount +
              (preset ? 8 + preset->name.size() + kRecordBytes * kValueCount : 0));
  for (const std::uint8_t byte : kMagic) out.push_back(byte);
  putU32(out, preset ? 2 : 1);
  putRecords(out, values);
  if (preset) {
    putU32(out, std::uint32_t(preset->name.size()));
    out.insert(out.end(), preset->name.begin(), preset->name.end());
    putRecords(out, preset->values);
  }
  return out;
}

const std::uint8_t* readPresetFile(const std::uint8_t* at, const std::uint8_t* end,
                                   const Values& start, std::optional<PresetFile>& out) {
  if (at == nullptr || end < at || end - at < 4) return nullptr;
  const std::uint64_t nameBytes = readU32(at);
  at += 4;
  if (std::uint64_t(end - at) < nameBytes) return nullptr;
  // Filled locally, so that malformed records after a good name leave `out` alone.
  PresetFile read;
  read.name.assign(reinterpret_cast<const char*>(at), std::size_t(nameBytes));
  at += nameBytes;
  read.values = start;
  at = readRecords(at, end, read.values);
  if (at == nullptr) return nullptr;
  out = std::move(read);
  return at;
}

bool loadState(const std::uint8_t* data, std::size_t size, Values& values,
               std::optional<PresetFile>* preset) {
  // Twelve bytes cover magic, version and the first count, so the fixed reads below stay inside
  // the data.
  if (data == nullptr || size < 12 || std::memcmp(data, kMagic, 4) != 0) return false;
  const std::uint32_t version = readU32(data + 4);
  if (version > kNewestVersion) return false;

  const std::uint8_t* const end = data + size;
  Values read = values;
  const std::uint8_t* at = readRecords(data + 8, end, read);
  if (at == nullptr) return false;

  std::optional<PresetFile> record;
  if (version == 2) {
    // The preset's values start from the caller's array, not from the values just read.
    at = readPresetFile(at, end, values, record);
    if (at == nullptr) return false;
  }
  if (at != end) return false;

  values = read;
  // Still empty for versions 0 and 1, which clears whatever the caller held.
  if (preset) *preset = std::move(record);
  return true;
}

}  // namespace formant::state
