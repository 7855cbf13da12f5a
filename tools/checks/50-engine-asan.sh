#!/usr/bin/env bash
# Runs the engine, renderer and parameter tests under AddressSanitizer and clang's
# UndefinedBehaviorSanitizer, every report fatal. The engine's rings are read without modulo
# arithmetic, so an index slip shows up here first; and clang's UBSan checks float-to-integer
# conversions that overflow (a beat position, bar length or packed value turned into a line, step
# or slot number), which is where the engine meets numbers it cannot trust. Builds only these
# targets, in the sanitizer build folder that the checks of its kind share, beside the main build.
# Runs long: three minutes on two cores.
set -euo pipefail
tests=(engine_test engine_allocation_test modulation_test render_test filter_test
  filter_engine_test repeat_test response_test params_value_text_test params_table_test)
tree=asan
targets=("${tests[@]}" engine_soak_test)
source "$(dirname "$0")/lib/tree.sh"
for t in "${tests[@]}"; do
  "$build/out/$t" --gtest_brief=1
done
# A short soak: random sounds and automation find the index slips that fixed cases miss.
QUENZ_SOAK_SECONDS=16 "$build/out/engine_soak_test" --gtest_brief=1
echo "engine asan and ubsan (clang): clean"
