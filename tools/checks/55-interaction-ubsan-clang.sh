#!/usr/bin/env bash
# Runs the editor's interaction tests under clang's UndefinedBehaviorSanitizer, whose checks
# include float-to-integer conversions that overflow: the drags and the wheel turn pointer points
# and wheel deltas into steps, slices and counts, and the tests and the seeded random stream of
# input (8 s here) feed them NaN, infinities and 1e30. Builds only that target, in the folder the
# checks of its kind share.
set -euo pipefail
tree=clang
targets=(interaction_test)
source "$(dirname "$0")/lib/tree.sh"
# The clang build has AddressSanitizer too; this check looks for undefined behaviour, not leaks.
export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1
QUENZ_STREAM_SECONDS=8 "$build/out/interaction_test" --gtest_brief=1
echo "interaction ubsan (clang): clean"
