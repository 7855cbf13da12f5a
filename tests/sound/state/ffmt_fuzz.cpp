// libFuzzer target for the FFMT reader: any bytes either fail and change nothing, or give values
// that are all in range (stepped ones whole) and survive a write and a second read unchanged.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/params.h"
#include "sound/state_format.h"

namespace {

namespace params = formant::params;
using formant::state::Values;

// Traps instead of using assert, so a broken rule still stops the run in a build with NDEBUG, and
// libFuzzer keeps the input that caused it.
void require(bool ok) {
  if (!ok) __builtin_trap();
}

// Compares bit patterns, since == would take -0.0 for 0.0 and would call a NaN different from
// itself.
bool sameBits(const Values& a, const Values& b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
  return true;
}

void requireInRange(const Values& v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto& p = params::kParams[i];
    // A NaN fails both comparisons, so it is caught here too.
    require(v[i] >= p.min && v[i] <= p.max);
    if (p.stepped) require(v[i] == std::round(v[i]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Values start{};
  for (std::size_t i = 0; i < start.size(); ++i) start[i] = params::kParams[i].defaultValue;

  Values values = start;
  // Filled beforehand, so that a refused load which clears or replaces the record shows up below.
  std::optional<formant::state::PresetFile> record = formant::state::PresetFile{"untouched", start};
  if (!formant::state::loadState(data, size, values, &record)) {
    require(sameBits(values, start));
    require(record && record->name == "untouched");
    return 0;
  }
  requireInRange(values);
  if (record) requireInRange(record->values);

  const auto bytes = formant::state::saveState(values, record ? &*record : nullptr);
  // Starts from the defaults, not from the first result, so a value the second read fails to set
  // cannot pass as equal unless it is the default.
  Values again = start;
  std::optional<formant::state::PresetFile> againRecord;
  require(formant::state::loadState(bytes.data(), bytes.size(), again, &againRecord));
  require(sameBits(again, values));
  require(againRecord.has_value() == record.has_value());
  if (record)
    require(againRecord->name == record->name && sameBits(againRecord->values, record->values));
  return 0;
}
