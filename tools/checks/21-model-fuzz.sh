#!/usr/bin/env bash
# Fuzzes the model, lightmap and probe readers, the extras lookups, the stream filter and the BC7
# codec with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer, one target each, for
# a bounded time, starting from files made by our model writer (and the codec's test pictures).
# Runs in the sanitizer build the checks share.
#   tools/checks/21-model-fuzz.sh build        # MODEL_FUZZ_SECONDS=300 for a longer run of each
set -euo pipefail
readers=(model lightmap probes extras streams bc7)
tree=asan
targets=("${readers[@]/%/_fuzz}" model_fuzz_seeds)
source "$(dirname "$0")/lib/tree.sh"
out="$build/model-fuzz"
mkdir -p "$out/corpus"

rm -rf "$out/seeds"
"$build/out/model_fuzz_seeds" "$out/seeds"

# Seconds, longest input and the largest single allocation allowed, per target. A model of 64 KiB
# may allocate at most its work budget's worth plus 16 MiB and 64 bytes an IMGS byte of texels
# (under 24 MiB); nothing else a reader does may come near its limit.
declare -A seconds=([model]=10 [lightmap]=3 [probes]=4 [extras]=5 [streams]=4 [bc7]=4)
declare -A max_len=([model]=65536 [lightmap]=16384 [probes]=16384 [extras]=4096 [streams]=4096
                   [bc7]=8192)
declare -A malloc_limit=([model]=24 [lightmap]=4 [probes]=4 [extras]=4 [streams]=4 [bc7]=4)

cd "$out"
for target in "${readers[@]}"; do
  mkdir -p "corpus/$target"
  time_limit=${MODEL_FUZZ_SECONDS:-${seconds[$target]}}
  # libFuzzer exits non-zero and leaves a crash-*, leak-* or oom-* file when it finds a fault.
  if ! "$build/out/${target}_fuzz" -max_total_time="$time_limit" -max_len="${max_len[$target]}" \
    -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb="${malloc_limit[$target]}" -print_final_stats=1 \
    -artifact_prefix="$out/$target-" "corpus/$target" "seeds/$target" > "$target.log" 2>&1; then
    tail -n 60 "$target.log"
    echo "model fuzz ($target): fault found; the input is in $out ($target-*), the log in $out/$target.log" >&2
    exit 1
  fi
  echo "$target: $(grep -E '^stat::number_of_executed_units' "$target.log" | awk '{print $2}') runs," \
    "$(grep -E '^stat::peak_rss_mb' "$target.log" | awk '{print $2}') MB peak"
done
