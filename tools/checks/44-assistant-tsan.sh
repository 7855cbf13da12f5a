#!/usr/bin/env bash
# Runs the assistant's state tests under ThreadSanitizer: the ask thread, the key-reading threads
# and the main thread's tick around the task queue, the stored result and the stop flag.
set -euo pipefail
main_build=$(cd "${1:?usage: $0 <main build folder>}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$main_build/../build-tsan"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENZ_SANITIZE=thread \
  -DQUENZ_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target assistant_state_test

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
"$build/out/assistant_state_test"
