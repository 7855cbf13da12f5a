#!/usr/bin/env bash
# Runs the camera reader's tests under ThreadSanitizer: the reader thread measuring frames from a
# 200 fps source while the main thread reads snapshots and pictures and turns pictures on and off,
# stopping in every state (also while the face model loads), and the pictures' hand-over.
set -euo pipefail
main_build=$(cd "${1:?usage: $0 <main build folder>}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$main_build/../build-tsan"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENZ_SANITIZE=thread \
  -DQUENZ_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target camera_reader_test

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
"$build/out/camera_reader_test" --gtest_filter='Reader.*'
