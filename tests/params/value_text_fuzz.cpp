// Fuzzes the value texts: typed texts for every id, the number reader, and formatting of any
// double into any buffer size. Checks what callers rely on besides not crashing.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/numbers.h"
#include "engine/params.h"
#include "engine/value_text.h"

namespace fp = formant::params;

// Byte 0 picks an id from 0 to 81, so ids that name no parameter come up too. Byte 1 holds the
// triplet flag in its low bit and the buffer size in the rest, bytes 2 to 9 are the raw double
// (NaN and infinities included), and what follows is the typed text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 10) return 0;
  const auto id = static_cast<fp::ParamId>(data[0] % 82);
  const bool triplet = data[1] & 1;
  double value;
  std::memcpy(&value, data + 2, sizeof value);
  const std::string text(reinterpret_cast<const char*>(data + 10), size - 10);  // NUL-terminated

  double parsed = 0;
  if (fp::parseParam(id, text.c_str(), &parsed, triplet)) {
    const fp::ParamDef* def = fp::findParam(id);
    if (!def || !(parsed >= def->min && parsed <= def->max)) std::abort();
    if (def->stepped && parsed != std::round(parsed)) std::abort();
  }
  for (const bool comma : {false, true}) {
    const char* end = nullptr;
    const double n = formant::numbers::parse(text.c_str(), &end, comma);
    // The text may hold a NUL in the middle, so its end is found with strlen and not with
    // text.size().
    if (end < text.c_str() || end > text.c_str() + std::strlen(text.c_str())) std::abort();
    if (end == text.c_str() && n != 0) std::abort();
    if (std::isnan(n)) std::abort();
  }

  char buffer[512];
  const std::size_t limit = data[1] >> 1;  // 0..127
  // The fill makes stray writes visible: buffer[limit] is the first byte past the size passed in.
  std::memset(buffer, 'x', sizeof buffer);
  for (const auto format : {fp::formatParam, fp::formatParamNumber}) {
    const int n = format(id, value, buffer, limit, triplet);
    if (limit == 0 ? n != 0 || buffer[0] != 'x'
                   : n < 0 || static_cast<std::size_t>(n) >= limit || buffer[n] != '\0' ||
                         std::strlen(buffer) != static_cast<std::size_t>(n)) {
      std::abort();
    }
    if (buffer[limit] != 'x') std::abort();
  }
  return 0;
}
