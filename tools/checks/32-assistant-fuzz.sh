#!/usr/bin/env bash
# Fuzzes the assistant's control names and value readers for a bounded time with AddressSanitizer
# and UndefinedBehaviorSanitizer. Shares the fuzz build folder, configured the same way, with the
# other fuzz checks.
set -euo pipefail
main_build=$(cd "${1:?usage: $0 <main build folder>}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$main_build/../build-fuzz"
seconds=${QUENZ_FUZZ_SECONDS:-20}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DQUENZ_SANITIZE=address -DQUENZ_FUZZ=ON \
  -DQUENZ_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target assistant_values_fuzz -j "$(nproc)"

# Seeds: one byte of id, then a text a model might write.
corpus="$build/assistant-values-corpus"
mkdir -p "$corpus"
i=0
for seed in "Cut-Off" "peak 2" "1.2 kHz" "35 %" "-3 dB" "+5 st" "1.5 sec" "8x" "A-E 40%" \
  "U-O 150" "1/8 triplet" "1/4 straight" "On" "Stretched" "0,5 dB" "1e999"; do
  id=$(printf '%02x' $((i * 5 % 81)))
  printf "\\x${id}%s" "$seed" >"$corpus/seed-$i"
  i=$((i + 1))
done
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1
"$build/out/assistant_values_fuzz" -max_total_time="$seconds" -max_len=256 -timeout=10 \
  -artifact_prefix="$build/assistant-values-" "$corpus"
