#pragma once
// What the model fuzz targets share: a failed check prints what broke and aborts, which libFuzzer
// reports as a crash with the input saved.

#include <cstdio>
#include <cstdlib>

namespace modelfuzz {

inline void require(bool condition, const char* target, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "%s fuzz: %s\n", target, what);
    std::abort();
  }
}

}  // namespace modelfuzz
