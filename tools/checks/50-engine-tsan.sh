#!/usr/bin/env bash
# Runs the engine tests under ThreadSanitizer: the trace that the audio thread writes while the
# editor's thread reads it is the engine's one structure shared between threads.
# Builds only the engine's test programs, in the sanitizer build folder that the checks of its kind share, beside the main build.
set -euo pipefail
tree=tsan
targets=(engine_test modulation_test)
source "$(dirname "$0")/lib/tree.sh"

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# The renders of every host cut pattern run on one thread and take two minutes under the
# sanitizer: the main build and the ASan check run them.
for t in engine_test modulation_test; do
  "$build/out/$t" --gtest_brief=1 --gtest_filter='-EngineBlocks.TheHostsCutsDoNotChangeABit'
done
echo "engine tsan: clean"
