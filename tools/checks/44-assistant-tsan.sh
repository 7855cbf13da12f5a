#!/usr/bin/env bash
# Runs the assistant's state tests under ThreadSanitizer: the ask thread, the key-reading threads
# and the main thread's tick around the task queue, the stored result and the stop flag.
set -euo pipefail
tree=tsan
targets=(assistant_state_test)
source "$(dirname "$0")/lib/tree.sh"

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
"$build/out/assistant_state_test"
