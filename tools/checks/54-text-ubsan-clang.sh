#!/usr/bin/env bash
# Runs the text tests under clang's UndefinedBehaviorSanitizer: glyph boxes, raster rows and cells,
# atlas page rows and cluster offsets are integers made from font coordinates and caller-given
# sizes. Shares the canvas check's build folder (same flags), so tarn_ui is built once.
set -euo pipefail
main_build=$(cd "${1:?usage: $0 <main build folder>}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$main_build/../build-ubsan-clang"

flags="-fsanitize=undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUENZ_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=undefined" >/dev/null
cmake --build "$build" -j 4 --target text_test
# The test program interposes hb_shape and counts allocations; both work under the sanitizer.
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$build/out/text_test" --gtest_brief=1
echo "text ubsan (clang): clean"
