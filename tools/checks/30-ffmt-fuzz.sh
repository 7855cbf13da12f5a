#!/usr/bin/env bash
# Fuzzes the FFMT reader for a bounded time with AddressSanitizer and UndefinedBehaviorSanitizer,
# starting from the reader's test fixtures. Builds in a folder of its own beside the main build.
set -euo pipefail
main_build=$(cd "${1:?usage: $0 <main build folder>}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$main_build/../build-fuzz"
seconds=${QUENZ_FUZZ_SECONDS:-30}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DQUENZ_SANITIZE=address -DQUENZ_FUZZ=ON \
  -DQUENZ_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target ffmt_fuzz -j "$(nproc)"

# The fuzzer adds what it finds to the corpus; keep that out of the source tree.
corpus="$build/ffmt-corpus"
mkdir -p "$corpus"
cp "$root"/tests/sound/state/fixtures/*.ffmt "$corpus"/
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1
"$build/out/ffmt_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -artifact_prefix="$build/ffmt-" "$corpus"
