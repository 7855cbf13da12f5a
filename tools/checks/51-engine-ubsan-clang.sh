#!/usr/bin/env bash
# Runs the engine tests under clang's UndefinedBehaviorSanitizer. Unlike the GCC build of
# 50-engine-asan.sh, clang's checks include float-to-integer conversions that overflow (a beat
# position, bar length or packed value turned into a line, step or slot number), which is where
# the engine meets numbers it cannot trust. Builds only those targets, in the folder the checks of its kind share.
set -euo pipefail
main_build=$(cd "${1:?usage: $0 <main build folder>}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$main_build/../build-ubsan-clang"

flags="-fsanitize=undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUENZ_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=undefined" >/dev/null
tests=(engine_test engine_allocation_test modulation_test filter_test filter_engine_test
  repeat_test response_test params_value_text_test params_table_test)
cmake --build "$build" -j 4 --target "${tests[@]}" engine_soak_test
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for t in "${tests[@]}"; do
  "$build/out/$t" --gtest_brief=1
done
QUENZ_SOAK_SECONDS=8 "$build/out/engine_soak_test" --gtest_brief=1
echo "engine ubsan (clang): clean"
