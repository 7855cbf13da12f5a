#!/usr/bin/env bash
# Runs the engine tests under ThreadSanitizer: the trace that the audio thread writes while the
# editor's thread reads it is the engine's one structure shared between threads.
# Builds only the engine's test programs, in the sanitizer build folder that the checks of its kind share, beside the main build.
set -euo pipefail
main_build=$(cd "${1:?usage: $0 <main build folder>}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$main_build/../build-tsan"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENZ_SANITIZE=thread \
  -DQUENZ_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j 4 --target engine_test modulation_test

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
for t in engine_test modulation_test; do
  "$build/out/$t" --gtest_brief=1
done
echo "engine tsan: clean"
