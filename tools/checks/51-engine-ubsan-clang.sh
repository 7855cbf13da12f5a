#!/usr/bin/env bash
# Runs the engine tests under clang's UndefinedBehaviorSanitizer. Unlike the GCC build of
# 50-engine-asan.sh, clang's checks include float-to-integer conversions that overflow (a beat
# position, bar length or packed value turned into a line, step or slot number), which is where
# the engine meets numbers it cannot trust. Builds only those targets, in the folder the checks of its kind share.
set -euo pipefail
tests=(engine_test engine_allocation_test modulation_test filter_test filter_engine_test
  repeat_test response_test params_value_text_test params_table_test)
tree=clang
targets=("${tests[@]}" engine_soak_test)
source "$(dirname "$0")/lib/tree.sh"
# The clang build has AddressSanitizer too; this check looks for undefined behaviour, not leaks.
export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1
for t in "${tests[@]}"; do
  "$build/out/$t" --gtest_brief=1
done
QUENZ_SOAK_SECONDS=8 "$build/out/engine_soak_test" --gtest_brief=1
echo "engine ubsan (clang): clean"
