#!/usr/bin/env bash
# Runs the camera reader's tests under ThreadSanitizer: the reader thread measuring frames from a
# 200 fps source while the main thread reads snapshots and pictures and turns pictures on and off,
# stopping in every state (also while the face model loads), and the pictures' hand-over.
set -euo pipefail
tree=tsan
targets=(camera_reader_test)
source "$(dirname "$0")/lib/tree.sh"

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
"$build/out/camera_reader_test" --gtest_filter='Reader.*'
