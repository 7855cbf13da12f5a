#!/usr/bin/env bash
# Fuzzes the Unicode text code (UTF-8 decoding, grapheme walks, bidi, line breaks) for a bounded
# time with AddressSanitizer and UndefinedBehaviorSanitizer, in the sanitizer build the checks
# share.
#   tools/checks/21-unicode-fuzz.sh build        # QUENZ_FUZZ_SECONDS=300 for a longer run
set -euo pipefail
seconds=${QUENZ_FUZZ_SECONDS:-20}
tree=asan
targets=(unicode_fuzz)
source "$(dirname "$0")/lib/tree.sh"

# Seeds: mixed scripts, and deep nesting (200 LRE, 200 RLI, 100 unclosed brackets) in each of
# the three code-point readings of the first byte.
corpus="$build/unicode-corpus"
mkdir -p "$corpus"
repeat() { local s=""; for ((k = 0; k < $2; k++)); do s+="$1"; done; printf '%s' "$s"; }
printf '\x00Latin \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d (123) \xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 \xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\r\n' \
  >"$corpus/seed-mixed"
printf '\x00%s\xd7\x90%s' "$(repeat $'\xe2\x80\xaa' 200)" "$(repeat $'\xe2\x80\xac' 50)" >"$corpus/seed-lre"
printf '\x00%s\xd7\x90 b' "$(repeat $'\xe2\x81\xa7' 200)" >"$corpus/seed-rli"
printf '\x00a%s\xd7\x90)' "$(repeat '(' 100)" >"$corpus/seed-brackets"
printf '\x01\x00\x20\x2a\x00\x20\x67\x00\x05\xd0\x00\x00\x28\x00\x00\x29\x00\x09\x4d' >"$corpus/seed-words"

export ASAN_OPTIONS=detect_leaks=1
if ! "$build/out/unicode_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/unicode-" "$corpus" \
  >"$build/unicode-fuzz.log" 2>&1; then
  tail -n 60 "$build/unicode-fuzz.log"
  echo "unicode fuzz: fault found; the input is in $build (unicode-crash-*), the log in $build/unicode-fuzz.log" >&2
  exit 1
fi
grep -E '^(Done|stat::(number_of_executed_units|new_units_added|peak_rss_mb))' "$build/unicode-fuzz.log"
