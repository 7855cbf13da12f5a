// libFuzzer target for the JSON parser, writer and number readers (built by
// tools/checks/20-json-fuzz.sh with AddressSanitizer and UndefinedBehaviorSanitizer).
//
// Besides not crashing, whatever parses must write a text that parses again to a value that writes
// the same text, compact and indented alike.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tarn/json.h"
#include "tarn/number_text.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "json fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::string error;
  std::optional<tarn::Json> value = tarn::Json::parse(text, &error);
  require(value.has_value() == error.empty(), "error string disagrees with the result");
  if (value) {
    for (int indent : {0, 3}) {
      std::string written = value->dump(indent);
      std::optional<tarn::Json> again = tarn::Json::parse(written, &error);
      require(again.has_value(), "written text does not parse");
      require(again->dump(indent) == written, "writing is not stable");
    }
    tarn::Json copy = *value;
    require(copy.dump() == value->dump(), "copy differs");
  }

  double out = 0;
  tarn::fromChars(text.data(), text.data() + text.size(), out);
  std::optional<double> whole = tarn::parseNumber(text);
  require(!whole || std::isfinite(*whole), "parseNumber gave a non-finite value");
  size_t position = size / 2;
  std::optional<double> number = tarn::readNumber(text, position);
  require(number ? position > size / 2 && position <= size : position == size / 2,
          "readNumber moved wrongly");
  if (size >= 4) {
    float x;
    std::memcpy(&x, data, sizeof(x));
    char buffer[32];
    std::to_chars_result r = tarn::toChars(buffer, buffer + sizeof(buffer), x);
    require(r.ec == std::errc{}, "toChars did not fit 32 bytes");
    if (std::isfinite(x))
      require(static_cast<float>(tarn::shortest(x)) == x, "shortest does not round-trip");
  }
  return 0;
}
