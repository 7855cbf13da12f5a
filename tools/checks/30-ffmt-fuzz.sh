#!/usr/bin/env bash
# Fuzzes the FFMT reader for a bounded time with AddressSanitizer and UndefinedBehaviorSanitizer,
# starting from the reader's test fixtures, in the sanitizer build the checks share.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${QUENZ_FUZZ_SECONDS:-30}
tree=asan
targets=(ffmt_fuzz)
source "$(dirname "$0")/lib/tree.sh"

# The fuzzer adds what it finds to the corpus; keep that out of the source tree.
corpus="$build/ffmt-corpus"
mkdir -p "$corpus"
cp "$root"/tests/sound/state/fixtures/*.ffmt "$corpus"/
export ASAN_OPTIONS=detect_leaks=1
"$build/out/ffmt_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -artifact_prefix="$build/ffmt-" "$corpus"
