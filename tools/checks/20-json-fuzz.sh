#!/usr/bin/env bash
# Fuzzes the JSON parser, writer and number readers with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer for a bounded time, in the sanitizer build the checks share.
#   tools/checks/20-json-fuzz.sh build        # JSON_FUZZ_SECONDS=300 for a longer run
set -euo pipefail
tree=asan
targets=(json_fuzz)
source "$(dirname "$0")/lib/tree.sh"
out="$build/json-fuzz"
mkdir -p "$out/corpus"

# A few seeds so the run starts from every construct instead of finding them from nothing.
seed() { printf '%s' "$2" > "$out/corpus/seed-$1"; }
seed object '{"a":[1,-2.5e-3,true,false,null],"b":{"c":"x\u00e9\ud83d\ude00\n"},"a":{}}'
seed numbers '[0,-0,1e400,-1e-400,0.1,1E+2,123456789012345678901234567890,01]'
seed escapes '"\"\\\/\b\f\n\r\t\u0000\ud83d\u0041\ude00"'
seed nested '[[[[[[[[[[[[[[[[[[[[{"k":[[[[[[[[[[]]]]]]]]]]}]]]]]]]]]]]]]]]]]]]]'
seed broken '{"a" 1, [1,,] "\x'

# libFuzzer exits non-zero and leaves a crash-* file in $out when it finds a fault.
cd "$out"
if ! "$build/out/json_fuzz" -max_total_time="${JSON_FUZZ_SECONDS:-30}" -max_len=4096 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 corpus > fuzz.log 2>&1; then
  tail -n 80 fuzz.log
  echo "json fuzz: fault found; the input is in $out (crash-*), the log in $out/fuzz.log" >&2
  exit 1
fi
grep -E '^(Done|stat::(number_of_executed_units|new_units_added|peak_rss_mb))' fuzz.log
