#!/usr/bin/env bash
# Fuzzes the model, lightmap and probe readers, the extras lookups, the stream filter and the BC7
# codec with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer, one target each, for
# a bounded time, starting from files made by our model writer (and the codec's test pictures).
# Builds in its own folder beside the main build.
#   tools/checks/21-model-fuzz.sh build        # MODEL_FUZZ_SECONDS=300 for a longer run of each
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
main_build=$(cd "${1:?usage: $0 MAIN_BUILD_DIR}" && pwd)
out="$main_build/../build-model-fuzz"
mkdir -p "$out/obj" "$out/corpus"

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined
       -fno-sanitize-recover=all -I"$here")
sources=(tarn/model.cpp tarn/model_reader.cpp tarn/model_streams.cpp tarn/model_extras.cpp
         tarn/lightmap_probes.cpp tarn/webp.cpp tarn/json.cpp tarn/number_text.cpp
         tarn/bc7.cpp tools/model_writer/model_writer.cpp tests/models/model_support.cpp
         tests/models/model_fixture.cpp)
targets=(model lightmap probes extras streams bc7)

# Objects in parallel, then the programs.
pids=()
for source in "${sources[@]}"; do
  object="$out/obj/$(basename "${source%.cpp}").o"
  clang++ "${flags[@]}" -fsanitize=fuzzer-no-link -c "$here/$source" -o "$object" & pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
pids=()
for target in "${targets[@]}"; do
  clang++ "${flags[@]}" -fsanitize=fuzzer "$here/tests/models/fuzz/${target}_fuzz.cpp" "$out"/obj/*.o \
    -o "$out/${target}_fuzz" & pids+=($!)
done
clang++ "${flags[@]}" "$here/tests/models/fuzz/make_seeds.cpp" "$out"/obj/*.o -o "$out/make_seeds" & pids+=($!)
for pid in "${pids[@]}"; do wait "$pid"; done

rm -rf "$out/seeds"
"$out/make_seeds" "$out/seeds"

# Seconds, longest input and the largest single allocation allowed, per target. A model of 64 KiB
# may allocate at most its work budget's worth plus 16 MiB and 64 bytes an IMGS byte of texels
# (under 24 MiB); nothing else a reader does may come near its limit.
declare -A seconds=([model]=10 [lightmap]=3 [probes]=4 [extras]=5 [streams]=4 [bc7]=4)
declare -A max_len=([model]=65536 [lightmap]=16384 [probes]=16384 [extras]=4096 [streams]=4096
                   [bc7]=8192)
declare -A malloc_limit=([model]=24 [lightmap]=4 [probes]=4 [extras]=4 [streams]=4 [bc7]=4)

cd "$out"
for target in "${targets[@]}"; do
  mkdir -p "corpus/$target"
  time_limit=${MODEL_FUZZ_SECONDS:-${seconds[$target]}}
  # libFuzzer exits non-zero and leaves a crash-*, leak-* or oom-* file when it finds a fault.
  if ! "./${target}_fuzz" -max_total_time="$time_limit" -max_len="${max_len[$target]}" -timeout=10 \
    -rss_limit_mb=2048 -malloc_limit_mb="${malloc_limit[$target]}" -print_final_stats=1 \
    -artifact_prefix="$out/$target-" "corpus/$target" "seeds/$target" > "$target.log" 2>&1; then
    tail -n 60 "$target.log"
    echo "model fuzz ($target): fault found; the input is in $out ($target-*), the log in $out/$target.log" >&2
    exit 1
  fi
  echo "$target: $(grep -E '^stat::number_of_executed_units' "$target.log" | awk '{print $2}') runs," \
    "$(grep -E '^stat::peak_rss_mb' "$target.log" | awk '{print $2}') MB peak"
done
