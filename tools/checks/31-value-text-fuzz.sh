#!/usr/bin/env bash
# Fuzzes the value texts (typed-text reading, the number reader and formatting into any buffer)
# for a bounded time with AddressSanitizer and UndefinedBehaviorSanitizer, in the sanitizer build
# the checks share.
set -euo pipefail
seconds=${QUENZ_FUZZ_SECONDS:-20}
tree=asan
targets=(value_text_fuzz)
source "$(dirname "$0")/lib/tree.sh"

# Seeds: a few typed texts behind the 10-byte header (id, triplet and size, a double).
corpus="$build/value-text-corpus"
mkdir -p "$corpus"
i=0
for seed in "632 Hz" "20k" "1/8T" "E-I 50%" "-1.5e3xyz" "0,5" "1.5 s" "On" "4x" "Stretch" \
  "1234567890123456789" "1e99999"; do
  id=$(printf '%02x' $((i * 7 % 82)))
  printf "\\x${id}\\x21\\x00\\x00\\x00\\x00\\x00\\x00\\xe0\\x3f%s" "$seed" >"$corpus/seed-$i"
  i=$((i + 1))
done
export ASAN_OPTIONS=detect_leaks=1
"$build/out/value_text_fuzz" -max_total_time="$seconds" -max_len=256 -timeout=10 \
  -artifact_prefix="$build/value-text-" "$corpus"
