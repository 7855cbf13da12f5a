// Fuzzes the control names and every value reader with texts of exactly the fuzzer's length (no
// NUL after them, so a read past the end is caught), for every id. Checks what the set-sound
// tool relies on besides not crashing: an accepted value is finite, within its control's range
// and whole when the control is stepped; a name names a settable control. The command-line tools'
// reading agrees with it: the same value when in range, and "outside" only for a text the tool
// reads (and clamps).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "assistant/control_names.h"
#include "engine/params.h"

namespace fp = formant::params;
namespace mcp = formant::mcp;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void within(double value, double min, double max, bool whole) {
  require(std::isfinite(value) && value >= min && value <= max);
  if (whole) require(value == std::round(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto id = static_cast<fp::ParamId>(data[0] % (fp::kMaxParamId + 6));
  // A copy of exactly the text's length on the heap, so AddressSanitizer sees its end.
  const std::size_t length = size - 1;
  const auto bytes = std::make_unique<char[]>(length == 0 ? 1 : length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(data[1 + i]);
  const std::string_view text(bytes.get(), length);

  if (const auto named = mcp::controlNamed(text)) require(mcp::isSettable(*named));
  if (const auto value = mcp::parseControlValue(id, text)) {
    const fp::ParamDef* def = fp::findParam(id);
    require(def != nullptr && mcp::isSettable(id));
    within(*value, def->min, def->max, def->stepped);
  }
  bool outside = true;
  const auto inRange = mcp::parseControlValueInRange(id, text, &outside);
  const auto clamped = mcp::parseControlValue(id, text);
  if (inRange) require(!outside && clamped && *inRange == *clamped);
  if (!inRange) require(outside ? clamped.has_value() : !clamped.has_value());
  if (const auto value = mcp::parseSwitch(text)) require(*value == 0 || *value == 1);
  if (const auto value = mcp::parseLfoRate(text)) within(*value, 0, 5, true);
  if (const auto value = mcp::parseVowel(text)) within(*value, 0, 1, false);
  if (const auto choice = mcp::parseRepeatRate(text)) within(choice->rate, 0, 4, true);
  (void)mcp::validNumericUnit(id, text);
  (void)mcp::sameName(text, text.substr(0, length / 2));
  return 0;
}
