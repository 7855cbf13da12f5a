#!/usr/bin/env bash
# Runs the engine's trace tests under ThreadSanitizer: the trace that the audio thread writes while
# the editor's thread reads it is the engine's one structure shared between threads, and its tests
# are the engine's only ones with a second thread. ThreadSanitizer reports races between threads,
# so the one-thread tests (every other engine and modulation test) can show it nothing: the main
# build and the ASan check run those.
# Builds only the modulation test program, in the sanitizer build folder that the checks of its
# kind share, beside the main build.
set -euo pipefail
tree=tsan
targets=(modulation_test)
source "$(dirname "$0")/lib/tree.sh"

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
"$build/out/modulation_test" --gtest_brief=1 --gtest_filter='Trace.*'
echo "engine tsan: clean"
