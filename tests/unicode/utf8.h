#pragma once
// UTF-8 encoding of code points for the Unicode tests.

#include <string>
#include <vector>

#include "tarn/utf8.h"

namespace tarn::ui::test {

inline std::string utf8(char32_t c) {
  std::string out;
  tarn::appendUtf8(out, c);
  return out;
}

inline std::string utf8(const std::vector<char32_t>& text) {
  std::string out;
  for (char32_t c : text) out += utf8(c);
  return out;
}

}  // namespace tarn::ui::test
