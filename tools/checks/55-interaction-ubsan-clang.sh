#!/usr/bin/env bash
# Runs the editor's interaction tests under clang's UndefinedBehaviorSanitizer, whose checks
# include float-to-integer conversions that overflow: the drags and the wheel turn pointer points
# and wheel deltas into steps, slices and counts, and the tests and the seeded random stream of
# input (8 s here) feed them NaN, infinities and 1e30. Builds only that target, in the folder the
# checks of its kind share.
set -euo pipefail
main_build=$(cd "${1:?usage: $0 <main build folder>}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$main_build/../build-ubsan-clang"

flags="-fsanitize=undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUENZ_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=undefined" >/dev/null
cmake --build "$build" -j "${QUENZ_CHECK_JOBS:-4}" --target interaction_test
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 QUENZ_STREAM_SECONDS=8 \
  "$build/out/interaction_test" --gtest_brief=1
echo "interaction ubsan (clang): clean"
