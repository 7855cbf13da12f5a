#!/usr/bin/env bash
# The engine's reference renders, built for x86-64-v3 (AVX2 and FMA in every function). Where the
# target has FMA, GCC fuses a * b + c into one rounding unless told not to, and the sound then
# differs from the stored hashes by a few bits; the project's compile options forbid it for every
# target. Configures a folder of its own beside the main build (build-x86-64-v3), builds only
# engine_reference_test and what it links there, and runs it. Skipped on a processor without AVX2
# and FMA, where such a build cannot run.
# Runs long: two minutes on two cores.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
main_build=$(cd "${1:?usage: $0 <main build folder>}" && pwd)
folder="$main_build/../build-x86-64-v3"

for flag in avx2 fma; do
  if ! grep -qw "$flag" /proc/cpuinfo; then
    echo "engine x86-64-v3: skipped, the processor lacks $flag"
    exit 0
  fi
done

out=$(cmake -S "$root" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENZ_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS=-march=x86-64-v3 -DCMAKE_C_FLAGS=-march=x86-64-v3 2>&1) ||
  { echo "$out" >&2; exit 1; }
cmake --build "$folder" -j "${QUENZ_CHECK_JOBS:-$(nproc)}" --target engine_reference_test
"$folder/out/engine_reference_test" --gtest_brief=1
echo "engine x86-64-v3: the stored hashes hold"
