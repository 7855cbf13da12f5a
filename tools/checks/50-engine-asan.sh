#!/usr/bin/env bash
# Runs the engine and renderer tests under AddressSanitizer and UndefinedBehaviorSanitizer: the
# engine's rings are read without modulo arithmetic, so an index slip shows up here first.
# Builds only those targets, in the sanitizer build folder that the checks of its kind share, beside the main build.
set -euo pipefail
tree=asan
targets=(engine_test engine_allocation_test modulation_test render_test filter_test
  filter_engine_test repeat_test response_test engine_soak_test)
source "$(dirname "$0")/lib/tree.sh"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for t in engine_test engine_allocation_test modulation_test render_test filter_test \
  filter_engine_test repeat_test response_test; do
  "$build/out/$t" --gtest_brief=1
done
# A short soak: random sounds and automation find the index slips that fixed cases miss.
QUENZ_SOAK_SECONDS=8 "$build/out/engine_soak_test" --gtest_brief=1
echo "engine asan: clean"
