#!/usr/bin/env bash
# Runs the update checker's and the whole-file writes' tests under ThreadSanitizer: the checker's
# worker, its two mutexes and its atomics, and writers racing on one name.
set -euo pipefail
tree=tsan
targets=(update_test update_lock_test update_lock_helper files_test)
source "$(dirname "$0")/lib/tree.sh"

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1
"$build/out/update_test"
"$build/out/update_lock_test"
# The killed-writer test forks a child that only writes files; the rest runs threads.
"$build/out/files_test"
