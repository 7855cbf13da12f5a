#!/usr/bin/env bash
# Fuzzes the assistant's control names and value readers for a bounded time with AddressSanitizer
# and UndefinedBehaviorSanitizer, in the sanitizer build the checks share.
set -euo pipefail
seconds=${QUENZ_FUZZ_SECONDS:-20}
tree=asan
targets=(assistant_values_fuzz)
source "$(dirname "$0")/lib/tree.sh"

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
export ASAN_OPTIONS=detect_leaks=1
"$build/out/assistant_values_fuzz" -max_total_time="$seconds" -max_len=256 -timeout=10 \
  -artifact_prefix="$build/assistant-values-" "$corpus"
